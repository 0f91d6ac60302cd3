// netutil::IStreamMsgPipe: a receive-only pipe that reads frames (an unsigned
// 32-bit varint length, then that many bytes) from an uncompressed input
// stream, such as a replay or save file after its owner has inflated it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "net/MsgPipe.h"

namespace netutil {

// The owner reads its own file header first and hands the stream positioned
// at the first frame. Input that ends exactly between frames is the end of
// the stream: recv false, atEndOfStream true, failed false. Input that ends
// inside a frame, a malformed length prefix or one above the cap
// is a damaged file: the pipe fails for good (the stream's fail flag is set
// too) and logs the cause with the byte offset of the frame, counted from
// where the pipe started reading. A payload buffer grows only as bytes
// arrive, so a damaged length never sizes an allocation by itself.
// Not locked: one thread at a time.
class IStreamMsgPipe : public net::MsgPipe {
public:
    // The stream is borrowed and left as it is at destruction.
    // A cap other than kMaxMessageBytes is for tests.
    explicit IStreamMsgPipe(std::istream& stream, uint32_t maxMessageBytes = net::kMaxMessageBytes);
    ~IStreamMsgPipe() override;
    IStreamMsgPipe(const IStreamMsgPipe&) = delete;
    IStreamMsgPipe& operator=(const IStreamMsgPipe&) = delete;

    // Never sendable; the callback is dropped.
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override;
    bool send(const std::vector<uint8_t>& message) override;
    void sendEndOfStream() override;
    // Always "ready": a file never makes its reader wait.
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override;
    // True with the next frame's bytes. False at the end (message untouched)
    // and on a failure (message emptied).
    bool recv(std::vector<uint8_t>& message) override;
    // The stream's end-of-file flag: also true after input cut short, which
    // failed tells apart.
    bool atEndOfStream() override;
    bool failed() override;

private:
    bool fail(const std::string& why, uint64_t frameStart);

    std::istream& stream;  // borrowed
    uint32_t maxMessageBytes;
    uint64_t consumed = 0;  // bytes taken from the stream, for error lines
    bool cleanEnd = false;  // the input ended between two frames
    bool failedFlag = false;
};

}  // namespace netutil
