// net::PipeMux: many independent message channels over one net::MsgPipe.
//
// Every inner message starts with the varint header (channel id * 8 + kind):
// 0 open, 1 data (the channel message follows), 2 end of stream, 3 close;
// kinds 4 to 7 are ignored. Each side numbers channels it opens with even
// local ids and channels it accepts with odd ones (the opener's id with the
// low bit flipped); headers carry the sender's own id, so the receiver's slot
// is the header id XOR 1. Both sides must have sent their open before data
// flows. Flow control is shared: a refusal by the inner pipe makes every
// channel unsendable until the inner pipe is sendable again.
//
// Receiving is bounded (net/NetLimits.h): the reader stops taking messages
// from the inner pipe while the unread messages of all channels together
// reach limits::kMuxUnreadBytes, and resumes when a recv brings them under,
// so a peer that floods a channel nobody reads is held back by TCP instead of
// by memory. Each pass of the reader takes at most limits::kMuxPassBytes or
// limits::kMuxPassMessages and then posts itself again, so the connections on
// one task queue take turns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/Ref.h"
#include "net/MsgPipe.h"

namespace net {

class PipeMuxChannel;

// The inner pipe's callbacks run on the queue given to the constructor;
// channel operations may come from any thread. One mutex covers the
// multiplexer, its channels and the inner pipe calls they make. A peer's
// undecodable header, or an open beyond kMaxMuxChannels, is treated like the
// inner pipe failing: every channel fails and nothing more is read.
class PipeMux {
public:
    // Channel ids are slot indexes; a peer's open may create at most this many.
    static constexpr uint32_t kMaxMuxChannels = 4096;

    PipeMux(MsgPipe& inner, ky::TaskQueue& queue);
    // Orphans the channels (they may then only be destroyed); sends no close.
    ~PipeMux();
    PipeMux(const PipeMux&) = delete;
    PipeMux& operator=(const PipeMux&) = delete;

    // Takes the lowest free even id; never null.
    std::unique_ptr<PipeMuxChannel> openChannel();
    // The channel the peer opened as `openerId`; null when that id is odd, out
    // of range or already accepted. May come before the peer's open arrives.
    std::unique_ptr<PipeMuxChannel> acceptChannel(uint32_t openerId);

    // Received messages waiting for their channels' readers, in bytes with
    // the per-message overhead counted (for statistics and tests).
    size_t unreadBytes();

    struct SharedState;
    struct ChannelState;

private:
    friend class PipeMuxChannel;
    ky::Ref<SharedState> shared;
};

class PipeMuxChannel : public MsgPipe {
public:
    // Sends close (once the peer's open has arrived); the slot is reused when
    // the peer has closed too.
    ~PipeMuxChannel() override;

    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override;
    // True when the inner pipe took it; false when the channel cannot send
    // (not yet open both ways, closed by the peer, failed) or the inner pipe
    // refused it (nothing is queued).
    bool send(const std::vector<uint8_t>& message) override;
    void sendEndOfStream() override;
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override;
    bool recv(std::vector<uint8_t>& message) override;
    bool atEndOfStream() override;
    bool failed() override;

    // The local id; the peer accepts this channel with it.
    uint32_t id();

private:
    friend class PipeMux;
    PipeMuxChannel(ky::Ref<PipeMux::SharedState> shared, PipeMux::ChannelState* state);

    ky::Ref<PipeMux::SharedState> shared;
    PipeMux::ChannelState* state;  // null once orphaned
};

}  // namespace net
