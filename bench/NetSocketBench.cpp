// Loopback TCP round trips of 4 KiB messages: plain BSD calls beside the
// engine's sockets, called directly and driven by readiness callbacks. The
// reference line for the framed message pipes built on top.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "ky/WhenHandle.h"
#include "net/SocketFactory.h"

namespace {

constexpr int kMessageBytes = 4096;
constexpr uint32_t kLoopback = 0x7f000001;

void BM_BsdLoopback(benchmark::State& state)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(kLoopback);
    bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listener, 1);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int server = accept(listener, nullptr, nullptr);
    std::vector<char> out(kMessageBytes, 'x'), in(kMessageBytes);
    for (auto _ : state) {
        send(client, out.data(), out.size(), MSG_NOSIGNAL);
        for (int got = 0; got < kMessageBytes;) {
            ssize_t n = recv(server, in.data() + got, size_t(kMessageBytes - got), 0);
            if (n <= 0) {
                state.SkipWithError("recv failed");
                break;
            }
            got += int(n);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessageBytes);
    close(server);
    close(client);
    close(listener);
}
BENCHMARK(BM_BsdLoopback);

// Tasks the benchmark thread waits for.
class WaitQueue : public ky::TaskQueue {
public:
    void enqueue(ky::Task task) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        tasks.push_back(std::move(task));
        changed.notify_one();
    }
    void runOne()
    {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return !tasks.empty(); });
        ky::Task t = std::move(tasks.front());
        tasks.pop_front();
        guard.unlock();
        t();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ky::Task> tasks;
};

struct Pair {
    std::unique_ptr<net::SocketFactory> factory = net::createSocketFactory();
    ky::Ref<net::Socket> listener, client, server;

    explicit Pair(bool blocking)
    {
        listener = factory->createSocket(net::Protocol::TCP);
        listener->bind(kLoopback, 0);
        listener->listen(1);
        uint32_t a;
        uint16_t port;
        listener->localAddress(a, port);
        client = factory->createSocket(net::Protocol::TCP);
        client->connect(kLoopback, port);
        server = listener->accept(a, port);
        if (!blocking) {
            client->setBlocking(false);
            server->setBlocking(false);
        }
    }
};

void BM_NetSocketDirect(benchmark::State& state)
{
    Pair p(true);
    std::vector<char> out(kMessageBytes, 'x'), in(kMessageBytes);
    for (auto _ : state) {
        p.client->send(out.data(), kMessageBytes);
        for (int got = 0; got < kMessageBytes;) {
            int n = p.server->recv(in.data() + got, kMessageBytes - got);
            if (n <= 0) {
                state.SkipWithError("recv failed");
                break;
            }
            got += n;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessageBytes);
}
BENCHMARK(BM_NetSocketDirect);

// Non-blocking, as the message pipes use it: every would-block waits for the
// reactor's readiness callback.
void BM_NetSocketReadiness(benchmark::State& state)
{
    Pair p(false);
    WaitQueue queue;
    auto wait = p.server->whenRecvable([] {}, queue);
    std::vector<char> out(kMessageBytes, 'x'), in(kMessageBytes);
    int64_t waits = 0;
    for (auto _ : state) {
        p.client->send(out.data(), kMessageBytes);
        for (int got = 0; got < kMessageBytes;) {
            int n = p.server->recv(in.data() + got, kMessageBytes - got);
            if (n > 0) {
                got += n;
                continue;
            }
            wait->rearm();
            queue.runOne();
            ++waits;
        }
    }
    state.counters["waits"] = benchmark::Counter(double(waits), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessageBytes);
}
BENCHMARK(BM_NetSocketReadiness);

}  // namespace

BENCHMARK_MAIN();
