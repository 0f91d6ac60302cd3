// Enumerations that appear only as curve values of history snapshots: the
// relation of one army to another and the events of an audio-visual effect.
// Both travel as `VarInt` numbers; their names appear only in the schema. The
// unit and ammo events are in trelproto/records/UnitEvents.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "trelproto/codec/EnumTable.h"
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

template <> struct trelproto::EnumTable<DiplomaticState> {
    static constexpr DiplomaticState last = DiplomaticState::Self;
    static constexpr std::string_view names[] = {"Hostile", "Neutral", "Allied", "AlliedEco", "Self"};
};

template <> struct trelproto::EnumTable<AudioVisualEffectEvent> {
    static constexpr AudioVisualEffectEvent last = AudioVisualEffectEvent::Spawned;
    static constexpr std::string_view names[] = {"Spawned"};
};

namespace trelproto {
inline const WireType* diplomaticStateWireType() { return enumTableWireType<DiplomaticState>(); }
inline const WireType* audioVisualEffectEventWireType() { return enumTableWireType<AudioVisualEffectEvent>(); }
} // namespace trelproto
