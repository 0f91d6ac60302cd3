// The unit's selector and blend nodes: one child per life state
// ("unit_state"), idle and walk with the walk clip following ground speed
// ("walk"), idle and fly weighted by forward speed ("fly"), two children
// weighted by a float function ("toggle"), an aimed pose added to the bones
// below an aim root ("aim_blend"), and one child per sector around the unit
// picked by the bearing of its build target ("slotted_build_target").
//
// A sequence child that has left its "idle" entry holds a toggle or the
// build slots on it until it returns to "idle".
//
// Walk and fly start their clips at a random time in [0, 20) s, drawn by
// xorshift32 from a seed of the calendar second (animSeedClock, replaceable
// for tests).
//
// Threads: as every node, one animation worker per tree; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "client/units/anim/AnimNodeFactory.h"
#include "client/units/anim/UnitStateFuncs.h"

namespace client {

class AnimNodeSequence;
class ClientUnit;

// The calendar second the random nodes seed from; tests set their own.
using AnimSeedClock = uint32_t (*)();
void setAnimSeedClock(AnimSeedClock clock);  // null restores the calendar

// t × 2463534242 (1 for t = 0), then xorshift32 draws in [0, 1).
struct AnimRandom {
    explicit AnimRandom(uint32_t seconds);
    float next();
    uint32_t state;
};

// A float moving from `from` to `to` over `duration` seconds.
struct FadeRamp {
    void step(float dt);
    void set(float v)
    {
        from = to = value = v;
        elapsed = duration = 0;
    }
    float elapsed = 0, duration = 0, from = 0, to = 0, value = 0;
};

class AnimNodeUnitState final : public vorl::AnimNode {
public:
    AnimNodeUnitState(const ClientUnit& unit, std::unique_ptr<vorl::AnimNode> children[4]);
    void seek(float seconds) override;
    void advance(float seconds) override;
    void evaluate(vorl::AnimPose& pose) override { children[current]->evaluate(pose); }

    const ClientUnit& unit;
    std::unique_ptr<vorl::AnimNode> children[4];  // by EAnimUnitState
    int32_t current;
};

class AnimWalkNode final : public vorl::AnimNode {
public:
    enum Phase : uint32_t { Idle = 0, Starting = 1, Walking = 2, Stopping = 3 };
    AnimWalkNode(const ClientUnit& unit, std::unique_ptr<vorl::AnimNode> idle, std::unique_ptr<vorl::AnimNode> walk,
                 float walkSpeed);
    void seek(float seconds) override;
    void advance(float seconds) override;
    void evaluate(vorl::AnimPose& pose) override;

    const ClientUnit& unit;
    std::unique_ptr<vorl::AnimNode> idle, walk;
    float walkSpeed;
    AnimRandom random;
    Phase phase = Idle;
    float idleWeight = 0;

private:
    vorl::AnimPose a, b;
};

class AnimFlyNode final : public vorl::AnimNode {
public:
    enum Phase : uint32_t { Idle = 0, Blending = 1, Flying = 2 };
    AnimFlyNode(const ClientUnit& unit, std::unique_ptr<vorl::AnimNode> idle, std::unique_ptr<vorl::AnimNode> fly,
                float referenceSpeed);
    void seek(float seconds) override;
    void advance(float seconds) override;
    void evaluate(vorl::AnimPose& pose) override;

    const ClientUnit& unit;
    std::unique_ptr<vorl::AnimNode> idle, fly;
    AnimRandom random;
    Phase phase = Idle;
    float weight = 0;
    float referenceSpeed;

private:
    vorl::AnimPose a, b;
};

class AnimNodeToggle final : public vorl::AnimNode {
public:
    AnimNodeToggle(std::unique_ptr<vorl::AnimNode> node0, std::unique_ptr<vorl::AnimNode> node1, FloatFunc func);
    void seek(float seconds) override;
    void advance(float seconds) override;
    void evaluate(vorl::AnimPose& pose) override;

    std::unique_ptr<vorl::AnimNode> node0, node1;
    FloatFunc func;
    FadeRamp ramp;

private:
    AnimNodeSequence* seq0;
    AnimNodeSequence* seq1;
    vorl::AnimPose a, b;
};

class AnimNodeAimBlend final : public vorl::AnimNode {
public:
    void seek(float seconds) override;
    void advance(float seconds) override;
    void evaluate(vorl::AnimPose& pose) override;

    std::unique_ptr<vorl::AnimNode> down, neutral, up, child;
    FloatFunc aim;
    std::unordered_set<int32_t> aimBones;

private:
    vorl::AnimPose n, t;
};

class AnimNodeBuildSlots final : public vorl::AnimNode {
public:
    AnimNodeBuildSlots(const ClientUnit& unit, std::unique_ptr<vorl::AnimNode> none,
                       std::vector<std::unique_ptr<vorl::AnimNode>> slots);
    void seek(float seconds) override;
    void advance(float seconds) override;
    void evaluate(vorl::AnimPose& pose) override { active->evaluate(pose); }
    void select();

    const ClientUnit& unit;
    std::unique_ptr<vorl::AnimNode> none;
    std::vector<std::unique_ptr<vorl::AnimNode>> slots;
    vorl::AnimNode* active;
};

// The creators of the factory's table: null (the factory logs and puts a
// bind pose in) for JSON they cannot use.
std::unique_ptr<vorl::AnimNode> createAnimNodeUnitState(const ClientUnit& unit, AnimTreeUnit& tree,
                                                        ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json);
std::unique_ptr<vorl::AnimNode> createAnimWalkNode(const ClientUnit& unit, AnimTreeUnit& tree,
                                                   ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json);
std::unique_ptr<vorl::AnimNode> createAnimFlyNode(const ClientUnit& unit, AnimTreeUnit& tree,
                                                  ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json);
std::unique_ptr<vorl::AnimNode> createAnimNodeToggle(const ClientUnit& unit, AnimTreeUnit& tree,
                                                     ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json);
// A "weapon_index" outside 0 to 3 is refused (there are four weapon records).
std::unique_ptr<vorl::AnimNode> createAnimNodeAimBlend(const ClientUnit& unit, AnimTreeUnit& tree,
                                                       ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json);
std::unique_ptr<vorl::AnimNode> createAnimNodeBuildSlots(const ClientUnit& unit, AnimTreeUnit& tree,
                                                         ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json);

}  // namespace client
