// SimUnit's tool access, energy and upkeep: what tasks, handlers, the planet
// and the AI call to drive a unit's tools and read its reach and power.
#include <algorithm>
#include <cmath>

#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

void SimUnit::setWeaponsTarget(const TargetMessage&)
{
    // Each weapon that accepts the target takes it as its ordered target once weapons exist.
}

void SimUnit::clearWeaponTargets() {}

SimUnit* SimUnit::getPrimaryWeaponTargetUnit() const { return nullptr; }

void SimUnit::setBuildArmTarget(const TargetMessage&) {}

void SimUnit::clearBuildArmTarget() {}

TargetMessage SimUnit::getBuildArmTarget() const { return TargetMessage{}; }

void SimUnit::enableAllWeapons() {}

float SimUnit::getMaxWeaponRange() const { return 0; }

float SimUnit::getMaxWeaponRangeForLayers(int32_t) const { return 0; }

UnitCapsule SimUnit::getWeaponCapsule(const ky::Vec3<float>& direction)
{
    UnitCapsule c;
    if (!planet_)
        return c;
    ky::Vec3<float> d = direction;
    if (d.x == 0 && d.y == 0 && d.z == 0)
        d = getCurrentPosition();
    const ky::Vec3<float> n = ky::normalize(d);
    const float r = planet_->getMinGroundHeight();
    c.a = n * r;
    float lift = 30;
    if (dynamicObj_ && dynamicObj_->worldLayer >= WL_Air && dynamicObj_->worldLayer <= WL_Orbital) {
        const float w = dynamicObj_->heightAboveGround;
        c.a = c.a - n * w;
        lift = std::fabs(30 - w);
    }
    // The orbital and air reach of the weapons joins with the weapons.
    c.b = d;
    (void)lift;
    const float range = getMaxWeaponRange();
    c.radius = spec_->guard_radius > 0 ? range + spec_->guard_radius : std::max(range, spec_->guard_radius);
    return c;
}

void SimUnit::setEnergyStance(EnergyStance stance)
{
    if (stance == energyStance_)
        return;
    if (stance != EnergyStance::Auto && energyIdle_) {
        resumeListener_.reset();
        setEnergyIdle(false);
    }
    if (fullyBuilt_ && consumer_)
        consumer_->demand = stance == EnergyStance::Conserve ? ResourcesMessage{} : spec_->consumption;
    energyStance_ = stance;
    if (!reconUpdateTick_)
        reconUpdateTick_ = EntityTickHandle::create(this);
}

bool SimUnit::isPowered() const
{
    if (energyStance_ == EnergyStance::Conserve || energyIdle_)
        return false;
    const float efficiency = army_ ? army_->economy().efficiency.energy : 1.0f;
    return !(spec_->energy_efficiency_requirement > efficiency);
}

void SimUnit::setEnergyIdle(bool on)
{
    if (on == energyIdle_ || !army_)
        return;
    ArmyEconomy& economy = army_->economy();
    const float sign = on ? 1.0f : -1.0f;
    economy.waitingDemand.energy += sign * nominalDemand_.energy;
    economy.waitingDemand.metal += sign * nominalDemand_.metal;
    if (consumer_)
        consumer_->demand = on ? ResourcesMessage{} : spec_->consumption;
    energyIdle_ = on;
}

void SimUnit::addIncomingProjectile(SimProjectile* projectile)
{
    std::lock_guard<std::mutex> hold(mutex_);
    incomingProjectiles_.push_back(projectile);
}

void SimUnit::removeIncomingProjectile(SimProjectile* projectile)
{
    std::lock_guard<std::mutex> hold(mutex_);
    for (size_t i = 0; i < incomingProjectiles_.size();) {
        if (incomingProjectiles_[i] == projectile) {
            incomingProjectiles_[i] = incomingProjectiles_.back();
            incomingProjectiles_.pop_back();
        } else {
            ++i;
        }
    }
}

float SimUnit::getExpectedDamageFraction(SimUnit*, int32_t time)
{
    const float max = maxHealth.curve->sample(float(time));
    if (!(max != 0))
        return 0;  // nothing to lose: no fraction to expect
    float expected = max - health.curve->sample(float(time));
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The damage the attacker's incoming projectiles carry joins with projectiles.
    }
    return expected / max;
}

void SimUnit::bindControlPoint(int32_t)
{
    // Control-point features join with features.
}

void SimUnit::updateReconLayer()
{
    // The recon record's position and layer follow here once it exists.
}

void SimUnit::updateReconEmitters()
{
    // The observer items' spheres and capsules follow here once they exist.
}

void SimUnit::setMeshHidden(int32_t time, bool hidden)
{
    unitHistory().meshHidden.appendStep(history(), kMeshHiddenMask, time, hidden);
}
