// SimProjectile: the hand-overs between a planet's physics and the star
// system: leaving a planet, arriving at one, the planet the projectile is on
// and the speed multiplier of its transfer.
#include "history/ProjectileHistory.h"
#include "ky/Log.h"
#include "ky/Mat4.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/ProjectileMotion.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimAttachable.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"

namespace {

// A planet's body position and orientation at the current time (the
// identity in the centre of the system without a body).
void planetFrame(SimPlanet* planet, ky::Vec3<float>& position, ky::Quat<float>& orientation)
{
    position = {};
    orientation = {};
    if (CelestialBody* body = planet ? planet->getCelestialBody() : nullptr) {
        position = body->mPosition;
        orientation = body->mOrientation;
    }
}

}  // namespace

void SimProjectile::setPlanet(int32_t time, SimPlanet* planet)
{
    if (planet == planet_.get())
        return;
    if (planet_)
        destroyDynamicObj();
    if (planet && !spec_->physics.isNull() && planet->physics()) {
        const PhysicsSpec* physics = world()->services && world()->services->specLib
                                         ? specFromJson<PhysicsSpec>(*world()->services->specLib, "", spec_->physics,
                                                                     physicsWatch_.get())
                                         : nullptr;
        if (!physics) {
            KY_LOG(Error) << "setPlanet() - Cannot load spec for [" << spec_->id << "]";
        } else {
            physicsSpec_ = physics;
            ProjectileHistory& h = projectileHistory();
            const ky::Vec3<float> position = getPosition(time);
            const ky::Quat<float> orientation = getOrientation(time);
            mDynamicObj = planet->physics()->createDynamicObj(*physics, id(), position, orientation,
                                                              static_cast<SimEntity*>(this), false, true);
            mDynamicObj->setExtents({1, 1, 1});
            mDynamicObj->posCurve = {&h.pos, history(), kPosMask};
            mDynamicObj->orientCurve = {&h.orient, history(), kOrientMask};
        }
    }
    planet_ = planet;
    if (recon_)
        recon_->setPlanet(planet ? int32_t(planet->id()) : -1);
    projectileHistory().planet.appendStep(history(), kPlanetMask, time, planet ? planet->id() : kNoEntity);
    // The units it carries leave and reach planets with it.
    if (attachable_)
        attachable_->propagatePlanet(time, planet);
}

void SimProjectile::leavePlanet(SimPlanet* target, const ky::Vec3<float>& aimPoint)
{
    if (!planet_ || !target || !world()->starSystem)
        return;
    const int32_t time = world()->now();
    ky::Vec3<float> origin;
    ky::Quat<float> frame;
    planetFrame(planet_.get(), origin, frame);
    const ky::Vec3<float> systemPosition = origin + ky::Quat<float>::rotate(frame, getPosition(time));
    createCelestialBody(systemPosition);
    if (!mCelestialBody)
        return;
    CelestialBody* ownBody = planet_->getCelestialBody();
    CelestialBody* targetBody = target->getCelestialBody();
    mCelestialBody->setGravWell(ownBody);
    if (targetBody)
        mCelestialBody->beginTransfer(targetBody, aimPoint / (ky::length(aimPoint) + 1.1754944e-38f) *
                                                      (target->getRadius() + 400.0f));
    const float system = spec_->system_velocity_multiplier;
    const float gravwell = spec_->gravwell_velocity_multiplier;
    if (system > 0 || gravwell > 0) {
        // Planets of the sun share no well here (as for units and weapon
        // reach): a crossing between them is a system transfer, a trip to
        // or between moons of one planet a gravity-well one.
        const bool shareWell = ownBody && targetBody && ownBody->sharesGravWell(*targetBody);
        if (spec_->interplanetary_type != InterplanetaryType::System || shareWell) {
            if (gravwell > 0)
                mCelestialBody->mOrbitalSpeedMult = gravwell;
        } else if (system > 0) {
            mCelestialBody->mOrbitalSpeedMult = system;
        }
    }
    setPlanet(time, nullptr);
}

void SimProjectile::arriveAtPlanet(uint32_t planetId, const ky::Vec3<float>& position)
{
    const int32_t time = world()->now();
    SimPlanet* planet = world()->getPlanet(planetId);
    ky::Vec3<float> local = position;
    if (local == ky::Vec3<float>{} && mCelestialBody) {
        ky::Vec3<float> origin;
        ky::Quat<float> frame;
        planetFrame(planet, origin, frame);
        local = ky::Quat<float>::rotate(frame.conjugate(), mCelestialBody->mPosition - origin);
    }
    destroyCelestialBody();
    projectileHistory().pos.appendImpulse(history(), kPosMask, time, local);
    setPlanet(time, planet);
    if (spec_->stage_on_planet_handoff >= 0)
        // The interplanetary model calls this from its own execute: the swap
        // waits until that call has returned.
        pendingMotion_ = std::make_unique<ProjectileSeekingMotion>(this, time, spec_->stage_on_planet_handoff);
}

void SimProjectile::applyTransferVelocityMultiplier()
{
    if (!mCelestialBody)
        return;
    if (spec_->system_velocity_multiplier > 0)
        mCelestialBody->mOrbitalSpeedMult = spec_->system_velocity_multiplier;
    else if (spec_->gravwell_velocity_multiplier > 0)
        mCelestialBody->mOrbitalSpeedMult = spec_->gravwell_velocity_multiplier;
}
