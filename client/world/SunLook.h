// The look of the client world's sun: the material and effect the sun's
// archetype spec gives it ("gas_material", "planet_effect_spec"), read apart
// from the world because the archetype's brush enums and the wire records'
// share names.
//
// Threads: the main thread (the spec library's synchronous load).
#pragma once

#include <string>

#include "vorl/resources/Material.h"

namespace vorl {
class SpecLib;
}

namespace client {

struct SunLook {
    bool loaded = false;      // the archetype loaded
    vorl::Material material;  // its gas material; empty when none
    std::string effectSpec;   // its planet effect spec; "null" for none
};

// The archetype at `path`; what did not load stays at its default (a
// missing spec is logged by the library).
SunLook loadSunLook(vorl::SpecLib& lib, const std::string& path);

}  // namespace client
