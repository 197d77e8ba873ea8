// CMS components, the CAdES attribute set and the container encoder, byte for byte.

#include "cms/CadesAttributes.h"
#include "cms/CadesUtil.h"
#include "cms/PKCS7.h"
#include "tests/cms/TestPki.h"
#include "token/Digest.h"
#include "support/Base64.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <openssl/cms.h>

using namespace Tarvik;
using Tarvik::qseal::cms::CadesEncoder;
using Tarvik::qseal::cms::ecdsaPlainToDer;
using testpki::bytes;
using testpki::hex;

namespace {

Bytes tlv(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    Bytes len = derLength(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

struct Pki {
    testpki::Key rootKey = testpki::ecKey(), interKey = testpki::ecKey(), leafKey = testpki::ecKey();
    testpki::Cert root = testpki::makeCert({"Root", -3600, 86400, true, {}}, rootKey.get(), nullptr, nullptr);
    testpki::Cert inter = testpki::makeCert({"Inter", -3600, 86400, true, {}}, interKey.get(), root.get(), rootKey.get());
    testpki::Cert leaf;
    explicit Pki(Bytes serial = bytes("05"))
        : leaf(testpki::makeCert({"Leaf", -3600, 86400, false, serial}, leafKey.get(), inter.get(), interKey.get())) {}
    Bytes leafDer() const { return Certificate(leaf.get()).encode(); }
};

TEST(CmsStructures, SignedDataLayout) {
    Pki pki;
    Certificate leaf(pki.leaf.get());
    SignerInfo signer(leaf);
    SignedData sd{ContentInfoData()};
    sd.addDigestAlgorithm(DigestAlgorithmIdentifier(DigestAlgorithm(oid::idSha256)));
    sd.addDigestAlgorithm(DigestAlgorithmIdentifier(DigestAlgorithm(oid::idSha256)));
    sd.addDigestAlgorithm(DigestAlgorithmIdentifier(DigestAlgorithm(oid::idSha1)));
    sd.addSignerInfo(signer);
    const Bytes sha256Alg = bytes("30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00");
    const Bytes sha1Alg = bytes("30 09 06 05 2B 0E 03 02 1A 05 00");
    const Bytes eci = bytes("30 0B 06 09 2A 86 48 86 F7 0D 01 07 01");
    Bytes first = sd.encode();
    // No certificate added: no [0] element at all.
    EXPECT_EQ(hex(first), hex(tlv(0x30, cat({bytes("02 01 01"), tlv(0x31, cat({sha256Alg, sha1Alg})), eci,
                                              tlv(0x31, signer.encode())}))));
    EXPECT_EQ(sd.encode(), first) << "unchanged: same bytes";
    sd.addCertificate(leaf);
    Bytes second = sd.encode();
    EXPECT_EQ(hex(second), hex(tlv(0x30, cat({bytes("02 01 01"), tlv(0x31, cat({sha256Alg, sha1Alg})), eci,
                                               tlv(0xA0, pki.leafDer()), tlv(0x31, signer.encode())}))));

    // Provisional algorithms of a fresh signer over an EC certificate (SHA-256, never SHA-1);
    // setters replace them.
    const Bytes sid = tlv(0x30, cat({DistinguishedName(leaf).encode(), bytes("02 01 05")}));
    EXPECT_EQ(hex(signer.encode()), hex(tlv(0x30, cat({bytes("02 01 01"), sid, sha256Alg,
                                                       bytes("30 0C 06 08 2A 86 48 CE 3D 04 03 02 05 00"), bytes("04 00")}))));
    SignatureAlgorithmIdentifier rsa{SignatureAlgorithm()};
    signer.setSignatureAlgorithm(rsa);
    signer.setDigestAlgorithm(DigestAlgorithmIdentifier(DigestAlgorithm(oid::idSha256)));
    ASN1Object attributes = ASN1Null();
    ASSERT_TRUE(ASN1Object::fromDer(bytes("A0 00"), attributes));
    signer.setSignedAttributes(attributes);
    signer.setSignature(bytes("AA"));
    EXPECT_EQ(hex(signer.encode()), hex(tlv(0x30, cat({bytes("02 01 01"), sid, sha256Alg, bytes("A0 00"),
                                                       bytes("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"),
                                                       bytes("04 01 AA")}))));
}

TEST(CmsStructures, SignerIdentifierKeepsTheSerialAsCarried) {
    struct Case { const char* magnitude; const char* integer; };
    const Case cases[] = {
        {"05", "02 01 05"},
        {"80 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12", "02 14 00 80 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12"},
    };
    for (const Case& c : cases) {
        Pki pki(bytes(c.magnitude));
        Certificate leaf(pki.leaf.get());
        Bytes sid = IssuerAndSerialNumber(DistinguishedName(leaf), leaf.serialDer()).encode();
        Bytes name = DistinguishedName(leaf).encode();
        EXPECT_EQ(hex(sid), hex(tlv(0x30, cat({name, bytes(c.integer)})))) << c.magnitude;
        // The issuer field exactly as the certificate carries it.
        EXPECT_TRUE(contains(pki.leafDer(), name));
    }
}

TEST(CmsStructures, Base64LineBreaks) {
    struct Case { size_t octets; std::string text; };
    const std::string line(76, 'A');
    const Case cases[] = {{57, line + "\r\n"}, {58, line + "\r\nAA==" }, {1, "AA=="}, {0, ""}};
    for (const Case& c : cases) EXPECT_EQ(PKCS7Component::pkcs7Base64(Bytes(c.octets, 0)), c.text) << c.octets;
}

TEST(CadesAttributes, TheSetAsSigned) {
    Pki pki(bytes("80 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
    const Bytes certDer = pki.leafDer();
    const Bytes digest(32, 0x5A);
    CadesSignedAttributes attrs;
    EXPECT_TRUE(attrs.encode().empty());
    ASSERT_TRUE(attrs.build(digest, HashSHA256, u"", true, certDer, 1709622489));

    Bytes certHash;
    ASSERT_TRUE(computeDigest(certDer, certHash, HashSHA256, false));
    Certificate cert(certDer);
    const Bytes issuerSerial = tlv(0x30, cat({tlv(0x30, tlv(0xA4, DistinguishedName(cert).encode())),
                                              bytes("02 11 00 80 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF")}));
    // Built as content type, digest, time, mime type, certificate; on the wire in DER
    // order, by the elements' encodings: the mime type's short SEQUENCE comes first.
    const std::vector<Bytes> elements = {
        bytes("30 0C 06 06 04 00 8D 45 02 01 31 02 0C 00"),
        bytes("30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 01"),
        bytes("30 1C 06 09 2A 86 48 86 F7 0D 01 09 05 31 0F 17 0D 32 34 30 33 30 35 30 37 30 38 30 39 5A"),
        cat({bytes("30 2F 06 09 2A 86 48 86 F7 0D 01 09 04 31 22 04 20"), digest}),
        tlv(0x30, cat({bytes("06 0B 2A 86 48 86 F7 0D 01 09 10 02 2F"),
                       tlv(0x31, tlv(0x30, tlv(0x30, tlv(0x30, cat({bytes("04 20"), certHash, issuerSerial})))))})),
    };
    for (size_t i = 1; i < elements.size(); ++i) EXPECT_LT(elements[i - 1], elements[i]) << "table not in DER order";
    const Bytes expected = cat(elements);
    Bytes embedded = attrs.encode(), signedForm = attrs.encodeForSigning();
    EXPECT_EQ(hex(embedded), hex(tlv(0xA0, expected)));
    EXPECT_EQ(hex(signedForm), hex(tlv(0x31, expected)));
}

TEST(CadesAttributes, SigningCertificateVariants) {
    Pki pki;
    const Bytes certDer = pki.leafDer();
    struct Case { const char* name; int32_t code; bool issuerSerial; const char* type; const char* certIdStart; size_t hashLen; };
    const Case cases[] = {
        {"sha384", HashSHA384, true, "06 0B 2A 86 48 86 F7 0D 01 09 10 02 2F", "30 0D 06 09 60 86 48 01 65 03 04 02 02 05 00 04 30", 48},
        {"sha1", HashSHA1, true, "06 0B 2A 86 48 86 F7 0D 01 09 10 02 0C", "04 14", 20},
        {"sha256 without issuer", HashSHA256, false, "06 0B 2A 86 48 86 F7 0D 01 09 10 02 2F", "30 22 04 20", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PKCS7Attribute a;
        ASSERT_TRUE(signingCertificateAttribute(certDer, c.code, c.issuerSerial, a));
        Bytes der = a.encode();
        EXPECT_TRUE(contains(der, bytes(c.type)));
        EXPECT_TRUE(contains(der, bytes(c.certIdStart)));
        Bytes hash;
        ASSERT_TRUE(computeDigest(certDer, hash, c.code, false));
        EXPECT_EQ(hash.size(), c.hashLen);
        EXPECT_TRUE(contains(der, hash));
        EXPECT_EQ(contains(der, bytes("A4")) && contains(der, DistinguishedName(Certificate(certDer)).encode()), c.issuerSerial);
    }
    PKCS7Attribute none;
    EXPECT_FALSE(signingCertificateAttribute(bytes("30 03 02 01 05"), HashSHA256, true, none)) << "not a certificate";
    EXPECT_EQ(hex(MimeTypeAttribute(u"application/pdf").encode()),
              hex(cat({bytes("30 1B 06 06 04 00 8D 45 02 01 31 11 0C 0F"), Bytes{'a','p','p','l','i','c','a','t','i','o','n','/','p','d','f'}})));
}

TEST(CadesEncoder, EcdsaValueToDer) {
    Bytes high(64, 0x11), zeros(64, 0x22), odd(65, 0x33);
    high[0] = 0x80;
    zeros[0] = zeros[1] = zeros[32] = zeros[33] = 0;
    struct Case { const char* name; Bytes plain; const char* start; size_t length; };
    const Case cases[] = {
        {"high bit in r", high, "30 45 02 21 00 80 11", 0x47},
        {"leading zeros", zeros, "30 40 02 1E 22", 0x42},
        {"odd length drops the last byte", odd, "30 44 02 20 33", 0x46},
    };
    for (const Case& c : cases) {
        Bytes der = ecdsaPlainToDer(c.plain);
        EXPECT_EQ(der.size(), c.length) << c.name;
        EXPECT_EQ(hex(Bytes(der.begin(), der.begin() + static_cast<long>(bytes(c.start).size()))), c.start) << c.name;
    }
}

TEST(CadesEncoder, ContainerCarriesChainRootFirstAndRsaValueUnchanged) {
    Pki pki;
    std::vector<X509Holder> chain;
    chain.emplace_back(dupCertificate(pki.inter.get()));
    chain.emplace_back(dupCertificate(pki.root.get()));
    Bytes rsaValue(256, 0x42);
    struct Case { const char* name; size_t chainLength; std::vector<const X509*> order; };
    const Case cases[] = {
        {"chain of issuer and root", 2, {pki.root.get(), pki.inter.get(), pki.leaf.get()}},
        {"empty chain", 0, {pki.leaf.get()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<X509Holder> used;
        for (size_t i = 0; i < c.chainLength; ++i) used.emplace_back(dupCertificate(chain[i].get()));
        CadesEncoder enc(false, pki.leafDer(), bytes("A0 00"), rsaValue, used);
        Bytes der = base64DecodeTable(enc.encode());
        EXPECT_TRUE(contains(der, cat({bytes("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 04 82 01 00"), rsaValue})));
        EXPECT_TRUE(contains(der, bytes("02 01 01 31 0F 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 A0")));
        const unsigned char* p = der.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(cms, nullptr);
        STACK_OF(X509)* certs = CMS_get1_certs(cms);
        ASSERT_EQ(static_cast<size_t>(sk_X509_num(certs)), c.order.size());
        for (size_t i = 0; i < c.order.size(); ++i)
            EXPECT_EQ(X509_cmp(sk_X509_value(certs, static_cast<int>(i)), c.order[i]), 0) << i;
        sk_X509_pop_free(certs, X509_free);
        CMS_ContentInfo_free(cms);
    }
}

} // namespace
