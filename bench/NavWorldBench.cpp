// The navigation world of a planet: its build ("Nav Init time") from the
// geometry of code-made planets of radius 400 and 1300, serial and on 4 or 8
// workers of the parallel-for driver, with the memory it holds per voxel
// beside the voxel record's own size and the low 32 bits of the world's
// digest (planet/tests/BuildDigest.h), the same at every worker count; the small-island floods
// alone at 1 to n workers (their scaling); and areVoxelsConnected on worlds
// of 16 to 65,536 islands beside Boost's disjoint sets (union by rank, path
// compression) over the same voxels, when Boost's headers are installed.
//
// Memory is counted by this program's own operator new: the live bytes a
// world holds once built (voxels, lookup, octree, sectors, borders, island
// tables, cost records), divided by its voxel count. The goal is at most
// 1.25 x sizeof(nav::Voxel).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "AllowedCores.h"
#include "LiveBytes.h"
#include "ky/Random.h"
#include "ky/Ticks.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"
#include "nav/tests/NavTestSphere.h"
#include "planet/tests/BuildDigest.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/threads/AsyncParallelForDriver.h"

#ifdef QV_BENCH_BOOST
#include <boost/pending/disjoint_sets.hpp>
#endif

using bench::liveBytes;

namespace {

using nav::NavWorld;
using nav::Voxel;

// A world without geometry whose voxels are laid as the classification
// lays them: sector first, then its voxels, then the rest of the build.
struct Laid {
    nav::NavSpec spec;
    std::unique_ptr<NavWorld> world;
    explicit Laid(vorl::AsyncParallelForDriver* driver)
        : world(std::make_unique<NavWorld>(nullptr, nullptr, nullptr, &spec, nullptr, driver)) {}
    void add(int x, int y, int z, uint8_t terrain) {
        nav::VoxelPos p{int16_t(x), int16_t(y), int16_t(z)};
        world->pathGraph()->getOrCreateSector(nav::sectorCellOf(p));
        world->getOrCreateVoxel(p)->addTerrain(terrain);
    }
    void build() { world->pathGraph()->buildFromVoxels(); }
};

// A planet made in code, as a planet builder would hand it over: a cube
// sphere of ground tilted by 3% of its radius, half under a water shell, in
// navigation geometry with its collision geometry and a physics world with
// its radii.
struct Planet {
    nav_sphere::NavTestSphere sphere;
    nav::NavGeom geom;
    nav::NavSpec spec;
    std::unique_ptr<PhysicsWorld> physics;
    explicit Planet(float radius)
        : sphere({.radius = radius, .tilt = radius * 0.03f, .cells = int(radius / 8) & ~1, .waterRadius = radius}) {
        // Clearance radii for the ground types, so the build lays its wall
        // records as it does with a game's spec.
        const float radii[8] = {2, 2, 6, 2, 6, 4, 6, 6};
        for (size_t m = 0; m < 8; ++m)
            spec.formation_move_type_data[m] = nav::FormationMoveTypeData{5, 2, radii[m]};
        sphere.feed(geom);
        physics = sphere.physicsWorld(geom);
    }
    std::unique_ptr<NavWorld> build(vorl::AsyncParallelForDriver* driver) {
        return std::make_unique<NavWorld>(nullptr, physics.get(), &geom, &spec, nullptr, driver);
    }
};

Planet& planetOf(int radius) {
    static std::map<int, std::unique_ptr<Planet>> made;
    auto& p = made[radius];
    if (!p)
        p = std::make_unique<Planet>(float(radius));
    return *p;
}

std::unique_ptr<vorl::AsyncParallelForDriver> driverFor(int workers) {
    // The calling thread works too: n workers are n - 1 driver threads.
    return workers > 1 ? std::make_unique<vorl::AsyncParallelForDriver>(workers - 1) : nullptr;
}

// Arg 0: sphere radius; arg 1: workers (1 = serial). The time is the
// world's construction, what the planet logs as "Nav Init time".
void BM_NavInit(benchmark::State& state) {
    Planet& planet = planetOf(int(state.range(0)));
    auto driver = driverFor(int(state.range(1)));
    double bytesPerVoxel = 0, voxels = 0, records = 0;
    uint64_t digest = 0;
    for (auto _ : state) {
        const int64_t before = liveBytes.load();
        std::unique_ptr<NavWorld> world = planet.build(driver.get());
        state.PauseTiming();
        voxels = double(world->voxels.size());
        bytesPerVoxel = double(liveBytes.load() - before) / voxels;
        records = double(world->modifications.size());
        digest = build_digest::navDigest(*world);
        world.reset();
        state.ResumeTiming();
    }
    state.counters["voxels"] = voxels;
    state.counters["voxels_with_records"] = records;
    state.counters["bytes_per_voxel"] = bytesPerVoxel;
    state.counters["x_record"] = bytesPerVoxel / double(sizeof(Voxel));
    state.counters["digest"] = double(uint32_t(digest));
}
BENCHMARK(BM_NavInit)
    ->Args({400, 1})
    ->Args({400, 8})
    ->Args({1300, 1})
    ->Args({1300, 2})
    ->Args({1300, 4})
    ->Args({1300, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The small-island floods of every sector of the r 1300 world alone, at 1
// to n workers.
void BM_SmallIslands(benchmark::State& state) {
    const int workers = int(state.range(0));
    auto driver = driverFor(workers);
    static std::unique_ptr<NavWorld> world = planetOf(1300).build(nullptr);
    nav::PathGraphImpl& g = *world->pathGraph();
    std::vector<nav::Sector*> sectors;
    for (const ky::Ref<nav::Sector>& s : g.sectorsById)
        if (s)
            sectors.push_back(s.get());
    world->state->workerPool = driver.get();
    for (auto _ : state) {
        for (Voxel& v : world->voxels)
            for (nav::VoxelMoveEntry& e : v.moveEntries)
                e.smallIsland = -1;
        for (auto& set : g.islandSets)
            set.clear();
        int64_t start = ky::tickCount();
        if (driver) {
            g.buildSmallIslandsParallel(sectors);
        } else {
            for (nav::Sector* s : sectors)
                g.rebuildSmallIslands(*s);
        }
        state.SetIterationTime(ky::ticksToSeconds(ky::tickCount() - start));
    }
    world->state->workerPool = nullptr;
    state.counters["cores"] = bench::allowedCores();
    state.counters["voxels"] = double(world->voxels.size());
}
BENCHMARK(BM_SmallIslands)->DenseRange(1, 8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A 1024 x 1024 sheet of land voxels cut into square cells by blocked
// lines, one island per cell: the voxel count stays the same whatever the
// number of islands, so a query's time shows what the island count costs.
struct Cells {
    static constexpr int kSide = 1024;
    std::unique_ptr<Laid> w = std::make_unique<Laid>(nullptr);
    std::vector<std::pair<const Voxel*, const Voxel*>> pairs;

    explicit Cells(int islands) {
        const int step = kSide / int(std::lround(std::sqrt(double(islands))));
        for (int x = 0; x < kSide; ++x)
            for (int y = 0; y < kSide; ++y)
                w->add(x, y, 0, (x % step == 0 || y % step == 0) ? nav::VoxelFlags::Blocked : nav::VoxelFlags::Land);
        w->build();
        std::vector<const Voxel*> land;
        for (const Voxel& v : w->world->voxels)
            if (v.isPathableFor(0))
                land.push_back(&v);
        ky::Random rnd(11);
        for (int k = 0; k < 4096; ++k)
            pairs.emplace_back(land[rnd.next() % land.size()], land[rnd.next() % land.size()]);
    }
};

Cells& cellsOf(int islands) {
    static std::map<int, std::unique_ptr<Cells>> made;
    auto& c = made[islands];
    if (!c)
        c = std::make_unique<Cells>(islands);  // about 200 MB each
    return *c;
}

void BM_AreVoxelsConnected(benchmark::State& state) {
    Cells& p = cellsOf(int(state.range(0)));
    const nav::PathGraphImpl& g = *p.w->world->pathGraph();
    size_t k = 0, connected = 0;
    for (auto _ : state) {
        const auto& [a, b] = p.pairs[k++ & 4095];
        connected += g.areVoxelsConnected(*a, *b, 0);
    }
    benchmark::DoNotOptimize(connected);
    state.counters["islands"] = double(g.largeIslands[0].size());
}
BENCHMARK(BM_AreVoxelsConnected)->RangeMultiplier(16)->Range(16, 65536);

#ifdef QV_BENCH_BOOST
// The same pairs through a union-find over the voxels, unions from face
// neighbours that are both open for land-small.
void BM_BoostDisjointSetsConnected(benchmark::State& state) {
    Cells& p = cellsOf(int(state.range(0)));
    const std::vector<Voxel>& voxels = p.w->world->voxels;
    std::vector<size_t> rank(voxels.size()), parent(voxels.size());
    boost::disjoint_sets<size_t*, size_t*> sets(rank.data(), parent.data());
    for (size_t i = 0; i < voxels.size(); ++i)
        sets.make_set(i);
    for (size_t i = 0; i < voxels.size(); ++i)
        for (int slot = 0; slot < nav::kFaceNeighbours; ++slot) {
            uint32_t n = voxels[i].neighbours[size_t(slot)];
            if (n != nav::kNoVoxel && voxels[i].isPathableFor(0) && voxels[n].isPathableFor(0))
                sets.union_set(i, size_t(n));
        }
    const Voxel* base = voxels.data();
    size_t k = 0, connected = 0;
    for (auto _ : state) {
        const auto& [a, b] = p.pairs[k++ & 4095];
        connected += sets.find_set(size_t(a - base)) == sets.find_set(size_t(b - base));
    }
    benchmark::DoNotOptimize(connected);
}
BENCHMARK(BM_BoostDisjointSetsConnected)->RangeMultiplier(16)->Range(16, 65536);
#endif

}  // namespace

BENCHMARK_MAIN();
