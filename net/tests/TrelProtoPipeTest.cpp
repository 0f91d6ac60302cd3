/*
 * Runs typed pipes and a buffering pipe over a PipePair, whose capacity decides how many messages
 * a direction holds. At capacity 0 the inner pipe refuses, and raising it lets messages through
 * again. Typed messages are read back raw, to check their size, or decoded by a second
 * TrelProtoPipe. MsgPipeBuffer drains through a ManualQueue, so the tests can look at its state
 * before runAll moves anything.
 */
#include <gtest/gtest.h>

#include "ky/Vec.h"
#include "ky/WhenHandle.h"
#include "net/MsgPipeBuffer.h"
#include "net/TrelProtoPipe.h"
#include "net/tests/PipePair.h"
#include "trelproto/codec/MathCodecs.h"

namespace {

using nettest::ManualQueue;
using nettest::PipePair;

TEST(TrelProtoPipe, SchemaOnceThenValuesAndReceiverMatches)
{
    PipePair pair;
    netutil::TrelProtoPipe out(pair.first());
    netutil::TrelProtoPipe in(pair.second());

    ASSERT_TRUE(out.send(ky::Vec3<float>{1, 2, 3}));
    ASSERT_TRUE(out.send(ky::Vec3<float>{4, 5, 6}));

    std::vector<uint8_t> raw;
    ASSERT_TRUE(pair.second().recv(raw));
    EXPECT_EQ(raw.size(), 31u);  // 19 bytes of schema, 12 of value
    std::vector<uint8_t> second;
    ASSERT_TRUE(pair.second().recv(second));
    // The names went out with the first message, so the second is three 4-byte floats and nothing
    // else.
    EXPECT_EQ(second.size(), 12u);

    // The raw reads above took both messages out of the pair; they go back in the same order,
    // because the second can't be decoded without the schema in the first.
    pair.inject(1, raw);
    pair.inject(1, second);
    ky::Vec3<float> v{};
    ASSERT_TRUE(in.recv(v));
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.z, 3);
    ASSERT_TRUE(in.recv(v));
    EXPECT_EQ(v.y, 5);
    EXPECT_FALSE(in.recv(v));  // nothing there: false, out untouched
    EXPECT_EQ(v.y, 5);
}

TEST(TrelProtoPipe, RefusedSendIsReportedAndTheStreamStaysDecodable)
{
    PipePair pair(1);
    netutil::TrelProtoPipe out(pair.first());
    netutil::TrelProtoPipe in(pair.second());
    ASSERT_TRUE(out.send(ky::Vec3<float>{1, 1, 1}));
    // The direction is full: the refusal must not be reported as success.
    EXPECT_FALSE(out.send(ky::Vec3<float>{2, 2, 2}));
    // The first message carried the names and was accepted, so the refused one costs only its own
    // value and the next still decodes.
    ky::Vec3<float> v{};
    ASSERT_TRUE(in.recv(v));
    ASSERT_TRUE(out.send(ky::Vec3<float>{3, 3, 3}));
    ASSERT_TRUE(in.recv(v));
    EXPECT_EQ(v.x, 3);
}

TEST(TrelProtoPipe, RefusedFirstMessageWithNewNamesStopsTypedSends)
{
    PipePair pair(0);
    netutil::TrelProtoPipe out(pair.first());
    EXPECT_FALSE(out.send(ky::Vec3<float>{1, 1, 1}));
    pair.setCapacity(10);
    // The peer never saw the names; sending ids for them would corrupt its table.
    EXPECT_FALSE(out.send(ky::Vec3<float>{1, 1, 1}));
    EXPECT_EQ(pair.queued(1), 0u);
}

TEST(TrelProtoPipe, MalformedMessageThrowsMessageError)
{
    PipePair pair;
    netutil::TrelProtoPipe in(pair.second());
    pair.inject(1, {0x80});
    ky::Vec3<float> v{};
    EXPECT_THROW(in.recv(v), std::exception);
}

TEST(MsgPipeBuffer, QueuesWhileRefusedAndDeliversInOrderThenEnd)
{
    PipePair pair(0);
    ManualQueue queue;
    auto buffer = std::make_unique<netutil::MsgPipeBuffer>(pair.first(), queue);
    // The inner pipe takes nothing, yet send returns true: the buffer has taken the message over.
    EXPECT_TRUE(buffer->send({1}));
    EXPECT_TRUE(buffer->send({2}));
    EXPECT_TRUE(buffer->send({3}));
    buffer->sendEndOfStream();
    EXPECT_FALSE(buffer->send({4}));
    EXPECT_EQ(buffer->pendingCount(), 3u);
    queue.runAll();
    // The end waits behind the three pending messages; passing it on now would cut them off.
    EXPECT_FALSE(pair.second().atEndOfStream());

    pair.setCapacity(100);
    queue.runAll();
    EXPECT_EQ(buffer->pendingCount(), 0u);
    std::vector<uint8_t> m;
    for (uint8_t expected : {1, 2, 3}) {
        ASSERT_TRUE(pair.second().recv(m));
        EXPECT_EQ(m, std::vector<uint8_t>{expected});
    }
    EXPECT_TRUE(pair.second().atEndOfStream());
}

TEST(MsgPipeBuffer, SendableUntilEndOfStream)
{
    PipePair pair(0);
    ManualQueue queue;
    netutil::MsgPipeBuffer buffer(pair.first(), queue);
    int fired = 0;
    // The buffer counts as sendable even though its inner pipe is full. Only the end of stream
    // stops the notices.
    auto handle = buffer.whenSendable([&] { ++fired; }, queue);
    queue.runAll();
    EXPECT_EQ(fired, 1);
    buffer.sendEndOfStream();
    handle->rearm();
    queue.runAll();
    EXPECT_EQ(fired, 1);
}

TEST(MsgPipeBuffer, DestroyedWithPendingDiscardsThemAndLateDrainIsHarmless)
{
    PipePair pair(0);
    ManualQueue queue;
    auto buffer = std::make_unique<netutil::MsgPipeBuffer>(pair.first(), queue);
    EXPECT_TRUE(buffer->send({1}));
    pair.setCapacity(5);  // posts the drain
    // The drain task is still in the queue when the buffer goes, so it must notice this and touch
    // nothing.
    buffer.reset();
    queue.runAll();
    EXPECT_EQ(pair.queued(1), 0u);
}

TEST(MsgPipeBuffer, FailedInnerRefusesWhenNothingPending)
{
    PipePair pair(0);
    ManualQueue queue;
    netutil::MsgPipeBuffer buffer(pair.first(), queue);
    EXPECT_TRUE(buffer.send({1}));
    pair.breakConnection();
    queue.runAll();
    EXPECT_TRUE(buffer.failed());
    EXPECT_TRUE(buffer.send({2}));  // still pending messages: appended
    EXPECT_EQ(buffer.pendingCount(), 2u);

    PipePair other(0);
    netutil::MsgPipeBuffer empty(other.first(), queue);
    other.breakConnection();
    // With nothing pending, the message goes straight to the inner pipe, and its refusal reaches
    // the caller.
    EXPECT_FALSE(empty.send({1}));
}

}  // namespace
