/*
 * Builds a planet's archetype from JSON: its biomes, gas, atmosphere, lighting, water and extra
 * brushes. loadPlanetArchetype asks the library for the spec; parse first reads the biomes and
 * flags, then lets readGas, readAtmosphere and readLighting each fill their own members, and last
 * reads the water, the named specs and the brushes. A listed biome that fails to load is logged
 * and dropped, while an archetype without a path is refused with an exception. maxLayerCount works
 * on the finished biome list and the base biome.
 */
#include "planet/specs/PlanetArchetypeSpec.h"

#include <algorithm>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "planet/PlanetOps.h"
#include "planet/specs/SpecValues.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/render/Texture.h"

namespace {

using planet_specs::kFloatMax;

const char* const kLiquidShader = "planet_liquid_transparent";

ky::Color operator*(const ky::Color& a, const ky::Color& b)
{
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

// Scales alpha with the rest: {0.5, 0.5, 0.5, 1} times 2 is {1, 1, 1, 2}.
ky::Color operator*(const ky::Color& c, float s)
{
    return {c.r * s, c.g * s, c.b * s, c.a * s};
}

ky::Color readColor(const ky::Json& json, const char* key, const ky::Color& def)
{
    return ky::jsonToColor(json.get(key), def);
}

float readNumber(const ky::Json& json, const char* key, float def)
{
    return float(json.get(key).toNumber(double(def)));
}

// Every member of a "textures" object whose texture loads, set under the
// member's name; nothing in a headless program.
void setTextures(vorl::Material& material, const ky::Json& textures, vorl::SpecLib& lib)
{
    if (textures.type() != ky::Json::TYPE_Object)
        return;
    // A texture that does not load leaves its slot unset, and the others still go in.
    for (auto it = textures.object_begin(); it != textures.object_end(); ++it)
        if (ky::Ref<vorl::Texture> texture = loadSpecTexture(it->second, lib))
            material.setTexture(it->first, texture);
}

void readGas(PlanetArchetypeSpec& spec, const ky::Json& json, vorl::SpecLib& lib)
{
    ky::Json gas = json.get("gas_material");
    if (gas.type() != ky::Json::TYPE_Object)
        return;
    spec.gasMaterial = vorl::MaterialData::create(gas.get("shader").toString("null"));
    setTextures(spec.gasMaterial, gas.get("textures"), lib);
    ky::Json vectors = gas.get("vectors");
    if (vectors.type() == ky::Json::TYPE_Object)
        for (auto it = vectors.object_begin(); it != vectors.object_end(); ++it) {
            ky::Vec4<float> v = ky::jsonToVec4(it->second, {0, 0, 0, 0});
            spec.gasMaterial.setVector(it->first, {v.x, v.y, v.z, v.w});
        }
    // The colours stand beside "gas_material", not inside it, yet they are read only when that
    // object exists, because of the return above.
    ky::Json colors = json.get("gas_colors");
    for (uint64_t i = 0; i < colors.size(); ++i)
        spec.gasColors.push_back(ky::jsonToColor(colors.at(i), {0, 0, 0, 1}));
}

void readAtmosphere(PlanetArchetypeSpec& spec, const ky::Json& json)
{
    ky::Json a = json.get("atmosphere");
    if (a.type() != ky::Json::TYPE_Object) {
        spec.atmosphereColorHdr = spec.atmosphereColorLdr = {0, 0, 0, 1};
        spec.atmosphereDensity = 0;
        return;
    }
    float hdr = readNumber(a, "hdr_intensity", 1);
    float ldr = readNumber(a, "ldr_intensity", 1);
    ky::Color c = readColor(a, "color", {0, 0, 0, 1});
    // Only r, g and b take the intensity; the colour operator above would scale alpha too. With
    // hdr 4, {0.25, 0.5, 1, 1} becomes {1, 2, 4, 1}.
    spec.atmosphereColorHdr = {c.r * hdr, c.g * hdr, c.b * hdr, c.a};
    spec.atmosphereColorLdr = {c.r * ldr, c.g * ldr, c.b * ldr, c.a};
    spec.atmosphereDensity = readNumber(a, "density", 0);
}

// Colour products run over all four components, alpha included; each colour
// read defaults to the current value of the member it makes.
void readLighting(PlanetArchetypeSpec& s, const ky::Json& json)
{
    const ky::Color white{1, 1, 1, 1};
    const ky::Color grey169{169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1};
    const ky::Color grey128{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
    // Defaults go in before the JSON is looked at, for two reasons: the return on missing lighting
    // then leaves a full set, and the reads below use each member's present value as their
    // fallback.
    s.sunDiffuseHdr = s.sunDiffuseLdr = white;
    s.sunSpecularHdr = s.sunSpecularLdr = s.dayGroundHdr = s.dayGroundLdr = s.nightGroundHdr = s.nightGroundLdr =
        grey169;
    s.daySkyHdr = s.daySkyLdr = s.nightSkyHdr = s.nightSkyLdr = grey128;

    ky::Json lighting = json.get("lighting");
    if (lighting.type() != ky::Json::TYPE_Object)
        return;
    ky::Json sun = lighting.get("sun");
    if (sun.type() == ky::Json::TYPE_Object) {
        ky::Color h = readColor(sun, "hdr_intensity", white);
        ky::Color l = readColor(sun, "ldr_intensity", white);
        // The intensity is itself a colour, so it can tint: {2, 1, 1, 1} times diffuse {0.5, 0.5,
        // 0.5, 1} is {1, 0.5, 0.5, 1}. Without "diffuse" it still applies, to the white default.
        s.sunDiffuseHdr = h * readColor(sun, "diffuse", s.sunDiffuseHdr);
        s.sunDiffuseLdr = l * readColor(sun, "diffuse", s.sunDiffuseLdr);
        s.sunSpecularHdr = h * readColor(sun, "specular", s.sunSpecularHdr);
        s.sunSpecularLdr = l * readColor(sun, "specular", s.sunSpecularLdr);
    }
    ky::Json ambient = lighting.get("ambient");
    if (ambient.type() == ky::Json::TYPE_Object) {
        ky::Color h = readColor(ambient, "hdr_intensity", white);
        ky::Color l = readColor(ambient, "ldr_intensity", white);
        // Two factors stack: the ambient intensity colour, shared by day and night, then a number
        // for the day alone. HDR and LDR differ only in these factors, as both read the same sky
        // and ground keys.
        ky::Color dayH = h * readNumber(ambient, "day_intensity_hdr", 1);
        ky::Color dayL = l * readNumber(ambient, "day_intensity_ldr", 1);
        s.daySkyHdr = dayH * readColor(ambient, "day_sky", s.daySkyHdr);
        s.daySkyLdr = dayL * readColor(ambient, "day_sky", s.daySkyLdr);
        s.dayGroundHdr = dayH * readColor(ambient, "day_ground", s.dayGroundHdr);
        s.dayGroundLdr = dayL * readColor(ambient, "day_ground", s.dayGroundLdr);
        ky::Color nightH = h * readNumber(ambient, "night_intensity_hdr", 1);
        ky::Color nightL = l * readNumber(ambient, "night_intensity_ldr", 1);
        s.nightSkyHdr = nightH * readColor(ambient, "night_sky", s.nightSkyHdr);
        s.nightSkyLdr = nightL * readColor(ambient, "night_sky", s.nightSkyLdr);
        s.nightGroundHdr = nightH * readColor(ambient, "night_ground", s.nightGroundHdr);
        s.nightGroundLdr = nightL * readColor(ambient, "night_ground", s.nightGroundLdr);
    }
}

ArchetypeBrush readBrush(const ky::Json& e, vorl::SpecLib& lib)
{
    ArchetypeBrush b;
    b.proj = brushProjectionFromJson(e.get("proj"));
    b.op = brushOpFromJson(e.get("op"));
    b.position = ky::jsonToVec3(e.get("position"), {0, 0, 0});
    // A brush without "scale" gets 0 on each axis, whereas a child brush in BrushSpec gets 1.
    b.scale = ky::jsonToVec3(e.get("scale"), {0, 0, 0});
    // May be null; the brush is returned all the same, so its users have to test the pointer.
    b.brushSpec = specFromJson<BrushSpec>(lib, {}, e.get("brush_spec"), nullptr);
    b.fixedOrient = e.get("fixed_orient").toBool(false);
    b.rotation = readNumber(e, "rotation", 0);
    b.weight = ky::jsonToVec4(e.get("weight"), {0, 0, 0, 0});
    b.weightHard = e.get("weight_hard").toBool(false);
    b.weightScale = ky::jsonToVec3(e.get("weight_scale"), {1, 1, 1});
    b.planetSizeRange = ky::jsonToVec2(e.get("planet_size_range"), {0, kFloatMax});
    return b;
}

}  // namespace

PlanetArchetypeSpec::PlanetArchetypeSpec() = default;

PlanetArchetypeSpec::~PlanetArchetypeSpec() = default;

void PlanetArchetypeSpec::parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                                ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    // Comes before any member is set, so a refused archetype is left as it was constructed.
    if (path.empty())
        throw std::runtime_error("PlanetArchetypeSpecs must be named");
    specPath = path.toString();
    name = json.get("name").toString("null");
    ambientSound = json.get("ambient_sound").toString("null");
    // The member's present range is the fallback twice: here for a missing key, and below as the
    // second argument of the conversion back to integers.
    ky::Vec2<float> radii = ky::jsonToVec2(json.get("radius_range"), {float(radiusRange.x), float(radiusRange.y)});
    radiusRange = {planet_specs::truncateToInt32(radii.x, radiusRange.x),
                   planet_specs::truncateToInt32(radii.y, radiusRange.y)};

    // An entry whose biome did not load would leave the biome pass a point
    // without a biome: it is dropped here, and the planet builds from the rest.
    ky::Json biomeList = json.get("biomes");
    for (uint64_t i = 0; i < biomeList.size(); ++i) {
        ky::Json e = biomeList.at(i);
        if (e.type() != ky::Json::TYPE_Object)
            continue;
        ArchetypeBiome entry;
        std::string biomePath = e.get("spec").toString("null");
        entry.biome = loadSpec<TerrainBiomeSpec>(lib, biomePath, watcher);
        entry.temperature = ky::jsonToVec3(e.get("temperature"), {-1, 1, 0});
        entry.elevation = ky::jsonToVec3(e.get("elevation"), {-1, 1, 0});
        entry.waterDistance = ky::jsonToVec3(e.get("water_distance"), {-kFloatMax, kFloatMax, 0});
        if (!entry.biome) {
            // i counts the entries of the JSON list, not those kept in biomes, so the message
            // still names the right entry after earlier ones were dropped.
            KY_LOG(Error) << "CONTENT ERROR: " << specPath << ": biome " << i << " [" << biomePath
                          << "] did not load and is left out";
            continue;
        }
        biomes.push_back(entry);
    }
    // Only a path is accepted. A base biome that fails to load leaves a null pointer, so readers
    // have to test it as maxLayerCount does.
    ky::Json base = json.get("base_biome");
    if (base.type() == ky::Json::TYPE_String)
        baseBiome = loadSpec<TerrainBiomeSpec>(lib, base.toString(), watcher);

    // The flags fall back to their own present values, so the defaults of the class hold for
    // missing keys.
    ignoreHeightRange = json.get("ignore_height_range").toBool(ignoreHeightRange);
    enableFeatures = json.get("enable_features").toBool(enableFeatures);
    enableTerrain = json.get("enable_terrain").toBool(enableTerrain);
    poleConvergence = json.get("pole_convergence").toBool(poleConvergence);
    if (biomes.empty() && enableTerrain)
        KY_LOG(Error) << "CONTENT ERROR: " << specPath << ": no biome; the terrain gets none";

    readGas(*this, json, lib);
    readAtmosphere(*this, json);
    readLighting(*this, json);

    // waterMaterial is made in both cases, with the same shader when none is named, so hasWater
    // and not the material tells whether the planet has water.
    ky::Json water = json.get("water");
    hasWater = water.type() == ky::Json::TYPE_Object;
    if (hasWater) {
        waterMaterial = vorl::MaterialData::create(water.get("shader").toString(kLiquidShader));
        setTextures(waterMaterial, water.get("textures"), lib);
    } else {
        waterMaterial = vorl::MaterialData::create(kLiquidShader);
    }

    // A missing key keeps the text already in the member, whereas planetEffectSpec becomes the
    // text "null".
    craterBrush = json.get("crater_brush").toString(craterBrush.c_str());
    metalSpotSpec = json.get("metal_spot_spec").toString(metalSpotSpec.c_str());
    planetEffectSpec = json.get("planet_effect_spec").toString("null");
    enableLava = json.get("enable_lava").toBool(false);

    ky::Json brushList = json.get("brushes");
    if (brushList.type() == ky::Json::TYPE_Array) {
        // Cleared only when the JSON brings an array: a missing key keeps the brushes already
        // there, while an empty array removes them all.
        brushes.clear();
        for (uint64_t i = 0; i < brushList.size(); ++i)
            brushes.push_back(readBrush(brushList.at(i), lib));
    }
}

// The largest layer count of one biome plus that of the base biome: biomes of 3 and 7 layers over
// a base of 2 give 9.
uint32_t PlanetArchetypeSpec::maxLayerCount() const
{
    size_t most = 0;
    for (const ArchetypeBiome& b : biomes)
        if (b.biome)
            most = std::max(most, b.biome->layers.size());
    if (baseBiome)
        most += baseBiome->layers.size();
    // Caps the count where a plain cast would wrap round to a small number.
    return uint32_t(std::min<size_t>(most, UINT32_MAX));
}

const PlanetArchetypeSpec* loadPlanetArchetype(vorl::SpecLib& lib, const ky::Json& reference,
                                               ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return specFromJson<PlanetArchetypeSpec>(lib, {}, reference, watcher);
}
