// 10,000 move orders from the client view (ClientView::issueMove: the
// selection's walk over the view's world, the order built, encoded and sent
// on the control channel) over loopback to the real server program, each
// decoded there, beside the same commands built beforehand and sent through
// the control channel's typed pipe alone (ConnectionToServer::sendCommand,
// which is TrelProtoPipe::send<ClientCommand> and nothing more) on the same
// connection. Goal: the view within 1.2x of the bare sends.
//
// One server for the run (bench/../server/server, --headless --no-waiting;
// a script of its own makes a small sim). An iteration ends when the server
// has logged its ": recvCmd move" line for each of the 10,000 commands: the
// line is written on its sim thread once the network thread decoded the
// command and handed it over, so both rows time the client's side, the
// wire and the server's decode and dispatch. The selection's eight units
// stand in the view's world only: the server skips ids it does not know,
// so neither row makes the sim move anything.
//
// On a loaded machine run them interleaved, so that the load's drift falls on
// both alike: --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/net/ConnectionToServer.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/viewpoint/HistoryViewer.h"
#include "ky/Json.h"
#include "ky/WaitMinder.h"
#include "net/SocketFactory.h"
#include "net/tests/PipePair.h"
#include "trelproto/records/ClientCommand.h"
#include "vorl/profiler/Profiler.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kOrders = 10000;
constexpr int kSelected = 8;
constexpr int32_t kPlanetId = 1;
constexpr char kMoveLine[] = ": recvCmd move";

const char kScript[] = R"(
sim.systemName = 'Orders';
sim.planets = [{name: 'Field', starting_planet: true,
                generator: {biome: 'earth', radius: 100, heightRange: 0, waterHeight: 0, seed: 4}}];
sim.armies.push({name: 'red', primary_color: [220, 40, 40, 255], secondary_color: [255, 255, 255, 255]});
sim.onReady = function () {
    sim.initAlliances();
    console.log('orders bench ready');
};
server.onConnect = function (client) {
    client.giveFullVision();
    client.setControlBits([0]);
    client.onMessage = function (m) {
        if (m && m.message_type === 'done')
            server.exit();
    };
};
sim.create();
)";

uint16_t freePortNumber(net::SocketFactory& sockets)
{
    ky::Ref<net::Socket> s = sockets.createSocket(net::Protocol::TCP);
    s->bind(0x7f000001, 0);
    uint32_t address = 0;
    uint16_t port = 0;
    s->localAddress(address, port);
    s->close();
    return port;
}

struct Callbacks : client::ConnectionToServerCallbacks {
    bool simCreated = false, ended = false;
    void connection_ConnectionFailed() override { ended = true; }
    void connection_LoginAccepted(const std::string&, const std::string&, uint64_t) override {}
    void connection_LoginRejected() override { ended = true; }
    void connection_Message(const ky::Json&) override {}
    void connection_Stats() override {}
    void connection_VisionBits(const BitsMessage&) override {}
    void connection_ControlBits(const BitsMessage&) override {}
    void connection_ModFileData(const ModFileData&) override {}
    void connection_GameConfig(const SystemConfig&) override {}
    void connection_SimCreated() override { simCreated = true; }
    void connection_SimTerminated() override {}
    void connection_Disconnected() override { ended = true; }
};

// The server's log as it grows: how many move lines it holds so far.
class MoveLines {
public:
    explicit MoveLines(const fs::path& path) : in(path, std::ios::binary) {}
    uint64_t count()
    {
        char buffer[65536];
        for (;;) {
            in.read(buffer, sizeof buffer);
            const std::streamsize n = in.gcount();
            if (n <= 0)
                break;
            // The tail of the last read goes first: a line may straddle two.
            carry.append(buffer, size_t(n));
            for (size_t at = carry.find(kMoveLine); at != std::string::npos; at = carry.find(kMoveLine, at + 1))
                ++seen;
            const size_t keep = sizeof kMoveLine - 2;
            carry.erase(0, carry.size() > keep ? carry.size() - keep : 0);
        }
        in.clear();  // at the end of what is written so far
        return seen;
    }

private:
    std::ifstream in;
    std::string carry;
    uint64_t seen = 0;
};

// The server child, the client's connection and a view over its world,
// for the whole run.
struct Session {
    fs::path home, log;
    pid_t pid = -1;
    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
    nettest::ManualQueue queue;
    Callbacks callbacks;
    std::unique_ptr<client::ConnectionToServer> connection;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    std::unique_ptr<client::ClientView> view;
    client::PlanetState planetState;
    std::unique_ptr<client::ClientPlanet> planet;
    client::ClientUnitSpec spec;
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    std::unique_ptr<MoveLines> lines;
    std::string error;

    Session()
    {
        home = fs::temp_directory_path() / ("qvbench-orders-" + std::to_string(std::random_device()()));
        log = home / "server.log";
        fs::create_directories(home / "scripts");
        std::ofstream(home / "scripts/main.js") << kScript;
        const uint16_t port = freePortNumber(*sockets);
        const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "server" / "server";
        std::vector<std::string> args = {program.string(), "--headless", "--no-waiting",
                                         "--port=" + std::to_string(port), "--scripturl=" + (home / "scripts").string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string data = "XDG_DATA_HOME=" + (home / "data").string();
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0)
                envp.push_back(*e);
        envp.push_back(const_cast<char*>(data.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) {
            pid = -1;
            error = "the server program did not start: " + program.string();
            return;
        }
        lines = std::make_unique<MoveLines>(log);

        // The server opens its port once its script ran: connect until the
        // login is taken and the sim exists.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int attempt = 0; std::chrono::steady_clock::now() < deadline && attempt < 200;) {
            if (!connection || (connection->getState() == client::ConnectionState::Failed && !callbacks.simCreated)) {
                ++attempt;
                callbacks = Callbacks{};
                connection = std::make_unique<client::ConnectionToServer>(*sockets, *clock, "127.0.0.1", port, "bench",
                                                                          "bench", "", "{}", callbacks, queue);
            }
            pump();
            if (callbacks.simCreated && connection->historyViewer())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the set-up's poll, not a measurement
        }
        if (!callbacks.simCreated || !connection->historyViewer()) {
            error = "no sim on the server";
            std::ifstream text(log);
            std::string line;
            std::fprintf(stderr, "the server's log:\n");
            while (std::getline(text, line))
                std::fprintf(stderr, "  %s\n", line.c_str());
            return;
        }
        view = std::make_unique<client::ClientView>(0, &interface, connection.get(), profiler, nullptr, nullptr);
        view->attachClientWorld(*connection->historyViewer());
        client::ClientWorld& world = view->getClient()->getWorld();
        planetState.id = kPlanetId;
        planet = std::make_unique<client::ClientPlanet>(world, planetState,
                                                        client::TimescopeTime::make(0, 0, false, 1000));
        for (int i = 0; i < kSelected; ++i) {
            client::UnitState& s = unitStates.emplace_back();
            s.id = 900000 + i;  // none of the server's
            s.planet = kPlanetId;
            s.health = 10;
            units.push_back(std::make_unique<client::ClientUnit>(world, s, client::TimescopeTime::make(0, 0, false, 1000),
                                                                 nullptr));
            units.back()->onSpecLoaded(&spec);
            interface.selection.push_back(s.id);
        }
    }
    ~Session()
    {
        units.clear();
        planet.reset();
        view.reset();
        if (connection)
            connection->sendMessage(std::string(R"({"message_type":"done","payload":{}})"));
        pump();
        connection.reset();
        queue.runAll();
        if (pid > 0) {
            kill(pid, SIGINT);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    // The sockets' and the connection's work; the connection's timers run
    // on the real time since the last pump.
    void pump()
    {
        sockets->sync();
        queue.runAll();
        const auto now = std::chrono::steady_clock::now();
        const float dt = std::chrono::duration<float>(now - lastPump).count();
        lastPump = now;
        if (connection)
            connection->update(dt);
    }
    std::chrono::steady_clock::time_point lastPump = std::chrono::steady_clock::now();
    // Until the server has logged `total` move lines; false past a minute.
    bool waitForServer(uint64_t total)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (lines->count() < total) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pump();
        }
        return true;
    }
    static ky::Vec3<float> point(int i) { return {float(i % 100), float(i / 100), 100}; }
};

Session& session()
{
    static Session s;
    return s;
}

void BM_ViewIssueMove(benchmark::State& state)
{
    Session& s = session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    uint64_t total = s.lines->count();
    for (auto _ : state) {
        for (int i = 0; i < kOrders; ++i)
            s.view->issueMove(s.planet.get(), Session::point(i), false, false, false);
        total += kOrders;
        if (!s.waitForServer(total)) {
            state.SkipWithError("the server did not decode every order");
            return;
        }
    }
    state.counters["orders_per_s"] =
        benchmark::Counter(double(kOrders) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewIssueMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

// The anchor: the same commands (target, flags, the eight ids), built before
// the timing, through the typed pipe.
void BM_PipeSendCommand(benchmark::State& state)
{
    Session& s = session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::vector<ClientCommand> commands(kOrders);
    for (int i = 0; i < kOrders; ++i) {
        UnitOrderMessage m;
        m.target.planetId = uint32_t(kPlanetId);
        m.target.position = Session::point(i);
        m.target.orientation = ky::Quat<float>();
        m.target.data.setSpot();
        m.append = false;
        m.group = true;
        for (int32_t id : s.interface.selection)
            m.entities.push_back(uint32_t(id));
        commands[size_t(i)].set(ClientCommand::IssueMove, m);
    }
    uint64_t total = s.lines->count();
    for (auto _ : state) {
        for (const ClientCommand& c : commands)
            s.connection->sendCommand(c);
        total += kOrders;
        if (!s.waitForServer(total)) {
            state.SkipWithError("the server did not decode every command");
            return;
        }
    }
    state.counters["orders_per_s"] =
        benchmark::Counter(double(kOrders) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipeSendCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
