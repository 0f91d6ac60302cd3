// client::OnlineServices: the state behind the interface's online calls:
// the list of live pending calls, the online service's admission (eight
// running, the rest waiting in order), the session ticket of the last
// login, and the local server (its provider, the process the interface
// works with and the watch on its exit).
//
//   OnlineServices::Host host;   // the game's loader, bridge, queues, version
//   OnlineServices online(std::move(host));
//   ... bindings: client/online/OnlineBindings.h
//
// Destroying it deletes every live call without a result and drops the
// local server (stopping a child that was not detached); no result handler,
// exit watch or posted task of it runs afterwards.
//
// Threads: the main thread. The local server's launch runs on the
// background queue and reports back through the main-thread queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ky/DListItem.h"
#include "ky/Json.h"

namespace ky {
class AlarmClock;
class SubprocessLauncher;
class TaskQueue;
class WhenHandle;
}  // namespace ky
namespace net {
class HttpLoader;
}

namespace modutil {
class LoadedLocalModCollection;
class MountedLocalModCollection;
}  // namespace modutil

namespace client {

class LocalServerProcess;
class LocalServerProvider;
class MatchmakingManager;
struct LocalServerOptions;
class PendingAsyncCall;
class PendingTrelNetCall;
class ChatLayer;
class ChatPresence;
class StoreLayer;
class VenderClientStats;
class UIBridge;

// What the local server's start reads of the client, on the main thread.
struct LocalServerContext {
    std::string userDataDirectory;  // native
    std::string downloadDirectory;  // native; "/download/" of the download manager
    ky::Json zipMounts;             // [[zip path, root], ...] in mount order
};

class OnlineServices {
public:
    struct Host {
        std::function<net::HttpLoader*()> httpLoader;  // null until the game made it
        std::function<UIBridge*()> bridge;             // null while there is none: results go nowhere
        ky::TaskQueue* mainThreadQueue = nullptr;      // required
        std::function<ky::TaskQueue&()> backgroundQueue;  // "BGTaskQueue"; the local server's launch
        std::string clientVersion;
        bool runningUnderSteam = false;
        // The online service's base address (no trailing slash); empty when
        // the build names none and no option gave one.
        std::function<std::string()> trelNetUrl;
        // The whole "User-Agent: ..." line for a provider ("Steam", "TrelNet").
        std::function<std::string(const std::string& provider)> userAgentHeader;
        // --ticket's value; nullopt when the client was started without it.
        std::function<std::optional<std::string>()> commandLineTicket;
        // The start-game event's user agent: os ("windows") and platform
        // ("Steam" under Steam, else "Trelnet").
        std::string osName = "windows";
        std::function<LocalServerContext()> localServerContext;
        // The client options the child's command line carries; empty: none.
        std::function<LocalServerOptions()> localServerOptions;
        // The matchmaking service's base address (empty: none), the
        // system-information object its requests carry as "Fingerprint",
        // and the clock that spaces its polls (null: no spacing).
        std::function<std::string()> matchmakingUrl;
        std::function<ky::Json()> fingerprint;
        ky::AlarmClock* alarmClock = nullptr;
        // The store's layer (started here when runningUnderSteam); null: the
        // store as this platform has it, never running.
        std::function<std::unique_ptr<StoreLayer>()> makeStore;
        // The chat application's layer (null: this platform's, never
        // running) and the program's application id there.
        std::function<std::unique_ptr<ChatLayer>()> makeChat;
        int64_t chatClientId = 0;
    };

    explicit OnlineServices(Host host);
    ~OnlineServices();
    OnlineServices(const OnlineServices&) = delete;
    OnlineServices& operator=(const OnlineServices&) = delete;

    const Host& host() const { return hostData; }
    UIBridge* bridge() const { return hostData.bridge ? hostData.bridge() : nullptr; }
    net::HttpLoader* httpLoader() const { return hostData.httpLoader ? hostData.httpLoader() : nullptr; }
    ky::TaskQueue& mainThreadQueue() const { return *hostData.mainThreadQueue; }
    std::string trelNetUrl() const { return hostData.trelNetUrl ? hostData.trelNetUrl() : std::string(); }

    // Runs `task` on the main thread later, unless the services are gone by then.
    void post(std::function<void()> task);
    // A token that is false once the services are gone (for posted work
    // that outlives a call).
    std::weak_ptr<bool> aliveToken() const { return alive; }
    bool isShuttingDown() const { return shuttingDown; }

    // Once per frame, on the main thread: the store's callbacks (its
    // answers to tickets and statistics, overlay changes), then the chat
    // application's.
    void runCallbacks();
    StoreLayer& store() { return *storeLayer; }

    // The player's chat application: identity and activity.
    ChatPresence& getChat() { return *chat; }
    // The player's store statistics and the "tally." calls on each view.
    VenderClientStats& getStats() { return *stats; }

    // --- The store's overlay and presence ---------------------------------
    // The last overlay state the store reported; each change goes to the
    // panels as {"message_type": "steam_overlay_activated", "payload": bool}.
    bool steamOverlayActive = false;
    bool isOverlayEnabled();
    // {"status", "steam_display"} as the player's presence; anything else
    // (not running under the store, no object) does nothing.
    void updateRichPresence(const std::string& json);

    // --- Live calls and the online service's admission ------------------
    ky::DListItem<PendingAsyncCall> pendingCalls;  // list head; nothing walks it but the destructor
    int32_t runningTrelNetCalls = 0;
    std::deque<PendingTrelNetCall*> waitingTrelNetCalls;  // not started, oldest first
    size_t liveCalls() const;

    // --- Logins and matchmaking ----------------------------------------
    std::string sessionTicket;
    MatchmakingManager& getMatchmaking() { return *matchmaking; }

    // --- Local mods (made at each content reset) ---------------------------
    std::shared_ptr<modutil::LoadedLocalModCollection> clientMods, serverMods;
    std::shared_ptr<modutil::MountedLocalModCollection> mountedClientMods;

    // --- The local server --------------------------------------------------
    // Null: no server program was found. Tests set their own.
    std::unique_ptr<LocalServerProvider> localServerProvider;
    std::unique_ptr<LocalServerProcess> localServerProcess;
    std::unique_ptr<ky::WhenHandle> localServerExitWatch;
    // Holds `process` (dropping the one held, which stops it) and watches
    // its exit: "local_server_exited" to the panels, once.
    void holdLocalServer(std::unique_ptr<LocalServerProcess> process);
    // Drops the watch and the process (stopping a child not detached).
    void dropLocalServer();
    // Lets the child run on by itself, then drops the process object.
    void detachLocalServer();
    // {"exited", "port"} as compact text, or null.
    std::string localServerStatus() const;
    // Fire and forget: "/PlayerStatistics/EventStartGame".
    void reportStartGame();
    // How many "local_server_exited" signals were sent (for the log and tests).
    int32_t exitSignalsSent = 0;

private:
    class OverlayWatch;
    Host hostData;
    std::shared_ptr<bool> alive;
    std::unique_ptr<StoreLayer> storeLayer;
    std::unique_ptr<OverlayWatch> overlayWatch;
    std::unique_ptr<VenderClientStats> stats;
    std::unique_ptr<ChatPresence> chat;
    std::unique_ptr<MatchmakingManager> matchmaking;
    bool shuttingDown = false;
};

}  // namespace client
