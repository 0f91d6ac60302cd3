// Loopback TCP round trips of 4 KiB messages, each pair doing equal work:
// blocking BSD calls beside the engine's sockets called directly; and a
// receiver that arms readiness before the send and reads only once the
// reactor's callback has reached it, beside the same hand-off written with a
// one-shot epoll registration, a plain thread and a queue. Wall time: the
// readiness rows are half the other thread's work. Each row names its anchor.

#include <benchmark/benchmark.h>

#include <sys/epoll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "ky/WhenHandle.h"

namespace {

constexpr int kMessageBytes = 4096;

void BM_BsdLoopback(benchmark::State& state)
{
    bench::BsdPair p;
    std::vector<char> out(kMessageBytes, 'x'), in(kMessageBytes);
    for (auto _ : state) {
        if (!p.roundTrip(out.data(), in.data(), kMessageBytes)) {
            state.SkipWithError("loopback connection broke");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessageBytes);
    state.SetLabel("anchor itself: blocking BSD send/recv");
}
BENCHMARK(BM_BsdLoopback)->UseRealTime();

void BM_NetSocketDirect(benchmark::State& state)
{
    bench::EnginePair p(true);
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
    state.SetLabel("anchor: BM_BsdLoopback");
}
BENCHMARK(BM_NetSocketDirect)->UseRealTime();

// Non-blocking, as the message pipes use it when they wait: readiness is
// armed before the send, and the receiver reads only after the reactor's
// callback; a short read waits again.
void BM_NetSocketReadiness(benchmark::State& state)
{
    bench::EnginePair p(false);
    bench::WaitQueue queue;
    auto wait = p.server->whenRecvable([] {}, queue);
    std::vector<char> out(kMessageBytes, 'x'), in(kMessageBytes);
    int64_t waits = 0;
    for (auto _ : state) {
        p.client->send(out.data(), kMessageBytes);
        for (int got = 0; got < kMessageBytes;) {
            if (!queue.runOne()) {
                state.SkipWithError("no readiness callback");
                return;
            }
            ++waits;
            for (;;) {
                int n = p.server->recv(in.data() + got, kMessageBytes - got);
                if (n <= 0)
                    break;
                got += n;
            }
            wait->rearm();
        }
    }
    state.counters["waits"] = benchmark::Counter(double(waits), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessageBytes);
    state.SetLabel("anchor: BM_BsdEpollHandOff");
}
BENCHMARK(BM_NetSocketReadiness)->UseRealTime();

// The same hand-off by hand: a thread waits in epoll on a one-shot
// registration and posts to the benchmark thread, which reads until it would
// block and re-arms the registration.
void BM_BsdEpollHandOff(benchmark::State& state)
{
    bench::BsdPair p;
    int flags = 1;
    ioctl(p.server, FIONBIO, &flags);
    bench::WaitQueue queue;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.fd = p.server;
    epoll_ctl(ep, EPOLL_CTL_ADD, p.server, &ev);
    std::atomic<bool> stop{false};
    std::thread reactor([&] {
        epoll_event got[4];
        while (!stop.load()) {
            int n = epoll_wait(ep, got, 4, 20);
            for (int i = 0; i < n; ++i)
                queue.enqueue([] {});
        }
    });
    std::vector<char> out(kMessageBytes, 'x'), in(kMessageBytes);
    int64_t waits = 0;
    for (auto _ : state) {
        send(p.client, out.data(), kMessageBytes, MSG_NOSIGNAL);
        for (int got = 0; got < kMessageBytes;) {
            if (!queue.runOne()) {
                state.SkipWithError("no readiness");
                break;
            }
            ++waits;
            for (;;) {
                ssize_t n = recv(p.server, in.data() + got, size_t(kMessageBytes - got), 0);
                if (n <= 0)
                    break;
                got += int(n);
            }
            epoll_ctl(ep, EPOLL_CTL_MOD, p.server, &ev);
        }
    }
    stop.store(true);
    reactor.join();
    close(ep);
    state.counters["waits"] = benchmark::Counter(double(waits), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessageBytes);
    state.SetLabel("anchor itself: one-shot epoll on a plain thread, hand-off through a queue");
}
BENCHMARK(BM_BsdEpollHandOff)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
