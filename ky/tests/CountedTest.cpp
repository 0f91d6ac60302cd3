/*
 * Tests shared ownership through ky::Ref and ky::Counted, where the count lives in the object and
 * the last release destroys it, and the circular intrusive list ky::DListItem. Probe reports its
 * destruction to a counter outside itself, so the tests can check it after the object is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ky/Counted.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"

namespace {

struct Probe : ky::Counted {
    explicit Probe(std::atomic<int>* d) : destroyed(d) {}
    ~Probe() override { ++*destroyed; }
    int count() const { return useCount(); }
    std::atomic<int>* destroyed;
    ky::Ref<Probe> child;
};

// Records the count it sees when destroy() runs, then deletes itself.
struct ClaimWatcher : ky::Counted {
    explicit ClaimWatcher(int* seen) : seen(seen) {}
    void destroy() override
    {
        *seen = useCount();
        // This must come last: it deletes the object, so the count has to be stored first.
        ky::Counted::destroy();
    }
    int* seen;
};

TEST(Ref, LifecycleFromZeroToClaimed)
{
    int seen = 0;
    auto* w = new ClaimWatcher(&seen);
    // A new object starts at 0, and only the first Ref raises it to 1.
    EXPECT_EQ(w->useCount(), 0);
    {
        ky::Ref<ClaimWatcher> r(w);
        EXPECT_EQ(w->useCount(), 1);
        ky::Ref<ClaimWatcher> copy = r;
        EXPECT_EQ(w->useCount(), 2);
    }
    EXPECT_EQ(seen, ky::Counted::kClaimed);
}

TEST(Ref, SelfAndSameObjectAssignmentKeepTheCount)
{
    std::atomic<int> destroyed{0};
    ky::Ref<Probe> a(new Probe(&destroyed));
    ky::Ref<Probe> b = a;
    auto& alias = a;
    a = alias;
    EXPECT_EQ(a->count(), 2);
    a = b;
    EXPECT_EQ(a->count(), 2);
    a = b.get();
    EXPECT_EQ(a->count(), 2);
    EXPECT_EQ(destroyed, 0);
}

TEST(Ref, AssigningAChildKeptAliveOnlyByTheOldObject)
{
    std::atomic<int> destroyed{0};
    ky::Ref<Probe> a(new Probe(&destroyed));
    Probe* child = new Probe(&destroyed);
    a->child = child;
    EXPECT_EQ(child->count(), 1);
    // The right-hand handle lives inside the object being released. The child's count must go up
    // before the parent's goes down, or the child would die with its parent.
    a = a->child;  // the parent goes, its child must survive
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a.get(), child);
    EXPECT_EQ(child->count(), 1);
}

TEST(Ref, NullHandlesAndBorrowsTouchNothing)
{
    ky::Ref<Probe> empty;
    ky::Ref<Probe> other = empty;
    empty = nullptr;
    EXPECT_FALSE(other);

    std::atomic<int> destroyed{0};
    ky::Ref<Probe> owner(new Probe(&destroyed));
    {
        ky::RefNoCount<Probe> borrow(owner);
        ky::RefNoCount<Probe> again = borrow;
        EXPECT_EQ(again->count(), 1);
    }
    EXPECT_EQ(owner->count(), 1);
    ky::Ref<Probe> moved = std::move(owner);
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved->count(), 1);
}

TEST(Ref, ConcurrentReleasesDestroyExactlyOnce)
{
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> destroyed{0};
        // The vector copies one handle four times and the temporary is gone after this statement,
        // so the four threads hold the only references.
        std::vector<ky::Ref<Probe>> handles(4, ky::Ref<Probe>(new Probe(&destroyed)));
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (auto& h : handles)
            threads.emplace_back([&go, &h] {
                // Spinning until go is set lets the threads copy and release at nearly the same
                // time. Each touches only its own handle; what they share is the count.
                while (!go) {
                }
                for (int i = 0; i < 50; ++i) {
                    ky::Ref<Probe> extra = h;
                }
                h = nullptr;
            });
        go = true;
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(destroyed, 1);
    }
}

struct Node : ky::DListItem<Node> {
    explicit Node(int v) : value(v) {}
    int value;
};

std::vector<int> values(ky::DListItem<Node>& head)
{
    std::vector<int> out;
    // The head carries no value and the list is circular, so the walk ends on returning to it.
    for (auto* n = head.nextItem(); n != &head; n = n->nextItem())
        out.push_back(n->item()->value);
    return out;
}

TEST(DListItem, InsertUnlinkAndRelink)
{
    ky::DListItem<Node> head;
    EXPECT_TRUE(head.empty());
    EXPECT_EQ(head.nextItem(), &head);
    EXPECT_EQ(head.prevItem(), &head);

    Node a(1), b(2), c(3);
    // Inserting before the head appends at the tail, because the head's predecessor is the last
    // item.
    a.insertBefore(&head);
    b.insertBefore(&head);
    c.insertBefore(&head);
    EXPECT_EQ(values(head), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(head.prevItem(), &c);

    b.unlink();
    EXPECT_EQ(values(head), (std::vector<int>{1, 3}));
    EXPECT_EQ(a.nextItem(), &c);
    EXPECT_EQ(c.prevItem(), &a);
    EXPECT_EQ(b.nextItem(), &b);
    EXPECT_EQ(b.prevItem(), &b);
    // An unlinked item points to itself, so unlinking it again changes nothing.
    b.unlink();
    EXPECT_EQ(values(head), (std::vector<int>{1, 3}));

    b.insertBefore(&a);  // now first
    EXPECT_EQ(values(head), (std::vector<int>{2, 1, 3}));
    a.unlink();
    b.unlink();
    c.unlink();
    EXPECT_TRUE(head.empty());
}

}  // namespace
