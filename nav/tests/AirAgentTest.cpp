// Air agents on the sphere planet with the real physics world: a flyer sent
// to a ground point climbs to its cruise height, arrives, tells its
// listener and hovers there, whatever air friction its body has; orbital
// movers do the same at orbit height.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AgentSphere.h"
#include "physics/WorldLayer.h"

namespace {

using nav_agents::AgentSphere;
using nav_agents::kPi;
using nav_agents::Listener;
using V3 = ky::Vec3<float>;

// Most unit bodies have no air friction: nothing but the agent's own
// altitude hold takes out the climb or sink it has built up.
TEST(AirAgentTest, AFlyerSentToAGroundPointArrivesAndHoversAtCruiseHeight)
{
    struct Case {
        const char* what;
        float airFriction;
        float radius;  // of the move; -1 the default
        V3 to;
    };
    const Case cases[] = {
        {"no air friction, default radius", 0, -1, {1, 0.6f, 0.2f}},
        {"no air friction, radius 20, short hop", 0, 20, {1, 0.15f, 0.25f}},
        {"air friction 1, default radius", 1, -1, {1, 0.6f, 0.2f}},
        {"no air friction, far side", 0, -1, {-0.3f, 1, -0.2f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener l;  // before the sphere: its teardown delivers any last call
        AgentSphere s;
        nav::AgentSpec flyer;
        flyer.type = MoveType::Air;
        flyer.move_speed = 20;
        PhysicsSpec body;
        body.type = PT_Mobile;
        body.radius = 2;
        body.airFriction = c.airFriction;
        body.collisionLayers = WL_AnySurface;
        DynamicObj* b = s.addBody(s.ground({1, 0, 0.2f}), {0, 0, 1}, &body);
        s.step();
        nav::Agent* a = s.world->createAgent(b, &flyer, true);
        ASSERT_TRUE(a);
        const V3 goal = s.ground(c.to);
        ASSERT_TRUE(a->moveTo(goal, &l, c.radius, kPi, nav::GoalBehavior::Point, false, false, true, -1));
        const float radius = a->mGoal.radius;

        float fastestClimb = 0;
        const int ticks = s.run(1500, [&] {
            fastestClimb = std::max(fastestClimb, std::fabs(ky::dot(b->velocity, b->radialUp)));
            return l.finished();
        });
        ASSERT_GT(ticks, 0) << "the flyer reports its arrival";
        EXPECT_TRUE(l.arrived);
        EXPECT_EQ(l.finishedCalls, 1);
        EXPECT_LE(fastestClimb, flyer.vertical_speed + 1) << "climbs and sinks at most at the vertical speed";

        // Hovering over the goal: at cruise height, no longer bobbing.
        float low = 1e9f, high = -1e9f, drift = 0;
        for (int i = 0; i < 200; ++i) {
            s.step();
            if (i < 50)
                continue;  // the last of the approach's sink settles
            low = std::min(low, b->heightAboveGround);
            high = std::max(high, b->heightAboveGround);
            const V3 up = ky::normalize(goal);
            const V3 over = b->pos - up * ky::dot(b->pos, up);
            drift = std::max(drift, ky::length(over - (goal - up * ky::dot(goal, up))));
        }
        EXPECT_EQ(a->state(), nav::AgentState::Stopping) << "it hovers";
        EXPECT_NEAR(low, 30.0f, 1.0f);
        EXPECT_NEAR(high, 30.0f, 1.0f);
        EXPECT_LT(drift, radius + 3) << "over the goal";
        EXPECT_EQ(l.finishedCalls, 1);
    }
}

}  // namespace

namespace {

// Orbital movers: two started in orbit over one point and sent to one
// ground point far round the planet cruise at the planet radius + 400,
// arrive and hover there on the Orbital layer, with their goals spread
// apart in orbit. A hover_time never re-anchors an orbital goal.
TEST(AirAgentTest, OrbitalMoversCruiseAndHoverInOrbitWithSpreadGoals)
{
    std::vector<Listener> listeners(2);
    AgentSphere s;
    nav::AgentSpec orbital;
    orbital.type = MoveType::Orbital;
    orbital.move_speed = 20;
    orbital.hover_time = 2;
    PhysicsSpec body = s.body;
    body.airFriction = 1;
    const float orbit = s.physics->planetRadius + 400;
    std::vector<nav::Agent*> agents;
    for (int i = 0; i < 2; ++i) {
        const V3 at = ky::normalize(V3{1, 0.02f * float(i), 0.2f}) * orbit;
        DynamicObj* b = s.physics->createDynamicObj(body, s.nextId++, at, nav_agents::frameAt(at, {0, 1, 0}),
                                                    nullptr, false, true);
        b->setWorldLayer(WL_Orbital);
        s.step();
        agents.push_back(s.world->createAgent(b, &orbital, true));
        ASSERT_TRUE(agents.back());
    }
    const V3 goal = s.ground({1, 0.8f, 0.2f});
    for (size_t i = 0; i < agents.size(); ++i)
        ASSERT_TRUE(agents[i]->moveTo(goal, &listeners[i], -1, kPi, nav::GoalBehavior::Point, false, false, false, -1));

    float low = 1e9f, high = 0;
    int tick = 0;
    const int ticks = s.run(3000, [&] {
        if (++tick > 30)  // the first turn toward the goal settles
            for (nav::Agent* a : agents) {
                low = std::min(low, a->body().centreDistance);
                high = std::max(high, a->body().centreDistance);
            }
        return listeners[0].finished() && listeners[1].finished();
    });
    ASSERT_GT(ticks, 0);
    EXPECT_NEAR(low, orbit, 5.0f) << "cruises in orbit";
    EXPECT_NEAR(high, orbit, 5.0f);
    s.run(200, [] { return false; });  // long past hover_time

    for (size_t i = 0; i < agents.size(); ++i) {
        SCOPED_TRACE(i);
        const nav::Agent& a = *agents[i];
        EXPECT_TRUE(listeners[i].arrived);
        EXPECT_EQ(listeners[i].finishedCalls, 1);
        EXPECT_EQ(a.state(), nav::AgentState::Stopping) << "hovers";
        EXPECT_EQ(a.body().worldLayer, WL_Orbital);
        EXPECT_NEAR(a.body().centreDistance, orbit, 2.0f);
        EXPECT_TRUE(a.mGoal.flags & nav::AgentGoal::kRaised) << "never anchored to the ground";
        EXPECT_NEAR(ky::length(a.mGoal.position), orbit, 0.01f);
        const V3 up = ky::normalize(a.mGoal.position);
        const V3 off = a.body().pos - a.mGoal.position;
        EXPECT_LT(ky::length(off - up * ky::dot(off, up)), a.mGoal.radius + 3) << "over its goal";
    }
    EXPECT_GE(ky::length(agents[0]->mGoal.position - agents[1]->mGoal.position),
              2 * body.radius + 2 * s.spec.goal_collision_cushion - 0.01f)
        << "spread goals";
}

}  // namespace
