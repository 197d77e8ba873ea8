// The whole signing flow with the demo card; OpenSSL's CMS verification is the judge.

#include "support/Base64.h"
#include "cms/CadesUtil.h"
#include "cms/TrustStore.h"
#include "common/DemoToken.h"
#include "token/Digest.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

using namespace Tarvik;
namespace qcms = Tarvik::qseal::cms;

namespace {

class CadesFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(card.ok()) << card.log();
        ASSERT_TRUE(TrustStore::instance().loadFile(card.casPath()));
    }
    void TearDown() override {
        if (p11) p11->destroy();
    }
    acPKCS11& token() {
        if (!p11) {
            p11 = std::make_unique<acPKCS11>();
            std::vector<SlotEntry*> slots;
            p11->GetSlots(slots);
        }
        return *p11;
    }
    std::string signDocument(bool qualified, int32_t slot = 0) {
        Bytes digest;
        computeDigest(document, digest, HashSHA256, false);
        return qcms::getSignature(base64Encode(digest), qualified, token(), slot);
    }

    testutil::DemoToken card;
    std::unique_ptr<acPKCS11> p11;
    const Bytes document{'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', 'b', 'y', 't', 'e', 's'};
};

// Verifies the container over the document against the demo chain only.
bool opensslVerifies(const Bytes& der, const Bytes& content, const std::string& caFile, std::string& why) {
    const unsigned char* p = der.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, caFile.c_str());
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    bool ok = cms && CMS_verify(cms, nullptr, store, data, nullptr, CMS_BINARY) == 1;
    if (!ok) {
        char buf[256];
        ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
        why = buf;
    }
    BIO_free(data);
    X509_STORE_free(store);
    CMS_ContentInfo_free(cms);
    return ok;
}

TEST_F(CadesFlow, ContainersVerifyWithOpenSsl) {
    struct Case { bool qualified; const char* signatureOid; const char* cert; };
    const Case cases[] = {{true, "1.2.840.10045.4.3.2", "sig"}, {false, "1.2.840.113549.1.1.1", "ekey"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        std::string b64 = signDocument(c.qualified);
        ASSERT_FALSE(b64.empty());
        qcms::CadesSignature signature(b64);
        Bytes der = signature.getBytes();
        std::string why;
        EXPECT_TRUE(opensslVerifies(der, document, card.casPath(), why)) << why;
        Bytes other = document;
        other.back() ^= 1;
        EXPECT_FALSE(opensslVerifies(der, other, card.casPath(), why)) << "another document";

        const unsigned char* p = der.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(cms, nullptr);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
        ASSERT_NE(si, nullptr);
        // The five signed attributes, in DER order of their encodings.
        const char* attrs[] = {"0.4.0.1733.2.1", "1.2.840.113549.1.9.3", "1.2.840.113549.1.9.5", "1.2.840.113549.1.9.4",
                               "1.2.840.113549.1.9.16.2.47"};
        ASSERT_EQ(CMS_signed_get_attr_count(si), 5);
        for (int i = 0; i < 5; ++i) {
            char text[64];
            OBJ_obj2txt(text, sizeof text, X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i)), 1);
            EXPECT_STREQ(text, attrs[i]);
        }
        X509_ALGOR* digestAlg = nullptr;
        X509_ALGOR* sigAlg = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, &sigAlg);
        char text[64];
        OBJ_obj2txt(text, sizeof text, sigAlg->algorithm, 1);
        EXPECT_STREQ(text, c.signatureOid);
        // Root, intermediate, then the signer.
        STACK_OF(X509)* certs = CMS_get1_certs(cms);
        ASSERT_EQ(sk_X509_num(certs), 3);
        const char* order[] = {"root", "inter", c.cert};
        for (int i = 0; i < 3; ++i) {
            X509Holder expected;
            expected.loadText(testutil::slurp(card.certPath(order[i])));
            EXPECT_EQ(X509_cmp(sk_X509_value(certs, i), expected.get()), 0) << order[i];
        }
        sk_X509_pop_free(certs, X509_free);
        CMS_ContentInfo_free(cms);
        EXPECT_EQ(signature.toHex().size(), der.size() * 2);
    }
}

TEST_F(CadesFlow, FailuresGiveNoContainer) {
    EXPECT_EQ(signDocument(true, 1), "") << "slot index beyond the list";
    // Only a SHA-256 digest is ever put before the card.
    for (size_t n : {0, 20, 31, 33, 64}) EXPECT_EQ(qcms::getSignature(base64Encode(Bytes(n, 7)), true, token(), 0), "") << n;
    // A card that refuses to sign (SoftHSM cannot be made to).
    card.addConfigLine("fault = sign-refused");
    token().destroy();
    p11.reset();
    EXPECT_EQ(signDocument(true), "");
    EXPECT_EQ(signDocument(false), "");
}

// Cards as they come: a certificate over 6 KB among many keys whose labels share a
// prefix, and a chain of four RSA-4096 CAs. Each signs with its own key, whole chain on board.
TEST(CadesFlowCards, UnusualCardsSignWithTheRightKey) {
    struct Case { const char* option; size_t certificates; };
    for (const Case& c : {Case{"--crowded", 3}, Case{"--long-chain", 5}}) {
        SCOPED_TRACE(c.option);
        testutil::DemoToken card({c.option});
        ASSERT_TRUE(card.ok()) << card.log();
        ASSERT_TRUE(TrustStore::instance().loadFile(card.casPath()));
        acPKCS11 p11;
        std::vector<SlotEntry*> slots;
        ASSERT_TRUE(p11.GetSlots(slots));
        const Bytes document{'x'};
        Bytes digest;
        computeDigest(document, digest, HashSHA256, false);
        for (bool qualified : {true, false}) {
            std::string b64 = qcms::getSignature(base64Encode(digest), qualified, p11, 0);
            ASSERT_FALSE(b64.empty()) << (qualified ? "qualified" : "advanced");
            Bytes der = qcms::CadesSignature(b64).getBytes();
            std::string why;
            EXPECT_TRUE(opensslVerifies(der, document, card.casPath(), why)) << why;
            const unsigned char* p = der.data();
            CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
            ASSERT_NE(cms, nullptr);
            STACK_OF(X509)* certs = CMS_get1_certs(cms);
            EXPECT_EQ(static_cast<size_t>(sk_X509_num(certs)), c.certificates);
            sk_X509_pop_free(certs, X509_free);
            CMS_ContentInfo_free(cms);
        }
        p11.destroy();
    }
}

TEST(Signature, TextForms) {
    qcms::Signature empty, bytes(Bytes{0x0A, 0xFF});
    EXPECT_EQ(empty.toHex(), "");
    EXPECT_EQ(bytes.toHex(), "0AFF");
    EXPECT_EQ(qcms::CadesSignature(bytes.toBase64()), bytes);
    EXPECT_NE(empty, bytes);
    EXPECT_TRUE(qcms::CadesSignature("").empty());
}

} // namespace
