// client::ClientContext: what the client's parts share, owned by the client
// game: the spec library with the unit spec tag and its two unit-type
// databases, the run-time settings, the texture pool, the parallel-for driver
// and the special chat switches.
//
// The interface (client::ClientInterface), the UI bridge, the view feed, the
// watch list, the system configuration and the icon atlases join it with the
// client views and the UI host.
//
// Threads: the main thread; the settings store locks itself.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "client/game/SettingsStore.h"

struct SystemConfig;
class UnitTypeDB;

namespace vorl {
class AsyncParallelForDriver;
class SpecLib;
class TexturePool;
}  // namespace vorl

namespace client {

struct ClientContext {
    ClientContext();
    ~ClientContext();
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    vorl::SettingsStore settingsStore;
    // Before the spec library, which loads its textures through it: members
    // die in reverse order.
    std::unique_ptr<vorl::TexturePool> texturePool;
    std::unique_ptr<vorl::SpecLib> specLib;
    // Appended directly to the base unit list path; empty at start.
    std::string unitSpecTag;
    // After the spec library they read from.
    std::unique_ptr<UnitTypeDB> taggedUnitTypes;  // read from the tagged list path
    std::unique_ptr<UnitTypeDB> plainUnitTypes;   // read from the base path
    vorl::AsyncParallelForDriver* parallelForDriver = nullptr;  // the game's
    // Switch name -> on; the game registers "sing", off.
    std::map<std::string, bool> specialChatSwitches;
    // The game configuration in use: the running sim's, from its
    // "sim_created" (client/net/ServerLink.cpp); null without one.
    std::unique_ptr<SystemConfig> gameConfig;
};

}  // namespace client
