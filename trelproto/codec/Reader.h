// trelproto::Reader: the bounds-checked read cursor over one received message,
// and the fixed-width and varint readers that every decoder is built on.
#pragma once

#include <cstdint>
#include <cstring>

#include "trelproto/codec/DecodeLimits.h"
#include "trelproto/codec/MessageError.h"

namespace trelproto {

// Reads strictly forward over bytes [pos, end). The bytes are borrowed and
// never changed. After a throw `pos` is not meaningful: abandon the message.
//
// A reader made over a message gets that message's decode budget (see
// DecodeLimits.h); decoders charge it through `chargeBudget` before they
// allocate. One message, one reader: a decoder that needs to look at part of
// the message moves this reader's `end` or copies it and puts the budget left
// back, so nested reads share the message's budget.
struct Reader {
    const uint8_t* bytes = nullptr;
    uint64_t pos = 0;     // offset of the next unread byte
    uint64_t end = 0;     // one past the last byte this reader may consume
    uint64_t budget = 0;  // decode budget units left for this message

    Reader() = default;
    Reader(const void* data, uint64_t size)
        : bytes(static_cast<const uint8_t*>(data)), end(size), budget(decodeBudgetFor(size)) {}
    // `budget` set by the caller: kUnlimitedDecodeBudget, or a cap of its own.
    Reader(const void* data, uint64_t size, uint64_t budget)
        : bytes(static_cast<const uint8_t*>(data)), end(size), budget(budget) {}

    uint64_t remaining() const { return end - pos; }
};

[[noreturn]] inline void throwShort() { throw net::MessageShort(); }
[[noreturn]] inline void throwMalformed() { throw net::MessageMalformed(); }

// Throws net::MessageShort unless n more bytes are there. 64-bit arithmetic:
// n comes from the wire and may be anything.
inline void require(const Reader& r, uint64_t n)
{
    if (n > r.end - r.pos)
        throwShort();
}

// Takes count × unitCost budget units (64-bit, no wrap-around: both may come
// from the wire) or throws net::MessageMalformed, leaving the budget as it was.
inline void chargeBudget(Reader& r, uint64_t count, uint64_t unitCost = 1)
{
    if (unitCost != 0 && count > r.budget / unitCost)
        throwMalformed();
    r.budget -= count * unitCost;
}

inline void readBytes(Reader& r, void* dst, uint64_t n)
{
    if (n == 0)
        return;
    require(r, n);
    std::memcpy(dst, r.bytes + r.pos, n);
    r.pos += n;
}

inline void skipBytes(Reader& r, uint64_t n)
{
    require(r, n);
    r.pos += n;
}

inline uint8_t readUInt8(Reader& r)
{
    if (r.pos == r.end)
        throwShort();
    return r.bytes[r.pos++];
}

inline uint16_t readUInt16(Reader& r)
{
    require(r, 2);
    const uint8_t* p = r.bytes + r.pos;
    r.pos += 2;
    return uint16_t(p[0] | (p[1] << 8));
}

inline uint32_t readUInt32(Reader& r)
{
    require(r, 4);
    const uint8_t* p = r.bytes + r.pos;
    r.pos += 4;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t readUInt64(Reader& r)
{
    require(r, 8);
    const uint8_t* p = r.bytes + r.pos;
    r.pos += 8;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline float readFloat32(Reader& r)
{
    uint32_t bits = readUInt32(r);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Every Float64 on the wire is delivered at single precision: the value is
// rounded to the nearest float here, before any decoder sees it.
inline float readFloat64(Reader& r)
{
    uint64_t bits = readUInt64(r);
    double d;
    std::memcpy(&d, &bits, 8);
    return float(d);
}

// Unsigned LEB128 of at most 5 bytes; the fifth carries bits 28..31 only, so
// it must be at most 0x0F (which also forbids a sixth byte). Longer-than-needed
// forms within that limit are accepted: 80 00 reads as 0.
inline uint32_t readVarUInt32(Reader& r)
{
    uint32_t result = 0;
    for (unsigned shift = 0; shift < 28; shift += 7) {
        uint8_t b = readUInt8(r);
        result |= uint32_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return result;
    }
    uint8_t last = readUInt8(r);
    if (last > 0x0f)
        throwMalformed();
    return result | (uint32_t(last) << 28);
}

// Unsigned LEB128 of at most 10 bytes; the tenth carries bit 63 only (0 or 1).
inline uint64_t readVarUInt64(Reader& r)
{
    uint64_t result = 0;
    for (unsigned shift = 0; shift < 63; shift += 7) {
        uint8_t b = readUInt8(r);
        result |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return result;
    }
    uint8_t last = readUInt8(r);
    if (last > 1)
        throwMalformed();
    return result | (uint64_t(last) << 63);
}

// Zigzag maps small magnitudes of either sign to small unsigned values:
// 0, -1, 1, -2, 2 -> 0, 1, 2, 3, 4.
inline uint64_t zigzagEncode(int64_t n)
{
    return (uint64_t(n) << 1) ^ uint64_t(n >> 63);
}

inline int64_t zigzagDecode(uint64_t v)
{
    return int64_t((v >> 1) ^ (0 - (v & 1)));
}

// The `VarInt` wire kind: a zigzag-mapped 64-bit varint.
inline int64_t readVarInt64(Reader& r)
{
    return zigzagDecode(readVarUInt64(r));
}

} // namespace trelproto
