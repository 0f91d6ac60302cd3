// The per-stream symbol tables through which every name travels: a name is
// sent as text once per stream direction and as its id afterwards.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "trelproto/codec/Name.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace trelproto {

// Sending side of one stream. Not locked: the stream's owner serialises sends.
class SymbolEncodeTable {
public:
    SymbolEncodeTable();

    // Writes the symbol's id as a 32-bit varint; a symbol not sent before gets
    // the next id and is followed by its length (32-bit varint) and its bytes.
    // The null symbol is id 0, the single byte 00.
    void write(const ky::Symbol* symbol, ByteArray& out);
    void write(const SymbolRef& symbol, ByteArray& out) { write(symbol.get(), out); }

    uint32_t size() const { return uint32_t(held.size()); }

private:
    struct Slot {
        const ky::Symbol* symbol;  // null: empty slot (the null symbol itself is never stored)
        uint32_t id;
    };

    uint32_t find(const ky::Symbol* symbol) const;  // 0 when not sent yet
    void insert(const ky::Symbol* symbol, uint32_t id);

    // Open addressing, linear probing, a power-of-two size kept at most half
    // full: one multiply and usually one compare per name written.
    std::vector<Slot> slots;
    std::vector<SymbolRef> held;  // keeps every sent symbol alive, so no address is reused under an id
};

// Receiving side of one stream. Not locked: the stream's owner serialises receives.
class SymbolDecodeTable {
public:
    SymbolDecodeTable();

    // Reads a 32-bit varint id. An id below the size gives that entry (0 is the
    // null symbol); an id equal to the size is followed by a new name, interned
    // and appended; a larger id throws trelproto::ProtocolError, and so does a
    // new name past the stream's caps on names (kMaxStreamNames names,
    // kMaxStreamNameBytes of text). The result is borrowed from the table,
    // which keeps it alive.
    ky::Symbol* read(Reader& in);

    // Counts n schema nodes or list entries received on this stream; past
    // kMaxStreamSchemaEntries in all, trelproto::ProtocolError. The schema
    // reader calls it before it builds what it counts.
    void chargeSchemaEntries(uint64_t n);

    uint32_t size() const { return uint32_t(entries.size()); }
    uint64_t nameBytes() const { return nameBytesTaken; }
    uint64_t schemaEntries() const { return schemaEntriesTaken; }

private:
    std::vector<SymbolRef> entries;
    uint64_t nameBytesTaken = 0;      // text of every name defined on this stream
    uint64_t schemaEntriesTaken = 0;  // schema nodes and list entries read on this stream
};

} // namespace trelproto
