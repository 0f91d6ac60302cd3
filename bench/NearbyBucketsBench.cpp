// The refresh of one nearby-target bucket (SimPlanet::updateNearbyTargets)
// on a planet of radius 300 with 1,000 and 10,000 armed units of two hostile
// armies spread over its surface, every one of them seen by the other army.
// Beside it, its anchor: the pair query alone, the same bucket's tree against
// the planet's tree of bodies with a visitor that only counts. The goal is
// the refresh within 1.3x of the pair query. Each iteration takes the next
// bucket in turn, in both. The refresh runs at 1 thread (the serial tick's
// world) and at 2 (a multithreaded world, whose refresh spreads its query
// over the parallel-for driver).
//
// Counters: pairs (per bucket, the anchor), targets (listed per refresh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "SimBenchPlanet.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/testing/SimHarness.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

constexpr float kRadius = 300;
constexpr const char* kShell = "/qv/ammo/bench_bucket_shell_ammo.json";
constexpr const char* kGun = "/qv/tools/bench_bucket_gun.json";
constexpr const char* kGunner = "/qv/units/bench_bucket_gunner.json";

SimHarnessOptions bucketWorld(int threads)
{
    SimHarnessOptions o;
    o.seed = 5;
    o.threads = threads;
    o.multithreaded = threads > 1;
    o.armies = 0;
    sim_bench::addPlanet(o, kRadius, {0.0f, 100.0f, 0.0f});
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 1,
        "initial_velocity": 60, "max_velocity": 60, "lifetime": 1, "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 40, "rate_of_fire": 1,
        "target_layers": ["WL_LandHorizontal"], "ammo_id": ")") + kShell + "\"}");
    o.files.emplace_back(kGunner, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank",
        "UNITTYPE_Offense"], "max_health": 100, "build_metal_cost": 50, "physics": {"radius": 2},
        "mesh_bounds": [2, 2, 2], "recon": {"observer": {"items": [{"channel": "radar", "radius": 60}]}},
        "tools": [{"spec_id": ")") + kGun + R"(", "primary_weapon": true}]})");
    return o;
}

using sim_bench::spiral;

// One world per unit count, made once: the refresh and its anchor read it alike.
struct Field {
    Field(int64_t n, int threads) : h(bucketWorld(threads))
    {
        SimArmy* armies[2] = {h.addArmy("red"), h.addArmy("blue")};
        h.tick(1);
        for (int64_t i = 0; i < n; ++i)
            h.spawnUnit(armies[i % 2], kGunner, spiral(i, n, kRadius + 20), true);
        // The units settle on the ground, the recon phase gives each its
        // code for the other army, and every bucket's boxes follow their
        // units, so that the refresh and the anchor meet the same trees.
        h.tick(20);
        for (int i = 0; i < SimPlanet::kNearbyTargetBuckets; ++i)
            planet().updateNearbyTargets();
    }
    SimPlanet& planet() { return *h.world().planets.at(0); }
    SimHarness h;
};

Field& field(int64_t n, int threads = 1)
{
    if (threads > 1) {
        static Field small(1000, 2);
        if (n <= 1000)
            return small;
        static Field large(10000, 2);
        return large;
    }
    static Field small(1000, 1);
    if (n <= 1000)
        return small;
    static Field large(10000, 1);
    return large;
}

void BM_NearbyBucketRefresh(benchmark::State& state)
{
    SimPlanet& p = field(state.range(0), int(state.range(1))).planet();
    for (auto _ : state)
        p.updateNearbyTargets();
    // Every bucket once more, untimed, for the count.
    size_t targets = 0;
    for (int i = 0; i < SimPlanet::kNearbyTargetBuckets; ++i) {
        const int bucket = p.nextBucket;
        p.updateNearbyTargets();
        for (const NearbyTargetWatch* w : p.nearbyTargetBuckets[bucket].units)
            targets += w->unit->nearbyTargets().size();
    }
    state.counters["targets"] = double(targets) / SimPlanet::kNearbyTargetBuckets;
}

void BM_NearbyBucketPairQuery(benchmark::State& state)
{
    SimPlanet& p = field(state.range(0)).planet();
    PhysicsWorld& physics = *p.physics();
    int bucket = 0;
    size_t pairs = 0;
    int64_t queries = 0;
    for (auto _ : state) {
        size_t n = 0;
        p.nearbyTargetBuckets[bucket].tree.forEachOverlappingPair(physics.tree(),
                                                                  [&n](NearbyTargetWatch*, DynamicObj*) { ++n; });
        benchmark::DoNotOptimize(n);
        pairs += n;
        ++queries;
        bucket = (bucket + 1) % SimPlanet::kNearbyTargetBuckets;
    }
    state.counters["pairs"] = double(pairs) / double(std::max<int64_t>(queries, 1));
}

}  // namespace

BENCHMARK(BM_NearbyBucketPairQuery)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NearbyBucketRefresh)->ArgsProduct({{1000, 10000}, {1, 2}})->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
