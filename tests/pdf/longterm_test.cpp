// Long-term validation on signed documents: each input is signed, gets its validation
// material (/DSS) and a document timestamp from a real timestamp service, and then both
// once more on top (renewal). Every result is held against qpdf, pdfsig, the three
// renderers and the engine's own reading of what changed after each signature.

#include "cms/Timestamp.h"
#include "cms/TestPki.h"
#include "common/Process.h"
#include "common/SignedPdf.h"
#include "common/TsaServer.h"
#include "frontend/LibQsealPdf.h"
#include "pdf/LongTerm.h"
#include "pdf/PdfTools.h"
#include "pdf/RawPdf.h"
#include "pdf/Revisions.h"
#include "Fixtures.h"
#include "Rendering.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/ocsp.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

using namespace Tarvik;
using namespace Tarvik::qseal;
using namespace pdftest;

namespace {

// Gap of the document timestamps: room for the service's token.
constexpr int32_t kTokenGap = 8192;

Bytes der(const X509* c) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(c, &p);
    Bytes out(p, p + std::max(n, 0));
    OPENSSL_free(p);
    return out;
}

std::string hex(const Bytes& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

Bytes sha1(const Bytes& b) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(b.data(), b.size(), out.data(), &n, EVP_sha1(), nullptr);
    out.resize(n);
    return out;
}

// The bytes of a gap as they stand in the file, padding included.
Bytes gapBytes(const std::string& pdf, const testutil::ByteRange& r) {
    return testpki::bytes(pdf.substr(r.b + 1, r.c - r.b - 2));
}

std::string rangesOf(const std::string& pdf, int64_t contentsOffset, size_t gap) {
    const size_t c = static_cast<size_t>(contentsOffset);
    return pdf.substr(0, c) + pdf.substr(c + gap);
}

// A CA, a signer under it, and what a validator collects about the signer: an OCSP
// response and a CRL, both signed by the CA.
struct Pki {
    testpki::Key caKey = testpki::ecKey(), signerKey = testpki::ecKey();
    testpki::Cert ca = testpki::makeCert({"LT Test CA", -3600, 86400, true, {}}, caKey.get(), nullptr, nullptr);
    testpki::Cert signer = testpki::makeCert({"LT Test Signer", -3600, 86400, false, {0x42}}, signerKey.get(), ca.get(),
                                             caKey.get());

    // Each call a fresh response (its time differs), as a renewal fetches one.
    Bytes ocsp(long ageSeconds = 0) const {
        OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), signer.get(), ca.get());
        OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
        ASN1_TIME* now = X509_gmtime_adj(nullptr, -ageSeconds);
        ASN1_TIME* next = X509_gmtime_adj(nullptr, 86400);
        OCSP_basic_add1_status(basic, id, V_OCSP_CERTSTATUS_GOOD, 0, nullptr, now, next);
        OCSP_basic_sign(basic, ca.get(), caKey.get(), EVP_sha256(), nullptr, OCSP_NOCERTS);
        OCSP_RESPONSE* resp = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
        unsigned char* p = nullptr;
        const int n = i2d_OCSP_RESPONSE(resp, &p);
        Bytes out(p, p + std::max(n, 0));
        OPENSSL_free(p);
        OCSP_RESPONSE_free(resp);
        OCSP_BASICRESP_free(basic);
        OCSP_CERTID_free(id);
        ASN1_TIME_free(now);
        ASN1_TIME_free(next);
        return out;
    }
    Bytes crl() const {
        X509_CRL* c = X509_CRL_new();
        X509_CRL_set_version(c, 1);
        X509_CRL_set_issuer_name(c, X509_get_subject_name(ca.get()));
        ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
        ASN1_TIME* next = X509_gmtime_adj(nullptr, 86400);
        X509_CRL_set1_lastUpdate(c, now);
        X509_CRL_set1_nextUpdate(c, next);
        X509_CRL_sign(c, caKey.get(), EVP_sha256());
        unsigned char* p = nullptr;
        const int n = i2d_X509_CRL(c, &p);
        Bytes out(p, p + std::max(n, 0));
        OPENSSL_free(p);
        X509_CRL_free(c);
        ASN1_TIME_free(now);
        ASN1_TIME_free(next);
        return out;
    }

    // The signed copy (CMS over the ranges, by OpenSSL), or an empty text.
    std::string sign(const std::string& pdf) const {
        pdfTools tools;
        HashResult h;
        if (tools.load(bytes(pdf), "doc") != 0 ||
            tools.MobSig_getHash(SignRequest{"Graz", "Freigabe", "LT Test Signer", ""}, SignOptions{2, false, 0}, h) != 0)
            return "";
        const std::string content = rangesOf(str(h.preparedPdf), h.contentsOffset, kSigGapSize);
        BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        CMS_ContentInfo* cms = CMS_sign(signer.get(), signerKey.get(), nullptr, in, CMS_DETACHED | CMS_BINARY);
        unsigned char* p = nullptr;
        const int n = cms ? i2d_CMS_ContentInfo(cms, &p) : 0;
        const Bytes container(p, p + std::max(n, 0));
        OPENSSL_free(p);
        CMS_ContentInfo_free(cms);
        BIO_free(in);
        if (container.empty() || placeSignature(h.preparedPdf, h.contentsOffset, hex(container)) != 0) return "";
        return str(h.preparedPdf);
    }
};

class LongTerm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tsa = new testutil::TsaServer(200);
        pki = new Pki();
    }
    static void TearDownTestSuite() {
        delete tsa;
        delete pki;
        tsa = nullptr;
        pki = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(tsa->ok()) << tsa->log(); }

    // The document timestamp over the prepared file, placed in its gap; empty on failure.
    static std::string timestamp(std::vector<unsigned char> pdf, std::string* why) {
        HashResult h;
        if (int32_t st = prepareDocumentTimestamp(pdf, kTokenGap, h); st != 0) {
            *why = "prepareDocumentTimestamp: " + std::to_string(st);
            return "";
        }
        const std::string content = rangesOf(str(pdf), h.contentsOffset, 2 * kTokenGap + 2);
        Bytes digest(32);
        EVP_Digest(content.data(), content.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
        if (h.digest != digest) {
            *why = "the digest is not the one over the ranges";
            return "";
        }
        cms::TimestampClient client({tsa->url("good"), 15, {tsa->caPath()}});
        Bytes token;
        if (!client.requestToken(Bytes(content.begin(), content.end()), token, *why)) return "";
        if (int32_t st = placeSignature(pdf, h.contentsOffset, hex(token)); st != 0) {
            *why = "placeSignature: " + std::to_string(st);
            return "";
        }
        // OpenSSL checks the token over the ranges as they stand in the file.
        const std::string file = str(pdf);
        const testutil::ByteRange r = testutil::lastByteRange(file);
        testutil::TempDir d;
        testutil::spit(d / "ranges.bin", file.substr(r.a, r.b) + file.substr(r.c, r.d));
        const Bytes inGap = testutil::gapDer(file, r);
        testutil::spit(d / "token.der", std::string(inGap.begin(), inGap.end()));
        const testutil::ProcessResult v = testutil::runProcess({"openssl", "ts", "-verify", "-data", d / "ranges.bin", "-in",
                                                                d / "token.der", "-token_in", "-CAfile", tsa->caPath()});
        if (v.status != 0) {
            *why = "openssl ts -verify: " + v.output;
            return "";
        }
        return file;
    }

    static inline testutil::TsaServer* tsa = nullptr;
    static inline Pki* pki = nullptr;
};

// The /DSS as qpdf reads it: "Certs N", "OCSPs N", "CRLs N", then "VRI KEY c o r" lines.
std::string dssByQpdf(const std::string& pdf) {
    testutil::TempDir d;
    testutil::spit(d / "f.pdf", pdf);
    testutil::spit(d / "dss.py", R"(import json, sys
q = json.load(open(sys.argv[1]))["qpdf"][1]
def get(v):
    if isinstance(v, str) and v.endswith(" R"):
        o = q["obj:" + v]
        return o.get("value", o)
    return v
root = get(q["trailer"]["value"]["/Root"])
dss = get(root.get("/DSS", {}))
for k in ("/Certs", "/OCSPs", "/CRLs"):
    print(k[1:], len(get(dss.get(k, []))))
for key, e in sorted(get(dss.get("/VRI", {})).items()):
    e = get(e)
    print("VRI", key[1:], *(len(get(e.get(k, []))) for k in ("/Cert", "/OCSP", "/CRL")))
)");
    testutil::ProcessResult j = testutil::runProcess({"qpdf", "--json", "--json-key=qpdf", d / "f.pdf", d / "f.json"});
    if (j.status != 0) return "qpdf --json failed: " + j.output;
    return testutil::runProcess({"/usr/bin/python3", d / "dss.py", d / "f.json"}).output;
}

// pdfsig's verdicts: how many signatures it shows, how many are valid, how many the test
// service signed. poppler 22 shows a document timestamp with its signer and ranges but
// does not check it ("Signature Type: unknown"); OpenSSL checks each token instead.
struct PdfsigCount {
    size_t shown = 0, valid = 0, timestamps = 0;
    std::string output;
};
PdfsigCount pdfsig(const std::string& pdf) {
    testutil::TempDir d;
    testutil::spit(d / "f.pdf", pdf);
    PdfsigCount c;
    c.output = testutil::runProcess({"pdfsig", d / "f.pdf"}).output;
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t p = c.output.find(what); p != std::string::npos; p = c.output.find(what, p + 1)) ++n;
        return n;
    };
    c.shown = count("- Signature Field Name:");
    c.valid = count("Signature Validation: Signature is Valid.");
    c.timestamps = count("Signer Certificate Common Name: Quillmark Test TSA");
    return c;
}

std::unique_ptr<rawPdf> parsed(const std::string& pdf) {
    std::unique_ptr<rawPdf> raw = rawPdf::borrow("t", reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
    return raw->parseXref() == 0 ? std::move(raw) : nullptr;
}

// A compressed stream holding the CA certificate, as others write a /DSS.
std::string compressedStream(const Bytes& data) {
    const std::string z = deflate(std::string(data.begin(), data.end()));
    return "<</Filter/FlateDecode/Length " + std::to_string(z.size()) + ">>stream\n" + z + "\nendstream";
}

const std::string kOldKey = "00112233445566778899AABBCCDDEEFF00112233";

struct Input {
    std::string name;
    std::string pdf;  // empty: skipped (the corpus is absent)
    size_t signaturesBefore = 0;
};

std::vector<Input> inputs(const Pki& pki, const std::function<std::string(std::string)>& stamped) {
    std::vector<Input> out;
    out.push_back({"cross-reference table", build(drawnPage(), Layout{})});
    Layout stream;
    stream.stream = true;
    stream.flate = true;
    std::vector<Obj> packed = drawnPage();
    packed[0].inObjStm = true;
    packed[1].inObjStm = true;
    out.push_back({"cross-reference stream, catalog in an object stream", build(packed, stream)});
    for (const Fixture& f : fixtures())
        if (f.name == "hybrid-reference file") out.push_back({"hybrid file", f.pdf});
    // A /DSS of others: an array object, a compressed stream holding the CA certificate
    // (which the material brings again), a /VRI entry of an earlier signature.
    out.push_back({"existing /DSS and /VRI",
                   build(with(drawnPage("", "/DSS 10 0 R"),
                              {{10, "<</Type/DSS/Certs 11 0 R/VRI<</" + kOldKey + " 12 0 R>>>>"},
                               {11, "[13 0 R]"},
                               {12, "<</Cert[13 0 R]/TU(D:20250101000000Z)>>"},
                               {13, compressedStream(der(pki.ca.get()))}}),
                         Layout{})});
    out.push_back({"already carrying a document timestamp", stamped(build(drawnPage(), Layout{})), 1});
    // Fields already named as the timestamp's field would be: new numbers start at /Size.
    std::vector<Obj> named = drawnPage();
    std::string fields;
    for (int i = 0; i < 60; ++i) {
        named.push_back({10 + i, "<</FT/Tx/T(Tarvik Zeitstempel (" + std::to_string(300 + i) + "))>>"});
        fields += std::to_string(10 + i) + " 0 R ";
    }
    named[0].body = "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[" + fields + "]>>>>";
    Layout sized;
    sized.size = 300;
    out.push_back({"form already holding the timestamp's field names", build(named, sized)});
    if (testutil::corpusPresent("long-term validation of a document signed by another signer"))
        out.push_back({"signed_once.pdf (corpus)", testutil::slurp(testutil::corpusDir() + "/signed_once.pdf"), 1});
    return out;
}

} // namespace

TEST_F(LongTerm, SignedThenValidationMaterialThenTimestampAndRenewal) {
    std::string why;
    const auto stamped = [&](std::string pdf) { return timestamp(bytes(pdf), &why); };
    for (const Input& in : inputs(*pki, stamped)) {
        SCOPED_TRACE(in.name);
        ASSERT_FALSE(in.pdf.empty()) << why;
        const std::string signedPdf = pki->sign(in.pdf);
        ASSERT_FALSE(signedPdf.empty());
        const testutil::ByteRange ours = testutil::lastByteRange(signedPdf);
        const std::string key = hex(sha1(gapBytes(signedPdf, ours)));

        DssMaterial m;
        m.certs = {der(pki->signer.get()), der(pki->ca.get())};
        m.ocsps = {pki->ocsp(60)};
        m.crls = {pki->crl()};
        m.vri = {{key, {0, 1}, {0}, {0}}};
        std::vector<unsigned char> withDss = bytes(signedPdf);
        ASSERT_EQ(appendDss(withDss, m), 0);
        EXPECT_EQ(str(withDss).compare(0, signedPdf.size(), signedPdf), 0) << "the signed bytes stay";
        // The same material again adds nothing.
        std::vector<unsigned char> again = withDss;
        EXPECT_EQ(appendDss(again, m), 0);
        EXPECT_EQ(again, withDss);

        const std::string lt = timestamp(withDss, &why);
        ASSERT_FALSE(lt.empty()) << why;

        // Renewal: a fresh OCSP response for the signature, the timestamp's own material, a new timestamp.
        const testutil::ByteRange first = testutil::lastByteRange(lt);
        DssMaterial renew;
        renew.ocsps = {pki->ocsp()};
        renew.certs = {der(pki->signer.get())};
        renew.vri = {{key, {0}, {0}, {}}, {hex(sha1(gapBytes(lt, first))), {}, {}, {}}};
        std::vector<unsigned char> renewed = bytes(lt);
        ASSERT_EQ(appendDss(renewed, renew), 0);
        const std::string lta = timestamp(renewed, &why);
        ASSERT_FALSE(lta.empty()) << why;

        const size_t before = in.signaturesBefore;
        for (const auto& [stage, pdf, total] : {std::tuple<const char*, std::string, size_t>{"B-LTA", lt, before + 2},
                                                {"renewed", lta, before + 3}}) {
            SCOPED_TRACE(stage);
            if (qpdfCheck(in.pdf) == 0) {
                EXPECT_EQ(qpdfCheck(pdf), 0);
            }
            const PdfsigCount ps = pdfsig(pdf);
            const size_t timestamps = total - before - 1 + (in.name == "already carrying a document timestamp");
            EXPECT_EQ(ps.shown, total) << ps.output;
            EXPECT_EQ(ps.timestamps, timestamps) << ps.output;
            EXPECT_EQ(ps.valid, total - timestamps) << ps.output;
            EXPECT_EQ(sameRendering(in.pdf, pdf), "");
            const std::string signedAgain = pki->sign(pdf);
            EXPECT_FALSE(signedAgain.empty()) << "signed again";
            EXPECT_EQ(pdfsig(signedAgain).valid, total - timestamps + 1);

            std::unique_ptr<rawPdf> raw = parsed(pdf);
            ASSERT_TRUE(raw);
            LongTermInventory inv;
            ASSERT_EQ(longTermInventory(*raw, inv), 0);
            ASSERT_EQ(inv.signatures.size(), total);
            const LongTermInventory::Sig& sig = inv.signatures[before];
            EXPECT_EQ(sig.subFilter, "ETSI.CAdES.detached");
            EXPECT_EQ(sig.vriKey, key);
            EXPECT_EQ(sig.signedEnd, static_cast<int64_t>(signedPdf.size()));
            EXPECT_EQ(sig.contents, testutil::gapDer(signedPdf, ours));
            for (size_t i = before + 1; i < total; ++i) {
                EXPECT_EQ(inv.signatures[i].subFilter, "ETSI.RFC3161");
                EXPECT_EQ(inv.signatures[i].field.rfind("Tarvik Zeitstempel (", 0), 0u) << inv.signatures[i].field;
            }
            // Every signature and timestamp but the newest, ours and those of the input, is
            // followed only by allowed additions: the /DSS and the newest timestamp among them.
            const std::string newest = "Dokumentzeitstempel \xE2\x80\x9E" + inv.signatures.back().field + "\xE2\x80\x9C";
            for (size_t i = 0; i + 1 < total; ++i) {
                SCOPED_TRACE(inv.signatures[i].field);
                const ChangesAfterSigning c = changesAfterSigning(*raw, inv.signatures[i].signedEnd);
                EXPECT_TRUE(c.onlyIncrementalUpdates);
                EXPECT_TRUE(c.modifications.empty()) << c.modifications.front();
                EXPECT_NE(std::find(c.added.begin(), c.added.end(), "DSS"), c.added.end());
                EXPECT_NE(std::find(c.added.begin(), c.added.end(), newest), c.added.end());
            }
            // Field names stay unique in the form.
            std::set<std::string> names;
            for (const auto& s : inv.signatures) EXPECT_TRUE(names.insert(s.field).second) << s.field;
            for (int i = 300; i < 360; ++i) EXPECT_FALSE(names.count("Tarvik Zeitstempel (" + std::to_string(i) + ")"));
            // The material once each, what was there before kept.
            const auto count = [](const std::vector<Bytes>& list, const Bytes& b) {
                return std::count(list.begin(), list.end(), b);
            };
            EXPECT_EQ(count(inv.certs, der(pki->signer.get())), 1);
            EXPECT_EQ(count(inv.certs, der(pki->ca.get())), 1);
            EXPECT_EQ(inv.certs.size(), 2u);
            EXPECT_EQ(count(inv.ocsps, m.ocsps[0]), 1);
            EXPECT_EQ(count(inv.crls, m.crls[0]), 1);
            const bool renewedStage = total == before + 3;
            EXPECT_EQ(inv.ocsps.size(), renewedStage ? 2u : 1u);
            std::string expected = std::string("Certs 2\nOCSPs ") + (renewedStage ? "2" : "1") + "\nCRLs 1\n";
            std::map<std::string, std::string> vri = {{key, renewedStage ? "2 2 1" : "2 1 1"}};
            if (renewedStage) vri[hex(sha1(gapBytes(lt, first)))] = "0 0 0";
            if (in.name == "existing /DSS and /VRI") vri[kOldKey] = "1 0 0";
            for (const auto& [k, v] : vri) expected += "VRI " + k + " " + v + "\n";
            EXPECT_EQ(dssByQpdf(pdf), expected);
        }
    }
}

TEST_F(LongTerm, ThroughTheFrontEnd) {
    const std::string signedPdf = pki->sign(build(drawnPage(), Layout{}));
    ASSERT_FALSE(signedPdf.empty());
    // The material names its signature twice: one /VRI entry holds both certificates.
    const std::string key = hex(sha1(gapBytes(signedPdf, testutil::lastByteRange(signedPdf))));
    DssMaterial m;
    m.certs = {der(pki->signer.get()), der(pki->ca.get())};
    m.vri = {{key, {0}, {}, {}}, {key, {1, 0}, {}, {}}};
    std::vector<unsigned char> pdf = bytes(signedPdf);
    HashResult h;
    ASSERT_EQ(LibQsealPdf().appendValidation(pdf, m, true, kTokenGap, h), 0);
    const std::string content = rangesOf(str(pdf), h.contentsOffset, 2 * kTokenGap + 2);
    cms::TimestampClient client({tsa->url("good"), 15, {tsa->caPath()}});
    Bytes token;
    std::string why;
    ASSERT_TRUE(client.requestToken(Bytes(content.begin(), content.end()), token, why)) << why;
    std::vector<unsigned char> out;
    ASSERT_EQ(LibQsealPdf().embedSignature(pdf, h.contentsOffset, cms::Signature(token), out), 0);
    const PdfsigCount ps = pdfsig(str(out));
    EXPECT_EQ(ps.shown, 2u) << ps.output;
    EXPECT_EQ(ps.valid, 1u) << ps.output;
    EXPECT_EQ(ps.timestamps, 1u) << ps.output;
    LongTermInventory inv;
    ASSERT_EQ(LibQsealPdf().readLongTermInventory(out, inv), 0);
    ASSERT_EQ(inv.signatures.size(), 2u);
    EXPECT_EQ(inv.signatures[1].contents, token);
    EXPECT_EQ(inv.certs, m.certs);
    EXPECT_EQ(dssByQpdf(str(out)), "Certs 2\nOCSPs 0\nCRLs 0\nVRI " + key + " 2 0 0\n");

    // A timestamp that cannot be prepared leaves the document as it was, without the /DSS either.
    std::vector<unsigned char> kept = bytes(signedPdf);
    EXPECT_EQ(LibQsealPdf().appendValidation(kept, m, true, 0, h), PDFSPACE_ERROR);
    EXPECT_EQ(str(kept), signedPdf);
}

// A /DSS others wrote that readers could read differently is refused, never repaired:
// appending to it and reading it give the status, and the document stays as it was.
TEST(LongTermRefusals, HostileDss) {
    const std::string key = "/" + kOldKey;
    struct Case {
        const char* name;
        std::string catalogExtra;
        std::vector<Obj> more;
        int32_t status;
        Where where;  // the offset the failure names
    };
    const Where value10 = at("\n10 0 obj\n", 10), value11 = at("\n11 0 obj\n", 10);
    const std::string stream = streamObj("", "0\x80");
    std::string refs;
    for (size_t i = 0; i < kMaxDssEntries; ++i) refs += "11 0 R ";
    // Eleven /VRI entries that each name an array of the most references allowed.
    std::string sharing;
    for (int i = 0; i < 11; ++i) sharing += "/K" + std::to_string(i) + "<</Cert 10 0 R>>";
    const std::vector<Case> cases = {
        {"/DSS is a string", "/DSS(validation data)", {}, PDFDSS_ERROR, at("/DSS(", 4)},
        {"/DSS refers to a stream", "/DSS 10 0 R", {{10, streamObj("/Certs[]", "x")}}, PDFDSS_ERROR, object(10)},
        {"/DSS names a key twice", "/DSS 10 0 R", {{10, "<</Certs[11 0 R]/Cert#73[]>>"}, {11, stream}}, PDFDUPKEY_ERROR,
         at("/Cert#73")},
        {"/VRI with a stray keyword", "/DSS 10 0 R",
         {{10, "<</VRI 11 0 R>>"}, {11, "<<" + key + "<</Cert[12 0 R]>> /X 0R>>"}, {12, stream}}, PDFSYNTAX_ERROR,
         value11},
        {"/Certs holds no reference", "/DSS<</Certs[(0\x80)]>>", {}, PDFDSS_ERROR, at("/Certs[", 7)},
        {"/OCSPs refers to no array", "/DSS<</OCSPs 10 0 R>>", {{10, "<</A 1>>"}}, PDFDSS_ERROR, value10},
        {"/CRLs names a dictionary", "/DSS<</CRLs[10 0 R]>>", {{10, "<</A 1>>"}}, PDFDSS_ERROR, object(10)},
        {"a /VRI entry that is no dictionary", "/DSS<</VRI<<" + key + " 5>>>>", {}, PDFDSS_ERROR,
         at(key + " 5>>", key.size() + 1)},
        {"a /VRI entry's /Cert holds no reference", "/DSS<</VRI<<" + key + "<</Cert[1]>>>>>>", {}, PDFDSS_ERROR,
         at("/Cert[", 6)},
        {"a stream whose dictionary names /Filter twice", "/DSS<</Certs[10 0 R]>>",
         {{10, "<</Filter/FlateDecode/Filter[]/Length 2>>stream\n0\x80\nendstream"}}, PDFDUPKEY_ERROR,
         at("/Filter[")},
        {"an array of more entries than allowed", "/DSS<</Certs 10 0 R>>", {{10, "[" + refs + "11 0 R]"}, {11, stream}},
         PDFDSS_ERROR, value10},
        {"/VRI entries that name one large array again and again", "/DSS<</VRI<<" + sharing + ">>>>",
         {{10, "[" + refs + "]"}, {11, stream}}, PDFDSS_ERROR, value10},
        {"a stream that does not decode", "/DSS<</Certs[10 0 R]>>", {{10, streamObj("/Filter/FlateDecode", "no zlib")}},
         PDFSTREAM_ERROR, object(10)},
    };
    DssMaterial m;
    m.certs = {{0x30, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = build(with(drawnPage("", c.catalogExtra), c.more), Layout{});
        std::vector<unsigned char> v = bytes(pdf);
        Failure why;
        EXPECT_EQ(appendDss(v, m, &why), c.status);
        EXPECT_EQ(why.code, c.status);
        EXPECT_EQ(why.offset, c.where(pdf)) << why.what;
        EXPECT_EQ(str(v), pdf);
        std::unique_ptr<rawPdf> raw = parsed(pdf);
        ASSERT_TRUE(raw);
        LongTermInventory inv;
        EXPECT_EQ(longTermInventory(*raw, inv), c.status);
        EXPECT_EQ(raw->failure().code, c.status);
        EXPECT_EQ(raw->failure().offset, c.where(pdf)) << raw->failure().what;
    }
}

// Material that cannot be what a caller meant is refused before the document is read.
TEST(LongTermRefusals, UnusableMaterial) {
    const std::string pdf = build(drawnPage(), Layout{});
    struct Case {
        const char* name;
        DssMaterial m;
    };
    const std::vector<Case> cases = {
        {"an empty certificate", {{{}}, {}, {}, {}}},
        {"a VRI key in lower case", {{}, {}, {}, {{"00112233445566778899aabbccddeeff00112233", {}, {}, {}}}}},
        {"a VRI key of another length", {{}, {}, {}, {{"0011", {}, {}, {}}}}},
        {"a VRI entry naming a certificate not given", {{{0x30, 0x00}}, {}, {}, {{kOldKey, {1}, {}, {}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> v = bytes(pdf);
        Failure why;
        EXPECT_EQ(appendDss(v, c.m, &why), PDFDSS_ERROR);
        // The fault is the material's: no place in the document.
        EXPECT_EQ(why.code, PDFDSS_ERROR);
        EXPECT_EQ(why.offset, -1);
        EXPECT_EQ(str(v), pdf);
    }
}
