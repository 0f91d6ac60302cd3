// 1,000 builders on 200 sites of a harness world with one planet (radius
// 250), five fabbers standing on the ground around each unbuilt pad, each
// with its build task planned into the Building state and its contribution
// fed by the army economy. Measured: one plan and one execute of every
// builder's task per tick. Beside it, its
// anchor: the economy and build-progress calls those tasks issue each tick,
// the economies phase settling the 1,000 contributions and one progress
// update per pad. The goal is the tasks within 1.5x of the anchor.
//
// Time advances by one tick per iteration without ticking the world; the
// histories are trimmed every 64 iterations outside the timing.
//
// Counter: ns_per_builder (wall time over the 1,000 builders).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "SimBenchPlanet.h"
#include "history/HistoryWorld.h"
#include "sim/armies/EconomiesPhase.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/BuildTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/testing/SimHarness.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimUnit.h"

namespace {

constexpr const char* kFabber = "/qv/units/bench_fabber.json";
constexpr const char* kArm = "/qv/tools/bench_build_arm.json";
constexpr const char* kPad = "/qv/units/bench_pad.json";
constexpr int kSites = 200;
constexpr int kPerSite = 5;
constexpr int kBuilders = kSites * kPerSite;
// Laid out beyond the 200 in case a site's builders do not all reach it.
constexpr int kSpareSites = 20;
constexpr int kTrimEvery = 64;

SimHarnessOptions options()
{
    SimHarnessOptions o;
    o.armies = 0;
    sim_bench::addPlanet(o, 250, {});
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 12,
        "construction_demand": {"energy": 0, "metal": 10}})");
    o.files.emplace_back(kFabber, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land"],
        "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2},
        "navigation": {"type": "land_small"}, "production": {"energy": 50, "metal": 15},
        "storage": {"energy": 500, "metal": 100}, "command_caps": ["ORDER_Move", "ORDER_Build"],
        "buildable_types": "Structure", "tools": [{"spec_id": ")") + kArm + R"("}]})");
    // Costly enough never to finish: every tick does the same work.
    o.files.emplace_back(kPad, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 200,
        "build_metal_cost": 100000000, "mesh_bounds": [6, 6, 4], "placement_size": [6, 6],
        "physics": {"type": "Structure", "radius": 3}})");
    o.files.emplace_back("/qv/units/unit_list.json",
                         std::string(R"({"units": [")") + kFabber + R"(", ")" + kPad + R"("]})");
    return o;
}

struct BenchWorld {
    BenchWorld() : h(options())
    {
        SimArmy* army = h.addArmy("red");
        h.tick(1);
        // Sites and builder stands on the planet's own ground: its even
        // patrol points for land movers, 10 apart. Each site takes the five
        // free points nearest it that lie within the builders' reach.
        std::vector<TargetMessage> ground = h.world().planets[0]->getPatrolPoints(0);
        std::vector<bool> used(ground.size(), false);
        for (size_t s = 0; s < ground.size() && int(pads.size()) < kSites + kSpareSites; ++s) {
            if (used[s])
                continue;
            std::vector<size_t> near;
            for (size_t k = 0; k < ground.size() && near.size() < size_t(kPerSite); ++k) {
                const float d = ky::length(ground[k].position - ground[s].position);
                if (k != s && !used[k] && d > 7.0f && d < 14.0f)
                    near.push_back(k);
            }
            if (near.size() < size_t(kPerSite))
                continue;
            used[s] = true;
            for (size_t k : near)
                used[k] = true;
            SimUnit* pad = h.spawnUnit(army, kPad, ground[s].position, false);
            if (!pad)
                return;
            pads.push_back(pad);
            ky::Ref<SimOrder> order =
                SimOrder::create(&h.world(), OrderKind::Build, pad->getTarget(), kPad, OrderFlags::Single);
            std::vector<SimUnit*> mine;
            for (size_t k : near) {
                SimUnit* u = h.spawnUnit(army, kFabber, ground[k].position, true);
                if (!u)
                    return;
                order->addUnit(u);
                mine.push_back(u);
            }
            for (SimUnit* u : mine)
                tasks.push_back(createBuildTask(&h.world(), order.get(), u, order->target));
            orders.push_back(order);
        }
        const int32_t now = h.world().now();
        auto isBuilding = [](const std::unique_ptr<UnitTask>& t) {
            return t && static_cast<BuildTask*>(t.get())->state == BuildTask::Building;
        };
        for (auto& t : tasks)
            for (int i = 0; i < 16 && t && !isBuilding(t) && *t->result == 0; ++i)
                t->runPlan(now, now + 100);
        // The first 200 sites all of whose builders reached Building are the
        // measured ones; the others let go of their buildings.
        std::vector<std::unique_ptr<UnitTask>> kept;
        std::vector<SimUnit*> keptPads;
        for (size_t s = 0; s < pads.size(); ++s) {
            bool all = true;
            for (int k = 0; k < kPerSite; ++k)
                all = all && isBuilding(tasks[s * kPerSite + size_t(k)]);
            if (!all || int(keptPads.size()) == kSites)
                continue;
            keptPads.push_back(pads[s]);
            for (int k = 0; k < kPerSite; ++k)
                kept.push_back(std::move(tasks[s * kPerSite + size_t(k)]));
        }
        tasks.clear();
        tasks = std::move(kept);
        pads = std::move(keptPads);
        building = int(tasks.size());
        from = now + 100;  // the contributions count from the next tick on
    }
    ~BenchWorld()
    {
        tasks.clear();  // the contributions go before their buildings
        for (auto& o : orders)
            o->units.clear();
    }
    void trim()
    {
        HistoryWorld& world = h.historyWorld();
        for (uint32_t id = 0; id < world.tableSize(); ++id)
            if (EntityHistory* e = world.history(id))
                e->trimBefore(from - 200);
    }
    SimHarness h;
    std::vector<SimUnit*> pads;
    std::vector<ky::Ref<SimOrder>> orders;
    std::vector<std::unique_ptr<UnitTask>> tasks;
    int building = 0;
    int32_t from = 0;
};

BenchWorld& world()
{
    static BenchWorld w;
    return w;
}

bool ready(benchmark::State& state, BenchWorld& w)
{
    if (w.building != kBuilders) {
        state.SkipWithError(("only " + std::to_string(w.building) + " builders reached Building").c_str());
        return false;
    }
    return true;
}

void BM_BuildTasksPlanExecute(benchmark::State& state)
{
    BenchWorld& w = world();
    if (!ready(state, w))
        return;
    int ticks = 0;
    for (auto _ : state) {
        const int32_t t = w.from;
        for (auto& task : w.tasks) {
            benchmark::DoNotOptimize(task->runPlan(t, t + 100));
            benchmark::DoNotOptimize(task->runExecute(t, t + 100));
        }
        w.from += 100;
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            w.trim();
            state.ResumeTiming();
        }
    }
    state.counters["ns_per_builder"] = benchmark::Counter(double(state.iterations()) * kBuilders,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EconomyAndBuildProgress(benchmark::State& state)
{
    BenchWorld& w = world();
    if (!ready(state, w))
        return;
    int ticks = 0;
    for (auto _ : state) {
        const int32_t t = w.from;
        runEconomiesPhase(w.h.world(), t, t + 100);
        for (SimUnit* pad : w.pads)
            BuildProgress::update(*pad, t, t + 100);
        w.from += 100;
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            w.trim();
            state.ResumeTiming();
        }
    }
    state.counters["ns_per_builder"] = benchmark::Counter(double(state.iterations()) * kBuilders,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_BuildTasksPlanExecute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EconomyAndBuildProgress)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
