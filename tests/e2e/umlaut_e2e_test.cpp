// Umlauts and other non-ASCII text: in names, reasons, places, the signer's name and
// file names, read back by an independent reader.

#include "common/DemoToken.h"
#include "common/SignedPdf.h"
#include "pdf/PdfBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> signatureTexts(const std::string& pdf) {
    ProcessResult r = runProcess({"/usr/bin/python3", QUILL_SOURCE_DIR "/tests/e2e/read_signature_texts.py", pdf});
    std::map<std::string, std::string> out;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

class Umlauts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { card = new DemoToken({"--holder", "J\xC3\xBCrgen Gr\xC3\xB6\xC3\x9F"}); }
    static void TearDownTestSuite() {
        delete card;
        card = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(card->ok()) << card->log();
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("ALLUSERSPROFILE", (home / "shared").c_str(), 1);
        fs::create_directories(home / "shared/Tarvik GmbH");
        fs::copy_file(card->casPath(), home / "shared/Tarvik GmbH/CAs.pem");
    }
    ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), QUILL_CLI_EXE);
        return runProcess(args);
    }
    static DemoToken* card;
    TempDir home;
};
DemoToken* Umlauts::card = nullptr;

const std::string kInFolder = "Eing\xC3\xA4nge \xE2\x82\xAC";
const std::string kOutFolder = "Signiert \xC3\x9F";
const std::string kDoc = "Pr\xC3\xBC" "fbericht_M\xC3\xA4rz.pdf";
const std::string kSigned = "Pr\xC3\xBC" "fbericht_M\xC3\xA4rz_signed.pdf";
const std::string kHolder = "J\xC3\xBCrgen Gr\xC3\xB6\xC3\x9F";

} // namespace

TEST_F(Umlauts, TextsAndPathsComeOutAsTyped) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 with pikepdf";
    Validators validators(card->certPath("root"));
    ASSERT_TRUE(validators.ok()) << validators.log();
    struct Case { std::string reason, place; } cases[] = {
        {"Gepr\xC3\xBC" "ft und freigegeben", "Graz, \xC3\x96sterreich"},       // PDFDocEncoding
        {"\xCE\x95\xCE\xBB\xCE\xAD\xCE\xB3\xCF\x87\xCE\xB8\xCE\xB7\xCE\xBA\xCE\xB5 (100 \xE2\x82\xAC)",
         "\xC5\x81\xC3\xB3" "d\xC5\xBA"},                                      // UTF-16
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        const std::string in = home / (kInFolder + std::to_string(n)), out = home / (kOutFolder + std::to_string(n));
        ++n;
        fs::create_directories(in);
        spit(in + "/" + kDoc, pdftest::build(pdftest::onePage(), pdftest::Layout{}));
        ProcessResult r = cli({"sign", "-t", out, "-r", c.reason, "-l", c.place, in});
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string signedPdf = out + "/" + kSigned;
        ASSERT_TRUE(fs::exists(signedPdf)) << r.output;
        auto texts = signatureTexts(signedPdf);
        EXPECT_EQ(texts["Reason"], c.reason);
        EXPECT_EQ(texts["Location"], c.place);
        EXPECT_EQ(texts["Name"], kHolder);
        EXPECT_EQ(texts["T"].rfind("Qualifizierte Tarvik Signatur -  (", 0), 0u) << texts["T"];
        EXPECT_EQ(validators.pdfsig(signedPdf, 1), "");
        EXPECT_EQ(Validators::java(signedPdf), "");
        EXPECT_EQ(validators.cms(signedPdf, card->casPath()), "");
    }
}

TEST_F(Umlauts, AsciiTextsKeepTheirBytes) {
    fs::create_directories(home / "a");
    spit(home / "a/x.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    ASSERT_EQ(cli({"sign", "-r", "Invoice (paid) \\ ok", "-l", "Graz", home / "a/x.pdf"}).status, 0);
    const std::string pdf = slurp(home / "a/x_signed.pdf");
    EXPECT_NE(pdf.find("/Location(Graz)/Reason(Invoice \\(paid\\) \\\\ ok)/ByteRange["), std::string::npos);
}

// The new copy failed: the older copy under the umlaut name stays as it was.
TEST_F(Umlauts, FailedDocumentWithUmlautsKeepsTheOlderCopy) {
    const std::string in = home / kInFolder;
    fs::create_directories(in);
    spit(in + "/" + kDoc, pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    spit(in + "/Sch\xC3\xA4" "den.pdf", "%PDF-1.4\nkaputt\n");
    const std::string out = home / kOutFolder;
    fs::create_directories(out);
    spit(out + "/Sch\xC3\xA4" "den_signed.pdf", "stale copy");
    ProcessResult r = cli({"sign", "--overwrite", "-t", out, in});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(fs::exists(out + "/" + kSigned));
    EXPECT_EQ(slurp(out + "/Sch\xC3\xA4" "den_signed.pdf"), "stale copy");
}
