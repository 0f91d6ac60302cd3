// TeleporterSpec and MassTeleporterSpec: a unit spec's "teleporter" (one
// unit at a time through a linked gate) and "mass_teleporter" (every unit in
// a radius at once) sub-specs. Read by the sim's teleporter facets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trelproto/codec/EnumTable.h"

namespace ky {
class Json;
}

enum class TeleporterType : int32_t { Land = 0, Orbital = 1 };

template <> struct trelproto::EnumTable<TeleporterType> {
    static constexpr TeleporterType last = TeleporterType::Orbital;
    static constexpr std::string_view names[] = {"land", "orbital"};
    static constexpr std::string_view unknownText = "teleporterTypeFromString encountered unknown value: [";
};

struct TeleporterSpec {
    TeleporterType type = TeleporterType::Land;
    float energy_demand = 500.0f;  // per second
    float radius = 25.0f;          // world units

    // Throws std::runtime_error for anything but an object.
    static void parse(TeleporterSpec& spec, const ky::Json& json);
};

struct MassTeleporterSpec {
    float radius = 75.0f;             // world units
    float phasing_duration = 5.0f;    // seconds
    float phasing_health_frac = 0.1f;  // of max health
    float fixup_radius = 20.0f;       // world units
    float energy_drain = 5000.0f;     // per second
    float energy_cost = 10000.0f;
    int32_t unit_cap = 0;
    std::string target_types = "null";  // unit-type expression

    // Throws std::runtime_error for anything but an object.
    static void parse(MassTeleporterSpec& spec, const ky::Json& json);
};
