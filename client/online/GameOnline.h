// The client game's online services: made in its set-up from the game's
// HTTP loader, UI bridge, queues, version and local server program, and the
// online bindings as entries of the game's binding table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/game/ClientGame.h"

namespace client {

class OnlineServices;

// `localServerPath` empty: no server program, so no local games.
std::unique_ptr<OnlineServices> makeGameOnlineServices(ClientGame& game, bool runningUnderSteam,
                                                       const std::string& localServerPath);

// The local mods at a content reset: the client mods ("/stock_mods/client/",
// "/client_mods/", list "/client_mods/mods.json") loaded and mounted into
// the game's filesystem, the server mods ("/stock_mods/server/",
// "/server_mods/") loaded and handed to the server link, which packs them.
void reloadGameLocalMods(ClientGame& game);

// The online bindings (client/online/OnlineBindings.h) as game bindings:
// each reaches the game's services (null, logged, before set-up made them).
// The game-wide binding table takes these over when it lands.
std::vector<ClientGame::Binding> gameOnlineBindings();
// `table` with the online bindings appended.
std::vector<ClientGame::Binding> withOnlineBindings(std::vector<ClientGame::Binding> table);

}  // namespace client
