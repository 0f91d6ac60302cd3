// vorl::SpecFetch: a spec load running on the spec library's loader queue,
// delivered to a completion queue. vorl::SpecFetchImpl<T> is the one kind:
// the job asks the library for the spec (cached, or loaded, merged and
// parsed there), then, unless cancelled, posts the delivery, which calls
// back with the spec or with null when the library could not produce it.
//
// The record starts with two references, the caller's and the queued job's;
// the delivery task holds a third until it has run, so a caller that drops
// its reference without cancelling still gets its callback.
//
// Threads: cancel from any thread, also from inside the callback. After
// cancel returns the callback is neither running nor will it run: the lock
// that covers the flag is held across the hand-over and the callback.
#pragma once

#include <functional>
#include <string>
#include <typeinfo>
#include <utility>

#include "ky/Counted.h"
#include "ky/CriticalSection.h"
#include "ky/Ref.h"
#include "ky/TaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/resources/SpecLib.h"

namespace vorl {

class SpecFetch : public ky::Counted {
public:
    virtual void cancel() = 0;
    virtual bool isCancelled() = 0;

protected:
    ~SpecFetch() override = default;
};

template <class T>
class SpecFetchImpl final : public SpecFetch {
public:
    using Callback = std::function<void(const T*)>;

    // The three library callbacks name the spec type; `watcher` may be null.
    static ky::Ref<SpecFetch> start(SpecLib& lib, std::string path, SpecLib::CreateFn create,
                                    SpecLib::ParseFn parse, SpecLib::FreeFn free, Callback callback,
                                    ky::TaskQueue& completions, ky::RefNoCount<ChangeWatcher> watcher)
    {
        ky::Ref<SpecFetchImpl> self(new SpecFetchImpl(lib, std::move(path), create, parse, free,
                                                      std::move(callback), completions, watcher));
        lib.threadPool().enqueue([job = self]() { job->load(); });
        return self;
    }

    void cancel() override
    {
        ky::CriticalSectionLock guard(lock);
        cancelled = true;
    }
    bool isCancelled() override
    {
        ky::CriticalSectionLock guard(lock);
        return cancelled;
    }

private:
    SpecFetchImpl(SpecLib& lib, std::string path, SpecLib::CreateFn create, SpecLib::ParseFn parse,
                  SpecLib::FreeFn free, Callback callback, ky::TaskQueue& completions,
                  ky::RefNoCount<ChangeWatcher> watcher)
        : lib(&lib), path(std::move(path)), create(create), parse(parse), free(free),
          callback(std::move(callback)), completions(&completions), watcher(watcher.get())
    {
    }
    ~SpecFetchImpl() override = default;

    // On the loader queue.
    void load()
    {
        if (isCancelled())
            return;  // nobody waits: spare the load
        const T* spec = static_cast<const T*>(lib->get(path, typeid(T), create, parse, free, watcher));
        ky::CriticalSectionLock guard(lock);
        if (cancelled)
            return;
        ky::Ref<SpecFetchImpl> self(this);
        completions->enqueue([self, spec]() { self->deliver(spec); });
    }

    // On the completion queue.
    void deliver(const T* spec)
    {
        ky::CriticalSectionLock guard(lock);
        if (cancelled)
            return;
        // Moved out so that what the callback captured goes with this call.
        Callback cb = std::move(callback);
        callback = nullptr;
        cb(spec);
    }

    SpecLib* lib;
    std::string path;
    SpecLib::CreateFn create;
    SpecLib::ParseFn parse;
    SpecLib::FreeFn free;
    Callback callback;
    ky::TaskQueue* completions;
    ky::Ref<ChangeWatcher> watcher;  // may be null
    ky::CriticalSection lock;        // recursive: a callback may cancel its own fetch
    bool cancelled = false;
};

}  // namespace vorl
