#include "ky/UInt128.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(UInt128, ParsesEachBase) {
    struct Case {
        const char* text;
        uint64_t lo, hi;
    } cases[] = {
        {"", 0, 0},
        {"0", 0, 0},
        {"7", 7, 0},
        {"0x", 0, 0},  // a marker with no digits keeps the lead digit
        {"0b", 0, 0},
        {"7x", 7, 0},
        {"0b101", 5, 0},
        {"0xff", 255, 0},
        {"0xFF", 255, 0},
        {"0x1F", 31, 0},
        {"1x1F", 287, 0},  // the lead digit stays part of the value
        {"1b11", 7, 0},
        {"0123", 123, 0},
        {"18446744073709551615", ~0ull, 0},
        {"18446744073709551616", 0, 1},
        {"0x80000000000000000000000000000001", 1, 0x8000000000000000ull},
        // 2^128 and 2^128 + 1 wrap without a report.
        {"340282366920938463463374607431768211456", 0, 0},
        {"340282366920938463463374607431768211457", 1, 0},
    };
    for (const Case& c : cases) {
        ky::UInt128 v = ky::parseUInt128(c.text);
        EXPECT_EQ(v.lo, c.lo) << c.text;
        EXPECT_EQ(v.hi, c.hi) << c.text;
    }
    EXPECT_EQ(ky::parseUInt128(nullptr), ky::UInt128{});
}

TEST(UInt128, RejectsNonDigitsWithTheWholeText) {
    const char* bad[] = {"-1", "+1", " 1", "12 ", "0x1g", "0X1", "0B1", "0b102", "1a", "x1", "0xx"};
    for (const char* text : bad) {
        try {
            ky::parseUInt128(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

TEST(UInt128, ArithmeticWraps) {
    using U = ky::UInt128;
    // Low half first; braces, not parentheses, for an aggregate (C++20's
    // parenthesised aggregate initialisation is not in every compiler here).
    auto u = [](uint64_t lo, uint64_t hi) { return U{lo, hi}; };
    const U max{~0ull, ~0ull};
    const U one{1, 0};
    EXPECT_EQ(max * max, one);
    EXPECT_EQ(max + one, U{});
    EXPECT_EQ(u(~0ull, 0) + one, u(0, 1));
    // (2^64 + 3)(2^64 + 5) = 2^128 + 8 * 2^64 + 15.
    EXPECT_EQ(u(3, 1) * u(5, 1), u(15, 8));
    // The carry out of the low product lands in the high half.
    EXPECT_EQ(u(1ull << 63, 0) * u(4, 0), u(0, 2));
}

}  // namespace
