// HistoryStorage: one whole history as one snapshot, the storage record of its
// kind. The member index is the history's entity type code (0 army ... 13
// blip); 14 is "invalid", which holds nothing: a snapshot whose member this
// build does not know, or cannot read, arrives as 14 with its bytes consumed.
// A 14 is written as the null member name alone, which every receiver reads
// as no member: a snapshot is one pipe message, and an empty one could not be
// read at all.
#pragma once

#include <cstdint>
#include <variant>

#include "trelproto/records/ArmySnapshot.h"
#include "trelproto/codec/CodecFor.h"
#include "trelproto/records/EffectSnapshot.h"
#include "trelproto/records/PlanetSnapshot.h"
#include "trelproto/records/ProjectileSnapshot.h"
#include "trelproto/records/UnitSnapshot.h"

struct HistoryStorageInvalid {
    friend bool operator==(const HistoryStorageInvalid&, const HistoryStorageInvalid&) { return true; }
};

struct HistoryStorage {
    static constexpr uint32_t kInvalid = 14;

    std::variant<ArmyHistoryStorage, PlayerHistoryStorage, FeatureHistoryStorage, UnitHistoryStorage,
                 ProjectileHistoryStorage, OrderHistoryStorage, BeamHistoryStorage, DynamicDecalHistoryStorage,
                 PlanetHistoryStorage, DynamicBrushHistoryStorage, AudioVisualEffectHistoryStorage,
                 PingHistoryStorage, FactoryObjectBindingHistoryStorage, BlipHistoryStorage, HistoryStorageInvalid>
        value{std::in_place_index<kInvalid>};

    static constexpr const char* kMemberNames[] = {
        "army", "player", "feature", "unit", "projectile", "order", "beam", "dynamic_decal", "planet",
        "dynamic_brush", "audio_visual_effect", "ping", "factory_object_binding", "blip", "invalid",
    };

    uint32_t code() const { return uint32_t(value.index()); }

    friend bool operator==(const HistoryStorage&, const HistoryStorage&) = default;
};

template <> struct trelproto::CodecTraits<HistoryStorageInvalid> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

template <> struct trelproto::CodecTraits<HistoryStorage> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

namespace trelproto {
inline const WireType* historyStorageWireType() { return wireTypeOf<HistoryStorage>(); }
} // namespace trelproto
