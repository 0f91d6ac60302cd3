// net::MsgPackerPipe: many small messages packed into few large ones.
//
// A pack is a concatenation of entries, each a 64-bit varint length and that
// many bytes; a pack holds at least one entry and entries may be empty. Sends
// gather in the pack buffer, which goes to the inner pipe as one message once
// it holds 4096 bytes or more, or when the owner calls flush. An empty inner
// message is skipped by the receiver.
#pragma once

#include "ky/Ref.h"
#include "net/MsgPipe.h"

namespace net {

// The pipe's own callbacks run on the queue given here; send, flush and recv
// may come from any thread and take one mutex, held also across the inner
// pipe's calls. A malformed pack fails the pipe (logged once at ERROR).
class MsgPackerPipe : public MsgPipe {
public:
    static constexpr size_t kFlushBytes = 4096;

    MsgPackerPipe(MsgPipe& inner, ky::TaskQueue& queue);
    // A pack still in the buffer is not sent.
    ~MsgPackerPipe() override;
    MsgPackerPipe(const MsgPackerPipe&) = delete;
    MsgPackerPipe& operator=(const MsgPackerPipe&) = delete;

    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override;
    // False (nothing taken) while a refused pack waits; send after
    // sendEndOfStream is a program error.
    bool send(const std::vector<uint8_t>& message) override;
    // Sends the pack buffer now; the owner calls it after a batch.
    void flush();
    void sendEndOfStream() override;
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override;
    bool recv(std::vector<uint8_t>& message) override;
    bool atEndOfStream() override;
    bool failed() override;

    struct SharedState;

private:
    ky::Ref<SharedState> shared;
};

}  // namespace net
