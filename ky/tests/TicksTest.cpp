#include "ky/Ticks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

TEST(TicksTest, ConversionsAreExactForLargeCounts) {
    const std::int64_t f = ky::tickFrequency();
    ASSERT_GT(f, 0);
    EXPECT_DOUBLE_EQ(ky::ticksToSeconds(f * 3 / 2), 1.5);
    EXPECT_DOUBLE_EQ(ky::ticksToMilliseconds(f / 4), 250);
    EXPECT_EQ(ky::secondsToTicks(2.0), 2 * f);
    EXPECT_EQ(ky::millisecondsToTicks(500), f / 2);
    // A year of ticks times 1e9 would overflow a naive product.
    const std::int64_t year = f * 86400 * 365;
    EXPECT_EQ(ky::ticksToNanoseconds(year + f / 1000), 86400LL * 365 * 1000000000 + 1000000);
    EXPECT_EQ(ky::ticksToNanoseconds(f * 7 + 3 * f / 10), 7300000000LL);

    // Out-of-range and NaN inputs saturate instead of being undefined.
    EXPECT_EQ(ky::secondsToTicks(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ky::secondsToTicks(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(ky::millisecondsToTicks(std::nan("")), 0);
    EXPECT_EQ(ky::secondsToTicks(-0.5), -f / 2);

    const std::int64_t a = ky::tickCount();
    const std::int64_t b = ky::tickCount();
    EXPECT_LE(a, b);
}

TEST(TicksTest, WriteDurationPicksUnitAtTheRoundingEdge) {
    struct Case {
        double seconds;
        double multiplier;
        const char* text;
    };
    const Case cases[] = {
        {1.5, 1, "1.50 sec"},
        {0.9996, 1, "1.00 sec"},
        {0.5, 1, "500. msec"},
        {0.000123, 1, "123. usec"},
        {0.000002, 1, "2.00 usec"},
        {0.0009996, 1, "1.00 msec"},
        {12.0, 0.25, "3.00 sec"},
        {250, 1, "250. sec"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        out.precision(9);
        out << std::fixed;
        ky::writeDuration(out, ky::secondsToTicks(c.seconds), c.multiplier);
        EXPECT_EQ(out.str(), c.text) << c.seconds;
        // The caller's formatting survives.
        std::ostringstream expected;
        expected.precision(9);
        expected << std::fixed << 1.5;
        out.str("");
        out << 1.5;
        EXPECT_EQ(out.str(), expected.str());
    }
}

}  // namespace
