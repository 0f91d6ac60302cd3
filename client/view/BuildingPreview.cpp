#include "client/view/BuildingPreview.h"

#include <utility>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"

namespace client {

BuildingPreview::BuildingPreview(ClientWorld& world, ClientPlanet& planet, const ky::OBB& box, std::string specPath,
                                 int32_t armyIndex, const TargetMessage& target, int32_t flag)
    : world(world), planetId(planet.id()), box(box), specPath(std::move(specPath)), armyIndex(armyIndex),
      target(target), flag(flag)
{
    leaf = planet.previewTree.insert(box.bounds(), this, 1);
}

BuildingPreview::~BuildingPreview()
{
    // A planet that went cleared its tree, and our leaf with it.
    if (leaf)
        if (ClientPlanet* planet = world.findPlanet(planetId))
            planet->previewTree.remove(leaf);
}

void BuildingPreview::setBox(const ky::OBB& b)
{
    box = b;
    if (leaf)
        if (ClientPlanet* planet = world.findPlanet(planetId))
            planet->previewTree.update(leaf, box.bounds());
}

}  // namespace client
