// The trust store with certificates made at test time.

#include "cms/TrustStore.h"
#include "common/TempDir.h"
#include "tests/cms/TestPki.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace Tarvik;

namespace {

struct Pki {
    testpki::Key rootKey = testpki::ecKey(), interKey = testpki::ecKey(), renewedKey = testpki::ecKey(),
                 leafKey = testpki::ecKey();
    testpki::Cert root = testpki::makeCert({"Root", -3600, 86400, true, {}}, rootKey.get(), nullptr, nullptr);
    testpki::Cert expired = testpki::makeCert({"Inter", -86400, -1, true, {}}, interKey.get(), root.get(), rootKey.get());
    testpki::Cert inter = testpki::makeCert({"Inter", -3600, 86400, true, {}}, interKey.get(), root.get(), rootKey.get());
    testpki::Cert renewed = testpki::makeCert({"Inter", -3600, 86400, true, {2}}, renewedKey.get(), root.get(), rootKey.get());
    testpki::Cert leaf = testpki::makeCert({"Leaf", -3600, 86400, false, {}}, leafKey.get(), inter.get(), interKey.get());
    testpki::Cert leafOfRenewed =
        testpki::makeCert({"Leaf", -3600, 86400, false, {}}, leafKey.get(), renewed.get(), renewedKey.get());
};

std::vector<const X509*> chainOf(const TrustStore& store, const X509* c, bool& complete) {
    std::vector<const X509*> out;
    complete = store.buildChain(c, out);
    return out;
}

TEST(TrustStore, ChainsWithEveryLinkChecked) {
    Pki pki;
    struct Case {
        const char* name;
        std::vector<const X509*> stored;
        const X509* subject;
        std::vector<const X509*> chain;
        bool complete;
    };
    const Case cases[] = {
        {"all present", {pki.root.get(), pki.inter.get()}, pki.leaf.get(), {pki.inter.get(), pki.root.get()}, true},
        {"root missing", {pki.inter.get()}, pki.leaf.get(), {pki.inter.get()}, false},
        {"intermediate missing", {pki.root.get()}, pki.leaf.get(), {}, false},
        {"expired intermediate is skipped", {pki.root.get(), pki.expired.get(), pki.inter.get()}, pki.leaf.get(),
         {pki.inter.get(), pki.root.get()}, true},
        {"only an expired intermediate", {pki.root.get(), pki.expired.get()}, pki.leaf.get(), {}, false},
        {"renewed intermediate with the same name", {pki.root.get(), pki.inter.get(), pki.renewed.get()},
         pki.leafOfRenewed.get(), {pki.renewed.get(), pki.root.get()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrustStore store;
        for (const X509* s : c.stored) ASSERT_TRUE(store.addCertificate(s));
        bool complete = false;
        std::vector<const X509*> got = chainOf(store, c.subject, complete);
        EXPECT_EQ(complete, c.complete);
        ASSERT_EQ(got.size(), c.chain.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(X509_cmp(got[i], c.chain[i]), 0) << i;
    }
}

TEST(TrustStore, VerifyCertShellModelBoundsAreInclusive) {
    Pki pki;
    int64_t notBefore = asn1TimeToEpoch(X509_get0_notBefore(pki.inter.get()));
    int64_t notAfter = asn1TimeToEpoch(X509_get0_notAfter(pki.inter.get()));
    EXPECT_TRUE(TrustStore::VerifyCert(pki.leaf.get(), pki.inter.get(), notBefore));
    EXPECT_TRUE(TrustStore::VerifyCert(pki.leaf.get(), pki.inter.get(), notAfter));
    EXPECT_FALSE(TrustStore::VerifyCert(pki.leaf.get(), pki.inter.get(), notAfter + 1));
    EXPECT_FALSE(TrustStore::VerifyCert(pki.leaf.get(), pki.inter.get(), notBefore - 1));
    // Same name, other key: the signature decides.
    EXPECT_FALSE(TrustStore::VerifyCert(pki.leaf.get(), pki.renewed.get()));
    EXPECT_FALSE(TrustStore::VerifyCert(pki.leaf.get(), pki.root.get()));
    EXPECT_FALSE(TrustStore::VerifyCert(nullptr, pki.root.get()));
}

TEST(TrustStore, CrossSignedCycleEnds) {
    testpki::Key aKey = testpki::ecKey(), bKey = testpki::ecKey(), leafKey = testpki::ecKey();
    testpki::Cert bSelf = testpki::makeCert({"B", -3600, 86400, true, {}}, bKey.get(), nullptr, nullptr);
    testpki::Cert a = testpki::makeCert({"A", -3600, 86400, true, {}}, aKey.get(), bSelf.get(), bKey.get());
    testpki::Cert b = testpki::makeCert({"B", -3600, 86400, true, {}}, bKey.get(), a.get(), aKey.get());
    testpki::Cert leaf = testpki::makeCert({"Leaf", -3600, 86400, false, {}}, leafKey.get(), a.get(), aKey.get());
    TrustStore store;
    store.addCertificate(a.get());
    store.addCertificate(b.get());
    bool complete = true;
    std::vector<const X509*> got = chainOf(store, leaf.get(), complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(got.size(), 2u);
}

TEST(TrustStore, LoadFile) {
    Pki pki;
    testutil::TempDir dir;
    const std::string root = testpki::pem(pki.root.get()), inter = testpki::pem(pki.inter.get()),
                      renewed = testpki::pem(pki.renewed.get());
    auto crlf = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    auto retag = [](std::string s) {
        s.replace(s.find("BEGIN CERTIFICATE"), 17, "BEGIN TRUSTED CERTIFICATE");
        return s;
    };
    std::string damaged = inter;
    damaged[damaged.find('\n') + 5] = '!';
    std::string truncated = inter.substr(0, inter.find("-----END"));
    struct Case { const char* name; std::string text; bool result; size_t stored; };
    const Case cases[] = {
        {"LF", "subject=/CN=Root\n" + root + "# comment\n" + inter, true, 2},
        {"CR LF", crlf("subject=/CN=Root\n" + root + "# comment\n" + inter), true, 2},
        {"trusted block closed by END CERTIFICATE", retag(root) + inter, true, 2},
        {"damaged second block", root + damaged + renewed, false, 1},
        {"ends inside a block", root + truncated, false, 1},
        {"empty file", "", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "CAs.pem";
        testutil::spit(path, c.text);
        TrustStore store;
        EXPECT_EQ(store.loadFile(path), c.result);
        EXPECT_EQ(store.size(), c.stored);
    }
    TrustStore store;
    EXPECT_FALSE(store.loadFile(dir / "missing.pem"));
    // The same file loaded again (every run does) adds nothing.
    testutil::spit(dir / "twice.pem", root);
    EXPECT_TRUE(store.loadFile(dir / "twice.pem"));
    EXPECT_TRUE(store.loadFile(dir / "twice.pem"));
    EXPECT_EQ(store.size(), 1u);
}

TEST(TrustStore, TimeConversion) {
    struct Case { const char* text; int type; int64_t seconds; bool ok; };
    const Case cases[] = {
        {"491231235959Z", V_ASN1_UTCTIME, 2524607999, true},
        {"700101000000Z", V_ASN1_UTCTIME, 0, true},
        {"500101000000Z", V_ASN1_UTCTIME, -631152000, true},
        {"20500101000000Z", V_ASN1_GENERALIZEDTIME, 2524608000, true},
        {"240305070809+0100", V_ASN1_UTCTIME, 1709622489 - 3600, true},
        {"24030507Z", V_ASN1_UTCTIME, 0, false},
        {"2403050708XXZ", V_ASN1_UTCTIME, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASN1_TIME* t = ASN1_STRING_type_new(c.type);
        ASN1_STRING_set(t, c.text, -1);
        int64_t s = -1;
        EXPECT_EQ(asn1TimeToEpoch(t, s), c.ok);
        EXPECT_EQ(s, c.seconds);
        EXPECT_EQ(asn1TimeToEpoch(t), c.seconds);
        ASN1_STRING_free(t);
    }
}

} // namespace
