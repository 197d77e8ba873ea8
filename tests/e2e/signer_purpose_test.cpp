// A card whose certificate may not sign documents: the run checks the certificate once
// and stops before the first document, saying why; nothing is written.

#include "e2e/CliFixture.h"
#include "pdf/PdfBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

using SignerPurpose = CliFixture;

std::string softhsmModule() {
    for (const char* m : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
                          "/usr/lib64/pkcs11/libsofthsm2.so", "/usr/local/lib/softhsm/libsofthsm2.so"})
        if (fs::exists(m)) return m;
    return "";
}

} // namespace

TEST_F(SignerPurpose, UnfitCardCertificateStopsTheRunBeforeTheFirstDocument) {
    const std::string module = softhsmModule();
    if (module.empty() || !haveProgram("pkcs11-tool")) GTEST_SKIP() << "SoftHSM2 module or pkcs11-tool missing";
    struct Case {
        const char* name;
        const char* extension;  // for the advanced key's new certificate (else an end-entity one)
        const char* says;
    };
    const std::vector<Case> cases = {
        {"CA certificate", "basicConstraints=critical,CA:TRUE", "es ist das Zertifikat einer Zertifizierungsstelle"},
        {"key encipherment only", "keyUsage=critical,keyEncipherment",
         "seine Schl\xC3\xBCsselverwendung erlaubt weder digitale Signatur noch Nichtabstreitbarkeit"},
        {"TLS server", "extendedKeyUsage=serverAuth",
         "seine erweiterte Schl\xC3\xBCsselverwendung erlaubt kein Signieren von Dokumenten"},
        {"document signing", "extendedKeyUsage=1.3.6.1.5.5.7.3.36", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A card of its own, its advanced key under a certificate of this kind.
        const std::string keyDir = home / (std::string("keys-") + std::to_string(&c - cases.data()));
        DemoToken other({"--export-keys", keyDir});
        ASSERT_TRUE(other.ok()) << other.log();
        const std::string pem = other.scratch("unfit.pem"), der = other.scratch("unfit.der");
        ASSERT_EQ(runProcess({"openssl", "req", "-x509", "-key", keyDir + "/ekey.key", "-subj", "/CN=Erika Mustermann",
                              "-days", "2", "-addext", c.extension, "-addext",
                              std::string(c.extension).rfind("basic", 0) == 0 ? "keyUsage=critical,keyCertSign,cRLSign"
                                                                              : "basicConstraints=critical,CA:FALSE",
                              "-out", pem}).status, 0);
        ASSERT_EQ(runProcess({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", der}).status, 0);
        const std::string pin = slurp(other.pinFile()).substr(0, slurp(other.pinFile()).find('\n'));
        const std::vector<std::string> p11 = {"pkcs11-tool", "--module", module, "--token-label", "Quillmark Demo",
                                              "--login", "--pin", pin};
        std::vector<std::string> del = p11, put = p11;
        del.insert(del.end(), {"--delete-object", "--type", "cert", "--label", "C.CH.EKEY"});
        put.insert(put.end(), {"--write-object", der, "--type", "cert", "--label", "C.CH.EKEY", "--id", "02"});
        ProcessResult d = runProcess(del), w = runProcess(put);
        ASSERT_EQ(d.status, 0) << d.output;
        ASSERT_EQ(w.status, 0) << w.output;

        const std::string dir = home / (std::string("docs-") + std::to_string(&c - cases.data()));
        fs::create_directories(dir);
        spit(dir + "/a.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
        spit(dir + "/b.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
        ProcessResult r = cli({"sign", "--advanced", dir});
        if (!c.says) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(fs::exists(dir + "/a_signed.pdf")) << r.output;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Das Zertifikat der Karte ist nicht zum Signieren von Dokumenten geeignet: " +
                                std::string(c.says) + "."),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("der Lauf endete vor dem Signieren"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir + "/a_signed.pdf"));
        EXPECT_FALSE(fs::exists(dir + "/b_signed.pdf"));
    }
}
