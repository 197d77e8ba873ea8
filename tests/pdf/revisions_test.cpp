// What changed after a signed revision: each case appends one update to a small form
// document and names what must count as an allowed addition or as a modification.

#include "pdf/PdfBuilder.h"
#include "pdf/RawPdf.h"
#include "pdf/Revisions.h"

#include <gtest/gtest.h>

using namespace Tarvik::qseal;

namespace {

// Catalog 1, pages 2, page 3 with content stream 4 and text field 5, form 6; with
// perms, a certification (signature dictionary 9) whose /P is given.
std::string baseDocument(int docMdp = 0) {
    std::string perms = docMdp ? "/Perms<</DocMDP 9 0 R>>" : "";
    std::vector<pdftest::Obj> objs = {
        {1, "<</Type/Catalog/Pages 2 0 R/AcroForm 6 0 R" + perms + ">>"},
        {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
        {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R/Annots[5 0 R]>>"},
        {4, "<</Length 8>>stream\n0 0 m S\n\nendstream"},
        {5, "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(old)/Rect[10 10 100 30]/P 3 0 R>>"},
        {6, "<</Fields[5 0 R]/DR<</Font<</Helv 7 0 R>>>>>>"},
        {7, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"},
    };
    if (docMdp)
        objs.push_back({9, "<</Type/Sig/Reference[<</Type/SigRef/TransformMethod/DocMDP/TransformParams<</Type/TransformParams/P " +
                               std::to_string(docMdp) + "/V/1.2>>>>]/Contents<00>/ByteRange[0 1 2 3]>>"});
    return pdftest::build(objs, pdftest::Layout{});
}

// A signature field "Sig2" with its widget on page 1; dictType is the signature dictionary's kind.
std::vector<pdftest::Obj> signatureAdded(const std::string& sigDict = "/Type/Sig/SubFilter/ETSI.CAdES.detached") {
    return {{10, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Sig2)/V 11 0 R/Rect[0 0 0 0]/F 132/P 3 0 R>>"},
            {11, "<<" + sigDict + "/Contents<00>/ByteRange[0 1 2 3]>>"},
            {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R/Annots[5 0 R 10 0 R]>>"},
            {6, "<</Fields[5 0 R 10 0 R]/SigFlags 3/DR<</Font<</Helv 7 0 R>>>>>>"}};
}

struct Case {
    const char* name;
    int docMdp;
    std::vector<pdftest::Obj> update;
    std::string tail;      // raw bytes after the update instead of one
    const char* added;     // expected among the allowed additions, or null
    const char* modified;  // expected among the modifications, or null: none at all
};

} // namespace

TEST(Revisions, AllowedAdditionsAndModifications) {
    const std::vector<Case> cases = {
        {"signature field added", 0, signatureAdded(), "", "Signatur \xE2\x80\x9E" "Sig2\xE2\x80\x9C", nullptr},
        {"document timestamp added", 0, signatureAdded("/Type/DocTimeStamp/SubFilter/ETSI.RFC3161"), "",
         "Dokumentzeitstempel \xE2\x80\x9E" "Sig2\xE2\x80\x9C", nullptr},
        {"fonts added to the form's resources with a signature", 0,
         {{6, "<</Fields[5 0 R]/DR<</Font<</Helv 7 0 R/SigF 16 0 R>>>>/DA(/SigF 0 Tf 0 g)>>"},
          {16, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"}},
         "", nullptr, nullptr},
        {"empty signature field added", 0,
         {{10, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Empty)/Rect[0 0 200 200]/P 3 0 R>>"},
          {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R/Annots[5 0 R 10 0 R]>>"},
          {6, "<</Fields[5 0 R 10 0 R]/DR<</Font<</Helv 7 0 R>>>>>>"}},
         "", nullptr, "Anmerkungen von Seite 1: Objekt 10 hinzugef\xC3\xBCgt"},
        {"DSS added", 0,
         {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm 6 0 R/DSS 12 0 R>>"}, {12, "<</Certs[13 0 R]>>"},
          {13, "<</Length 3>>stream\nabc\nendstream"}},
         "", "DSS", nullptr},
        {"catalog written again in another spelling", 0, {{1, "<<  /AcroForm 6 0 R /Pages 2 0 R\n/Type /Catalog >>"}}, "",
         nullptr, nullptr},
        {"content stream replaced", 0, {{4, "<</Length 8>>stream\n9 9 m S\n\nendstream"}}, "", nullptr,
         "Inhaltsstrom von Seite 1 (Objekt 4)"},
        {"content added to the page", 0,
         {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents[4 0 R 14 0 R]/Annots[5 0 R]>>"},
          {14, "<</Length 8>>stream\n1 1 m S\n\nendstream"}},
         "", nullptr, "Seite 1: /Contents"},
        {"page resized", 0, {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 900 900]/Contents 4 0 R/Annots[5 0 R]>>"}}, "",
         nullptr, "Seite 1: /MediaBox"},
        {"other annotation added", 0,
         {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R/Annots[5 0 R 15 0 R]>>"},
          {15, "<</Type/Annot/Subtype/Text/Rect[0 0 9 9]/Contents(hi)>>"}},
         "", nullptr, "Anmerkungen von Seite 1: Objekt 15 hinzugef\xC3\xBCgt"},
        {"page naming its content twice", 0,
         {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R/Annots[5 0 R]/Contents 14 0 R>>"},
          {14, "<</Length 8>>stream\n1 1 m S\n\nendstream"}},
         "", nullptr, "Seite 1 (Objekt 3): nennt /Contents zweimal"},
        {"catalog given an action", 0, {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm 6 0 R/OpenAction 3 0 R>>"}}, "",
         nullptr, "Katalog: /OpenAction"},
        {"field value changed without certification", 0,
         {{5, "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(new)/Rect[10 10 100 30]/P 3 0 R>>"}}, "", nullptr,
         "Formularfeld \xE2\x80\x9E" "Name\xE2\x80\x9C: /V"},
        {"field value filled in under a certification that allows it", 2,
         {{5, "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(new)/Rect[10 10 100 30]/P 3 0 R>>"}}, "",
         "Wert des Formularfelds \xE2\x80\x9E" "Name\xE2\x80\x9C", nullptr},
        {"signature added under a certification that allows no change", 1, signatureAdded(), "", nullptr,
         "Signatur \xE2\x80\x9E" "Sig2\xE2\x80\x9C hinzugef\xC3\xBCgt, aber die Zertifizierung erlaubt keine \xC3\x84nderung"},
        {"field taken out of the form", 0, {{6, "<</Fields[]/DR<</Font<</Helv 7 0 R>>>>>>"}}, "", nullptr, "Formularfeldliste: Eintr\xC3\xA4ge entfernt"},
        {"field turned into a signature widget", 0,
         {{5, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Name)/Rect[10 10 100 30]/P 3 0 R>>"}}, "", nullptr,
         "Formularfeld \xE2\x80\x9E" "Name\xE2\x80\x9C: /FT"},
        {"the form's font replaced", 0,
         {{6, "<</Fields[5 0 R]/DR<</Font<</Helv 17 0 R>>>>>>"}, {17, "<</Type/Font/Subtype/Type1/BaseFont/Courier>>"}},
         "", nullptr, "Formular: /DR"},
        {"signed dictionary redefined", 2, {{9, "<</Type/Sig/Contents<00>/ByteRange[0 1 2 3]>>"}}, "", nullptr,
         "Objekt 9"},
        {"bytes that are no update", 0, {}, "% appended\n", nullptr,
         "Bytes nach der signierten Revision, die keine inkrementelle Aktualisierung von ihr sind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = baseDocument(c.docMdp);
        const std::string whole = c.tail.empty() ? pdftest::build(c.update, pdftest::Layout{}, base) : base + c.tail;
        rawPdf raw("", pdftest::bytes(whole), 0);
        ASSERT_EQ(raw.parseXref(), 0);
        // The certification's permission, as verify finds it in the first signature.
        Permissions permits;
        permits.docMdp = c.docMdp;
        const ChangesAfterSigning r = changesAfterSigning(raw, static_cast<int64_t>(base.size()), nullptr, permits);
        auto has = [](const std::vector<std::string>& list, const char* what) {
            for (const auto& s : list)
                if (s.find(what) != std::string::npos) return true;
            return false;
        };
        std::string all;
        for (const auto& s : r.modifications) all += "[" + s + "] ";
        for (const auto& s : r.added) all += "{" + s + "} ";
        if (c.added) {
            EXPECT_TRUE(has(r.added, c.added)) << all;
        }
        if (c.modified) {
            EXPECT_TRUE(has(r.modifications, c.modified)) << all;
        } else {
            EXPECT_TRUE(r.modifications.empty()) << all;
        }
        EXPECT_EQ(r.onlyIncrementalUpdates, c.tail.empty()) << all;
    }
}

// The same additions in a file with cross-reference streams and objects in object streams.
TEST(Revisions, ObjectStreamsAndStreamTables) {
    pdftest::Layout l;
    l.stream = true;
    std::vector<pdftest::Obj> objs = {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm 6 0 R>>", true},
                                      {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>", true},
                                      {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R/Annots[5 0 R]>>", true},
                                      {4, "<</Length 8>>stream\n0 0 m S\n\nendstream"},
                                      {5, "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(old)/Rect[10 10 100 30]/P 3 0 R>>", true},
                                      {6, "<</Fields[5 0 R]>>", true}};
    const std::string base = pdftest::build(objs, l);
    struct Case { const char* name; std::vector<pdftest::Obj> update; const char* modified; };
    const std::vector<Case> cases = {
        {"signature added", signatureAdded(), nullptr},
        {"page resized", {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 9 9]/Contents 4 0 R/Annots[5 0 R]>>", true}},
         "Seite 1: /MediaBox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = pdftest::build(c.update, l, base);
        rawPdf raw("", pdftest::bytes(whole), 0);
        ASSERT_EQ(raw.parseXref(), 0);
        const ChangesAfterSigning r = changesAfterSigning(raw, static_cast<int64_t>(base.size()));
        std::string all;
        for (const auto& s : r.modifications) all += "[" + s + "] ";
        EXPECT_TRUE(r.onlyIncrementalUpdates);
        if (c.modified) {
            EXPECT_NE(all.find(c.modified), std::string::npos) << all;
        } else {
            EXPECT_TRUE(r.modifications.empty()) << all;
        }
    }
}
