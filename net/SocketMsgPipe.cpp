#include "net/SocketMsgPipe.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ky/AlarmClock.h"
#include "ky/Counted.h"
#include "ky/Fatal.h"
#include "ky/Probe.h"
#include "ky/WhenHandle.h"
#include "net/Socket.h"
#include "trelproto/codec/Writer.h"

namespace net {

struct SocketMsgPipe::SharedState : ky::Counted {
    std::mutex mutex;
    SocketMsgPipe* owner = nullptr;  // null once the pipe is gone or failed
    // Under the mutex: recvable registrations armed and not yet delivered.
    int armedWaiters = 0;
    // Waiters of detached handles, kept until the state goes: the event may
    // still deliver through them.
    std::vector<std::unique_ptr<RecvWaiter>> detached;
};

// The queue a recvable registration hands to the event: it counts the
// registration as delivered the moment the event posts the callback, then
// passes the callback on to the caller's queue. The event posts only from
// calls the pipe makes under its mutex, so the count is exact under it.
struct SocketMsgPipe::RecvWaiter : ky::TaskQueue {
    RecvWaiter(SharedState& s, ky::TaskQueue& q) : shared(&s), target(&q) {}

    void enqueue(ky::Task task) override
    {
        disarm();
        target->enqueue(std::move(task));
    }
    void arm()
    {
        if (!armed) {
            armed = true;
            ++shared->armedWaiters;
        }
    }
    void disarm()
    {
        if (armed) {
            armed = false;
            --shared->armedWaiters;
        }
    }

    SharedState* shared;  // outlives the waiter: the handle or the state owns it
    ky::TaskQueue* target;
    bool armed = false;
};

class SocketMsgPipe::RecvWhenHandle : public ky::WhenHandle {
public:
    RecvWhenHandle(ky::Ref<SharedState> s, std::unique_ptr<RecvWaiter> w)
        : shared(std::move(s)), waiter(std::move(w))
    {
    }

    ~RecvWhenHandle() override
    {
        std::unique_ptr<ky::WhenHandle> dead;
        std::unique_ptr<RecvWaiter> deadWaiter;
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            if (waiter)
                waiter->disarm();
            dead = std::move(inner);
            deadWaiter = std::move(waiter);
        }
        // The event's registration (and the callback it holds) goes first,
        // then the queue it names; neither under the pipe's mutex.
        dead.reset();
    }

    void rearm() override
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        if (!inner)
            return;
        if (shared->owner)
            shared->owner->readSkipped();
        waiter->arm();
        inner->rearm();
    }

    void detach() override
    {
        std::unique_ptr<ky::WhenHandle> dead;
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            if (!inner)
                return;
            inner->detach();
            dead = std::move(inner);
            shared->detached.push_back(std::move(waiter));
        }
    }

    // Under the mutex: registers on the event through the waiter.
    void start(ky::Event& event, ky::Task callback)
    {
        waiter->arm();
        inner = event.whenSet(std::move(callback), *waiter);
    }

private:
    const ky::Ref<SharedState> shared;
    std::unique_ptr<RecvWaiter> waiter;    // under the mutex; null once detached
    std::unique_ptr<ky::WhenHandle> inner;  // under the mutex; null once detached
};

namespace {

// Runs a member on the pipe under its mutex, or nothing once the pipe is gone.
template <typename F>
ky::Task guarded(ky::Ref<SocketMsgPipe::SharedState> shared, F f)
{
    return [shared, f] {
        std::lock_guard<std::mutex> guard(shared->mutex);
        if (shared->owner)
            f(*shared->owner);
    };
}

}  // namespace

SocketMsgPipe::SocketMsgPipe(ky::Ref<Socket> socket, ky::AlarmClock& clock, ky::TaskQueue& queue,
                             uint32_t maxMessageBytes)
    : socket(std::move(socket)), maxMessageBytes(maxMessageBytes), clock(&clock), queue(&queue), shared(new SharedState)
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    shared->owner = this;
    writable = this->socket->whenSendable(guarded(shared, [](SocketMsgPipe& p) { p.onWritable(); }), queue);
}

SocketMsgPipe::~SocketMsgPipe()
{
    std::unique_ptr<ky::WhenHandle> w, r, a;
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->owner = nullptr;
        w = std::move(writable);
        r = std::move(readable);
        a = std::move(autoflush);
    }
}

std::unique_ptr<ky::WhenHandle> SocketMsgPipe::whenSendable(ky::Task callback, ky::TaskQueue& queue)
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    return sendable.whenSet(std::move(callback), queue);
}

void SocketMsgPipe::setMaxMessageBytes(uint32_t bytes)
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    maxMessageBytes = bytes;
}

bool SocketMsgPipe::send(const std::vector<uint8_t>& msg)
{
    static const uint32_t zone = probe::registerZoneName("net::SocketMsgPipe::send");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (endOfStreamRequested)
        ky::fatal("send() on SocketMsgPipe after sendEndOfStream()");
    if (failedFlag || blocked)
        return false;
    if (msg.size() > maxMessageBytes) {
        fail(false);
        return false;
    }
    trelproto::writeVarUInt32(output, uint32_t(msg.size()));
    output.insert(output.end(), msg.begin(), msg.end());
    if (output.size() >= size_t(kBufferBytes)) {
        push();
    } else if (!autoflush) {
        autoflush = clock->alarmAfter(kAutoflushSeconds,
                                      guarded(shared, [](SocketMsgPipe& p) { p.onAutoflush(); }), *queue);
    }
    return true;
}

void SocketMsgPipe::sendEndOfStream()
{
    static const uint32_t zone = probe::registerZoneName("net::SocketMsgPipe::sendEndOfStream");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    endOfStreamRequested = true;
    push();
}

void SocketMsgPipe::flush()
{
    static const uint32_t zone = probe::registerZoneName("net::SocketMsgPipe::flush");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!blocked)
        push();
}

void SocketMsgPipe::push()
{
    static const uint32_t zone = probe::registerZoneName("net::SocketMsgPipe::push");
    probe::ScopedZone scope(zone);
    if (failedFlag)
        return;
    autoflush.reset();
    try {
        size_t written = 0;
        while (written < output.size()) {
            size_t chunk = std::min<size_t>(output.size() - written, size_t(1) << 30);
            int n = socket->send(output.data() + written, int(chunk));
            if (n < 0) {
                output.erase(output.begin(), output.begin() + ptrdiff_t(written));
                blocked = true;
                sendable.set(false);
                if (writable)
                    writable->rearm();
                return;
            }
            written += size_t(n);
            bytesSent += n;
        }
        output.clear();
        if (endOfStreamRequested && !shutdownDone) {
            socket->shutdown(true, false);
            shutdownDone = true;
        }
        sendable.set(!endOfStreamRequested);
        blocked = false;
    } catch (const std::runtime_error&) {
        fail(false);
    }
}

void SocketMsgPipe::onWritable()
{
    static const uint32_t zone = probe::registerZoneName("SocketMsgPipe sendable");
    probe::ScopedZone scope(zone);
    push();
}

void SocketMsgPipe::onAutoflush()
{
    static const uint32_t zone = probe::registerZoneName("SocketMsgPipe autoflush");
    probe::ScopedZone scope(zone);
    if (!blocked)
        push();
}

void SocketMsgPipe::onReadable()
{
    static const uint32_t zone = probe::registerZoneName("SocketMsgPipe recvable");
    probe::ScopedZone scope(zone);
    watching = false;
    // With nobody waiting the bytes stay in the socket for the receiver's next
    // recv: reading them here would end, for a receiver that keeps pace, in a
    // would-block read and a re-arm per message.
    if ((readState == 0 || readState == 1) && readPos == readCount && shared->armedWaiters == 0) {
        unread = true;
        return;
    }
    fill();
    if (!failedFlag)
        recvable.set(readState == 2 || readState == 3);
}

void SocketMsgPipe::readSkipped()
{
    if (!unread || failedFlag)
        return;
    fill();
    if (!failedFlag)
        recvable.set(readState == 2 || readState == 3);
}

void SocketMsgPipe::afterMessage()
{
    // Bytes in the buffer may hold the next frame, and a full last read means
    // the socket may hold more: read on. Otherwise a watching registration
    // (armed, or its callback queued) reports whatever the socket holds, an
    // armed recvable registration that nothing watches for must hear of a
    // message already there, and with neither the next recv or arming reads.
    if (readPos < readCount || lastReadFull)
        fill();
    else if (watching)
        return;
    else if (shared->armedWaiters > 0)
        fill();
    else
        unread = true;
}

void SocketMsgPipe::fill()
{
    while (!failedFlag && (readState == 0 || readState == 1)) {
        if (readPos == readCount) {
            int n;
            unread = false;
            try {
                n = socket->recv(readBuffer, kReadBytes);
            } catch (const std::runtime_error&) {
                fail(false);
                return;
            }
            lastReadFull = n == kReadBytes;
            if (n < 0) {
                if (readable) {
                    readable->rearm();
                    watching = true;
                }
                return;
            }
            if (n == 0) {
                // A partly received frame is dropped with the stream.
                message.clear();
                readState = 3;
                return;
            }
            bytesReceived += n;
            readPos = 0;
            readCount = n;
        }
        if (readState == 0) {
            uint8_t b = readBuffer[readPos++];
            message.push_back(b);
            if (b & 0x80) {
                if (message.size() == 5) {  // a sixth length byte is never valid
                    fail(true);
                    return;
                }
                continue;
            }
            uint64_t length = 0;
            for (size_t i = 0; i < message.size(); ++i)
                length |= uint64_t(message[i] & 0x7f) << (7 * i);
            // A fifth byte above 15 (length of 2^32 or more) and anything above
            // the cap: the peer is broken or hostile, and nothing that follows
            // can be trusted to be a frame boundary.
            if (length > maxMessageBytes) {
                fail(true);
                return;
            }
            expectedLength = uint32_t(length);
            message.clear();
            readState = expectedLength == 0 ? 2 : 1;
        } else {
            // Grows only as bytes arrive, never sized from the peer's length.
            size_t need = expectedLength - message.size();
            size_t available = size_t(readCount - readPos);
            if (need <= available) {
                message.insert(message.end(), readBuffer + readPos, readBuffer + readPos + need);
                readPos += int32_t(need);
                readState = 2;
                return;
            }
            message.insert(message.end(), readBuffer + readPos, readBuffer + readCount);
            readPos = readCount;
        }
    }
}

std::unique_ptr<ky::WhenHandle> SocketMsgPipe::whenRecvable(ky::Task callback, ky::TaskQueue& queue)
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (!failedFlag && !readable) {
        readable = socket->whenRecvable(guarded(shared, [](SocketMsgPipe& p) { p.onReadable(); }), *this->queue);
        watching = true;
    }
    readSkipped();
    auto handle = std::make_unique<RecvWhenHandle>(shared, std::make_unique<RecvWaiter>(*shared, queue));
    handle->start(recvable, std::move(callback));
    return handle;
}

bool SocketMsgPipe::recv(std::vector<uint8_t>& out)
{
    static const uint32_t zone = probe::registerZoneName("net::SocketMsgPipe::recv");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (readState == 3 || failedFlag)
        return false;
    fill();
    bool got = false;
    if (!failedFlag && readState == 2) {
        out = std::move(message);
        message.clear();
        readState = 0;
        got = true;
        if (readable)
            afterMessage();
    }
    if (!failedFlag)
        recvable.set(readState == 2 || readState == 3);
    return got;
}

bool SocketMsgPipe::atEndOfStream()
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    return readState == 3;
}

bool SocketMsgPipe::failed()
{
    std::lock_guard<std::mutex> guard(shared->mutex);
    return failedFlag;
}

void SocketMsgPipe::fail(bool closeSocket)
{
    failedFlag = true;
    writable.reset();
    readable.reset();
    autoflush.reset();
    shared->owner = nullptr;
    message.clear();
    output.clear();
    if (closeSocket)
        socket->close();
    if (!endOfStreamRequested)
        sendable.set(true);
    recvable.set(true);
}

}  // namespace net
