// OrbitalThrustResolver: which army, if any, steers a movable planet. Units
// built on the planet with an "orbital_thruster" add their thrust under
// their army; the army with the most thrust controls the planet when that
// thrust reaches the planet's required power and beats every army that is
// not its ally by at least the required power (allied thrust neither helps
// nor hinders). The power per army and the controller are recorded in the
// planet's "army_thrust_power" and "thrust_control_army" curves whenever
// the list of thrusters changes.
//
// armyPower is indexed by army index, the army's position in the world's
// army list; the controller is named by its army's entity id.
//
// OrbitalThrustResolverSpec: the anonymous spec the planet builds from its
// configuration, {"required_power": required thrust}.
//
// OrbitalThrusterRecord: the facet of a thruster unit, made at unit set-up;
// active while its thrust is listed with the resolver.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <vector>

#include "history/StepCurve.h"
#include "ky/StringRange.h"
#include "sim/world/CurveBinding.h"

namespace ky {
class Json;
}

class OrbitalThrustResolver;
class SimPlanet;
class SimUnit;

struct OrbitalThrustResolverSpec {
    float required_power = 0;

    // Throws std::runtime_error "OrbitalThrustResolverSpec::parse received
    // non-object Json" for anything but an object; an absent key keeps the value.
    static void parse(OrbitalThrustResolverSpec& spec, ky::StringRange name, const ky::Json& json);
};

struct OrbitalThrusterRecord {
    SimUnit* unit = nullptr;                   // the thruster; owns this record
    OrbitalThrustResolver* resolver = nullptr;  // its planet's; null on a planet that cannot move
    float thrust = 0;                          // the thruster unit file's "power"
    bool active = false;                       // listed with the resolver
    bool removed = false;                      // taken off for good (the unit died)
};

class OrbitalThrustResolver {
public:
    static constexpr int32_t kNoArmy = -1;

    OrbitalThrustResolver(SimPlanet* planet, float requiredPower, CurveBinding<StepCurve<std::vector<float>>> power,
                          CurveBinding<StepCurve<int32_t>> control);
    OrbitalThrustResolver(const OrbitalThrustResolver&) = delete;
    OrbitalThrustResolver& operator=(const OrbitalThrustResolver&) = delete;

    // A thruster unit fully built on the planet. A unit without an army, or
    // one already listed, is refused with a log line and changes nothing.
    void addThruster(int32_t time, const OrbitalThrusterRecord& record);
    // An active thruster going away; one not listed is logged.
    void removeThruster(int32_t time, const OrbitalThrusterRecord& record);
    // World teardown: the unit leaves the list without a trace in the history.
    void forgetThruster(const SimUnit* unit);

    // Switches on ("enable" true) the thrusters of the army with that entity
    // id; -1 is logged and switches nothing.
    void activateThrusters(int32_t time, int32_t armyId);
    // Switches every listed thruster off.
    void deactivateThrusters(int32_t time);

    // Names the controller again and records both curves at `time`: the
    // armies' alliances changed, and with them who beats whom.
    void reevaluate(int32_t time) { recordCurves(time); }

    // The entity id of the army the thrust favours now, -1 for none.
    int32_t resolveActiveArmy() const;
    // The controller as of the last change of the list.
    int32_t activeArmy() const { return activeArmy_; }
    float requiredPower() const { return requiredPower_; }
    const std::vector<float>& armyPower() const { return armyPower_; }
    // In order of addition.
    const std::vector<SimUnit*>& thrusters() const { return thrusters_; }

private:
    void recordCurves(int32_t time);

    SimPlanet* planet_;  // owns the resolver
    float requiredPower_;
    std::vector<SimUnit*> thrusters_;  // not counted: each leaves before it goes
    std::vector<float> armyPower_;     // by army index
    int32_t activeArmy_ = kNoArmy;     // army entity id
    CurveBinding<StepCurve<std::vector<float>>> powerCurve_;
    CurveBinding<StepCurve<int32_t>> controlCurve_;
};
