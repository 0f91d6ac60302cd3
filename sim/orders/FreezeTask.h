// FreezeTask: holds a unit that has just arrived on a planet through an
// interplanetary transfer for its spec's planetary_arrival_cooldown_time.
// While it holds, none of the unit's weapons may fire, and as a blocking
// task on top of the order stack it keeps the move beneath it (the
// celestial move, waiting to descend) from going on.
//
// The creator sets SimUnit::kArrivalFreeze when it makes the task; the task
// clears it when the hold ends or is stopped, since a gate on a unit that
// keeps the bit is never link-ready again. Every weapon may fire afterwards,
// whatever its flag was before the hold.
//
// The task writes no result; its parent goes on when it is removed.
//
// Threads: order stacks only, planned on the sim thread.
#pragma once

#include <cstdint>

#include "sim/orders/UnitTask.h"

class FreezeTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, Frozen = 1 };

    // A child of `parent` (its result goes to the parent's childResult),
    // holding for `durationSec`; endsOrder is set, blocking is left to the
    // handler's issueBlockingTask.
    FreezeTask(UnitTask* parent, float durationSec) : UnitTask(parent), duration(durationSec) {}

    int32_t state = Start;
    float duration;  // seconds; the hold is rounded down to whole 100 ms ticks

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }
};
