/*
 * Table tests for turning a double into an int32_t and for adding milliseconds to an int32_t time,
 * at and beyond the limits, where a plain cast or addition would be undefined.
 */
#include "ky/Saturate.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(Saturate, Int32TruncatesInRangeAndSaturatesBeyond)
{
    struct Case {
        double value;
        int32_t expected;
    };
    const Case cases[] = {
        {0.0, 0},          {-0.0, 0},          {2.9, 2},           {-2.9, -2},
        {2147483646.9, 2147483646}, {2147483647.0, kMax}, {2147483647.5, kMax},
        {-2147483648.0, kMin}, {-2147483648.9, kMin}, {-2147483647.9, -2147483647},
        {1e30, kMax},      {-1e30, kMin},      {kInf, kMax},       {-kInf, kMin},
        {double(std::numeric_limits<float>::max()), kMax},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ky::saturatingInt32(c.value), c.expected) << c.value;
    // NaN is neither above nor below the range, so no limit fits it: the result is 0 unless the
    // caller passes a fallback.
    EXPECT_EQ(ky::saturatingInt32(kNaN), 0);
    EXPECT_EQ(ky::saturatingInt32(kNaN, 17), 17);
}

TEST(Saturate, AddMsNeverWrapsIntoThePast)
{
    struct Case {
        int32_t time;
        double ms;
        int32_t expected;
    };
    // The milliseconds are truncated before the addition: 1000 with -250.7 gives 1000 - 250 = 750,
    // while truncating the sum 749.3 would give 749. NaN leaves the time unchanged.
    const Case cases[] = {
        {1000, 250.7, 1250},   {1000, -250.7, 750},  {kMax - 5, 5.0, kMax}, {kMax - 5, 6.0, kMax},
        {2000000000, 2e9, kMax}, {100, 1e33, kMax},  {100, kInf, kMax},     {100, -kInf, kMin},
        {-5, -2147483647.0, kMin}, {100, kNaN, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ky::addMsSaturated(c.time, c.ms), c.expected) << c.time << " + " << c.ms;
}

}  // namespace
