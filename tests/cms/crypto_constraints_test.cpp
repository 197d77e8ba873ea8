// The table of algorithms over time (cms/CryptoConstraints.def).
#include "cms/CryptoConstraints.h"

#include "cms/TestPki.h"

#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include <ctime>

namespace {
using Tarvik::constraints::Answer;

int64_t day(int y, int m, int d) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    return timegm(&tm);
}

struct Case {
    const char* algorithm;
    int bits;
    int64_t at;
    bool counts;
};

TEST(CryptoConstraints, AlgorithmsAndKeySizesOverTime) {
    const Case cases[] = {
        {"sha1", 0, day(2009, 12, 31), true},
        {"sha1", 0, day(2010, 1, 1), false},  // the first day it no longer counts
        {"sha256", 0, day(2090, 1, 1), true},
        {"md5", 0, day(2004, 1, 1), true},
        {"md5", 0, day(2020, 1, 1), false},
        {"rsa", 1024, day(2009, 6, 1), true},
        {"rsa", 1024, day(2012, 6, 1), false},
        {"rsa", 1899, day(2012, 6, 1), false},  // below 1900 the 1024 row holds
        {"rsa", 2048, day(2025, 12, 31), true},
        {"rsa", 2048, day(2026, 1, 1), false},
        {"rsa", 3072, day(2090, 1, 1), true},
        {"rsa", 512, day(1999, 1, 1), false},  // smaller than every row: never counted
        {"ec", 256, day(2090, 1, 1), true},
        {"ec", 224, day(2026, 1, 1), false},
        {"ec", 192, day(2012, 1, 1), false},
        {"ed25519", 0, day(2090, 1, 1), true},
        {"whirlpool", 0, day(2000, 1, 1), false},  // not in the table: never counts
    };
    for (const Case& c : cases) {
        Answer a = Tarvik::constraints::check(c.algorithm, c.bits, c.at);
        EXPECT_EQ(a.counts, c.counts) << c.algorithm << " " << c.bits << " at " << c.at << ": " << a.reason;
        EXPECT_EQ(a.reason.empty(), c.counts) << c.algorithm;
    }
    Answer sha1 = Tarvik::constraints::check("sha1", 0, day(2020, 1, 1));
    EXPECT_EQ(sha1.until, day(2010, 1, 1));
    EXPECT_NE(sha1.reason.find("2010-01-01"), std::string::npos) << sha1.reason;
}

TEST(CryptoConstraints, KeysDigestsAndCertificateSignaturesFromOpenSsl) {
    const int64_t now = day(2024, 6, 1);
    EXPECT_TRUE(Tarvik::constraints::digest(NID_sha256, now).counts);
    EXPECT_FALSE(Tarvik::constraints::digest(NID_sha1, now).counts);
    EXPECT_FALSE(Tarvik::constraints::digest(NID_undef, now).counts);

    testpki::Key ec = testpki::ecKey();
    testpki::Key rsa1024(EVP_RSA_gen(1024));
    ASSERT_TRUE(ec && rsa1024);
    Answer ecAnswer = Tarvik::constraints::key(ec.get(), now);
    EXPECT_TRUE(ecAnswer.counts) << ecAnswer.reason;
    EXPECT_EQ(ecAnswer.what, "ec 256 Bit");
    Answer small = Tarvik::constraints::key(rsa1024.get(), now);
    EXPECT_FALSE(small.counts);
    EXPECT_EQ(small.what, "rsa 1024 Bit");

    // A certificate's signature: the issuer's key and the digest it signed with.
    testpki::Cert ca = testpki::makeCert({"CA", -3600, 86400, true, {}, {}}, ec.get(), nullptr, ec.get());
    testpki::Cert byEc = testpki::makeCert({"Leaf", -3600, 86400, false, {}, {}}, rsa1024.get(), ca.get(), ec.get());
    testpki::Cert byRsa = testpki::makeCert({"Self", -3600, 86400, false, {}, {}}, rsa1024.get(), nullptr, rsa1024.get());
    EXPECT_TRUE(Tarvik::constraints::certificateSignature(byEc.get(), ca.get(), now).counts);
    EXPECT_FALSE(Tarvik::constraints::certificateSignature(byRsa.get(), byRsa.get(), now).counts);
}

} // namespace
