/*
 * Gathers sent messages into one buffer and hands it to the inner pipe as a single message; on the
 * other side it cuts such a message back into its entries. Both directions live in a
 * reference-counted state under one mutex, and its flush and pull expect the caller to hold that
 * mutex. A pack the inner pipe refuses stays in the buffer, blocks further sends and is tried
 * again when the inner pipe becomes sendable or at the next send or flush. The two events tell
 * waiting callers when to try again.
 */
#include "net/MsgPackerPipe.h"

#include <mutex>

#include "ky/Counted.h"
#include "ky/Event.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace net {

// Callbacks given to the inner pipe hold a reference to this, so the mutex they lock still exists
// after the pipe is destroyed; a null owner then tells them to do nothing.
struct MsgPackerPipe::SharedState : ky::Counted {
    std::mutex mutex;
    MsgPackerPipe* owner = nullptr;  // null once the pipe is gone

    MsgPipe* inner = nullptr;
    ky::TaskQueue* queue = nullptr;
    std::unique_ptr<ky::WhenHandle> innerSendable;  // made at the first refused pack
    ky::Event sendable{true};
    bool flushPending = false;
    bool endRequested = false;
    bool endSent = false;
    std::vector<uint8_t> pack;
    std::vector<uint8_t> unpack;
    uint64_t readPos = 0;
    std::unique_ptr<ky::WhenHandle> innerRecvable;
    ky::Event recvable{false};
    bool failed = false;

    // Sets the events so that waiting callers wake and find the failure. After an end of stream
    // was requested sendable stays clear, because a woken sender calling send would hit the fatal
    // check.
    void fail()
    {
        failed = true;
        innerSendable.reset();
        innerRecvable.reset();
        if (!endRequested)
            sendable.set(true);
        recvable.set(true);
    }

    void flush()
    {
        static const uint32_t zone = probe::registerZoneName("net::MsgPackerPipe::flush");
        probe::ScopedZone scope(zone);
        if (failed)
            return;
        if (!pack.empty()) {
            if (inner->send(pack)) {
                flushPending = false;
                pack.clear();
            } else if (inner->failed()) {
                fail();
                return;
            } else {
                flushPending = true;
                sendable.set(false);
                // The wait is created once and rearmed at later refusals.
                if (innerSendable) {
                    innerSendable->rearm();
                } else {
                    ky::Ref<SharedState> self(this);
                    innerSendable = inner->whenSendable(
                        [self] {
                            std::lock_guard<std::mutex> guard(self->mutex);
                            // A send or flush call may have delivered the pack before this
                            // callback ran; then nothing is pending.
                            if (self->owner && self->flushPending)
                                self->flush();
                        },
                        *queue);
                }
                return;
            }
        }
        // Reached with an empty pack buffer, as a refusal returns above, so the end marker cannot
        // overtake data. endSent keeps later flushes from sending it twice.
        if (endRequested) {
            if (!endSent) {
                inner->sendEndOfStream();
                endSent = true;
                innerSendable.reset();
            }
        } else {
            sendable.set(true);
        }
    }

    // Whether unread data is there.
    bool pull()
    {
        static const uint32_t zone = probe::registerZoneName("net::MsgPackerPipe::pull");
        probe::ScopedZone scope(zone);
        if (failed)
            return false;
        if (readPos < unpack.size()) {
            recvable.set(true);
            return true;
        }
        // Empty inner messages are skipped here; stopping at one would look like having no data.
        while (inner->recv(unpack)) {
            readPos = 0;
            if (!unpack.empty()) {
                recvable.set(true);
                return true;
            }
        }
        if (inner->failed()) {
            fail();
        } else if (inner->atEndOfStream()) {
            // Wakes the waiter although there is nothing to read, so that it can see the end of
            // the stream.
            recvable.set(true);
        } else {
            // recv leaves the event set even after taking the last entry; it is cleared here, at
            // the next attempt that finds nothing.
            recvable.set(false);
            if (innerRecvable)
                innerRecvable->rearm();
        }
        return false;
    }
};

MsgPackerPipe::MsgPackerPipe(MsgPipe& inner, ky::TaskQueue& queue) : shared(new SharedState)
{
    shared->owner = this;
    shared->inner = &inner;
    shared->queue = &queue;
}

MsgPackerPipe::~MsgPackerPipe()
{
    // Declared before the guard, so the handles are destroyed after the mutex is released and a
    // callback waiting for it can finish.
    std::unique_ptr<ky::WhenHandle> recvable, sendable;
    std::lock_guard<std::mutex> guard(shared->mutex);
    shared->owner = nullptr;
    recvable = std::move(shared->innerRecvable);
    sendable = std::move(shared->innerSendable);
    shared->pack.clear();
    shared->unpack.clear();
}

std::unique_ptr<ky::WhenHandle> MsgPackerPipe::whenSendable(ky::Task callback, ky::TaskQueue& queue)
{
    return shared->sendable.whenSet(std::move(callback), queue);
}

bool MsgPackerPipe::send(const std::vector<uint8_t>& message)
{
    static const uint32_t zone = probe::registerZoneName("net::MsgPackerPipe::send");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (shared->endRequested)
        ky::fatal("send after end of stream");
    if (shared->failed)
        return false;
    // A refused pack must go first. If it is refused again, the message is not taken and the
    // caller may offer it later.
    if (shared->flushPending) {
        shared->flush();
        if (shared->flushPending || shared->failed)
            return false;
    }
    trelproto::writeVarUInt64(shared->pack, message.size());
    shared->pack.insert(shared->pack.end(), message.begin(), message.end());
    // With 4000 bytes gathered, a 200-byte message adds a 2-byte length and its data, giving 4202
    // and a flush. If the inner pipe refuses that pack, the message still counts as taken and send
    // returns true.
    if (shared->pack.size() >= kFlushBytes)
        shared->flush();
    return !shared->failed;
}

void MsgPackerPipe::flush()
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    shared->flush();
}

void MsgPackerPipe::sendEndOfStream()
{
    static const uint32_t zone = probe::registerZoneName("net::MsgPackerPipe::sendEndOfStream");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (shared->failed || shared->endRequested)
        return;
    // Must be set before the flush, which otherwise would set sendable again and send no end
    // marker.
    shared->endRequested = true;
    shared->sendable.set(false);
    shared->flush();
}

std::unique_ptr<ky::WhenHandle> MsgPackerPipe::whenRecvable(ky::Task callback, ky::TaskQueue& queue)
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!shared->innerRecvable && !shared->failed) {
        ky::Ref<SharedState> self = shared;
        shared->innerRecvable = shared->inner->whenRecvable(
            [self] {
                std::lock_guard<std::mutex> guard(self->mutex);
                if (self->owner)
                    self->pull();
            },
            *shared->queue);
    }
    return shared->recvable.whenSet(std::move(callback), queue);
}

bool MsgPackerPipe::recv(std::vector<uint8_t>& message)
{
    static const uint32_t zone = probe::registerZoneName("net::MsgPackerPipe::recv");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!shared->pull())
        return false;
    try {
        // For the pack 02 61 62 00 the first call reads n = 2, copies bytes 1 and 2 and sets
        // readPos to 3; the second reads n = 0, returns an empty message and sets readPos to 4,
        // the pack's size, so the third call pulls a new one.
        trelproto::Reader in(shared->unpack.data(), shared->unpack.size());
        in.pos = shared->readPos;
        uint64_t n = trelproto::readVarUInt64(in);
        trelproto::require(in, n);  // 64-bit check: n comes from the peer
        message.assign(shared->unpack.begin() + in.pos, shared->unpack.begin() + in.pos + n);
        shared->readPos = in.pos + n;
        return true;
    } catch (const MessageError& e) {
        KY_LOG(Error) << "protocol error in MsgPackerPipe::recv(): " << e.what();
        shared->fail();
        return false;
    }
}

bool MsgPackerPipe::atEndOfStream()
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    return shared->readPos >= shared->unpack.size() && shared->inner->atEndOfStream();
}

bool MsgPackerPipe::failed()
{
    // Reports this pipe's own flag; a failure of the inner pipe shows up here once a flush or pull
    // has run into it.
    std::lock_guard<std::mutex> guard(shared->mutex);
    return shared->failed;
}

}  // namespace net
