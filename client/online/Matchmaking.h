// The one-against-one ladder's matchmaking ("Ladder1v1"), its own service
// apart from the online service:
//
//   MatchmakingManager     the player's queue session and its poll: one
//                          "/Message/GetMessages" request in flight while
//                          queued, every message the service queues for the
//                          player forwarded to the panels as
//                          {"message_type": "matchmaking_message", "payload"}
//   PendingMatchmakingCall the player's actions ("Begin", "Confirm",
//                          "Decline", "End") to "/MM/Matchmake", answered as
//                          async results
//
// A session ends on one of six message codes ("AddFailed", "Removed",
// "ConfirmFailed", "Declined", "CreateGameFailed", "StartGame"), after
// three failed polls in a row, or when its poll is cancelled: the panels
// then get {"message_type": "matchmaking_error", "error": text}.
//
// Polls start at least kMinPollInterval seconds apart: a service that
// answers at once must not make the client spin.
//
// Threads: the main thread; results come through the main-thread queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/online/PendingCalls.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "net/HttpLoader.h"

namespace ky {
class IntervalAlarm;
}

namespace client {

class OnlineServices;

inline constexpr const char kLadderGameType[] = "Ladder1v1";
inline constexpr double kMinPollInterval = 1.0;  // seconds between poll starts
inline constexpr int32_t kPollRetries = 2;       // failed polls retried at once

// "Ladder1v1", or prefix + ":Ladder1v1".
std::string ladderGameType(const std::string& prefix);
// The 32-bit xorshift step (13, 17, 5); returns the new state.
uint32_t xorshift32(uint32_t& state);
// Whether a message code ends the queue session.
bool endsMatchmakingSession(const std::string& code);

class PendingMatchmakingCall final : public PendingHttpCall {
public:
    // Posts `body` to the matchmaking service + path at once (not counted
    // against the online service's eight). `onDone` runs on the main thread
    // when the request fails or is aborted; it does not after a reply.
    PendingMatchmakingCall(OnlineServices& services, int64_t endpoint, const std::string& path,
                           const std::string& body, std::function<void()> onDone);

    const char* kindName() const override { return "Matchmaking"; }
    void httpRequestFailed(ky::Ref<net::HttpRequest> request, std::string errorText) override;
    void httpRequestAborted(ky::Ref<net::HttpRequest> request) override;

private:
    void queueDone();
    std::function<void()> onDone;
};

class MatchmakingManager final : public net::HttpResultHandler {
public:
    explicit MatchmakingManager(OnlineServices& services);
    ~MatchmakingManager() override;
    MatchmakingManager(const MatchmakingManager&) = delete;
    MatchmakingManager& operator=(const MatchmakingManager&) = delete;

    // The bindings: each returns the tag of the action it sends.
    uint32_t begin(int64_t endpoint, const std::string& trelId, const std::string& region, const std::string& prefix);
    uint32_t confirm(int64_t endpoint, const std::string& gameId);
    uint32_t decline(int64_t endpoint, const std::string& gameId);
    uint32_t end(int64_t endpoint);

    void stopPolling();
    bool isPolling() const { return polling; }
    bool isPollInFlight() const { return bool(pollRequest); }
    int32_t getSessionId() const { return sessionId; }
    int32_t getAckId() const { return ackId; }
    const std::string& getGameType() const { return gameType; }

    // The session ids' random state, seeded from the time at construction
    // (never 0).
    uint32_t randomState;

    // Poll results, through the relay while the request is the current poll.
    void httpRequestCompleted(ky::Ref<net::HttpRequest> request, ky::Ref<net::HttpResponse> response) override;
    void httpRequestFailed(ky::Ref<net::HttpRequest> request, std::string errorText) override;
    void httpRequestAborted(ky::Ref<net::HttpRequest> request) override;

private:
    PendingMatchmakingCall* sendAction(int64_t endpoint, const char* action, const std::string& gameId, bool endCallback);
    ky::Json fingerprint() const;
    // The next poll, now or once kMinPollInterval has passed since the last start.
    void schedulePoll();
    void poll();
    void releasePoll();
    void retryOrReport(const std::string& error);
    void reportError(const std::string& error);

    OnlineServices& services;
    std::shared_ptr<MatchmakingManager*> self;  // cleared by the destructor; late callbacks check it
    ky::Ref<net::HttpRequest> pollRequest;
    std::unique_ptr<ky::IntervalAlarm> pollAlarm;  // a poll waiting for its interval
    bool polling = false;  // queued: one poll in flight or waiting for its interval
    double lastPollStart = -1e300;
    std::string trelId, gameType, region;
    int32_t sessionId = -1;
    int32_t ackId = 0;
    int32_t retries = 0;
};

}  // namespace client
