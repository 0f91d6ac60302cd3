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

#include <chrono>
#include <memory>

#include "AllowedCores.h"
#include "PlanetBenchContent.h"
#include "physics/collision/CollisionMesh.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/tests/BuildDigest.h"
#include "planet/tests/PlanetNavigation.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using planet_bench::content;
using planet_bench::cpuMs;
using planet_bench::peakRssMiB;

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
        auto builder = planet_bench::builtPlanet(state, c.config(DETAIL_Final, 5, radius, 4), services);
        if (!builder)
            return;
        std::unique_ptr<vorl::AsyncParallelForDriver> driver =
            workers > 1 ? std::make_unique<vorl::AsyncParallelForDriver>(workers - 1) : nullptr;
        state.ResumeTiming();

        planet_bench::StageTimer timer;
        auto endStage = [&](int stage) {
            const planet_bench::StageTimer::Lap lap = timer.lap();
            stageMs[stage] = lap.wallMs;
            stageCpuMs[stage] = lap.cpuMs;
        };
        auto p = std::make_unique<planet_nav::NavigablePlanet>();
        planet_nav::giveClearanceRadii(p->spec);
        planet_nav::handOver(*builder, *p, driver.get());
        endStage(0);
        planet_nav::makePhysics(*builder, *p, driver.get());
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
