// BurnableSpec: a feature spec's "burnable": the feature can burn and spread
// fire to its neighbours.
#pragma once

#include "ky/StringRange.h"

namespace ky {
class Json;
}

struct BurnableSpec {
    float resistance = 1.0f;
    float burn_duration = 1.0f;  // seconds
    float damage = 1.0f;         // per second
    float damage_radius = 1.0f;  // world units
    float spread_chance = 0.2f;  // per second, 0 to 1

    // A value that is no object keeps every initial value; nothing throws.
    static void parse(BurnableSpec& spec, ky::StringRange name, const ky::Json& json);
};
