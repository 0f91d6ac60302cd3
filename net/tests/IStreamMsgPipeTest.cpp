// Reading frames from a byte stream: clean ends, every way a file can be
// damaged, and what each leaves behind.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ky/WhenHandle.h"
#include "net/IStreamMsgPipe.h"
#include "net/tests/NetTestUtil.h"

using Bytes = std::vector<uint8_t>;

namespace {

std::string str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

Bytes payload(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + i / 256);
    return b;
}

Bytes frame(const Bytes& message)
{
    Bytes out;
    for (uint32_t n = uint32_t(message.size());; n >>= 7) {
        out.push_back(uint8_t(n >= 0x80 ? (n & 0x7f) | 0x80 : n));
        if (n < 0x80)
            break;
    }
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    Bytes input;
    std::vector<Bytes> messages;  // delivered before the end or the failure
    bool fails;
    const char* logged;  // a piece of the error line, when it fails
};

TEST(IStreamMsgPipe, FramesUntilACleanEndOrTheFirstDamage)
{
    // A cap of the test's own, so that the prefixes at and past it are fixed bytes.
    const uint32_t cap = 64u << 20;
    const Bytes big = payload(200000);  // read in several growing steps
    const Case cases[] = {
        {"empty input", {}, {}, false, nullptr},
        {"one empty message", {0x00}, {{}}, false, nullptr},
        {"300 bytes behind AC 02", Bytes{0xAC, 0x02} + payload(300), {payload(300)}, false, nullptr},
        {"several, then the end", frame({}) + frame(payload(5)) + frame(big) + frame({9}),
         {{}, payload(5), big, {9}}, false, nullptr},
        {"ends inside the length", {0x80, 0x80, 0x80, 0x80}, {}, true, "input ends inside the length prefix"},
        {"fifth length byte 0x10", {0x80, 0x80, 0x80, 0x80, 0x10}, {}, true, "malformed length prefix"},
        {"length 2^32 - 1", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3}, {}, true, "above the limit"},
        {"one byte above the cap", {0x81, 0x80, 0x80, 0x20, 1, 2}, {}, true, "length 67108865 is above the limit"},
        {"cap-sized length, 10 bytes there", Bytes{0x80, 0x80, 0x80, 0x20} + payload(10), {}, true,
         "input ends after 10 of 67108864 payload bytes"},
        {"payload cut short after a good frame", frame(payload(3)) + Bytes{0x05, 'a', 'b'}, {payload(3)}, true,
         "frame at byte 4: input ends after 2 of 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nettest::LogCapture log;
        std::istringstream in(str(c.input));
        netutil::IStreamMsgPipe pipe(in, cap);
        Bytes m;
        for (const Bytes& want : c.messages) {
            ASSERT_TRUE(pipe.recv(m));
            EXPECT_EQ(m, want);
            EXPECT_FALSE(pipe.failed());
        }
        m = {7, 7};
        EXPECT_FALSE(pipe.recv(m));
        EXPECT_EQ(pipe.failed(), c.fails);
        EXPECT_TRUE(pipe.atEndOfStream() || c.fails);
        // A damaged length never sized the buffer: it grew with the bytes.
        EXPECT_LE(m.capacity(), size_t(1) << 20);
        if (c.fails) {
            EXPECT_TRUE(m.empty());
            EXPECT_TRUE(in.fail());
            EXPECT_EQ(log.matching(c.logged).size(), 1u);
        } else {
            EXPECT_EQ(m, (Bytes{7, 7}));  // the end leaves the caller's bytes alone
            EXPECT_TRUE(log.matching("IStreamMsgPipe").empty());
        }
        // Final either way, and not logged again.
        EXPECT_FALSE(pipe.recv(m));
        EXPECT_EQ(pipe.failed(), c.fails);
        EXPECT_LE(log.matching("IStreamMsgPipe").size(), 1u);
    }
}

TEST(IStreamMsgPipe, AnUnreadableStreamFailsAtOnce)
{
    nettest::LogCapture log;
    std::ifstream missing("/nonexistent/qv-no-such-replay", std::ios::binary);
    netutil::IStreamMsgPipe pipe(missing);
    Bytes m;
    EXPECT_FALSE(pipe.recv(m));
    EXPECT_TRUE(pipe.failed());
    EXPECT_EQ(log.matching("the input stream is not readable").size(), 1u);

    // A header read that already ran off the end is no clean end either.
    std::istringstream shortFile("QV");
    char header[4];
    shortFile.read(header, 4);
    netutil::IStreamMsgPipe afterHeader(shortFile);
    EXPECT_FALSE(afterHeader.recv(m));
    EXPECT_TRUE(afterHeader.failed());
}

TEST(IStreamMsgPipe, ReadOnlyAndAlwaysRecvable)
{
    std::istringstream in(str(frame(payload(4))));
    netutil::IStreamMsgPipe pipe(in);
    nettest::TestQueue queue;
    int sendable = 0, recvable = 0;
    auto s = pipe.whenSendable([&] { ++sendable; }, queue);
    auto r = pipe.whenRecvable([&] { ++recvable; }, queue);
    queue.runPending();
    EXPECT_EQ(sendable, 0);
    EXPECT_EQ(recvable, 1);
    r->rearm();
    s->rearm();
    queue.runPending();
    EXPECT_EQ(sendable, 0);
    EXPECT_EQ(recvable, 2);
    EXPECT_FALSE(pipe.send(payload(3)));
    pipe.sendEndOfStream();
    Bytes m;
    ASSERT_TRUE(pipe.recv(m));
    EXPECT_EQ(m, payload(4));
    EXPECT_FALSE(pipe.recv(m));
    EXPECT_FALSE(pipe.failed());
}

}  // namespace
