// History curves: appends with the redundancy the simulation produces, the
// memory a held key costs, and edit-script deltas of many curves over a 1 s
// window. Beside the step and the Vec3 append runs, their anchors: the same
// samples walked into a plain vector that keeps only the keys the curve keeps
// (a key where the value or the direction changes), on memory reused from one
// run to the next, so that both hold the same number of keys and neither
// times page faults of fresh memory.
//
// Counters (processor time): ns_per_append, bytes_per_key (curve storage
// over keys held), keys (held at the end), keys_per_direction_change (linear
// motion), delta_bytes_per_curve and ns_per_curve (for the delta runs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "history/CurveValue.h"
#include "history/EntityHistory.h"
#include "history/HistoryMaskSet.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/Vec.h"

namespace {

using V3 = ky::Vec3<float>;
constexpr int64_t kAppends = 10'000'000;
constexpr uint64_t kBit = 1ull << 3;

// A unit's position for sim tick i (100 ms ticks): it stands still, moves in
// a straight line, turns, and turns again back to where it started; each
// phase lasts 200 ticks, so a direction changes every 200 ticks and the
// coordinates stay within a few hundred units, as on a planet.
struct Motion {
    V3 p{0, 0, 0};
    V3 velocity(int64_t i) const
    {
        switch ((i / 200) % 4) {
        case 0: return V3{0, 0, 0};              // standing still
        case 1: return V3{1.5f, 0.5f, 0};        // straight line
        case 2: return V3{-0.5f, 1.0f, 0.25f};   // after a turn
        default: return V3{-1.0f, -1.5f, -0.25f};  // back home
        }
    }
};

// A step value that repeats: an order id that changes every 16 ticks, with a
// few ticks that report the same value again.
int32_t stepValue(int64_t i) { return int32_t(i / 16); }

// Processor time of one run, in nanoseconds: the machine is shared, so
// processor time says more than the wall clock.
struct CpuTimer {
    std::clock_t start = std::clock();
    double ns() const { return double(std::clock() - start) * 1e9 / CLOCKS_PER_SEC; }
};

// The plain vector anchors push only where a new key starts; their capacity
// is taken once, before the first run.
constexpr size_t kStepKeys = size_t(kAppends / 16) + 1;
constexpr size_t kLinearKeys = size_t(kAppends / 200) + 1;

template <class C> void reportKeys(benchmark::State& state, const C& c, int64_t appends, double ns)
{
    state.counters["ns_per_append"] = ns / double(appends);
    state.counters["keys"] = double(c.size());
    state.counters["bytes_per_key"] =
        c.size() ? double(c.capacity() * sizeof(typename C::Key)) / double(c.size()) : 0.0;
}

void BM_StepAppend(benchmark::State& state)
{
    state.SetLabel("anchor: BM_StepPlainVector");
    for (auto _ : state) {
        StepCurve<int32_t> c;
        CpuTimer cpu;
        for (int64_t i = 0; i < kAppends; ++i)
            c.appendStep(nullptr, kBit, int32_t(i * 100), stepValue(i));
        benchmark::DoNotOptimize(c.size());
        state.PauseTiming();
        reportKeys(state, c, kAppends, cpu.ns());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StepAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same samples; a key only where the value changes, as the curve keeps.
void BM_StepPlainVector(benchmark::State& state)
{
    state.SetLabel("anchor for BM_StepAppend");
    std::vector<CurveKey<int32_t>> c;
    c.reserve(kStepKeys);
    for (auto _ : state) {
        c.clear();
        CpuTimer cpu;
        for (int64_t i = 0; i < kAppends; ++i) {
            int32_t v = stepValue(i);
            if (c.empty() || c.back().value != v)
                c.push_back({int32_t(i * 100), v});
        }
        benchmark::DoNotOptimize(c.data());
        state.counters["ns_per_append"] = cpu.ns() / double(kAppends);
        state.counters["keys"] = double(c.size());
    }
}
BENCHMARK(BM_StepPlainVector)->Unit(benchmark::kMillisecond)->Iterations(3);

// One segment per tick from the position at the tick to the next one.
void BM_LinearAppendVec3(benchmark::State& state)
{
    state.SetLabel("anchor: BM_LinearPlainVector");
    for (auto _ : state) {
        LinearCurve<V3> c;
        Motion m;
        CpuTimer cpu;
        for (int64_t i = 0; i < kAppends; ++i) {
            V3 n = m.p + m.velocity(i);
            c.appendSegment(nullptr, kBit, int32_t(i * 100), m.p, int32_t(i * 100 + 100), n);
            m.p = n;
        }
        benchmark::DoNotOptimize(c.size());
        state.PauseTiming();
        reportKeys(state, c, kAppends, cpu.ns());
        // The folding goal: at most one key per direction change.
        state.counters["keys_per_direction_change"] = double(c.size()) / double(kAppends / 200);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LinearAppendVec3)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LinearAppendFloat(benchmark::State& state)
{
    state.SetLabel("no anchor");
    for (auto _ : state) {
        LinearCurve<float> c;
        float y = 0;
        CpuTimer cpu;
        for (int64_t i = 0; i < kAppends; ++i) {
            float n = y + ((i / 200) % 2 ? 0.25f : 0.f);  // health regenerating, then steady
            c.appendSegment(nullptr, kBit, int32_t(i * 100), y, int32_t(i * 100 + 100), n);
            y = n;
        }
        benchmark::DoNotOptimize(c.size());
        state.PauseTiming();
        reportKeys(state, c, kAppends, cpu.ns());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LinearAppendFloat)->Unit(benchmark::kMillisecond)->Iterations(3);

// The Vec3 samples; a key only where the direction changes, as the curve
// folds a straight run into one segment.
void BM_LinearPlainVector(benchmark::State& state)
{
    state.SetLabel("anchor for BM_LinearAppendVec3");
    std::vector<CurveKey<V3>> c;
    c.reserve(kLinearKeys);
    for (auto _ : state) {
        c.clear();
        Motion m;
        V3 last{1e30f, 0, 0};
        CpuTimer cpu;
        for (int64_t i = 0; i < kAppends; ++i) {
            V3 v = m.velocity(i);
            V3 n = m.p + v;
            if (v.x != last.x || v.y != last.y || v.z != last.z)
                c.push_back({int32_t(i * 100), m.p});
            last = v;
            m.p = n;
        }
        benchmark::DoNotOptimize(c.data());
        state.counters["ns_per_append"] = cpu.ns() / double(kAppends);
        state.counters["keys"] = double(c.size());
    }
}
BENCHMARK(BM_LinearPlainVector)->Unit(benchmark::kMillisecond)->Iterations(3);

// Deltas: 10,000 curves whose sources run 60 s; the mirrors hold them up to
// one 1 s window ago. Each curve's delta covers the last window.
constexpr int kCurves = 10'000;
constexpr int32_t kRun = 60'000, kWindow = 1'000;

template <class C, class Grow> void deltaBench(benchmark::State& state, Grow grow)
{
    std::vector<C> sources(kCurves), mirrors(kCurves);
    for (int c = 0; c < kCurves; ++c) {
        grow(sources[c], c);
        mirrors[c] = sources[c];
        mirrors[c].snip(nullptr, kBit, kRun - kWindow);
    }
    std::vector<uint8_t> out;
    out.reserve(1 << 20);
    HistoryMaskSet changes;
    size_t bytes = 0;
    double ns = 0;
    state.SetLabel("no anchor");
    for (auto _ : state) {
        CpuTimer cpu;
        out.clear();
        changes.clear();
        for (int c = 0; c < kCurves; ++c)
            sources[c].writeDelta(mirrors[c], kRun - kWindow, kRun, out, &changes, kBit);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
        ns += cpu.ns();
    }
    state.counters["delta_bytes_per_curve"] = double(bytes) / kCurves;
    state.counters["ns_per_curve"] = ns / double(state.iterations()) / kCurves;
}

void BM_DeltaStep(benchmark::State& state)
{
    deltaBench<StepCurve<int32_t>>(state, [](StepCurve<int32_t>& s, int c) {
        for (int32_t t = 0; t <= kRun; t += 100)
            s.appendStep(nullptr, kBit, t, (t + c * 37) / 1600);
    });
}
BENCHMARK(BM_DeltaStep)->Unit(benchmark::kMillisecond);

void BM_DeltaLinearVec3(benchmark::State& state)
{
    deltaBench<LinearCurve<V3>>(state, [](LinearCurve<V3>& s, int c) {
        Motion m;
        for (int64_t i = c % 200; i * 100 < kRun + c % 200 * 100; ++i) {
            int32_t t = int32_t(i * 100 - c % 200 * 100);
            V3 n = m.p + m.velocity(i);
            s.appendSegment(nullptr, kBit, t, m.p, t + 100, n);
            m.p = n;
        }
    });
}
BENCHMARK(BM_DeltaLinearVec3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
