// What the planet benchmarks share: the decorated content their planets
// are built from (a biome layer of mesas and craters, about 50 of each on a
// planet of radius 400, with decals and features), and the process's peak
// resident set and CPU time.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "planet/PlanetBuilder.h"
#include "planet/tests/PlacementContent.h"

namespace planet_bench {

inline double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The CPU time every thread of the process has spent so far.
inline double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The decorated content.
inline const placement_test::Content& content()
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

// A planet built to the end from `config`, or null with the benchmark
// skipped when it is refused or its build fails.
inline std::unique_ptr<PlanetBuilder> builtPlanet(benchmark::State& state, std::shared_ptr<const PlanetBP> config,
                                                  const PlanetBuilder::Services& services)
{
    auto builder = PlanetBuilder::create(config, services);
    if (!builder) {
        state.SkipWithError("the planet was refused");
        return nullptr;
    }
    builder->doneEvent().wait();
    if (!builder->succeeded()) {
        state.SkipWithError("the build failed");
        return nullptr;
    }
    return builder;
}

// The wall and CPU time of consecutive stages, each from the end of the
// one before (the first from the timer's making).
class StageTimer {
public:
    struct Lap {
        double wallMs;
        double cpuMs;
    };
    Lap lap()
    {
        const auto now = std::chrono::steady_clock::now();
        const double cpu = cpuMs();
        const Lap l{std::chrono::duration<double, std::milli>(now - at_).count(), cpu - cpuAt_};
        at_ = now;
        cpuAt_ = cpu;
        return l;
    }

private:
    std::chrono::steady_clock::time_point at_ = std::chrono::steady_clock::now();
    double cpuAt_ = cpuMs();
};

}  // namespace planet_bench
