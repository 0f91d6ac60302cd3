/*
 * Keeps a running thrust total per army beside the list of thrusters and derives the controlling
 * army from those totals. Adding and removing a thruster both end in recordCurves, which resolves
 * the controller first and then appends totals and controller to the planet's curves at the same
 * time. Switching thrusters on or off writes to each unit's own enable curve and leaves totals and
 * controller alone. Totals are keyed by army index but the controller is an entity id, so the two
 * numbers must not be mixed.
 */
#include "sim/planets/OrbitalThrustResolver.h"

#include <algorithm>
#include <stdexcept>

#include "history/UnitHistory.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

void OrbitalThrustResolverSpec::parse(OrbitalThrustResolverSpec& spec, ky::StringRange, const ky::Json& json)
{
    if (json.type() != ky::Json::TYPE_Object)
        throw std::runtime_error("OrbitalThrustResolverSpec::parse received non-object Json");
    spec.required_power = float(json.get("required_power").toNumber(spec.required_power));
}

OrbitalThrustResolver::OrbitalThrustResolver(SimPlanet* planet, float requiredPower,
                                             CurveBinding<StepCurve<std::vector<float>>> power,
                                             CurveBinding<StepCurve<int32_t>> control)
    : planet_(planet), requiredPower_(requiredPower), powerCurve_(power), controlCurve_(control)
{
}

void OrbitalThrustResolver::addThruster(int32_t time, const OrbitalThrusterRecord& record)
{
    SimUnit* unit = record.unit;
    if (!unit || !unit->army()) {
        KY_LOG(Error) << "OrbitalThrustResolver::addThruster for [" << planet_->getDebugName()
                      << "] tried to add a thruster that did not have a SimArmy: ["
                      << (unit ? unit->getDebugName() : std::string("Unknown SimEntity")) << "]";
        return;
    }
    if (std::find(thrusters_.begin(), thrusters_.end(), unit) != thrusters_.end()) {
        KY_LOG(Error) << "OrbitalThrustResolver::addThruster for [" << planet_->getDebugName()
                      << "] tried to add a thruster twice: [" << unit->getDebugName() << "]";
        return;
    }
    const size_t i = unit->army()->index();
    // Slots are made on demand and start at zero: a first thruster of army index 3 makes slots 0
    // to 3. The vector is never shrunk, so an army keeps its slot after its last thruster goes.
    if (armyPower_.size() < i + 1)
        armyPower_.resize(i + 1, 0.0f);
    armyPower_[i] += record.thrust;
    thrusters_.push_back(unit);
    recordCurves(time);
}

void OrbitalThrustResolver::removeThruster(int32_t time, const OrbitalThrusterRecord& record)
{
    SimUnit* unit = record.unit;
    auto it = std::find(thrusters_.begin(), thrusters_.end(), unit);
    // The list is checked before anything is subtracted, so a second removal of the same unit
    // cannot take its thrust off the total again.
    if (!unit || it == thrusters_.end()) {
        KY_LOG(Error) << "OrbitalThrustResolver::removeThruster for [" << planet_->getDebugName()
                      << "] could not find a thruster to remove: ["
                      << (unit ? unit->getDebugName() : std::string("Unknown SimEntity")) << "]";
        return;
    }
    if (unit->army()) {
        const size_t i = unit->army()->index();
        if (i < armyPower_.size())
            armyPower_[i] -= record.thrust;
    }
    thrusters_.erase(it);
    recordCurves(time);
}

void OrbitalThrustResolver::forgetThruster(const SimUnit* unit)
{
    // Only the list changes; the totals, the recorded controller and both curves stay as they
    // were.
    auto it = std::find(thrusters_.begin(), thrusters_.end(), unit);
    if (it != thrusters_.end())
        thrusters_.erase(it);
}

void OrbitalThrustResolver::recordCurves(int32_t time)
{
    activeArmy_ = resolveActiveArmy();
    if (powerCurve_.bound())
        powerCurve_.curve->appendStep(powerCurve_.history, powerCurve_.mask, time, armyPower_);
    if (controlCurve_.bound())
        controlCurve_.curve->appendStep(controlCurve_.history, controlCurve_.mask, time, activeArmy_);
}

int32_t OrbitalThrustResolver::resolveActiveArmy() const
{
    SimWorld* world = planet_->world();
    if (!world || armyPower_.empty())
        return kNoArmy;
    size_t best = 0;
    // The comparison is strict, so of equal totals the lowest index becomes best.
    for (size_t i = 1; i < armyPower_.size(); ++i)
        if (armyPower_[i] > armyPower_[best])
            best = i;
    if (requiredPower_ > armyPower_[best])
        return kNoArmy;
    // Thrust is only ever listed under the index of a live army, so the
    // position exists; a world that lost it has nobody to hand control to.
    if (best >= world->armies.size())
        return kNoArmy;
    const SimArmy& winner = *world->armies[best];
    for (size_t i = 0; i < armyPower_.size(); ++i) {
        if (i == best)
            continue;
        // An index with no army behind it is treated as a rival, not as an ally.
        const SimArmy* other = i < world->armies.size() ? world->armies[i].get() : nullptr;
        if (other && other->isAlliedWithOther(winner.index()))
            continue;
        // With a required power of 10 and totals of 25 and 15, 10 + 15 does not exceed 25 and the
        // first army wins; with 25 and 16 nobody does. A rival with zero thrust cannot block,
        // because the best total has already reached the required power.
        if (requiredPower_ + armyPower_[i] > armyPower_[best])
            return kNoArmy;
    }
    return int32_t(winner.id());
}

void OrbitalThrustResolver::activateThrusters(int32_t time, int32_t armyId)
{
    if (armyId == kNoArmy) {
        KY_LOG(Error) << "OrbitalThrustResolver::activateThrusters called with no army.";
        return;
    }
    for (SimUnit* unit : thrusters_) {
        if (!unit->army() || int32_t(unit->army()->id()) != armyId)
            continue;
        UnitHistory& h = unit->unitHistory();
        h.enable.appendStep(&h, SimUnit::kEnableMask, time, true);
    }
}

void OrbitalThrustResolver::deactivateThrusters(int32_t time)
{
    for (SimUnit* unit : thrusters_) {
        UnitHistory& h = unit->unitHistory();
        h.enable.appendStep(&h, SimUnit::kEnableMask, time, false);
    }
}
