/*
 * Carries one login from ticket to stored session through steps that run at different times. The
 * constructor queues requestTicket, which checks the address, gets the ticket and prepares the
 * request; onStoreCallback starts that request once the store accepts the ticket; one of the HTTP
 * handlers then ends the call. The object owns itself: the step that ends it runs delete this, and
 * the destructor releases the registration, the ticket and the result routing. After such a delete
 * no member may be touched.
 */
#include "client/online/SteamLogin.h"

#include <exception>

#include "client/online/OnlineServices.h"
#include "client/online/ServiceUrls.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"

namespace client {

// The high half of a byte comes first: 0x14 0x00 0xab gives 1400ab.
std::string lowerHex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

PendingSteamAuthCall::PendingSteamAuthCall(OnlineServices& services, int64_t endpoint, std::string path,
                                           ky::Json body)
    : PendingAsyncCall(services, endpoint), body(std::move(body)), path(std::move(path))
{
    // Stays null without a loader; requestTicket reports that as a failure, since the constructor
    // has no way to end the call.
    if (net::HttpLoader* loader = services.httpLoader())
        request = loader->createRequest();
    // The services delete every live call when they go; the step then
    // finds the token gone and leaves the call alone.
    std::weak_ptr<bool> token = services.aliveToken();
    // Queued and not called directly, because requestTicket may delete the object, which must not
    // happen while it is still being constructed.
    services.mainThreadQueue().enqueue([this, token] {
        if (!token.expired())
            requestTicket();
    });
}

PendingSteamAuthCall::~PendingSteamAuthCall()
{
    setRegistered(false);
    // The ticket is given back however the call ended, so it stays valid for as long as the
    // request may need it. The store can have stopped meanwhile, hence the null check.
    if (ticket != 0)
        if (StoreUser* user = services.store().user())
            user->cancelAuthTicket(ticket);
    // Comes before the cancel, so that an abort is not reported to an object already being
    // destroyed.
    stopRoutingHttpResults(request);
    if (request && started && services.isShuttingDown())
        request->cancel();
}

void PendingSteamAuthCall::setRegistered(bool on)
{
    // An existing registration is dropped first in both cases, so repeated calls are harmless and
    // the destructor can call this without knowing the state.
    if (registered)
        services.store().unregisterCallback(this, kAuthSessionTicketResponseId);
    registered = false;
    if (on) {
        services.store().registerCallback(this, kAuthSessionTicketResponseId);
        registered = true;
    }
}

void PendingSteamAuthCall::cancel()
{
    // Nothing is deleted here: the queued step or the store callback still holds a pointer to this
    // object, and whichever runs next sees the flag and deletes it.
    cancelled = true;
    if (started && request)
        request->cancel();
}

void PendingSteamAuthCall::requestTicket()
{
    if (cancelled) {
        delete this;
        return;
    }
    const std::string base = services.trelNetUrl();
    std::string why;
    if (base.empty())
        why = kNoServiceMessage;
    else if (const char* refusal = serviceUrlRefusal(base))
        why = "refused service address " + base + ": " + refusal;
    else if (!request)
        why = "No HTTP loader: the client's set-up has not made it";
    if (!why.empty()) {
        KY_LOG(Warn) << "Store login " << path << " not sent: " << why;
        fail(why);
        delete this;
        return;
    }
    // Not running under the store and having no user interface both end as a null user, and so
    // take the same path as handle 0.
    StoreUser* user = services.host().runningUnderSteam ? services.store().user() : nullptr;
    uint8_t buffer[kSteamTicketBufferBytes];
    uint32_t length = 0;
    ticket = user ? user->getAuthSessionTicket(buffer, kSteamTicketBufferBytes, length) : 0;
    if (ticket == 0) {
        KY_LOG(Warn) << "SteamUser()->GetAuthSessionTicket() failed";
        fail(kSteamNoTicketMessage, -4);
        delete this;
        return;
    }
    // Registering after the ticket call loses nothing, because the answer is delivered later by
    // runCallbacks and not inside the call.
    setRegistered(true);
    // The min keeps the read inside buffer, whatever length the store reports.
    const std::string hex = lowerHex(buffer, std::min<size_t>(length, sizeof buffer));
    body.set("SteamAuthTicket", hex);
    body.set("SteamTicket", hex);
    // Prepared but not started: the server should see the ticket only after the store has
    // confirmed it.
    request->setUrl(base + path);
    request->setPostData(body.toString("null"), "application/json");
}

void PendingSteamAuthCall::onStoreCallback(const StoreCallbackData& data)
{
    // Tested before the handle, so a cancelled call ends at the first ticket answer of any login.
    if (cancelled) {
        delete this;
        return;
    }
    if (data.id != kAuthSessionTicketResponseId || data.ticketHandle != ticket)
        return;  // another call's ticket
    setRegistered(false);
    if (data.result != kStoreResultOk) {
        KY_LOG(Warn) << "SteamUser()->GetAuthSessionTicket() failed";
        fail(kSteamTicketRefusedMessage, -1);
        delete this;
        return;
    }
    // Routing is in place before start, so no result can be missed, and started is set first so
    // that cancel goes to the request from here on.
    routeHttpResults(request, this, services.mainThreadQueue());
    started = true;
    request->start();
}

void PendingSteamAuthCall::httpRequestCompleted(ky::Ref<net::HttpRequest>, ky::Ref<net::HttpResponse> response)
{
    const int32_t status = response->status();
    const std::string text = response->bodyText();
    if (!isHttpSuccess(status)) {
        complete(false, text, status);
        delete this;
        return;
    }
    try {
        const ky::Json reply = ky::Json::parse(text);
        // A reply without a ticket keeps the one stored (it used to become
        // the text null, logging the player out of every later call).
        const ky::Json session = reply.get("SessionTicket");
        // Stored before complete, so code that reacts to the result already finds the new ticket.
        if (!session.isNull())
            services.sessionTicket = session.toString("null");
        complete(true, reply.toString("null"), status);
    } catch (const std::exception& e) {
        complete(false, errorResultText(e.what(), -2), status);
    }
    delete this;
}

void PendingSteamAuthCall::httpRequestFailed(ky::Ref<net::HttpRequest>, std::string errorText)
{
    KY_LOG(Info) << errorText;
    fail(errorText);
    delete this;
}

// An abort reports no result; the destructor still gives the ticket back.
void PendingSteamAuthCall::httpRequestAborted(ky::Ref<net::HttpRequest>) { delete this; }

}  // namespace client
