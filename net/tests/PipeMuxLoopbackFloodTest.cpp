// The flood of a channel nobody reads, over real loopback TCP: a peer sends
// 64 KiB data messages as fast as its socket takes them. The server's
// multiplexer stops reading at its bound, so the flooder's socket fills and
// blocks it (it gets a few MiB into TCP, not the 256 MiB it offers), another
// connection served by the same queue keeps echoing, and once the flood
// stops every message the flooder got out is still delivered.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ky/FakeAlarmClock.h"
#include "ky/WhenHandle.h"
#include "net/NetLimits.h"
#include "net/PipeMux.h"
#include "net/SocketFactory.h"
#include "net/SocketMsgPipe.h"
#include "net/tests/NetTestUtil.h"

using namespace net;
using nettest::kLoopback;

namespace {

constexpr size_t kChunk = 64 << 10;
constexpr uint64_t kOfferedBytes = uint64_t(256) << 20;

void putVarint(std::vector<uint8_t>& out, uint32_t v)
{
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// One socket frame holding one multiplexer message of channel 0.
std::vector<uint8_t> frame(uint32_t kind, size_t payloadBytes)
{
    std::vector<uint8_t> body;
    putVarint(body, kind);
    body.insert(body.end(), payloadBytes, 0xee);
    std::vector<uint8_t> out;
    putVarint(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool sendAll(Socket& s, const std::vector<uint8_t>& bytes)
{
    try {
        for (size_t at = 0; at < bytes.size();) {
            int n = s.send(bytes.data() + at, int(bytes.size() - at));
            if (n <= 0)
                return false;
            at += size_t(n);
        }
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// One end of a connection as the engine builds it: framing and a multiplexer.
struct Stack {
    ky::Ref<Socket> socket;
    std::unique_ptr<SocketMsgPipe> pipe;
    std::unique_ptr<PipeMux> mux;
    std::unique_ptr<PipeMuxChannel> channel;

    Stack(ky::Ref<Socket> s, ky::AlarmClock& clock, ky::TaskQueue& queue, bool opener) : socket(std::move(s))
    {
        socket->setBlocking(false);
        pipe = std::make_unique<SocketMsgPipe>(socket, clock, queue);
        mux = std::make_unique<PipeMux>(*pipe, queue);
        channel = opener ? mux->openChannel() : mux->acceptChannel(0);
    }
};

TEST(PipeMuxLoopbackFlood, TheFlooderIsHeldByTcpAndOthersAreServed)
{
    nettest::TestQueue queue;  // outlives the factory, which posts to it
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    std::unique_ptr<SocketFactory> factory = createSocketFactory();
    auto listener = factory->createSocket(Protocol::TCP);
    ASSERT_EQ(listener->bind(kLoopback, 0), BindResult::Worked);
    listener->listen(8);
    uint32_t address;
    uint16_t port;
    listener->localAddress(address, port);
    auto accept = [&] {
        uint32_t a;
        uint16_t p;
        return listener->accept(a, p);  // blocking: the connect has been made
    };

    auto flooder = factory->createSocket(Protocol::TCP);
    ASSERT_EQ(flooder->connect(kLoopback, port), ConnectResult::Worked);
    Stack floodServer(accept(), *clock, queue, false);

    auto healthySocket = factory->createSocket(Protocol::TCP);
    ASSERT_EQ(healthySocket->connect(kLoopback, port), ConnectResult::Worked);
    Stack healthyServer(accept(), *clock, queue, false);
    Stack healthyClient(healthySocket, *clock, queue, true);
    std::vector<uint8_t> m;
    auto echo = healthyServer.channel->whenRecvable([&] {}, queue);

    std::atomic<uint64_t> flooded{0};
    std::thread floodThread([&] {
        if (!sendAll(*flooder, frame(0, 0)))  // open
            return;
        const std::vector<uint8_t> chunk = frame(1, kChunk);
        while (flooded.load() < kOfferedBytes && sendAll(*flooder, chunk))
            flooded += chunk.size();
    });

    // The server reads until its bound, then leaves the rest to TCP.
    for (int i = 0; i < 100000 && floodServer.mux->unreadBytes() < limits::kMuxUnreadBytes; ++i) {
        ASSERT_TRUE(queue.runOne());
        floodServer.pipe->flush();
    }
    ASSERT_GE(floodServer.mux->unreadBytes(), limits::kMuxUnreadBytes);

    // The other connection on the same queue echoes round after round.
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> ping{uint8_t(round), 1, 2, 3};
        bool sent = false, answered = false;
        for (int i = 0; i < 100000 && !answered; ++i) {
            if (!sent && healthyClient.channel->send(ping))
                sent = true;
            while (healthyServer.channel->recv(m))
                EXPECT_TRUE(healthyServer.channel->send(m));
            // The clock is a fake: frames, the opens among them, go out here.
            healthyClient.pipe->flush();
            healthyServer.pipe->flush();
            std::vector<uint8_t> reply;
            if (healthyClient.channel->recv(reply)) {
                EXPECT_EQ(reply, ping);
                answered = true;
                break;
            }
            echo->rearm();
            ASSERT_TRUE(queue.runOne());
        }
        ASSERT_TRUE(answered) << "round " << round;
    }

    // Bounded: the bound plus the last message at the server, and what the
    // socket buffers hold in between. Unbounded, the flooder would have got
    // most of its 256 MiB through by now.
    EXPECT_LE(floodServer.mux->unreadBytes(), limits::kMuxUnreadBytes + kChunk + 64);
    EXPECT_LT(flooded.load(), uint64_t(64) << 20);

    // The flood stops; the reader catches up and gets every whole message.
    flooder->shutdown(true, false);
    floodThread.join();
    const uint64_t sentMessages = flooded.load() / (kChunk + 4);
    uint64_t received = 0;
    auto floodWait = floodServer.channel->whenRecvable([] {}, queue);
    for (int i = 0; i < 1000000 && !floodServer.channel->atEndOfStream(); ++i) {
        while (floodServer.channel->recv(m)) {
            ASSERT_EQ(m.size(), kChunk);
            ++received;
        }
        if (floodServer.channel->atEndOfStream())
            break;
        floodWait->rearm();
        ASSERT_TRUE(queue.runOne());
    }
    EXPECT_EQ(received, sentMessages);
    EXPECT_EQ(floodServer.mux->unreadBytes(), 0u);
}

}  // namespace
