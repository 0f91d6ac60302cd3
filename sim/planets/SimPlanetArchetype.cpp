// Apart from SimPlanet.cpp: the archetype spec's brush enumerations and the
// planet history's record enumerations of the same names cannot meet in one
// translation unit.
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "sim/planets/SimPlanet.h"

void SimPlanet::readArchetype()
{
    const PlanetArchetypeSpec* archetype = builder_ ? builder_->config->archetype : nullptr;
    archetypeName_ = archetype ? archetype->name : std::string();
    enableTerrain_ = archetype && archetype->enableTerrain;
    metalSpotSpec_ = archetype ? archetype->metalSpotSpec : std::string();
}
