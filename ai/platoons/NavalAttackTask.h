// PlatoonNavalAttackTask: naval units sent to the place the strategic
// manager's plain search picks (no network), attacking by a fixed priority
// of target kinds, and brought back to the naval rally point when no
// destination is left or there is no way to it.
//
// Threads: the owning brain's tick.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/platoons/PlatoonTask.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "specs/UnitSpecSet.h"

class AttackDestination;
class PathRequest;
class SimUnit;

class PlatoonNavalAttackTask : public PlatoonTask {
public:
    enum State : int32_t { Choosing = 0, AwaitingPath = 1, EnRoute = 2, Engaging = 3, ReturningHome = 4 };
    static constexpr int32_t kAttackSquads = 143;
    static constexpr int32_t kSurfaceLayers = 71;
    static constexpr int32_t kMergeIntervalMs = 30000;
    static constexpr int32_t kRetargetMs = 5000;
    static constexpr float kMergeRadius = 65.0f;

    // Both times are the creation time; merges wait 60 s more.
    PlatoonNavalAttackTask(Platoon* platoon, int32_t lastTargetTime, int32_t lastMergeCheck);
    ~PlatoonNavalAttackTask() override;
    int32_t tick() override;

    void onPathFound(const std::vector<ky::Vec3<float>>& path);
    float pathCost(const ky::Vec3<float>& position, float radius);

    int32_t state() const { return state_; }
    const ky::Vec3<float>& destination() const { return destination_; }
    SimUnit* target() const { return target_.get(); }
    AttackDestination* attackDestination() const { return attackDestination_.get(); }
    // Fabbers, commanders (only with a Basic unit in the platoon), surface
    // defences, mobiles, economy structures, then other structures.
    const std::vector<UnitSpecSet>& targetPriorities() const { return priorities; }

private:
    void reset(int32_t now);
    void returnHome();
    void attack(bool changed);
    void releaseAttackDestination();
    // The platoon moved less than 0.1 since the last test.
    bool still();
    int32_t choose();
    int32_t awaitPath();
    int32_t enRoute(int32_t now);
    int32_t engage(int32_t now);
    int32_t returning();

    int32_t state_ = Choosing;
    ky::Vec3<float> destination_{};
    ky::Ref<SimUnit> target_;
    std::vector<UnitSpecSet> priorities;
    float engageRadius = 0;
    ky::Ref<AttackDestination> attackDestination_;
    std::vector<ky::Vec3<float>> waypoints;
    ky::Ref<PathRequest> pathRequest;
    ky::Vec3<float> position_{};
    float diameter = 0;
    ky::Vec3<float> lastPosition{};
    int32_t lastTargetTime;
    int32_t lastMergeCheck;
    int32_t stuckTicks = 0;
    bool pathReady = false;
};
