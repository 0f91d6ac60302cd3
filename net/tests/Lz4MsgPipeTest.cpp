#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <lz4.h>
#include <random>
#include <string>

#include "cmake/TestPaths.h"
#include "net/Lz4MsgPipe.h"
#include "net/NetLimits.h"
#include "net/tests/PipePair.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace {

using nettest::PipePair;
using Bytes = std::vector<uint8_t>;

Bytes historyLike(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out;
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

TEST(Lz4MsgPipe, RawBelowTenBytesCompressedFromTen)
{
    for (size_t n : {0, 1, 9, 10, 11, 300, 5000}) {
        PipePair pair;
        net::Lz4MsgPipe out(pair.first());
        net::Lz4MsgPipe in(pair.second());
        Bytes message = historyLike(n, uint32_t(n));
        ASSERT_TRUE(out.send(message));
        Bytes wire;
        ASSERT_TRUE(pair.second().recv(wire));
        if (n < 10) {
            EXPECT_EQ(wire, message);
        } else {
            trelproto::Reader r(wire.data(), wire.size());
            EXPECT_EQ(trelproto::readVarUInt32(r), n);
            EXPECT_GE(wire.size(), 11u);
        }
        pair.inject(1, wire);
        Bytes got;
        ASSERT_TRUE(in.recv(got));
        EXPECT_EQ(got, message) << n;
    }
}

// One pipe pair and one result vector for a run of sizes that grow, shrink
// and cross the raw threshold: the scratch buffers each direction reuses must
// never leak bytes of an earlier message into a later one.
TEST(Lz4MsgPipe, ReusedBuffersCarryNothingOver)
{
    PipePair pair;
    net::Lz4MsgPipe out(pair.first());
    net::Lz4MsgPipe in(pair.second());
    Bytes got;
    uint32_t seed = 0;
    for (size_t n : {5000, 300, 5000, 9, 10, 0, 70000, 11, 70000, 1}) {
        Bytes message = historyLike(n, ++seed);
        ASSERT_TRUE(out.send(message));
        ASSERT_TRUE(in.recv(got)) << n;
        EXPECT_EQ(got, message) << n;
    }
}

// Corrupt compressed messages: recv false and this pipe failed, while the
// inner pipe itself is fine.
TEST(Lz4MsgPipe, CorruptOrLyingMessagesFailThePipe)
{
    Bytes good;
    {
        PipePair pair;
        net::Lz4MsgPipe out(pair.first());
        ASSERT_TRUE(out.send(historyLike(100, 1)));
        ASSERT_TRUE(pair.second().recv(good));
    }
    Bytes shortBlock = good;
    shortBlock.resize(good.size() - 3);
    Bytes biggerSize = good;
    biggerSize[0] = 101;  // states more than the block holds
    Bytes garbage(20, 0xff);
    Bytes hugeSize = {0xff, 0xff, 0xff, 0xff, 0x0f, 0, 0, 0, 0, 0, 0};
    Bytes badVarint = {0xff, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0, 0, 0};
    for (const Bytes& bad : {shortBlock, biggerSize, garbage, hugeSize, badVarint}) {
        PipePair pair;
        net::Lz4MsgPipe in(pair.second());
        pair.inject(1, bad);
        pair.inject(1, {1, 2});
        Bytes got{9};
        EXPECT_FALSE(in.recv(got));
        EXPECT_TRUE(in.failed());
        EXPECT_FALSE(pair.second().failed());
        EXPECT_FALSE(in.recv(got));  // stays failed
        EXPECT_EQ(got, Bytes{9});
    }
}

// Every message of the stack above may cross, up to the frame cap (a mod
// bundle at its largest): a compressible 40 MiB message and a real block that
// states the cap both arrive whole. A block that states one byte more is
// refused before anything is sized from it, though its claim is fair for its
// length (LZ4 packs zeros about 255-fold).
TEST(Lz4MsgPipe, MessagesUpToTheFrameCapCrossAndLargerClaimsAreRefused)
{
    {
        PipePair pair;
        net::Lz4MsgPipe out(pair.first()), in(pair.second());
        Bytes large = historyLike(size_t(40) << 20, 7);
        ASSERT_TRUE(out.send(large));
        Bytes got;
        ASSERT_TRUE(in.recv(got));
        EXPECT_TRUE(got == large);
        // The next small message still arrives, and the pipe has not kept a
        // buffer of the large one's size.
        ASSERT_TRUE(out.send(historyLike(300, 8)));
        ASSERT_TRUE(in.recv(got));
        EXPECT_EQ(got, historyLike(300, 8));
    }
    auto blockOfZeros = [](uint32_t n, uint32_t stated) {
        Bytes zeros(n, 0);
        Bytes block(size_t(LZ4_compressBound(int(zeros.size()))));
        int packed = LZ4_compress_default(reinterpret_cast<const char*>(zeros.data()),
                                          reinterpret_cast<char*>(block.data()), int(zeros.size()), int(block.size()));
        Bytes message;
        trelproto::writeVarUInt32(message, stated);
        if (packed > 0)
            message.insert(message.end(), block.begin(), block.begin() + packed);
        return message;
    };
    constexpr uint32_t kCap = net::kMaxMessageBytes;
    {
        PipePair pair;
        net::Lz4MsgPipe in(pair.second());
        pair.inject(1, blockOfZeros(kCap, kCap));
        Bytes got;
        ASSERT_TRUE(in.recv(got));
        EXPECT_EQ(got.size(), kCap);
        EXPECT_FALSE(in.failed());
    }
    {
        Bytes lying = blockOfZeros(kCap + 1, kCap + 1);
        PipePair pair;
        net::Lz4MsgPipe in(pair.second());
        pair.inject(1, lying);
        Bytes got{9};
        EXPECT_FALSE(in.recv(got));
        EXPECT_TRUE(in.failed());
        EXPECT_FALSE(pair.second().failed());
        EXPECT_EQ(got, Bytes{9});
    }
}

TEST(Lz4MsgPipe, EndAndRefusalsAreTheInnerPipes)
{
    PipePair pair(0);
    net::Lz4MsgPipe out(pair.first());
    EXPECT_FALSE(out.send(historyLike(50, 2)));
    EXPECT_FALSE(out.failed());
    pair.setCapacity(5);
    out.sendEndOfStream();
    net::Lz4MsgPipe in(pair.second());
    EXPECT_TRUE(in.atEndOfStream());
}

// Frames of our LZ4 messages go to an independent implementation and back.
TEST(Lz4MsgPipe, InteroperatesWithPythonLz4)
{
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3";
    auto dir = std::filesystem::temp_directory_path() /
               ("lz4peer-" + std::to_string(std::random_device{}()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::vector<Bytes> sent = {{}, {1, 2, 3}, historyLike(10, 3), historyLike(4096, 4), historyLike(70000, 5)};
    {
        PipePair pair;
        net::Lz4MsgPipe out(pair.first());
        Bytes file;
        for (const Bytes& m : sent) {
            ASSERT_TRUE(out.send(m));
            Bytes wire;
            ASSERT_TRUE(pair.second().recv(wire));
            trelproto::writeVarUInt32(file, uint32_t(wire.size()));
            file.insert(file.end(), wire.begin(), wire.end());
        }
        std::ofstream(dir / "ours.bin", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    }
    std::string cmd = "/usr/bin/python3 " + qvtest::testData() + "/lz4_peer.py '" + (dir / "ours.bin").string() + "' '" +
                      (dir / "theirs.bin").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(dir / "theirs.bin", std::ios::binary);
    Bytes back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);

    trelproto::Reader r(back.data(), back.size());
    for (const Bytes& m : sent) {
        uint32_t n = trelproto::readVarUInt32(r);
        ASSERT_EQ(n, m.size());
        EXPECT_EQ(Bytes(back.begin() + r.pos, back.begin() + r.pos + n), m);
        r.pos += n;
    }
    // Then the peer's own blocks, decoded by our pipe.
    PipePair pair;
    net::Lz4MsgPipe in(pair.second());
    int theirs = 0;
    while (r.remaining() > 0) {
        uint32_t n = trelproto::readVarUInt32(r);
        pair.inject(1, Bytes(back.begin() + r.pos, back.begin() + r.pos + n));
        r.pos += n;
        Bytes got;
        ASSERT_TRUE(in.recv(got));
        EXPECT_GT(got.size(), 10u);
        ++theirs;
    }
    EXPECT_EQ(theirs, 2);
}

}  // namespace
