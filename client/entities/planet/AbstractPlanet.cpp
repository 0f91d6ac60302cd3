#include "client/entities/planet/AbstractPlanet.h"

#include "planet/PlanetBP.h"
#include "planet/specs/PlanetArchetypeSpec.h"

namespace client {

bool archetypeHasTerrain(const PlanetBP* params)
{
    return params && params->archetype && params->archetype->enableTerrain;
}

const char* archetypeName(const PlanetBP* params)
{
    return params && params->archetype ? params->archetype->name.c_str() : "";
}

float AbstractPlanet::getOuterRadius() const
{
    const PlanetBP* params = getPlanetParams();
    return params ? params->radius : 0.0f;
}

}  // namespace client
