// The orbital attacks: platoons of orbital units that go where the strategic
// manager's plain destination search finds enemies on their layers, attack
// targets in a fixed order of priority, mark the destination cleared once
// nothing is left in sight of the whole spot, and otherwise go home and give
// their units back to the pool.
//
// PlatoonOrbitalAttackTask runs the five states both share; the orbital
// laser fires at the surface (weapons aimed, escorts patrolling round the
// target), the orbital fighter at units in orbit with plain attack orders.
//
// Lifetime: the task holds its claim, path request and target; the claim's
// platoon is cleared before the claim goes.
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

class PlatoonOrbitalAttackTask : public PlatoonTask {
public:
    enum State : int32_t { Choosing = 0, AwaitingPath = 1, Advancing = 2, Engaging = 3, GoingHome = 4 };
    static constexpr int32_t kMergeIntervalMs = 30000;
    static constexpr float kMergeRadius = 65.0f;
    static constexpr int32_t kRetargetMs = 15000;
    static constexpr uint32_t kOrbitalMoveType = 9;

    ~PlatoonOrbitalAttackTask() override;

    void onPathFound(const std::vector<ky::Vec3<float>>& path);
    // 5 x max(0, hostile - allied AntiOrbital threat) around the point.
    float pathCost(const ky::Vec3<float>& position, float radius);

    int32_t state() const { return state_; }
    const ky::Vec3<float>& destination() const { return destination_; }
    SimUnit* target() const { return target_.get(); }
    AttackDestination* attackDestination() const { return attackDestination_.get(); }
    const std::vector<UnitSpecSet>& priorities() const { return priorities_; }
    float engageRadius() const { return engageRadius_; }
    int32_t lastMergeCheck() const { return lastMergeCheck_; }

protected:
    // layers: what the platoon attacks (the search, claim and cleared mark);
    // reconLayer: the sight layer that clears a spot (1 surface, 2 orbital).
    PlatoonOrbitalAttackTask(Platoon* platoon, PlatoonTaskType type, int32_t layers, int32_t reconLayer);
    // One tick of the states (the flavours' tick, inside their zones).
    int32_t step();
    // Orders on the target; `changed` when it is a new one.
    virtual void engageTarget(bool changed) = 0;

    std::vector<UnitSpecSet> priorities_;
    ky::Ref<SimUnit> target_;
    float diameter = 0;

private:
    void reset(int32_t now);
    void goHome();
    int32_t choose();
    int32_t awaitPath();
    int32_t advance(int32_t now);
    int32_t engage(int32_t now);
    int32_t goingHome();
    bool still() const;

    const PlatoonTaskType type_;
    const int32_t layers_;
    const int32_t reconLayer_;
    int32_t state_ = Choosing;
    ky::Vec3<float> destination_{};
    float engageRadius_ = 0;
    ky::Ref<AttackDestination> attackDestination_;
    ky::Vec3<float> position_{};
    std::vector<ky::Vec3<float>> waypoints;
    ky::Ref<PathRequest> pathRequest;
    ky::Vec3<float> lastPosition{};
    int32_t lastDecisionTime;
    int32_t lastMergeCheck_;
    bool pathReady = false;
};

// Orbital units that fire at the surface: defences and tactical weapons
// first, then orbital factories, commanders, nukes, anti-nukes, economy
// and factories.
class PlatoonOrbitalLaserAttackTask : public PlatoonOrbitalAttackTask {
public:
    static constexpr int32_t kSurfaceLayers = 71;
    static constexpr int32_t kAttackSquads = 143;  // General, Fast, Artillery, Close, Suicide
    explicit PlatoonOrbitalLaserAttackTask(Platoon* platoon);
    int32_t tick() override;

private:
    void engageTarget(bool changed) override;
};

// Orbital units that fight in orbit: orbital defences first, then
// transports, economy and anything else in orbit.
class PlatoonOrbitalFighterAttackTask : public PlatoonOrbitalAttackTask {
public:
    static constexpr int32_t kOrbitalLayer = 256;
    explicit PlatoonOrbitalFighterAttackTask(Platoon* platoon);
    int32_t tick() override;

private:
    void engageTarget(bool changed) override;
};
