// Codecs of single values shared by curve edit scripts and history spawn
// headers. Malformed input throws net::MessageShort (too few bytes left) or
// net::MessageMalformed; nothing is allocated for a declared count larger
// than the bytes left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ky {
class BitVec;
template <class T> struct Vec3;
}
namespace trelproto { struct Reader; }

// x, y, z as 4-byte little-endian floats.
void writeVec3Floats(const ky::Vec3<float>& v, std::vector<uint8_t>& out);
// A varint byte count, then the bytes.
std::string readString(trelproto::Reader& in);
// The 4 bytes of a packed colour as stored, red first (red in the low byte).
uint32_t readColor4b(trelproto::Reader& in);
// A bit vector in its compact form (history/BitVecCompact.h).
ky::BitVec readBitVec(trelproto::Reader& in);
// A varint count, then that many varints; `v` is resized to the count.
void readUIntVector(trelproto::Reader& in, std::vector<uint32_t>& v);
