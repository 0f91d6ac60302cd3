// net::Lz4MsgPipe: LZ4 block compression of each message over another pipe.
//
// On the inner pipe a message of 0 to 9 bytes is itself; one of 10 bytes or
// more is the 32-bit varint of its uncompressed length followed by one raw LZ4
// block. A compressed message is never shorter than 10 bytes, so length alone
// tells the two apart. No lock, queue or event of its own: driven by the one
// layer above it, readiness and end of stream are the inner pipe's. Each
// direction keeps scratch buffers of up to a few MiB, so a steady stream
// allocates nothing.
#pragma once

#include "net/MsgPipe.h"

namespace net {

class Lz4MsgPipe : public MsgPipe {
public:
    // Below this many bytes a message travels unchanged.
    static constexpr size_t kMinCompressedBytes = 10;

    explicit Lz4MsgPipe(MsgPipe& inner) : inner(inner) {}

    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override
    {
        return inner.whenSendable(std::move(callback), queue);
    }
    // False, and failed from then on, for a message above
    // limits::kLz4MaxInputBytes (net/NetLimits.h) or one LZ4 cannot
    // compress; otherwise the inner pipe's answer.
    bool send(const std::vector<uint8_t>& message) override;
    void sendEndOfStream() override { inner.sendEndOfStream(); }
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override
    {
        return inner.whenRecvable(std::move(callback), queue);
    }
    // A bad size, a size above the frame cap (kMaxMessageBytes), a block
    // that does not decode to exactly the stated size, or no memory for the
    // result: false (message untouched), and failed from then on.
    bool recv(std::vector<uint8_t>& message) override;
    bool atEndOfStream() override { return inner.atEndOfStream(); }
    bool failed() override { return failedFlag || inner.failed(); }

private:
    void fail();  // sets failed and frees the scratch buffers

    MsgPipe& inner;  // borrowed
    bool failedFlag = false;
    std::vector<uint8_t> outgoing;  // the sender's: the last compressed message
    std::vector<uint8_t> incoming;  // the receiver's: the last inner message
    std::vector<uint8_t> decoded;   // the receiver's: storage for the next result
};

}  // namespace net
