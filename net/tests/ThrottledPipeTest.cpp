#include <gtest/gtest.h>

#include <limits>

#include "ky/FakeAlarmClock.h"
#include "net/ThrottledPipe.h"
#include "net/tests/PipePair.h"

namespace {

using nettest::ManualQueue;
using nettest::PipePair;
using Bytes = std::vector<uint8_t>;

struct Throttle {
    PipePair pair;
    ManualQueue queue;
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    net::ThrottledPipe pipe{pair.first(), *clock, queue, 1000, 100};
    int sendable = 0;
    std::unique_ptr<ky::WhenHandle> handle = pipe.whenSendable([this] { ++sendable; }, queue);

    void advance(double seconds)
    {
        clock->advance(seconds);
        queue.runAll();
    }
};

TEST(ThrottledPipe, OverLimitThrottlesUntilDrainedToHalf)
{
    Throttle t;
    EXPECT_EQ(t.sendable, 0);  // not before the inner pipe's first notice
    t.queue.runAll();
    EXPECT_EQ(t.sendable, 1);
    EXPECT_TRUE(t.pipe.send(Bytes(150, 1)));  // over the limit by itself: still sent
    t.handle->rearm();
    EXPECT_FALSE(t.pipe.send({1}));
    EXPECT_EQ(t.pair.queued(1), 1u);
    EXPECT_EQ(t.clock->timeUntilNextAlarm(), 0.1);  // (150 - 50) / 1000
    t.advance(0.099);
    EXPECT_FALSE(t.pipe.send({1}));
    EXPECT_EQ(t.sendable, 1);
    t.advance(0.0011);
    EXPECT_EQ(t.sendable, 2);
    EXPECT_TRUE(t.pipe.send({1}));
}

// Rate 1000, limit 100: at the 0.1 s alarm the level is exactly 50, so the
// one alarm reopens the pipe and no second one follows for a rounding rest.
TEST(ThrottledPipe, TheAlarmFindsTheLevelDrainedToExactlyHalf)
{
    Throttle t;
    t.queue.runAll();
    EXPECT_TRUE(t.pipe.send(Bytes(150, 1)));
    t.handle->rearm();
    EXPECT_TRUE(t.clock->advanceToNextAlarm());
    t.queue.runAll();
    EXPECT_EQ(t.clock->now(), 0.1);
    EXPECT_EQ(t.sendable, 2);
    EXPECT_EQ(t.clock->timeUntilNextAlarm(), std::numeric_limits<double>::infinity());

    // Level 50: 49 bytes stay below the limit, one more reaches it and the
    // next alarm is for the 50 bytes above half, 0.05 s.
    EXPECT_TRUE(t.pipe.send(Bytes(49, 1)));
    EXPECT_EQ(t.clock->timeUntilNextAlarm(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(t.pipe.send({1}));
    EXPECT_FALSE(t.pipe.send({1}));
    EXPECT_EQ(t.clock->timeUntilNextAlarm(), 0.05);
}

TEST(ThrottledPipe, LevelDrainsBetweenSendsAtTheRate)
{
    Throttle t;
    t.queue.runAll();
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(t.pipe.send(Bytes(10, 1)));
        t.advance(0.005);  // drains 5 of every 10 bytes
    }
    // Level 50, drained to 45: a 60-byte message brings it to 105.
    EXPECT_TRUE(t.pipe.send(Bytes(60, 1)));
    EXPECT_FALSE(t.pipe.send({1}));
}

TEST(ThrottledPipe, InnerRefusalBlocksWithoutThrottling)
{
    Throttle t;
    t.queue.runAll();
    t.pair.setCapacity(0);
    EXPECT_FALSE(t.pipe.send({1}));
    t.handle->rearm();
    t.queue.runAll();
    EXPECT_EQ(t.sendable, 1);
    EXPECT_EQ(t.clock->timeUntilNextAlarm(), std::numeric_limits<double>::infinity());
    t.pair.setCapacity(5);
    t.queue.runAll();
    EXPECT_EQ(t.sendable, 2);
    EXPECT_TRUE(t.pipe.send({1}));
}

TEST(ThrottledPipe, EndOfStreamAndReceivingPassStraightThrough)
{
    Throttle t;
    t.queue.runAll();
    EXPECT_TRUE(t.pipe.send(Bytes(200, 1)));
    t.pipe.sendEndOfStream();  // while throttled
    EXPECT_FALSE(t.pair.second().atEndOfStream());  // one message still queued
    Bytes got;
    ASSERT_TRUE(t.pair.second().recv(got));
    EXPECT_TRUE(t.pair.second().atEndOfStream());
    t.pair.inject(0, {5});
    ASSERT_TRUE(t.pipe.recv(got));
    EXPECT_EQ(got, Bytes{5});
    EXPECT_EQ(t.pipe.failed(), t.pair.first().failed());
}

TEST(ThrottledPipe, AlarmAfterDestructionDoesNothing)
{
    PipePair pair;
    ManualQueue queue;
    auto clock = ky::FakeAlarmClock::create();
    auto pipe = std::make_unique<net::ThrottledPipe>(pair.first(), *clock, queue, 1000, 100);
    queue.runAll();
    EXPECT_TRUE(pipe->send(Bytes(500, 1)));
    pipe.reset();
    clock->advance(1);
    queue.runAll();
}

}  // namespace
