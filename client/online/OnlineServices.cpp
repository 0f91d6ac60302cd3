/*
 * Owns the client's online state and the order in which its parts start and stop: store and chat
 * layers, matchmaking, pending calls and the local server process. Store and chat events arrive
 * when runCallbacks is called, while work from elsewhere comes back through the host's main-thread
 * queue. Such queued work holds a weak token on `alive` and does nothing once the services are
 * being destroyed. UI messages go through the bridge, which may be absent, so it is tested before
 * each use.
 */
#include "client/online/OnlineServices.h"

#include <exception>

#include "client/online/ChatLayer.h"
#include "client/online/ChatPresence.h"
#include "client/online/LocalMods.h"
#include "client/online/LocalServer.h"
#include "client/online/Matchmaking.h"
#include "client/online/PendingCalls.h"
#include "client/online/ServiceUrls.h"
#include "client/online/StoreLayer.h"
#include "client/online/StoreStats.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "ky/WhenHandle.h"
#include "net/HttpLoader.h"

namespace client {

// Its lifetime is its registration: the constructor registers it with the store and the destructor
// takes it out. The store layer must therefore outlive it, which the destructor of OnlineServices
// sees to.
class OnlineServices::OverlayWatch final : public StoreCallback {
public:
    explicit OverlayWatch(OnlineServices& services) : services(services)
    {
        // Registered whether or not the store runs, as the game always did.
        services.store().registerCallback(this, kGameOverlayActivatedId);
    }
    ~OverlayWatch() { services.store().unregisterCallback(this, kGameOverlayActivatedId); }
    void onStoreCallback(const StoreCallbackData& data) override
    {
        // Recorded before the bridge is looked at, so steam.isOverlayDisplayed answers correctly
        // even when there is no UI to notify.
        services.steamOverlayActive = data.overlayActive;
        if (UIBridge* b = services.bridge()) {
            ky::Json message = makeUIMessage("steam_overlay_activated");
            message.set("payload", data.overlayActive);
            b->sendJsonMessage(message);
        }
    }

private:
    OnlineServices& services;
};

// The matchmaking manager receives *this while the chat, stats and overlay watch do not exist yet,
// so its constructor may keep the reference but must not reach for them.
OnlineServices::OnlineServices(Host host)
    : hostData(std::move(host)),
      alive(std::make_shared<bool>(true)),
      storeLayer(hostData.makeStore ? hostData.makeStore() : createNotRunningStore()),
      matchmaking(std::make_unique<MatchmakingManager>(*this))
{
    // A host's factory may return null. Replacing that here lets the rest of the class use
    // storeLayer without testing it.
    if (!storeLayer)
        storeLayer = createNotRunningStore();
    if (hostData.runningUnderSteam)
        storeLayer->init();
    overlayWatch = std::make_unique<OverlayWatch>(*this);
    stats = std::make_unique<VenderClientStats>(*this);
    stats->refresh(nullptr);  // the player's values, asked for at start
    std::unique_ptr<ChatLayer> chatLayer = hostData.makeChat ? hostData.makeChat() : nullptr;
    chat = std::make_unique<ChatPresence>(*this, chatLayer ? std::move(chatLayer) : createNotRunningChat(),
                                          hostData.chatClientId);
    chat->start();
}

void OnlineServices::runCallbacks()
{
    storeLayer->runCallbacks();
    chat->runCallbacks();
}

bool OnlineServices::isOverlayEnabled()
{
    // A store that is not running has no utils object, which counts as a disabled overlay.
    StoreUtils* utils = storeLayer->utils();
    return utils && utils->overlayEnabled();
}

void OnlineServices::updateRichPresence(const std::string& json)
{
    if (!hostData.runningUnderSteam || json.empty())
        return;
    ky::Json presence;
    try {
        presence = ky::Json::parse(json);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "steam.updateRichPresence: the presence is not JSON (" << e.what() << ")";
        return;
    }
    StoreFriends* friends = storeLayer->friends();
    if (presence.type() != ky::Json::TYPE_Object || !friends)
        return;
    // Only these two keys are passed on; other members of the object are ignored. A failure with
    // one is logged and does not stop the other.
    for (const char* key : {"status", "steam_display"})
        if (!friends->setRichPresence(key, presence.get(key).toString()))
            KY_LOG(Error) << "Steam SetRichPresence " << key << " failed";
}

OnlineServices::~OnlineServices()
{
    // Posted tasks, exit watches and start reports check this first.
    alive.reset();
    shuttingDown = true;
    matchmaking.reset();
    localServerExitWatch.reset();
    localServerProcess.reset();
    // Always takes the first item, so abandon() has to unlink the call from the list; otherwise
    // this loop would not end.
    while (!pendingCalls.empty())
        pendingCalls.nextItem()->item()->abandon();
    waitingTrelNetCalls.clear();
    // The calls' store registrations went with them.
    chat.reset();
    stats.reset();
    // The watch unregisters itself from the store as it is destroyed, so the store layer has to go
    // last.
    overlayWatch.reset();
    storeLayer.reset();
}

// The token is tested when the task runs, not when it is queued. A task posted just before the
// services are destroyed is thus skipped, and may use them freely if it does run.
void OnlineServices::post(std::function<void()> task)
{
    std::weak_ptr<bool> token = alive;
    hostData.mainThreadQueue->enqueue([token, task = std::move(task)] {
        if (!token.expired())
            task();
    });
}

size_t OnlineServices::liveCalls() const
{
    // The list is a ring whose head is pendingCalls itself: reaching the head again ends the walk,
    // and an empty list counts 0.
    size_t n = 0;
    for (const ky::DListItem<PendingAsyncCall>* p = pendingCalls.nextItem(); p != &pendingCalls; p = p->nextItem())
        ++n;
    return n;
}

// Keeps at most one server: the previous one is dropped first, and a null process amounts to a
// plain drop.
void OnlineServices::holdLocalServer(std::unique_ptr<LocalServerProcess> process)
{
    dropLocalServer();
    localServerProcess = std::move(process);
    if (!localServerProcess)
        return;
    std::weak_ptr<bool> token = alive;
    localServerExitWatch = localServerProcess->whenExited(
        [this, token](int32_t) {
            // The watch is cancelled with the services, but a copy already
            // queued still runs.
            if (token.expired())
                return;
            KY_LOG(Info) << "sending local_server_exited signal";
            ++exitSignalsSent;
            if (UIBridge* b = bridge())
                b->sendSignal("local_server_exited");
        },
        *hostData.mainThreadQueue);
}

void OnlineServices::dropLocalServer()
{
    // The watch is cancelled before the process goes, so that letting go of it here does not
    // itself set off the exit signal.
    localServerExitWatch.reset();
    localServerProcess.reset();
}

void OnlineServices::detachLocalServer()
{
    if (!localServerProcess)
        return;
    // Must come before the reset below, which destroys the process object; this call is what sets
    // detaching apart from dropLocalServer.
    localServerProcess->detach();
    localServerExitWatch.reset();
    localServerProcess.reset();
}

// Returns JSON as text, not as a value: the UI receives a string to parse, and "null" when no
// server is held.
std::string OnlineServices::localServerStatus() const
{
    if (!localServerProcess)
        return "null";
    ky::Json status = ky::Json::makeObject();
    status.set("exited", localServerProcess->hasExited());
    status.set("port", int32_t(localServerProcess->port()));
    status.set("last_line", localServerProcess->lastLine());
    return status.toString("null");
}

void OnlineServices::reportStartGame()
{
    net::HttpLoader* loader = httpLoader();
    const std::string base = trelNetUrl();
    if (!loader || base.empty())
        return;  // no service to tell
    // A non-null result is the reason for refusing the address. The check stands ahead of the
    // authorization header, so the session ticket is never sent to a refused address.
    if (const char* why = serviceUrlRefusal(base)) {
        KY_LOG(Warn) << "The start-game event is not sent to " << base << ": " << why;
        return;
    }
    ky::Ref<net::HttpRequest> request = loader->createRequest();
    if (!request)
        return;
    request->setUrl(base + "/PlayerStatistics/EventStartGame");
    request->addHeader(authorizationHeader(sessionTicket));
    // With osName "Linux", version "1.0" and Steam running the game, this gives "User-Agent:
    // QV/CURL/Linux/Steam/1.0".
    request->addHeader("User-Agent: QV/CURL/" + hostData.osName + "/" +
                       (hostData.runningUnderSteam ? "Steam" : "Trelnet") + "/" + hostData.clientVersion);
    request->setPostData("", "text/plain");
    // Nobody looks at the outcome; the loader keeps the transfer alive.
    request->start();
}

}  // namespace client
