#include "token/Digest.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tarvik;

namespace {
std::string hex(const std::vector<unsigned char>& v) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : v) { s += d[c >> 4]; s += d[c & 15]; }
    return s;
}
const std::vector<unsigned char> abc{'a', 'b', 'c'};
}

TEST(Digest, EveryCodeGivesTheKnownDigestOfAbc) {
    struct Case { int32_t code; const char* hex; } cases[] = {
        {0, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {1, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {2, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {4, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {5, "900150983cd24fb0d6963f7d28e17f72"},
        {6, "a448017aaf21d8525fc10ae87aa6729d"},
        {8, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7"},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> out;
        ASSERT_TRUE(computeDigest(abc, out, c.code, false)) << c.code;
        EXPECT_EQ(hex(out), c.hex) << c.code;
    }
}

TEST(Digest, DigestInfoPrefixOnlyWhereDefined) {
    struct Case { int32_t code; size_t withInfo; } cases[] = {
        {0, 35}, {1, 35}, {2, 28}, {3, 51}, {4, 83}, {5, 16}, {6, 16}, {8, 67}};
    for (const auto& c : cases) {
        std::vector<unsigned char> out;
        ASSERT_TRUE(computeDigest(abc, out, c.code, true));
        EXPECT_EQ(out.size(), c.withInfo) << c.code;
    }
    std::vector<unsigned char> out;
    ASSERT_TRUE(computeDigest(abc, out, 3, true));
    EXPECT_EQ(hex(std::vector<unsigned char>(out.begin(), out.begin() + 19)),
              "3031300d060960864801650304020105000420");
}

TEST(Digest, PrefixGoesInFrontOfExistingContent) {
    std::vector<unsigned char> out{0xAA};
    ASSERT_TRUE(computeDigest(abc, out, 0, true));
    ASSERT_EQ(out.size(), 15u + 1 + 20);
    EXPECT_EQ(out[0], 0x30);
    EXPECT_EQ(out[15], 0xAA);
}

TEST(Digest, RefusesUnknownCodesAndEmptyInput) {
    for (int32_t code : {7, -1, 9, 1000}) {
        std::vector<unsigned char> out;
        EXPECT_FALSE(computeDigest(abc, out, code, true)) << code;
        EXPECT_TRUE(out.empty());
    }
    std::vector<unsigned char> out;
    EXPECT_FALSE(computeDigest({}, out, 3, false));
}
