/*
 * Writes a schema as a tree walk that spells out each distinct node once, under a number, and
 * writes only that number when the node recurs; reading rebuilds the nodes through the intern
 * functions. Both sides must number nodes and take names in the same order, because the numbering
 * and the symbol table build up along the stream. The overloads that take a numbering can carry it
 * from one schema to the next, while the others start afresh. Reading runs inside a
 * PeerSchemaScope, so the nodes it creates fall under the process-wide bound.
 */
#include "trelproto/codec/WireTypeIO.h"

#include "trelproto/codec/ProtocolError.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireType.h"

namespace trelproto {

void writeWireType(const WireType* type, WireTypeNumbering& numbering, ByteArray& out, SymbolEncodeTable& symbols)
{
    auto it = numbering.find(type);
    if (it != numbering.end()) {
        writeVarUInt32(out, it->second);
        return;
    }
    // The first node of a numbering goes without its id, an exception the reader mirrors while its
    // map is empty. A vector of {x, y: Float32} writes kind 3; then id 1, kind 2, count 2; then x,
    // flag 0, id 2, kind 0, scalar 11; then y, flag 0 and just id 2.
    uint32_t id = uint32_t(numbering.size());
    if (id != 0)
        writeVarUInt32(out, id);
    // Must come before the children are written, since they take their ids from the size of the
    // map.
    numbering.emplace(type, id);
    writeVarUInt32(out, uint32_t(type->kind));
    switch (type->kind) {
    case WireKind::Scalar:
        writeVarUInt32(out, uint32_t(type->scalar));
        break;
    case WireKind::Enum:
        writeWireType(type->inner, numbering, out, symbols);
        writeVarUInt32(out, uint32_t(type->enumValues.size()));
        for (const auto& v : type->enumValues) {
            symbols.write(v.name, out);
            writeVarUInt64(out, v.value);
        }
        break;
    case WireKind::Struct:
        writeVarUInt32(out, uint32_t(type->fields.size()));
        for (const auto& f : type->fields) {
            symbols.write(f.name, out);
            writeUInt8(out, f.flag ? 1 : 0);
            writeWireType(f.type, numbering, out, symbols);
        }
        break;
    case WireKind::Vector:
        writeWireType(type->inner, numbering, out, symbols);
        break;
    case WireKind::Union:
        writeVarUInt32(out, uint32_t(type->members.size()));
        for (const auto& m : type->members) {
            symbols.write(m.name, out);
            writeWireType(m.type, numbering, out, symbols);
        }
        break;
    }
}

namespace {

// Least wire bytes one list entry can take, so a count that the rest of the
// message cannot hold is refused before the list grows.
// The stream's schema cap is charged the entries too, before the list grows.
void requireEntries(const Reader& in, uint32_t count, uint64_t minBytesEach, SymbolDecodeTable& symbols)
{
    // With 10 bytes left and 3 bytes each, 10 / 3 = 3, so a count of 4 is refused.
    if (count > in.remaining() / minBytesEach)
        throwShort();
    symbols.chargeSchemaEntries(count);
}

// Returns null for a type that cannot be built, and a parent with a null child becomes null as
// well. Broken input throws instead.
const WireType* readNode(WireTypeIds& numbering, Reader& in, SymbolDecodeTable& symbols, int depth)
{
    // The input decides how deep the recursion goes, so this bounds the stack it can use.
    if (depth > kMaxWireTypeDepth)
        throw ProtocolError();
    uint32_t id = 0;
    if (!numbering.empty()) {
        // A number already in the map is a whole type by itself; a new one announces a node whose
        // kind follows.
        id = readVarUInt32(in);
        auto it = numbering.find(id);
        if (it != numbering.end())
            return it->second;  // null while that node is still being read
    }
    symbols.chargeSchemaEntries(1);  // this node, before anything of it is kept
    // Holds the place while the children are read: a node that refers back to itself gets null, so
    // a cyclic schema ends as null instead of recursing. It also makes the map non-empty, which is
    // what tells the children to read an id.
    numbering[id] = nullptr;

    const WireType* result = nullptr;
    uint32_t kind = readVarUInt32(in);
    switch (kind) {
    case uint32_t(WireKind::Scalar):
        result = scalarWireType(int64_t(readVarUInt32(in)));
        break;
    case uint32_t(WireKind::Enum): {
        const WireType* base = readNode(numbering, in, symbols, depth + 1);
        uint32_t count = readVarUInt32(in);
        requireEntries(in, count, 2, symbols);
        std::vector<EnumValueSpec> values;
        for (uint32_t i = 0; i < count; ++i) {
            ky::Symbol* name = symbols.read(in);
            values.push_back({SymbolRef(name), readVarUInt64(in)});
        }
        // The values are read even when the base is null, which keeps the stream position and the
        // symbol table in step with the sender.
        if (base)
            result = internEnumWireType(base, std::move(values));
        break;
    }
    case uint32_t(WireKind::Struct): {
        uint32_t count = readVarUInt32(in);
        // A name, the flag byte and a type id take at least one byte each.
        requireEntries(in, count, 3, symbols);
        std::vector<FieldSpec> fields;
        bool complete = true;
        for (uint32_t i = 0; i < count; ++i) {
            // Name, flag and type are read in separate statements because the arguments of one
            // call have no fixed order of evaluation, while the wire order is fixed.
            ky::Symbol* name = symbols.read(in);
            bool flag = readUInt8(in) != 0;
            const WireType* type = readNode(numbering, in, symbols, depth + 1);
            complete = complete && type;
            fields.emplace_back(type, SymbolRef(name), flag);
        }
        // The loop does not stop at a null field type, since the remaining fields still have to be
        // consumed.
        if (complete)
            result = internStructWireType(std::move(fields));
        break;
    }
    case uint32_t(WireKind::Vector): {
        const WireType* element = readNode(numbering, in, symbols, depth + 1);
        if (element)
            result = internVectorWireType(element);
        break;
    }
    case uint32_t(WireKind::Union): {
        uint32_t count = readVarUInt32(in);
        requireEntries(in, count, 2, symbols);
        std::vector<MemberSpec> members;
        bool complete = true;
        for (uint32_t i = 0; i < count; ++i) {
            ky::Symbol* name = symbols.read(in);
            const WireType* type = readNode(numbering, in, symbols, depth + 1);
            complete = complete && type;
            members.push_back({type, SymbolRef(name)});
        }
        if (complete)
            result = internUnionWireType(std::move(members));
        break;
    }
    default:
        break;  // unknown kind: no type, and nothing more can be read of it
    }
    // A null result is stored too, so a later use of this id gives null and is not taken for a new
    // node. The map is indexed again because reading the children may have added to it.
    numbering[id] = result;
    return result;
}

} // namespace

const WireType* readWireType(WireTypeIds& numbering, Reader& in, SymbolDecodeTable& symbols)
{
    PeerSchemaScope peer;
    return readNode(numbering, in, symbols, 0);
}

void writeWireType(const WireType* type, ByteArray& out, SymbolEncodeTable& symbols)
{
    // The ids start over for this one schema, but the names still go through the caller's symbol
    // table, so the reader needs a table in the matching state.
    WireTypeNumbering numbering;
    writeWireType(type, numbering, out, symbols);
}

const WireType* readWireType(Reader& in, SymbolDecodeTable& symbols)
{
    WireTypeIds numbering;
    PeerSchemaScope peer;
    return readNode(numbering, in, symbols, 0);
}

} // namespace trelproto
