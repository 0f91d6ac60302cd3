// One flooding peer beside 32 well-behaved clients on one loopback server.
//
// The server is the engine's stack as a game server runs it: every accepted
// socket gets a framed socket pipe and a multiplexer, all on one worker
// thread "NetworkThread", and channel 0 of each well-behaved connection
// echoes what it receives. The flooding peer opens channel 0 too, then sends
// 64 KiB data messages as fast as TCP lets it into a channel the server never
// reads. One iteration is one round: each of the 32 clients sends a 64-byte
// message and waits for its echo. BM_Echo32/0 runs without the flooder (the
// reference), BM_Echo32/1 with it; the goal is /1 within 2x of /0. Counters:
// flood_MiB, what the flooder got into TCP during the run, and held_MiB, what
// the server held unread for it at the end.
//
// Clients and flooder use plain blocking BSD sockets, so only the server side
// is the engine's. Loopback only, kernel-chosen port; the flooder stops when
// the benchmark ends (and after 64 GiB in any case).
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "ky/FakeAlarmClock.h"
#include "ky/WhenHandle.h"
#include "net/PipeMux.h"
#include "net/SocketMsgPipe.h"
#include "vorl/threads/WorkerThread.h"

namespace {

constexpr int kClients = 32;
constexpr size_t kEchoBytes = 64;
constexpr size_t kFloodChunk = 64 << 10;
constexpr uint64_t kFloodMaxBytes = uint64_t(64) << 30;

void putVarint(std::vector<uint8_t>& out, uint32_t v)
{
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// A socket frame holding one multiplexer message: header, then payload.
std::vector<uint8_t> frame(uint32_t header, size_t payloadBytes, uint8_t fill)
{
    std::vector<uint8_t> body;
    putVarint(body, header);
    body.insert(body.end(), payloadBytes, fill);
    std::vector<uint8_t> out;
    putVarint(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

bool recvAll(int fd, uint8_t* out, size_t bytes)
{
    for (size_t got = 0; got < bytes;) {
        ssize_t n = recv(fd, out + got, bytes - got, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// Reads frames until one multiplexer data message; false when the connection broke.
bool recvData(int fd, std::vector<uint8_t>& message)
{
    for (int frames = 0; frames < 16; ++frames) {
        uint32_t length = 0;
        for (int shift = 0;; shift += 7) {
            uint8_t b;
            if (shift > 28 || !recvAll(fd, &b, 1))
                return false;
            length |= uint32_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                break;
        }
        message.resize(length);
        if (!recvAll(fd, message.data(), length))
            return false;
        if (!message.empty() && message[0] % 8 == 1)  // the peer's opens come first
            return true;
    }
    return false;
}

struct ServerConnection {
    ky::Ref<net::Socket> socket;
    std::unique_ptr<net::SocketMsgPipe> pipe;
    std::unique_ptr<net::PipeMux> mux;
    std::unique_ptr<net::PipeMuxChannel> channel;
    std::unique_ptr<ky::WhenHandle> echoWait;
};

struct FloodServer {
    // Destroyed last: the factory and the pipes post to it until they are gone.
    vorl::WorkerThread worker{"NetworkThread"};
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    std::unique_ptr<net::SocketFactory> factory = net::createSocketFactory();
    ky::Ref<net::Socket> listener;
    uint16_t port = 0;
    std::vector<std::shared_ptr<ServerConnection>> connections;

    FloodServer()
    {
        listener = factory->createSocket(net::Protocol::TCP);
        listener->bind(bench::kLoopback, 0);
        listener->listen(64);
        uint32_t a;
        listener->localAddress(a, port);
    }

    ~FloodServer()
    {
        // Everything that posts to the worker goes on the worker, then the
        // sockets with the factory, while the worker still takes their tasks.
        worker.enqueue([this] { connections.clear(); });
        worker.waitUntilIdle();
        listener = nullptr;
        factory.reset();
        worker.waitUntilIdle();
    }

    // Connects a blocking BSD client, accepts it and builds the server stack.
    int connectClient(bool echo)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(bench::kLoopback);
        sa.sin_port = htons(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            return -1;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint32_t a;
        uint16_t p;
        auto c = std::make_shared<ServerConnection>();
        c->socket = listener->accept(a, p);
        if (!c->socket)
            return -1;
        c->socket->setBlocking(false);
        c->pipe = std::make_unique<net::SocketMsgPipe>(c->socket, *clock, worker);
        c->mux = std::make_unique<net::PipeMux>(*c->pipe, worker);
        c->channel = c->mux->acceptChannel(0);
        if (echo) {
            // Registered on the worker, so the first echo finds its handle set.
            std::weak_ptr<ServerConnection> weak = c;
            worker.enqueue([weak, this] {
                auto c = weak.lock();
                if (!c)
                    return;
                c->echoWait = c->channel->whenRecvable([weak] {
                    auto c = weak.lock();
                    if (!c)
                        return;
                    std::vector<uint8_t> m;
                    while (c->channel->recv(m))
                        c->channel->send(m);
                    c->pipe->flush();
                    c->echoWait->rearm();
                }, worker);
            });
        }
        c->pipe->flush();  // our open
        connections.push_back(c);
        return fd;
    }
};

void BM_Echo32(benchmark::State& state)
{
    const bool flood = state.range(0) != 0;
    FloodServer server;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(server.connectClient(true));
    int flooder = flood ? server.connectClient(false) : -1;
    ServerConnection* floodConnection = flood ? server.connections.back().get() : nullptr;
    const std::vector<uint8_t> open = frame(0, 0, 0);  // channel 0, kind open
    for (int fd : clients) {
        if (fd < 0 || !sendAll(fd, open)) {
            state.SkipWithError("could not connect");
            return;
        }
    }
    // Data before the server's own open would be dropped: wait until every
    // echo channel is open both ways.
    auto sendable = std::make_shared<std::atomic<int>>(0);
    std::vector<std::unique_ptr<ky::WhenHandle>> sendableWaits;
    for (int i = 0; i < kClients; ++i)
        sendableWaits.push_back(server.connections[size_t(i)]->channel->whenSendable([sendable] { ++*sendable; },
                                                                                     server.worker));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sendable->load() < kClients && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    server.worker.enqueue([&sendableWaits] { sendableWaits.clear(); });
    server.worker.waitUntilIdle();
    if (sendable->load() < kClients) {
        state.SkipWithError("channels never opened");
        return;
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> flooded{0};
    std::thread floodThread;
    if (flood) {
        floodThread = std::thread([&] {
            const std::vector<uint8_t> chunk = frame(1, kFloodChunk, 0xee);  // channel 0, kind data
            if (!sendAll(flooder, open))
                return;
            while (!stop.load() && flooded.load() < kFloodMaxBytes) {
                if (!sendAll(flooder, chunk))
                    return;
                flooded += chunk.size();
            }
        });
        // Into its stride before timing: the server holds what it may.
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (floodConnection->mux->unreadBytes() < (size_t(4) << 20) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    const std::vector<uint8_t> ping = frame(1, kEchoBytes, 0x5a);
    std::vector<uint8_t> reply;
    for (auto _ : state) {
        for (int fd : clients)
            sendAll(fd, ping);
        for (int fd : clients) {
            if (!recvData(fd, reply) || reply.size() != kEchoBytes + 1) {
                state.SkipWithError("echo broke");
                break;
            }
        }
    }
    if (flood) {
        state.counters["flood_MiB"] = double(flooded.load()) / double(1 << 20);
        state.counters["held_MiB"] = double(floodConnection->mux->unreadBytes()) / double(1 << 20);
        stop = true;
        shutdown(flooder, SHUT_RDWR);
        floodThread.join();
        close(flooder);
    }
    for (int fd : clients)
        close(fd);
}

}  // namespace

BENCHMARK(BM_Echo32)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
