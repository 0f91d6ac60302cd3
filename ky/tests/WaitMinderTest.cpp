#include "ky/WaitMinder.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BoundedWait.h"
#include "QueueThread.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/WhenHandle.h"

// Real clock, real thread, real descriptors. Nothing here depends on how fast
// time passes: every check is made after sync(), which returns only once the
// wait thread has delivered everything due at the call and has seen none of
// the registered descriptors signalled.
namespace {

struct EventFd {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~EventFd() {
        if (fd >= 0)
            close(fd);
    }
    void signal() {
        std::uint64_t one = 1;
        ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    void consume() {
        std::uint64_t n;
        [[maybe_unused]] ssize_t r = read(fd, &n, sizeof n);
    }
};

struct WaitMinderFixture : ::testing::Test {
    std::unique_ptr<ky::WaitMinder> minder = ky::WaitMinder::create();
    ky::ThreadSafeTaskQueue queue;
    std::vector<std::string> ran;

    ky::Task note(std::string name) {
        return [this, name] { ran.push_back(name); };
    }
    std::vector<std::string> drain() {
        queue.run();
        std::vector<std::string> out;
        out.swap(ran);
        return out;
    }
    using Names = std::vector<std::string>;
};

TEST_F(WaitMinderFixture, SyncDeliversEveryAlarmDueAtTheCall) {
    auto a = minder->alarmAfter(0, note("a"), queue);
    auto past = minder->alarmAfter(-1, note("past"), queue);
    auto later = minder->alarmAfter(3600, note("later"), queue);
    minder->sync();
    // The wait thread may deliver a before past exists: only the set is sure.
    Names first = drain();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (Names{"a", "past"}));

    // Equal due times go in scheduling order: fireNow puts both at the front.
    auto b = minder->alarmAfter(3600, note("b"), queue);
    b->fireNow();
    later->fireNow();
    minder->sync();
    EXPECT_EQ(drain(), (Names{"b", "later"}));

    // A delivered one-shot alarm re-armed is due at once.
    a->rearm();
    minder->sync();
    EXPECT_EQ(drain(), Names{"a"});

    // Destroyed or detached-while-idle alarms never come back.
    a->detach();
    a->rearm();
    b.reset();
    minder->sync();
    EXPECT_EQ(drain(), Names{});
}

TEST_F(WaitMinderFixture, WakesForNewWorkWithoutSync) {
    // The wait thread sleeps with no deadline; only its wake-up may bring it
    // round to a new alarm or a newly armed descriptor. A lost wake-up fails
    // the round after the hang bound; the flags are shared with the callbacks,
    // which may still come after the test has given up.
    kytest::QueueThread worker;
    EventFd source;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto fired = std::make_shared<kytest::Flag>();
        auto alarm = minder->alarmAfter(0, [fired] { fired->set(); }, worker);
        ASSERT_TRUE(fired->waitFor()) << "the alarm never came";

        auto signalled = std::make_shared<kytest::Flag>();
        auto watch = minder->whenSignaled(source.fd, [signalled] { signalled->set(); }, worker, false);
        source.signal();
        ASSERT_TRUE(signalled->waitFor()) << "the descriptor's signal never came";
        source.consume();
        watch.reset();
        alarm.reset();
        minder->sync();  // nothing of this round is still queued for worker
    }
}

TEST_F(WaitMinderFixture, NowAdvancesMonotonically) {
    double last = minder->now();
    EXPECT_GE(last, 0);
    for (int i = 0; i < 100; ++i) {
        const double t = minder->now();
        EXPECT_GE(t, last);
        last = t;
    }
}

TEST_F(WaitMinderFixture, SignalledDescriptorIsDeliveredOncePerArming) {
    EventFd source;
    auto h = minder->whenSignaled(source.fd, note("signal"), queue, false);
    minder->sync();
    EXPECT_EQ(drain(), Names{});

    source.signal();
    minder->sync();
    minder->sync();  // still signalled, but disarmed
    EXPECT_EQ(drain(), Names{"signal"});

    source.consume();
    h->rearm();
    minder->sync();
    EXPECT_EQ(drain(), Names{});
    source.signal();
    minder->sync();
    EXPECT_EQ(drain(), Names{"signal"});

    // Detached while armed: delivered once more, then gone.
    source.consume();
    h->rearm();
    h->detach();
    h.reset();
    source.signal();
    minder->sync();
    source.consume();
    source.signal();
    minder->sync();
    EXPECT_EQ(drain(), Names{"signal"});
}

TEST_F(WaitMinderFixture, PersistentSourceLeftSignalledDoesNotBlockSync) {
    EventFd source;
    std::atomic<int> count{0};
    source.signal();
    auto h = minder->whenSignaled(source.fd, [&] { ++count; }, queue, true);
    minder->sync();
    queue.run();
    EXPECT_GE(count.load(), 1);
    minder->sync();
    queue.run();
    EXPECT_GE(count.load(), 2);  // delivered on every wait that finds it signalled

    h.reset();  // after this returns nothing more is enqueued
    queue.run();
    const int settled = count.load();
    minder->sync();
    queue.run();
    EXPECT_EQ(count.load(), settled);
}

TEST_F(WaitMinderFixture, DestroyedRegistrationNoLongerWatchesItsDescriptor) {
    // If the wait thread kept polling a descriptor after its handle was
    // destroyed, closing it here would make the wait fail (fatal), or leave
    // it watching whatever file reuses the number.
    for (int i = 0; i < 200; ++i) {
        int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto h = minder->whenSignaled(fd, note("never"), queue, i % 2 == 0);
        if (i % 3 == 0)
            minder->sync();
        h.reset();
        close(fd);
    }
    minder->sync();
    EXPECT_EQ(drain(), Names{});
}

// Each thread arms its descriptor just before another thread's wait may have
// started: a sync must not be completed by a wait whose set was built before
// the sync was called, or the freshly signalled descriptor is never served.
TEST_F(WaitMinderFixture, ManyThreadsRegisterSignalAndSync) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            EventFd source;
            auto h = minder->whenSignaled(source.fd, [&] { ++delivered; }, queue, false);
            std::vector<std::unique_ptr<ky::IntervalAlarm>> alarms;
            for (int round = 0; round < kRounds; ++round) {
                source.signal();
                alarms.push_back(minder->alarmAfter(0, [&] { ++delivered; }, queue));
                minder->sync();
                source.consume();
                h->rearm();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    queue.run();
    EXPECT_EQ(delivered.load(), kThreads * kRounds * 2);
}

TEST_F(WaitMinderFixture, AlarmsOfOtherThreadsDuringSyncAreNotLost) {
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::vector<std::unique_ptr<ky::IntervalAlarm>> alarms;
    std::thread producer([&] {
        while (!stop) {
            alarms.push_back(minder->alarmAfter(0, [&] { ++delivered; }, queue));
            if (alarms.size() >= 500)
                break;
        }
    });
    for (int i = 0; i < 50; ++i)
        minder->sync();
    producer.join();
    const int created = static_cast<int>(alarms.size());
    minder->sync();  // everything created before this call is due
    queue.run();
    EXPECT_EQ(delivered.load(), created);
}

TEST(WaitMinderLifetime, HandlesOutliveTheMinder) {
    ky::ThreadSafeTaskQueue queue;
    auto token = std::make_shared<int>(0);
    EventFd source;
    auto minder = ky::WaitMinder::create();
    auto alarm = minder->alarmEvery(3600, [token] {}, queue);
    auto detachedAlarm = minder->alarmAfter(3600, [token] {}, queue);
    detachedAlarm->detach();
    auto watch = minder->whenSignaled(source.fd, [token] {}, queue, false);
    auto persistent = minder->whenSignaled(source.fd, [token] {}, queue, true);
    persistent->detach();
    EXPECT_EQ(token.use_count(), 5);
    minder.reset();
    EXPECT_EQ(token.use_count(), 1);
    alarm->rearm();
    alarm->setInterval(1);
    alarm->fireNow();
    alarm->detach();
    watch->rearm();
    watch->detach();
    alarm.reset();
    watch.reset();
    queue.run();
}

}  // namespace
