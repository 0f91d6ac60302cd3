// A real built planet made navigable, as the server's planet set-up does it,
// timed apart from its build: the planet (radius 400 or 900 on plates of 4,
// the decorated content of the planet build benchmark: mesas, craters,
// decals and features) is built on two threads with its CSG released as
// navigation takes it, outside the timed span; then the builder's releasing
// hand-over to a navigation geometry, the collision meshes' trees, the
// physics world that carries them and the navigation world (classification,
// links, sectors, islands) run on `workers` workers: none for 1 (serial, as
// a single-threaded world does), else a parallel-for driver of workers - 1
// threads beside the caller. Arguments: radius, workers. Run with
// --benchmark_repetitions for more than one build.
//
// Counters: "handOverMs", "collisionMs", "worldMs" (wall) and their
// "...CpuMs" (CPU time every thread spent in them, so CpuMs / Ms says how
// much of a stage ran on more than one thread); "voxels", "navTriangles";
// "navDigest", the low 32 bits of the world's digest (planet/tests/
// BuildDigest.h), the same at every worker count.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>

#include "AllowedCores.h"
#include "physics/collision/CollisionMesh.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/tests/BuildDigest.h"
#include "planet/tests/PlacementContent.h"
#include "planet/tests/PlanetNavigation.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The planet build benchmark's decorated content, so the planets are the
// three-planet system's.
const placement_test::Content& content()
{
    static const placement_test::Content c(placement_test::Content::Files{{placement_test::kBiome, R"({"name": "ground", "color": [0.4, 0.5, 0.3, 1],
        "layers": [{"noise": [{"type": "simplex", "simplex_scale": 4, "simplex_octaves": 3}]}],
        "brushes": [
            {"name": "mesa", "brush_spec": "/qv/terrain/brushes/mesa.json", "proj": "BP_Terrain", "op": "BO_Add",
             "weight": [1, 0, 0, 0], "threshold": [0.5, 0, 0, 0], "sample_scale": [3, 3, 1],
             "noise_range": [0.5, 1], "elevation_range": [-1, 1], "max_instances": 50, "scale": [2, 2, 1]},
            {"name": "crater", "brush_spec": "/qv/terrain/brushes/crater.json", "proj": "BP_Terrain",
             "op": "BO_Subtract", "weight": [1, 0, 0, 0], "threshold": [0.5, 0, 0, 0], "sample_scale": [3, 3, 1],
             "noise_range": [0.5, 1], "elevation_range": [-1, 1], "max_instances": 50, "scale": [2, 2, 1]}],
        "decals": ["/qv/terrain/decals/moss.json"],
        "features": [{"name": "rocks", "feature_spec": "/qv/features/rock.json", "cluster_count_range": [1, 4],
                      "cluster_size": 5, "noise_range": [0, 0.45], "elevation_range": [0, 1],
                      "decal": "/qv/terrain/decals/splat.json"}]})"}});
    return c;
}

void BM_PlanetNavSetUp(benchmark::State& state)
{
    const placement_test::Content& c = content();
    const int radius = int(state.range(0));
    const int workers = int(state.range(1));
    double stageMs[3] = {}, stageCpuMs[3] = {};
    uint64_t digest = 0;
    size_t voxels = 0, triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vorl::ThreadPool pool(2, "BGTaskQueue");
        vorl::AsyncParallelForDriver buildDriver(2);
        PlanetBuilder::Services services;
        services.specLibrary = c.lib.get();
        services.taskQueue = &pool;
        services.parallelForDriver = &buildDriver;
        services.releasesCsg = true;
        auto builder = PlanetBuilder::create(c.config(DETAIL_Final, 5, radius, 4), services);
        if (!builder) {
            state.SkipWithError("the planet was refused");
            return;
        }
        builder->doneEvent().wait();
        if (!builder->succeeded()) {
            state.SkipWithError("the build failed");
            return;
        }
        std::unique_ptr<vorl::AsyncParallelForDriver> driver =
            workers > 1 ? std::make_unique<vorl::AsyncParallelForDriver>(workers - 1) : nullptr;
        state.ResumeTiming();

        Clock::time_point at = Clock::now();
        double cpuAt = cpuMs();
        auto endStage = [&](int stage) {
            const Clock::time_point now = Clock::now();
            const double cpu = cpuMs();
            stageMs[stage] = std::chrono::duration<double, std::milli>(now - at).count();
            stageCpuMs[stage] = cpu - cpuAt;
            at = now;
            cpuAt = cpu;
        };
        auto p = std::make_unique<planet_nav::NavigablePlanet>();
        planet_nav::giveClearanceRadii(p->spec);
        builder->buildNavMesh(
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addLandGeometry(g, f); },
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addWaterGeometry(g, f); },
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addSeafloorGeometry(g, f); },
            -1.0f, driver.get());
        endStage(0);
        p->geom.buildCollisionGeometry(driver.get());
        p->physics = std::make_unique<PhysicsWorld>(nullptr, 0.001f, nullptr);
        p->physics->planetRadius = builder->config->radius;
        p->physics->minGroundRadius = builder->minRadius;
        p->physics->maxGroundRadius = builder->maxRadius;
        p->physics->waterRadius = builder->waterRadius;
        p->physics->collisionGeometry = p->geom.collisionGeometry();
        endStage(1);
        p->world = std::make_unique<nav::NavWorld>(nullptr, p->physics.get(), &p->geom, &p->spec, nullptr,
                                                   driver.get());
        endStage(2);

        state.PauseTiming();
        digest = build_digest::navDigest(*p->world);
        voxels = p->world->voxels.size();
        triangles = 0;
        for (const auto* list : {&p->geom.landMeshes(), &p->geom.waterMeshes(), &p->geom.seafloorMeshes()})
            for (const ky::Ref<CollisionMesh>& m : *list)
                triangles += m->mTriangles.size();
        p.reset();
        builder.reset();
        state.ResumeTiming();
    }
    const char* names[3] = {"handOver", "collision", "world"};
    for (int i = 0; i < 3; ++i) {
        state.counters[std::string(names[i]) + "Ms"] = stageMs[i];
        state.counters[std::string(names[i]) + "CpuMs"] = stageCpuMs[i];
    }
    state.counters["voxels"] = double(voxels);
    state.counters["navTriangles"] = double(triangles);
    state.counters["navDigest"] = double(uint32_t(digest));
    state.counters["peakRssMiB"] = peakRssMiB();
    state.counters["allowedCores"] = bench::allowedCores();
}
BENCHMARK(BM_PlanetNavSetUp)
    ->ArgsProduct({{400, 900}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
