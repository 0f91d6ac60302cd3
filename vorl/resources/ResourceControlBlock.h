// vorl::ResourceControlBlock: the one shared state of one content path in the
// resource system, and vorl::ResourceFetch, an asynchronous request for it.
//
// A block loads its file at most once, hands the same resource to every
// caller, and forgets it when one of the files it was read from changes, so
// that the next fetch loads it again. Callers that pass a change watcher hear
// of that change once (see vorl/ChangeWatcher.h).
//
// Threads: every operation may be called on any thread. Callbacks of
// fetchAsync run on the queue given, never inside fetchAsync.
#pragma once

#include <functional>

#include "ky/Counted.h"
#include "ky/Ref.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class ChangeWatcher;
class Resource;
class ResourceValidator;

class ResourceFetch : public ky::Counted {
public:
    // After cancel returns the callback is neither running nor will it run:
    // a callback running on another thread is waited for. May be called from
    // inside the callback itself.
    virtual void cancel() = 0;

protected:
    ~ResourceFetch() override = default;
};

class ResourceControlBlock : public ky::Counted {
public:
    using Callback = std::function<void(ky::RefNoCount<Resource>)>;

    // The resource loaded now, or null; never loads. A validator (may be null)
    // that rejects it gives null. A watcher (may be null) is subscribed to the
    // next change of the path.
    virtual ky::Ref<Resource> getCurrent(const ResourceValidator* validator, ky::RefNoCount<ChangeWatcher> watcher) = 0;
    // Loads on the calling thread, or waits for the thread that is loading.
    // Null when the path has no format, no file, failed to load or holds a
    // resource the validator rejects.
    virtual ky::Ref<Resource> fetchBlocking(const ResourceValidator* validator,
                                            ky::RefNoCount<ChangeWatcher> watcher) = 0;
    // Returns at once; the callback later runs on `queue` with the validated
    // resource (or null). Loads of an unloaded path run on the loader pool,
    // one load however many fetches wait for it.
    virtual ky::Ref<ResourceFetch> fetchAsync(const ResourceValidator* validator, Callback callback,
                                              ky::TaskQueue& queue, ky::RefNoCount<ChangeWatcher> watcher) = 0;

protected:
    ~ResourceControlBlock() override = default;
};

}  // namespace vorl
