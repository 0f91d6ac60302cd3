/*
 * Plays the scripted answers back from two lists: events waiting in queued and callback
 * registrations in registered. The asynchronous calls build a StoreCallbackData and append it to
 * queued; runCallbacks, once init has succeeded, hands the waiting ones out by id. A good
 * statistics answer also sets loaded on delivery, and the stat and achievement methods test that
 * flag before they touch the script's maps. A client therefore goes through init,
 * requestCurrentStats and runCallbacks, in that order, before it can read or write a stat.
 */
#include "client/online/ScriptedStore.h"

#include <algorithm>
#include <cstring>

namespace client {

void ScriptedStore::showOverlay(bool active)
{
    StoreCallbackData data;
    data.id = kGameOverlayActivatedId;
    data.overlayActive = active;
    queueCallback(data);
}

bool ScriptedStore::init()
{
    // Until this is true the interface getters return null and runCallbacks delivers nothing,
    // though events can already be queued and callbacks registered.
    started = startSucceeds;
    return started;
}

void ScriptedStore::runCallbacks()
{
    // The queue is kept, not dropped: what was queued before a successful init goes out in the
    // first pass after it.
    if (!started)
        return;
    // Only what was queued before this pass: answers queued by a callback
    // wait for the next frame, as the store's own do.
    std::deque<StoreCallbackData> now;
    now.swap(queued);
    for (const StoreCallbackData& data : now) {
        // Set before the callbacks run, so a callback for this very answer can already read stats.
        // A later failed answer leaves loaded as it was.
        if (data.id == kUserStatsReceivedId && data.result == kStoreResultOk)
            loaded = true;
        // A copy: a callback may unregister itself or others while it runs.
        const std::vector<std::pair<StoreCallback*, int32_t>> targets = registered;
        for (const auto& [callback, id] : targets) {
            if (id != data.id)
                continue;
            // The copy may name a callback that an earlier one in this loop has unregistered,
            // perhaps while being destroyed. The pointer is compared with the live list before it
            // is followed.
            if (std::find(registered.begin(), registered.end(), std::make_pair(callback, id)) == registered.end())
                continue;
            callback->onStoreCallback(data);
        }
    }
}

void ScriptedStore::registerCallback(StoreCallback* callback, int32_t id)
{
    const auto entry = std::make_pair(callback, id);
    if (std::find(registered.begin(), registered.end(), entry) == registered.end())
        registered.push_back(entry);
}

void ScriptedStore::unregisterCallback(StoreCallback* callback, int32_t id)
{
    registered.erase(std::remove(registered.begin(), registered.end(), std::make_pair(callback, id)), registered.end());
}

uint32_t ScriptedStore::getAuthSessionTicket(uint8_t* buffer, int32_t capacity, uint32_t& length)
{
    // Cleared first, so a refused call leaves a count of 0 with the handle 0.
    length = 0;
    if (!issueTickets || capacity <= 0)
        return 0;
    // The six default bytes fit a capacity of 1024 and give length 6; a capacity of 4 would cut
    // them to 4.
    length = uint32_t(std::min<size_t>(ticketBytes.size(), size_t(capacity)));
    std::memcpy(buffer, ticketBytes.data(), length);
    // Counting starts at 1, which keeps 0 free to mean that no ticket was issued.
    const uint32_t handle = nextTicket++;
    StoreCallbackData answer;
    answer.id = kAuthSessionTicketResponseId;
    answer.ticketHandle = handle;
    answer.result = ticketResult;
    queueCallback(answer);
    return handle;
}

bool ScriptedStore::setRichPresence(const std::string& key, const std::string& value)
{
    // A refused pair is not recorded; an accepted one is appended even when its key was set
    // before, so presenceSet is a history and not the current state.
    if (refusedPresenceKeys.count(key))
        return false;
    presenceSet.emplace_back(key, value);
    return true;
}

bool ScriptedStore::currentBetaName(std::string& name, int32_t capacity)
{
    if (betaBranch.empty() || capacity <= 0)
        return false;
    // One byte of capacity is kept back for a terminator: the branch "preview" with capacity 5
    // gives "prev".
    name = betaBranch.substr(0, size_t(capacity - 1));
    return true;
}

bool ScriptedStore::requestCurrentStats()
{
    ++statsRequests;
    StoreCallbackData answer;
    answer.id = kUserStatsReceivedId;
    answer.result = statsReceivedResult;
    answer.gameId = gameIdOfAnswers();
    queueCallback(answer);
    return true;
}

bool ScriptedStore::getStat(const std::string& name, int32_t& value)
{
    // The two overloads search separate maps, so a name scripted as an int is unknown to the float
    // one. On failure value is left untouched.
    auto found = intStats.find(name);
    if (!loaded || found == intStats.end())
        return false;
    value = found->second;
    return true;
}

bool ScriptedStore::getStat(const std::string& name, float& value)
{
    auto found = floatStats.find(name);
    if (!loaded || found == floatStats.end())
        return false;
    value = found->second;
    return true;
}

bool ScriptedStore::setStat(const std::string& name, int32_t value)
{
    auto found = intStats.find(name);
    if (!loaded || found == intStats.end())
        return false;
    // Writes into the script's own map: a test sees the new value there at once, without
    // storeStats.
    found->second = value;
    return true;
}

bool ScriptedStore::setStat(const std::string& name, float value)
{
    auto found = floatStats.find(name);
    if (!loaded || found == floatStats.end())
        return false;
    found->second = value;
    return true;
}

bool ScriptedStore::updateAvgRateStat(const std::string& name, float, double sessionLength)
{
    if (!loaded || !floatStats.count(name))
        return false;
    // Records the call only; the stat's value in floatStats stays as scripted.
    averageUpdates.emplace_back(name, sessionLength);
    return true;
}

bool ScriptedStore::setAchievement(const std::string& name)
{
    if (!loaded)
        return false;
    // Unlike stats, achievement names are not checked against a known list, and setting one twice
    // changes nothing.
    achievements.insert(name);
    return true;
}

bool ScriptedStore::clearAchievement(const std::string& name)
{
    if (!loaded)
        return false;
    achievements.erase(name);
    return true;
}

bool ScriptedStore::storeStats()
{
    ++storeRequests;
    StoreCallbackData answer;
    answer.id = kUserStatsStoredId;
    answer.result = statsStoredResult;
    answer.gameId = gameIdOfAnswers();
    queueCallback(answer);
    return loaded;
}

bool ScriptedStore::resetAllStats(bool achievementsToo)
{
    ++resetRequests;
    if (!loaded)
        return false;
    // Values go to 0 but the names stay, so getStat and setStat still find them afterwards.
    for (auto& [name, v] : intStats)
        v = 0;
    for (auto& [name, v] : floatStats)
        v = 0;
    if (achievementsToo)
        achievements.clear();
    return true;
}

}  // namespace client
