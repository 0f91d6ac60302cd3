#include "vorl/resources/SpecLib.h"

#include <cxxabi.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ky/ContentRanges.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/StringUtil.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"

namespace vorl {

// Lets change callbacks reach the library without keeping it alive: the
// destructor clears the pointer under this lock, which a running callback
// holds, so no callback runs into a library being torn down.
struct SpecLib::Anchor : ky::Counted {
    std::mutex lock;
    SpecLib* lib = nullptr;
};

struct SpecLib::CacheEntry {
    void* spec = nullptr;  // null before the first load, after a failure, after a change
    FreeFn free = nullptr;
    bool loaded = false;           // an attempt finished since creation or the last change
    bool loading = false;          // loadingThread is loading it now
    bool reloadRequested = false;  // a change arrived while loading
    std::thread::id loadingThread;
    ky::Ref<ChangeWatcher> watcher;  // the entry's own, replaced at every attempt
    ChangeWatcherList dependents;    // callers' watchers
    std::string typeName;            // for log lines; set once, before the first load

    // What cache hits read without the main lock, written under it:
    // `published` is odd while the entry is loaded and grows at
    // every change of that, and `publishedSpec` is the spec while it is odd.
    std::atomic<uint64_t> published{0};
    std::atomic<void*> publishedSpec{nullptr};
    // The key, set before the entry is indexed and never changed.
    std::string path;  // exact case
    const std::type_info* type = nullptr;
    uint64_t hash = 0;

    // Under the main lock.
    void publishLoaded()
    {
        publishedSpec.store(spec);
        published.store(published.load() | 1);
    }
    void publishUnloaded() { published.store((published.load() | 1) + 1); }
};

namespace {

struct OwnedSpec {
    void* spec;
    SpecLib::FreeFn free;
};

// One file of a base chain as it was read.
struct ChainFile {
    std::string path;       // as the referring file names it
    std::string lowerPath;  // for the loop check
    std::string text;
};

// A base file merged with its own bases, and the text of every file it was
// made from. A spec naming it as its base still opens and reads each of
// those files (so its watcher hears of their changes, and what it gets is
// what the disk holds now), but while each reads as it did, it takes the
// merged value instead of parsing and merging them again.
struct BaseChain {
    std::vector<ChainFile> files;  // the base itself first, then its base, and so on
    // Never changed once made: every spec built on it shares its payloads.
    ky::Json merged;
};

// A well-mixed 64-bit hash of a key: the table below takes its low bits.
uint64_t keyHash(ky::StringRange path, const std::type_info& type)
{
    uint64_t h = uint64_t(std::hash<std::string_view>()(path.view()));
    h ^= uint64_t(type.hash_code()) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// The cache's entries by key for readers that hold no lock: an open-addressed
// table of (hash, entry) slots that only the holder of the main lock changes,
// at most half full. Entries are never removed, so a slot once set stays set;
// growing publishes a larger copy and keeps the old ones (readers may be
// inside them) until the library dies, together at most the size of the
// current table again. A reader that misses an entry added meanwhile takes
// the locked road.
class HitIndex {
public:
    HitIndex() { grow(); }

    SpecLib::CacheEntry* find(ky::StringRange path, const std::type_info& type, uint64_t hash) const
    {
        const Table* t = current.load(std::memory_order_acquire);
        for (size_t i = size_t(hash) & t->mask;; i = (i + 1) & t->mask) {
            // The entry is stored after the hash, so a slot with an entry
            // shows its hash.
            SpecLib::CacheEntry* e = t->slots[i].entry.load(std::memory_order_acquire);
            if (!e)
                return nullptr;
            if (t->slots[i].hash.load(std::memory_order_relaxed) == hash && *e->type == type &&
                ky::StringRange(e->path) == path)
                return e;
        }
    }

    // Under the main lock, once per entry.
    void insert(SpecLib::CacheEntry* entry)
    {
        if ((count + 1) * 2 > current.load(std::memory_order_relaxed)->mask + 1)
            grow();
        place(*current.load(std::memory_order_relaxed), entry);
        ++count;
    }

private:
    struct Slot {
        std::atomic<uint64_t> hash{0};
        std::atomic<SpecLib::CacheEntry*> entry{nullptr};
    };
    struct Table {
        explicit Table(size_t size) : mask(size - 1), slots(new Slot[size]) {}
        size_t mask;
        std::unique_ptr<Slot[]> slots;
    };

    static void place(Table& t, SpecLib::CacheEntry* entry)
    {
        size_t i = size_t(entry->hash) & t.mask;
        while (t.slots[i].entry.load(std::memory_order_relaxed))
            i = (i + 1) & t.mask;
        t.slots[i].hash.store(entry->hash, std::memory_order_relaxed);
        t.slots[i].entry.store(entry, std::memory_order_release);
    }

    void grow()
    {
        const Table* old = current.load(std::memory_order_relaxed);
        auto bigger = std::make_unique<Table>(old ? (old->mask + 1) * 2 : 256);
        if (old) {
            for (size_t i = 0; i <= old->mask; ++i) {
                if (SpecLib::CacheEntry* e = old->slots[i].entry.load(std::memory_order_relaxed))
                    place(*bigger, e);
            }
        }
        current.store(bigger.get(), std::memory_order_release);
        tables.push_back(std::move(bigger));
    }

    std::atomic<Table*> current{nullptr};
    std::vector<std::unique_ptr<Table>> tables;  // every table made; the last is current
    size_t count = 0;
};

std::string indented(const ky::Json& json)
{
    std::ostringstream out;
    json.write(out, 4, 0);
    return out.str();
}

// The whole file as text. A known size is read as such, saving the read that
// would find the end; a file that grows meanwhile is reported as changed.
std::string readWhole(File& file)
{
    std::string text;
    const int64_t size = file.size();
    const bool known = size > 0 && size < (int64_t(1) << 30);
    text.resize(known ? size_t(size) : 4096);
    size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (known)
                break;
            text.resize(text.size() * 2);
        }
        int64_t n = file.read(text.data() + used, int64_t(text.size() - used));
        if (n <= 0)
            break;
        used += size_t(n);
    }
    text.resize(used);
    return text;
}

}  // namespace

struct SpecLib::State {
    // Guards everything below and every entry's fields but what cache hits
    // read (the hit index and the entries' published state, written only
    // under it).
    std::mutex mainLock;
    std::condition_variable_any loadDone;  // signalled at the end of every load, for every waiter
    ky::Ref<Anchor> anchor;
    std::vector<OwnedSpec> owned;      // anonymous specs and set-aside ones, in order added
    std::vector<std::unique_ptr<CacheEntry>> cache;  // in order made; entries are never removed
    HitIndex hits;  // the same entries by key, also for lookups without the lock
    std::unordered_map<std::thread::id, const CacheEntry*> waitingFor;  // threads blocked in get
    std::unordered_map<const std::type_info*, std::string> typeNames;   // demangled once per type

    // Each entry's current watcher, by the lower-cased path of its top-level
    // file, for notifyPathChanged; split by the path's hash so that loads on
    // many threads seldom meet on one lock. Each lock guards its own map
    // alone and is taken without the main lock.
    struct PathWatchers {
        std::mutex lock;
        std::unordered_map<std::string, std::unique_ptr<ChangeWatcherList>> lists;
    };
    static constexpr size_t kPathShards = 16;
    PathWatchers pathWatchers[kPathShards];
    PathWatchers& pathShard(const std::string& lowerPath)
    {
        return pathWatchers[std::hash<std::string>()(lowerPath) % kPathShards];
    }

    // Guards bases alone; taken with no other lock of the library.
    std::shared_mutex baseLock;
    // Merged base files by the path "base_spec" names them with.
    std::unordered_map<std::string, std::shared_ptr<const BaseChain>> bases;

    // Reads the file at `path` with its base chain merged into `out`. `chain`
    // holds the lower-cased paths of the files above it; `files`, when given,
    // receives what was read of this file and its bases.
    bool loadChain(SpecLib& lib, ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher,
                   ky::StringRange typeName, ky::Json& out, ky::StringRange rootPath,
                   std::vector<std::string>& chain, std::vector<ChainFile>* files);
    // The base at `path` from `bases`, when every file of its chain still
    // reads as it did; each is opened with the watcher either way. False
    // sends the caller to the files themselves.
    // `files`, when given, receives the chain's files.
    bool cachedBase(SpecLib& lib, const std::string& path, ky::RefNoCount<ChangeWatcher> watcher,
                    const std::vector<std::string>& chain, ky::Json& out, std::vector<ChainFile>* files);

    // True when waiting for `entry` would close a cycle of threads each
    // waiting for an entry another of them is loading (a parse that asks, on
    // another thread, for a spec whose own parse waits for the first).
    bool waitWouldDeadlock(const CacheEntry& entry) const
    {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id t = entry.loadingThread;
        for (size_t steps = 0; steps <= waitingFor.size(); ++steps) {
            if (t == me)
                return true;
            auto w = waitingFor.find(t);
            if (w == waitingFor.end() || !w->second->loading)
                return false;
            t = w->second->loadingThread;
        }
        return false;
    }

    // Loads with `held` locked and the entry not loading; returns with it
    // locked and the entry loaded. Unlocked while files are read and parsed.
    void loadEntry(SpecLib& lib, std::unique_lock<std::mutex>& held, CacheEntry& entry,
                   const std::string& path, CreateFn create, ParseFn parse, FreeFn free);
    // The entry's own watcher fired (on the pool), with the anchor lock held.
    void onSpecFileChanged(CacheEntry& entry);
};

SpecLib::SpecLib(ky::RefNoCount<Filesystem> filesystem, ResourceSystem* resources, SettingsCache* settings,
                 MeshFactory* meshFactory, TextureFactory* textureFactory, ky::TaskQueue& pool,
                 TexturePool* texturePool)
    : fs(filesystem.get()),
      resources(resources),
      settings(settings),
      meshes(meshFactory),
      textures(textureFactory),
      pool(&pool),
      texturePool_(texturePool),
      state(std::make_unique<State>())
{
    state->anchor = new Anchor;
    state->anchor->lib = this;
}

SpecLib::~SpecLib()
{
    {
        std::lock_guard<std::mutex> guard(state->anchor->lock);
        state->anchor->lib = nullptr;
    }
    for (auto& entry : state->cache) {
        if (entry->spec && entry->free)
            entry->free(entry->spec);
        if (entry->watcher)
            entry->watcher->cancel();
        entry.reset();
    }
    for (const OwnedSpec& o : state->owned)
        o.free(o.spec);
    state->owned.clear();
    for (State::PathWatchers& shard : state->pathWatchers)
        shard.lists.clear();
}

std::string SpecLib::typeName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

void* SpecLib::get(ky::StringRange path, const std::type_info& type, CreateFn create, ParseFn parse, FreeFn free,
                   ky::RefNoCount<ChangeWatcher> watcher)
{
    static const uint32_t zone = probe::registerZoneName("vorl::SpecLib::get");
    probe::ScopedZone scope(zone);
    // A spec and everything it loads count their refusals together: a mod's
    // list of 2,000 bad entries writes ten of each kind and a count.
    ky::LogFloodScope flood;
    State& s = *state;
    const uint64_t hash = keyHash(path, type);
    CacheEntry* hit = s.hits.find(path, type, hash);
    if (hit) {
        // A loaded entry is served without the lock. Its change publishes it
        // unloaded and then tells its dependents under their list's lock, so
        // a watcher added here is either told by that change or sees, read
        // again after the add, that the entry changed: the locked road then
        // answers (and lists the watcher once, whatever was added here).
        const uint64_t seen = hit->published.load();
        if (seen & 1) {
            void* spec = hit->publishedSpec.load();
            if (!watcher)
                return spec;
            hit->dependents.add(watcher);
            if (hit->published.load() == seen)
                return spec;
        }
    }
    const std::thread::id me = std::this_thread::get_id();

    // A new key's entry is made before the lock is taken, so that other
    // loads do not wait for the allocations; dropped (after the lock) when
    // another thread made the same one meanwhile.
    std::unique_ptr<CacheEntry> made;
    if (!hit) {
        made = std::make_unique<CacheEntry>();
        made->path = path.toString();
        made->type = &type;
        made->hash = hash;
    }
    std::unique_lock<std::mutex> held(s.mainLock);
    CacheEntry* found = hit ? hit : s.hits.find(path, type, hash);
    if (!found) {
        if (!made) {
            made = std::make_unique<CacheEntry>();
            made->path = path.toString();
            made->type = &type;
            made->hash = hash;
        }
        found = made.get();
        s.cache.push_back(std::move(made));
        s.hits.insert(found);
    }
    CacheEntry& entry = *found;
    if (entry.typeName.empty()) {
        std::string& name = s.typeNames[&type];
        if (name.empty())
            name = typeName(type);
        entry.typeName = name;
    }
    while (entry.loading) {
        // Waiting would be for ever: the load we wait for waits for us.
        if (entry.loadingThread == me || s.waitWouldDeadlock(entry)) {
            std::string name = entry.typeName;
            held.unlock();
            KY_LOG_FLOOD(Error) << "Error loading " << name << " spec \"" << ky::escaped(path)
                                << "\": requested again while it is being parsed";
            return nullptr;
        }
        s.waitingFor[me] = &entry;
        s.loadDone.wait(held);
        s.waitingFor.erase(me);
    }
    if (watcher)
        entry.dependents.add(watcher);
    if (!entry.loaded)
        s.loadEntry(*this, held, entry, entry.path, create, parse, free);
    return entry.spec;
}

void SpecLib::State::loadEntry(SpecLib& lib, std::unique_lock<std::mutex>& held, CacheEntry& entry,
                               const std::string& path, CreateFn create, ParseFn parse, FreeFn free)
{
    State& s = *this;
    const std::string& name = entry.typeName;  // never changes once set
    for (;;) {
        entry.loading = true;
        entry.loadingThread = std::this_thread::get_id();
        entry.reloadRequested = false;
        held.unlock();
        // A fired watcher is spent: every attempt arms a new one. Only the
        // loading thread touches `watcher` while the entry is loading, so it
        // is replaced without the lock.
        ky::Ref<ChangeWatcher> fresh(new ChangeWatcher(
            [anchor = s.anchor, e = &entry]() {
                std::lock_guard<std::mutex> guard(anchor->lock);
                if (anchor->lib)
                    anchor->lib->state->onSpecFileChanged(*e);
            },
            *lib.pool));
        ky::Ref<ChangeWatcher> old = std::exchange(entry.watcher, fresh);
        if (old)
            old->cancel();
        old = nullptr;
        {
            // Listed before any file is read: a change told after this is
            // heard, and one told before it is in what the read finds.
            std::string lower = ky::toLower(path);
            State::PathWatchers& shard = s.pathShard(lower);
            std::lock_guard<std::mutex> guard(shard.lock);
            std::unique_ptr<ChangeWatcherList>& list = shard.lists[lower];
            if (!list)
                list = std::make_unique<ChangeWatcherList>();
            list->add(fresh);
        }

        void* object = nullptr;
        bool ok = false;
        ky::Json json;
        if (lib.loadSpecJson(path, fresh, name, json)) {
            try {
                object = create();
                // The entry's watcher goes to parse, so every sub-spec it loads
                // lists it: a change of a sub-spec sets this one aside too.
                ky::ContentFileScope file(path);
                parse(object, path, json, lib, fresh);
                ok = true;
            } catch (const std::exception& e) {
                KY_LOG_FLOOD(Error) << "Error decoding " << name << " spec \"" << ky::escaped(path)
                                    << "\": " << e.what();
                KY_LOG_FLOOD(Error) << "Offending json: " << indented(json);
            } catch (...) {
                KY_LOG_FLOOD(Error) << "Error decoding " << name << " spec \"" << ky::escaped(path)
                                    << "\": unknown exception";
                KY_LOG_FLOOD(Error) << "Offending json: " << indented(json);
            }
            if (!ok && object) {
                free(object);
                object = nullptr;
            }
        }

        held.lock();
        if (entry.reloadRequested) {
            // Superseded: kept with the set-aside specs, as a change would.
            if (ok)
                s.owned.push_back({object, free});
            continue;
        }
        entry.spec = object;
        entry.free = ok ? free : nullptr;
        entry.loaded = true;
        entry.publishLoaded();
        entry.loading = false;
        entry.loadingThread = std::thread::id();
        // Waiters list themselves under the lock held here before they wait,
        // so none is missed; with none, no wake-up is paid for.
        if (!s.waitingFor.empty())
            s.loadDone.notify_all();
        return;
    }
}

bool SpecLib::loadSpecJson(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher, ky::StringRange typeName,
                           ky::Json& out)
{
    std::vector<std::string> chain;
    return state->loadChain(*this, path, watcher, typeName, out, path, chain, nullptr);
}

bool SpecLib::State::cachedBase(SpecLib& lib, const std::string& path, ky::RefNoCount<ChangeWatcher> watcher,
                                const std::vector<std::string>& chain, ky::Json& out, std::vector<ChainFile>* files)
{
    std::shared_ptr<const BaseChain> cached;
    {
        std::shared_lock<std::shared_mutex> guard(baseLock);
        auto it = bases.find(path);
        if (it == bases.end())
            return false;
        cached = it->second;
    }
    // What the files would refuse read one by one (a chain too deep from
    // here, or one coming back to a file above) is left to that road, which
    // says so.
    if (chain.size() + cached->files.size() > size_t(kMaxBaseDepth))
        return false;
    for (const ChainFile& f : cached->files) {
        for (const std::string& seen : chain) {
            if (seen == f.lowerPath)
                return false;
        }
    }
    for (const ChainFile& f : cached->files) {
        try {
            std::unique_ptr<File> file = lib.fs->open(f.path, watcher);
            if (!file || readWhole(*file) != f.text)
                return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    // The chain ends here, so nothing below looks at `chain` again.
    if (files)
        files->insert(files->end(), cached->files.begin(), cached->files.end());
    out = cached->merged;
    return true;
}

bool SpecLib::State::loadChain(SpecLib& lib, ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher,
                               ky::StringRange typeName, ky::Json& out, ky::StringRange rootPath,
                               std::vector<std::string>& chain, std::vector<ChainFile>* files)
{
    const bool isRoot = path == rootPath;
    auto openFailed = [&](const char* detail) {
        if (isRoot)
            KY_LOG_FLOOD(Error) << "Error opening " << typeName << " spec \"" << ky::escaped(path) << "\", "
                                << detail;
        else
            KY_LOG_FLOOD(Error) << "Error opening " << typeName << " spec \"" << ky::escaped(rootPath)
                                << "\", base spec failed to load: \"" << ky::escaped(path) << "\"" << detail;
    };
    auto parseFailed = [&](const char* what) {
        if (isRoot)
            KY_LOG_FLOOD(Error) << "Error parsing " << typeName << " spec \"" << ky::escaped(path) << "\": "
                                << what;
        else
            KY_LOG_FLOOD(Error) << "Error parsing " << typeName << " spec \"" << ky::escaped(rootPath)
                                << "\", base spec failed to parse: \"" << ky::escaped(path) << "\": " << what;
    };

    // Files match without regard to case, so the chain does too.
    std::string key = ky::toLower(path);
    for (const std::string& seen : chain) {
        if (seen == key) {
            KY_LOG_FLOOD(Error) << "Error opening " << typeName << " spec \"" << ky::escaped(rootPath)
                                << "\", base spec chain returns to \"" << ky::escaped(path) << "\"";
            return false;
        }
    }
    if (int(chain.size()) >= kMaxBaseDepth) {
        KY_LOG_FLOOD(Error) << "Error opening " << typeName << " spec \"" << ky::escaped(rootPath)
                            << "\", base spec chain deeper than " << kMaxBaseDepth << " at \"" << ky::escaped(path)
                            << "\"";
        return false;
    }
    chain.push_back(key);

    std::string text;
    try {
        std::unique_ptr<File> file = lib.fs->open(path, watcher);
        if (!file) {
            openFailed(isRoot ? "file failed to load" : "");
            return false;
        }
        text = readWhole(*file);
    } catch (const std::exception& e) {
        // A path the filesystem refuses (relative, ending in "/").
        std::string detail = isRoot ? std::string("file failed to load: ") + e.what() : std::string(": ") + e.what();
        openFailed(detail.c_str());
        return false;
    }
    try {
        out = ky::Json::parse(text);
    } catch (const std::exception& e) {
        parseFailed(e.what());
        return false;
    }

    std::vector<ChainFile> baseFiles;
    if (out.has("base_spec")) {
        std::string basePath = out.get("base_spec").toString("null");
        ky::Json parent;
        // The chain's files are wanted only by a caller that remembers this
        // file, read afresh, as a base.
        if (!cachedBase(lib, basePath, watcher, chain, parent, files ? &baseFiles : nullptr)) {
            if (!loadChain(lib, basePath, watcher, typeName, parent, rootPath, chain, &baseFiles))
                return false;  // the innermost failure has logged
            auto made = std::make_shared<BaseChain>();
            made->files = baseFiles;
            made->merged = parent;
            std::unique_lock<std::shared_mutex> guard(baseLock);
            bases[basePath] = std::move(made);
        }
        try {
            interleaveJsonObjects(parent, out);
        } catch (const std::exception& e) {
            parseFailed(e.what());
            return false;
        }
    }
    if (files) {
        files->push_back({path.toString(), std::move(key), std::move(text)});
        for (ChainFile& f : baseFiles)
            files->push_back(std::move(f));
    }
    return true;
}

void* SpecLib::getFromJson(ky::StringRange contextPath, const ky::Json& value, const std::type_info& type,
                           CreateFn create, ParseFn parse, FreeFn free, ky::RefNoCount<ChangeWatcher> watcher)
{
    if (value.isNull())
        return nullptr;
    if (value.type() == ky::Json::TYPE_String) {
        std::string path = value.toString();
        return get(path, type, create, parse, free, watcher);
    }
    void* object = nullptr;
    try {
        object = create();
        ky::ContentFileScope file(contextPath);
        parse(object, contextPath, value, *this, watcher);
    } catch (const std::exception& e) {
        KY_LOG_FLOOD(Error) << "Error parsing anonymous " << typeName(type) << " spec: " << e.what();
        KY_LOG_FLOOD(Error) << "Offending json: " << indented(value);
        if (object)
            free(object);
        return nullptr;
    } catch (...) {
        KY_LOG_FLOOD(Error) << "Error parsing anonymous " << typeName(type) << " spec: unknown exception";
        KY_LOG_FLOOD(Error) << "Offending json: " << indented(value);
        if (object)
            free(object);
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(state->mainLock);
    state->owned.push_back({object, free});
    return object;
}

void SpecLib::notifyPathChanged(ky::StringRange path)
{
    const std::string lower = ky::toLower(path);
    State::PathWatchers& shard = state->pathShard(lower);
    std::lock_guard<std::mutex> guard(shard.lock);
    auto it = shard.lists.find(lower);
    if (it != shard.lists.end())
        it->second->notify();
}

void SpecLib::State::onSpecFileChanged(CacheEntry& entry)
{
    std::unique_lock<std::mutex> guard(mainLock);
    if (entry.loading) {
        entry.reloadRequested = true;  // the loading thread parses again
        return;
    }
    // The old object may still be in use: it lives on until the library dies.
    if (entry.spec && entry.free)
        owned.push_back({entry.spec, entry.free});
    entry.loaded = false;
    entry.publishUnloaded();
    entry.spec = nullptr;
    entry.free = nullptr;
    entry.dependents.notify();
}

void interleaveJsonObjects(const ky::Json& parent, ky::Json& child)
{
    if (parent.type() != ky::Json::TYPE_Object)
        throw std::runtime_error("interleaveJsonObjects called with non-object parent data");
    if (child.type() != ky::Json::TYPE_Object)
        throw std::runtime_error("interleaveJsonObjects called with non-object child data");
    for (auto m = parent.object_begin(); m != parent.object_end(); ++m) {
        const std::string& key = m->first;
        const ky::Json& value = m->second;
        if (!child.has(key)) {
            child.set(key, value);  // shared, not copied; a null adds nothing
        } else if (value.type() == ky::Json::TYPE_Object) {
            ky::Json nested = child.get(key);  // shares the child's payload: merged in place
            interleaveJsonObjects(value, nested);
        }
    }
}

}  // namespace vorl
