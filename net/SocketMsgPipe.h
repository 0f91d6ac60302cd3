// net::SocketMsgPipe: whole messages over one connected, non-blocking TCP
// socket. Each frame is the message length as an unsigned 32-bit varint, then
// the bytes; nothing else is on the wire. Outgoing frames gather in a buffer
// that is written at 2048 bytes or 1 ms after the first unwritten frame;
// incoming bytes are read up to 16 KiB at a time, so a stream of 4 KiB
// messages costs a fraction of a read call each. The peer shutting down its
// sending side is the end of the stream.
//
// Reads and readiness. After a message is taken the socket is read again only
// when bytes remain in the buffer, when the last read filled it, or when a
// recvable registration is armed; the socket's readiness is armed only after a
// read found nothing (would block). A receiver that polls recv in step with its
// peer thus costs one read per batch and no reactor wake-up, and the recvable
// callback still fires only when a message, the end or a failure is there:
// arming or re-arming a registration first reads what the skipped read would
// have.
#pragma once

#include <atomic>
#include <cstdint>

#include "ky/Event.h"
#include "ky/Ref.h"
#include "net/MsgPipe.h"

namespace ky {
class AlarmClock;
}

namespace net {

class Socket;

// Socket callbacks and the flush alarm run on the queue given here; the
// operations may be called from any thread (one mutex serialises them).
// Failure is final: a socket error, or a frame longer than the cap
// (kMaxMessageBytes unless a test gives a smaller one) or with a bad length
// prefix, which also closes the socket, since the rest of
// the stream cannot be cut into messages any more.
class SocketMsgPipe : public MsgPipe {
public:
    // Frames gather until this many bytes wait, then go out in one write.
    static constexpr int kBufferBytes = 2048;
    // Bytes asked of the socket per read. Reading stops while a whole message
    // waits to be taken, so a slow reader still leaves the rest to TCP flow
    // control; the size only sets how many frames one read call can carry.
    static constexpr int kReadBytes = 16384;
    static constexpr double kAutoflushSeconds = 0.001;

    SocketMsgPipe(ky::Ref<Socket> socket, ky::AlarmClock& clock, ky::TaskQueue& queue,
                  uint32_t maxMessageBytes = kMaxMessageBytes);
    // Unwritten frames are lost; the socket is neither shut down nor closed.
    ~SocketMsgPipe() override;
    SocketMsgPipe(const SocketMsgPipe&) = delete;
    SocketMsgPipe& operator=(const SocketMsgPipe&) = delete;

    // True once the socket has first reported writable, false while it
    // refuses writes and after sendEndOfStream.
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override;
    // False while blocked or failed. A message above the cap would be
    // refused by any receiver: false, and the pipe fails.
    bool send(const std::vector<uint8_t>& message) override;
    // Writes what was taken, then shuts down the sending direction. A send
    // after this stops the program.
    void sendEndOfStream() override;
    // The first call starts reading the socket.
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override;
    bool recv(std::vector<uint8_t>& message) override;
    bool atEndOfStream() override;
    bool failed() override;

    // Writes the output buffer now unless the socket is refusing writes.
    void flush();
    // A new frame cap, both ways, from the next frame on: a server reads a
    // peer's first message under a small cap and then opens the ordinary one.
    void setMaxMessageBytes(uint32_t bytes);

    // Bytes the socket took and gave since the last take: statistics readers
    // swap them with 0, without the pipe's mutex.
    int64_t takeBytesSent() { return bytesSent.exchange(0); }
    int64_t takeBytesReceived() { return bytesReceived.exchange(0); }

    struct SharedState;
    struct RecvWaiter;
    class RecvWhenHandle;

private:
    friend struct SharedState;
    friend class RecvWhenHandle;

    void push();
    void fill();
    void afterMessage();
    void readSkipped();
    void fail(bool closeSocket);
    void onWritable();
    void onAutoflush();
    void onReadable();

    ky::Ref<Socket> socket;
    uint32_t maxMessageBytes;  // the frame cap, both ways
    ky::AlarmClock* clock;
    ky::TaskQueue* queue;
    ky::Ref<SharedState> shared;
    std::unique_ptr<ky::WhenHandle> writable;
    std::unique_ptr<ky::WhenHandle> readable;
    std::unique_ptr<ky::WhenHandle> autoflush;
    ky::Event sendable{false};
    ky::Event recvable{false};
    std::vector<uint8_t> output;
    bool endOfStreamRequested = false;
    bool shutdownDone = false;
    bool blocked = true;
    uint8_t readBuffer[kReadBytes];
    int32_t readPos = 0;
    int32_t readCount = 0;
    bool lastReadFull = false;  // the last read filled the buffer: more may wait
    // The readable registration is armed (or its callback is queued): new bytes
    // will be reported.
    bool watching = false;
    // A read was skipped with nothing watching the socket: bytes may wait there
    // unseen, so whoever arms a recvable registration reads first.
    bool unread = false;
    // 0: reading the length; 1: reading the payload; 2: a message waits; 3: end.
    int32_t readState = 0;
    std::vector<uint8_t> message;  // length bytes, then payload, then the whole message
    uint32_t expectedLength = 0;
    bool failedFlag = false;
    std::atomic<int64_t> bytesSent{0};
    std::atomic<int64_t> bytesReceived{0};
};

}  // namespace net
