// Formation upkeep beside the navigation tick of the same units moving
// alone.
//
// The planet is the navigation tests' code-made sphere of radius 400 (land
// only) with its real navigation world and a serial physics world. 500
// ground agents stand in ten blocks of 50, each block given one move order
// to a goal of its own about a quarter turn away.
//   - BM_UnitsAlone: every agent moves on its own; ms per navigation tick
//     (NavWorld::tick under the default budgets of one planet).
//   - BM_FormationUpkeep: the same blocks as ten formation groups; ms per
//     tick of the ten groups' updates (the merge pass, planning, re-layout,
//     the anchor moves and the slot updates), beside the navigation tick
//     that follows them. The counter formation_share divides the upkeep by
//     BM_UnitsAlone's navigation tick; the goal is at most 0.10. The groups
//     run first in a tick, so they also pay the first touch of every
//     member's agent and body that the agent phase then finds in cache.
// Both run the same ticks of the same orders from the same starts; times are
// process CPU times (the benchmark runs on one thread), which a loaded
// machine disturbs far less than wall-clock times of a fraction of a ms.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "ky/Mat3.h"
#include "ky/Ref.h"
#include "ky/SingleThreadedWorklist.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/Formation.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/tests/NavTestSphere.h"
#include "physics/PhysicsSpec.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace {

using V3 = ky::Vec3<float>;
struct CpuClock {
    using time_point = std::clock_t;
    static time_point now() { return std::clock(); }
};
using Clock = CpuClock;

constexpr float kRadius = 400;
constexpr int kGroups = 10;
constexpr int kPerGroup = 50;
constexpr float kSpacing = 5;
constexpr int kTicks = 400;  // 40 s of sim time: forming up, travel, arrival
constexpr float kPi = 3.1415927f;

double msSince(Clock::time_point t) { return double(Clock::now() - t) * 1000.0 / CLOCKS_PER_SEC; }

ky::Quat<float> frameAt(const V3& up)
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
    void onMoveFinished(bool) override { finished = true; }
    void onEnteredRange() override {}
    void onLeftRange() override {}
    bool finished = false;
};

struct Planet {
    Planet() : sphere({.radius = kRadius, .cells = 64})
    {
        sphere.feed(geom);
        physics = std::make_unique<PhysicsWorld>(nullptr, 0.001f, nullptr);
        physics->planetRadius = kRadius;
        physics->minGroundRadius = sphere.minGroundRadius();
        physics->maxGroundRadius = sphere.maxGroundRadius();
        physics->collisionGeometry = geom.collisionGeometry();
        world = std::make_unique<nav::NavWorld>(nullptr, physics.get(), &geom, &spec, &queue, nullptr);
        body.type = PT_Mobile;
        body.radius = 2;
        spec.formation_move_type_data[0] = nav::FormationMoveTypeData{5, 2, 0};  // no WARN line per build

        // Ten blocks of 50 (10 x 5) on a band of the planet, each with a
        // goal a quarter turn further round.
        for (int g = 0; g < kGroups; ++g) {
            const float lon = float(g) * 2 * kPi / kGroups;
            const V3 centre = ky::normalize(V3{std::cos(lon), std::sin(lon), 0.3f});
            const V3 east = ky::normalize(ky::cross(V3{0, 0, 1}, centre));
            const V3 north = ky::cross(centre, east);
            for (int i = 0; i < kPerGroup; ++i) {
                const float a = (float(i % 10) - 4.5f) * kSpacing / kRadius;
                const float b = (float(i / 10) - 2.0f) * kSpacing / kRadius;
                starts.push_back(ground(centre + east * a + north * b));
            }
            const float to = lon + kPi / 2;
            goals.push_back(ground(V3{std::cos(to), std::sin(to), 0.1f}));
        }
    }
    ~Planet()
    {
        world.reset();
        queue.run();
    }

    V3 ground(const V3& towards)
    {
        V3 p = ky::normalize(towards) * (sphere.maxGroundRadius() + 10);
        if (!nav::snapPosToGround(*world, p, 0, 0.5f))
            std::fprintf(stderr, "FormationBench: no ground under (%g, %g, %g)\n", p.x, p.y, p.z);
        return p;
    }

    nav_sphere::NavTestSphere sphere;
    nav::NavGeom geom;
    nav::NavSpec spec;
    nav::AgentSpec mover;
    PhysicsSpec body;
    ky::SingleThreadedWorklist queue;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;
    std::vector<V3> starts;
    std::vector<V3> goals;
    int32_t timeMs = 0;
};

Planet& planet()
{
    static Planet p;
    return p;
}

double gAloneNavMs = 0;  // BM_UnitsAlone's navigation tick, for the share

// One run of the orders: the agents made, ordered (in groups or not), ticked
// kTicks times and destroyed again. Adds per-tick times to the totals.
void runOrders(bool grouped, double& navMs, double& formationMs, int& arrivedCount)
{
    Planet& p = planet();
    std::vector<nav::Agent*> agents;
    std::vector<Listener> listeners(p.starts.size());
    for (size_t i = 0; i < p.starts.size(); ++i) {
        DynamicObj* b = p.physics->createDynamicObj(p.body, uint32_t(i + 1), p.starts[i], frameAt(p.starts[i]),
                                                    nullptr, true, true);
        agents.push_back(p.world->createAgent(b, &p.mover, true));
    }
    auto physicsStep = [&] {
        p.physics->tick(p.timeMs, p.timeMs + 100, 0.1f);
        p.timeMs += 100;
        p.queue.run();
    };
    physicsStep();  // the bodies find their ground
    // The groups stay out of the world's list, so that their updates are
    // timed on their own right before the tick that would run them first.
    std::vector<ky::Ref<nav::Group>> groups;
    for (int g = 0; g < kGroups; ++g) {
        const V3 goal = p.goals[size_t(g)];
        if (grouped)
            groups.emplace_back(new nav::Group(*p.world, goal));
        for (int i = 0; i < kPerGroup; ++i) {
            nav::Agent* a = agents[size_t(g * kPerGroup + i)];
            if (grouped)
                groups.back()->addAgent(*a);
            a->moveTo(goal, &listeners[size_t(g * kPerGroup + i)], -1, kPi, nav::GoalBehavior::Point, true, false,
                      false, -1);
        }
    }
    for (int t = 0; t < kTicks; ++t) {
        Clock::time_point start = Clock::now();
        for (ky::Ref<nav::Group>& g : groups)
            g->update(0.1f);
        formationMs += msSince(start);
        int32_t voxels = std::max(p.spec.voxel_world_integration_budget, 1000);
        int32_t borders = std::max(p.spec.voxel_world_flood_runner_budget, 40);
        start = Clock::now();
        p.world->tick(0.1f, voxels, borders);
        navMs += msSince(start);
        physicsStep();
    }
    for (const Listener& l : listeners)
        arrivedCount += l.finished;
    for (nav::Agent* a : agents) {
        const uint32_t id = a->mId;
        p.world->destroyAgent(a);
        p.physics->destroyDynamicObj(p.physics->find(id));
    }
    p.queue.run();
}

void BM_UnitsAlone(benchmark::State& state)
{
    double nav = 0, formation = 0;
    int arrived = 0, runs = 0;
    for (auto _ : state) {
        runOrders(false, nav, formation, arrived);
        ++runs;
    }
    gAloneNavMs = nav / (runs * kTicks);
    state.counters["nav_ms_per_tick"] = gAloneNavMs;
    state.counters["finished_per_run"] = double(arrived) / runs;
}

void BM_FormationUpkeep(benchmark::State& state)
{
    double nav = 0, formation = 0;
    int arrived = 0, runs = 0;
    for (auto _ : state) {
        runOrders(true, nav, formation, arrived);
        ++runs;
    }
    const double upkeep = formation / (runs * kTicks);
    state.counters["formation_ms_per_tick"] = upkeep;
    state.counters["nav_ms_per_tick"] = nav / (runs * kTicks);
    state.counters["finished_per_run"] = double(arrived) / runs;
    if (gAloneNavMs > 0)
        state.counters["formation_share"] = upkeep / gAloneNavMs;
}

BENCHMARK(BM_UnitsAlone)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FormationUpkeep)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
