// Ground movement rules on the sphere planet with the real physics world:
// turning in place before moving, the stop-and-turn of a mover that keeps
// pointing away from its way, moving through a goal without braking,
// warps with and without a search for pathable ground, and a crowd that
// moves the same with a worker pool as without one.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AgentSphere.h"
#include "physics/WorldLayer.h"
#include "vorl/tests/LogCapture.h"
#include "vorl/threads/AsyncParallelForDriver.h"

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

// A crowd of ground movers large enough that a world with a worker pool
// moves the agents whose turns stand alone over the pool and the rest in
// order: crossing to four goals over fields still being integrated, some
// watching a proximity radius and some following a neighbour, they step
// from voxel to voxel, wait for their cells' directions (the first turn to
// name a cell still to be worked out works it out over the pool), arrive
// and stop on the way. Every body, heading, speed and state, and the
// listeners' calls in the order they came, must be the same tick by tick
// as in the world without a pool.
TEST(GroundMovementTest, ACrowdMovesTheSameWithAWorkerPoolAsWithout)
{
    // Notes each call in the crowd's log: the agent's place, times four,
    // plus what came (0 finished, 1 entered, 2 left).
    struct Noting : Listener {
        void onMoveFinished(bool arrived) override
        {
            log->push_back(4 * place);
            Listener::onMoveFinished(arrived);
        }
        void onEnteredRange() override
        {
            log->push_back(4 * place + 1);
            Listener::onEnteredRange();
        }
        void onLeftRange() override
        {
            log->push_back(4 * place + 2);
            Listener::onLeftRange();
        }
        std::vector<size_t>* log = nullptr;
        size_t place = 0;
    };
    struct Crowd {
        explicit Crowd(vorl::AsyncParallelForDriver* driver) : s({.radius = 150, .cells = 24}, driver)
        {
            std::vector<DynamicObj*> bodies;
            for (int u = 0; u < 20; ++u)
                for (int v = 0; v < 16; ++v)
                    bodies.push_back(s.addBody(s.ground({1, -0.33f + 0.035f * float(u), -0.26f + 0.035f * float(v)})));
            s.step();
            const V3 goals[] = {s.ground({0.2f, 1, 0}), s.ground({0.3f, -1, 0.1f}), s.ground({0.4f, 0, 1}),
                                s.ground({1, 0.05f, 0.02f})};
            listeners.resize(bodies.size());
            for (size_t i = 0; i < bodies.size(); ++i) {
                listeners[i].log = &log;
                listeners[i].place = i;
                nav::Agent* a = s.world->createAgent(bodies[i], &s.mover, true);
                EXPECT_TRUE(a);
                if (!a)
                    continue;
                agents.push_back(a);
                // Every fifth follows the mover beside it, which it soon
                // stands within its goal radius of and never arrives at.
                if (i % 5 == 4 && agents.size() >= 2)
                    a->moveToAgent(*agents[agents.size() - 2], &listeners[i], 6.0f, kPi, nav::GoalBehavior::Follow,
                                   false, i % 3 == 0 ? 30.0f : -1);
                else
                    a->moveTo(goals[i % 4], &listeners[i], i % 7 == 0 ? 8.0f : -1, kPi, nav::GoalBehavior::Point,
                              i % 2 == 0, false, false, i % 3 == 0 ? 30.0f : -1);
            }
        }
        std::vector<size_t> log;
        std::vector<Noting> listeners;  // outlive the world, which tells them at its end
        AgentSphere s;
        std::vector<nav::Agent*> agents;
    };
    constexpr int32_t kVoxelBudget = 3000;
    vorl::AsyncParallelForDriver pool(2);
    Crowd serial(nullptr), pooled(&pool);
    ASSERT_EQ(serial.agents.size(), 320u);
    ASSERT_EQ(pooled.agents.size(), 320u);
    int arrived = 0, alone = 0, inOrder = 0, followersAlone = 0, workedOutAlone = 0;
    for (int tick = 0; tick < 400; ++tick) {
        serial.s.step(kVoxelBudget);
        pooled.s.step(kVoxelBudget);
        for (size_t i = 0; i < serial.agents.size(); ++i) {
            const nav::Agent& a = *serial.agents[i];
            const nav::Agent& b = *pooled.agents[i];
            const bool same = a.body().pos == b.body().pos && a.body().orient == b.body().orient &&
                              a.mHeading == b.mHeading && a.mSpeed == b.mSpeed && a.mTurnRate == b.mTurnRate &&
                              a.state() == b.state() && a.mStatusFlags == b.mStatusFlags &&
                              a.mMoveFlags == b.mMoveFlags &&
                              serial.listeners[i].finishedCalls == pooled.listeners[i].finishedCalls &&
                              serial.listeners[i].entered == pooled.listeners[i].entered &&
                              serial.listeners[i].left == pooled.listeners[i].left;
            ASSERT_TRUE(same) << "agent " << a.mId << " at tick " << tick << ": x " << a.body().pos.x << " / "
                              << b.body().pos.x << ", state " << int(a.state()) << " / " << int(b.state());
        }
        ASSERT_EQ(serial.log, pooled.log) << "at tick " << tick;
        for (uint8_t t : pooled.s.world->state->turns)
            ++(t & 0x80 ? alone : inOrder);  // moved alone, or in order
        const std::vector<nav::Agent*>& order = pooled.s.world->state->activeOrder;
        const std::vector<uint8_t>& turns = pooled.s.world->state->turns;
        if (order.size() == turns.size() && order.size() > 256)
            for (size_t k = 0; k < order.size(); ++k)
                followersAlone += (turns[k] & 0x80) && order[k]->mGoalBehavior == nav::GoalBehavior::Follow;
        // Turns that worked their voxel's cell out over the pool, as its
        // first follower in the one walk would have.
        workedOutAlone += int(pooled.s.world->state->turnsWorkedOut.size());
    }
    int entered = 0;
    for (const Listener& l : serial.listeners) {
        arrived += l.arrived;
        entered += l.entered;
    }
    // The crowd did what the comparison is about: turns ran alone and in
    // order, moves ended and ranges were entered.
    EXPECT_GT(alone, 0);
    EXPECT_GT(inOrder, 0);
    EXPECT_GT(followersAlone, 0);
    EXPECT_GT(workedOutAlone, 0);
    EXPECT_GT(arrived, 0);
    EXPECT_GT(entered, 0);
}

}  // namespace
