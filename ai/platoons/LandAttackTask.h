// PlatoonLandAttackTask: takes a platoon of ground units to a place worth
// attacking and fights there. The strategic manager's network search picks
// the place and the platoon claims it; a path request brings the route;
// once enemies are within reach the network "land_attack" decides, one
// decision at a time, which of 46 actions the platoon takes: attack one of
// fifteen kinds of target in one of three manners (plain, at range, micro),
// or run away. Losses, being stuck, a cleared destination and a nearby
// platoon of the same kind to merge with restart the choice; with nothing
// left to do the platoon falls back to its rally point and is disbanded.
//
// The network: 77 inputs, two hidden layers of 385, 46 outputs. A missing
// or differently shaped network is built anew (from its own generator)
// under its lock by whichever brain first finds it so; its output names and
// types come from kLandAttackOutputs, and a decision reads the expression
// from the network itself, so a loaded network's own texts decide.
//
// Lifetime: the task holds its claim, path request, air-support request and
// target; releasing a claim or request clears its platoon first, so the
// strategic manager's lists never name a platoon that is gone.
//
// Threads: the owning brain's tick; the network's mutex around each use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ai/platoons/AttackTaskSupport.h"
#include "ai/platoons/PlatoonTask.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class AirSupportRequest;
class AttackDestination;
class IntelPosition;
class NeuralNetwork;
class PathRequest;
class SimUnit;
struct NeuralNetworkShape;

// "(Mobile - Air - Orbital) | (Structure - (Orbital - Land))"
extern const char* const kLandAttackGroundTargets;
inline constexpr int32_t kLandAttackOutputCount = 46;
inline constexpr int32_t kLandAttackRunAway = 45;
inline constexpr int32_t kLandAttackNoAction = 46;
extern const std::array<AttackNetworkOutput, kLandAttackOutputCount> kLandAttackOutputs;
// 77 inputs, 385 hidden nodes in 2 layers, the 46 outputs above.
const NeuralNetworkShape& landAttackNetworkShape();

class PlatoonLandAttackTask : public NetworkAttackTask {
public:
    enum State : int32_t { Choosing = kChoosing, AwaitingPath = kAwaitingPath, Advancing = kOnTheWay, Engaging = 3 };
    enum Mode : int32_t { Plain = 0, AtRange = 1, Micro = 2 };
    static constexpr int32_t kAttackSquads = 143;  // General, Fast, Artillery, Close, Suicide
    static constexpr int32_t kSurfaceLayers = 71;
    static constexpr int32_t kDecisionMs = 8000;
    static constexpr int32_t kMergeIntervalMs = 10000;
    static constexpr int32_t kStuckTicks = 20;
    static constexpr float kMergeRadius = 65.0f;

    // lastMergeCheck: the creation time plus 60 s.
    PlatoonLandAttackTask(Platoon* platoon, int32_t lastMergeCheck);
    ~PlatoonLandAttackTask() override;
    int32_t tick() override;
    // Without success the air-support request is withdrawn.
    void finish(bool success) override;
    bool isInterruptible() override { return state_ <= Advancing && action_ == kLandAttackNoAction; }

    // The squad the Defense squad escorts: the first of General, Artillery,
    // Fast, Close and Suicide with units, when there is a Defense squad; else 0.
    int32_t escortedSquad() const;
    bool isActionAllowed() const;
    // Acts on the best allowed output that finds a target (Commander outputs
    // first), else runs away.
    void chooseAction(std::vector<float> outputs);
    float pathCost(const ky::Vec3<float>& position, float radius) override;
    // A new call for air support naming the platoon (any earlier one withdrawn).
    void requestAirSupport();
    void releaseAirSupport();

    int32_t state() const { return state_; }
    int32_t action() const { return action_; }
    int32_t mode() const { return mode_; }
    SimUnit* target() const { return target_.get(); }
    AirSupportRequest* airSupportRequest() const { return airSupportRequest_.get(); }
    int32_t stuckTicks() const { return stuckTicks_; }
    int32_t lastMergeCheck() const { return lastMergeCheck_; }
    uint32_t unitsAtDestinationChoice() const { return unitsAtDestinationChoice_; }
    const std::vector<float>& outputs() const { return outputs_; }
    float engageRadius() const { return engageRadius_; }

private:
    void reset(int32_t now, bool clearDestination) override;
    void attackPlain(bool changed);
    void attackAtRange(bool changed);
    void attackMicro(bool changed);
    void aimWeapons();
    void runAway();
    NeuralNetwork* network();
    int32_t choose(int32_t now);
    int32_t advance(int32_t now);
    int32_t engage(int32_t now);

    int32_t action_ = kLandAttackNoAction;
    int32_t mode_ = Plain;
    ky::Ref<SimUnit> target_;
    float engageRadius_ = 0;
    IntelPosition* destinationIntel = nullptr;  // borrowed: intel positions live with the planet's intel manager
    ky::Ref<AirSupportRequest> airSupportRequest_;
    ky::Vec3<float> lastPosition{};
    uint32_t unitsAtDestinationChoice_ = 0;
    int32_t lastMergeCheck_ = 0;
    int32_t lastDecisionTime = 0;
    int32_t stuckTicks_ = 0;
    std::vector<float> outputs_;
};
