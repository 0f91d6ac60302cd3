// The interface's online bindings: "trelnet." logins and requests,
// "matchmaking." and "localserver.". Each binding that answers later takes the calling panel's
// endpoint first and returns the call's async tag (0 when nothing was
// started: an endpoint that names no panel still runs the call, but text
// that is not JSON, where JSON is wanted, starts nothing and is logged).
//
// The client game's table carries these names (client::gameOnlineBindings,
// appended to ClientGame::bindingTable) until the game-wide binding table
// takes them over.
//
// Threads: the main thread.
#pragma once

#include <cstddef>
#include <vector>

#include "ky/Json.h"

namespace client {

class OnlineServices;

struct OnlineBinding {
    const char* name;
    ky::Json (*invoke)(OnlineServices& services, const ky::Json& args);
};

// The table, in a fixed order.
const std::vector<OnlineBinding>& onlineBindingTable();
// The named binding with the call's arguments; null for an unknown name. No
// exception escapes (one that a handler lets through is logged).
ky::Json callOnlineBinding(OnlineServices& services, const char* name, const ky::Json& args);

}  // namespace client
