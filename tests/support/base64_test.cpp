#include "support/Base64.h"

#include <gtest/gtest.h>

using namespace Tarvik;

namespace {
std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }
}

TEST(Base64, EncodeLinesOf76) {
    EXPECT_EQ(base64Encode(bytes("abc")), "YWJj");
    EXPECT_EQ(base64Encode({}), "");
    std::string e57 = base64Encode(std::vector<unsigned char>(57, 'x'));
    EXPECT_EQ(e57.size(), 76u);
    EXPECT_EQ(e57.find("\r\n"), std::string::npos);
    std::string e58 = base64Encode(std::vector<unsigned char>(58, 'x'));
    ASSERT_EQ(e58.size(), 76u + 2 + 4);
    EXPECT_EQ(e58.substr(76, 2), "\r\n");
    std::string e114 = base64Encode(std::vector<unsigned char>(114, 'x'));
    ASSERT_EQ(e114.size(), 76u * 2 + 2);
    EXPECT_EQ(e114.substr(76, 2), "\r\n");
    EXPECT_NE(e114.back(), '\n');
}

TEST(Base64, DecodeIgnoresWhiteSpace) {
    for (const char* t : {"YWJj", " Y W J j ", "YW\tJj", "YW\r\nJj\n", "\vYWJj\f"})
        EXPECT_EQ(base64Decode(t), bytes("abc")) << t;
    EXPECT_TRUE(base64Decode("").empty());
    EXPECT_TRUE(base64Decode(" \r\n").empty());
    EXPECT_TRUE(base64Decode("!!!!").empty());
}

TEST(Base64, RoundTripAllByteValues) {
    std::vector<unsigned char> all;
    for (int r = 0; r < 7; ++r)
        for (int i = 0; i < 256; ++i) all.push_back(static_cast<unsigned char>(i));
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
    EXPECT_EQ(base64DecodeTable(base64Encode(all)), all);
}

TEST(Base64, TableDecoder) {
    struct Case { const char* in; std::vector<unsigned char> out; } cases[] = {
        {"YW\r\nJj", bytes("abc")},
        {"YW Jj", {}},
        {"YWJ", bytes("ab")},
        {"YW", bytes("a")},
        {"Y", {0x60}},
        {"YW=Jj", bytes("abc")},
        {"YWJj\xc3\xa4", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(base64DecodeTable(c.in), c.out) << c.in;
}
