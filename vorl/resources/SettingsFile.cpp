/*
 * Resolves the settings of an asset by walking from its own settings text up through the folder
 * defaults. A lookup goes from AssetSettings through the cache's file map to a SettingsFile, which
 * loads itself on first use and answers from its parsed entries. The walk locks the cache mutex
 * once and then uses the Locked variants, because the mutex is not recursive. In the other
 * direction, a change callback enters through the static fileChanged, which finds the file again
 * by path and has it notify its key watchers and drop its entries. A file that cannot be opened is
 * treated as empty.
 */
#include "vorl/resources/SettingsFile.h"

#include <mutex>
#include <sstream>
#include <vector>

#include "ky/Log.h"
#include "ky/Path.h"
#include "ky/StringUtil.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"

namespace vorl {

namespace {

// A settings file larger than this is not a settings file; read no further.
constexpr int64_t kMaxSettingsFileBytes = 1 << 20;

// Newline is left out because load() splits on it first. Carriage return is included, so lines
// ending in CR LF parse like lines ending in LF.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string escaped(ky::StringRange text) {
    std::ostringstream out;
    ky::writeEscaped(out, text);
    return out.str();
}

// Only a is folded, and only its ASCII letters, so b must be given in lower case: "YES" matches
// "yes". The length check keeps the index inside both strings.
bool equalsNoCase(const std::string& a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i])
            return false;
    }
    return true;
}

}  // namespace

struct SettingsCache::Shared {
    std::mutex mutex;
    SettingsCache* cache = nullptr;  // null once the cache is being destroyed
};

struct SettingsFile::Entry {
    std::string value;
    int line = -1;  // -1: a placeholder holding watchers of a missing key
    ChangeWatcherList watchers;
};

// out is written only on success, so a caller's default survives a bad value.
bool SettingValue::asBool(bool& out) const {
    if (equalsNoCase(value, "yes") || equalsNoCase(value, "true")) {
        out = true;
        return true;
    }
    if (equalsNoCase(value, "no") || equalsNoCase(value, "false")) {
        out = false;
        return true;
    }
    KY_LOG(Error) << path << ", line " << line << ": invalid boolean value (\"" << escaped(value)
                  << "\").  Expected one of \"yes\", \"true\", \"no\", or \"false\".";
    return false;
}

SettingsFile::SettingsFile(std::string pathIn, SettingsCache& cacheIn) : path(std::move(pathIn)), cache(cacheIn) {}

SettingsFile::~SettingsFile() { release(watcher); }

// The state in which the line runs out decides its kind. "size: 10 px \r" gives "size" and "10
// px": valueEnd moves only on a non-space, which drops trailing spaces and keeps inner ones. key
// and value stay untouched for Blank and Invalid.
SettingsFile::LineKind SettingsFile::parseLine(ky::StringRange line, std::string& key, std::string& value) {
    enum { BeforeKey, InKey, AfterColon, InValue } state = BeforeKey;
    const char* keyBegin = nullptr;
    const char* keyEnd = nullptr;
    const char* valueBegin = nullptr;
    const char* valueEnd = nullptr;
    for (const char* p = line.begin(); p != line.end(); ++p) {
        char c = *p;
        switch (state) {
        case BeforeKey:
            if (isSpace(c))
                break;
            if (c == '-' || c == '$' || isLetter(c) || isDigit(c)) {
                keyBegin = p;
                state = InKey;
                break;
            }
            return LineKind::Invalid;
        case InKey:
            if (c == ':') {
                keyEnd = p;
                state = AfterColon;
                break;
            }
            // A space is not accepted before the colon, so "size : 1" is Invalid while "size: 1"
            // is a Setting.
            if (c == '-' || c == '$' || isLetter(c))
                break;
            return LineKind::Invalid;
        case AfterColon:
            if (isSpace(c))
                break;
            valueBegin = p;
            valueEnd = p + 1;
            state = InValue;
            break;
        case InValue:
            if (!isSpace(c))
                valueEnd = p + 1;
            break;
        }
    }
    switch (state) {
    case BeforeKey:
        return LineKind::Blank;
    case InKey:
        return LineKind::Invalid;
    // A colon with nothing after it is a present key with an empty value; unlike a missing key, it
    // ends the folder search.
    case AfterColon:
        key.assign(keyBegin, keyEnd);
        value.clear();
        return LineKind::Setting;
    case InValue:
        key.assign(keyBegin, keyEnd);
        value.assign(valueBegin, valueEnd);
        return LineKind::Setting;
    }
    return LineKind::Invalid;
}

bool SettingsFile::get(ky::StringRange key, SettingValue& out, ky::RefNoCount<ChangeWatcher> w) {
    std::lock_guard<std::mutex> guard(cache.shared->mutex);
    return getLocked(key, out, w);
}

// The caller holds the cache mutex. out is written only when the key is found.
bool SettingsFile::getLocked(ky::StringRange key, SettingValue& out, ky::RefNoCount<ChangeWatcher> w) {
    if (!loaded)
        load();
    std::string keyText(key.begin(), key.end());
    auto it = entries.find(keyText);
    if (it == entries.end()) {
        if (w) {
            // The placeholder keeps the watcher until the file changes, so a key added later is
            // noticed. A miss without a watcher stores nothing.
            auto entry = std::make_unique<Entry>();
            entry->watchers.add(w);
            entries.emplace(keyText, std::move(entry));
        }
        if (cache.logLookups)
            KY_LOG(Info) << path << ": " << escaped(key) << " missing";
        return false;
    }
    Entry& entry = *it->second;
    if (w)
        entry.watchers.add(w);
    // Parsed lines count from 1, so this matches only placeholders.
    if (entry.line <= 0) {
        if (cache.logLookups)
            KY_LOG(Info) << path << ": " << escaped(key) << " missing";
        return false;
    }
    if (cache.logLookups)
        KY_LOG(Info) << path << ": " << escaped(key) << "=" << escaped(entry.value);
    // Copied, because a later file change destroys the entry.
    out.value = entry.value;
    out.path = path;
    out.line = entry.line;
    return true;
}

void SettingsFile::load() {
    uint64_t generation = ++loadGeneration;
    // The callback captures copies instead of this, since it may run after the file object is
    // gone. If the file changes during the read, fileChanged waits for the mutex held here and
    // then finds loaded set.
    watch(
        watcher,
        [shared = cache.shared, settingsPath = path, generation] {
            SettingsCache::fileChanged(*shared, settingsPath, generation);
        },
        cache.pool);
    std::string text;
    try {
        std::unique_ptr<File> file = cache.filesystem->open(path, watcher.get());
        if (file) {
            int64_t size = file->size();
            if (size > kMaxSettingsFileBytes) {
                KY_LOG(Error) << path << ": settings file of " << size << " bytes is larger than the limit of "
                              << kMaxSettingsFileBytes << "; ignored";
                // Skips the read, so an oversized file simply has no keys.
                size = 0;
            }
            // A negative size must not reach the cast, where it would become a huge length.
            text.resize(static_cast<size_t>(size > 0 ? size : 0));
            int64_t got = 0;
            // A file that ends early is parsed as far as it arrived.
            while (got < size) {
                int64_t n = file->read(text.data() + got, size - got);
                if (n <= 0)
                    break;
                got += n;
            }
            text.resize(static_cast<size_t>(got));
        }
    } catch (const std::exception& e) {
        KY_LOG(Error) << path << ": " << e.what();
        // Drops what was read before the exception. Parsing goes on with empty text and loaded is
        // still set, so the file is not retried on every lookup, only after a change.
        text.clear();
    }
    std::map<std::string, int, std::less<>> firstLines;
    int lineNumber = 0;
    size_t start = 0;
    for (;;) {
        ++lineNumber;
        size_t end = text.find('\n', start);
        size_t stop = end == std::string::npos ? text.size() : end;
        std::string key, value;
        switch (parseLine(ky::StringRange(text.data() + start, stop - start), key, value)) {
        case LineKind::Blank:
            break;
        case LineKind::Invalid:
            KY_LOG(Error) << path << ", line " << lineNumber << ": invalid setting syntax";
            break;
        case LineKind::Setting: {
            auto seen = firstLines.find(key);
            if (seen != firstLines.end()) {
                KY_LOG(Error) << path << ", line " << lineNumber << ": duplicate setting for \"" << escaped(key)
                              << "\" (original at line " << seen->second << ")";
                break;
            }
            firstLines.emplace(key, lineNumber);
            auto& entry = entries[key];
            if (!entry)
                entry = std::make_unique<Entry>();  // else a placeholder kept its watchers
            entry->value = value;
            entry->line = lineNumber;
            break;
        }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    loaded = true;
}

void SettingsFile::onFileChanged() {
    // Must come before the clear, which destroys the watcher lists. Callers have to register again
    // on their next lookup.
    for (auto& [key, entry] : entries)
        entry->watchers.notify();
    entries.clear();
    loaded = false;
}

// The watcher is registered on the key and on "inherit" in the files passed on the way, so a
// nearer file that later gains the key also fires it.
bool AssetSettings::getString(ky::StringRange key, SettingValue& out, ky::RefNoCount<ChangeWatcher> w) {
    std::lock_guard<std::mutex> guard(cache.shared->mutex);
    std::string current = assetPath + ".settings";
    if (cache.getFileLocked(current).getLocked(key, out, w))
        return true;
    bool firstPass = true;
    std::string folder;
    for (;;) {
        SettingValue inherit;
        // No "inherit" line means the search goes on. A value that asBool rejects ends it, as "no"
        // does.
        if (cache.getFileLocked(current).getLocked("inherit", inherit, w)) {
            bool on = false;
            if (!inherit.asBool(on) || !on)
                return false;
        }
        std::string next;
        if (firstPass) {
            // The first step only strips the file name, because the folder's defaults lie beside
            // the asset: /qv/a/t.png.settings leads to /qv/a.
            size_t slash = current.rfind('/');
            next = slash == std::string::npos || slash == 0 ? std::string("/") : current.substr(0, slash);
        } else {
            // Later steps drop one folder each: /qv/a, /qv, then /. From / the next folder is /
            // again, which ends the loop.
            size_t slash = folder.size() > 1 ? folder.rfind('/') : std::string::npos;
            next = slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
            if (next == folder)
                return false;
        }
        firstPass = false;
        folder = next;
        current = ky::joinPath(folder, "default.settings", 0);
        if (cache.getFileLocked(current).getLocked(key, out, w))
            return true;
    }
}

bool AssetSettings::getInt(ky::StringRange key, int32_t& out, ky::RefNoCount<ChangeWatcher> w) {
    SettingValue v;
    if (!getString(key, v, w))
        return false;
    int32_t parsed = 0;
    // The nearest value decides: if it is not an integer the call fails, without trying a folder
    // further up, and out keeps its old value.
    if (v.value.empty() || !ky::StringRange(v.value).parseInt(parsed)) {
        KY_LOG(Error) << v.path << ", line " << v.line << ": invalid integer value (\"" << escaped(v.value) << "\").";
        return false;
    }
    out = parsed;
    return true;
}

SettingsCache::SettingsCache(ky::Ref<Filesystem> fs, ky::TaskQueue& poolIn, bool logLookupsIn)
    : filesystem(std::move(fs)), pool(poolIn), logLookups(logLookupsIn), shared(std::make_shared<Shared>()) {
    shared->cache = this;
}

SettingsCache::~SettingsCache() {
    // Waits for a change callback that is already inside fileChanged; later ones see the null
    // pointer.
    std::lock_guard<std::mutex> guard(shared->mutex);
    shared->cache = nullptr;
    files.clear();  // each file cancels its own watcher first
    assets.clear();
}

void SettingsCache::fileChanged(Shared& shared, const std::string& settingsPath, uint64_t generation) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!shared.cache)
        return;
    auto it = shared.cache->files.find(settingsPath);
    // A callback from load 1 that arrives when the counter is at 2 must not drop the newer
    // entries.
    if (it == shared.cache->files.end() || it->second->loadGeneration != generation || !it->second->loaded)
        return;
    it->second->onFileChanged();
}

// The reference stays valid until the cache is destroyed: slots are not erased earlier, and map
// growth does not move the object.
AssetSettings& SettingsCache::getAssetSettings(ky::StringRange assetPath) {
    std::lock_guard<std::mutex> guard(shared->mutex);
    std::string key(assetPath.begin(), assetPath.end());
    auto& slot = assets[key];
    if (!slot)
        slot = std::make_unique<AssetSettings>(key, *this);
    return *slot;
}

SettingsFile& SettingsCache::getFile(ky::StringRange settingsPath) {
    std::lock_guard<std::mutex> guard(shared->mutex);
    return getFileLocked(settingsPath);
}

// The caller holds the cache mutex. A new file object reads nothing until its first key lookup.
SettingsFile& SettingsCache::getFileLocked(ky::StringRange settingsPath) {
    std::string key(settingsPath.begin(), settingsPath.end());
    auto& slot = files[key];
    if (!slot)
        slot = std::make_unique<SettingsFile>(key, *this);
    return *slot;
}

}  // namespace vorl
