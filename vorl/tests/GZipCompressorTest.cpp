#include "vorl/fs/GZipCompressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FsTestUtil.h"

namespace vorl {
namespace {

struct Collected {
    std::vector<uint8_t> bytes;
    int calls = 0;
};

GZipCompressor::Sink sinkInto(Collected& c) {
    return [&c](const uint8_t* b, size_t n) {
        c.bytes.insert(c.bytes.end(), b, b + n);
        ++c.calls;
    };
}

std::string readWhole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> sampleBytes(size_t n, unsigned seed) {
    // Half text-like, half random, so both compressible and incompressible runs occur.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (i / 4096) % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("unit tank armor "[i % 16]);
    return v;
}

// Callers that trust their input still state a cap; these tests use the largest.
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

TEST(GZipCompressorTest, OutputPassesGzipToolAndRoundTrips) {
    test::TempDir dir;
    for (size_t size : {size_t(1), size_t(1000), size_t(100000), size_t(300000)}) {
        SCOPED_TRACE(size);
        auto data = sampleBytes(size, static_cast<unsigned>(size));
        Collected out;
        {
            auto gz = GZipCompressor::create(sinkInto(out));
            // Uneven write sizes, including one empty write that must do nothing.
            size_t pos = 0, step = 1;
            while (pos < data.size()) {
                size_t n = std::min(step, data.size() - pos);
                ASSERT_TRUE(gz->write(data.data() + pos, n));
                pos += n;
                step = step * 3 + 7;
            }
            ASSERT_TRUE(gz->write(data.data(), 0));
            ASSERT_TRUE(gz->finish());
            int callsAfterFinish = out.calls;
            EXPECT_FALSE(gz->finish());
            EXPECT_FALSE(gz->write(data.data(), 1));
            EXPECT_EQ(out.calls, callsAfterFinish);
        }
        std::string path = dir.path("out.gz");
        writeWhole(path, out.bytes);
        EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);
        std::string unpacked = dir.path("out.raw");
        ASSERT_EQ(std::system(("zcat '" + path + "' > '" + unpacked + "'").c_str()), 0);
        EXPECT_EQ(readWhole(unpacked), std::string(data.begin(), data.end()));
        std::vector<uint8_t> back;
        EXPECT_EQ(gunzipBuffer(out.bytes, back, kNoLimit), data.size());
        EXPECT_EQ(back, data);
    }
}

TEST(GZipCompressorTest, DestructionWithoutFinishCompletesTheStream) {
    auto data = sampleBytes(50000, 3);
    Collected out;
    {
        auto gz = GZipCompressor::create(sinkInto(out));
        ASSERT_TRUE(gz->write(data.data(), data.size()));
    }
    std::vector<uint8_t> back;
    EXPECT_EQ(gunzipBuffer(out.bytes, back, kNoLimit), data.size());
    EXPECT_EQ(back, data);
}

// The way the replay writer uses it: the sink appends each chunk to an open file.
TEST(GZipCompressorTest, SinkStreamingToAFileMakesAFileGzipReads) {
    test::TempDir dir;
    std::string path = dir.path("stream.gz");
    auto data = sampleBytes(200000, 11);
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        auto gz = GZipCompressor::create([&file](const uint8_t* b, size_t n) {
            file.write(reinterpret_cast<const char*>(b), static_cast<std::streamsize>(n));
        });
        for (size_t pos = 0; pos < data.size(); pos += 777)
            ASSERT_TRUE(gz->write(data.data() + pos, std::min<size_t>(777, data.size() - pos)));
        ASSERT_TRUE(gz->finish());
    }
    EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);
    std::string unpacked = dir.path("stream.raw");
    ASSERT_EQ(std::system(("zcat '" + path + "' > '" + unpacked + "'").c_str()), 0);
    EXPECT_EQ(readWhole(unpacked), std::string(data.begin(), data.end()));
}

// Files the gzip tool wrote (with a stored name in the header, at several
// levels) inflate to the original bytes.
TEST(GZipCompressorTest, GunzipReadsWhatTheGzipToolWrote) {
    test::TempDir dir;
    auto data = sampleBytes(70000, 13);
    writeWhole(dir.path("plain"), data);
    for (const char* level : {"-1", "-6", "-9"}) {
        SCOPED_TRACE(level);
        std::string gz = dir.path("plain.gz");
        ASSERT_EQ(std::system(("gzip -c " + std::string(level) + " '" + dir.path("plain") + "' > '" + gz + "'").c_str()),
                  0);
        std::string packed = readWhole(gz);
        std::vector<uint8_t> in(packed.begin(), packed.end());
        std::vector<uint8_t> back(3, 0xee);  // stale contents are overwritten, not appended to
        EXPECT_EQ(gunzipBuffer(in, back, kNoLimit), data.size());
        EXPECT_EQ(back, data);
    }
}

// Small writes are handed on in chunks no larger than the 16 KiB area; one
// large write grows the area to zlib's bound for it, so it arrives in chunks
// larger than 16 KiB but never beyond that bound.
TEST(GZipCompressorTest, ChunksFitTheOutputArea) {
    std::mt19937 rng(17);
    std::vector<uint8_t> noise(100000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(rng());
    z_stream probe{};
    ASSERT_EQ(deflateInit2(&probe, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    size_t bound = deflateBound(&probe, static_cast<uLong>(noise.size()));
    deflateEnd(&probe);

    struct Case {
        size_t writeSize;
        size_t minLargest;
        size_t maxLargest;
    };
    const Case kCases[] = {
        {1000, 1, 16384},
        {noise.size(), 16385, bound},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.writeSize);
        size_t largest = 0;
        std::vector<uint8_t> all;
        {
            auto gz = GZipCompressor::create([&](const uint8_t* b, size_t n) {
                largest = std::max(largest, n);
                all.insert(all.end(), b, b + n);
            });
            for (size_t pos = 0; pos < noise.size(); pos += c.writeSize)
                ASSERT_TRUE(gz->write(noise.data() + pos, std::min(c.writeSize, noise.size() - pos)));
            ASSERT_TRUE(gz->finish());
        }
        EXPECT_GE(largest, c.minLargest);
        EXPECT_LE(largest, c.maxLargest);
        std::vector<uint8_t> back;
        EXPECT_EQ(gunzipBuffer(all, back, kNoLimit), noise.size());
        EXPECT_EQ(back, noise);
    }
}

TEST(GZipCompressorTest, EmptyWriteReachesNoSink) {
    Collected out;
    auto gz = GZipCompressor::create(sinkInto(out));
    EXPECT_TRUE(gz->write(nullptr, 0));
    EXPECT_EQ(out.calls, 0);
}

TEST(GZipCompressorTest, GunzipRejectsBadInputAndAcceptsZlib) {
    auto data = sampleBytes(20000, 5);
    Collected out;
    {
        auto gz = GZipCompressor::create(sinkInto(out));
        gz->write(data.data(), data.size());
    }
    std::vector<uint8_t> back;
    auto truncated = out.bytes;
    truncated.pop_back();
    EXPECT_EQ(gunzipBuffer(truncated, back, kNoLimit), 0u);
    auto halved = std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + out.bytes.size() / 2);
    EXPECT_EQ(gunzipBuffer(halved, back, kNoLimit), 0u);
    EXPECT_EQ(gunzipBuffer({}, back, kNoLimit), 0u);
    std::vector<uint8_t> junk(100, 0x5a);
    EXPECT_EQ(gunzipBuffer(junk, back, kNoLimit), 0u);
    auto corrupt = out.bytes;
    corrupt[corrupt.size() / 2] ^= 0xff;
    corrupt[corrupt.size() - 6] ^= 0xff;  // inside the CRC trailer
    EXPECT_EQ(gunzipBuffer(corrupt, back, kNoLimit), 0u);

    // A plain zlib stream is detected by its header.
    uLongf zlen = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> z(zlen);
    ASSERT_EQ(compress(z.data(), &zlen, data.data(), static_cast<uLong>(data.size())), Z_OK);
    z.resize(zlen);
    EXPECT_EQ(gunzipBuffer(z, back, kNoLimit), data.size());
    EXPECT_EQ(back, data);
}

std::vector<uint8_t> gzipOf(const std::vector<uint8_t>& data) {
    Collected out;
    {
        auto gz = GZipCompressor::create(sinkInto(out));
        gz->write(data.data(), data.size());
    }
    return out.bytes;
}

// inflateGzip tells what is wrong with the data, and its budget is what the
// data declares: a small file that inflates to far more than the cap, or far
// more than it declares, costs no more than its declaration and a window.
TEST(GZipCompressorTest, InflateGzipSaysWhatIsWrongAndKeepsToTheDeclaredSize) {
    const auto data = sampleBytes(200000, 11);
    const auto good = gzipOf(data);
    auto cut = good;
    cut.resize(good.size() / 2);
    auto damaged = good;
    damaged[good.size() / 3] ^= 0x55;
    // 32 MiB of zeros in some 32 KiB: past an 8 MiB cap, declaring it.
    const auto bomb = gzipOf(std::vector<uint8_t>(32 << 20, 0));
    // The same bomb declaring 1000 bytes.
    auto forged = bomb;
    forged[forged.size() - 4] = 0xe8;
    forged[forged.size() - 3] = 0x03;
    forged[forged.size() - 2] = 0;
    forged[forged.size() - 1] = 0;
    const struct {
        const char* name;
        const std::vector<uint8_t>& input;
        size_t cap;
        GunzipResult::Status status;
        size_t at;  // checked when not 0
    } cases[] = {
        {"whole", good, 8 << 20, GunzipResult::Ok, 0},
        {"cut in half", cut, 8 << 20, GunzipResult::Truncated, cut.size()},
        {"a byte changed", damaged, 8 << 20, GunzipResult::Damaged, 0},
        {"no gzip at all", std::vector<uint8_t>(100, 'x'), 8 << 20, GunzipResult::NotCompressed, 0},
        {"nothing", {}, 8 << 20, GunzipResult::NotCompressed, 0},
        {"a bomb past the cap", bomb, 8 << 20, GunzipResult::TooLarge, 0},
        {"a bomb that declares 1000 bytes", forged, 8 << 20, GunzipResult::PastDeclaredSize, 0},
        {"whole, one byte under its size", good, data.size() - 1, GunzipResult::TooLarge, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(10, 0xee);
        const GunzipResult r = inflateGzip(c.input, out, c.cap);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.at) {
            EXPECT_EQ(r.at, c.at) << c.name;
        }
        // What a failure leaves is nothing, and no buffer ever outgrew what
        // the data declared (within the cap) or the caller's own.
        EXPECT_EQ(out.size(), r.status == GunzipResult::Ok ? data.size() : 0u) << c.name;
        EXPECT_LE(out.capacity(), std::max<size_t>(10, size_t(std::min<uint64_t>(r.declared, c.cap)) + 1)) << c.name;
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(inflateGzip(bomb, out, 8 << 20).declared, uint64_t(32) << 20);
    EXPECT_EQ(std::string(gunzipStatusText(GunzipResult::Truncated)), "cut short");
}

// A small deflate stream that claims far more than the caller will hold is
// refused before the output grows past the caller's cap.
TEST(GZipCompressorTest, GunzipStopsAtTheCallersCap) {
    std::vector<uint8_t> zeros(8 << 20, 0);
    Collected out;
    {
        auto gz = GZipCompressor::create(sinkInto(out));
        gz->write(zeros.data(), zeros.size());
    }
    ASSERT_LT(out.bytes.size(), 64u << 10);
    std::vector<uint8_t> back;
    EXPECT_EQ(gunzipBuffer(out.bytes, back, 1 << 20), 0u);
    EXPECT_LE(back.size(), (1u << 20) + 1);
    EXPECT_EQ(gunzipBuffer(out.bytes, back, zeros.size() - 1), 0u) << "one byte over the cap";
    EXPECT_EQ(gunzipBuffer(out.bytes, back, zeros.size()), zeros.size()) << "exactly the cap";
    EXPECT_EQ(back, zeros);
}

// Whatever the outcome, the output holds exactly the count returned: a caller
// that reuses one buffer must never see a refusal's partial bytes, nor a
// stale tail from an earlier, larger result.
TEST(GZipCompressorTest, GunzipOutputSizeIsWhatItReturns) {
    auto data = sampleBytes(50000, 9);
    Collected out;
    {
        auto gz = GZipCompressor::create(sinkInto(out));
        gz->write(data.data(), data.size());
    }
    auto truncated = out.bytes;
    truncated.resize(truncated.size() - 9);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& input;
        size_t cap;
        size_t prefilled;
        size_t produced;
    };
    const Case cases[] = {
        {"one byte under the data", out.bytes, data.size() - 1, 0, 0},
        {"one byte under, reused large buffer", out.bytes, data.size() - 1, 4 * data.size(), 0},
        {"exactly the data", out.bytes, data.size(), 0, data.size()},
        {"exactly the data, reused large buffer", out.bytes, data.size(), 4 * data.size(), data.size()},
        {"no cap, reused large buffer", out.bytes, kNoLimit, 4 * data.size(), data.size()},
        {"truncated stream", truncated, kNoLimit, 4 * data.size(), 0},
        {"empty input", {}, kNoLimit, 100, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> back(c.prefilled, 0xee);
        EXPECT_EQ(gunzipBuffer(c.input, back, c.cap), c.produced) << c.name;
        EXPECT_EQ(back.size(), c.produced) << c.name;
        if (c.produced) {
            EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin())) << c.name;
        }
    }
}

}  // namespace
}  // namespace vorl
