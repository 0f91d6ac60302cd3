// The online service as the game server core uses it: the redemption of a
// client's game ticket into a player record, and the game state text the
// scripts set. The service's client (its HTTP provider and worker) implements
// OnlineServiceWorker; official servers pass one to GameServerImpl, every
// other server passes null and its logins go unauthenticated.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/TaskQueue.h"

namespace net {

// The service's record of one player, built from a redemption reply.
class GSPlayerInfo : public ky::Counted {
public:
    // The player's user id on the service (the reply's "UserInfo" "TrelId").
    virtual std::string trelId() const = 0;
    // Reports that the player left the server; with `inLobby` and a known
    // game the service also removes the player from that game.
    virtual void leave(bool inLobby) = 0;
    // The player's statistics as the service last reported them, and an
    // increment for the service's next batch (the scripts' client objects).
    virtual std::map<std::string, int32_t> statistics() const { return {}; }
    virtual void incrementStatistic(const std::string&, int32_t) {}
};

}  // namespace net

// A pending redemption: destroying it cancels the answer (a callback already
// queued still runs, and must find the connection's state moved on).
class OnlineServiceRequest {
public:
    virtual ~OnlineServiceRequest() = default;
};

class OnlineServiceWorker {
public:
    virtual ~OnlineServiceWorker() = default;
    // Asks the service whether `ticket` is valid. `callback` runs on `queue`
    // with the player record when the service says "TicketIsValid" and
    // carries the user info, else (refused, failed) with null.
    virtual std::unique_ptr<OnlineServiceRequest> redeemGameTicket(
        const std::string& ticket, std::function<void(ky::Ref<net::GSPlayerInfo>)> callback,
        ky::TaskQueue& queue) = 0;
    // The game state the scripts last set ("lobby", "playing", ...).
    virtual std::string gameState() = 0;
};
