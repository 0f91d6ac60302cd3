/*
 * Sends go straight to the inner pipe while nothing is queued; after a refusal they line up in
 * pending, and a callback on the given queue drains them in order once the inner pipe is sendable
 * again. The queue, the flags and the lock live in a State that the callback shares, so a callback
 * already posted can outlive the buffer. The end of stream is passed on only when pending is
 * empty. The receiving calls go to the inner pipe without taking the lock.
 */
#include "net/MsgPipeBuffer.h"

#include <deque>
#include <mutex>

#include "ky/Event.h"
#include "ky/WhenHandle.h"

namespace netutil {

struct MsgPipeBuffer::State {
    std::mutex lock;
    net::MsgPipe* inner;
    ky::TaskQueue* queue;
    std::unique_ptr<ky::WhenHandle> handle;  // inner whenSendable, made on first refusal
    std::deque<std::vector<uint8_t>> pending;  // oldest first
    ky::Event sendable{true};
    bool endOfStreamRequested = false;
    bool closed = false;
    bool endSent = false;  // the inner pipe's sendEndOfStream has been called

    void sendEnd()
    {
        if (!endSent) {
            endSent = true;
            inner->sendEndOfStream();
        }
    }

    // Under lock.
    void drain()
    {
        while (true) {
            if (pending.empty()) {
                if (endOfStreamRequested)
                    sendEnd();
                return;
            }
            // The message leaves the queue only after the inner pipe has taken it, so a refusal
            // loses nothing.
            if (!inner->send(pending.front())) {
                // A failed pipe never becomes sendable again, so there is nothing to wait for.
                if (!inner->failed())
                    handle->rearm();
                return;
            }
            pending.pop_front();
        }
    }
};

MsgPipeBuffer::MsgPipeBuffer(net::MsgPipe& inner, ky::TaskQueue& queue) : state(std::make_shared<State>())
{
    state->inner = &inner;
    state->queue = &queue;
}

MsgPipeBuffer::~MsgPipeBuffer()
{
    std::unique_ptr<ky::WhenHandle> handle;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        handle = std::move(state->handle);
        // Set under the lock: a drain has either finished by now or will see the flag and leave
        // the inner pipe alone.
        state->closed = true;
        handle.reset();
    }
}

std::unique_ptr<ky::WhenHandle> MsgPipeBuffer::whenSendable(ky::Task callback, ky::TaskQueue& queue)
{
    return state->sendable.whenSet(std::move(callback), queue);
}

bool MsgPipeBuffer::send(const std::vector<uint8_t>& message)
{
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->endOfStreamRequested)
        return false;
    // Must queue even if the inner pipe has room by now, or this message would overtake the older
    // ones.
    if (!state->pending.empty()) {
        state->pending.push_back(message);
        return true;
    }
    if (state->inner->send(message))
        return true;
    if (state->inner->failed())
        return false;
    state->pending.push_back(message);
    // The handle fires once per arming, so later refusals rearm the one already made.
    if (state->handle) {
        state->handle->rearm();
    } else {
        std::shared_ptr<State> shared = state;
        state->handle = state->inner->whenSendable(
            [shared] {
                std::lock_guard<std::mutex> guard(shared->lock);
                if (!shared->closed)
                    shared->drain();
            },
            *state->queue);
    }
    return true;
}

void MsgPipeBuffer::sendEndOfStream()
{
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->endOfStreamRequested)
        return;
    // Otherwise drain sends the end after the last pending message.
    if (state->pending.empty())
        state->sendEnd();
    state->endOfStreamRequested = true;
    state->sendable.set(false);
}

std::unique_ptr<ky::WhenHandle> MsgPipeBuffer::whenRecvable(ky::Task callback, ky::TaskQueue& queue)
{
    return state->inner->whenRecvable(std::move(callback), queue);
}

bool MsgPipeBuffer::recv(std::vector<uint8_t>& message)
{
    return state->inner->recv(message);
}

bool MsgPipeBuffer::atEndOfStream()
{
    return state->inner->atEndOfStream();
}

bool MsgPipeBuffer::failed()
{
    return state->inner->failed();
}

size_t MsgPipeBuffer::pendingCount()
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->pending.size();
}

}  // namespace netutil
