// BuildOrderMessage: one entry of a factory's build queue.
#pragma once

#include <cstdint>
#include <string>

#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/ScalarCodecs.h"

struct BuildOrderMessage {
    std::string mSpecId;  // spec id of the item to build
    int32_t mNum = 0;     // how many
    // Added at and taken from the front, never re-queued by a continuous
    // build stance; kept in the record so that a loaded factory knows it.
    bool urgent = false;

    friend bool operator==(const BuildOrderMessage& a, const BuildOrderMessage& b)
    {
        return trelproto::recordEquals(a, b);
    }
};

template <class V> void visitFields(BuildOrderMessage& m, V&& v)
{
    v("mSpecId", m.mSpecId);
    v("mNum", m.mNum, trelproto::ScalarKind::VarInt);
    v("urgent", m.urgent);
}

template <> struct trelproto::CodecTraits<BuildOrderMessage> : trelproto::RecordCodec<BuildOrderMessage> {};
extern template struct trelproto::RecordCodec<BuildOrderMessage>;

namespace trelproto {
inline const WireType* buildOrderMessageWireType() { return wireTypeOf<BuildOrderMessage>(); }
} // namespace trelproto
