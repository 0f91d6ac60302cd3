// vorl::ChangeWatcher: a one-shot subscription to changes of something
// watched (a file, a loaded resource, a settings key), and
// vorl::ChangeWatcherList, the subscription point of one watched thing.
//
// A subscriber makes a watcher around a callback and the pool the callback
// must run on, keeps it as a ky::Ref and hands it (borrowed) to whatever it
// reads: the filesystem when it opens a file, the settings cache for each key.
// The first notification of any list the watcher is in posts the callback
// once and spends the watcher: it leaves every list and can never be added
// again. To hear of the next change, make a new watcher (usually on reload).
// Nothing runs on the notifying thread.
//
// Lists and watchers refer to each other by counted references; notify,
// cancel, the removal tasks and the list destructor break those links. An
// owner that dies before its watcher has fired must cancel it (release below),
// or the callback still runs when a list it is in is notified.
//
// Lock order: a list's lock, then its data's lock, then a watcher's lock; a
// pool's own lock may follow any of them (tasks are posted under them). No
// thread holds two data locks or two watcher locks at once: a watcher leaves
// the other lists it is in through removal tasks posted to its pool, never
// directly. No reference is dropped and no callable destroyed while one of
// these locks is held, so destructors that run as a result take them freely.
#pragma once

#include <functional>
#include <set>
#include <unordered_set>
#include <vector>

#include "ky/Counted.h"
#include "ky/CriticalSection.h"
#include "ky/Ref.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class ChangeWatcherListData;

namespace detail {
// Orders counted references by address, and finds them by raw pointer.
struct RefAddressLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const
    {
        return address(a) < address(b);
    }
    template <class T>
    static const void* address(const ky::Ref<T>& r) { return r.get(); }
    template <class T>
    static const void* address(T* p) { return p; }
};
// Hashes and compares counted references by address, and finds them by raw
// pointer.
struct RefAddressHash {
    using is_transparent = void;
    template <class A>
    size_t operator()(const A& a) const
    {
        return std::hash<const void*>()(RefAddressLess::address(a));
    }
};
struct RefAddressEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const
    {
        return RefAddressLess::address(a) == RefAddressLess::address(b);
    }
};
}  // namespace detail

class ChangeWatcher : public ky::Counted {
public:
    // `pool` runs the callback and the watcher's removal tasks; it must
    // outlive every cancel and every notification of the watcher.
    ChangeWatcher(std::function<void()> callback, ky::TaskQueue& pool);

    // Destroys the callback and leaves every list. A callback task that has
    // already taken the callback still runs it; one that has not does nothing.
    void cancel();

    // Neither fired nor cancelled: a list would take it.
    bool isLive() const;
    // Has fired (set by the first notification, never cleared).
    bool isPending() const;

protected:
    ~ChangeWatcher() override;

private:
    friend class ChangeWatcherList;
    friend class ChangeWatcherListData;
    // With `lock` held: posts one removal task per list data and moves the
    // references to `dropped`, for the caller to release after its locks.
    void detachFromListsLocked(std::vector<ky::Ref<ChangeWatcherListData>>& dropped);
    void runCallback();

    mutable ky::CriticalSection lock;
    std::function<void()> callback;  // empty once cancelled or once its task took it
    ky::TaskQueue* pool;             // not owned
    std::set<ky::Ref<ChangeWatcherListData>, detail::RefAddressLess> lists;  // subscribed to these
    bool pending = false;
};

// The part of a list that holds the watchers. A new one starts after every
// notification; several lists may share one (the filesystem does so to carry
// watchers across a remount).
class ChangeWatcherListData : public ky::Counted {
public:
    ChangeWatcherListData() = default;

protected:
    ~ChangeWatcherListData() override = default;

private:
    friend class ChangeWatcher;
    friend class ChangeWatcherList;

    using WatcherSet = std::unordered_set<ky::Ref<ChangeWatcher>, detail::RefAddressHash, detail::RefAddressEqual>;

    ky::CriticalSection lock;
    // Hashed by address: one subscribed thing (a shared base file) may hold
    // thousands, and their order carries no meaning.
    WatcherSet watchers;
    int sharers = 0;  // lists holding this data; under `lock`
};

class ChangeWatcherList {
public:
    ChangeWatcherList() = default;
    // A list sharing `data` (which may be null).
    explicit ChangeWatcherList(ky::Ref<ChangeWatcherListData> data);
    // Unsubscribes its watchers from it (when no other list shares the data).
    ~ChangeWatcherList();
    ChangeWatcherList(const ChangeWatcherList&) = delete;
    ChangeWatcherList& operator=(const ChangeWatcherList&) = delete;

    // Subscribes the watcher once; a spent or cancelled watcher is ignored.
    void add(ky::RefNoCount<ChangeWatcher> watcher);
    // No live subscription. A watcher that fired or was cancelled through
    // another list counts until its removal task has run.
    bool isEmpty();
    // Posts the callback of every subscribed live watcher once, spends them,
    // and leaves this list without data.
    void notify();

    ky::Ref<ChangeWatcherListData> sharedData();
    void share(ky::Ref<ChangeWatcherListData> other);

private:
    // With `lock` held: gives up `data`, unlinking its watchers when no other
    // list shares it. Every reference given up moves to `dropped`.
    void leaveDataLocked(std::vector<ky::Ref<ChangeWatcherListData>>& dropped);

    ky::CriticalSection lock;
    ky::Ref<ChangeWatcherListData> data;
};

// Replaces the held watcher (cancelling the old one) by a new one.
void watch(ky::Ref<ChangeWatcher>& held, std::function<void()> callback, ky::TaskQueue& pool);
// Cancels the held watcher, if any, and drops the reference.
void release(ky::Ref<ChangeWatcher>& held);

}  // namespace vorl
