// Loopback clients held in a running game: each logs in, controls and sees
// its own army with one rover, follows the live end of its "timescope"
// viewpoint and sends one move a second, while the sim ticks on the real
// clock. Reported per run: the process's CPU time per client and second
// (server and clients together), the moves the server read against those
// sent (nothing may be lost), and whether every client's stream holds its
// rover's history without a fault at the end. The anchor is one client
// alone: 32 clients should cost each within 1.5x of it.
//
// The hold is QV_LOAD_SECONDS seconds (default 10; minutes for a soak).
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/UnitHistory.h"
#include "ky/BitVec.h"
#include "ky/LogSink.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/WaitMinder.h"
#include "net/Socket.h"
#include "net/SocketFactory.h"
#include "server/game/GameServerImpl.h"
#include "server/handles/SimHandle.h"
#include "server/history/StreamRecords.h"
#include "server/testing/TestClient.h"
#include "sim/testing/TestContent.h"
#include "sim/tests/UnitTestSupport.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/ThreadPool.h"

namespace {

constexpr const char* kRover = "/qv/units/load_bench_rover.json";

// The unit tests' planet with a rover that takes moves.
SimHarnessOptions loadWorld()
{
    SimHarnessOptions o = unittest::unitWorld();
    o.files.emplace_back(kRover, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"],
        "max_health": 100, "build_metal_cost": 50, "command_caps": ["ORDER_Move"]})");
    return o;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int holdSeconds()
{
    const char* text = std::getenv("QV_LOAD_SECONDS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 10;
}

// Counts the moves the server read.
class MoveCount : public ky::LogSink {
public:
    ~MoveCount() override { detach(); }
    void write(const std::string& line) override
    {
        if (line.find(": recvCmd move") != std::string::npos)
            ++moves;
    }
    std::atomic<int64_t> moves{0};
};

// The connections the driver is told of, on the main queue this bench runs.
class LoadDriver : public GameServer::Driver {
public:
    void onClientConnected(GameServer::Connection* c) override { connected.push_back(c); }
    void onClientReconnected(GameServer::Connection*) override {}
    void onClientDisconnected(GameServer::Connection*) override {}
    void onClientMessage(GameServer::Connection*, const std::string&) override {}
    void onModDataUpdated(GameServer::Connection*, const ModUpload&) override {}
    void onSimCreated(int32_t) override {}
    void onSimShutdown() override {}
    void toggleNavDebug() override {}
    void setNavDebugGoal(const ky::Vec3<float>&) override {}
    void mountContent(const std::vector<std::string>&) override {}
    std::vector<ky::Ref<GameServer::Connection>> connected;
};

struct LoadGame {
    explicit LoadGame(int clients)
        : sockets(net::createSocketFactory()),
          clock(ky::WaitMinder::create()),
          pool(std::make_unique<vorl::ThreadPool>(1, "LoadBenchPool"))
    {
        SimHarnessOptions world = loadWorld();
        for (auto& [path, text] : world.files)
            content.write(path, text);
        server = std::make_unique<GameServerImpl>(&profiler, pool.get(), nullptr, nullptr, &content.specLib(),
                                                  sockets.get(), 0, clock.get(), &mainQueue, clock.get(), 1,
                                                  "bench", "bench", false, false);
        server->setSimSeed(7);
        server->setDriver(&driver);
        SystemConfig config;
        config.system_name = "load bench";
        config.planet_configs = world.planets;
        server->createSim(config, config);
        server->simSync();
        mainQueue.run();
        server->setListenMode(3);
        uint32_t address = 0;
        server->listenerForTest()->localAddress(address, port);
        ky::Ref<PlanetHandle> planet = server->defaultPlanet();
        for (int i = 0; i < clients; ++i) {
            ky::Ref<ArmyHandle> army = server->createArmy("army " + std::to_string(i), 0xff0000ffu, 0xffffffffu, "");
            ky::Ref<UnitHandle> rover = server->createUnit(army, kRover, planet,
                                                           unittest::ground(float(i) * 8.0f), ky::Quat<float>{}, true);
            rovers.push_back(rover ? rover->getId() : 0);
            armies.push_back(army);
        }
        planetId = planet ? planet->getId() : 0;
    }
    ~LoadGame()
    {
        clients.clear();
        armies.clear();
        driver.connected.clear();
        server.reset();
        mainQueue.run();
    }

    // Logs every client in, gives it its army and its viewpoint; false on a failure.
    bool join(int n)
    {
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<servertest::TestClient>(*sockets, *clock, historyFactory));
            if (!clients.back()->login(port, "player" + std::to_string(i)))
                return false;
        }
        for (int waited = 0; driver.connected.size() < size_t(n); ++waited) {
            if (waited > 60000)
                return false;
            mainQueue.run();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < n; ++i) {
            ky::BitVec bits;
            bits.reserveWords(1 + i / 32);
            bits.words()[i / 32] = 1u << (i % 32);
            // Logins are served in order, so the i-th connection is player i.
            driver.connected[size_t(i)]->setArmyControlBits(bits);
            driver.connected[size_t(i)]->setArmyVisionBits(bits);
            servertest::TestClient& c = *clients[size_t(i)];
            if (!c.waitForMember(ServerMessage::SimCreated))
                return false;
            const int vp = c.openViewpoint("timescope");
            if (vp < 0)
                return false;
            viewpoints.push_back(vp);
            c.sendViewpointRequest(vp, historystream::seekRequest(0, std::numeric_limits<float>::infinity()));
        }
        return true;
    }

    void move(int i, int second)
    {
        UnitOrderMessage m;
        m.target.planetId = planetId;
        m.target.position = unittest::ground(float(i) * 8.0f + float(second % 2) * 20.0f);
        m.entities = {rovers[size_t(i)]};
        ClientCommand command;
        command.set(ClientCommand::IssueMove, m);
        clients[size_t(i)]->send(command);
    }

    bool everyStreamHoldsItsRover()
    {
        for (size_t i = 0; i < clients.size(); ++i) {
            const uint32_t rover = rovers[i];
            if (!clients[i]->waitForStream(viewpoints[i], [rover](const historytest::StreamReader& r) {
                    return dynamic_cast<UnitHistory*>(r.history(rover)) != nullptr && r.faults == 0;
                }))
                return false;
        }
        return true;
    }

    SimTestContent content;
    std::unique_ptr<net::SocketFactory> sockets;
    std::unique_ptr<ky::WaitMinder> clock;
    ky::ThreadSafeTaskQueue mainQueue;
    vorl::Profiler profiler;
    std::unique_ptr<vorl::ThreadPool> pool;
    QVEntityHistoryFactory historyFactory;
    LoadDriver driver;
    std::unique_ptr<GameServerImpl> server;
    uint16_t port = 0;
    uint32_t planetId = 0;
    std::vector<ky::Ref<ArmyHandle>> armies;
    std::vector<uint32_t> rovers;
    std::vector<std::unique_ptr<servertest::TestClient>> clients;
    std::vector<int> viewpoints;
};

void BM_ClientsHeld(benchmark::State& state)
{
    const int n = int(state.range(0));
    const int seconds = holdSeconds();
    for (auto _ : state) {
        MoveCount count;
        LoadGame game(n);
        if (!game.join(n)) {
            state.SkipWithError("a client did not join");
            return;
        }
        game.server->setPaused(false);
        const double cpu0 = processCpuSeconds();
        int64_t sent = 0;
        for (int s = 0; s < seconds; ++s) {
            for (int i = 0; i < n; ++i, ++sent)
                game.move(i, s);
            game.mainQueue.run();
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const double cpu = processCpuSeconds() - cpu0;
        game.server->setPaused(true);
        game.server->simSync();
        const bool streams = game.everyStreamHoldsItsRover();
        state.counters["cpu_ms_per_client_s"] = cpu * 1000.0 / double(n) / double(seconds);
        state.counters["moves_lost"] = double(sent - count.moves.load());
        state.counters["streams_whole"] = streams ? 1 : 0;
        state.counters["clients"] = n;
        state.counters["seconds"] = seconds;
    }
}

}  // namespace

BENCHMARK(BM_ClientsHeld)->Arg(1)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
