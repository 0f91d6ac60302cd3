/*
 * Checks the angle, curve and time helpers of the sim's tools by calling them directly, without
 * building a Sim or a world. Most tests walk a table of cases. Angles are in radians and live on
 * the half-open range from -pi to pi; the step where they wrap is the seam that most cases aim at.
 * The turn tests compare their results through wrapAngle, so they lean on the wrap test further
 * down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "history/HistoryWorld.h"
#include "history/LinearCurve.h"
#include "history/UnitHistory.h"
#include "sim/tools/SimTool.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDeg = 0.01745329238474369f;

// The angles and the rate are written in degrees and converted at the call; dt is in seconds.
struct TurnCase {
    const char* what;
    float currentDeg, desiredDeg, rangeDeg, rateDegPerS, dt;
    float expectedDeg;
};

TEST(SimToolTurn, StepsTowardTheDesiredAngleWithinRangeAndRate)
{
    // A range of 360 lets the axis cross the seam, a smaller one does not: with 179, going from
    // 170 to -170 means 340 degrees back through 0, which a rate of 1000 covers within the second.
    // In the last case 100 degrees per second for 0.1 s allows 10 of the 90 degrees.
    const TurnCase cases[] = {
        {"unlimited axis turns the short way through the seam", 170, -170, 360, 360, 1.0f, -170},
        {"the seam crossing is limited by the rate", 170, -170, 360, 10, 1.0f, 180},
        {"a limited axis holds at its range", 0, 120, 90, 1000, 1.0f, 90},
        {"a limited axis never takes the seam", 170, -170, 179, 1000, 1.0f, -170},
        {"a rate of 0 freezes the axis", 10, 50, 360, 0, 1.0f, 10},
        {"a range of 0 holds the axis at 0", 10, 50, 0, 1000, 1.0f, 0},
        {"a step shorter than the rate reaches the target", 0, 30, 360, 360, 0.1f, 30},
        {"a long step is cut to rate times dt", 0, 90, 360, 100, 0.1f, 10},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.what);
        float got = turnAngleStep(c.currentDeg * kDeg, c.desiredDeg * kDeg, c.rangeDeg * kDeg, c.rateDegPerS * kDeg,
                                  c.dt);
        // 180 degrees wraps to -180: compare on the circle.
        float diff = wrapAngle(got - c.expectedDeg * kDeg);
        EXPECT_NEAR(diff, 0.0f, 1e-4f) << "got " << got / kDeg << " degrees";
        EXPECT_GE(got, -kPi);
        EXPECT_LT(got, kPi);
    }
}

TEST(SimToolTurn, TwentyDegreesThroughTheSeamInSmallSteps)
{
    // 170 -> -170 at 40 degrees per second in 100 ms steps: five steps, never past 200 degrees of travel.
    float yaw = 170 * kDeg;
    int steps = 0;
    // The yaw goes 170, 174, 178, -178, -174, -170. The bound of 100 steps ends the loop if the
    // target is never reached.
    while (std::fabs(wrapAngle(yaw - (-170 * kDeg))) > 1e-5f && steps < 100) {
        float before = yaw;
        yaw = turnAngleStep(yaw, -170 * kDeg, 2 * kPi, 40 * kDeg, 0.1f);
        EXPECT_LE(std::fabs(wrapAngle(yaw - before)), 4 * kDeg + 1e-5f);
        ++steps;
    }
    EXPECT_EQ(steps, 5);
}

TEST(SimToolTurn, WrapKeepsAnglesInTheHalfOpenRange)
{
    const float cases[][2] = {{0, 0}, {kPi, -kPi}, {-kPi, -kPi}, {3 * kPi, -kPi}, {1.0f, 1.0f}, {-7.0f, -7.0f + 2 * kPi}};
    for (const auto& c : cases)
        EXPECT_NEAR(wrapAngle(c[0]), c[1], 1e-5f) << c[0];
}

struct Key {
    int32_t time;
    float value;
};

// Copies the keys in curve order. Two keys may share one time, which is how the curve stores a
// jump, so they must not be merged or sorted by time.
std::vector<Key> keysOf(const LinearCurve<float>& curve)
{
    std::vector<Key> out;
    for (const auto& k : curve.keys())
        out.push_back({k.time, k.value});
    return out;
}

struct SegmentCase {
    const char* what;
    int32_t from;
    float oldValue;
    int32_t to;
    float newValue;
    std::vector<Key> expected;
};

TEST(SimToolAimCurve, WritesTheShortWayThroughTheSeam)
{
    // The seam time is the share of the short way that lies before pi. From 3.0 to -3.0 both sides
    // are about 0.1416, hence 50 ms. In the last case 0.1416 of 0.1417 lies before it, which is
    // 99.93 ms and rounds to 100, so the jump falls on the final key.
    const SegmentCase cases[] = {
        {"direct move: one segment", 0, 1.0f, 100, 2.0f, {{0, 1.0f}, {100, 2.0f}}},
        {"3.0 to -3.0 meets the seam at 50 ms", 0, 3.0f, 100, -3.0f, {{0, 3.0f}, {50, kPi}, {50, -kPi}, {100, -3.0f}}},
        {"-3.0 to 3.0 goes down through -pi", 0, -3.0f, 100, 3.0f, {{0, -3.0f}, {50, -kPi}, {50, kPi}, {100, 3.0f}}},
        {"a crossing at the very start jumps at from", 0, kPi - 1e-7f, 100, -3.0f, {{0, -kPi}, {100, -3.0f}}},
        {"a crossing rounding to `to` ends in a jump", 0, 3.0f, 100, -kPi + 0.0001f,
         {{0, 3.0f}, {100, kPi}, {100, -kPi + 0.0001f}}},
    };
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.what);
        LinearCurve<float> curve;
        appendWrappedAngleSegment(curve, nullptr, 1, c.from, c.oldValue, c.to, c.newValue);
        std::vector<Key> got = keysOf(curve);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].time, c.expected[i].time) << i;
            EXPECT_NEAR(got[i].value, c.expected[i].value, 1e-5f) << i;
        }
    }
}

TEST(SimToolAimCurve, MasksAreTheUnitHistoryCurveBits)
{
    // The tools keep mask constants of their own; changing a bit on one side alone fails here.
    EXPECT_EQ(kToolWeaponTargetMask, UnitHistory::kWeaponTargetBit);
    EXPECT_EQ(kToolYawMask, UnitHistory::kWeaponYawBit);
    EXPECT_EQ(kToolPitchMask, UnitHistory::kWeaponPitchBit);
}

TEST(SimToolTime, SecondsFromContentSaturateAtTheEndOfSimTime)
{
    // Seconds become whole milliseconds: 0.0004 s is 0.4 ms and adds nothing. 2147483000 plus 1000
    // would pass the int32 limit by 353, so it stops at 2147483647, as do a huge and an infinite
    // duration.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int32_t time;
        float seconds;
        int32_t expected;
    } cases[] = {
        {10000, 2.0f, 12000},     {10000, 0.5f, 10500},        {0, 0.0004f, 0},
        {10000, 1e9f, 2147483647}, {2147483000, 1.0f, 2147483647}, {5, inf, 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(addSecondsSaturated(c.time, c.seconds), c.expected) << c.time << " + " << c.seconds << " s";
}

}  // namespace
