/*
 * Runs a ladder matchmaking session over HTTP in two strands: single action calls (Begin, Confirm,
 * Decline, End) and one repeated poll that brings the service's messages to the interface. begin()
 * picks a session id and starts the poll; a good reply has its messages forwarded, moves ackId on
 * and schedules the next poll. Failed polls draw on a retry budget, and a session-ending message
 * or a final error stops the loop through reportError(). The manager's delayed callbacks hold a
 * weak pointer to the `self` cell, so they do nothing once the manager is gone.
 */
#include "client/online/Matchmaking.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "client/online/OnlineServices.h"
#include "client/online/ServiceUrls.h"
#include "client/ui/UIBridge.h"
#include "ky/AlarmClock.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "ky/WhenHandle.h"

namespace client {

// An empty prefix adds no colon; "abc" gives "abc:" followed by kLadderGameType.
std::string ladderGameType(const std::string& prefix)
{
    return prefix.empty() ? std::string(kLadderGameType) : prefix + ":" + kLadderGameType;
}

// Advances the caller's state in place and returns it, so state 1 becomes 270369. A nonzero state
// never reaches 0.
uint32_t xorshift32(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Exact, case-sensitive match. "StartGame" is in the list too: a game that starts ends the polling
// just as a removal does.
bool endsMatchmakingSession(const std::string& code)
{
    static const char* const kEnding[] = {"AddFailed", "Removed", "ConfirmFailed", "Declined", "CreateGameFailed",
                                          "StartGame"};
    for (const char* e : kEnding)
        if (code == e)
            return true;
    return false;
}

namespace {

// The matchmaking service's base address, or why there is none to use.
std::string matchmakingBase(OnlineServices& services, std::string& why)
{
    const std::string base = services.host().matchmakingUrl ? services.host().matchmakingUrl() : std::string();
    if (base.empty())
        why = kNoMatchmakingMessage;
    else if (const char* refusal = serviceUrlRefusal(base))
        why = "refused service address " + base + ": " + refusal;
    // `why` doubles as the failure flag, so callers must pass it in empty.
    return why.empty() ? base : std::string();
}

std::string userAgent(OnlineServices& services)
{
    return services.host().userAgentHeader ? services.host().userAgentHeader("Matchmaking") : std::string();
}

}  // namespace

// --- PendingMatchmakingCall ---------------------------------------------------

PendingMatchmakingCall::PendingMatchmakingCall(OnlineServices& services, int64_t endpoint, const std::string& path,
                                               const std::string& body, std::function<void()> onDone)
    : PendingHttpCall(services, endpoint), onDone(std::move(onDone))
{
    std::string why;
    const std::string base = matchmakingBase(services, why);
    // Checked last, so a missing loader replaces any complaint about the address.
    if (!request)
        why = "No HTTP loader: the client's set-up has not made it";
    if (!why.empty()) {
        KY_LOG(Warn) << "Matchmaking call " << path << " not sent: " << why;
        // The completion callback is owed even when nothing is sent.
        queueDone();
        failSoon(why);
        return;
    }
    request->setPostData(body, "application/json");
    routeResults();
    request->setUrl(base + path);
    const std::string agent = userAgent(services);
    if (!agent.empty())
        request->addHeader(agent);
    start();
}

void PendingMatchmakingCall::queueDone()
{
    if (onDone)
        services.post(onDone);
}

// onDone is posted before the base handler runs and no member is touched afterwards, which leaves
// the base free to finish the call.
void PendingMatchmakingCall::httpRequestFailed(ky::Ref<net::HttpRequest> request, std::string errorText)
{
    queueDone();
    PendingHttpCall::httpRequestFailed(request, std::move(errorText));
}

void PendingMatchmakingCall::httpRequestAborted(ky::Ref<net::HttpRequest> request)
{
    queueDone();
    PendingHttpCall::httpRequestAborted(request);
}

// --- MatchmakingManager -------------------------------------------------------

MatchmakingManager::MatchmakingManager(OnlineServices& services)
    : randomState(uint32_t(uint64_t(std::time(nullptr)) * 2463534242u)),
      services(services),
      self(std::make_shared<MatchmakingManager*>(this))
{
    // Only the low 32 bits of the product are kept, so a clock reading of 0 or 2147483648 would
    // seed with 0.
    if (randomState == 0)
        randomState = 1;  // xorshift stays at 0 forever
}

MatchmakingManager::~MatchmakingManager()
{
    *self = nullptr;
    // The cell is already null here, so a callback that still locks it finds no manager. The alarm
    // and the poll's routing must go as well, because the poll's results are routed to this object
    // directly.
    pollAlarm.reset();
    releasePoll();
}

// Without a host hook, or when it yields null, the request carries an empty object instead of
// null.
ky::Json MatchmakingManager::fingerprint() const
{
    ky::Json print = services.host().fingerprint ? services.host().fingerprint() : ky::Json();
    return print.isNull() ? ky::Json::makeObject() : print;
}

// Builds the body from the members as they are now, so callers must send before they change
// session fields. The manager does not keep the returned call; its callers read the tag at once.
PendingMatchmakingCall* MatchmakingManager::sendAction(int64_t endpoint, const char* action, const std::string& gameId,
                                                       bool endCallback)
{
    ky::Json body = ky::Json::makeObject();
    body.set("MessageType", action);
    body.set("TrelId", trelId);
    body.set("SessionId", sessionId);
    if (!gameId.empty())
        body.set("GameId", gameId);
    if (!services.sessionTicket.empty())
        body.set("TrelNetSessionTicket", services.sessionTicket);
    body.set("GameType", gameType);
    body.set("Version", services.host().clientVersion);
    body.set("Practice", false);
    body.set("Region", region);
    body.set("Fingerprint", fingerprint());
    std::function<void()> done;
    if (endCallback) {
        std::weak_ptr<MatchmakingManager*> cell = self;
        done = [cell] {
            const std::shared_ptr<MatchmakingManager*> held = cell.lock();
            if (!held || !*held)
                return;  // the manager is gone
            (*held)->stopPolling();
            (*held)->sessionId = -1;
        };
    }
    return new PendingMatchmakingCall(services, endpoint, "/MM/Matchmake", body.toString("null"), std::move(done));
}

uint32_t MatchmakingManager::begin(int64_t endpoint, const std::string& newTrelId, const std::string& newRegion,
                                   const std::string& prefix)
{
    stopPolling();
    // -1 means no session, while 0 is a valid id. The End has to go out before the assignments
    // below replace the id and player it names.
    if (sessionId >= 0) {
        sendAction(endpoint, "End", "", true);
        sessionId = -1;
    }
    trelId = newTrelId;
    gameType = ladderGameType(prefix);
    region = newRegion;
    // The remainder lies in 0 to 2147483646, so it fits int32_t and can never be mistaken for -1:
    // 0x80000000, for example, gives 1.
    sessionId = int32_t(xorshift32(randomState) % 0x7FFFFFFFu);
    ackId = 0;
    retries = kPollRetries;
    polling = true;
    lastPollStart = -1e300;  // a new session polls at once
    // May poll before returning. If the address is unusable, the error is reported right here and
    // polling stops; the Begin below still yields a tag and fails by its own path.
    schedulePoll();
    return sendAction(endpoint, "Begin", "", false)->getTag();
}

uint32_t MatchmakingManager::confirm(int64_t endpoint, const std::string& gameId)
{
    return sendAction(endpoint, "Confirm", gameId, false)->getTag();
}

uint32_t MatchmakingManager::decline(int64_t endpoint, const std::string& gameId)
{
    return sendAction(endpoint, "Decline", gameId, false)->getTag();
}

uint32_t MatchmakingManager::end(int64_t endpoint)
{
    // Sent before the reset so that End names the session being left. A later begin() then sees -1
    // and sends no second End.
    const uint32_t tag = sendAction(endpoint, "End", "", false)->getTag();
    sessionId = -1;  // the poll runs on, with "SessionId": -1
    return tag;
}

void MatchmakingManager::schedulePoll()
{
    pollAlarm.reset();
    ky::AlarmClock* clock = services.host().alarmClock;
    // The interval counts from the start of the previous poll, not its reply. With an interval of
    // 5, a poll begun at 100 and answered at 102 waits 3 more; one answered at 107 is followed at
    // once. Without a clock there is no spacing.
    const double wait = clock ? lastPollStart + kMinPollInterval - clock->now() : 0;
    if (!clock || wait <= 0) {
        poll();
        return;
    }
    std::weak_ptr<MatchmakingManager*> cell = self;
    pollAlarm = clock->alarmAfter(
        wait,
        [cell] {
            const std::shared_ptr<MatchmakingManager*> held = cell.lock();
            // `polling` alone is not enough: stopPolling() and then begin() set it again, while
            // the empty pollAlarm still turns away a task queued by the dropped alarm.
            if (held && *held && (*held)->polling && (*held)->pollAlarm) {
                (*held)->pollAlarm.reset();
                (*held)->poll();
            }
        },
        services.mainThreadQueue());
}

void MatchmakingManager::poll()
{
    releasePoll();
    std::string why;
    const std::string base = matchmakingBase(services, why);
    net::HttpLoader* loader = services.httpLoader();
    if (!loader)
        why = "No HTTP loader: the client's set-up has not made it";
    if (!why.empty()) {
        // A set-up problem is reported at once and uses up no retries.
        reportError(why);
        return;
    }
    if (ky::AlarmClock* clock = services.host().alarmClock)
        lastPollStart = clock->now();
    ky::Json body = ky::Json::makeObject();
    body.set("TrelId", trelId);
    body.set("SessionId", sessionId);
    body.set("AckId", ackId);
    body.set("GameType", gameType);
    body.set("Region", region);
    body.set("Version", services.host().clientVersion);
    body.set("Practice", false);
    body.set("Fingerprint", fingerprint());
    pollRequest = loader->createRequest();
    pollRequest->setUrl(base + "/Message/GetMessages");
    pollRequest->setPostData(body.toString("null"), "application/json");
    const std::string agent = userAgent(services);
    if (!agent.empty())
        pollRequest->addHeader(agent);
    routeHttpResults(pollRequest, this, services.mainThreadQueue());
    pollRequest->start();
}

// Only detaches the request; it does not cancel it. Also called with no request held, as on the
// first poll.
void MatchmakingManager::releasePoll()
{
    // Its results, already queued or not, find no handler from here on.
    stopRoutingHttpResults(pollRequest);
    pollRequest = nullptr;
}

// cancel() needs the pointer that releasePoll() clears. Releasing afterwards drops the abort, so a
// deliberate stop does not reach the interface as "Cancelled".
void MatchmakingManager::stopPolling()
{
    polling = false;
    pollAlarm.reset();
    if (pollRequest)
        pollRequest->cancel();
    releasePoll();
}

// Leaves sessionId alone, so after a failed poll the next begin() still sends End for the old
// session.
void MatchmakingManager::reportError(const std::string& error)
{
    ky::Json message = makeUIMessage("matchmaking_error");
    message.set("error", error);
    if (UIBridge* bridge = services.bridge())
        bridge->sendJsonMessage(message);
    stopPolling();
}

// Counts failures in a row: with a budget of 2, the first two poll again and the third is
// reported. Only a good reply or begin() refills it.
void MatchmakingManager::retryOrReport(const std::string& error)
{
    if (retries < 1) {
        reportError(error);
        return;
    }
    --retries;
    schedulePoll();
}

void MatchmakingManager::httpRequestCompleted(ky::Ref<net::HttpRequest>, ky::Ref<net::HttpResponse> response)
{
    releasePoll();
    const int32_t status = response->status();
    if (!isHttpSuccess(status)) {
        retryOrReport("HTTP status " + std::to_string(status));
        return;
    }
    // A body that does not parse leaves this null, which the object check below turns into a
    // retry.
    ky::Json reply;
    try {
        reply = ky::Json::parse(response->bodyText());
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Error parsing message payload: " << e.what();
    }
    if (reply.type() != ky::Json::TYPE_Object) {
        retryOrReport("Invalid payload");
        return;
    }
    // A reply without "Messages" counts as an empty, successful poll.
    const ky::Json messages = reply.get("Messages", ky::Json::makeArray());
    if (messages.type() != ky::Json::TYPE_Array) {
        retryOrReport("Invalid messages data");
        return;
    }
    bool ended = false;
    UIBridge* bridge = services.bridge();
    for (uint64_t i = 0; i < messages.size(); ++i) {
        const ky::Json m = messages.at(i);
        ky::Json out = makeUIMessage("matchmaking_message");
        out.set("payload", m);
        if (bridge)
            bridge->sendJsonMessage(out);
        // Latched instead of leaving the loop, so messages after the ending one are still
        // forwarded.
        ended = ended || endsMatchmakingSession(m.get("MessageCodeString").toString());
        // A leading decimal integer within 32 bits; anything else keeps the last id.
        const std::string id = m.get("MessageId", ky::Json("0")).toString("0");
        // strtoll sets errno on overflow but never clears it; a stale value would reject a good
        // id.
        errno = 0;
        char* stop = nullptr;
        const long long value = std::strtoll(id.c_str(), &stop, 10);
        // "12ab" gives 12, while "abc" and "3000000000" are ignored. The last usable id in the
        // array wins, not the largest.
        if (stop != id.c_str() && errno == 0 && value >= INT32_MIN && value <= INT32_MAX)
            ackId = int32_t(value);
    }
    if (ended) {
        // The session is already over on the service's side, so the next begin() must not send End
        // for it.
        sessionId = -1;
        reportError("Removed from queue");
        return;
    }
    retries = kPollRetries;
    schedulePoll();
}

// Transport failures share the retry budget with bad statuses and bad payloads.
void MatchmakingManager::httpRequestFailed(ky::Ref<net::HttpRequest>, std::string errorText)
{
    releasePoll();
    retryOrReport(errorText);
}

// An abort is final and is not retried.
void MatchmakingManager::httpRequestAborted(ky::Ref<net::HttpRequest>)
{
    releasePoll();
    reportError("Cancelled");
}

}  // namespace client
