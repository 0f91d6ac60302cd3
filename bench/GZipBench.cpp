// The gzip compressor beside plain zlib on the same bytes: a 4 MiB replay-like
// stream (repetitive records with some noise) written in 64 KiB pieces, and
// the whole-buffer inflate beside zlib's own inflate loop. The compressor
// should cost no more than zlib itself plus the sink calls.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "vorl/fs/GZipCompressor.h"

namespace {

// Compares compressing and inflating on one generated input. Both compressor benchmarks build
// their input with replayLike, while both inflate benchmarks unpack what compressed() made from it
// with GZipCompressor. That preparation happens before each timed loop, but the streams are set up
// and ended inside it. All four report throughput in uncompressed bytes, so the rates can be
// compared directly.
std::vector<uint8_t> replayLike(size_t bytes)
{
    // The fixed seed gives the same bytes on each call, so the two compressors' ratios describe
    // the same input.
    std::mt19937 rng(7);
    std::vector<uint8_t> out;
    out.reserve(bytes);
    const char record[] = "unit 0042 pos 1023.5 -77.25 hp 900 order move target 17 ";
    // One round adds 56 bytes of text and 8 of noise, so 4 MiB is 65,536 full rounds. The inner
    // loops check the size too, which makes the length exact for other sizes: 100 bytes end 36
    // characters into the second record.
    while (out.size() < bytes) {
        for (const char* p = record; *p && out.size() < bytes; ++p)
            out.push_back(static_cast<uint8_t>(*p));
        for (int i = 0; i < 8 && out.size() < bytes; ++i)
            out.push_back(static_cast<uint8_t>(rng()));
    }
    return out;
}

constexpr size_t kPiece = 64 << 10;

void BM_GZipCompressor(benchmark::State& state)
{
    std::vector<uint8_t> input = replayLike(size_t(state.range(0)));
    size_t outBytes = 0;
    for (auto _ : state) {
        // Reset for each pass, so that the ratio below describes one stream and not the sum of all
        // passes.
        outBytes = 0;
        auto gz = vorl::GZipCompressor::create([&](const uint8_t*, size_t n) { outBytes += n; });
        for (size_t pos = 0; pos < input.size(); pos += kPiece)
            gz->write(input.data() + pos, std::min(kPiece, input.size() - pos));
        gz->finish();
        benchmark::DoNotOptimize(outBytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["ratio"] = double(outBytes) / double(input.size());
}

void BM_ZlibDeflateGzip(benchmark::State& state)
{
    std::vector<uint8_t> input = replayLike(size_t(state.range(0)));
    std::vector<uint8_t> area(16384);
    size_t outBytes = 0;
    for (auto _ : state) {
        outBytes = 0;
        z_stream z{};
        // In zlib's windowBits, 31 is 15 for a 32 KiB window plus 16 for a gzip wrapper.
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // The loop leaves through the break after the last piece; for 4 MiB that is the 64th, at
        // 4,128,768. The <= lets an empty input still make one pass with Z_FINISH.
        for (size_t pos = 0; pos <= input.size(); pos += kPiece) {
            bool last = pos + kPiece >= input.size();
            z.next_in = input.data() + pos;
            z.avail_in = uInt(std::min(kPiece, input.size() - pos));
            int rc;
            // A full output area means deflate may hold more, so it is called again before next_in
            // moves to the next piece. The last piece goes on until Z_STREAM_END, when the trailer
            // is out.
            do {
                z.next_out = area.data();
                z.avail_out = uInt(area.size());
                rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                outBytes += area.size() - z.avail_out;
            } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
            if (last)
                break;
        }
        deflateEnd(&z);
        benchmark::DoNotOptimize(outBytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["ratio"] = double(outBytes) / double(input.size());
}

std::vector<uint8_t> compressed(size_t bytes)
{
    std::vector<uint8_t> input = replayLike(bytes), out;
    auto gz = vorl::GZipCompressor::create([&](const uint8_t* b, size_t n) { out.insert(out.end(), b, b + n); });
    gz->write(input.data(), input.size());
    gz->finish();
    return out;
}

void BM_GunzipBuffer(benchmark::State& state)
{
    std::vector<uint8_t> packed = compressed(size_t(state.range(0)));
    size_t produced = 0;
    for (auto _ : state) {
        // A fresh vector for each pass keeps its allocation and growth in the timing, unlike the
        // buffer reused in BM_ZlibInflateKnownSize.
        std::vector<uint8_t> out;
        produced = vorl::gunzipBuffer(packed, out, std::numeric_limits<size_t>::max());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(produced));
}

// zlib told the final size up front: the floor for any whole-buffer inflate.
void BM_ZlibInflateKnownSize(benchmark::State& state)
{
    std::vector<uint8_t> packed = compressed(size_t(state.range(0)));
    std::vector<uint8_t> out(size_t(state.range(0)));
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 47);
        z.next_in = packed.data();
        z.avail_in = uInt(packed.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // One call can finish the stream because all input is present and the output has exactly
        // the size replayLike produced.
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

}  // namespace

BENCHMARK(BM_GZipCompressor)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflateGzip)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GunzipBuffer)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateKnownSize)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
