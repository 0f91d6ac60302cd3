// Cost of a profiler zone while idle and while recording, and of a frame
// profiler scope, each beside a bare read of the standard library's steady
// clock (the counter a recording zone reads twice).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "ky/Probe.h"
#include "vorl/profiler/Profiler.h"

namespace {

const uint32_t kZone = probe::registerZoneName("bench::zone");

void BM_SteadyClockNow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

void BM_ZoneIdle(benchmark::State& state)
{
    for (auto _ : state) {
        probe::ScopedZone zone(kZone);
        benchmark::DoNotOptimize(zone.token());
    }
}
BENCHMARK(BM_ZoneIdle);

// 40 bytes of events per iteration, so the iteration count bounds the file.
void BM_ZoneRecording(benchmark::State& state)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench-probe-" + std::to_string(std::random_device()()) + ".tpf")).string();
    probe::startCapture(0, -1, path);
    for (auto _ : state) {
        probe::ScopedZone zone(kZone);
        benchmark::DoNotOptimize(zone.token());
    }
    probe::stopCapture();
    std::filesystem::remove(path);
}
BENCHMARK(BM_ZoneRecording)->Iterations(1 << 18);

void BM_ProfilerScope(benchmark::State& state)
{
    vorl::Profiler profiler;
    int n = 0;
    for (auto _ : state) {
        vorl::ProfileScope scope(profiler, "bench");
        if (++n == 1000) {
            n = 0;
            profiler.endFrame();
        }
    }
}
BENCHMARK(BM_ProfilerScope);

}  // namespace

BENCHMARK_MAIN();
