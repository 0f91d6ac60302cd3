#include "client/online/PendingCalls.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "client/online/OnlineServices.h"
#include "client/online/ServiceUrls.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"

namespace client {

namespace {

// The one handler every call's request reports to. It lives for the whole
// run (results may still be queued when a call, or the game, is gone) and
// forwards a result to the live call that owns the request; a request
// without a live call is dropped. Main thread only, like the calls.
class HttpCallRelay final : public net::HttpResultHandler {
public:
    static HttpCallRelay& get()
    {
        static HttpCallRelay* relay = new HttpCallRelay;  // never freed: queued results may name it
        return *relay;
    }
    void add(net::HttpRequest* request, net::HttpResultHandler* handler) { calls[request] = handler; }
    void remove(net::HttpRequest* request) { calls.erase(request); }

    void httpRequestCompleted(ky::Ref<net::HttpRequest> request, ky::Ref<net::HttpResponse> response) override
    {
        if (net::HttpResultHandler* call = find(request.get()))
            call->httpRequestCompleted(request, response);
    }
    void httpRequestFailed(ky::Ref<net::HttpRequest> request, std::string errorText) override
    {
        if (net::HttpResultHandler* call = find(request.get()))
            call->httpRequestFailed(request, std::move(errorText));
    }
    void httpRequestAborted(ky::Ref<net::HttpRequest> request) override
    {
        if (net::HttpResultHandler* call = find(request.get()))
            call->httpRequestAborted(request);
    }

private:
    net::HttpResultHandler* find(net::HttpRequest* request)
    {
        auto found = calls.find(request);
        return found == calls.end() ? nullptr : found->second;
    }
    // A handler holds its request, so no two live entries share an address.
    std::unordered_map<net::HttpRequest*, net::HttpResultHandler*> calls;
};

}  // namespace

void routeHttpResults(const ky::Ref<net::HttpRequest>& request, net::HttpResultHandler* handler,
                      ky::TaskQueue& queue)
{
    HttpCallRelay::get().add(request.get(), handler);
    request->setResultHandler(&HttpCallRelay::get(), &queue);
}

void stopRoutingHttpResults(const ky::Ref<net::HttpRequest>& request)
{
    if (request)
        HttpCallRelay::get().remove(request.get());
}

std::string errorResultText(const std::string& message, int32_t errorCode)
{
    ky::Json error = ky::Json::makeObject();
    if (errorCode != 0)
        error.set("ErrorCode", errorCode);
    error.set("Message", message);
    return error.toString("null");
}

// --- PendingAsyncCall ------------------------------------------------------

PendingAsyncCall::PendingAsyncCall(OnlineServices& services, int64_t endpoint) : services(services)
{
    // Without a bridge (before the game's set-up made it) the tag is 0 and
    // the result goes nowhere.
    if (UIBridge* bridge = services.bridge())
        tag = bridge->requestAsyncTag(endpoint);
    insertBefore(services.pendingCalls.nextItem());
}

PendingAsyncCall::~PendingAsyncCall() { unlink(); }

void PendingAsyncCall::deliver(std::function<void(ky::Json&)> writer)
{
    if (UIBridge* bridge = services.bridge())
        bridge->deliverAsyncResult(tag, std::move(writer));
}

void PendingAsyncCall::complete(bool success, const std::string& result, int32_t code)
{
    deliver([success, result, code](ky::Json& out) {
        if (success)
            out.set("success", true);
        out.set("result", result);
        out.set("code", code);
    });
}

void PendingAsyncCall::fail(const std::string& message, int32_t errorCode)
{
    const std::string text = errorResultText(message, errorCode);
    deliver([text](ky::Json& out) { out.set("result", text); });
}

// --- PendingHttpCall -------------------------------------------------------

PendingHttpCall::PendingHttpCall(OnlineServices& services, int64_t endpoint) : PendingAsyncCall(services, endpoint)
{
    if (net::HttpLoader* loader = services.httpLoader())
        request = loader->createRequest();
}

PendingHttpCall::~PendingHttpCall()
{
    stopRoutingHttpResults(request);
}

void PendingHttpCall::routeResults()
{
    if (request)
        routeHttpResults(request, this, services.mainThreadQueue());
}

void PendingHttpCall::start()
{
    started = true;
    if (!request) {
        failSoon("No HTTP loader: the client's set-up has not made it");
        return;
    }
    try {
        request->start();
    } catch (const std::exception& e) {
        failSoon(e.what());
    }
}

void PendingHttpCall::cancel()
{
    if (failing) {
        cancelled = true;  // its task deletes it, without a result
        return;
    }
    if (!started) {
        delete this;
        return;
    }
    request->cancel();  // ends through httpRequestAborted
}

void PendingHttpCall::abandon()
{
    if (request && started)
        request->cancel();  // its abort finds no call, and is dropped
    delete this;
}

void PendingHttpCall::failSoon(const std::string& message, int32_t errorCode)
{
    failing = true;
    services.post([this, message, errorCode] {
        if (!cancelled)
            fail(message, errorCode);
        delete this;
    });
}

void PendingHttpCall::httpRequestCompleted(ky::Ref<net::HttpRequest>, ky::Ref<net::HttpResponse> response)
{
    const int32_t status = response->status();
    complete(isHttpSuccess(status), response->bodyText(), status);
    delete this;
}

void PendingHttpCall::httpRequestFailed(ky::Ref<net::HttpRequest>, std::string errorText)
{
    fail(errorText);
    delete this;
}

void PendingHttpCall::httpRequestAborted(ky::Ref<net::HttpRequest>) { delete this; }

// --- PendingTrelNetCall ----------------------------------------------------

namespace {

// Null when a path may follow the base address, else why not. A path that
// does not begin with "/" would run into the host name, and a CR or LF
// would split the request line: either could send the ticket elsewhere.
}  // namespace

std::string authorizationHeader(const std::string& ticket)
{
    // The HTTP loader drops a header whose value is empty ("Name:" or
    // "Name: "); "Name;" is its way to send one with nothing after the colon.
    if (ticket.empty())
        return "X-Authorization;";
    return "X-Authorization: " + ticket;
}

namespace {

const char* trelNetPathRefusal(ky::StringRange path)
{
    if (path.empty() || *path.begin() != '/')
        return "the service path must begin with \"/\"";
    for (const char* p = path.begin(); p != path.end(); ++p)
        if (*p == '\r' || *p == '\n' || *p == '\0')
            return "the service path holds a line break or a NUL";
    return nullptr;
}

}  // namespace

PendingTrelNetCall::PendingTrelNetCall(OnlineServices& services, int64_t endpoint, bool postJson,
                                       ky::StringRange path, ky::StringRange body, bool authorize)
    : PendingHttpCall(services, endpoint)
{
    const std::string base = services.trelNetUrl();
    const char* refusal = nullptr;
    std::string why;
    if (base.empty()) {
        why = kNoServiceMessage;
    } else if ((refusal = serviceUrlRefusal(base))) {
        why = std::string("refused service address ") + base + ": " + refusal;
    } else if ((refusal = trelNetPathRefusal(path))) {
        why = refusal;
    } else if (!request) {
        why = "No HTTP loader: the client's set-up has not made it";
    }
    if (!why.empty()) {
        KY_LOG(Warn) << "TrelNet call " << path.toString().substr(0, 200) << " not sent: " << why;
        failSoon(why);
        return;
    }
    if (postJson)
        request->setPostData(body, "application/json");
    routeResults();
    request->setUrl(base + path.toString());
    if (authorize)
        request->addHeader(authorizationHeader(services.sessionTicket));
    if (services.host().userAgentHeader)
        request->addHeader(services.host().userAgentHeader(services.host().runningUnderSteam ? "Steam" : "TrelNet"));
    if (services.runningTrelNetCalls < kMaxRunningTrelNetCalls)
        start();
    else
        services.waitingTrelNetCalls.push_back(this);
}

PendingTrelNetCall::~PendingTrelNetCall()
{
    auto& waiting = services.waitingTrelNetCalls;
    if (started) {
        --services.runningTrelNetCalls;
        // Successors start from inside the finished call's destruction, in
        // the order they were made; not while the services go.
        if (!waiting.empty() && !services.isShuttingDown()) {
            PendingTrelNetCall* next = waiting.front();
            waiting.pop_front();
            next->start();
        }
    } else {
        waiting.erase(std::remove(waiting.begin(), waiting.end(), this), waiting.end());
    }
}

void PendingTrelNetCall::start()
{
    ++services.runningTrelNetCalls;
    PendingHttpCall::start();
}

void PendingTrelNetCall::cancel() { PendingHttpCall::cancel(); }

// --- PendingAuthenticate ---------------------------------------------------

void PendingAuthenticate::httpRequestCompleted(ky::Ref<net::HttpRequest>, ky::Ref<net::HttpResponse> response)
{
    const int32_t status = response->status();
    const std::string body = response->bodyText();
    std::string text;
    bool success = false;
    try {
        if (!isHttpSuccess(status)) {
            if (services.host().commandLineTicket && services.host().commandLineTicket())
                text = errorResultText("Ticket authorization failure", -5);
            else
                text = ky::Json::parse(body).toString("null");
        } else {
            ky::Json reply = ky::Json::parse(body);
            const ky::Json ticket = reply.get("SessionTicket");
            if (!ticket.isNull())
                services.sessionTicket = ticket.toString();
            else if (reply.type() == ky::Json::TYPE_Object)
                reply.set("SessionTicket", services.sessionTicket);
            text = reply.toString("null");
            success = true;
        }
    } catch (const std::exception& e) {
        text = errorResultText(e.what(), -3);
        success = false;
    }
    complete(success, text, status);
    delete this;
}

}  // namespace client
