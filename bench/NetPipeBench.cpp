// Message pipes over loopback TCP, layer by layer, beside raw BSD send/recv of
// the same 4 KiB per iteration: the framed socket pipe; framing, multiplexer
// and packer; and the history channel's full stack with LZ4. Then the LZ4
// pipe beside calling the LZ4 block API directly on the same bytes.
//
// Every loopback benchmark moves 4 KiB of payload per iteration with a window
// of messages in flight (the argument; 1 is strict ping-pong) and reports
// payload bytes per second. Sender and receiver share the benchmark thread,
// which also runs every task the reactor and the pipes post. Times are wall
// time: the reactor thread's share of the work would be missing from the
// benchmark thread's CPU time. The receiver polls recv and arms its recvable
// registration only when it is about to wait, as the multiplexer does; the
// "Armed" variant keeps a registration armed throughout, which makes the pipe
// watch the socket for it. Each row names its anchor in its label.
#include <benchmark/benchmark.h>

#include <lz4.h>
#include <random>
#include <string>
#include <vector>

#include "Loopback.h"
#include "ky/FakeAlarmClock.h"
#include "ky/WhenHandle.h"
#include "net/Lz4MsgPipe.h"
#include "net/MsgPackerPipe.h"
#include "net/PipeMux.h"
#include "net/SocketMsgPipe.h"
#include "trelproto/codec/Writer.h"

namespace {

constexpr size_t kBatchBytes = 4096;

// Packs of curve keys: growing times, small ids, floats on a coarse grid.
std::vector<uint8_t> historyLike(size_t n)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> out;
    uint32_t t = 0;
    while (out.size() < n) {
        t += 100;
        trelproto::writeVarUInt32(out, t);
        trelproto::writeVarUInt32(out, rng() % 16);
        trelproto::writeFloat32(out, float(rng() % 1000) * 0.5f);
    }
    out.resize(n);
    return out;
}

// One batch: kBatchBytes of history-like data cut into records.
std::vector<std::vector<uint8_t>> batchOf(size_t recordBytes)
{
    std::vector<uint8_t> data = historyLike(kBatchBytes);
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = 0; at < data.size(); at += recordBytes)
        records.emplace_back(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + recordBytes));
    return records;
}

void BM_RawLoopback(benchmark::State& state)
{
    const int window = int(state.range(0));
    bench::BsdPair p;
    std::vector<uint8_t> out = historyLike(kBatchBytes), in(kBatchBytes);
    for (int i = 1; i < window; ++i)
        send(p.client, out.data(), out.size(), MSG_NOSIGNAL);
    for (auto _ : state) {
        if (!p.roundTrip(out.data(), in.data(), kBatchBytes)) {
            state.SkipWithError("loopback connection broke");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBatchBytes));
    state.SetLabel("anchor itself: BSD send/recv, blocking");
}

enum class Layers { Framed, MuxPacker, MuxLz4Packer };

// A connected stack of pipes, client sending to server. Members are declared
// bottom-up so that destruction goes from the top down.
struct PipeStack {
    bench::WaitQueue queue;
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    bench::EnginePair sockets{false};
    net::SocketMsgPipe clientPipe{sockets.client, *clock, queue};
    net::SocketMsgPipe serverPipe{sockets.server, *clock, queue};
    std::unique_ptr<net::PipeMux> clientMux, serverMux;
    std::unique_ptr<net::PipeMuxChannel> clientChannel, serverChannel;
    std::unique_ptr<net::Lz4MsgPipe> clientLz4, serverLz4;
    std::unique_ptr<net::MsgPackerPipe> clientPacker, serverPacker;
    net::MsgPipe* sender = &clientPipe;
    net::MsgPipe* receiver = &serverPipe;
    std::shared_ptr<bool> open = std::make_shared<bool>(false);
    std::unique_ptr<ky::WhenHandle> sendWait, recvWait;
    bool keepArmed = false;  // hold the recvable registration armed while polling

    // False when the stack never became sendable.
    bool build(Layers layers)
    {
        net::MsgPipe* ready = &clientPipe;
        if (layers != Layers::Framed) {
            clientMux = std::make_unique<net::PipeMux>(clientPipe, queue);
            serverMux = std::make_unique<net::PipeMux>(serverPipe, queue);
            clientChannel = clientMux->openChannel();
            serverChannel = serverMux->acceptChannel(clientChannel->id());
            net::MsgPipe* c = clientChannel.get();
            net::MsgPipe* s = serverChannel.get();
            ready = c;
            if (layers == Layers::MuxLz4Packer) {
                clientLz4 = std::make_unique<net::Lz4MsgPipe>(*c);
                serverLz4 = std::make_unique<net::Lz4MsgPipe>(*s);
                c = clientLz4.get();
                s = serverLz4.get();
            }
            clientPacker = std::make_unique<net::MsgPackerPipe>(*c, queue);
            serverPacker = std::make_unique<net::MsgPackerPipe>(*s, queue);
            sender = clientPacker.get();
            receiver = serverPacker.get();
        }
        if (keepArmed)
            recvWait = receiver->whenRecvable([] {}, queue);
        // The opens are one-byte frames that wait for the flush alarm.
        auto opened = ready->whenSendable([o = open] { *o = true; }, queue);
        while (!*open) {
            clientPipe.flush();
            serverPipe.flush();
            if (!queue.runOne())
                return false;
        }
        sendWait = sender->whenSendable([] {}, queue);
        return true;
    }

    bool sendOne(const std::vector<uint8_t>& m)
    {
        while (!sender->send(m)) {
            if (sender->failed())
                return false;
            sendWait->rearm();
            if (!queue.runOne())
                return false;
        }
        return true;
    }

    // Ends a batch as the server's update does: what gathered is written now
    // rather than after the 1 ms alarm.
    void flush()
    {
        if (clientPacker)
            clientPacker->flush();
        clientPipe.flush();
    }

    bool recvOne(std::vector<uint8_t>& m)
    {
        while (!receiver->recv(m)) {
            if (receiver->failed() || receiver->atEndOfStream())
                return false;
            if (!recvWait)
                recvWait = receiver->whenRecvable([] {}, queue);
            else
                recvWait->rearm();
            if (!queue.runOne())
                return false;
        }
        return true;
    }

    bool sendBatch(const std::vector<std::vector<uint8_t>>& batch)
    {
        for (const auto& r : batch)
            if (!sendOne(r))
                return false;
        flush();
        return true;
    }

    bool recvBatch(size_t count, std::vector<uint8_t>& m)
    {
        for (size_t i = 0; i < count; ++i)
            if (!recvOne(m))
                return false;
        return true;
    }
};

// Arguments: window, record size (the framed pipe sends whole 4 KiB messages).
void runStack(benchmark::State& state, Layers layers, bool keepArmed = false)
{
    const int window = int(state.range(0));
    const size_t recordBytes = state.range(1) ? size_t(state.range(1)) : kBatchBytes;
    auto batch = batchOf(recordBytes);
    PipeStack stack;
    stack.keepArmed = keepArmed;
    if (!stack.build(layers)) {
        state.SkipWithError("the pipe stack never opened");
        return;
    }
    std::vector<uint8_t> got;
    for (int i = 1; i < window; ++i)
        stack.sendBatch(batch);
    int64_t waitsBefore = stack.queue.waits;
    int64_t posted = 0;
    for (auto _ : state) {
        if (!stack.sendBatch(batch) || !stack.recvBatch(batch.size(), got)) {
            state.SkipWithError("the pipe stack failed");
            return;
        }
        // Readiness the receiver did not have to wait for still costs a task.
        posted += int64_t(stack.queue.runPending());
    }
    state.counters["waits"] =
        benchmark::Counter(double(stack.queue.waits - waitsBefore), benchmark::Counter::kAvgIterations);
    state.counters["tasks"] = benchmark::Counter(double(posted), benchmark::Counter::kAvgIterations);
    if (got != batch.back())
        state.SkipWithError("received bytes differ from those sent");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBatchBytes));
    state.SetLabel("anchor: BM_RawLoopback/" + std::to_string(window));
}

void BM_FramedPipe(benchmark::State& state) { runStack(state, Layers::Framed); }
void BM_FramedPipeArmed(benchmark::State& state) { runStack(state, Layers::Framed, true); }
void BM_FramedMuxPacker(benchmark::State& state) { runStack(state, Layers::MuxPacker); }
void BM_FramedMuxPackerLz4(benchmark::State& state) { runStack(state, Layers::MuxLz4Packer); }

// Takes every message without copying it, so the benchmark measures the
// compressing layer alone.
class SinkPipe : public net::MsgPipe {
public:
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue&) override
    {
        return std::make_unique<ky::NeverWhenHandle>(std::move(callback));
    }
    bool send(const std::vector<uint8_t>& message) override
    {
        taken += message.size();
        return true;
    }
    void sendEndOfStream() override {}
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue&) override
    {
        return std::make_unique<ky::NeverWhenHandle>(std::move(callback));
    }
    bool recv(std::vector<uint8_t>&) override { return false; }
    bool atEndOfStream() override { return false; }
    bool failed() override { return false; }
    size_t taken = 0;
};

// Hands out the same received message again and again, as a socket pipe
// hands over its buffer (one copy of the compressed bytes per message).
class SourcePipe : public SinkPipe {
public:
    bool recv(std::vector<uint8_t>& message) override
    {
        message.assign(held.begin(), held.end());
        return true;
    }
    std::vector<uint8_t> held;
};

void BM_Lz4PipeSend(benchmark::State& state)
{
    std::vector<uint8_t> data = historyLike(size_t(state.range(0)));
    SinkPipe sink;
    net::Lz4MsgPipe pipe(sink);
    for (auto _ : state)
        benchmark::DoNotOptimize(pipe.send(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.SetLabel("anchor: BM_Lz4DirectCompress");
}

void BM_Lz4DirectCompress(benchmark::State& state)
{
    std::vector<uint8_t> data = historyLike(size_t(state.range(0)));
    std::vector<char> out(size_t(LZ4_compressBound(int(data.size()))));
    for (auto _ : state)
        benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(data.data()), out.data(),
                                                      int(data.size()), int(out.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.SetLabel("anchor itself: LZ4_compress_default");
}

// The pipe's framing of one message: the uncompressed size, then the block.
std::vector<uint8_t> lz4Framed(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    trelproto::writeVarUInt32(out, uint32_t(data.size()));
    size_t head = out.size();
    out.resize(head + size_t(LZ4_compressBound(int(data.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(&out[head]),
                                 int(data.size()), int(out.size() - head));
    out.resize(head + size_t(n));
    return out;
}

void BM_Lz4PipeRecv(benchmark::State& state)
{
    std::vector<uint8_t> data = historyLike(size_t(state.range(0)));
    SourcePipe source;
    source.held = lz4Framed(data);
    net::Lz4MsgPipe pipe(source);
    std::vector<uint8_t> got;
    for (auto _ : state)
        benchmark::DoNotOptimize(pipe.recv(got));
    if (got != data)
        state.SkipWithError("decompressed bytes differ");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.SetLabel("anchor: BM_Lz4DirectDecompress");
}

void BM_Lz4DirectDecompress(benchmark::State& state)
{
    std::vector<uint8_t> data = historyLike(size_t(state.range(0)));
    std::vector<char> packed(size_t(LZ4_compressBound(int(data.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), packed.data(), int(data.size()),
                                 int(packed.size()));
    std::vector<char> out(data.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(LZ4_decompress_safe(packed.data(), out.data(), n, int(out.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.SetLabel("anchor itself: LZ4_decompress_safe");
}

}  // namespace

BENCHMARK(BM_RawLoopback)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_FramedPipe)->Args({1, 0})->Args({16, 0})->UseRealTime();
BENCHMARK(BM_FramedPipeArmed)->Args({1, 0})->Args({16, 0})->UseRealTime();
BENCHMARK(BM_FramedMuxPacker)->Args({1, 4096})->Args({16, 4096})->Args({16, 256})->UseRealTime();
BENCHMARK(BM_FramedMuxPackerLz4)->Args({1, 4096})->Args({16, 4096})->Args({16, 256})->UseRealTime();
BENCHMARK(BM_Lz4PipeSend)->Arg(4096)->Arg(64 << 10);
BENCHMARK(BM_Lz4DirectCompress)->Arg(4096)->Arg(64 << 10);
BENCHMARK(BM_Lz4PipeRecv)->Arg(4096)->Arg(64 << 10);
BENCHMARK(BM_Lz4DirectDecompress)->Arg(4096)->Arg(64 << 10);
BENCHMARK_MAIN();
