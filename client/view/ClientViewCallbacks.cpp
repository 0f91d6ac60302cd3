// client::ClientView's walks over the selected units: the ids an order
// names with the check for units on another planet, and the scan of the
// selected missile launchers that sizes an area attack's impact markers.
#include <string>
#include <vector>

#include "client/entities/ClientAmmoSpec.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "specs/AmmoSpec.h"
#include "specs/FactorySpec.h"
#include "specs/UnitType.h"

namespace client {

bool ClientView::selectedUnitIds(int32_t planetId, std::vector<uint32_t>& ids) const
{
    bool otherPlanet = false;
    if (!interface || !client)
        return false;
    // By this view's world, not the selection's: a unit that died since it
    // was selected is left out.
    for (int32_t id : interface->selection) {
        const ClientUnit* unit = client->getWorld().findUnit(id);
        if (!unit || !unit->getSpec() || !(unit->unitState().health > 0))
            continue;
        ids.push_back(uint32_t(id));
        otherPlanet = otherPlanet || unit->planetId() != planetId;
    }
    return otherPlanet;
}

int32_t ClientView::scanNukeLaunchers(float& splashRadius) const
{
    splashRadius = 0;
    if (!interface || !client)
        return 0;
    int32_t launchers = 0;
    for (int32_t id : interface->selection) {
        const ClientUnit* unit = client->getWorld().findUnit(id);
        const ClientUnitSpec* spec = unit && unit->unitState().health > 0 ? unit->getSpec() : nullptr;
        if (!spec || !spec->unit_types.contains(UnitType::Nuke) || !spec->unit_types.contains(UnitType::Factory))
            continue;
        ++launchers;
        if (splashRadius == 0 && specLib && spec->factory && !spec->factory->initial_build_spec.empty())
            if (const ClientAmmoSpec* ammo = ClientAmmoSpec::get(*specLib, spec->factory->initial_build_spec))
                splashRadius = ammo->splash_radius;
    }
    return launchers;
}

}  // namespace client
