// Message framing over real loopback TCP: two pipes in one process, or one
// pipe against a raw socket to check the bytes on the wire.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ky/FakeAlarmClock.h"
#include "ky/WhenHandle.h"
#include "net/SocketFactory.h"
#include "net/SocketMsgPipe.h"
#include "net/tests/NetTestUtil.h"

using namespace net;
using nettest::kLoopback;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 131 + i / 251);
    return b;
}

// A cap of the tests' own, so that the prefixes at and past it are fixed bytes.
constexpr uint32_t kTestCap = 64u << 20;

class SocketMsgPipeTest : public ::testing::Test {
protected:
    void SetUp() override { connectPair(client, server); }

    void connectPair(ky::Ref<Socket>& c, ky::Ref<Socket>& s)
    {
        auto listener = factory->createSocket(Protocol::TCP);
        listener->setBlocking(false);
        ASSERT_EQ(listener->bind(kLoopback, 0), BindResult::Worked);
        listener->listen(8);
        uint32_t address;
        uint16_t port;
        listener->localAddress(address, port);
        c = factory->createSocket(Protocol::TCP);
        c->setBlocking(false);
        ConnectResult r = c->connect(kLoopback, port);
        ASSERT_TRUE(r == ConnectResult::InProgress || r == ConnectResult::Worked);
        // Callbacks already posted run even after their handle is gone, so
        // they write only into state they share.
        struct Progress {
            ky::Ref<Socket> accepted;
            ConnectResult connected = ConnectResult::Invalid;
        };
        auto progress = std::make_shared<Progress>();
        auto acceptWait = listener->whenRecvable([progress, listener] {
            uint32_t a;
            uint16_t p;
            if (!progress->accepted)
                progress->accepted = listener->accept(a, p);
        }, queue);
        while (!progress->accepted) {
            ASSERT_TRUE(queue.runOne());
            acceptWait->rearm();
        }
        s = progress->accepted;
        s->setBlocking(false);
        auto connectWait = c->whenConnected([progress](ConnectResult cr) { progress->connected = cr; }, queue);
        while (progress->connected == ConnectResult::Invalid)
            ASSERT_TRUE(queue.runOne());
        ASSERT_EQ(progress->connected, ConnectResult::Worked);
        queue.clear();
    }

    // Runs queued work until the pipe takes the message.
    void sendWhenReady(SocketMsgPipe& pipe, const Bytes& m)
    {
        auto wait = pipe.whenSendable([] {}, queue);
        while (!pipe.send(m)) {
            ASSERT_FALSE(pipe.failed());
            ASSERT_TRUE(queue.runOne());
            wait->rearm();
        }
    }

    // Runs queued work until a message arrives; false at end or failure.
    bool recvOne(SocketMsgPipe& pipe, Bytes& out)
    {
        auto wait = pipe.whenRecvable([] {}, queue);
        while (!pipe.recv(out)) {
            if (pipe.failed() || pipe.atEndOfStream())
                return false;
            if (!queue.runOne())
                return false;
            wait->rearm();
        }
        return true;
    }

    // Reads from a raw socket until n bytes have come or it ends.
    Bytes rawRead(Socket& s, size_t n)
    {
        Bytes got;
        auto wait = s.whenRecvable([] {}, queue);
        uint8_t buf[4096];
        while (got.size() < n) {
            int r = s.recv(buf, sizeof buf);
            if (r == 0)
                break;
            if (r > 0) {
                got.insert(got.end(), buf, buf + r);
                continue;
            }
            if (!queue.runOne())
                break;
            wait->rearm();
        }
        return got;
    }

    void rawWrite(Socket& s, const Bytes& b)
    {
        size_t done = 0;
        while (done < b.size()) {
            int r = s.send(b.data() + done, int(b.size() - done));
            ASSERT_GT(r, 0);
            done += size_t(r);
        }
    }

    std::unique_ptr<SocketFactory> factory = createSocketFactory();
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    nettest::TestQueue queue;
    ky::Ref<Socket> client, server;
};

TEST_F(SocketMsgPipeTest, MessagesOfEverySizeArriveWholeAndInOrder)
{
    SocketMsgPipe a(client, *clock, queue);
    SocketMsgPipe b(server, *clock, queue);
    // 3 MiB runs far past the socket buffers: many would-blocks and reads.
    const std::vector<size_t> sizes = {0, 1, 127, 128, 2045, 2046, 16383, 16384, 0, 3u << 20, 5};
    // Sender and receiver run together: the big one cannot sit in the
    // socket buffers whole.
    auto sendWait = a.whenSendable([] {}, queue);
    auto recvWait = b.whenRecvable([] {}, queue);
    size_t sent = 0, received = 0;
    while (received < sizes.size()) {
        bool progress = false;
        while (sent < sizes.size() && a.send(pattern(sizes[sent]))) {
            ++sent;
            progress = true;
        }
        a.flush();
        Bytes got = {0xee};
        while (b.recv(got)) {
            ASSERT_LT(received, sizes.size());
            EXPECT_EQ(got, pattern(sizes[received])) << sizes[received];
            ++received;
            progress = true;
        }
        ASSERT_FALSE(a.failed() || b.failed() || b.atEndOfStream());
        if (!progress) {
            ASSERT_TRUE(queue.runOne());
            sendWait->rearm();
            recvWait->rearm();
        }
    }
    EXPECT_FALSE(a.failed());
    EXPECT_FALSE(b.failed());
    EXPECT_GT(a.takeBytesSent(), int64_t(3u << 20));
    EXPECT_EQ(a.takeBytesSent(), 0);
    EXPECT_GT(b.takeBytesReceived(), int64_t(3u << 20));
}

TEST_F(SocketMsgPipeTest, FramesAreTheVarintLengthThenTheBytes)
{
    SocketMsgPipe a(client, *clock, queue);
    struct Case {
        size_t size;
        Bytes prefix;
    };
    const std::vector<Case> cases = {
        {0, {0x00}}, {1, {0x01}}, {127, {0x7f}}, {128, {0x80, 0x01}}, {300, {0xac, 0x02}}, {16384, {0x80, 0x80, 0x01}},
    };
    Bytes expected;
    for (auto& c : cases) {
        sendWhenReady(a, pattern(c.size));
        expected.insert(expected.end(), c.prefix.begin(), c.prefix.end());
        Bytes body = pattern(c.size);
        expected.insert(expected.end(), body.begin(), body.end());
    }
    a.flush();
    EXPECT_EQ(rawRead(*server, expected.size()), expected);
}

TEST_F(SocketMsgPipeTest, SmallFramesWaitForTheAlarmAndAFullBufferGoesAtOnce)
{
    SocketMsgPipe a(client, *clock, queue);
    sendWhenReady(a, pattern(2044));  // 2 + 2044 = 2046 bytes: held
    ASSERT_TRUE(a.send(Bytes{}));     // 2047: still held
    EXPECT_EQ(a.takeBytesSent(), 0);
    clock->advance(SocketMsgPipe::kAutoflushSeconds);
    queue.runPending();
    EXPECT_EQ(a.takeBytesSent(), 2047);

    ASSERT_TRUE(a.send(pattern(2045)));  // 2 + 2045 + 1 = 2048 with the next
    EXPECT_EQ(a.takeBytesSent(), 0);
    ASSERT_TRUE(a.send(Bytes{}));
    EXPECT_EQ(a.takeBytesSent(), 2048);
    EXPECT_EQ(rawRead(*server, 4095).size(), 4095u);
}

TEST_F(SocketMsgPipeTest, BadLengthPrefixFailsThePipeAndClosesTheConnection)
{
    const std::vector<Bytes> prefixes = {
        {0x81, 0x80, 0x80, 0x20},        // the cap + 1
        {0xff, 0xff, 0xff, 0xff, 0x07},  // 2^31 - 1
        {0xff, 0xff, 0xff, 0xff, 0x1f},  // fifth byte above 15
        {0x80, 0x80, 0x80, 0x80, 0x80},  // a sixth byte would follow
    };
    for (const Bytes& prefix : prefixes) {
        ky::Ref<Socket> c, s;
        connectPair(c, s);
        SocketMsgPipe b(s, *clock, queue, kTestCap);
        bool woke = false;
        auto wait = b.whenRecvable([&] { woke = true; }, queue);
        Bytes frame = prefix;
        frame.insert(frame.end(), {1, 2, 3});
        rawWrite(*c, frame);
        Bytes got;
        EXPECT_FALSE(recvOne(b, got));
        EXPECT_TRUE(b.failed());
        EXPECT_FALSE(b.atEndOfStream());
        EXPECT_FALSE(b.send(Bytes{1}));
        queue.runPending();
        EXPECT_TRUE(woke);
        // The peer sees the connection go: orderly close or reset.
        bool gone = false;
        try {
            gone = rawRead(*c, 1).empty();
        } catch (const std::runtime_error&) {
            gone = true;
        }
        EXPECT_TRUE(gone);
        queue.clear();
    }
}

TEST_F(SocketMsgPipeTest, LargestAllowedPrefixIsNotRejected)
{
    SocketMsgPipe b(server, *clock, queue, kTestCap);
    rawWrite(*client, {0x80, 0x80, 0x80, 0x20, 'a', 'b'});  // exactly the cap
    client->shutdown(true, false);
    Bytes got;
    EXPECT_FALSE(recvOne(b, got));
    EXPECT_FALSE(b.failed());
    EXPECT_TRUE(b.atEndOfStream());
}

TEST_F(SocketMsgPipeTest, StreamCutInsideAFrameEndsAfterTheWholeFrames)
{
    const std::vector<Bytes> tails = {
        {0x05, 'a', 'b'},  // inside the payload
        {0x80},            // inside the length
    };
    for (const Bytes& tail : tails) {
        ky::Ref<Socket> c, s;
        connectPair(c, s);
        SocketMsgPipe b(s, *clock, queue);
        Bytes wire = {0x01, 'x', 0x00};
        wire.insert(wire.end(), tail.begin(), tail.end());
        rawWrite(*c, wire);
        c->shutdown(true, false);
        Bytes got;
        ASSERT_TRUE(recvOne(b, got));
        EXPECT_EQ(got, Bytes{'x'});
        ASSERT_TRUE(recvOne(b, got));
        EXPECT_EQ(got, Bytes{});
        EXPECT_FALSE(recvOne(b, got));
        EXPECT_TRUE(b.atEndOfStream());
        EXPECT_FALSE(b.failed());
        bool woke = false;
        auto wait = b.whenRecvable([&] { woke = true; }, queue);
        queue.runPending();
        EXPECT_TRUE(woke);
        queue.clear();
    }
}

TEST_F(SocketMsgPipeTest, EndOfStreamFollowsThePendingFramesToThePeer)
{
    SocketMsgPipe a(client, *clock, queue);
    SocketMsgPipe b(server, *clock, queue);
    sendWhenReady(a, pattern(10));
    ASSERT_TRUE(a.send(pattern(20)));
    a.sendEndOfStream();
    bool sendableAgain = false;
    auto wait = a.whenSendable([&] { sendableAgain = true; }, queue);
    Bytes got;
    ASSERT_TRUE(recvOne(b, got));
    EXPECT_EQ(got, pattern(10));
    ASSERT_TRUE(recvOne(b, got));
    EXPECT_EQ(got, pattern(20));
    EXPECT_FALSE(recvOne(b, got));
    EXPECT_TRUE(b.atEndOfStream());
    EXPECT_FALSE(b.failed());
    queue.runPending();
    EXPECT_FALSE(sendableAgain);

    // The other direction still works after a half close.
    sendWhenReady(b, pattern(7));
    b.flush();
    ASSERT_TRUE(recvOne(a, got));
    EXPECT_EQ(got, pattern(7));
}

TEST_F(SocketMsgPipeTest, PeerClosingIsEndOfStreamAndLateCallbacksAreHarmless)
{
    auto b = std::make_unique<SocketMsgPipe>(server, *clock, queue);
    {
        SocketMsgPipe a(client, *clock, queue);
        sendWhenReady(a, pattern(3));
        a.flush();
    }
    client->close();
    Bytes got;
    ASSERT_TRUE(recvOne(*b, got));
    EXPECT_EQ(got, pattern(3));
    EXPECT_FALSE(recvOne(*b, got));
    EXPECT_TRUE(b->atEndOfStream());
    EXPECT_FALSE(b->failed());

    // A pipe destroyed with callbacks and an alarm still pending.
    ky::Ref<Socket> c, s;
    connectPair(c, s);
    auto p = std::make_unique<SocketMsgPipe>(c, *clock, queue);
    sendWhenReady(*p, pattern(5));
    auto w = p->whenRecvable([] {}, queue);
    p.reset();
    clock->advance(1);
    queue.runPending();
    factory->sync();
    queue.runPending();
}

// A receiver that polls recv and registers only when it is about to wait:
// the pipe then skips the read after each message, and must still hear what
// comes later.
TEST_F(SocketMsgPipeTest, PollingReceiverHearsMessagesThatComeAfterASkippedRead)
{
    SocketMsgPipe b(server, *clock, queue);
    Bytes got;
    EXPECT_FALSE(b.recv(got));  // nothing yet: would block, no registration
    rawWrite(*client, {0x02, 'h', 'i'});
    // Poll until the bytes are there; the registration made on the first
    // miss is armed after that would-block read.
    std::unique_ptr<ky::WhenHandle> wait;
    while (!b.recv(got)) {
        if (!wait)
            wait = b.whenRecvable([] {}, queue);
        else
            wait->rearm();
        ASSERT_TRUE(queue.runOne());
    }
    EXPECT_EQ(got, (Bytes{'h', 'i'}));
    queue.runPending();

    // Now nothing is armed. A registration made after the next bytes came
    // fires at once, without a recv first.
    rawWrite(*client, {0x01, 'x'});
    bool woke = false;
    auto late = b.whenRecvable([&] { woke = true; }, queue);
    while (!woke)
        ASSERT_TRUE(queue.runOne());
    ASSERT_TRUE(b.recv(got));
    EXPECT_EQ(got, Bytes{'x'});

    // A re-arm with nothing there waits, and the next frame wakes it.
    woke = false;
    late->rearm();
    queue.runPending();
    EXPECT_FALSE(woke);
    rawWrite(*client, {0x01, 'y'});
    while (!woke)
        ASSERT_TRUE(queue.runOne());
    ASSERT_TRUE(b.recv(got));
    EXPECT_EQ(got, Bytes{'y'});
    EXPECT_FALSE(b.recv(got));
}

// A registration left armed while the receiver polls: a message the poll took
// does not use up the registration, and the next one still wakes it.
TEST_F(SocketMsgPipeTest, ArmedRegistrationStillWakesAfterAPollTookAMessage)
{
    SocketMsgPipe b(server, *clock, queue);
    bool woke = false;
    auto wait = b.whenRecvable([&] { woke = true; }, queue);
    Bytes got;
    EXPECT_FALSE(b.recv(got));
    rawWrite(*client, {0x01, 'a'});
    // The socket's readiness arrives as a task; polling first may take the
    // message before it runs.
    while (!b.recv(got))
        ASSERT_TRUE(queue.runOne());
    EXPECT_EQ(got, Bytes{'a'});
    queue.runPending();
    if (woke) {
        woke = false;
        wait->rearm();
        queue.runPending();
        EXPECT_FALSE(woke);
    }
    rawWrite(*client, {0x01, 'b'});
    while (!woke)
        ASSERT_TRUE(queue.runOne());
    ASSERT_TRUE(b.recv(got));
    EXPECT_EQ(got, Bytes{'b'});
}

// Frames that fill the read buffer exactly: the read after them is not
// skipped, and the frame after the burst arrives whether it was already there
// or comes later.
TEST_F(SocketMsgPipeTest, BurstThatFillsTheReadBufferExactlyIsFollowedByTheNextFrame)
{
    SocketMsgPipe b(server, *clock, queue);
    // Four frames of a 2-byte length and 4094 bytes: 16384 bytes in all.
    static_assert(4 * (2 + 4094) == SocketMsgPipe::kReadBytes);
    Bytes wire;
    for (int i = 0; i < 4; ++i) {
        Bytes m = pattern(4094);
        m[0] = uint8_t(i);
        wire.push_back(uint8_t(0x80 | (4094 & 0x7f)));
        wire.push_back(uint8_t(4094 >> 7));
        wire.insert(wire.end(), m.begin(), m.end());
    }
    ASSERT_EQ(wire.size(), size_t(SocketMsgPipe::kReadBytes));
    for (bool tailAlreadyThere : {true, false}) {
        rawWrite(*client, wire);
        if (tailAlreadyThere)
            rawWrite(*client, {0x01, 't'});
        std::unique_ptr<ky::WhenHandle> wait;
        Bytes got;
        for (int i = 0; i < 5; ++i) {
            if (i == 4 && !tailAlreadyThere)
                rawWrite(*client, {0x01, 't'});
            while (!b.recv(got)) {
                ASSERT_FALSE(b.failed());
                if (!wait)
                    wait = b.whenRecvable([] {}, queue);
                else
                    wait->rearm();
                ASSERT_TRUE(queue.runOne());
            }
            if (i < 4) {
                ASSERT_EQ(got.size(), 4094u);
                EXPECT_EQ(got[0], uint8_t(i));
            } else {
                EXPECT_EQ(got, Bytes{'t'});
            }
        }
        EXPECT_FALSE(b.recv(got));
        queue.runPending();
    }
}

// A frame split across reads by a would-block in the middle: the read that
// found nothing arms readiness, and the rest completes the frame.
TEST_F(SocketMsgPipeTest, FrameSplitByAWouldBlockCompletesWhenTheRestArrives)
{
    SocketMsgPipe b(server, *clock, queue);
    bool woke = false;
    auto wait = b.whenRecvable([&] { woke = true; }, queue);
    Bytes frame = {0x05, '1', '2'};
    rawWrite(*client, frame);
    Bytes got;
    // However the reads fall, the half frame gives no message and no wake-up.
    for (int i = 0; i < 3 && !b.recv(got); ++i) {
        factory->sync();
        queue.runPending();
    }
    EXPECT_FALSE(woke);
    EXPECT_FALSE(b.recv(got));
    rawWrite(*client, {'3', '4', '5'});
    while (!woke)
        ASSERT_TRUE(queue.runOne());
    ASSERT_TRUE(b.recv(got));
    EXPECT_EQ(got, (Bytes{'1', '2', '3', '4', '5'}));
}

}  // namespace

TEST_F(SocketMsgPipeTest, ARaisedCapTakesTheFramesAfterTheFirst)
{
    // As a server reads a login: a small cap for the first frame, the
    // ordinary one afterwards.
    SocketMsgPipe b(server, *clock, queue, 4);
    rawWrite(*client, {4, 'l', 'o', 'g', 'n'});
    Bytes got;
    ASSERT_TRUE(recvOne(b, got));
    EXPECT_EQ(got, (Bytes{'l', 'o', 'g', 'n'}));
    b.setMaxMessageBytes(kTestCap);
    Bytes big(5000, 7);
    Bytes frame = {0x88, 0x27};  // 5000
    frame.insert(frame.end(), big.begin(), big.end());
    rawWrite(*client, frame);
    ASSERT_TRUE(recvOne(b, got));
    EXPECT_EQ(got, big);

    // And a frame past the small cap fails the pipe before its bytes are kept.
    ky::Ref<Socket> c, s;
    connectPair(c, s);
    SocketMsgPipe small(s, *clock, queue, 4);
    rawWrite(*c, {5, 1, 2, 3, 4, 5});
    EXPECT_FALSE(recvOne(small, got));
    EXPECT_TRUE(small.failed());
    queue.clear();
}
