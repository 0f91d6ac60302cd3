// The timescope evaluator's update over a world of 10,000 units of which 1%
// change per tick (a health key each), the valid range following the end of
// time as a client watching the live game has it: the change pass and the
// update that triages and sends (BM_TimescopeUpdate). Beside it, its anchor:
// EntityHistory::earliestDifference of the changed units alone against
// their mirrors (BM_ChangedEarliestDifference), the least any evaluator must
// do to find what to send. The goal is the update within 2x of the anchor.
//
// Both run on the same world; the mirrors are brought up to date outside
// the anchor's timing, and the histories are trimmed every 64 ticks so that
// neither times a growing heap. Time: processor microseconds per tick. The
// update's label is the FNV-1a hash of the records sent in its first
// kHashedTicks ticks, which every run of enough iterations repeats: a change
// that should leave the stream as it is must leave the label as it is.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "history/ArmyHistory.h"
#include "history/HistoryWorld.h"
#include "history/PlanetHistory.h"
#include "history/UnitHistory.h"
#include "ky/BitVec.h"
#include "ky/Hash.h"
#include "server/history/QVEvaluator.h"
#include "server/tests/EvaluatorTestSupport.h"

namespace {

constexpr int kUnits = 10'000;
constexpr int kChangedPerTick = kUnits / 100;
constexpr int32_t kTick = 100;  // ms
constexpr int kTrimEvery = 64;
constexpr int kHashedTicks = 256;
constexpr uint64_t kHealthBit = 1ull << 10;

struct UnitWorld {
    evaltest::OwningWorld w;
    std::vector<UnitHistory*> units;
    int32_t now = 0;
    size_t next = 0;  // the next unit to change, round robin

    UnitWorld()
    {
        w.addArmy(0);
        auto& planet = w.add<PlanetHistory>(0, 0u);
        for (int i = 0; i < kUnits; ++i) {
            auto& u = w.add<UnitHistory>(0, "", 0u);
            u.planet.appendStep(&u, 1ull << 1, 0, planet.id());
            u.attachParent.appendStep(&u, 1ull << 4, 0, 0xFFFFFFFFu);
            u.pos.appendImpulse(&u, 1ull << 6, 0, ky::Vec3<float>{float(i % 100), float(i / 100), 100});
            u.health.appendImpulse(&u, kHealthBit, 0, 1.0f);
            ky::BitVec seen;
            seen.setWord(0, 4);
            u.observabilityFlags.appendStep(&u, 1ull << 20, 0, seen);
            units.push_back(&u);
        }
        w.world.endOfTime = 0;
    }

    // One sim tick: 1% of the units take a health key at the new time.
    std::vector<UnitHistory*> tick()
    {
        now += kTick;
        w.world.endOfTime = now;
        std::vector<UnitHistory*> changed;
        for (int i = 0; i < kChangedPerTick; ++i) {
            UnitHistory* u = units[next];
            next = (next + 1) % units.size();
            u->health.appendImpulse(u, kHealthBit, now, 1.0f + float(now / kTick % 1000));
            changed.push_back(u);
        }
        return changed;
    }
};

// The valid range of a viewpoint following the end at rate 1.
void followEnd(evaltest::TestViewpoint& vp, int32_t endOfTime)
{
    vp.rangeStart = endOfTime / 100 * 100;
    vp.rangeEnd = (endOfTime + 99) / 100 * 100 + 2000;
}

// What the history server does after each copy: the changed histories'
// marks come out of the mirror, the evaluator takes the changes in, and the
// marks are consumed.
void changePass(UnitWorld& uw, evaltest::TestViewpoint& vp, QVEvaluator& ev, uint32_t& consumed)
{
    uw.w.world.forEachChangedSince(consumed, [&](uint32_t, EntityHistory* h) { vp.unmarkChanged(*h); });
    ev.processHistoryChanges();
    uw.w.world.forEachChangedSince(consumed, [&](uint32_t, EntityHistory* h) { h->mutations().clear(); });
    consumed = uw.w.world.changeCounter();
}

// One timed tick of the update. Kept out of line, as the anchor's is, so that
// a profiler can count the instructions of the timed work alone
// (valgrind --tool=callgrind --toggle-collect='*updateTick*').
[[gnu::noinline]] void updateTick(UnitWorld& uw, evaltest::TestViewpoint& vp, QVEvaluator& ev, uint32_t& consumed)
{
    followEnd(vp, uw.now);
    vp.sent.clear();
    changePass(uw, vp, ev, consumed);
    ev.update(0);
}

// The anchor's timed work for one tick: how many of the changed units differ.
[[gnu::noinline]] int64_t changedDifferences(const std::vector<UnitHistory*>& changed, evaltest::TestViewpoint& vp,
                                             int32_t from, int32_t to)
{
    int64_t found = 0;
    for (UnitHistory* u : changed)
        found += u->earliestDifference(*vp.mirror(u->id()), ~uint64_t(0) >> 24, from, to) != -1;
    return found;
}

void trim(UnitWorld& uw, int32_t keepFrom)
{
    for (UnitHistory* u : uw.units)
        u->trimBefore(keepFrom);
}

void BM_TimescopeUpdate(benchmark::State& state)
{
    UnitWorld uw;
    evaltest::TestViewpoint vp(uw.w.world);
    QVEvaluator ev(vp, nullptr, {});
    ky::BitVec vision;
    vision.setWord(0, 1);
    ev.setVisionBits(vision);
    const uint8_t cullingOff[] = {0};
    trelproto::Reader r(cullingOff, 1);
    ev.processMessageEx(r);
    // The world's making is a change like any other: the server's pass
    // consumes its marks before the update that sends the first spawns.
    uint32_t consumed = 0;
    changePass(uw, vp, ev, consumed);
    followEnd(vp, 0);
    ev.update(0);  // the first spawns, outside the timing
    int ticks = 0;
    size_t records = 0;
    uint64_t hash = ky::kFnv1aOffsetBasis;
    for (const auto& rec : vp.sent)
        hash = ky::fnv1a64(rec.bytes.data(), rec.bytes.size(), hash);
    for (auto _ : state) {
        // The sim's tick is not the evaluator's work (nor the anchor's).
        state.PauseTiming();
        uw.tick();
        state.ResumeTiming();
        updateTick(uw, vp, ev, consumed);
        records += vp.sent.size();
        if (ticks < kHashedTicks) {
            state.PauseTiming();
            for (const auto& rec : vp.sent)
                hash = ky::fnv1a64(rec.bytes.data(), rec.bytes.size(), hash);
            state.ResumeTiming();
        }
        if (++ticks % kTrimEvery == 0) {
            state.PauseTiming();
            trim(uw, uw.now - 200);
            state.ResumeTiming();
        }
    }
    state.counters["records_per_tick"] = benchmark::Counter(double(records) / double(ticks));
    if (ticks >= kHashedTicks) {
        char label[40];
        std::snprintf(label, sizeof label, "stream %016" PRIx64, hash);
        state.SetLabel(label);
    }
}
BENCHMARK(BM_TimescopeUpdate)->Unit(benchmark::kMicrosecond);

void BM_ChangedEarliestDifference(benchmark::State& state)
{
    UnitWorld uw;
    evaltest::TestViewpoint vp(uw.w.world);
    for (UnitHistory* u : uw.units)
        vp.sendHistory(u->id(), ~uint64_t(0), 0, 2000);
    int ticks = 0;
    int64_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<UnitHistory*> changed = uw.tick();
        state.ResumeTiming();
        const int32_t from = uw.now / 100 * 100;
        const int32_t to = from + 2000;
        found += changedDifferences(changed, vp, from, to);
        state.PauseTiming();
        for (UnitHistory* u : changed)
            vp.sendHistory(u->id(), ~uint64_t(0) >> 24, from, to);
        if (++ticks % kTrimEvery == 0)
            trim(uw, uw.now - 200);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(found);
    state.counters["differences_per_tick"] = benchmark::Counter(double(found) / double(ticks));
}
BENCHMARK(BM_ChangedEarliestDifference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
