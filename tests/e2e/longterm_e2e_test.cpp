// Signatures at B-LT and B-LTA against real services on 127.0.0.1 (openssl ocsp responders,
// CRLs over HTTP, openssl ts), renewing archives with extend, and verify reading all of it:
// every copy passes pdfsig, qpdf, the Java verifier, openssl ts and ocsp, and our own verify
// offline with the services stopped; a revoked or unknown certificate writes nothing.

#include "cms/RevocationForgery.h"
#include "common/PkiServices.h"
#include "e2e/CliFixture.h"
#include "common/SignedPdf.h"
#include "pdf/LongTerm.h"
#include "pdf/PdfBuilder.h"
#include "pdf/RawPdf.h"
#include "pdf/SignatureFields.h"
#include "cms/Timestamp.h"
#include "pdf/Rendering.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <map>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

class LongTerm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new PkiServices();
        validators = new Validators(pki->rootPath());
    }
    static void TearDownTestSuite() {
        delete validators;
        delete pki;
        validators = nullptr;
        pki = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(pki->ok()) << pki->log();
        ASSERT_TRUE(validators->ok()) << validators->log();
        makeHome(home, pki->casPath());
        ASSERT_TRUE(pki->startOcsp() && pki->startCrl());
    }
    ProcessResult cli(std::vector<std::string> args) { return runCli(std::move(args)); }
    std::string doc(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        spit(path, pdftest::build(pdftest::onePage(), pdftest::Layout{}));
        return path;
    }
    std::vector<std::string> signArgs(const std::string& level, bool rsa, const std::string& in, const std::string& out) {
        std::vector<std::string> a = {"sign", "-o", "--level", level, "--tsa", pki->tsaUrl(), "-t", out, in};
        if (rsa) a.insert(a.begin() + 1, "-a");
        return a;
    }

    // Every check on one copy: pdfsig, qpdf, the Java verifier, openssl ts on each token,
    // openssl ocsp on each embedded response, and our verify offline. Empty: all passed.
    std::string checkAll(const std::string& file, size_t signatures, const std::string& level,
                         const std::string& extraCa = "") {
        std::string why;
        const std::string cas = extraCa.empty() ? pki->casPath() : extraCa;
        why += pdfsigCadesValid(file, signatures);
        why += validators->qpdf(file);
        why += Validators::java(file);
        why += tokensAndResponses(file, cas);
        ProcessResult v = cli({"verify", "--offline", "--require-revocation", "--ca", cas, file});
        if (v.status != 0) why += "verify --offline: " + v.output;
        if (!level.empty() && v.output.find("Stufe " + level + ";") == std::string::npos &&
            v.output.find("Stufe " + level + ")") == std::string::npos)
            why += "verify names no level " + level + ":\n" + v.output;
        if (!level.empty() && v.output.find("ohne Netz pr\xC3\xBC" "fbar: ja") == std::string::npos)
            why += "verify: not offline:\n" + v.output;
        return why;
    }

    // pdfsig checks CAdES signatures; this poppler lists document timestamps without checking them.
    std::string pdfsigCadesValid(const std::string& file, size_t signatures) {
        ProcessResult r = runProcess({"pdfsig", file});
        size_t valid = 0, pos = 0;
        while ((pos = r.output.find("Signature Validation: Signature is Valid.", pos)) != std::string::npos) ++valid, ++pos;
        return valid == signatures ? "" : "pdfsig: " + std::to_string(valid) + " valid\n" + r.output;
    }

    std::string tokensAndResponses(const std::string& file, const std::string& cas) {
        const std::string bytes = slurp(file);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        Tarvik::qseal::rawPdf raw(file, data, bytes.size(), 0);
        Tarvik::qseal::LongTermInventory inv;
        if (raw.parseXref() != 0 || Tarvik::qseal::longTermInventory(raw, inv) != 0) return "inventory not readable\n";
        std::string why;
        int n = 0;
        auto runTs = [&](const Tarvik::Bytes& token, const Tarvik::Bytes& digest) {
            const std::string path = scratch / ("token" + std::to_string(++n) + ".der");
            spit(path, std::string(token.begin(), token.end()));
            std::string hex;
            for (unsigned char c : digest) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
            ProcessResult r =
                runProcess({"openssl", "ts", "-verify", "-in", path, "-token_in", "-digest", hex, "-CAfile", cas});
            if (r.status != 0) why += "openssl ts -verify: " + r.output;
        };
        for (const Tarvik::qseal::FoundSignature& f : Tarvik::qseal::findSignatures(raw)) {
            int64_t r[4];
            Tarvik::Bytes der;
            if (!Tarvik::qseal::readByteRange(f.dict, raw.size(), r).empty() ||
                !Tarvik::qseal::contentsInGap(f, r, der).empty()) {
                why += "a signature's ranges do not read\n";
                continue;
            }
            if (Tarvik::qseal::dictName(f.dict, "SubFilter") == "ETSI.RFC3161") {
                // A document timestamp's imprint is the digest of its byte ranges.
                std::string ranges = bytes.substr(static_cast<size_t>(r[0]), static_cast<size_t>(r[1])) +
                                     bytes.substr(static_cast<size_t>(r[2]), static_cast<size_t>(r[3]));
                runTs(der, sha256(Tarvik::Bytes(ranges.begin(), ranges.end())));
            } else {
                // Another producer's signature may have none.
                const Tarvik::Bytes token = Tarvik::qseal::cms::timestampTokenOf(der);
                if (!token.empty()) runTs(token, sha256(Tarvik::qseal::cms::signatureValueOf(der)));
            }
        }
        for (const auto& o : inv.ocsps) {
            const std::string path = scratch / ("ocsp" + std::to_string(++n) + ".der");
            spit(path, std::string(o.begin(), o.end()));
            ProcessResult r = runProcess({"openssl", "ocsp", "-respin", path, "-CAfile", cas, "-no_nonce"});
            if (r.output.find("Response verify OK") == std::string::npos) why += "openssl ocsp: " + r.output;
        }
        if (inv.ocsps.empty() && inv.crls.empty()) why += "no revocation data embedded\n";
        return why;
    }

    static Tarvik::Bytes sha256(const Tarvik::Bytes& data) {
        Tarvik::Bytes md(32);
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_sha256(), nullptr);
        return md;
    }

    static PkiServices* pki;
    static Validators* validators;
    TempDir home, scratch;
};
PkiServices* LongTerm::pki = nullptr;
Validators* LongTerm::validators = nullptr;

} // namespace

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Both kinds of key at both levels, and the revocation services failing one after the other.
TEST_F(LongTerm, SignedCopiesCarryWhatOfflineValidationNeeds) {
    struct Case {
        const char* name;
        const char* level;
        bool rsa;
        bool ocspDown, crlDown;
        int status;  // 0 signed, else the document's status
    } cases[] = {
        {"B-LT EC", "B-LT", false, false, false, 0},
        {"B-LTA EC", "B-LTA", false, false, false, 0},
        {"B-LT RSA", "B-LT", true, false, false, 0},
        {"B-LTA RSA", "B-LTA", true, false, false, 0},
        // The CRL was issued before the signature's timestamp: it proves nothing about then.
        {"OCSP down: only a CRL older than the timestamp, nothing written", "B-LTA", false, true, false, -110},
        {"OCSP and CRLs down: nothing written", "B-LT", false, true, true, -110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pki->startOcsp() && pki->startCrl());
        if (c.ocspDown) pki->stopOcsp();
        if (c.crlDown) pki->stopCrl();
        const std::string out = home / (std::string("out-") + c.level + (c.rsa ? "-rsa" : "-ec") +
                                        (c.ocspDown ? "-down" : ""));
        const std::string in = doc(home / "in/a.pdf");
        ProcessResult r = cli(signArgs(c.level, c.rsa, in, out));
        const std::string copy = out + "/a_signed.pdf";
        if (c.status != 0) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("Status " + std::to_string(c.status)), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(copy));
            EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "a temporary file was left";
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.output;
        // The input's bytes stay the first bytes of the copy.
        const std::string original = slurp(in), signedCopy = slurp(copy);
        EXPECT_EQ(signedCopy.compare(0, original.size(), original), 0);
        // Offline, with every service stopped.
        pki->stopOcsp();
        pki->stopCrl();
        EXPECT_EQ(checkAll(copy, 1, c.level), "");
        if (std::string(c.level) == "B-LTA" && !c.rsa && !c.ocspDown) {
            EXPECT_EQ(pdftest::sameRendering(original, signedCopy), "");
        }
    }
}

// A document signed before (B-T, same key) gets the new signature and the validation data
// behind it, which serves both signatures.
TEST_F(LongTerm, AlreadySignedInputSignsAgain) {
    const std::string in = doc(home / "in/a.pdf");
    ASSERT_EQ(cli({"sign", "-a", "--tsa", pki->tsaUrl(), "-t", home / "first", in}).status, 0);
    ProcessResult r = cli(signArgs("B-LTA", true, home / "first/a_signed.pdf", home / "second"));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string copy = home / "second/a_signed_signed.pdf";
    pki->stopOcsp();
    pki->stopCrl();
    EXPECT_EQ(checkAll(copy, 2, "B-LTA"), "");
}

// extend renews an archive of mixed producers: a pdfsig signature, our B-T and our own
// B-LTA copy (which gets a second document timestamp); the inputs stay as they were.
TEST_F(LongTerm, ExtendRenewsMixedProducers) {
    if (!haveProgram("pdfsig") || !haveProgram("pk12util")) GTEST_SKIP() << "pdfsig or pk12util missing";
    const std::string in = doc(home / "in/a.pdf");
    fs::create_directories(home / "archive");
    // pdfsig signs through NSS with a key and self-signed certificate of its own.
    const std::string nss = "sql:" + (home / "nss");
    fs::create_directories(home / "nss");
    ASSERT_EQ(runProcess({"certutil", "-N", "-d", nss, "--empty-password"}).status, 0);
    ASSERT_EQ(runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", home / "other.key",
                          "-subj", "/CN=Other Producer", "-days", "2", "-addext", "basicConstraints=critical,CA:FALSE",
                          "-out", home / "other.pem"}).status, 0);
    ASSERT_EQ(runProcess({"openssl", "pkcs12", "-export", "-inkey", home / "other.key", "-in", home / "other.pem",
                          "-name", "other", "-passout", "pass:t", "-out", home / "other.p12"}).status, 0);
    ASSERT_EQ(runProcess({"pk12util", "-i", home / "other.p12", "-d", nss, "-W", "t", "-K", ""}).status, 0);
    ProcessResult p = runProcess({"pdfsig", "-add-signature", "-nssdir", nss, "-nick", "other", "-digest", "SHA256", in,
                                  home / "archive/pdfsig.pdf"});
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_EQ(cli({"sign", "--tsa", pki->tsaUrl(), "-t", home / "archive", in}).status, 0);
    ASSERT_EQ(cli(signArgs("B-LTA", false, doc(home / "in/b.pdf"), home / "archive")).status, 0);
    const std::string cas = home / "all-cas.pem";
    spit(cas, slurp(pki->casPath()) + slurp(home / "other.pem"));
    std::map<std::string, std::string> before;
    for (const char* n : {"pdfsig.pdf", "a_signed.pdf", "b_signed.pdf"}) before[n] = slurp(home / ("archive/" + std::string(n)));

    ProcessResult r = cli({"extend", "--tsa", pki->tsaUrl(), "--ca", cas, "-t", home / "renewed", home / "archive"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, ": erneuert -> "), 3u) << r.output;
    EXPECT_NE(r.output.find("ein Dokumentzeitstempel"), std::string::npos) << r.output;
    for (const auto& b : before) EXPECT_EQ(slurp(home / ("archive/" + b.first)), b.second) << b.first << " was changed";
    pki->stopOcsp();
    pki->stopCrl();
    EXPECT_EQ(checkAll(home / "renewed/pdfsig_extended.pdf", 1, "B-LTA", cas), "");
    EXPECT_EQ(checkAll(home / "renewed/a_signed_extended.pdf", 1, "B-LTA", cas), "");
    EXPECT_EQ(checkAll(home / "renewed/b_signed_extended.pdf", 1, "B-LTA", cas), "");
    ProcessResult v = cli({"verify", "--offline", "--ca", cas, home / "renewed/b_signed_extended.pdf"});
    EXPECT_EQ(count(v.output, " ETSI.RFC3161 von "), 2u) << v.output;
    EXPECT_EQ(pdftest::sameRendering(slurp(in), slurp(home / "renewed/a_signed_extended.pdf")), "");
}

// extend's copies, like signed ones, are flushed with their folder before they are reported.
TEST_F(LongTerm, ExtendedCopiesAreOnDiskBeforeTheyAreReported) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace missing";
    const std::string in = doc(home / "in/a.pdf");
    ASSERT_EQ(cli({"sign", "--tsa", pki->tsaUrl(), "-t", home / "signed", in}).status, 0);
    const std::string source = home / "signed/a_signed.pdf";
    EXPECT_EQ(flushedBeforeReported({"extend", "--tsa", pki->tsaUrl(), "--ca", pki->casPath(), "-t", home / "renewed",
                                     source},
                                    home / "renewed", {source}, ": erneuert", home.path()),
              "");
}

// A revoked signer or intermediate: the run refuses before the card signs, nothing is
// written; verify then calls an earlier signature of that signer invalid. Last in the
// suite: revocations stay.
TEST_F(LongTerm, RevokedCertificatesAreRefused) {
    const std::string in = doc(home / "in/a.pdf");
    // Signed while still good, without validation data: verify must find out by asking.
    ASSERT_EQ(cli({"sign", "-t", home / "before", in}).status, 0);
    ASSERT_TRUE(pki->revoke("sig"));
    struct Case { const char* name; bool rsa; const char* revoke; int status; } cases[] = {
        {"revoked signer", false, nullptr, -109},
        {"other key of the card still good", true, nullptr, 0},
        {"revoked intermediate", true, "inter", -109},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.revoke) {
            ASSERT_TRUE(pki->revoke(c.revoke));
        }
        const std::string out = home / (std::string("out-") + (c.rsa ? "rsa" : "ec") + (c.revoke ? "-inter" : ""));
        ProcessResult r = cli(signArgs("B-LT", c.rsa, in, out));
        if (c.status == 0) {
            EXPECT_EQ(r.status, 0) << r.output;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Status " + std::to_string(c.status)), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out + "/a_signed.pdf"));
    }
    ProcessResult v = cli({"verify", "--ca", pki->casPath(), home / "before/a_signed.pdf"});
    EXPECT_EQ(v.status, 1) << v.output;
    EXPECT_NE(v.output.find("Sperrstatus: GESPERRT am "), std::string::npos) << v.output;
    // Offline there is nothing to tell: reported, and only --require-revocation fails it.
    ProcessResult offline = cli({"verify", "--offline", "--ca", pki->casPath(), home / "before/a_signed.pdf"});
    EXPECT_EQ(offline.status, 0) << offline.output;
    EXPECT_NE(offline.output.find("Sperrstatus: unbekannt"), std::string::npos) << offline.output;
    EXPECT_EQ(cli({"verify", "--offline", "--require-revocation", "--ca", pki->casPath(), home / "before/a_signed.pdf"})
                  .status,
              1);
}

// Validation data added behind a B-T signature: genuine answers make it B-LT offline; the
// signer's answer forged one way at a time is never believed.
TEST_F(LongTerm, VerifyBelievesNoForgedValidationData) {
    using namespace testpki;
    const std::string in = doc(home / "in/a.pdf");
    ASSERT_EQ(cli(signArgs("B-T", false, in, home / "bt")).status, 0);
    const std::string signedCopy = slurp(home / "bt/a_signed.pdf");
    Cert root = readCert(pki->certPath("root")), inter = readCert(pki->certPath("inter")),
         sig = readCert(pki->certPath("sig")), ekey = readCert(pki->certPath("ekey")), tsa = readCert(pki->certPath("tsa"));
    Key rootKey = readKey(pki->caDir() + "/root.key"), interKey = readKey(pki->caDir() + "/inter.key");
    ASSERT_TRUE(root && inter && sig && ekey && tsa && rootKey && interKey);
    Key otherKey = ecKey();
    Cert impostor = issue(X509_get_subject_name(inter.get()), otherKey.get(), nullptr, otherKey.get(), {});
    // Issued now, after the copy's timestamp.
    const Tarvik::Bytes genuineSig = makeOcsp({sig.get(), inter.get(), inter.get(), interKey.get(), V_OCSP_CERTSTATUS_GOOD, 0});

    struct Case {
        const char* name;
        Tarvik::Bytes signerAnswer;  // OCSP about the signer; empty: none
        Tarvik::Bytes crl;            // a CRL beside it; empty: none
        bool believed;
        Tarvik::Bytes laterCrl{};     // a second CRL
    } cases[] = {
        {"genuine", genuineSig, {}, true},
        {"impostor with the issuer's name", makeOcsp({sig.get(), inter.get(), impostor.get(), otherKey.get()}), {}, false},
        {"answer about the card's other certificate", makeOcsp({ekey.get(), inter.get(), inter.get(), interKey.get()}), {},
         false},
        {"answer expired before the timestamp", makeOcsp({sig.get(), inter.get(), inter.get(), interKey.get(),
                                                          V_OCSP_CERTSTATUS_GOOD, -7 * 86400, -6 * 86400}),
         {}, false},
        {"CRL in the issuer's name signed by another key", {}, makeCrl(inter.get(), otherKey.get()), false},
        // Evidence proves only what it was issued after: a good answer from before the
        // timestamp, still within its next update, tells nothing about the timestamp's time.
        {"good answer issued before the timestamp", makeOcsp({sig.get(), inter.get(), inter.get(), interKey.get(),
                                                              V_OCSP_CERTSTATUS_GOOD, -7200, 86400}),
         {}, false},
        {"CRL issued before the timestamp", {}, makeCrl(inter.get(), interKey.get(), -7200), false},
        // A hold released before the timestamp: the CRL issued after it decides, not the older one.
        {"hold lifted before the timestamp", {}, makeCrl(inter.get(), interKey.get(), -7200, sig.get()), true,
         makeCrl(inter.get(), interKey.get(), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tarvik::qseal::DssMaterial m;
        for (X509* x : {sig.get(), inter.get(), root.get(), tsa.get(), impostor.get()}) m.certs.push_back(der<X509, i2d_X509>(x));
        // The intermediate and the service are genuinely good: only the signer's answer decides.
        m.ocsps = {makeOcsp({inter.get(), root.get(), root.get(), rootKey.get(), V_OCSP_CERTSTATUS_GOOD, 0}),
                   makeOcsp({tsa.get(), inter.get(), inter.get(), interKey.get(), V_OCSP_CERTSTATUS_GOOD, 0})};
        if (!c.signerAnswer.empty()) m.ocsps.push_back(c.signerAnswer);
        if (!c.crl.empty()) m.crls.push_back(c.crl);
        if (!c.laterCrl.empty()) m.crls.push_back(c.laterCrl);
        std::vector<unsigned char> pdf(signedCopy.begin(), signedCopy.end());
        ASSERT_EQ(Tarvik::qseal::appendDss(pdf, m), 0);
        const std::string file = home / (std::string("dss-") + std::to_string(&c - cases) + ".pdf");
        spit(file, std::string(pdf.begin(), pdf.end()));
        ProcessResult v = cli({"verify", "--offline", "--require-revocation", "--ca", pki->casPath(), file});
        if (c.believed) {
            EXPECT_EQ(v.status, 0) << v.output;
            EXPECT_NE(v.output.find("Sperrstatus: nicht gesperrt (eingebettet)"), std::string::npos) << v.output;
            EXPECT_NE(v.output.find("ohne Netz pr\xC3\xBC" "fbar: ja"), std::string::npos) << v.output;
            EXPECT_NE(v.output.find("Stufe B-LT"), std::string::npos) << v.output;
            continue;
        }
        EXPECT_EQ(v.status, 1) << v.output;
        EXPECT_NE(v.output.find("Sperrstatus: unbekannt"), std::string::npos) << v.output;
        EXPECT_NE(v.output.find("ohne Netz pr\xC3\xBC" "fbar: nein"), std::string::npos) << v.output;
        EXPECT_EQ(v.output.find("Stufe B-LT"), std::string::npos) << v.output;
        EXPECT_EQ(v.output.find("nicht gesperrt (eingebettet)"), std::string::npos) << v.output;
    }
}

// A signer revoked before its signature's timestamp: evidence from before the revocation in
// the document does not hide it, online the responder tells it, and in an archive the
// "revoked" answer a document timestamp covers cannot be swapped for an old "good" one.
TEST_F(LongTerm, RevocationBeforeTheTimestampIsNotHidden) {
    using namespace testpki;
    Cert root = readCert(pki->certPath("root")), inter = readCert(pki->certPath("inter")),
         sig = readCert(pki->certPath("sig")), tsa = readCert(pki->certPath("tsa"));
    Key rootKey = readKey(pki->caDir() + "/root.key"), interKey = readKey(pki->caDir() + "/inter.key");
    ASSERT_TRUE(root && inter && sig && tsa && rootKey && interKey);
    // Issued two hours ago, before the revocation.
    const Tarvik::Bytes oldGood = makeOcsp({sig.get(), inter.get(), inter.get(), interKey.get(), V_OCSP_CERTSTATUS_GOOD, -7200, 86400});
    pki->revoke("sig");  // an earlier test of the suite may have revoked it already
    ASSERT_EQ(cli(signArgs("B-T", false, doc(home / "in/a.pdf"), home / "bt")).status, 0);
    const std::string signedCopy = slurp(home / "bt/a_signed.pdf");
    auto withDss = [&](const std::string& pdfText, const std::vector<Tarvik::Bytes>& signerAnswers, const std::string& name) {
        Tarvik::qseal::DssMaterial m;
        for (X509* x : {sig.get(), inter.get(), root.get(), tsa.get()}) m.certs.push_back(der<X509, i2d_X509>(x));
        m.ocsps = {makeOcsp({inter.get(), root.get(), root.get(), rootKey.get(), V_OCSP_CERTSTATUS_GOOD, 0}),
                   makeOcsp({tsa.get(), inter.get(), inter.get(), interKey.get(), V_OCSP_CERTSTATUS_GOOD, 0})};
        m.ocsps.insert(m.ocsps.end(), signerAnswers.begin(), signerAnswers.end());
        std::vector<unsigned char> pdf(pdfText.begin(), pdfText.end());
        EXPECT_EQ(Tarvik::qseal::appendDss(pdf, m), 0);
        const std::string file = home / name;
        spit(file, std::string(pdf.begin(), pdf.end()));
        return file;
    };
    const std::string hidden = withDss(signedCopy, {oldGood}, "old-good.pdf");
    ProcessResult online = cli({"verify", "--json", "--ca", pki->casPath(), hidden});
    EXPECT_EQ(online.status, 1) << online.output;
    EXPECT_NE(online.output.find("\"revocation\":\"revoked\""), std::string::npos) << online.output;
    ProcessResult offline = cli({"verify", "--offline", "--require-revocation", "--json", "--ca", pki->casPath(), hidden});
    EXPECT_EQ(offline.status, 1) << offline.output;
    EXPECT_NE(offline.output.find("\"revocation\":\"unknown\""), std::string::npos) << offline.output;
    EXPECT_NE(offline.output.find("belegt nichts"), std::string::npos) << offline.output;

    // The honest archive: the "revoked" answer, then a document timestamp over it.
    OcspFixture revoked{sig.get(), inter.get(), inter.get(), interKey.get(), V_OCSP_CERTSTATUS_REVOKED, 0};
    const std::string honest = withDss(signedCopy, {makeOcsp(revoked)}, "honest.pdf");
    ASSERT_EQ(cli({"extend", "--tsa", pki->tsaUrl(), "--ca", pki->casPath(), "-t", home / "ext", honest}).status, 0);
    const std::string archive = slurp(home / "ext/honest_extended.pdf");
    // The attacker's /DSS after the timestamp lists only the old "good" answer.
    Tarvik::qseal::rawPdf raw("", pdftest::bytes(archive), 0);
    ASSERT_EQ(raw.parseXref(), 0);
    std::string catalog;
    ASSERT_TRUE(raw.readObjectValue(raw.rootNumber(), catalog));
    const size_t at = catalog.find("/DSS ");
    ASSERT_NE(at, std::string::npos) << catalog;
    catalog.replace(at, catalog.find('R', at) + 1 - at, "/DSS 900 0 R");
    const std::string answer(oldGood.begin(), oldGood.end());
    const std::string swapped = home / "swapped.pdf";
    spit(swapped, pdftest::build({{raw.rootNumber(), catalog},
                                  {900, "<</OCSPs[901 0 R]>>"},
                                  {901, "<</Length " + std::to_string(answer.size()) + ">>stream\n" + answer + "\nendstream"}},
                                 pdftest::Layout{}, archive));
    for (const std::string& file : {home / "ext/honest_extended.pdf", swapped}) {
        SCOPED_TRACE(file);
        ProcessResult v = cli({"verify", "--offline", "--json", "--ca", pki->casPath(), file});
        EXPECT_EQ(v.status, 1) << v.output;
        EXPECT_NE(v.output.find("\"revocation\":\"revoked\""), std::string::npos) << v.output;
    }
}

} // namespace
