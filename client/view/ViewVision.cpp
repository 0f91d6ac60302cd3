// The client view's part of the viewer's vision: the interface's vision
// set and player army handed to the view's world, and the world armies'
// request for new vision flags handed back to the interface.
//
// Threads: applyInterfaceVision and the armies' request run in the views'
// step (the frame's work item, while the main thread waits for it);
// takeArmyVisionFlags on the main thread.
#include <vector>

#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"

namespace client {

void ClientView::applyInterfaceVision()
{
    if (!client || !interface)
        return;
    ClientWorld& world = client->getWorld();
    const InterfaceArmies& armies = interface->armies;
    // The player army is an army index; the world's viewer names it by
    // entity id, which is known once the army's history arrived.
    const int32_t viewerArmy = world.armyEntityId(interface->getPlayerArmy());
    if (appliedVisionWorld == worldGeneration && appliedVisionGeneration == armies.visionGeneration() &&
        appliedViewerArmy == viewerArmy)
        return;
    if (appliedVisionWorld != worldGeneration)
        world.viewer.setVisionFlags = [this](const std::vector<bool>& bits) {
            armyVisionFlags = bits;
            armyVisionFlagsWaiting = true;
        };
    appliedVisionWorld = worldGeneration;
    appliedVisionGeneration = armies.visionGeneration();
    appliedViewerArmy = viewerArmy;
    world.viewer.viewerArmyId = viewerArmy;
    world.viewer.visionArmyIds.assign(armies.visionArmyIds().begin(), armies.visionArmyIds().end());
    world.updateObservability();
}

bool ClientView::takeArmyVisionFlags(std::vector<bool>& out)
{
    if (!armyVisionFlagsWaiting)
        return false;
    armyVisionFlagsWaiting = false;
    out = std::move(armyVisionFlags);
    armyVisionFlags.clear();
    return true;
}

}  // namespace client
