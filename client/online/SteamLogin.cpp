#include "client/online/SteamLogin.h"

#include "client/online/OnlineServices.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"

namespace client {

PendingSteamAuthCall::PendingSteamAuthCall(OnlineServices& services, int64_t endpoint, std::string path,
                                           ky::Json body)
    : PendingAsyncCall(services, endpoint), url(services.trelNetUrl() + path), body(std::move(body))
{
    // Abandoned calls are unlinked and freed here, once the services are gone.
    std::weak_ptr<bool> token = services.aliveToken();
    services.mainThreadQueue().enqueue([this, token] {
        if (token.expired()) {
            delete this;
            return;
        }
        requestTicket();
    });
}

void PendingSteamAuthCall::requestTicket()
{
    if (cancelled) {
        delete this;
        return;
    }
    // No store runs on this platform: no ticket handle is ever issued.
    KY_LOG(Warn) << "SteamUser()->GetAuthSessionTicket() failed";
    fail(kSteamNoTicketMessage, -4);
    delete this;
}

}  // namespace client
