// Enumerations that appear only as curve values of history snapshots: the
// relation of one army to another and the events of an audio-visual effect.
// Both travel as `VarInt` numbers; their names appear only in the schema. The
// unit and ammo events are in trelproto/UnitEvents.h.
#pragma once

#include <cstdint>

#include "trelproto/codec/ScalarCodecs.h"

enum class DiplomaticState : int32_t {
    Hostile = 0,
    Neutral = 1,
    Allied = 2,
    AlliedEco = 3,
    Self = 4,
};

enum class AudioVisualEffectEvent : int32_t {
    Spawned = 0,
};

namespace trelproto {
const WireType* diplomaticStateWireType();
const WireType* audioVisualEffectEventWireType();
template <> struct EnumSchema<DiplomaticState> { static const WireType* get() { return diplomaticStateWireType(); } };
template <> struct EnumSchema<AudioVisualEffectEvent> {
    static const WireType* get() { return audioVisualEffectEventWireType(); }
};
} // namespace trelproto
