// The game server's copy chain per tick: every unit moved, then the sim
// history copied into the stage copy and the stage copy into the served copy
// (GameServerImpl::copyHistories, serial and over a parallel-for driver of 8
// threads), beside the anchor: copyFrom and trimBefore of the same histories
// in a bare loop over the two copies. Goal: the serial chain within 1.3x of
// the bare loop.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "history/HistoryWorld.h"
#include "history/UnitHistory.h"
#include "server/game/GameServerImpl.h"
#include "server/testing/HistoryFixture.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

struct Chain {
    historytest::HistoryFixture sim;
    std::unique_ptr<HistoryWorld> stage = std::make_unique<HistoryWorld>();
    std::unique_ptr<HistoryWorld> served = std::make_unique<HistoryWorld>();
    std::multimap<int32_t, EntityHistory*> retired;
    std::vector<UnitHistory*> units;
    uint32_t simCopied = 0;
    uint32_t stageCopied = 0;
    int32_t now = 0;

    explicit Chain(int count)
    {
        const uint32_t army = sim.addArmy(0).id();
        for (int i = 0; i < count; ++i)
            units.push_back(&sim.addUnit(army, 0, 0));
        // The first copy clones; the ticks measured copy into what exists.
        GameServerImpl::copyHistories(sim.world, *stage, simCopied, &retired, nullptr);
        GameServerImpl::copyHistories(*stage, *served, stageCopied, nullptr, nullptr);
    }
    ~Chain()
    {
        GameServerImpl::destroyWorld(stage);
        GameServerImpl::destroyWorld(served);
    }
    void moveAll()
    {
        for (UnitHistory* u : units)
            historytest::HistoryFixture::moveUnit(*u, now, now + 100);
        now += 100;
        sim.world.endOfTime = now;
    }
    // What the history server does with the served copy's marks.
    void consumeServed()
    {
        served->forEachChangedSince(0, [](uint32_t, EntityHistory* h) { h->mutations().clear(); });
        served->closeGeneration();
    }
};

void BM_CopyChain(benchmark::State& state)
{
    Chain chain(int(state.range(0)));
    const int threads = int(state.range(1));
    std::unique_ptr<vorl::AsyncParallelForDriver> driver =
        threads > 1 ? std::make_unique<vorl::AsyncParallelForDriver>(threads - 1) : nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        chain.moveAll();
        state.ResumeTiming();
        const int32_t a = GameServerImpl::copyHistories(chain.sim.world, *chain.stage, chain.simCopied, &chain.retired,
                                                        driver.get());
        const int32_t b =
            GameServerImpl::copyHistories(*chain.stage, *chain.served, chain.stageCopied, nullptr, driver.get());
        benchmark::DoNotOptimize(a + b);
        state.PauseTiming();
        chain.consumeServed();
        state.ResumeTiming();
    }
    state.counters["units"] = double(state.range(0));
    state.counters["threads"] = threads;
}

// The anchor: the same copies in a bare loop, no change set, no bookkeeping.
void BM_CopyFromBareLoop(benchmark::State& state)
{
    Chain chain(int(state.range(0)));
    std::vector<EntityHistory*> stageUnits;
    std::vector<EntityHistory*> servedUnits;
    for (UnitHistory* u : chain.units) {
        stageUnits.push_back(chain.stage->history(u->id()));
        servedUnits.push_back(chain.served->history(u->id()));
    }
    for (auto _ : state) {
        state.PauseTiming();
        chain.moveAll();
        state.ResumeTiming();
        const int32_t t = chain.now;
        for (size_t i = 0; i < chain.units.size(); ++i) {
            stageUnits[i]->copyFrom(*chain.units[i]);
            chain.units[i]->trimBefore(t);
            chain.units[i]->mutations().clear();
            servedUnits[i]->copyFrom(*stageUnits[i]);
            stageUnits[i]->trimBefore(t);
            stageUnits[i]->mutations().clear();
        }
        benchmark::ClobberMemory();
        state.PauseTiming();
        chain.consumeServed();
        chain.sim.world.closeGeneration();
        chain.stage->closeGeneration();
        state.ResumeTiming();
    }
    state.counters["units"] = double(state.range(0));
}

}  // namespace

BENCHMARK(BM_CopyFromBareLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyChain)->Args({1000, 1})->Args({10000, 1})->Args({1000, 8})->Args({10000, 8})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
