// Steering on the sphere: slerpDirection between unit vectors, and
// computeSteering's limited turn about a reference up that is not a world
// axis, its tolerance, the turn toward local +y for a desired direction
// without a horizontal part, banking and its settling back; and the brake
// lookahead an agent takes from its mover spec.
#include <gtest/gtest.h>

#include <cmath>

#include "AgentSphere.h"
#include "nav/Steering.h"

namespace {

using V3 = ky::Vec3<float>;
constexpr float kPi = 3.1415927f;
constexpr float kDeg = kPi / 180;

// v turned by angle about the unit axis (Rodrigues).
V3 rotated(const V3& v, const V3& axis, float angle)
{
    return v * std::cos(angle) + ky::cross(axis, v) * std::sin(angle) + axis * (ky::dot(axis, v) * (1 - std::cos(angle)));
}

// The signed angle from a to b about the axis, both normal to it.
float signedAngle(const V3& a, const V3& b, const V3& axis)
{
    return std::atan2(ky::dot(ky::cross(a, b), axis), ky::dot(a, b));
}

TEST(SteeringTest, SlerpDirection)
{
    const V3 a = ky::normalize(V3{1, 2, 2});
    const V3 b = ky::normalize(V3{-2, 1, 0.5f});
    const float angle = std::acos(ky::dot(a, b));
    const V3 axis = ky::normalize(ky::cross(a, b));
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
        const V3 r = nav::slerpDirection(a, b, t);
        EXPECT_NEAR(ky::length(r), 1, 1e-5f) << t;
        EXPECT_NEAR(signedAngle(a, r, axis), angle * t, 1e-5f) << t;
        EXPECT_NEAR(ky::dot(r, axis), 0, 1e-5f) << t << ": stays on the great circle";
    }
    EXPECT_EQ(nav::slerpDirection(a, a, 0.7f), a);
    // Opposite vectors: no plane to turn in; the result stays on a's line.
    const V3 r = nav::slerpDirection(a, -a, 0.5f);
    EXPECT_NEAR(std::fabs(ky::dot(r, a)), 1, 1e-5f);
}

// Turns about a tilted reference up, heading and desired direction in its
// plane: the step is at most rate x dt toward the shorter side and never
// overshoots; the result says whether the angle left is below the tolerance.
TEST(SteeringTest, TurnsAtMostRateTimesDtTowardTheDesiredDirection)
{
    const V3 ref = ky::normalize(V3{1, 2, 3});
    const V3 heading0 = ky::normalize(ky::cross(ref, V3{1, 0, 0}));
    const struct {
        float offset;     // desired direction from the heading, radians about ref
        float rate, dt, tolerance;
        float turned;     // expected turn, radians about ref
        bool within;
    } cases[] = {
        {10 * kDeg, 1, 0.1f, 0.2f, 0.1f, true},   // 0.0745 left
        {10 * kDeg, 1, 0.1f, 0.05f, 0.1f, false},
        {-30 * kDeg, 2, 0.1f, 0.1f, -0.2f, false},
        {5 * kDeg, 1, 0.1f, 0.01f, 5 * kDeg, true},  // reaches it, no overshoot
        {5 * kDeg, 1, 0.1f, 0.0f, 5 * kDeg, false},  // a tolerance of 0 never holds
        {170 * kDeg, 3, 0.5f, 0.1f, 1.5f, false},
        {-170 * kDeg, 3, 0.5f, 0.1f, -1.5f, false},
        {200 * kDeg, 1, 0.1f, 0.1f, -0.1f, false},  // the shorter way round
    };
    for (const auto& c : cases) {
        V3 up = ref, heading = heading0, right{};
        const V3 desired = rotated(heading0, ref, c.offset) + ref * 0.3f;  // a vertical part is ignored
        const bool within =
            nav::computeSteering(up, heading, right, desired, ref, c.rate, c.dt, 1, 0, c.tolerance);
        EXPECT_EQ(within, c.within) << c.offset;
        EXPECT_NEAR(signedAngle(heading0, heading, ref), c.turned, 2e-5f) << c.offset;
        EXPECT_NEAR(ky::length(heading), 1, 1e-5f) << c.offset;
        EXPECT_NEAR(ky::dot(heading, ref), 0, 1e-5f) << c.offset;
        EXPECT_EQ(up, ref) << "no bank: up is the reference";
        const V3 x = ky::cross(heading, up);
        EXPECT_NEAR(ky::length(right - x), 0, 1e-6f) << c.offset;
    }
}

// A desired direction straight behind turns one way, and keeps turning that
// way; one along the reference up has no horizontal part and turns the
// heading toward local +y, which for up = Z is world +y.
TEST(SteeringTest, DirectionsBehindAndStraightUp)
{
    const V3 ref = ky::normalize(V3{-2, 1, 1});
    const V3 heading0 = ky::normalize(ky::cross(ref, V3{0, 0, 1}));
    V3 up = ref, heading = heading0, right{};
    float total = 0;
    for (int i = 0; i < 5; ++i) {
        const V3 before = heading;
        nav::computeSteering(up, heading, right, -heading0, ref, 1, 0.1f, 0, 0, 0.01f);
        const float step = signedAngle(before, heading, ref);
        EXPECT_NEAR(std::fabs(step), 0.1f, 1e-4f) << i;
        if (i > 0) {
            EXPECT_GT(step * total, 0) << "the turn keeps its side";
        }
        total += step;
    }

    const V3 z{0, 0, 1};
    up = z;
    heading = {1, 0, 0};
    EXPECT_FALSE(nav::computeSteering(up, heading, right, z * 5.0f, z, 1, 0.1f, 0, 0, 0.05f));
    const float a = kPi / 2 - 0.1f;
    EXPECT_NEAR(heading.x, std::sin(a), 1e-5f);
    EXPECT_NEAR(heading.y, std::cos(a), 1e-5f);
    EXPECT_NEAR(heading.z, 0, 1e-6f);
}

// Banking leans up away from the reference while the heading error lasts,
// to the opposite side for the opposite turn, and settles back once the
// heading is on the desired direction.
TEST(SteeringTest, BankingLeansIntoTheTurnAndSettlesBack)
{
    const V3 ref = ky::normalize(V3{0.5f, -1, 2});
    const V3 heading0 = ky::normalize(ky::cross(ref, V3{1, 0, 0}));
    float lean[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        const float offset = (side ? -60 : 60) * kDeg;
        const V3 desired = rotated(heading0, ref, offset);
        V3 up = ref, heading = heading0, right{};
        nav::computeSteering(up, heading, right, desired, ref, 1, 0.1f, 1, 0.5f, 0.01f);
        EXPECT_NEAR(ky::length(up), 1, 1e-5f);
        EXPECT_GT(ky::length(up - ref), 0.01f) << "banked";
        lean[side] = ky::dot(up, ky::cross(heading, ref));
        // Steer on until the heading holds the desired direction.
        for (int i = 0; i < 200; ++i)
            nav::computeSteering(up, heading, right, desired, ref, 1, 0.1f, 1, 0.5f, 0.01f);
        EXPECT_NEAR(signedAngle(heading, desired, ref), 0, 1e-4f);
        EXPECT_LT(ky::length(up - ref), 1e-3f) << "settled back to the reference";
    }
    EXPECT_LT(lean[0] * lean[1], 0) << "opposite turns bank to opposite sides";
}

// The distance before the goal where an agent starts braking: 1.2 x the
// largest of its speed, its stopping distance and its turning distance;
// none without brakes.
TEST(SteeringTest, BrakeLookaheadFromTheMoverSpec)
{
    const struct {
        float brake, speed, turn;  // turn speed in radians per second
        float lookahead;
    } cases[] = {
        {10, 10, kPi / 2, 12},                   // the default mover
        {2, 10, kPi / 2, 1.2f * 25},             // the stopping distance leads
        {10, 10, 0.5f, 1.2f * 20},               // the turning distance leads
        {10, 10, 0, 12},                         // no turn speed: no turning distance
        {0, 10, kPi / 2, 0},                     // no brakes
    };
    nav_agents::AgentSphere s;
    for (const auto& c : cases) {
        nav::AgentSpec spec;
        spec.brake = c.brake;
        spec.move_speed = c.speed;
        spec.turn_speed = c.turn;
        DynamicObj* b = s.addBody(s.ground({1, 0.1f * float(s.nextId), 0.2f}));
        nav::Agent* a = s.world->createAgent(b, &spec, false);
        ASSERT_TRUE(a);
        EXPECT_NEAR(a->mBrakeLookahead, c.lookahead, 1e-4f) << c.brake << " " << c.turn;
        s.world->destroyAgent(a);
    }
    nav::AgentSpec defaults;
    EXPECT_EQ(defaults.brake, 10);
    EXPECT_EQ(defaults.move_speed, 10);
    EXPECT_NEAR(defaults.turn_speed, kPi / 2, 1e-6f);
}

}  // namespace
