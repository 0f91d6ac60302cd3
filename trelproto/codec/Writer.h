// The append-only writers of the wire encodings: little-endian fixed widths,
// IEEE floats as their raw bytes, and unsigned LEB128 varints (shortest form).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace trelproto {

// The message being built. Writers only ever append: counts and lengths go
// ahead of what they count and nothing is patched afterwards.
using ByteArray = std::vector<uint8_t>;

// A range insert: the array grows geometrically and the bytes are copied
// once, without the zero fill a resize would do first.
inline void writeBytes(ByteArray& out, const void* src, uint64_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(src);
    out.insert(out.end(), p, p + n);
}

inline void writeUInt8(ByteArray& out, uint8_t v)
{
    out.push_back(v);
}

inline void writeUInt16(ByteArray& out, uint16_t v)
{
    // Byte by byte here and below: each push_back is an inlined capacity
    // check, cheaper than a call for a range this short.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void writeUInt32(ByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline void writeUInt64(ByteArray& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline void writeFloat32(ByteArray& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    writeUInt32(out, bits);
}

inline void writeFloat64(ByteArray& out, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    writeUInt64(out, bits);
}

// A negative int passed here is written as its 32-bit pattern: 5 bytes.
inline void writeVarUInt32(ByteArray& out, uint32_t v)
{
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

inline void writeVarUInt64(ByteArray& out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// The `VarInt` wire kind: zigzag, then the 64-bit varint.
inline void writeVarInt64(ByteArray& out, int64_t n)
{
    writeVarUInt64(out, (uint64_t(n) << 1) ^ uint64_t(n >> 63));
}

} // namespace trelproto
