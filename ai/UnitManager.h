// UnitManager: how the brain and the planet manager hand units to the
// fabber manager of a planet and the factory manager of a base. The owner
// (planet manager or base) deletes it; a unit's AIUnitInfo names the one
// manager that holds it.
//
// Threads: the owning brain's tick only.
#pragma once

class SimUnit;

class UnitManager {
public:
    virtual ~UnitManager() = default;
    // The unit leaves this manager.
    virtual void removeUnit(SimUnit* unit) = 0;
    // The unit joins this manager.
    virtual void addUnit(SimUnit* unit) = 0;
    // The unit reported itself idle (the brain's idle messages).
    virtual void onUnitIdle(SimUnit* unit) = 0;
};
