// ky::ScopedCallback: a callable that others may invoke through copies of
// wrap() until its owner cancels it. Used where a service keeps (or has
// already queued) a copy of a callback whose target may die first.
#pragma once

#include <functional>
#include <memory>

namespace ky {

// Every call through a wrapped copy runs under the shared record's recursive
// mutex, so calls from several threads are serialised, a cancel from another
// thread waits for a running call to return, and no call starts after cancel
// returns: the owner may free what the callable uses as soon as cancel (or
// the destructor) is done. On the calling thread itself the callable may
// cancel or destroy its own holder, or call a wrapped copy again; it is then
// destroyed once the outermost call returns.
//
// The trap is the other thread: a cancel made while holding a lock that the
// running callable is waiting for deadlocks. Cancel outside such locks.
class ScopedCallback {
public:
    ScopedCallback() = default;
    // An empty callable leaves the scoped callback empty.
    explicit ScopedCallback(std::function<void()> callable) { assign(std::move(callable)); }
    ~ScopedCallback() { cancel(); }
    ScopedCallback(const ScopedCallback&) = delete;
    ScopedCallback& operator=(const ScopedCallback&) = delete;

    // Cancels whatever was held, then holds `callable` in a fresh record
    // (stays empty when `callable` is).
    void assign(std::function<void()> callable);

    // A callable sharing the record: invoking it runs the held callable unless
    // it has been cancelled, in which case it does nothing. Empty when nothing
    // is held.
    std::function<void()> wrap() const;

    // Marks the record cancelled, waiting first for a call running on another
    // thread; frees the callable unless a call on this thread is running (the
    // outermost one frees it). Afterwards the scoped callback is empty.
    void cancel();

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
};

}  // namespace ky
