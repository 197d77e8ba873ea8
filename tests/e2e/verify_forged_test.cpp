// Forged documents that "quillmark-cli verify" must refuse, each beside the genuine
// document it imitates: the signer certificate's purpose, the container's content type and
// algorithms, the number of signers, which certificate is the signer's, /ByteRange written
// loosely, signatures the form does not list, what changed after a signature, additions no
// valid signature vouches for, certifications and field locks, and many signatures. Every
// document is made here, with OpenSSL and the demo card.

#include "cms/RevocationForgery.h"
#include "cms/TestPki.h"
#include "common/TsaServer.h"
#include "e2e/CliFixture.h"
#include "pdf/PdfBuilder.h"
#include "pdf/RawPdf.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <functional>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

using VerifyForged = CliFixture;

struct Signer {
    EVP_PKEY* key;
    X509* cert;
};

// Adds an extension written as in OpenSSL's configuration and signs the certificate again.
void addExtension(X509* c, int nid, const char* value, EVP_PKEY* issuerKey) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, c, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(e, nullptr) << value;
    X509_add_ext(c, e, -1);
    X509_EXTENSION_free(e);
    X509_sign(c, issuerKey, EVP_sha256());
}

struct ContainerPlan {
    std::vector<Signer> signers;      // one SignerInfo each, in this order
    std::vector<X509*> certsBefore;   // carried before the signers' certificates
    std::vector<X509*> certsAfter;    // and after them
    X509* essNames = nullptr;         // what signing-certificate-v2 names; null: the signer's certificate
    int spoil = -1;                   // the SignerInfo whose value is spoiled
    bool keyId = false;               // the signer named by subject key identifier
    std::string contentType;          // the signed content's type (OID) instead of id-data
    int signatureNid = NID_undef;     // the signatureAlgorithm written instead of the one used
    std::string crl;                  // a CRL (DER) the container carries
};

std::string container(const std::string& content, const ContainerPlan& plan) {
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY);
    for (X509* c : plan.certsBefore) CMS_add1_cert(cms, c);
    for (const Signer& s : plan.signers) {
        CMS_SignerInfo* si =
            CMS_add1_signer(cms, s.cert, s.key, EVP_sha256(), CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOCERTS |
                                                     (plan.keyId ? CMS_USE_KEYID : 0));
        CMS_add1_cert(cms, s.cert);  // fails harmlessly when already carried
        ESS_SIGNING_CERT_V2* sc = OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), plan.essNames ? plan.essNames : s.cert,
                                                                    nullptr, 1);
        unsigned char* der = nullptr;
        const int n = i2d_ESS_SIGNING_CERT_V2(sc, &der);
        CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, der, n);
        OPENSSL_free(der);
        ESS_SIGNING_CERT_V2_free(sc);
    }
    for (X509* c : plan.certsAfter) CMS_add1_cert(cms, c);
    if (!plan.contentType.empty()) {
        ASN1_OBJECT* type = OBJ_txt2obj(plan.contentType.c_str(), 1);
        CMS_set1_eContentType(cms, type);
        ASN1_OBJECT_free(type);
    }
    if (!plan.crl.empty()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(plan.crl.data());
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(plan.crl.size()));
        CMS_add1_crl(cms, crl);
        X509_CRL_free(crl);
    }
    EXPECT_EQ(CMS_final(cms, in, nullptr, CMS_DETACHED | CMS_BINARY), 1);
    if (plan.signatureNid != NID_undef) {
        // Outside the signed attributes: the value still verifies.
        X509_ALGOR* alg = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0), nullptr, nullptr, nullptr, &alg);
        X509_ALGOR_set0(alg, OBJ_nid2obj(plan.signatureNid), V_ASN1_UNDEF, nullptr);
    }
    if (plan.spoil >= 0) {
        ASN1_OCTET_STRING* v = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), plan.spoil));
        const_cast<unsigned char*>(ASN1_STRING_get0_data(v))[ASN1_STRING_length(v) / 2] ^= 0x01;
    }
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    ERR_clear_error();
    return out;
}

// A one-page document (catalog 1, pages 2, page 3) with a text field 5 on the page.
std::string formDocument() {
    return pdftest::build({{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[5 0 R]>>>>"},
                           {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
                           {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[5 0 R]>>"},
                           {5, "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(old)/Rect[10 10 100 30]/P 3 0 R>>"}},
                          pdftest::Layout{});
}

const std::string kMarker = "@BYTERANGE@";
constexpr size_t kRangeWidth = 80;

struct PdfPlan {
    ContainerPlan cms;
    bool inForm = true;
    bool rangeAsReference = false;
    // The /ByteRange value for the true ranges; the signed bytes follow the order it gives.
    std::function<std::string(size_t, size_t, size_t, size_t)> byteRange;
    std::string sigDictExtra;  // e.g. a DocMDP /Reference
    std::string catalogExtra;  // e.g. /Perms
    std::string widget = "/Rect[0 0 0 0]/F 132";  // where the widget shows, and its flags
    std::string trailer;       // extra keys of the signature update's trailer
};

// One signature update on base: field "name" (its own widget, object number) on page 3 and its
// signature dictionary (number + 1); fieldsBefore and annotsBefore are what the form and the page
// held. contents makes the DER for the signed bytes.
std::string addSignature(const std::string& base, int number, const std::string& name, const std::string& fieldsBefore,
                         const std::string& annotsBefore, const std::string& sigDict, const PdfPlan& plan,
                         const std::function<std::string(const std::string&)>& contents) {
    const std::string marker = kMarker + std::string(kRangeWidth - kMarker.size(), ' ');
    const std::string field = std::to_string(number) + " 0 R", dict = std::to_string(number + 1) + " 0 R",
                      array = std::to_string(number + 2) + " 0 R";
    std::vector<pdftest::Obj> objs = {
        {1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[" + fieldsBefore + (plan.inForm ? " " + field : "") +
                "]/SigFlags 3>>" + plan.catalogExtra + ">>"},
        {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[" + annotsBefore + " " + field + "]>>"},
        {number, "<</Type/Annot/Subtype/Widget/FT/Sig/T(" + name + ")/V " + dict + plan.widget + "/P 3 0 R>>"},
        {number + 1, "<<" + sigDict + "/M(D:20260101120000Z)" + plan.sigDictExtra + "/ByteRange " +
                         (plan.rangeAsReference ? array : marker) + "/Contents <" + std::string(16384, '0') + ">>>"}};
    if (plan.rangeAsReference) objs.push_back({number + 2, marker});
    pdftest::Layout layout;
    layout.trailer = plan.trailer;
    std::string pdf = pdftest::build(objs, layout, base);
    const size_t gapAt = pdf.rfind("/Contents <0000") + 10;
    const size_t gapEnd = pdf.find('>', gapAt) + 1;
    const size_t a = 0, b = gapAt, c = gapEnd, d = pdf.size() - gapEnd;
    auto ranges = plan.byteRange ? plan.byteRange : [](size_t, size_t b, size_t c, size_t d) {
        return "[0 " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d) + "]";
    };
    std::string value = ranges(a, b, c, d);
    EXPECT_LE(value.size(), kRangeWidth);
    value.resize(kRangeWidth, ' ');
    pdf.replace(pdf.find(kMarker), kRangeWidth, value);
    // The signed bytes in the order the written ranges give them.
    long long r[4];
    const char* v = value.c_str();
    while (*v && !std::isdigit(static_cast<unsigned char>(*v))) ++v;
    std::string content;
    if (std::sscanf(v, "%lld %lld %lld %lld", &r[0], &r[1], &r[2], &r[3]) == 4 && r[0] + r[1] <= (long long)pdf.size() &&
        r[2] + r[3] <= (long long)pdf.size())
        content = pdf.substr(static_cast<size_t>(r[0]), static_cast<size_t>(r[1])) +
                  pdf.substr(static_cast<size_t>(r[2]), static_cast<size_t>(r[3]));
    else
        content = pdf.substr(a, b) + pdf.substr(c, d);
    const std::string der = contents(content);
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < der.size() && 2 * i + 1 < gapEnd - gapAt - 2; ++i) {
        pdf[gapAt + 1 + 2 * i] = hex[static_cast<unsigned char>(der[i]) >> 4];
        pdf[gapAt + 2 + 2 * i] = hex[static_cast<unsigned char>(der[i]) & 15];
    }
    return pdf;
}

// formDocument() with one signature "Sig1": field 10, signature dictionary 11.
std::string signedDocument(const PdfPlan& plan) {
    return addSignature(formDocument(), 10, "Sig1", "5 0 R", "5 0 R",
                        "/Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached", plan,
                        [&](const std::string& content) { return container(content, plan.cms); });
}

// An RFC 3161 token of the test service over data.
std::string tokenOver(const TsaServer& tsa, const std::string& data, const std::string& dir) {
    const std::string tsaDir = tsa.caPath().substr(0, tsa.caPath().rfind('/'));
    spit(dir + "/data.bin", data);
    EXPECT_EQ(runProcess({"openssl", "ts", "-query", "-data", dir + "/data.bin", "-sha256", "-cert", "-out",
                          dir + "/q.tsq"}).status, 0);
    ProcessResult r = runProcess({"openssl", "ts", "-reply", "-config", tsaDir + "/ts.cnf", "-queryfile", dir + "/q.tsq",
                                  "-token_out", "-out", dir + "/token.der"});
    EXPECT_EQ(r.status, 0) << r.output;
    return slurp(dir + "/token.der");
}

// The newest definition of the catalog, for an update that adds to it.
std::string catalogOf(const std::string& pdf, int& number) {
    Tarvik::qseal::rawPdf raw("", pdftest::bytes(pdf), 0);
    std::string text;
    EXPECT_EQ(raw.parseXref(), 0);
    number = raw.rootNumber();
    EXPECT_TRUE(raw.readObjectValue(number, text));
    return text;
}

struct Case {
    std::string name;
    std::string file;
    int status;                        // verify's exit status
    std::vector<std::string> says;     // in its output
    std::vector<std::string> saysNot{};  // not in its output
    bool json = false;
    std::string ca{};  // trusted CAs instead of the test CA (hand-made) or CAs.pem (by the card)
};

} // namespace

TEST_F(VerifyForged, EachClaimAgainstItsForgery) {
    // A test CA with end-entity certificates of every kind; another CA that nobody trusts.
    testpki::Key rootKey = testpki::ecKey(), otherKey = testpki::ecKey(), key = testpki::ecKey(), key2 = testpki::ecKey();
    testpki::Cert root = testpki::makeCert({"Forge Test Root", -3600, 86400, true, {}}, rootKey.get(), nullptr, nullptr);
    testpki::Cert other = testpki::makeCert({"Nobody's Root", -3600, 86400, true, {}}, otherKey.get(), nullptr, nullptr);
    spit(home / "root.pem", testpki::pem(root.get()));
    auto leaf = [&](const std::string& cn, unsigned char serial, std::vector<std::pair<int, const char*>> exts,
                    EVP_PKEY* k, X509* issuer, EVP_PKEY* issuerKey) {
        testpki::Cert c = testpki::makeCert({cn, -3600, 86400, false, {serial}}, k, issuer, issuerKey);
        for (const auto& [nid, value] : exts) addExtension(c.get(), nid, value, issuerKey);
        return c;
    };
    std::map<std::string, testpki::Cert> certs;
    const std::vector<std::tuple<std::string, std::vector<std::pair<int, const char*>>>> kinds = {
        {"plain", {}},
        {"ca", {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"}}},
        {"caSigning", {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "digitalSignature,keyCertSign"}}},
        {"caWithoutKeyUsage", {{NID_basic_constraints, "critical,CA:TRUE"}}},
        {"keyEncipherment", {{NID_key_usage, "critical,keyEncipherment"}}},
        {"tlsServer", {{NID_key_usage, "critical,digitalSignature,keyEncipherment"}, {NID_ext_key_usage, "serverAuth"}}},
        {"timestamping", {{NID_key_usage, "critical,digitalSignature"}, {NID_ext_key_usage, "critical,timeStamping"}}},
        {"nonRepudiation", {{NID_basic_constraints, "critical,CA:FALSE"}, {NID_key_usage, "critical,nonRepudiation"}}},
        {"email", {{NID_key_usage, "digitalSignature"}, {NID_ext_key_usage, "emailProtection"}}},
        {"documentSigning", {{NID_ext_key_usage, "1.3.6.1.5.5.7.3.36"}}},
        {"pdfSigning", {{NID_ext_key_usage, "1.2.840.113583.1.1.5"}}},
        {"tlsAndAny", {{NID_ext_key_usage, "serverAuth,anyExtendedKeyUsage"}}},
        {"keyId", {{NID_subject_key_identifier, "hash"}}},
    };
    unsigned char serial = 10;
    for (const auto& [kind, exts] : kinds) certs[kind] = leaf("Signer " + kind, serial++, exts, key.get(), root.get(), rootKey.get());
    // A second signer of the same CA, one of the untrusted CA, and a certificate that
    // carries the plain signer's issuer and serial with another key.
    testpki::Cert second = leaf("Second Signer", 40, {}, key2.get(), root.get(), rootKey.get());
    testpki::Cert stranger = leaf("Stranger", 41, {}, key2.get(), other.get(), otherKey.get());
    testpki::Cert twin = leaf("Signer plain", 10, {}, key2.get(), root.get(), rootKey.get());
    testpki::Cert unrelated = leaf("Unrelated", 42, {}, key2.get(), root.get(), rootKey.get());
    const Signer plain{key.get(), certs["plain"].get()};

    std::vector<Case> cases;
    auto handSigned = [&](const std::string& name, const PdfPlan& plan, int status, std::vector<std::string> says,
                          std::vector<std::string> saysNot = {}) {
        const std::string file = home / ("hand/" + std::to_string(cases.size()) + ".pdf");
        fs::create_directories(home / "hand");
        spit(file, signedDocument(plan));
        cases.push_back({name, file, status, std::move(says), std::move(saysNot)});
    };

    // The signer certificate's purpose.
    const std::vector<std::tuple<std::string, int, std::string>> purposes = {
        {"plain", 0, "\"certificatePurpose\":\"ok\""},
        {"ca", 1, "das Signaturzertifikat ist ein CA-Zertifikat (basicConstraints CA:TRUE), dessen Schl\xC3\xBCsselverwendung weder"},
        {"caSigning", 0, "\"certificatePurpose\":\"ok\""},
        {"caWithoutKeyUsage", 0, "\"certificatePurpose\":\"ok\""},
        {"keyEncipherment", 1, "erlaubt weder digitalSignature noch nonRepudiation"},
        {"tlsServer", 1, "die erweiterte Schl\xC3\xBCsselverwendung des Signaturzertifikats erlaubt kein Signieren von Dokumenten"},
        {"timestamping", 1, "die erweiterte Schl\xC3\xBCsselverwendung des Signaturzertifikats erlaubt kein Signieren von Dokumenten"},
        {"nonRepudiation", 0, "\"certificatePurpose\":\"ok\""},
        {"email", 0, "\"certificatePurpose\":\"ok\""},
        {"documentSigning", 0, "\"certificatePurpose\":\"ok\""},
        {"pdfSigning", 0, "\"certificatePurpose\":\"ok\""},
        {"tlsAndAny", 0, "\"certificatePurpose\":\"ok\""},
    };
    for (const auto& [kind, status, says] : purposes) {
        PdfPlan s;
        s.cms.signers = {{key.get(), certs[kind].get()}};
        handSigned("certificate " + kind, s, status, {says});
        cases.back().json = true;
    }

    // A self-signed signer trusted directly, CA:TRUE as "openssl req -x509" writes it.
    {
        testpki::Cert self = testpki::makeCert({"Self Signer", -3600, 86400, true, {}}, key2.get(), nullptr, nullptr);
        spit(home / "self.pem", testpki::pem(self.get()));
        PdfPlan s;
        s.cms.signers = {{key2.get(), self.get()}};
        handSigned("self-signed signer trusted directly", s, 0, {"\"certificatePurpose\":\"ok\"", "\"problems\":[]"});
        cases.back().json = true;
        cases.back().ca = home / "self.pem";
    }

    // What the container claims beside its value: the content type, the signature algorithm.
    {
        PdfPlan s;
        s.cms.signers = {plain};
        s.cms.contentType = "1.2.840.113549.1.9.16.1.4";  // id-ct-TSTInfo
        handSigned("content type not id-data", s, 1, {"der signierte Inhaltstyp ist ", ", nicht id-data"});
        s.cms.contentType.clear();
        s.cms.signatureNid = NID_sha256WithRSAEncryption;
        handSigned("RSA signature algorithm on an EC key", s, 1,
                   {"der Signaturalgorithmus sha256WithRSAEncryption passt nicht zum Schl\xC3\xBCssel des Unterzeichners"});
        s.cms.signatureNid = NID_ecdsa_with_SHA384;
        handSigned("signature algorithm naming another digest", s, 1,
                   {"der Signaturalgorithmus ecdsa-with-SHA384 nennt einen anderen Hashalgorithmus als sha256"});
        s.cms.signatureNid = NID_ecdsa_with_SHA256;
        handSigned("signature algorithm as used", s, 0, {": G\xC3\x9CLTIG ("});
        // The container's own CRL tells of the signer's revocation two hours ago.
        s.cms.signatureNid = NID_undef;
        const Tarvik::Bytes crl = testpki::makeCrl(root.get(), rootKey.get(), -30, certs["plain"].get(), CRL_REASON_KEY_COMPROMISE);
        s.cms.crl.assign(crl.begin(), crl.end());
        handSigned("signer revoked by the container's own CRL", s, 1, {"Sperrstatus: GESPERRT am "});
    }

    // Exactly one signer.
    const std::string twoSigners = "der Container enth\xC3\xA4lt 2 Unterzeichner; eine Signatur hat genau einen";
    {
        PdfPlan s;
        s.cms.signers = {plain, {key2.get(), second.get()}};
        s.cms.spoil = 1;
        handSigned("second signer spoiled", s, 1, {twoSigners});
        s.cms.signers = {plain, {key2.get(), stranger.get()}};
        s.cms.spoil = -1;
        handSigned("second signer untrusted", s, 1, {twoSigners});
        s.cms.signers = {plain, {key2.get(), second.get()}};
        s.cms.spoil = 0;
        handSigned("first signer spoiled", s, 1, {twoSigners});
    }

    // Which certificate is the signer's: the identifier names two, the ESS hash decides.
    {
        PdfPlan s;
        s.cms.signers = {plain};
        s.cms.certsBefore = {twin.get()};
        handSigned("certificate with the signer's issuer and serial before it", s, 0, {": G\xC3\x9CLTIG ("});
        s.cms.certsBefore = {};
        s.cms.certsAfter = {twin.get()};
        handSigned("certificate with the signer's issuer and serial after it", s, 0, {": G\xC3\x9CLTIG ("});
        PdfPlan byKeyId;
        byKeyId.cms.signers = {{key.get(), certs["keyId"].get()}};
        byKeyId.cms.keyId = true;
        byKeyId.cms.certsAfter = {twin.get()};
        handSigned("signer named by subject key identifier", byKeyId, 0, {": G\xC3\x9CLTIG ("});
        s.cms.essNames = unrelated.get();
        handSigned("signing-certificate-v2 naming neither", s, 1,
                   {"signing-certificate-v2 nennt nicht das Signaturzertifikat"});
    }

    // /ByteRange written loosely.
    {
        PdfPlan s;
        s.cms.signers = {plain};
        s.byteRange = [](size_t, size_t b, size_t c, size_t d) {
            return "[0 " + std::to_string(b) + ".9 " + std::to_string(c) + " " + std::to_string(d) + "]";
        };
        handSigned("/ByteRange with a real", s, 1, {"/ByteRange enth\xC3\xA4lt ", ".9, keine nicht negative ganze Zahl"});
        s.byteRange = nullptr;
        s.rangeAsReference = true;
        handSigned("/ByteRange as a reference", s, 1, {"/ByteRange ist ein Verweis"});
        s.rangeAsReference = false;
        s.byteRange = [](size_t, size_t b, size_t c, size_t d) {
            return "[" + std::to_string(c) + " " + std::to_string(d) + " 0 " + std::to_string(b) + "]";
        };
        handSigned("/ByteRange with the ranges swapped", s, 1, {"/ByteRange beginnt nicht bei 0"});
        s.byteRange = [](size_t, size_t b, size_t c, size_t d) {
            return "[0 " + std::to_string(c) + " " + std::to_string(b) + " " + std::to_string(d + c - b) + "]";
        };
        handSigned("/ByteRange with overlapping ranges", s, 1, {"/ByteRange ist nicht aufsteigend geordnet"});
    }

    // A signature widget on the page that /Fields does not list.
    {
        PdfPlan s;
        s.inForm = false;
        s.cms.signers = {plain};
        handSigned("signature not in the form", s, 0, {"\xE2\x80\x9ESig1\xE2\x80\x9C ETSI.CAdES.detached", ": G\xC3\x9CLTIG (", "nicht im Formular"});
        s.cms.signers = {{key2.get(), stranger.get()}};
        handSigned("untrusted signature not in the form", s, 1, {"nicht im Formular", "die Kette erreicht keine vertrauensw\xC3\xBCrdige CA"});
    }

    // Form filled in after a certification that allows it, and after one that does not.
    for (int p : {2, 1}) {
        PdfPlan s;
        s.cms.signers = {plain};
        s.sigDictExtra = "/Reference[<</Type/SigRef/TransformMethod/DocMDP/TransformParams<</Type/TransformParams/P " +
                         std::to_string(p) + "/V/1.2>>>>]";
        s.catalogExtra = "/Perms<</DocMDP 11 0 R>>";
        const std::string certified = signedDocument(s);
        const std::string filled = pdftest::build(
            {{5, "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(new)/Rect[10 10 100 30]/P 3 0 R>>"}}, pdftest::Layout{},
            certified);
        const std::string file = home / ("hand/filled-p" + std::to_string(p) + ".pdf");
        spit(file, filled);
        if (p == 2)
            cases.push_back({"form filled in, certification allows it", file, 0,
                             {"sp\xC3\xA4ter hinzugef\xC3\xBCgte Signaturen: ", "Wert des Formularfelds \xE2\x80\x9E" "Name\xE2\x80\x9C"}, {"nach dem Signieren ge\xC3\xA4ndert"}});
        else
            cases.push_back({"form filled in, certification allows no change", file, 1,
                             {"nach dem Signieren ge\xC3\xA4ndert: ", "Formularfeld \xE2\x80\x9E" "Name\xE2\x80\x9C: /V"}, {}});
    }

    // Certifications: what /Perms /DocMDP claims, FieldMDP locks, the three permissions.
    {
        const std::string docMdp = [](int p) {
            return "/Reference[<</Type/SigRef/TransformMethod/DocMDP/TransformParams<</Type/TransformParams/P " +
                   std::to_string(p) + "/V/1.2>>>>]";
        }(2);
        const std::string perms = "/Perms<</DocMDP 11 0 R>>";
        const std::string sigType = "/Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached";
        const std::string fill = "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(new)/Rect[10 10 100 30]/P 3 0 R>>";
        auto sign = [&](const std::string& base, int number, const std::string& name, const std::string& before,
                        PdfPlan plan) {
            plan.cms.signers = {plain};
            return addSignature(base, number, name, before, before, sigType, plan,
                                [&](const std::string& content) { return container(content, plan.cms); });
        };
        auto add = [&](const std::string& name, const std::string& pdf, int status, std::vector<std::string> says,
                       std::vector<std::string> saysNot = {}) {
            const std::string file = home / ("hand/certified-" + std::to_string(cases.size()) + ".pdf");
            spit(file, pdf);
            cases.push_back({name, file, status, std::move(says), std::move(saysNot)});
        };
        PdfPlan certifying, approving;
        certifying.sigDictExtra = docMdp;
        certifying.catalogExtra = approving.catalogExtra = perms;
        const std::string certified = sign(formDocument(), 10, "Sig1", "5 0 R", certifying);
        const std::string filled = pdftest::build({{5, fill}}, pdftest::Layout{}, certified);
        add("P=2 certification, form filled in, then an approval signature", sign(filled, 20, "Sig2", "5 0 R 10 0 R", approving),
            0, {"Signatur 2/2", "Wert des Formularfelds \xE2\x80\x9E" "Name\xE2\x80\x9C"}, {"UNG\xC3\x9CLTIG", "NACH DEM SIGNIEREN GE\xC3\x84NDERT"});

        // The claim names an unsigned dictionary, or a signature that is not the first.
        PdfPlan claiming;
        claiming.catalogExtra = "/Perms<</DocMDP 60 0 R>>";
        const std::string unsignedClaim = sign(
            pdftest::build({{60, "<<" + docMdp + ">>"}}, pdftest::Layout{}, formDocument()), 10, "Sig1", "5 0 R", claiming);
        add("/Perms /DocMDP naming an unsigned dictionary", pdftest::build({{5, fill}}, pdftest::Layout{}, unsignedClaim), 1,
            {"falsche Angabe: /Perms /DocMDP nennt keine g\xC3\xBCltige Zertifizierung durch die erste Signatur des Dokuments"});
        PdfPlan lateCertifying;
        lateCertifying.sigDictExtra = docMdp;
        lateCertifying.catalogExtra = "/Perms<</DocMDP 21 0 R>>";
        add("a certification that is not the first signature",
            sign(signedDocument([&] { PdfPlan p; p.cms.signers = {plain}; return p; }()), 20, "Sig2", "5 0 R 10 0 R",
                 lateCertifying),
            1, {"falsche Angabe: /Perms /DocMDP"});

        // A later signature locks the field; it is filled in afterwards.
        PdfPlan locking = approving;
        locking.sigDictExtra = "/Reference[<</Type/SigRef/TransformMethod/FieldMDP/TransformParams<</Type/TransformParams"
                               "/Action/Include/Fields[(Name)]/V/1.2>>>>]";
        add("a field locked by a later signature, filled in",
            pdftest::build({{5, fill}}, pdftest::Layout{}, sign(certified, 20, "Sig2", "5 0 R 10 0 R", locking)), 1,
            {"Formularfeld \xE2\x80\x9E" "Name\xE2\x80\x9C, gesperrt durch Signatur \xE2\x80\x9E" "Sig2\xE2\x80\x9C: /V"});

        // An annotation added: P=3 allows it, P=2 does not.
        for (int p : {3, 2}) {
            PdfPlan c;
            c.sigDictExtra = p == 3 ? "/Reference[<</Type/SigRef/TransformMethod/DocMDP/TransformParams<</Type/TransformParams"
                                      "/P 3/V/1.2>>>>]"
                                    : docMdp;
            c.catalogExtra = perms;
            const std::string annotated = pdftest::build(
                {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[5 0 R 10 0 R 40 0 R]>>"},
                 {40, "<</Type/Annot/Subtype/Text/Rect[150 150 170 170]/Contents(note)>>"}},
                pdftest::Layout{}, sign(formDocument(), 10, "Sig1", "5 0 R", c));
            if (p == 3)
                add("P=3 certification, an annotation added", annotated, 0, {"Anmerkungen von Seite 1: Anmerkung 40"},
                    {"NACH DEM SIGNIEREN GE\xC3\x84NDERT"});
            else
                add("P=2 certification, an annotation added", annotated, 1, {"Anmerkungen von Seite 1: Objekt 40 hinzugef\xC3\xBCgt"});
        }
    }

    // A document timestamp after the signature: over the file, and over other bytes.
    {
        TsaServer tsa;
        ASSERT_TRUE(tsa.ok()) << tsa.log();
        const std::string both = home / "root-and-tsa.pem";
        spit(both, testpki::pem(root.get()) + slurp(tsa.caPath()));
        PdfPlan s;
        s.cms.signers = {plain};
        const std::string signedPdf = signedDocument(s);
        PdfPlan shown;
        shown.widget = "/Rect[0 0 200 200]/F 4";
        const std::string visibleStamp = home / "hand/stamped-visible.pdf";
        spit(visibleStamp, addSignature(signedPdf, 20, "TS", "5 0 R 10 0 R", "5 0 R 10 0 R",
                                        "/Type/DocTimeStamp/SubFilter/ETSI.RFC3161", shown,
                                        [&](const std::string& content) { return tokenOver(tsa, content, home.path()); }));
        cases.push_back({"document timestamp with a visible widget", visibleStamp, 1,
                         {"Dokumentzeitstempel \xE2\x80\x9E" "TS\xE2\x80\x9C mit sichtbarem Widget auf Seite 1 bei [0 0 200 200 ]"}});
        cases.back().ca = both;
        for (bool genuine : {true, false}) {
            const std::string stamped = addSignature(
                signedPdf, 20, "TS", "5 0 R 10 0 R", "5 0 R 10 0 R", "/Type/DocTimeStamp/SubFilter/ETSI.RFC3161", PdfPlan{},
                [&](const std::string& content) {
                    return tokenOver(tsa, genuine ? content : content + "other", home.path());
                });
            const std::string file = home / (std::string("hand/stamped-") + (genuine ? "genuine" : "forged") + ".pdf");
            spit(file, stamped);
            if (genuine)
                cases.push_back({"document timestamp after the signature", file, 0,
                                 {"sp\xC3\xA4ter hinzugef\xC3\xBCgte Signaturen: ", "mit Dokumentzeitstempel \xE2\x80\x9E" "TS\xE2\x80\x9C",
                                  "\xE2\x80\x9ETS\xE2\x80\x9C ETSI.RFC3161 von \xE2\x80\x9EQuillmark Test TSA\xE2\x80\x9C", "Zeitstempel "},
                                 {"UNG\xC3\x9CLTIG"}});
            else
                cases.push_back({"document timestamp over other bytes", file, 1, {"Dokumentzeitstempel: "}, {}});
            cases.back().ca = both;
        }
    }

    // Many signatures, each over the one before: the report stays linear in their number and
    // crosses from the reader whole.
    {
        std::string pdf = formDocument(), fields = "5 0 R";
        PdfPlan s;
        s.cms.signers = {plain};
        for (int i = 0; i < 300; ++i) {
            const int number = 100 + 2 * i;
            pdf = addSignature(pdf, number, "Sig" + std::to_string(i + 1), fields, fields,
                               "/Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached", s,
                               [&](const std::string& content) { return container(content, s.cms); });
            fields += " " + std::to_string(number) + " 0 R";
        }
        const std::string file = home / "hand/300.pdf";
        spit(file, pdf);
        cases.push_back({"300 signatures", file, 0, {"Signatur 300/300 \xE2\x80\x9ESig300\xE2\x80\x9C", "Signatur 1/300 \xE2\x80\x9ESig1\xE2\x80\x9C"},
                         {"UNG\xC3\x9CLTIG", "NACH DEM SIGNIEREN GE\xC3\x84NDERT", "nicht gepr\xC3\xBC" "ft"}});
    }

    // Additions no new signature vouches for, beside the genuine ones they imitate.
    {
        PdfPlan s;
        s.cms.signers = {plain};
        const std::string signedPdf = signedDocument(s);
        auto update = [&](const std::string& name, const std::vector<pdftest::Obj>& objs, int status,
                          std::vector<std::string> says, const pdftest::Layout& layout = {}) {
            const std::string file = home / ("hand/update-" + std::to_string(cases.size()) + ".pdf");
            spit(file, pdftest::build(objs, layout, signedPdf));
            cases.push_back({name, file, status, std::move(says)});
        };
        const std::string cover = "<</Length 20>>stream\n0 0 200 200 re f\n\nendstream";
        // formDocument() with objects added, then signed as "Sig1" (field 10) by plan's signer.
        auto signedOver = [&](const std::vector<pdftest::Obj>& extra, const std::string& fields,
                              const std::string& annots, const PdfPlan& plan) {
            return addSignature(pdftest::build(extra, pdftest::Layout{}, formDocument()), 10, "Sig1", fields, annots,
                                "/Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached", plan,
                                [&](const std::string& content) { return container(content, plan.cms); });
        };
        update("new widget showing the earlier signature",
               {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[5 0 R 10 0 R 30 0 R]/SigFlags 3>>>>"},
                {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[5 0 R 10 0 R 30 0 R]>>"},
                {30, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Sig2)/V 11 0 R/Rect[0 0 200 200]/AP<</N 31 0 R>>/P 3 0 R>>"},
                {31, cover}},
               1, {"Signatur-Widget \xE2\x80\x9E" "Sig2\xE2\x80\x9C (Objekt 30) hinzugef\xC3\xBCgt, das eine fr\xC3\xBChere Signatur zeigt"});
        update("annotations reordered", {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[10 0 R 5 0 R]>>"}}, 1,
               {"Anmerkungen von Seite 1: Eintr\xC3\xA4ge entfernt oder umgeordnet"});
        pdftest::Layout info;
        info.trailer = "/Info 40 0 R";
        update("trailer pointing at new document information", {{40, "<</Title(Forged)>>"}}, 1, {"Trailer: /Info"}, info);
        // The first /ID replaced; the genuine neighbour changes only the second.
        PdfPlan identified = s;
        identified.trailer = "/ID[<0102><0304>]";
        const std::string withId = signedDocument(identified);
        for (const std::string& newId : {std::string("/ID[<0A0B><0304>]"), std::string("/ID[<0102><0506>]")}) {
            pdftest::Layout id;
            id.trailer = newId;
            const std::string file = home / ("hand/id-" + std::to_string(cases.size()) + ".pdf");
            spit(file, pdftest::build({{40, "<</Title(Note)>>"}}, id, withId));
            if (newId.find("0A0B") != std::string::npos)
                cases.push_back({"trailer naming another document /ID", file, 1, {"Trailer: /ID"}});
            else
                cases.push_back({"only the second /ID changed", file, 0, {": G\xC3\x9CLTIG ("}, {"Trailer: /ID"}});
        }
        // A stream that only calls itself a cross-reference stream, signed, then replaced.
        const std::string lookalike = "<</Type/XRef/Length 8>>stream\n0 0 m S\n\nendstream";
        const std::string withLookalike = signedOver({{4, lookalike}}, "5 0 R", "5 0 R", s);
        const std::string replaced = home / "hand/xref-lookalike.pdf";
        spit(replaced, pdftest::build({{4, "<</Type/XRef/Length 8>>stream\n9 9 m S\n\nendstream"}}, pdftest::Layout{},
                                      withLookalike));
        cases.push_back({"a stream that only calls itself /Type /XRef, replaced", replaced, 1,
                         {"nach dem Signieren ge\xC3\xA4ndert: ", "Objekt 4"}});

        // An appearance the signed revision referred to but did not hold, defined afterwards.
        const std::string withDangling = signedOver(
            {{5, "<</Type/Annot/Subtype/Widget/FT/Tx/T(Name)/V(old)/Rect[10 10 100 30]/P 3 0 R/AP<</N 50 0 R>>>>"}}, "5 0 R",
            "5 0 R", s);
        const std::string filledIn = home / "hand/dangling-defined.pdf";
        spit(filledIn, pdftest::build({{50, cover}}, pdftest::Layout{}, withDangling));
        cases.push_back({"an appearance referred to before it existed, defined later", filledIn, 1,
                         {"Objekt 50, auf das die signierte Revision verwies, ohne es zu enthalten, nachtr\xC3\xA4glich definiert"}});

        // The kid widget of a signed field, its appearance replaced afterwards.
        PdfPlan split = s;
        split.widget = "/Rect[0 0 0 0]/F 132/Kids[12 0 R]";
        const std::string withKid = signedOver(
            {{12, "<</Type/Annot/Subtype/Widget/Parent 10 0 R/Rect[0 0 200 200]/F 4/P 3 0 R>>"}}, "5 0 R", "5 0 R 12 0 R",
            split);
        const std::string kidPainted = home / "hand/kid-painted.pdf";
        spit(kidPainted, pdftest::build({{12, "<</Type/Annot/Subtype/Widget/Parent 10 0 R/Rect[0 0 200 200]/F 4/P 3 0 R"
                                              "/AP<</N 13 0 R>>>>"},
                                         {13, cover}},
                                        pdftest::Layout{}, withKid));
        cases.push_back({"the kid widget of a signed field repainted", kidPainted, 1, {"Signaturfeld \xE2\x80\x9E" "Sig1\xE2\x80\x9C: /AP"}});
        spit(home / "hand/kid.pdf", withKid);
        cases.push_back({"a signed field with a kid widget", home / "hand/kid.pdf", 0, {": G\xC3\x9CLTIG (deckt die ganze Datei ab"}});

        // An empty signature field, signed around, then given an appearance.
        const std::string withEmpty = signedOver({{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[5 0 R 7 0 R]>>>>"},
                                                  {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[5 0 R 7 0 R]>>"},
                                                  {7, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Empty)/Rect[0 0 200 200]/P 3 0 R>>"}},
                                                 "5 0 R 7 0 R", "5 0 R 7 0 R", s);
        const std::string painted = home / "hand/empty-field-painted.pdf";
        spit(painted, pdftest::build({{7, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Empty)/Rect[0 0 200 200]/AP<</N 8 0 R>>/P 3 0 R>>"},
                                      {8, cover}},
                                     pdftest::Layout{}, withEmpty));
        cases.push_back({"empty signature field given an appearance", painted, 1, {"Signaturfeld \xE2\x80\x9E" "Empty\xE2\x80\x9C: /AP"}});

        // A second signer's visible signature: an addition, named with its place.
        PdfPlan visible;
        visible.cms.signers = {{key2.get(), second.get()}};
        visible.widget = "/Rect[10 10 90 40]/F 4";
        const std::string file = home / "hand/visible-second.pdf";
        spit(file, addSignature(signedPdf, 20, "Sig2", "5 0 R 10 0 R", "5 0 R 10 0 R",
                                "/Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached", visible,
                                [&](const std::string& content) { return container(content, visible.cms); }));
        cases.push_back({"a trusted second signer's visible signature", file, 0,
                         {"sichtbare Signatur \xE2\x80\x9E" "Sig2\xE2\x80\x9C auf Seite 1 bei [10 10 90 40 ]", "Signatur 2/2"}, {"UNG\xC3\x9CLTIG"}});
        const std::string secondSigned = slurp(file);
        const std::string repainted = home / "hand/visible-second-repainted.pdf";
        spit(repainted, pdftest::build({{20, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Sig2)/V 21 0 R/Rect[0 0 200 200]/F 4"
                                              "/AP<</N 30 0 R>>/P 3 0 R>>"},
                                        {30, cover}},
                                       pdftest::Layout{}, secondSigned));
        cases.push_back({"a later signature's widget repainted after it", repainted, 1,
                         {"Signatur \xE2\x80\x9E" "Sig2\xE2\x80\x9C hinzugef\xC3\xBCgt, aber nach dem Signieren ge\xC3\xA4ndert", "Signaturfeld \xE2\x80\x9E" "Sig2\xE2\x80\x9C: /AP"}});

        // A signature that vouches for nothing: its signer is not trusted.
        PdfPlan strangers;
        strangers.cms.signers = {{key2.get(), stranger.get()}};
        const std::string byStranger = home / "hand/second-untrusted.pdf";
        spit(byStranger, addSignature(signedPdf, 20, "Sig2", "5 0 R 10 0 R", "5 0 R 10 0 R",
                                      "/Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached", strangers,
                                      [&](const std::string& content) { return container(content, strangers.cms); }));
        cases.push_back({"a later signature nobody trusts", byStranger, 1,
                         {": NACH DEM SIGNIEREN GE\xC3\x84NDERT (nach dem Signieren ge\xC3\xA4ndert: ", "Signatur \xE2\x80\x9E" "Sig2\xE2\x80\x9C hinzugef\xC3\xBCgt, aber nicht g\xC3\xBCltig"}});

        update("a widget in /Annots only, its /Parent the signed field",
               {{3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[5 0 R 10 0 R 30 0 R]>>"},
                {30, "<</Type/Annot/Subtype/Widget/Parent 10 0 R/Rect[0 0 200 200]/AP<</N 31 0 R>>/P 3 0 R>>"},
                {31, cover}},
               1, {"Signatur-Widget \xE2\x80\x9E" "Sig1\xE2\x80\x9C (Objekt 30) hinzugef\xC3\xBCgt, das eine fr\xC3\xBChere Signatur zeigt"});
    }

    // Signed with the card: a countersignature, a change and then a countersignature, a DSS.
    {
        fs::create_directories(home / "card");
        std::vector<pdftest::Obj> page = pdftest::onePage("", "/Contents 4 0 R");
        page.push_back({4, "<</Length 8>>stream\n0 0 m S\n\nendstream"});
        spit(home / "card/doc.pdf", pdftest::build(page, pdftest::Layout{}));
        ASSERT_EQ(cli({"sign", home / "card/doc.pdf"}).status, 0);
        const std::string signedPdf = slurp(home / "card/doc_signed.pdf");
        ASSERT_EQ(cli({"sign", "-t", home / "card/again", home / "card/doc_signed.pdf"}).status, 0);
        cases.push_back({"countersignature", home / "card/again/doc_signed_signed.pdf", 0,
                         {"Signatur 1/2", "sp\xC3\xA4ter hinzugef\xC3\xBCgte Signaturen: "}, {"nach dem Signieren ge\xC3\xA4ndert"}});
        cases.push_back({"countersignature (JSON)", home / "card/again/doc_signed_signed.pdf", 0,
                         {"\"afterSigning\":\"additions\",\"addedLater\":[\"Signatur \xE2\x80\x9E", "\"modifications\":[]"},
                         {}, true});

        spit(home / "card/changed.pdf",
             pdftest::build({{4, "<</Length 8>>stream\n9 9 m S\n\nendstream"}}, pdftest::Layout{}, signedPdf));
        ASSERT_EQ(cli({"sign", home / "card/changed.pdf"}).status, 0);
        cases.push_back({"page content changed, then countersigned", home / "card/changed_signed.pdf", 1,
                         {"NACH DEM SIGNIEREN GE\xC3\x84NDERT (", "nach dem Signieren ge\xC3\xA4ndert: ", "Inhaltsstrom von Seite 1 (Objekt 4)"}, {}});
        cases.push_back({"page content changed, then countersigned (JSON)", home / "card/changed_signed.pdf", 1,
                         {"\"valid\":false,\"signatures\"", "\"afterSigning\":\"modifications\"",
                          "\"modifications\":[\"Inhaltsstrom von Seite 1 (Objekt 4)\"]"},
                         {}, true});

        int root = 0;
        std::string catalog = catalogOf(signedPdf, root);
        catalog.insert(catalog.find("<<") + 2, "/DSS 900 0 R");
        spit(home / "card/dss.pdf",
             pdftest::build({{root, catalog}, {900, "<</Certs[901 0 R]>>"}, {901, "<</Length 3>>stream\nabc\nendstream"}},
                            pdftest::Layout{}, signedPdf));
        cases.push_back(
            {"DSS added after the signature", home / "card/dss.pdf", 0, {"sp\xC3\xA4ter hinzugef\xC3\xBCgte Signaturen: ", "mit DSS"}, {}});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"verify"};
        if (c.json) args.push_back("--json");
        if (!c.ca.empty() || c.file.find("/hand/") != std::string::npos) {
            args.push_back("--ca");
            args.push_back(c.ca.empty() ? home / "root.pem" : c.ca);
        }
        args.push_back(c.file);
        ProcessResult r = cli(args);
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const std::string& s : c.says) EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
        for (const std::string& s : c.saysNot) EXPECT_EQ(r.output.find(s), std::string::npos) << s << "\n" << r.output;
    }
}
