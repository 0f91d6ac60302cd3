// vorl::SettingsCache: per-asset settings read from ".settings" text files.
//
// The settings of /qv/units/tank/t.png are looked up in
// /qv/units/tank/t.png.settings, then in default.settings of its folder and of
// every folder above it, up to /default.settings, until a file sets
// "inherit: no". Lines are "key: value"; a key starts with a letter, digit,
// "-" or "$" and continues with letters, "-" or "$". No comments, no quoting.
//
// Each file is parsed once and kept until it changes; a caller may register a
// change watcher for every key it reads (present or not), and a change of the
// file fires those watchers once and drops the parsed contents.
//
// Thread safety: one mutex per cache guards the maps, files and entries, so
// lookups from the loader pool and the change callbacks may meet. It is held
// while a file is read through the filesystem and while key watchers are
// notified. Lock order: the cache mutex, then the filesystem's locks or the
// change-watcher locks. A change callback still queued when the cache dies
// finds the cache gone and does nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class ChangeWatcher;
class Filesystem;
class SettingsCache;

struct SettingValue {
    std::string value;
    std::string path;  // the ".settings" file it came from
    int line = 0;

    // "yes"/"true"/"no"/"false", any case; anything else is logged and fails.
    bool asBool(bool& out) const;
};

class SettingsFile {
public:
    SettingsFile(std::string path, SettingsCache& cache);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // One key in this file; the watcher (may be null) is registered on the key
    // whether or not the file has it.
    bool get(ky::StringRange key, SettingValue& out, ky::RefNoCount<ChangeWatcher> watcher);

    enum class LineKind { Blank, Setting, Invalid };
    // Splits one line into key and value.
    static LineKind parseLine(ky::StringRange line, std::string& key, std::string& value);

private:
    friend class SettingsCache;
    friend class AssetSettings;
    struct Entry;

    bool getLocked(ky::StringRange key, SettingValue& out, ky::RefNoCount<ChangeWatcher> watcher);
    void load();
    void onFileChanged();

    std::string path;
    SettingsCache& cache;
    ky::Ref<ChangeWatcher> watcher;
    bool loaded = false;
    // Bumped by every load; a change callback of an earlier load that was
    // already running when the file reloaded is recognised and ignored.
    uint64_t loadGeneration = 0;
    std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries;
};

class AssetSettings {
public:
    AssetSettings(std::string assetPath, SettingsCache& cache) : assetPath(std::move(assetPath)), cache(cache) {}

    bool getString(ky::StringRange key, SettingValue& out, ky::RefNoCount<ChangeWatcher> watcher);
    bool getInt(ky::StringRange key, int32_t& out, ky::RefNoCount<ChangeWatcher> watcher);

private:
    std::string assetPath;
    SettingsCache& cache;
};

class SettingsCache {
public:
    // `pool` runs the file-change callbacks and the watchers' removal tasks;
    // it must outlive the cache.
    SettingsCache(ky::Ref<Filesystem> filesystem, ky::TaskQueue& pool, bool logLookups);
    ~SettingsCache();
    SettingsCache(const SettingsCache&) = delete;
    SettingsCache& operator=(const SettingsCache&) = delete;

    AssetSettings& getAssetSettings(ky::StringRange assetPath);
    SettingsFile& getFile(ky::StringRange settingsPath);

private:
    friend class SettingsFile;
    friend class AssetSettings;

    struct Shared;

    SettingsFile& getFileLocked(ky::StringRange settingsPath);
    static void fileChanged(Shared& shared, const std::string& settingsPath, uint64_t generation);

    ky::Ref<Filesystem> filesystem;
    ky::TaskQueue& pool;
    bool logLookups;
    // The mutex and a pointer back to the cache, shared with the change
    // callbacks so that they can outlive the cache.
    std::shared_ptr<Shared> shared;
    std::map<std::string, std::unique_ptr<SettingsFile>, std::less<>> files;
    std::map<std::string, std::unique_ptr<AssetSettings>, std::less<>> assets;
};

}  // namespace vorl
