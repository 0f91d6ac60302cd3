// client::VenderClientStats: the player's store statistics and achievements
// for the interface's twelve "tally." calls. It asks the store for the
// player's values, passes reads and writes through once they are loaded,
// counts the writes, and stores them back on request, merging overlapping
// store requests: writes made while a store is in flight go with exactly
// one further store, however many saves were asked for meanwhile.
//
// Each panel's view gets a Binder (bind), which registers the calls there
// and answers tally.refresh and tally.save on that panel; a binder that
// goes (unbind, or a rebind of its view) drops the results still due to it.
//
// Results: LoadResult "success", "failure", "novendorclient"; SaveResult
// "success", "failure", "badstat", "novendorclient", "clean".
//
// Threads: the main thread; the store's answers come from its per-frame
// callbacks and results are delivered through the main-thread queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/online/StoreLayer.h"

namespace Coherent::UI {
class View;
}

namespace client {

class OnlineServices;

class VenderClientStats final : private StoreCallback {
public:
    enum LoadResult : int32_t { LoadSuccess = 0, LoadFailure = 1, LoadNoVendorClient = 2 };
    enum SaveResult : int32_t { SaveSuccess = 0, SaveFailure = 1, SaveBadStat = 2, SaveNoVendorClient = 3, SaveClean = 4 };
    static const char* loadResultText(LoadResult r);
    static const char* saveResultText(SaveResult r);
    using LoadCallback = std::function<void(LoadResult)>;
    using SaveCallback = std::function<void(SaveResult)>;

    explicit VenderClientStats(OnlineServices& services);
    ~VenderClientStats();
    VenderClientStats(const VenderClientStats&) = delete;
    VenderClientStats& operator=(const VenderClientStats&) = delete;

    // The callback (may be empty) runs later on the main thread.
    void refresh(LoadCallback done);
    void save(SaveCallback done);

    // Empty text unless loaded and known; else the value as JSON text.
    std::string getStatInt(const std::string& name);
    std::string getStatFloat(const std::string& name);
    // False, doing nothing, until loaded.
    bool setStatInt(const std::string& name, int32_t value);
    bool setStatFloat(const std::string& name, float value);
    bool updateStatAvg(const std::string& name, float count, float sessionLength);
    std::string incStatInt(const std::string& name, int32_t delta);
    std::string incStatFloat(const std::string& name, float delta);
    bool setAchievement(const std::string& name);
    bool clearAchievement(const std::string& name);
    bool clear(bool achievementsToo);

    // The calls on `view`, answering `endpoint`'s panel; replaces its binder.
    void bind(Coherent::UI::View& view, int64_t endpoint);
    void unbind(Coherent::UI::View& view);

    bool isLoaded() const { return statsReceived; }
    uint64_t getChangeCount() const { return changeCount; }
    int32_t getSaveState() const { return saveState; }

private:
    class Binder;
    void onStoreCallback(const StoreCallbackData& data) override;
    void processSaveResult(SaveResult result);
    void answer(const LoadCallback& done, LoadResult r);
    void answer(const SaveCallback& done, SaveResult r);
    // The statistics interface once the values are loaded, else null.
    StoreUserStats* loadedStats();
    bool wrote(bool ok);

    OnlineServices& services;
    uint64_t appId = 0;
    std::vector<LoadCallback> refreshWaiters;
    std::vector<SaveCallback> saveWaiters, nextSaveWaiters;
    uint64_t savedChangeCount = 0;
    int32_t saveState = 0;  // 0 none in flight, 1 one in flight, 2 and another due after it
    uint64_t changeCount = 0;
    bool statsReceived = false;
    std::unordered_map<Coherent::UI::View*, std::unique_ptr<Binder>> binders;
};

}  // namespace client
