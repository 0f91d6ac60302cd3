// Navigation agents on a sphere planet with the real physics world: moves
// and their listener calls, ground movement along flow-field paths, shared
// search spaces, detours around stamps, target agents, contacts, air and
// orbital flight.
#include <gtest/gtest.h>

#include <cmath>

#include "AgentSphere.h"
#include "nav/path/Path.h"
#include "nav/path/SearchSpace.h"
#include "vorl/tests/LogCapture.h"

namespace {

using nav_agents::AgentSphere;
using nav_agents::kPi;
using nav_agents::Listener;
using V3 = ky::Vec3<float>;

TEST(AgentTest, GroundAgentArrivesAcrossThePlanet)
{
    AgentSphere s;
    nav::Agent* a = s.addAgent(s.ground({1, 0, 0.2f}));
    ASSERT_TRUE(a);
    Listener l;
    const V3 goal = s.ground({0, 1, 0.2f});
    ASSERT_TRUE(a->moveTo(goal, &l, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    const int ticks = s.run(600, [&] { return l.finished(); });
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(l.arrived);
    EXPECT_EQ(l.finishedCalls, 1);
    EXPECT_LT(ky::length(a->body().pos - goal), 2.5f + 3);
}

TEST(AgentTest, OneAgentPerBodyAndDestructionOnlyByTheOwner)
{
    AgentSphere s;
    nav::Agent* a = s.addAgent(s.ground({1, 0, 0.2f}));
    ASSERT_TRUE(a);
    {
        vorl::test::LogCapture log;
        EXPECT_EQ(s.world->createAgent(&a->body(), &s.mover, true), nullptr);
        EXPECT_TRUE(log.contains("already has an agent"));
    }
    EXPECT_TRUE(s.world->ownsAgent(a));
    EXPECT_EQ(s.world->findAgent(a->mId), a);

    Listener held;
    ASSERT_TRUE(a->moveTo(s.ground({0, 1, 0.2f}), &held, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    const uint32_t id = a->mId;
    s.world->destroyAgent(a);
    EXPECT_FALSE(s.world->findAgent(id));
    EXPECT_EQ(held.finishedCalls, 0) << "posted, never called inside";
    s.queue.run();
    EXPECT_EQ(held.finishedCalls, 1);
    EXPECT_FALSE(held.arrived);
    EXPECT_EQ(s.physics->find(id)->moveCallbacks, nullptr);
    EXPECT_TRUE(s.physics->find(id)->sensorOff);
}

TEST(AgentTest, EachListenerHearsOnceAndASecondMoveReplacesTheFirst)
{
    AgentSphere s;
    nav::Agent* a = s.addAgent(s.ground({1, 0, 0.2f}));
    Listener first, second;
    ASSERT_TRUE(a->moveTo(s.ground({0, 1, 0.2f}), &first, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    s.step();
    ASSERT_TRUE(a->moveTo(s.ground({0, -1, 0.2f}), &second, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    s.queue.run();
    EXPECT_EQ(first.finishedCalls, 1);
    EXPECT_FALSE(first.arrived);
    EXPECT_EQ(s.run(600, [&] { return second.finished(); }) > 0, true);
    EXPECT_TRUE(second.arrived);
    s.run(20, [] { return false; });
    EXPECT_EQ(first.finishedCalls, 1);
    EXPECT_EQ(second.finishedCalls, 1);

    // A point goal already within the radius ends at once, without a path.
    Listener here;
    ASSERT_TRUE(a->moveTo(a->body().pos, &here, 5, kPi, nav::GoalBehavior::Point, true, false, false, -1));
    EXPECT_GE(uint8_t(a->state()), uint8_t(nav::AgentState::Stopping));
    EXPECT_FALSE(a->mPath && a->mPath->searchSpace);
    s.queue.run();
    EXPECT_TRUE(here.arrived);
}

TEST(AgentTest, MoveRadiiAndBehaviours)
{
    AgentSphere s;
    nav::Agent* a = s.addAgent(s.ground({1, 0, 0.2f}));
    nav::Agent* t = s.addAgent(s.ground({1, 0.2f, 0.2f}));
    ASSERT_TRUE(a && t);
    // Radii 2 and 2 here: max(2 + 5 - 1, 2 + 2 + 1) = 6.
    ASSERT_TRUE(a->moveToAgent(*t, nullptr, 5, kPi, nav::GoalBehavior::Point, false, -1));
    EXPECT_FLOAT_EQ(a->mGoal.radius, 6.0f);
    EXPECT_TRUE(a->mGoal.flags & nav::AgentGoal::kTargetAgent);
    ASSERT_TRUE(a->moveToAgent(*t, nullptr, 1, kPi, nav::GoalBehavior::Point, false, -1));
    EXPECT_FLOAT_EQ(a->mGoal.radius, 5.0f);

    const V3 far = s.ground({0, 1, 0.2f});
    ASSERT_TRUE(a->moveTo(far, nullptr, 40, kPi, nav::GoalBehavior::Line, true, false, false, -1));
    EXPECT_FLOAT_EQ(a->mGoal.radius, s.spec.goal_default_radius) << "a line move takes the default radius";
    ASSERT_TRUE(a->moveTo(far, nullptr, 7, kPi, nav::GoalBehavior::Follow, true, false, false, -1));
    EXPECT_EQ(a->mGoalBehavior, nav::GoalBehavior::Point) << "a position cannot be followed";
    EXPECT_FLOAT_EQ(a->mGoal.radius, 7.0f);
    // Default spec: 1.2 x max(10, 10^2 / 10 / 2, 10 / (pi / 2)) = 12.
    EXPECT_FLOAT_EQ(a->mBrakeLookahead, 12.0f);
}

TEST(AgentTest, ProximityEntersBelowTheRadiusAndLeavesBeyondItPlusOne)
{
    AgentSphere s;
    const V3 start = s.ground({1, 0, 0.2f});
    nav::Agent* a = s.addAgent(start);
    Listener l;
    const V3 goal = s.ground({1, 0.4f, 0.2f});
    ASSERT_TRUE(a->moveTo(goal, &l, -1, kPi, nav::GoalBehavior::Point, true, false, false, 10));
    int enteredAt = -1;
    s.run(400, [&] {
        if (l.entered && enteredAt < 0)
            enteredAt = 1;
        if (enteredAt > 0) {
            EXPECT_LE(ky::length(a->body().pos - goal), 10.0f + 1.5f);
        }
        return l.finished();
    });
    EXPECT_EQ(l.entered, 1);
    EXPECT_EQ(l.left, 0);
    EXPECT_TRUE(l.arrived);
}

}  // namespace
