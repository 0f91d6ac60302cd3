/*
 * Handles for conditions whose outcome is fixed: one enqueues on construction and on each rearm
 * until detached, the other discards its callback.
 */
#include "ky/WhenHandle.h"

#include <utility>

namespace ky {

WhenHandle::~WhenHandle() = default;

AlwaysWhenHandle::AlwaysWhenHandle(Task callbackIn, TaskQueue& queueIn)
    : callback(std::move(callbackIn)), queue(&queueIn) {
    // Uses the member, since callbackIn has been moved from.
    queue->enqueue(callback);
}

AlwaysWhenHandle::~AlwaysWhenHandle() = default;

void AlwaysWhenHandle::rearm() {
    // Shares detach's mutex, so this never runs between its two clears.
    std::lock_guard<std::mutex> lock(mutex);
    if (callback && queue)
        queue->enqueue(callback);
}

void AlwaysWhenHandle::detach() {
    std::lock_guard<std::mutex> lock(mutex);
    callback = nullptr;
    queue = nullptr;
}

NeverWhenHandle::NeverWhenHandle(Task callback) {
    // Dropped here, so whatever the callback holds is released at once.
    Task dropped = std::move(callback);
}

void NeverWhenHandle::rearm() {}

void NeverWhenHandle::detach() {}

}  // namespace ky
