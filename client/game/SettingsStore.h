// vorl::SettingsStore: the client's run-time settings, which the interface
// changes while the game runs ("graphics.shadows", "ui.ui_scale"): text keys
// with text values and any number of watchers each. A part of the client that
// depends on a setting watches it once and is called at once with the
// current value, then again on every real change. Values are only ever seen
// through watchers; nothing is removed and nothing is saved to disk.
//
// Threads: every call takes the store's one recursive lock, and watchers run
// on the caller's thread with it held, so a watcher may set other keys. The
// watchers of one key are called from a copy of their list, so a watcher that
// registers another on its own key is not called for the change at hand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ky/StringRange.h"

namespace vorl {

class SettingsStore {
public:
    using Watcher = std::function<void(const std::string& value)>;

    // Creates the key when absent (no watcher is called then); otherwise calls
    // every watcher of the key when the value really changes.
    void setValue(ky::StringRange key, ky::StringRange value);
    // Creates the key with `defaultValue` when absent (an existing value stays),
    // stores the watcher and calls it once at once with the current value.
    // Ids count up from 0 across every key and are never reused.
    uint32_t watch(ky::StringRange key, Watcher watcher, ky::StringRange defaultValue);

private:
    struct KeyHash {
        size_t operator()(const std::string& key) const;
    };
    struct Entry {
        std::string value;
        std::map<uint32_t, Watcher> watchers;  // by id: the order of registration
    };

    std::recursive_mutex lock;
    std::unordered_map<std::string, Entry, KeyHash> entries;
    uint32_t nextWatcherId = 0;
};

}  // namespace vorl
