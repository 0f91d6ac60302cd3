// Two small tasks that keep units busy at home: the artillery task points
// its one artillery structure at the most wanted target in reach; the
// patrol task has its platoon patrol around the main base over a radius
// that covers the other bases.
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/platoons/PlatoonTask.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "specs/UnitSpecSet.h"

class SimUnit;

class PlatoonArtilleryTask : public PlatoonTask {
public:
    static constexpr int32_t kRetargetMs = 5000;

    explicit PlatoonArtilleryTask(Platoon* platoon);
    ~PlatoonArtilleryTask() override;

    int32_t tick() override;

    // The hostile unit, known to the army and attackable, of the earliest
    // priority set within `radius` of `position` (nearest first within a
    // set); a new target must be at least as wanted as `current`. The reach
    // of structures is their weapons' own, so no path is looked for.
    SimUnit* findPrioritizedTarget(const ky::Vec3<float>& position, float radius, SimUnit* current) const;

    SimUnit* unit = nullptr;  // the platoon's one unit, held by its squad; null when it had more or none
    ky::Ref<SimUnit> target;
    std::vector<UnitSpecSet> priorities;  // the most wanted first
    float range = 0;
    int32_t lastTargetTime = 0;
};

class PlatoonPatrolTask : public PlatoonTask {
public:
    static constexpr int32_t kRenewTicks = 900;   // ninety seconds
    static constexpr int32_t kNoBaseTicks = 300;  // thirty seconds

    using PlatoonTask::PlatoonTask;
    int32_t tick() override;

    int32_t state = 0;
};
