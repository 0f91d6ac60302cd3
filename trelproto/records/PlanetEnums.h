// Enumerations of planets: the phase of a planet-scale weapon, and how a
// terrain brush combines with a planet and is projected onto it. Values cross
// as numbers through whatever integer the schema's base names.
#pragma once

#include <cstdint>
#include <string_view>

#include "trelproto/codec/EnumTable.h"
#include "trelproto/codec/ScalarCodecs.h"

enum class PlanetWeaponState : int32_t { Idle = 0, Aiming = 1, Firing = 2 };

// The wire's brush enumerations live in trelproto: the planet library has
// unscoped enumerations of the same names for its own brush specs.
namespace trelproto {
enum class BrushOp : int32_t { Add = 0, Subtract = 1, Base = 2 };
enum class BrushProjection : int32_t {
    None = 0,
    Arch = 1,
    Terrain = 2,
    Terrain_BelowZero = 3,
    Bend = 4,
    Longitude = 5,
    LongitudePinch = 6,
};
} // namespace trelproto

template <> struct trelproto::EnumTable<PlanetWeaponState> {
    static constexpr PlanetWeaponState last = PlanetWeaponState::Firing;
    static constexpr std::string_view names[] = {"Idle", "Aiming", "Firing"};
};
template <> struct trelproto::EnumTable<trelproto::BrushOp> {
    static constexpr trelproto::BrushOp last = trelproto::BrushOp::Base;
    static constexpr std::string_view names[] = {"Add", "Subtract", "Base"};
};
template <> struct trelproto::EnumTable<trelproto::BrushProjection> {
    static constexpr trelproto::BrushProjection last = trelproto::BrushProjection::LongitudePinch;
    static constexpr std::string_view names[] = {"None", "Arch",      "Terrain",       "Terrain_BelowZero",
                                                 "Bend", "Longitude", "LongitudePinch"};
};

namespace trelproto {

// Enumeration schemas over `VarInt`; built once.
inline const WireType* planetWeaponStateWireType() { return enumTableWireType<PlanetWeaponState>(); }
inline const WireType* brushOpWireType() { return enumTableWireType<BrushOp>(); }
inline const WireType* brushProjectionWireType() { return enumTableWireType<BrushProjection>(); }

} // namespace trelproto
