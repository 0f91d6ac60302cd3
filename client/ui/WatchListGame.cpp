// The client game's side of the watch list: its bindings and its per-frame
// step over the world the player looks at.
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/Holodeck.h"
#include "client/ui/UIBridge.h"
#include "client/ui/WatchList.h"

namespace client {

void ClientGame::resetWatchList()
{
    // Everything goes: sets, pending alerts, memories, combats and counts.
    // In place: the worlds' units hold the list's address.
    if (watchList)
        *watchList = WatchList();
    else
        watchList = std::make_unique<WatchList>();
}

void ClientGame::setWatchListAlertTypes(int kind, const std::string& include, const std::string& exclude)
{
    // A list that is not JSON is logged by the watch list and changes nothing.
    if (watchList)
        watchList->setAlertTypes(kind, include, exclude);
}

void ClientGame::updateWatchList()
{
    if (!watchList)
        return;
    // The focused holodeck's world, else the first view's.
    Client* world = nullptr;
    if (focusedHolodeck)
        world = focusedHolodeck->getView().getClient();
    for (auto it = views.begin(); !world && it != views.end(); ++it)
        world = it->second ? it->second->getClient() : nullptr;
    if (!world)
        return;
    const bool hasArmy = clientInterface && clientInterface->getPlayerArmy() >= 0;
    // The focus planet comes with the holodeck cameras; none until then.
    watchList->update(uiBridge.get(), world->timescope().getTimescope().time, hasArmy, true, -1);
}

}  // namespace client
