// netutil::MsgPipeBuffer: an unbounded send queue in front of another pipe, so
// that its owner's sends never wait for flow control.
#pragma once

#include <memory>

#include "net/MsgPipe.h"

namespace netutil {

// send takes every message until sendEndOfStream, or until the inner pipe has
// failed with nothing pending, and hands them on in order as the inner pipe
// becomes sendable; the drain runs on the queue given here. Receiving is the
// inner pipe's. Any thread may call; one lock serialises sends, the drain and
// destruction. Messages still pending at destruction are discarded.
class MsgPipeBuffer : public net::MsgPipe {
public:
    MsgPipeBuffer(net::MsgPipe& inner, ky::TaskQueue& queue);
    ~MsgPipeBuffer() override;

    // Posted at once until sendEndOfStream, never afterwards.
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override;
    bool send(const std::vector<uint8_t>& message) override;
    // Reaches the inner pipe after the last pending message.
    void sendEndOfStream() override;
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override;
    bool recv(std::vector<uint8_t>& message) override;
    bool atEndOfStream() override;
    bool failed() override;

    // Messages accepted and not yet taken by the inner pipe.
    size_t pendingCount();

    struct State;

private:
    std::shared_ptr<State> state;
};

}  // namespace netutil
