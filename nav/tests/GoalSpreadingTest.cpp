// Goal spreading of flying agents on the sphere planet with the real physics
// world: a fleet sent to one point hovers spread out, the goal-collision
// step's push rule, its independence from the grid's internal order, and the
// goal grid's bookkeeping when moves start and agents die.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AgentSphere.h"
#include "physics/WorldLayer.h"

namespace {

using nav_agents::AgentSphere;
using nav_agents::kPi;
using nav_agents::Listener;
using V3 = ky::Vec3<float>;

// A few flyers on one sphere, started from the ground in a row.
struct Fleet {
    explicit Fleet(int count)
    {
        flyer.type = MoveType::Air;
        flyer.move_speed = 20;
        body = s.body;
        body.airFriction = 1;
        for (int i = 0; i < count; ++i)
            bodies.push_back(s.addBody(s.ground({1, 0.03f * float(i), 0.2f}), {0, 1, 0}, &body));
        s.step();
        for (DynamicObj* b : bodies)
            agents.push_back(s.world->createAgent(b, &flyer, true));
    }
    // Goal-grid objects' reach for two of these bodies.
    float reach() const { return 2 * body.radius + 2 * s.spec.goal_collision_cushion; }

    AgentSphere s;
    nav::AgentSpec flyer;
    PhysicsSpec body;
    std::vector<DynamicObj*> bodies;
    std::vector<nav::Agent*> agents;
};

float closestGoals(const std::vector<nav::Agent*>& agents)
{
    float closest = 1e9f;
    for (size_t i = 0; i < agents.size(); ++i)
        for (size_t j = i + 1; j < agents.size(); ++j)
            closest = std::min(closest, ky::length(agents[i]->mGoal.position - agents[j]->mGoal.position));
    return closest;
}

// Six flyers ordered to one ground point: with spreading their goals part
// until no two overlap, each hovers over its own, and every listener hears
// one arrival; with noGoalSpreading they all keep the one goal.
TEST(GoalSpreadingTest, AFleetSentToOnePointHoversSpreadOut)
{
    for (bool spreading : {true, false}) {
        SCOPED_TRACE(spreading ? "spreading" : "noGoalSpreading");
        std::vector<Listener> listeners(6);  // before the fleet: its teardown may still post
        Fleet f(6);
        const V3 goal = f.s.ground({1, 0.5f, 0.2f});
        for (size_t i = 0; i < f.agents.size(); ++i)
            ASSERT_TRUE(f.agents[i]->moveTo(goal, &listeners[i], -1, kPi, nav::GoalBehavior::Point, false, false,
                                            !spreading, -1));
        const int ticks = f.s.run(2000, [&] {
            for (const Listener& l : listeners)
                if (!l.finished())
                    return false;
            return true;
        });
        ASSERT_GT(ticks, 0);
        f.s.run(300, [] { return false; });

        for (size_t i = 0; i < f.agents.size(); ++i) {
            EXPECT_EQ(listeners[i].finishedCalls, 1) << i;
            EXPECT_TRUE(listeners[i].arrived) << i;
            EXPECT_EQ(f.agents[i]->state(), nav::AgentState::Stopping) << i << " hovers";
            EXPECT_EQ(f.agents[i]->mGoalGridEntry != nullptr, spreading) << i;
            EXPECT_NEAR(f.bodies[i]->heightAboveGround, 30.0f, 2.0f) << i;
        }
        if (spreading) {
            EXPECT_GE(closestGoals(f.agents), f.reach()) << "no two goals overlap";
            // Each hovers over its own goal, so the bodies spread as well.
            float widest = 0;
            for (size_t i = 0; i < f.agents.size(); ++i) {
                const V3 up = ky::normalize(f.agents[i]->mGoal.position);
                const V3 off = f.bodies[i]->pos - f.agents[i]->mGoal.position;
                EXPECT_LT(ky::length(off - up * ky::dot(off, up)), f.agents[i]->mGoal.radius + 3) << i;
                for (size_t j = 0; j < i; ++j)
                    widest = std::max(widest, ky::length(f.bodies[i]->pos - f.bodies[j]->pos));
            }
            EXPECT_GT(widest, 2 * f.reach());
        } else {
            EXPECT_LT(closestGoals(f.agents), 0.001f) << "one goal for all";
        }
    }
}

// The push of one step, on two hovering flyers whose goals are set by hand:
// overlapping goals part along their difference by half the overlap (plus
// 0.001) each, goals within 0.001 along A's reversed heading by the whole
// reach, goals beyond reach stay; the pushed ones are marked and kept at
// flight height.
TEST(GoalSpreadingTest, OverlappingGoalsPartHalfEachAndStayAtFlightHeight)
{
    Fleet f(2);
    nav::Agent& a = *f.agents[0];
    nav::Agent& b = *f.agents[1];
    const V3 goal = f.s.ground({1, 0.4f, 0.2f});
    for (nav::Agent* x : f.agents)
        ASSERT_TRUE(x->moveTo(goal, nullptr, -1, kPi, nav::GoalBehavior::Point, false, false, true, -1));
    ASSERT_GT(f.s.run(2000, [&] { return a.state() == nav::AgentState::Stopping &&
                                          b.state() == nav::AgentState::Stopping; }), 0);
    const V3 centre = a.mGoal.position;
    const float flight = ky::length(centre);
    const V3 up = centre / flight;
    const V3 east = ky::normalize(ky::cross(up, V3{0, 0, 1}));
    // Level, so the push loses nothing when its part along A's up goes.
    a.body().up = up;
    const float reach = f.reach();

    struct Case {
        const char* what;
        float apart;  // along east, B's goal from A's
        bool pushed;
        float after;  // distance between the goals afterwards
    };
    const Case cases[] = {
        {"0.0005 apart", 0.0005f, true, reach + 0.001f},
        {"overlapping by 3", reach - 3, true, reach + 0.001f},
        {"just beyond reach", reach + 0.01f, false, reach + 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.mGoal.position = centre;
        b.mGoal.position = ky::normalize(centre + east * c.apart) * flight;
        for (nav::Agent* x : f.agents) {
            x->mGoal.flags &= uint8_t(~nav::AgentGoal::kMovedByCollision);
            f.s.world->updateGoalGridEntry(*x);
        }
        // A faces along the surface; coincident goals part along -heading.
        a.mHeading = east;
        const V3 before = b.mGoal.position - a.mGoal.position;
        f.s.world->updateGoalCollisions();
        const V3 da = a.mGoal.position - centre;
        for (nav::Agent* x : f.agents) {
            EXPECT_EQ((x->mGoal.flags & nav::AgentGoal::kMovedByCollision) != 0, c.pushed);
            EXPECT_NEAR(ky::length(x->mGoal.position), flight, 0.05f) << "at flight height";
        }
        EXPECT_NEAR(ky::length(b.mGoal.position - a.mGoal.position), c.after, 0.05f);
        if (c.pushed) {
            // A moves toward -east (its reversed heading, or away from B),
            // B the opposite way, by the same amount.
            EXPECT_LT(ky::dot(da, east), 0.0f);
            EXPECT_NEAR(ky::length(b.mGoal.position - centre - before), ky::length(da), 0.05f);
        }
    }
}

// The grid files objects of one cell in arrival order; the outcome of the
// pushes must not depend on it. Three flyers hovering on one goal, filed in
// two orders, end with the same goals.
TEST(GoalSpreadingTest, PushesDoNotDependOnTheOrderGoalsEnteredTheGrid)
{
    auto spread = [](bool reversed) {
        Fleet f(3);
        const V3 goal = f.s.ground({1, 0.4f, 0.2f});
        for (nav::Agent* x : f.agents) {
            x->mGoal.setPosition(goal, 2.5f, kPi);
            x->mGoal.refresh(*f.s.world, WL_Air);
            x->mHeading = ky::normalize(ky::cross(ky::normalize(goal), V3{0, 0, 1}));
        }
        for (size_t i = 0; i < f.agents.size(); ++i)
            f.s.world->updateGoalGridEntry(*f.agents[reversed ? f.agents.size() - 1 - i : i]);
        for (int i = 0; i < 50; ++i)
            f.s.world->updateGoalCollisions();
        std::vector<V3> out;
        for (nav::Agent* x : f.agents)
            out.push_back(x->mGoal.position);
        EXPECT_GE(closestGoals(f.agents), f.reach() - 0.01f);
        return out;
    };
    EXPECT_EQ(spread(false), spread(true));
}

// A new move takes the goal out of the grid; a destroyed agent leaves it
// too, so the next step never reads it (ASan would see a stale pointer).
TEST(GoalSpreadingTest, ANewMoveOrTheAgentsDeathTakesItsGoalOutOfTheGrid)
{
    Fleet f(3);
    const V3 goal = f.s.ground({1, 0.4f, 0.2f});
    for (nav::Agent* x : f.agents)
        ASSERT_TRUE(x->moveTo(goal, nullptr, -1, kPi, nav::GoalBehavior::Point, false, false, false, -1));
    ASSERT_GT(f.s.run(2000, [&] {
        for (nav::Agent* x : f.agents)
            if (!x->mGoalGridEntry)
                return false;
        return true;
    }), 0) << "each goal enters the grid on the way";
    EXPECT_TRUE(f.agents[0]->mGoal.isLinked());

    ASSERT_TRUE(f.agents[0]->moveTo(f.s.ground({1, -0.4f, 0.2f}), nullptr, -1, kPi, nav::GoalBehavior::Point, false,
                                    false, false, -1));
    EXPECT_EQ(f.agents[0]->mGoalGridEntry, nullptr);
    EXPECT_FALSE(f.agents[0]->mGoal.isLinked());
    ASSERT_TRUE(f.agents[2]->moveTo(f.s.ground({1, 0.2f, -0.4f}), nullptr, -1, kPi, nav::GoalBehavior::Point, false,
                                    false, true, -1));
    EXPECT_EQ(f.agents[2]->mGoalGridEntry, nullptr);

    f.s.world->destroyAgent(f.agents[1]);
    f.agents.erase(f.agents.begin() + 1);
    for (int i = 0; i < 100; ++i) {
        f.s.step();
        EXPECT_EQ(f.agents[1]->mGoalGridEntry, nullptr) << "noGoalSpreading keeps it out";
    }
    EXPECT_TRUE(f.agents[0]->mGoalGridEntry) << "back in, near its new goal";
    const auto& list = f.s.world->state->goalGridAgents;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.nextItem()->item(), &f.agents[0]->mGoal);
    EXPECT_EQ(list.nextItem()->nextItem(), &list) << "the only goal left in the grid";
}

}  // namespace
