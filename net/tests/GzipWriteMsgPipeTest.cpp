// Replay-style files written through the gzip pipe: checked by the system's
// gzip and zcat, and read back frame by frame through the stream pipe, both
// from zcat's output and after inflating in memory as the loader does.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ky/Vec.h"
#include "ky/WhenHandle.h"
#include "net/GzipWriteMsgPipe.h"
#include "net/IStreamMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "net/tests/NetTestUtil.h"
#include "trelproto/codec/MathCodecs.h"
#include "vorl/fs/GZipCompressor.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Curve-key-like bytes: compressible but not trivially so.
Bytes historyLike(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    uint32_t t = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i % 8 == 0)
            t += 100;
        out[i] = i % 8 < 4 ? uint8_t(t >> (8 * (i % 4))) : uint8_t(rng() % 16);
    }
    return out;
}

// The four-byte tag an owner writes ahead of the frames.
const std::string kHeader = "QVR1";

class GzipWriteMsgPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        for (;;) {
            dir = fs::temp_directory_path() / ("qv-gzip-pipe-" + std::to_string(rd()) + std::to_string(rd()));
            if (fs::create_directory(dir))
                break;
        }
        path = dir / "match.replay.gz";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The owner's side: a file, a compressor over it and the header.
    void open()
    {
        file.open(path, std::ios::binary);
        ASSERT_TRUE(file.good());
        compressor = vorl::GZipCompressor::create([this](const uint8_t* bytes, size_t n) {
            file.write(reinterpret_cast<const char*>(bytes), std::streamsize(n));
        });
        ASSERT_TRUE(compressor->write(kHeader.data(), kHeader.size()));
    }
    void close()
    {
        ASSERT_TRUE(compressor->finish());
        compressor.reset();
        file.close();
        ASSERT_TRUE(file.good());
    }

    int run(const std::string& command) { return std::system(command.c_str()); }

    static std::string readAll(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every frame of an inflated file after its header; expects a clean end.
    static std::vector<Bytes> framesOf(const std::string& inflated)
    {
        std::vector<Bytes> frames;
        EXPECT_EQ(inflated.substr(0, kHeader.size()), kHeader);
        std::istringstream in(inflated.substr(kHeader.size()));
        netutil::IStreamMsgPipe pipe(in);
        Bytes m;
        while (pipe.recv(m))
            frames.push_back(m);
        EXPECT_TRUE(pipe.atEndOfStream());
        EXPECT_FALSE(pipe.failed());
        return frames;
    }

    fs::path dir, path;
    std::ofstream file;
    std::unique_ptr<vorl::GZipCompressor> compressor;
    nettest::TestQueue queue;
};

TEST_F(GzipWriteMsgPipeTest, FilesPassGzipAndReadBackFrameForFrame)
{
    // Sizes around each varint length step, an empty message between others,
    // and ones much larger than the compressor's output area.
    const std::vector<Bytes> messages = {
        {},
        {0x42},
        historyLike(127, 1),
        historyLike(128, 2),
        historyLike(300, 3),
        {},
        historyLike(16384, 4),
        historyLike(70000, 5),
        historyLike(3u << 20, 6),
        {0, 0, 0},
    };
    open();
    {
        netutil::GzipWriteMsgPipe pipe(compressor);
        for (const Bytes& m : messages)
            ASSERT_TRUE(pipe.send(m));
        pipe.sendEndOfStream();
        EXPECT_FALSE(pipe.failed());
    }
    close();

    ASSERT_EQ(run("gzip -t '" + path.string() + "'"), 0);
    const fs::path plain = dir / "plain";
    ASSERT_EQ(run("zcat '" + path.string() + "' > '" + plain.string() + "'"), 0);
    const std::string inflated = readAll(plain);

    // The bytes themselves: header, then length and payload per message.
    std::string expected = kHeader;
    for (const Bytes& m : messages) {
        for (uint32_t n = uint32_t(m.size());; n >>= 7) {
            expected.push_back(char(n >= 0x80 ? (n & 0x7f) | 0x80 : n));
            if (n < 0x80)
                break;
        }
        expected.append(m.begin(), m.end());
    }
    ASSERT_EQ(inflated.size(), expected.size());
    EXPECT_TRUE(inflated == expected);
    // The two framings the format pins down exactly.
    EXPECT_EQ(uint8_t(inflated[4]), 0x00);  // the empty message
    const size_t at300 = kHeader.size() + 1 + (1 + 1) + (1 + 127) + (2 + 128);
    EXPECT_EQ(uint8_t(inflated[at300]), 0xAC);
    EXPECT_EQ(uint8_t(inflated[at300 + 1]), 0x02);

    EXPECT_EQ(framesOf(inflated), messages);

    // The loader's way: inflate in memory, then read the frames.
    std::string gz = readAll(path);
    Bytes packed(gz.begin(), gz.end()), unpacked;
    ASSERT_EQ(vorl::gunzipBuffer(packed, unpacked, size_t(1) << 30), expected.size());
    EXPECT_EQ(framesOf(std::string(unpacked.begin(), unpacked.end())), messages);
}

TEST_F(GzipWriteMsgPipeTest, TypedRecordsCrossAFile)
{
    open();
    {
        netutil::GzipWriteMsgPipe pipe(compressor);
        netutil::TrelProtoPipe typed(pipe);
        for (float f : {1.0f, 2.5f, -3.0f})
            ASSERT_TRUE(typed.send(ky::Vec3<float>{f, f * 2, f * 3}));
    }
    close();
    const std::string plain = (dir / "plain").string();
    ASSERT_EQ(run("zcat '" + path.string() + "' > '" + plain + "'"), 0);
    std::ifstream in(plain, std::ios::binary);
    char header[4];
    ASSERT_TRUE(in.read(header, 4));
    netutil::IStreamMsgPipe pipe(in);
    netutil::TrelProtoPipe typed(pipe);
    ky::Vec3<float> v{};
    for (float f : {1.0f, 2.5f, -3.0f}) {
        ASSERT_TRUE(typed.recv(v));
        EXPECT_EQ(v.x, f);
        EXPECT_EQ(v.z, f * 3);
    }
    EXPECT_FALSE(typed.recv(v));
    EXPECT_TRUE(pipe.atEndOfStream());
    EXPECT_FALSE(pipe.failed());
}

// Every way a send is refused, and what each leaves in the file.
TEST_F(GzipWriteMsgPipeTest, RefusedSendsReportFailureAndWriteNothing)
{
    enum class Cause { EndOfStream, FinishedCompressor, EmptySlot, Oversized };
    struct Case {
        const char* name;
        Cause cause;
        bool failsThePipe;
    };
    const Case cases[] = {
        {"after sendEndOfStream", Cause::EndOfStream, false},
        {"compressor finished under the pipe", Cause::FinishedCompressor, true},
        {"empty compressor slot", Cause::EmptySlot, false},
        {"message above the frame limit", Cause::Oversized, true},
    };
    const Bytes before = historyLike(50, 7), after = historyLike(60, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        std::unique_ptr<vorl::GZipCompressor> held;
        {
            // A cap of the test's own: an oversized message needs no 300 MiB.
            const uint32_t cap = 1000;
            netutil::GzipWriteMsgPipe pipe(compressor, cap);
            ASSERT_TRUE(pipe.send(before));
            switch (c.cause) {
            case Cause::EndOfStream:
                pipe.sendEndOfStream();
                break;
            case Cause::FinishedCompressor:
                ASSERT_TRUE(compressor->finish());
                break;
            case Cause::EmptySlot:
                held = std::move(compressor);
                break;
            case Cause::Oversized:
                EXPECT_FALSE(pipe.send(Bytes(cap + 1)));
                break;
            }
            EXPECT_FALSE(pipe.send(after));
            EXPECT_EQ(pipe.failed(), c.failsThePipe);
            // Through the typed pipe the refusal is reported too.
            netutil::TrelProtoPipe typed(pipe);
            EXPECT_FALSE(typed.send(ky::Vec3<float>{1, 2, 3}));
            if (c.cause == Cause::EmptySlot)
                compressor = std::move(held);
        }
        if (c.cause != Cause::FinishedCompressor) {
            ASSERT_TRUE(compressor->finish());
        }
        compressor.reset();
        file.close();
        std::string gz = readAll(path);
        Bytes packed(gz.begin(), gz.end()), unpacked;
        ASSERT_GT(vorl::gunzipBuffer(packed, unpacked, size_t(1) << 30), 0u);
        EXPECT_EQ(framesOf(std::string(unpacked.begin(), unpacked.end())), std::vector<Bytes>{before});
    }
}

TEST_F(GzipWriteMsgPipeTest, ReadinessIsSendableUntilTheEndAndNeverRecvable)
{
    open();
    netutil::GzipWriteMsgPipe pipe(compressor);
    int sendable = 0, recvable = 0;
    auto s = pipe.whenSendable([&] { ++sendable; }, queue);
    auto r = pipe.whenRecvable([&] { ++recvable; }, queue);
    queue.runPending();
    EXPECT_EQ(sendable, 1);
    EXPECT_EQ(recvable, 1);  // posted at once: nothing will ever come
    Bytes m{1};
    EXPECT_FALSE(pipe.recv(m));
    EXPECT_TRUE(pipe.atEndOfStream());

    pipe.sendEndOfStream();
    s->rearm();
    auto late = pipe.whenSendable([&] { ++sendable; }, queue);
    queue.runPending();
    EXPECT_EQ(sendable, 1);
    EXPECT_FALSE(pipe.failed());
    close();
}

}  // namespace
