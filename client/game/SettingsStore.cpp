#include "client/game/SettingsStore.h"

#include <vector>

#include "ky/Hash.h"

namespace vorl {

size_t SettingsStore::KeyHash::operator()(const std::string& key) const
{
    return size_t(ky::fnv1a64(key.data(), key.size()));
}

void SettingsStore::setValue(ky::StringRange key, ky::StringRange value)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    auto found = entries.find(key.toString());
    if (found == entries.end()) {
        entries[key.toString()].value = value.toString();
        return;
    }
    Entry& entry = found->second;
    if (ky::StringRange(entry.value) == value)
        return;
    entry.value = value.toString();
    // A copy: a watcher may set this key again or watch it, and either would
    // change the list being walked. The value is copied for the same reason.
    std::vector<Watcher> watchers;
    watchers.reserve(entry.watchers.size());
    for (const auto& [id, watcher] : entry.watchers)
        watchers.push_back(watcher);
    const std::string current = entry.value;
    for (const Watcher& watcher : watchers) {
        watcher(current);
        // A watcher that set the key again has told every watcher the newer
        // value: the rest must not hear this older one after it.
        if (entry.value != current)
            return;
    }
}

uint32_t SettingsStore::watch(ky::StringRange key, Watcher watcher, ky::StringRange defaultValue)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    auto [it, created] = entries.try_emplace(key.toString());
    if (created)
        it->second.value = defaultValue.toString();
    const uint32_t id = nextWatcherId++;
    it->second.watchers[id] = watcher;
    const std::string current = it->second.value;
    watcher(current);
    return id;
}

}  // namespace vorl
