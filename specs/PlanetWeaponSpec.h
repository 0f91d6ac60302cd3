// PlanetImpactSpec: the delay of an ammunition's effect on a planet it
// strikes ("planet_impact_spec"). PlanetWeaponSpec: the planet-scale weapon
// of a planet, loaded by the planet from "/qv/specs/planet_weapon.json".
// Read-only once parsed.
#pragma once

#include <cstdint>

#include "ky/StringRange.h"

namespace ky {
class Json;
}

struct PlanetImpactSpec {
    float delay_time = 0;

    // Never throws, logs nothing.
    static void parse(PlanetImpactSpec& spec, ky::StringRange name, const ky::Json& json);
};

struct PlanetWeaponSpec {
    int32_t charge_up_time = 0;      // milliseconds (seconds in the file, truncated toward zero)
    float turn_rate = 0.017453292f;  // radians per second (degrees in the file); one degree

    // An absent key keeps its field; never throws, logs nothing.
    static void parse(PlanetWeaponSpec& spec, ky::StringRange name, const ky::Json& json);
};
