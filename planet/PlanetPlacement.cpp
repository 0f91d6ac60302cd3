// PlanetBuilder: brush, decal and feature placement from the biomes' layers.
#include "planet/PlanetBuilder.h"

bool PlanetBuilder::placeBrushesAndDecals(ky::Random&, bool, bool)
{
    return !shared->cancelFlag.get();
}

bool PlanetBuilder::placeFeatures(ky::Random&)
{
    return !shared->cancelFlag.get();
}
