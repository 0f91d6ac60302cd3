// The per-unit stances a player sets: movement, weapon (when it fires),
// energy and, for factories, build. They travel as their numbers (a zigzag
// varint with this build's schemas); a peer's value names are never compared,
// so both ends must number them as below. A number outside an enumeration is
// carried unchanged.
#pragma once

#include <cstdint>

#include "trelproto/codec/ScalarCodecs.h"

enum class MovementStance : int32_t { HoldPosition = 0, Maneuver = 1, Roam = 2 };
enum class WeaponStance : int32_t { AtWill = 0, ReturnFire = 1, HoldFire = 2 };
enum class EnergyStance : int32_t { Consume = 0, Conserve = 1, Auto = 2 };
enum class BuildStance : int32_t { Normal = 0, Continuous = 1 };

namespace trelproto {

// Enumeration schemas over `VarInt`, values named in number order; built once.
const WireType* movementStanceWireType();
const WireType* weaponStanceWireType();
const WireType* energyStanceWireType();
const WireType* buildStanceWireType();

template <> struct EnumSchema<MovementStance> { static const WireType* get() { return movementStanceWireType(); } };
template <> struct EnumSchema<WeaponStance> { static const WireType* get() { return weaponStanceWireType(); } };
template <> struct EnumSchema<EnergyStance> { static const WireType* get() { return energyStanceWireType(); } };
template <> struct EnumSchema<BuildStance> { static const WireType* get() { return buildStanceWireType(); } };

} // namespace trelproto
