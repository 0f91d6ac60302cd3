#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ky/AlarmSchedule.h"
#include "ky/CrashHandler.h"
#include "ky/Fatal.h"
#include "ky/ThreadName.h"
#include "ky/Ticks.h"
#include "ky/WaitMinder.h"
#include "ky/WhenHandle.h"

namespace ky {

WaitMinder::~WaitMinder() = default;

namespace {

// Delays beyond this (about 73 years) mean "never"; the cap keeps due-time
// arithmetic from overflowing.
constexpr std::int64_t kFarTicks = std::numeric_limits<std::int64_t>::max() / 4;

std::int64_t ticksFor(double seconds) {
    if (!(seconds == seconds))
        return 0;
    const double limit = ticksToSeconds(kFarTicks);
    if (seconds >= limit)
        return kFarTicks;
    if (seconds <= -limit)
        return -kFarTicks;
    return secondsToTicks(seconds);
}

constexpr short kSignalledEvents = POLLIN | POLLPRI | POLLERR | POLLHUP;

// The mutex, and the condition variable a destroying when-handle waits on,
// shared with every handle so that handles may outlive the minder.
struct Shared {
    std::mutex mutex;
    std::condition_variable acknowledged;
};

class WaitMinderImpl;
class WhenHandleImpl;

struct Registration;
using RegistrationList = std::list<Registration*>;

struct Registration {
    int fd = -1;  // not owned
    Task callback;
    TaskQueue* queue = nullptr;      // not owned
    bool persistent = false;
    WhenHandleImpl* handle = nullptr;  // null once detached
    bool armed = false;
    RegistrationList* list = nullptr;  // active, idle or a sync's parked list
    RegistrationList::iterator position;
};

// Lives on the stack of the thread inside sync.
struct SyncRecord {
    std::int64_t target = 0;    // ticks since start, read when sync was called
    std::uint64_t serial = 0;   // order of arrival; the list is sorted by it
    RegistrationList parked;    // registrations armed while this sync was newest
    bool done = false;
};

class WaitMinderImpl final : public WaitMinder {
public:
    class AlarmHandleImpl;

    WaitMinderImpl();
    ~WaitMinderImpl() override;

    double now() override;
    std::unique_ptr<IntervalAlarm> alarmAfter(double delaySeconds, Task callback, TaskQueue& queue) override;
    std::unique_ptr<IntervalAlarm> alarmEvery(double periodSeconds, Task callback, TaskQueue& queue) override;
    void sync() override;
    std::unique_ptr<WhenHandle> whenSignaled(int fd, Task callback, TaskQueue& queue, bool persistent) override;

    // Everything below is called with shared->mutex held.
    std::int64_t elapsed() const { return tickCount() - start; }
    void wake();
    void scheduleAlarm(AlarmEntry* entry);
    std::int64_t keyFor(std::int64_t due) const;
    void moveTo(Registration* r, RegistrationList& list);
    void arm(Registration* r);
    void destroyRegistration(Registration* r);

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    const std::int64_t start = tickCount();
    AlarmSchedule alarms;
    int wakeFd = -1;
    std::thread thread;
    RegistrationList active;           // armed, oldest armed first
    RegistrationList idle;             // disarmed
    std::list<SyncRecord*> syncs;      // pending syncs, newest first
    std::uint64_t nextSyncSerial = 0;
    bool acknowledgePending = false;   // a destroying handle waits for a rebuilt wait set
    std::condition_variable syncDone;
    bool shutdown = false;

private:
    std::unique_ptr<IntervalAlarm> addAlarm(std::int64_t delay, std::int64_t period, Task callback, TaskQueue& queue);
    void waitLoop();
    void completeSyncs(std::int64_t deliveredUpTo, std::uint64_t seenBefore);
};

class WhenHandleImpl final : public WhenHandle {
public:
    WhenHandleImpl(WaitMinderImpl* minder, std::shared_ptr<Shared> shared, Registration* registration)
        : minder(minder), shared(std::move(shared)), registration(registration) {}

    ~WhenHandleImpl() override {
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (!minder || !registration)
            return;
        if (minder->shutdown) {
            registration->handle = nullptr;  // the minder's destruction frees it
            return;
        }
        if (registration->armed) {
            registration->armed = false;
            minder->moveTo(registration, minder->idle);
            if (!minder->acknowledgePending) {
                minder->acknowledgePending = true;
                minder->wake();
            }
            // Until the wait thread has rebuilt its wait set it may still be
            // polling our descriptor, which the registrant wants to close.
            shared->acknowledged.wait(lock, [&] { return !minder || !minder->acknowledgePending; });
            if (!minder || minder->shutdown) {
                if (registration)
                    registration->handle = nullptr;
                return;
            }
        }
        minder->destroyRegistration(registration);
    }

    void rearm() override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!minder || !registration || minder->shutdown || registration->armed)
            return;
        minder->arm(registration);
    }

    void detach() override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!minder || !registration)
            return;
        registration->handle = nullptr;
        if (!minder->shutdown && !registration->armed)
            minder->destroyRegistration(registration);
        registration = nullptr;
    }

    WaitMinderImpl* minder;  // null once the minder is gone
    std::shared_ptr<Shared> shared;
    Registration* registration;  // null once detached or the minder is gone
};

class WaitMinderImpl::AlarmHandleImpl final : public IntervalAlarm {
public:
    AlarmHandleImpl(WaitMinderImpl* minder, std::shared_ptr<Shared> shared, AlarmEntry* entry)
        : minder(minder), shared(std::move(shared)), entry(entry) {}

    ~AlarmHandleImpl() override {
        std::unique_ptr<AlarmEntry> doomed;
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (minder && entry) {
            minder->alarms.remove(entry);
            doomed.reset(entry);
        }
    }

    void rearm() override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (minder && entry)
            minder->scheduleAlarm(entry);
    }

    void detach() override {
        std::unique_ptr<AlarmEntry> doomed;
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!minder || !entry)
            return;
        entry->handle = nullptr;
        if (!minder->shutdown && !entry->scheduled) {
            minder->alarms.remove(entry);
            doomed.reset(entry);
        }
        minder = nullptr;
        entry = nullptr;
    }

    void setInterval(double seconds) override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!minder || !entry)
            return;
        const std::int64_t period = ticksFor(seconds);
        const std::int64_t due = period + entry->due - entry->period;
        if (entry->scheduled) {
            const std::int64_t key = minder->keyFor(due);
            if (key != entry->position->first) {
                const bool first = minder->alarms.move(entry, key);
                if (first && period < entry->period)
                    minder->wake();
            }
        }
        entry->due = due;
        entry->period = period;
    }

    void fireNow() override {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!minder || !entry)
            return;
        entry->due = 0;
        if (entry->scheduled && minder->alarms.move(entry, minder->keyFor(0)))
            minder->wake();
    }

    WaitMinderImpl* minder;  // null once the minder is gone or detached
    std::shared_ptr<Shared> shared;
    AlarmEntry* entry;       // null once detached or the minder is gone
};

WaitMinderImpl::WaitMinderImpl() {
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        thread = std::thread([this] { waitLoop(); });
    } catch (...) {
        close(wakeFd);
        throw;
    }
}

WaitMinderImpl::~WaitMinderImpl() {
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shutdown = true;
        wake();
    }
    thread.join();
    std::vector<Registration*> registrations;
    std::vector<AlarmEntry*> entries;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!syncs.empty())
            fatal("WaitMinder::~WaitMinder() called while a concurrent WaitMinder::sync() is still active.");
        close(wakeFd);
        wakeFd = -1;
        for (RegistrationList* list : {&active, &idle}) {
            for (Registration* r : *list) {
                if (r->handle) {
                    r->handle->minder = nullptr;
                    r->handle->registration = nullptr;
                }
                registrations.push_back(r);
            }
            list->clear();
        }
        entries = alarms.takeAll();
        for (AlarmEntry* entry : entries) {
            if (auto* handle = static_cast<AlarmHandleImpl*>(entry->handle)) {
                handle->minder = nullptr;
                handle->entry = nullptr;
            }
        }
        // A handle still waiting for the wait thread's acknowledgement finds
        // the minder gone and returns.
        acknowledgePending = false;
        shared->acknowledged.notify_all();
    }
    // Outside the lock: a callback's destructor may touch a surviving handle.
    for (Registration* r : registrations)
        delete r;
    for (AlarmEntry* entry : entries)
        delete entry;
}

void WaitMinderImpl::wake() {
    const std::uint64_t one = 1;
    // Only fails when the counter is saturated, which is as good as set.
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
}

std::int64_t WaitMinderImpl::keyFor(std::int64_t due) const {
    // An alarm scheduled while a sync is pending must not be delivered by it
    // (it was not due when sync was called), nor hold it up.
    if (!syncs.empty() && due <= syncs.front()->target)
        return syncs.front()->target + 1;
    return due;
}

void WaitMinderImpl::scheduleAlarm(AlarmEntry* entry) {
    if (entry->scheduled)
        return;
    if (alarms.insert(entry, keyFor(entry->due)))
        wake();
}

void WaitMinderImpl::moveTo(Registration* r, RegistrationList& list) {
    list.splice(list.end(), *r->list, r->position);
    r->list = &list;
}

void WaitMinderImpl::arm(Registration* r) {
    r->armed = true;
    if (syncs.empty()) {
        moveTo(r, active);
        wake();
    } else {
        moveTo(r, syncs.front()->parked);
    }
}

void WaitMinderImpl::destroyRegistration(Registration* r) {
    r->list->erase(r->position);
    delete r;
}

double WaitMinderImpl::now() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return ticksToSeconds(elapsed());
}

std::unique_ptr<IntervalAlarm> WaitMinderImpl::addAlarm(std::int64_t delay, std::int64_t period, Task callback,
                                                        TaskQueue& queue) {
    auto* entry = new AlarmEntry;
    entry->period = period;
    entry->callback = std::move(callback);
    entry->queue = &queue;
    auto handle = std::make_unique<AlarmHandleImpl>(this, shared, entry);
    entry->handle = handle.get();
    std::lock_guard<std::mutex> lock(shared->mutex);
    entry->due = elapsed() + delay;
    scheduleAlarm(entry);
    return handle;
}

std::unique_ptr<IntervalAlarm> WaitMinderImpl::alarmAfter(double delaySeconds, Task callback, TaskQueue& queue) {
    return addAlarm(ticksFor(delaySeconds), 0, std::move(callback), queue);
}

std::unique_ptr<IntervalAlarm> WaitMinderImpl::alarmEvery(double periodSeconds, Task callback, TaskQueue& queue) {
    const std::int64_t period = ticksFor(periodSeconds);
    return addAlarm(period, period, std::move(callback), queue);
}

std::unique_ptr<WhenHandle> WaitMinderImpl::whenSignaled(int fd, Task callback, TaskQueue& queue, bool persistent) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shutdown)
        fatal("WaitMinder::whenSignaled() called after destruction of the WaitMinder initiated.");
    auto* r = new Registration;
    r->fd = fd;
    r->callback = std::move(callback);
    r->queue = &queue;
    r->persistent = persistent;
    r->list = &idle;
    r->position = idle.insert(idle.end(), r);
    auto handle = std::make_unique<WhenHandleImpl>(this, shared, r);
    r->handle = handle.get();
    arm(r);
    return handle;
}

void WaitMinderImpl::sync() {
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shutdown)
        fatal("WaitMinder::sync() called after destruction of the WaitMinder initiated.");
    SyncRecord record;
    record.target = elapsed();
    record.serial = nextSyncSerial++;
    syncs.push_front(&record);
    wake();
    syncDone.wait(lock, [&] { return record.done; });
}

void WaitMinderImpl::completeSyncs(std::int64_t deliveredUpTo, std::uint64_t seenBefore) {
    while (!syncs.empty()) {
        SyncRecord* oldest = syncs.back();
        // A sync that arrived while the wait ran was not covered by its wait
        // set: a registration armed just before that sync (and signalled) may
        // be missing from it, so only the next wait may complete the sync.
        if (oldest->serial >= seenBefore)
            break;
        // A younger sync whose target lies beyond what this pass delivered
        // must wait for a pass that delivers its alarms too.
        if (oldest->target > deliveredUpTo)
            break;
        syncs.pop_back();
        oldest->done = true;
        if (!oldest->parked.empty()) {
            for (Registration* r : oldest->parked)
                r->list = &active;
            active.splice(active.end(), oldest->parked);
            break;
        }
    }
    syncDone.notify_all();
}

void WaitMinderImpl::waitLoop() {
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shutdown)
        return;
    setThreadName("WindowsWaitMinder");
    registerThreadForCrashDump();
    struct Unregister {
        ~Unregister() { unregisterCrashDumpThread(); }
    } unregister;
    std::vector<pollfd> fds;
    std::vector<Registration*> watched;
    for (;;) {
        fds.clear();
        watched.clear();
        const std::uint64_t syncsSeen = nextSyncSerial;
        for (Registration* r : active) {
            fds.push_back({r->fd, POLLIN | POLLPRI, 0});
            watched.push_back(r);
        }
        if (acknowledgePending) {
            acknowledgePending = false;
            shared->acknowledged.notify_all();
        }

        int timeoutMs;
        bool withWake = true;
        if (!syncs.empty()) {
            timeoutMs = 0;
            withWake = false;
        } else if (alarms.empty()) {
            timeoutMs = -1;
        } else {
            double ms = ticksToMilliseconds(alarms.firstKey() - elapsed());
            ms = std::ceil(std::min(std::max(ms, 0.0), 1000000.0));
            timeoutMs = static_cast<int>(ms);
            withWake = timeoutMs > 0;
        }
        if (withWake) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = read(wakeFd, &count, sizeof count);
            fds.push_back({wakeFd, POLLIN, 0});
        }

        int ready = 0;
        int pollErrno = 0;
        lock.unlock();
        if (!fds.empty()) {
            ready = poll(fds.data(), fds.size(), timeoutMs);
            if (ready < 0)
                pollErrno = errno;
        }
        lock.lock();

        if (shutdown)
            break;

        std::int64_t limit = elapsed();
        if (!syncs.empty())
            limit = std::min(limit, syncs.back()->target);
        alarms.deliverUpTo(limit);

        if (ready < 0) {
            if (pollErrno == EINTR)
                continue;
            fatalf("WaitForMultipleEvents failed: %s", std::strerror(pollErrno));
        }
        if (ready == 0) {
            if (!syncs.empty())
                completeSyncs(limit, syncsSeen);
            continue;
        }
        // One signalled registration per wait, the oldest armed first.
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const short revents = fds[i].revents;
            // A descriptor closed while armed: the registrant broke its promise
            // to keep it open, and the number may already name another file.
            if (revents & POLLNVAL)
                fatalf("WaitForMultipleEvents failed: %s", std::strerror(EBADF));
            Registration* r = watched[i];
            // Disarmed during the wait by a handle being destroyed: skip it.
            if (!(revents & kSignalledEvents) || !r->armed)
                continue;
            if (r->handle || r->persistent) {
                r->queue->enqueue(r->callback);
                if (!r->persistent) {
                    r->armed = false;
                    moveTo(r, idle);
                } else if (!syncs.empty()) {
                    // Parked, so a source that stays signalled cannot keep a
                    // sync from completing.
                    moveTo(r, syncs.front()->parked);
                }
            } else {
                r->queue->enqueue(std::move(r->callback));
                destroyRegistration(r);
            }
            break;
        }
    }
}

}  // namespace

std::unique_ptr<WaitMinder> WaitMinder::create() {
    return std::make_unique<WaitMinderImpl>();
}

}  // namespace ky
