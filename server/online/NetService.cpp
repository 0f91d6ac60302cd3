// The online-service worker: redemptions, status reports, increment batches,
// departures, the ladder maps and the bounded shutdown.
#include "server/online/NetService.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ky/AlarmClock.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/WhenHandle.h"
#include "vorl/threads/WorkerThread.h"

namespace {

// Used for the log only: it lays out a rejected response readably beside its error.
std::string indented(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, 4);
    return out.str();
}

}  // namespace

// --- Player records.

NetServicePlayer::NetServicePlayer(std::shared_ptr<std::recursive_mutex> mutex, NetService* owner,
                                   std::string trelId, std::string ticket)
    : mutex(std::move(mutex)), owner(owner), trelId_(std::move(trelId)), ticket_(std::move(ticket))
{
}

NetServicePlayer::~NetServicePlayer() = default;

// The service's list holds no reference: the record leaves it under the lock
// before it goes, and the service only takes a reference to a record whose
// count it can raise from above zero (tryAddRef), so it never revives one
// that is already on its way out.
void NetServicePlayer::destroy()
{
    {
        // The inner block ends the lock before the delete. The record may hold the last reference
        // to the mutex, and a guard must not unlock a mutex that is already destroyed.
        std::lock_guard<std::recursive_mutex> guard(*mutex);
        detach();
    }
    delete this;
}

// Call with the mutex held. A second call does nothing, because owner is null by then, so
// destroy() can follow a detach made by hardStop().
void NetServicePlayer::detach()
{
    if (owner) {
        auto& list = owner->players;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        owner = nullptr;
    }
}

// Works without relying on the record still being wanted: the exchange succeeds only if the count
// is unchanged since it was read. If it was 1 and another thread drops it to 0 first, the exchange
// fails, seen becomes 0 and the loop ends with false.
bool NetServicePlayer::tryAddRef()
{
    std::atomic<int32_t>& count = countForDestroy();
    int32_t seen = count.load(std::memory_order_acquire);
    while (seen > 0)
        if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel))
            return true;
    return false;
}

// This getter and the ones below return copies, since a later login or increment result may
// rewrite the fields on the worker once the lock is gone.
std::string NetServicePlayer::trelId() const
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    return trelId_;
}

std::string NetServicePlayer::trelName() const
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    return trelName_;
}

std::string NetServicePlayer::displayName() const
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    return displayName_;
}

std::string NetServicePlayer::ticket() const
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    return ticket_;
}

std::map<std::string, int32_t> NetServicePlayer::statistics() const
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    return statistics_;
}

// The lock covers both the test of owner and its use. The service clears owner under the same
// mutex before it is destroyed, so a non-null owner stays valid for the whole call.
void NetServicePlayer::incrementStatistic(const std::string& name, int32_t amount)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    if (owner)
        owner->queueIncrement(trelId_, name, amount);
}

void NetServicePlayer::leave(bool inLobby)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    if (!owner)
        return;
    NetService& service = *owner;
    // The completion erases the operation under this same mutex on the worker. Holding the lock
    // from the request to the insert keeps the erase from coming first and leaving an entry that
    // nobody removes.
    service.pendingOperations.insert(
        service.provider->playerLeft(trelId_, service.serverId_, service.fireAndForget(), service.worker.get()));
    if (inLobby && !ticket_.empty())
        service.pendingOperations.insert(
            service.provider->removePlayerFromGame(ticket_, service.fireAndForget(), service.worker.get()));
}

// Call with the mutex held. The display name is the first of TitleDisplayName, DisplayName and
// TrelName that qualifies. The first two are tested for type, so a missing or null one falls
// through, while an empty string still counts as a name.
void NetServicePlayer::updateFromUserInfo(const ky::Json& userInfo)
{
    trelName_ = userInfo.get("TrelName").toString("null");
    const ky::Json title = userInfo.get("TitleDisplayName");
    const ky::Json plain = userInfo.get("DisplayName");
    if (title.type() == ky::Json::TYPE_String)
        displayName_ = title.toString();
    else if (plain.type() == ky::Json::TYPE_String)
        displayName_ = plain.toString();
    else
        displayName_ = trelName_;
    setStatistics(userInfo.get("PlayerStatistics"));
}

// Replaces the whole map rather than merging, so a statistic absent from the new object
// disappears. Anything but an object leaves the map empty.
void NetServicePlayer::setStatistics(const ky::Json& value)
{
    statistics_.clear();
    if (value.type() != ky::Json::TYPE_Object)
        return;
    for (auto it = value.object_begin(); it != value.object_end(); ++it) {
        const double number = it->second.toNumber(0);
        // Truncated toward zero, and held inside 32 bits.
        const double clamped = std::clamp(number, -2147483648.0, 2147483647.0);
        // Converting NaN or an out-of-range double to int32_t is undefined, hence the clamp and
        // the self-comparison, which is false only for NaN. So 3.9 gives 3, -3.9 gives -3, 5e9
        // gives 2147483647 and NaN gives 0.
        statistics_.emplace(it->first, number == number ? int32_t(clamped) : 0);
    }
}

// --- Redemptions.

struct NetService::PendingRedeem {
    // Shared rather than borrowed from the service, so that a handle destroyed after the service
    // can still lock it.
    std::shared_ptr<std::recursive_mutex> mutex;
    std::function<void(ky::Ref<net::GSPlayerInfo>)> callback;
    ky::TaskQueue* queue = nullptr;
    net::GSProviderPendingOperation* operation = nullptr;  // valid until answered
    // The provider fills this in. The completion holds a reference to the whole struct, so the
    // storage lasts until the answer has been handled, even if the handle is gone.
    ky::Json answer;
    // Set with operation cleared, under the mutex, once the result is handled; from then on the
    // handle has nothing to cancel.
    bool answered = false;
};

// Refers to the shared redemption and never to the service, so the two may be destroyed in either
// order.
class NetService::RedeemHandle final : public OnlineServiceRequest {
public:
    explicit RedeemHandle(std::shared_ptr<PendingRedeem> redeem) : redeem(std::move(redeem)) {}
    ~RedeemHandle() override
    {
        std::lock_guard<std::recursive_mutex> guard(*redeem->mutex);
        // Cancelling does not drop the redemption: it stays in pendingRedeems until its completion
        // runs and posts the callback.
        if (!redeem->answered && redeem->operation)
            redeem->operation->cancel();
    }

private:
    std::shared_ptr<PendingRedeem> redeem;
};

NetService::NetService(net::TrelNetGameServerProvider* provider, ky::AlarmClock* alarmClock, std::string serverId,
                       int32_t port, std::string version, std::string lobbyId, ReadyCallback readyCallback,
                       ky::TaskQueue* readyQueue, bool ladder)
    : mutex(std::make_shared<std::recursive_mutex>()),
      provider(provider),
      alarmClock(alarmClock),
      serverId_(std::move(serverId)),
      port(port),
      version(std::move(version)),
      lobbyId_(std::move(lobbyId)),
      ladderMaps_(ky::Json::makeArray())
{
    // The worker must exist before the first request or alarm, since both are given it as the
    // queue to run on.
    worker = std::make_unique<vorl::WorkerThread>("NetService");
    // Held to the end of the constructor, so a result or alarm that is already running on the
    // worker waits until the members are set.
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    if (ladder) {
        maxPlayers = 2;
        // Without the lock the completion could clear pendingLadderMaps before this assignment,
        // which would then store a finished operation, and finished() would never become true.
        pendingLadderMaps = provider->fetchLadderMaps(
            ladderMapsAnswer,
            [this](net::GSProviderPendingOperation*, net::GSPResult result) {
                std::lock_guard<std::recursive_mutex> inner(*this->mutex);
                // On failure the list stays the empty array set at construction.
                if (result == net::GSPResult::Success)
                    ladderMaps_ = ladderMapsAnswer;
                // Cleared whatever the result, because finished() waits for it.
                pendingLadderMaps = nullptr;
            },
            worker.get());
    }
    ready = true;
    reportAlarm = alarmClock->alarmEvery(120, [this] { sendStatusReport(); }, *worker);
    // Readiness does not wait for the ladder maps: ladderMaps() may still return an empty array
    // when the callback runs.
    if (readyQueue)
        readyQueue->enqueue([callback = std::move(readyCallback)] {
            if (callback)
                callback(true);
        });
}

// Cancels under the lock, then waits without it, and stops the worker only when nothing is
// pending.
NetService::~NetService()
{
    {
        std::lock_guard<std::recursive_mutex> guard(*mutex);
        hardStop();
    }
    // Every cancelled request answers on the worker (the loader queues the
    // abort at once); the completions name this service, so it waits for them.
    for (;;) {
        // Must run without the mutex: the completions being waited for take it, and holding it
        // here would deadlock.
        worker->waitUntilIdle();
        {
            std::lock_guard<std::recursive_mutex> guard(*mutex);
            if (finished())
                break;
        }
        // An idle worker only shows that no answer is queued at this moment; a cancelled request
        // may still be about to queue one, so the check repeats.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The idle function set by shutdown() names this service, so it goes before the worker is
    // stopped.
    worker->setIdleFunc({});
    worker->shutdown();
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    worker.reset();
}

std::unique_ptr<OnlineServiceRequest> NetService::redeemGameTicket(
    const std::string& ticket, std::function<void(ky::Ref<net::GSPlayerInfo>)> callback, ky::TaskQueue& queue)
{
    // Held until the redemption is listed. Otherwise onRedeemResult() could look for it first, and
    // the later push_back would leave an entry that never goes away.
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    auto redeem = std::make_shared<PendingRedeem>();
    redeem->mutex = mutex;
    redeem->callback = std::move(callback);
    redeem->queue = &queue;
    redeem->operation = provider->redeemGameTicket(
        ticket, redeem->answer,
        [this, redeem, ticket](net::GSProviderPendingOperation*, net::GSPResult result) {
            onRedeemResult(redeem, ticket, result);
        },
        worker.get());
    pendingRedeems.push_back(redeem);
    return std::make_unique<RedeemHandle>(redeem);
}

// Runs on the worker for success, failure and cancel alike. Every path ends at the same enqueue,
// with a null player unless the ticket was valid and its user info could be read.
void NetService::onRedeemResult(const std::shared_ptr<PendingRedeem>& redeem, const std::string& ticket,
                                net::GSPResult result)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    ky::Ref<NetServicePlayer> player;
    if (result == net::GSPResult::Success) {
        const ky::Json& answer = redeem->answer;
        bool valid = false;
        ky::Json userInfo;
        std::string trelId;
        try {
            // A response without this field counts as an invalid ticket.
            valid = answer.get("TicketIsValid").toBool(false);
            if (valid) {
                userInfo = answer.get("UserInfo");
                const ky::Json id = userInfo.get("TrelId");
                // Without an id every such player would be "null", one record
                // and one identity for all of them.
                if (id.type() != ky::Json::TYPE_String || id.toString().empty()) {
                    KY_LOG(Error) << "RedeemTicket response has no TrelId: login refused";
                    valid = false;
                } else {
                    trelId = id.toString();
                }
            }
        } catch (const std::runtime_error& e) {
            KY_LOG(Error) << "Error parsing RedeemTicket response: " << e.what();
            KY_LOG(Error) << "Offending json: " << indented(answer);
            valid = false;
        }
        if (valid) {
            player = findOrCreatePlayer(trelId, ticket);
            try {
                player->updateFromUserInfo(userInfo);
            } catch (const std::runtime_error& e) {
                KY_LOG(Error) << "Error parsing RedeemTicket response's UserInfo: " << e.what();
                KY_LOG(Error) << "Offending json: " << indented(userInfo);
                // Drops only this login's reference. For a record just created it is the last one,
                // so destroy() runs here and locks the mutex again, which is one reason the mutex
                // is recursive.
                player = nullptr;
            }
        }
    }
    ky::Ref<net::GSPlayerInfo> shared(player.get());
    // The queued task owns a reference of its own, so the record lives until the callback has
    // received it.
    redeem->queue->enqueue([callback = redeem->callback, shared]() mutable { callback(std::move(shared)); });
    // The reference passed in is to the completion's own copy, so the redemption outlives its
    // removal from the list and can still be marked below.
    pendingRedeems.erase(std::remove(pendingRedeems.begin(), pendingRedeems.end(), redeem), pendingRedeems.end());
    redeem->answered = true;
    redeem->operation = nullptr;
}

// Call with the mutex held: it walks and extends the list. Reusing a live record lets several
// connections of one player share the same names and statistics.
ky::Ref<NetServicePlayer> NetService::findOrCreatePlayer(const std::string& trelId, const std::string& ticket)
{
    for (NetServicePlayer* p : players) {
        // The attempt fails for a record whose count has reached zero but which is still waiting
        // for the mutex in destroy(). A new record is then made, and the old one removes only
        // itself.
        if (p->trelId_ == trelId && p->tryAddRef()) {
            ky::Ref<NetServicePlayer> found(p);
            // Gives back the reference taken by tryAddRef(), since the Ref holds its own. A count
            // of 1 goes to 2, then 3, and back to 2.
            p->release();
            return found;
        }
    }
    ky::Ref<NetServicePlayer> made(new NetServicePlayer(mutex, this, trelId, ticket));
    players.push_back(made.get());
    return made;
}

// --- Status reports.

std::string NetService::gameState()
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    return state;
}

// Call with the mutex held. Once shutdown has dropped the alarm, only the flag is set, and
// onStatusReply() can still act on it.
void NetService::reportChange()
{
    statusUnsent = true;
    if (reportAlarm)
        reportAlarm->fireNow();
}

void NetService::setState(const std::string& value)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    state = value;
    reportChange();
}

void NetService::setMaxPlayers(uint32_t value)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    maxPlayers = value;
    reportChange();
}

void NetService::setTitleData(const ky::Json& value)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    titleData = value;
    reportChange();
}

void NetService::sendStatusReport()
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    // Stops an alarm callback that was already on its way when shutdown() or hardStop() cleared
    // ready.
    if (!ready)
        return;
    postStatusReport();
}

// Call with the mutex held. It does not test ready, because the final report during shutdown goes
// out after ready is cleared.
void NetService::postStatusReport()
{
    // Cleared before sending, so a change made while this report is in flight sets it again and is
    // not taken as reported.
    statusUnsent = false;
    net::GSStatusRecord status{state, serverId_, maxPlayers, titleData};
    // Starts from an empty object so that a "msg" from an earlier reply cannot be read as part of
    // this one.
    reportReply = ky::Json::makeObject();
    reportInFlight = provider->updateStatus(
        status, reportReply,
        [this](net::GSProviderPendingOperation* operation, net::GSPResult result) { onStatusReply(operation, result); },
        worker.get());
    pendingOperations.insert(reportInFlight);
}

void NetService::onStatusReply(net::GSProviderPendingOperation* operation, net::GSPResult result)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    pendingOperations.erase(operation);
    if (operation == reportInFlight)
        reportInFlight = nullptr;
    // A reply without "msg" reads as "ok", and a failed request is not examined at all.
    if (result == net::GSPResult::Success && reportReply.get("msg").toString("ok") == "please_crash") {
        // A plain-HTTP answer from afar could come from anyone on the way.
        if (provider->monitorTrusted())
            ky::fatal("The update monitor asked very nicely for us to crash.");
        KY_LOG(Warn) << "The update monitor asked for a crash over an unprotected connection: ignored";
    }
    // In normal running the alarm is rearmed whatever the result. During a clean shutdown there is
    // no alarm: if the state became "playing" while a report was in flight, that report's reply
    // sends the new one here. The old operation is erased and the new one inserted under one lock,
    // so checkShutdownDone() cannot see a gap between them.
    if (reportAlarm)
        reportAlarm->rearm();
    else if (shuttingDown && cleanShutdown && statusUnsent && result != net::GSPResult::Aborted)
        postStatusReport();  // the change that waited for this answer
}

// --- Title statistics, lobby events, ladder maps.

net::GSProviderCallback NetService::fireAndForget()
{
    // Capturing this is sound because the destructor waits until pendingOperations is empty. The
    // result is ignored; only the bookkeeping matters.
    return [this](net::GSProviderPendingOperation* operation, net::GSPResult) {
        std::lock_guard<std::recursive_mutex> guard(*mutex);
        pendingOperations.erase(operation);
    };
}

void NetService::incrementTitleStatistic(const std::string& name, int32_t value)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    pendingOperations.insert(provider->incrementTitleStatistic(name, value, fireAndForget(), worker.get()));
}

void NetService::recordLobbyEvent(const std::string& eventName)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    pendingOperations.insert(provider->recordLobbyEvent(lobbyId_, eventName, fireAndForget(), worker.get()));
}

ky::Json NetService::ladderMaps()
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    return ladderMaps_;
}

std::string NetService::lobbyId()
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    return lobbyId_;
}

// --- Statistic increments.

void NetService::queueIncrement(const std::string& trelId, const std::string& name, int32_t amount)
{
    // Call with the mutex held. The first entry arms the delay and later ones join it: entries at
    // 0 and 0.05 seconds both wait for the flush at 0.1. While a request is in flight no alarm is
    // armed, as onIncrementResult() sends what has gathered.
    incrementQueue.push_back({trelId, name, amount});
    if (!flushAlarm && !pendingIncrement)
        flushAlarm = alarmClock->alarmAfter(0.1, [this] { flushIncrements(); }, *worker);
}

void NetService::flushIncrements()
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    // A null alarm means the flush was called off, by hardStop() or by a result that already sent
    // the queue, after this callback was under way.
    if (!flushAlarm)
        return;
    // Reset first, so that a later queueIncrement() can arm a new delay.
    flushAlarm.reset();
    if (!incrementQueue.empty())
        sendIncrements();
}

// Call with the mutex held and a queue that is not empty, since it reads the front entry.
void NetService::sendIncrements()
{
    // Keeps a copy of the front player's entries for the log, should the request fail. With A+1,
    // B+2, A+3 queued, the copy holds A+1 and A+3.
    incrementsInFlight.clear();
    const std::string trelId = incrementQueue.front().trelId;
    for (const net::GSIncrement& entry : incrementQueue)
        if (entry.trelId == trelId)
            incrementsInFlight.push_back(entry);
    pendingIncrement = provider->incrementPlayerStatistics(
        incrementQueue, incrementResults,
        [this](net::GSProviderPendingOperation*, net::GSPResult result) { onIncrementResult(result); },
        worker.get());
}

void NetService::onIncrementResult(net::GSPResult result)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    pendingIncrement = nullptr;
    if (result == net::GSPResult::Success) {
        // Results are matched by id against the live records, so one for a player who has gone
        // changes nothing.
        for (const net::GSIncrementResult& r : incrementResults)
            for (NetServicePlayer* p : players)
                if (p->trelId_ == r.trelId)
                    p->setStatistics(r.statistics);
    } else {
        // Not repeated: the service may have counted them already.
        for (const net::GSIncrement& lost : incrementsInFlight)
            KY_LOG(Warn) << "Statistic increment lost (" << net::toString(result) << "): player " << lost.trelId
                         << ", " << lost.name << " " << lost.amount;
    }
    // Both lists are emptied before the next request, which is given incrementResults to fill and
    // builds incrementsInFlight anew.
    incrementResults.clear();
    incrementsInFlight.clear();
    // Entries that gathered during the request go out at once, without another delay. After
    // hardStop() the queue is empty, so the chain ends.
    if (!incrementQueue.empty()) {
        flushAlarm.reset();
        sendIncrements();
    }
}

// --- Shutdown.

void NetService::shutdown(double seconds, std::function<void(bool)> done, ky::TaskQueue* doneQueue)
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    if (shuttingDown)
        return;
    // Increments already queued keep their flush alarm and are still sent, because finished()
    // waits for the queue to empty.
    shuttingDown = true;
    shutdownDone = std::move(done);
    shutdownQueue = doneQueue;
    if (ready) {
        ready = false;
        reportAlarm.reset();
        // The service hears the last state the scripts set (a game that
        // turned "playing" just before its exit): a change not yet reported
        // goes out now, or once the report in flight is answered. The time
        // limit bounds it like any other request.
        if (statusUnsent && !reportInFlight)
            postStatusReport();
    }
    // The map list is not waited for. Cancelling it leaves cleanShutdown true, so the shutdown can
    // still end as a clean one.
    if (pendingLadderMaps)
        pendingLadderMaps->cancel();
    shutdownAlarm = alarmClock->alarmAfter(
        seconds,
        [this] {
            std::lock_guard<std::recursive_mutex> inner(*mutex);
            // checkShutdownDone() resets the alarm, so a limit that expires just as the work
            // finishes does not turn a clean end into a hard stop.
            if (shutdownAlarm)
                hardStop();
        },
        *worker);
    // Completions run on the worker, so it goes idle after the last of them and the check then
    // finds nothing pending.
    worker->setIdleFunc([this] { checkShutdownDone(); });
}

// Call with the mutex held. Queued increments count too, so a batch still waiting out its delay
// keeps the shutdown open.
bool NetService::finished() const
{
    return pendingRedeems.empty() && incrementQueue.empty() && !pendingIncrement && !pendingLadderMaps &&
           pendingOperations.empty();
}

void NetService::checkShutdownDone()
{
    std::lock_guard<std::recursive_mutex> guard(*mutex);
    // An empty shutdownDone also means the outcome was already posted, which keeps a later idle
    // call from posting it again.
    if (!shutdownDone || !finished())
        return;
    shutdownAlarm.reset();
    worker->setIdleFunc({});
    if (shutdownQueue)
        shutdownQueue->enqueue([done = std::move(shutdownDone), clean = cleanShutdown] { done(clean); });
    // A moved-from std::function has an unspecified state, so it is emptied explicitly for the
    // test above.
    shutdownDone = nullptr;
}

// Call with the mutex held. It may run twice, at the time limit and again from the destructor. It
// only asks for cancellation: the pending entries are removed by their completions, which
// finished() waits for.
void NetService::hardStop()
{
    ready = false;
    shutdownAlarm.reset();
    cleanShutdown = false;
    reportAlarm.reset();
    flushAlarm.reset();
    for (const net::GSIncrement& lost : incrementQueue)
        KY_LOG(Warn) << "Statistic increment lost (shutdown): player " << lost.trelId << ", " << lost.name << " "
                     << lost.amount;
    incrementQueue.clear();
    if (pendingIncrement)
        pendingIncrement->cancel();
    if (pendingLadderMaps)
        pendingLadderMaps->cancel();
    for (const std::shared_ptr<PendingRedeem>& r : pendingRedeems)
        if (r->operation)
            r->operation->cancel();
    // Relies on cancel() not running the completion within the call, since fireAndForget() would
    // erase from the set being walked.
    for (net::GSProviderPendingOperation* operation : pendingOperations)
        operation->cancel();
    // detach() takes the record off the list, which is what ends this loop. The records themselves
    // live on for whoever still refers to them.
    while (!players.empty())
        players.back()->detach();
}
