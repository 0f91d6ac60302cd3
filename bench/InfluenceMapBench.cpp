// An AI army's influence map over 10,000 enemy contacts spread over a planet
// of radius 400: getThreatForPosition (the map's direction grid: the sums of
// the cells wholly inside the area, the items of the cells across its edge
// by the capsule and angle rules) beside a brute-force scan of every item
// with the same filter (the query's capsule against the item's box,
// construction, the angle) and sum, at radius 200; and a repeated query,
// which the map answers from its cache. Before the timings the program
// checks, over 64 query points, that both find the same items and sums.
#include "ai/AIBrain.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "ai/testing/AIHarness.h"
#include "ky/Random.h"
#include "SimBenchPlanet.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tests/UnitTestSupport.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/GeometricTests.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kItems = 10000;
constexpr float kPlanetRadius = 400;
constexpr float kQueryRadius = 200;
constexpr int kQueries = 64;

struct Map {
    Map()
    {
        AIHarnessOptions o;
        o.sim.armies = 0;
        sim_bench::addPlanet(o.sim, kPlanetRadius, {0.0f, 100.0f, 0.0f});
        const SimHarnessOptions unitFiles = unittest::unitWorld();
        for (const auto& f : unitFiles.files)
            if (f.first.rfind("/qv/units/", 0) == 0)
                o.sim.files.push_back(f);
        o.personalities.push_back(ky::Json::parse(R"({"ai_path": "/qv/ai"})"));
        o.beforeBrains = [](SimHarness& h) { h.addArmy("enemy"); };
        h = std::make_unique<AIHarness>(o);
        SimWorld& world = h->sim().world();
        SimArmy* enemy = world.armies[1].get();
        const char* kinds[] = {unittest::kTank, unittest::kStructure, unittest::kFactory, unittest::kCommander};
        // Spread evenly, made in a shuffled order: units appear all over the
        // planet as a game goes. A tree of boxes grows deep on such a shell
        // (about 1,400 levels here; 2,500 in latitude order); the map bins
        // its items by direction instead.
        std::vector<int> order(kItems);
        for (int i = 0; i < kItems; ++i)
            order[size_t(i)] = i;
        ky::Random shuffle(12345);
        for (int i = kItems - 1; i > 0; --i)
            std::swap(order[size_t(i)], order[shuffle.next() % uint32_t(i + 1)]);
        for (int i : order) {
            const ky::Vec3<float> p = sim_bench::spiral(i, kItems, kPlanetRadius + 20);
            if (SimUnit* u = h->sim().spawnUnit(enemy, kinds[i % 4], p, true))
                units.emplace_back(u);
        }
        map = h->brains()[0]->planetManagers()[0]->strategicManager()->influenceMap();
        for (const ky::Ref<SimUnit>& u : units)
            if (!map->findItem(u.get()))
                map->addUnit(u.get(), world.now());
        planet = h->brains()[0]->planetManagers()[0]->planet();
        for (int i = 0; i < kQueries; ++i)
            queries.push_back(sim_bench::spiral(i * 37 % kQueries, kQueries, kPlanetRadius));
    }

    // The map's own filter and sum, over every item.
    float bruteForce(const ky::Vec3<float>& position, float radius, std::vector<const InfluenceItem*>* found = nullptr)
    {
        const int32_t now = h->sim().world().now();
        const float r = planet->getRadius();
        const ky::Capsule capsule = map->areaCapsule(position, radius);
        float sum = 0;
        for (const ky::Ref<InfluenceItem>& item : map->items()) {
            const ky::Vec3<float> e{item->radius, item->radius, item->radius};
            if (!vorl::capsuleOverlapsAabb(capsule, ky::AABB{item->position - e, item->position + e}))
                continue;
            if (item->unit && item->unit->spec() && item->unit->spec()->unit_types.contains(UnitType::FactoryBuild)) {
                const Buildable* b = item->unit->buildable();
                if (!b || !b->isCompleteAt(now))
                    continue;
            }
            if (!(ky::angleBetween(position, item->position) <= item->radius / r + radius / r))
                continue;
            if (found)
                found->push_back(item.get());
            if (map->passesFilter(item->army, 0))
                sum += item->weight() * item->value(InfluenceType::All);
        }
        return sum;
    }

    std::unique_ptr<AIHarness> h;
    std::vector<ky::Ref<SimUnit>> units;
    InfluenceMap* map = nullptr;
    SimPlanet* planet = nullptr;
    std::vector<ky::Vec3<float>> queries;
};

Map& theMap()
{
    static Map m;
    static const bool checked = [] {
        for (const ky::Vec3<float>& q : m.queries) {
            std::vector<const InfluenceItem*> brute;
            const float b = m.bruteForce(q, kQueryRadius, &brute);
            m.map->clearCaches();
            const float ours = m.map->getThreatForPosition(q, kQueryRadius, 0, InfluenceType::All);
            std::vector<const InfluenceItem*> listed;
            for (const ky::Ref<InfluenceItem>& i : m.map->threatsForArea(q, kQueryRadius))
                listed.push_back(i.get());
            std::sort(brute.begin(), brute.end());
            std::sort(listed.begin(), listed.end());
            // The same items; the sums differ only by the order of addition.
            if (brute != listed || std::fabs(b - ours) > 1e-5f * std::max(1.0f, std::fabs(b))) {
                std::fprintf(stderr, "getThreatForPosition and the scan disagree: %zu / %zu items, %g / %g\n",
                             listed.size(), brute.size(), double(ours), double(b));
                std::exit(1);
            }
        }
        std::printf("%zu items; the map and the scan agree on %d queries\n", m.map->items().size(), kQueries);
        return true;
    }();
    (void)checked;
    return m;
}

void BM_GetThreatForPosition(benchmark::State& state)
{
    Map& m = theMap();
    const float radius = float(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        m.map->clearCaches();
        benchmark::DoNotOptimize(m.map->getThreatForPosition(m.queries[i++ % m.queries.size()], radius, 0,
                                                             InfluenceType::All));
    }
    state.SetLabel("ours: cell sums and edge items, uncached");
}
BENCHMARK(BM_GetThreatForPosition)->Arg(200)->Arg(50);

void BM_BruteForceScan(benchmark::State& state)
{
    Map& m = theMap();
    const float radius = float(state.range(0));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.bruteForce(m.queries[i++ % m.queries.size()], radius));
    state.SetLabel("anchor: every item, same filter and sum");
}
BENCHMARK(BM_BruteForceScan)->Arg(200)->Arg(50);

void BM_CachedAreaList(benchmark::State& state)
{
    Map& m = theMap();
    m.map->clearCaches();
    const ky::Vec3<float> q = m.queries[0];
    m.map->threatsForArea(q, kQueryRadius);
    for (auto _ : state)
        benchmark::DoNotOptimize(&m.map->threatsForArea(q, kQueryRadius));
    state.SetLabel("ours: a repeated area, the last one remembered");
}
BENCHMARK(BM_CachedAreaList);

void BM_CachedThreatForPosition(benchmark::State& state)
{
    Map& m = theMap();
    m.map->clearCaches();
    const ky::Vec3<float> q = m.queries[0];
    for (auto _ : state)
        benchmark::DoNotOptimize(m.map->getThreatForPosition(q, kQueryRadius, 0, InfluenceType::All));
    state.SetLabel("ours: a repeated query, its cached sums");
}
BENCHMARK(BM_CachedThreatForPosition);

}  // namespace

BENCHMARK_MAIN();
