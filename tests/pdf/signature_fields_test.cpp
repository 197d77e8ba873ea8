// How verify finds signatures and reads /ByteRange: the form's fields and the pages'
// widgets, strict ranges, and structures made to send a walk in circles.

#include "pdf/PdfBuilder.h"
#include "pdf/RawPdf.h"
#include "pdf/Revisions.h"
#include "pdf/SignatureFields.h"

#include <gtest/gtest.h>

using namespace Tarvik::qseal;

namespace {

std::vector<FoundSignature> signaturesOf(const std::string& pdf) {
    rawPdf raw("", pdftest::bytes(pdf), 0);
    EXPECT_EQ(raw.parseXref(), 0);
    return findSignatures(raw);
}

const std::string kSig = "<</Type/Sig/SubFilter/ETSI.CAdES.detached/ByteRange[0 1 2 3]/Contents<00>>>";

} // namespace

// Fields of the form with their full names, then widgets that only a page shows.
TEST(SignatureFields, FormFieldsAndWidgetsOnlyThePagesShow) {
    const std::string pdf = pdftest::build(
        {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]>>>>"},
         {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
         {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[5 0 R 7 0 R 8 0 R]>>"},
         {4, "<</T(Parent)/Kids[5 0 R]>>"},
         {5, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Kid)/Parent 4 0 R/V 6 0 R/Rect[0 0 0 0]>>"},
         {6, kSig},
         // Not in /Fields: its own field, and a widget whose field is its parent.
         {7, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Hidden)/V" + kSig + "/Rect[0 0 0 0]>>"},
         {8, "<</Type/Annot/Subtype/Widget/Parent 9 0 R/Rect[0 0 0 0]>>"},
         {9, "<</FT/Sig/T(Outer)/V 10 0 R>>"},
         {10, kSig}},
        pdftest::Layout{});
    const std::vector<FoundSignature> found = signaturesOf(pdf);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].field, "Parent.Kid");
    EXPECT_TRUE(found[0].inForm);
    EXPECT_GT(found[0].dictOffset, 0);
    EXPECT_EQ(found[1].field, "Hidden");
    EXPECT_FALSE(found[1].inForm);
    EXPECT_GT(found[1].dictOffset, 0);  // inline in the widget, still located in the file
    EXPECT_EQ(pdf.compare(static_cast<size_t>(found[1].dictOffset), found[1].dict.size(), found[1].dict), 0);
    EXPECT_EQ(found[2].field, "Outer");
    EXPECT_FALSE(found[2].inForm);
}

TEST(SignatureFields, ByteRangeOnlyAsFourAscendingIntegers) {
    struct Case {
        const char* range;
        const char* problem;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"[0 10 20 30]", ""},
        {"[ 0\n10 20 30 ]", ""},
        {"[0 10.9 20 30]", "/ByteRange enth\xC3\xA4lt 10.9, keine nicht negative ganze Zahl"},
        {"[0 10 20 30.]", "/ByteRange enth\xC3\xA4lt 30., keine nicht negative ganze Zahl"},
        {"[0 -10 20 30]", "/ByteRange enth\xC3\xA4lt -10, keine nicht negative ganze Zahl"},
        {"[+0 10 20 30]", "/ByteRange enth\xC3\xA4lt +0, keine nicht negative ganze Zahl"},
        {"[0 10 20 3 0 R]", "/ByteRange enth\xC3\xA4lt 3 0 R, keine nicht negative ganze Zahl"},
        {"5 0 R", "/ByteRange ist ein Verweis, nicht im Signaturverzeichnis geschrieben"},
        {"[0 10 20]", "/ByteRange ist kein Array aus vier ganzen Zahlen"},
        {"[0 10 20 30 40]", "/ByteRange ist kein Array aus vier ganzen Zahlen"},
        {"(0 10 20 30)", "/ByteRange ist kein Array aus vier ganzen Zahlen"},
        {"[1 10 20 29]", "/ByteRange beginnt nicht bei 0"},
        {"[0 20 10 30]", "/ByteRange ist nicht aufsteigend geordnet"},
        {"[0 10 10 40]", "/ByteRange ist nicht aufsteigend geordnet"},
        {"[0 10 20 31]", "/ByteRange reicht \xC3\xBC" "ber das Ende der Datei hinaus"},
        {"[0 10 20 999999999999999]", "/ByteRange reicht \xC3\xBC" "ber das Ende der Datei hinaus"},
        {"[0 10 20 99999999999999999999]", "/ByteRange enth\xC3\xA4lt 99999999999999999999, keine nicht negative ganze Zahl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        int64_t r[4];
        EXPECT_EQ(readByteRange(std::string("<</Type/Sig/ByteRange ") + c.range + ">>", 50, r), c.problem);
    }
    int64_t r[4];
    EXPECT_EQ(readByteRange("<</Type/Sig>>", 50, r), "die Signatur hat keine /ByteRange");
    EXPECT_EQ(readByteRange("<</Type/Sig/ByteRange[0 10 20 30]/ByteRange[0 1 2 3]>>", 50, r),
              "das Signaturverzeichnis nennt /ByteRange zweimal");
    EXPECT_EQ(readByteRange("<</Type/Sig/Contents<00>/ByteRange[0 10 20 30]/Cont#65nts<01>>>", 50, r),
              "das Signaturverzeichnis nennt /Contents zweimal");
}

// Circles and self-references: every walk ends, and nothing is found twice.
TEST(SignatureFields, WalksEndOnCircles) {
    struct Case {
        const char* name;
        std::vector<pdftest::Obj> objs;
        size_t found;
        bool modified;  // as the update after a signed revision: more than signatures added
    };
    const std::vector<Case> cases = {
        {"page tree in a circle",
         {{1, "<</Type/Catalog/Pages 2 0 R>>"}, {2, "<</Type/Pages/Kids[2 0 R 3 0 R]/Count 1>>"},
          {3, "<</Type/Pages/Kids[2 0 R]/Count 1>>"}},
         0, true},
        {"field among its own kids",
         {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R 4 0 R]>>>>"}, {2, "<</Type/Pages/Kids[]/Count 0>>"},
          {4, "<</FT/Sig/T(Loop)/Kids[4 0 R]/V 5 0 R>>"}, {5, kSig}},
         1, false},
        {"widget parents in a circle",
         {{1, "<</Type/Catalog/Pages 2 0 R>>"}, {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
          {3, "<</Type/Page/Parent 2 0 R/Annots[4 0 R 4 0 R 5 0 R]>>"},
          {4, "<</Type/Annot/Subtype/Widget/Parent 5 0 R>>"}, {5, "<</Type/Annot/Subtype/Widget/FT/Sig/Parent 4 0 R/V 6 0 R>>"},
          {6, kSig}},
         1, true},
        {"annotations naming the page itself",
         {{1, "<</Type/Catalog/Pages 2 0 R>>"}, {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
          {3, "<</Type/Page/Parent 2 0 R/Annots 3 0 R>>"}},
         0, true},
        {"two fields sharing one signature dictionary",
         {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R 5 0 R]>>>>"}, {2, "<</Type/Pages/Kids[]/Count 0>>"},
          {4, "<</FT/Sig/T(A)/V 6 0 R>>"}, {5, "<</FT/Sig/T(B)/V 6 0 R>>"}, {6, kSig}},
         1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = pdftest::build(c.objs, pdftest::Layout{});
        EXPECT_EQ(signaturesOf(pdf).size(), c.found);
        // The same file as the update after a signed revision: the comparison ends too.
        const std::string base = pdftest::build({{1, "<</Type/Catalog/Pages 2 0 R>>"}, {2, "<</Type/Pages/Kids[]/Count 0>>"}},
                                                pdftest::Layout{});
        const std::string whole = pdftest::build(c.objs, pdftest::Layout{}, base);
        rawPdf raw("", pdftest::bytes(whole), 0);
        ASSERT_EQ(raw.parseXref(), 0);
        const ChangesAfterSigning r = changesAfterSigning(raw, static_cast<int64_t>(base.size()));
        EXPECT_TRUE(r.onlyIncrementalUpdates);
        EXPECT_EQ(!r.modifications.empty(), c.modified);
    }
}
