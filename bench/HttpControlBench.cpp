// "/api/status" of the HTTP control server (the critical section, the game
// server's sim state under its locks, the JSON reply) beside the anchor:
// civetweb serving a small static page of the same server's "/server-html"
// document root. Each request goes on a fresh loopback connection, since
// civetweb closes every connection after one answer. Goal: status at 50% or
// more of the anchor's requests per second.
//
// Run the two interleaved: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "ky/FakeAlarmClock.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/SocketFactory.h"
#include "server/game/GameServerImpl.h"
#include "server/http/HttpControl.h"
#include "sim/testing/TestContent.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/ThreadPool.h"

namespace {

namespace fs = std::filesystem;

// A game server with a paused sim of no planets, and its control server on
// 127.0.0.1 port 0 whose document root holds one small page.
struct ControlServer : HttpControl::Host {
    ControlServer()
        : sockets(net::createSocketFactory()),
          realClock(ky::FakeAlarmClock::create()),
          simClock(ky::FakeAlarmClock::create()),
          pool(std::make_unique<vorl::ThreadPool>(1, "HttpBenchPool")),
          root(fs::temp_directory_path() / ("qvhttpbench-" + std::to_string(std::random_device()())))
    {
        server = std::make_unique<GameServerImpl>(&platformProfiler, pool.get(), nullptr, nullptr, &content.specLib(),
                                                  sockets.get(), 0, realClock.get(), &mainQueue, simClock.get(), 1,
                                                  "bench", "bench", false, false);
        SystemConfig config;
        config.system_name = "http bench";
        server->createSim(config, config);
        server->simSync();
        mainQueue.run();

        fs::create_directories(root / "server-html");
        std::ofstream(root / "server-html" / "index.html") << "<p>quorvant</p>\n";  // as long as the status reply
        HttpControl::Settings settings;
        settings.listeningPorts = "127.0.0.1:0";
        settings.documentRoot = (root / "server-html").string();
        control = std::make_unique<HttpControl>(*this, settings);
        port = uint16_t(control->port());
    }
    ~ControlServer() override
    {
        control.reset();
        server.reset();
        mainQueue.run();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    ky::CriticalSection& criticalSection() override { return section; }
    GameServer* gameServer() override { return server.get(); }
    void increaseTimeScale() override {}
    void decreaseTimeScale() override {}
    void shutdownSim() override {}
    void writeReplayFile(const std::string&, const std::string&, const std::string&) override {}
    HttpControl::CaptureRequest& captureRequest() override { return capture; }

    SimTestContent content;
    std::unique_ptr<net::SocketFactory> sockets;
    std::unique_ptr<ky::FakeAlarmClock> realClock;
    std::unique_ptr<ky::FakeAlarmClock> simClock;
    ky::ThreadSafeTaskQueue mainQueue;
    vorl::Profiler platformProfiler;
    std::unique_ptr<vorl::ThreadPool> pool;
    std::unique_ptr<GameServerImpl> server;
    fs::path root;
    ky::CriticalSection section;
    HttpControl::CaptureRequest capture;
    std::unique_ptr<HttpControl> control;
    uint16_t port = 0;
};

ControlServer& controlServer()
{
    static ControlServer s;
    return s;
}

// One GET on a new connection, read until the server closes: the answer's
// length, 0 when it was not a 200.
size_t get(uint16_t port, const std::string& path)
{
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[2048];
        for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, size_t(n));
    }
    close(s);
    return answer.rfind("HTTP/1.1 200", 0) == 0 ? answer.size() : 0;
}

void requests(benchmark::State& state, const char* path)
{
    ControlServer& s = controlServer();
    if (!s.control || s.port == 0) {
        state.SkipWithError("no control server");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t n = get(s.port, path);
        if (n == 0) {
            state.SkipWithError("a request failed");
            return;
        }
        bytes += n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["answerBytes"] = double(bytes) / double(state.iterations());
}

void BM_HttpControlStatus(benchmark::State& state) { requests(state, "/api/status"); }

// The anchor: civetweb's own file serving from the same document root.
void BM_CivetwebStaticPage(benchmark::State& state) { requests(state, "/index.html"); }

}  // namespace

BENCHMARK(BM_HttpControlStatus)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CivetwebStaticPage)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
