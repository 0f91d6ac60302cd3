#include "vorl/resources/ResourceSystemImpl.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/Resource.h"
#include "vorl/resources/ResourceFormat.h"

namespace vorl {

class ResourceControlBlockImpl;

struct ResourceSystemImpl::Shared : ky::Counted {
    Shared(ky::RefNoCount<Filesystem> filesystem, ky::TaskQueue& pool) : fs(filesystem.get()), loaders(&pool) {}

    ResourceFormat* findFormat(ky::StringRange path);

    ky::Ref<Filesystem> fs;
    ky::TaskQueue* loaders;  // not owned; outlives the system
    std::mutex lock;         // guards the fields below
    bool closed = false;     // the system is gone: nothing loads any more
    std::map<std::string, ResourceFormat*, std::less<>> formats;  // formats not owned
    std::map<std::string, ky::Ref<ResourceControlBlockImpl>, std::less<>> blocks;
};

namespace {

bool accepted(const ResourceValidator* validator, Resource* resource)
{
    return validator == nullptr || validator->validate(resource);
}

// Lets a block's change callback reach the block without keeping it alive.
// The block clears the pointer first thing in its destructor, under this
// lock, which a running callback holds: a callback never sees a block that is
// being torn down, and a block never waits for more than one callback.
struct BlockAnchor : ky::Counted {
    std::mutex lock;
    ResourceControlBlockImpl* block = nullptr;
};

ky::StringRange extensionOf(ky::StringRange path)
{
    const char* name = path.begin();
    for (const char* p = path.begin(); p != path.end(); ++p) {
        if (*p == '/')
            name = p + 1;
    }
    const char* dot = nullptr;
    for (const char* p = name; p != path.end(); ++p) {
        if (*p == '.')
            dot = p;
    }
    if (dot == nullptr || dot == name)
        return {};
    return ky::StringRange(dot, path.end());
}

}  // namespace

class ResourceFetchImpl : public ResourceFetch {
public:
    ResourceFetchImpl(ResourceControlBlockImpl* block, const ResourceValidator* validator,
                      ResourceControlBlock::Callback callback, ky::TaskQueue& queue);

    void cancel() override
    {
        ky::CriticalSectionLock guard(lock);
        cancelled = true;
    }

    // Posts the delivery; the callback never runs on the completing thread.
    // The resource travels with the task, so completing takes no fetch lock
    // (a callback holds that one while it may take block locks).
    void complete(const ky::Ref<Resource>& result)
    {
        ky::Ref<ResourceFetchImpl> self(this);
        queue->enqueue([self, result]() { self->deliver(result); });
    }

private:
    void deliver(const ky::Ref<Resource>& result)
    {
        // Held across the callback: that is what makes cancel a barrier.
        ky::CriticalSectionLock guard(lock);
        resource = result;
        if (cancelled)
            return;
        callback(accepted(validator, result.get()) ? result.get() : nullptr);
    }

    ~ResourceFetchImpl() override;

    ky::Ref<ResourceControlBlockImpl> block;  // keeps the block alive while queued
    const ResourceValidator* validator;       // may be null
    ResourceControlBlock::Callback callback;
    ky::TaskQueue* queue;
    ky::Ref<Resource> resource;
    ky::CriticalSection lock;  // recursive: a callback may cancel its own fetch
    bool cancelled = false;
};

class ResourceControlBlockImpl : public ResourceControlBlock {
public:
    ResourceControlBlockImpl(ky::Ref<ResourceSystemImpl::Shared> system, std::string path)
        : system(std::move(system)), path(std::move(path)), anchor(new BlockAnchor)
    {
        anchor->block = this;
    }

    ky::Ref<Resource> getCurrent(const ResourceValidator* validator, ky::RefNoCount<ChangeWatcher> watcher) override
    {
        ky::Ref<Resource> current;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (watcher)
                dependents.add(watcher);
            current = resource;
        }
        if (!accepted(validator, current.get()))
            return nullptr;
        return current;
    }

    ky::Ref<Resource> fetchBlocking(const ResourceValidator* validator, ky::RefNoCount<ChangeWatcher> watcher) override
    {
        ky::Ref<Resource> superseded;  // dropped after the lock, like every resource we let go
        std::unique_lock<std::mutex> held(lock);
        if (watcher)
            dependents.add(watcher);
        // Loops rather than waiting once: a change may return the block to
        // Unloaded between the load's end and this thread waking, and then
        // nobody else would load it.
        while (!loaded) {
            if (!loading) {
                load(held, superseded);
                continue;
            }
            if (loadingThread == std::this_thread::get_id()) {
                // A format that fetches its own path would wait for itself.
                held.unlock();
                KY_LOG(Error) << "resource requested while it is loading on the same thread: " << path;
                return nullptr;
            }
            loadDone.wait(held);
        }
        ky::Ref<Resource> current = resource;
        held.unlock();
        if (!accepted(validator, current.get()))
            return nullptr;
        return current;
    }

    ky::Ref<ResourceFetch> fetchAsync(const ResourceValidator* validator, Callback callback, ky::TaskQueue& queue,
                                      ky::RefNoCount<ChangeWatcher> watcher) override
    {
        ky::Ref<ResourceFetchImpl> fetch(new ResourceFetchImpl(this, validator, std::move(callback), queue));
        std::lock_guard<std::mutex> guard(lock);
        if (watcher)
            dependents.add(watcher);
        if (loaded) {
            fetch->complete(resource);
            return fetch;
        }
        // A pending fetch without a load under way means the load task is
        // queued already: any number of fetches cause one load.
        bool startLoad = !loading && pendingFetches.empty();
        pendingFetches.push_back(fetch);
        if (startLoad) {
            ky::Ref<ResourceControlBlockImpl> self(this);
            system->loaders->enqueue([self]() { self->fetchBlocking(nullptr, nullptr); });
        }
        return fetch;
    }

    // Only the system's map holds the block, nobody watches it, and the block
    // alone holds a resource. Called under the system lock.
    bool removable()
    {
        std::lock_guard<std::mutex> guard(lock);
        return useCount() == 1 && resource && resource->useCount() == 1 && dependents.isEmpty();
    }

    static void fileChanged(const ky::Ref<BlockAnchor>& anchor)
    {
        std::lock_guard<std::mutex> guard(anchor->lock);
        if (anchor->block)
            anchor->block->onFileChanged();
    }

protected:
    ~ResourceControlBlockImpl() override
    {
        {
            std::lock_guard<std::mutex> guard(anchor->lock);
            anchor->block = nullptr;
        }
        if (watcher)
            watcher->cancel();
    }

private:
    // Runs with `held` locked and `loading` clear; returns with it locked and
    // the block Loaded. The lock is released while the file is opened and the
    // format reads it, so a format may fetch other paths.
    void load(std::unique_lock<std::mutex>& held, ky::Ref<Resource>& superseded)
    {
        loading = true;
        loadingThread = std::this_thread::get_id();
        held.unlock();
        // Looked up with the block lock released: releaseUnused takes block
        // locks under the system lock, so the reverse order is never used.
        ResourceFormat* format = nullptr;
        bool closed;
        {
            std::lock_guard<std::mutex> guard(system->lock);
            closed = system->closed;
            if (!closed)
                format = system->findFormat(path);
        }
        if (format == nullptr) {
            if (!closed)
                KY_LOG(Error) << "unknown resource format: " << path;
            held.lock();
            finish();
            return;
        }
        held.lock();
        do {
            reloadRequested = false;
            // A fired watcher is spent: every pass arms a new one, so the next
            // change after this load reaches the block once.
            ky::Ref<ChangeWatcher> fresh(
                new ChangeWatcher([a = anchor]() { fileChanged(a); }, *system->loaders));
            ky::Ref<ChangeWatcher> old = std::exchange(watcher, fresh);
            held.unlock();
            if (old)
                old->cancel();
            old = nullptr;

            ky::Ref<Resource> result;
            bool opened = false;
            bool failed = false;
            try {
                std::unique_ptr<File> file = system->fs->open(path, fresh);
                if (file) {
                    opened = true;
                    result = format->load(*file, path, fresh.get(), &system->fs);
                }
            } catch (const std::exception& e) {
                // A refused path or malformed content: fail the fetches as for
                // a missing file instead of leaving the block Loading.
                failed = true;
                KY_LOG(Error) << "Error loading resource \"" << path << "\": " << e.what();
            } catch (...) {
                failed = true;
                KY_LOG(Error) << "Error loading resource \"" << path << "\": unknown exception";
            }
            held.lock();
            if (opened || failed) {
                superseded = std::move(resource);
                resource = std::move(result);
            }
        } while (reloadRequested);
        finish();
    }

    // Under the block lock: Loaded, pending fetches completed in arrival
    // order, waiters woken.
    void finish()
    {
        loaded = true;
        loading = false;
        loadingThread = std::thread::id();
        for (const ky::Ref<ResourceFetchImpl>& f : pendingFetches)
            f->complete(resource);
        pendingFetches.clear();
        loadDone.notify_all();
    }

    void onFileChanged()
    {
        ky::Ref<Resource> dropped;  // released after the block lock
        std::lock_guard<std::mutex> guard(lock);
        if (loaded) {
            loaded = false;
            dropped = std::move(resource);
            dependents.notify();
        } else if (loading) {
            reloadRequested = true;
        }
    }

    // Members are destroyed in reverse order: dependents first, the path last.
    ky::Ref<ResourceSystemImpl::Shared> system;
    std::string path;
    std::mutex lock;                    // guards everything below but the dependents list
    std::condition_variable loadDone;   // signalled at the end of every load
    std::vector<ky::Ref<ResourceFetchImpl>> pendingFetches;  // arrival order
    ky::Ref<ChangeWatcher> watcher;     // the block's own, on every file the load read
    ky::Ref<Resource> resource;
    bool loaded = false;
    bool loading = false;
    bool reloadRequested = false;
    std::thread::id loadingThread;      // set while loading
    ky::Ref<BlockAnchor> anchor;
    ChangeWatcherList dependents;       // callers' watchers; its own locks
};

ResourceFetchImpl::ResourceFetchImpl(ResourceControlBlockImpl* block, const ResourceValidator* validator,
                                     ResourceControlBlock::Callback callback, ky::TaskQueue& queue)
    : block(block), validator(validator), callback(std::move(callback)), queue(&queue)
{
}

ResourceFetchImpl::~ResourceFetchImpl() = default;

ResourceFormat* ResourceSystemImpl::Shared::findFormat(ky::StringRange path)
{
    ky::StringRange ext = extensionOf(path);
    if (ext.empty())
        return nullptr;
    auto it = formats.find(ext.view());
    return it == formats.end() ? nullptr : it->second;
}

ResourceSystemImpl::ResourceSystemImpl(ky::RefNoCount<Filesystem> filesystem, ky::TaskQueue& loaderPool)
    : shared(new Shared(filesystem, loaderPool))
{
}

ResourceSystemImpl::~ResourceSystemImpl()
{
    std::map<std::string, ky::Ref<ResourceControlBlockImpl>, std::less<>> dropped;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->closed = true;
        dropped.swap(shared->blocks);
        shared->formats.clear();
    }
}

Filesystem& ResourceSystemImpl::filesystem()
{
    return *shared->fs;
}

ky::TaskQueue& ResourceSystemImpl::loaderPool()
{
    return *shared->loaders;
}

void ResourceSystemImpl::registerFormat(ky::StringRange extension, ResourceFormat* format)
{
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->formats.emplace(extension.toString(), format);
}

void ResourceSystemImpl::unregisterFormat(ky::StringRange extension, ResourceFormat*)
{
    std::lock_guard<std::mutex> guard(shared->lock);
    auto it = shared->formats.find(extension.view());
    if (it != shared->formats.end())
        shared->formats.erase(it);
}

ResourceFormat* ResourceSystemImpl::findFormat(ky::StringRange path)
{
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->findFormat(path);
}

ky::Ref<ResourceControlBlock> ResourceSystemImpl::getControlBlock(ky::StringRange path)
{
    std::lock_guard<std::mutex> guard(shared->lock);
    auto it = shared->blocks.find(path.view());
    if (it == shared->blocks.end())
        it = shared->blocks.emplace(path.toString(), new ResourceControlBlockImpl(shared, path.toString())).first;
    return ky::Ref<ResourceControlBlock>(it->second.get());
}

void ResourceSystemImpl::releaseUnused()
{
    std::vector<ky::Ref<ResourceControlBlockImpl>> dropped;  // destroyed outside the system lock
    std::lock_guard<std::mutex> guard(shared->lock);
    for (auto it = shared->blocks.begin(); it != shared->blocks.end();) {
        if (it->second->removable()) {
            dropped.push_back(std::move(it->second));
            it = shared->blocks.erase(it);
        } else {
            ++it;
        }
    }
}

void ResourceSystemImpl::releaseAll()
{
    std::map<std::string, ky::Ref<ResourceControlBlockImpl>, std::less<>> dropped;
    std::lock_guard<std::mutex> guard(shared->lock);
    dropped.swap(shared->blocks);
}

ResourceFormatRegistration::ResourceFormatRegistration(ResourceSystem& system, std::string extension,
                                                       std::unique_ptr<ResourceFormat> format)
    : system(&system), extension(std::move(extension)), owned(std::move(format))
{
    system.registerFormat(this->extension, owned.get());
}

ResourceFormatRegistration::ResourceFormatRegistration(ResourceFormatRegistration&& other) noexcept
    : system(std::exchange(other.system, nullptr)),
      extension(std::move(other.extension)),
      owned(std::move(other.owned))
{
}

ResourceFormatRegistration& ResourceFormatRegistration::operator=(ResourceFormatRegistration&& other) noexcept
{
    if (this != &other) {
        release();
        system = std::exchange(other.system, nullptr);
        extension = std::move(other.extension);
        owned = std::move(other.owned);
    }
    return *this;
}

ResourceFormatRegistration::~ResourceFormatRegistration()
{
    release();
}

void ResourceFormatRegistration::release()
{
    if (system)
        system->unregisterFormat(extension, owned.get());
    system = nullptr;
    owned.reset();
    extension.clear();
}

}  // namespace vorl
