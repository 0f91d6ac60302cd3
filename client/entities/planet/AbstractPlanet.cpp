/*
 * Reads a planet's archetype for callers that see PlanetBP only as a forward declaration, with a
 * plain fallback wherever the parameters or the archetype are null.
 */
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
    // The pointer reaches into the archetype's own name, so it must not be kept beyond the
    // archetype's life.
    return params && params->archetype ? params->archetype->name.c_str() : "";
}

PlanetLook archetypeLook(const PlanetBP* params, bool hdr)
{
    PlanetLook look;
    if (!params || !params->archetype)
        return look;
    const PlanetArchetypeSpec& a = *params->archetype;
    look.found = true;
    look.sunDiffuse = hdr ? a.sunDiffuseHdr : a.sunDiffuseLdr;
    look.sunSpecular = hdr ? a.sunSpecularHdr : a.sunSpecularLdr;
    look.daySky = hdr ? a.daySkyHdr : a.daySkyLdr;
    look.dayGround = hdr ? a.dayGroundHdr : a.dayGroundLdr;
    look.nightSky = hdr ? a.nightSkyHdr : a.nightSkyLdr;
    look.nightGround = hdr ? a.nightGroundHdr : a.nightGroundLdr;
    look.atmosphere = hdr ? a.atmosphereColorHdr : a.atmosphereColorLdr;
    // From here on the values have no HDR or LDR variant; both looks share them.
    look.atmosphereDensity = a.atmosphereDensity;
    look.gasColors = a.gasColors;
    look.gasMaterial = a.gasMaterial;
    return look;
}

float AbstractPlanet::getOuterRadius() const
{
    const PlanetBP* params = getPlanetParams();
    // The bare radius, without kOuterMargin; an override may add it.
    return params ? params->radius : 0.0f;
}

}  // namespace client
