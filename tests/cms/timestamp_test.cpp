// Timestamps on a signature: the unsigned attribute spliced into a container
// (OpenSSL must still verify it), and tokens from a real service on 127.0.0.1.

#include "cms/Timestamp.h"
#include "cms/TestPki.h"
#include "common/TsaServer.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>

using namespace Tarvik;
namespace qcms = Tarvik::qseal::cms;

namespace {

const std::string kContent = "the signed ranges of some document";

// A detached CMS signature over kContent by a fresh test certificate.
struct Container {
    testpki::Key key = testpki::ecKey();
    testpki::Cert cert = testpki::makeCert({"Timestamp Test Signer", -3600, 86400, false, {}}, key.get(), nullptr, nullptr);
    Bytes der;
    Container() {
        BIO* in = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
        CMS_ContentInfo* cms = CMS_sign(cert.get(), key.get(), nullptr, in, CMS_DETACHED | CMS_BINARY);
        unsigned char* out = nullptr;
        const int n = cms ? i2d_CMS_ContentInfo(cms, &out) : 0;
        if (n > 0) der.assign(out, out + n);
        OPENSSL_free(out);
        CMS_ContentInfo_free(cms);
        BIO_free(in);
    }
};

struct Parsed {
    CMS_ContentInfo* cms = nullptr;
    explicit Parsed(const Bytes& der) {
        const unsigned char* p = der.data();
        cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    }
    ~Parsed() { CMS_ContentInfo_free(cms); }
    CMS_SignerInfo* signer() const { return sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0); }
    bool verifies() const {
        BIO* in = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
        const bool ok = CMS_verify(cms, nullptr, nullptr, in, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
        BIO_free(in);
        ERR_clear_error();
        return ok;
    }
    Bytes unsignedValue(int nid) const {
        const int at = CMS_unsigned_get_attr_by_NID(signer(), nid, -1);
        const ASN1_TYPE* t = at >= 0 ? X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer(), at), 0) : nullptr;
        if (!t) return {};
        unsigned char* out = nullptr;
        const int n = i2d_ASN1_TYPE(const_cast<ASN1_TYPE*>(t), &out);
        Bytes der(out, out + (n > 0 ? n : 0));
        OPENSSL_free(out);
        return der;
    }
};

Bytes octetString(size_t n) {
    ASN1OctetString o;
    o.setContent(Bytes(n, 0xAB));
    return o.encode();
}

} // namespace

// Attribute values of every length class (short form, one, two and three length
// octets) make every enclosing length grow; the signature still verifies.
TEST(TimestampAttribute, SplicedIntoTheSignerInfo) {
    Container c;
    ASSERT_FALSE(c.der.empty());
    const Bytes value = qcms::signatureValueOf(c.der);
    Parsed original(c.der);
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(original.signer());
    ASSERT_EQ(value, Bytes(ASN1_STRING_get0_data(sig), ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig)));

    for (size_t n : {10u, 100u, 120u, 200u, 300u, 70000u}) {
        SCOPED_TRACE(n);
        const Bytes attr = octetString(n);
        const Bytes stamped = qcms::addUnsignedAttribute(c.der, qcms::kSignatureTimeStampTokenOid, attr);
        ASSERT_FALSE(stamped.empty());
        EXPECT_GT(stamped.size(), c.der.size() + attr.size());
        Parsed p(stamped);
        ASSERT_NE(p.cms, nullptr);
        EXPECT_TRUE(p.verifies());
        EXPECT_EQ(p.unsignedValue(NID_id_smime_aa_timeStampToken), attr);
        EXPECT_EQ(qcms::signatureValueOf(stamped), value);
        // A container that has unsigned attributes is not extended again.
        EXPECT_TRUE(qcms::addUnsignedAttribute(stamped, qcms::kSignatureTimeStampTokenOid, attr).empty());
    }
}

// Cut or damaged containers give empty results, never a read outside the bytes.
TEST(TimestampAttribute, DamagedContainers) {
    Container c;
    const Bytes attr = octetString(40);
    for (size_t cut = 0; cut < c.der.size(); ++cut) {
        const Bytes part(c.der.begin(), c.der.begin() + static_cast<long>(cut));
        EXPECT_TRUE(qcms::addUnsignedAttribute(part, qcms::kSignatureTimeStampTokenOid, attr).empty()) << cut;
        EXPECT_TRUE(qcms::signatureValueOf(part).empty()) << cut;
    }
    for (size_t i = 0; i < c.der.size(); ++i) {
        Bytes bad = c.der;
        bad[i] ^= 0xFF;
        qcms::addUnsignedAttribute(bad, qcms::kSignatureTimeStampTokenOid, attr);
        qcms::signatureValueOf(bad);
    }
    EXPECT_TRUE(qcms::signatureValueOf(Bytes{}).empty());
}

namespace {

Bytes tlv(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    const Bytes len = derLength(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A SignedData with one SignerInfo whose fields from the signature algorithm on are given.
Bytes handMade(const char* contentType, const char* signerTail, const char* after = "") {
    const Bytes si = tlv(0x30, cat({testpki::bytes("02 01 01 30 05 30 00 02 01 05"),
                                    testpki::bytes("30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00"),
                                    testpki::bytes(signerTail)}));
    const Bytes sd = tlv(0x30, cat({testpki::bytes("02 01 01 31 00"), tlv(0x30, ASN1ObjectIdentifier(oid::idData).encode()),
                                    tlv(0x31, si)}));
    return cat({tlv(0x30, cat({ASN1ObjectIdentifier(contentType).encode(), tlv(0xA0, sd)})), testpki::bytes(after)});
}

} // namespace

// Containers made by hand, one trick each: the signature value is read from a well-formed
// SignerInfo only, and the attribute goes only where it can be read back.
TEST(TimestampAttribute, ReadsOnlyWellFormedContainers) {
    struct Case { const char* name; Bytes der; const char* value; bool stamps; };
    const Case cases[] = {
        {"plain", handMade(oid::idSignedData, "30 0A 06 08 2A 86 48 CE 3D 04 03 02 04 02 AA BB"), "AA BB", true},
        {"padding after the container", handMade(oid::idSignedData, "30 0A 06 08 2A 86 48 CE 3D 04 03 02 04 02 AA BB", "00 00 00"),
         "AA BB", true},
        {"signed attributes", handMade(oid::idSignedData, "A0 00 30 0A 06 08 2A 86 48 CE 3D 04 03 02 04 02 AA BB"), "AA BB", true},
        {"unsigned attributes already", handMade(oid::idSignedData, "30 0A 06 08 2A 86 48 CE 3D 04 03 02 04 02 AA BB A1 00"),
         "AA BB", false},
        {"not signed data", handMade(oid::idData, "30 0A 06 08 2A 86 48 CE 3D 04 03 02 04 02 AA BB"), "", false},
        {"a field after the last one", handMade(oid::idSignedData, "30 0A 06 08 2A 86 48 CE 3D 04 03 02 04 02 AA BB 05 00"), "",
         false},
        {"no signature algorithm", handMade(oid::idSignedData, "04 02 AA BB"), "", false},
        {"value with a long-form short length", handMade(oid::idSignedData, "30 0A 06 08 2A 86 48 CE 3D 04 03 02 04 81 02 AA BB"),
         "", false},
        {"value of indefinite length", handMade(oid::idSignedData, "30 0A 06 08 2A 86 48 CE 3D 04 03 02 24 80 04 02 AA BB 00 00"),
         "", false},
    };
    const Bytes token = testpki::bytes("30 03 02 01 05");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testpki::hex(qcms::signatureValueOf(c.der)), c.value);
        const Bytes stamped = qcms::addUnsignedAttribute(c.der, qcms::kSignatureTimeStampTokenOid, token);
        EXPECT_EQ(!stamped.empty(), c.stamps);
        if (!c.stamps) continue;
        EXPECT_EQ(testpki::hex(qcms::signatureValueOf(stamped)), c.value);
        EXPECT_EQ(testpki::hex(qcms::timestampTokenOf(stamped)), testpki::hex(token)) << "OpenSSL reads it back";
    }
    // The padding is left behind: the stamped container is the same with or without it.
    EXPECT_EQ(qcms::addUnsignedAttribute(cases[1].der, qcms::kSignatureTimeStampTokenOid, token),
              qcms::addUnsignedAttribute(cases[0].der, qcms::kSignatureTimeStampTokenOid, token));
    // A value that is not one DER element is not spliced in.
    for (const char* bad : {"", "30 03 02 01", "30 03 02 01 05 00", "30 81 03 02 01 05", "30 80 02 01 05 00 00"})
        EXPECT_TRUE(qcms::addUnsignedAttribute(cases[0].der, qcms::kSignatureTimeStampTokenOid, testpki::bytes(bad)).empty())
            << bad;
}

class TimestampService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tsa = new testutil::TsaServer(); }
    static void TearDownTestSuite() {
        delete tsa;
        tsa = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(tsa->ok()) << tsa->log(); }
    static qcms::TimestampSettings settings(const std::string& mode, bool trustService = true) {
        qcms::TimestampSettings s;
        s.url = tsa->url(mode);
        s.timeoutSeconds = 10;
        if (trustService) s.caFiles = {tsa->caPath()};
        return s;
    }
    static testutil::TsaServer* tsa;
};
testutil::TsaServer* TimestampService::tsa = nullptr;

// A token over the data: it verifies for that data only, and against the service's CA only.
TEST_F(TimestampService, TokenVerifiesForItsDataAndItsCa) {
    qcms::TimestampClient client(settings("good"));
    EXPECT_EQ(client.reservation(), qcms::kTimestampReserveDefault);
    const Bytes data(300, 0x42);
    Bytes token;
    std::string why;
    ASSERT_TRUE(client.requestToken(data, token, why)) << why;
    EXPECT_EQ(client.reservation(), token.size() + 1024);

    std::string storeWhy;
    X509_STORE* trusted = qcms::loadCaStore({tsa->caPath()}, storeWhy);
    X509_STORE* empty = X509_STORE_new();
    ASSERT_NE(trusted, nullptr) << storeWhy;
    qcms::TimestampInfo info;
    EXPECT_TRUE(qcms::verifyTimestampToken(token, data, trusted, info, why)) << why;
    EXPECT_EQ(info.tsa, "Quillmark Test TSA");
    EXPECT_GT(info.time, 1700000000);
    EXPECT_FALSE(qcms::verifyTimestampToken(token, Bytes(300, 0x43), trusted, info, why));
    EXPECT_FALSE(qcms::verifyTimestampToken(token, data, empty, info, why));
    Bytes cut(token.begin(), token.begin() + static_cast<long>(token.size() / 2));
    EXPECT_FALSE(qcms::verifyTimestampToken(cut, data, trusted, info, why));
    X509_STORE_free(trusted);
    X509_STORE_free(empty);
    EXPECT_EQ(qcms::loadCaStore({tsa->caPath(), "/nonexistent/ca.pem"}, storeWhy), nullptr);
}

// Stamping a container adds the token over its signature value; a failure leaves it as it was.
TEST_F(TimestampService, StampsAContainer) {
    Container c;
    qcms::Signature signature(c.der);
    std::string why;
    qcms::TimestampClient good(settings("good"));
    ASSERT_TRUE(good.stamp(signature, why)) << why;
    Parsed p(signature.getBytes());
    ASSERT_NE(p.cms, nullptr);
    EXPECT_TRUE(p.verifies());
    Bytes token = p.unsignedValue(NID_id_smime_aa_timeStampToken);
    ASSERT_FALSE(token.empty());
    X509_STORE* trusted = qcms::loadCaStore({tsa->caPath()}, why);
    qcms::TimestampInfo info;
    EXPECT_TRUE(qcms::verifyTimestampToken(token, qcms::signatureValueOf(c.der), trusted, info, why)) << why;
    X509_STORE_free(trusted);

    for (const char* mode : {"wrong-imprint", "bad-status", "empty"}) {
        SCOPED_TRACE(mode);
        qcms::Signature plain(c.der);
        qcms::TimestampClient bad(settings(mode));
        EXPECT_FALSE(bad.stamp(plain, why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(plain.getBytes(), c.der);
    }
    qcms::Signature plain(c.der);
    qcms::TimestampClient untrusted(settings("good", false));
    EXPECT_FALSE(untrusted.stamp(plain, why));
    EXPECT_NE(why.find("ist nicht g\xC3\xBCltig"), std::string::npos) << why;
}
