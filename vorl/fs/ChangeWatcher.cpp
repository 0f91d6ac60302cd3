#include "vorl/fs/ChangeWatcher.h"

#include <utility>

#include "ky/TaskQueue.h"

namespace vorl {

// Every function below declares the references it gives up before taking any
// lock, so they are released (and whatever they kept alive destroyed) only
// after the locks: a destructor may then take list, data or watcher locks
// without breaking the lock order.

ChangeWatcher::ChangeWatcher(std::function<void()> callbackIn, ky::TaskQueue& poolIn)
    : callback(std::move(callbackIn)), pool(&poolIn)
{
}

// Nothing refers to the watcher any more, so no lock is needed; `lists` and
// `callback` go with the members.
ChangeWatcher::~ChangeWatcher() = default;

void ChangeWatcher::detachFromListsLocked(std::vector<ky::Ref<ChangeWatcherListData>>& dropped)
{
    ky::Ref<ChangeWatcher> self(this);
    for (const ky::Ref<ChangeWatcherListData>& d : lists) {
        // Taking the other datas' locks here would hold two data locks at
        // once (a notifying list holds its own); the pool does it later.
        pool->enqueue([d, self] {
            ky::Ref<ChangeWatcher> removed;
            ky::CriticalSectionLock guard(d->lock);
            auto it = d->watchers.find(self.get());
            if (it != d->watchers.end()) {
                removed = *it;
                d->watchers.erase(it);
            }
        });
        dropped.push_back(d);
    }
    lists.clear();
}

void ChangeWatcher::cancel()
{
    ky::Ref<ChangeWatcher> self(this);  // the lists may hold the only other references
    std::function<void()> dead;
    std::vector<ky::Ref<ChangeWatcherListData>> dropped;
    ky::CriticalSectionLock guard(lock);
    dead = std::move(callback);
    callback = nullptr;
    detachFromListsLocked(dropped);
}

bool ChangeWatcher::isLive() const
{
    ky::CriticalSectionLock guard(lock);
    return callback && !pending;
}

bool ChangeWatcher::isPending() const
{
    ky::CriticalSectionLock guard(lock);
    return pending;
}

void ChangeWatcher::runCallback()
{
    std::function<void()> run;
    {
        ky::CriticalSectionLock guard(lock);
        run = std::move(callback);
        callback = nullptr;
    }
    // Outside the lock: the callback may make, add or cancel watchers.
    if (run)
        run();
}

ChangeWatcherList::ChangeWatcherList(ky::Ref<ChangeWatcherListData> shared) : data(std::move(shared))
{
    if (data) {
        ky::CriticalSectionLock guard(data->lock);
        ++data->sharers;
    }
}

ChangeWatcherList::~ChangeWatcherList()
{
    std::vector<ky::Ref<ChangeWatcherListData>> dropped;
    ky::CriticalSectionLock guard(lock);
    leaveDataLocked(dropped);
}

void ChangeWatcherList::leaveDataLocked(std::vector<ky::Ref<ChangeWatcherListData>>& dropped)
{
    if (!data)
        return;
    {
        ky::CriticalSectionLock dataGuard(data->lock);
        // The last list gone: the watchers let go of the data, which then
        // lets go of them when nothing else (a queued removal task) holds it.
        if (--data->sharers <= 0) {
            for (const ky::Ref<ChangeWatcher>& w : data->watchers) {
                ky::CriticalSectionLock watcherGuard(w->lock);
                auto it = w->lists.find(data.get());
                if (it != w->lists.end()) {
                    dropped.push_back(*it);
                    w->lists.erase(it);
                }
            }
        }
    }
    dropped.push_back(std::move(data));
    data = nullptr;
}

void ChangeWatcherList::add(ky::RefNoCount<ChangeWatcher> watcher)
{
    if (!watcher)
        return;
    ky::CriticalSectionLock guard(lock);
    if (!data) {
        data = new ChangeWatcherListData;
        data->sharers = 1;  // not reachable by anyone else yet
    }
    ky::CriticalSectionLock dataGuard(data->lock);
    ky::CriticalSectionLock watcherGuard(watcher->lock);
    if (watcher->pending || !watcher->callback)
        return;
    if (data->watchers.find(watcher.get()) == data->watchers.end())
        data->watchers.insert(ky::Ref<ChangeWatcher>(watcher.get()));
    if (watcher->lists.find(data.get()) == watcher->lists.end())
        watcher->lists.insert(data);
}

bool ChangeWatcherList::isEmpty()
{
    ky::CriticalSectionLock guard(lock);
    if (!data)
        return true;
    ky::CriticalSectionLock dataGuard(data->lock);
    return data->watchers.empty();
}

void ChangeWatcherList::notify()
{
    std::vector<ky::Ref<ChangeWatcherListData>> droppedData;
    ChangeWatcherListData::WatcherSet droppedWatchers;
    ky::CriticalSectionLock guard(lock);
    if (!data)
        return;
    {
        ky::CriticalSectionLock dataGuard(data->lock);
        for (const ky::Ref<ChangeWatcher>& w : data->watchers) {
            ky::CriticalSectionLock watcherGuard(w->lock);
            // Set under the watcher's lock: of two lists notifying at once,
            // exactly one fires it.
            if (w->pending || !w->callback)
                continue;
            w->pending = true;
            w->pool->enqueue([keep = w] { keep->runCallback(); });
            w->detachFromListsLocked(droppedData);
        }
        droppedWatchers.swap(data->watchers);
        --data->sharers;
    }
    // A fresh data starts with the next add, so this never waits for the
    // queued removal tasks, which still refer to the old one.
    droppedData.push_back(std::move(data));
    data = nullptr;
}

ky::Ref<ChangeWatcherListData> ChangeWatcherList::sharedData()
{
    ky::CriticalSectionLock guard(lock);
    return data;
}

void ChangeWatcherList::share(ky::Ref<ChangeWatcherListData> other)
{
    std::vector<ky::Ref<ChangeWatcherListData>> dropped;
    ky::CriticalSectionLock guard(lock);
    if (other == data)
        return;
    leaveDataLocked(dropped);
    data = std::move(other);
    if (data) {
        ky::CriticalSectionLock dataGuard(data->lock);
        ++data->sharers;
    }
}

void watch(ky::Ref<ChangeWatcher>& held, std::function<void()> callback, ky::TaskQueue& pool)
{
    release(held);
    held = new ChangeWatcher(std::move(callback), pool);
}

void release(ky::Ref<ChangeWatcher>& held)
{
    ky::Ref<ChangeWatcher> old = std::move(held);
    held = nullptr;
    if (old)
        old->cancel();
}

}  // namespace vorl
