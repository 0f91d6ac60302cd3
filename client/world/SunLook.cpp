/*
 * Loads a planet archetype by path and copies its gas material and effect spec into a SunLook,
 * whose loaded flag tells success from failure.
 */
#include "client/world/SunLook.h"

#include "ky/Json.h"
#include "planet/specs/PlanetArchetypeSpec.h"

namespace client {

SunLook loadSunLook(vorl::SpecLib& lib, const std::string& path)
{
    SunLook look;
    look.effectSpec = "null";
    const PlanetArchetypeSpec* sun = loadPlanetArchetype(lib, ky::Json(path));
    if (!sun)
        return look;
    look.loaded = true;
    look.material = sun->gasMaterial;
    look.effectSpec = sun->planetEffectSpec;
    return look;
}

}  // namespace client
