// The client view's unit queries: the selection commands' searches of the
// view's world by unit types, army and planet.
//
// The walk is the world's unit list (units only, no holes). The army is
// compared by entity id, resolved once from the index: a unit's own index
// would cost a hash lookup per unit.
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
    for (ClientEntity* entity : world.unitList) {
        const ClientUnit* unit = entity->asUnit();
        if (!unit)
            continue;
        const UnitState& s = unit->unitState();
        if ((planet != -1 && s.planet != planet) || (!anyArmy && s.army != armyId))
            continue;
        const ClientUnitSpec* spec = unit->getSpec();
        if (!spec || !queryHoldsAll(spec->unit_types, required) || !queryHoldsNone(spec->unit_types, excluded) ||
            !(s.health > 0))
            continue;
        out.push_back(unit->id());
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
