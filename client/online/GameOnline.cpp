/*
 * Wires the client game to its online services through callbacks that ask the game for its loader,
 * bridge and queues when called, so the services can be made before those exist. A content reset
 * runs through the mod reload, which loads client and server mods, mounts the client ones and
 * leaves the server link a callback that packs the server ones on request. Script calls enter
 * through the binding adapters, which look the services up anew at each call. The callbacks hold
 * the game by reference, so the game must outlive them.
 */
#include "client/online/GameOnline.h"

#include <utility>

#include "client/game/ClientOptions.h"
#include "client/net/ServerLink.h"
#include "client/online/LocalMods.h"
#include "client/online/LocalServer.h"
#include "client/online/OnlineBindings.h"
#include "client/online/OnlineServices.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ModCollectionImpl.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/platform/Platform.h"

namespace co = clientoptions;

namespace client {

std::unique_ptr<OnlineServices> makeGameOnlineServices(ClientGame& game, bool runningUnderSteam,
                                                       const std::string& localServerPath)
{
    vorl::Platform& platform = game.getPlatform();
    OnlineServices::Host host;
    host.httpLoader = [&game] { return game.getHttpLoader(); };
    host.bridge = [&game] { return game.getUIBridge(); };
    host.mainThreadQueue = &platform.getMainThreadQueue();
    host.backgroundQueue = [&game]() -> ky::TaskQueue& { return game.getBackgroundTaskQueue(); };
    host.clientVersion = game.getVersion();
    host.runningUnderSteam = runningUnderSteam;
    // Copied into the two address callbacks below, which therefore need nothing from the game when
    // they run.
    const std::string version = game.getVersion();
    host.trelNetUrl = [version] { return getTrelNetUrl(version); };
    host.userAgentHeader = [&game](const std::string& provider) { return game.makeUserAgentHeader(provider); };
    // An option that was not given yields no value, which keeps it apart from one given as empty
    // text.
    host.commandLineTicket = []() -> std::optional<std::string> {
        if (!co::ticket.isSet)
            return std::nullopt;
        return co::value(co::ticket);
    };
    host.localServerContext = [&game, &platform] {
        LocalServerContext context;
        context.userDataDirectory = platform.getUserDataDirectory();
        // A failed lookup leaves the download directory as the context was made and is only
        // logged; the context still goes out with the user data directory and the zip mounts.
        try {
            context.downloadDirectory = platform.getFilesystem()->firstNativePath("/download/", nullptr);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "The local server gets no download directory: " << e.what();
        }
        context.zipMounts = game.zipMountsJson();
        return context;
    };
    host.localServerOptions = &LocalServerOptions::fromClientOptions;
    host.matchmakingUrl = [version] { return getMatchmakingUrl(version); };
    host.fingerprint = [&game] { return game.getSystemInformation(); };
    host.alarmClock = &platform.getAlarmClock();
    auto services = std::make_unique<OnlineServices>(std::move(host));
    if (!localServerPath.empty())
        services->localServerProvider = createLocalServerProvider(platform.getSubprocessLauncher(), localServerPath);
    return services;
}

void reloadGameLocalMods(ClientGame& game)
{
    OnlineServices* services = game.getOnlineServices();
    if (!services)
        return;
    ky::Ref<vorl::Filesystem> fs(game.getPlatform().getFilesystem().get());
    services->clientMods = modutil::LoadedLocalModCollection::load(
        *fs, {"/stock_mods/client/", "/client_mods/"}, "/client_mods/mods.json", "client");
    // Null when the filesystem's mounts are locked, which is why the log line below tests it
    // before counting.
    services->mountedClientMods = services->clientMods->mountToFilesystem(fs);
    KY_LOG(Info) << "Client found " << services->clientMods->getModInfos().size() << " file system mods, mounted "
                 << (services->mountedClientMods ? services->mountedClientMods->getModInfos().size() : 0);
    services->serverMods = modutil::LoadedLocalModCollection::load(
        *fs, {"/stock_mods/server/", "/server_mods/"}, "/server_mods/mods.json", "server");
    // The link's callback keeps a plain pointer to the services and may be called after they are
    // gone. The weak token tells it so, and must be tested before the pointer is followed.
    std::weak_ptr<bool> token = services->aliveToken();
    game.getServerLink().localServerMods =
        [services, token, &game](bool compress) -> std::shared_ptr<modutil::LoadedRemoteModCollection> {
        if (token.expired() || !services->serverMods)
            return nullptr;
        return services->serverMods->makeRemoteModCollection(*game.getPlatform().getFilesystem(), compress);
    };
}

namespace {

// The table index is a template argument, so each entry gets a plain function of its own that
// needs no captured state to find its binding.
template <size_t I>
ky::Json invokeOnline(ClientGame& game, const ky::Json& args)
{
    const OnlineBinding& binding = onlineBindingTable()[I];
    OnlineServices* services = game.getOnlineServices();
    if (!services) {
        KY_LOG(Error) << binding.name << ": the online services are not set up yet";
        return ky::Json();
    }
    return binding.invoke(*services, args);
}

// As many entries as the online table holds (checked when the table is made).
constexpr size_t kOnlineBindingCount = 38;

// Expands to one entry per index: for 0, 1, 2 the list is the name of row 0 with invokeOnline<0>,
// then row 1 with invokeOnline<1>, and so on, in table order.
template <size_t... I>
std::vector<ClientGame::Binding> makeEntries(std::index_sequence<I...>)
{
    return {ClientGame::Binding{onlineBindingTable()[I].name, &invokeOnline<I>}...};
}

}  // namespace

std::vector<ClientGame::Binding> gameOnlineBindings()
{
    // The adapters are generated from a compile-time count, while the table's size is known only
    // at run time. With a shorter table the expansion would index past its end; with a longer one
    // the last bindings would be left out unnoticed.
    if (onlineBindingTable().size() != kOnlineBindingCount)
        ky::fatal("client::gameOnlineBindings: the online table has " + std::to_string(onlineBindingTable().size()) +
                  " entries, the game's adapter " + std::to_string(kOnlineBindingCount));
    return makeEntries(std::make_index_sequence<kOnlineBindingCount>());
}

std::vector<ClientGame::Binding> withOnlineBindings(std::vector<ClientGame::Binding> table)
{
    for (const ClientGame::Binding& b : gameOnlineBindings())
        table.push_back(b);
    return table;
}

}  // namespace client
