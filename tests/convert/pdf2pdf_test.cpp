// libpdf2pdf: the flattened copy checked with poppler's tools and pikepdf; refusals
// leave no output behind.
#include "common/SecureCopy.h"
#include "common/SignedPdf.h"
#include "common/TempDir.h"
#include "pdf/PdfBuilder.h"
#include "pdf2pdf/pdf2pdf.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// A 200 x 100 pt page with a red square, a word of text and a link annotation.
std::string colourPage() {
    const std::string content = "1 0 0 rg 10 10 50 50 re f BT /F1 12 Tf 70 40 Td (Hallo) Tj ET";
    return pdftest::build(
        {{1, "<</Type/Catalog/Pages 2 0 R/OpenAction<</S/JavaScript/JS(app.alert\\(1\\))>>>>"},
         {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
         {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R"
             "/Resources<</Font<</F1 5 0 R>>>>/Annots[6 0 R]>>"},
         {4, "<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "\nendstream"},
         {5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"},
         {6, "<</Type/Annot/Subtype/Link/Rect[70 35 110 55]/A<</S/URI/URI(http://example.com)>>>>"}},
        pdftest::Layout{});
}

std::string imageColour(const std::string& file) {
    ProcessResult r = runProcess({"pdfimages", "-list", file});
    std::istringstream lines(r.output);
    std::string line, page, num, type, w, h, colour;
    std::getline(lines, line);
    std::getline(lines, line);
    std::string colours;
    while (lines >> page >> num >> type >> w >> h >> colour) {
        colours += colour + " ";
        std::getline(lines, line);
    }
    return colours;
}

class Pdf2Pdf : public ::testing::Test {
protected:
    void SetUp() override { pdf2pdf_initGlobals(); }
    std::string file(const std::string& name) { return dir / name; }
    bool haveCorpus() const { return fs::exists(corpusDir() + "/gs_invoice.pdf"); }
    TempDir dir;
};

} // namespace

// What a reader sees stays, nothing else does: pages, sizes (rotation included),
// images at the asked resolution, no text, fonts, scripts or annotations.
TEST_F(Pdf2Pdf, FlattenedCopyKeepsPagesAndSizesOnly) {
    spit(file("colour.pdf"), colourPage());
    EXPECT_EQ(wordCount(file("colour.pdf")), 1u);
    ASSERT_EQ(pdf2pdf(file("colour.pdf").c_str(), file("out.pdf").c_str(), "key", 144, 0, 1, -1), PDF2PDF_OK);
    EXPECT_EQ(pageSizes(file("out.pdf")), (std::vector<std::pair<double, double>>{{200, 100}}));
    EXPECT_EQ(wordCount(file("out.pdf")), 0u);
    EXPECT_EQ(inspectPdf(file("out.pdf")), (std::vector<std::string>{"pages 1", "fields 0", "fonts 0"}));
    ProcessResult images = runProcess({"pdfimages", "-list", file("out.pdf")});
    EXPECT_NE(images.output.find(" 400   200  rgb"), std::string::npos) << images.output;
    EXPECT_NE(images.output.find("   144   144 "), std::string::npos) << images.output;
    EXPECT_EQ(runProcess({"qpdf", "--check", file("out.pdf")}).status, 0);

    // Grey on request.
    ASSERT_EQ(pdf2pdf(file("colour.pdf").c_str(), file("grey.pdf").c_str(), nullptr, 72, 0, 0, -1), PDF2PDF_OK);
    EXPECT_EQ(imageColour(file("grey.pdf")), "gray ");

    if (!haveCorpus()) GTEST_SKIP() << "corpus not found at " << corpusDir() << ": corpus conversion not tested";
    runProcess({"qpdf", corpusDir() + "/gs_invoice.pdf", "--rotate=+90:2", "--", file("rotated.pdf")});
    for (const std::string& in : {corpusDir() + "/form_fields.pdf", corpusDir() + "/deep_pagetree.pdf",
                                 corpusDir() + "/signed_once.pdf", file("rotated.pdf")}) {
        SCOPED_TRACE(in);
        const std::string out = file("copy.pdf");
        ASSERT_EQ(pdf2pdf(in.c_str(), out.c_str(), "key", 72, 0, 1, -1), PDF2PDF_OK);
        EXPECT_EQ(pageSizes(out), pageSizes(in));
        EXPECT_EQ(wordCount(out), 0u);
        std::vector<std::string> facts = inspectPdf(out);
        ASSERT_FALSE(facts.empty());
        EXPECT_EQ(facts.front(), "pages " + std::to_string(pageSizes(in).size()));
        EXPECT_EQ(std::vector<std::string>(facts.begin() + 1, facts.end()),
                  (std::vector<std::string>{"fields 0", "fonts 0"}));
    }
    EXPECT_NE(pageSizes(file("rotated.pdf"))[1], pageSizes(file("rotated.pdf"))[0]) << "page 2 stands sideways";
}

TEST_F(Pdf2Pdf, PageRange) {
    if (!haveCorpus()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    const std::string in = corpusDir() + "/deep_pagetree.pdf";  // six pages
    struct Case { int first, last, status; size_t pages; } cases[] = {
        {0, -1, PDF2PDF_OK, 6}, {2, 3, PDF2PDF_OK, 2}, {5, 5, PDF2PDF_OK, 1}, {5, -1, PDF2PDF_OK, 1},
        {4, 3, PDF2PDF_BAD_ARGUMENT, 0}, {0, 6, PDF2PDF_BAD_ARGUMENT, 0}, {6, -1, PDF2PDF_BAD_ARGUMENT, 0},
        {-1, -1, PDF2PDF_BAD_ARGUMENT, 0}, {0, -2, PDF2PDF_BAD_ARGUMENT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        fs::remove(file("range.pdf"));
        EXPECT_EQ(pdf2pdf(in.c_str(), file("range.pdf").c_str(), "key", 40, c.first, 1, c.last), c.status);
        EXPECT_EQ(pageSizes(file("range.pdf")).size(), c.pages);
        EXPECT_EQ(fs::exists(file("range.pdf")), c.status == PDF2PDF_OK);
    }
}

// Every refusal: its status, no output file, an existing output untouched, no leftovers.
TEST_F(Pdf2Pdf, RefusalsLeaveNoOutput) {
    spit(file("good.pdf"), pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    spit(file("garbage.pdf"), "%PDF-1.4\nthis is no PDF\n");
    spit(file("empty.pdf"), "");
    fs::create_directories(file("folder.pdf"));
    spit(file("colour.pdf"), colourPage());
    runProcess({"qpdf", "--encrypt", "", "owner", "256", "--print=none", "--extract=n", "--", file("colour.pdf"),
                file("restricted.pdf")});
    runProcess({"qpdf", "--encrypt", "user", "owner", "256", "--", file("colour.pdf"), file("password.pdf")});
    ASSERT_TRUE(fs::exists(file("restricted.pdf")));
    ASSERT_TRUE(fs::exists(file("password.pdf")));

    struct Case { std::string in; int dpi; int colour; int status; } cases[] = {
        {file("good.pdf"), 35, 1, PDF2PDF_BAD_ARGUMENT},   {file("good.pdf"), 1201, 1, PDF2PDF_BAD_ARGUMENT},
        {file("good.pdf"), 0, 1, PDF2PDF_BAD_ARGUMENT},    {file("good.pdf"), -1, 1, PDF2PDF_BAD_ARGUMENT},
        {file("good.pdf"), 180, 2, PDF2PDF_BAD_ARGUMENT},  {"", 180, 1, PDF2PDF_BAD_ARGUMENT},
        {file("missing.pdf"), 180, 1, PDF2PDF_UNREADABLE}, {file("folder.pdf"), 180, 1, PDF2PDF_UNREADABLE},
        {file("garbage.pdf"), 180, 1, PDF2PDF_UNREADABLE}, {file("empty.pdf"), 180, 1, PDF2PDF_UNREADABLE},
        {file("restricted.pdf"), 180, 1, PDF2PDF_ENCRYPTED}, {file("password.pdf"), 180, 1, PDF2PDF_ENCRYPTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " at " + std::to_string(c.dpi));
        EXPECT_EQ(pdf2pdf(c.in.c_str(), file("new.pdf").c_str(), "key", c.dpi, 0, c.colour, -1), c.status);
        EXPECT_FALSE(fs::exists(file("new.pdf")));
        spit(file("old.pdf"), "old");
        EXPECT_EQ(pdf2pdf(c.in.c_str(), file("old.pdf").c_str(), "key", c.dpi, 0, c.colour, -1), c.status);
        EXPECT_EQ(slurp(file("old.pdf")), "old");
    }
    EXPECT_EQ(pdf2pdf(nullptr, file("new.pdf").c_str(), "key", 180, 0, 1, -1), PDF2PDF_BAD_ARGUMENT);
    EXPECT_EQ(pdf2pdf(file("good.pdf").c_str(), nullptr, "key", 180, 0, 1, -1), PDF2PDF_BAD_ARGUMENT);
    // An output folder that does not exist.
    EXPECT_EQ(pdf2pdf(file("good.pdf").c_str(), file("nowhere/x.pdf").c_str(), "key", 180, 0, 1, -1),
              PDF2PDF_WRITE_FAILED);

    if (fs::exists(corpusDir() + "/enc_aes256.pdf")) {
        EXPECT_EQ(pdf2pdf((corpusDir() + "/enc_aes256.pdf").c_str(), file("new.pdf").c_str(), "key", 180, 0, 1, -1),
                  PDF2PDF_ENCRYPTED);
        EXPECT_EQ(pdf2pdf((corpusDir() + "/damaged_truncated.pdf").c_str(), file("new.pdf").c_str(), "key", 180, 0, 1,
                          -1),
                  PDF2PDF_UNREADABLE);
        EXPECT_FALSE(fs::exists(file("new.pdf")));
    }
    // Nothing half-written stays beside the outputs.
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".pdf."), std::string::npos) << e.path();

    // The limits themselves are accepted (a small page, so 1200 dpi stays small).
    EXPECT_EQ(pdf2pdf(file("good.pdf").c_str(), file("36.pdf").c_str(), "key", 36, 0, 1, -1), PDF2PDF_OK);
    EXPECT_EQ(pdf2pdf(file("good.pdf").c_str(), file("1200.pdf").c_str(), "key", 1200, 0, 1, -1), PDF2PDF_OK);
    EXPECT_EQ(pageSizes(file("1200.pdf")), (std::vector<std::pair<double, double>>{{200, 200}}));
}

// A page too large for one image at the asked resolution is refused, not attempted.
TEST_F(Pdf2Pdf, HugePageIsRefused) {
    spit(file("huge.pdf"), pdftest::build({{1, "<</Type/Catalog/Pages 2 0 R>>"},
                                           {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
                                           {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 14400 14400]>>"}},
                                          pdftest::Layout{}));
    EXPECT_EQ(pdf2pdf(file("huge.pdf").c_str(), file("out.pdf").c_str(), "key", 600, 0, 1, -1), PDF2PDF_PAGE_TOO_LARGE);
    EXPECT_FALSE(fs::exists(file("out.pdf")));
    EXPECT_EQ(pdf2pdf(file("huge.pdf").c_str(), file("out.pdf").c_str(), "key", 36, 0, 1, -1), PDF2PDF_OK);
}
