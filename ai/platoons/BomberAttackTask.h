// PlatoonBomberAttackTask: bombers that fly from their base to a place the
// network search picks (by the spots' air statistics), let the network
// "bomber_attack" pick which kind of ground target to bomb once enemies are
// in reach, keep attacking while targets last, and come home when no
// destination is left, the way there fails or no attacking unit is left.
//
// The network: 77 inputs, two hidden layers of 385, 14 outputs; a missing
// or differently shaped one is built anew under its lock from its own
// generator, with the names and types of kBomberAttackOutputs.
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

inline constexpr int32_t kBomberAttackOutputCount = 14;
inline constexpr int32_t kBomberAttackCommander = 12;
inline constexpr int32_t kBomberAttackRunAway = 13;
inline constexpr int32_t kBomberAttackNoAction = 14;
extern const std::array<AttackNetworkOutput, kBomberAttackOutputCount> kBomberAttackOutputs;
const NeuralNetworkShape& bomberAttackNetworkShape();

class PlatoonBomberAttackTask : public NetworkAttackTask {
public:
    enum State : int32_t { Choosing = kChoosing, AwaitingPath = kAwaitingPath, EnRoute = kOnTheWay, Attacking = 3 };
    static constexpr int32_t kAttackSquads = 143;
    static constexpr int32_t kSurfaceLayers = 71;
    static constexpr int32_t kAirLayer = 128;
    static constexpr int32_t kDecisionMs = 8000;
    static constexpr int32_t kMergeIntervalMs = 10000;
    static constexpr int32_t kStuckTicks = 20;
    static constexpr float kMergeRadius = 65.0f;

    PlatoonBomberAttackTask(Platoon* platoon, int32_t lastMergeCheck);
    ~PlatoonBomberAttackTask() override;
    int32_t tick() override;
    bool isInterruptible() override { return state_ <= EnRoute && action_ == kBomberAttackNoAction; }

    // Commander first when it reaches min(RunAway, 0.5), else the best
    // output that finds a target; else a run away.
    void chooseAction(std::vector<float> outputs);
    float pathCost(const ky::Vec3<float>& position, float radius) override;

    int32_t state() const { return state_; }
    int32_t action() const { return action_; }
    SimUnit* target() const { return target_.get(); }

private:
    void reset(int32_t now, bool clearDestination) override;
    void attack(bool changed);
    ky::Vec3<float> searchCentre() const;
    SimUnit* findGroundTarget() const;
    int32_t choose(int32_t now);
    int32_t enRoute(int32_t now);
    int32_t attacking(int32_t now);

    int32_t action_ = kBomberAttackNoAction;
    ky::Ref<SimUnit> target_;
    ky::Vec3<float> targetPosition{};
    float engageRadius = 0;
    ky::Vec3<float> lastPosition{};
    uint32_t unitsAtDestinationChoice = 0;
    int32_t lastMergeCheck;
    int32_t lastDecisionTime = 0;
    int32_t stuckTicks = 0;
    std::vector<float> outputs;
};
