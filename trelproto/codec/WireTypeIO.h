// The in-band schema: a WireType written ahead of the first value of its type
// on a stream, and read back into interned nodes by the receiver.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace trelproto {

struct WireType;
class SymbolEncodeTable;
class SymbolDecodeTable;

// Schema-local numbering of the nodes of one schema; empty at its start.
using WireTypeNumbering = std::unordered_map<const WireType*, uint32_t>;
using WireTypeIds = std::unordered_map<uint32_t, const WireType*>;

// Appends the schema of `type`. A node already numbered is written as its id
// alone; the root (id 0) is written without an id. Names go through `symbols`.
void writeWireType(const WireType* type, WireTypeNumbering& numbering, ByteArray& out, SymbolEncodeTable& symbols);

// Reads one node (and its children). Returns null ("no type") for an unknown
// kind, a scalar index outside 0..15, or a node that contains one; such a
// schema gives no codec. Short input is net::MessageShort, a bad varint
// net::MessageMalformed, a bad symbol id or too deep a nesting ProtocolError.
const WireType* readWireType(WireTypeIds& numbering, Reader& in, SymbolDecodeTable& symbols);

// One complete schema with a fresh numbering.
void writeWireType(const WireType* type, ByteArray& out, SymbolEncodeTable& symbols);
const WireType* readWireType(Reader& in, SymbolDecodeTable& symbols);

} // namespace trelproto
