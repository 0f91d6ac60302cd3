// The LZ4 message pipe compressing history-like packs beside calling the LZ4
// block API directly on the same bytes.
#include <benchmark/benchmark.h>

#include <lz4.h>
#include <random>
#include <vector>

#include "net/Lz4MsgPipe.h"
#include "trelproto/Writer.h"

namespace {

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

// Takes every message and keeps the last, so the benchmark measures the
// compressing layer alone.
class SinkPipe : public net::MsgPipe {
public:
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue&) override
    {
        return std::make_unique<ky::NeverWhenHandle>(std::move(callback));
    }
    bool send(const std::vector<uint8_t>& message) override
    {
        last = message;
        return true;
    }
    void sendEndOfStream() override {}
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue&) override
    {
        return std::make_unique<ky::NeverWhenHandle>(std::move(callback));
    }
    bool recv(std::vector<uint8_t>& message) override
    {
        message = last;
        return true;
    }
    bool atEndOfStream() override { return false; }
    bool failed() override { return false; }
    std::vector<uint8_t> last;
};

void BM_Lz4PipeSend(benchmark::State& state)
{
    std::vector<uint8_t> data = historyLike(size_t(state.range(0)));
    SinkPipe sink;
    net::Lz4MsgPipe pipe(sink);
    for (auto _ : state)
        benchmark::DoNotOptimize(pipe.send(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Lz4DirectCompress(benchmark::State& state)
{
    std::vector<uint8_t> data = historyLike(size_t(state.range(0)));
    std::vector<char> out(size_t(LZ4_compressBound(int(data.size()))));
    for (auto _ : state)
        benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(data.data()), out.data(),
                                                      int(data.size()), int(out.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Lz4PipeRecv(benchmark::State& state)
{
    std::vector<uint8_t> data = historyLike(size_t(state.range(0)));
    SinkPipe sink;
    net::Lz4MsgPipe pipe(sink);
    pipe.send(data);
    std::vector<uint8_t> got;
    for (auto _ : state)
        benchmark::DoNotOptimize(pipe.recv(got));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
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
}

}  // namespace

BENCHMARK(BM_Lz4PipeSend)->Arg(4096)->Arg(64 << 10);
BENCHMARK(BM_Lz4DirectCompress)->Arg(4096)->Arg(64 << 10);
BENCHMARK(BM_Lz4PipeRecv)->Arg(4096)->Arg(64 << 10);
BENCHMARK(BM_Lz4DirectDecompress)->Arg(4096)->Arg(64 << 10);
BENCHMARK_MAIN();
