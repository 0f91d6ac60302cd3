// DeathWeaponSpec: a unit spec's "death_weapon" sub-spec: the ammunition
// set off where the unit dies, one for ground and one for air deaths.
#pragma once

#include <string>

namespace ky {
class Json;
}

struct DeathWeaponSpec {
    std::string ground_ammo_spec;    // ammunition spec path; empty: none
    std::string air_ammo_spec;       // ammunition spec path; empty: none
    float air_height_threshold = 0;  // world units above the surface from which a death counts as in the air

    // Throws std::runtime_error for anything but an object.
    static void parse(DeathWeaponSpec& spec, const ky::Json& json);
};
