// Whole planet builds from content files, phase by phase: a final build of a
// planet of radius 400 on plates of 4 whose biome layer places about 100
// brushes (mesas added, craters carved) with decals and features, at 2 and
// 8 threads (pool and parallel-for driver); the radius 400, plate 2
// planet at final detail, whose peak resident set is held against 2 GB; the
// plate 4 build at radii 300, 600 and 900; one planet made navigable stage
// by stage, with the heap each stage holds; the three-planet test system,
// built and made navigable; and the surface's height queries alone (see
// their own comments).
//
// Timed: the build from PlanetBuilder::create to its done event. Counters:
// "<phase>Ms", the time from a phase's start to the next phase's start (so
// a phase counts the steps between it and the next, its own children
// excluded); "<phase>CpuMs", the CPU time every thread spent over that span
// (below the wall time times the threads where the phase leaves threads
// idle); "<phase>PeakMiB", the process's peak resident set when the next
// phase begins (so the largest of them that grew during a phase shows what
// that phase held at its most); "brushes", the non-base brushes placed;
// "surfels", the surface's surfel count;
// "peakRssMiB", the process's peak resident set so far; "digest", the low 32 bits of the
// build's digest (planet/tests/BuildDigest.h), which a change that must not
// alter what is built leaves as it was. Peak RSS is per process: run one
// benchmark per process (--benchmark_filter) to read its own figure.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllowedCores.h"
#include "LiveBytes.h"
#include "PlanetBenchContent.h"
#include "physics/collision/CollisionMesh.h"
#include "planet/PlanetBP.h"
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

using planet_bench::content;
using planet_bench::cpuMs;
using planet_bench::peakRssMiB;

// The process's resident set now.
double rssMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void runBuild(benchmark::State& state, int plate, int radius = 400, int threads = 0)
{
    const placement_test::Content& c = content();
    if (threads == 0)
        threads = int(state.range(0));
    vorl::ThreadPool pool(threads, "BGTaskQueue");
    vorl::AsyncParallelForDriver driver(threads);
    std::map<std::string, double> phaseMs, phasePeakMiB, phaseCpuMs;
    size_t brushes = 0, surfels = 0;
    uint64_t digest = 0;
    for (auto _ : state) {
        std::mutex lock;
        struct Start {
            std::string phase;
            Clock::time_point at;
            double peakMiB;  // the peak resident set when the phase began
            double cpuMs;    // the process's CPU time when the phase began
        };
        std::vector<Start> starts;
        PlanetBuilder::Services services;
        services.specLibrary = c.lib.get();
        services.taskQueue = &pool;
        services.parallelForDriver = &driver;
        services.generateDecals = true;
        services.phaseHook = [&](const char* phase, ky::LockedFlag&) {
            std::lock_guard<std::mutex> hold(lock);
            starts.push_back({phase, Clock::now(), peakRssMiB(), cpuMs()});
        };
        auto builder = PlanetBuilder::create(c.config(DETAIL_Final, 5, radius, plate), services);
        if (!builder) {
            state.SkipWithError("the planet was refused");
            return;
        }
        builder->doneEvent().wait();
        const Clock::time_point end = Clock::now();
        const double endPeakMiB = peakRssMiB();
        const double endCpuMs = cpuMs();
        state.PauseTiming();
        if (!builder->succeeded()) {
            state.SkipWithError("the build failed");
            return;
        }
        phaseMs.clear();
        phasePeakMiB.clear();
        phaseCpuMs.clear();
        for (size_t i = 0; i < starts.size(); ++i) {
            const Clock::time_point next = i + 1 < starts.size() ? starts[i + 1].at : end;
            phaseMs[starts[i].phase] += std::chrono::duration<double, std::milli>(next - starts[i].at).count();
            phasePeakMiB[starts[i].phase] = i + 1 < starts.size() ? starts[i + 1].peakMiB : endPeakMiB;
            phaseCpuMs[starts[i].phase] += (i + 1 < starts.size() ? starts[i + 1].cpuMs : endCpuMs) - starts[i].cpuMs;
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
    for (const auto& [phase, ms] : phaseCpuMs)
        state.counters[phase + "CpuMs"] = ms;
    state.counters["brushes"] = double(brushes);
    state.counters["surfels"] = double(surfels);
    state.counters["digest"] = double(uint32_t(digest));
    state.counters["peakRssMiB"] = peakRssMiB();
    state.counters["allowedCores"] = bench::allowedCores();
}

void BM_PlanetBuildFinalR400Plate4(benchmark::State& state) { runBuild(state, 4); }
BENCHMARK(BM_PlanetBuildFinalR400Plate4)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The height queries of brush placement: a planet of radius 400 on plates
// of 4 with hills, asked its height along 4096 directions per iteration.
void BM_PlanetSurfaceHeightQueries(benchmark::State& state)
{
    auto bp = std::make_shared<PlanetBP>();
    bp->radius = 400;
    bp->plate_size = 4;
    bp->height_range = 30;
    PlanetSurface surface(bp);
    surface.genSurface(400);
    for (Surfel& s : surface.surfels) {
        const ky::Vec3<float> d = s.direction;
        s.position = d * (400 + 14.0f * std::sin(5 * d.x) * std::cos(4 * d.y) + 6.0f * std::sin(9 * d.z + 2 * d.x));
    }
    surface.buildSurfaceGeometry();
    std::vector<ky::Vec3<float>> directions(4096);
    ky::Random random(17);
    for (ky::Vec3<float>& d : directions)
        d = {random.uniform() * 2 - 1, random.uniform() * 2 - 1, random.uniform() * 2 - 1};
    for (auto _ : state) {
        float sum = 0;
        for (const ky::Vec3<float>& d : directions)
            sum += surface.heightAt(d);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(directions.size()));
}
BENCHMARK(BM_PlanetSurfaceHeightQueries)->Unit(benchmark::kMicrosecond);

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
// end. "handOverMs", "collisionMs" (the collision geometry: the meshes'
// trees), "worldMs" and their "...CpuMs": each step's wall time and the CPU
// time every thread spent in it. "navTriangles": the collision meshes' triangles.
// "navDigest": the low 32 bits of the world's digest.
void BM_PlanetNavigationStages(benchmark::State& state)
{
    const placement_test::Content& c = content();
    const int radius = int(state.range(0));
    const int threads = int(state.range(1));
    const bool releaseFirst = state.range(2) != 0;
    std::map<std::string, double> mib, stepMs, stepCpuMs;
    uint64_t digest = 0;
    size_t triangles = 0;
    for (auto _ : state) {
        Runners run(threads, true);
        auto builder = planet_bench::builtPlanet(state, c.config(DETAIL_Final, 5, radius, 4), run.services);
        if (!builder)
            return;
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
        // Each step's wall and CPU time, from the end of the one before.
        planet_bench::StageTimer timer;
        auto endStep = [&](const char* step) {
            const planet_bench::StageTimer::Lap lap = timer.lap();
            stepMs[step] = lap.wallMs;
            stepCpuMs[step] = lap.cpuMs;
        };
        auto p = std::make_unique<planet_nav::NavigablePlanet>();
        planet_nav::giveClearanceRadii(p->spec);
        restart();
        builder->buildNavMesh(
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addLandGeometry(g, f); },
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addWaterGeometry(g, f); },
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addSeafloorGeometry(g, f); },
            -1.0f, run.navWorkers.get());
        endStep("handOver");
        mib["handOverPeak"] = peakMiB();
        mib["handOverLive"] = bench::liveMiB();
        p->geom.buildCollisionGeometry(run.navWorkers.get());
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
        endStep("collision");
        mib["collisionLive"] = bench::liveMiB();
        if (releaseFirst) {
            builder->releaseCsg();
            mib["releasedLive"] = bench::liveMiB();
        }
        restart();
        p->world = std::make_unique<nav::NavWorld>(nullptr, p->physics.get(), &p->geom, &p->spec, nullptr,
                                                   run.navWorkers.get());
        endStep("world");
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
    for (const auto& [name, value] : stepMs)
        state.counters[name + "Ms"] = value;
    for (const auto& [name, value] : stepCpuMs)
        state.counters[name + "CpuMs"] = value;
    state.counters["peakRssMiB"] = peakRssMiB();
    state.counters["navTriangles"] = double(triangles);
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

// What a system's set-up holds as it goes: every 20 ms the resident set,
// the heap's live bytes and where each planet is: "wait", its build's phase,
// "nav" once built, "linked" once its navigation pass has linked the brushes
// (from there it frees what navigation takes), "done" once navigable and
// released. The phase hook names no planet, only the build's cancel flag:
// builds are told apart by the order their flags first show, which is the
// order they start in, so the tags hold for schedules that start builds
// apart (every schedule but all at once). Each sample also takes the CPU
// time every thread has spent, so a stretch where one core works shows as
// cpuMs growing with ms. The peak sample's figures become counters; with
// QV_PLANET_TIMELINE set, the samples are written to that file.
class MemoryTimeline {
public:
    explicit MemoryTimeline(size_t planets) : stages(planets, "wait"), phases(planets) {}

    void start(Clock::time_point at)
    {
        begin = at;
        begunCpuMs = cpuMs();
        sampler = std::thread([this] {
            while (sampling.load()) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stop()
    {
        if (!sampler.joinable())
            return;
        sampling.store(false);
        sampler.join();
        sample();
    }
    ~MemoryTimeline() { stop(); }

    // On a build thread, as a phase begins.
    void phase(const char* name, const ky::LockedFlag& flag)
    {
        std::lock_guard<std::mutex> hold(lock);
        size_t k = 0;
        while (k < flags.size() && flags[k] != &flag)
            ++k;
        if (k == flags.size())
            flags.push_back(&flag);
        if (k < phases.size())
            phases[k] = name;
    }
    void started(size_t i)
    {
        std::lock_guard<std::mutex> hold(lock);
        startOrder.push_back(i);
    }
    void stage(size_t i, const char* name)
    {
        std::lock_guard<std::mutex> hold(lock);
        stages[i] = name;
    }

    struct Sample {
        double ms, rssMiB, liveMiB, cpuMs;
        std::vector<std::string> where;  // per planet
    };
    // The sample of the largest resident set.
    const Sample* peak() const
    {
        const Sample* best = nullptr;
        for (const Sample& s : samples)
            if (!best || s.rssMiB > best->rssMiB)
                best = &s;
        return best;
    }
    void write(const char* path, const std::vector<std::string>& names) const
    {
        FILE* f = std::fopen(path, "w");
        if (!f)
            return;
        std::fprintf(f, "ms rssMiB liveMiB cpuMs");
        for (const std::string& n : names)
            std::fprintf(f, " %s", n.c_str());
        std::fprintf(f, "\n");
        for (const Sample& s : samples) {
            std::fprintf(f, "%.0f %.0f %.0f %.0f", s.ms, s.rssMiB, s.liveMiB, s.cpuMs - begunCpuMs);
            for (const std::string& w : s.where)
                std::fprintf(f, " %s", w.c_str());
            std::fprintf(f, "\n");
        }
        std::fclose(f);
    }

private:
    void sample()
    {
        Sample s{std::chrono::duration<double, std::milli>(Clock::now() - begin).count(), rssMiB(), bench::liveMiB(),
                 cpuMs(), {}};
        std::lock_guard<std::mutex> hold(lock);
        s.where = stages;
        for (size_t k = 0; k < flags.size() && k < startOrder.size(); ++k)
            if (stages[startOrder[k]] == "build")
                s.where[startOrder[k]] = phases[k];
        samples.push_back(std::move(s));
    }

    std::mutex lock;
    std::vector<std::string> stages;  // per planet
    std::vector<std::string> phases;  // per build, in start order
    std::vector<const ky::LockedFlag*> flags;  // per build, in start order
    std::vector<size_t> startOrder;            // the planets, as their builds started
    std::vector<Sample> samples;
    Clock::time_point begin;
    double begunCpuMs = 0;
    std::atomic<bool> sampling{true};
    std::thread sampler;
};

// The three-planet test system: radii 400, 600 and 900 on plates of 4,
// built on one pool and one parallel-for driver of `threads` threads and
// made navigable on `threads` workers (threads - 1 driver threads and the
// callers), all three kept alive. Scheduled (the default): each planet's
// build and whole navigation build run on a thread of its own, the builds
// started in the turns `schedule` gives (PlanetBuildTurns, largest first:
// all at once, so a small planet's world is made while the large one still
// builds; once the one before is built; once it is navigable and released;
// or that with the smallest waiting build beside a navigation, as the
// server's sim does). Not scheduled: every build at once, and the worlds made
// one after the other once every build is done.
//
// Timed: from the first build's start to the last navigation world.
// Counters:
// - "buildMs" (until the last build is done), "navMs" (from then to the
//   last world), "cpuMs" (the CPU time every thread spent over the timed
//   span: on a loaded machine, a schedule with fewer threads ready to run
//   gets a smaller share of its cores, which this tells apart), "begin<r>Ms", "build<r>Ms" and "nav<r>Ms" for the planet of
//   radius r (when its build started after the first, its build's own time,
//   its world's own time);
// - "buildPeakMiB" (the process's peak resident set when the last build is
//   done), "peakRssMiB" (at the end);
// - "builtLiveMiB" and "keptLiveMiB": the heap's live bytes
//   (bench/LiveBytes.h) when the last build is done and once every world is
//   made; with releaseCsg, what a server keeps of its planets after
//   start-up. In turn, "navLive<r>MiB": what a planet's navigation geometry,
//   physics world and navigation world add;
// - "digest": the low 32 bits of the digests of the three planets and their
//   navigation worlds;
// - "samplePeakRssMiB", "samplePeakLiveMiB" and "samplePeakAtMs": the largest
//   resident set the memory timeline sampled (MemoryTimeline), the live heap
//   then and when, with each planet's stage then on the error stream; with
//   QV_PLANET_TIMELINE the whole timeline goes to that file.
// With releaseCsg each planet frees its CSG once navigable, as the server's
// planets do, and tells its builder so (which frees the brushes' solids
// once its CSG is computed, and their results as navigation takes them);
// its digest is taken by the builder's release hook, on the planet's thread,
// once the brushes are linked and before anything is freed ("digestMs"
// counts it, inside the timed span), so every variant reports the same
// digest. Without `digests` none is taken ("digest" 0): the timed span is
// then the set-up alone, as in the server, where a digest on a planet's
// thread would hold the next turn back. With `trim`, the heap's free pages
// go back to the system after each release.
void runSystem(benchmark::State& state, bool releaseCsg, bool scheduled, PlanetBuildTurns::Schedule schedule,
               bool digests = true, bool trim = false)
{
    const placement_test::Content& c = content();
    const int threads = int(state.range(0));
    const int radii[3] = {400, 600, 900};
    double buildMs = 0, navMs = 0, buildPeakMiB = 0, digestMs = 0, builtLiveMiB = 0, keptLiveMiB = 0, spentCpuMs = 0;
    double planetBeginMs[3] = {}, planetBuildMs[3] = {}, planetNavMs[3] = {}, planetNavLiveMiB[3] = {};
    uint64_t digest = 0;
    MemoryTimeline::Sample samplePeak{};
    for (auto _ : state) {
        Runners run(threads, releaseCsg);
        PlanetBuilder::Services& services = run.services;
        vorl::AsyncParallelForDriver* navWorkers = run.navWorkers.get();
        std::vector<std::shared_ptr<const PlanetBP>> configs;
        for (int radius : radii)
            configs.push_back(c.config(DETAIL_Final, 5, radius, 4));
        MemoryTimeline timeline(configs.size());
        services.phaseHook = [&](const char* phase, ky::LockedFlag& flag) { timeline.phase(phase, flag); };
        const Clock::time_point start = Clock::now();
        const double startCpuMs = cpuMs();
        timeline.start(start);
        // When each build starts and is done, and the last; then each
        // world's own time, and with releaseCsg the planet's digest and
        // release.
        std::mutex lock;
        Clock::time_point built = start;
        std::vector<Clock::time_point> buildStart(configs.size(), start), navStart(configs.size());
        std::vector<uint64_t> planetDigests(configs.size());
        std::vector<double> digestSpent(configs.size());
        auto since = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::milli>(to - from).count();
        };
        // The builders as they start, for the release hook to find its planet.
        std::vector<const PlanetBuilder*> started(configs.size(), nullptr);
        auto onStarted = [&](size_t i, PlanetBuilder& b) {
            std::lock_guard<std::mutex> hold(lock);
            buildStart[i] = Clock::now();
            started[i] = &b;
            timeline.started(i);
            timeline.stage(i, "build");
        };
        if (releaseCsg)
            services.releaseHook = [&](const PlanetBuilder& b) {
                const Clock::time_point from = Clock::now();
                size_t i = 0;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    while (i < started.size() && started[i] != &b)
                        ++i;
                }
                if (i == started.size())
                    return;
                timeline.stage(i, "linked");
                if (!digests)
                    return;
                planetDigests[i] = build_digest::planetDigest(b);
                digestSpent[i] = since(from, Clock::now());
            };
        auto onBuilt = [&](size_t i, PlanetBuilder&) {
            const Clock::time_point done = Clock::now();
            timeline.stage(i, "nav");
            std::lock_guard<std::mutex> hold(lock);
            planetBeginMs[i] = since(start, buildStart[i]);
            planetBuildMs[i] = since(buildStart[i], done);
            if (done > built) {
                built = done;
                buildPeakMiB = peakRssMiB();
                builtLiveMiB = bench::liveMiB();
            }
        };
        auto onNavigable = [&](size_t i, PlanetBuilder& b) {
            const Clock::time_point navigable = Clock::now();
            planetNavMs[i] = since(navStart[i], navigable);
            if (releaseCsg) {
                b.releaseCsg();
                if (trim)
                    malloc_trim(0);
            }
            timeline.stage(i, "done");
        };
        std::vector<std::unique_ptr<PlanetBuilder>> builders;
        std::vector<std::unique_ptr<planet_nav::NavigablePlanet>> worlds;
        if (scheduled) {
            planet_nav::ScheduledPlanets made = planet_nav::makeNavigableScheduled(
                configs, services, navWorkers, schedule, onStarted,
                [&](size_t i, PlanetBuilder& b) {
                    onBuilt(i, b);
                    navStart[i] = Clock::now();
                },
                onNavigable);
            builders = std::move(made.builders);
            worlds = std::move(made.worlds);
        } else {
            for (const auto& config : configs) {
                builders.push_back(PlanetBuilder::create(config, services));
                if (!builders.back()) {
                    state.SkipWithError("a planet was refused");
                    return;
                }
                std::lock_guard<std::mutex> hold(lock);
                started[builders.size() - 1] = builders.back().get();
                timeline.started(builders.size() - 1);
                timeline.stage(builders.size() - 1, "build");
            }
            for (size_t i = 0; i < builders.size(); ++i) {
                builders[i]->doneEvent().wait();
                onBuilt(i, *builders[i]);
            }
            for (size_t i = 0; i < builders.size(); ++i) {
                if (!builders[i]->succeeded()) {
                    worlds.emplace_back();
                    continue;
                }
                navStart[i] = Clock::now();
                const double before = bench::liveMiB();
                worlds.push_back(planet_nav::makeNavigable(*builders[i], navWorkers));
                planetNavLiveMiB[i] = bench::liveMiB() - before;
                onNavigable(i, *builders[i]);
            }
        }
        const Clock::time_point navigable = Clock::now();
        spentCpuMs = cpuMs() - startCpuMs;
        keptLiveMiB = bench::liveMiB();
        timeline.stop();
        if (const MemoryTimeline::Sample* p = timeline.peak()) {
            samplePeak = *p;
        }
        if (const char* path = std::getenv("QV_PLANET_TIMELINE")) {
            std::vector<std::string> names;
            for (int radius : radii)
                names.push_back("r" + std::to_string(radius));
            timeline.write(path, names);
        }
        state.PauseTiming();
        for (size_t i = 0; i < builders.size(); ++i)
            if (!builders[i] || !worlds[i]) {
                state.SkipWithError(builders[i] ? "a build failed" : "a planet was refused");
                return;
            }
        buildMs = since(start, built);
        navMs = since(built, navigable);
        digestMs = 0;
        for (double ms : digestSpent)
            digestMs += ms;
        build_digest::Digest d;
        for (size_t i = 0; i < builders.size(); ++i) {
            d.word(releaseCsg ? planetDigests[i] : build_digest::planetDigest(*builders[i]));
            d.word(build_digest::navDigest(*worlds[i]->world));
        }
        digest = digests ? d.value() : 0;
        worlds.clear();
        builders.clear();
        state.ResumeTiming();
    }
    state.counters["buildMs"] = buildMs;
    state.counters["navMs"] = navMs;
    state.counters["cpuMs"] = spentCpuMs;
    for (size_t i = 0; i < 3; ++i) {
        const std::string r = std::to_string(radii[i]);
        state.counters["begin" + r + "Ms"] = planetBeginMs[i];
        state.counters["build" + r + "Ms"] = planetBuildMs[i];
        state.counters["nav" + r + "Ms"] = planetNavMs[i];
        if (!scheduled)
            state.counters["navLive" + r + "MiB"] = planetNavLiveMiB[i];
    }
    if (releaseCsg)
        state.counters["digestMs"] = digestMs;
    // The largest sampled resident set, when it was and what each planet was
    // doing then (the stage names go to the log, which counters cannot hold).
    state.counters["samplePeakRssMiB"] = samplePeak.rssMiB;
    state.counters["samplePeakLiveMiB"] = samplePeak.liveMiB;
    state.counters["samplePeakAtMs"] = samplePeak.ms;
    for (size_t i = 0; i < samplePeak.where.size(); ++i)
        std::fprintf(stderr, "at the sampled peak, r%d: %s\n", radii[i], samplePeak.where[i].c_str());
    state.counters["buildPeakMiB"] = buildPeakMiB;
    state.counters["builtLiveMiB"] = builtLiveMiB;
    state.counters["keptLiveMiB"] = keptLiveMiB;
    state.counters["peakRssMiB"] = peakRssMiB();
    state.counters["digest"] = double(uint32_t(digest));
    state.counters["allowedCores"] = bench::allowedCores();
}

// Every planet keeping its CSG, all built at once.
void BM_PlanetSystemR400R600R900Plate4(benchmark::State& state)
{
    runSystem(state, false, true, PlanetBuildTurns::Schedule::AtOnce);
}
BENCHMARK(BM_PlanetSystemR400R600R900Plate4)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The server's set-up: the turns its sim starts a system's planets in, the
// heap's free pages given back after each release as the sim does.
void BM_PlanetSystemR400R600R900Plate4ReleaseCsg(benchmark::State& state)
{
    runSystem(state, true, true, PlanetBuildTurns::Schedule::SmallestBesideNavigation, true, true);
}
BENCHMARK(BM_PlanetSystemR400R600R900Plate4ReleaseCsg)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The server's set-up on each schedule: arguments threads, the schedule
// (PlanetBuildTurns::Schedule: 0 all at once, 1 once the one before is
// built, 2 in turn, 3 in turn with the smallest build beside a navigation)
// and what else runs: digests (1), nothing, so the set-up is timed alone
// (0), or a trim of the heap after each release (2).
void BM_PlanetSystemR400R600R900Plate4ReleaseCsgSchedules(benchmark::State& state)
{
    runSystem(state, true, true, PlanetBuildTurns::Schedule(state.range(1)), state.range(2) == 1,
              state.range(2) == 2);
}
BENCHMARK(BM_PlanetSystemR400R600R900Plate4ReleaseCsgSchedules)
    ->ArgsProduct({{2}, {0, 1, 2, 3}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The worlds made in turn once every build is done: the comparison for the
// scheduled runs above.
void BM_PlanetSystemR400R600R900Plate4NavInTurn(benchmark::State& state)
{
    runSystem(state, false, false, PlanetBuildTurns::Schedule::AtOnce);
}
BENCHMARK(BM_PlanetSystemR400R600R900Plate4NavInTurn)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
