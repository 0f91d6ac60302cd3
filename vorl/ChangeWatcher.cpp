/*
 * Links watchers to lists, many to many, and delivers a change as a task on the watcher's queue. A
 * notification uses up the links, so a watcher has to be added again to hear of the next change.
 * Where both locks are needed, a list's own lock is taken before the shared membership lock.
 */
#include "vorl/ChangeWatcher.h"

#include <vector>

#include "ky/TaskQueue.h"

namespace vorl {

namespace {

// Guards every membership and every watcher's callable and pending flag.
// Recursive: releasing the last reference to list data inside it runs the
// data's destructor, which takes it again.
ky::CriticalSection& membershipLock()
{
    static ky::CriticalSection lock;
    return lock;
}

}  // namespace

ChangeWatcher::ChangeWatcher(std::function<void()> callable, ky::TaskQueue& queue)
    : queue(&queue), callable(std::move(callable))
{
}

ChangeWatcher::~ChangeWatcher() { cancel(); }

void ChangeWatcher::cancel()
{
    // Lives outside the locked block so that whatever the callable captured is destroyed after the
    // lock is released.
    std::function<void()> dead;
    {
        ky::CriticalSectionLock guard(membershipLock());
        dead = std::move(callable);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly.
        callable = nullptr;
        for (ChangeWatcherListData* d : memberships)
            d->watchers.erase(this);
        memberships.clear();
    }
}

bool ChangeWatcher::isLive() const
{
    ky::CriticalSectionLock guard(membershipLock());
    return isLiveLocked();
}

bool ChangeWatcher::isPending() const
{
    ky::CriticalSectionLock guard(membershipLock());
    return pending;
}

void ChangeWatcher::runNotification()
{
    std::function<void()> run;
    {
        ky::CriticalSectionLock guard(membershipLock());
        // Cleared before the call, so the callable may register again.
        pending = false;
        // Copied under the lock and called outside it. After a cancel the copy is empty, and a
        // task still in the queue does nothing.
        run = callable;
    }
    if (run)
        run();
}

ChangeWatcherListData::~ChangeWatcherListData()
{
    ky::CriticalSectionLock guard(membershipLock());
    for (ChangeWatcher* w : watchers)
        w->memberships.erase(this);
}

ChangeWatcherList::~ChangeWatcherList()
{
    ky::CriticalSectionLock guard(lock);
    data = nullptr;
}

void ChangeWatcherList::add(ky::RefNoCount<ChangeWatcher> watcher)
{
    if (!watcher)
        return;
    ky::CriticalSectionLock guard(lock);
    if (!data)
        data = new ChangeWatcherListData;
    ky::CriticalSectionLock members(membershipLock());
    if (!watcher->isLiveLocked())
        return;
    // Both directions are recorded as plain pointers that keep nothing alive, so the destructor on
    // either side removes itself from the other.
    data->watchers.insert(watcher.get());
    watcher->memberships.insert(data.get());
}

bool ChangeWatcherList::isEmpty()
{
    ky::CriticalSectionLock guard(lock);
    if (!data)
        return true;
    ky::CriticalSectionLock members(membershipLock());
    return data->watchers.empty();
}

void ChangeWatcherList::notify()
{
    // Declared before the guard and so destroyed after it: if this was the last reference, the
    // data's destructor runs with the list's lock released.
    ky::Ref<ChangeWatcherListData> dropped;
    ky::CriticalSectionLock guard(lock);
    if (!data)
        return;
    {
        ky::CriticalSectionLock members(membershipLock());
        std::vector<ChangeWatcher*> watchers(data->watchers.begin(), data->watchers.end());
        for (ChangeWatcher* w : watchers) {
            if (!w->isLiveLocked())
                continue;
            w->pending = true;
            // The task keeps the watcher alive until it has run.
            ky::Ref<ChangeWatcher> keep(w);
            w->queue->enqueue([keep]() { keep->runNotification(); });
            // Leaving the other lists too means that changes in several of them queue one task
            // until the watcher is added again.
            for (ChangeWatcherListData* d : w->memberships) {
                if (d != data.get())
                    d->watchers.erase(w);
            }
            w->memberships.clear();
        }
        for (ChangeWatcher* w : data->watchers)
            w->memberships.erase(data.get());
        data->watchers.clear();
    }
    dropped = std::move(data);
}

ky::Ref<ChangeWatcherListData> ChangeWatcherList::sharedData()
{
    ky::CriticalSectionLock guard(lock);
    return data;
}

// Lists holding the same data share its watchers, so a notify on one of them clears the links for
// the others.
void ChangeWatcherList::share(ky::Ref<ChangeWatcherListData> other)
{
    ky::CriticalSectionLock guard(lock);
    data = std::move(other);
}

}  // namespace vorl
