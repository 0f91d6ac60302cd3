// TeleportableSpec: a unit spec's "teleportable" object. It has no fields:
// its presence marks the unit as one that teleporters may carry.
#pragma once

#include "ky/StringRange.h"

namespace ky {
class Json;
}

struct TeleportableSpec {
    // Throws std::runtime_error "TeleportableSpec::parse received non-object
    // Json" for anything but an object; an object is not read.
    static void parse(TeleportableSpec& spec, ky::StringRange name, const ky::Json& json);
};
