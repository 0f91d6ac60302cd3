// The 68 unit types a unit spec carries under "unit_types" ("Tank",
// "Structure", "Commander" ...), and UnitTypeSet, the 128-bit set of them
// that build lists, expressions, the unit-type database and the sim's and
// AI's single-type tests select units by. Server and client carry the same
// values: they are part of game data and of every recorded unit spec.
#pragma once

#include <cstdint>
#include <string_view>

#include "trelproto/codec/EnumTable.h"

namespace ky {
class Json;
}

// Values 0 to 67; 68 to 127 name nothing. kNoUnitType is stored where a
// single type may be absent (AI data) and belongs to no set.
enum class UnitType : uint8_t {
    Commander, SupportCommander, Fabber, Debug, Tank, Bot, Bomber, Fighter, Gunship, Transport, Teleporter, Scout,
    Structure, Mobile, Hover, Wall, Sub, Nuke, NukeDefense, Heavy, Artillery, SelfDestruct, Tactical, MissileDefense,
    LaserPlatform, AirDefense, SurfaceDefense, OrbitalDefense, ControlModule, PlanetEngine, CannonBuildable, Titan,
    MetalProduction, EnergyProduction, Construction, Deconstruction, Land, Naval, Air, Orbital, Basic, Advanced,
    CmdBuild, FabBuild, FabAdvBuild, FabOrbBuild, FactoryBuild, CombatFabBuild, CombatFabAdvBuild, Economy, Factory,
    Defense, Offense, Recon, NoBuild, Important, Custom1, Custom2, Custom3, Custom4, Vehicle, Shield, Amphibious,
    WaterHover, Interplanetary, TacticalDefense, Radar, RadarJammer,
};

inline constexpr uint8_t kNoUnitType = 128;
inline constexpr int kUnitTypeCount = 68;

template <> struct trelproto::EnumTable<UnitType> {
    static constexpr UnitType last = UnitType::RadarJammer;
    static constexpr std::string_view names[] = {
        "Commander", "SupportCommander", "Fabber", "Debug", "Tank", "Bot", "Bomber", "Fighter", "Gunship",
        "Transport", "Teleporter", "Scout", "Structure", "Mobile", "Hover", "Wall", "Sub", "Nuke", "NukeDefense",
        "Heavy", "Artillery", "SelfDestruct", "Tactical", "MissileDefense", "LaserPlatform", "AirDefense",
        "SurfaceDefense", "OrbitalDefense", "ControlModule", "PlanetEngine", "CannonBuildable", "Titan",
        "MetalProduction", "EnergyProduction", "Construction", "Deconstruction", "Land", "Naval", "Air", "Orbital",
        "Basic", "Advanced", "CmdBuild", "FabBuild", "FabAdvBuild", "FabOrbBuild", "FactoryBuild", "CombatFabBuild",
        "CombatFabAdvBuild", "Economy", "Factory", "Defense", "Offense", "Recon", "NoBuild", "Important", "Custom1",
        "Custom2", "Custom3", "Custom4", "Vehicle", "Shield", "Amphibious", "WaterHover", "Interplanetary",
        "TacticalDefense", "Radar", "RadarJammer",
    };
    static constexpr std::string_view textPrefix = "UNITTYPE_";
};
static_assert(trelproto::enumCount<UnitType>() == kUnitTypeCount);

// Bit n for type n: n < 64 in `lo`, the rest in `hi`. Only bits 0 to 67 are
// ever set.
struct UnitTypeSet {
    uint64_t lo = 0;
    uint64_t hi = 0;

    bool empty() const { return lo == 0 && hi == 0; }
    // Constant time, no allocation: it runs in the sim's and the AI's tick loops.
    bool contains(uint8_t type) const
    {
        if (type >= 128)
            return false;
        return ((type < 64 ? lo : hi) >> (type & 63)) & 1;
    }
    bool contains(UnitType type) const { return contains(uint8_t(type)); }
    void insert(uint8_t type)
    {
        if (type < 128)
            (type < 64 ? lo : hi) |= uint64_t(1) << (type & 63);
    }
    UnitTypeSet& operator|=(const UnitTypeSet& o)
    {
        lo |= o.lo;
        hi |= o.hi;
        return *this;
    }
    bool operator==(const UnitTypeSet&) const = default;
};

// An optional "UNITTYPE_" prefix, then a whole name, both in any letter
// case. False, leaving `out` alone and logging nothing, for anything else.
bool unitTypeFromString(UnitType& out, std::string_view text);
// The same texts; the set holds only that type's bit.
bool unitTypeSetFromString(UnitTypeSet& out, std::string_view text);
// ORs the types named by a JSON array into `set` (it is not cleared). Bad
// elements are logged at ERROR and skipped; a non-array changes nothing.
void unitTypeSetFromJson(const ky::Json& json, UnitTypeSet& set);
