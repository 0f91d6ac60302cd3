// PendingSteamAuthCall: the logins that carry a store session ticket
// ("trelnet.authenticateWithSteamTicket", "trelnet.linkSteamRequest",
// "trelnet.createTrelNetAccountViaSteam"). The binding returns the tag
// first; the ticket step runs from the main-thread queue.
//
// This platform's store is never running (client/online/PlatformServices.h),
// so the store issues no ticket: the step logs "SteamUser()->
// GetAuthSessionTicket() failed" and answers the -4 error
// {"ErrorCode": -4, "Message": "Could not get an authentication ticket from
// Steam.  ..."} without "success" or "code", and no request is made. A
// store layer that issues tickets plugs in at requestTicket.
//
// Threads: the main thread.
#pragma once

#include <string>

#include "client/online/PendingCalls.h"
#include "ky/Json.h"

namespace client {

inline constexpr const char kSteamNoTicketMessage[] =
    "Could not get an authentication ticket from Steam.  Make sure the Steam client is running and are you "
    "logged in.";

class PendingSteamAuthCall final : public PendingAsyncCall {
public:
    PendingSteamAuthCall(OnlineServices& services, int64_t endpoint, std::string path, ky::Json body);

    // The step then deletes the call without a result.
    void cancel() override { cancelled = true; }
    // The step's task checks the services first: nothing to do here.
    void abandon() override { unlink(); }

private:
    void requestTicket();

    std::string url;
    ky::Json body;
    bool cancelled = false;
};

}  // namespace client
