// ResourcesMessage: an amount of each of the two resources. Whether it is a
// stock, a capacity or a rate depends on the curve or spec key holding it.
#pragma once

#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/ScalarCodecs.h"

namespace ky {
class Json;
}

struct ResourcesMessage {
    float energy = 0;
    float metal = 0;

    friend bool operator==(const ResourcesMessage& a, const ResourcesMessage& b) { return trelproto::recordEquals(a, b); }
};

template <class V> void visitFields(ResourcesMessage& m, V&& v)
{
    v("energy", m.energy);
    v("metal", m.metal);
}

template <> struct trelproto::CodecTraits<ResourcesMessage> : trelproto::RecordCodec<ResourcesMessage> {};
extern template struct trelproto::RecordCodec<ResourcesMessage>;

namespace trelproto {
inline const WireType* resourcesMessageWireType() { return wireTypeOf<ResourcesMessage>(); }
} // namespace trelproto

// Spec text {"energy": n, "metal": n}: each member through the JSON number
// conversion, 0 when missing or unreadable; never fails.
ResourcesMessage resourcesFromJson(const ky::Json& json);
