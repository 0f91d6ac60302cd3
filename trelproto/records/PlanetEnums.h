// Enumerations of planets: the phase of a planet-scale weapon, and how a
// terrain brush combines with a planet and is projected onto it. Values cross
// as numbers through whatever integer the schema's base names.
#pragma once

#include <cstdint>

#include "trelproto/codec/ScalarCodecs.h"

enum class PlanetWeaponState : int32_t { Idle = 0, Aiming = 1, Firing = 2 };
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

namespace trelproto {

// Enumeration schemas over `VarInt`; built once.
const WireType* planetWeaponStateWireType();
const WireType* brushOpWireType();
const WireType* brushProjectionWireType();

template <> struct EnumSchema<PlanetWeaponState> { static const WireType* get() { return planetWeaponStateWireType(); } };
template <> struct EnumSchema<BrushOp> { static const WireType* get() { return brushOpWireType(); } };
template <> struct EnumSchema<BrushProjection> { static const WireType* get() { return brushProjectionWireType(); } };

} // namespace trelproto
