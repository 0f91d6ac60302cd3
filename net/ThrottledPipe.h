// net::ThrottledPipe: a leaky-bucket limit on the bytes sent through another
// pipe. Every message the inner pipe takes adds its size to a level that
// drains at `rate` bytes per second; once the level reaches `limit` the pipe
// refuses sends until an alarm finds it drained to half the limit. Receiving,
// end of stream and failure are the inner pipe's.
#pragma once

#include <cstdint>

#include "ky/Ref.h"
#include "net/MsgPipe.h"

namespace ky {
class AlarmClock;
}

namespace net {

// The alarm and the inner pipe's sendable notice run on the queue given here;
// send may come from any thread. The level is checked after a message has
// gone, so one message may carry it past the limit by its own size.
class ThrottledPipe : public MsgPipe {
public:
    ThrottledPipe(MsgPipe& inner, ky::AlarmClock& clock, ky::TaskQueue& queue, uint64_t bytesPerSecond,
                  uint64_t limitBytes);
    ~ThrottledPipe() override;
    ThrottledPipe(const ThrottledPipe&) = delete;
    ThrottledPipe& operator=(const ThrottledPipe&) = delete;

    // False until the inner pipe's first sendable notice, while refused by
    // the inner pipe, and while throttled.
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override;
    bool send(const std::vector<uint8_t>& message) override;
    // Passed on at once, even while throttled.
    void sendEndOfStream() override { inner.sendEndOfStream(); }
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override
    {
        return inner.whenRecvable(std::move(callback), queue);
    }
    bool recv(std::vector<uint8_t>& message) override { return inner.recv(message); }
    bool atEndOfStream() override { return inner.atEndOfStream(); }
    bool failed() override { return inner.failed(); }

    struct SharedState;

private:
    MsgPipe& inner;  // borrowed
    ky::Ref<SharedState> shared;
};

}  // namespace net
