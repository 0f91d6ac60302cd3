/*
 * Turns a build arm toward its target at limited yaw and pitch rates and answers which entities it
 * may build or reclaim. A valid target takes a tick registration; while that is held, turn solves
 * the wanted angles and steps the current ones toward them, and act gives the registration up once
 * the target is invalid and the arm is back at rest. The record methods write the angles and the
 * target's id to the unit's history, and the resume pair saves and reloads the live state.
 */
#include "sim/tools/SimBuildArm.h"

#include <cmath>

#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimEntity.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/SimResumeState.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"

namespace {

// Tested against command_caps in canBuildTarget; a unit without this bit never has its buildable
// types consulted.
constexpr uint32_t kBuildOrderBit = 1u << 3;

ky::Quat<float> rz(float a) { return ky::Quat<float>::fromAxisAngle({0, 0, 1}, a); }

}  // namespace

// The record index is clamped to -1..3, so -5 becomes -1 and 7 becomes 3. At -1 the arm still
// turns, but its angles are not recorded.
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
    if (!unit_ || !unit_->model())
        return;
    const std::string unitId = unit_->spec() ? unit_->spec()->id : std::string();
    const vorl::VexaResource& model = *unit_->model();
    const vorl::AnimSkeleton* skeleton = model.skeletons.empty() ? nullptr : model.skeletons[0].get();
    if (!skeleton) {
        KY_LOG(Error) << "SimBuildArm::setupOffsetAndOrientation for build arm [" << spec_->id << "] on unit ["
                      << unitId << "] could not locate a skeleton in the vexa file.";
        return;
    }
    const int32_t bone = skeleton->findBone(boneName);
    if (bone < 0) {
        KY_LOG(Error) << "Unable to find bone [" << boneName << "] for build arm [" << spec_->id << "] on unit ["
                      << unitId << "]";
        return;
    }
    // Fills both the mount orientation and the offset; the early returns above leave the two as
    // they were.
    composeBoneTransform(*skeleton, bone, mountOrientation_, offset_);
}

void SimBuildArm::setTarget(const TargetMessage& target)
{
    target_ = target;
    // An invalid target keeps a registration already held: the arm needs further ticks to swing
    // back to rest before act drops it.
    if (!tickRegistration_ && unit_ && isTargetValid())
        tickRegistration_ = EntityTickHandle::create(unit_);
}

bool SimBuildArm::isTargetValid() const
{
    if (target_ == TargetMessage{})
        return false;
    // An entity target is valid only while the world still finds it and it has a position, so
    // validity can end between ticks without a call to setTarget. Id 0xFFFFFFFF skips the lookup,
    // and updateAim then aims at the stored position.
    if (target_.data.kind() == TargetType::Entity && target_.data.entityId() != 0xFFFFFFFFu) {
        SimEntity* entity = world_ ? world_->getEntity(target_.data.entityId()) : nullptr;
        return entity && entity->positionable();
    }
    return true;
}

bool SimBuildArm::isAimedAtTarget() const
{
    // Compares with the unclamped wanted angles, so a target outside the arm's range never counts
    // as aimed at: with a pitch range of 1.0 and a wanted pitch of 1.2, the arm stops at 1.0 and
    // stays 0.2 off.
    return std::fabs(desiredPitch_ - currentPitch_) <= 0.00001f && std::fabs(desiredYaw_ - currentYaw_) <= 0.00001f;
}

bool SimBuildArm::canBuildTarget(SimEntity* entity) const
{
    if (!entity || !entity->targetable() || !unit_)
        return false;
    bool canBuildIt = false;
    const UnitSpec* own = unit_->spec();
    const bool mayBuild = own && (own->command_caps & kBuildOrderBit) != 0;
    if (SimUnit* target = entity->asUnit()) {
        if (target->isRetired())
            return false;
        if (mayBuild && !own->buildable_types.empty() && unit_->army() && unit_->army()->unitTypes())
            canBuildIt = unit_->army()->unitTypes()->evalExpressionCached(own->buildable_types).contains(target->spec());
        // The restriction covers unfinished targets only; a completed unit goes on to the layer
        // test even if this unit could not have built it.
        if (spec_->can_only_assist_with_buildable_items && !target->isFullyBuilt() && !canBuildIt)
            return false;
    } else if (SimProjectile* projectile = entity->asProjectile()) {
        // A round is the unit's to build when its ammunition is one of the
        // unit's buildable projectiles (an ammunition file is never read as
        // a unit spec here, whatever its name).
        if (mayBuild && projectile->spec())
            canBuildIt = SimWorld::unitCanBuildAmmo(projectile->spec()->id, unit_);
        // A round is unfinished at -1 or while its completion time lies ahead: with 5000 it is
        // unfinished at 4000 and finished at 5000.
        const int32_t done = projectile->completionTime();
        if (spec_->can_only_assist_with_buildable_items && (done == -1 || done > world_->now()) && !canBuildIt)
            return false;
    }
    DynamicObj* body = entity->dynamicObj();
    int32_t layer = body ? body->worldLayer : 0;
    // An attached entity is judged by the layer of its holder, when the holder has a body.
    if (SimAttachable* a = entity->attachable(); a && a->isAttached()) {
        if (SimEntity* holder = a->parent(); holder && holder->dynamicObj())
            layer = holder->dynamicObj()->worldLayer;
    }
    // Being buildable overrides the layer mask, and an entity without a body has no layer to fail
    // on.
    return canBuildIt || !body || (layer & spec_->assist_layers) != 0;
}

bool SimBuildArm::canReclaimTarget(SimEntity* entity) const
{
    if (!entity || !entity->targetable() || !unit_)
        return false;
    Reclaimable* r = entity->reclaimable();
    if (!r || r->fullyReclaimed)
        return false;
    // Uses the entity's own layer even when it is attached, unlike canBuildTarget; without a body
    // the layer test is skipped.
    if (DynamicObj* body = entity->dynamicObj(); body && (body->worldLayer & spec_->reclaim_layers) == 0)
        return false;
    SimUnit* unit = entity->asUnit();
    if (!unit)
        return entity->asFeature() ? (spec_->reclaim_types & RET_Feature) != 0 : true;
    // A retired unit counts as wreckage until it is dead; after that no reclaim type admits it.
    if (unit->isRetired())
        return !unit->isDead() ? (spec_->reclaim_types & RET_Wreckage) != 0 : false;
    const bool commander = unit->spec() && unit->spec()->unit_types.contains(uint8_t(UnitType::Commander));
    const bool allied = unit_->army() && unit->army() && unit_->army()->isAlliedWith(unit->army()->index());
    // An allied commander needs its own flag, and RET_Unit alone does not admit it. Other
    // commanders fall through to the plain unit rule.
    if (commander && allied)
        return (spec_->reclaim_types & RET_Friendly_Commander) != 0;
    return (spec_->reclaim_types & RET_Unit) != 0;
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
    // Tick times are milliseconds and the turn rates are per second, so a 250 ms tick passes 0.25.
    updateAim(float(to - from) * 0.001f);
    aimOrientation_ = ky::Quat<float>::fromAxisAngle({0, 0, 1}, currentYaw_) *
                      ky::Quat<float>::fromAxisAngle({1, 0, 0}, currentPitch_) * mountOrientation_;
}

void SimBuildArm::act(int32_t, int32_t)
{
    // Must follow turn, which sets the wanted angles to 0 for an invalid target; run earlier, this
    // could match the old target's angles and strand the arm turned away. Exact equality is
    // reachable because a limited axis within one step of 0 adds -current, and wrapAngle(0) is
    // exactly 0.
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
    if (!unit_)
        return;
    const ky::Quat<float> q = unit_->getCurrentOrientation();
    const ky::Vec3<float> position = unit_->getCurrentPosition();
    ky::Vec3<float> point = target_.position;
    if (target_.data.kind() == TargetType::Entity && target_.data.entityId() != 0xFFFFFFFFu) {
        // world_ is not null here: isTargetValid has already refused an entity target without a
        // world.
        SimEntity* e = world_->getEntity(target_.data.entityId());
        if (e && e->positionable())
            point = e->positionable()->getCurrentPosition();
    }
    const ky::Vec3<float> d = point - (position + ky::Quat<float>::rotate(q, offset_));
    // The smallest normal float keeps a zero distance from dividing 0 by 0: the result is a zero
    // vector, caught below, instead of NaN. Ordinary lengths are unchanged by it.
    const ky::Vec3<float> dir = d / (ky::length(d) + 1.1754944e-38f);
    if (dir.x == 0 && dir.y == 0 && dir.z == 0)
        return;  // the target is where the arm is: keep the angles
    // The arm points along the bone's -Y axis. The angle is measured from the mount's rest
    // direction, not from the current aim, so desiredYaw_ is absolute and does not build up over
    // ticks.
    const ky::Vec3<float> boneWorldDir = ky::Quat<float>::rotate(q * mountOrientation_, {0, -1, 0});
    const ky::Vec3<float> yawAxis = ky::Quat<float>::rotate(q, {0, 0, 1});
    desiredYaw_ = ky::signedAngleAroundAxis(boneWorldDir, dir, yawAxis);
    turnYaw(dt);
    const ky::Quat<float> yawed = mountOrientation_ * rz(desiredYaw_);
    const ky::Vec3<float> yawedBoneWorldDir = ky::Quat<float>::rotate(q * yawed, {0, -1, 0});
    // Pitch is solved about the X axis as turned by the wanted yaw, not the current one, so both
    // axes can turn at once and pitch need not wait for yaw.
    const ky::Vec3<float> pitchAxis = ky::Quat<float>::rotate(q * rz(desiredYaw_), {1, 0, 0});
    desiredPitch_ = ky::signedAngleAroundAxis(yawedBoneWorldDir, dir, pitchAxis);
    turnPitch(dt);
}

void SimBuildArm::turnYaw(float dt)
{
    currentYaw_ = turnAngleStep(currentYaw_, desiredYaw_, spec_->yaw_range, spec_->yaw_rate, dt);
}

void SimBuildArm::turnPitch(float dt)
{
    currentPitch_ = turnAngleStep(currentPitch_, desiredPitch_, spec_->pitch_range, spec_->pitch_rate, dt);
}

void SimBuildArm::prefetchRecord(const UnitHistory& history) const
{
    __builtin_prefetch(&target_);
    __builtin_prefetch(&currentYaw_);
    SimTool::prefetchRecord(history);
    fetchLastKey(history.buildTarget);
}

void SimBuildArm::recordTarget(int32_t, int32_t to, UnitHistory& history)
{
    // A target that is not an entity is recorded as 0xFFFFFFFF, so its position cannot be read
    // back from this curve.
    const uint32_t id = target_.data.kind() == TargetType::Entity ? target_.data.entityId() : 0xFFFFFFFFu;
    history.buildTarget.appendStep(&history, kToolBuildArmTargetMask, to, id);
}

void SimBuildArm::recordAim(int32_t from, int32_t to, UnitHistory& history)
{
    recordAngles(from, to, history, currentYaw_, currentPitch_);
}

void SimBuildArm::restoreFromHistory(int32_t t, const UnitHistory& history)
{
    recordedAngles(t, history, currentYaw_, currentPitch_);
    // Recomputed with the same product as in turn, since only the angles are recorded. The target,
    // wanted angles and registration stay as they are.
    aimOrientation_ = ky::Quat<float>::fromAxisAngle({0, 0, 1}, currentYaw_) *
                      ky::Quat<float>::fromAxisAngle({1, 0, 0}, currentPitch_) * mountOrientation_;
}

void SimBuildArm::writeResume(ResumeValues& r) const
{
    r.ints = {tickRegistration_ ? 1 : 0};
    // takeResume reads these eight floats by position, so both methods must change together.
    r.floats = {currentYaw_,       currentPitch_,     desiredYaw_,       desiredPitch_,
                aimOrientation_.x, aimOrientation_.y, aimOrientation_.z, aimOrientation_.w};
    r.targets = {target_};
}

bool SimBuildArm::takeResume(const ResumeValues& r)
{
    // All checks come before the first assignment, so a refused record leaves the arm unchanged.
    if (r.ints.size() != 1 || r.floats.size() != 8 || r.targets.size() != 1)
        return false;
    for (float f : r.floats)
        if (!std::isfinite(f))
            return false;
    const float* f = r.floats.data();
    currentYaw_ = f[0];
    currentPitch_ = f[1];
    desiredYaw_ = f[2];
    desiredPitch_ = f[3];
    aimOrientation_ = ky::Quat<float>{f[4], f[5], f[6], f[7]};
    target_ = r.targets[0];
    // The saved flag decides, not the target's validity: an arm swinging back to rest holds a
    // registration without a valid target.
    if (r.ints[0] != 0) {
        if (!tickRegistration_)
            tickRegistration_ = EntityTickHandle::create(unit_);
    } else {
        tickRegistration_ = nullptr;
    }
    return true;
}
