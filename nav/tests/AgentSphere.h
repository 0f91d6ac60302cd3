// A sphere planet with agents on it: the navigation tests' cube-sphere fed
// into a real navigation world and a real serial physics world, a task
// queue for the agents' listener calls, and a step that runs one sim tick
// the way the sim orders it (navigation, then physics, then the queue).
//
//   nav_agents::AgentSphere s;
//   nav::Agent* a = s.addAgent(s.ground({1, 0, 0}));
//   a->moveTo(s.ground({0, 1, 0}), &listener, -1, kPi, nav::GoalBehavior::Point, true, false, false, -1);
//   s.run(300, [&] { return listener.finished; });
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ky/Quat.h"
#include "ky/SingleThreadedWorklist.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/tests/NavTestSphere.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace nav_agents {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;
constexpr float kPi = 3.1415927f;

// Counts what an agent tells its listener.
struct Listener : nav::AgentCallbacks {
    void onMoveFinished(bool arrived) override
    {
        ++finishedCalls;
        this->arrived = arrived;
    }
    void onEnteredRange() override { ++entered; }
    void onLeftRange() override { ++left; }
    bool finished() const { return finishedCalls > 0; }

    int finishedCalls = 0;
    bool arrived = false;
    int entered = 0, left = 0;
};

// An orientation whose Z axis is `up` and whose forward (-Y) lies toward
// `toward` in the plane normal to up.
inline Q frameAt(const V3& up, const V3& toward)
{
    const V3 z = ky::normalize(up);
    V3 f = toward - z * ky::dot(toward, z);
    if (ky::lengthSquared(f) < 1e-8f)
        f = ky::cross(z, std::fabs(z.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0});
    f = ky::normalize(f);
    const V3 y = -f;
    const V3 x = ky::cross(y, z);
    ky::Mat3 m;
    m(0, 0) = x.x, m(1, 0) = x.y, m(2, 0) = x.z;
    m(0, 1) = y.x, m(1, 1) = y.y, m(2, 1) = y.z;
    m(0, 2) = z.x, m(1, 2) = z.y, m(2, 2) = z.z;
    return Q::fromMatrix(m).normalized();
}

class AgentSphere {
public:
    explicit AgentSphere(const nav_sphere::SphereOptions& options = {.radius = 150, .cells = 24},
                         vorl::AsyncParallelForDriver* driver = nullptr)
        : sphere(options)
    {
        sphere.feed(geom);
        physics = std::make_unique<PhysicsWorld>(nullptr, 0.001f, driver);
        physics->planetRadius = options.radius;
        physics->minGroundRadius = sphere.minGroundRadius();
        physics->maxGroundRadius = sphere.maxGroundRadius();
        physics->waterRadius = options.waterRadius;
        physics->collisionGeometry = geom.collisionGeometry();
        world = std::make_unique<nav::NavWorld>(nullptr, physics.get(), &geom, &spec, &queue, driver);
        body.type = PT_Mobile;
        body.radius = 2;
    }
    ~AgentSphere()
    {
        world.reset();  // before the bodies it steers
        queue.run();
    }

    // The land-small ground under (or over) `towards`.
    V3 ground(const V3& towards) const
    {
        V3 p = ky::normalize(towards) * (sphere.maxGroundRadius() + 10);
        EXPECT_TRUE(nav::snapPosToGround(*world, p, 0, 4));
        return p;
    }

    DynamicObj* addBody(const V3& at, const V3& facing = {0, 0, 1}, const PhysicsSpec* s = nullptr)
    {
        return physics->createDynamicObj(s ? *s : body, nextId++, at, frameAt(at, facing), nullptr, true, true);
    }
    nav::Agent* addAgent(const V3& at, const nav::AgentSpec* s = nullptr, const V3& facing = {0, 0, 1})
    {
        DynamicObj* b = addBody(at, facing);
        step();  // the body finds its ground first
        return world->createAgent(b, s ? s : &mover, true);
    }

    // One sim tick: navigation, physics, then the queued listener calls.
    void step(int32_t voxelBudget = 80000, int32_t borderBudget = 400)
    {
        world->tick(0.1f, voxelBudget, borderBudget);
        lastVoxelsLeft = voxelBudget;
        lastBordersLeft = borderBudget;
        physics->tick(timeMs, timeMs + 100, 0.1f);
        timeMs += 100;
        queue.run();
    }
    // Steps until `done` or `limit` ticks; the number of ticks taken, or -1.
    int run(int limit, const std::function<bool()>& done)
    {
        for (int i = 0; i < limit; ++i) {
            step();
            if (done())
                return i + 1;
        }
        return -1;
    }

    nav_sphere::NavTestSphere sphere;
    nav::NavGeom geom;
    nav::NavSpec spec;
    nav::AgentSpec mover;
    PhysicsSpec body;
    ky::SingleThreadedWorklist queue;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;
    uint32_t nextId = 1;
    int32_t timeMs = 0;
    int32_t lastVoxelsLeft = 0, lastBordersLeft = 0;
};

}  // namespace nav_agents
