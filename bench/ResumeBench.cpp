// Resuming the save of a long stock game (bench/StockReplay.h) until
// its first tick, beside reading the same file's histories alone. Goal: the
// resume within 1.5x of the read.
//
// BM_ResumeStockSave: the save read as the server game reads it (the file
// inflated whole, framed out of memory, ReplayFiles::loadSave at the time
// it records), the sim built from it by a game server of its own on fake
// clocks with the stock content at "/qv/" (the planets and their navigation,
// every live entity, the state the save holds beyond the histories), and
// its first tick. BM_ReadStockSaveHistories: the file inflated and its
// histories decoded into a history world (ReplayHistories), nothing else.
// Wall time per iteration; the game servers are made and destroyed outside
// it. The counters name the save's histories and its end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "StockReplay.h"
#include "ky/FakeAlarmClock.h"
#include "ky/Log.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/SocketFactory.h"
#include "server/app/ReplayFiles.h"
#include "server/game/GameServerImpl.h"
#include "server/observer/ReplayHistories.h"
#include "server/tests/StockGame.h"
#include "sim/testing/TestContent.h"
#include "vorl/platform/Game.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

class Driver : public GameServer::Driver {
public:
    void onClientConnected(GameServer::Connection*) override {}
    void onClientReconnected(GameServer::Connection*) override {}
    void onClientDisconnected(GameServer::Connection*) override {}
    void onClientMessage(GameServer::Connection*, const std::string&) override {}
    void onModDataUpdated(GameServer::Connection*, const ModUpload&) override {}
    void onSimCreated(int32_t) override { created = true; }
    void onSimShutdown() override {}
    void toggleNavDebug() override {}
    void setNavDebugGoal(const ky::Vec3<float>&) override {}
    void mountContent(const std::vector<std::string>&) override {}
    bool created = false;
};

// A game server of its own with the stock content, the server game's files
// around it.
struct Server : ReplayFiles::Host {
    SimTestContent content;
    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    std::unique_ptr<ky::FakeAlarmClock> realClock = ky::FakeAlarmClock::create();
    std::unique_ptr<ky::FakeAlarmClock> simClock = ky::FakeAlarmClock::create();
    ky::ThreadSafeTaskQueue mainQueue;
    vorl::Profiler profiler;
    std::unique_ptr<vorl::ThreadPool> pool = std::make_unique<vorl::ThreadPool>(1, "ResumeBenchPool");
    // As the program has it: the planets' builds and their navigation spread
    // over the machine's worker threads, the sim ticking on one.
    std::unique_ptr<vorl::AsyncParallelForDriver> parallelFor =
        std::make_unique<vorl::AsyncParallelForDriver>(vorl::workerThreadCount());
    Driver driver;
    std::unique_ptr<GameServerImpl> server;
    bool failed = false;

    Server()
    {
        stockgame::mount(content);
        server = std::make_unique<GameServerImpl>(&profiler, pool.get(), parallelFor.get(), nullptr, &content.specLib(),
                                                  sockets.get(), 0, realClock.get(), &mainQueue, simClock.get(), 0,
                                                  "bench", "bench", false, false);
        server->setDriver(&driver);
    }
    ~Server() override
    {
        server.reset();
        mainQueue.run();
    }
    GameServer* gameServer() override { return server.get(); }
    ky::Json describeValidRange() override { return ky::Json::makeObject(); }
    bool saveScriptState(netutil::TrelProtoPipe&) override { return true; }
    // The scripts' part of the save is theirs: not read here.
    bool loadScriptState(netutil::TrelProtoPipe&) override { return true; }
    void requestExit() override { failed = true; }
};

void BM_ResumeStockSave(benchmark::State& state)
{
    const std::string save = stockreplay::fifteenMinutes();
    if (save.empty()) {
        state.SkipWithError("no stock replay: the server program is missing or did not finish its game");
        return;
    }
    ky::logThreshold = 2;
    int32_t end = 0;
    double loadSeconds = 0, buildSeconds = 0;
    for (auto _ : state) {
        auto s = std::make_unique<Server>();
        const auto start = std::chrono::steady_clock::now();
        ReplayFiles files(*s, {std::nullopt, std::nullopt, save});
        files.loadSave(save, -1);
        const auto loaded = std::chrono::steady_clock::now();
        s->server->createSimFromSave();
        s->server->simSync();
        s->mainQueue.run();
        const auto built = std::chrono::steady_clock::now();
        s->server->step();
        s->server->simSync();
        loadSeconds += std::chrono::duration<double>(loaded - start).count();
        buildSeconds += std::chrono::duration<double>(built - loaded).count();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        end = s->server->historyEndTime();
        if (s->failed || !s->driver.created || !s->server->hasSim()) {
            state.SkipWithError("the save did not resume");
            return;
        }
        state.SetIterationTime(wall);
        s.reset();
    }
    state.counters["end_ms"] = end;
    // Of each resume: the file read and cut, and the sim's build from it.
    state.counters["load_ms"] = benchmark::Counter(loadSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["build_ms"] = benchmark::Counter(buildSeconds * 1000, benchmark::Counter::kAvgIterations);
}

void BM_ReadStockSaveHistories(benchmark::State& state)
{
    const std::string save = stockreplay::fifteenMinutes();
    if (save.empty()) {
        state.SkipWithError("no stock replay: the server program is missing or did not finish its game");
        return;
    }
    uint64_t histories = 0;
    for (auto _ : state) {
        auto read = std::make_unique<ReplayHistories>();
        const auto start = std::chrono::steady_clock::now();
        const std::string error = read->read(save);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        histories = read->historyCount();
        state.SetIterationTime(wall);
    }
    state.counters["histories"] = double(histories);
}

}  // namespace

BENCHMARK(BM_ResumeStockSave)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStockSaveHistories)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
