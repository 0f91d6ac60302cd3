// The LAN lookout against beacons the test plays with loopback UDP sockets
// (the lookout's address and port are construction values): its requests,
// the replies it takes, refuses and times out, and its bounds against a
// flood of datagrams and of senders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/net/LanLookout.h"
#include "net/Socket.h"
#include "net/SocketFactory.h"
#include "trelproto/codec/Writer.h"

namespace {

using net::LanLookout;
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kLoopback = 0x7f000001;

struct Heard : net::LanLookoutCallbacks {
    std::vector<std::string> events;  // "new 127.0.0.1 {...}", "update ...", "lost ..."
    void lookout_NewBeacon(uint32_t a, const std::string& p) override
    {
        events.push_back("new " + net::formatAddress(a) + " " + p);
    }
    void lookout_UpdateBeacon(uint32_t a, const std::string& p) override
    {
        events.push_back("update " + net::formatAddress(a) + " " + p);
    }
    void lookout_LostBeacon(uint32_t a) override { events.push_back("lost " + net::formatAddress(a)); }
};

Bytes reply(const std::string& payload, uint32_t magic = LanLookout::kReplyMagic)
{
    Bytes b;
    trelproto::writeUInt32(b, magic);
    trelproto::writeVarUInt32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

class LanLookoutTest : public ::testing::Test {
protected:
    LanLookoutTest()
    {
        beacon = udp(kLoopback);
        uint32_t a = 0;
        beacon->localAddress(a, beaconPort);
        ky::Ref<net::Socket> mine = udp(kLoopback);
        mine->localAddress(a, lookoutPort);
        lookout = std::make_unique<LanLookout>(mine, LanLookout::kTag, heard, kLoopback, beaconPort);
    }
    ky::Ref<net::Socket> udp(uint32_t address)
    {
        ky::Ref<net::Socket> s = sockets->createSocket(net::Protocol::UDP);
        s->setBlocking(false);
        EXPECT_EQ(s->bind(address, 0), net::BindResult::Worked);
        return s;
    }
    // Requests the beacon has received.
    std::vector<Bytes> requests()
    {
        std::vector<Bytes> out;
        uint8_t buffer[2048];
        uint32_t from = 0;
        uint16_t port = 0;
        int n;
        while ((n = beacon->recvfrom(buffer, sizeof buffer, from, port)) >= 0)
            out.emplace_back(buffer, buffer + n);
        return out;
    }
    void answer(const Bytes& datagram, net::Socket* from = nullptr)
    {
        (from ? from : beacon.get())->sendto(datagram.data(), int(datagram.size()), kLoopback, lookoutPort);
    }

    ClientLogCapture log;
    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    ky::Ref<net::Socket> beacon;
    uint16_t beaconPort = 0, lookoutPort = 0;
    Heard heard;
    std::unique_ptr<LanLookout> lookout;
};

TEST_F(LanLookoutTest, RequestsGoOutAtOnceThenEveryTwoSeconds)
{
    lookout->update(0.1f);
    std::vector<Bytes> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x8B, 0x1F, 0x2D, 0x45, 5, 'Q', 'V', '1', '.', '0'}));
    for (int i = 0; i < 19; ++i)
        lookout->update(0.1f);  // 1.9 s after the first
    EXPECT_TRUE(requests().empty());
    lookout->update(0.1f);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(LanLookoutTest, ARepliedServerIsNewThenUpdatedThenLostAfterFiveSilentSeconds)
{
    answer(reply(R"({"name":"one"})"));
    answer(reply(R"({"name":"two"})"));
    lookout->update(0.1f);
    EXPECT_EQ(heard.events, (std::vector<std::string>{R"(new 127.0.0.1 {"name":"one"})",
                                                       R"(update 127.0.0.1 {"name":"two"})"}));
    EXPECT_EQ(lookout->beacons().at(kLoopback).payload, R"({"name":"two"})");
    heard.events.clear();
    for (int i = 0; i < 49; ++i)
        lookout->update(0.1f);  // last seen five seconds ago (summed in steps)
    EXPECT_TRUE(heard.events.empty()) << ::testing::PrintToString(heard.events);
    lookout->update(0.5f);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"lost 127.0.0.1"}));
    EXPECT_TRUE(log.contains("LOOKOUT: beacon 127.0.0.1 timed out"));
    // An answer after that makes it new again.
    answer(reply("{}"));
    lookout->update(0.1f);
    EXPECT_EQ(heard.events.back(), "new 127.0.0.1 {}");
}

TEST_F(LanLookoutTest, DatagramsThatAreNoReplyAreDroppedWithTheirReason)
{
    const struct {
        const char* what;
        Bytes datagram;
        const char* log;
    } cases[] = {
        {"three bytes", {0x9B, 0x19, 0x3E}, "LOOKOUT: malformed packet: the message ends early"},
        {"a payload longer than the datagram", {0x9B, 0x19, 0x3E, 0x3C, 9, 'x'}, "LOOKOUT: malformed packet"},
        {"another magic", reply("{}", 0x12345678), "LOOKOUT: bad magic (0x12345678 vs 0x3c3e199b)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientLogCapture lines;
        answer(c.datagram);
        lookout->update(0.1f);
        EXPECT_TRUE(lines.contains(c.log)) << ::testing::PrintToString(lines.all());
        EXPECT_TRUE(heard.events.empty());
        EXPECT_TRUE(lookout->beacons().empty());
    }
}

TEST_F(LanLookoutTest, AFloodIsReadAFewHundredAtATimeFromAFewHundredSenders)
{
    // More datagrams than one update reads: the rest wait for the next.
    for (int i = 0; i < LanLookout::kMaxDatagramsPerUpdate + 10; ++i)
        answer(reply("{}"));
    lookout->update(0.1f);
    EXPECT_EQ(heard.events.size(), size_t(LanLookout::kMaxDatagramsPerUpdate));
    lookout->update(0.1f);
    EXPECT_EQ(heard.events.size(), size_t(LanLookout::kMaxDatagramsPerUpdate + 10));

    // Senders beyond the table's bound are left out (logged once per update);
    // those already known stay known.
    // Sent in batches the socket's buffer holds, an update after each.
    ClientLogCapture lines;
    std::vector<ky::Ref<net::Socket>> senders;
    for (size_t i = 0; i < LanLookout::kMaxBeacons + 5; ++i) {
        senders.push_back(udp(0x7f010000 + uint32_t(i) + 1));  // 127.1.0.1 and on
        answer(reply("{}"), senders.back().get());
        if (senders.size() % 50 == 0)
            lookout->update(0.01f);
    }
    lookout->update(0.01f);
    EXPECT_EQ(lookout->beacons().size(), LanLookout::kMaxBeacons);  // the first sender's entry among them
    EXPECT_EQ(lines.count("servers are known"), 1u) << ::testing::PrintToString(lines.all());
}

}  // namespace
