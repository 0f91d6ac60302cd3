// Ground movement rules on the sphere planet with the real physics world:
// turning in place before moving, the stop-and-turn of a mover that keeps
// pointing away from its way, moving through a goal without braking, and
// warps with and without a search for pathable ground.
#include <gtest/gtest.h>

#include <cmath>

#include "AgentSphere.h"
#include "physics/WorldLayer.h"
#include "vorl/tests/LogCapture.h"

namespace {

using nav_agents::AgentSphere;
using nav_agents::kPi;
using nav_agents::Listener;
using V3 = ky::Vec3<float>;
using S = nav::AgentState;

float angleToGoal(const nav::Agent& a) { return ky::angleBetween(a.mGoal.getOffsetFromAgent(a), a.mHeading); }

// A mover facing away from its goal. With turn_in_place it turns on the
// spot (no more than turn_speed x dt a tick) until it faces within 30
// degrees, then moves; without it, it moves off while it turns.
TEST(GroundMovementTest, TurnInPlaceTurnsOnTheSpotBeforeMoving)
{
    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "turn_in_place" : "plain");
        AgentSphere s;
        nav::AgentSpec spec;
        spec.turn_in_place = inPlace;
        const V3 start = s.ground({1, 0, 0.2f}), goal = s.ground({1, 0.3f, 0.2f});
        nav::Agent* a = s.addAgent(start, &spec, start - (goal - start));  // facing away
        ASSERT_TRUE(a);
        Listener l;
        ASSERT_TRUE(a->moveTo(goal, &l, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
        EXPECT_EQ(a->state(), inPlace ? S::StartTurning : S::MovingToGoal);

        float movedWhileTurning = 0;
        float largestTurn = 0;
        int turningTicks = 0;
        V3 heading = a->mHeading;
        while (a->state() == S::StartTurning && turningTicks < 100) {
            const V3 at = a->body().pos;
            s.step();
            ++turningTicks;
            movedWhileTurning = std::max(movedWhileTurning, ky::length(a->body().pos - at));
            largestTurn = std::max(largestTurn, ky::angleBetween(heading, a->mHeading));
            heading = a->mHeading;
        }
        if (inPlace) {
            EXPECT_GT(turningTicks, 5) << "pi - 30 degrees at pi/2 per second takes about 17 ticks";
            EXPECT_LT(turningTicks, 40);
            EXPECT_LT(movedWhileTurning, 0.05f) << "on the spot";
            EXPECT_LE(largestTurn, spec.turn_speed * 0.1f + 1e-3f);
            EXPECT_EQ(a->state(), S::MovingToGoal);
            EXPECT_LT(angleToGoal(*a), 0.5235988f + 0.05f) << "moves once within 30 degrees";
        } else {
            s.run(5, [] { return false; });
            EXPECT_GT(ky::length(a->body().pos - start), 0.5f) << "it moves off while turning";
        }
        EXPECT_GT(s.run(600, [&] { return l.finished(); }), 0);
        EXPECT_TRUE(l.arrived);
    }
}

// A turn-in-place mover already moving when its goal jumps behind it keeps
// moving (too fast to start by turning), but once more than 90 degrees off
// for over 0.3 s it stops dead and turns on the spot.
TEST(GroundMovementTest, AMoverPointingAwayForOverAThirdOfASecondStopsAndTurns)
{
    AgentSphere s;
    nav::AgentSpec spec;
    spec.turn_in_place = true;
    spec.turn_speed = 0.5f;  // slow enough to stay off for a while
    const V3 start = s.ground({1, 0, 0.2f}), ahead = s.ground({1, 0.5f, 0.2f});
    nav::Agent* a = s.addAgent(start, &spec, ahead - start);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->moveTo(ahead, nullptr, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    ASSERT_GT(s.run(300, [&] { return a->mSpeed >= spec.move_speed * 0.9f; }), 0);

    ASSERT_TRUE(a->setGoalPosition(s.ground({1, -0.5f, 0.2f}), -1));
    EXPECT_EQ(a->state(), S::MovingToGoal) << "too fast to turn first";
    int ticks = 0;
    while (a->state() == S::MovingToGoal && ticks < 30) {
        s.step();
        ++ticks;
    }
    EXPECT_EQ(a->state(), S::StartTurning);
    EXPECT_GE(ticks, 4) << "the timer must pass 0.3 s";
    EXPECT_LE(ticks, 8);
    EXPECT_EQ(a->mSpeed, 0.0f) << "stopped dead";
}

// moveThrough (another order waits behind this one): no braking for the
// goal, and arrival already within goal radius + the move-through cushion.
TEST(GroundMovementTest, MovingThroughAGoalKeepsItsSpeedAndArrivesEarlier)
{
    for (bool through : {true, false}) {
        SCOPED_TRACE(through ? "moveThrough" : "plain");
        AgentSphere s;
        const V3 start = s.ground({1, 0, 0.2f}), goal = s.ground({1, 0.4f, 0.2f});
        nav::Agent* a = s.addAgent(start, nullptr, goal - start);
        ASSERT_TRUE(a);
        if (through)
            a->mMoveFlags |= nav::Agent::kMoveThrough;
        Listener l;
        ASSERT_TRUE(a->moveTo(goal, &l, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
        EXPECT_EQ((a->mMoveFlags & nav::Agent::kMoveThrough) != 0, through) << "the move leaves the flag";
        float speedAtArrival = -1, distanceAtArrival = -1;
        ASSERT_GT(s.run(600, [&] {
            if (!l.finished())
                return false;
            speedAtArrival = a->mSpeed;
            distanceAtArrival = ky::length(a->body().getSurfacePosition() - goal);
            return true;
        }), 0);
        EXPECT_TRUE(l.arrived);
        const float radius = a->mGoal.radius;
        const float cushion = s.spec.steering_move_through_goal_cushion;
        if (through) {
            EXPECT_GT(speedAtArrival, 0.8f * s.mover.move_speed) << "no braking";
            EXPECT_GT(distanceAtArrival, radius) << "arrives before the plain radius";
            EXPECT_LE(distanceAtArrival, radius + cushion + 2);
        } else {
            EXPECT_LT(speedAtArrival, 0.5f * s.mover.move_speed) << "braked for the goal";
            EXPECT_LE(distanceAtArrival, radius + 1);
        }
    }
}

TEST(GroundMovementTest, WarpsPlaceTheBodyWithOrWithoutASearch)
{
    struct Case {
        const char* what;
        V3 towards;
        float lift;  // above the ground
        int32_t layer;
        float searchRadius;
        bool ok, onGround, exact;
    };
    const Case cases[] = {
        {"a search puts it on the ground below", {1, 0.2f, 0.2f}, 3, 0, 5, true, true, false},
        {"no search: the body goes where asked (physics sets it down)", {1, 0.2f, 0.2f}, 3, WL_LandHorizontal, 0,
         true, true, false},
        {"onto the air layer", {1, 0.2f, 0.2f}, 30, WL_Air, 5, true, false, true},
        {"nothing pathable near the centre: stays", {0, 0, 0}, 0, 0, 5, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentSphere s;
        const V3 start = s.ground({1, 0, 0.2f});
        nav::Agent* a = s.addAgent(start);
        ASSERT_TRUE(a);
        Listener l;
        ASSERT_TRUE(a->moveTo(s.ground({0, 1, 0.2f}), &l, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
        s.step();
        const V3 ground = ky::lengthSquared(c.towards) > 0 ? s.ground(c.towards) : V3{0, 0, 0.0001f};
        const V3 to = ground + ky::normalize(ground) * c.lift;
        const V3 before = a->body().pos;
        vorl::test::LogCapture log;
        EXPECT_EQ(a->warp(to, nav_agents::frameAt(to, {0, 0, 1}), c.layer, c.searchRadius), c.ok);
        s.queue.run();
        EXPECT_EQ(l.finishedCalls, 1) << "a warp ends the move";
        EXPECT_FALSE(l.arrived);
        if (!c.ok) {
            EXPECT_TRUE(log.contains("groundWarpPlacement() failed to find pathable sector pos"));
            EXPECT_EQ(a->body().pos, before) << "left where it was";
            continue;
        }
        if (c.exact) {
            EXPECT_EQ(a->body().pos, to);
        }
        EXPECT_LT(ky::length(ky::normalize(a->body().pos) - ky::normalize(to)), 1e-4f) << "over the asked point";
        if (c.onGround) {
            EXPECT_NEAR(ky::length(a->body().pos), ky::length(ground), 0.2f);
            EXPECT_NE(a->mVoxel, nullptr);
            EXPECT_EQ(a->body().worldLayer, WL_LandHorizontal);
        }
        if (c.layer == WL_Air) {
            EXPECT_EQ(a->body().worldLayer, WL_Air);
            EXPECT_EQ(a->mVoxel, nullptr);
        } else if (c.layer) {
            EXPECT_EQ(a->body().worldLayer, c.layer);
        }
    }
}

}  // namespace
