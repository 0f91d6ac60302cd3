// vorl::ChangeWatcher: one subscription to file changes, and
// vorl::ChangeWatcherList, the set of watchers of one watched path.
//
// A loader makes a watcher around a callable and the queue it must run on,
// keeps it as a ky::Ref, and hands it (borrowed) to the filesystem whenever it
// opens a file. A change posts the callable once to the watcher's queue and
// takes the watcher out of every list: the owner opens the file again to hear
// of the next change. Nothing runs on the thread that reports the change.
//
// All memberships (which watchers are in which list data, and back) are
// guarded by one internal lock: a notification takes its watcher out of the
// other lists it is in, which per-object locks would take in opposite orders
// on two notifying threads. Lock order: a list's own lock, then that one.
#pragma once

#include <functional>
#include <set>

#include "ky/Counted.h"
#include "ky/CriticalSection.h"
#include "ky/Ref.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class ChangeWatcherListData;

class ChangeWatcher : public ky::Counted {
public:
    // `queue` must outlive every registration; the callable runs there.
    ChangeWatcher(std::function<void()> callable, ky::TaskQueue& queue);

    // Clears the callable and leaves every list; nothing is posted after this
    // returns (a post already made still runs, as a no-op).
    void cancel();

    // Has a callable and no notification waiting to run.
    bool isLive() const;
    // A notification has been posted and has not yet run.
    bool isPending() const;

protected:
    ~ChangeWatcher() override;

private:
    friend class ChangeWatcherList;
    friend class ChangeWatcherListData;

    bool isLiveLocked() const { return callable && !pending; }
    void runNotification();

    ky::TaskQueue* queue;
    std::function<void()> callable;                // empty once cancelled
    bool pending = false;                          // posted, not yet run
    std::set<ChangeWatcherListData*> memberships;  // lists holding this watcher
};

// The shared part of a list: the watchers. Several lists may share one (the
// filesystem does so to carry watchers across a remount).
class ChangeWatcherListData : public ky::Counted {
public:
    ChangeWatcherListData() = default;

protected:
    ~ChangeWatcherListData() override;

private:
    friend class ChangeWatcherList;
    friend class ChangeWatcher;
    std::set<ChangeWatcher*> watchers;  // borrowed; each leaves before it dies
};

class ChangeWatcherList {
public:
    ChangeWatcherList() = default;
    // A list sharing `data` (which may be null).
    explicit ChangeWatcherList(ky::Ref<ChangeWatcherListData> data) : data(std::move(data)) {}
    ~ChangeWatcherList();
    ChangeWatcherList(const ChangeWatcherList&) = delete;
    ChangeWatcherList& operator=(const ChangeWatcherList&) = delete;

    // Adds a live watcher once; a watcher that is not live is not added.
    void add(ky::RefNoCount<ChangeWatcher> watcher);
    bool isEmpty();
    // Posts every live watcher once to its queue, takes each out of every list
    // it is in, and leaves this list without data.
    void notify();

    ky::Ref<ChangeWatcherListData> sharedData();
    void share(ky::Ref<ChangeWatcherListData> other);

private:
    ky::CriticalSection lock;
    ky::Ref<ChangeWatcherListData> data;
};

}  // namespace vorl
