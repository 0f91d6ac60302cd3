#pragma once

#include <cstdint>
#include <vector>

#include "trelproto/codec/Codec.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireTypeIO.h"

namespace trelproto::test {

using Bytes = std::vector<uint8_t>;

// One direction of a stream: the sender's and the receiver's symbol tables
// kept together, as two ends of a pipe would hold them.
struct Stream {
    SymbolEncodeTable sendSymbols;
    SymbolDecodeTable receiveSymbols;
};

inline Bytes encodeWith(const EncoderImpl* e, const void* value, SymbolEncodeTable& symbols)
{
    ByteArray out;
    e->encode(value, out, symbols);
    return out;
}

inline Bytes encodeWith(const EncoderImpl* e, const void* value)
{
    SymbolEncodeTable symbols;
    return encodeWith(e, value, symbols);
}

// Decodes and returns the bytes consumed.
inline uint64_t decodeWith(const DecoderImpl* d, void* target, const Bytes& bytes, SymbolDecodeTable& symbols)
{
    Reader r(bytes.data(), bytes.size());
    d->decode(target, r, symbols);
    return r.pos;
}

inline uint64_t decodeWith(const DecoderImpl* d, void* target, const Bytes& bytes)
{
    SymbolDecodeTable symbols;
    return decodeWith(d, target, bytes, symbols);
}

} // namespace trelproto::test
