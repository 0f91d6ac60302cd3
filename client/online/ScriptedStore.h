// client::ScriptedStore: a store back end that answers from a script the
// test sets, for the client's store paths (logins, overlay, presence,
// statistics) on a platform without the store. It keeps the store's timing:
// a ticket handle and its bytes come back from the call, every other answer
// (the ticket's, the statistics', a store's, an overlay change) is queued
// and delivered only by runCallbacks, in the order queued.
//
// Statistics read as the store's do: nothing before a successful answer to
// requestCurrentStats has been delivered.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/online/StoreLayer.h"

namespace client {

class ScriptedStore final : public StoreLayer,
                            private StoreUser,
                            private StoreUtils,
                            private StoreFriends,
                            private StoreApps,
                            private StoreUserStats {
public:
    // The script; change it between frames.
    bool startSucceeds = true;
    uint32_t applicationId = 480;
    bool playerLoggedOn = true;
    bool overlayAvailable = true;
    std::string betaBranch;  // empty: the default branch
    std::string gameLanguage = "english";
    bool issueTickets = true;  // false: getAuthSessionTicket gives handle 0
    std::vector<uint8_t> ticketBytes = {0x14, 0x00, 0xab, 0xcd, 0xef, 0x09};
    int32_t ticketResult = kStoreResultOk;        // the answer to each ticket
    int32_t statsReceivedResult = kStoreResultOk;  // the answer to requestCurrentStats
    int32_t statsStoredResult = kStoreResultOk;    // the answer to each storeStats
    uint64_t answerGameId = 0;                     // of those answers; 0: applicationId
    std::set<std::string> refusedPresenceKeys;     // setRichPresence answers false
    std::map<std::string, int32_t> intStats;
    std::map<std::string, float> floatStats;
    std::set<std::string> achievements;

    // What the client asked, in order.
    std::vector<std::pair<std::string, std::string>> presenceSet;
    std::vector<uint32_t> cancelledTickets;
    int32_t statsRequests = 0, storeRequests = 0, resetRequests = 0;
    std::vector<std::pair<std::string, double>> averageUpdates;  // name, session length

    // Queues an answer or event for the next runCallbacks.
    void queueCallback(const StoreCallbackData& data) { queued.push_back(data); }
    void showOverlay(bool active);
    size_t queuedCallbacks() const { return queued.size(); }
    bool running() const { return started; }
    bool statsLoaded() const { return loaded; }

    // StoreLayer
    bool init() override;
    void runCallbacks() override;
    void registerCallback(StoreCallback* callback, int32_t id) override;
    void unregisterCallback(StoreCallback* callback, int32_t id) override;
    StoreUser* user() override { return started ? this : nullptr; }
    StoreUtils* utils() override { return started ? this : nullptr; }
    StoreFriends* friends() override { return started ? this : nullptr; }
    StoreApps* apps() override { return started ? this : nullptr; }
    StoreUserStats* userStats() override { return started ? this : nullptr; }

private:
    // StoreUser
    uint32_t getAuthSessionTicket(uint8_t* buffer, int32_t capacity, uint32_t& length) override;
    void cancelAuthTicket(uint32_t handle) override { cancelledTickets.push_back(handle); }
    bool loggedOn() override { return playerLoggedOn; }
    // StoreUtils
    uint32_t appId() override { return applicationId; }
    bool overlayEnabled() override { return overlayAvailable; }
    // StoreFriends
    bool setRichPresence(const std::string& key, const std::string& value) override;
    // StoreApps
    bool currentBetaName(std::string& name, int32_t capacity) override;
    std::string currentGameLanguage() override { return gameLanguage; }
    // StoreUserStats
    bool requestCurrentStats() override;
    bool getStat(const std::string& name, int32_t& value) override;
    bool getStat(const std::string& name, float& value) override;
    bool setStat(const std::string& name, int32_t value) override;
    bool setStat(const std::string& name, float value) override;
    bool updateAvgRateStat(const std::string& name, float countThisSession, double sessionLength) override;
    bool setAchievement(const std::string& name) override;
    bool clearAchievement(const std::string& name) override;
    bool storeStats() override;
    bool resetAllStats(bool achievementsToo) override;

    uint64_t gameIdOfAnswers() const { return answerGameId ? answerGameId : applicationId; }

    bool started = false;
    bool loaded = false;
    uint32_t nextTicket = 1;
    std::deque<StoreCallbackData> queued;
    std::vector<std::pair<StoreCallback*, int32_t>> registered;
};

}  // namespace client
