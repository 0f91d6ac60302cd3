/*
 * Replaces repeated names in a stream with small numeric ids. Encoder and decoder each assign ids
 * in order of first appearance, starting after the null symbol's 0, so both must process the same
 * names in the same order. A new name is recognised by its id equalling the decoder's table size.
 */
#include "trelproto/SymbolTable.h"

#include "trelproto/ProtocolError.h"

namespace trelproto {

SymbolEncodeTable::SymbolEncodeTable()
{
    ids.emplace(nullptr, 0);
    held.emplace_back();
}

void SymbolEncodeTable::write(const ky::Symbol* symbol, ByteArray& out)
{
    auto it = ids.find(symbol);
    if (it != ids.end()) {
        writeVarUInt32(out, it->second);
        return;
    }
    // ids and held grow together, so held's size is the next free id.
    uint32_t id = uint32_t(held.size());
    ids.emplace(symbol, id);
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
    const char* text = reinterpret_cast<const char*>(in.bytes + in.pos);
    in.pos += length;
    entries.push_back(internName(std::string_view(text, length)));
    return entries.back().get();
}

} // namespace trelproto
