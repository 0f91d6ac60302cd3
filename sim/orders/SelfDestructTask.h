// SelfDestructTask: a unit's self-destruct on its handler's background stack.
// The first plan arms it and marks the unit self-destructing; the first
// execute at or after the detonation time takes the unit's whole health. It
// never finishes: it stays until the stack goes with the unit.
#pragma once

#include "sim/orders/UnitTask.h"

class SelfDestructTask final : public UnitTask {
public:
    enum State : int32_t { New = 0, Armed = 1, Finished = 2 };

    // `delaySeconds` must be finite and at least 0 (the issuing API checks).
    SelfDestructTask(SimWorld* world, SimUnit* unit, float delaySeconds)
        : UnitTask(world, unit), delay(delaySeconds)
    {
    }

    int32_t state = New;
    float delay;                // seconds
    int32_t detonateTime = 0;   // ms

protected:
    void stop() override { state = Finished; }
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t from, int32_t to) override;
};
