// PlatoonNukeTask: a platoon of missile launchers. It merges with other
// nuke platoons nearby, asks the strategic manager where its ready
// missiles are worth sending, and orders that many loaded launchers to fire
// at each target; the strategic manager of the target's planet records each
// missile sent.
//
// Threads: the owning brain's tick.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/platoons/PlatoonTask.h"

class SimUnit;

class PlatoonNukeTask : public PlatoonTask {
public:
    enum State : int32_t { Active = 0, Done = 1 };
    static constexpr int32_t kMergeIntervalMs = 5000;
    static constexpr float kMergeRadius = 10000.0f;

    explicit PlatoonNukeTask(Platoon* platoon) : PlatoonTask(platoon) {}
    int32_t tick() override;

    // Launchers holding a complete missile whose primary weapon can fire,
    // in the platoon's unit order.
    std::vector<SimUnit*> readyLaunchers() const;
    int32_t state() const { return state_; }

private:
    int32_t state_ = Active;
    int32_t lastMergeCheck = 0;
};
