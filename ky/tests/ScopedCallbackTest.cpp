// ky::ScopedCallback across threads: cancel waits for a call running
// elsewhere, and what a cancel leaves behind never runs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ky/Event.h"
#include "ky/ScopedCallback.h"

TEST(ScopedCallbackThreadTest, CancelFromAnotherThreadWaitsForTheRunningCall)
{
    ky::Event started, release;
    std::atomic<bool> finished{false};
    auto target = std::make_shared<int>(0);  // what the owner frees after cancel
    ky::ScopedCallback holder([&, t = target.get()] {
        started.set(true);
        release.wait();
        *t += 1;
        finished = true;
    });
    std::thread caller(holder.wrap());
    started.wait();

    std::atomic<bool> cancelling{false};
    bool finishedWhenCancelReturned = false;
    std::thread owner([&] {
        cancelling = true;
        holder.cancel();
        finishedWhenCancelReturned = finished.load();
    });
    while (!cancelling.load())
        std::this_thread::yield();
    release.set(true);
    owner.join();
    caller.join();
    EXPECT_TRUE(finishedWhenCancelReturned);
    EXPECT_EQ(*target, 1);
}

TEST(ScopedCallbackThreadTest, NothingRunsAfterCancelOrAnEmptyAssign)
{
    int calls = 0;
    ky::ScopedCallback holder([&] { ++calls; });
    auto before = holder.wrap();
    holder.assign({});  // cancels, and holds nothing
    EXPECT_FALSE(holder.wrap());
    before();
    EXPECT_EQ(calls, 0);

    ky::ScopedCallback empty(std::function<void()>{});
    EXPECT_FALSE(empty.wrap());

    // Wrapped copies called from many threads after the cancel returned.
    holder.assign([&] { ++calls; });
    auto copy = holder.wrap();
    holder.cancel();
    std::thread a(copy), b(copy);
    a.join();
    b.join();
    EXPECT_EQ(calls, 0);
}

TEST(ScopedCallbackThreadTest, ASelfCancelledCallableLivesUntilTheOutermostCallEnds)
{
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    ky::ScopedCallback holder;
    std::function<void()> again;
    int depth = 0;
    bool aliveAtEnd = false;
    holder.assign([&, s = std::move(sentinel)] {
        ++depth;
        if (depth == 1) {
            again();         // nested on this thread: runs (the mutex is recursive)
            holder.cancel();  // marks the record; the callable stays for now
            again();         // cancelled: does nothing
        }
        aliveAtEnd = !watch.expired() && *s == 0;
    });
    again = holder.wrap();
    again();
    EXPECT_EQ(depth, 2);
    EXPECT_TRUE(aliveAtEnd);
    EXPECT_TRUE(watch.expired());  // freed when the outer call returned
}
