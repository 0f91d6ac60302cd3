// Codecs of one scalar or text field: a converter for each pair of local
// storage type and wire scalar kind, block copies where memory and wire
// layouts agree. Values convert modulo their width without range checks;
// floats convert toward zero, NaN and out-of-range giving the most negative
// integer. A Float64 on the wire always arrives at single precision.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "trelproto/codec/CodecFor.h"
#include "trelproto/codec/Name.h"
#include "trelproto/codec/WireType.h"

namespace trelproto {

// Storage families of the conversion tables. Enumerations convert like int,
// except that they have no float conversions.
enum class ScalarStorage { UInt32, Int32, Enum32, Float32, UInt8, Bool, UInt64, Int64 };

// The codec for the storage family against a wire type (enumerations followed
// to their base scalar); null when the pair has no conversion.
const EncoderImpl* scalarEncoderTable(ScalarStorage storage, const WireType* type);
const DecoderImpl* scalarDecoderTable(ScalarStorage storage, const WireType* type);

// std::string against `String` (length-prefixed bytes) or `Symbol` (interned
// and sent once per stream; the empty string is the null symbol).
const EncoderImpl* stringEncoderTable(const WireType* type);
const DecoderImpl* stringDecoderTable(const WireType* type);

template <ScalarStorage S, ScalarKind DefaultKind> struct ScalarTraits {
    static const WireType* schema() { return scalarWireType(DefaultKind); }
    static const EncoderImpl* encoder(const WireType* t) { return scalarEncoderTable(S, t); }
    static const DecoderImpl* decoder(const WireType* t) { return scalarDecoderTable(S, t); }
};

// The schema a field of each type gets unless its record names another kind.
template <> struct CodecTraits<unsigned int> : ScalarTraits<ScalarStorage::UInt32, ScalarKind::UInt32> {};
template <> struct CodecTraits<int> : ScalarTraits<ScalarStorage::Int32, ScalarKind::Int32> {};
template <> struct CodecTraits<float> : ScalarTraits<ScalarStorage::Float32, ScalarKind::Float32> {};
template <> struct CodecTraits<unsigned char> : ScalarTraits<ScalarStorage::UInt8, ScalarKind::Byte> {};
template <> struct CodecTraits<bool> : ScalarTraits<ScalarStorage::Bool, ScalarKind::Bool> {};
template <> struct CodecTraits<unsigned long> : ScalarTraits<ScalarStorage::UInt64, ScalarKind::VarUInt> {};
template <> struct CodecTraits<long> : ScalarTraits<ScalarStorage::Int64, ScalarKind::VarInt> {};
static_assert(sizeof(unsigned long) == 8, "uint64_t is unsigned long on our targets");

template <> struct CodecTraits<std::string> {
    static const WireType* schema() { return scalarWireType(ScalarKind::String); }
    static const EncoderImpl* encoder(const WireType* t) { return stringEncoderTable(t); }
    static const DecoderImpl* decoder(const WireType* t) { return stringDecoderTable(t); }
};

// A `ky::Ref<ky::Symbol>` binds to `Symbol` only.
template <> struct CodecTraits<SymbolRef> {
    static const WireType* schema() { return scalarWireType(ScalarKind::Symbol); }
    static const EncoderImpl* encoder(const WireType* t);
    static const DecoderImpl* decoder(const WireType* t);
};

// An enumeration's own schema comes from its header, which specialises
//   template <> struct EnumSchema<E> { static const WireType* get(); };
// Its values travel as numbers of the base kind; names never translate values.
template <class E> struct EnumSchema;

template <class E> struct CodecTraits<E, std::enable_if_t<std::is_enum_v<E>>> {
    static_assert(sizeof(E) == 4, "wire enumerations are stored as 32-bit values");
    static const WireType* schema() { return EnumSchema<E>::get(); }
    static const EncoderImpl* encoder(const WireType* t) { return scalarEncoderTable(ScalarStorage::Enum32, t); }
    static const DecoderImpl* decoder(const WireType* t) { return scalarDecoderTable(ScalarStorage::Enum32, t); }
};

struct EnumEntry {
    const char* name;
    int64_t value;
};

// Interns an enumeration schema over `base` with the entries in order.
const WireType* buildEnumWireType(ScalarKind base, const EnumEntry* entries, size_t count);

} // namespace trelproto
