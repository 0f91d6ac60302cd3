// The traffic-logging decorator around real loopback sockets.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ky/WhenHandle.h"
#include "net/LoggingSocket.h"
#include "net/tests/NetTestUtil.h"

using namespace net;
using nettest::kLoopback;

namespace {

// getline drops the newline, and a newline at the very end of the text adds no empty last line.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class LoggingSocketTest : public ::testing::Test {
protected:
    // A logged listener (id 1), client (id 2) and accepted server (id 3).
    void connectPair()
    {
        listener = logging.createSocket(Protocol::TCP);
        listener->setBlocking(false);
        ASSERT_EQ(listener->bind(kLoopback, 0), BindResult::Worked);
        listener->listen(8);
        uint32_t a;
        listener->localAddress(a, port);
        client = logging.createSocket(Protocol::TCP);
        client->setBlocking(false);
        client->connect(kLoopback, port);
        // The callback does nothing. The wait is there to put a task in the queue when the
        // listener becomes readable, so that runOne() below has something to wait for. It has to
        // be armed again after each round.
        auto wait = listener->whenRecvable([] {}, queue);
        uint32_t peer;
        while (!server) {
            ASSERT_TRUE(queue.runOne());
            server = listener->accept(peer, clientPort);
            wait->rearm();
        }
        // Drops wakeups left over from the accept loop, so that the next runOne() in a test runs
        // that test's own task.
        queue.clear();
    }

    // Receives exactly n bytes on the server.
    std::string receive(int n)
    {
        std::string got;
        auto wait = server->whenRecvable([] {}, queue);
        // TCP may deliver the bytes in pieces, so this reads until all have come and waits only
        // when a read yields nothing. Such an empty read writes no log line, so retries don't
        // disturb the expected output.
        while (int(got.size()) < n) {
            char buf[2048];
            int r = server->recv(buf, sizeof buf);
            if (r > 0) {
                got.append(buf, size_t(r));
            } else {
                wait->rearm();
                EXPECT_TRUE(queue.runOne());
            }
        }
        return got;
    }

    // The logging factory is built on references to the inner factory and the stream, so both must
    // be declared before it. The fixed time gives every line the same "[12.5000]" prefix.
    std::unique_ptr<SocketFactory> inner = createSocketFactory();
    std::ostringstream out;
    LoggingSocketFactory logging{*inner, out, [] { return 12.5f; }};
    nettest::TestQueue queue;
    ky::Ref<Socket> listener, client, server;
    uint16_t port = 0, clientPort = 0;
};

TEST_F(LoggingSocketTest, LinesNumberSocketsAndDumpTheBytesMoved)
{
    connectPair();
    const uint8_t bytes[] = {0x01, 0xab, 0x7f};
    ASSERT_EQ(client->send(bytes, 3), 3);
    receive(3);
    char buf[16];
    EXPECT_EQ(server->recv(buf, sizeof buf), -1);  // would block: no line
    server->shutdown(true, false);
    server->close();

    std::string p = std::to_string(port), cp = std::to_string(clientPort);
    auto lines = splitLines(out.str());
    std::vector<std::string> expected = {
        "[12.5000] 1: socket(0)",
        "[12.5000] 1: bind(127.0.0.1:0): Worked",
        "[12.5000] 1: listen(8)",
        "[12.5000] 2: socket(0)",
    };
    ASSERT_GE(lines.size(), 10u) << out.str();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    // A non-blocking connect over loopback may finish at once or still be under way, so both
    // results are accepted.
    EXPECT_TRUE(lines[4] == "[12.5000] 2: connect(127.0.0.1:" + p + "): InProgress" ||
                lines[4] == "[12.5000] 2: connect(127.0.0.1:" + p + "): Worked")
        << lines[4];
    EXPECT_EQ(lines[5], "[12.5000] 1: accept(): 3 127.0.0.1:" + cp);
    EXPECT_EQ(lines[6], "[12.5000] 2: send(3): 3");
    EXPECT_EQ(lines[7], "    01 ab 7f");
    EXPECT_EQ(lines[8], "[12.5000] 3: recv(2048): 3");
    EXPECT_EQ(lines[9], "    01 ab 7f");
    EXPECT_EQ(lines[10], "[12.5000] 3: shutdown(1,0)");
    EXPECT_EQ(lines[11], "[12.5000] 3: close()");
}

TEST_F(LoggingSocketTest, ConnectCompletionIsLogged)
{
    connectPair();
    ConnectResult got = ConnectResult::Invalid;
    // The connection has been up since connectPair(), yet the callback still runs and the
    // completion is logged then.
    auto wait = client->whenConnected([&](ConnectResult r) { got = r; }, queue);
    ASSERT_TRUE(queue.runOne());
    EXPECT_EQ(got, ConnectResult::Worked);
    EXPECT_NE(out.str().find("[12.5000] 2: connected: Worked\n"), std::string::npos);
}

TEST(HexDumpTest, ThirtyTwoBytesALineWithADoubleSpaceBetweenHalves)
{
    // One byte more than fits on a line, so that the dump has to wrap. Each line starts with a
    // newline and four spaces, nothing follows the last byte, and no bytes give an empty string.
    std::vector<uint8_t> bytes(33);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    std::string expected = "\n    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
                           "  10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f"
                           "\n    20";
    EXPECT_EQ(hexDump(bytes.data(), 33), expected);
    EXPECT_EQ(hexDump(bytes.data(), 0), "");
}

// The dumps of every logged send and receive, joined.
std::string dumps(const std::string& log)
{
    std::string all;
    for (auto& line : splitLines(log))
        if (line.rfind("    ", 0) == 0)
            all += line.substr(4) + " ";
    return all;
}

// Cuts off the newline and the four spaces that start a dump. The text must not be empty, since
// substr(5) would throw, and should stay within 16 bytes, after which the dump puts in a double
// space.
std::string hexOf(const std::string& text)
{
    return hexDump(reinterpret_cast<const uint8_t*>(text.data()), int(text.size())).substr(5);
}

TEST_F(LoggingSocketTest, LoginTicketIsMaskedBothWays)
{
    connectPair();
    std::string name = "bob", ticket = "TICKET-SECRET", data = "{}";
    std::string body;
    // Each field is a length byte and its text, and the frame puts one more length byte in front:
    // 4 + 14 + 3 = 21 bytes of body, 22 in all.
    for (auto* s : {&name, &ticket, &data}) {
        body += char(s->size());
        body += *s;
    }
    std::string frame = char(body.size()) + body;
    // Split inside the ticket: the scan follows the stream across calls.
    ASSERT_EQ(client->send(frame.data(), 9), 9);
    ASSERT_EQ(client->send(frame.data() + 9, int(frame.size() - 9)), int(frame.size() - 9));
    // The masking touches only the log; the peer receives the real bytes.
    EXPECT_EQ(receive(int(frame.size())), frame);

    // Holds both the client's sends and the server's receives, so a ticket left readable in either
    // direction would be found.
    std::string all = dumps(out.str());
    EXPECT_EQ(all.find(hexOf("TICK")), std::string::npos) << all;
    EXPECT_EQ(all.find(hexOf("SECRET")), std::string::npos) << all;
    EXPECT_NE(all.find(hexOf("bob")), std::string::npos) << "the login name stays readable";
    EXPECT_NE(all.find("** ** **"), std::string::npos);

    // Only the first message is a login.
    ASSERT_EQ(client->send(frame.data(), int(frame.size())), int(frame.size()));
    receive(int(frame.size()));
    EXPECT_NE(dumps(out.str()).find(hexOf("TICKET")), std::string::npos);
}

TEST_F(LoggingSocketTest, AuthTokensAreMaskedEvenAcrossCalls)
{
    connectPair();
    std::string first = "junk{\"auth_token\":\"0123abcd-4567-89ab-cdef-0123456789ab\"}";
    std::string token2 = "fedcba98-7654-3210-fedc-ba9876543210";
    // This token has no "auth_token" key in front of it and is cut after 20 of its 36 characters,
    // so neither call contains it whole.
    std::string second = "x=" + token2.substr(0, 20);
    std::string third = token2.substr(20) + ";";
    for (auto* s : {&first, &second, &third})
        ASSERT_EQ(client->send(s->data(), int(s->size())), int(s->size()));
    receive(int(first.size() + second.size() + third.size()));
    std::string all = dumps(out.str());
    for (const char* piece : {"0123abcd", "cdef-0123", "fedcba98", "3210;"})
        EXPECT_EQ(all.find(hexOf(piece)), std::string::npos) << piece << " in " << all;
    // Only the token is hidden; the key before it stays readable in the log.
    EXPECT_NE(all.find(hexOf("auth_token")), std::string::npos);
}

}  // namespace
