// A synchronous handle call (ArmyHandle::isDefeated: the server's mutex, the
// post to "SimThread", the "scenario" scope and probe zones, the curve read,
// the wait) beside the anchor: a bare post of a task that sets a ky::Event to
// a vorl::WorkerThread, and the wait for it. Goal: the handle call within
// 1.3x of the anchor.
#include <benchmark/benchmark.h>

#include <memory>

#include "ky/Event.h"
#include "ky/FakeAlarmClock.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/SocketFactory.h"
#include "server/game/GameServerImpl.h"
#include "server/handles/SimHandle.h"
#include "sim/testing/TestContent.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/threads/WorkerThread.h"

namespace {

// A game server with a sim of no planets and one army, paused: nothing but
// the calls runs on "SimThread".
struct HandleServer {
    HandleServer()
        : sockets(net::createSocketFactory()),
          realClock(ky::FakeAlarmClock::create()),
          simClock(ky::FakeAlarmClock::create()),
          pool(std::make_unique<vorl::ThreadPool>(1, "HandleBenchPool"))
    {
        server = std::make_unique<GameServerImpl>(&platformProfiler, pool.get(), nullptr, nullptr, &content.specLib(),
                                                  sockets.get(), 0, realClock.get(), &mainQueue, simClock.get(), 1,
                                                  "bench", "bench", false, false);
        server->setSimSeed(7);
        SystemConfig config;
        config.system_name = "handle bench";
        server->createSim(config, config);
        server->simSync();
        mainQueue.run();
        army = server->createArmy("red", 0xff0000ffu, 0xffffffffu, "");
    }
    ~HandleServer()
    {
        army = nullptr;
        server.reset();
        mainQueue.run();
    }

    SimTestContent content;
    std::unique_ptr<net::SocketFactory> sockets;
    std::unique_ptr<ky::FakeAlarmClock> realClock;
    std::unique_ptr<ky::FakeAlarmClock> simClock;
    ky::ThreadSafeTaskQueue mainQueue;
    vorl::Profiler platformProfiler;
    std::unique_ptr<vorl::ThreadPool> pool;
    std::unique_ptr<GameServerImpl> server;
    ky::Ref<ArmyHandle> army;
};

void BM_HandleCall(benchmark::State& state)
{
    HandleServer s;
    if (!s.army) {
        state.SkipWithError("no army handle");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(s.army->isDefeated());
    // No tick ends the sim profiler's frame here: the "scenario" scopes sum
    // into one node of it, as during a long pause.
}

// The anchor: the bare hand-over to a worker thread and back.
void BM_PostAndWait(benchmark::State& state)
{
    vorl::WorkerThread worker("BenchWorker");
    for (auto _ : state) {
        ky::Event done;
        worker.enqueue([&done] { done.set(true); });
        done.wait();
    }
}

}  // namespace

BENCHMARK(BM_PostAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HandleCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
