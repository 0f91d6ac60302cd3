// One login and disconnect on the server program, beside a bare loopback
// connect and close. Goal: the cycle within 3x of the bare one, and the
// server's descriptors and resident memory flat over 10,000 cycles.
//
// The program: build/server/server --headless on rules that forget each
// client when it goes (as the stock rules do). A cycle is a blocking client
// of plain BSD calls: connect to the game port, send the login message (a
// name of its own, no ticket, "{}" as its data), read the acceptance, close.
// The server meanwhile opens the channel multiplexer, tells the rules of the
// client, sees the end of its channel and resets the connection.
//
// The anchor: the same client's connect and close against a listener of the
// bench's own, whose thread accepts and closes each connection.
//
// Counters of the login benchmark: the server's open descriptors and its
// resident KiB after 200 warm-up cycles and after the timed ones (run it with
// --benchmark_min_time=10000x for the 10,000), once the server has reset the
// last connection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ServerProgramRun.h"

namespace {

// The varint framing of the bare socket pipe and of the login's strings.
void appendVarint(std::string& out, uint32_t v)
{
    while (v >= 0x80) {
        out += char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    out += char(v);
}

std::string loginFrame(const std::string& name)
{
    const std::string ticket, clientData = "{}";
    std::string body;
    for (const std::string* s : {&name, &ticket, &clientData}) {
        appendVarint(body, uint32_t(s->size()));
        body += *s;
    }
    std::string frame;
    appendVarint(frame, uint32_t(body.size()));
    return frame + body;
}

// The acceptance is one frame: its varint length, then that many bytes.
bool readFrame(int s)
{
    uint32_t length = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t b = 0;
        if (recv(s, &b, 1, 0) != 1 || shift > 28)
            return false;
        length |= uint32_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            break;
    }
    std::vector<char> body(length);
    for (size_t got = 0; got < length;) {
        const ssize_t n = recv(s, body.data() + got, length - got, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

bool loginCycle(uint16_t port, const std::string& frame)
{
    const int s = bench::connectLoopback(port);
    if (s < 0)
        return false;
    const bool ok = send(s, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size()) && readFrame(s);
    close(s);
    return ok;
}

class ServerUnderTest {
public:
    ServerUnderTest()
        : home(std::filesystem::temp_directory_path() / ("qvbench-" + std::to_string(std::random_device()())))
    {
        std::filesystem::create_directories(home / "scripts");
        std::ofstream(home / "scripts" / "main.js") << R"(
            var seen = 0;
            server.onConnect = function (client) {
                ++seen;
                client.onDisconnect = function () { client.kill(); };
            };
            console.log('rules ready');
        )";
        port = bench::freePort();
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        pid = bench::spawnServer({"--headless", "--port=" + std::to_string(port), "--output-dir=" + (home / "out").string(),
                                  "--scripturl=" + (home / "scripts").string()});
        ready = pid > 0 && bench::waitForPort(port);
    }
    ~ServerUnderTest()
    {
        if (pid > 0) {
            kill(pid, SIGINT);
            bench::waitForServer(pid);
        }
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // Once the server has reset every connection it took: its descriptor
    // count stops falling.
    int settledDescriptors() const
    {
        int last = bench::openDescriptors(pid);
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int now = bench::openDescriptors(pid);
            if (now == last && i > 10)
                return now;
            last = now;
        }
        return last;
    }

    std::filesystem::path home;
    uint16_t port = 0;
    pid_t pid = -1;
    bool ready = false;
};

void BM_LoginAndDisconnect(benchmark::State& state)
{
    if (!std::filesystem::exists(bench::serverProgram())) {
        state.SkipWithError("no server program beside the bench (ninja server)");
        return;
    }
    ServerUnderTest server;
    if (!server.ready) {
        state.SkipWithError("the server did not open its game port");
        return;
    }
    int n = 0;
    for (int i = 0; i < 200; ++i)
        if (!loginCycle(server.port, loginFrame("warm" + std::to_string(i)))) {
            state.SkipWithError("a warm-up login failed");
            return;
        }
    const int fdsBefore = server.settledDescriptors();
    const long rssBefore = bench::residentKiB(server.pid);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string frame = loginFrame("peer" + std::to_string(n++));
        state.ResumeTiming();
        if (!loginCycle(server.port, frame)) {
            state.SkipWithError("a login failed");
            return;
        }
    }
    state.counters["fds_before"] = fdsBefore;
    state.counters["fds_after"] = server.settledDescriptors();
    state.counters["rss_kib_before"] = double(rssBefore);
    state.counters["rss_kib_after"] = double(bench::residentKiB(server.pid));
}

void BM_BareLoopbackConnectClose(benchmark::State& state)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        state.SkipWithError("no listener");
        close(listener);
        return;
    }
    const uint16_t port = ntohs(a.sin_port);
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        while (!done.load()) {
            const int s = accept(listener, nullptr, nullptr);
            if (s >= 0)
                close(s);
        }
    });
    for (auto _ : state) {
        const int s = bench::connectLoopback(port);
        if (s < 0) {
            state.SkipWithError("connect failed");
            break;
        }
        close(s);
    }
    done = true;
    close(bench::connectLoopback(port));  // wakes the acceptor
    acceptor.join();
    close(listener);
}

}  // namespace

BENCHMARK(BM_BareLoopbackConnectClose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginAndDisconnect)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
