#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using vorl::ChangeWatcher;
using vorl::ChangeWatcherList;
using vorl::ChangeWatcherListData;

struct WatcherFixture : ::testing::Test {
    ky::Ref<ChangeWatcher> make(int& counter) { return new ChangeWatcher([&counter] { ++counter; }, pool); }
    ky::ThreadSafeTaskQueue pool;
};

// One watcher in two lists fires once, for whichever is notified first; it
// leaves the other list when its removal task has run, and is spent.
TEST_F(WatcherFixture, NotifyPostsOnceAndLeavesEveryList)
{
    int calls = 0;
    auto w = make(calls);
    ChangeWatcherList a, b;
    a.add(w);
    a.add(w);  // not twice
    b.add(w);
    EXPECT_FALSE(a.isEmpty());

    a.notify();
    EXPECT_EQ(calls, 0);  // nothing runs on the notifying thread
    EXPECT_TRUE(w->isPending());
    EXPECT_FALSE(w->isLive());
    EXPECT_TRUE(a.isEmpty());
    EXPECT_FALSE(b.isEmpty());  // until the removal task has run
    b.notify();                 // skips the spent watcher
    pool.run();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(w->isPending());  // never cleared
    EXPECT_TRUE(b.isEmpty());

    // Added again, it is ignored: only a new watcher hears of the next change.
    b.add(w);
    EXPECT_TRUE(b.isEmpty());
    b.notify();
    pool.run();
    EXPECT_EQ(calls, 1);
    int later = 0;
    auto fresh = make(later);
    b.add(fresh);
    b.notify();
    pool.run();
    EXPECT_EQ(later, 1);
}

TEST_F(WatcherFixture, PendingAndCancelledWatchersAreNotAdded)
{
    int calls = 0;
    auto w = make(calls);
    ChangeWatcherList a, b;
    a.add(w);
    a.notify();
    b.add(w);  // pending: not live
    EXPECT_TRUE(b.isEmpty());
    pool.run();
    EXPECT_EQ(calls, 1);

    int other = 0;
    auto v = make(other);
    b.add(v);
    v->cancel();
    EXPECT_FALSE(b.isEmpty());  // the removal task has not run yet
    pool.run();
    EXPECT_TRUE(b.isEmpty());
    b.add(v);
    EXPECT_TRUE(b.isEmpty());
    b.notify();
    pool.run();
    EXPECT_EQ(other, 0);
}

// Cancelled while subscribed, then notified: no callback, and the list is
// left without data. A cancel between notify and the callback task also
// stops the call; one made after the task took the callback does not.
TEST_F(WatcherFixture, CancelBeforeTheCallbackTaskRunsStopsIt)
{
    int calls = 0;
    auto w = make(calls);
    ChangeWatcherList list;
    list.add(w);
    w->cancel();
    list.notify();
    EXPECT_FALSE(list.sharedData());
    pool.run();
    EXPECT_EQ(calls, 0);

    auto late = make(calls);
    list.add(late);
    list.notify();
    late->cancel();
    pool.run();
    EXPECT_EQ(calls, 0);

    ky::Ref<ChangeWatcher> self;
    int ran = 0;
    self = new ChangeWatcher(
        [&] {
            self->cancel();  // the callback is already taken: this run goes on
            ++ran;
        },
        pool);
    list.add(self);
    list.notify();
    pool.run();
    EXPECT_EQ(ran, 1);
}

TEST_F(WatcherFixture, AddAfterNotifyLandsInAFreshData)
{
    int first = 0, second = 0;
    auto w1 = make(first);
    auto w2 = make(second);
    ChangeWatcherList list;
    list.add(w1);
    ky::Ref<ChangeWatcherListData> before = list.sharedData();
    list.notify();
    list.add(w2);  // before the first notification's tasks have run
    EXPECT_FALSE(list.sharedData() == before);
    pool.run();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(list.isEmpty());
    list.notify();
    pool.run();
    EXPECT_EQ(second, 1);
}

// The usual reload: the callback makes a new watcher and subscribes it to
// the list that has just fired.
TEST_F(WatcherFixture, CallbackResubscribesWithANewWatcher)
{
    ChangeWatcherList list;
    int reloads = 0;
    ky::Ref<ChangeWatcher> held;
    std::function<void()> arm = [&] {
        vorl::watch(held, [&] {
            ++reloads;
            arm();
        }, pool);
        list.add(held);
    };
    arm();
    for (int i = 1; i <= 3; ++i) {
        list.notify();
        pool.run();
        EXPECT_EQ(reloads, i);
    }
    vorl::release(held);
    EXPECT_FALSE(held);
    list.notify();
    pool.run();
    EXPECT_EQ(reloads, 3);
}

TEST_F(WatcherFixture, SharedDataCarriesWatchersAndOutlivesEitherList)
{
    int calls = 0;
    auto w = make(calls);
    auto original = std::make_unique<ChangeWatcherList>();
    original->add(w);
    ChangeWatcherList saved(original->sharedData());
    original.reset();  // the saved list still holds the watcher
    EXPECT_FALSE(saved.isEmpty());

    ChangeWatcherList restored;
    restored.share(saved.sharedData());
    restored.notify();
    pool.run();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(WatcherFixture, DestroyingAListKeepsItsWatchersInTheOthers)
{
    int calls = 0;
    auto w = make(calls);
    ChangeWatcherList kept;
    {
        ChangeWatcherList gone;
        gone.add(w);
        kept.add(w);
    }
    EXPECT_FALSE(kept.isEmpty());
    kept.notify();
    pool.run();
    EXPECT_EQ(calls, 1);
}

// Watchers and datas refer to each other; every way out breaks the links, so
// once the tasks have run only the holders' own references remain.
TEST_F(WatcherFixture, NoReferenceCycleOutlivesNotifyCancelOrTheList)
{
    int calls = 0;
    auto fired = make(calls);
    auto cancelled = make(calls);
    auto dropped = make(calls);
    ky::Ref<ChangeWatcherListData> firedData, cancelledData;
    {
        ChangeWatcherList a, b;
        auto c = std::make_unique<ChangeWatcherList>();
        a.add(fired);
        b.add(fired);
        b.add(cancelled);
        c->add(cancelled);
        firedData = a.sharedData();
        cancelledData = c->sharedData();
        a.notify();
        cancelled->cancel();
        pool.run();
        EXPECT_EQ(firedData->useCount(), 1);      // ours: the list moved on to no data
        EXPECT_EQ(cancelledData->useCount(), 2);  // ours and list c's
        EXPECT_TRUE(b.isEmpty());
        EXPECT_TRUE(c->isEmpty());

        // A watcher whose holder let go while it is listed lives in the list
        // (and would fire) until the list goes.
        b.add(dropped);
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> alive = token;
        ky::Ref<ChangeWatcher> orphan(new ChangeWatcher([token] {}, pool));
        token.reset();
        auto d = std::make_unique<ChangeWatcherList>();
        d->add(orphan);
        orphan = nullptr;
        EXPECT_FALSE(alive.expired());
        d.reset();
        EXPECT_TRUE(alive.expired());
        c.reset();
    }
    pool.run();
    EXPECT_EQ(fired->useCount(), 1);
    EXPECT_EQ(cancelled->useCount(), 1);
    EXPECT_EQ(dropped->useCount(), 1);
    EXPECT_EQ(cancelledData->useCount(), 1);
    EXPECT_EQ(calls, 1);
}

TEST_F(WatcherFixture, WatcherReleasedWhileListedNeverFires)
{
    int calls = 0;
    ChangeWatcherList list;
    {
        auto w = make(calls);
        list.add(w);
        vorl::release(w);
    }
    pool.run();
    EXPECT_TRUE(list.isEmpty());
    list.notify();
    pool.run();
    EXPECT_EQ(calls, 0);

    // A posted notification keeps its watcher alive until it has run.
    auto w = make(calls);
    list.add(w);
    list.notify();
    w = nullptr;
    pool.run();
    EXPECT_EQ(calls, 1);
}

// Two lists notified on two threads at the same moment, each holding the
// same watchers: every watcher fires exactly once. Adds and cancels from a
// third thread, and a fourth destroying a third list the watchers are also
// in, meet them. Callbacks and removal tasks run on a real pool.
TEST(ChangeWatcherThreads, ConcurrentNotificationsFireEachWatcherOnce)
{
    constexpr int kRounds = 50;
    constexpr int kWatchers = 16;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::atomic<int>> calls(kWatchers);
        std::vector<std::atomic<int>> cancelledCalls(kWatchers);
        {
            vorl::ThreadPool pool(3, "WatcherTest");
            ChangeWatcherList a, b;
            auto c = std::make_unique<ChangeWatcherList>();
            std::vector<ky::Ref<ChangeWatcher>> watchers, extra;
            for (int i = 0; i < kWatchers; ++i) {
                watchers.push_back(new ChangeWatcher([&calls, i] { ++calls[size_t(i)]; }, pool));
                extra.push_back(new ChangeWatcher([&cancelledCalls, i] { ++cancelledCalls[size_t(i)]; }, pool));
                a.add(watchers.back());
                b.add(watchers.back());
                c->add(watchers.back());
            }
            std::latch start(4);
            std::thread ta([&] {
                start.arrive_and_wait();
                a.notify();
            });
            std::thread tb([&] {
                start.arrive_and_wait();
                b.notify();
            });
            std::thread tc([&] {
                start.arrive_and_wait();
                for (auto& e : extra) {
                    a.add(e);
                    b.add(e);
                    e->cancel();
                }
            });
            std::thread td([&] {
                start.arrive_and_wait();
                c.reset();
            });
            ta.join();
            tb.join();
            tc.join();
            td.join();
        }  // the pool drains: every callback and removal task has run
        for (int i = 0; i < kWatchers; ++i) {
            EXPECT_EQ(calls[size_t(i)].load(), 1) << "round " << round << " watcher " << i;
            EXPECT_LE(cancelledCalls[size_t(i)].load(), 1);
        }
    }
}

}  // namespace
