// ky::AlarmClock: a time source and timer service.
#pragma once

#include <memory>

#include "ky/TaskQueue.h"

namespace ky {

class IntervalAlarm;

// Alarms are one-shot per arming. When an alarm's due time has been reached,
// a delivery pass enqueues a copy of its callback on its queue and unschedules
// it; its next due time is the later of (due + period) and the time of that
// pass, and rearm schedules it there. So a periodic alarm keeps its phase while
// its owner re-arms promptly, and is never delivered twice for one arming
// however late the pass is. Alarms due in one pass are delivered by due time,
// equal due times in the order they were scheduled.
//
// Everything may be called from any thread. Callbacks are enqueued under the
// clock's mutex, so a queue's enqueue must never call back into the clock.
// Handles may outlive the clock; their operations then do nothing.
class AlarmClock {
public:
    // Seconds since the clock started.
    virtual double now() = 0;
    // One-shot: due delaySeconds from now, period 0.
    virtual std::unique_ptr<IntervalAlarm> alarmAfter(double delaySeconds, Task callback, TaskQueue& queue) = 0;
    // First due one period from now.
    virtual std::unique_ptr<IntervalAlarm> alarmEvery(double periodSeconds, Task callback, TaskQueue& queue) = 0;
    // Returns once every alarm due at the time of the call has been enqueued.
    virtual void sync() = 0;
    virtual ~AlarmClock();
};

}  // namespace ky
