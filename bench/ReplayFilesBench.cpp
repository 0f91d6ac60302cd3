// Replay files of a 10-minute game: the server game's write (the game
// server's records framed into the gzip compressor and a file) and read (the
// file inflated whole, framed out of memory and loaded by a fresh game
// server), beside plain zlib deflating and inflating the same bytes in
// memory. Goals: the write within 1.3x of zlib's deflate, the read within
// 1.5x of zlib's inflate.
//
// The game: a sim of moving test entities in two armies, a spawner each
// making short-lived children, played for 6,000 ticks through the game
// server's copy chain, as the server plays it.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "ky/FakeAlarmClock.h"
#include "ky/Log.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/SocketFactory.h"
#include "server/app/ReplayFiles.h"
#include "server/game/GameServerImpl.h"
#include "sim/testing/TestContent.h"
#include "sim/testing/TestEntity.h"
#include "sim/world/Sim.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/fs/GZipCompressor.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/threads/WorkerThread.h"

namespace {

constexpr int kTicks = 6000;  // 10 minutes of 100 ms ticks
constexpr int kEntitiesPerArmy = 100;

// A game server of its own, on fake clocks that move only when told.
struct Server {
    SimTestContent content;
    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    std::unique_ptr<ky::FakeAlarmClock> realClock = ky::FakeAlarmClock::create();
    std::unique_ptr<ky::FakeAlarmClock> simClock = ky::FakeAlarmClock::create();
    ky::ThreadSafeTaskQueue mainQueue;
    vorl::Profiler profiler;
    std::unique_ptr<vorl::ThreadPool> pool = std::make_unique<vorl::ThreadPool>(1, "ReplayBenchPool");
    std::unique_ptr<GameServerImpl> server;

    Server()
    {
        server = std::make_unique<GameServerImpl>(&profiler, pool.get(), nullptr, nullptr, &content.specLib(),
                                                  sockets.get(), 0, realClock.get(), &mainQueue, simClock.get(), 1,
                                                  "bench", "bench", false, false);
        server->setSimSeed(3);
    }
    ~Server()
    {
        server.reset();
        mainQueue.run();
    }
};

class Host : public ReplayFiles::Host {
public:
    explicit Host(GameServer* server) : server(server) {}
    GameServer* gameServer() override { return server; }
    ky::Json describeValidRange() override { return ky::Json::makeObject(); }
    bool saveScriptState(netutil::TrelProtoPipe&) override { return true; }
    bool loadScriptState(netutil::TrelProtoPipe&) override { return false; }
    void requestExit() override { failed = true; }
    GameServer* server;
    bool failed = false;
};

std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The played game and its replay file, made once.
struct Game {
    std::filesystem::path folder;
    Server played;
    Host host{played.server.get()};
    std::string path;
    std::vector<uint8_t> compressed, inflated;

    Game()
    {
        folder = std::filesystem::temp_directory_path() / ("qvreplaybench-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        SystemConfig config;
        config.system_name = "bench";
        GameServerImpl& s = *played.server;
        s.createSim(config, config);
        s.simSync();
        played.mainQueue.run();
        s.runOnSimThreadForTest([](Sim& sim) {
            for (uint32_t army = 0; army < 2; ++army)
                for (int i = 0; i < kEntitiesPerArmy; ++i) {
                    SimTestEntityOptions options;
                    options.army = army;
                    options.speed = 5.0f + float(i % 7);
                    options.spawnEveryTicks = i == 0 ? 50 : 0;
                    options.lifetimeMs = i % 10 == 9 ? 120000 : -1;
                    const float angle = float(i) * 0.0628f;
                    SimTestEntity::create(&sim.world(), {600 * std::cos(angle), 600 * std::sin(angle), float(army)},
                                          options);
                }
        });
        for (int i = 0; i < kTicks; ++i)
            s.step();
        do {
            played.simClock->sync();
            s.simSync();
        } while (s.pendingStepsForTest() > 0);
        s.simSync();
        s.updateThread().waitUntilIdle();
        files().write("replay", "bench", "", true);
        path = (folder / "bench.qvr.gz").string();
        compressed = slurp(path);
        inflated.resize(vorl::gunzipBuffer(compressed, inflated, ReplayFiles::kMaxInflatedBytes));
    }
    ~Game()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    ReplayFiles files() { return ReplayFiles(host, {folder.string(), std::nullopt, std::nullopt}); }
};

Game& game()
{
    static Game* g = [] {
        ky::logThreshold = 2;  // errors only: every write and read logs its lines
        return new Game();
    }();
    return *g;
}

void report(benchmark::State& state, size_t bytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["inflated_MiB"] = double(game().inflated.size()) / double(1 << 20);
    state.counters["gzip_MiB"] = double(game().compressed.size()) / double(1 << 20);
}

void BM_WriteReplayFile(benchmark::State& state)
{
    Game& g = game();
    ReplayFiles files = g.files();
    for (auto _ : state)
        files.write("replay", "bench", "", true);
    report(state, g.inflated.size());
}

// zlib as the compressor writes: window bits 31, level, memory level and
// strategy at their defaults, into memory.
void BM_ZlibDeflate(benchmark::State& state)
{
    Game& g = game();
    std::vector<uint8_t> out(compressBound(uLong(g.inflated.size())) + 64);
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        z.next_in = g.inflated.data();
        z.avail_in = uInt(g.inflated.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, g.inflated.size());
}

void BM_ReadReplayFile(benchmark::State& state)
{
    Game& g = game();
    for (auto _ : state) {
        state.PauseTiming();
        auto viewer = std::make_unique<Server>();
        Host host(viewer->server.get());
        ReplayFiles files(host, {g.folder.string(), std::nullopt, std::nullopt});
        state.ResumeTiming();
        benchmark::DoNotOptimize(files.read(g.path));
        state.PauseTiming();
        if (host.failed)
            state.SkipWithError("the replay did not read");
        viewer.reset();
        state.ResumeTiming();
    }
    report(state, g.inflated.size());
}

void BM_ZlibInflate(benchmark::State& state)
{
    Game& g = game();
    std::vector<uint8_t> out(g.inflated.size());
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 47);
        z.next_in = g.compressed.data();
        z.avail_in = uInt(g.compressed.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, g.inflated.size());
}

}  // namespace

BENCHMARK(BM_WriteReplayFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadReplayFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
