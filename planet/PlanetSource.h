// The planet source: the JSON object in PlanetBP::source that may carry
// ready-made "brushes", "surfels", "decals", "feature_decals", "features",
// "metal_spots" and "landing_zones", and the accessors through which the
// builder, the metal-spot placement and the sim read it.
//
// "landing_zones" is either the array of landing zones or an object with
// "list" (that array) and "rules" (an array of {"min", "max"} objects, rule i
// for zone i).
//
// A non-empty array here is a JSON array with at least one element. The
// accessors only read `source`; any thread may call them on a decoded record.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Json.h"

struct PlanetBP;

// The section move and fill-in step of decoding: "brushes", "surfels",
// "decals", "feature_decals", "metal_spots" and "landing_zones" at the top
// level of `config` move into its "source" object (made when missing or no
// object), replacing members of that name; then every member of the
// `blueprintJson` object whose key `config` lacks is added. Sections named
// only in the blueprint therefore stay at the top level. Throws
// std::runtime_error when `blueprintJson` is not empty and is no JSON.
void mergePlanetSourceSections(ky::Json& config, const std::string& blueprintJson);

bool planetSourceHasBrushes(const PlanetBP& bp);  // "brushes" is a non-empty array
ky::Json planetSourceBrushes(const PlanetBP& bp);  // null when missing
bool planetSourceHasMetalSpots(const PlanetBP& bp);  // "metal_spots" is a non-empty array
// "landing_zones" is an array of any length, or an object whose "list" is a
// non-empty array.
bool planetSourceHasLandingZones(const PlanetBP& bp);
// "landing_zones" itself when it is an array, else its "list" (null when missing).
ky::Json planetSourceLandingZoneList(const PlanetBP& bp);
// "landing_zones" is an object whose "rules" is a non-empty array.
bool planetSourceHasLandingZoneRules(const PlanetBP& bp);
// Null when "landing_zones" is an array, else its "rules" (null when missing).
ky::Json planetSourceLandingZoneRules(const PlanetBP& bp);
bool planetSourceHasFeatures(const PlanetBP& bp);  // "features" is a non-empty array
bool planetSourceHasSurfels(const PlanetBP& bp);   // "surfels" is an object with a member
bool planetSourceHasDecals(const PlanetBP& bp);    // "decals" is an object with a member
ky::Json planetSourceDecals(const PlanetBP& bp);   // null when missing
bool planetSourceHasFeatureDecals(const PlanetBP& bp);   // "feature_decals" is an object with a member
ky::Json planetSourceFeatureDecals(const PlanetBP& bp);  // null when missing

// Whether a landing-zone rule admits a game that needs `count` start
// locations: a rule that is no object or lacks "min" or "max" admits any; a
// bound of 0 or less is no bound.
bool landingZoneRuleAccepts(uint64_t count, ky::Json rule);
