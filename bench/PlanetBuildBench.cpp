// Whole planet builds from content files, phase by phase: a final build of a
// planet of radius 400 on plates of 4 whose biome layer places about 100
// brushes (mesas added, craters carved) with decals and features, at 2 and
// 8 threads (pool and parallel-for driver); the radius 400, plate 2
// planet at final detail, whose peak resident set is held against 2 GB; the
// plate 4 build at radii 300, 600 and 900; one planet made navigable stage
// by stage, with the heap each stage holds; and the three-planet test
// system, built and made navigable (see their own comments).
//
// Timed: the build from PlanetBuilder::create to its done event. Counters:
// "<phase>Ms", the time from a phase's start to the next phase's start (so
// a phase counts the steps between it and the next, its own children
// excluded); "<phase>PeakMiB", the process's peak resident set when the next
// phase begins (so the largest of them that grew during a phase shows what
// that phase held at its most); "brushes", the non-base brushes placed;
// "surfels", the surface's surfel count;
// "peakRssMiB", the process's peak resident set so far; "digest", the low 32 bits of the
// build's digest (planet/tests/BuildDigest.h), which a change that must not
// alter what is built leaves as it was. Peak RSS is per process: run one
// benchmark per process (--benchmark_filter) to read its own figure.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllowedCores.h"
#include "LiveBytes.h"
#include "physics/collision/CollisionMesh.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"
#include "planet/tests/BuildDigest.h"
#include "planet/tests/PlacementContent.h"
#include "planet/tests/PlanetNavigation.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The decorated content with a biome layer of mesas and craters, about 50
// of each on a planet of radius 400.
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

void runBuild(benchmark::State& state, int plate, int radius = 400, int threads = 0)
{
    const placement_test::Content& c = content();
    if (threads == 0)
        threads = int(state.range(0));
    vorl::ThreadPool pool(threads, "BGTaskQueue");
    vorl::AsyncParallelForDriver driver(threads);
    std::map<std::string, double> phaseMs, phasePeakMiB;
    size_t brushes = 0, surfels = 0;
    uint64_t digest = 0;
    for (auto _ : state) {
        std::mutex lock;
        struct Start {
            std::string phase;
            Clock::time_point at;
            double peakMiB;  // the peak resident set when the phase began
        };
        std::vector<Start> starts;
        PlanetBuilder::Services services;
        services.specLibrary = c.lib.get();
        services.taskQueue = &pool;
        services.parallelForDriver = &driver;
        services.generateDecals = true;
        services.phaseHook = [&](const char* phase, ky::LockedFlag&) {
            std::lock_guard<std::mutex> hold(lock);
            starts.push_back({phase, Clock::now(), peakRssMiB()});
        };
        auto builder = PlanetBuilder::create(c.config(DETAIL_Final, 5, radius, plate), services);
        if (!builder) {
            state.SkipWithError("the planet was refused");
            return;
        }
        builder->doneEvent().wait();
        const Clock::time_point end = Clock::now();
        const double endPeakMiB = peakRssMiB();
        state.PauseTiming();
        if (!builder->succeeded()) {
            state.SkipWithError("the build failed");
            return;
        }
        phaseMs.clear();
        phasePeakMiB.clear();
        for (size_t i = 0; i < starts.size(); ++i) {
            const Clock::time_point next = i + 1 < starts.size() ? starts[i + 1].at : end;
            phaseMs[starts[i].phase] += std::chrono::duration<double, std::milli>(next - starts[i].at).count();
            phasePeakMiB[starts[i].phase] = i + 1 < starts.size() ? starts[i + 1].peakMiB : endPeakMiB;
        }
        brushes = builder->csg->brushes.size() - builder->terrainChunks.size();
        surfels = builder->surface ? builder->surface->surfels.size() : 0;
        digest = build_digest::planetDigest(*builder);
        builder.reset();
        state.ResumeTiming();
    }
    for (const auto& [phase, ms] : phaseMs)
        state.counters[phase + "Ms"] = ms;
    for (const auto& [phase, mib] : phasePeakMiB)
        state.counters[phase + "PeakMiB"] = mib;
    state.counters["brushes"] = double(brushes);
    state.counters["surfels"] = double(surfels);
    state.counters["digest"] = double(uint32_t(digest));
    state.counters["peakRssMiB"] = peakRssMiB();
    state.counters["allowedCores"] = bench::allowedCores();
}

void BM_PlanetBuildFinalR400Plate4(benchmark::State& state) { runBuild(state, 4); }
BENCHMARK(BM_PlanetBuildFinalR400Plate4)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The large example: 960000 surfels; its peak RSS must stay under 2 GB.
void BM_PlanetBuildFinalR400Plate2(benchmark::State& state) { runBuild(state, 2); }
BENCHMARK(BM_PlanetBuildFinalR400Plate2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same build at other radii on plates of 4, for how cost and memory grow
// with the surface: arguments radius, threads. The stage figures of one
// radius come from a process of its own (see above).
void BM_PlanetBuildFinalPlate4ByRadius(benchmark::State& state)
{
    runBuild(state, 4, int(state.range(0)), int(state.range(1)));
}
BENCHMARK(BM_PlanetBuildFinalPlate4ByRadius)
    ->Args({300, 2})
    ->Args({600, 2})
    ->Args({900, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// A server's set-up for planets made navigable: a pool and a parallel-for
// driver of `threads` threads for the builds, and threads - 1 navigation
// workers beside the caller (none for one thread).
struct Runners {
    vorl::ThreadPool pool;
    vorl::AsyncParallelForDriver driver;
    std::unique_ptr<vorl::AsyncParallelForDriver> navWorkers;
    PlanetBuilder::Services services;

    Runners(int threads, bool releaseCsg)
        : pool(threads, "BGTaskQueue"),
          driver(threads),
          navWorkers(threads > 1 ? std::make_unique<vorl::AsyncParallelForDriver>(threads - 1) : nullptr)
    {
        services.specLibrary = content().lib.get();
        services.taskQueue = &pool;
        services.parallelForDriver = &driver;
        services.releasesCsg = releaseCsg;
    }
};

// One planet made navigable stage by stage after its build, as the server
// does it (the CSG's solids released once computed): arguments radius,
// threads and where the CSG goes (0: once the world is made, as the server
// does; 1: before the world is made, right after the hand-over). A sampler thread reads the heap's live bytes (bench/LiveBytes.h)
// every millisecond, so each stage reports what it held at its most beside
// what it leaves. Counters, in MiB: "builtLive" when the build is done;
// "handOverPeak"/"handOverLive", the CSG's pieces taken by the navigation
// geometry; "collisionLive", once its collision geometry is made;
// "worldPeak"/"worldLive", the navigation world; "releasedLive", once the
// CSG is released; "meshesUsed"/"meshesReserved", the collision meshes'
// triangles, boxes and tree nodes (size and capacity); "peakRssMiB" at the
// end. "navTriangles": the collision meshes' triangles. "handOverMs",
// "collisionMs" and "worldMs": the hand-over's, the collision geometry's
// (the meshes' trees) and the navigation world's own times.
// "navDigest": the low 32 bits of the world's digest.
void BM_PlanetNavigationStages(benchmark::State& state)
{
    const placement_test::Content& c = content();
    const int radius = int(state.range(0));
    const int threads = int(state.range(1));
    const bool releaseFirst = state.range(2) != 0;
    std::map<std::string, double> mib;
    uint64_t digest = 0;
    size_t triangles = 0;
    double handOverMs = 0, collisionMs = 0, worldMs = 0;
    for (auto _ : state) {
        Runners run(threads, true);
        auto builder = PlanetBuilder::create(c.config(DETAIL_Final, 5, radius, 4), run.services);
        if (!builder) {
            state.SkipWithError("the planet was refused");
            return;
        }
        builder->doneEvent().wait();
        if (!builder->succeeded()) {
            state.SkipWithError("the build failed");
            return;
        }
        std::atomic<int64_t> peak{bench::liveBytes.load()};
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling.load()) {
                const int64_t now = bench::liveBytes.load(std::memory_order_relaxed);
                int64_t was = peak.load();
                while (now > was && !peak.compare_exchange_weak(was, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto restart = [&] { peak.store(bench::liveBytes.load()); };
        auto peakMiB = [&] { return double(peak.load()) / (1024.0 * 1024.0); };
        mib["builtLive"] = bench::liveMiB();
        auto p = std::make_unique<planet_nav::NavigablePlanet>();
        planet_nav::giveClearanceRadii(p->spec);
        restart();
        const Clock::time_point handOverStart = Clock::now();
        builder->buildNavMesh(
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addLandGeometry(g, f); },
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addWaterGeometry(g, f); },
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addSeafloorGeometry(g, f); },
            -1.0f, run.navWorkers.get());
        handOverMs = std::chrono::duration<double, std::milli>(Clock::now() - handOverStart).count();
        mib["handOverPeak"] = peakMiB();
        mib["handOverLive"] = bench::liveMiB();
        const Clock::time_point collisionStart = Clock::now();
        p->geom.buildCollisionGeometry(run.navWorkers.get());
        collisionMs = std::chrono::duration<double, std::milli>(Clock::now() - collisionStart).count();
        triangles = 0;
        double used = 0, reserved = 0;
        for (const auto* list : {&p->geom.landMeshes(), &p->geom.waterMeshes(), &p->geom.seafloorMeshes()})
            for (const ky::Ref<CollisionMesh>& m : *list) {
                triangles += m->mTriangles.size();
                used += double(m->mTriangles.size() * sizeof(CollisionTriangle) +
                               m->mTree.boxes.size() * sizeof(ky::AABB) +
                               m->mTree.nodes.size() * sizeof(vorl::BVHTree::Node));
                reserved += double(m->mTriangles.capacity() * sizeof(CollisionTriangle) +
                                   m->mTree.boxes.capacity() * sizeof(ky::AABB) +
                                   m->mTree.nodes.capacity() * sizeof(vorl::BVHTree::Node));
            }
        mib["meshesUsed"] = used / (1024.0 * 1024.0);
        mib["meshesReserved"] = reserved / (1024.0 * 1024.0);
        p->physics = std::make_unique<PhysicsWorld>(nullptr, 0.001f, nullptr);
        p->physics->planetRadius = builder->config->radius;
        p->physics->minGroundRadius = builder->minRadius;
        p->physics->maxGroundRadius = builder->maxRadius;
        p->physics->waterRadius = builder->waterRadius;
        p->physics->collisionGeometry = p->geom.collisionGeometry();
        mib["collisionLive"] = bench::liveMiB();
        if (releaseFirst) {
            builder->releaseCsg();
            mib["releasedLive"] = bench::liveMiB();
        }
        restart();
        const Clock::time_point worldStart = Clock::now();
        p->world = std::make_unique<nav::NavWorld>(nullptr, p->physics.get(), &p->geom, &p->spec, nullptr,
                                                   run.navWorkers.get());
        worldMs = std::chrono::duration<double, std::milli>(Clock::now() - worldStart).count();
        mib["worldPeak"] = peakMiB();
        mib["worldLive"] = bench::liveMiB();
        if (!releaseFirst) {
            builder->releaseCsg();
            mib["releasedLive"] = bench::liveMiB();
        }
        sampling.store(false);
        sampler.join();
        state.PauseTiming();
        digest = build_digest::navDigest(*p->world);
        p.reset();
        builder.reset();
        state.ResumeTiming();
    }
    for (const auto& [name, value] : mib)
        state.counters[name + "MiB"] = value;
    state.counters["peakRssMiB"] = peakRssMiB();
    state.counters["navTriangles"] = double(triangles);
    state.counters["handOverMs"] = handOverMs;
    state.counters["collisionMs"] = collisionMs;
    state.counters["worldMs"] = worldMs;
    state.counters["navDigest"] = double(uint32_t(digest));
    state.counters["allowedCores"] = bench::allowedCores();
}
BENCHMARK(BM_PlanetNavigationStages)
    ->Args({600, 2, 0})
    ->Args({900, 2, 0})
    ->Args({600, 2, 1})
    ->Args({900, 2, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The three-planet test system: radii 400, 600 and 900 on plates of 4,
// built side by side on one pool and one parallel-for driver of `threads`
// threads and made navigable on `threads` workers (threads - 1 driver
// threads and the callers), all three kept alive. Side by side (the
// default): each planet's whole navigation build is one job on a thread of
// its own, started as soon as its build is done, so a small planet's world
// is made while the large one still builds, and the serial parts of one
// world overlap another's. In turn: the worlds are made one after the
// other once every build is done, as before.
//
// Timed: from the first PlanetBuilder::create to the last navigation world.
// Counters:
// - "buildMs" (until the last build is done), "navMs" (from then to the
//   last world), "build<r>Ms" and "nav<r>Ms" for the planet of radius r (its
//   build from the start, its world's own time);
// - "buildPeakMiB" (the process's peak resident set when the last build is
//   done), "peakRssMiB" (at the end);
// - "builtLiveMiB" and "keptLiveMiB": the heap's live bytes
//   (bench/LiveBytes.h) when the last build is done and once every world is
//   made; with releaseCsg, what a server keeps of its planets after
//   start-up. In turn, "navLive<r>MiB": what a planet's navigation geometry,
//   physics world and navigation world add;
// - "digest": the low 32 bits of the digests of the three planets and their
//   navigation worlds.
// With releaseCsg each planet frees its CSG once navigable, as the server's
// planets do, and tells its builder so (which frees the brushes' solids
// once its CSG is computed, and their results as navigation takes them);
// its digest is taken by the builder's release hook, on the planet's thread,
// once the brushes are linked and before anything is freed ("digestMs"
// counts it, inside the timed span), so every variant reports the same
// digest.
void runSystem(benchmark::State& state, bool releaseCsg, bool sideBySide)
{
    const placement_test::Content& c = content();
    const int threads = int(state.range(0));
    const int radii[3] = {400, 600, 900};
    double buildMs = 0, navMs = 0, buildPeakMiB = 0, digestMs = 0, builtLiveMiB = 0, keptLiveMiB = 0;
    double planetBuildMs[3] = {}, planetNavMs[3] = {}, planetNavLiveMiB[3] = {};
    uint64_t digest = 0;
    for (auto _ : state) {
        Runners run(threads, releaseCsg);
        PlanetBuilder::Services& services = run.services;
        vorl::AsyncParallelForDriver* navWorkers = run.navWorkers.get();
        std::vector<std::unique_ptr<PlanetBuilder>> builders;
        std::vector<PlanetBuilder*> raw;
        std::vector<uint64_t> planetDigests(std::size(radii));
        std::vector<double> digestSpent(std::size(radii));
        if (releaseCsg)
            services.releaseHook = [&](const PlanetBuilder& b) {
                const Clock::time_point from = Clock::now();
                for (size_t i = 0; i < raw.size(); ++i)
                    if (raw[i] == &b) {
                        planetDigests[i] = build_digest::planetDigest(b);
                        digestSpent[i] = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
                    }
            };
        const Clock::time_point start = Clock::now();
        for (int radius : radii) {
            builders.push_back(PlanetBuilder::create(c.config(DETAIL_Final, 5, radius, 4), services));
            if (!builders.back()) {
                state.SkipWithError("a planet was refused");
                return;
            }
            raw.push_back(builders.back().get());
        }
        // When each build is done, and the last; then each world's own
        // time, and with releaseCsg the planet's digest and release.
        std::mutex lock;
        Clock::time_point built = start;
        std::vector<Clock::time_point> navStart(builders.size());
        auto onBuilt = [&](size_t i, PlanetBuilder&) {
            const Clock::time_point done = Clock::now();
            std::lock_guard<std::mutex> hold(lock);
            planetBuildMs[i] = std::chrono::duration<double, std::milli>(done - start).count();
            if (done > built) {
                built = done;
                buildPeakMiB = peakRssMiB();
                builtLiveMiB = bench::liveMiB();
            }
        };
        auto onNavigable = [&](size_t i, PlanetBuilder& b) {
            const Clock::time_point navigable = Clock::now();
            planetNavMs[i] = std::chrono::duration<double, std::milli>(navigable - navStart[i]).count();
            if (releaseCsg)
                b.releaseCsg();
        };
        std::vector<std::unique_ptr<planet_nav::NavigablePlanet>> worlds;
        if (sideBySide) {
            worlds = planet_nav::makeNavigableSideBySide(
                raw, navWorkers,
                [&](size_t i, PlanetBuilder& b) {
                    onBuilt(i, b);
                    navStart[i] = Clock::now();
                },
                onNavigable);
        } else {
            for (size_t i = 0; i < raw.size(); ++i) {
                raw[i]->doneEvent().wait();
                onBuilt(i, *raw[i]);
            }
            for (size_t i = 0; i < raw.size(); ++i) {
                if (!raw[i]->succeeded()) {
                    worlds.emplace_back();
                    continue;
                }
                navStart[i] = Clock::now();
                const double before = bench::liveMiB();
                worlds.push_back(planet_nav::makeNavigable(*raw[i], navWorkers));
                planetNavLiveMiB[i] = bench::liveMiB() - before;
                onNavigable(i, *raw[i]);
            }
        }
        const Clock::time_point navigable = Clock::now();
        keptLiveMiB = bench::liveMiB();
        state.PauseTiming();
        for (size_t i = 0; i < builders.size(); ++i)
            if (!worlds[i]) {
                state.SkipWithError("a build failed");
                return;
            }
        buildMs = std::chrono::duration<double, std::milli>(built - start).count();
        navMs = std::chrono::duration<double, std::milli>(navigable - built).count();
        digestMs = 0;
        for (double ms : digestSpent)
            digestMs += ms;
        build_digest::Digest d;
        for (size_t i = 0; i < builders.size(); ++i) {
            d.word(releaseCsg ? planetDigests[i] : build_digest::planetDigest(*builders[i]));
            d.word(build_digest::navDigest(*worlds[i]->world));
        }
        digest = d.value();
        worlds.clear();
        builders.clear();
        state.ResumeTiming();
    }
    state.counters["buildMs"] = buildMs;
    state.counters["navMs"] = navMs;
    for (size_t i = 0; i < 3; ++i) {
        state.counters["build" + std::to_string(radii[i]) + "Ms"] = planetBuildMs[i];
        state.counters["nav" + std::to_string(radii[i]) + "Ms"] = planetNavMs[i];
        if (!sideBySide)
            state.counters["navLive" + std::to_string(radii[i]) + "MiB"] = planetNavLiveMiB[i];
    }
    if (releaseCsg)
        state.counters["digestMs"] = digestMs;
    state.counters["buildPeakMiB"] = buildPeakMiB;
    state.counters["builtLiveMiB"] = builtLiveMiB;
    state.counters["keptLiveMiB"] = keptLiveMiB;
    state.counters["peakRssMiB"] = peakRssMiB();
    state.counters["digest"] = double(uint32_t(digest));
    state.counters["allowedCores"] = bench::allowedCores();
}

void BM_PlanetSystemR400R600R900Plate4(benchmark::State& state) { runSystem(state, false, true); }
BENCHMARK(BM_PlanetSystemR400R600R900Plate4)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PlanetSystemR400R600R900Plate4ReleaseCsg(benchmark::State& state) { runSystem(state, true, true); }
BENCHMARK(BM_PlanetSystemR400R600R900Plate4ReleaseCsg)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The worlds made in turn once every build is done: the comparison for the
// side-by-side runs above.
void BM_PlanetSystemR400R600R900Plate4NavInTurn(benchmark::State& state) { runSystem(state, false, false); }
BENCHMARK(BM_PlanetSystemR400R600R900Plate4NavInTurn)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
