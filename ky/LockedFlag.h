// ky::LockedFlag: a boolean read and written only under its own critical
// section, for a flag one thread sets and many threads poll (a cancel
// request). Each get or set holds the section for that single access, so a
// poller never sees a torn or stale value and never waits for long.
#pragma once

#include "ky/CriticalSection.h"

namespace ky {

class LockedFlag {
public:
    explicit LockedFlag(bool initial = false) : value(initial) {}
    LockedFlag(const LockedFlag&) = delete;
    LockedFlag& operator=(const LockedFlag&) = delete;

    bool get() const
    {
        CriticalSectionLock lock(section);
        return value;
    }
    void set(bool state)
    {
        CriticalSectionLock lock(section);
        value = state;
    }

private:
    mutable CriticalSection section;
    bool value;
};

}  // namespace ky
