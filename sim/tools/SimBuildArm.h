// SimBuildArm: the tool with which fabbers, factories and commanders build,
// assist, repair and reclaim. The arm decides only which targets it may work
// on and where it points: it turns toward its target like a turret and drops
// its tick registration when it has nothing to do. The build, repair and
// reclaim steps belong to the unit tasks, which ask the arm first.
//
// Threads: as SimTool.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/tools/SimTool.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;

class SimBuildArm final : public SimTool {
public:
    SimBuildArm(SimWorld* world, SimUnit* unit, const ToolSpec* spec, int32_t recordIndex);
    ~SimBuildArm() override;

    SimBuildArm* asBuildArm() override { return this; }
    void tick(int32_t from, int32_t to) override;
    void turn(int32_t from, int32_t to) override;
    void act(int32_t from, int32_t to) override;
    void recordTarget(int32_t from, int32_t to, UnitHistory& history) override;
    void recordAim(int32_t from, int32_t to, UnitHistory& history) override;
    void prefetchRecord(const UnitHistory& history) const override;
    void restoreFromHistory(int32_t t, const UnitHistory& history) override;
    void writeResume(ResumeValues& record) const override;
    bool takeResume(const ResumeValues& record) override;

    // Places the arm on the named bone of the unit's model; called once by
    // the unit right after construction. Problems are logged, and the arm
    // then works from the model origin with the identity mount.
    void setupOffsetAndOrientation(const std::string& boneName);

    // Stores a copy; a valid target takes a tick registration.
    void setTarget(const TargetMessage& target);
    const TargetMessage& target() const { return target_; }
    bool isTargetValid() const;
    bool isAimedAtTarget() const;
    // May this arm build, assist or repair the entity?
    bool canBuildTarget(SimEntity* entity) const;
    bool canReclaimTarget(SimEntity* entity) const;

    void updateAim(float dt);
    void turnYaw(float dt);
    void turnPitch(float dt);

    bool hasTickRegistration() const { return tickRegistration_.get() != nullptr; }
    const ky::Vec3<float>& offset() const { return offset_; }
    const ky::Quat<float>& mountOrientation() const { return mountOrientation_; }
    const ky::Quat<float>& aimOrientation() const { return aimOrientation_; }
    float currentYaw() const { return currentYaw_; }
    float currentPitch() const { return currentPitch_; }
    float desiredYaw() const { return desiredYaw_; }
    float desiredPitch() const { return desiredPitch_; }

private:
    TargetMessage target_;
    ky::Vec3<float> offset_;              // the build bone's position, model space
    ky::Quat<float> mountOrientation_;    // the build bone's orientation, model space
    ky::Quat<float> aimOrientation_;      // Rz(yaw) * Rx(pitch) * mount, model space
    float currentPitch_ = 0;              // radians
    float currentYaw_ = 0;
    float desiredPitch_ = 0;
    float desiredYaw_ = 0;
    ky::Ref<EntityTickHandle> tickRegistration_;

    friend class SimBuildArmTestAccess;
};
