#include "ky/FakeAlarmClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ky/ThreadSafeTaskQueue.h"
#include "ky/WhenHandle.h"

namespace {

// A clock, a queue its alarms deliver to, and a log of what ran.
struct FakeClockFixture : ::testing::Test {
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    ky::ThreadSafeTaskQueue queue;
    std::vector<std::string> ran;

    ky::Task note(std::string name) {
        return [this, name] { ran.push_back(name); };
    }
    // Drains the queue and returns what ran since the last call.
    std::vector<std::string> drain() {
        queue.run();
        std::vector<std::string> out;
        out.swap(ran);
        return out;
    }
    using Names = std::vector<std::string>;
};

TEST_F(FakeClockFixture, DurationsRoundUpToWholeMicroseconds) {
    auto a = clock->alarmAfter(0.0000004, note("a"), queue);
    EXPECT_DOUBLE_EQ(clock->timeUntilNextAlarm(), 1e-6);
    clock->sync();
    EXPECT_EQ(drain(), Names{});
    clock->advance(0.0000004);
    EXPECT_DOUBLE_EQ(clock->now(), 1e-6);
    EXPECT_EQ(drain(), Names{"a"});

    // The server's tick is a float tenth of a second: 100,001 microseconds.
    clock->advance(0.10000000149011612);
    EXPECT_DOUBLE_EQ(clock->now(), 100002e-6);
}

// Seconds are microseconds / 10^6, the double nearest the decimal value, so
// callers' arithmetic on round times comes out round: 100,000 us is 0.1 and
// rate x now gives exactly 100 bytes at 1000 bytes per second.
TEST_F(FakeClockFixture, NowIsTheNearestDoubleToTheDecimalSeconds) {
    auto a = clock->alarmAfter(0.1, note("a"), queue);
    EXPECT_EQ(clock->timeUntilNextAlarm(), 0.1);
    EXPECT_TRUE(clock->advanceToNextAlarm());
    EXPECT_EQ(clock->now(), 0.1);
    EXPECT_EQ(1000 * clock->now(), 100.0);
    clock->advance(0.2);
    EXPECT_EQ(clock->now(), 0.3);
    clock->advance(0.000007);
    EXPECT_EQ(clock->now(), 0.300007);
    clock->advance(3600);
    EXPECT_EQ(clock->now(), 3600.300007);
    EXPECT_EQ(drain(), Names{"a"});
}

TEST_F(FakeClockFixture, DeliveryOrderIsDueTimeThenSchedulingOrder) {
    auto a = clock->alarmAfter(2, note("a"), queue);
    auto b = clock->alarmAfter(2, note("b"), queue);
    auto c = clock->alarmAfter(1, note("c"), queue);
    auto d = clock->alarmAfter(2, note("d"), queue);
    clock->advance(5);
    EXPECT_EQ(drain(), (Names{"c", "a", "b", "d"}));

    // Re-arming schedules after entries already at the same key.
    b->setInterval(0);  // due stays 5: max(2 + 0, 5)
    a->rearm();
    b->rearm();
    auto e = clock->alarmAfter(0, note("e"), queue);
    clock->sync();
    EXPECT_EQ(drain(), (Names{"a", "b", "e"}));
}

TEST_F(FakeClockFixture, PeriodicAlarmKeepsPhaseAndNeverDoublesUp) {
    std::unique_ptr<ky::IntervalAlarm> tick;
    tick = clock->alarmEvery(1, [&] { ran.push_back("tick"); tick->rearm(); }, queue);
    clock->advance(1);
    EXPECT_EQ(drain(), Names{"tick"});
    clock->advance(1.5);  // t = 2.5: the 2 s tick is late, the 3 s one not yet due
    EXPECT_EQ(drain(), Names{"tick"});
    clock->advance(0.5);  // t = 3: phase kept
    EXPECT_EQ(drain(), Names{"tick"});

    // Not re-armed for five seconds: delivered once, then due at once on rearm.
    auto lazy = clock->alarmEvery(1, note("lazy"), queue);
    tick.reset();
    clock->advance(5);
    EXPECT_EQ(drain(), Names{"lazy"});
    lazy->rearm();
    EXPECT_EQ(clock->timeUntilNextAlarm(), 0);
    clock->sync();
    EXPECT_EQ(drain(), Names{"lazy"});
    lazy->rearm();
    clock->advance(0.999999);
    EXPECT_EQ(drain(), Names{});
    clock->advance(0.000001);
    EXPECT_EQ(drain(), Names{"lazy"});
}

TEST_F(FakeClockFixture, AdvancingByTimeUntilNextAlarmAlwaysReachesIt) {
    EXPECT_EQ(clock->timeUntilNextAlarm(), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(clock->advanceToNextAlarm());
    EXPECT_EQ(clock->now(), 0);

    const double delays[] = {1e-7, 0.1, 0.3, 0.7, 0.10000000149011612, 1.1, 123.456789, 3600.000001};
    for (double delay : delays) {
        SCOPED_TRACE(delay);
        clock->advance(0.000003);  // start off a round number
        auto a = clock->alarmAfter(delay, note("a"), queue);
        const double wait = clock->timeUntilNextAlarm();
        EXPECT_GT(wait, 0);
        clock->advance(wait);
        EXPECT_EQ(drain(), Names{"a"});
    }

    auto a = clock->alarmAfter(7, note("a"), queue);
    const double before = clock->now();
    EXPECT_TRUE(clock->advanceToNextAlarm());
    EXPECT_DOUBLE_EQ(clock->now(), before + 7);
    EXPECT_EQ(drain(), Names{"a"});
}

TEST_F(FakeClockFixture, DetachKeepsOneDeliveryOnlyForScheduledAlarms) {
    auto scheduled = clock->alarmAfter(1, note("scheduled"), queue);
    scheduled->detach();
    scheduled->rearm();   // does nothing after detach
    scheduled.reset();
    clock->advance(1);
    EXPECT_EQ(drain(), Names{"scheduled"});
    EXPECT_FALSE(clock->advanceToNextAlarm());  // discarded after its delivery

    auto idle = clock->alarmAfter(1, note("idle"), queue);
    clock->advance(1);
    EXPECT_EQ(drain(), Names{"idle"});
    idle->detach();
    idle->rearm();
    clock->advance(10);
    EXPECT_EQ(drain(), Names{});

    auto cancelled = clock->alarmEvery(1, note("cancelled"), queue);
    cancelled.reset();
    clock->advance(10);
    EXPECT_EQ(drain(), Names{});
}

TEST_F(FakeClockFixture, SetIntervalKeepsBaseTimeAndFireNowJumpsTheQueue) {
    auto every = clock->alarmEvery(1, note("every"), queue);
    every->setInterval(2);
    clock->advance(1.5);
    EXPECT_EQ(drain(), Names{});
    clock->advance(0.5);
    EXPECT_EQ(drain(), Names{"every"});

    auto early = clock->alarmAfter(0, note("early"), queue);
    auto hour = clock->alarmAfter(3600, note("hour"), queue);
    hour->fireNow();  // key 0: ahead of the alarm due now
    clock->sync();
    EXPECT_EQ(drain(), (Names{"hour", "early"}));

    // fireNow on a delivered alarm takes effect at its next rearm.
    hour->fireNow();
    hour->rearm();
    clock->sync();
    EXPECT_EQ(drain(), Names{"hour"});
}

TEST_F(FakeClockFixture, HandlesOutliveTheClockAndCallbacksAreReleased) {
    auto token = std::make_shared<int>(0);
    auto a = clock->alarmAfter(1, [token] {}, queue);
    auto b = clock->alarmAfter(1, [token] {}, queue);
    b->detach();
    EXPECT_EQ(token.use_count(), 3);
    clock.reset();
    EXPECT_EQ(token.use_count(), 1);
    a->rearm();
    a->setInterval(3);
    a->fireNow();
    a->detach();
    a.reset();
    b.reset();
}

TEST_F(FakeClockFixture, BadDurationsNeitherWrapNorRewindTime) {
    clock->advance(2);
    clock->advance(-1);
    EXPECT_DOUBLE_EQ(clock->now(), 2);
    auto never = clock->alarmAfter(std::numeric_limits<double>::infinity(), note("never"), queue);
    auto nan = clock->alarmAfter(std::nan(""), note("nan"), queue);
    auto past = clock->alarmAfter(-5, note("past"), queue);
    clock->sync();
    EXPECT_EQ(drain(), (Names{"past", "nan"}));
    EXPECT_GT(clock->timeUntilNextAlarm(), 1e9);
    clock->advance(1e6);
    EXPECT_EQ(drain(), Names{});
}

TEST_F(FakeClockFixture, AlarmsFromManyThreadsAreEachDeliveredOnce) {
    constexpr int kThreads = 4;
    constexpr int kAlarms = 200;
    std::vector<std::unique_ptr<ky::IntervalAlarm>> handles[kThreads];
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAlarms; ++i) {
                handles[t].push_back(clock->alarmAfter(i * 0.001, [&] { ++delivered; }, queue));
                if (i % 3 == 0)
                    handles[t].back()->detach();
            }
        });
    }
    for (int i = 0; i < 100; ++i)
        clock->advance(0.001);  // races with the registrations
    for (auto& thread : threads)
        thread.join();
    clock->advance(1);
    queue.run();
    EXPECT_EQ(delivered.load(), kThreads * kAlarms);
}

}  // namespace
