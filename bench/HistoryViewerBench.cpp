// The client's history viewer applying a 2,000-unit battle's stream, beside
// the server's reference reader (historytest::StreamReader) on the same
// bytes. Goal: the viewer within 1.2x of the reader.
//
// The stream is recorded in the same run from the real server program
// (bench/../server/server, --no-waiting): a script of its own puts two
// armies of 1,000 skirmishers facing each other on a flat planet and lets
// them fight for 20 sim seconds; the client's own connection logs in and
// follows one "timescope" viewpoint over [0, the end] with culling off,
// keeping every record as it came off the stream. Records are LZ4-packed on
// the wire; what is timed is their application only.
//
// BM_ViewerApply: each pass a fresh stream of the client's history viewer
// (over the engine's pipes, its handler the client viewpoint's note
// keeping) applies every record; BM_ViewerApplyAlone the same with a handler
// that does nothing. BM_ReaderApply: a fresh reference reader
// reads the same records. Counters: records and MB a second.
//
// On a loaded machine run them interleaved, so that the load's drift falls on
// all three alike: --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/net/ConnectionToServer.h"
#include "client/tests/StreamFixture.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "client/viewpoint/HistoryViewer.h"
#include "client/viewpoint/ObjectInfos.h"
#include "client/viewpoint/ViewpointStandIn.h"
#include "history/EntityHistoryFactory.h"
#include "ky/Json.h"
#include "ky/WaitMinder.h"
#include "net/SocketFactory.h"
#include "net/tests/PipePair.h"
#include "server/testing/StreamReader.h"
#include "trelproto/records/ServerMessage.h"
#include "vorl/profiler/Profiler.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Record = std::vector<uint8_t>;

constexpr int kUnitsPerArmy = 1000;
constexpr int kBattleSeconds = 20;

std::string battleScript()
{
    return R"(
var kUnit = '/qv/units/skirmisher/skirmisher.json';
var over = false;
sim.systemName = 'Battle';
sim.planets = [{name: 'Field', starting_planet: true,
                generator: {biome: 'earth', radius: 250, heightRange: 0, waterHeight: 0, seed: 4}}];
sim.armies.push({name: 'red', primary_color: [220, 40, 40, 255], secondary_color: [255, 255, 255, 255]});
sim.armies.push({name: 'blue', primary_color: [40, 80, 220, 255], secondary_color: [255, 255, 255, 255]});
sim.onReady = function () {
    // Two blocks of 40 x 25 on either side of the north pole, 24 m apart.
    for (var a = 0; a < 2; ++a)
        for (var i = 0; i < )" + std::to_string(kUnitsPerArmy) + R"(; ++i) {
            var x = (i % 40) * 4 - 78, y = (a ? 12 : -12) + (a ? 1 : -1) * Math.floor(i / 40) * 4;
            var r = Math.sqrt(x * x + y * y);
            var z = Math.sqrt(Math.max(250 * 250 - r * r, 0));
            sim.units.push({army: sim.armies[a], spec: kUnit, planet: sim.planets[0], position: [x, y, z]});
        }
    sim.initAlliances();
    // A client that joined before the sim existed was given its vision
    // before it had a history link, and the server drops that: again here.
    for (var c = 0; c < server.clients.length; ++c)
        server.clients[c].giveFullVision();
    sim.paused = false;
    console.log('battle started');
    watch();
};
function watch() {
    if (sim.time >= )" + std::to_string(kBattleSeconds) + R"() {
        sim.paused = true;
        over = true;
        console.log('battle over');
        for (var i = 0; i < server.clients.length; ++i)
            server.clients[i].message({message_type: 'battle_over', payload: {time: sim.time}});
        return;
    }
    setTimeout(watch, 50);
}
server.onConnect = function (client) {
    client.giveFullVision();
    client.setControlBits([]);
    client.onMessage = function (m) {
        if (m && m.message_type === 'done')
            server.exit();
    };
    if (over)
        client.message({message_type: 'battle_over', payload: {time: sim.time}});
};
sim.create();
)";
}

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

// The client side that records: a connection whose reports only note what
// matters here.
struct Recorder : client::ConnectionToServerCallbacks, client::ViewpointHandler {
    bool simCreated = false, over = false, ended = false;
    void connection_ConnectionFailed() override { ended = true; }
    void connection_LoginAccepted(const std::string&, const std::string&, uint64_t) override {}
    void connection_LoginRejected() override { ended = true; }
    void connection_Message(const ky::Json& m) override
    {
        over |= m.get("message_type").toString() == "battle_over";
    }
    void connection_Stats() override {}
    void connection_VisionBits(const BitsMessage&) override {}
    void connection_ControlBits(const BitsMessage&) override {}
    void connection_ModFileData(const ModFileData&) override {}
    void connection_GameConfig(const SystemConfig&) override {}
    void connection_SimCreated() override { simCreated = true; }
    void connection_SimTerminated() override {}
    void connection_Disconnected() override { ended = true; }
    void onHistoryUpdated(EntityHistory&) override {}
    void onHistoryForgotten(EntityHistory&) override {}
    void onEvaluatorMessage(trelproto::Reader&) override {}
    void update(float, const client::TimescopeTime&) override {}
};

// One recording of the battle's stream; the server's log goes to `serverLog`.
std::vector<Record> recordBattle(const fs::path& serverLog)
{
    std::vector<Record> out;
    const fs::path home = fs::temp_directory_path() / ("qvbench-viewer-" + std::to_string(std::random_device()()));
    fs::create_directories(home / "scripts");
    std::ofstream(home / "scripts/main.js") << battleScript();
    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    const uint16_t port = freePortNumber(*sockets);
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "server" / "server";
    std::vector<std::string> args = {program.string(), "--headless", "--no-waiting", "--port=" + std::to_string(port),
                                     "--scripturl=" + (home / "scripts").string(), "--log-threshold=2"};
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
    posix_spawn_file_actions_addopen(&actions, 1, serverLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        return out;
    posix_spawn_file_actions_destroy(&actions);

    std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
    nettest::ManualQueue queue;
    Recorder recorder;
    std::unique_ptr<client::HistoryViewpoint> stream;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int attempt = 0;
    std::unique_ptr<client::ConnectionToServer> c;
    auto quietSince = std::chrono::steady_clock::now();
    size_t lastCount = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!c || (c->getState() == client::ConnectionState::Failed && !recorder.simCreated && attempt < 100)) {
            // The server opens its port once its script ran.
            ++attempt;
            recorder = Recorder{};
            c = std::make_unique<client::ConnectionToServer>(*sockets, *clock, "127.0.0.1", port, "recorder",
                                                             "recorder", "", "{}", recorder, queue);
        }
        sockets->sync();
        queue.runAll();
        c->update(0.01f);
        if (recorder.simCreated && !stream && c->historyViewer()) {
            stream = c->historyViewer()->openViewpoint(recorder, "timescope", 0.0f,
                                                       std::numeric_limits<float>::infinity());
            stream->paused = true;  // no position reports: the range stays [0, the end]
            stream->sendEvaluatorMessage({0});
            stream->recordTap = [&out](const Record& r) { out.push_back(r); };
        }
        if (stream && recorder.over) {
            // The battle is over: done once nothing more arrives.
            if (out.size() != lastCount) {
                lastCount = out.size();
                quietSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(2)) {
                c->sendMessage(std::string(R"({"message_type":"done","payload":{}})"));
                c->update(0.01f);
                break;
            }
        }
        if (recorder.ended && recorder.simCreated)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the recording's poll, not a measurement
    }
    stream.reset();
    c.reset();
    queue.runAll();
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(home, ec);
    return out;
}

// The histories the reference reader holds after `records`.
uint64_t heldHistories(const std::vector<Record>& records)
{
    QVEntityHistoryFactory factory;
    historytest::StreamReader reader(factory);
    for (const Record& r : records) {
        try {
            reader.read(r);
        } catch (const std::exception&) {
            return 0;
        }
    }
    return reader.heldCount();
}

// The battle's stream, recorded once per run. A recording that does not hold
// both armies' units (a server that failed to set the battle up) is no
// measure of anything: it is shown with the server's log and made again.
const std::vector<Record>& battleStream()
{
    static std::vector<Record> records = [] {
        const fs::path serverLog =
            fs::temp_directory_path() / ("qvbench-viewer-server-" + std::to_string(std::random_device()()) + ".log");
        std::vector<Record> out;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            out = recordBattle(serverLog);
            const uint64_t held = heldHistories(out);
            if (held >= uint64_t(2 * kUnitsPerArmy))
                break;
            std::fprintf(stderr, "recording %d holds %zu records and %llu histories, not the battle; the server's log:\n",
                         attempt, out.size(), static_cast<unsigned long long>(held));
            std::ifstream log(serverLog);
            std::string line;
            while (std::getline(log, line))
                std::fprintf(stderr, "  %s\n", line.c_str());
            out.clear();
        }
        std::error_code ec;
        fs::remove(serverLog, ec);
        return out;
    }();
    return records;
}

void setCounters(benchmark::State& state, const std::vector<Record>& records)
{
    uint64_t bytes = 0;
    for (const Record& r : records)
        bytes += r.size();
    state.counters["records_per_s"] =
        benchmark::Counter(double(records.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(double(bytes) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["records"] = double(records.size());
}

// The stream's handler when only the records' application is timed.
struct NoHandler : client::ViewpointHandler {
    void onHistoryUpdated(EntityHistory&) override {}
    void onHistoryForgotten(EntityHistory&) override {}
    void onEvaluatorMessage(trelproto::Reader&) override {}
    void update(float, const client::TimescopeTime&) override {}
};

void BM_ViewerApplyAlone(benchmark::State& state)
{
    const std::vector<Record>& records = battleStream();
    if (records.empty()) {
        state.SkipWithError("no stream was recorded from the server");
        return;
    }
    uint64_t held = 0;
    NoHandler handler;
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<streamtest::StreamFixture>();
        auto stream = f->viewer->openViewpoint(handler, "timescope", 0, 1);
        state.ResumeTiming();
        for (const Record& r : records)
            stream->applyRecord(r);
        held = stream->historyCount();
        state.PauseTiming();
        stream.reset();
        f.reset();
        state.ResumeTiming();
    }
    setCounters(state, records);
    state.counters["histories"] = double(held);
}
BENCHMARK(BM_ViewerApplyAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ViewerApply(benchmark::State& state)
{
    const std::vector<Record>& records = battleStream();
    if (records.empty()) {
        state.SkipWithError("no stream was recorded from the server");
        return;
    }
    uint64_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<streamtest::StreamFixture>();
        vorl::Profiler profiler;
        client::RecordingObjectFactory objects;
        client::QVObjectInfoFactory infos;
        auto viewpoint = std::make_unique<client::ClientViewpointImpl>(*f->viewer, profiler, objects, infos);
        state.ResumeTiming();
        client::HistoryViewpoint& stream = viewpoint->historyViewpoint();
        for (const Record& r : records)
            stream.applyRecord(r);
        held = stream.historyCount();
        state.PauseTiming();
        viewpoint.reset();
        f.reset();
        state.ResumeTiming();
    }
    setCounters(state, records);
    state.counters["histories"] = double(held);
}
BENCHMARK(BM_ViewerApply)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReaderApply(benchmark::State& state)
{
    const std::vector<Record>& records = battleStream();
    if (records.empty()) {
        state.SkipWithError("no stream was recorded from the server");
        return;
    }
    QVEntityHistoryFactory factory;
    uint64_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto reader = std::make_unique<historytest::StreamReader>(factory);
        state.ResumeTiming();
        for (const Record& r : records) {
            try {
                reader->read(r);
            } catch (const std::exception&) {
            }
        }
        held = reader->heldCount();
        state.PauseTiming();
        reader.reset();
        state.ResumeTiming();
    }
    setCounters(state, records);
    state.counters["histories"] = double(held);
}
BENCHMARK(BM_ReaderApply)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
