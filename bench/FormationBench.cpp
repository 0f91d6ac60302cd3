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

#include "NavBenchPlanet.h"
#include "ky/Ref.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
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
// 80 s of sim time: forming up, travel, arrival (a quarter turn at speed 10
// takes some 63 s; 40 s never reached the goals).
constexpr int kTicks = 800;
constexpr float kPi = 3.1415927f;

double msSince(Clock::time_point t) { return double(Clock::now() - t) * 1000.0 / CLOCKS_PER_SEC; }

using nav_bench::Listener;

struct Planet : nav_bench::BenchPlanet {
    Planet() : BenchPlanet({.radius = kRadius, .cells = 64}, "FormationBench")
    {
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

    std::vector<V3> starts;
    std::vector<V3> goals;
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
        DynamicObj* b = p.addBody(uint32_t(i + 1), p.starts[i]);
        agents.push_back(p.world->createAgent(b, &p.mover, true));
    }
    p.physicsStep();  // the bodies find their ground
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
        int32_t voxels = nav_bench::voxelBudget(p.spec), borders = nav_bench::borderBudget(p.spec);
        start = Clock::now();
        p.world->tick(0.1f, voxels, borders);
        navMs += msSince(start);
        p.physicsStep();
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
