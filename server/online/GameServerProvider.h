// The game-server provider: the server's client of the online service's REST
// interface for game servers. Each operation builds one HTTP request through
// the loader, starts it and returns at once an operation the caller may
// cancel; its outcome reaches the caller's callback once, on the queue the
// caller named, after any answer was written into the caller's value.
//
// What reaches the log: the request number, method and address (a redeem's
// address without its ticket), the bodies sent and received. Header lines
// (the secret, a player's ticket) never do. Every query value is
// percent-encoded, so a value holding "&" or "=" stays one value.
//
// Threads: any thread may call; the only shared state is the request counter,
// which is atomic. Results arrive on the caller's queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ky/Json.h"

namespace ky {
class TaskQueue;
}

namespace net {

class HttpLoader;

enum class GSPResult : int32_t {
    Success = 0,        // completed with a 2xx answer that was accepted
    RequestFailed = 1,  // no connection, time-out, transport error
    Unauthorized = 2,   // HTTP 401
    BadResponse = 3,    // any other status outside 200..299, or an unreadable answer
    Aborted = 4,        // cancelled
};

const char* toString(GSPResult result);

// An operation in flight. It owns itself and is gone once its callback has
// returned; until then cancel makes the callback run with Aborted (unless the
// answer is already on its way).
class GSProviderPendingOperation {
public:
    virtual ~GSProviderPendingOperation() = default;
    virtual void cancel() = 0;
};

using GSProviderCallback = std::function<void(GSProviderPendingOperation*, GSPResult)>;

struct GSStatusRecord {
    std::string state;
    std::string serverId;
    uint32_t maxPlayers = 1;
    ky::Json titleData;  // null: not sent
};

struct GSIncrement {
    std::string trelId;
    std::string name;
    int32_t amount = 0;
};

struct GSIncrementResult {
    std::string trelId;
    ky::Json statistics;
};

class TrelNetGameServerProvider {
public:
    virtual ~TrelNetGameServerProvider() = default;
    virtual GSProviderPendingOperation* updateStatus(const GSStatusRecord& status, ky::Json& answer,
                                                     GSProviderCallback callback, ky::TaskQueue* queue) = 0;
    virtual GSProviderPendingOperation* redeemGameTicket(const std::string& ticket, ky::Json& answer,
                                                         GSProviderCallback callback, ky::TaskQueue* queue) = 0;
    virtual GSProviderPendingOperation* matchStarted(const std::string& serverId, const std::string& gameMode,
                                                     std::string& lobbyId, GSProviderCallback callback,
                                                     ky::TaskQueue* queue) = 0;
    // Takes out of `increments` every entry of the first entry's player and
    // sends them as one request; the others keep their order.
    virtual GSProviderPendingOperation* incrementPlayerStatistics(std::vector<GSIncrement>& increments,
                                                                  std::vector<GSIncrementResult>& results,
                                                                  GSProviderCallback callback,
                                                                  ky::TaskQueue* queue) = 0;
    virtual GSProviderPendingOperation* incrementTitleStatistic(const std::string& name, int32_t value,
                                                                GSProviderCallback callback,
                                                                ky::TaskQueue* queue) = 0;
    virtual GSProviderPendingOperation* recordLobbyEvent(const std::string& lobbyId, const std::string& eventName,
                                                         GSProviderCallback callback, ky::TaskQueue* queue) = 0;
    virtual GSProviderPendingOperation* playerLeft(const std::string& trelId, const std::string& serverId,
                                                   GSProviderCallback callback, ky::TaskQueue* queue) = 0;
    virtual GSProviderPendingOperation* removePlayerFromGame(const std::string& ticket, GSProviderCallback callback,
                                                             ky::TaskQueue* queue) = 0;
    virtual GSProviderPendingOperation* fetchLadderMaps(ky::Json& answer, GSProviderCallback callback,
                                                        ky::TaskQueue* queue) = 0;
    // Whether the monitor's answers may end the process: only a monitor
    // reached over HTTPS or on this machine may.
    virtual bool monitorTrusted() const = 0;
};

class HttpTrelNetGameServerProvider final : public TrelNetGameServerProvider {
public:
    // Each base address gets a "/" unless it ends with one. An empty secret
    // sends no "X-SecretKey" header.
    HttpTrelNetGameServerProvider(HttpLoader* loader, std::string monitorAddress, std::string serviceAddress,
                                  const std::string& secret, std::string ladderMapsAddress);
    ~HttpTrelNetGameServerProvider() override;

    GSProviderPendingOperation* updateStatus(const GSStatusRecord& status, ky::Json& answer,
                                             GSProviderCallback callback, ky::TaskQueue* queue) override;
    GSProviderPendingOperation* redeemGameTicket(const std::string& ticket, ky::Json& answer,
                                                 GSProviderCallback callback, ky::TaskQueue* queue) override;
    GSProviderPendingOperation* matchStarted(const std::string& serverId, const std::string& gameMode,
                                             std::string& lobbyId, GSProviderCallback callback,
                                             ky::TaskQueue* queue) override;
    GSProviderPendingOperation* incrementPlayerStatistics(std::vector<GSIncrement>& increments,
                                                          std::vector<GSIncrementResult>& results,
                                                          GSProviderCallback callback, ky::TaskQueue* queue) override;
    GSProviderPendingOperation* incrementTitleStatistic(const std::string& name, int32_t value,
                                                        GSProviderCallback callback, ky::TaskQueue* queue) override;
    GSProviderPendingOperation* recordLobbyEvent(const std::string& lobbyId, const std::string& eventName,
                                                 GSProviderCallback callback, ky::TaskQueue* queue) override;
    GSProviderPendingOperation* playerLeft(const std::string& trelId, const std::string& serverId,
                                           GSProviderCallback callback, ky::TaskQueue* queue) override;
    GSProviderPendingOperation* removePlayerFromGame(const std::string& ticket, GSProviderCallback callback,
                                                     ky::TaskQueue* queue) override;
    GSProviderPendingOperation* fetchLadderMaps(ky::Json& answer, GSProviderCallback callback,
                                                ky::TaskQueue* queue) override;

    bool monitorTrusted() const override;

    // Every byte but RFC 3986's unreserved ones as "%" and two hex digits.
    static std::string queryValue(const std::string& text);
    // An "https://" address, or "http://" to 127.0.0.1, localhost or [::1].
    static bool trustedAddress(const std::string& address);

    const std::string& monitorBase() const { return monitorBase_; }
    const std::string& serviceBase() const { return serviceBase_; }

private:
    class Operation;
    class JsonOperation;
    class MatchStartedOperation;
    class IncrementOperation;

    struct Request {
        const char* method;  // "POST" or "GET"
        std::string url;
        std::string loggedUrl;  // empty: the url
        std::string body;
        const char* contentType = "";
        float timeout = 10;
        std::string header;  // one extra line, or empty
    };
    GSProviderPendingOperation* launch(const Request& request, Operation* operation, ky::TaskQueue* queue);

    HttpLoader* loader;
    std::string monitorBase_;
    std::string serviceBase_;
    std::string secretHeader;
    std::string ladderMapsUrl;
    std::atomic<int32_t> nextRequestNumber{0};
};

}  // namespace net
