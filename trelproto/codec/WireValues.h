// Small local types that give a value a wire type other than its memory
// type's own, for places where a record cannot name a kind (union members,
// vector fields):
//   trelproto::NoPayload   a union member that carries nothing (`Void`);
//   trelproto::InvalidMember a union's local member "invalid": nothing on the
//                          wire, but the member index it stands for;
//   trelproto::VarUInt32   a 32-bit unsigned value written as `VarUInt`;
//   trelproto::varUIntList a std::vector<uint32_t> record field written as a
//                          vector of `VarUInt` (entity id lists).
#pragma once

#include <cstdint>
#include <vector>

#include "trelproto/codec/CodecFor.h"
#include "trelproto/codec/WireType.h"

namespace trelproto {

struct NoPayload {
    friend bool operator==(const NoPayload&, const NoPayload&) { return true; }
};

template <> struct CodecTraits<NoPayload> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

// The payload of a union's member "invalid" at alternative `Self`. It keeps
// the member index a value was made with, so an index past this build's
// members (a newer peer's 35th command) stays that index when the value is
// copied or moved. A value decoded as invalid from the wire is always `Self`.
template <uint32_t Self> struct InvalidMember {
    uint32_t index = Self;  // at least Self
    friend bool operator==(const InvalidMember&, const InvalidMember&) = default;
};

template <uint32_t Self> struct CodecTraits<InvalidMember<Self>> : CodecTraits<NoPayload> {};

template <class P> inline constexpr bool isInvalidMember = false;
template <uint32_t Self> inline constexpr bool isInvalidMember<InvalidMember<Self>> = true;

// Memory layout of a uint32_t: its codecs are those of unsigned int.
struct VarUInt32 {
    uint32_t value = 0;
    friend bool operator==(const VarUInt32& a, const VarUInt32& b) { return a.value == b.value; }
};
static_assert(sizeof(VarUInt32) == sizeof(uint32_t));

template <> struct CodecTraits<VarUInt32> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

// The vector-of-`VarUInt` node, built once.
const WireType* varUIntListWireType();

// In a visitFields: varUIntList(v, "entities", m.entities).
template <class V> void varUIntList(V& v, const char* name, std::vector<uint32_t>& field)
{
    v.add(name, field, varUIntListWireType());
}

} // namespace trelproto
