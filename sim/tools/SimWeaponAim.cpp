// SimWeapon: the turn, direct fire, the ballistic arc and the turn steps.
#include <cmath>

#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/BallisticSolver.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/SimResumeState.h"

namespace {

// Added to a length before dividing by it, so that a zero vector gives zeros instead of NaN. It is
// too small to change an ordinary length.
constexpr float kGuard = 1.1754944e-38f;

bool finite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

ky::Quat<float> rz(float a) { return ky::Quat<float>::fromAxisAngle({0, 0, 1}, a); }
ky::Quat<float> rx(float a) { return ky::Quat<float>::fromAxisAngle({1, 0, 0}, a); }

// The returned pointer belongs to the unit's spec, so it is for immediate use in a message.
const char* unitTypeName(const SimUnit* unit)
{
    return unit && unit->spec() ? unit->spec()->id.c_str() : "";
}

// A desired angle that is not finite: the mount, the unit's pose or the
// aim direction broke, and the weapon stops the sim with the whole picture.
// The direction is the ballistic solution's, or the direct line to the aim
// point.
[[noreturn]] void invalidDesiredAngle(const SimUnit* unit, const char* angleName, float angle, const char* boneName,
                                      const ky::Vec3<float>& bone, bool ballistic, const ky::Vec3<float>& dir,
                                      const char* axisName, const ky::Vec3<float>& axis)
{
    ky::fatalf("Invalid desired angle detected!\n    UnitType = %s\n    %s = %f\n    %s = (%f,%f,%f)\n    %s = "
               "(%f,%f,%f)\n    %s = (%f,%f,%f)\n",
               unitTypeName(unit), angleName, double(angle), boneName, double(bone.x), double(bone.y), double(bone.z),
               ballistic ? "aimSolution" : "targetWorldDir", double(dir.x), double(dir.y), double(dir.z), axisName,
               double(axis.x), double(axis.y), double(axis.z));
}

// The physics body of an entity target, or null (a spot, an entity without
// one, an entity that is gone).
DynamicObj* targetBody(SimWorld* world, const TargetMessage& target)
{
    // For a null result the aim passes fall back on the target's stored position, except that
    // direct fire at another planet aims at the sky.
    if (target.data.kind() != TargetType::Entity || target.data.entityId() == 0xFFFFFFFFu)
        return nullptr;
    SimEntity* entity = world->getEntity(target.data.entityId());
    return entity ? entity->dynamicObj() : nullptr;
}

// The target box of a point target: 2 units each way, standing on the
// surface under the point.
ky::OBB pointTargetBox(const ky::Vec3<float>& point)
{
    ky::OBB box;
    box.center = point;
    box.halfExtents = {2, 2, 2};
    // Turns the box's Z axis to the direction from the planet's centre to the point: for a point
    // at (500, 0, 0), axes[2] becomes (1, 0, 0).
    const ky::Quat<float> q = ky::Quat<float>::fromToUnit({0, 0, 1}, point / (ky::length(point) + kGuard));
    box.axes[0] = ky::Quat<float>::rotate(q, {1, 0, 0});
    box.axes[1] = ky::Quat<float>::rotate(q, {0, 1, 0});
    box.axes[2] = ky::Quat<float>::rotate(q, {0, 0, 1});
    return box;
}

}  // namespace

// The steps depend on each other. refreshLayer can replace or clear ammoSpec_, so it precedes the
// null check, and the aim passes use that pointer unchecked. The reach answer decides whether to
// aim or to idle, and the orientation is built last, from the angles just turned.
void SimWeapon::turn(int32_t from, int32_t to)
{
    if (!tickRegistration_)
        return;
    refreshLayer();
    if (!ammoSpec_)
        return;
    // From milliseconds to seconds: a tick of 100 ms gives 0.1.
    const float dt = float(to - from) * 0.001f;
    chargeAmmo(dt);
    reachCheckAnswer_ = isTargetInReach();
    reachCheckTime_ = to;
    updateDesiredAim(dt, reachCheckAnswer_);
    // Rebuilt from the two angles at each turn instead of being turned further, so rounding errors
    // do not add up.
    aimOrientation_ = aimBoneOrientation_ * rz(mCurrentYaw) * rx(mCurrentPitch);
}

// Brings back the current angles, the last shot and the reporter's ammunition. The desired angles
// are not in the curves; they come back through takeResume.
void SimWeapon::restoreFromHistory(int32_t t, const UnitHistory& history)
{
    float yaw = mCurrentYaw, pitch = mCurrentPitch;
    recordedAngles(t, history, yaw, pitch);
    if (yaw != mCurrentYaw || pitch != mCurrentPitch) {
        mCurrentYaw = yaw;
        mCurrentPitch = pitch;
        aimOrientation_ = aimBoneOrientation_ * rz(mCurrentYaw) * rx(mCurrentPitch);
    }
    // A delayed shot writes its event when it is scheduled, not when it
    // leaves; the last shot of such a weapon is taken as of its event.
    const auto& events = history.events.keys();
    // Walks back from the newest event to the latest one at or before t that is this weapon's:
    // with its events at 100, 300 and 500 and t = 400, the shot at 300 is taken. Without a match
    // lastFireTime_ keeps its value.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->time <= t && int32_t(it->value) == fireEvent_) {
            lastFireTime_ = it->time;
            break;
        }
    // The history has one ammunition curve for the unit, so a weapon that is not the reporter must
    // not take its value.
    if (ammoReporter_ && !history.weaponCurrentAmmo.empty())
        ammo_ = history.weaponCurrentAmmo.sample(t);
}

namespace {

// Used to refuse a resume record holding NaN or infinity, which could otherwise travel into the
// angles and stop the sim in turnYaw or turnPitch.
bool allFinite(const std::vector<float>& v)
{
    for (float f : v)
        if (!std::isfinite(f))
            return false;
    return true;
}

}  // namespace

// The values have no names, so their order is the format. Adding or moving one needs the same
// change in takeResume, including its counts of 7, 17 and 2. The last shot's time is left to
// restoreFromHistory.
void SimWeapon::writeResume(ResumeValues& r) const
{
    r.ints = {scheduledShotTime_, shotPending_ ? 1 : 0, int32_t(muzzleIndex_), hasSolution_ ? 1 : 0,
              carpetFiring_ ? 1 : 0, canFire_ ? 1 : 0, tickRegistration_ ? 1 : 0};
    r.floats = {aimPoint_.x,          aimPoint_.y,          aimPoint_.z,          ballisticCorrection_.x,
                ballisticCorrection_.y, ballisticCorrection_.z, ballisticCorrection_.w, idleTime_,
                muzzleVelocity_,      mCurrentYaw,          mCurrentPitch,        mDesiredYaw,
                mDesiredPitch,        aimOrientation_.x,    aimOrientation_.y,    aimOrientation_.z,
                aimOrientation_.w};
    r.targets = {target_, requestedTarget_};
}

bool SimWeapon::takeResume(const ResumeValues& r)
{
    // Everything is checked before the first assignment, so a refused record leaves the weapon
    // unchanged.
    if (r.ints.size() != 7 || r.floats.size() != 17 || r.targets.size() != 2 || !allFinite(r.floats))
        return false;
    scheduledShotTime_ = r.ints[0];
    shotPending_ = r.ints[1] != 0;
    // The model may now have fewer muzzles than when the record was written: index 5 with 4
    // muzzles becomes 1. The test for an empty list avoids a modulo by zero.
    muzzleIndex_ = muzzleOffsets_.empty() ? 0 : uint32_t(r.ints[2]) % uint32_t(muzzleOffsets_.size());
    hasSolution_ = r.ints[3] != 0;
    carpetFiring_ = r.ints[4] != 0;
    canFire_ = r.ints[5] != 0;
    const float* f = r.floats.data();
    aimPoint_ = {f[0], f[1], f[2]};
    ballisticCorrection_ = ky::Quat<float>{f[3], f[4], f[5], f[6]};
    idleTime_ = f[7];
    muzzleVelocity_ = f[8];
    mCurrentYaw = f[9];
    mCurrentPitch = f[10];
    mDesiredYaw = f[11];
    mDesiredPitch = f[12];
    aimOrientation_ = ky::Quat<float>{f[13], f[14], f[15], f[16]};
    target_ = r.targets[0];
    requestedTarget_ = r.targets[1];
    // The targets were just replaced, so an answer kept from an earlier reach check no longer
    // applies.
    reachCheckTime_ = -1;
    // The record decides both ways, because the constructor may already have taken a registration
    // that the saved weapon did not hold.
    if (r.ints[6] != 0)
        takeTickRegistration();
    else
        releaseTickRegistration();
    return true;
}

// In reach, the ammunition picks the aim pass, which sets hasSolution_ and takes the turn step
// itself. Out of reach, or when that pass finds no solution, control falls through to the idle
// part, which brings the mount back to rest.
void SimWeapon::updateDesiredAim(float dt, bool inReach)
{
    if (inReach) {
        switch (ammoSpec_->ammo_type) {
        case AmmoType::Projectile:
            switch (ammoSpec_->flight_type) {
            case FlightType::Ballistic:
                ballisticArcAim(dt);
                break;
            case FlightType::Direct:
            case FlightType::Seeking:
            case FlightType::Staged:
                directFireAim(dt);
                break;
            default:
                KY_LOG(Warn) << "Unsupported ammo flight type in SimWeapon::updateDesiredAim()";
                break;
            }
            break;
        case AmmoType::PBAOE:
            // This ammunition needs no direction, so there is a solution as soon as the target is
            // in reach.
            mDesiredYaw = mDesiredPitch = 0;
            hasSolution_ = true;
            break;
        default:
            directFireAim(dt);
            break;
        }
        if (hasSolution_) {
            idleTime_ = 0;
            return;
        }
    } else {
        hasSolution_ = false;
    }
    // A negative delay leaves the mount where it last pointed. With a delay of 2 and ticks of 0.1
    // s, it starts turning back to 0 after about 20 turns without a solution; with 0 it starts at
    // the first. The time keeps adding up until a solution resets it.
    if (spec_->idle_aim_delay >= 0) {
        idleTime_ += dt;
        if (idleTime_ >= spec_->idle_aim_delay) {
            mDesiredYaw = mDesiredPitch = 0;
            turnYaw(dt);
            turnPitch(dt);
        }
    }
}

bool SimWeapon::acceptAimPoint(const ky::Vec3<float>& point)
{
    if (finite(point))
        return true;
    // A target or lead that yields no point to aim at is no solution; the
    // weapon's own angles stay a broken invariant.
    if (!badAimLogged_) {
        // The turn runs every tick while the target stays, so the flag keeps one bad target from
        // filling the log.
        KY_LOG(Error) << "SimWeapon: non-finite aim point for weapon [" << spec_->id << "] on unit ["
                      << unitTypeName(unit_) << "]; no firing solution";
        badAimLogged_ = true;
    }
    hasSolution_ = false;
    return false;
}

// Finds the yaw first and then the pitch in the frame already yawed, matching the order in which
// the aim rotation is composed. For an unrotated mount looking along (0, -1, 0) and a target
// direction of (1, 0, 0), the yaw is +pi/2 and the pitch left over is 0. `ballistic` does no more
// than label the direction in the fatal message.
void SimWeapon::takeSolution(const ky::Vec3<float>& targetWorldDir, bool ballistic, bool useDefaultPitch,
                             bool blocked, float muzzleVelocity, float dt)
{
    const ky::Quat<float> unitOrientation = unit_->getCurrentOrientation();
    const ky::Quat<float> mountWorld = unitOrientation * aimBoneOrientation_;
    const ky::Vec3<float> boneWorldDir = ky::Quat<float>::rotate(mountWorld, {0, -1, 0});
    const ky::Vec3<float> worldYawRotAxis = ky::Quat<float>::rotate(mountWorld, {0, 0, 1});
    mDesiredYaw = ky::signedAngleAroundAxis(boneWorldDir, targetWorldDir, worldYawRotAxis);
    if (!std::isfinite(mDesiredYaw))
        invalidDesiredAngle(unit_, "mDesiredYaw", mDesiredYaw, "boneWorldDir", boneWorldDir, ballistic, targetWorldDir,
                            "worldYawRotAxis", worldYawRotAxis);
    // A default pitch wins over a blocked line, and then the target's height has no effect on the
    // pitch.
    if (useDefaultPitch) {
        mDesiredPitch = spec_->default_firing_pitch;
    } else if (blocked) {
        mDesiredPitch = 0;
    } else {
        // The pitch axis is the mount's X axis after the desired yaw, not the current one. The
        // pitch is therefore right for the finished turn, even while the yaw is still on its way.
        const ky::Quat<float> yawed = mountWorld * rz(mDesiredYaw);
        const ky::Vec3<float> yawedBoneWorldDir = ky::Quat<float>::rotate(yawed, {0, -1, 0});
        const ky::Vec3<float> worldPitchRotAxis = ky::Quat<float>::rotate(yawed, {1, 0, 0});
        mDesiredPitch = ky::signedAngleAroundAxis(yawedBoneWorldDir, targetWorldDir, worldPitchRotAxis);
        if (!std::isfinite(mDesiredPitch))
            invalidDesiredAngle(unit_, "mDesiredPitch", mDesiredPitch, "yawedBoneWorldDir", yawedBoneWorldDir,
                                ballistic, targetWorldDir, "worldPitchRotAxis", worldPitchRotAxis);
    }
    // Means that a direction is known, not that the mount points there: the current angles may
    // still be far off after the single step below.
    hasSolution_ = true;
    muzzleVelocity_ = muzzleVelocity;
    turnPitch(dt);
    turnYaw(dt);
}

// Chooses the aim point, from the target's body with lead, from the sky for another planet, or
// from the stored position. It then hands the straight direction from the mount to takeSolution.
void SimWeapon::directFireAim(float dt)
{
    SimPlanet* own = unit_->planet();
    SimPlanet* targetPlanet = world_->getPlanet(target_.planetId);
    // A planet id that finds no planet counts as the unit's own planet.
    const bool otherPlanet = targetPlanet && targetPlanet != own;
    DynamicObj* body = targetBody(world_, target_);
    const ky::Vec3<float> unitPosition = unit_->getCurrentPosition();

    ky::Vec3<float> aim;
    if (body) {
        const ky::OBB box = body->getObb();
        if (ammoSpec_->flight_layer == WL_Underwater && body->worldLayer == WL_WaterSurface)
            aim = box.center - box.axes[2] * box.halfExtents.z;  // the bottom of the hull
        else
            aim = box.center;
        if (ammoSpec_->ammo_type == AmmoType::Projectile && dt > 0) {
            // The target's velocity is taken from its last move; the test above keeps dt = 0 out
            // of the division.
            const ky::Vec3<float> v = (body->pos - body->prevPos) / dt;
            const float speed = std::max(ammoSpec_->max_velocity, ammoSpec_->initial_velocity);
            // Lead only at a positive, finite speed: at 0 the flight time is endless.
            if (ky::lengthSquared(v) > 0.0001f && speed > 0 && std::isfinite(speed)) {
                float t = 0, tPrev = 0;
                // Repeats the flight time until it settles: within 0.15 s of the last estimate or
                // the one before, which also catches swinging between two values, or after ten
                // repeats. A target 100 away, receding at 10 with a round speed of 50, gives 2.0,
                // then 2.4, then 2.48. That last change is small enough, so t stays 2.4 and the
                // aim is led by 24.
                for (int repeats = 0;; ++repeats) {
                    const ky::Vec3<float> P = aim + v * t;
                    const float t2 = ky::length(P - unitPosition) / speed;
                    if (std::fabs(t2 - t) > 0.15f && std::fabs(t2 - tPrev) > 0.15f && repeats < 10) {
                        tPrev = t;
                        t = t2;
                        continue;
                    }
                    break;
                }
                aim = aim + v * t;
            }
        }
    } else if (otherPlanet) {
        const float radius = own ? own->getRadius() : 0.0f;
        // A point straight above the unit, 400 beyond the planet's radius: 900 from the centre for
        // a radius of 500. The shot is aimed off the planet, not along a line to the other one.
        aim = unitPosition / ky::length(unitPosition) * (radius + 400.0f);
    } else {
        aim = target_.position;
    }
    // Checked before aimPoint_ is written, so a refused point leaves the last good one in place.
    if (!acceptAimPoint(aim))
        return;
    aimPoint_ = aim;

    const ky::Vec3<float> M =
        unitPosition + ky::Quat<float>::rotate(unit_->getCurrentOrientation(), aimBonePosition_);
    const ky::Vec3<float> targetWorldDir = (aim - M) / (ky::length(aim - M) + kGuard);

    bool blocked = false;
    if (ammoSpec_->flight_type == FlightType::Seeking && own && own->physics() &&
        own->physics()->collisionGeometry) {
        const SegmentHitResult hit = own->physics()->collisionGeometry->segmentHitTest({M, aim}, -1, false, false);
        // A hit counts as blocking when it lies clearly nearer than the aim point. For a ground
        // target 10 away, the terrain hit at the target itself gives 100 - 100 = 0 and does not
        // block, while a hit at 6 gives 100 - 36 = 64 and does.
        blocked = hit.mesh && ky::lengthSquared(aim - M) - ky::lengthSquared(hit.point - M) > 0.0001f;
    }
    // A non-finite default pitch means none is set. For another planet the default is ignored, so
    // that the mount really points up at the aim point.
    const bool useDefaultPitch = !otherPlanet && std::isfinite(spec_->default_firing_pitch);
    takeSolution(targetWorldDir, false, useDefaultPitch, blocked, ammoSpec_->initial_velocity, dt);
}

// Gathers the target box, mount, speeds and terrain into one problem and lets the solver find a
// direction and speed. Unlike direct fire it computes no lead of its own, but passes the target's
// velocity on.
void SimWeapon::ballisticArcAim(float dt)
{
    if (!physicsSpec_) {
        hasSolution_ = false;  // ballistic ammunition without its physics has no solution
        return;
    }
    DynamicObj* body = targetBody(world_, target_);

    ballistic::FiringArcProblem p;
    p.physics = physicsSpec_;
    ky::Vec3<float> aim;
    if (body) {
        p.box = body->getObb();
        aim = p.box.center;
        if (dt > 0)
            p.targetVelocity = (body->pos - body->prevPos) / dt;
    } else {
        aim = target_.position;
        p.box = pointTargetBox(aim);
    }
    if (!acceptAimPoint(aim))
        return;

    const ky::Quat<float> unitOrientation = unit_->getCurrentOrientation();
    p.pivot = unit_->getCurrentPosition() + ky::Quat<float>::rotate(unitOrientation, aimBonePosition_);
    p.up = p.pivot / (ky::length(p.pivot) + kGuard);
    p.mountWorld = unitOrientation * aimBoneOrientation_;
    // The arc is solved for the muzzle that fires next. Without such a muzzle the shot is taken to
    // leave from the aim bone.
    p.muzzleOffset = muzzleIndex_ < muzzleOffsets_.size() ? muzzleOffsets_[muzzleIndex_] : ky::Vec3<float>{};
    // The tool's own limits go before the ammunition's, with 0 meaning not given: a tool minimum
    // of 0 and an initial velocity of 80 give 80. If the maximum is still 0 or less, it becomes
    // the minimum, leaving a single speed to try.
    p.minSpeed = spec_->min_firing_velocity != 0 ? spec_->min_firing_velocity : ammoSpec_->initial_velocity;
    p.maxSpeed = spec_->max_firing_velocity != 0 ? spec_->max_firing_velocity : ammoSpec_->max_velocity;
    if (p.maxSpeed <= 0)
        p.maxSpeed = p.minSpeed;

    SimPlanet* own = unit_->planet();
    // Declared outside the block because the problem keeps a pointer to it, which has to stay
    // valid through both solver calls.
    ballistic::TerrainTest terrain;
    if (own && own->physics() && own->physics()->collisionGeometry) {
        const CollisionGeometry* geometry = own->physics()->collisionGeometry.get();
        // A tool that can target the seafloor tests its arc against land and seafloor alone. Other
        // tools test against all layers except structures.
        const int32_t mask = (spec_->target_layers & WL_Seafloor) != 0 ? (WL_AnyLand | WL_Seafloor) : ~WL_Structure;
        terrain = [geometry, mask](const ky::Vec3<float>& a, const ky::Vec3<float>& b, float& distance) {
            const SegmentHitResult hit = geometry->segmentHitTest({a, b}, mask, false, false);
            if (!hit.mesh)
                return false;
            // The distance is written on a hit alone; a miss leaves the caller's value as it was.
            distance = hit.distance;
            return true;
        };
        p.terrain = &terrain;
    }

    ballistic::FiringArcSolution solution;
    bool solved = false;
    ky::Vec3<float> point = aim;
    // With Both, the low arc is preferred and the high one is tried after it fails.
    if (spec_->arc_type == ArcType::Low || spec_->arc_type == ArcType::Both)
        solved = ballistic::calculateFiringArcIteratively(p, point, solution, true);
    if (!solved && (spec_->arc_type == ArcType::High || spec_->arc_type == ArcType::Both)) {
        // Starts again from the original aim, so that nothing the low attempt left in the point
        // carries over.
        point = aim;
        solved = ballistic::calculateFiringArcIteratively(p, point, solution, false);
    }
    if (!solved) {
        // The aim point and correction of the last solution stay stored, so they mean something
        // just while hasSolution_ is true.
        hasSolution_ = false;
        return;
    }
    aimPoint_ = point;
    ballisticCorrection_ = solution.correction;
    // No default pitch and no blocked line here: the pitch has to follow the arc, and terrain was
    // the solver's concern. The solved speed becomes the muzzle velocity of the next shot.
    takeSolution(solution.direction, true, false, false, solution.speed, dt);
}

// Takes one step toward the desired yaw, at most yaw_rate * dt: at 1 radian per second and 0.1 s,
// a yaw of 0 with 0.5 desired becomes 0.1. The old angle is kept for the message, since the member
// is overwritten before the check.
void SimWeapon::turnYaw(float dt)
{
    const float before = mCurrentYaw;
    mCurrentYaw = turnAngleStep(mCurrentYaw, mDesiredYaw, spec_->yaw_range, spec_->yaw_rate, dt);
    if (!std::isfinite(mCurrentYaw))
        ky::fatalf("Invalid desired angle detected!\n    UnitType = %s\n    mCurrentYaw = %f\n    yawAmt = %f\n",
                   unitTypeName(unit_), double(before), double(mDesiredYaw - before));
}

// The same step for pitch, with its own range and rate, so the two axes can arrive at different
// times. With a pitch_range of 0.5, a desired pitch of 0.8 ends at 0.5.
void SimWeapon::turnPitch(float dt)
{
    const float before = mCurrentPitch;
    mCurrentPitch = turnAngleStep(mCurrentPitch, mDesiredPitch, spec_->pitch_range, spec_->pitch_rate, dt);
    if (!std::isfinite(mCurrentPitch))
        ky::fatalf("Invalid desired angle detected!\n    UnitType = %s\n    mCurrentPitch = %f\n    pitchAmt = %f\n",
                   unitTypeName(unit_), double(before), double(mDesiredPitch - before));
}
