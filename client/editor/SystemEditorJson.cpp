/*
 * Translates between the UI's JSON description of planets and the structures the editor builds
 * them from. Incoming entries are first normalized, which gives them a fixed set of keys with
 * defaults; planetParamsFromJson and planetConfigFromEntry then turn the result into a PlanetBP
 * and a PlanetConfig. The way out starts at systemToJson, which writes one entry per planet, each
 * with its parameters nested under "planet". The UI's sliders are percentages while PlanetBP holds
 * scaled values, so each formula in planetParamsFromJson has its inverse in planetParamsToJson,
 * and the two must change together. Nothing here keeps state between calls.
 */
#include "client/editor/SystemEditorJson.h"

#include <cctype>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorWorld.h"
#include "ky/Log.h"
#include "physics/celestial/CelestialBody.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "planet/specs/PlanetArchetypeSpec.h"

namespace client {

namespace {

// A face edge holds 2 * radius / kPlateSize surfels. The radius limits below and the plate_size
// given to each PlanetBP all rest on this value, so they move together.
constexpr float kPlateSize = 32.0f;
// The builder refuses a surface grid of fewer than 2 surfels per face edge
// at the editor's plate size, a radius past 64 terrain chunks per face edge,
// and a grid estimated past the planet memory budget (12 GiB by default:
// 591 surfels per edge, a radius of 9456).
constexpr float kMinRadius = kPlateSize;
float maxRadius()
{
    // Half of the widest edge the terrain chunks allow, as the edge is twice the radius.
    const float chunks = PlanetBP::kMaxTerrainChunksPerEdge * TerrainChunkSize / 2;
    // The budget is shared by six square faces, so this is the surfel count of one face, and its
    // square root is the count along an edge.
    const double surfels = double(PlanetBP::memoryBudget()) / (6.0 * double(PlanetBP::kEstimatedBytesPerSurfel));
    const double perEdge = std::fmin(std::floor(std::sqrt(surfels)), double(PlanetBP::kMaxSurfaceResolution));
    // The tighter of the two limits wins; 591 surfels per edge give 591 * 32 / 2 = 9456. The outer
    // fmax keeps the result from dropping below kMinRadius under a tiny budget, so the range used
    // to clamp a radius is never inverted.
    return std::fmax(kMinRadius, std::fmin(chunks, float(perEdge * kPlateSize / 2)));
}

void number(ky::Json& out, const ky::Json& in, const char* key, float def)
{
    // The key is written even when the input lacks it or holds something unusable; def stands in
    // then.
    out.set(key, ky::Json(double(safeValidateNumber(in.get(key), def))));
}
void boolean(ky::Json& out, const ky::Json& in, const char* key)
{
    out.set(key, ky::Json(in.get(key).toBool(false)));
}
void text(ky::Json& out, const ky::Json& in, const char* key, const char* def)
{
    out.set(key, ky::Json(in.get(key).toString(def)));
}

// Unlike safeValidateNumber, this neither catches a throwing toNumber nor rejects a value that is
// not finite. Callers check the result themselves where it matters, as planetParamsFromJson does
// for the radius.
float num(const ky::Json& in, const char* key, float def) { return float(in.get(key).toNumber(def)); }

// A biome names a file under "/qv/terrain/": letters, digits, '_' and '-'
// only, so that the UI's text cannot reach another folder.
bool plainName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

// Truncated toward zero to 64 bits (the ends hold values past them), low
// 32 bits kept.
uint32_t seedBits(double v)
{
    if (!std::isfinite(v))
        return 0;
    // Just under 2^63 (about 9.22e18), so the cast to int64_t below stays in range. Examples: -1
    // gives 4294967295, and 4294967297 gives 1.
    const double bound = 9.2e18;
    return uint32_t(uint64_t(int64_t(std::fmax(-bound, std::fmin(bound, v)))));
}

int32_t toInt32(double v)
{
    if (!std::isfinite(v))
        return 0;
    // Truncated toward zero, then held at the ends: -1.7 gives -1 and 3e9 gives 2147483647.
    return int32_t(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::trunc(v))));
}

}  // namespace

// Returns a finite value whenever def is finite: def replaces a number that is not finite as a
// float as well as a value whose conversion throws.
float safeValidateNumber(const ky::Json& value, float def)
{
    try {
        const float f = float(value.toNumber(double(def)));
        return std::isfinite(f) ? f : def;
    } catch (const std::exception&) {
        std::string compact;
        // Describing the bad value may throw too; the log line then shows an empty text and def is
        // still returned.
        try {
            compact = value.toString();
        } catch (const std::exception&) {
        }
        KY_LOG(Error) << "safeValidateNumber" << " malformed json: [start]" << compact << "[end]";
        return def;
    }
}

// The result holds only the keys written here, so a new parameter must be added to this list or it
// is lost before planetParamsFromJson can read it.
ky::Json normalizePlanetParams(const ky::Json& in)
{
    ky::Json out = ky::Json::makeObject();
    number(out, in, "seed", 6543);
    number(out, in, "radius", 500);
    number(out, in, "heightRange", 50);
    number(out, in, "biomeScale", 50);
    number(out, in, "waterHeight", 50);
    number(out, in, "waterDepth", 0);
    number(out, in, "temperature", 50);
    text(out, in, "biome", "earth");
    number(out, in, "metalDensity", 50);
    number(out, in, "metalClusters", 50);
    number(out, in, "metalSpotLimit", -1);
    number(out, in, "landingZonesPerArmy", 0);
    number(out, in, "landingZoneSize", 0);
    text(out, in, "symmetryType", "none");
    boolean(out, in, "symmetricalMetal");
    boolean(out, in, "symmetricalStarts");
    // Copied as it came and left out when absent. Its entries are judged later, by
    // HeightAdjustment::fromJson in planetParamsFromJson.
    if (in.has("heightAdjustments"))
        out.set("heightAdjustments", in.get("heightAdjustments"));
    boolean(out, in, "shuffleLandingZones");
    return out;
}

ky::Json normalizePlanetEntry(const ky::Json& in)
{
    ky::Json out = ky::Json::makeObject();
    number(out, in, "mass", 10000);
    number(out, in, "radius", 500);
    number(out, in, "position_x", 20000);
    number(out, in, "position_y", 0);
    number(out, in, "velocity_x", 0);
    number(out, in, "velocity_y", 0);
    text(out, in, "name", "new planet");
    // Written even if the entry has no "planet", so later readers find a full set of parameters.
    // The radius inside it is separate from the entry's own "radius" above.
    out.set("planet", normalizePlanetParams(in.get("planet")));
    number(out, in, "required_thrust_to_move", 0);
    boolean(out, in, "starting_planet");
    boolean(out, in, "respawn");
    boolean(out, in, "start_destroyed");
    number(out, in, "min_spawn_delay", 0);
    number(out, in, "max_spawn_delay", 0);
    return out;
}

// The fallbacks here are mostly 0, not the defaults of normalizePlanetParams, so an input that was
// not normalized gives another planet: a missing heightRange ends as 10 instead of 80. zones may
// be null when the caller does not want the landing zone settings.
std::shared_ptr<PlanetBP> planetParamsFromJson(const ky::Json& in, vorl::SpecLib& specLibrary,
                                               LandingZoneSettings* zones)
{
    auto bp = std::make_shared<PlanetBP>();
    bp->detail_level = DETAIL_Final;
    bp->metal_spot_limit = -1;
    bp->random_seed = seedBits(in.get("seed").toNumber(0));
    // Maps 0 to 10, 50 to 80 and 100 to 150, before the clamp below.
    const float heightRange = float(in.get("heightRange").toNumber(0) / 100 * 140 + 10);
    bp->height_range = std::isfinite(heightRange) ? std::fmax(0.0f, std::fmin(PlanetBP::kMaxHeightRange, heightRange))
                                                  : 10.0f;
    // An exponential scale around the middle of the slider: 0 gives 0.25, 50 gives 1 and 100 gives
    // 4.
    bp->height_scale = float(std::pow(4.0, in.get("biomeScale").toNumber(0) / 50 - 1));
    // Centred on zero: 0 gives -0.75, 50 gives 0 and 100 gives 0.75.
    bp->water_height = float((in.get("waterHeight").toNumber(0) / 100 - 0.5) * 1.5);
    bp->water_depth = float(in.get("waterDepth").toNumber(0) / 100);
    // 0 gives -1.5, 50 gives 0.25 and 100 gives 2.
    bp->temperature = float(in.get("temperature").toNumber(0) / 100 * 3.5 - 1.5);
    bp->atmosphere_depth = 100;
    const float radius = num(in, "radius", 0);
    // The finite test has to come first: fmin would ignore a NaN and turn it into the largest
    // radius allowed.
    bp->radius = std::isfinite(radius) ? std::fmax(kMinRadius, std::fmin(maxRadius(), radius)) : 500.0f;
    // Depends on the final seed and the clamped radius, so it must stay after both.
    bp->noiseOffset = PlanetBP::noiseOffsetFor(bp->random_seed, bp->radius);
    bp->metal_density = float(in.get("metalDensity").toNumber(0) / 100);
    bp->metal_clusters = float(in.get("metalClusters").toNumber(0) / 100);
    bp->metal_spot_limit = toInt32(in.get("metalSpotLimit").toNumber(-1));
    if (zones) {
        zones->perArmy = toInt32(in.get("landingZonesPerArmy").toNumber(0));
        zones->size = num(in, "landingZoneSize", 0);
    }
    bp->symmetry_type = symmetryTypeFromString(in.get("symmetryType").toString("none"));
    bp->symmetrical_metal = in.get("symmetricalMetal").toBool(false);
    bp->symmetrical_starts = in.get("symmetricalStarts").toBool(false);
    const std::string biome = in.get("biome").toString("null");
    // A rejected name is logged and loads no archetype, but the rest of the parameters are still
    // filled in and returned.
    if (plainName(biome))
        bp->archetype = loadPlanetArchetype(specLibrary, ky::Json("/qv/terrain/" + biome + ".json"));
    else
        KY_LOG(Error) << "system editor: biome \"" << biome << "\" names no archetype under /qv/terrain/";
    bp->plate_size = kPlateSize;
    bp->heightAdjustments.clear();
    const ky::Json adjustments = in.get("heightAdjustments");
    for (uint64_t i = 0; i < adjustments.size(); ++i) {
        HeightAdjustment a;
        // Takes the clamped height_range, which therefore has to be set by now. Adjustments it
        // refuses are dropped, and the others keep their order.
        if (a.fromJson(adjustments.at(i), bp->height_range))
            bp->heightAdjustments.push_back(a);
    }
    bp->shuffleLandingZones = in.get("shuffleLandingZones").toBool(false);
    return bp;
}

// The radius comes from the caller, not from the entry's "radius" key. The entry's velocity is not
// read here, as the config is given only a position.
std::unique_ptr<PlanetConfig> planetConfigFromEntry(const ky::Json& entry, float radius)
{
    auto config = std::make_unique<PlanetConfig>();
    config->name = entry.get("name").toString("new planet");
    config->mass = num(entry, "mass", 10000);
    config->radius = radius;
    config->position = {num(entry, "position_x", 20000), num(entry, "position_y", 0), 0};
    config->required_thrust_power = num(entry, "required_thrust_to_move", 0);
    config->starting_planet = entry.get("starting_planet").toBool(false);
    config->respawn = entry.get("respawn").toBool(false);
    config->start_destroyed = entry.get("start_destroyed").toBool(false);
    config->min_spawn_delay = num(entry, "min_spawn_delay", 0);
    config->max_spawn_delay = num(entry, "max_spawn_delay", 0);
    return config;
}

std::string biomeName(const PlanetBP* params)
{
    if (!params || !params->archetype)
        return "place_holder_planet";
    // The stock archetypes name themselves in title case ("Ice") while
    // their files are lower case: the file stem reads back on any
    // filesystem, the name would not.
    const std::string& path = params->archetype->specPath;
    const std::string folder = "/qv/terrain/", ext = ".json";
    // The length must exceed folder and extension together, which rules out an empty stem and
    // keeps the two matches from overlapping. "/qv/terrain/ice.json" gives "ice".
    if (path.size() > folder.size() + ext.size() && path.compare(0, folder.size(), folder) == 0 &&
        path.compare(path.size() - ext.size(), ext.size(), ext) == 0) {
        const std::string stem = path.substr(folder.size(), path.size() - folder.size() - ext.size());
        // The same test planetParamsFromJson applies, so a stem returned here is accepted there; a
        // path with a further folder in it falls back to the archetype's name.
        if (plainName(stem))
            return stem;
    }
    return params->archetype->name;
}

ky::Json planetParamsToJson(const SystemEditorPlanet& planet)
{
    ky::Json out = ky::Json::makeObject();
    const PlanetBP* bp = planet.params.get();
    // Declared outside the branch because bp may point to it until the function returns. A planet
    // without params is thus written with a default PlanetBP's values.
    PlanetBP none;
    if (!bp)
        bp = &none;
    // Written as signed: seed bits 4294967295 go out as -1, which seedBits turns back into the
    // same bits.
    out.set("seed", ky::Json(double(int32_t(bp->random_seed))));
    out.set("radius", ky::Json(double(bp->radius)));
    // Undoes the mapping on reading, so 80 gives 50. A clamped input returns as the clamped value:
    // -20 was read as -18, held at 0, and goes out as about -7.14.
    out.set("heightRange", ky::Json(double((bp->height_range - 10.0f) / 140.0f * 100.0f)));
    out.set("waterHeight", ky::Json(double((bp->water_height / 1.5f + 0.5f) * 100.0f)));
    out.set("waterDepth", ky::Json(double(bp->water_depth * 100.0f)));
    out.set("temperature", ky::Json(double((bp->temperature + 1.5f) / 3.5f * 100.0f)));
    out.set("metalDensity", ky::Json(double(bp->metal_density * 100.0f)));
    out.set("metalClusters", ky::Json(double(bp->metal_clusters * 100.0f)));
    out.set("metalSpotLimit", ky::Json(double(bp->metal_spot_limit)));
    out.set("landingZonesPerArmy", ky::Json(double(planet.zoneSettings.perArmy)));
    out.set("landingZoneSize", ky::Json(double(planet.zoneSettings.size)));
    out.set("numArmies", ky::Json(double(planet.numArmies)));
    out.set("symmetryType", ky::Json(symmetryTypeToString(bp->symmetry_type)));
    out.set("symmetricalMetal", ky::Json(bp->symmetrical_metal));
    out.set("symmetricalStarts", ky::Json(bp->symmetrical_starts));
    // The base 4 logarithm undoes the power used on reading: 1 gives 50 and 4 gives 100. It needs
    // a height_scale above zero.
    out.set("biomeScale", ky::Json((std::log(double(bp->height_scale)) / std::log(4.0) + 1) * 50));
    out.set("biome", ky::Json(biomeName(planet.params.get())));
    ky::Json adjustments = ky::Json::makeArray();
    for (const HeightAdjustment& a : bp->heightAdjustments)
        adjustments.push_back(a.toJson());
    out.set("heightAdjustments", adjustments);
    out.set("shuffleLandingZones", ky::Json(bp->shuffleLandingZones));
    return out;
}

ky::Json planetEntryToJson(const SystemEditorPlanet& planet)
{
    ky::Json out = ky::Json::makeObject();
    const PlanetConfig* config = planet.config.get();
    const CelestialBody* body = planet.body;
    out.set("name", ky::Json(config ? config->name : std::string("place_holder_planet")));
    // The body's live value goes before the config's, so changes made in the editor are what gets
    // written; 10000 serves a planet that has neither.
    out.set("mass", ky::Json(double(body ? body->mWeight : config ? config->mass : 10000.0f)));
    const ky::Vec3<float> position = planet.getPosition();
    const ky::Vec3<float> velocity = body ? body->mVelocity : ky::Vec3<float>{0, 0, 0};
    out.set("position_x", ky::Json(double(position.x)));
    out.set("position_y", ky::Json(double(position.y)));
    out.set("velocity_x", ky::Json(double(velocity.x)));
    out.set("velocity_y", ky::Json(double(velocity.y)));
    // Goes out as a whole number, so 2.9 is written as 2.
    out.set("required_thrust_to_move",
            ky::Json(double(config ? toInt32(double(config->required_thrust_power)) : 0)));
    out.set("starting_planet", ky::Json(config && config->starting_planet));
    out.set("respawn", ky::Json(config && config->respawn));
    out.set("start_destroyed", ky::Json(config && config->start_destroyed));
    out.set("min_spawn_delay", ky::Json(double(config ? config->min_spawn_delay : 0.0f)));
    out.set("max_spawn_delay", ky::Json(double(config ? config->max_spawn_delay : 0.0f)));
    out.set("planet", planetParamsToJson(planet));
    if (planet.params)
        out.set("source", planet.params->source);
    return out;
}

ky::Json systemToJson(const SystemEditorWorld& world)
{
    ky::Json out = ky::Json::makeObject();
    out.set("name", ky::Json("System"));
    ky::Json specs = ky::Json::makeArray();
    // Keeps the order of world.planets, the order by which movePlanets matches its entries to
    // planets.
    for (const SystemEditorPlanet* planet : world.planets)
        specs.push_back(planetEntryToJson(*planet));
    out.set("planet_specs", specs);
    return out;
}

}  // namespace client
