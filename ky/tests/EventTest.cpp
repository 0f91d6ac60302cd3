/*
 * Checks when a registered callback reaches its queue and when it is released. A registration is
 * good for one delivery: at once if the event is already set, otherwise at the next change from
 * unset to set, and rearm prepares another. Callbacks run in queue.run(), not in set(), so a test
 * changes the event first and drains afterwards. Later tests cover blocking waits, parallel
 * setters and two handle kinds that have no event behind them.
 */
#include "ky/Event.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "BoundedWait.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/WhenHandle.h"

namespace {

struct EventFixture : ::testing::Test {
    ky::ThreadSafeTaskQueue queue;
    std::vector<int> ran;

    ky::Task note(int id) {
        // The task holds a pointer to the fixture, whose own queue it runs from.
        return [this, id] { ran.push_back(id); };
    }
    std::vector<int> drain() {
        queue.run();
        std::vector<int> out;
        // Swapping leaves ran empty, so each call returns only what ran since the last one.
        out.swap(ran);
        return out;
    }
    using Ids = std::vector<int>;
};

TEST_F(EventFixture, DeliversOncePerArmingOnlyOnChangeToSet) {
    ky::Event event(true);
    auto h = event.whenSet(note(1), queue);
    EXPECT_EQ(drain(), Ids{1});  // already set: at once, and disarmed
    event.set(true);             // no change
    EXPECT_EQ(drain(), Ids{});
    event.set(false);
    event.set(true);
    EXPECT_EQ(drain(), Ids{});   // not re-armed
    h->rearm();                  // set now: at once, still disarmed
    EXPECT_EQ(drain(), Ids{1});

    event.set(false);
    h->rearm();                  // unset: armed
    h->rearm();                  // armed already: nothing
    // The event becomes set twice here, but the first change uses up the single arming, so one
    // delivery comes out.
    event.set(true);
    event.set(false);
    event.set(true);
    EXPECT_EQ(drain(), Ids{1});
}

TEST_F(EventFixture, RegistrationsAreDeliveredInRegistrationOrder) {
    ky::Event event;
    // The handles have to be kept: dropping one cancels its registration, as b shows below.
    auto a = event.whenSet(note(1), queue);
    auto b = event.whenSet(note(2), queue);
    auto c = event.whenSet(note(3), queue);
    b.reset();  // cancelled
    event.set(true);
    EXPECT_EQ(drain(), (Ids{1, 3}));
}

TEST_F(EventFixture, DetachKeepsOneDeliveryOnlyForArmedRegistrations) {
    ky::Event event;
    // The callback's copy of the token raises the use count, so a count of 1 proves the callback
    // has been destroyed.
    auto token = std::make_shared<int>(0);
    auto armed = event.whenSet([this, token] { ran.push_back(1); }, queue);
    armed->detach();
    armed->rearm();  // does nothing after detach
    // After detach, destroying the handle no longer cancels the pending delivery.
    armed.reset();
    auto disarmed = event.whenSet(note(2), queue);
    event.set(true);
    EXPECT_EQ(drain(), (Ids{1, 2}));
    EXPECT_EQ(token.use_count(), 1);  // discarded once delivered

    // This one was already delivered and not re-armed, so detach has no pending delivery to keep
    // and ends it.
    disarmed->detach();
    event.set(false);
    event.set(true);
    disarmed->rearm();
    EXPECT_EQ(drain(), Ids{});
}

TEST_F(EventFixture, HandlesOutliveTheEvent) {
    auto token = std::make_shared<int>(0);
    std::unique_ptr<ky::WhenHandle> h;
    {
        ky::Event event;
        h = event.whenSet([token] {}, queue);
        auto detached = event.whenSet([token] {}, queue);
        detached->detach();
        // The local token plus one copy in each of the two callbacks.
        EXPECT_EQ(token.use_count(), 3);
    }
    // The event releases both callbacks when it goes, even the one whose handle is still held.
    EXPECT_EQ(token.use_count(), 1);
    // With the event gone these calls must do nothing.
    h->rearm();
    h->detach();
    h.reset();
}

// A wait that never returns fails the test after the hang bound; the events
// are shared with the waiting threads, which are then left behind.
TEST_F(EventFixture, WaitReturnsOnceSet) {
    auto already = std::make_shared<ky::Event>(true);
    EXPECT_TRUE(kytest::BoundedThread([already] { already->wait(); }).joinWithin());

    auto event = std::make_shared<ky::Event>();
    auto started = std::make_shared<kytest::Flag>();
    kytest::BoundedThread waiter([event, started] {
        // Raised just before the wait, so set may come before or after the thread blocks; wait has
        // to return either way.
        started->set();
        event->wait();
    });
    ASSERT_TRUE(started->waitFor());
    event->set(true);
    EXPECT_TRUE(waiter.joinWithin());
    // Being set is a lasting state that the first waiter did not use up, so a later wait returns
    // immediately.
    EXPECT_TRUE(kytest::BoundedThread([event] { event->wait(); }).joinWithin());
}

TEST_F(EventFixture, ManyThreadsSetAndWatchWithoutLosingDeliveries) {
    ky::Event event;
    std::atomic<int> delivered{0};
    std::vector<std::unique_ptr<ky::WhenHandle>> handles;
    for (int i = 0; i < 8; ++i)
        handles.push_back(event.whenSet([&] { ++delivered; }, queue));
    std::vector<std::thread> setters;
    for (int t = 0; t < 4; ++t)
        setters.emplace_back([&] {
            // Up to 2000 changes to set race here, yet each of the eight registrations is armed
            // only once.
            for (int i = 0; i < 500; ++i) {
                event.set(true);
                event.set(false);
            }
        });
    // Joining first means no delivery is still being enqueued when the queue runs.
    for (auto& s : setters)
        s.join();
    queue.run();
    // Each registration is delivered at most once per arming: exactly once.
    EXPECT_EQ(delivered.load(), 8);
}

TEST(WhenHandleTest, AlwaysAndNeverHandles) {
    ky::ThreadSafeTaskQueue queue;
    int count = 0;
    {
        // Delivers once on construction and once per rearm, without waiting for a run in between:
        // 1, then two more make 3.
        ky::AlwaysWhenHandle always([&] { ++count; }, queue);
        queue.run();
        EXPECT_EQ(count, 1);
        always.rearm();
        always.rearm();
        queue.run();
        EXPECT_EQ(count, 3);
        always.rearm();
        always.detach();
        always.rearm();
    }
    queue.run();  // the copy enqueued before detach still runs
    EXPECT_EQ(count, 4);

    auto token = std::make_shared<int>(0);
    ky::NeverWhenHandle never([token] {});
    // The callback was dropped at construction, as it can never be needed.
    EXPECT_EQ(token.use_count(), 1);
    never.rearm();
    never.detach();
    queue.run();
    EXPECT_EQ(count, 4);
}

}  // namespace
