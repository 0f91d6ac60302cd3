#include "net/Lz4MsgPipe.h"

#include <lz4.h>

#include <exception>

#include "net/NetLimits.h"

#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace net {

bool Lz4MsgPipe::send(const std::vector<uint8_t>& message)
{
    size_t n = message.size();
    if (n < kMinCompressedBytes)
        return inner.send(message);
    if (n > limits::kLz4MaxInputBytes) {
        failedFlag = true;
        return false;
    }
    size_t bound = size_t(LZ4_compressBound(int(n)));
    outgoing.clear();
    trelproto::writeVarUInt32(outgoing, uint32_t(n));
    size_t head = outgoing.size();
    outgoing.resize(head + bound);
    int packed = LZ4_compress_default(reinterpret_cast<const char*>(message.data()),
                                      reinterpret_cast<char*>(outgoing.data() + head), int(n), int(bound));
    if (packed <= 0) {
        failedFlag = true;
        return false;
    }
    outgoing.resize(head + size_t(packed));
    bool sent = inner.send(outgoing);
    if (outgoing.capacity() > limits::kLz4KeptScratchBytes)
        std::vector<uint8_t>().swap(outgoing);
    return sent;
}

void Lz4MsgPipe::fail()
{
    failedFlag = true;
    std::vector<uint8_t>().swap(incoming);
    std::vector<uint8_t>().swap(decoded);
}

bool Lz4MsgPipe::recv(std::vector<uint8_t>& message)
{
    if (failedFlag)
        return false;
    if (!inner.recv(incoming))
        return false;
    if (incoming.size() < kMinCompressedBytes) {
        message.swap(incoming);
        return true;
    }
    trelproto::Reader in(incoming.data(), incoming.size());
    uint32_t n;
    try {
        n = trelproto::readVarUInt32(in);
    } catch (const MessageError&) {
        fail();
        return false;
    }
    // The size comes from the peer: check it before allocating. A conforming
    // sender never states less than 10 bytes, and its block fills exactly n.
    // An LZ4 block expands at most 255-fold, so a short block claiming a huge
    // size is refused without sizing a buffer for it.
    size_t block = incoming.size() - in.pos;
    if (n < kMinCompressedBytes || n > kMaxMessageBytes || uint64_t(n) > uint64_t(block) * 255 + 16) {
        fail();
        return false;
    }
    // Storage passes round between decoded and the caller's vector, so a
    // steady stream of similar sizes neither allocates nor clears memory.
    // Out of memory for it fails this pipe, like a bad block.
    try {
        decoded.resize(n);
    } catch (const std::exception&) {
        fail();
        return false;
    }
    int got = LZ4_decompress_safe(reinterpret_cast<const char*>(incoming.data() + in.pos),
                                  reinterpret_cast<char*>(decoded.data()), int(block), int(n));
    if (got < 0 || uint32_t(got) != n) {
        fail();
        return false;
    }
    message.swap(decoded);
    if (decoded.capacity() > limits::kLz4KeptScratchBytes)
        std::vector<uint8_t>().swap(decoded);
    if (incoming.capacity() > limits::kLz4KeptScratchBytes)
        std::vector<uint8_t>().swap(incoming);
    return true;
}

}  // namespace net
