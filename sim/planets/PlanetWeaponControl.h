// PlanetWeaponControl and ControlPointEntry: which army holds a planet's
// control points. Every control-point feature on the planet adds one entry
// to its planet's control; units claim the entry of the point they stand on,
// and the planet weapon answers only to an army that claims every listed
// point. A change of controller is recorded in the planet's "weapon_info"
// curve.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <vector>

#include "history/StepCurve.h"
#include "sim/world/CurveBinding.h"

class ControlPointEntry;
struct PlanetWeaponInfo;
class SimArmy;

class PlanetWeaponControl {
public:
    // The planet's "weapon_info" curve; unbound writes nothing.
    CurveBinding<StepCurve<PlanetWeaponInfo>> recorder;

    // Entries in the order their features added them.
    const std::vector<ControlPointEntry*>& entries() const { return entries_; }
    SimArmy* controllingArmy() const { return controllingArmy_; }

private:
    friend class ControlPointEntry;

    std::vector<ControlPointEntry*> entries_;  // not owned: each entry leaves before it goes
    SimArmy* controllingArmy_ = nullptr;       // null: nobody holds every point
};

class ControlPointEntry {
public:
    // Joins the control's list, unclaimed.
    explicit ControlPointEntry(PlanetWeaponControl* control);
    // Leaves the list; the controller is not re-derived (the planet is going,
    // or the feature was replaced by a new entry that claims afresh).
    ~ControlPointEntry();
    ControlPointEntry(const ControlPointEntry&) = delete;
    ControlPointEntry& operator=(const ControlPointEntry&) = delete;

    // The army that claims this point (null: none). The controller becomes
    // the one army claiming every listed point, or none; a change is
    // appended to "weapon_info" at time with the army's entity id (-1 none).
    void setClaim(SimArmy* army, int32_t time);

    SimArmy* claimingArmy() const { return claimingArmy_; }
    PlanetWeaponControl* control() const { return control_; }

private:
    SimArmy* claimingArmy_ = nullptr;  // not counted
    PlanetWeaponControl* control_;
};
