/*
 * Picks the icon group and the status-bar group that entities in space stage into. The last system
 * and atlas texture seen for each are kept, and a group is asked for again only when one of the
 * two differs.
 */
#include "client/entities/DirectIcons.h"

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"

namespace client {

void SpaceDirectGroups::refresh(ClientWorld& world)
{
    // An atlas makes its texture when its page first draws and a new one
    // when its list changes size.
    auto textureOf = [](const ClientIconAtlas* atlas) {
        return atlas ? atlas->getTexture().get() : static_cast<const vorl::Texture*>(nullptr);
    };
    const vorl::Texture* icons = textureOf(world.viewer.iconAtlas);
    // Both tests compare pointers, so an atlas whose texture goes from null to made triggers a new
    // request, while the bars below keep their group if their own pair stands. Without a system
    // the group becomes null.
    if (!made || world.iconDirect.get() != iconSystem || icons != iconTexture) {
        iconSystem = world.iconDirect.get();
        iconTexture = icons;
        iconGroup = iconSystem ? world.iconDirect->getIconGroup(
                                     ClientPlanet::iconAtlasMaterial(world.viewer.iconAtlas, false), kStrategicIconTechnique)
                               : nullptr;
    }
    const vorl::Texture* special = textureOf(world.viewer.specialIconAtlas);
    if (!made || world.statusDirect.get() != barSystem || special != barTexture) {
        barSystem = world.statusDirect.get();
        barTexture = special;
        barGroup = barSystem ? world.statusDirect->getStatusGroup(
                                   ClientPlanet::iconAtlasMaterial(world.viewer.specialIconAtlas, false),
                                   kStatusBarTechnique)
                             : nullptr;
    }
    made = true;
}

}  // namespace client
