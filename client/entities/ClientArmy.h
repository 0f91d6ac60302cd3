// client::ClientArmy: the client mirror of one army (history type code 0):
// its name, index, colours and economy as sampled, the diplomacy tests the
// rest of the client asks, the energy efficiency units compare with their
// requirement, the army summary the interface shows and a one-time
// "army_defeated" message. It draws nothing and is in no list or tree.
//
// An army is named by its entity id (units' and effects' army, the viewer's
// army, diplomacy questions) and indexed by its army index (the world's army
// map, the diplomatic states, observability codes): the two differ.
//
// Threads: the thread that runs the client views.
#pragma once

#include <cstdint>
#include <vector>

#include "client/entities/ClientEntity.h"
#include "client/viewpoint/ObjectStates.h"

namespace ky {
class Json;
}

namespace client {

class ClientArmy final : public ClientEntity {
public:
    // Change-mask bits of the army state (its history fields in order).
    static constexpr uint64_t kEfficiencyBits = 0x47;  // production, demand, net production, current
    static constexpr uint64_t kDefeatedBit = 0x400000;
    static constexpr uint64_t kDiplomacyBit = 0x800000;
    static constexpr uint64_t kHandicapBit = 0x1000000;

    // Files (army index -> id) in the world's army map, replacing the index's
    // entry.
    ClientArmy(ClientWorld& world, const ArmyState& state);
    ~ClientArmy() override;
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    ClientArmy* asArmy() override { return this; }
    const ArmyState& armyState() const { return static_cast<const ArmyState&>(state); }
    int32_t armyIndex() const override { return armyState().index; }
    float energyEfficiency() const { return efficiency; }
    // Raised by every update; the bridge's change stamp is this + 1.
    uint64_t updateCount() const { return updates; }

    // Production / demand clamped to [0, 1] while energy is demanded and
    // none is stored; 1 otherwise (a NaN stored energy counts as stored).
    static float computeEfficiency(float production, float demand, float current);

    // By the other army's entity id; an id that names no army is "no such
    // army" (not allied, hostile).
    bool isAlliedWith(int32_t armyId) const;
    bool isHostileTo(int32_t armyId) const;
    bool isAlliedOther(int32_t armyId) const;

    // The army summary of the interface, added to the object.
    void writeJson(ky::Json& object) const;
    // "army_defeated" to the interface, once per army id for the viewer's
    // life.
    void reportDefeat();

    // The vision flags of the viewer: one per army index up to the world's
    // largest, set for each id of the vision set that names an army.
    static std::vector<bool> visionFlags(const ClientWorld& world, const std::vector<int32_t>& visionArmyIds);

private:
    // This army's state toward the other army, or false when it has none.
    bool stateToward(const ClientArmy& other, DiplomaticState& out) const;

    uint64_t updates = 0;
    float efficiency = 1.0f;
};

}  // namespace client
