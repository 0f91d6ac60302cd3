#include "ky/ScopedCallback.h"

#include <mutex>

namespace ky {

struct ScopedCallback::Shared {
    std::recursive_mutex mutex;  // held across every call
    std::function<void()> callable;
    bool cancelled = false;
    int running = 0;  // calls in progress: more than one only when nested on one thread
};

namespace {

// The last step of a call or a cancel: the callable is destroyed after the
// lock is let go, so whatever its captures destroy may take locks of its own.
std::function<void()> takeIfSpent(ScopedCallback::Shared& data)
{
    if (data.running == 0 && data.cancelled)
        return std::move(data.callable);
    return {};
}

}  // namespace

void ScopedCallback::assign(std::function<void()> callable)
{
    cancel();
    if (!callable)
        return;
    shared = std::make_shared<Shared>();
    shared->callable = std::move(callable);
}

std::function<void()> ScopedCallback::wrap() const
{
    if (!shared)
        return {};
    return [data = shared]() {
        std::function<void()> dead;
        std::unique_lock<std::recursive_mutex> lock(data->mutex);
        if (data->cancelled || !data->callable)
            return;
        ++data->running;
        try {
            // Called in place: a cancel or assign from inside only marks this
            // record, which keeps the callable until the outermost call ends.
            data->callable();
        } catch (...) {
            --data->running;
            dead = takeIfSpent(*data);
            lock.unlock();
            throw;
        }
        --data->running;
        dead = takeIfSpent(*data);
        lock.unlock();
    };
}

void ScopedCallback::cancel()
{
    if (!shared)
        return;
    std::function<void()> dead;
    {
        std::lock_guard<std::recursive_mutex> lock(shared->mutex);
        shared->cancelled = true;
        dead = takeIfSpent(*shared);
    }
    shared.reset();
}

}  // namespace ky
