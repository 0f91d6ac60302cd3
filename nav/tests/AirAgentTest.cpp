// Air agents on the sphere planet with the real physics world: a flyer sent
// to a ground point climbs to its cruise height, arrives, tells its
// listener and hovers there, whatever air friction its body has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
