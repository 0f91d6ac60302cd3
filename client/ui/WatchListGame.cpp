// The client game's side of the watch list: its bindings and its per-frame
// step over the world the player looks at.
#include "client/entities/planet/ClientPlanet.h"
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
    // The focused holodeck's view, else the first view with a world.
    ClientView* view = focusedHolodeck && focusedHolodeck->getView().getClient() ? &focusedHolodeck->getView() : nullptr;
    for (auto it = views.begin(); !view && it != views.end(); ++it)
        view = it->second && it->second->getClient() ? it->second.get() : nullptr;
    if (!view)
        return;
    Client* world = view->getClient();
    const bool hasArmy = clientInterface && clientInterface->getPlayerArmy() >= 0;
    // The counts name the view's focus planet: the one its camera looks at,
    // else its first once the planets are ready.
    const ClientPlanet* focus = view->getCurrentPlanet();
    watchList->update(uiBridge.get(), world->timescope().getTimescope().time, hasArmy, true,
                      focus ? focus->id() : -1);
}

}  // namespace client
