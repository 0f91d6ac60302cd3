// net::MsgPipe: a two-way, ordered stream of whole messages with flow control,
// an end of stream and a failure state. Sockets, multiplexer channels,
// throttles, compressors, packers, typed pipes and files all implement it, and
// most wrap another one, so a connection is a stack of pipes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/TaskQueue.h"
#include "ky/WhenHandle.h"
#include "vorl/resources/ModBundle.h"

namespace net {

// A message is any byte string, the empty one included; a pipe never splits,
// joins or reorders messages.
//
// send: true when the pipe has taken the message (delivered after everything
// taken before it unless the pipe fails); false when it cannot take it now
// (keep it and wait with whenSendable) or never will (ended or failed).
// recv: true with the next whole message, false when none is there now, at the
// end of the stream and after a failure.
// whenSendable / whenRecvable: the callback is posted to the queue, never run
// inside the call, once per arming; rearm the handle to hear again. A callback
// already posted still runs after its handle is gone.
//
// A pipe that wraps another borrows it: it never destroys or closes it, and a
// stack is destroyed from the top down. Senders call from one thread at a time,
// receivers likewise.
class MsgPipe {
public:
    virtual ~MsgPipe() = default;
    virtual std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) = 0;
    virtual bool send(const std::vector<uint8_t>& message) = 0;
    virtual void sendEndOfStream() = 0;
    virtual std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) = 0;
    virtual bool recv(std::vector<uint8_t>& message) = 0;
    // The peer's end has arrived and no message remains.
    virtual bool atEndOfStream() = 0;
    // Final: a failed pipe never recovers.
    virtual bool failed() = 0;
};

// The largest message any of the engine's framings accepts from a peer, about
// 323 MiB. The biggest legitimate message is a mod file bundle at its limits,
// so the cap is derived from those limits and moves with them: a bundle the
// mod checks accept always crosses the pipes that carry it. A length prefix
// above the cap is a malformed frame, and the framings' buffers grow only as
// bytes arrive, so no allocation is sized from an unchecked peer number. (The
// LZ4 pipe refuses a stated uncompressed size above it too.)
static_assert(modutil::maxBundleMessageBytes(modutil::kModBundleLimits) < (uint64_t(1) << 32),
              "frame lengths are 32-bit varints");
inline constexpr uint32_t kMaxMessageBytes = uint32_t(modutil::maxBundleMessageBytes(modutil::kModBundleLimits));

}  // namespace net
