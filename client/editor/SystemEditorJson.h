// The solar systems the editor and its HTML UI exchange as JSON: the
// generation parameters of a planet (mostly sliders on a 0 to 100 scale,
// converted to and from the generator's PlanetBP), the planet entry (name,
// orbit state, game settings, and the parameters under "planet") and the
// system object ({"name": "System", "planet_specs": [...]}).
//
// Everything the UI sends is normalised first: each known key takes its
// default when missing or unreadable, every number passes through single
// precision, unknown keys are dropped. A number that single precision makes
// infinite or NaN takes the key's default too. The reader clamps the radius
// and the height range to what the planet builder accepts.
//
// Threads: any; the archetype loads synchronously through the spec library.
#pragma once

#include <cstdint>
#include <memory>

#include "ky/Json.h"
#include "trelproto/records/PlanetConfig.h"

struct PlanetBP;

namespace vorl {
class SpecLib;
}

namespace client {

class SystemEditorPlanet;
class SystemEditorWorld;

// The landing-zone settings of the generation parameters, which the editor
// keeps beside PlanetBP (the generator has no use for them). 0: derived
// from the radius when zones are placed.
struct LandingZoneSettings {
    int32_t perArmy = 0;
    float size = 0;
};

// The value as a number with the default, rounded to single precision; the
// default for a value that is no finite single-precision number.
float safeValidateNumber(const ky::Json& value, float def);

ky::Json normalizePlanetParams(const ky::Json& params);
ky::Json normalizePlanetEntry(const ky::Json& entry);

// The generator record of normalised parameters (the archetype loads from
// "/qv/terrain/<biome>.json"; a biome that is no plain name loads nothing).
// `zones`, when given, receives the landing-zone settings.
std::shared_ptr<PlanetBP> planetParamsFromJson(const ky::Json& params, vorl::SpecLib& specLibrary,
                                               LandingZoneSettings* zones = nullptr);
// What a new planet takes from a normalised entry; the radius is the
// generation parameters' (`radius`).
std::unique_ptr<PlanetConfig> planetConfigFromEntry(const ky::Json& entry, float radius);

// The written generation parameters, planet entry and system.
ky::Json planetParamsToJson(const SystemEditorPlanet& planet);
ky::Json planetEntryToJson(const SystemEditorPlanet& planet);
ky::Json systemToJson(const SystemEditorWorld& world);

// The "biome" text an archetype is named by: the file stem of its path
// under "/qv/terrain/", else its own name; "place_holder_planet" without.
std::string biomeName(const PlanetBP* params);

}  // namespace client
