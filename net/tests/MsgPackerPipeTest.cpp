/*
 * Checks how a packer pipe joins small messages into packs for the pipe beneath and splits them
 * again on receipt. Sends gather in the outgoing pack until a flush, the size threshold or the end
 * of the stream pushes it down. The cases cover the exact bytes, a refusing inner pipe, malformed
 * input and a stack with compression. Notices run only when a test drains its manual queue, so
 * each step is deterministic.
 */
#include <gtest/gtest.h>

#include "net/Lz4MsgPipe.h"
#include "net/MsgPackerPipe.h"
#include "net/tests/PipePair.h"

namespace {

using nettest::ManualQueue;
using nettest::PipePair;
using Bytes = std::vector<uint8_t>;

TEST(MsgPackerPipe, PacksEntriesExactlyAndUnpacksInOrder)
{
    PipePair pair;
    ManualQueue queue;
    net::MsgPackerPipe out(pair.first(), queue);
    net::MsgPackerPipe in(pair.second(), queue);
    Bytes a(10, 0xA1), c(300, 0xC3);
    ASSERT_TRUE(out.send(a));
    ASSERT_TRUE(out.send({}));
    ASSERT_TRUE(out.send(c));
    EXPECT_EQ(pair.queued(1), 0u);
    out.flush();
    ASSERT_EQ(pair.queued(1), 1u);

    Bytes wire;
    ASSERT_TRUE(pair.second().recv(wire));
    // Each entry is a varint length, then its bytes. 300 takes two: its low seven bits, 0x2C, with
    // the continuation bit give 0xAC, then 300 >> 7 gives 0x02.
    Bytes expected = {0x0A};
    expected.insert(expected.end(), a.begin(), a.end());
    expected.push_back(0x00);
    expected.push_back(0xAC);
    expected.push_back(0x02);
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(wire, expected);

    pair.inject(1, {});  // an empty pack is skipped
    pair.inject(1, wire);
    Bytes got;
    ASSERT_TRUE(in.recv(got));
    EXPECT_EQ(got, a);
    ASSERT_TRUE(in.recv(got));
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(in.recv(got));
    EXPECT_EQ(got, c);
    // Three entries, three messages: an empty entry is delivered as an empty message, while the
    // empty pack yields none.
    EXPECT_FALSE(in.recv(got));
}

TEST(MsgPackerPipe, FlushesAtFourKilobytes)
{
    PipePair pair;
    ManualQueue queue;
    net::MsgPackerPipe out(pair.first(), queue);
    // 2 varint bytes + 4093 bytes = 4095: waits.
    ASSERT_TRUE(out.send(Bytes(4093, 1)));
    EXPECT_EQ(pair.queued(1), 0u);
    ASSERT_TRUE(out.send({}));  // 4096: goes at once
    EXPECT_EQ(pair.queued(1), 1u);
}

TEST(MsgPackerPipe, RefusedPackHoldsSendsUntilTheInnerPipeTakesIt)
{
    PipePair pair(0);
    ManualQueue queue;
    net::MsgPackerPipe out(pair.first(), queue);
    int sendable = 0;
    auto h = out.whenSendable([&] { ++sendable; }, queue);
    queue.runAll();
    EXPECT_EQ(sendable, 1);
    ASSERT_TRUE(out.send({1}));
    out.flush();  // refused: the pack waits
    h->rearm();
    // A refused send keeps nothing, so the caller must offer the message again, as happens below
    // once capacity returns.
    EXPECT_FALSE(out.send({2}));
    queue.runAll();
    EXPECT_EQ(sendable, 1);
    pair.setCapacity(10);
    queue.runAll();  // the inner pipe's notice retries the flush
    EXPECT_EQ(sendable, 2);
    EXPECT_EQ(pair.queued(1), 1u);
    EXPECT_TRUE(out.send({2}));
    out.sendEndOfStream();
    out.flush();  // the end goes once
    net::MsgPackerPipe in(pair.second(), queue);
    Bytes got;
    ASSERT_TRUE(in.recv(got));
    ASSERT_TRUE(in.recv(got));
    EXPECT_EQ(got, Bytes{2});
    EXPECT_FALSE(in.recv(got));
    EXPECT_TRUE(in.atEndOfStream());
    EXPECT_DEATH(out.send({3}), "send after end of stream");
}

TEST(MsgPackerPipe, MalformedPacksFailThePipe)
{
    // Nine varint bytes carry 63 bits, leaving the tenth room for one. The last case is a valid
    // varint, but adding it to the read offset 10 would wrap to 9 and slip past a naive bounds
    // check.
    const Bytes cases[] = {
        {0x05, 1, 2},                   // length past the end of the pack
        {0x80},                         // varint cut short
        {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // tenth byte over 1
        {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},  // 2^64-1 bytes claimed
    };
    for (const Bytes& bad : cases) {
        PipePair pair;
        ManualQueue queue;
        net::MsgPackerPipe in(pair.second(), queue);
        int woke = 0;
        auto h = in.whenRecvable([&] { ++woke; }, queue);
        pair.inject(1, bad);
        queue.runAll();
        Bytes got;
        EXPECT_FALSE(in.recv(got));
        EXPECT_TRUE(in.failed());
        // Failure is sticky: a later receive must not resume inside the bad pack.
        EXPECT_FALSE(in.recv(got));
    }
}

// The history stack: packer over LZ4 over a pipe, both directions.
TEST(MsgPackerPipe, OverLz4RoundTrips)
{
    PipePair pair;
    ManualQueue queue;
    net::Lz4MsgPipe lzOut(pair.first()), lzIn(pair.second());
    net::MsgPackerPipe out(lzOut, queue), in(lzIn, queue);
    std::vector<Bytes> sent;
    for (int i = 0; i < 500; ++i)
        sent.push_back(Bytes(size_t(i % 37), uint8_t(i)));
    for (const Bytes& m : sent)
        ASSERT_TRUE(out.send(m));
    // The entries total 9329 bytes with their lengths, so full packs leave a partial one behind.
    // No flush is called, so ending the stream must push it out first.
    out.sendEndOfStream();
    Bytes got;
    for (const Bytes& m : sent) {
        ASSERT_TRUE(in.recv(got));
        ASSERT_EQ(got, m);
    }
    EXPECT_FALSE(in.recv(got));
    EXPECT_TRUE(in.atEndOfStream());
}

}  // namespace
