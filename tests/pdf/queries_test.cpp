#include "pdf/PdfTools.h"
#include "PdfBuilder.h"

#include <gtest/gtest.h>
#include <regex>

using namespace Tarvik;
using namespace Tarvik::qseal;
using namespace pdftest;

namespace {

std::unique_ptr<pdfTools> loaded(const std::vector<Obj>& objs, bool stream = false) {
    Layout l;
    l.stream = stream;
    auto t = std::make_unique<pdfTools>();
    EXPECT_EQ(t->load(bytes(build(objs, l)), "fixture"), 0);
    return t;
}

} // namespace

TEST(PdfQueries, GetReference) {
    struct Case { const char* name; std::string catalogExtra; const char* key; int expect; };
    Case cases[] = {
        {"pages reference", "", "Pages", 2},
        {"no acroform", "", "/AcroForm", 0},
        {"acroform reference", "/AcroForm 5 0 R", "/AcroForm", 5},
        {"direct acroform with fields", "/AcroForm<</Fields[7 0 R]>>", "/AcroForm", 1},
        {"direct acroform without fields", "/AcroForm<</DA(x)>>/Outlines 3 0 R", "/AcroForm", PDFPARSE_ERROR},
        {"array takes its first element", "/Extra[ 8 0 R 9 0 R]", "/Extra", 8},
        {"no reference after the key", "/Lang(de)", "/Lang", PDFPARSE_ERROR},
        {"key inside a string only", "/Lang(/Pages 9 0 R)", "Pages", 2},
        {"key inside a nested dictionary only", "/X<</AcroForm 9 0 R>>", "/AcroForm", 0},
        {"escaped name", "/Acro#46orm 6 0 R", "/AcroForm", 6},
    };
    for (const Case& c : cases) {
        auto t = loaded(onePage(c.catalogExtra));
        EXPECT_EQ(t->getReference(c.key, 1), c.expect) << c.name;
    }
    auto t = loaded(onePage());
    EXPECT_EQ(t->getReference("Pages", 42), PDFPARSE_ERROR);
}

TEST(PdfQueries, FindAPageWalksFirstKids) {
    std::vector<Obj> tree = {
        {1, "<</Type/Catalog/Pages 2 0 R>>"},
        {2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 4>>"},
        {3, "<</Type/Pages/Parent 2 0 R/Kids[5 0 R 6 0 R]/Count 2>>"},
        {4, "<</Type/Pages/Parent 2 0 R/Kids[7 0 R 8 0 R]/Count 2>>"},
        {5, "<</Type/Page/Parent 3 0 R>>"}, {6, "<</Type/Page/Parent 3 0 R>>"},
        {7, "<</Type/Page/Parent 4 0 R>>"}, {8, "<</Type/Page/Parent 4 0 R>>"},
    };
    EXPECT_EQ(loaded(tree)->findAPage(), 5);
    EXPECT_EQ(loaded(tree, true)->findAPage(), 5);

    std::vector<Obj> loop = {
        {1, "<</Type/Catalog/Pages 2 0 R>>"},
        {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
        {3, "<</Type/Pages/Kids[2 0 R]/Count 1>>"},
    };
    LogCapture log;
    EXPECT_LT(loaded(loop)->findAPage(), 0);
    EXPECT_NE(log.text().find("PdfTools: findAPage - page tree loops"), std::string::npos);

    std::vector<Obj> noTree = {{1, "<</Type/Catalog>>"}};
    EXPECT_LE(loaded(noTree)->findAPage(), 0);
}

TEST(PdfQueries, CheckParam) {
    struct Case { const char* field; const char* value; bool expect; };
    Case cases[] = {
        {"/FT/Sig", "Sig", true},   {"/FT /Sig", "Sig", true},   {"/FT/Btn", "Sig", false},
        {"/Other/Sig", "Sig", false}, {"/FT/Tx", "", true},     {"/T(x)", "", false},
    };
    for (const Case& c : cases) {
        std::vector<Obj> objs = onePage();
        objs.push_back({4, std::string("<<") + c.field + ">>"});
        EXPECT_EQ(loaded(objs)->checkParam("/FT", 4, c.value), c.expect) << c.field << " " << c.value;
    }
}

TEST(PdfQueries, FillRefInArray) {
    struct Case { const char* name; std::string pageExtra; bool packed; int status; const char* expect; };
    Case cases[] = {
        {"no annotations", "", false, 0,
         "3 0 obj\n<</Annots [12 0 R]/Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>\r\nendobj\r\n"},
        {"direct array", "/Annots[4 0 R]", false, 0,
         "3 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[12 0 R 4 0 R]>>\r\nendobj\r\n"},
        {"array object", "/Annots 7 0 R/Rotate 0", false, 0,
         "3 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots [4 0 R 5 0 R 12 0 R]/Rotate 0>>\r\nendobj\r\n"},
        {"page in an object stream", "", true, 0,
         "3 0 obj\n<</Annots [12 0 R]/Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>\r\nendobj\r\n"},
        {"null value", "/Annots null", false, 0,
         "3 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots [12 0 R]>>\r\nendobj\r\n"},
        {"key only in a nested dictionary", "/X<</Annots[4 0 R]>>", false, 0,
         "3 0 obj\n<</Annots [12 0 R]/Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/X<</Annots[4 0 R]>>>>\r\nendobj\r\n"},
        // The copied string is written as a hexadecimal string of the same bytes.
        {"key only inside a string", "/T(/Annots[4 0 R])", false, 0,
         "3 0 obj\n<</Annots [12 0 R]/Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/T<2F416E6E6F74735B34203020525D>>>\r\nendobj\r\n"},
        {"nested arrays kept whole", "/Annots[<</QuadPoints[1 2 [3]]>> 4 0 R]", false, 0,
         "3 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[12 0 R <</QuadPoints[1 2 [3]]>> 4 0 R]>>\r\nendobj\r\n"},
        {"name value", "/Annots/None", false, PDFANNOTS_ERROR, nullptr},
        {"reference to a dictionary", "/Annots 8 0 R", false, PDFANNOTS_ERROR, nullptr},
        {"reference to nothing", "/Annots 9 0 R", false, PDFANNOTS_ERROR, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<Obj> objs = onePage("", c.pageExtra);
        objs.push_back({7, "[4 0 R 5 0 R]"});
        objs.push_back({8, "<</A[4 0 R]>>"});
        objs[2].inObjStm = c.packed;
        auto t = loaded(objs, c.packed);
        std::string text;
        LogCapture log;
        EXPECT_EQ(t->fillRefInArray(3, "/Annots", 12, PDFANNOTS_ERROR, text), c.status) << c.name;
        if (!c.expect) {
            EXPECT_EQ(log.errors().size(), 1u) << c.name << "\n" << log.text();
            continue;
        }
        EXPECT_EQ(text, c.expect) << c.name;
    }
}

TEST(PdfQueries, TimeString) {
    char buf[100];
    int32_t n = pdfTools::generateTimeString(buf);
    EXPECT_EQ(n, 21);
    EXPECT_TRUE(std::regex_match(std::string(buf, n), std::regex(R"(/M\(D:20\d{12}Z\))"))) << buf;
}
