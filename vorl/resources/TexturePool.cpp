#include "vorl/resources/TexturePool.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ky/Hash.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/Png.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/TextureData.h"
#include "vorl/resources/TextureImport.h"
#include "vorl/resources/TextureResource.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaResource.h"

namespace vorl {

namespace {

struct FnvHash {
    size_t operator()(const std::string& s) const { return size_t(ky::fnv1a64(s.data(), s.size())); }
};

}  // namespace

struct TexturePool::Core : std::enable_shared_from_this<TexturePool::Core> {
    struct TextureInfo {
        explicit TextureInfo(std::string path) : path(std::move(path)) {}
        std::string path;
        ky::Ref<ChangeWatcher> watcher;
        ky::Ref<ResourceFetch> fetch;
        ky::Ref<Texture> texture;
        // While the first load runs: the thread running it. Others wait.
        bool loading = false;
        std::thread::id loader;
        // Bumped by every load and reload; a completion of an older one
        // finds it changed and leaves the entry alone.
        uint64_t generation = 0;
    };

    Core(ResourceSystem& rs, ky::TaskQueue& pool, TextureFactory* factory)
        : resourceSystem(&rs), threadPool(&pool), textureFactory(factory)
    {
    }

    ResourceSystem* resourceSystem;
    ky::TaskQueue* threadPool;
    TextureFactory* textureFactory;

    // A cube texture by its skybox spec's path; loaded once, failures kept.
    struct CubeEntry {
        std::string key;
        ky::Ref<Texture> texture;
        bool loading = false;
        std::thread::id loader;
    };

    std::mutex mutex;
    std::condition_variable changed;  // an entry stopped loading, or a task ended
    std::unordered_map<std::string, std::unique_ptr<TextureInfo>, FnvHash> entries;
    std::unordered_map<std::string, std::unique_ptr<CubeEntry>, FnvHash> cubeEntries;
    bool dead = false;
    int busy = 0;  // callbacks running

    // A callback's claim on the core: false once the pool is going away.
    bool enter()
    {
        std::lock_guard lock(mutex);
        if (dead)
            return false;
        ++busy;
        return true;
    }
    void leave()
    {
        std::lock_guard lock(mutex);
        --busy;
        changed.notify_all();
    }

    // With the mutex held: a new watcher whose change reloads the entry.
    void rearmLocked(TextureInfo& e)
    {
        std::weak_ptr<Core> weak = weak_from_this();
        TextureInfo* entry = &e;
        watch(
            e.watcher,
            [weak, entry] {
                if (auto c = weak.lock())
                    c->onFileChanged(*entry);
            },
            *threadPool);
    }

    // The first texture of a packed asset, through a memo of its own.
    ky::Ref<Texture> firstTexture(VexaResource& r)
    {
        VexaMemo memo(textureFactory, nullptr, nullptr, resourceSystem);
        return memo.getTexture(r.textures[0].get());
    }

    void fetchTextureBlocking(TextureInfo& e, bool quiet)
    {
        ky::Ref<ResourceFetch> old;
        ky::Ref<ChangeWatcher> watcher;
        {
            std::lock_guard lock(mutex);
            old = std::move(e.fetch);
            ++e.generation;
            rearmLocked(e);
            watcher = e.watcher;
        }
        if (old)
            old->cancel();

        ky::Ref<Texture> texture;
        if (hasVexaExtension(e.path)) {
            ky::Ref<VexaResource> r = resourceSystem->fetchBlocking<VexaResource>(e.path, watcher);
            if (!r) {
                if (!quiet)
                    KY_LOG(Error) << "Failed to load texture resource " << e.path;
            } else if (!r->textures.empty()) {
                texture = firstTexture(*r);
                // The CPU copy is not needed once the texture exists.
                r->clear();
            } else if (!quiet) {
                KY_LOG(Error) << "TexturePool::fetchTextureBlocking: Failed loading " << e.path
                              << " - Vexa file does not contain textures.";
            }
        } else {
            ky::Ref<TextureResource> r = resourceSystem->fetchBlocking<TextureResource>(e.path, watcher);
            if (!r) {
                if (!quiet)
                    KY_LOG(Error) << "Failed to load texture resource " << e.path;
            } else {
                texture = r->texture;
            }
        }
        ky::Ref<Texture> replaced;
        std::lock_guard lock(mutex);
        if (texture) {
            replaced = std::move(e.texture);
            e.texture = std::move(texture);
        }
        // `replaced` is released after the unlock (declared before the lock).
    }

    void complete(TextureInfo& e, uint64_t generation, ky::Ref<Texture> texture)
    {
        ky::Ref<ResourceFetch> done;
        ky::Ref<Texture> replaced;
        std::lock_guard lock(mutex);
        if (e.generation != generation)
            return;
        done = std::move(e.fetch);
        if (texture) {
            replaced = std::move(e.texture);
            e.texture = std::move(texture);
        }
    }

    void onFileChanged(TextureInfo& e)
    {
        if (!enter())
            return;
        ky::Ref<ResourceFetch> old;
        ky::Ref<ChangeWatcher> watcher;
        uint64_t generation;
        {
            std::lock_guard lock(mutex);
            old = std::move(e.fetch);
            generation = ++e.generation;
            rearmLocked(e);
            watcher = e.watcher;
        }
        if (old)
            old->cancel();

        std::weak_ptr<Core> weak = weak_from_this();
        TextureInfo* entry = &e;
        ky::Ref<ResourceFetch> fetch;
        if (hasVexaExtension(e.path)) {
            fetch = resourceSystem->fetchAsync<VexaResource>(
                e.path,
                [weak, entry, generation](ky::RefNoCount<VexaResource> r) {
                    auto c = weak.lock();
                    if (!c || !c->enter())
                        return;
                    ky::Ref<Texture> texture;
                    if (r && !r->textures.empty())
                        texture = c->firstTexture(*r);
                    c->complete(*entry, generation, std::move(texture));
                    c->leave();
                },
                *threadPool, watcher);
        } else {
            fetch = resourceSystem->fetchAsync<TextureResource>(
                e.path,
                [weak, entry, generation](ky::RefNoCount<TextureResource> r) {
                    auto c = weak.lock();
                    if (!c || !c->enter())
                        return;
                    c->complete(*entry, generation, r ? r->texture : nullptr);
                    c->leave();
                },
                *threadPool, watcher);
        }
        bool stale;
        {
            std::lock_guard lock(mutex);
            stale = e.generation != generation || dead;
            if (!stale)
                e.fetch = fetch;
        }
        if (stale && fetch)
            fetch->cancel();
        leave();
    }
};

TexturePool::TexturePool(ResourceSystem& resourceSystem, ky::TaskQueue& threadPool, TextureFactory* textureFactory)
    : core(std::make_shared<Core>(resourceSystem, threadPool, textureFactory))
{
}

namespace {

// Cancels the entries' fetches and watchers, outside the pool's lock: a
// cancel waits for a running callback, which takes that lock.
void detachAll(TexturePool::Core& c, bool markDead)
{
    std::vector<ky::Ref<ResourceFetch>> fetches;
    std::vector<ky::Ref<ChangeWatcher>> watchers;
    {
        std::lock_guard lock(c.mutex);
        if (markDead)
            c.dead = true;
        for (auto& [path, e] : c.entries) {
            if (e->fetch)
                fetches.push_back(std::move(e->fetch));
            if (e->watcher)
                watchers.push_back(std::move(e->watcher));
        }
    }
    for (auto& f : fetches)
        f->cancel();
    for (auto& w : watchers)
        release(w);
}

}  // namespace

TexturePool::~TexturePool()
{
    detachAll(*core, true);
    {
        std::unique_lock lock(core->mutex);
        core->changed.wait(lock, [this] { return core->busy == 0; });
    }
    // A callback that was already running may have armed a new watcher or
    // fetch before it saw the pool going away.
    detachAll(*core, false);
    // Entries (and their textures) go with the core, once the last callback
    // that still holds it has returned.
}

ky::Ref<Texture> TexturePool::getTexture(const std::string& path)
{
    Core& c = *core;
    std::unique_lock lock(c.mutex);
    auto it = c.entries.find(path);
    if (it != c.entries.end()) {
        Core::TextureInfo& e = *it->second;
        // The thread loading this very path asked again from inside the
        // load: waiting would never end.
        if (e.loading && e.loader == std::this_thread::get_id())
            return nullptr;
        c.changed.wait(lock, [&e] { return !e.loading; });
        return e.texture;
    }
    auto owned = std::make_unique<Core::TextureInfo>(path);
    Core::TextureInfo& e = *owned;
    e.loading = true;
    e.loader = std::this_thread::get_id();
    c.entries.emplace(path, std::move(owned));
    lock.unlock();
    c.fetchTextureBlocking(e, false);
    lock.lock();
    e.loading = false;
    c.changed.notify_all();
    return e.texture;
}

namespace {

// The extension of the last component (after the last '/', '\\' or ':'),
// leading dots not starting one.
std::string extensionOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\:");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    size_t start = name.find_first_not_of('.');
    if (start == std::string::npos)
        return {};
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot < start ? std::string() : name.substr(dot);
}

// Face i's image, or false after logging why it cannot be had. A PNG that
// does not decode throws.
bool loadFace(ResourceSystem& resources, TextureFactory*, const CubeTextureServices& services,
              const std::string& path, TextureData& face)
{
    if (ky::toLower(extensionOf(path)) == ".vexa") {
        ky::Ref<VexaResource> r = resources.fetchBlocking<VexaResource>(path, nullptr);
        if (!r) {
            KY_LOG(Error) << "Failed to load texture resource " << path;
            return false;
        }
        if (r->textures.empty()) {
            KY_LOG(Error) << "No textures found in " << path;
            return false;
        }
        const TextureData& first = r->textures.front()->data;
        static_cast<TextureDesc&>(face) = first;
        // Copied, not moved out: the resource system keeps the fetched file
        // for its other users (another cube sharing the face, a reload).
        face.data = first.data;
        return true;
    }
    std::unique_ptr<File> file;
    if (services.filesystem) {
        try {
            file = services.filesystem->open(path, nullptr);
        } catch (const std::exception&) {
        }
    }
    if (!file) {
        KY_LOG(Error) << "Failed to load texture resource " << path;
        return false;
    }
    PngReadResult result = readPng(*file, face);
    if (!result.ok)
        throw std::runtime_error(result.error);
    if (services.settings) {
        TextureImportContext context{face, services.settings->getAssetSettings(path), path, nullptr};
        importTexture(context);
    }
    return true;
}

ky::Ref<Texture> loadCubeTexture(ResourceSystem& resources, TextureFactory* factory, const std::string& key,
                                 const std::vector<std::string>& paths, const CubeTextureServices& services)
{
    if (extensionOf(key) != ".json" || paths.size() != 6) {
        KY_LOG(Error) << "Failed to load cube texture resource " << key;
        return nullptr;
    }
    TextureData faces[6];
    for (size_t i = 0; i < 6; ++i)
        if (!loadFace(resources, factory, services, paths[i], faces[i]))
            return nullptr;
    // A cube's faces share one format, size and chain: the texture is made
    // from face 0, and a face of other sizes or with fewer bytes than its
    // levels would be read past its end.
    const TextureDesc& first = faces[0];
    for (size_t i = 0; i < 6; ++i) {
        const TextureData& f = faces[i];
        if (f.format != first.format || f.width != first.width || f.height != first.height ||
            f.mipCount != first.mipCount || f.mipCount <= 0 || f.dataSize(f.mipCount) <= 0 ||
            int64_t(f.data.size()) < f.dataSize(f.mipCount)) {
            KY_LOG(Error) << "Failed to load cube texture resource " << key << ": face " << paths[i]
                          << " differs from face 0 or is short of its levels";
            return nullptr;
        }
    }
    if (!factory)
        return nullptr;
    // The renderer packs small single-level filtered colour textures into
    // its atlas and stops the program when asked for such a cube: faces of
    // 64 texels or less and one level go without linear magnification.
    int32_t usage = kTextureUsageContent;
    if ((first.format == TF_A8R8G8B8 || first.format == TF_X8R8G8B8) && first.width <= 64 && first.height <= 64 &&
        first.mipCount == 1)
        usage &= ~1;
    ky::Ref<Texture> texture = factory->createTextureCube(first.format, first.width, first.height, first.mipCount,
                                                          usage, first.srgb, kMemoryCategoryDefault);
    if (!texture)
        return nullptr;
    for (int32_t face = 0; face < 6; ++face)
        for (int32_t level = 0; level < faces[face].mipCount; ++level)
            texture->setBits(level, faces[face].data.data() + faces[face].dataSize(level), 0, face);
    return texture;
}

}  // namespace

ky::Ref<Texture> TexturePool::getCubeTexture(const std::string& key, const std::vector<std::string>& faces,
                                             const CubeTextureServices& services)
{
    Core& c = *core;
    std::unique_lock lock(c.mutex);
    auto it = c.cubeEntries.find(key);
    if (it != c.cubeEntries.end()) {
        Core::CubeEntry& e = *it->second;
        if (e.loading && e.loader == std::this_thread::get_id())
            return nullptr;
        c.changed.wait(lock, [&e] { return !e.loading; });
        return e.texture;
    }
    auto owned = std::make_unique<Core::CubeEntry>();
    Core::CubeEntry& e = *owned;
    e.key = key;
    e.loading = true;
    e.loader = std::this_thread::get_id();
    c.cubeEntries.emplace(key, std::move(owned));
    lock.unlock();
    // The fetches block: they run outside the mutex, so that other textures
    // of the pool load meanwhile; requests for this key wait for the entry.
    struct Done {
        Core& c;
        Core::CubeEntry& e;
        ky::Ref<Texture> texture;
        ~Done()
        {
            std::lock_guard hold(c.mutex);
            e.texture = std::move(texture);
            e.loading = false;
            c.changed.notify_all();
        }
    } done{c, e, nullptr};
    done.texture = loadCubeTexture(*c.resourceSystem, c.textureFactory, key, faces, services);
    return done.texture;
}

}  // namespace vorl
