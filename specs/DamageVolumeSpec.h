// DamageVolumeSpec: the expanding area of damage an ammunition leaves where
// it strikes ("damage_volume", a path or an inline object). The ammunition's
// own damage, splash and burn values give the volume's other radii and
// damages. Read-only once parsed.
#pragma once

#include "ky/StringRange.h"

namespace ky {
class Json;
}

struct DamageVolumeSpec {
    float initial_radius = 0;     // world units, when the impact creates the volume
    float radius_velocity = 10.0f;  // units per second; the volume takes a negative value as 0
    float radius_accel = 10.0f;     // units per second squared
    float delay = 0;                // above 0: given to the volume with delay_damage; else none
    bool delay_damage = false;
    float unit_remove_radius = 0;      // innermost radius of the unit damage channel
    float burnable_remove_radius = 0;  // innermost radius of the burnable damage channel

    // Every key absent or null keeps its field; never throws, logs nothing.
    static void parse(DamageVolumeSpec& spec, ky::StringRange name, const ky::Json& json);
};
