// The intel lattice of a planet of radius 5,000 without terrain (about 9,200
// positions 400 above the body, spacing 200): its neighbour sets through the
// grid of directions beside the loop over all 42 million pairs, which gives
// the same sets (checked before the timings).
#include "ai/strategy/IntelManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr float kRadius = 5000 + 400;  // the lattice floats 400 above the body

struct Lattice {
    Lattice()
    {
        spacing = intelSpacing(5000);
        const int64_t n = intelLatticeCount(kRadius, spacing);
        for (int64_t i = 0; i < n; ++i)
            points.push_back(intelLatticeDirection(i, n) * kRadius);
        if (intelNeighbours(points, kRadius, spacing * 1.41421356f) !=
            intelNeighboursAllPairs(points, kRadius, spacing * 1.41421356f)) {
            std::fprintf(stderr, "the grid and the all-pairs loop disagree\n");
            std::exit(1);
        }
        std::printf("%zu positions, spacing %g; the grid and the all-pairs loop agree\n", points.size(),
                    double(spacing));
    }
    float spacing = 0;
    std::vector<ky::Vec3<float>> points;
};

Lattice& lattice()
{
    static Lattice l;
    return l;
}

void BM_IntelNeighboursGrid(benchmark::State& state)
{
    Lattice& l = lattice();
    for (auto _ : state)
        benchmark::DoNotOptimize(intelNeighbours(l.points, kRadius, l.spacing * 1.41421356f));
    state.SetLabel("ours: grid of directions");
}
BENCHMARK(BM_IntelNeighboursGrid)->Unit(benchmark::kMillisecond);

void BM_IntelNeighboursAllPairs(benchmark::State& state)
{
    Lattice& l = lattice();
    for (auto _ : state)
        benchmark::DoNotOptimize(intelNeighboursAllPairs(l.points, kRadius, l.spacing * 1.41421356f));
    state.SetLabel("anchor: every pair");
}
BENCHMARK(BM_IntelNeighboursAllPairs)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
