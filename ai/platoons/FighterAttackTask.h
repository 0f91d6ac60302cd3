// PlatoonFighterAttackTask: air units that hunt air units and transports.
// It answers a land platoon's call for air support first (flying to the
// caller), else asks the strategic manager's network search for a place to
// attack; once an air target is within reach the network "fighter_attack"
// decides which of nine actions the platoon takes: attack one of eight
// kinds of air target, or run away. A withdrawn call, losses, a cleared
// destination and a nearby platoon of the same kind to merge with restart
// the choice; with nothing left to do it falls back and is disbanded.
//
// The network: 77 inputs, two hidden layers of 385, 9 outputs; a missing or
// differently shaped one is built anew under its lock from its own
// generator, with the names and types of kFighterAttackOutputs.
//
// Lifetime: the served request is held by a second reference (the
// caller's is the first), so a use count of 1 means the caller let go.
//
// Threads: the owning brain's tick; the network's mutex around each use.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ai/platoons/LandAttackTask.h"
#include "ai/platoons/PlatoonTask.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

// "Mobile & (Air | Transport)"
extern const char* const kFighterAttackAirTargets;
inline constexpr int32_t kFighterAttackOutputCount = 9;
inline constexpr int32_t kFighterAttackRunAway = 8;
inline constexpr int32_t kFighterAttackNoAction = 9;
extern const std::array<AttackNetworkOutput, kFighterAttackOutputCount> kFighterAttackOutputs;
const NeuralNetworkShape& fighterAttackNetworkShape();

class PlatoonFighterAttackTask : public NetworkAttackTask {
public:
    enum State : int32_t { Choosing = kChoosing, AwaitingPath = kAwaitingPath, Advancing = kOnTheWay, Engaging = 3 };
    static constexpr int32_t kAttackSquads = 143;
    static constexpr int32_t kAirLayer = 128;
    static constexpr int32_t kDecisionMs = 8000;
    static constexpr int32_t kMergeIntervalMs = 10000;
    static constexpr float kMergeRadius = 65.0f;

    PlatoonFighterAttackTask(Platoon* platoon, int32_t lastMergeCheck);
    ~PlatoonFighterAttackTask() override;
    int32_t tick() override;
    bool isInterruptible() override { return state_ <= Advancing && action_ == kFighterAttackNoAction; }

    // The best output at or above min(Run Away, 0.5) that finds a target,
    // else a run away.
    void chooseAction(std::vector<float> outputs);
    float pathCost(const ky::Vec3<float>& position, float radius) override;

    int32_t state() const { return state_; }
    int32_t action() const { return action_; }
    SimUnit* target() const { return target_.get(); }
    AirSupportRequest* servedRequest() const { return airSupportRequest_.get(); }

private:
    void reset(int32_t now, bool clearDestination) override;
    void attack(bool changed);
    void runAway();
    ky::Vec3<float> searchCentre() const;
    int32_t choose(int32_t now);
    int32_t advance(int32_t now);
    int32_t engage(int32_t now);

    int32_t action_ = kFighterAttackNoAction;
    ky::Ref<SimUnit> target_;
    ky::Vec3<float> lastTargetPosition{};
    float engageRadius = 0;
    ky::Ref<AirSupportRequest> airSupportRequest_;
    ky::Vec3<float> lastPosition{};
    uint32_t unitsAtDestinationChoice = 0;
    int32_t lastMergeCheck;
    int32_t lastDecisionTime = 0;
    std::vector<float> outputs;
};
