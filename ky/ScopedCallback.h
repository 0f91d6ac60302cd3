// ky::ScopedCallback: a callable that others may invoke through copies of
// wrap() until its owner cancels it. Used where a service keeps (or has
// already queued) a copy of a callback whose target may die first.
#pragma once

#include <functional>
#include <memory>

namespace ky {

class ScopedCallback {
public:
    ScopedCallback() = default;
    explicit ScopedCallback(std::function<void()> callable) { assign(std::move(callable)); }
    ~ScopedCallback() { cancel(); }
    ScopedCallback(const ScopedCallback&) = delete;
    ScopedCallback& operator=(const ScopedCallback&) = delete;

    // Cancels whatever was held, then holds `callable` in fresh shared data.
    void assign(std::function<void()> callable);

    // A callable sharing the data: invoking it runs the held callable unless it
    // has been cancelled, in which case it does nothing. Empty when nothing is
    // held.
    std::function<void()> wrap() const;

    // Marks the data cancelled and frees the callable unless it is running at
    // this moment (then the last invocation to finish frees it). Does not wait
    // for a running invocation: a caller that frees what the callable uses must
    // also exclude it by its own lock.
    void cancel();

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
};

}  // namespace ky
