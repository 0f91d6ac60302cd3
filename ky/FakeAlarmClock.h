// ky::FakeAlarmClock: an alarm clock whose time moves only when told.
#pragma once

#include <memory>

#include "ky/AlarmClock.h"

namespace ky {

// The simulated clock of tests and of a server that must not wait. It has no
// thread: time moves, and alarms are delivered, only inside advance,
// advanceToNextAlarm and sync, on the caller's thread. Time starts at 0 and
// counts whole microseconds; every duration in seconds is rounded up to the
// next microsecond, so a positive delay is never 0.
class FakeAlarmClock : public AlarmClock {
public:
    static std::unique_ptr<FakeAlarmClock> create();

    // Seconds until the earliest scheduled alarm: +infinity with none, 0 when
    // one is already due. advance(timeUntilNextAlarm()) always reaches it.
    virtual double timeUntilNextAlarm() = 0;
    // Moves time forward by seconds (rounded up) and delivers what became due.
    virtual void advance(double seconds) = 0;
    // Jumps to the earliest scheduled alarm and delivers; false, with time
    // unchanged, when nothing is scheduled.
    virtual bool advanceToNextAlarm() = 0;
};

}  // namespace ky
