// netutil::GzipWriteMsgPipe: a send-only pipe that writes each message as a
// frame (its length as an unsigned 32-bit varint, then its bytes) into a gzip
// compressor its owner made over a replay or save file.
#pragma once

#include <memory>
#include <string>

#include "ky/Event.h"
#include "net/MsgPipe.h"

namespace vorl {
class GZipCompressor;
}

namespace netutil {

// The owner writes its own file header before the first frame, and finishes
// the compressor and closes the file after the last; the pipe writes frames
// only, with no end marker or count. A failed write is final: the pipe
// reports failed and refuses every later send, so a writer that ignores
// send results (the typed pipe) still learns of it when it checks failed.
// Not locked: one thread at a time.
class GzipWriteMsgPipe : public net::MsgPipe {
public:
    // The slot is borrowed and may be empty, or emptied while the pipe lives;
    // sends are refused while it is.
    // A cap other than kMaxMessageBytes is for tests.
    explicit GzipWriteMsgPipe(std::unique_ptr<vorl::GZipCompressor>& compressor,
                              uint32_t maxMessageBytes = net::kMaxMessageBytes);
    // Leaves the compressor and the file to the owner.
    ~GzipWriteMsgPipe() override;
    GzipWriteMsgPipe(const GzipWriteMsgPipe&) = delete;
    GzipWriteMsgPipe& operator=(const GzipWriteMsgPipe&) = delete;

    // Posted at once until sendEndOfStream, never afterwards.
    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override;
    // False after sendEndOfStream, with an empty slot, after a failed write,
    // and for a message above the cap (no reader would take
    // it, so the pipe fails rather than leave a gap in the file).
    bool send(const std::vector<uint8_t>& message) override;
    // Writes nothing: finishing the gzip stream is the owner's.
    void sendEndOfStream() override;
    // Always "ready", never anything to read.
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override;
    bool recv(std::vector<uint8_t>& message) override;
    bool atEndOfStream() override;
    bool failed() override;

private:
    void fail(const std::string& why);

    std::unique_ptr<vorl::GZipCompressor>& compressor;  // the owner's slot
    uint32_t maxMessageBytes;
    ky::Event sendable{true};
    bool endOfStreamRequested = false;
    bool failedFlag = false;
};

}  // namespace netutil
