// The per-unit stances a player sets: movement, weapon (when it fires),
// energy and, for factories, build. They travel as their numbers (a zigzag
// varint with this build's schemas); a peer's value names are never compared,
// so both ends must number them as below. A number outside an enumeration is
// carried unchanged.
#pragma once

#include <cstdint>
#include <string_view>

#include "trelproto/codec/EnumTable.h"
#include "trelproto/codec/ScalarCodecs.h"

enum class MovementStance : int32_t { HoldPosition = 0, Maneuver = 1, Roam = 2 };
enum class WeaponStance : int32_t { AtWill = 0, ReturnFire = 1, HoldFire = 2 };
enum class EnergyStance : int32_t { Consume = 0, Conserve = 1, Auto = 2 };
enum class BuildStance : int32_t { Normal = 0, Continuous = 1 };

template <> struct trelproto::EnumTable<MovementStance> {
    static constexpr MovementStance last = MovementStance::Roam;
    static constexpr std::string_view names[] = {"HoldPosition", "Maneuver", "Roam"};
};
template <> struct trelproto::EnumTable<WeaponStance> {
    static constexpr WeaponStance last = WeaponStance::HoldFire;
    static constexpr std::string_view names[] = {"AtWill", "ReturnFire", "HoldFire"};
};
template <> struct trelproto::EnumTable<EnergyStance> {
    static constexpr EnergyStance last = EnergyStance::Auto;
    static constexpr std::string_view names[] = {"Consume", "Conserve", "Auto"};
};
template <> struct trelproto::EnumTable<BuildStance> {
    static constexpr BuildStance last = BuildStance::Continuous;
    static constexpr std::string_view names[] = {"Normal", "Continuous"};
};

namespace trelproto {

// Enumeration schemas over `VarInt`, values named in number order; built once.
inline const WireType* movementStanceWireType() { return enumTableWireType<MovementStance>(); }
inline const WireType* weaponStanceWireType() { return enumTableWireType<WeaponStance>(); }
inline const WireType* energyStanceWireType() { return enumTableWireType<EnergyStance>(); }
inline const WireType* buildStanceWireType() { return enumTableWireType<BuildStance>(); }

} // namespace trelproto
