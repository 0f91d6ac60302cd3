// ProjectileMotion: the flight model of a launched projectile. Once per tick,
// before the planet's physics moves the body, plan sets the velocity and
// orientation the body should have; execute runs after physics; onImpact when
// the projectile detonates. The projectile owns its model.
//
//   ProjectileBallisticMotion: gravity does the work; the body turns along
//     its velocity.
//   ProjectileSeekingMotion: a guided missile holding its cruise height,
//     leading moving targets, with optional stages.
//   ProjectileInterplanetaryMotion: climbs out of its planet, crosses the
//     system as a celestial body and approaches the target planet.
//
// Times are sim ms, durations seconds. Threads: the sim thread.
#pragma once

#include <cstdint>

#include "ky/Quat.h"
#include "ky/Vec.h"

class DynamicObj;
class SimPlanet;
class SimProjectile;
struct StageSpec;

class ProjectileMotion {
public:
    explicit ProjectileMotion(SimProjectile* projectile) : projectile_(projectile) {}
    virtual ~ProjectileMotion() = default;
    ProjectileMotion(const ProjectileMotion&) = delete;
    ProjectileMotion& operator=(const ProjectileMotion&) = delete;

    virtual void plan(int32_t time, float dt) = 0;
    virtual void execute(int32_t time, float dt) { (void)time, (void)dt; }
    virtual void onImpact(int32_t time) { (void)time; }

    SimProjectile* projectile() const { return projectile_; }

protected:
    DynamicObj* body() const;

    SimProjectile* projectile_;  // the owner
};

class ProjectileBallisticMotion final : public ProjectileMotion {
public:
    using ProjectileMotion::ProjectileMotion;
    void plan(int32_t time, float dt) override;
};

class ProjectileSeekingMotion final : public ProjectileMotion {
public:
    // Staged ammunition starts at `startStage` when it names a stage.
    ProjectileSeekingMotion(SimProjectile* projectile, int32_t time, int32_t startStage);
    void plan(int32_t time, float dt) override;
    void onImpact(int32_t time) override;

    int32_t stage() const { return stage_; }
    int32_t stageEndTime() const { return stageEndTime_; }
    bool hasLineOfSight() const { return lineOfSight_; }
    float turnRate() const { return turnRate_; }

    // The vertical speed toward a target distance `delta` away (positive
    // up): sign(delta) min(maxSpeed, |delta|, sqrt(20 |delta|)).
    static float climbSpeed(float delta, float maxSpeed);
    // Whether a stage whose thresholds are these switches now.
    static bool stageChangeDue(int32_t time, int32_t stageEndTime, float range, float height, float heightBelow,
                               float angleToAim, float planetRadius, float centreDistance, float heightAboveGround,
                               float maxVelocity);

private:
    // Takes the current stage's settings; false (and the projectile ended,
    // logged) without a body.
    bool updateStageVars(int32_t time);
    void checkLineOfSight();
    void holdAltitude(ky::Vec3<float>& v, const ky::Vec3<float>& up);
    void steer(ky::Vec3<float>& v, float dt);
    void alignToVelocity(const ky::Vec3<float>& direction, const ky::Vec3<float>& up);
    void releasePayload(int32_t time);

    bool lineOfSight_ = false;
    int32_t stage_ = -1;
    int32_t stageEndTime_ = 0;
    float stageChangeRange_ = 0;
    float stageChangeHeight_ = 0;
    float stageChangeHeightBelow_ = 0;
    float turnRate_ = 0;    // radians per second
    float climbAngle_ = 0;  // radians
    bool applyThrust_ = true;
    bool ignoresLineOfSight_ = false;
    bool rotatesToVelocity_ = true;
    bool releasePayloadOnImpact_ = false;
    bool staged_ = false;
};

class ProjectileInterplanetaryMotion final : public ProjectileMotion {
public:
    ProjectileInterplanetaryMotion(SimProjectile* projectile, SimPlanet* origin, SimPlanet* target);
    void plan(int32_t time, float dt) override;
    void execute(int32_t time, float dt) override;

    SimPlanet* origin() const { return origin_; }
    SimPlanet* target() const { return target_; }

private:
    void approach(int32_t time, float dt);
    void checkLineOfSight();

    bool lineOfSight_ = false;
    SimPlanet* origin_;  // planets outlive the projectiles on them
    SimPlanet* target_;
};

// Shared steering: the forward part of the velocity toward `aim`, turned at
// most dt * turnRate from the body's nose (`local_forward` under `orient`).
ky::Vec3<float> steerToward(const ky::Quat<float>& orient, const ky::Vec3<float>& localForward,
                            const ky::Vec3<float>& direction, float turnRate, float dt, float maxVelocity);
