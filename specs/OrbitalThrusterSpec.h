// OrbitalThrusterSpec: a unit spec's "orbital_thruster" object, the thrust
// of a unit that moves planets.
#pragma once

#include "ky/StringRange.h"

namespace ky {
class Json;
}

struct OrbitalThrusterSpec {
    float power = 0;  // "power"

    // Throws std::runtime_error "OrbitalThrusterSpec::parse received
    // non-object Json" for anything but an object.
    static void parse(OrbitalThrusterSpec& spec, ky::StringRange name, const ky::Json& json);
};
