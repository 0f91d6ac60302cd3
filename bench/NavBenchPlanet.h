// The planet of the navigation benchmarks: the navigation tests' code-made
// sphere (land only) fed into a real navigation world and a real physics
// world, with the mover and body specs the agents share and the task queue
// their listener calls go to; and what the benchmarks need around it: an
// upright orientation, a listener that records its finished call, and the
// default budgets of a sim with this one planet.
//
//   nav_bench::BenchPlanet p({.radius = 400, .cells = 64}, "FormationBench");
//   DynamicObj* b = p.addBody(1, p.ground(direction));
//   nav::Agent* a = p.world->createAgent(b, &p.mover, true);
//   int32_t voxels = nav_bench::voxelBudget(p.spec), borders = nav_bench::borderBudget(p.spec);
//   p.world->tick(0.1f, voxels, borders);
//   p.physicsStep();
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "ky/Mat3.h"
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
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace nav_bench {

using V3 = ky::Vec3<float>;

// An orientation whose Z axis is `up`, its forward (-Y) any direction normal to it.
inline ky::Quat<float> frameAt(const V3& up)
{
    const V3 z = ky::normalize(up);
    const V3 y = ky::normalize(ky::cross(z, std::fabs(z.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0}));
    const V3 x = ky::cross(y, z);
    ky::Mat3 m;
    m(0, 0) = x.x, m(1, 0) = x.y, m(2, 0) = x.z;
    m(0, 1) = y.x, m(1, 1) = y.y, m(2, 1) = y.z;
    m(0, 2) = z.x, m(1, 2) = z.y, m(2, 2) = z.z;
    return ky::Quat<float>::fromMatrix(m).normalized();
}

struct Listener : nav::AgentCallbacks {
    void onMoveFinished(bool a) override
    {
        finished = true;
        arrived = a;
    }
    void onEnteredRange() override {}
    void onLeftRange() override {}
    bool finished = false, arrived = false;
};

// The default budgets of a sim with this one planet.
inline int32_t voxelBudget(const nav::NavSpec& s) { return std::max(s.voxel_world_integration_budget, 1000); }
inline int32_t borderBudget(const nav::NavSpec& s) { return std::max(s.voxel_world_flood_runner_budget, 40); }

class BenchPlanet {
public:
    // With `workers` >= 0 the physics world's pair callbacks and the
    // navigation world run on a parallel-for driver of that many workers
    // beside the calling thread; -1 runs both serially. `name` begins the
    // line printed for a point without ground under it.
    BenchPlanet(const nav_sphere::SphereOptions& options, const char* name, int workers = -1)
        : sphere(options), name(name)
    {
        if (workers >= 0)
            driver = std::make_unique<vorl::AsyncParallelForDriver>(workers);
        sphere.feed(geom);
        physics = std::make_unique<PhysicsWorld>(nullptr, 0.001f, driver.get());
        physics->planetRadius = options.radius;
        physics->minGroundRadius = sphere.minGroundRadius();
        physics->maxGroundRadius = sphere.maxGroundRadius();
        physics->collisionGeometry = geom.collisionGeometry();
        world = std::make_unique<nav::NavWorld>(nullptr, physics.get(), &geom, &spec, &queue, driver.get());
        body.type = PT_Mobile;
        body.radius = 2;
    }
    ~BenchPlanet()
    {
        world.reset();  // before the bodies it steers
        queue.run();
    }
    BenchPlanet(const BenchPlanet&) = delete;
    BenchPlanet& operator=(const BenchPlanet&) = delete;

    // The ground of movement type `moveType` under (or over) `towards`.
    V3 ground(const V3& towards, uint8_t moveType = 0)
    {
        V3 p = ky::normalize(towards) * (sphere.maxGroundRadius() + 10);
        if (!nav::snapPosToGround(*world, p, moveType, 0.5f))
            std::fprintf(stderr, "%s: no ground under (%g, %g, %g)\n", name, p.x, p.y, p.z);
        return p;
    }
    DynamicObj* addBody(uint32_t id, const V3& at)
    {
        return physics->createDynamicObj(body, id, at, frameAt(at), nullptr, true, true);
    }
    // The rest of a sim tick after the navigation phase: physics, then the
    // queued listener calls.
    void physicsStep()
    {
        physics->tick(timeMs, timeMs + 100, 0.1f);
        timeMs += 100;
        queue.run();
    }

    nav_sphere::NavTestSphere sphere;
    nav::NavGeom geom;
    nav::NavSpec spec;
    nav::AgentSpec mover;
    PhysicsSpec body;
    ky::SingleThreadedWorklist queue;
    std::unique_ptr<vorl::AsyncParallelForDriver> driver;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;
    int32_t timeMs = 0;
    const char* name;
};

}  // namespace nav_bench
