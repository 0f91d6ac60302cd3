// EntityType: the type code of every entity history kind, as the history
// stream, the snapshots of saves and replays and EntityHistory::type carry it
// (unsigned 32-bit on the wire). The codes are also the member indexes of the
// snapshot union HistoryStorage.
#pragma once

#include <cstdint>

enum class EntityType : uint32_t {
    Army = 0,
    Player = 1,
    Feature = 2,
    Unit = 3,
    Projectile = 4,
    Order = 5,
    Beam = 6,
    DynamicDecal = 7,
    Planet = 8,
    DynamicBrush = 9,
    AudioVisualEffect = 10,
    Ping = 11,
    FactoryObjectBinding = 12,
    Blip = 13,
};

// Codes from here up name no kind.
constexpr uint32_t kEntityTypeCount = 14;
