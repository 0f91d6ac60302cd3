// The surface stage of a planet build on the example planet (radius 400,
// plate size 2: N = 400, 960,000 surfels), phase by phase, on a background
// pool of 1, 2 or 8 threads:
//   BM_SurfaceStage/threads: GenSurface, the height, water-distance, biome,
//         biome-distance and pole-distance passes, PreCsg (normals and terrain
//         chunk meshes), UpdateBVH and GenWater on a fresh surface each
//         iteration; one counter per phase (seconds of
//         wall time per run), the process's peak resident memory during the
//         run and the peak's growth per surfel.
//   BM_HeightJobs/threads: the height pass alone as six face jobs on the
//         pool, the part that scales. Its speed-up is the 1-thread time over
//         the n-thread time; the goal is 0.8 × min(cores, 6).
// The anchor, BM_HeightStdThreads/threads, runs the same height callback
// over the same faces on plain std::threads (one per face, at most `threads`
// at a time), so the pool and its batch are measured against the standard
// library doing the same split. Pin the run (taskset -c 0-1, -c 0-7): the
// thread counts are capped at the cores the affinity mask allows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllowedCores.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSurface.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/tests/PlanetTestContent.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/ThreadPool.h"

namespace {

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double statusKilobytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0)
            return std::stod(line.substr(n));
    return 0;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The example planet's content and configuration, loaded once, and a builder
// of it whose passes the benchmarks call on surfaces of their own.
struct ExamplePlanet {
    ExamplePlanet()
    {
        disk = vorl::createNativeFilesystem(false);
        disk->mount(root.path(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, loader);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, nullptr, nullptr, loader, nullptr);
        planet_test::PlanetTestContent content;
        content.writeTo(*this);
        auto bp = std::make_shared<PlanetBP>();
        bp->readJson(ky::Json::parse(content.configJson(400, 2, 1)), *lib);
        bp->noiseOffset = PlanetBP::noiseOffsetFor(bp->random_seed, bp->radius);
        config = bp;
    }
    void write(const std::string& path, const std::string& text) { root.write(path.substr(1), text); }

    // A finished builder on `pool`, for its passes; none, with the
    // benchmark told, when the planet does not build.
    std::unique_ptr<PlanetBuilder> builder(vorl::ThreadPool& pool, benchmark::State& state)
    {
        auto b = PlanetBuilder::create(config, {.specLibrary = lib.get(), .taskQueue = &pool});
        if (b)
            b->doneEvent().wait();
        if (!b || !b->surface) {
            state.SkipWithError("the example planet did not build");
            return nullptr;
        }
        return b;
    }

    spec_test::TempDir root;
    ky::ThreadSafeTaskQueue loader;
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::SpecLib> lib;
    std::shared_ptr<const PlanetBP> config;
};

ExamplePlanet& example()
{
    static ExamplePlanet planet;
    return planet;
}

int poolThreads(const benchmark::State& state)
{
    return std::min(int(state.range(0)), bench::allowedCores());
}

void BM_SurfaceStage(benchmark::State& state)
{
    ExamplePlanet& planet = example();
    vorl::ThreadPool pool(poolThreads(state), "BGTaskQueue");
    auto builder = planet.builder(pool, state);
    if (!builder)
        return;
    builder->surface.reset();
    const char* names[] = {"GenSurface", "genHeight",           "computeWaterDistance", "genBiomes",
                           "computeBiomeDistance", "computePoleDistance", "PreCsg", "UpdateBVH", "GenWater"};
    constexpr int kPhases = 9;
    double totals[kPhases] = {};
    vorl::Profiler profiler;
    double before = statusKilobytes("VmRSS:");
    resetPeak();
    size_t surfels = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        std::vector<std::chrono::steady_clock::time_point> marks{t};
        auto mark = [&marks] { marks.push_back(std::chrono::steady_clock::now()); };
        PlanetSurface surface(planet.config);
        surface.genSurface(planet.config->radius);
        mark();
        builder->runSurfelJobs(surface, 1, [&](PlanetSurface& p, Surfel& s, ky::Random& r) { builder->genHeight(p, s, r); });
        mark();
        builder->computeWaterDistance(surface);
        mark();
        builder->runSurfelJobs(surface, 2, [&](PlanetSurface& p, Surfel& s, ky::Random& r) { builder->genBiomes(p, s, r); });
        mark();
        builder->computeBiomeDistance(surface);
        mark();
        builder->runSurfelJobs(surface, 3, [&](PlanetSurface& p, Surfel& s, ky::Random& r) {
            builder->computePoleDistance(p, s, r);
        });
        mark();
        builder->runSurfelJobs(surface, 4, [&](PlanetSurface& p, Surfel& s, ky::Random& r) {
            builder->computeSurfelNormal(p, s, r);
        });
        std::vector<std::unique_ptr<vorl::ManifoldGeometry>> chunks;
        surface.createSurfaceMeshes(profiler, TerrainChunkSize, chunks);
        mark();
        surface.updateBVH();
        mark();
        std::vector<std::unique_ptr<vorl::ManifoldGeometry>> water;
        surface.genWater(water, planet.config->water_height);
        mark();
        profiler.endFrame();
        for (int i = 0; i < kPhases; ++i)
            totals[i] += seconds(marks[size_t(i)], marks[size_t(i) + 1]);
        surfels = surface.surfels.size();
        benchmark::DoNotOptimize(surface.surfels.data());
    }
    for (int i = 0; i < kPhases; ++i)
        state.counters[std::string(names[i]) + "_s"] = totals[i] / double(state.iterations());
    double peak = statusKilobytes("VmHWM:");
    state.counters["peak_MB"] = peak / 1024.0;
    state.counters["bytes_per_surfel"] = (peak - before) * 1024.0 / double(std::max<size_t>(surfels, 1));
    state.counters["threads"] = poolThreads(state);
    state.SetLabel("anchor: BM_HeightStdThreads for the height pass");
}

void BM_HeightJobs(benchmark::State& state)
{
    ExamplePlanet& planet = example();
    vorl::ThreadPool pool(poolThreads(state), "BGTaskQueue");
    auto builder = planet.builder(pool, state);
    if (!builder)
        return;
    PlanetSurface& surface = *builder->surface;
    for (auto _ : state)
        builder->runSurfelJobs(surface, 1,
                               [&](PlanetSurface& p, Surfel& s, ky::Random& r) { builder->genHeight(p, s, r); });
    state.counters["threads"] = poolThreads(state);
    state.counters["ns_per_surfel"] = benchmark::Counter(double(surface.surfels.size()) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("anchor: BM_HeightStdThreads at the same thread count");
}

void BM_HeightStdThreads(benchmark::State& state)
{
    ExamplePlanet& planet = example();
    vorl::ThreadPool pool(1, "BGTaskQueue");
    auto builder = planet.builder(pool, state);
    if (!builder)
        return;
    PlanetSurface& surface = *builder->surface;
    const int threads = poolThreads(state);
    const int32_t n = surface.resolution;
    for (auto _ : state) {
        // Faces dealt round-robin to `threads` threads, as a pool would.
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int32_t face = t; face < 6; face += threads) {
                    ky::Random random(uint32_t(face) + 1);
                    for (int32_t y = 0; y < n; ++y)
                        for (int32_t x = 0; x < n; ++x)
                            builder->genHeight(surface, surface.surfel(face, x, y), random);
                }
            });
        for (std::thread& w : workers)
            w.join();
    }
    state.counters["threads"] = threads;
    state.counters["ns_per_surfel"] = benchmark::Counter(double(surface.surfels.size()) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_SurfaceStage)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HeightJobs)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HeightStdThreads)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
