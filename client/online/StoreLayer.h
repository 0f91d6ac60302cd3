// client::StoreLayer: the store service (Steam) as the client uses it: its
// start, the per-frame callback pump, callback registration by id, and the
// user, utilities, friends, apps and user-statistics interfaces with the
// calls the client makes. Written from what the client needs of the store;
// no store library is on this platform, so the layer has two back ends:
//
//   createNotRunningStore()  the store's library when its client is not
//                            running: the start fails and every interface is
//                            null, so the client's "no store" paths are taken
//   ScriptedStore            a back end that answers from a script, for tests
//                            (client/online/ScriptedStore.h)
//
// As with the store's own library, an answer to an asynchronous call (a
// ticket, the statistics, a store) never comes back inside the call: it is
// queued and delivered by runCallbacks, which the game calls once per frame,
// to the callbacks registered under its id at that moment.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace client {

// The callback ids of the store's answers.
inline constexpr int32_t kAuthSessionTicketResponseId = 163;
inline constexpr int32_t kGameOverlayActivatedId = 331;
inline constexpr int32_t kUserStatsReceivedId = 1101;
inline constexpr int32_t kUserStatsStoredId = 1102;

// The store's result codes the client reads.
inline constexpr int32_t kStoreResultOk = 1;
inline constexpr int32_t kStoreResultInvalidParam = 8;

// One delivered answer; the members its id uses are set.
struct StoreCallbackData {
    int32_t id = 0;
    uint32_t ticketHandle = 0;  // 163: the ticket it answers
    int32_t result = 0;         // 163, 1101, 1102: kStoreResultOk or an error code
    uint64_t gameId = 0;        // 1101, 1102: the application it is for
    bool overlayActive = false; // 331
};

class StoreCallback {
public:
    virtual void onStoreCallback(const StoreCallbackData& data) = 0;

protected:
    ~StoreCallback() = default;
};

class StoreUser {
public:
    // Up to `capacity` ticket bytes into `buffer`, their count in `length`;
    // the ticket's handle, 0 when none was issued. Its answer (id 163, with
    // the handle) follows through runCallbacks.
    virtual uint32_t getAuthSessionTicket(uint8_t* buffer, int32_t capacity, uint32_t& length) = 0;
    virtual void cancelAuthTicket(uint32_t handle) = 0;
    virtual bool loggedOn() = 0;

protected:
    ~StoreUser() = default;
};

class StoreUtils {
public:
    virtual uint32_t appId() = 0;
    virtual bool overlayEnabled() = 0;

protected:
    ~StoreUtils() = default;
};

class StoreFriends {
public:
    // False when the store refuses the pair.
    virtual bool setRichPresence(const std::string& key, const std::string& value) = 0;

protected:
    ~StoreFriends() = default;
};

class StoreApps {
public:
    // The beta branch the game runs from, cut to capacity - 1 bytes; false on
    // the default branch.
    virtual bool currentBetaName(std::string& name, int32_t capacity) = 0;
    virtual std::string currentGameLanguage() = 0;

protected:
    ~StoreApps() = default;
};

class StoreUserStats {
public:
    // Asks for the player's values; the answer is id 1101.
    virtual bool requestCurrentStats() = 0;
    // False for a name the store does not know, or values not loaded.
    virtual bool getStat(const std::string& name, int32_t& value) = 0;
    virtual bool getStat(const std::string& name, float& value) = 0;
    virtual bool setStat(const std::string& name, int32_t value) = 0;
    virtual bool setStat(const std::string& name, float value) = 0;
    virtual bool updateAvgRateStat(const std::string& name, float countThisSession, double sessionLength) = 0;
    virtual bool setAchievement(const std::string& name) = 0;
    virtual bool clearAchievement(const std::string& name) = 0;
    // Sends the changed values; the answer is id 1102.
    virtual bool storeStats() = 0;
    virtual bool resetAllStats(bool achievementsToo) = 0;

protected:
    ~StoreUserStats() = default;
};

class StoreLayer {
public:
    virtual ~StoreLayer() = default;
    // Starts the store's connection; false when its client is not running.
    virtual bool init() = 0;
    // Delivers the queued answers to the callbacks registered for their ids.
    virtual void runCallbacks() = 0;
    // A callback registered twice for one id is delivered once. Registration
    // works whether or not the store runs; unregistering an unknown callback
    // does nothing.
    virtual void registerCallback(StoreCallback* callback, int32_t id) = 0;
    virtual void unregisterCallback(StoreCallback* callback, int32_t id) = 0;
    // Null while the store is not running (before init succeeded).
    virtual StoreUser* user() = 0;
    virtual StoreUtils* utils() = 0;
    virtual StoreFriends* friends() = 0;
    virtual StoreApps* apps() = 0;
    virtual StoreUserStats* userStats() = 0;
};

std::unique_ptr<StoreLayer> createNotRunningStore();

}  // namespace client
