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

inline void writeBytes(ByteArray& out, const void* src, uint64_t n)
{
    if (n == 0)
        return;
    size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, src, n);
}

inline void writeUInt8(ByteArray& out, uint8_t v)
{
    out.push_back(v);
}

inline void writeUInt16(ByteArray& out, uint16_t v)
{
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    writeBytes(out, b, 2);
}

inline void writeUInt32(ByteArray& out, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    writeBytes(out, b, 4);
}

inline void writeUInt64(ByteArray& out, uint64_t v)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = uint8_t(v >> (8 * i));
    writeBytes(out, b, 8);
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
    uint8_t b[5];
    int n = 0;
    while (v >= 0x80) {
        b[n++] = uint8_t(v | 0x80);
        v >>= 7;
    }
    b[n++] = uint8_t(v);
    writeBytes(out, b, n);
}

inline void writeVarUInt64(ByteArray& out, uint64_t v)
{
    uint8_t b[10];
    int n = 0;
    while (v >= 0x80) {
        b[n++] = uint8_t(v | 0x80);
        v >>= 7;
    }
    b[n++] = uint8_t(v);
    writeBytes(out, b, n);
}

// The `VarInt` wire kind: zigzag, then the 64-bit varint.
inline void writeVarInt64(ByteArray& out, int64_t n)
{
    writeVarUInt64(out, (uint64_t(n) << 1) ^ uint64_t(n >> 63));
}

} // namespace trelproto
