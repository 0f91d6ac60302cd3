/*
 * Checks that ky::parseComparison() maps six comparison names and their symbols to the numbers 0
 * to 5, and that refused text leaves the caller's number untouched.
 */
#include "ky/Comparison.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Comparison, AcceptsNamesAndSymbolsInAnyCase) {
    struct Case {
        const char* text;
        int number;
    } cases[] = {
        {"Greater", 0},     {">", 0},  {"GREATER", 0},   {"GreaterOrEqual", 1}, {"greaterorequal", 1},
        {">=", 1},          {"Equal", 2}, {"==", 2},     {"LessOrEqual", 3},    {"<=", 3},
        {"Less", 4},        {"<", 4},  {"lESS", 4},      {"NotEqual", 5},       {"!=", 5},
    };
    for (const Case& c : cases) {
        int out = -1;
        EXPECT_TRUE(ky::parseComparison(c.text, out)) << c.text;
        EXPECT_EQ(out, c.number) << c.text;
    }
}

TEST(Comparison, RejectsAnythingElseAndLeavesOutAlone) {
    // Near misses: stray blanks, a swapped symbol, and names one letter short or long.
    const char* bad[] = {"Greater ", " Greater", "=>", "=", "<>", "Greate", "GreaterOrEqualX", "", "!"};
    for (const char* text : bad) {
        int out = 42;
        EXPECT_FALSE(ky::parseComparison(text, out)) << text;
        EXPECT_EQ(out, 42) << text;
    }
    // A range is compared by its length, not up to a terminator.
    std::string padded = "LessOrEqual";
    int out = -1;
    // Four characters of "LessOrEqual" are "Less", number 4; reading on to the terminator would
    // give 3.
    EXPECT_TRUE(ky::parseComparison(ky::StringRange(padded.data(), 4), out));
    EXPECT_EQ(out, 4);
}

}  // namespace
