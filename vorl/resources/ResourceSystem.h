// vorl::ResourceSystem: content paths turned into shared, loaded resources.
//
// A vorl::ResourceFormat is registered per file extension; every path gets
// one vorl::ResourceControlBlock (vorl/ResourceControlBlock.h) that loads it
// through its format. Typed fetches check the resource's type:
//
//   ky::Ref<VexaResource> model = resources.fetchBlocking<VexaResource>(path, watcher);
//
// ResourceSystemImpl (vorl/ResourceSystemImpl.h) is the implementation.
// Threads: any thread may call every operation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/resources/ResourceControlBlock.h"
#include "vorl/resources/ResourceValidator.h"

namespace vorl {

class ResourceFormat;

class ResourceSystem {
public:
    virtual ~ResourceSystem() = default;

    // `extension` includes its dot (".png") and matches case-sensitively. A
    // taken extension keeps its first format. The format is not owned.
    virtual void registerFormat(ky::StringRange extension, ResourceFormat* format) = 0;
    // Removes the extension's entry, whichever format it holds.
    virtual void unregisterFormat(ky::StringRange extension, ResourceFormat* format) = 0;
    // The block of exactly this path (no normalisation), made when absent.
    // The system keeps its own reference; the one returned keeps the block
    // alive while the caller uses it, also across releaseUnused.
    virtual ky::Ref<ResourceControlBlock> getControlBlock(ky::StringRange path) = 0;
    // Drops every block whose resource nobody but the block holds and that
    // nobody else references or watches.
    virtual void releaseUnused() = 0;
    // Forgets every block: the next fetch of any path loads afresh. Blocks
    // still held elsewhere live on outside the system.
    virtual void releaseAll() = 0;

    template <class T>
    ky::Ref<T> fetchBlocking(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher)
    {
        ky::Ref<Resource> r = getControlBlock(path)->fetchBlocking(&ResourceTypeValidator<T>::instance(), watcher);
        return ky::Ref<T>(static_cast<T*>(r.get()));
    }

    template <class T>
    ky::Ref<ResourceFetch> fetchAsync(ky::StringRange path, std::function<void(ky::RefNoCount<T>)> callback,
                                      ky::TaskQueue& queue, ky::RefNoCount<ChangeWatcher> watcher)
    {
        return getControlBlock(path)->fetchAsync(
            &ResourceTypeValidator<T>::instance(),
            [cb = std::move(callback)](ky::RefNoCount<Resource> r) { cb(static_cast<T*>(r.get())); }, queue,
            watcher);
    }
};

// Owns one format and its registration: releasing it unregisters the
// extension, then deletes the format. The system must outlive it.
class ResourceFormatRegistration {
public:
    ResourceFormatRegistration() = default;
    ResourceFormatRegistration(ResourceSystem& system, std::string extension, std::unique_ptr<ResourceFormat> format);
    ResourceFormatRegistration(ResourceFormatRegistration&& other) noexcept;
    // Releases the registration held so far first.
    ResourceFormatRegistration& operator=(ResourceFormatRegistration&& other) noexcept;
    ~ResourceFormatRegistration();

    void release();
    ResourceFormat* format() const { return owned.get(); }

private:
    ResourceSystem* system = nullptr;
    std::string extension;
    std::unique_ptr<ResourceFormat> owned;
};

}  // namespace vorl
