// vorl::parseVexa: reads one complete Vexa packed asset file from memory into
// the lists of a vorl::VexaResource.
//
// Layout: a 104-byte header of nine uint16 table counts (strings, textures,
// vertex buffers, index buffers, materials, meshes, skeletons, models,
// animations) at 8 and nine int64 table offsets at 32; fixed-size entries;
// every reference an index into an earlier table (0xFFFF: none) or a 64-bit
// file offset (-1: absent). Little-endian, unaligned.
//
// The bytes are hostile (mods reach the server): every range is checked
// against the file in 64-bit arithmetic before anything is read or sized from
// it, and the records a parse makes may not outgrow the file by more than a
// fixed factor (shared strings and data ranges cannot be used to multiply
// it). Failures throw std::runtime_error with one of: "Offset out of bounds",
// "Unexpected null pointer", "invalid string index", "invalid texture index",
// "invalid material index", "invalid mesh index", "invalid skeleton index",
// "invalid vertex buffer index", "invalid index buffer index", "Asset expands
// beyond its size limit". The first failure stops the parse, and the records
// already appended stay for the caller to discard.
//
// Threads: any; all state lives in the call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorl {

class VexaResource;

constexpr uint64_t kVexaHeaderBytes = 104;

// Output may not exceed this many times the file size, plus kVexaOutputSlack.
constexpr uint64_t kVexaOutputFactor = 32;
constexpr uint64_t kVexaOutputSlack = uint64_t(1) << 20;

void parseVexa(VexaResource& resource, const uint8_t* data, uint64_t size, bool skipTextures);

}  // namespace vorl
