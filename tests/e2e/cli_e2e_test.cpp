// The headless signer end to end: demo card through the qsealp11 module, real
// PDFs of other producers, outputs checked by independent validators.

#include "common/SecureCopy.h"
#include "e2e/CliFixture.h"
#include "pdf/PdfBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testutil;
namespace fs = std::filesystem;

namespace {
using CliSigning = CliFixture;
} // namespace

// Every corpus document that must sign does, with either key, and validates everywhere;
// earlier signatures stay valid.
TEST_F(CliSigning, SignsTheCorpusQualifiedAndAdvanced) {
    if (!haveCorpus()) GTEST_SKIP() << "corpus not found at " << corpusDir() << ": corpus signing not tested";
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "qualified");
        const std::string in = home / (advanced ? "in-a" : "in-q"), out = home / (advanced ? "out-a" : "out-q");
        copyCorpus(corpusToSign(), in);
        std::vector<std::string> args = {"sign", "-t", out, "-r", "Rechnung gepr\xC3\xBC" "ft", "-l", "Graz", in};
        if (advanced) args.insert(args.begin() + 1, "--advanced");
        ProcessResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.output;
        for (const auto& n : corpusToSign()) {
            SCOPED_TRACE(n);
            const std::string input = slurp(in + "/" + n), output = slurp(out + "/" + signedName(n));
            ASSERT_GT(output.size(), input.size());
            EXPECT_EQ(output.compare(0, input.size(), input), 0) << "input bytes changed";
            const size_t earlier = n.rfind("signed_", 0) == 0 ? 1 : 0;
            EXPECT_EQ(validators->all(out + "/" + signedName(n), earlier + 1, card->casPath()), "");
        }
    }
}

// The signatures other producers made verify in the Java verifier, so its verdict on ours means something.
TEST(JavaVerifier, AcceptsOtherProducersSignatures) {
    const std::string dir = corpusDir();
    if (!fs::exists(dir + "/signed_once.pdf")) GTEST_SKIP() << "corpus not found at " << dir << ": not tested";
    for (const char* n : {"signed_once.pdf", "signed_podofo_objstm.pdf"}) EXPECT_EQ(Validators::java(dir + "/" + n), "") << n;
    EXPECT_NE(Validators::java(dir + "/gs_invoice.pdf"), "") << "a file without signature";
}

// A signed copy can be signed again; both signatures stay valid.
TEST_F(CliSigning, SignedCopySignsAgain) {
    fs::create_directories(home / "a");
    spit(home / "a/doc.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    ASSERT_EQ(cli({"sign", home / "a/doc.pdf"}).status, 0);
    ProcessResult r = cli({"sign", "--advanced", home / "a/doc_signed.pdf"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(validators->all(home / "a/doc_signed_signed.pdf", 2, card->casPath()), "");
}

// A damaged or encrypted document fails alone: the rest is signed, its target is gone.
TEST_F(CliSigning, BadDocumentFailsAlone) {
    const std::string in = home / "batch", out = home / "signed";
    fs::create_directories(in);
    spit(in + "/a.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    spit(in + "/b_damaged.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}).substr(0, 200));
    pdftest::Layout streamXref;
    streamXref.stream = true;
    spit(in + "/c.pdf", pdftest::build(pdftest::onePage(), streamXref));
    if (haveCorpus()) copyCorpus({"enc_aes256.pdf", "damaged_truncated.pdf"}, in);

    ProcessResult r = cli({"sign", "-t", out, in});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("b_damaged.pdf: FAILED (status -"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(out + "/a_signed.pdf"));
    EXPECT_TRUE(fs::exists(out + "/c_signed.pdf"));
    EXPECT_FALSE(fs::exists(out + "/b_damaged_signed.pdf"));
    EXPECT_EQ(validators->all(out + "/a_signed.pdf", 1, card->casPath()), "");
    EXPECT_EQ(validators->all(out + "/c_signed.pdf", 1, card->casPath()), "");
    if (haveCorpus()) {
        EXPECT_NE(r.output.find("enc_aes256.pdf: FAILED (status -10)"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out + "/enc_aes256_signed.pdf"));
        EXPECT_FALSE(fs::exists(out + "/damaged_truncated_signed.pdf"));
    }
    EXPECT_NE(libraryLog().find("LibQsealPdf: pdf->load returned -"), std::string::npos);
    // Nothing half-written is left behind.
    for (auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(CliSigning, ExistingTargetsNeedOverwrite) {
    fs::create_directories(home / "d");
    spit(home / "d/x.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    spit(home / "d/x_signed.pdf", "old copy");
    ProcessResult r = cli({"sign", home / "d"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Folgende Dateie(n) existieren bereits:"), std::string::npos) << r.output;
    EXPECT_EQ(slurp(home / "d/x_signed.pdf"), "old copy");

    r = cli({"sign", "--overwrite", home / "d"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(validators->all(home / "d/x_signed.pdf", 1, card->casPath()), "");
}

TEST_F(CliSigning, TokensAndUsage) {
    ProcessResult r = cli({"tokens"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("0: Erika Mustermann (0x"), std::string::npos) << r.output;

    EXPECT_EQ(cli({"--help"}).status, 0);
    EXPECT_NE(cli({"sign", "--help"}).output.find("Usage: quillmark-cli sign"), std::string::npos);
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {}, {"frobnicate"}, {"sign"}, {"sign", "--bogus", "x.pdf"}, {"sign", "-s", "x", "a.pdf"},
             {"sign", "-t"}, {"sign", home / "notes.txt"}}) {
        ProcessResult u = cli(bad);
        EXPECT_EQ(u.status, 2) << (bad.empty() ? "" : bad[0]) << u.output;
        EXPECT_NE(u.output.find("Usage:"), std::string::npos);
    }
}

TEST_F(CliSigning, CardThatRefusesToSign) {
    fs::create_directories(home / "e");
    spit(home / "e/y.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    const std::string conf = slurp(card->configPath());
    card->addConfigLine("fault = sign-refused");
    ProcessResult r = cli({"sign", home / "e/y.pdf"});
    spit(card->configPath(), conf);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("y.pdf: FAILED (status -1)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Fehler im Kartenzugriff."), std::string::npos);
    EXPECT_FALSE(fs::exists(home / "e/y_signed.pdf"));
    EXPECT_NE(libraryLog().find("qsealPdf: Sign document returned with error: 0"), std::string::npos);
}

// The holder authenticates once per run, not once per document.
TEST_F(CliSigning, OneLoginForTheWholeRun) {
    fs::create_directories(home / "f");
    for (const char* n : {"1.pdf", "2.pdf", "3.pdf"}) spit(home / ("f/" + std::string(n)), pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    const std::string conf = slurp(card->configPath());
    card->addConfigLine("trace = " + home / "trace.log");
    ProcessResult r = cli({"sign", home / "f"});
    spit(card->configPath(), conf);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string trace = slurp(home / "trace.log");
    size_t logins = 0;
    for (size_t p = 0; (p = trace.find("adapter-login:user", p)) != std::string::npos; ++p) ++logins;
    EXPECT_EQ(logins, 1u) << trace;
    EXPECT_EQ(trace.find("\nC_Login"), std::string::npos) << "the program itself never logs in";
}

// --convert signs the secure copy: valid, same pages and sizes, nothing but images and our
// signature; a document the conversion refuses fails alone.
TEST_F(CliSigning, ConvertSignsSecureCopies) {
    const std::string in = home / "conv", out = home / "conv-out";
    fs::create_directories(in);
    spit(in + "/own.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    std::vector<std::string> good = {"own.pdf"};
    if (haveCorpus()) {
        copyCorpus({"gs_invoice.pdf", "form_fields.pdf", "enc_aes256.pdf"}, in);
        good.push_back("gs_invoice.pdf");
        good.push_back("form_fields.pdf");
    }
    ProcessResult r = cli({"sign", "--convert", "--dpi", "100", "-t", out, in});
    EXPECT_EQ(r.status, haveCorpus() ? 1 : 0) << r.output;
    for (const auto& n : good) {
        SCOPED_TRACE(n);
        const std::string s = out + "/" + signedName(n);
        EXPECT_EQ(validators->pdfsig(s, 1), "");
        EXPECT_EQ(validators->cms(s, card->casPath()), "");
        EXPECT_EQ(pageSizes(s), pageSizes(in + "/" + n));
        EXPECT_EQ(wordCount(s), 0u);
        EXPECT_EQ(secureCopyExtras(s), "");
    }
    if (haveCorpus()) {
        EXPECT_NE(r.output.find("enc_aes256.pdf: FAILED (status -101)"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out + "/enc_aes256_signed.pdf"));
        EXPECT_NE(libraryLog().find("pdf2pdf returned 3"), std::string::npos);
    }
    EXPECT_NE(libraryLog().find("pdf2pdf returned 0"), std::string::npos);

    const std::string help = cli({"sign", "--help"}).output;
    EXPECT_NE(help.find("--convert"), std::string::npos);
    EXPECT_NE(help.find("--dpi N"), std::string::npos);
    for (const char* bad : {"35", "1201", "300dpi", ""}) {
        ProcessResult u = cli({"sign", "--convert", "--dpi", bad, in});
        EXPECT_EQ(u.status, 2) << bad << u.output;
    }
}
