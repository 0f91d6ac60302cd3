// The spec library loading 5,000 generated unit-like specs, each at the end
// of a chain of three base_spec levels (leaf -> group -> family -> root),
// from a temp directory through the native filesystem, on a loader pool of
// 1, 2 or 8 threads:
//   LoadWarmPageCache: a fresh library each iteration over files the OS has
//         cached (after the first run); every file of every chain is opened,
//         read, merged and parsed. This is the loading figure: goal 20k
//         specs/s, and at most 2x the anchor's time at 8 threads.
//   LoadNewMount: as LoadWarmPageCache, but each iteration also mounts the
//         content anew (untimed), so every listing and watch node the
//         filesystem keeps is made during the load, as at a server's start.
//   CacheHits: the same library again; every request is a hit and nothing
//         is read. It measures the library's lookup, which should serve more
//         hits as threads are added (up to the cores the run may use).
// The anchor, RapidJSON reading and parsing the same four files per spec in
// a loop on the same pool, is the floor for a load; each benchmark names it
// in its label.
// Counters: specs/s; cpu_ms, the CPU time of the whole process (every pool
// thread) per timed iteration, which a loaded machine inflates less than
// wall time; and the process's peak resident memory during the run (reset
// before each benchmark through /proc/self/clear_refs).
#include <benchmark/benchmark.h>
#include <time.h>

#include <rapidjson/document.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace {

constexpr int kSpecs = 5000;
constexpr int kGroups = 250;   // level 1
constexpr int kFamilies = 50;  // level 2
constexpr int kRoots = 10;     // level 3
// Cache hits: each pool thread makes this many passes over its slice per
// iteration, so that the figure is the lookups' and not the pool's wake-ups.
constexpr int kHitRounds = 20;

std::string leafPath(int i) { return "/qv/units/unit_" + std::to_string(i) + "/unit_" + std::to_string(i) + ".json"; }
std::string groupPath(int i) { return "/qv/base/group_" + std::to_string(i) + ".json"; }
std::string familyPath(int i) { return "/qv/base/family_" + std::to_string(i) + ".json"; }
std::string rootPath(int i) { return "/qv/base/root_" + std::to_string(i) + ".json"; }

// Generated once per process; removed at exit.
struct Content {
    Content()
    {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("qv-speclib-bench-" + std::to_string(rd()));
        std::mt19937 rng(11);
        auto num = [&]() { return std::to_string(int(rng() % 10000)) + "." + std::to_string(int(rng() % 100)); };
        auto write = [&](const std::string& path, const std::string& text) {
            auto p = dir / path.substr(1);
            std::filesystem::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << text;
        };
        for (int i = 0; i < kRoots; ++i) {
            std::string s = "{\n  // common to every unit of this family\n";
            s += "  \"unit_types\": [\"UNITTYPE_Mobile\", \"UNITTYPE_Land\", \"UNITTYPE_Basic\"],\n";
            s += "  \"physics\": {\"radius\": " + num() + ", \"gravity_scalar\": " + num() +
                 ", \"push_class\": 1, \"air_friction\": " + num() + "},\n";
            s += "  \"navigation\": {\"type\": \"land\", \"acceleration\": " + num() + ", \"brake\": " + num() +
                 ", \"move_speed\": " + num() + ", \"turn_speed\": " + num() + "},\n";
            s += "  \"audio_loop\": \"/qv/sounds/units/loop_" + std::to_string(i) + "\",\n";
            s += "  \"recon\": {\"observer\": {\"items\": [{\"layer\": \"surface\", \"channel\": \"sight\", "
                 "\"shape\": \"capsule\", \"radius\": " + num() + "}]}}\n}\n";
            write(rootPath(i), s);
        }
        for (int i = 0; i < kFamilies; ++i) {
            std::string s = "{\n  \"base_spec\": \"" + rootPath(i % kRoots) + "\",\n";
            s += "  \"physics\": {\"radius\": " + num() + "},\n";
            s += "  \"max_health\": " + num() + ",\n  \"build_metal_cost\": " + num() + ",\n";
            s += "  \"events\": {\"died\": {\"audio_cue\": \"/qv/sounds/units/died\", \"effect_spec\": "
                 "\"/qv/effects/specs/default_explosion.pfx\"}}\n}\n";
            write(familyPath(i), s);
        }
        for (int i = 0; i < kGroups; ++i) {
            std::string s = "{\n  \"base_spec\": \"" + familyPath(i % kFamilies) + "\",\n";
            s += "  \"navigation\": {\"move_speed\": " + num() + ", \"turn_speed\": " + num() + "},\n";
            s += "  \"tools\": [{\"spec_id\": \"/qv/tools/weapon_" + std::to_string(i) + ".json\", "
                 "\"aim_bone\": \"bone_turret\", \"muzzle_bone\": \"socket_muzzle\"}],\n";
            s += "  \"model\": {\"filename\": \"/qv/units/group_" + std::to_string(i) + ".vexa\"}\n}\n";
            write(groupPath(i), s);
        }
        for (int i = 0; i < kSpecs; ++i) {
            std::string s = "{\n  \"base_spec\": \"" + groupPath(i % kGroups) + "\",\n";
            s += "  \"display_name\": \"Unit " + std::to_string(i) + "\",\n";
            s += "  \"description\": \"A generated unit used to measure spec loading.\",\n";
            s += "  \"max_health\": " + num() + ",\n";
            s += "  \"navigation\": {\"acceleration\": " + num() + "},\n";
            s += "  \"mesh_bounds\": [" + num() + ", " + num() + ", " + num() + "],\n";
            s += "  \"headlights\": [{\"offset\": [" + num() + ", " + num() + ", " + num() +
                 "], \"color\": [1, 0.9, 0.8], \"intensity\": " + num() + "}],\n";
            s += "  \"fx_offsets\": [{\"type\": \"moving\", \"bone\": \"bone_root\", \"offset\": [0, " + num() +
                 ", 0], \"filename\": \"/qv/effects/specs/dust.pfx\"}]\n}\n";
            write(leafPath(i), s);
        }
        for (int i = 0; i < kSpecs; ++i) {
            int g = i % kGroups, f = g % kFamilies, r = f % kRoots;
            chains.push_back({leafPath(i), groupPath(g), familyPath(f), rootPath(r)});
        }
    }
    ~Content()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    std::vector<std::vector<std::string>> chains;  // per spec: its four files
};

Content& content()
{
    static Content c;
    return c;
}

// A unit-like spec that reads what a unit loader reads first.
struct BenchUnitSpec {
    void parse(ky::StringRange, const ky::Json& json, vorl::SpecLib&, ky::RefNoCount<vorl::ChangeWatcher>)
    {
        name = json.get("display_name").toString();
        health = json.get("max_health").toNumber();
        speed = json.get("navigation").get("move_speed").toNumber();
        radius = json.get("physics").get("radius").toNumber();
        tools = int(json.get("tools").size());
    }
    std::string name;
    double health = 0, speed = 0, radius = 0;
    int tools = 0;
};

// Runs work(i) for every spec index on the pool, split into one strided
// slice per thread, `rounds` times over in each slice, and waits for all of
// them.
template <class F>
void onPool(vorl::ThreadPool& pool, F work, int rounds = 1)
{
    const int slices = pool.threadCount();
    std::mutex m;
    std::condition_variable done;
    int left = slices;
    for (int s = 0; s < slices; ++s) {
        pool.enqueue([&, s] {
            for (int r = 0; r < rounds; ++r) {
                for (int i = s; i < kSpecs; i += slices)
                    work(i);
            }
            std::lock_guard<std::mutex> g(m);
            if (--left == 0)
                done.notify_one();
        });
    }
    std::unique_lock<std::mutex> lock(m);
    done.wait(lock, [&] { return left == 0; });
}

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

struct Setup {
    explicit Setup(int threads) : pool(threads, "QVLoaderPool")
    {
        disk = new vorl::PosixFilesystem();
        disk->mount(content().dir.string(), "/", true);
    }
    std::unique_ptr<vorl::SpecLib> newLib()
    {
        return std::make_unique<vorl::SpecLib>(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
    }
    vorl::ThreadPool pool;
    ky::Ref<vorl::PosixFilesystem> disk;
};

void report(benchmark::State& state, double cpuMs, int rounds = 1)
{
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.counters["specs/s"] = benchmark::Counter(double(kSpecs) * double(rounds) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = peakMegabytes();
}

// One load per iteration: a fresh library asks for every spec on the pool.
// With freshMount the filesystem is mounted anew first (untimed), so the load
// also builds the mount's watch nodes, as a server's first load does.
void loadEachIteration(benchmark::State& state, bool freshMount)
{
    state.SetLabel("anchor: BM_RapidJsonReadParse at the same thread count");
    content();
    Setup setup(int(state.range(0)));
    std::atomic<int> missing{0};
    double cpuMs = 0;
    resetPeak();
    for (auto _ : state) {
        if (freshMount) {
            state.PauseTiming();
            setup.disk = new vorl::PosixFilesystem();
            setup.disk->mount(content().dir.string(), "/", true);
            state.ResumeTiming();
        }
        const double cpuStart = processCpuMs();
        std::unique_ptr<vorl::SpecLib> lib = setup.newLib();
        onPool(setup.pool, [&](int i) {
            if (!lib->get<BenchUnitSpec>(content().chains[size_t(i)][0]))
                ++missing;
        });
        cpuMs += processCpuMs() - cpuStart;
        state.PauseTiming();
        lib.reset();
        // The teardown cancels every watcher, which posts their removal tasks
        // to the pool: they run here, not inside the next load.
        onPool(setup.pool, [](int) {});
        state.ResumeTiming();
    }
    if (missing)
        state.SkipWithError("a spec failed to load");
    report(state, cpuMs);
}

void BM_SpecLibLoadWarmPageCache(benchmark::State& state)
{
    loadEachIteration(state, false);
}

void BM_SpecLibLoadNewMount(benchmark::State& state)
{
    loadEachIteration(state, true);
}

void BM_SpecLibCacheHits(benchmark::State& state)
{
    state.SetLabel("anchor: none (no library to compare); the 1-thread run is the base");
    content();
    Setup setup(int(state.range(0)));
    std::unique_ptr<vorl::SpecLib> lib = setup.newLib();
    onPool(setup.pool, [&](int i) { lib->get<BenchUnitSpec>(content().chains[size_t(i)][0]); });
    std::atomic<int> missing{0};
    const double cpuStart = processCpuMs();
    resetPeak();
    for (auto _ : state) {
        onPool(
            setup.pool,
            [&](int i) {
                if (!lib->get<BenchUnitSpec>(content().chains[size_t(i)][0]))
                    ++missing;
            },
            kHitRounds);
    }
    if (missing)
        state.SkipWithError("a spec failed to load");
    report(state, processCpuMs() - cpuStart, kHitRounds);
}

void BM_RapidJsonReadParse(benchmark::State& state)
{
    state.SetLabel("anchor of BM_SpecLibLoadWarmPageCache: RapidJSON DOM over std::ifstream");
    content();
    Setup setup(int(state.range(0)));
    std::atomic<int> bad{0};
    const double cpuStart = processCpuMs();
    resetPeak();
    for (auto _ : state) {
        onPool(setup.pool, [&](int i) {
            for (const std::string& path : content().chains[size_t(i)]) {
                std::ifstream in(content().dir / path.substr(1), std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                rapidjson::Document doc;
                doc.Parse<rapidjson::kParseCommentsFlag>(text.str().c_str());
                if (doc.HasParseError())
                    ++bad;
                benchmark::DoNotOptimize(doc);
            }
        });
    }
    if (bad)
        state.SkipWithError("RapidJSON refused a file");
    report(state, processCpuMs() - cpuStart);
}

}  // namespace

BENCHMARK(BM_SpecLibLoadWarmPageCache)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpecLibLoadNewMount)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpecLibCacheHits)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonReadParse)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
