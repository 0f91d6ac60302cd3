// trelproto::WireType: the interned schema node of every value that crosses a
// stream or is stored in a file. Equal schemas are one node, so a node's
// address is a type's identity for the life of the process.
#pragma once

#include <cstdint>
#include <vector>

#include "trelproto/codec/Name.h"

namespace trelproto {

// Written on the wire as numbers: do not reorder.
enum class WireKind : int32_t { Scalar = 0, Enum = 1, Struct = 2, Vector = 3, Union = 4 };

// The scalar index of a `Scalar` node; written on the wire.
enum class ScalarKind : int32_t {
    Bool = 0,     // 1 byte
    Byte = 1,     // 1 byte, unsigned
    UInt16 = 2,
    UInt32 = 3,
    UInt64 = 4,
    VarUInt = 5,  // 64-bit varint
    Int8 = 6,
    Int16 = 7,
    Int32 = 8,
    Int64 = 9,
    VarInt = 10,  // zigzag 64-bit varint
    Float32 = 11,
    Float64 = 12,
    Symbol = 13,  // a reference into the stream's symbol table
    String = 14,  // 32-bit varint length, then the bytes
    Void = 15,    // no bytes: the payload of union members that carry nothing
};
constexpr int32_t kScalarKindCount = 16;

struct WireType;

struct EnumValueSpec {
    SymbolRef name;
    uint64_t value = 0;  // a local signed value travels as its 64-bit pattern
};

struct FieldSpec {
    FieldSpec(const WireType* type, SymbolRef name, bool flag = false)
        : type(type), name(std::move(name)), flag(flag) {}
    const WireType* type;
    SymbolRef name;
    bool flag;  // part of the type's identity; every schema we build writes false
};

struct MemberSpec {
    const WireType* type;
    SymbolRef name;
};

// Immutable once interned. Which members are meaningful depends on `kind`.
struct WireType {
    WireKind kind = WireKind::Scalar;
    ScalarKind scalar = ScalarKind::Void;  // Scalar only
    const WireType* inner = nullptr;       // Enum: base scalar; Vector: element
    std::vector<EnumValueSpec> enumValues; // Enum
    std::vector<FieldSpec> fields;         // Struct, in wire order
    std::vector<MemberSpec> members;       // Union, in alternative order

    bool isScalar(ScalarKind k) const { return kind == WireKind::Scalar && scalar == k; }
};

// The node of scalar index 0..15; null for any other index.
const WireType* scalarWireType(int64_t index);
inline const WireType* scalarWireType(ScalarKind k) { return scalarWireType(int64_t(k)); }

// Each returns the one process-wide node with exactly this content (taking the
// list by move), creating it on first sight. Thread-safe.
const WireType* internEnumWireType(const WireType* base, std::vector<EnumValueSpec>&& values);
const WireType* internStructWireType(std::vector<FieldSpec>&& fields);
const WireType* internVectorWireType(const WireType* element);
const WireType* internUnionWireType(std::vector<MemberSpec>&& members);

// Entries (nodes plus their fields, members and enumerators) interned so far,
// process-wide.
uint64_t internedSchemaEntries();
// The bound on them for peers' schemas; kMaxInternedSchemaEntries unless set.
uint64_t maxInternedSchemaEntries();
void setMaxInternedSchemaEntries(uint64_t entries);

// While one is alive on a thread, the nodes that thread interns come from a
// peer: one that is new and would take the table past
// maxInternedSchemaEntries() throws ProtocolError instead (logged at ERROR),
// leaving the table as it was. Our own schemas are never refused.
class PeerSchemaScope {
public:
    PeerSchemaScope();
    ~PeerSchemaScope();
    PeerSchemaScope(const PeerSchemaScope&) = delete;
    PeerSchemaScope& operator=(const PeerSchemaScope&) = delete;

private:
    bool previous_;
};

// Built-in schemas, each built once.
const WireType* vec3WireType();       // {x, y, z}: Float32
const WireType* quatWireType();       // {x, y, z, w}: Float32
const WireType* buildMat4WireType();  // {m00 .. m33}: Float32; mIJ is float 4*I+J
const WireType* boolVectorWireType(); // Vector of Bool

} // namespace trelproto
