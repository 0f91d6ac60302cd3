// Small questions the order tasks ask of units and entities.
#pragma once

#include <cstdint>

class SimEntity;
class SimUnit;

// The entity id of the unit's planet; 0xFFFFFFFF (-1) without one.
uint32_t unitPlanetId(const SimUnit* unit);
// The entity's four-bit observability code for `armyIndex`: 0 unknown, 1 to 3
// ghost, 4 in sight, 5 forgotten, bit 8 radar; 0 without a recon record
// (units and projectiles have one).
uint32_t observabilityCode(SimEntity* entity, uint32_t armyIndex);
// Whether `target` is a unit that `observer`'s army sees only as a ghost
// (code levels 1 to 3).
bool isGhostFor(SimEntity* target, SimUnit* observer);
