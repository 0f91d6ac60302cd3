// vorl::SpecLib: the one road by which JSON spec files become parsed spec
// objects, cached per (path, spec type) and shared.
//
// A spec file may name a "base_spec" (an absolute virtual path): its JSON is
// merged under the file's own, recursively, objects member by member, every
// other value of the more derived file replacing the base's whole. A spec
// type is four things: its type_info (identity and log name), create (a new
// default object), parse (fills it, throws std::runtime_error on bad content)
// and free. Typed forms take them from a class with a parse member:
//
//   struct UnitSpec {
//       void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
//                  ky::RefNoCount<vorl::ChangeWatcher> watcher);
//   };
//   UnitSpec* unit = lib.get<UnitSpec>("/qv/units/tank/tank.json", watcher);
//
// Every failure (missing file or base, unreadable JSON, a refused path, a base
// chain that loops, a parse that throws, a spec that asks for itself while it
// is being parsed) is logged at ERROR and gives null; nothing is thrown. A
// failed entry stays failed until one of its files changes.
//
// A base file shared by many specs is parsed and merged once for as long as
// its text (and that of its own bases) stays the same: every load still
// opens and reads each file of its chain, and parses afresh whatever reads
// differently.
//
// A returned pointer stays valid until the library is destroyed, also after a
// change set it aside. A given watcher fires once at the next change of any
// file the spec was read from, or of any sub-spec its parse requested.
//
// Threads: get and getFromJson may be called on any thread, also from inside
// a parse callback; nothing is locked while a file is read or parsed. Change
// callbacks run on the library's thread pool.
//
// Lock order: the anchor lock (held by a running change callback), then the
// main lock (cache hits take no lock but the given watcher's list's), then
// the locks of change-watcher lists and watchers. The lock of the table of
// top-level paths' watchers is never held with the main lock; list and
// watcher locks may follow it. The lock of the merged base files is held
// with no other. Nothing else is taken under the main lock, and
// no lock is held while create, parse or free run.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
class TaskQueue;
}

namespace vorl {

class ChangeWatcher;
class Filesystem;
class MeshFactory;
class ResourceSystem;
class SettingsCache;
class TextureFactory;
class TexturePool;

class SpecLib {
public:
    using CreateFn = void* (*)();
    // (object, spec path, merged JSON, library, watcher to hand to sub-specs)
    using ParseFn = void (*)(void* spec, ky::StringRange path, const ky::Json& json, SpecLib& lib,
                             ky::RefNoCount<ChangeWatcher> watcher);
    using FreeFn = void (*)(void* spec);

    // Base-spec chains longer than this are refused: each level is a nested
    // call and an open file.
    static constexpr int kMaxBaseDepth = 64;

    // Collaborators are not owned, except the counted filesystem reference.
    // The factories are null when running headless. `pool` runs the change
    // callbacks and must outlive the library.
    SpecLib(ky::RefNoCount<Filesystem> filesystem, ResourceSystem* resources, SettingsCache* settings,
            MeshFactory* meshFactory, TextureFactory* textureFactory, ky::TaskQueue& pool,
            TexturePool* texturePool);
    // Frees every spec it ever returned. No thread may be inside get.
    ~SpecLib();
    SpecLib(const SpecLib&) = delete;
    SpecLib& operator=(const SpecLib&) = delete;

    // The shared spec of (path, type), loading it on the calling thread when
    // needed (another thread loading it is waited for). Null on failure.
    void* get(ky::StringRange path, const std::type_info& type, CreateFn create, ParseFn parse, FreeFn free,
              ky::RefNoCount<ChangeWatcher> watcher);
    // A spec reference found inside another spec: null gives null, a string
    // is a path for get, anything else is an anonymous spec parsed in place
    // (a new object every call, owned by the library). `contextPath` is the
    // referring spec's path (may be empty).
    void* getFromJson(ky::StringRange contextPath, const ky::Json& value, const std::type_info& type,
                      CreateFn create, ParseFn parse, FreeFn free, ky::RefNoCount<ChangeWatcher> watcher);

    template <class T>
    T* get(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher = nullptr)
    {
        return static_cast<T*>(get(path, typeid(T), &createOf<T>, &parseOf<T>, &freeOf<T>, watcher));
    }
    template <class T>
    T* getFromJson(ky::StringRange contextPath, const ky::Json& value, ky::RefNoCount<ChangeWatcher> watcher = nullptr)
    {
        return static_cast<T*>(
            getFromJson(contextPath, value, typeid(T), &createOf<T>, &parseOf<T>, &freeOf<T>, watcher));
    }

    // Reads the file at `path` with its "base_spec" chain merged into `out`;
    // every file of the chain is opened with `watcher` (may be null). False,
    // logged, on any failure. `typeName` is used in the log lines only.
    bool loadSpecJson(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher, ky::StringRange typeName,
                      ky::Json& out);

    // The file at `path` has new content (a mod mounted it): every entry
    // whose top-level file it is, of any type, is set aside and its watchers
    // told. Matched without regard to ASCII case.
    void notifyPathChanged(ky::StringRange path);

    Filesystem& filesystem() { return *fs; }
    ResourceSystem* resourceSystem() { return resources; }
    SettingsCache* settingsCache() { return settings; }
    MeshFactory* meshFactory() { return meshes; }
    TextureFactory* textureFactory() { return textures; }
    ky::TaskQueue& threadPool() { return *pool; }
    TexturePool* texturePool() { return texturePool_; }

    // A readable, stable name for a spec type in log lines ("vorl::UnitSpec").
    static std::string typeName(const std::type_info& type);

    struct Anchor;
    struct CacheEntry;
    struct State;

private:
    template <class T>
    static void* createOf()
    {
        return new T();
    }
    template <class T>
    static void parseOf(void* spec, ky::StringRange path, const ky::Json& json, SpecLib& lib,
                        ky::RefNoCount<ChangeWatcher> watcher)
    {
        static_cast<T*>(spec)->parse(path, json, lib, watcher);
    }
    template <class T>
    static void freeOf(void* spec)
    {
        delete static_cast<T*>(spec);
    }

    ky::Ref<Filesystem> fs;
    ResourceSystem* resources;
    SettingsCache* settings;
    MeshFactory* meshes;
    TextureFactory* textures;
    ky::TaskQueue* pool;
    TexturePool* texturePool_;
    std::unique_ptr<State> state;  // the locks, the cache and the watcher lists
};

// Merges the parent object into the child in place: members only the parent
// has are added (sharing the parent's payload; a null adds nothing), objects
// on both sides merge recursively, and every other child value stays. Throws
// std::runtime_error when either side (at any depth where both have an
// object) is not an object.
void interleaveJsonObjects(const ky::Json& parent, ky::Json& child);

}  // namespace vorl
