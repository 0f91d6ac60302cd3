// Skeleton controls: procedural edits of one bone's local matrix after a
// unit's pose is evaluated, listed under "skeleton_controls" in its tree
// file. A fader gates another control on a unit condition (ramping over
// 0.1 s; any value above 0 lets the child run), the two aim controls turn a
// bone toward a weapon's aim (about one axis, or yaw then pitch), a recoil
// kicks a bone back along an axis when the unit fires and restores it over
// "restore_time", and a giblet flings a piece of a dead unit away, falling
// toward the world origin.
//
// Matrices here are the engine's (column vectors): a bone's model matrix is
// its parent's model matrix times its local one, and a bone's forward is its
// -Y axis. A control edits local matrices in the bone's own frame
// (local × edit).
//
// Bad entries log "Could not create skeleton control of type: [" with the
// creator's reason and are left out; the unit animates without them.
//
// Threads: made on the main thread with the tree (the giblet counter is
// touched only there); seek, advance and apply on the tree's animation worker.
#pragma once

#include <cstdint>
#include <memory>

#include "client/units/anim/AnimNodeBlend.h"
#include "client/units/anim/UnitStateFuncs.h"

namespace client {

class ClientUnit;

class AnimSkeletonControlFader final : public vorl::AnimSkeletonControl {
public:
    void seek(float seconds) override;
    void advance(float seconds) override;
    void apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4& parent,
               std::vector<ky::Mat4>& locals) override;

    std::unique_ptr<vorl::AnimSkeletonControl> child;
    FloatFunc lerp;
    FadeRamp ramp;
};

class AnimControlProceduralAim final : public vorl::AnimSkeletonControl {
public:
    void seek(float) override {}
    void advance(float) override {}
    void apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4& parent,
               std::vector<ky::Mat4>& locals) override;

    int32_t bone = -1;
    ky::Vec3<float> axis{0, 0, 1};  // in the bone's frame
    AimDirectionFunc aim;
};

class AnimControlProceduralAimYawPitch final : public vorl::AnimSkeletonControl {
public:
    void seek(float) override {}
    void advance(float) override {}
    void apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4& parent,
               std::vector<ky::Mat4>& locals) override;

    int32_t bone = -1;
    AimDirectionFunc aim;
};

class AnimControlProceduralRecoil final : public vorl::AnimSkeletonControl {
public:
    void seek(float) override { offset = 0; }
    void advance(float seconds) override;
    void apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4& parent,
               std::vector<ky::Mat4>& locals) override;

    int32_t bone = -1;
    float offset = 0;
    float distance = 0;
    ky::Vec3<float> direction{0, 1, 0};
    float restoreSpeed = 0;  // distance per second, negative; -inf restores at once
    UnitPredicate trigger;
};

class AnimControlGiblet final : public vorl::AnimSkeletonControl {
public:
    AnimControlGiblet(const ClientUnit& unit, int32_t seed, int32_t bone);
    void seek(float seconds) override;
    void advance(float seconds) override;
    void apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4& parent,
               std::vector<ky::Mat4>& locals) override;
    void launch();

    const ClientUnit* unit;
    int32_t seed;
    int32_t bone;
    bool active = false;
    float gravity = 0, drag = 0;
    ky::Vec3<float> offset{0, 0, 0}, rotation{0, 0, 0}, velocity{0, 0, 0}, angularVelocity{0, 0, 0};
    ky::Vec3<float> baseVelocity{0, 0, 0}, velocityRange{0, 0, 0};
    ky::Vec3<float> baseAngular{0, 0, 0}, angularRange{0, 0, 0};  // degrees per second
};

// Null, logged, for JSON no creator can use.
std::unique_ptr<vorl::AnimSkeletonControl> createAnimSkeletonControl(const ClientUnit& unit,
                                                                     const ky::Ref<vorl::AnimSkeleton>& skeleton,
                                                                     const ky::Json& json);

}  // namespace client
