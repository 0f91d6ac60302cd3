// The LAN beacon over real loopback UDP, timed by a simulated clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "ky/FakeAlarmClock.h"
#include "ky/WhenHandle.h"
#include "net/LanBeacon.h"
#include "net/SocketFactory.h"
#include "net/tests/NetTestUtil.h"

using namespace net;
using nettest::kLoopback;
using Bytes = std::vector<uint8_t>;

namespace {

// A four-byte magic, a one-byte length and the text. Sized once and filled:
// GCC's -Warray-bounds misreads an insert that grows a braced-list vector.
Bytes datagram(std::initializer_list<uint8_t> magic, const std::string& text)
{
    Bytes b(magic.size() + 1 + text.size());
    std::copy(magic.begin(), magic.end(), b.begin());
    // A single length byte is enough only below 128. From there on the beacon's format needs a
    // second byte, as the 200-byte payload test shows, so longer texts can't be built with this
    // helper.
    b[magic.size()] = uint8_t(text.size());
    std::copy(text.begin(), text.end(), b.begin() + std::ptrdiff_t(magic.size() + 1));
    return b;
}

// The magic travels low byte first: 8b 1f 2d 45 is the number 0x452d1f8b that the "bad magic" log
// line prints as the expected one.
Bytes request(const std::string& tag)
{
    return datagram({0x8b, 0x1f, 0x2d, 0x45}, tag);
}

class LanBeaconTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 takes any free port, which exchange() asks the beacon for. Time moves only
        // through clock->advance(), so the rate limits don't depend on how fast the test runs.
        beacon = std::make_unique<LanBeacon>(*factory, queue, *clock, "QV1.0", "{\"name\":\"game\"}",
                                             LanBeacon::Options{.address = kLoopback, .port = 0});
        ASSERT_NE(beacon->port(), 0);
        client = factory->createSocket(Protocol::UDP);
        // Without this, recvfrom in exchange() would hang whenever the beacon sends no reply,
        // which is what several tests expect.
        client->setBlocking(false);
        ASSERT_EQ(client->bind(kLoopback, 0), BindResult::Worked);
    }

    // Sends one datagram, lets the beacon handle it and returns its reply
    // (empty when there is none).
    Bytes exchange(const Bytes& datagram)
    {
        EXPECT_EQ(client->sendto(datagram.data(), int(datagram.size()), kLoopback, beacon->port()),
                  int(datagram.size()));
        // The sync comes before the queue is run, so that the arrived datagram has its task queued
        // by then; the beacon does its work in that task.
        factory->sync();
        queue.runPending();
        Bytes reply(2048);
        uint32_t from;
        uint16_t port;
        int n = client->recvfrom(reply.data(), int(reply.size()), from, port);
        // A negative result means that nothing was there to read, and becomes an empty reply.
        reply.resize(n < 0 ? 0 : size_t(n));
        return reply;
    }

    // The beacon is built on references to the factory, the clock and the queue. They are declared
    // ahead of it and so outlive it on destruction.
    std::unique_ptr<SocketFactory> factory = createSocketFactory();
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    nettest::TestQueue queue;
    std::unique_ptr<LanBeacon> beacon;
    ky::Ref<Socket> client;
};

TEST_F(LanBeaconTest, AnswersAMatchingRequestWithTheCurrentPayload)
{
    std::string payload = "{\"name\":\"game\"}";
    EXPECT_EQ(exchange(request("QV1.0")), datagram({0x9b, 0x19, 0x3e, 0x3c}, payload));

    beacon->setPayload(std::string(200, 'x'));
    Bytes reply = exchange(request("QV1.0"));
    // 200 doesn't fit in seven bits, so its length takes two bytes: the low seven bits 0x48 with
    // the continuation bit give 0xc8, and 200 >> 7 gives 0x01. With the magic that makes 206
    // bytes.
    ASSERT_EQ(reply.size(), 4u + 2u + 200u);
    EXPECT_EQ(reply[4], 0xc8);
    EXPECT_EQ(reply[5], 0x01);
    EXPECT_EQ(reply[6], 'x');
}

TEST_F(LanBeaconTest, BadDatagramsAreLoggedAndDropped)
{
    struct Case {
        const char* what;
        Bytes datagram;
        const char* line;
    };
    Bytes longTag = request("QV1.0-and-more");
    // States a tag of nine bytes but carries only two.
    Bytes runsPast = {0x8b, 0x1f, 0x2d, 0x45, 0x09, 'Q', 'V'};
    const Case cases[] = {
        {"three bytes", {0x8b, 0x1f, 0x2d}, "BEACON: malformed packet: Unknown exception"},
        {"tag runs past the end", runsPast, "BEACON: malformed packet: Unknown exception"},
        {"over-long varint", {0x8b, 0x1f, 0x2d, 0x45, 0xff, 0xff, 0xff, 0xff, 0x7f}, "BEACON: malformed packet: "},
        {"wrong magic", {0x78, 0x56, 0x34, 0x12, 0x00}, "BEACON: bad magic (0x12345678 vs 0x452d1f8b)"},
        {"empty tag", request(""), "BEACON: mismatched tag (\"\" vs \"QV1.0\")"},
        {"other tag", request("QV2.0"), "BEACON: mismatched tag (\"QV2.0\" vs \"QV1.0\")"},
        {"control bytes in the tag", request("a\nb"), "BEACON: mismatched tag (\"a?b\" vs \"QV1.0\")"},
    };
    for (const Case& c : cases) {
        clock->advance(10);  // a fresh log budget for every case
        // A longer datagram first, so that leftovers in the buffer would show.
        exchange(longTag);
        // The capture starts after the longer datagram, so its lines aren't counted. What remains
        // is one line for the arrival and one with the reason for the drop.
        nettest::LogCapture log;
        EXPECT_TRUE(exchange(c.datagram).empty()) << c.what;
        auto lines = log.take();
        ASSERT_EQ(lines.size(), 2u) << c.what;
        EXPECT_NE(lines[0].find("BEACON: " + std::to_string(c.datagram.size()) + " bytes from 127.0.0.1:"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find(c.line), std::string::npos) << c.what << ": " << lines[1];
    }
}

TEST_F(LanBeaconTest, RepliesAndLogLinesAreRateLimitedPerSource)
{
    int replies = 0;
    nettest::LogCapture log;
    // The clock stands still during the loop, so nothing is refilled and only the initial burst
    // gets answers.
    for (int i = 0; i < 20; ++i)
        replies += !exchange(request("QV1.0")).empty();
    EXPECT_EQ(replies, int(LanBeacon::kSourceBurst));
    EXPECT_EQ(log.matching(" bytes from ").size(), size_t(LanBeacon::kLogBurst));

    // Just enough time to earn one more reply: the next request is answered and the one after it
    // is not.
    clock->advance(1.0 / LanBeacon::kSourceRate);
    EXPECT_FALSE(exchange(request("QV1.0")).empty()) << "refilled after a second";
    EXPECT_TRUE(exchange(request("QV1.0")).empty());
    auto resumed = log.matching("datagrams from 127.0.0.1 not logged");
    ASSERT_EQ(resumed.size(), 1u);
    // Of the 20 requests in the loop, 12 went unlogged. They are reported in one line when logging
    // resumes.
    EXPECT_NE(resumed[0].find("BEACON: 12 datagrams"), std::string::npos) << resumed[0];
}

TEST_F(LanBeaconTest, ADestroyedBeaconIgnoresQueuedWork)
{
    Bytes req = request("QV1.0");
    ASSERT_EQ(client->sendto(req.data(), int(req.size()), kLoopback, beacon->port()), int(req.size()));
    factory->sync();
    // Makes sure that the beacon's task is really waiting before the beacon is destroyed;
    // otherwise the test would prove nothing.
    ASSERT_GE(queue.pending(), 1u);
    beacon.reset();
    queue.runPending();  // the queued task finds no beacon
    factory->sync();
    Bytes reply(64);
    uint32_t a;
    uint16_t p;
    EXPECT_EQ(client->recvfrom(reply.data(), int(reply.size()), a, p), -1);
}

}  // namespace
