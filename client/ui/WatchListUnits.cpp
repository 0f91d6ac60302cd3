/*
 * Copies a client unit's state and its spec into the flat record the watch list reads, for one
 * unit or for a list of ids. The list form finds each id in the world and passes the unit to the
 * single form, so both treat a missing spec alike.
 */
#include "client/ui/WatchListUnits.h"

#include <exception>

#include "client/game/ClientWorld.h"
#include "ky/Log.h"
#include "specs/UnitSpec.h"

namespace client {

WatchUnit watchUnitOf(const ClientUnit& unit, vorl::SpecLib* lib)
{
    const UnitState& s = unit.unitState();
    WatchUnit u;
    u.id = unit.id();
    u.specId = s.specid;
    u.health = s.health;
    u.maxHealth = s.max_health;
    u.builtFrac = s.built_frac;
    u.position = s.pos;
    u.planetId = s.planet;
    u.armyId = s.army;
    u.armyIndex = unit.armyIndex();
    u.ammo = s.weapon_current_ammo;
    if (lib && !s.specid.empty()) {
        // A spec that throws while loading costs only the spec fields; the record keeps its state.
        try {
            if (const UnitSpec* spec = loadUnitSpec(*lib, s.specid, "client::WatchList")) {
                u.hasSpec = true;
                u.types = spec->unit_types;
                u.metalCost = spec->build_metal_cost;
            }
        } catch (const std::exception& e) {
            KY_LOG(Error) << "client::watchUnitOf: no unit spec " << s.specid << ": " << e.what();
        }
    }
    return u;
}

std::vector<WatchUnit> watchUnitsOf(const ClientWorld& world, const std::vector<int32_t>& ids, vorl::SpecLib* lib)
{
    std::vector<WatchUnit> out;
    out.reserve(ids.size());
    // Ids without a unit are skipped, so the result can be shorter than ids.
    for (int32_t id : ids)
        if (const ClientUnit* unit = world.findUnit(id))
            out.push_back(watchUnitOf(*unit, lib));
    return out;
}

}  // namespace client
