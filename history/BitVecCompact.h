// The compact wire form of a ky::BitVec in the history stream: the first set
// bit, the span to the last set bit (implied, so a single bit needs no chunk),
// then 32-bit little-endian chunks from the first set bit.
//
//   varuint32 F       0 when no bit is set (nothing follows), else lowest bit + 1
//   varuint32 S       highest bit - lowest bit
//   ceil(S/32) x u32  chunk k holds bits (F-1)+32k .. (F-1)+32k+31
#pragma once

#include <cstdint>
#include <vector>

namespace ky { class BitVec; }
namespace trelproto { struct Reader; }

// The highest bit index a reader accepts. The sets are of army indices, far
// below this; the cap bounds what one value read from a peer may allocate
// (8 KiB).
constexpr int32_t kMaxCompactBit = 65535;

void writeCompact(const ky::BitVec& v, std::vector<uint8_t>& out);

// Replaces v with the value read. Chunks past the end of the message throw
// net::MessageShort (checked before anything is allocated); a highest bit
// above kMaxCompactBit throws net::MessageMalformed. On a throw v keeps its
// old value.
void readCompact(ky::BitVec& v, trelproto::Reader& r);
