#include "net/Lz4MsgPipe.h"

#include <lz4.h>

#include "trelproto/Reader.h"
#include "trelproto/Writer.h"

namespace net {

bool Lz4MsgPipe::send(const std::vector<uint8_t>& message)
{
    size_t n = message.size();
    if (n < kMinCompressedBytes)
        return inner.send(message);
    if (n > kMaxMessageBytes) {
        failedFlag = true;
        return false;
    }
    std::vector<uint8_t> out;
    size_t bound = n + n / 255 + 16;
    out.reserve(5 + bound);
    trelproto::writeVarUInt32(out, uint32_t(n));
    size_t head = out.size();
    out.resize(head + bound);
    int packed = LZ4_compress_default(reinterpret_cast<const char*>(message.data()),
                                      reinterpret_cast<char*>(out.data() + head), int(n), int(bound));
    if (packed <= 0) {
        failedFlag = true;
        return false;
    }
    out.resize(head + size_t(packed));
    return inner.send(out);
}

bool Lz4MsgPipe::recv(std::vector<uint8_t>& message)
{
    if (failedFlag)
        return false;
    std::vector<uint8_t> received;
    if (!inner.recv(received))
        return false;
    if (received.size() < kMinCompressedBytes) {
        message = std::move(received);
        return true;
    }
    trelproto::Reader in(received.data(), received.size());
    uint32_t n;
    try {
        n = trelproto::readVarUInt32(in);
    } catch (const MessageError&) {
        failedFlag = true;
        return false;
    }
    // The size comes from the peer: check it before allocating. A conforming
    // sender never states less than 10 bytes, and its block fills exactly n.
    if (n < kMinCompressedBytes || n > kMaxMessageBytes) {
        failedFlag = true;
        return false;
    }
    std::vector<uint8_t> plain(n);
    int got = LZ4_decompress_safe(reinterpret_cast<const char*>(received.data() + in.pos),
                                  reinterpret_cast<char*>(plain.data()), int(received.size() - in.pos), int(n));
    if (got < 0 || uint32_t(got) != n) {
        failedFlag = true;
        return false;
    }
    message = std::move(plain);
    return true;
}

}  // namespace net
