// PlatoonTask: the behaviour of one platoon. The platoon owns its task
// (Platoon::setTask makes and replaces it); the platoon manager ticks it
// when sim time reaches nextTickTime, the platoon has a unit in a typed
// squad and is not in transit.
//
// tick answers -1 (the task is over: the manager sets the task None; the
// units stay in the task-less platoon), 0 (tick again at once, in the same
// pass) or n > 0 (wait n x 100 ms of sim time). A task that answers 0 for
// ever would hang the pass, so the manager re-ticks one platoon at most
// kMaxRetickPerPass times per pass and then logs it and waits a tick.
//
// The platoon tasks are not sim tasks: the sim never schedules them, so
// only the wait time is kept here.
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>

#include "ai/platoons/PlatoonTypes.h"

class Platoon;

class PlatoonTask {
public:
    // Re-ticks of one platoon within one manager pass before the manager
    // stops, logs and moves on.
    static constexpr int32_t kMaxRetickPerPass = 64;

    explicit PlatoonTask(Platoon* platoon) : platoon(platoon) {}
    virtual ~PlatoonTask() = default;
    PlatoonTask(const PlatoonTask&) = delete;
    PlatoonTask& operator=(const PlatoonTask&) = delete;

    // One step of the behaviour: -1, 0 or a wait in 100 ms steps.
    virtual int32_t tick() = 0;
    // Before the task is deleted or replaced; nothing by default.
    virtual void finish(bool /*success*/) {}
    // Whether a threat response may take the platoon off this job.
    virtual bool isInterruptible() { return true; }

    // Sim ms before which the task is not ticked; -1 ticks at the next pass.
    int32_t nextTickTime = -1;
    // now + n x 100 ms, saturated at the end of sim time for huge n.
    static int32_t nextTickAfter(int32_t now, int32_t steps);

protected:
    Platoon* const platoon;  // the owner; the task never outlives it
};
