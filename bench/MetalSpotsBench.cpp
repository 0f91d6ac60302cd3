// Metal spot placement (qvent::placeMetalSpots) and the surface sampler that
// feeds it (qvent::sampleSurfacePoints) on a code-made, half-flooded planet
// of radius 400, each beside its floor: the same number of segment casts
// onto the same collision geometry, with the same layers and spread, and
// nothing else. Both should stay within 1.3 times their floor.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ky/FibonacciSphere.h"
#include "ky/Quat.h"
#include "ky/Random.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/tests/NavTestSphere.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/MetalSpots.h"
#include "planet/PlanetBP.h"
#include "planet/SurfaceSampling.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "specs/tests/FeatureModel.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

// This radius sets the sizes of the whole load: spacing() gives 100 from it, so the sphere holds
// about 201 cells of one spacing squared.
constexpr float kRadius = 400;
constexpr uint32_t kAmphibious = 1;
constexpr int32_t kSampleLayers = WL_LandHorizontal | WL_Seafloor;

// The planet, its navigation world, and a spec library over a temp dir that
// holds the metal spot feature.
struct Planet {
    Planet() : sphere({.radius = kRadius, .tilt = 30, .cells = 48, .waterRadius = kRadius})
    {
        // The geometry must be filled before the physics world and the navigation world are made
        // from it. NavWorld gets raw pointers to physics, geom and spec, which are declared before
        // world and so outlive it.
        sphere.feed(geom);
        physics = sphere.physicsWorld(geom);
        world = std::make_unique<nav::NavWorld>(nullptr, physics.get(), &geom, &spec, nullptr, nullptr);

        // The random suffix keeps runs at the same time out of each other's directory, which the
        // destructor deletes whole.
        dir = std::filesystem::temp_directory_path() / ("qvmetalbench-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(dir / "qv/features");
        spec_test::TestMesh m;
        m.vertices = spec_test::triangleVertices(m.vertexFormat, 0);
        m.indices = {0, 1, 2};
        m.groups = {{0, 0, 1}};
        std::vector<uint8_t> model = spec_test::featureModelFile({m});
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before the directory is mounted below.
        std::ofstream(dir / "qv/features/metal.vexa", std::ios::binary)
            .write(reinterpret_cast<const char*>(model.data()), std::streamsize(model.size()));
        std::ofstream(dir / "qv/features/metal.json")
            << R"({"model": {"filename": "/qv/features/metal.vexa"}, "placement_size": [4, 4, 2]})";
        disk = vorl::createNativeFilesystem(false);
        // Mounting at the root makes the "/qv/features/..." paths in the JSON and in metalSpotSpec
        // resolve to the files just written.
        disk->mount(dir.string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        resources->registerFormat(".vexa", &vexaFormat);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, nullptr, nullptr, pool, nullptr);

        archetype.metalSpotSpec = "/qv/features/metal.json";
        // bp points into this same object, so a copied or moved Planet would still refer to the
        // old archetype.
        bp.archetype = &archetype;
        bp.random_seed = 1234;
        bp.metal_density = 0.5f;
        bp.metal_clusters = 0.5f;
        // Sampling comes last because it needs the finished world. The points are kept so that the
        // placement benchmark doesn't time the sampling.
        samples = sample();
    }
    ~Planet()
    {
        // Queued tasks run while the library and the resource system still exist. The library goes
        // first because it was given a raw pointer to the resources, and the second run takes
        // whatever the teardown queued.
        pool.run();
        lib.reset();
        resources.reset();
        pool.run();
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // For radius 400 this is 5 * 20 = 100.
    float spacing() const { return 5 * std::sqrt(kRadius); }
    std::vector<V3> sample() const
    {
        return qvent::sampleSurfacePoints(*world, spacing(), kRadius + 400, kRadius, sphere.maxGroundRadius(),
                                          sphere.minGroundRadius(), {0, 1, 0}, {}, kSampleLayers, kAmphibious);
    }
    // The result borrows bp and the caller's counter, so both must outlive the placement call.
    qvent::MetalSpotParams params(uint64_t* casts) const
    {
        return {.config = &bp,
                .spacing = spacing(),
                .planetRadius = kRadius,
                .minRadius = sphere.minGroundRadius(),
                .maxSurfaceRadius = sphere.maxGroundRadius(),
                .waterRadius = kRadius,
                .surfaceArea = 4 * 3.14159265f * kRadius * kRadius,
                .limitShuffleSeed = std::nullopt,
                .castCount = casts};
    }
    const CollisionGeometry& collision() const { return *physics->collisionGeometry; }

    nav_sphere::NavTestSphere sphere;
    nav::NavGeom geom;
    nav::NavSpec spec;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;
    std::filesystem::path dir;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
    vorl::VexaResourceFormat vexaFormat{true};
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::SpecLib> lib;
    PlanetArchetypeSpec archetype;
    PlanetBP bp;
    std::vector<V3> samples;
};

// Built on first use and shared by the benchmarks, so a filtered run still gets its planet. Each
// benchmark calls this before its timed loop, which keeps the setup out of the measurement.
Planet& planet()
{
    static Planet p;
    return p;
}

void BM_PlaceMetalSpots(benchmark::State& state)
{
    Planet& p = planet();
    uint64_t casts = 0, spots = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the counters report one placement and not the sum over all
        // iterations.
        casts = 0;
        spots = 0;
        benchmark::DoNotOptimize(
            qvent::placeMetalSpots(*p.lib, *p.world, p.params(&casts), p.samples, {}, [&](ky::OBB) { ++spots; }));
    }
    state.counters["samples"] = double(p.samples.size());
    state.counters["casts"] = double(casts);
    state.counters["spots"] = double(spots);
}
BENCHMARK(BM_PlaceMetalSpots)->Unit(benchmark::kMillisecond);

// The floor: as many casts as one placement issues, spread about the sample
// points by the same angles, onto the base meshes with the same layers.
void BM_MetalSpotCastsFloor(benchmark::State& state)
{
    Planet& p = planet();
    uint64_t casts = 0;
    // One untimed placement finds the number of casts to match, so this floor doesn't depend on
    // the other benchmark having run.
    qvent::placeMetalSpots(*p.lib, *p.world, p.params(&casts), p.samples, {}, [](ky::OBB) {});
    // Half a spacing as an angle: 100 * 0.5 / 400 = 0.125 radians, which is 50 units along the
    // surface at the planet's radius.
    const float half = p.spacing() * 0.5f / kRadius;
    // The margins start each segment above the highest ground and end it below the lowest.
    const float top = p.sphere.maxGroundRadius() + 5, bottom = p.sphere.minGroundRadius() - 5;
    for (auto _ : state) {
        // Seeding again in each iteration repeats the same segments, so iterations do equal work.
        ky::Random random(p.bp.random_seed);
        for (uint64_t i = 0; i < casts; ++i) {
            // The index wraps round when there are more casts than samples.
            V3 d = p.samples[i % p.samples.size()].normalized();
            // Crossing with x fails when d lies along x, as the product is then zero and can't be
            // normalized. For d = (1, 0, 0) the y axis is taken instead and gives (0, 0, 1).
            V3 a1 = ky::cross(d, std::fabs(d.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0}).normalized();
            // Already of unit length, since d and a1 are perpendicular unit vectors.
            V3 a2 = ky::cross(d, a1);
            float first = half * (2 * random.uniform() - 1), second = half * (2 * random.uniform() - 1);
            V3 dir = Q::rotate(Q::fromAxisAngle(a1, second) * Q::fromAxisAngle(a2, first), d);
            benchmark::DoNotOptimize(p.collision().segmentHitTest({dir * top, dir * bottom}, kSampleLayers, false, true));
        }
    }
    state.counters["casts"] = double(casts);
}
BENCHMARK(BM_MetalSpotCastsFloor)->Unit(benchmark::kMillisecond);

void BM_SampleSurfacePoints(benchmark::State& state)
{
    Planet& p = planet();
    size_t points = 0;
    for (auto _ : state) {
        std::vector<V3> s = p.sample();
        points = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.counters["points"] = double(points);
}
BENCHMARK(BM_SampleSurfacePoints)->Unit(benchmark::kMicrosecond);

// The floor: one cast down each direction of the same spiral for the move
// type's layers.
void BM_SampleSurfacePointsCastsFloor(benchmark::State& state)
{
    Planet& p = planet();
    // Surface area over spacing squared, rounded up: 2,010,619 / 10,000 gives 202 casts.
    const int n = int(std::ceil(4 * 3.14159265f * kRadius * kRadius / (p.spacing() * p.spacing())));
    // The spiral's heights span -1 to 1, a range of 2 shared among n points.
    const float step = 2.0f / float(n);
    const float top = p.sphere.maxGroundRadius() + 15, bottom = p.sphere.minGroundRadius() - 15;
    // Taken from the move type and not from kSampleLayers, which the placement floor uses.
    const int32_t layers = nav::moveTypeSurfaceMask(kAmphibious);
    for (auto _ : state)
        for (int i = 0; i < n; ++i) {
            V3 d = ky::fibonacciSpherePoint(i, step);
            benchmark::DoNotOptimize(p.collision().segmentHitTest({d * top, d * bottom}, layers, false, false));
        }
    state.counters["casts"] = double(n);
}
BENCHMARK(BM_SampleSurfacePointsCastsFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
