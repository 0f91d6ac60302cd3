// Fractal noise per sample: fractalNoise with 4 octaves beside libnoise's
// Perlin module with 4 octaves (same persistence, lacunarity and frequency)
// over the same points on a planet-sized sphere. The two fields differ
// (4-D simplex in float, 3-D gradient noise in double); the comparison is of
// the cost of one sample of comparable detail, which is what a planet build
// pays per surface point.
//
// Counter: ns_per_sample (processor time). The libnoise run is built only
// when libnoise-dev is installed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "ky/FibonacciSphere.h"
#include "ky/Vec.h"
#include "vorl/geometry/Noise.h"

#ifdef QV_BENCH_LIBNOISE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <libnoise/noise.h>
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int kPoints = 1 << 14;
constexpr float kRadius = 800;        // metres, a small planet
constexpr float kScale = 1.0f / 300;  // base frequency: features a few hundred metres wide
constexpr float kPersistence = 0.5f;

const std::vector<ky::Vec3<float>>& samplePoints() {
    static const std::vector<ky::Vec3<float>> points = [] {
        std::vector<ky::Vec3<float>> p(kPoints);
        for (int i = 0; i < kPoints; ++i)
            p[i] = ky::fibonacciSpherePoint(i, 2.0f / kPoints) * kRadius;
        return p;
    }();
    return points;
}

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_FractalNoise(benchmark::State& state) {
    const auto& points = samplePoints();
    float sink = 0;
    int64_t samples = 0;
    const double start = cpuSeconds();
    for (auto _ : state) {
        for (const auto& p : points)
            sink += vorl::fractalNoise(4, kPersistence, kScale, -1, 1, p.x, p.y, p.z, 0.5f);
        samples += kPoints;
    }
    const double elapsed = cpuSeconds() - start;
    benchmark::DoNotOptimize(sink);
    state.counters["ns_per_sample"] = elapsed * 1e9 / double(samples);
    state.SetItemsProcessed(samples);
}
BENCHMARK(BM_FractalNoise);

#ifdef QV_BENCH_LIBNOISE
void BM_LibnoisePerlin(benchmark::State& state) {
    const auto& points = samplePoints();
    noise::module::Perlin perlin;
    perlin.SetOctaveCount(4);
    perlin.SetPersistence(kPersistence);
    perlin.SetLacunarity(2.0);
    perlin.SetFrequency(kScale);
    double sink = 0;
    int64_t samples = 0;
    const double start = cpuSeconds();
    for (auto _ : state) {
        for (const auto& p : points)
            sink += perlin.GetValue(p.x, p.y, p.z);
        samples += kPoints;
    }
    const double elapsed = cpuSeconds() - start;
    benchmark::DoNotOptimize(sink);
    state.counters["ns_per_sample"] = elapsed * 1e9 / double(samples);
    state.SetItemsProcessed(samples);
}
BENCHMARK(BM_LibnoisePerlin);
#endif

}  // namespace

BENCHMARK_MAIN();
