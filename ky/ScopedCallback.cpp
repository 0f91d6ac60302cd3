#include "ky/ScopedCallback.h"

#include <mutex>

namespace ky {

struct ScopedCallback::Shared {
    std::mutex mutex;
    std::function<void()> callable;
    bool cancelled = false;
    int running = 0;  // invocations between their check and their return
};

void ScopedCallback::assign(std::function<void()> callable)
{
    cancel();
    shared = std::make_shared<Shared>();
    shared->callable = std::move(callable);
}

std::function<void()> ScopedCallback::wrap() const
{
    if (!shared)
        return {};
    return [data = shared]() {
        std::unique_lock<std::mutex> lock(data->mutex);
        if (data->cancelled || !data->callable)
            return;
        ++data->running;
        // Run without the lock so that the callable may cancel its own holder.
        lock.unlock();
        try {
            data->callable();
        } catch (...) {
            lock.lock();
            if (--data->running == 0 && data->cancelled)
                data->callable = nullptr;
            throw;
        }
        lock.lock();
        std::function<void()> dead;
        if (--data->running == 0 && data->cancelled)
            dead = std::move(data->callable);
        lock.unlock();
    };
}

void ScopedCallback::cancel()
{
    if (!shared)
        return;
    std::function<void()> dead;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->cancelled = true;
        if (shared->running == 0)
            dead = std::move(shared->callable);
    }
    shared.reset();
}

}  // namespace ky
