/*
 * Checks the flight model and the aiming built on it from the bottom up: single physics steps
 * against hand-worked numbers, then scored trial shots, then the search for a firing arc. A trial
 * shot returns a signed miss, 0 for a hit, negative for short and positive for long, and the arc
 * tests fly the solutions they get through that same scoring again. The aiming cases share one
 * shooter above a planet centred on the origin, where gravity pulls toward the origin and not
 * along a fixed axis.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "physics/PhysicsSpec.h"
#include "sim/tools/BallisticSolver.h"

namespace {

using V = ky::Vec3<float>;
constexpr float kInf = std::numeric_limits<float>::infinity();

// A shooter 10 above a planet of radius 500, at its north pole.
constexpr float kRadius = 500;
// The planet's centre is the origin, so the pivot is 510 from it. A target at {100, 0, 500} is
// about 509.9 from the centre, nearly level with the shooter although its z is 10 less.
const V kPivot{0, 0, kRadius + 10};
const V kUp{0, 0, 1};

ky::OBB boxAt(const V& c, float half = 2)
{
    ky::OBB b;
    b.center = c;
    b.halfExtents = {half, half, half};
    return b;
}

// The problem keeps a pointer to the physics spec, so the spec must outlive it. The aim point is
// not part of it and goes to the solver separately. Equal speed bounds pin the launch speed.
ballistic::FiringArcProblem problemAt(const PhysicsSpec& physics, const V& target, float minV, float maxV)
{
    ballistic::FiringArcProblem p;
    p.physics = &physics;
    p.pivot = kPivot;
    p.up = kUp;
    p.box = boxAt(target);
    p.minSpeed = minV;
    p.maxSpeed = maxV;
    return p;
}

TEST(PhysicsSpecStep, GravityDragAndStop)
{
    struct Case {
        const char* what;
        float gravityScale, airFriction;
        bool ignoreGravity;
        V pos, vel;
        V expectedPos, expectedVel;
    };
    const Case cases[] = {
        // Gravity toward the centre at 10 units/s^2; the position moves by the mean velocity.
        {"gravity", 1, 0, false, {0, 0, 100}, {10, 0, 0}, {1, 0, 99.95f}, {10, 0, -1}},
        {"scaled gravity", 0.5f, 0, false, {0, 0, 100}, {0, 0, 0}, {0, 0, 99.975f}, {0, 0, -0.5f}},
        {"ignored gravity", 1, 0, true, {0, 0, 100}, {10, 0, 0}, {1, 0, 100}, {10, 0, 0}},
        {"drag takes a tenth of a 1/s friction", 0, 1, false, {0, 0, 100}, {10, 0, 0}, {0.95f, 0, 100}, {9, 0, 0}},
        {"a whole step of drag stops the shot", 0, 10, false, {0, 0, 100}, {10, 0, 0}, {0.5f, 0, 100}, {0, 0, 0}},
        {"a crawl stops", 0, 0, true, {0, 0, 100}, {0.005f, 0, 0}, {0.00025f, 0, 100}, {0, 0, 0}},
    };
    // One step of 0.1 s, worked for two rows. Gravity: the z velocity goes from 0 to -1, the mean
    // is -0.5, so z drops by 0.05 to 99.95. Friction 1: 10 loses a tenth and becomes 9, the mean
    // is 9.5, so x gains 0.95.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhysicsSpec spec;
        spec.gravityScale = c.gravityScale;
        spec.airFriction = c.airFriction;
        spec.ignoreGravity = c.ignoreGravity;
        V pos = c.pos, vel = c.vel;
        spec.step(pos, vel, 0.1f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(pos[i], c.expectedPos[i], 1e-4f) << i;
            EXPECT_NEAR(vel[i], c.expectedVel[i], 1e-4f) << i;
        }
    }
}

TEST(BallisticTrialShot, ScoresHitsShortsAndLongs)
{
    PhysicsSpec physics;
    const V target{100, 0, kRadius};
    const ky::OBB box = boxAt(target);
    const V flat = (target - kPivot).normalized();
    // Reset before each later shot, so the step limits below are checked against one shot's count.
    int32_t steps = 0;

    // Straight through the box (gravity off): a hit, 0 at once.
    PhysicsSpec noGravity;
    noGravity.ignoreGravity = true;
    EXPECT_EQ(ballistic::getClosestDistanceToTarget(noGravity, kPivot, target, flat, 100, box, steps), 0.0f);
    EXPECT_GT(steps, 0);

    // Slow and aimed low: falls below the line of sight, short.
    steps = 0;
    EXPECT_LT(ballistic::getClosestDistanceToTarget(physics, kPivot, target, flat, 10, box, steps), 0.0f);
    // Fast and aimed high: passes over the target, long.
    steps = 0;
    // Adding 0.3 tilts the sight line to about 11 degrees above level. At 200 the shot covers the
    // 100 in about half a second and falls little more than 1, so it clears the box by far.
    const V steep = (flat + V{0, 0, 0.3f}).normalized();
    EXPECT_GT(ballistic::getClosestDistanceToTarget(physics, kPivot, target, steep, 200, box, steps), 0.0f);

    // Straight up without gravity crosses neither plane: the bound ends it, short.
    steps = 0;
    float miss = ballistic::getClosestDistanceToTarget(noGravity, kPivot, target, kUp, 100, box, steps);
    EXPECT_LT(miss, 0.0f);
    EXPECT_LE(steps, ballistic::kMaxTrialSteps);
    // Drag that stops the shot dead, without gravity to pull it on: short, without flying out the bound.
    PhysicsSpec thick = noGravity;
    thick.airFriction = 20;
    steps = 0;
    miss = ballistic::getClosestDistanceToTarget(thick, kPivot, target, steep, 100, box, steps);
    EXPECT_LT(miss, 0.0f);
    EXPECT_LT(steps, 10);
}

TEST(BallisticTrialShot, TerrainBeforeTheBoxMakesAHitShort)
{
    PhysicsSpec noGravity;
    noGravity.ignoreGravity = true;
    const V target{100, 0, kRadius};
    const ky::OBB box = boxAt(target);
    const V flat = (target - kPivot).normalized();
    // A wall across the line of fire at x = 50.
    ballistic::TerrainTest wall = [](const V& a, const V& b, float& distance) {
        if ((a.x - 50) * (b.x - 50) > 0)
            return false;
        distance = ky::length(b - a) * (50 - a.x) / (b.x - a.x);
        return true;
    };
    ballistic::TerrainTest behind = [](const V& a, const V& b, float& distance) {
        if ((a.x - 150) * (b.x - 150) > 0)
            return false;
        distance = ky::length(b - a) * (150 - a.x) / (b.x - a.x);
        return true;
    };
    float t = 0;
    // A blocked shot has to score exactly negative infinity, not just below zero. The second plane
    // is crossed only after the box, so it must leave the hit alone.
    EXPECT_EQ(ballistic::getClosestViableDistanceToTarget(noGravity, kPivot, target, flat, 100, t, box, &wall), -kInf);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(ballistic::getClosestViableDistanceToTarget(noGravity, kPivot, target, flat, 100, t, box, &behind), 0.0f);
    EXPECT_GT(t, 0.0f);
}

// The solution flown again at its speed lands on the box.
void expectHits(const PhysicsSpec& physics, const V& target, const ballistic::FiringArcSolution& s)
{
    // The box is built around the point passed in, so a moving target needs its intercept here and
    // not its starting position.
    int32_t steps = 0;
    EXPECT_LE(std::fabs(ballistic::getClosestDistanceToTarget(physics, kPivot, target, s.direction, s.speed,
                                                              boxAt(target), steps)),
              ballistic::kOnTarget);
}

// Radians above level at the pivot. dir must be a unit vector, since only then is its dot product
// with kUp the sine of the angle.
float elevation(const V& dir) { return std::asin(ky::dot(dir, kUp)); }

TEST(BallisticArc, LowAndHighArcsBothLandAndTheHighOneIsSteeper)
{
    PhysicsSpec physics;
    const V target{200, 0, kRadius};
    ballistic::FiringArcSolution low, high;
    V aimLow = target, aimHigh = target;
    ASSERT_TRUE(ballistic::calculateFiringArcIteratively(problemAt(physics, target, 100, 100), aimLow, low, true));
    ASSERT_TRUE(ballistic::calculateFiringArcIteratively(problemAt(physics, target, 100, 100), aimHigh, high, false));
    expectHits(physics, target, low);
    expectHits(physics, target, high);
    EXPECT_EQ(low.speed, 100.0f);
    // On level ground with a steady pull of 10, a range of 200 at speed 100 gives sin(2a) = 200 *
    // 10 / 100^2 = 0.2, so about 6 or 84 degrees. The bound of 0.8 rad, about 46 degrees,
    // separates the two arcs.
    EXPECT_LT(elevation(low.direction), 0.8f);
    EXPECT_GT(elevation(high.direction), 0.8f);
    // A still target is aimed at where it stands.
    EXPECT_EQ(aimLow, target);
    EXPECT_EQ(aimHigh, target);
}

TEST(BallisticArc, ASpeedRangeFindsTheSpeedThatLands)
{
    PhysicsSpec physics;
    const V target{200, 0, kRadius};
    ballistic::FiringArcSolution s;
    V aim = target;
    // At 20 a shot over level ground carries at most about 20^2 / 10 = 40, far short of 200, so
    // the solver has to find a speed above the lower bound.
    ASSERT_TRUE(ballistic::calculateFiringArcIteratively(problemAt(physics, target, 20, 400), aim, s, true));
    expectHits(physics, target, s);
    EXPECT_GE(s.speed, 20.0f);
    EXPECT_LE(s.speed, 400.0f);
}

TEST(BallisticArc, AMovingTargetIsLedByTheFlightTime)
{
    PhysicsSpec physics;
    const V target{200, 0, kRadius};
    ballistic::FiringArcProblem p = problemAt(physics, target, 100, 100);
    p.targetVelocity = {0, 10, 0};
    ballistic::FiringArcSolution s;
    V aim = target;
    ASSERT_TRUE(ballistic::calculateFiringArcIteratively(p, aim, s, true));
    // The intercept lies ahead of the target along its motion, by about its
    // speed times the shot's flight time (two seconds or so at this range).
    EXPECT_EQ(aim.x, target.x);
    EXPECT_GT(aim.y, 10.0f);
    EXPECT_LT(aim.y, 40.0f);
    expectHits(physics, aim, s);
}

TEST(BallisticArc, UnreachableOrNonFiniteProblemsHaveNoSolution)
{
    PhysicsSpec physics;
    const V target{200, 0, kRadius};
    const V far{2000, 0, kRadius};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        V aim;
        float minV, maxV;
    };
    const Case cases[] = {
        {"out of range", far, 100, 100},
        {"an infinite speed bound", target, 10, kInf},
        {"a NaN speed bound", target, nan, 100},
        {"a NaN aim point", {nan, 0, kRadius}, 100, 100},
        {"an infinite aim point", {kInf, 0, kRadius}, 100, 100},
    };
    // In the first row, speed 100 carries about 100^2 / 10 = 1000 over level ground, half of the
    // 2000 asked for.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool low : {true, false}) {
            ballistic::FiringArcProblem p = problemAt(physics, target, c.minV, c.maxV);
            V aim = c.aim;
            ballistic::FiringArcSolution s;
            EXPECT_FALSE(ballistic::calculateFiringArcIteratively(p, aim, s, low));
        }
    }
}

}  // namespace
