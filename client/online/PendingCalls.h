// The interface's calls whose answer comes later: a binding makes one,
// returns its async tag at once, and the call later answers the panel that
// asked with the script event "async_result" carrying that tag and the
// result object {"tag", "success" (only when true), "result" (the answer as
// a JSON string), "code" (the HTTP status, when there is one)}.
//
//   PendingAsyncCall     the base: a tag from the bridge for the calling
//                        panel, a place in the services' list of live calls
//   PendingHttpCall      one HTTP request; its result is the reply (success
//                        for 200 to 299), or {"Message": error} when the
//                        transfer failed; an aborted request answers nothing
//   PendingTrelNetCall   a request to the online service: base address,
//                        user agent, "X-Authorization: " with the session
//                        ticket when asked, JSON bodies; at most
//                        kMaxRunningTrelNetCalls run at once, the rest wait
//                        and start in the order they were made
//   PendingAuthenticate  a login: its reply's "SessionTicket" becomes the
//                        services' session ticket
//
// A call owns itself: it deletes itself after its result (or at once when
// cancelled before it started). The services' destructor deletes every call
// still alive, without results, and no result handler runs after that: HTTP
// results reach their call through one relay that looks the request up
// among the live calls, so a result for a call that is gone is dropped.
//
// Threads: the main thread only; HTTP results arrive as tasks on the
// main-thread queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ky/DListItem.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "net/HttpLoader.h"

namespace ky {
class TaskQueue;
}

namespace client {

class OnlineServices;

inline constexpr int32_t kMaxRunningTrelNetCalls = 8;
// The online service's title id, in bodies ("TitleId": 4) and some queries.
inline constexpr int32_t kTrelNetTitleId = 4;

// Success, as the online service's replies count it.
inline bool isHttpSuccess(int32_t status) { return status >= 200 && status <= 299; }

// {"Message": text}, and "ErrorCode" when not 0, as compact text.
std::string errorResultText(const std::string& message, int32_t errorCode = 0);

// Results of `request` go to `handler` on `queue` while the handler keeps
// the route; after stopRoutingHttpResults (which the handler calls before
// it goes) they are dropped, also those already queued. Main thread.
void routeHttpResults(const ky::Ref<net::HttpRequest>& request, net::HttpResultHandler* handler, ky::TaskQueue& queue);
void stopRoutingHttpResults(const ky::Ref<net::HttpRequest>& request);

// The header line "X-Authorization: " + ticket, sent as it is also when the
// ticket is empty.
std::string authorizationHeader(const std::string& ticket);

class PendingAsyncCall : public ky::DListItem<PendingAsyncCall> {
public:
    // Asks the bridge for a tag for the panel (0, logged, for an endpoint
    // that names none: the call still runs and its result goes nowhere) and
    // links the call at the front of the services' list.
    PendingAsyncCall(OnlineServices& services, int64_t endpoint);
    virtual ~PendingAsyncCall();
    PendingAsyncCall(const PendingAsyncCall&) = delete;
    PendingAsyncCall& operator=(const PendingAsyncCall&) = delete;

    virtual void cancel() = 0;
    // The services are going: free the call without a result and without
    // starting anything else. Default: delete it.
    virtual void abandon() { delete this; }

    uint32_t getTag() const { return tag; }

protected:
    // The result object for this call's tag, through the services' bridge.
    void deliver(std::function<void(ky::Json&)> writer);
    void complete(bool success, const std::string& result, int32_t code);
    // {"Message"} (and "ErrorCode") as "result", without "success" or "code".
    void fail(const std::string& message, int32_t errorCode = 0);

    OnlineServices& services;
    uint32_t tag = 0;
};

class PendingHttpCall : public PendingAsyncCall, public net::HttpResultHandler {
public:
    // `request` null: the services have no HTTP loader; start then fails.
    PendingHttpCall(OnlineServices& services, int64_t endpoint);
    ~PendingHttpCall() override;

    void cancel() override;
    void abandon() override;
    virtual const char* kindName() const { return "Http"; }
    virtual void start();
    bool isStarted() const { return started; }

    // Results, delivered by the relay while the call is alive.
    void httpRequestCompleted(ky::Ref<net::HttpRequest> request, ky::Ref<net::HttpResponse> response) override;
    void httpRequestFailed(ky::Ref<net::HttpRequest> request, std::string errorText) override;
    void httpRequestAborted(ky::Ref<net::HttpRequest> request) override;

protected:
    // Sets the relay as the request's handler on the main-thread queue.
    void routeResults();
    // Fails the call on the main thread soon (never inside the binding that
    // made it): {"Message": message}, then deletes it. A cancel meanwhile
    // drops the result.
    void failSoon(const std::string& message, int32_t errorCode = 0);

    ky::Ref<net::HttpRequest> request;
    bool started = false;
    bool failing = false;    // failSoon's task will end the call
    bool cancelled = false;  // while failing
};

class PendingTrelNetCall : public PendingHttpCall {
public:
    // `path` begins with "/" and may carry a query; `body` is posted as
    // "application/json" when `postJson` (possibly empty). A service without
    // an address, an address that may not carry tickets, or a path that
    // does not begin with "/" or holds a CR or LF fails the call with
    // {"Message"} before anything is sent.
    PendingTrelNetCall(OnlineServices& services, int64_t endpoint, bool postJson, ky::StringRange path,
                       ky::StringRange body, bool authorize);
    // Gives up its running slot and starts the oldest waiting call, or
    // leaves the waiting list.
    ~PendingTrelNetCall() override;

    const char* kindName() const override { return "TrelNet"; }
    void start() override;
    void cancel() override;
};

class PendingAuthenticate : public PendingTrelNetCall {
public:
    using PendingTrelNetCall::PendingTrelNetCall;
    void httpRequestCompleted(ky::Ref<net::HttpRequest> request, ky::Ref<net::HttpResponse> response) override;
};

}  // namespace client
