// Loopback TCP round trips of 4 KiB messages: plain BSD calls beside the
// engine's sockets, called directly and driven by readiness callbacks. The
// reference line for the framed message pipes built on top (NetPipeBench runs
// the same BSD reference beside them).

#include <benchmark/benchmark.h>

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
}
BENCHMARK(BM_BsdLoopback);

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
}
BENCHMARK(BM_NetSocketDirect);

// Non-blocking, as the message pipes use it: every would-block waits for the
// reactor's readiness callback.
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
            int n = p.server->recv(in.data() + got, kMessageBytes - got);
            if (n > 0) {
                got += n;
                continue;
            }
            wait->rearm();
            if (!queue.runOne()) {
                state.SkipWithError("no readiness callback");
                return;
            }
            ++waits;
        }
    }
    state.counters["waits"] = benchmark::Counter(double(waits), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessageBytes);
}
BENCHMARK(BM_NetSocketReadiness);

}  // namespace

BENCHMARK_MAIN();
