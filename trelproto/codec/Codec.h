// trelproto::EncoderImpl and trelproto::DecoderImpl: the codec objects that
// write and read one value of a local type as one wire type, and the codecs
// that need no local layout (no-ops, zero fills, skips, symbols, schemas).
//
// Codecs are built once per (local type, wire type), never freed, immutable,
// and shared by every thread; all per-call state is in the byte array, the
// reader and the stream's symbol table.
#pragma once

#include <cstdint>

#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace trelproto {

struct WireType;
class SymbolEncodeTable;
class SymbolDecodeTable;

class EncoderImpl {
public:
    virtual ~EncoderImpl() = default;
    // Appends the wire form of the value at `value` (null for codecs that ignore it).
    virtual void encode(const void* value, ByteArray& out, SymbolEncodeTable& symbols) const = 0;
    // True, with n, when the value's memory bytes are exactly its n wire bytes.
    virtual bool blitSize(uint64_t& /*n*/) const { return false; }
    // True, with n, when every value takes exactly n bytes and the value is never looked at.
    virtual bool fixedSize(uint64_t& /*n*/) const { return false; }
};

class DecoderImpl {
public:
    virtual ~DecoderImpl() = default;
    // Reads one wire value into `target` (null for skip decoders). Overwrites the
    // whole target. Throws net::MessageShort, net::MessageMalformed or
    // trelproto::ProtocolError on bad input; the target may then be partly written.
    virtual void decode(void* target, Reader& in, SymbolDecodeTable& symbols) const = 0;
    virtual bool blitSize(uint64_t& /*n*/) const { return false; }
    virtual bool fixedSize(uint64_t& /*n*/) const { return false; }
};

// Writes or reads nothing; both sizes are 0.
const EncoderImpl* nopEncoder();
const DecoderImpl* nopDecoder();

// The memory bytes of a 1- or 4-byte value, copied as they are (little-endian hosts only).
const EncoderImpl* fixedBlitEncoder(int n);
const DecoderImpl* fixedBlitDecoder(int n);

// n zero bytes / skip n bytes; 0 gives the no-op codec. Cached per count.
const EncoderImpl* zerosEncoder(uint64_t n);
const DecoderImpl* fixedSkipDecoder(uint64_t n);

// A decoder that consumes one value of `type` and stores nothing; cached per
// node. Null only for no type. A union is skipped by its member name and that
// member's payload; a name outside the union's schema is net::MessageMalformed.
const DecoderImpl* skipDecoderFor(const WireType* type);
const DecoderImpl* buildStructSkipDecoder(const WireType* structType);
inline const DecoderImpl* cachedSkipDecoder(const WireType* type) { return skipDecoderFor(type); }

// The encoder of the zero value of a kind or type: zero bytes for fixed kinds,
// 00 for varints, the null symbol, the empty string, the empty vector, and
// each field's default for a struct. Null for a union and for no type.
const EncoderImpl* defaultScalarEncoder(int64_t scalarIndex);
const EncoderImpl* defaultEncoderFor(const WireType* type);
const EncoderImpl* buildStructDefaultEncoder(const WireType* structType);
const EncoderImpl* cachedDefaultEncoder(const WireType* type);

// A `ky::Ref<ky::Symbol>` through the stream's symbol table.
const EncoderImpl* symbolEncoder();
const DecoderImpl* symbolDecoder();

// A uint64_t as a 64-bit varint.
const EncoderImpl* varUIntEncoder();
const DecoderImpl* varUIntDecoder();

// The value is a `const WireType*`: one complete schema with a fresh numbering.
// The decoder stores the node read, null for no type.
const EncoderImpl* wireTypeEncoder();
const DecoderImpl* wireTypeDecoder();

// Built codecs are owned by these lists until the program ends.
void registerCodec(const EncoderImpl* codec);
void registerCodec(const DecoderImpl* codec);

} // namespace trelproto
