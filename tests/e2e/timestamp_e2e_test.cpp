// Signing with an RFC 3161 timestamp from a real service (openssl ts -reply on
// 127.0.0.1): stamped copies pass the validators and openssl ts -verify; a service
// that fails or answers wrongly fails its document alone and nothing is written.

#include "common/TsaServer.h"
#include "e2e/CliFixture.h"
#include "pdf/PdfBuilder.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>

#include <filesystem>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

class Timestamps : public CliFixture {
protected:
    static void SetUpTestSuite() {
        CliFixture::SetUpTestSuite();
        tsa = new TsaServer();
    }
    static void TearDownTestSuite() {
        delete tsa;
        tsa = nullptr;
        CliFixture::TearDownTestSuite();
    }
    void SetUp() override {
        CliFixture::SetUp();
        ASSERT_TRUE(tsa->ok()) << tsa->log();
    }
    std::string doc(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        spit(path, pdftest::build(pdftest::onePage(), pdftest::Layout{}));
        return path;
    }
    static TsaServer* tsa;
};
TsaServer* Timestamps::tsa = nullptr;

// The token and the signature value it stamps, from the newest signature of a file.
bool extractToken(const std::string& file, std::string& token, std::string& value) {
    const std::string pdf = slurp(file);
    const std::vector<unsigned char> der = gapDer(pdf, lastByteRange(pdf));
    const unsigned char* p = der.data();
    CMS_ContentInfo* cms = der.empty() ? nullptr : d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    if (!cms) return false;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const int at = si ? CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1) : -1;
    const ASN1_TYPE* t = at >= 0 ? X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0) : nullptr;
    const bool ok = t && t->type == V_ASN1_SEQUENCE;
    if (ok) {
        token.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t->value.sequence)),
                     static_cast<size_t>(ASN1_STRING_length(t->value.sequence)));
        const ASN1_OCTET_STRING* v = CMS_SignerInfo_get0_signature(si);
        value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), static_cast<size_t>(ASN1_STRING_length(v)));
    }
    CMS_ContentInfo_free(cms);
    return ok;
}

} // namespace

// Stamped copies with either key pass pdfsig, qpdf, OpenSSL and the Java verifier;
// the token passes openssl ts -verify and our own verify, which checks the
// certificate at the token's time.
TEST_F(Timestamps, StampedCopiesValidateEverywhere) {
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "qualified");
        const std::string in = doc(home / (advanced ? "a/doc.pdf" : "q/doc.pdf"));
        std::vector<std::string> args = {"sign", "--tsa", tsa->url("good"), "--tsa-ca", tsa->caPath(), in};
        if (advanced) args.insert(args.begin() + 1, "--advanced");
        ProcessResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string out = signedName(in);
        EXPECT_EQ(validators->all(out, 1, card->casPath()), "");

        std::string token, value;
        ASSERT_TRUE(extractToken(out, token, value));
        spit(home / "token.der", token);
        spit(home / "value.bin", value);
        ProcessResult ts = runProcess({"openssl", "ts", "-verify", "-data", home / "value.bin", "-in", home / "token.der",
                                       "-token_in", "-CAfile", tsa->caPath()});
        EXPECT_EQ(ts.status, 0) << ts.output;
        EXPECT_NE(ts.output.find("Verification: OK"), std::string::npos) << ts.output;

        ProcessResult v = cli({"verify", "--json", "--ca", card->casPath(), "--ca", tsa->caPath(), out});
        EXPECT_EQ(v.status, 0) << v.output;
        EXPECT_NE(v.output.find("\"timestamp\":{\"valid\":true,\"time\":\""), std::string::npos) << v.output;
        EXPECT_NE(v.output.find("\"authority\":\"Quillmark Test TSA\""), std::string::npos) << v.output;
        // Without the service's CA the token cannot be trusted.
        ProcessResult untrusted = cli({"verify", out});
        EXPECT_EQ(untrusted.status, 1) << untrusted.output;
        EXPECT_NE(untrusted.output.find("Zeitstempel: das Zeitstempel-Token ist nicht g\xC3\xBCltig"), std::string::npos) << untrusted.output;
    }
}

// Whatever goes wrong with the service, the document fails with a clear message
// and no signed copy is written.
TEST_F(Timestamps, ServiceFailuresWriteNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"wrong imprint", {"--tsa", tsa->url("wrong-imprint"), "--tsa-ca", tsa->caPath()}, "anderer message imprint"},
        {"wrong nonce", {"--tsa", tsa->url("wrong-nonce"), "--tsa-ca", tsa->caPath()}, "andere Nonce"},
        {"bad status", {"--tsa", tsa->url("bad-status"), "--tsa-ca", tsa->caPath()}, "Anfrage abgelehnt (Status 2)"},
        {"empty answer", {"--tsa", tsa->url("empty"), "--tsa-ca", tsa->caPath()}, "leere Antwort"},
        {"garbage", {"--tsa", tsa->url("garbage"), "--tsa-ca", tsa->caPath()}, "die Antwort ist keine Zeitstempelantwort"},
        {"HTTP error", {"--tsa", tsa->url("http-error"), "--tsa-ca", tsa->caPath()}, "HTTP-Status 500"},
        {"service not trusted", {"--tsa", tsa->url("good")}, "das Zeitstempel-Token ist nicht g\xC3\xBCltig"},
        {"nobody listening", {"--tsa", "http://127.0.0.1:1/", "--tsa-ca", tsa->caPath()}, "Zeitstempeldienst http://127.0.0.1:1/: keine Verbindung zum Dienst"},
        {"no answer in time", {"--tsa", tsa->url("silent"), "--tsa-timeout", "1", "--tsa-ca", tsa->caPath()}, "(Zeitlimit 1 s)"},
        {"no web address", {"--tsa", "file:///etc/hostname", "--tsa-ca", tsa->caPath()}, "Zeitstempeldienst file:///etc/hostname: "},
    };
    const std::string in = doc(home / "f/doc.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"sign"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in);
        ProcessResult r = cli(args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("doc.pdf: nicht signiert (Status -107: Zeitstempel nicht erhalten)"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("doc.pdf: kein Zeitstempel: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(home / "f/doc_signed.pdf"));
        for (auto& e : fs::directory_iterator(home / "f")) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
    EXPECT_NE(libraryLog().find("qsealPdf: No timestamp for "), std::string::npos);
    EXPECT_EQ(cli({"sign", "--tsa", tsa->url("good"), "--tsa-timeout", "0", in}).status, 2);
}

// A service that fails twice in a row is asked no more in the run: a silent or refusing one
// costs a few requests, not one per document, and the rest fail at once with -107 and a
// message that names it; a slow one that works stamps every document.
TEST_F(Timestamps, FailingServiceIsAskedAFewTimesPerRun) {
    TsaServer service(200);
    ASSERT_TRUE(service.ok()) << service.log();
    struct Case { const char* mode; size_t documents; bool works; };
    for (const Case& c : {Case{"silent", 50, false}, Case{"bad-status", 50, false}, Case{"slow", 20, true}}) {
        SCOPED_TRACE(c.mode);
        const std::string folder = home / ("many-" + std::string(c.mode));
        for (size_t i = 0; i < c.documents; ++i) doc(folder + "/" + std::to_string(i) + ".pdf");
        ProcessResult r = cli({"sign", "--tsa", service.url(c.mode), "--tsa-timeout", "2", "--tsa-ca", service.caPath(),
                               "-t", folder + "/out", folder});
        size_t failed = 0;
        for (size_t p = 0; (p = r.output.find("nicht signiert (Status -107: Zeitstempel nicht erhalten)", p)) != std::string::npos; ++p)
            ++failed;
        if (c.works) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(service.requests(c.mode), c.documents);
            EXPECT_EQ(validators->all(folder + "/out/0_signed.pdf", 1, card->casPath()), "");
            EXPECT_EQ(validators->all(folder + "/out/" + std::to_string(c.documents - 1) + "_signed.pdf", 1,
                                      card->casPath()), "");
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(failed, c.documents) << r.output;
        EXPECT_LE(service.requests(c.mode), 6u) << "asked for every document";
        EXPECT_NE(r.output.find("Der Zeitstempeldienst " + service.url(c.mode) + " lieferte zweimal nacheinander keinen "
                                "g\xC3\xBCltigen Zeitstempel"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(folder + "/out") && !fs::is_empty(folder + "/out"));
    }
}

// A service that stops answering halfway fails only the documents it left without a token.
TEST_F(Timestamps, FailedDocumentFailsAlone) {
    TsaServer once(1);
    ASSERT_TRUE(once.ok()) << once.log();
    doc(home / "b/1.pdf");
    doc(home / "b/2.pdf");
    ProcessResult r = cli({"sign", "--tsa", once.url("good"), "--tsa-ca", once.caPath(), home / "b"});
    EXPECT_EQ(r.status, 1) << r.output;
    // Both are stamped at once: either may get the one answer.
    const bool firstSigned = r.output.find("1.pdf: signiert") != std::string::npos;
    const std::string good = firstSigned ? "1" : "2", bad = firstSigned ? "2" : "1";
    EXPECT_NE(r.output.find(good + ".pdf: signiert"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(bad + ".pdf: nicht signiert (Status -107: Zeitstempel nicht erhalten)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("HTTP-Status 503"), std::string::npos) << r.output;
    EXPECT_EQ(validators->all(home / ("b/" + good + "_signed.pdf"), 1, card->casPath()), "");
    EXPECT_FALSE(fs::exists(home / ("b/" + bad + "_signed.pdf")));
}

// A large card certificate and a timestamp token: the gap is sized for both, and the
// copy carries its timestamp.
TEST_F(Timestamps, LargeCertificateAndTokenFitTheGap) {
    DemoToken crowded({"--crowded"});
    ASSERT_TRUE(crowded.ok()) << crowded.log();
    fs::copy_file(crowded.casPath(), home / "shared/Tarvik GmbH/CAs.pem", fs::copy_options::overwrite_existing);
    const std::string in = doc(home / "c/doc.pdf");
    ProcessResult r = cli({"sign", "--tsa", tsa->url("good"), "--tsa-ca", tsa->caPath(), in});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string token, value;
    EXPECT_TRUE(extractToken(home / "c/doc_signed.pdf", token, value)) << "written without its timestamp";
}
