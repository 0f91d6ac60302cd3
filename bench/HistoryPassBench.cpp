// One 1/32 s pass of the history server (HistoryServer::update) with 1, 8
// and 32 connections, each a client with a timescope viewpoint following the
// live end of a 2,000-unit game in which 1% of the units move and take
// damage every sim tick (100 ms, a change pass every 3.2 passes). The
// connections run on their own workers, so the pass is timed in wall time;
// the figure to read is how it grows with the connections.
//
// The clients sit at the far end of real pipe stacks (an in-process pipe
// pair under the multiplexers, the viewpoints' throttles, LZ4 and packers)
// and read every record between passes, outside the timing; the throttles'
// clock advances by the pass's 1/32 s, and each client asks for the end of
// time before every pass. Counters: the records each client
// got per pass, and how far the slowest client's valid range stayed behind
// the end of time at the end of the run (a stream that stalls falls behind
// without bound).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "server/tests/HistoryServerHarness.h"

namespace {

using namespace historytest;

constexpr int kUnits = 2000;
constexpr int kChangedPerTick = kUnits / 100;
constexpr int32_t kTickMs = 100;
constexpr float kPass = 1.0f / 32;

struct LiveGame {
    HistoryServerHarness h;
    std::vector<UnitHistory*> units;
    int32_t now = 0;
    size_t next = 0;  // the next unit to change, round robin
    float simDue = 0;  // sim time owed to the passes, seconds

    LiveGame()
    {
        ArmyHistory& a = h.fixture.addArmy(0);
        ArmyHistory& b = h.fixture.addArmy(1);
        PlanetHistory& planet = h.fixture.addPlanet(0);
        ky::BitVec seen;
        seen.setWord(0, 0x44u);  // fully observed by both armies
        for (int i = 0; i < kUnits; ++i) {
            UnitHistory& u = h.fixture.addUnit(i % 2 ? a.id() : b.id(), planet.id(), 0);
            u.health.appendImpulse(&u, kUnitHealthBit, 0, 1.0f);
            u.observabilityFlags.appendStep(&u, uint64_t(1) << 20, 0, seen);
            units.push_back(&u);
        }
        h.fixture.world.endOfTime = 0;
    }

    // A client seeing with both armies, its viewpoint at the live end.
    void addClient()
    {
        Client& c = h.addClient();
        ky::BitVec vision;
        vision.setWord(0, 0x3u);
        h.server.setVisionBits(*c.connection, vision);
        ClientViewpoint& vp = h.open(c, "timescope");
        historystream::TimescopeCameraMessage noCulling{.culling = false};
        vp.send(historystream::evaluatorRequest(historystream::timescopeCameraMessage(noCulling)));
        vp.send(historystream::seekRequest(INT32_MAX, 1));
        h.settle();
    }

    // The sim's ticks that this pass's time has made due, each copied in
    // and taken in by a change pass.
    void simulate()
    {
        simDue += kPass;
        while (simDue >= kTickMs / 1000.0f) {
            simDue -= kTickMs / 1000.0f;
            h.change([&] {
                for (int i = 0; i < kChangedPerTick; ++i) {
                    UnitHistory& u = *units[next];
                    next = (next + 1) % units.size();
                    HistoryFixture::moveUnit(u, now, now + kTickMs);
                    u.health.appendImpulse(&u, kUnitHealthBit, now + kTickMs, 1.0f - float(now % 10000) / 20000);
                }
                now += kTickMs;
                h.fixture.world.endOfTime = now;
            });
        }
        // The client's time follows the end, as a live view's does.
        for (auto& c : h.clients)
            for (auto& vp : c->viewpoints)
                vp->send(historystream::timeRequest(INT32_MAX));
    }

    // Everything the last pass sent, delivered and read.
    int64_t deliver()
    {
        h.settle();
        int64_t records = 0;
        for (auto& c : h.clients) {
            c->drainControl();
            for (auto& vp : c->viewpoints) {
                const int64_t before = vp->reader.recordCount;
                vp->drain();
                records += vp->reader.recordCount - before;
            }
        }
        return records;
    }

    // One untimed pass, as the timed loop runs it.
    void pass()
    {
        h.clock->advance(kPass);
        h.settle();
        simulate();
        h.server.update(kPass);
        deliver();
    }

    int32_t slowestRangeEnd() const
    {
        int32_t slowest = INT32_MAX;
        for (const auto& c : h.clients)
            for (const auto& vp : c->viewpoints)
                slowest = std::min(slowest, vp->reader.validEnd);
        return slowest;
    }
};

void BM_HistoryServerPass(benchmark::State& state)
{
    LiveGame game;
    const int connections = int(state.range(0));
    for (int i = 0; i < connections; ++i)
        game.addClient();
    // The first spawns of every unit take the throttles some passes.
    for (int i = 0; i < 64; ++i)
        game.pass();
    for (const auto& c : game.h.clients)
        if (c->viewpoints[0]->reader.heldCount() != game.h.fixture.world.tableSize()) {
            state.SkipWithError("a client's stream did not bring every entity within 64 passes");
            return;
        }

    int64_t passes = 0, records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        game.h.clock->advance(kPass);
        game.h.settle();
        game.simulate();
        state.ResumeTiming();
        game.h.server.update(kPass);
        state.PauseTiming();
        records += game.deliver();
        ++passes;
        state.ResumeTiming();
    }
    state.counters["records_per_client_pass"] =
        benchmark::Counter(double(records) / double(std::max<int64_t>(passes, 1)) / connections);
    state.counters["slowest_behind_ms"] = benchmark::Counter(double(game.now - game.slowestRangeEnd()));
    if (game.now - game.slowestRangeEnd() > 5000)
        state.SkipWithError("a client's stream fell behind the end of time");
}
BENCHMARK(BM_HistoryServerPass)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
