// The client view's unit queries: the selection commands' searches of the
// view's world by unit types, army and planet.
//
// The walk is the world's flat unit records (client/units/UnitQueryRecords.h:
// a column each of types, armies, planets and health, in the unit list's
// order).
// The army is compared by entity id, resolved once from the index: a unit's
// own index would cost a hash lookup per unit.
#include <vector>

#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "specs/UnitType.h"

namespace client {
namespace {

bool queryHoldsAll(const UnitTypeSet& types, const UnitTypeSet& wanted)
{
    return (types.lo & wanted.lo) == wanted.lo && (types.hi & wanted.hi) == wanted.hi;
}

bool queryHoldsNone(const UnitTypeSet& types, const UnitTypeSet& excluded)
{
    return (types.lo & excluded.lo) == 0 && (types.hi & excluded.hi) == 0;
}

void findUnits(Client* client, const ClientInterface* interface, int32_t army, int32_t planet,
               const UnitTypeSet& required, const UnitTypeSet& excluded, std::vector<int32_t>& out)
{
    if (!client)
        return;
    ClientWorld& world = client->getWorld();
    const bool anyArmy = army == -1 && interface && interface->isObserver();
    // An index that names no army of the world has no units.
    const int32_t armyId = anyArmy ? -1 : world.armyEntityId(army);
    if (!anyArmy && armyId == -1)
        return;
    // The columns and the filter in locals: `out` grows in the loop, and
    // the compiler cannot tell it apart from the records' vectors.
    const UnitQueryRecords& r = world.unitRecords;
    const UnitTypeSet* types = r.types.data();
    const int32_t* armies = r.armies.data();
    const int32_t* planets = r.planets.data();
    const float* health = r.health.data();
    const int32_t* ids = r.ids.data();
    const UnitTypeSet want = required, refuse = excluded;
    const bool anyPlanet = planet == -1;
    const size_t n = r.size();
    for (size_t i = 0; i < n; ++i) {
        if ((!anyPlanet && planets[i] != planet) || (!anyArmy && armies[i] != armyId))
            continue;
        if (!queryHoldsAll(types[i], want) || !queryHoldsNone(types[i], refuse) || !(health[i] > 0))
            continue;
        out.push_back(ids[i]);
    }
}

}  // namespace

void ClientView::findUnitsWithTypeFlags(int32_t army, int32_t planet, const UnitTypeSet& required,
                                        std::vector<int32_t>& out) const
{
    findUnits(client.get(), interface, army, planet, required, UnitTypeSet(), out);
}

void ClientView::findUnitsByTypeFlags(int32_t army, int32_t planet, const UnitTypeSet& required,
                                      const UnitTypeSet& excluded, std::vector<int32_t>& out) const
{
    findUnits(client.get(), interface, army, planet, required, excluded, out);
}

}  // namespace client
