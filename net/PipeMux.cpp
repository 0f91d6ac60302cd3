/*
 * Frames each channel's messages with a small header, sends them through one inner pipe and sorts
 * what arrives into per-channel inboxes. Two callbacks drive it: push runs when the inner pipe
 * becomes sendable and sends control messages still owed, while pull reads messages and gives each
 * to handle. Channel data is never queued for sending; one refusal stalls every channel until the
 * next push. The state sits in a counted SharedState, referenced by the multiplexer, its channels
 * and both callbacks, so it outlasts whichever goes first. Its functions expect the mutex to be
 * held.
 */
#include "net/PipeMux.h"

#include <deque>
#include <mutex>

#include "ky/Counted.h"
#include "ky/Event.h"
#include "ky/Fatal.h"
#include "ky/Probe.h"
#include "ky/WhenHandle.h"
#include "net/NetLimits.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace net {

namespace {
enum : uint32_t { KIND_Open = 0, KIND_Data = 1, KIND_End = 2, KIND_Close = 3 };
}

// One slot's state. The flags keep apart what was asked for here (endRequested, closed), what the
// inner pipe has taken (openSent, endSent, closeSent) and what the peer has sent or endAll has
// assumed for it. After a refusal, the difference between the first two groups tells pushChannel
// what is still owed.
struct PipeMux::ChannelState {
    uint32_t id = 0;
    // Lets ~PipeMux orphan the channel object; null before one is attached and after it is
    // destroyed.
    PipeMuxChannel* channel = nullptr;
    // Never goes back to false, so an id whose channel was destroyed here cannot be accepted again
    // until its slot is freed.
    bool attached = false;
    bool openSent = false;
    bool peerOpen = false;
    bool endRequested = false;
    bool endSent = false;
    bool peerEnded = false;
    bool closed = false;
    bool closeSent = false;
    bool peerClosed = false;
    bool failed = false;
    std::deque<std::vector<uint8_t>> inbox;
    ky::Event sendable{false};
    // Stays set while a message waits or the peer's stream has ended, so a reader is woken for the
    // end too.
    ky::Event recvable{false};
};

struct PipeMux::SharedState : ky::Counted {
    std::mutex mutex;
    PipeMux* owner = nullptr;  // null once the multiplexer is gone

    MsgPipe* inner = nullptr;
    std::unique_ptr<ky::WhenHandle> innerSendable;
    std::unique_ptr<ky::WhenHandle> innerRecvable;
    // False until the first push and after each refusal until the next one.
    bool sendable = false;
    bool dead = false;  // the inner pipe ended, failed or spoke nonsense
    // Indexed by local channel id and owned here; a null entry is a free id.
    std::vector<ChannelState*> slots;
    // Received messages waiting in every inbox, each counted as its bytes plus
    // limits::kMuxUnreadEntryBytes. At limits::kMuxUnreadBytes the reader
    // stops (paused) until a recv brings it back under.
    size_t unreadBytes = 0;
    bool paused = false;

    ~SharedState() override
    {
        for (ChannelState* s : slots)
            delete s;
    }

    bool canSend(const ChannelState& s) const { return sendable && s.openSent && s.peerOpen && !s.peerClosed; }

    // Callers set their sent flag only on true, so a refused header is still owed at the next
    // push.
    bool sendHeader(uint32_t id, uint32_t kind)
    {
        trelproto::ByteArray header;
        trelproto::writeVarUInt32(header, id * 8 + kind);
        if (inner->send(header))
            return true;
        stalled();
        return false;
    }

    // The inner pipe is shared, so one refusal clears every channel's event, then arms the
    // callback that runs push.
    void stalled()
    {
        static const uint32_t zone = probe::registerZoneName("net::PipeMux::stalled");
        probe::ScopedZone scope(zone);
        sendable = false;
        for (ChannelState* s : slots)
            if (s)
                s->sendable.set(false);
        if (innerSendable)
            innerSendable->rearm();
    }

    // The index may lie past the end: index 3 with one slot present grows the vector to four
    // entries, leaving 1 and 2 null and free.
    ChannelState* createState(uint32_t index)
    {
        if (slots.size() <= index)
            slots.resize(index + 1, nullptr);
        auto* s = new ChannelState;
        s->id = index;
        // A channel made after the inner pipe is gone starts out failed and ended, so its reader
        // is woken at once instead of waiting for messages that cannot come.
        if (dead) {
            s->peerClosed = s->peerEnded = s->failed = true;
            s->recvable.set(true);
            s->sendable.set(true);
        }
        slots[index] = s;
        return s;
    }

    // Used both to charge a message and to refund it; the two must agree or unreadBytes drifts. An
    // empty message costs 64, so 65536 of them reach the 4 MiB bound.
    static size_t unreadCost(const std::vector<uint8_t>& message)
    {
        return message.size() + limits::kMuxUnreadEntryBytes;
    }

    // Drops what a channel can no longer hand out and resumes reading when
    // that brings the multiplexer under its bound.
    void dropInbox(ChannelState* s)
    {
        for (const std::vector<uint8_t>& m : s->inbox)
            unreadBytes -= unreadCost(m);
        s->inbox.clear();
        resumeIfUnder();
    }

    void resumeIfUnder()
    {
        // Only a paused reader needs waking from here. Clearing the flag means that further recv
        // calls do not rearm it again.
        if (paused && unreadBytes < limits::kMuxUnreadBytes) {
            paused = false;
            if (innerRecvable)
                innerRecvable->rearm();
        }
    }

    // The inbox goes first so that its bytes leave the total. The state is deleted, so callers
    // must not touch their pointer to it afterwards.
    void freeSlot(uint32_t index)
    {
        dropInbox(slots[index]);
        delete slots[index];
        slots[index] = nullptr;
    }

    // Sends the control messages a channel owes, in protocol order, stopping at the first refusal.
    // Each step checks its own flag, so calling this again sends nothing twice. It may free the
    // slot.
    void pushChannel(ChannelState* s)
    {
        // The peer opened this channel but nobody has accepted it. Holding back our open keeps the
        // peer from sending data on it.
        if (!s->attached)
            return;
        if (!s->openSent) {
            if (!sendHeader(s->id, KIND_Open))
                return;
            s->openSent = true;
        }
        // The receiving side ignores data, end and close on a channel for which it has not sent
        // its own open, so only the open may go out before the peer's arrives.
        if (!s->peerOpen)
            return;
        // A close replaces an end not yet sent: the peer treats a close as the end of the stream
        // as well.
        if (s->closed) {
            if (!s->closeSent) {
                if (!sendHeader(s->id, KIND_Close))
                    return;
                s->closeSent = true;
            }
            // Both closes have now crossed, so the id can be reused. If the peer's close comes
            // second, handle frees the slot instead.
            if (s->peerClosed)
                freeSlot(s->id);
            return;
        }
        if (s->endRequested && !s->endSent) {
            if (sendHeader(s->id, KIND_End))
                s->endSent = true;
        }
    }

    void push()
    {
        static const uint32_t zone = probe::registerZoneName("net::PipeMux::push");
        probe::ScopedZone scope(zone);
        sendable = true;
        // Stops as soon as a refusal has cleared sendable; the channels not reached get their turn
        // in the next push.
        for (size_t i = 0; i < slots.size() && sendable; ++i)
            if (slots[i])
                pushChannel(slots[i]);
        // A separate pass, because a stall part way through the first one makes every channel
        // unsendable, including those already pushed. It also rereads the slots, some of which may
        // have been freed.
        for (ChannelState* s : slots)
            if (s)
                s->sendable.set(canSend(*s) && !s->endRequested);
    }

    // The inner pipe is gone (ended, failed, or sent a header we cannot read).
    void endAll()
    {
        dead = true;
        for (ChannelState* s : slots) {
            // A channel the peer closed earlier ended properly, so it is not marked as failed.
            if (!s || s->peerClosed)
                continue;
            s->peerClosed = true;
            if (!s->peerEnded) {
                s->peerEnded = true;
                s->recvable.set(true);
            }
            // Wakes a waiting sender: its next send returns false and failed() gives the reason.
            if (!s->endRequested)
                s->sendable.set(true);
            s->failed = true;
        }
    }

    // Throws net::MessageError for an undecodable header.
    void handle(const std::vector<uint8_t>& message)
    {
        trelproto::Reader in(message.data(), message.size());
        uint32_t header = trelproto::readVarUInt32(in);
        // The header carries the sender's id. A peer's open for its channel 2 is 16, giving slot 3
        // here; its data on id 5 is 41, giving slot 4, a channel opened on this side.
        uint32_t index = (header / 8) ^ 1;
        uint32_t kind = header % 8;
        ChannelState* s = index < slots.size() ? slots[index] : nullptr;
        switch (kind) {
        case KIND_Open:
            // The slot exists already when this open answers ours or when acceptChannel came
            // first. Only a new slot is checked against the limit: peer id 4094 maps to 4095, the
            // last one allowed.
            if (!s) {
                if (index >= PipeMux::kMaxMuxChannels)
                    throw MessageMalformed();
                s = createState(index);
            }
            s->peerOpen = true;
            if (sendable && s->openSent && !s->endRequested && !s->peerClosed)
                s->sendable.set(true);
            break;
        case KIND_Data:
            // A channel destroyed here has no reader left: its data is dropped
            // rather than held against the bound until the peer closes.
            if (s && s->peerOpen && s->openSent && !s->peerEnded && !s->closed) {
                // in.pos is now just past the header, and the rest is the message, which may be
                // empty.
                s->inbox.emplace_back(message.begin() + in.pos, message.end());
                unreadBytes += unreadCost(s->inbox.back());
                s->recvable.set(true);
            }
            break;
        case KIND_End:
            if (s && s->peerOpen && s->openSent) {
                s->peerEnded = true;
                s->recvable.set(true);
            }
            break;
        case KIND_Close:
            if (s && s->peerOpen && s->openSent) {
                // A close implies the end of the stream; messages already in the inbox can still
                // be read.
                s->peerClosed = s->peerEnded = true;
                s->sendable.set(false);
                s->recvable.set(true);
                // Our close went out earlier, so this one completes the pair. Otherwise the slot
                // stays until the local channel is destroyed, which keeps its id from being reused
                // too soon.
                if (s->closeSent)
                    freeSlot(index);
            }
            break;
        default:
            break;
        }
    }

    // One pass of the reader. It takes messages until the inner pipe has none,
    // until the unread bound is reached (then it stops until a recv frees
    // room: the inner pipe, and TCP beneath it, hold the rest) or until the
    // pass budget is spent (then it re-arms, which posts it again behind the
    // other work of its queue, so connections sharing a queue take turns).
    void pull()
    {
        static const uint32_t zone = probe::registerZoneName("net::PipeMux::pull");
        probe::ScopedZone scope(zone);
        // endAll has already settled every channel, and nothing more may be read.
        if (dead)
            return;
        std::vector<uint8_t> message;
        size_t passBytes = 0;
        size_t passMessages = 0;
        for (;;) {
            // Tested before each recv, not after, so a message of any accepted size is taken whole
            // and the total can pass the bound by one message.
            if (unreadBytes >= limits::kMuxUnreadBytes) {
                // Returns without rearming, so nothing runs pull again until resumeIfUnder does.
                paused = true;
                return;
            }
            if (passBytes >= limits::kMuxPassBytes || passMessages >= limits::kMuxPassMessages) {
                innerRecvable->rearm();
                return;
            }
            if (!inner->recv(message))
                break;
            // Counted after the message is taken: a single 1 MiB message overspends the 64 KiB
            // budget but still gets through, and ends the pass.
            passBytes += message.size();
            ++passMessages;
            try {
                handle(message);
            } catch (const MessageError&) {
                // Either the peer or the byte stream beneath is broken; a later
                // header could not be trusted either.
                endAll();
                return;
            } catch (const std::exception&) {
                // Out of memory holding the message: this connection cannot
                // go on without losing it, the others can.
                endAll();
                return;
            }
        }
        // recv returns false for empty, ended and failed alike, so the pipe must be asked which it
        // was; only an empty one will have more to read.
        if (!inner->atEndOfStream() && !inner->failed())
            innerRecvable->rearm();
        else
            endAll();
    }
};

PipeMux::PipeMux(MsgPipe& inner, ky::TaskQueue& queue) : shared(new SharedState)
{
    // The queue may run a callback on another thread before its handle is stored. Holding the
    // mutex makes it wait until both handles are in place.
    std::lock_guard<std::mutex> guard(shared->mutex);
    shared->owner = this;
    shared->inner = &inner;
    // The callbacks hold the shared state, not this object, because one already posted can run
    // after the multiplexer is destroyed; it then finds owner null and does nothing.
    ky::Ref<SharedState> s = shared;
    shared->innerSendable = inner.whenSendable(
        [s] {
            std::lock_guard<std::mutex> guard(s->mutex);
            if (s->owner)
                s->push();
        },
        queue);
    shared->innerRecvable = inner.whenRecvable(
        [s] {
            std::lock_guard<std::mutex> guard(s->mutex);
            if (s->owner)
                s->pull();
        },
        queue);
}

PipeMux::~PipeMux()
{
    static const uint32_t zone = probe::registerZoneName("net::PipeMux::~PipeMux");
    probe::ScopedZone scope(zone);
    std::unique_ptr<ky::WhenHandle> recvable, sendable;
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        for (ChannelState*& s : shared->slots) {
            if (!s)
                continue;
            // The channel object belongs to the caller and may live on; with a null state its
            // destructor returns early.
            if (s->channel)
                s->channel->state = nullptr;
            delete s;
            s = nullptr;
        }
        shared->slots.clear();
        shared->owner = nullptr;
        // Taken out under the mutex but destroyed after it is released. This also stops
        // SharedState from holding handles whose callbacks refer back to it.
        recvable = std::move(shared->innerRecvable);
        sendable = std::move(shared->innerSendable);
    }
    recvable.reset();
    sendable.reset();
}

std::unique_ptr<PipeMuxChannel> PipeMux::openChannel()
{
    static const uint32_t zone = probe::registerZoneName("net::PipeMux::openChannel");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    uint32_t i = 0;
    // Steps over even ids only. With 0 and 2 in use it stops at 4, past the end, and createState
    // grows the vector.
    while (i < shared->slots.size() && shared->slots[i])
        i += 2;
    ChannelState* s = shared->createState(i);
    return std::unique_ptr<PipeMuxChannel>(new PipeMuxChannel(shared, s));
}

std::unique_ptr<PipeMuxChannel> PipeMux::acceptChannel(uint32_t openerId)
{
    static const uint32_t zone = probe::registerZoneName("net::PipeMux::acceptChannel");
    probe::ScopedZone scope(zone);
    // Openers use even ids, so an odd one cannot name a channel the peer opened.
    if (openerId & 1)
        return nullptr;
    uint32_t index = openerId ^ 1;
    if (index >= kMaxMuxChannels)
        return nullptr;
    std::lock_guard<std::mutex> guard(shared->mutex);
    // An existing slot means the peer's open has arrived, or that the id was accepted before;
    // attached tells the two apart.
    ChannelState* s = index < shared->slots.size() ? shared->slots[index] : nullptr;
    if (!s)
        s = shared->createState(index);
    else if (s->attached)
        return nullptr;
    return std::unique_ptr<PipeMuxChannel>(new PipeMuxChannel(shared, s));
}

size_t PipeMux::unreadBytes()
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    return shared->unreadBytes;
}

// Called with the shared mutex held.
PipeMuxChannel::PipeMuxChannel(ky::Ref<PipeMux::SharedState> sharedState, PipeMux::ChannelState* s)
    : shared(std::move(sharedState)), state(s)
{
    s->channel = this;
    s->attached = true;
    // If the inner pipe is not sendable now, the next push sends the open, since it visits every
    // slot.
    if (shared->sendable) {
        shared->pushChannel(s);
        // True at once only for an accepted channel whose peer open is already in; for others,
        // handle sets it when that open arrives.
        s->sendable.set(shared->canSend(*s) && !s->endRequested);
    }
}

PipeMuxChannel::~PipeMuxChannel()
{
    static const uint32_t zone = probe::registerZoneName("net::PipeMuxChannel::~PipeMuxChannel");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!state)
        return;
    state->channel = nullptr;
    state->closed = true;
    // Returns the unread bytes now rather than at the peer's close, so a destroyed channel does
    // not hold up the others. It must come before pushChannel, which may delete the state.
    shared->dropInbox(state);
    if (shared->sendable)
        shared->pushChannel(state);
    state = nullptr;
}

std::unique_ptr<ky::WhenHandle> PipeMuxChannel::whenSendable(ky::Task callback, ky::TaskQueue& queue)
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!state)
        ky::fatal("whenSendable() called on orphaned channel");
    return state->sendable.whenSet(std::move(callback), queue);
}

bool PipeMuxChannel::send(const std::vector<uint8_t>& message)
{
    static const uint32_t zone = probe::registerZoneName("net::PipeMuxChannel::send");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!state)
        ky::fatal("send() called on orphaned channel");
    if (!shared->canSend(*state))
        return false;
    trelproto::ByteArray framed;
    // A 32-bit varint takes at most five bytes, so the frame is built without reallocating.
    framed.reserve(message.size() + 5);
    trelproto::writeVarUInt32(framed, state->id * 8 + KIND_Data);
    framed.insert(framed.end(), message.begin(), message.end());
    if (shared->inner->send(framed))
        return true;
    // Nothing is kept: the caller still has the message and must send it again once the channel is
    // sendable.
    shared->stalled();
    return false;
}

void PipeMuxChannel::sendEndOfStream()
{
    static const uint32_t zone = probe::registerZoneName("net::PipeMuxChannel::sendEndOfStream");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!state)
        ky::fatal("sendEndOfStream() called on orphaned channel");
    state->endRequested = true;
    // Cleared for good as far as push and handle are concerned, since both check endRequested
    // before setting it.
    state->sendable.set(false);
    if (shared->sendable)
        shared->pushChannel(state);
}

std::unique_ptr<ky::WhenHandle> PipeMuxChannel::whenRecvable(ky::Task callback, ky::TaskQueue& queue)
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!state)
        ky::fatal("whenRecvable() called on orphaned channel");
    return state->recvable.whenSet(std::move(callback), queue);
}

bool PipeMuxChannel::recv(std::vector<uint8_t>& message)
{
    static const uint32_t zone = probe::registerZoneName("net::PipeMuxChannel::recv");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!state)
        ky::fatal("recv() on orphaned channel");
    if (state->inbox.empty())
        return false;
    message = std::move(state->inbox.front());
    state->inbox.pop_front();
    // The message has been moved out by now but has the same size, so the refund equals the charge
    // made on arrival.
    shared->unreadBytes -= PipeMux::SharedState::unreadCost(message);
    // Once the peer has ended, the event stays set on an empty inbox so that the reader comes back
    // and sees the end.
    state->recvable.set(!state->inbox.empty() || state->peerEnded);
    shared->resumeIfUnder();
    return true;
}

bool PipeMuxChannel::atEndOfStream()
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!state)
        ky::fatal("atEndOfStream() called on orphaned channel");
    return state->inbox.empty() && state->peerEnded;
}

bool PipeMuxChannel::failed()
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!state)
        ky::fatal("failed() called on orphaned channel");
    return state->failed;
}

uint32_t PipeMuxChannel::id()
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!state)
        ky::fatal("id() called on orphaned channel");
    return state->id;
}

}  // namespace net
