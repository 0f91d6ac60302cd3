/*
 * Sits between the panels' tally calls and the store's statistics, and turns the store's callbacks
 * into one answer per request. A Binder per view exposes the calls; refresh and save return a tag
 * at once and finish later through a callback. Reads and writes go straight to the store, but only
 * after a successful load has set statsReceived. Writes raise changeCount, and save compares it
 * with savedChangeCount to tell whether anything is left to send. At most one store request is
 * wanted in flight, so saveState and two waiter lists hold back what must wait for the next.
 */
#include "client/online/StoreStats.h"

#include "client/online/OnlineServices.h"
#include "client/ui/UIBridge.h"
#include "client/ui/kit/UIKit.h"
#include "ky/Json.h"
#include "ky/Log.h"

namespace client {

// The value is the index, so the texts must stay in the order of the enumerators. Anything outside
// the table reads as failure.
const char* VenderClientStats::loadResultText(LoadResult r)
{
    static const char* const kTexts[] = {"success", "failure", "novendorclient"};
    return r >= 0 && r <= 2 ? kTexts[r] : "failure";
}

const char* VenderClientStats::saveResultText(SaveResult r)
{
    static const char* const kTexts[] = {"success", "failure", "badstat", "novendorclient", "clean"};
    return r >= 0 && r <= 4 ? kTexts[r] : "failure";
}

// --- Binder ------------------------------------------------------------------

class VenderClientStats::Binder {
public:
    // The handlers bound here capture this, so unbindCalls has to run before the binder is
    // destroyed.
    Binder(VenderClientStats& stats, Coherent::UI::View& view, int64_t endpoint)
        : stats(stats), view(view), endpoint(endpoint)
    {
        using J = ky::Json;
        auto text = [](const J& a, uint64_t i) { return a.at(i).toString(); };
        auto number = [](const J& a, uint64_t i) { return a.at(i).toNumber(0); };
        // What goes back here is the tag, as a number; the outcome follows under that tag through
        // completeAsync.
        bindCall("tally.refresh", [this](const J&) -> J { return double(refresh()); });
        bindCall("tally.save", [this](const J&) -> J { return double(save()); });
        bindCall("tally.getStatInt", [this, text](const J& a) -> J { return this->stats.getStatInt(text(a, 0)); });
        bindCall("tally.getStatFloat", [this, text](const J& a) -> J { return this->stats.getStatFloat(text(a, 0)); });
        bindCall("tally.setStatInt", [this, text, number](const J& a) -> J {
            return this->stats.setStatInt(text(a, 0), int32_t(number(a, 1)));
        });
        bindCall("tally.setStatFloat", [this, text, number](const J& a) -> J {
            return this->stats.setStatFloat(text(a, 0), float(number(a, 1)));
        });
        bindCall("tally.updateStatAvg", [this, text, number](const J& a) -> J {
            return this->stats.updateStatAvg(text(a, 0), float(number(a, 1)), float(number(a, 2)));
        });
        bindCall("tally.incStatInt", [this, text, number](const J& a) -> J {
            return this->stats.incStatInt(text(a, 0), int32_t(number(a, 1)));
        });
        bindCall("tally.incStatFloat", [this, text, number](const J& a) -> J {
            return this->stats.incStatFloat(text(a, 0), float(number(a, 1)));
        });
        bindCall("tally.setAchievement", [this, text](const J& a) -> J { return this->stats.setAchievement(text(a, 0)); });
        bindCall("tally.clearAchievement",
                 [this, text](const J& a) -> J { return this->stats.clearAchievement(text(a, 0)); });
        bindCall("tally.clear", [this](const J& a) -> J { return this->stats.clear(a.at(0).toBool(false)); });
    }
    // Clears the cells that answers still under way share with this binder, so deliver drops them.
    // The bound calls are not removed here.
    ~Binder()
    {
        for (auto& [tag, cell] : pending)
            *cell = nullptr;
    }
    void unbindCalls() { view.unbindCalls(this); }

private:
    void bindCall(const char* name, std::function<ky::Json(const ky::Json&)> handler)
    {
        // Wraps the handler so that its return value becomes the call's result. The last argument,
        // this, is the key by which unbindCalls later finds the binder's calls.
        view.bindCall(
            name,
            [handler = std::move(handler)](Coherent::UI::BindingCall& call) { call.setResult(handler(call.arguments())); },
            this);
    }
    // A tag for the panel and a cell the answer checks.
    std::pair<uint32_t, std::shared_ptr<Binder*>> open()
    {
        UIBridge* bridge = stats.services.bridge();
        const uint32_t tag = bridge ? bridge->requestAsyncTag(endpoint) : 0;
        // The cell is shared by pending and the answer's lambda, so it outlives the binder and can
        // still be read when the answer arrives late.
        auto cell = std::make_shared<Binder*>(this);
        pending[tag] = cell;
        return {tag, cell};
    }
    // Static: the binder may be gone by the time the answer comes.
    static void deliver(const std::shared_ptr<Binder*>& cell, uint32_t tag, bool success, const char* text, int32_t code)
    {
        if (!*cell)
            return;  // the binder went: the result goes nowhere
        Binder* self = *cell;
        // The tag is forgotten before the bridge is told, so pending holds only tags still
        // waiting.
        self->pending.erase(tag);
        if (UIBridge* bridge = self->stats.services.bridge())
            bridge->completeAsync(tag, success, text, code);
    }
    uint32_t refresh()
    {
        auto [tag, cell] = open();
        // The init captures copy the two names because a structured binding cannot be captured by
        // plain name in C++17.
        stats.refresh([tag = tag, cell = cell](LoadResult r) {
            deliver(cell, tag, r == LoadSuccess, loadResultText(r), r);
        });
        return tag;
    }
    uint32_t save()
    {
        auto [tag, cell] = open();
        stats.save([tag = tag, cell = cell](SaveResult r) {
            // A clean save counts as a success for the panel, with the text "clean" to tell it
            // apart.
            deliver(cell, tag, r == SaveSuccess || r == SaveClean, saveResultText(r), r);
        });
        return tag;
    }

    // Both are references, so the statistics object and the view must outlive the binder.
    VenderClientStats& stats;
    Coherent::UI::View& view;
    const int64_t endpoint;
    std::unordered_map<uint32_t, std::shared_ptr<Binder*>> pending;
};

// --- VenderClientStats ---------------------------------------------------------

VenderClientStats::VenderClientStats(OnlineServices& services) : services(services)
{
    // The id is read from a store that already runs; onStoreCallback compares each answer's game
    // with it.
    if (StoreUtils* utils = services.store().utils())
        appId = utils->appId();
    services.store().registerCallback(this, kUserStatsReceivedId);
    services.store().registerCallback(this, kUserStatsStoredId);
}

VenderClientStats::~VenderClientStats()
{
    // The store keeps plain pointers, so both registrations must go before this object does.
    services.store().unregisterCallback(this, kUserStatsReceivedId);
    services.store().unregisterCallback(this, kUserStatsStoredId);
    // The views outlive the services in the game's teardown: their calls go first.
    for (auto& [view, binder] : binders)
        binder->unbindCalls();
    binders.clear();
}

// The result is posted and not passed on directly, so done does not run inside refresh, save or a
// store callback. An empty done is allowed and skipped.
void VenderClientStats::answer(const LoadCallback& done, LoadResult r)
{
    if (done)
        services.post([done, r] { done(r); });
}

void VenderClientStats::answer(const SaveCallback& done, SaveResult r)
{
    if (done)
        services.post([done, r] { done(r); });
}

void VenderClientStats::refresh(LoadCallback done)
{
    StoreUserStats* userStats = services.store().userStats();
    StoreUser* user = services.store().user();
    if (userStats && user && user->loggedOn()) {
        // The waiter is listed before the request goes out. Several refreshes may wait together:
        // the first answer that arrives serves them all, and later ones may find the list empty.
        if (done)
            refreshWaiters.push_back(std::move(done));
        userStats->requestCurrentStats();
        return;
    }
    // No store and a player who is not logged on give the same answer.
    answer(done, LoadNoVendorClient);
}

// saveState is 0 with no store in flight, 1 with one in flight, and 2 when another must follow it.
// Example: with changeCount 3, save sends and notes 3; a write makes it 4; a second save finds 4
// against 3 and moves to state 2. The first answer then sends again and notes 4, and the second
// answer returns to 0.
void VenderClientStats::save(SaveCallback done)
{
    StoreUserStats* userStats = services.store().userStats();
    if (!userStats || !statsReceived) {
        answer(done, SaveNoVendorClient);
        return;
    }
    const bool clean = changeCount == savedChangeCount;
    switch (saveState) {
    case 0:
        if (clean) {
            answer(done, SaveClean);
            return;
        }
        saveState = 1;
        saveWaiters.push_back(std::move(done));
        // Noted when the request is sent, not when it is answered, so a write made in between
        // still counts as unsaved.
        savedChangeCount = changeCount;
        userStats->storeStats();
        return;
    case 1:
        if (clean) {
            saveWaiters.push_back(std::move(done));  // the store in flight covers it
        } else {
            // The request in flight may have left without the newest change, so this caller waits
            // for the one after it.
            saveState = 2;
            nextSaveWaiters.push_back(std::move(done));
        }
        return;
    // A follow-up is already due and will carry all changes made until it is sent, so further
    // saves just join its waiters.
    default:
        nextSaveWaiters.push_back(std::move(done));
        return;
    }
}

void VenderClientStats::onStoreCallback(const StoreCallbackData& data)
{
    // Answers can concern another application; taking one would release waiters with a result that
    // is not theirs.
    if (data.gameId != appId)
        return;
    if (data.id == kUserStatsReceivedId) {
        LoadResult r = LoadSuccess;
        if (data.result == kStoreResultOk) {
            statsReceived = true;
        } else {
            KY_LOG(Error) << "VenderClientStats::OnUserStatsReceived - RequestStats failed: " << data.result;
            r = LoadFailure;
        }
        std::vector<LoadCallback> waiters;
        // Emptied before answering, so a refresh asked for afterwards waits for its own answer.
        waiters.swap(refreshWaiters);
        for (const LoadCallback& w : waiters)
            answer(w, r);
    } else if (data.id == kUserStatsStoredId) {
        SaveResult r = SaveSuccess;
        // An invalid parameter means the store rejected a value, which callers see as badstat and
        // not as a general failure.
        if (data.result == kStoreResultInvalidParam) {
            KY_LOG(Info) << "VenderClientStats::OnUserStatsStored - Error storing stats.";
            r = SaveBadStat;
        } else if (data.result != kStoreResultOk) {
            KY_LOG(Error) << "VenderClientStats::OnUserStatsStored - Failed: " << data.result;
            r = SaveFailure;
        }
        processSaveResult(r);
    }
}

void VenderClientStats::processSaveResult(SaveResult result)
{
    std::vector<SaveCallback> waiters;
    // These waiters belong to the request just answered; the ones in nextSaveWaiters stay until
    // the follow-up's answer.
    waiters.swap(saveWaiters);
    for (const SaveCallback& w : waiters)
        answer(w, result);
    switch (saveState) {
    case 0:
        KY_LOG(Error) << "client::VenderClientStats::processSaveResult received unexpected save result.";
        return;
    case 1:
        saveState = 0;
        return;
    default:
        // Back to one request in flight: the held waiters become the current ones, and the swap
        // leaves nextSaveWaiters empty because saveWaiters was emptied above.
        saveState = 1;
        saveWaiters.swap(nextSaveWaiters);
        savedChangeCount = changeCount;
        if (StoreUserStats* userStats = services.store().userStats())
            userStats->storeStats();
        return;
    }
}

// The gate for all reads and writes below: null before the first good load, and also when the
// store has no statistics interface.
StoreUserStats* VenderClientStats::loadedStats()
{
    return statsReceived ? services.store().userStats() : nullptr;
}

// Each counted write makes the next save differ from savedChangeCount; without it save would
// answer clean and send nothing.
bool VenderClientStats::wrote(bool ok)
{
    if (ok)
        ++changeCount;
    return ok;
}

// Text and not a number, so that an empty string can mean no value while 0 stays a real one. A
// double holds any 32-bit integer exactly.
std::string VenderClientStats::getStatInt(const std::string& name)
{
    int32_t v = 0;
    StoreUserStats* s = loadedStats();
    return s && s->getStat(name, v) ? ky::Json(double(v)).toString() : std::string();
}

std::string VenderClientStats::getStatFloat(const std::string& name)
{
    float v = 0;
    StoreUserStats* s = loadedStats();
    return s && s->getStat(name, v) ? ky::Json(double(v)).toString() : std::string();
}

bool VenderClientStats::setStatInt(const std::string& name, int32_t value)
{
    StoreUserStats* s = loadedStats();
    // The comma drops the store's own answer: true tells that the values were loaded and the call
    // was made, not that the store knew the name.
    return s && wrote((s->setStat(name, value), true));
}

bool VenderClientStats::setStatFloat(const std::string& name, float value)
{
    StoreUserStats* s = loadedStats();
    return s && wrote((s->setStat(name, value), true));
}

bool VenderClientStats::updateStatAvg(const std::string& name, float count, float sessionLength)
{
    StoreUserStats* s = loadedStats();
    return s && wrote((s->updateAvgRateStat(name, count, double(sessionLength)), true));
}

std::string VenderClientStats::incStatInt(const std::string& name, int32_t delta)
{
    int32_t v = 0;
    StoreUserStats* s = loadedStats();
    if (!s || !s->getStat(name, v))
        return std::string();
    // Adding as unsigned avoids undefined signed overflow: 2147483647 plus 1 becomes -2147483648.
    const int32_t next = int32_t(uint32_t(v) + uint32_t(delta));  // wraps as the store's 32 bits do
    // Goes through setStatInt so that the change is counted for the next save. The text returned
    // is the computed sum, not a value read back.
    setStatInt(name, next);
    return ky::Json(double(next)).toString();
}

std::string VenderClientStats::incStatFloat(const std::string& name, float delta)
{
    float v = 0;
    StoreUserStats* s = loadedStats();
    if (!s || !s->getStat(name, v))
        return std::string();
    // Unlike the integer version there is no wrapping; the sum is rounded to float precision.
    const float next = v + delta;
    setStatFloat(name, next);
    return ky::Json(double(next)).toString();
}

bool VenderClientStats::setAchievement(const std::string& name)
{
    StoreUserStats* s = loadedStats();
    return s && wrote((s->setAchievement(name), true));
}

bool VenderClientStats::clearAchievement(const std::string& name)
{
    StoreUserStats* s = loadedStats();
    return s && wrote((s->clearAchievement(name), true));
}

bool VenderClientStats::clear(bool achievementsToo)
{
    StoreUserStats* s = loadedStats();
    // A reset counts as one change like any other write, so a save afterwards sends it.
    return s && wrote((s->resetAllStats(achievementsToo), true));
}

void VenderClientStats::bind(Coherent::UI::View& view, int64_t endpoint)
{
    // The first bind of a view creates an empty slot here; a repeated one finds the earlier binder
    // in it.
    std::unique_ptr<Binder>& slot = binders[&view];
    // The old calls go first, because the new binder's constructor binds the same names before the
    // assignment destroys the old binder.
    if (slot)
        slot->unbindCalls();
    slot = std::make_unique<Binder>(*this, view, endpoint);  // the old one goes, with its results
}

void VenderClientStats::unbind(Coherent::UI::View& view)
{
    auto found = binders.find(&view);
    if (found == binders.end())
        return;
    // Calls are unbound while the binder still exists; erasing it then clears its cells, so
    // answers under way are dropped.
    found->second->unbindCalls();
    binders.erase(found);
}

}  // namespace client
