// The sim's tick over the harness world: 100, 1,000 and 10,000 test
// entities that plan (a heading from their own generator), execute (a 0.1 s
// step) and record (one "pos" segment), ticked serially (threads 1) and by
// the multithreaded tick on two cores (threads 2). Beside it, its anchor: a
// bare loop over the same number of unit histories doing the same draws,
// steps and appends with no sim around them. The goal is the tick within
// 1.3x of the bare loop.
//
// Both trim their histories every 64 ticks, outside the timing, so the
// curves stay short and neither times a growing heap.
//
// Time: wall milliseconds per tick.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "history/HistoryWorld.h"
#include "history/UnitHistory.h"
#include "ky/Random.h"
#include "sim/testing/SimHarness.h"
#include "sim/testing/TestContent.h"

namespace {

constexpr int kTrimEvery = 64;

void trimAll(HistoryWorld& world)
{
    for (uint32_t id = 0; id < world.tableSize(); ++id)
        if (EntityHistory* h = world.history(id))
            h->trimBefore(world.endOfTime - 200);
}

void BM_SimTick(benchmark::State& state)
{
    SimHarnessOptions o;
    o.seed = 11;
    o.threads = int(state.range(1));
    o.multithreaded = o.threads > 1;
    o.armies = 2;
    o.entitiesPerArmy = int(state.range(0) / 2);
    SimHarness h(o);
    int ticks = 0;
    for (auto _ : state) {
        h.tick();
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            trimAll(h.historyWorld());
            state.ResumeTiming();
        }
    }
}

// The anchor: what the entities do, in one loop.
void BM_BareAppendLoop(benchmark::State& state)
{
    struct Mover {
        std::unique_ptr<UnitHistory> history;
        ky::Random random;
        ky::Vec3<float> position;
        float speed;
    };
    HistoryWorld world;
    std::vector<Mover> movers;
    const int64_t n = state.range(0);
    for (int64_t i = 0; i < n; ++i) {
        auto h = std::make_unique<UnitHistory>(&world, uint32_t(i), 0, SimTestContent::kMoverSpec, uint32_t(i % 2));
        world.appendHistory(h.get());
        ky::Vec3<float> p{i % 2 == 0 ? -100.0f : 100.0f, 20.0f * float(i / 2), 0.0f};
        h->pos.appendImpulse(h.get(), SimTestEntity::kPosMask, 0, p);
        movers.push_back({std::move(h), ky::Random(uint32_t(i) + 1), p, 5.0f + float(i / 2)});
    }
    int ticks = 0;
    for (auto _ : state) {
        int32_t from = world.endOfTime;
        int32_t to = from + 100;
        world.endOfTime = to;
        for (Mover& m : movers) {
            float x = m.random.uniform() * 2.0f - 1.0f;
            float y = m.random.uniform() * 2.0f - 1.0f;
            ky::Vec3<float> heading{x, y, 0};
            ky::Vec3<float> start = m.position;
            m.position = m.position + heading * (m.speed * 0.1f);
            m.history->pos.appendSegment(m.history.get(), SimTestEntity::kPosMask, from, start, to, m.position);
        }
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            trimAll(world);
            state.ResumeTiming();
        }
    }
    for (Mover& m : movers)
        m.history->detachFromWorld();
}

BENCHMARK(BM_SimTick)->ArgsProduct({{100, 1000, 10000}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareAppendLoop)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
