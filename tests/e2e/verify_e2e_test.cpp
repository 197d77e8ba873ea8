// "quillmark-cli verify": valid for the program's own signatures and for those of
// pdfsig and podofosign on the same files; invalid, changed or unreadable where it
// must say so, and never thrown off by a damaged file.

#include "cms/TestPki.h"
#include "e2e/CliFixture.h"
#include "frontend/LibQsealPdf.h"
#include "frontend/QsealClientSigner.h"
#include "pdf/PdfBuilder.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <filesystem>
#include <functional>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

using VerifyCli = CliFixture;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
}

std::string keyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

// A one-page document made here.
std::string makeDoc(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    spit(path, pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    return path;
}

} // namespace

// Our signatures with either key, on our own and on corpus documents, and a signed
// copy signed again: every signature valid, exit 0.
TEST_F(VerifyCli, ValidForOwnSignatures) {
    const std::string in = home / "in", out = home / "out";
    makeDoc(in + "/a.pdf");
    pdftest::Layout streamXref;
    streamXref.stream = true;
    spit(in + "/b.pdf", pdftest::build(pdftest::onePage(), streamXref));
    if (haveCorpus()) copyCorpus({"gs_invoice.pdf", "qpdf_objstm.pdf", "cairo_invoice.pdf", "form_fields.pdf"}, in);
    else std::printf("[ NOTICE ] corpus not found at %s: only own documents verified\n", corpusDir().c_str());
    ASSERT_EQ(cli({"sign", "-t", out, "-r", "Pr\xC3\xBC" "fung", in}).status, 0);
    ProcessResult again = cli({"sign", "--advanced", out + "/a_signed.pdf"});
    ASSERT_EQ(again.status, 0) << again.output;

    ProcessResult r = cli({"verify", out});
    EXPECT_EQ(r.status, 0) << r.output;
    const size_t files = static_cast<size_t>(std::distance(fs::directory_iterator(out), fs::directory_iterator()));
    EXPECT_EQ(count(r.output, ": G\xC3\x9CLTIG (deckt die ganze Datei ab"), files) << r.output;
    EXPECT_EQ(count(r.output, "UNG\xC3\x9CLTIG"), 0u) << r.output;
    EXPECT_NE(r.output.find("Signatur 1/2 \xE2\x80\x9E"), std::string::npos) << r.output;
    // The second signature is an allowed addition, told apart from a change.
    EXPECT_NE(r.output.find("sp\xC3\xA4ter hinzugef\xC3\xBCgte Signaturen: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("nur inkrementelle Aktualisierungen mit Signatur \xE2\x80\x9E"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("nach dem Signieren ge\xC3\xA4ndert"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ETSI.CAdES.detached von \xE2\x80\x9E" "Erika Mustermann\xE2\x80\x9C"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Kette aus 3 Zertifikaten bis \xE2\x80\x9EQuillmark Demo Root CA\xE2\x80\x9C"), std::string::npos) << r.output;
}

// The same documents signed by poppler's pdfsig and by PoDoFo's podofosign.
TEST_F(VerifyCli, ValidForPdfsigAndPodofosign) {
    if (!haveProgram("pdfsig") || !haveProgram("podofosign") || !haveProgram("pk12util"))
        GTEST_SKIP() << "pdfsig, podofosign or pk12util missing";
    std::vector<std::string> docs = {makeDoc(home / "in/a.pdf")};
    if (haveCorpus()) {
        copyCorpus({"gs_invoice.pdf", "cairo_invoice.pdf"}, home / "in");
        docs.push_back(home / "in/gs_invoice.pdf");
        docs.push_back(home / "in/cairo_invoice.pdf");
    }
    fs::create_directories(home / "podofo");
    fs::create_directories(home / "pdfsig");
    // podofosign with the card's keys and certificates: the demo chain of CAs.pem.
    for (const std::string& d : docs)
        for (const char* key : {"sig", "ekey"}) {
            const std::string target = home / "podofo/" + std::string(key) + "-" + fs::path(d).filename().string();
            ProcessResult p = runProcess({"podofosign", "-in", d, "-out", target, "-cert", card->certPath(key),
                                          "-pkey", keyPath(key), "-digest", "SHA256"});
            ASSERT_EQ(p.status, 0) << p.output;
        }
    // pdfsig signs through NSS; this poppler refuses the demo chain, so the card's
    // RSA key goes in under a self-signed certificate (as the benchmark does), an
    // end-entity one: a CA certificate may not sign documents.
    const std::string nss = "sql:" + (home / "nss");
    fs::create_directories(home / "nss");
    ASSERT_EQ(runProcess({"certutil", "-N", "-d", nss, "--empty-password"}).status, 0);
    ASSERT_EQ(runProcess({"openssl", "req", "-x509", "-key", keyPath("ekey"), "-subj", "/CN=Erika Mustermann", "-days",
                          "2", "-addext", "basicConstraints=critical,CA:FALSE", "-out", home / "self.pem"}).status, 0);
    ASSERT_EQ(runProcess({"openssl", "pkcs12", "-export", "-inkey", keyPath("ekey"), "-in", home / "self.pem", "-name",
                          "qekey", "-passout", "pass:t", "-out", home / "ekey.p12"}).status, 0);
    ASSERT_EQ(runProcess({"pk12util", "-i", home / "ekey.p12", "-d", nss, "-W", "t", "-K", ""}).status, 0);
    ASSERT_EQ(runProcess({"certutil", "-M", "-d", nss, "-n", "qekey", "-t", "CT,C,C"}).status, 0);
    for (const std::string& d : docs) {
        ProcessResult p = runProcess({"pdfsig", "-add-signature", "-nssdir", nss, "-nick", "qekey", "-digest",
                                      "SHA256", d, home / "pdfsig/" + fs::path(d).filename().string()});
        ASSERT_EQ(p.status, 0) << p.output;
    }

    ProcessResult podofo = cli({"verify", home / "podofo"});
    EXPECT_EQ(podofo.status, 0) << podofo.output;
    EXPECT_EQ(count(podofo.output, ": G\xC3\x9CLTIG (deckt die ganze Datei ab"), 2 * docs.size()) << podofo.output;
    ProcessResult pdfsig = cli({"verify", "--json", "--ca", home / "self.pem", home / "pdfsig"});
    EXPECT_EQ(pdfsig.status, 0) << pdfsig.output;
    EXPECT_EQ(count(pdfsig.output, "\"problems\":[]"), docs.size()) << pdfsig.output;
    // Trusting only the demo chain, the self-signed one is refused.
    EXPECT_EQ(cli({"verify", home / "pdfsig"}).status, 1);

    // pdfsig signing after our signature adds its signature (and the fonts of its appearance):
    // an allowed addition, not a change.
    ASSERT_EQ(cli({"sign", "-t", home / "ours", docs[0]}).status, 0);
    const std::string ours = home / ("ours/" + signedName(fs::path(docs[0]).filename().string()));
    ProcessResult p = runProcess({"pdfsig", "-add-signature", "-nssdir", nss, "-nick", "qekey", "-digest", "SHA256", ours,
                                  home / "ours/both.pdf"});
    ASSERT_EQ(p.status, 0) << p.output;
    spit(home / "both-cas.pem", slurp(card->casPath()) + slurp(home / "self.pem"));
    ProcessResult both = cli({"verify", "--ca", home / "both-cas.pem", home / "ours/both.pdf"});
    EXPECT_EQ(both.status, 0) << both.output;
    EXPECT_NE(both.output.find("sp\xC3\xA4ter hinzugef\xC3\xBCgte Signaturen: "), std::string::npos) << both.output;
    EXPECT_EQ(both.output.find("nach dem Signieren ge\xC3\xA4ndert"), std::string::npos) << both.output;
}

// Each of these must be found invalid, with the reason.
TEST_F(VerifyCli, InvalidSignatures) {
    const std::string good = home / "good/doc_signed.pdf";
    makeDoc(home / "good/doc.pdf");
    ASSERT_EQ(cli({"sign", "-r", "Pruefung", home / "good/doc.pdf"}).status, 0);
    const std::string signedPdf = slurp(good);

    // Another root that issued nothing of this.
    testpki::Key otherKey = testpki::ecKey();
    testpki::Cert otherRoot = testpki::makeCert({"Unrelated Root", -3600, 86400, true, {}}, otherKey.get(), nullptr, nullptr);
    spit(home / "other-root.pem", testpki::pem(otherRoot.get()));

    // An expired signer certificate of a test root, signed by podofosign with its key.
    testpki::Key rootKey = testpki::ecKey(), signerKey = testpki::ecKey();
    testpki::Cert root = testpki::makeCert({"Expiry Test Root", -10 * 86400, 3650 * 86400L, true, {}}, rootKey.get(), nullptr, nullptr);
    testpki::Cert expired = testpki::makeCert({"Expired Signer", -5 * 86400, -86400, false, {2}}, signerKey.get(), root.get(), rootKey.get());
    spit(home / "expiry-root.pem", testpki::pem(root.get()));
    spit(home / "expired.pem", testpki::pem(expired.get()));
    spit(home / "expired.key", keyPem(signerKey.get()));
    ProcessResult po = runProcess({"podofosign", "-in", home / "good/doc.pdf", "-out", home / "expired-signed.pdf", "-cert",
                                   home / "expired.pem", "-pkey", home / "expired.key", "-digest", "SHA256"});
    ASSERT_EQ(po.status, 0) << po.output;

    // The card signs attributes whose message digest is not that of the ranges.
    {
        std::vector<unsigned char> pdf = pdftest::bytes(slurp(home / "good/doc.pdf"));
        Tarvik::LibQsealPdf lib;
        Tarvik::HashResult hash;
        ASSERT_EQ(lib.prepareDocument(pdf, Tarvik::SignRequest{}, Tarvik::SignOptions{}, hash), 0);
        hash.digest.assign(32, 0x5A);
        Tarvik::qseal::cms::QsealClientSigner signer(0, true, hash);
        std::vector<Tarvik::SlotEntry*> slots;
        signer.GetSlots(slots);
        signer.loadTrustStore(card->casPath());
        const Tarvik::qseal::cms::Signature sig = signer.sign();
        ASSERT_FALSE(sig.empty());
        std::vector<unsigned char> out;
        ASSERT_EQ(lib.embedSignature(hash.preparedPdf, hash.contentsOffset, sig, out), 0);
        spit(home / "wrong-digest.pdf", pdftest::str(out));
    }

    std::string flipped = signedPdf;
    const size_t reason = flipped.rfind("(Pruefung)");
    ASSERT_NE(reason, std::string::npos);
    flipped[reason + 1] = 'Q';
    spit(home / "flipped.pdf", flipped);

    // A later update makes the signature dictionary name other /Contents than the signed gap holds.
    {
        const size_t br = signedPdf.rfind("/ByteRange");
        const size_t objAt = signedPdf.rfind(" 0 obj", br);
        const size_t numAt = signedPdf.rfind('\n', objAt) + 1;
        const size_t bodyAt = objAt + 6, bodyEnd = signedPdf.find("endobj", br);
        ASSERT_TRUE(br != std::string::npos && objAt != std::string::npos && bodyEnd != std::string::npos);
        std::string body = signedPdf.substr(bodyAt, bodyEnd - bodyAt);
        const size_t open = body.find("/Contents") + 9;
        const size_t lt = body.find('<', open), gt = body.find('>', lt);
        body.replace(lt + 1, gt - lt - 1, std::string(gt - lt - 1, '0'));
        const int num = std::atoi(signedPdf.c_str() + numAt);
        spit(home / "other-contents.pdf", pdftest::build({{num, body}}, pdftest::Layout{}, signedPdf));
    }

    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> ca;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"byte flipped inside a signed range", home / "flipped.pdf", {}, "der Hashwert (message digest) passt nicht zu den signierten Bereichen"},
        {"message digest of other data", home / "wrong-digest.pdf", {}, "der Hashwert (message digest) passt nicht zu den signierten Bereichen"},
        {"chain to an unknown root", good, {"--ca", home / "other-root.pem"}, "die Kette erreicht keine vertrauensw\xC3\xBCrdige CA"},
        {"expired signer certificate without timestamp", home / "expired-signed.pdf", {"--ca", home / "expiry-root.pem"},
         "Signaturzertifikat nicht g\xC3\xBCltig am "},
        {"signature dictionary naming other /Contents", home / "other-contents.pdf", {},
         "die von /ByteRange ausgelassenen Bytes sind nicht die /Contents der Signatur"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"verify"};
        args.insert(args.end(), c.ca.begin(), c.ca.end());
        args.push_back(c.file);
        ProcessResult r = cli(args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(": UNG\xC3\x9CLTIG ("), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.problem), std::string::npos) << r.output;
    }
    // The card's value over the attributes still verifies; only the digest is wrong.
    ProcessResult json = cli({"verify", "--json", home / "wrong-digest.pdf"});
    EXPECT_NE(json.output.find("\"signatureValue\":true,\"messageDigest\":false"), std::string::npos) << json.output;
    // The expired certificate chains to its root: only its time fails.
    json = cli({"verify", "--json", "--ca", home / "expiry-root.pem", home / "expired-signed.pdf"});
    EXPECT_NE(json.output.find("\"chain\":true"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"certificateValid\":false"), std::string::npos) << json.output;
    // The untouched copy is valid against the right CAs.
    EXPECT_EQ(cli({"verify", good}).status, 0);
}

// Bytes after the newest signature: a proper incremental update, or anything else.
TEST_F(VerifyCli, ChangedAfterSigning) {
    makeDoc(home / "d/doc.pdf");
    ASSERT_EQ(cli({"sign", home / "d/doc.pdf"}).status, 0);
    const std::string signedPdf = slurp(home / "d/doc_signed.pdf");
    const std::string update = pdftest::build({{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]>>"}},
                                              pdftest::Layout{}, signedPdf);
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"incremental update", update,
         "nach dem Signieren ge\xC3\xA4ndert: %zu Bytes folgen, nur inkrementelle Aktualisierungen"},
        {"bytes that are no update", signedPdf + "% appended by someone\n",
         "nach dem Signieren ge\xC3\xA4ndert: %zu Bytes folgen, nicht nur inkrementelle Aktualisierungen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(home / "changed.pdf", c.bytes);
        ProcessResult r = cli({"verify", home / "changed.pdf"});
        EXPECT_EQ(r.status, 1) << r.output;
        char says[200];
        std::snprintf(says, sizeof says, c.says, c.bytes.size() - signedPdf.size());
        EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
        // The signature itself is intact, and its verdict says the revision was changed.
        EXPECT_NE(r.output.find(": NACH DEM SIGNIEREN GE\xC3\x84NDERT ("), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("UNG\xC3\x9CLTIG"), std::string::npos) << r.output;
    }
}

// Files that cannot be checked are reported, and the next file is checked.
TEST_F(VerifyCli, UnreadableFilesAreReportedAndTheRestChecked) {
    const std::string dir = home / "mixed";
    makeDoc(dir + "/a.pdf");
    ASSERT_EQ(cli({"sign", dir + "/a.pdf"}).status, 0);
    const std::string signedPdf = slurp(dir + "/a_signed.pdf");
    spit(dir + "/b_truncated.pdf", signedPdf.substr(0, signedPdf.size() / 2));
    spit(dir + "/c_text.pdf", "just some words\n");
    spit(dir + "/d_empty.pdf", "");
    if (haveCorpus()) copyCorpus({"enc_aes256.pdf"}, dir);

    ProcessResult r = cli({"verify", dir, dir + "/missing.pdf"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("a.pdf: keine Signatur"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("a_signed.pdf: Signatur 1/1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(": G\xC3\x9CLTIG ("), std::string::npos) << r.output;
    for (const char* bad : {"b_truncated.pdf: als PDF nicht lesbar", "c_text.pdf: als PDF nicht lesbar",
                            "d_empty.pdf: als PDF nicht lesbar", "missing.pdf: nicht lesbar"})
        EXPECT_NE(r.output.find(bad), std::string::npos) << bad << "\n" << r.output;
    if (haveCorpus()) {
        EXPECT_NE(r.output.find("enc_aes256.pdf: verschl\xC3\xBCsselt, nicht gepr\xC3\xBC" "ft"), std::string::npos) << r.output;
    }

    // Crafted damage anywhere in a signed file: every file gets its report, nothing crashes.
    const std::string damaged = home / "damaged";
    fs::create_directories(damaged);
    size_t made = 0;
    for (size_t i = 0; i < 48; ++i) {
        std::string bytes = signedPdf;
        const size_t at = (i * 7919 + 13) % bytes.size();
        if (i % 3 == 0) bytes.resize(at);
        else if (i % 3 == 1) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        else bytes.insert(at, "<<[(\\");
        spit(damaged + "/m" + std::to_string(i) + ".pdf", bytes);
        ++made;
    }
    ProcessResult d = cli({"verify", damaged});
    EXPECT_EQ(d.status, 1) << d.output;
    EXPECT_GE(countLines(d.output), made) << d.output;
}

TEST_F(VerifyCli, JsonAndUsage) {
    makeDoc(home / "j/doc.pdf");
    ASSERT_EQ(cli({"sign", home / "j/doc.pdf"}).status, 0);
    ProcessResult r = cli({"verify", "--json", home / "j"});
    EXPECT_EQ(r.status, 1) << r.output;  // the unsigned document
    spit(home / "out.json", r.output);
    ProcessResult parsed = runProcess({"/usr/bin/python3", "-c",
                                       "import json,sys; d=json.load(open(sys.argv[1])); "
                                       "print(len(d), d[0]['valid'], d[1]['valid'], d[1]['signatures'][0]['signer'], "
                                       "d[1]['signatures'][0]['signingCertificate'])",
                                       home / "out.json"});
    EXPECT_EQ(parsed.output, "2 False True Erika Mustermann match\n") << r.output;

    const ProcessResult help = cli({"verify", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--require-revocation"), std::string::npos) << help.output;
    EXPECT_EQ(help.output.find("--overwrite"), std::string::npos) << "only verify's options: " << help.output;
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"verify"}, {"verify", "--bogus", "x.pdf"}, {"verify", "--ca"}, {"verify", "--ca", home / "nope.pem", "x.pdf"}}) {
        ProcessResult u = cli(bad);
        EXPECT_EQ(u.status, 2) << u.output;
        EXPECT_NE(u.output.find("\xE2\x80\x9Equillmark-cli verify --help\xE2\x80\x9C zeigt die Optionen."), std::string::npos)
            << u.output;
    }
}
