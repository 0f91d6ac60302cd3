// Ladder results and the community beacon: the URL-encoded forms a game's
// scripts send to the matchmaking service when a ranked game ends, is
// abandoned or loses players, and the beacon object a server advertises with
// (title data, LAN discovery, the community server list).
//
// A completed game's report tells the script whether it went through, exactly
// once: true only for a 2xx answer, false for any other status, a failed
// transfer or a cancel. Each request's result comes back through its own
// relay, which drops it once the reports object is gone.
//
// Threads: the main thread only; results arrive on the queue given (the main
// thread's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ky/Json.h"

namespace ky {
class TaskQueue;
}
namespace net {
class HttpLoader;
}

struct LadderSettings {
    std::string matchmakingBase;  // with no trailing "/"
    std::string secret;           // "X-SecretKey" on every ladder request; empty: none
    std::string communityUrl;     // the beacon's endpoint; empty: no beacon is posted
};

class LadderReports {
public:
    // loader may be null: a completed game is then reported true at once and
    // nothing else is sent. completed runs with the outcome of a completed
    // game's report, on resultQueue.
    LadderReports(net::HttpLoader* loader, ky::TaskQueue* resultQueue, LadderSettings settings,
                  std::function<void(bool)> completed);
    ~LadderReports();
    LadderReports(const LadderReports&) = delete;
    LadderReports& operator=(const LadderReports&) = delete;

    // --matchmaking-url when given; else the development base for an empty
    // version, one ending in "dev", "toolchain" or "pte"; else production.
    static std::string matchmakingBase(const std::string* option, const std::string& version);
    // "dev": the LAN list (plain HTTP); "auto": the public one; else the value.
    static std::string communityEndpoint(const std::string& option);
    static const char* const kDevelopmentMatchmaking;
    static const char* const kProductionMatchmaking;
    static const char* const kLanCommunity;
    static const char* const kPublicCommunity;

    // The forms. Player ids are given as they are; every text is encoded here.
    static std::string completedForm(const std::string& lobbyId, const std::string& gameType,
                                     const std::string& version, const std::vector<std::string>& winners,
                                     const std::vector<std::string>& losers, int32_t duration, int32_t elapsed,
                                     int32_t winnersUnitsCreated, int32_t winnersCommandsGiven,
                                     int32_t losersUnitsCreated, int32_t losersCommandsGiven);
    static std::string listsForm(const std::string& lobbyId, bool applyPenalty, const std::string& gameType,
                                 const std::string& version, const char* firstField,
                                 const std::vector<std::string>& first, const std::vector<std::string>& remaining);

    // Each sends nothing when there is nothing to report (both teams empty;
    // both lists empty; no disconnected player).
    void markGameComplete(const std::string& lobbyId, const std::string& gameType, const std::string& version,
                          const std::vector<std::string>& winners, const std::vector<std::string>& losers,
                          int32_t duration, int32_t elapsed, int32_t winnersUnitsCreated,
                          int32_t winnersCommandsGiven, int32_t losersUnitsCreated, int32_t losersCommandsGiven);
    void markGameAbandoned(const std::string& lobbyId, bool applyPenalty, const std::string& gameType,
                           const std::string& version, const std::vector<std::string>& abandoners,
                           const std::vector<std::string>& remaining);
    void markPlayersDisconnected(const std::string& lobbyId, bool applyPenalty, const std::string& gameType,
                                 const std::string& version, const std::vector<std::string>& disconnected,
                                 const std::vector<std::string>& remaining);

    // Posts the beacon to the community list as compact JSON (no secret, no
    // result looked at); nothing without an endpoint or a loader.
    void postBeacon(const ky::Json& beacon);

    // The official server's beacon object and every other server's (whose
    // "region" is written into the script's object).
    static ky::Json officialBeacon(const ky::Json& script, const std::string& serverId, const std::string& lobbyId,
                                   uint16_t port, const std::string& version);
    static ky::Json communityBeacon(ky::Json script, const std::string& region, uint16_t port,
                                    const std::string& version, const std::string* publicHost);

private:
    class Relay;
    struct Alive;
    void send(const char* name, const std::string& path, const std::string& body);
    void result(const std::string& name, const char* event, const std::string& detail, bool ok);

    net::HttpLoader* loader;
    ky::TaskQueue* resultQueue;
    LadderSettings settings;
    std::function<void(bool)> completed;
    std::shared_ptr<Alive> alive;
};
