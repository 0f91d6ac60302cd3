// PlanetWeaponInfo: who controls a planet's weapon, where it is aimed and
// what it is doing. Planet histories keep a curve of it.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "trelproto/records/PlanetEnums.h"
#include "trelproto/codec/RecordCodec.h"

struct PlanetWeaponInfo {
    uint32_t controllingArmy = 0;
    uint32_t targetPlanet = 0;
    PlanetWeaponState state = PlanetWeaponState::Idle;

    friend bool operator==(const PlanetWeaponInfo& a, const PlanetWeaponInfo& b) { return trelproto::recordEquals(a, b); }

    // "<indent>name:" then "controllingArmy", "targetPlanet" and "state" (its
    // name, or the number for a value outside the enumeration) two deeper.
    void dump(int indent, const char* name, std::ostream& out) const;
};

template <class V> void visitFields(PlanetWeaponInfo& m, V&& v)
{
    v("controllingArmy", m.controllingArmy, trelproto::ScalarKind::VarUInt);
    v("targetPlanet", m.targetPlanet, trelproto::ScalarKind::VarUInt);
    v("state", m.state);
}

template <> struct trelproto::CodecTraits<PlanetWeaponInfo> : trelproto::RecordCodec<PlanetWeaponInfo> {};
extern template struct trelproto::RecordCodec<PlanetWeaponInfo>;

namespace trelproto {
inline const WireType* planetWeaponInfoWireType() { return wireTypeOf<PlanetWeaponInfo>(); }
} // namespace trelproto
