/*
 * Decides each tick how a projectile's body should move, by writing a velocity and an orientation
 * into its DynamicObj. The ballistic motion merely turns the body along its flight, the seeking
 * one steers toward the projectile's aim point and steps through the spec's stages, and the
 * interplanetary one climbs, leaves the planet and comes down on another. The guided paths refresh
 * the target first, then test the line of sight, and only then build the velocity, because
 * altitude and steering depend on both results. Updating the target may shut the projectile down,
 * so that is checked before going on.
 */
#include "sim/projectiles/ProjectileMotion.h"

#include <algorithm>
#include <cmath>

#include "history/ProjectileHistory.h"
#include "ky/Log.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "ky/Mat3.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/StageSpec.h"

namespace {

// The smallest normal float. Added to a length before dividing, it turns the direction of a zero
// vector into zero instead of NaN and is too small to alter ordinary lengths.
constexpr float kGuard = 1.1754944e-38f;

ky::Vec3<float> directionOf(const ky::Vec3<float>& v) { return v / (ky::length(v) + kGuard); }

// The aim point moved 0.25 along its own radial direction toward the
// projectile's distance from the centre.
ky::Vec3<float> nudgedAim(const ky::Vec3<float>& aim, float projectileDistance)
{
    // For an aim 500 from the centre and a projectile at 520 the result lies at 500.25; for a
    // projectile at 480 it lies at 499.75. The sight line then stops just short of the aim point,
    // where the ground it rests on could otherwise count as an obstacle.
    const float a = ky::length(aim);
    const ky::Vec3<float> radial = aim / (a + kGuard);
    return a > projectileDistance ? aim - radial * 0.25f : aim + radial * 0.25f;
}

bool segmentClear(SimPlanet* planet, const ky::Vec3<float>& a, const ky::Vec3<float>& b, int32_t mask)
{
    // Without a planet or its collision geometry there is nothing to block the view.
    if (!planet || !planet->physics() || !planet->physics()->collisionGeometry)
        return true;
    return planet->physics()->collisionGeometry->segmentHitTest({a, b}, mask, false, false).mesh == nullptr;
}

// The vertical part that brings the body toward `targetDistance`.
ky::Vec3<float> verticalPart(float targetDistance, float r, float maxVelocity, const ky::Vec3<float>& up)
{
    return up * ProjectileSeekingMotion::climbSpeed(targetDistance - r, maxVelocity);
}

}  // namespace

DynamicObj* ProjectileMotion::body() const { return projectile_->dynamicObj(); }

ky::Vec3<float> steerToward(const ky::Quat<float>& orient, const ky::Vec3<float>& localForward,
                            const ky::Vec3<float>& direction, float turnRate, float dt, float maxVelocity)
{
    // Turns the forward axis toward the direction by at most turnRate * dt and returns a velocity
    // along the result. The body's own orientation is not changed here; the callers set it
    // afterwards from the velocity.
    const ky::Vec3<float> f = ky::Quat<float>::rotate(orient, localForward);
    ky::Quat<float> turned = ky::Quat<float>::fromTo(f, direction) * orient;
    const float phi = ky::angleBetween(f, direction);
    // With a turn rate of 1, dt 0.1 and an angle of 0.5, the blend factor is 0.2, so about 0.1 of
    // the angle is turned this tick. A smaller angle is turned in full, which also keeps a zero
    // phi out of the division.
    if (phi > dt * turnRate)
        turned = ky::Quat<float>::nlerp(orient, turned, (dt * turnRate) / phi);
    return ky::Quat<float>::rotate(turned, localForward) * maxVelocity;
}

// Ballistic.

void ProjectileBallisticMotion::plan(int32_t, float)
{
    DynamicObj* b = body();
    // A body at rest has no flight direction, so it keeps the orientation it had.
    if (!b || ky::lengthSquared(b->velocity) == 0)
        return;
    b->setOrient(ky::Quat<float>::fromTo(projectile_->spec()->local_forward, directionOf(b->velocity)));
}

// Seeking.

float ProjectileSeekingMotion::climbSpeed(float delta, float maxSpeed)
{
    // The speed is the least of maxSpeed, the remaining distance and sqrt(20 * d), so it fades out
    // as the height is reached. For a delta of 5 and a maximum of 30 it is 5; for 30 and a maximum
    // of 100 the root takes over with about 24.5. A negative delta gives the same speed downward.
    const float d = std::fabs(delta);
    const float speed = std::min(std::min(maxSpeed, d), std::sqrt(2.0f * 10.0f * d));
    return delta < 0 ? -speed : speed;
}

// One condition that holds is enough to change the stage. A limit of 0 switches its own condition
// off, so a stage with no limits set goes on without end.
bool ProjectileSeekingMotion::stageChangeDue(int32_t time, int32_t stageEndTime, float range, float height,
                                             float heightBelow, float angleToAim, float planetRadius,
                                             float centreDistance, float heightAboveGround, float maxVelocity)
{
    if (stageEndTime > 0 && time >= stageEndTime)
        return true;
    // The range is a distance along the surface, turned into an angle at the planet's centre: 50
    // on a radius of 500 is due once the angle to the aim is 0.1 or less.
    if (range > 0 && planetRadius > 0 && angleToAim <= range / planetRadius)
        return true;
    if (height > 0 && centreDistance - planetRadius >= height)
        return true;
    // The second part also fires when a tenth of a second at full speed would reach the ground:
    // with a maximum velocity of 100 that is a height of 10, even if heightBelow is smaller.
    if (heightBelow > 0 && (heightAboveGround <= heightBelow || heightAboveGround - maxVelocity * 0.1f <= 0))
        return true;
    return false;
}

ProjectileSeekingMotion::ProjectileSeekingMotion(SimProjectile* projectile, int32_t time, int32_t startStage)
    : ProjectileMotion(projectile)
{
    const AmmoSpec* spec = projectile->spec();
    turnRate_ = spec->turn_rate;
    // A start stage outside the list leaves the motion unstaged; it then keeps the spec's own turn
    // rate and never changes stage.
    if (spec->flight_type == FlightType::Staged && startStage >= 0 && startStage < int32_t(spec->stages.size())) {
        staged_ = true;
        stage_ = startStage;
        updateStageVars(time);
    }
}

bool ProjectileSeekingMotion::updateStageVars(int32_t time)
{
    // Loads the settings of stage_ into the fields that the later ticks read, then carries out
    // what the stage does on entry. The caller must have set stage_ to a valid index. Returns
    // false if the body is gone.
    const StageSpec& s = *projectile_->spec()->stages[size_t(stage_)];
    // A duration of 1500 entered at 4000 ends at 5500. Without a duration the end is 0, which
    // stageChangeDue takes as no time limit.
    stageEndTime_ = s.stage_duration > 0 ? time + int32_t(s.stage_duration) : 0;
    DynamicObj* b = body();
    if (!b) {
        // Ammunition with stages is refused at load without a body; one
        // that lost it since (a physics reload that failed) ends here.
        KY_LOG(Error) << "ProjectileSeekingMotion::updateStageVars projectile does not have a Dynamic Object! ["
                      << projectile_->spec()->id << "] ended at " << time;
        projectile_->removeFromGame(time, -1);
        return false;
    }
    b->ignoreGravity = s.ignores_gravity;
    applyThrust_ = s.apply_thrust;
    ignoresLineOfSight_ = s.ignores_LOS;
    rotatesToVelocity_ = s.rotates_to_velocity;
    releasePayloadOnImpact_ = s.release_payload_on_impact;
    // The stage gives its rate in degrees, while steerToward works in radians: 90 becomes about
    // 1.57.
    turnRate_ = s.stage_turn_rate * 0.017453292f;
    stageChangeRange_ = s.stage_change_range;
    stageChangeHeight_ = s.stage_change_height;
    stageChangeHeightBelow_ = s.stage_change_height_below;
    climbAngle_ = s.climb_angle;
    if (s.release_payload)
        releasePayload(time);
    // The impact calls back into onImpact of the motion, which reads releasePayloadOnImpact_, so
    // the fields have to be set before this. The end is time + 1 because the hit has to fall after
    // the start.
    if (s.die_here)
        projectile_->onImpact(nullptr, projectile_->getPosition(time), time, time + 1);
    return true;
}

void ProjectileSeekingMotion::plan(int32_t time, float dt)
{
    DynamicObj* b = body();
    const AmmoSpec* spec = projectile_->spec();
    if (!b || !spec)
        return;
    projectile_->updateTarget(time);
    if (projectile_->isShutDown())
        return;
    // Guidance works only while the stage gives thrust and the body is in its flight layer;
    // otherwise the velocity is left as it is. Close to the planet's centre there is no usable up
    // direction.
    if (applyThrust_ && b->worldLayer == spec->flight_layer && b->centreDistance >= 1e-4f) {
        checkLineOfSight();
        // The velocity is built anew from zero each tick, as the sum of an altitude part and a
        // steered part. It may therefore be greater than max_velocity.
        ky::Vec3<float> v{};
        holdAltitude(v, b->radialUp);
        steer(v, dt);
        b->velocity = v;
        b->prevVelocity = v;
        b->hasVelocity = true;
    }
    // Runs without thrust as well, so a body that is coasting still turns along its path.
    alignToVelocity(directionOf(b->velocity), b->radialUp);

    const int32_t last = int32_t(spec->stages.size()) - 1;
    // The last stage has no successor, so the index cannot run past the list. At most one change
    // is made per tick.
    if (staged_ && stage_ >= 0 && stage_ < last) {
        SimPlanet* planet = projectile_->planet();
        const float radius = planet ? planet->getRadius() : 0.0f;
        if (stageChangeDue(time, stageEndTime_, stageChangeRange_, stageChangeHeight_, stageChangeHeightBelow_,
                           ky::angleBetween(b->pos, projectile_->aimPoint()), radius, b->centreDistance,
                           b->heightAboveGround, spec->max_velocity)) {
            ++stage_;
            ProjectileHistory& h = projectile_->projectileHistory();
            // The step is written before updateStageVars, which may end the projectile at once.
            h.stage.appendStep(&h, SimProjectile::kStageMask, time, ProjectileStage(stage_));
            updateStageVars(time);
        }
    }
}

void ProjectileSeekingMotion::checkLineOfSight()
{
    // Ignoring the line of sight means acting as if there were none: the body holds its altitude
    // and steers level instead of flying straight at the aim.
    if (ignoresLineOfSight_) {
        lineOfSight_ = false;
        return;
    }
    DynamicObj* b = body();
    const AmmoSpec* spec = projectile_->spec();
    const ky::Vec3<float> aim = nudgedAim(projectile_->aimPoint(), b->centreDistance);
    // For a target layer that includes the seafloor just the ground layers may block the line.
    // Otherwise the mask has every bit set.
    const int32_t mask = (projectile_->targetLayer() & WL_Seafloor) != 0 ? WL_AnyGround : -1;
    DynamicObj* targetBody = nullptr;
    if (projectile_->target().data.kind() == TargetType::Entity) {
        if (SimUnit* unit = projectile_->world()->getUnit(projectile_->target().data.entityId()))
            targetBody = unit->dynamicObj();
    }
    // The target unit's own mesh is no obstacle; unit meshes are not part of
    // the planet's collision geometry here, so nothing needs leaving out.
    if (targetBody && targetBody->worldLayer == WL_WaterSurface && spec->flight_layer == WL_Underwater &&
        b->worldLayer == WL_Underwater)
        lineOfSight_ = segmentClear(projectile_->planet(), aim, b->pos, mask);
    else
        lineOfSight_ = segmentClear(projectile_->planet(), b->pos, aim, mask);
}

void ProjectileSeekingMotion::holdAltitude(ky::Vec3<float>& v, const ky::Vec3<float>& up)
{
    // With a clear view the body heads directly for its aim, and a correction in height would pull
    // it off that line. A body that cannot turn gets none either.
    if (lineOfSight_ || turnRate_ <= 0)
        return;
    DynamicObj* b = body();
    const AmmoSpec* spec = projectile_->spec();
    const float r = b->centreDistance;
    const float a = ky::length(projectile_->aimPoint());
    float targetDistance;
    if (spec->flight_layer == WL_Underwater) {
        if (b->worldLayer != WL_Underwater)
            return;
        // The lower of the aim's distance and the cruise level is taken. With r 480, waterDepth 20
        // and a cruise height of 5 that level is 495, so an aim at 490 wins.
        targetDistance = std::min(a, r + b->waterDepth - spec->cruise_height);
    } else {
        if (b->worldLayer == WL_Underwater)
            return;
        const float h = b->heightAboveGround;
        const float c = spec->cruise_height;
        // r - h is the ground level under the body. Heights between half and one and a half times
        // the cruise height are left alone: with c 10, r 530 and h 30 the band is 515 and the body
        // sinks, while at r 512 and h 12 it stays at 512.
        const float band = r - h + std::clamp(h, 0.5f * c, 1.5f * c);
        // An aim that lies higher than the band raises the goal, so the body climbs toward it.
        targetDistance = std::max(a, band);
    }
    v += verticalPart(targetDistance, r, spec->max_velocity, up);
}

void ProjectileSeekingMotion::steer(ky::Vec3<float>& v, float dt)
{
    DynamicObj* b = body();
    const AmmoSpec* spec = projectile_->spec();
    const ky::Vec3<float> position = b->pos;
    const ky::Vec3<float> up = b->radialUp;
    ky::Vec3<float> aim = projectile_->aimPoint();
    ky::Vec3<float> direction;
    if (lineOfSight_) {
        SimEntity* target = nullptr;
        if (projectile_->target().data.kind() == TargetType::Entity)
            target = projectile_->world()->getEntity(projectile_->target().data.entityId());
        DynamicObj* tb = target ? target->dynamicObj() : nullptr;
        if (tb && dt > 0 && spec->max_velocity > 0) {
            // The target's movement is taken from its last two positions, not from its velocity
            // field. Below a speed of 0.01 it counts as standing still.
            const ky::Vec3<float> velocity = (tb->pos - tb->prevPos) / dt;
            if (ky::lengthSquared(velocity) > 1e-4f) {
                float u = 0, w = 0;
                ky::Vec3<float> predicted = aim;
                // Looks for the flight time u after which the target is where the projectile would
                // arrive. For a target 100 away that recedes at 10, and a speed of 50, D runs 2,
                // 2.4, 2.48, 2.496, and stops there. Comparing with w, the value before, ends a
                // search that swings between two times, and ten refinements are the limit.
                for (int refinements = 0;; ++refinements) {
                    predicted = aim + velocity * u;
                    const float D = ky::length(predicted - position) / spec->max_velocity;
                    if (std::fabs(D - u) > 0.025f && std::fabs(D - w) > 0.025f && refinements < 10) {
                        w = u;
                        u = D;
                        continue;
                    }
                    break;
                }
                aim = predicted;
            }
        }
        direction = directionOf(aim - position);
    } else {
        // Without a view the vertical part is removed, so the body flies level toward the aim and
        // holdAltitude alone looks after the height.
        const ky::Vec3<float> horizontal = aim - position - up * (ky::dot(up, aim) - ky::dot(up, position));
        // The aim is almost straight above or below, so no level direction is left; the body goes
        // up or down instead.
        if (ky::lengthSquared(horizontal) < 1.0000001e-6f)
            direction = ky::length(aim) > ky::length(position) ? up : -up;
        else
            direction = directionOf(horizontal);
    }
    // The climb angle is measured from straight up. With 0.5 and an aim 1.2 away from up, the body
    // flies 0.5 off the vertical, leaning toward the aim. Once the aim is within 0.5 the direction
    // found above is used. An angle of 0 turns this off.
    if (climbAngle_ != 0) {
        const ky::Vec3<float> n = position / (ky::length(position) + kGuard);
        const ky::Vec3<float> t = directionOf(aim - position);
        if (climbAngle_ < std::acos(std::clamp(ky::dot(n, t), -1.0f, 1.0f)))
            direction = ky::Quat<float>::rotate(ky::Quat<float>::fromAxisAngle(ky::cross(n, t), climbAngle_), n);
    }
    v += steerToward(b->orient, spec->local_forward, direction, turnRate_, dt, spec->max_velocity);
}

void ProjectileSeekingMotion::alignToVelocity(const ky::Vec3<float>& direction, const ky::Vec3<float>& up)
{
    if (!rotatesToVelocity_ || ky::lengthSquared(direction) == 0)
        return;
    DynamicObj* b = body();
    // R brings the forward axis onto the direction but leaves the roll to chance. X is then made
    // perpendicular to both Y and up, which keeps it level, and Z completes the frame.
    const ky::Quat<float> R = ky::Quat<float>::fromTo(projectile_->spec()->local_forward, direction);
    const ky::Vec3<float> Y = ky::Quat<float>::rotate(R, {0, 1, 0});
    const ky::Vec3<float> X = directionOf(ky::cross(Y, up));
    const ky::Vec3<float> Z = directionOf(ky::cross(X, Y));
    if (ky::lengthSquared(X) == 0)
        return;  // flying straight along the up axis: keep the roll
    ky::Mat3T<float> m;
    // The axes go in as columns, so the matrix maps the body's local axes onto X, Y and Z.
    m(0, 0) = X.x, m(1, 0) = X.y, m(2, 0) = X.z;
    m(0, 1) = Y.x, m(1, 1) = Y.y, m(2, 1) = Y.z;
    m(0, 2) = Z.x, m(1, 2) = Z.y, m(2, 2) = Z.z;
    b->setOrient(ky::Quat<float>::fromMatrix(m));
}

void ProjectileSeekingMotion::releasePayload(int32_t time) { projectile_->releasePayload(time); }

void ProjectileSeekingMotion::onImpact(int32_t time)
{
    // Reached from SimProjectile::onImpact before the projectile shuts down. The flag belongs to
    // the current stage, so the same ammunition may release its payload in one stage and not in
    // another.
    if (releasePayloadOnImpact_)
        releasePayload(time);
}

// Interplanetary.

ProjectileInterplanetaryMotion::ProjectileInterplanetaryMotion(SimProjectile* projectile, SimPlanet* origin,
                                                               SimPlanet* target)
    : ProjectileMotion(projectile), origin_(origin), target_(target)
{
}

void ProjectileInterplanetaryMotion::plan(int32_t time, float dt)
{
    // The planet the projectile is on tells the phase: on the origin it climbs, on the target it
    // approaches, and in between plan does nothing and execute waits for the arrival.
    SimPlanet* on = projectile_->planet();
    if (on && on == origin_) {
        DynamicObj* b = body();
        const AmmoSpec* spec = projectile_->spec();
        if (!b || !spec)
            return;
        // Without a celestial body at the target there is nowhere to transfer to, so the
        // projectile ends here.
        if (!target_->getCelestialBody()) {
            projectile_->removeFromGame(time, -1);
            return;
        }
        // Below 400 above the radius the body rises straight up at full speed; on a radius of 500
        // it leaves at 900.
        if (b->centreDistance >= origin_->getRadius() + 400.0f) {
            projectile_->leavePlanet(target_, projectile_->aimPoint());
        } else if (b->centreDistance >= 1e-4f) {
            b->velocity = b->radialUp * spec->max_velocity;
            b->prevVelocity = b->velocity;
            b->hasVelocity = true;
            b->setOrient(ky::Quat<float>::fromTo(spec->local_forward, b->radialUp));
        }
    } else if (on && on == target_) {
        approach(time, dt);
    }
}

void ProjectileInterplanetaryMotion::execute(int32_t, float)
{
    CelestialBody* c = projectile_->celestialBody();
    if (projectile_->planet() || !c)
        return;
    // The star system marks a transfer that reached its location with a
    // non-zero arrival state (1); nothing else sets it. It does so once the
    // destination's well has caught the body, wherever round the planet that
    // is: the round comes in at the point its transfer was aimed at, above
    // its target, as units do.
    if (c->mArrived != 0 && c->mGravWell) {
        // Cleared first, so that one arrival is handled once.
        c->mArrived = 0;
        projectile_->arriveAtPlanet(uint32_t(c->mGravWell->mId), c->mTargetLocation);
    }
}

void ProjectileInterplanetaryMotion::approach(int32_t time, float dt)
{
    DynamicObj* b = body();
    const AmmoSpec* spec = projectile_->spec();
    if (!b || !spec)
        return;
    if (b->centreDistance < target_->getRadius() + 400.0f && b->worldLayer != WL_Air)
        b->setWorldLayer(WL_Air);
    projectile_->updateTarget(time);
    if (projectile_->isShutDown())
        return;
    if (b->centreDistance >= 1e-4f) {
        checkLineOfSight();
        ky::Vec3<float> v{};
        // Uses the same height band as the seeking motion. lineOfSight_ may date from an earlier
        // tick, because checkLineOfSight leaves it alone while the body is far to the side.
        if (!lineOfSight_) {
            const float r = b->centreDistance;
            const float a = ky::length(projectile_->aimPoint());
            const float h = b->heightAboveGround;
            const float c = spec->cruise_height;
            const float band = r - h + std::clamp(h, 0.5f * c, 1.5f * c);
            v += verticalPart(std::max(a, band), r, spec->max_velocity, b->radialUp);
        }
        // The steering heads straight for the aim point in either case, without leading a moving
        // target; a blocked view just adds the altitude part.
        const ky::Vec3<float> direction = directionOf(projectile_->aimPoint() - b->pos);
        v += steerToward(b->orient, spec->local_forward, direction, spec->turn_rate, dt, spec->max_velocity);
        b->velocity = v;
        b->prevVelocity = v;
        b->hasVelocity = true;
    }
    if (ky::lengthSquared(b->velocity) > 0)
        b->setOrient(ky::Quat<float>::fromTo(spec->local_forward, directionOf(b->velocity)));
}

void ProjectileInterplanetaryMotion::checkLineOfSight()
{
    DynamicObj* b = body();
    const ky::Vec3<float> A = projectile_->aimPoint();
    const ky::Vec3<float> d = directionOf(A);
    // s is how far the body lies along the line that rises from the aim point. Above the aim the
    // distance to that line counts, below it the distance to the point itself.
    const float s = ky::dot(b->pos - A, d);
    const float dist2 = s < 0 ? ky::lengthSquared(b->pos - A) : ky::lengthSquared(b->pos - (A + d * s));
    // 5625 is 75 squared. An aim at (0, 0, 500) and a body at (30, 0, 700) give s 200 and 900, so
    // the view is tested. Farther out than 75 the last result is kept.
    if (dist2 > 5625.0f)
        return;
    const int32_t mask = (projectile_->targetLayer() & WL_Seafloor) != 0 ? WL_AnyGround : -1;
    lineOfSight_ = segmentClear(projectile_->planet(), b->pos, nudgedAim(A, b->centreDistance), mask);
}
