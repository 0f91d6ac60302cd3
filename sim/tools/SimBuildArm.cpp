#include "sim/tools/SimBuildArm.h"

#include <cmath>

#include "history/UnitHistory.h"
#include "sim/world/SimEntity.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"

SimBuildArm::SimBuildArm(SimWorld* world, SimUnit* unit, const ToolSpec* spec, int32_t recordIndex)
    : SimTool(world, unit, spec, recordIndex < -1 ? -1 : recordIndex > 3 ? 3 : recordIndex)
{
}

SimBuildArm::~SimBuildArm()
{
    tickRegistration_ = nullptr;
}

void SimBuildArm::setupOffsetAndOrientation(const std::string& boneName)
{
    (void)boneName;  // the unit's model skeleton waits for SimUnit
}

void SimBuildArm::setTarget(const TargetMessage& target)
{
    target_ = target;
    // Taking the tick registration waits for SimUnit (the handle is made on the unit).
}

bool SimBuildArm::isTargetValid() const
{
    if (target_ == TargetMessage{})
        return false;
    if (target_.data.kind() == TargetType::Entity && target_.data.entityId() != 0xFFFFFFFFu) {
        SimEntity* entity = world_ ? world_->getEntity(target_.data.entityId()) : nullptr;
        return entity && entity->positionable();
    }
    return true;
}

bool SimBuildArm::isAimedAtTarget() const
{
    return std::fabs(desiredPitch_ - currentPitch_) <= 0.00001f && std::fabs(desiredYaw_ - currentYaw_) <= 0.00001f;
}

bool SimBuildArm::canBuildTarget(SimEntity* entity) const
{
    (void)entity;  // waits for SimUnit
    return false;
}

bool SimBuildArm::canReclaimTarget(SimEntity* entity) const
{
    (void)entity;  // waits for SimUnit
    return false;
}

void SimBuildArm::tick(int32_t from, int32_t to)
{
    if (!tickRegistration_)
        return;
    turn(from, to);
    act(from, to);
}

void SimBuildArm::turn(int32_t from, int32_t to)
{
    if (!tickRegistration_)
        return;
    updateAim(float(to - from) * 0.001f);
    aimOrientation_ = ky::Quat<float>::fromAxisAngle({0, 0, 1}, currentYaw_) *
                      ky::Quat<float>::fromAxisAngle({1, 0, 0}, currentPitch_) * mountOrientation_;
}

void SimBuildArm::act(int32_t, int32_t)
{
    if (tickRegistration_ && !isTargetValid() && currentYaw_ == desiredYaw_ && currentPitch_ == desiredPitch_)
        tickRegistration_ = nullptr;
}

void SimBuildArm::updateAim(float dt)
{
    if (!isTargetValid()) {
        desiredYaw_ = desiredPitch_ = 0;
        turnYaw(dt);
        turnPitch(dt);
        return;
    }
    // Turning toward a valid target waits for SimUnit's pose.
}

void SimBuildArm::turnYaw(float dt)
{
    currentYaw_ = turnAngleStep(currentYaw_, desiredYaw_, spec_->yaw_range, spec_->yaw_rate, dt);
}

void SimBuildArm::turnPitch(float dt)
{
    currentPitch_ = turnAngleStep(currentPitch_, desiredPitch_, spec_->pitch_range, spec_->pitch_rate, dt);
}

void SimBuildArm::recordTarget(float, float to, UnitHistory& history)
{
    const uint32_t id = target_.data.kind() == TargetType::Entity ? target_.data.entityId() : 0xFFFFFFFFu;
    history.buildTarget.appendStep(&history, kToolBuildArmTargetMask, int32_t(to), id);
}

void SimBuildArm::recordAim(float from, float to, UnitHistory& history)
{
    recordAngles(from, to, history, currentYaw_, currentPitch_);
}
