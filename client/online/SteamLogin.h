// PendingSteamAuthCall: the logins that carry a store session ticket
// ("trelnet.authenticateWithSteamTicket", "trelnet.linkSteamRequest",
// "trelnet.createTrelNetAccountViaSteam"). The binding returns the tag
// first; the ticket step runs from the main-thread queue, asks the store
// for a ticket, and the request goes out only when the store's answer for
// that ticket (callback 163, through the per-frame callbacks) says OK. The
// ticket travels in the body as "SteamAuthTicket" and "SteamTicket", its
// bytes as lower-case hexadecimal; the request has no X-Authorization and
// no User-Agent, and is not counted against the online service's eight.
//
// Errors (the result's "ErrorCode"): -4 when the store issues no ticket
// (also when the client does not run under it), -1 when it answers the
// ticket with anything but OK, -2 when a 2xx reply is no JSON.
//
// A reply without "SessionTicket" keeps the ticket already stored.
//
// Threads: the main thread.
#pragma once

#include <string>

#include "client/online/PendingCalls.h"
#include "client/online/StoreLayer.h"
#include "ky/Json.h"

namespace client {

inline constexpr const char kSteamNoTicketMessage[] =
    "Could not get an authentication ticket from Steam.  Make sure the Steam client is running and are you "
    "logged in.";
inline constexpr const char kSteamTicketRefusedMessage[] =
    "Could not register with Steam.  Make sure the Steam client is running and are you logged in.";
inline constexpr int32_t kSteamTicketBufferBytes = 1024;

// Two lower-case hexadecimal digits per byte, in order.
std::string lowerHex(const uint8_t* bytes, size_t count);

class PendingSteamAuthCall final : public PendingAsyncCall,
                                   public net::HttpResultHandler,
                                   private StoreCallback {
public:
    PendingSteamAuthCall(OnlineServices& services, int64_t endpoint, std::string path, ky::Json body);
    ~PendingSteamAuthCall() override;

    // A started request ends through its abort; a call still at its ticket
    // step deletes itself there, without a result.
    void cancel() override;

    void httpRequestCompleted(ky::Ref<net::HttpRequest> request, ky::Ref<net::HttpResponse> response) override;
    void httpRequestFailed(ky::Ref<net::HttpRequest> request, std::string errorText) override;
    void httpRequestAborted(ky::Ref<net::HttpRequest> request) override;

private:
    void requestTicket();
    void onStoreCallback(const StoreCallbackData& data) override;
    void setRegistered(bool on);

    ky::Ref<net::HttpRequest> request;
    ky::Json body;
    std::string path;
    uint32_t ticket = 0;
    bool registered = false;
    bool started = false;
    bool cancelled = false;
};

}  // namespace client
