// The repair readers' models on tiny inputs: what each takes for a definition.
#include "pdf/RepairModels.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tarvik::qseal::repair;

namespace {

int64_t definedAt(const Scan& s, int64_t n) {
    const auto it = s.defs.find(n);
    return it == s.defs.end() ? -1 : it->second.at;
}

Scan lines(const std::string& s) { return lineScan(s.data(), s.data() + s.size(), nullptr); }
Scan tokens(const std::string& s, StreamEnd mode) { return tokenScan(s.data(), s.data() + s.size(), mode, nullptr, nullptr); }

} // namespace

// Object 2, where each model finds it (-1: nowhere).
TEST(RepairModels, WhereEachModelFindsADefinition) {
    const std::string obj1 = "1 0 obj\n";
    const std::string x254(254, 'x');
    struct Case {
        const char* name;
        std::string text;
        int64_t line, tokens, search;
    };
    const Case cases[] = {
        {"plain", obj1 + "<<>>\nendobj\n2 0 obj\n<<>>\nendobj\n", 20, 20, 20},
        {"in a literal string", obj1 + "(a\n2 0 obj)\nendobj\n", 11, -1, -1},
        {"in stream data", obj1 + "<</Length 9>>stream\n2 0 obj\n\nendstream\nendobj\n", 28, -1, -1},
        {"behind endstream in stream data", obj1 + "<</Length 26>>stream\nq endstream 2 0 obj <<>> Q\nendstream\nendobj\n", -1, -1,
         41},
        {"behind a short /Length", obj1 + "<</Length 2>>stream\nq endstream 2 0 obj <<>> Q\nendstream\nendobj\n", -1, 40, 40},
        {"at a 255-byte cut", obj1 + "(" + x254 + "2 0 obj)\nendobj\n", 8 + 255, -1, -1},
        {"a byte after a 255-byte cut", obj1 + "(" + x254 + "x2 0 obj)\nendobj\n", -1, -1, -1},
        {"a number ending its line", obj1 + "<<>>\nendobj\n2\n0 obj\n<<>>\nendobj\n", 20, 20, 20},
        {"after leading spaces", obj1 + "<<>>\nendobj\n \t2 0 obj\n<<>>\nendobj\n", 22, 22, 22},
        {"after a NUL on its line", obj1 + "<<>>\nendobj\n" + std::string(1, '\0') + "2 0 obj\n<<>>\nendobj\n", -1, 21, 21},
        {"with a lower generation after a higher one", obj1 + "(\n2 1 obj)\nendobj\n2 0 obj\n<<>>\nendobj\n", 10, 26, 26},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(definedAt(lines(c.text), 2), c.line) << c.name;
        EXPECT_EQ(definedAt(tokens(c.text, StreamEnd::Length), 2), c.tokens) << c.name;
        EXPECT_EQ(definedAt(tokens(c.text, StreamEnd::Search), 2), c.search) << c.name;
    }
}

TEST(RepairModels, UnendedStringsAndStreamsAreDamage) {
    const Scan string = tokens("1 0 obj\n(never closed\n2 0 obj\n", StreamEnd::Length);
    EXPECT_TRUE(string.damaged);
    EXPECT_EQ(string.damagedAt, 8);
    const Scan data = tokens("1 0 obj\n<</Length 99>>stream\nabc", StreamEnd::Search);
    EXPECT_TRUE(data.damaged);
    EXPECT_EQ(data.damagedAt, 29);
    // Object 0 heads the free list; the line reader never takes it for a definition.
    EXPECT_TRUE(lines("0 0 obj\n<<>>\nendobj\n").defs.empty());
    EXPECT_EQ(lines("\n9000000000 0 obj\n").highest, -1);  // too large for the reader's number
}
