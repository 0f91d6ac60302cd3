// PlanetPropertyRestrictions: the planet properties that restrict where a
// unit may be built (the unit spec's "build_restrictions"), as bit flags.
#pragma once

#include <cstdint>

#include "ky/StringRange.h"

enum PlanetPropertyRestrictions : int32_t {
    PPR_None = 0,
    PPR_Terrainless = 1,
    PPR_MetalPlanet = 2,
    PPR_Thrustable = 4,
};

// Words separated by single spaces ("Terrainless MetalPlanet"), each in any
// letter case; "None" adds nothing. True with the flags in `out` when every
// word is known; otherwise the first unknown word (an empty one from two
// spaces in a row too) is logged at ERROR and `out` is 0.
bool planetPropertyRestrictionsFromString(ky::StringRange text, int32_t& out);
