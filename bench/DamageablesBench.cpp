// The tick's damageables phase over 10,000 entities with mixed queued
// changes: a third take an instant hit in mid-tick, a third an over-time
// change across the tick, a third a per-second regeneration without end.
// Beside it, its anchor: a bare loop over as many unit histories issuing the
// same health curve appends the phase issues (the segments up to and after
// the hit, the ramps, the closing key), with no queue, no list and no
// integration. The goal is the phase within 2x of the bare loop.
//
// Queueing the next tick's changes is outside the timing, and so is the trim
// of the histories every 64 ticks that keeps the curves short.
//
// Counter: ms_per_tick (wall time).
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "history/HistoryWorld.h"
#include "history/UnitHistory.h"
#include "sim/components/Damageable.h"
#include "sim/components/DamageablesPhase.h"
#include "sim/testing/SimHarness.h"
#include "sim/testing/TestContent.h"

namespace {

constexpr int kTrimEvery = 64;
constexpr uint64_t kHealthMask = uint64_t(1) << 10;
constexpr uint64_t kMaxHealthMask = uint64_t(1) << 11;
constexpr float kMaxHealth = 1e9f;  // nothing dies: every tick does the same work
constexpr float kStartHealth = 1e8f;
constexpr float kHit = -1.0f;
constexpr float kOverTime = -5.0f;
constexpr float kRegenPerSecond = 3.0f;

class Target : public SimEntity, public Damageable {
public:
    explicit Target(SimWorld* world)
        : SimEntity(world, std::make_unique<UnitHistory>(world->historyWorld, world->nextEntityId(), world->now(),
                                                         SimTestContent::kMoverSpec, 0)),
          Damageable(world, {&units().health, history(), kHealthMask}, {&units().maxHealth, history(), kMaxHealthMask})
    {
        initHealth(kMaxHealth, world->now());
        health.curve->appendImpulse(history(), kHealthMask, world->now(), kStartHealth);
    }
    Damageable* damageable() override { return this; }

private:
    UnitHistory& units() { return static_cast<UnitHistory&>(*history()); }
};

void trimAll(HistoryWorld& world)
{
    for (uint32_t id = 0; id < world.tableSize(); ++id)
        if (EntityHistory* h = world.history(id))
            h->trimBefore(world.endOfTime - 200);
}

void BM_DamageablesPhase(benchmark::State& state)
{
    SimHarnessOptions o;
    o.armies = 0;
    SimHarness h(o);
    SimWorld& w = h.world();
    const int n = int(state.range(0));
    std::vector<Target*> targets;
    for (int i = 0; i < n; ++i)
        targets.push_back(new Target(&w));  // the live list holds them
    for (int i = 2; i < n; i += 3)
        targets[size_t(i)]->adjustHealthPerSecond(&w, kRegenPerSecond, 0, Damageable::kForever);
    HistoryWorld& hw = h.historyWorld();
    int ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t from = hw.endOfTime;
        const int32_t to = from + 100;
        hw.endOfTime = to;
        for (int i = 0; i < n; i += 3)
            targets[size_t(i)]->adjustHealth(&w, kHit, from + 50);
        for (int i = 1; i < n; i += 3)
            targets[size_t(i)]->adjustHealth(&w, kOverTime, from, 100);
        if (++ticks % kTrimEvery == 0)
            trimAll(hw);
        state.ResumeTiming();
        runDamageablesPhase(w, from, to);
    }
    state.counters["ms_per_tick"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The anchor: the appends the phase issues, straight onto the curves.
void BM_BareHealthAppends(benchmark::State& state)
{
    // The phase's harness runs worker threads, and a process that has started
    // a thread takes every lock (the history world's, on each append) the
    // atomic way from then on; one that never has takes them cheaply. A
    // thread started and joined here puts the loop on the phase's footing
    // even when it runs alone.
    std::thread([] {}).join();
    HistoryWorld hw;
    const int n = int(state.range(0));
    std::vector<std::unique_ptr<UnitHistory>> units;
    std::vector<float> healths(size_t(n), kStartHealth);
    for (int i = 0; i < n; ++i) {
        units.push_back(std::make_unique<UnitHistory>(&hw, uint32_t(i), 0, SimTestContent::kMoverSpec, 0));
        hw.appendHistory(units.back().get());
        units.back()->maxHealth.appendImpulse(units.back().get(), kMaxHealthMask, 0, kMaxHealth);
        units.back()->health.appendImpulse(units.back().get(), kHealthMask, 0, kStartHealth);
    }
    int ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t from = hw.endOfTime;
        const int32_t to = from + 100;
        hw.endOfTime = to;
        if (++ticks % kTrimEvery == 0)
            trimAll(hw);
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) {
            UnitHistory& u = *units[size_t(i)];
            float& hp = healths[size_t(i)];
            switch (i % 3) {
            case 0:  // flat to the hit, the hit, flat to the end
                u.health.appendSegment(&u, kHealthMask, from, hp, from + 50, hp);
                hp += kHit;
                u.health.appendSegment(&u, kHealthMask, from + 50, hp, to, hp);
                break;
            case 1: {
                float rate = kOverTime / 100.0f;
                float next = hp + rate * 100.0f;
                u.health.appendSegment(&u, kHealthMask, from, hp, to, next);
                hp = next;
                break;
            }
            default: {
                float rate = kRegenPerSecond * 0.001f * 100.0f / 100.0f;
                float next = hp + rate * 100.0f;
                u.health.appendSegment(&u, kHealthMask, from, hp, to, next);
                hp = next;
                break;
            }
            }
            u.health.appendImpulse(&u, kHealthMask, to, hp);
        }
    }
    for (auto& u : units)
        u->detachFromWorld();
    state.counters["ms_per_tick"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_DamageablesPhase)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareHealthAppends)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
