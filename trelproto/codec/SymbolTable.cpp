/*
 * Numbers names identically at both ends of a stream. An id is a position in held or entries,
 * which both start with the null symbol at 0, so ids stay in step only if data is read in the
 * order it was written. The sender also indexes symbols by address in slots.
 */
#include "trelproto/codec/SymbolTable.h"

#include "trelproto/codec/ProtocolError.h"

namespace trelproto {

namespace {

size_t slotOf(const ky::Symbol* symbol, size_t mask)
{
    // Fibonacci hashing: the low bits of an address are alignment zeros.
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(symbol)) * 0x9E3779B97F4A7C15ULL;
    return size_t(h >> 32) & mask;
}

} // namespace

SymbolEncodeTable::SymbolEncodeTable() : slots(16, Slot{nullptr, 0})
{
    held.emplace_back();
}

uint32_t SymbolEncodeTable::find(const ky::Symbol* symbol) const
{
    size_t mask = slots.size() - 1;
    // Ends because insert always leaves empty slots.
    for (size_t i = slotOf(symbol, mask);; i = (i + 1) & mask) {
        const Slot& s = slots[i];
        if (s.symbol == symbol)
            return s.id;
        if (!s.symbol)
            return 0;
    }
}

void SymbolEncodeTable::insert(const ky::Symbol* symbol, uint32_t id)
{
    // Ids are dense, so id is also the number of names after this insertion. With 16 slots, id 7
    // still fits and id 8 doubles the table. The reinserted ids are smaller and cannot trigger
    // another doubling.
    if ((size_t(id) + 1) * 2 > slots.size()) {
        std::vector<Slot> old(slots.size() * 2, Slot{nullptr, 0});
        old.swap(slots);
        for (const Slot& s : old)
            if (s.symbol)
                insert(s.symbol, s.id);
    }
    size_t mask = slots.size() - 1;
    size_t i = slotOf(symbol, mask);
    while (slots[i].symbol)
        i = (i + 1) & mask;
    slots[i] = {symbol, id};
}

void SymbolEncodeTable::write(const ky::Symbol* symbol, ByteArray& out)
{
    if (!symbol) {
        out.push_back(0);  // the null symbol is always id 0
        return;
    }
    if (uint32_t known = find(symbol)) {
        writeVarUInt32(out, known);
        return;
    }
    uint32_t id = uint32_t(held.size());
    insert(symbol, id);
    held.emplace_back(const_cast<ky::Symbol*>(symbol));
    std::string_view text = nameText(symbol);
    writeVarUInt32(out, id);
    writeVarUInt32(out, uint32_t(text.size()));
    writeBytes(out, text.data(), text.size());
}

SymbolDecodeTable::SymbolDecodeTable()
{
    entries.emplace_back();
}

ky::Symbol* SymbolDecodeTable::read(Reader& in)
{
    uint32_t id = readVarUInt32(in);
    if (id < entries.size())
        return entries[id].get();
    if (id > entries.size())
        throw ProtocolError();
    uint32_t length = readVarUInt32(in);
    require(in, length);  // before anything is allocated
    // The null entry counts in entries.size(), so exactly kMaxStreamNames real names fit. The
    // subtraction cannot wrap because nameBytesTaken never passes its cap.
    if (entries.size() > kMaxStreamNames || length > kMaxStreamNameBytes - nameBytesTaken)
        throw ProtocolError();
    const char* text = reinterpret_cast<const char*>(in.bytes + in.pos);
    in.pos += length;
    entries.push_back(internName(std::string_view(text, length)));
    nameBytesTaken += length;
    return entries.back().get();
}

void SymbolDecodeTable::chargeSchemaEntries(uint64_t n)
{
    // Comparing with what remains avoids an overflowing sum for a huge n.
    if (n > kMaxStreamSchemaEntries - schemaEntriesTaken)
        throw ProtocolError();
    schemaEntriesTaken += n;
}

} // namespace trelproto
