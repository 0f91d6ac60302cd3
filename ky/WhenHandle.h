// ky::WhenHandle: the caller's side of one asynchronous registration.
#pragma once

#include <mutex>

#include "ky/TaskQueue.h"

namespace ky {

// Every notification service (alarms, events, wait handles, process exits)
// takes a callback and the TaskQueue it should run on, and gives back one of
// these. When the condition holds, the service enqueues a copy of the callback
// on that queue, never running it itself, and disarms the registration until
// rearm is called.
class WhenHandle {
public:
    // Cancels: once this returns the callback is not enqueued again (a copy
    // already enqueued still runs).
    virtual ~WhenHandle();
    // Deliver once more the next time the condition holds; if it holds now, as
    // soon as the service notices.
    virtual void rearm() = 0;
    // Let go: an armed registration is still delivered once, then discarded by
    // the service; a disarmed one is discarded at once. Later rearm and detach
    // calls do nothing. Register, detach, destroy: one delivery, no control.
    virtual void detach() = 0;
};

// The handle of an alarm. Periods and delays are in seconds.
class IntervalAlarm : public WhenHandle {
public:
    // The base time (due time minus the old period) is kept: the alarm becomes
    // due at base + newPeriod.
    virtual void setInterval(double seconds) = 0;
    // Due at the clock's earliest time: delivered at the next delivery pass,
    // or right after the next rearm when it is not scheduled.
    virtual void fireNow() = 0;
};

// For a condition that always holds (a pipe that is always ready): every
// construction and rearm enqueues a copy of the callback at once.
class AlwaysWhenHandle : public WhenHandle {
public:
    AlwaysWhenHandle(Task callback, TaskQueue& queue);
    ~AlwaysWhenHandle() override;
    void rearm() override;
    void detach() override;

private:
    std::mutex mutex;
    Task callback;      // empty once detached
    TaskQueue* queue;   // not owned; null once detached
};

// For a condition that never holds: the callback is dropped at once.
class NeverWhenHandle : public WhenHandle {
public:
    explicit NeverWhenHandle(Task callback);
    void rearm() override;
    void detach() override;
};

}  // namespace ky
