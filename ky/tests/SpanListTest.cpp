/*
 * Checks subtract and intersect on SpanList, whose bounds are start and end pairs of half-open
 * column intervals in ascending order. Tables fix the edge cases, then random lists are compared
 * with a bit set holding one bit per column. The bits cannot show whether touching intervals were
 * merged, so isNormalised is checked as well.
 */
#include "ky/SpanList.h"

#include "ky/Random.h"

#include <gtest/gtest.h>

#include <bitset>

namespace {

using ky::SpanList;

// Columns -32 .. 31 as a bit set, the model the lists are checked against.
constexpr int kLo = -32, kHi = 32;
using Model = std::bitset<kHi - kLo>;

// Column x is bit x + 32, so -32 is bit 0 and 31 is bit 63.
Model toModel(const SpanList& s) {
    Model m;
    for (size_t i = 0; i + 1 < s.bounds.size(); i += 2)
        for (int x = s.bounds[i]; x < s.bounds[i + 1]; ++x)
            m.set(size_t(x - kLo));
    return m;
}

// Bounds must rise strictly, which rules out empty intervals and touching ones alike: {0, 5, 5,
// 10} fails on the repeated 5.
bool isNormalised(const SpanList& s) {
    if (s.bounds.size() % 2 != 0)
        return false;
    for (size_t i = 1; i < s.bounds.size(); ++i)
        if (s.bounds[i] <= s.bounds[i - 1])
            return false;
    return true;
}

// The next start is at least end + 1, so intervals never touch and the list is normalised as
// built. The first end is at most -23, so the list is never empty.
SpanList randomList(ky::Random& rng) {
    SpanList s;
    int x = kLo + int(rng.next() % 4);
    while (true) {
        int start = x, end = start + 1 + int(rng.next() % 6);
        if (end > kHi - 1)
            break;
        s.bounds.push_back(start);
        s.bounds.push_back(end);
        x = end + 1 + int(rng.next() % 6);
    }
    return s;
}

TEST(SpanList, SubtractCases) {
    struct Case {
        SpanList in;
        int32_t x0, x1;
        SpanList want;
    } cases[] = {
        {{0, 10}, 0, 10, {}},
        {{0, 10}, 5, 10, {0, 5}},
        {{0, 10}, 0, 5, {5, 10}},
        {{0, 10}, 3, 5, {0, 3, 5, 10}},
        {{0, 10}, 10, 20, {0, 10}},
        {{0, 10}, -5, 0, {0, 10}},
        {{0, 5, 8, 10}, 5, 8, {0, 5, 8, 10}},
        {{0, 5, 8, 10}, 3, 9, {0, 3, 9, 10}},
        {{0, 5, 8, 10}, -1, 11, {}},
        {{0, 5, 8, 10, 20, 30}, 4, 25, {0, 4, 25, 30}},
        {{}, 0, 10, {}},
        {{0, 10}, 5, 5, {0, 10}},  // empty range
        {{0, 10}, 7, 3, {0, 10}},  // reversed range removes nothing
    };
    for (const Case& c : cases) {
        SpanList s = c.in;
        s.subtract(c.x0, c.x1);
        EXPECT_EQ(s.bounds, c.want.bounds) << "[" << c.x0 << ", " << c.x1 << ")";
    }
}

TEST(SpanList, IntersectCases) {
    struct Case {
        SpanList a, b, want;
    } cases[] = {
        {{0, 10}, {5, 15}, {5, 10}},
        {{5, 15}, {0, 10}, {5, 10}},
        {{0, 5, 5, 10}, {0, 10}, {0, 10}},  // touching intervals merge
        {{0, 10}, {0, 5, 5, 10}, {0, 10}},
        {{0, 10}, {}, {}},
        {{}, {0, 10}, {}},
        {{0, 5}, {5, 10}, {}},  // touching only at a boundary
        {{5, 10}, {0, 5}, {}},
        {{0, 10}, {0, 10}, {0, 10}},
        {{0, 3, 6, 9, 12, 15}, {2, 13}, {2, 3, 6, 9, 12, 13}},
    };
    for (const Case& c : cases) {
        SpanList r = SpanList::intersect(c.a, c.b);
        EXPECT_EQ(r.bounds, c.want.bounds);
        // Must hold even where an input such as {0, 5, 5, 10} is not normalised itself.
        EXPECT_TRUE(isNormalised(r));
    }
}

TEST(SpanList, AgreesWithBitSetModel) {
    ky::Random rng(42);
    for (int round = 0; round < 500; ++round) {
        SpanList a = randomList(rng), b = randomList(rng);
        SpanList both = SpanList::intersect(a, b);
        ASSERT_TRUE(isNormalised(both)) << round;
        ASSERT_EQ(toModel(both), toModel(a) & toModel(b)) << round;

        int x0 = kLo + int(rng.next() % (kHi - kLo));
        int x1 = x0 + 1 + int(rng.next() % 12);
        // A start of 31 with a length of 12 would end at 43, and clearing those columns would run
        // past the model's last bit.
        if (x1 > kHi)
            x1 = kHi;
        // Taken before subtract changes the list in place.
        Model want = toModel(a);
        for (int x = x0; x < x1; ++x)
            want.reset(size_t(x - kLo));
        a.subtract(x0, x1);
        ASSERT_TRUE(isNormalised(a)) << round;
        ASSERT_EQ(toModel(a), want) << round << ": [" << x0 << ", " << x1 << ")";
    }
}

}  // namespace
