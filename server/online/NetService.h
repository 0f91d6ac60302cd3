// NetService: an official server's one link to the online service, on its
// own worker thread "NetService". It redeems login tickets into player
// records (one per "TrelId"), reports the server's status to the monitor
// every 120 seconds and at once on a change, batches the players' statistic
// increments behind a 0.1-second delay (one request in flight), tells the
// service when players leave, keeps the ladder map list of ladder games, and
// at exit drains or cancels everything within a time limit.
//
// Threads: every provider result and every alarm runs on the worker. Callers
// on other threads (the main thread, the game server's network thread) go
// through one recursive mutex, which the player records share, so a record
// that outlives the service can still lock it. That mutex is the innermost
// lock: callers may hold the server critical section or the game server's
// mutex; under it the service only calls the provider, the alarm clock and
// task queues, never back into its callers. Callbacks to callers (ready,
// redeem, shutdown done) are always posted to the queue they named.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "server/game/OnlineService.h"
#include "server/online/GameServerProvider.h"

namespace ky {
class AlarmClock;
class IntervalAlarm;
class TaskQueue;
}  // namespace ky
namespace vorl {
class WorkerThread;
}

class NetService;

// The service's record of one player, shared by the connections of that
// player and the service's list (which holds no reference).
class NetServicePlayer final : public net::GSPlayerInfo {
public:
    std::string trelId() const override;
    std::string trelName() const;
    std::string displayName() const;
    std::string ticket() const;
    std::map<std::string, int32_t> statistics() const override;
    // Queued for the next increment batch; nothing once the service stopped.
    void incrementStatistic(const std::string& name, int32_t amount) override;
    // The departure, and with inLobby (and a ticket) the removal from the
    // game; nothing once the service stopped.
    void leave(bool inLobby) override;

private:
    friend class NetService;
    NetServicePlayer(std::shared_ptr<std::recursive_mutex> mutex, NetService* owner, std::string trelId,
                     std::string ticket);
    ~NetServicePlayer() override;
    void destroy() override;
    // Off the service's list, its operations doing nothing from now on.
    void detach();
    // A new reference, unless the count already reached zero.
    bool tryAddRef();
    void updateFromUserInfo(const ky::Json& userInfo);
    void setStatistics(const ky::Json& value);

    std::shared_ptr<std::recursive_mutex> mutex;
    NetService* owner;  // null once detached
    std::string trelId_, trelName_, displayName_, ticket_;
    std::map<std::string, int32_t> statistics_;
};

class NetService final : public OnlineServiceWorker {
public:
    using ReadyCallback = std::function<void(bool)>;

    // Starts the worker, fetches the ladder maps of a ladder game, arms the
    // 120-second report and posts ready(true) to readyQueue.
    NetService(net::TrelNetGameServerProvider* provider, ky::AlarmClock* alarmClock, std::string serverId,
               int32_t port, std::string version, std::string lobbyId, ReadyCallback readyCallback, ky::TaskQueue* readyQueue,
               bool ladder);
    // The hard stop's steps, then the worker is stopped once every cancelled
    // request has answered. Records still referenced elsewhere stay valid,
    // detached.
    ~NetService() override;
    NetService(const NetService&) = delete;
    NetService& operator=(const NetService&) = delete;

    // OnlineServiceWorker. The callback runs exactly once on `queue`, with the
    // record or null; destroying the returned handle before the answer was
    // handled cancels the redemption (the callback then runs with null).
    std::unique_ptr<OnlineServiceRequest> redeemGameTicket(
        const std::string& ticket, std::function<void(ky::Ref<net::GSPlayerInfo>)> callback,
        ky::TaskQueue& queue) override;
    std::string gameState() override;

    // Each reports at once (or as soon as the report in flight is answered).
    void setState(const std::string& state);
    void setMaxPlayers(uint32_t maxPlayers);
    void setTitleData(const ky::Json& titleData);
    void incrementTitleStatistic(const std::string& name, int32_t value);
    void recordLobbyEvent(const std::string& eventName);
    ky::Json ladderMaps();
    const std::string& serverId() const { return serverId_; }  // fixed after construction
    std::string lobbyId();

    // Finishes what is in flight; past `seconds` cancels the rest. `done`
    // runs on doneQueue with true for a clean finish, false after the limit.
    // A second call changes nothing (its callback never runs).
    void shutdown(double seconds, std::function<void(bool)> done, ky::TaskQueue* doneQueue);

private:
    friend class NetServicePlayer;
    struct PendingRedeem;
    class RedeemHandle;

    void sendStatusReport();
    void postStatusReport();
    void onStatusReply(net::GSProviderPendingOperation* operation, net::GSPResult result);
    void onRedeemResult(const std::shared_ptr<PendingRedeem>& redeem, const std::string& ticket,
                        net::GSPResult result);
    ky::Ref<NetServicePlayer> findOrCreatePlayer(const std::string& trelId, const std::string& ticket);
    void queueIncrement(const std::string& trelId, const std::string& name, int32_t amount);
    void flushIncrements();
    void sendIncrements();
    void onIncrementResult(net::GSPResult result);
    net::GSProviderCallback fireAndForget();
    void reportChange();
    void checkShutdownDone();
    void hardStop();
    bool finished() const;

    std::shared_ptr<std::recursive_mutex> mutex;
    net::TrelNetGameServerProvider* provider;
    ky::AlarmClock* alarmClock;
    std::string serverId_;
    [[maybe_unused]] int32_t port;  // kept as set up; no report carries it
    std::string version;
    std::string lobbyId_;
    std::unique_ptr<vorl::WorkerThread> worker;
    bool ready = false;
    std::string state = "Initializing";
    uint32_t maxPlayers = 1;
    ky::Json titleData;
    std::unique_ptr<ky::IntervalAlarm> reportAlarm;
    ky::Json reportReply;
    net::GSProviderPendingOperation* reportInFlight = nullptr;
    // A change made since the last report went out; one still unsent when the
    // shutdown starts goes out before the worker finishes.
    bool statusUnsent = false;
    std::vector<std::shared_ptr<PendingRedeem>> pendingRedeems;
    std::vector<NetServicePlayer*> players;  // live records, no references held
    std::vector<net::GSIncrement> incrementQueue;
    std::vector<net::GSIncrement> incrementsInFlight;  // what the request in flight carries
    std::vector<net::GSIncrementResult> incrementResults;
    std::unique_ptr<ky::IntervalAlarm> flushAlarm;
    net::GSProviderPendingOperation* pendingIncrement = nullptr;
    std::unordered_set<net::GSProviderPendingOperation*> pendingOperations;
    ky::Json ladderMaps_;
    ky::Json ladderMapsAnswer;
    net::GSProviderPendingOperation* pendingLadderMaps = nullptr;
    std::unique_ptr<ky::IntervalAlarm> shutdownAlarm;
    bool shuttingDown = false;
    bool cleanShutdown = true;
    std::function<void(bool)> shutdownDone;
    ky::TaskQueue* shutdownQueue = nullptr;
};
