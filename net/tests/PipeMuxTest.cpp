#include <gtest/gtest.h>

#include "ky/WhenHandle.h"
#include "net/PipeMux.h"
#include "net/tests/PipePair.h"

namespace {

using nettest::ManualQueue;
using nettest::PipePair;
using Bytes = std::vector<uint8_t>;

struct MuxPair {
    PipePair pipes;
    ManualQueue queue;
    net::PipeMux a{pipes.first(), queue};
    net::PipeMux b{pipes.second(), queue};
    void run() { queue.runAll(); }
};

TEST(PipeMux, OpenAcceptDataBothWaysWithExactHeaders)
{
    MuxPair m;
    auto ca = m.a.openChannel();
    EXPECT_EQ(ca->id(), 0u);
    auto cb = m.b.acceptChannel(ca->id());
    ASSERT_TRUE(cb);
    EXPECT_EQ(cb->id(), 1u);
    EXPECT_FALSE(m.b.acceptChannel(0));  // a second accept
    EXPECT_FALSE(m.b.acceptChannel(3));  // an odd id
    m.run();
    EXPECT_TRUE(ca->send({7, 8}));
    EXPECT_TRUE(cb->send({}));
    m.run();
    Bytes got;
    ASSERT_TRUE(cb->recv(got));
    EXPECT_EQ(got, (Bytes{7, 8}));
    ASSERT_TRUE(ca->recv(got));
    EXPECT_TRUE(got.empty());

    // Both opening at once never collide: each side's opens are even locally.
    auto a2 = m.a.openChannel();
    auto b2 = m.b.openChannel();
    EXPECT_EQ(a2->id(), 2u);
    EXPECT_EQ(b2->id(), 0u);
}

TEST(PipeMux, WireHeadersAreIdTimesEightPlusKind)
{
    PipePair pipes;
    ManualQueue queue;
    net::PipeMux a(pipes.first(), queue);
    queue.runAll();
    auto c0 = a.openChannel();
    auto c2 = a.openChannel();
    Bytes m;
    ASSERT_TRUE(pipes.second().recv(m));
    EXPECT_EQ(m, (Bytes{0x00}));  // open 0
    ASSERT_TRUE(pipes.second().recv(m));
    EXPECT_EQ(m, (Bytes{0x10}));  // open 2
    pipes.inject(0, {0x08 | 0});  // peer opens its 1 back to our 0... as slot 0
    queue.runAll();
    EXPECT_TRUE(c0->send({0xAB}));
    ASSERT_TRUE(pipes.second().recv(m));
    EXPECT_EQ(m, (Bytes{0x01, 0xAB}));
    c0->sendEndOfStream();
    ASSERT_TRUE(pipes.second().recv(m));
    EXPECT_EQ(m, (Bytes{0x02}));
    c0.reset();
    ASSERT_TRUE(pipes.second().recv(m));
    EXPECT_EQ(m, (Bytes{0x03}));
    // Slot 0 is still held until the peer's close arrives.
    auto c4 = a.openChannel();
    EXPECT_EQ(c4->id(), 4u);
    pipes.inject(0, {0x08 | 3});
    queue.runAll();
    auto reused = a.openChannel();
    EXPECT_EQ(reused->id(), 0u);
}

TEST(PipeMux, AcceptBeforeOpenArrivesAndDataBeforeOurOpenIsDropped)
{
    PipePair pipes;
    ManualQueue queue;
    net::PipeMux b(pipes.second(), queue);
    queue.runAll();
    // Data for a slot we have not opened: dropped silently.
    pipes.inject(1, {0x01, 0x55});
    queue.runAll();
    auto c = b.acceptChannel(0);
    ASSERT_TRUE(c);
    int sendable = 0;
    auto h = c->whenSendable([&] { ++sendable; }, queue);
    queue.runAll();
    EXPECT_EQ(sendable, 0);
    pipes.inject(1, {0x00});
    queue.runAll();
    EXPECT_EQ(sendable, 1);
    Bytes m;
    EXPECT_FALSE(c->recv(m));
}

TEST(PipeMux, DataAfterPeerEndIsDroppedAndEndIsReported)
{
    MuxPair m;
    auto ca = m.a.openChannel();
    auto cb = m.b.acceptChannel(0);
    m.run();
    ca->sendEndOfStream();
    EXPECT_TRUE(ca->send({1}));  // still sendable on the wire; the peer drops it
    m.run();
    Bytes got;
    EXPECT_FALSE(cb->recv(got));
    EXPECT_TRUE(cb->atEndOfStream());
    EXPECT_FALSE(cb->failed());
}

TEST(PipeMux, InnerRefusalStallsEveryChannelUntilSendable)
{
    PipePair pipes(3);
    ManualQueue queue;
    net::PipeMux a(pipes.first(), queue);
    net::PipeMux b(pipes.second(), queue);
    auto ca = a.openChannel();
    auto cb = b.acceptChannel(0);
    queue.runAll();
    int fired = 0;
    auto h = ca->whenSendable([&] { ++fired; }, queue);
    queue.runAll();
    EXPECT_EQ(fired, 1);
    h->rearm();
    int sent = 0;
    while (ca->send({1}))
        ++sent;
    EXPECT_GT(sent, 0);
    EXPECT_FALSE(ca->send({1}));
    Bytes got;
    queue.runAll();  // b pulls everything, freeing room
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(ca->send({2}));
    queue.runAll();
    int received = 0;
    while (cb->recv(got))
        ++received;
    EXPECT_EQ(received, sent + 1);
}

TEST(PipeMux, InnerEndOrFailureFailsEveryChannel)
{
    MuxPair m;
    auto ca = m.a.openChannel();
    auto cb = m.b.acceptChannel(0);
    m.run();
    EXPECT_TRUE(ca->send({9}));
    m.run();
    m.pipes.first().sendEndOfStream();
    m.run();
    EXPECT_TRUE(cb->failed());
    EXPECT_FALSE(cb->atEndOfStream());  // a message is still queued
    Bytes got;
    ASSERT_TRUE(cb->recv(got));
    EXPECT_TRUE(cb->atEndOfStream());
    EXPECT_FALSE(cb->send({1}));
}

// Hostile or broken peers: an empty message, a truncated varint, a fifth
// varint byte above 15, an open far beyond any sane channel count.
TEST(PipeMux, BadHeadersFailTheChannelsAndStopReading)
{
    const Bytes cases[] = {
        {},
        {0x80},
        {0xff, 0xff, 0xff, 0xff, 0x1f},
        {0x80, 0x80, 0x80, 0x40},  // open of id 2^25: would size a huge slot table
    };
    for (const Bytes& bad : cases) {
        PipePair pipes;
        ManualQueue queue;
        net::PipeMux b(pipes.second(), queue);
        auto c = b.acceptChannel(0);
        pipes.inject(1, {0x00});
        pipes.inject(1, bad);
        pipes.inject(1, {0x01, 0x42});  // after the bad one: never read
        queue.runAll();
        EXPECT_TRUE(c->failed()) << bad.size();
        EXPECT_TRUE(c->atEndOfStream());
        EXPECT_EQ(pipes.queued(1), 1u);
        EXPECT_FALSE(c->send({1}));
    }
}

TEST(PipeMux, OrphanedChannelMayBeDestroyed)
{
    PipePair pipes;
    ManualQueue queue;
    auto mux = std::make_unique<net::PipeMux>(pipes.first(), queue);
    auto c = mux->openChannel();
    mux.reset();
    queue.runAll();
    EXPECT_DEATH(c->send({1}), "send\\(\\) called on orphaned channel");
    c.reset();
}

}  // namespace
