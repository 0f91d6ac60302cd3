#include <gtest/gtest.h>

#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/ChangeWatcher.h"

namespace {

using vorl::ChangeWatcher;
using vorl::ChangeWatcherList;

struct WatcherFixture : ::testing::Test {
    ky::Ref<ChangeWatcher> make(int& counter) { return new ChangeWatcher([&counter] { ++counter; }, pool); }
    ky::ThreadSafeTaskQueue pool;
};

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
    EXPECT_TRUE(a.isEmpty());
    EXPECT_TRUE(b.isEmpty());  // taken out of the other list too
    b.notify();
    pool.run();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(w->isPending());

    // Registered again, it hears of the next change.
    b.add(w);
    b.notify();
    pool.run();
    EXPECT_EQ(calls, 2);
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

    b.add(w);
    w->cancel();
    EXPECT_TRUE(b.isEmpty());
    b.add(w);
    b.notify();
    pool.run();
    EXPECT_EQ(calls, 1);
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

TEST_F(WatcherFixture, WatcherDestroyedWhileListedLeavesNoDanglingEntry)
{
    int calls = 0;
    ChangeWatcherList list;
    {
        auto w = make(calls);
        list.add(w);
    }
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

}  // namespace
