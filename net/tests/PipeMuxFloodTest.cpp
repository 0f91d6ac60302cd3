// A peer that floods a multiplexer channel: the receiver holds a bounded
// amount, leaves the rest to the pipe beneath (TCP, on a socket), loses
// nothing once the reader catches up, and lets the other connections on its
// task queue take turns. Before, 4 GiB sent into a channel nobody read took
// the receiver to 4.1 GiB, and a healthy connection on the same queue waited
// seconds.
#include <gtest/gtest.h>

#include "ky/WhenHandle.h"
#include "net/NetLimits.h"
#include "net/PipeMux.h"
#include "net/tests/PipePair.h"

namespace {

using nettest::ManualQueue;
using nettest::PipePair;
using Bytes = std::vector<uint8_t>;
namespace limits = net::limits;

constexpr size_t kChunkBytes = 64 << 10;

Bytes chunk(uint32_t index)
{
    Bytes b(kChunkBytes, uint8_t(index * 7));
    for (int i = 0; i < 4; ++i)
        b[size_t(i)] = uint8_t(index >> (8 * i));
    return b;
}

uint32_t indexOf(const Bytes& b)
{
    return b.size() < 4 ? ~0u : uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The most a multiplexer may hold: the bound, reached by one last message.
constexpr size_t kHeldAtMost = limits::kMuxUnreadBytes + kChunkBytes + limits::kMuxUnreadEntryBytes;

TEST(PipeMuxFlood, ChannelNobodyReadsIsHeldAtTheBoundAndLosesNothing)
{
    PipePair pipes;
    ManualQueue queue;
    net::PipeMux a(pipes.first(), queue);
    net::PipeMux b(pipes.second(), queue);
    auto flood = a.openChannel();
    auto sink = b.acceptChannel(flood->id());
    queue.runAll();

    constexpr uint32_t kChunks = 1024;  // 64 MiB
    for (uint32_t i = 0; i < kChunks; ++i)
        ASSERT_TRUE(flood->send(chunk(i)));
    queue.runAll();
    EXPECT_GE(b.unreadBytes(), limits::kMuxUnreadBytes);
    EXPECT_LE(b.unreadBytes(), kHeldAtMost);
    EXPECT_GT(pipes.queued(1), kChunks / 2) << "the rest waits in the pipe beneath";

    // The reader catches up: every message arrives, in order, and the held
    // amount never passes the bound on the way.
    uint32_t next = 0;
    Bytes got;
    for (int round = 0; round < 100000 && next < kChunks; ++round) {
        while (sink->recv(got)) {
            ASSERT_EQ(indexOf(got), next);
            ASSERT_EQ(got, chunk(next));
            ++next;
        }
        queue.runAll();
        ASSERT_LE(b.unreadBytes(), kHeldAtMost);
    }
    EXPECT_EQ(next, kChunks);
    EXPECT_EQ(b.unreadBytes(), 0u);
    EXPECT_EQ(pipes.queued(1), 0u);
}

TEST(PipeMuxFlood, EmptyMessagesCountAgainstTheBound)
{
    PipePair pipes;
    ManualQueue queue;
    net::PipeMux a(pipes.first(), queue);
    net::PipeMux b(pipes.second(), queue);
    auto flood = a.openChannel();
    auto sink = b.acceptChannel(flood->id());
    queue.runAll();
    constexpr size_t kMessages = 200000;
    for (size_t i = 0; i < kMessages; ++i)
        ASSERT_TRUE(flood->send({}));
    queue.runAll();
    size_t heldMessages = b.unreadBytes() / limits::kMuxUnreadEntryBytes;
    EXPECT_LE(heldMessages, limits::kMuxUnreadBytes / limits::kMuxUnreadEntryBytes + 1);
    EXPECT_GT(pipes.queued(1), 0u);
    size_t got = 0;
    Bytes m;
    for (int round = 0; round < 100000 && got < kMessages; ++round) {
        while (sink->recv(m))
            ++got;
        queue.runAll();
    }
    EXPECT_EQ(got, kMessages);
}

TEST(PipeMuxFlood, DataForADestroyedChannelIsNotHeld)
{
    PipePair pipes;
    ManualQueue queue;
    net::PipeMux a(pipes.first(), queue);
    net::PipeMux b(pipes.second(), queue);
    auto flood = a.openChannel();
    auto other = a.openChannel();
    auto sink = b.acceptChannel(flood->id());
    auto otherSink = b.acceptChannel(other->id());
    queue.runAll();
    ASSERT_TRUE(flood->send(chunk(0)));
    queue.runAll();
    EXPECT_GT(b.unreadBytes(), 0u);
    sink.reset();  // its unread message goes with it
    EXPECT_EQ(b.unreadBytes(), 0u);
    for (uint32_t i = 0; i < 200; ++i)  // 12.5 MiB at a channel with no reader
        ASSERT_TRUE(flood->send(chunk(i)));
    ASSERT_TRUE(other->send({1, 2, 3}));
    queue.runAll();
    EXPECT_EQ(b.unreadBytes(), 3 + limits::kMuxUnreadEntryBytes);
    Bytes got;
    ASSERT_TRUE(otherSink->recv(got));
    EXPECT_EQ(got, (Bytes{1, 2, 3}));
}

// Two connections on one queue, as every client of a server shares
// "NetworkThread": one peer streams 32 MiB that its reader takes as fast as
// it comes, the other sends one message. The second is delivered after a
// pass or two of the first, not after all of it.
TEST(PipeMuxFlood, ConnectionsOnOneQueueTakeTurns)
{
    ManualQueue queue;
    PipePair busyPipes, calmPipes;
    net::PipeMux busyA(busyPipes.first(), queue), busyB(busyPipes.second(), queue);
    net::PipeMux calmA(calmPipes.first(), queue), calmB(calmPipes.second(), queue);
    auto busy = busyA.openChannel();
    auto busySink = busyB.acceptChannel(busy->id());
    auto calm = calmA.openChannel();
    auto calmSink = calmB.acceptChannel(calm->id());
    queue.runAll();

    size_t busyTaken = 0;
    Bytes got;
    auto busyWait = busySink->whenRecvable([&] {
        while (busySink->recv(got))
            ++busyTaken;
    }, queue);
    size_t busyTakenWhenCalmArrived = ~size_t(0);
    auto calmWait = calmSink->whenRecvable([&] {
        Bytes m;
        if (calmSink->recv(m))
            busyTakenWhenCalmArrived = busyPipes.sendCalls(0) - busyPipes.queued(1);
    }, queue);

    constexpr uint32_t kChunks = 512;
    for (uint32_t i = 0; i < kChunks; ++i)
        ASSERT_TRUE(busy->send(chunk(i)));
    ASSERT_TRUE(calm->send({42}));
    // Busy's reader re-arms itself on every wake-up until the stream is taken.
    for (int round = 0; round < 100000 && busyTaken < kChunks; ++round) {
        queue.runAll();
        busyWait->rearm();
    }
    EXPECT_EQ(busyTaken, kChunks);
    ASSERT_NE(busyTakenWhenCalmArrived, ~size_t(0));
    // Messages the busy multiplexer had taken from its pipe by then (the
    // control headers count too): a few passes, never the whole stream.
    EXPECT_LE(busyTakenWhenCalmArrived, 8u);
}

}  // namespace
