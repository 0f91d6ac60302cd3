// What the network attack tasks share: the sides of a fight as the network
// sees them, pointing a platoon's weapons at a unit, falling back to the
// safest base, and reading a network output's name and target expression.
//
// Threads: the owning brain's tick.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/InfluenceType.h"
#include "ai/strategy/NeuralNetInputs.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "specs/UnitSpecSet.h"

class AIBrain;
class Platoon;
class SimUnit;

namespace attacktask {

// Known to the army now: in sight, a ghost, or a radar contact.
bool seenBy(SimUnit* unit, uint32_t armyIndex);
// The expression's specs in the army's unit-type database; empty without one.
UnitSpecSet specsOf(AIBrain& brain, const std::string& expression);

// Both sides around `centre`: the seen units ("Mobile | Structure") of the
// army and its allies, with the platoon's own units, sorted by id without
// duplicates; and the seen hostile ones.
struct Sides {
    std::vector<ky::Ref<SimUnit>> allies, enemies;
    std::vector<SimUnit*> enemyList;
};
Sides gatherSides(Platoon& platoon, const ky::Vec3<float>& centre, float radius);
// The network's inputs of the two sides' statistics over the layer masks
// (the enemies' mask the allies' unless given), the allies' scaled by the
// personality's neural_data_mod.
NeuralNetInputs sideInputs(Platoon& platoon, const Sides& sides, int32_t layerMask, int32_t enemyLayerMask = 0);

// Every weapon of the typed squads at the unit: an entity target with the
// unit's planet id (or none), position and orientation now.
void aimWeapons(Platoon& platoon, SimUnit* target);
// A move to the main base or, nearer, a live (calmOnly: calm) base other
// than the one nearest `from` (unless that is the main base) with allied
// threat of the type around it. Nothing without a main base.
void runToSafeBase(Platoon& platoon, const ky::Vec3<float>& from, InfluenceType alliedThreat, bool calmOnly = false);

}  // namespace attacktask
