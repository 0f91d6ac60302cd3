/*
 * Loads planet archetypes from JSON text and holds the parsed fields, the logged complaints and
 * the change notifications against expected values. Most tests pass their text to the fixture's
 * archetype(), which writes it under a fresh path, empties the log and loads it, so the log
 * afterwards speaks of that load. Biome, brush and texture files that an archetype refers to are
 * written beforehand, because loading follows the references. A library with a texture pool is
 * used where texture slots matter, the plain one elsewhere. The watcher test at the end settles
 * the disk and the task queue before it starts counting calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "PlanetTestContent.h"
#include "TexturedSpecFixture.h"
#include "ky/Json.h"
#include "planet/specs/DecalSpec.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/render/Texture.h"

namespace {

// The largest finite float, standing for an open bound: a biome entry without "water_distance"
// expects -kMax to kMax, a brush without "planet_size_range" expects 0 to kMax.
constexpr float kMax = 3.4028235e38f;
// Written as quotients of 8-bit values (169 / 255 is about 0.663) because EXPECT_EQ brings no
// tolerance of its own; a rounded decimal could miss the loader's result by a bit.
const ky::Color kGrey169{169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1};
const ky::Color kGrey128{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};

// Scales alpha along with the colour, as a lone intensity number does in the loader: kGrey169
// scaled by 2 has an alpha of 2, not 1.
ky::Color scaled(const ky::Color& c, float s)
{
    return {c.r * s, c.g * s, c.b * s, c.a * s};
}

struct PlanetArchetypeSpecTest : planet_test::TexturedSpecFixture {
    // Returns null when the load fails, so callers assert on the pointer before reading it. `from`
    // picks another library than the fixture's `lib`, such as the one with textures.
    const PlanetArchetypeSpec* archetype(const std::string& json, vorl::SpecLib* from = nullptr)
    {
        // A path is not reused within a test, since loading a known path again yields the same
        // object, as TheTestPlanetContent checks. gtest builds a new fixture for every test, so
        // the numbers restart: the first call writes a0.json, the second a1.json, and expected log
        // lines name these files.
        std::string path = "/qv/terrain/a" + std::to_string(n++) + ".json";
        write(path, json);
        // Cleared after the write and before the load, so that counts of log lines hold for this
        // archetype and not for an earlier one in the same test.
        log.lines.clear();
        return loadPlanetArchetype(from ? *from : *lib, ky::Json(path));
    }
    int n = 0;
};

TEST_F(PlanetArchetypeSpecTest, TheTestPlanetContent)
{
    planet_test::PlanetTestContent content;
    content.writeTo(*this);
    const PlanetArchetypeSpec* a = loadPlanetArchetype(*lib, ky::Json(content.archetypePath));
    ASSERT_TRUE(a) << log.all();
    EXPECT_EQ(a->specPath, content.archetypePath);
    EXPECT_EQ(a->name, "test planet");
    ASSERT_EQ(a->biomes.size(), 1u);
    const TerrainBiomeSpec* biome = a->biomes[0].biome;
    ASSERT_TRUE(biome);
    EXPECT_EQ(biome->specPath, content.biomePath);
    ASSERT_EQ(biome->layers.size(), 1u);
    EXPECT_EQ(biome->layers[0].noise.size(), 1u);
    EXPECT_EQ(a->biomes[0].elevation, (ky::Vec3<float>{-1, 1, 1}));
    EXPECT_TRUE(a->hasWater);
    EXPECT_EQ(a->waterMaterial->shaderName(), "planet_liquid_transparent");
    EXPECT_TRUE(a->enableTerrain && a->enableFeatures);
    EXPECT_EQ(a->maxLayerCount(), 1u);
    ky::Json config = ky::Json::parse(content.configJson(240, 8, 42));
    // Compares pointers: the path taken from a configuration's "archetype" key must lead to the
    // object loaded above, not to a second copy.
    EXPECT_EQ(loadPlanetArchetype(*lib, config.get("archetype")), a);
    EXPECT_EQ(config.get("radius").toNumber(), 240.0);
    EXPECT_FALSE(log.contains(" ERROR ")) << log.all();

    planet_test::PlanetTestContent dry;
    dry.water = false;
    // The dry planet needs a path of its own, because the library already holds an archetype with
    // water under the first one.
    dry.archetypePath = "/qv/terrain/dry_planet.json";
    dry.writeTo(*this);
    const PlanetArchetypeSpec* d = loadPlanetArchetype(*lib, ky::Json(dry.archetypePath));
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->hasWater);
}

// Three archetypes in turn: one with nearly nothing set, one with the plain keys set to unusual
// but usable values, and one whose keys have the wrong types.
TEST_F(PlanetArchetypeSpecTest, Defaults)
{
    // Terrain is switched off because an archetype with terrain and no biome logs an error, which
    // would spoil the empty-log check further down.
    const PlanetArchetypeSpec* a = archetype(R"({"enable_terrain": false})");
    ASSERT_TRUE(a) << log.all();
    // A missing text reads as the four letters "null", not as an empty string, so code that tests
    // for an absent name or sound has to compare with that word.
    EXPECT_EQ(a->name, "null");
    EXPECT_EQ(a->ambientSound, "null");
    EXPECT_EQ(a->radiusRange, (ky::Vec2<int32_t>{100, 1300}));
    EXPECT_FALSE(a->baseBiome);
    EXPECT_FALSE(a->poleConvergence || a->ignoreHeightRange || a->hasWater || a->enableLava || a->enableTerrain);
    EXPECT_TRUE(a->enableFeatures);
    EXPECT_TRUE(a->biomes.empty() && a->brushes.empty() && a->gasColors.empty());
    EXPECT_FALSE(a->gasMaterial);
    EXPECT_EQ(a->atmosphereColorHdr, (ky::Color{0, 0, 0, 1}));
    EXPECT_EQ(a->atmosphereColorLdr, (ky::Color{0, 0, 0, 1}));
    EXPECT_EQ(a->atmosphereDensity, 0.0f);
    EXPECT_EQ(a->sunDiffuseHdr, (ky::Color{1, 1, 1, 1}));
    EXPECT_EQ(a->sunDiffuseLdr, (ky::Color{1, 1, 1, 1}));
    for (const ky::Color* c : {&a->sunSpecularHdr, &a->sunSpecularLdr, &a->dayGroundHdr, &a->dayGroundLdr,
                               &a->nightGroundHdr, &a->nightGroundLdr})
        EXPECT_EQ(*c, kGrey169);
    for (const ky::Color* c : {&a->daySkyHdr, &a->daySkyLdr, &a->nightSkyHdr, &a->nightSkyLdr})
        EXPECT_EQ(*c, kGrey128);
    EXPECT_EQ(a->craterBrush, "/qv/terrain/moon/brushes/crater_01.json");
    EXPECT_EQ(a->metalSpotSpec, "/qv/effects/features/metal_splat_02.json");
    EXPECT_EQ(a->planetEffectSpec, "null");
    // The water material exists even though hasWater is false above; the flag, not the pointer,
    // tells whether the planet has water.
    ASSERT_TRUE(a->waterMaterial);
    EXPECT_EQ(a->waterMaterial->shaderName(), "planet_liquid_transparent");
    EXPECT_EQ(a->maxLayerCount(), 0u);
    // A gas planet without biomes is not a content error.
    EXPECT_TRUE(log.lines.empty()) << log.all();

    const PlanetArchetypeSpec* s = archetype(R"({"name": "moon", "ambient_sound": 3, "radius_range": [150.7, 900.2],
        "pole_convergence": true, "ignore_height_range": 1, "enable_features": false, "enable_lava": true,
        "crater_brush": "/qv/c.json", "metal_spot_spec": "/qv/m.json", "planet_effect_spec": "/qv/e.json",
        "water": {}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "moon");
    // The number 3 becomes the text "3". In the next check the radii lose their fractions, 150.7
    // to 150 and 900.2 to 900, and "ignore_height_range": 1 counts as true.
    EXPECT_EQ(s->ambientSound, "3");
    EXPECT_EQ(s->radiusRange, (ky::Vec2<int32_t>{150, 900}));
    EXPECT_TRUE(s->poleConvergence && s->ignoreHeightRange && s->enableLava && s->enableTerrain && s->hasWater);
    EXPECT_FALSE(s->enableFeatures);
    EXPECT_EQ(s->craterBrush, "/qv/c.json");
    EXPECT_EQ(s->metalSpotSpec, "/qv/m.json");
    EXPECT_EQ(s->planetEffectSpec, "/qv/e.json");
    // The empty "water" object is enough to turn water on, and its missing shader name falls back
    // to the same default as an absent object.
    EXPECT_EQ(s->waterMaterial->shaderName(), "planet_liquid_transparent");
    // Terrain without a biome: the builder gets an empty list, said once.
    EXPECT_EQ(log.count(" ERROR CONTENT ERROR: /qv/terrain/a1.json: no biome"), 1) << log.all();

    // Keys of the wrong type read as missing.
    const PlanetArchetypeSpec* w = archetype(R"({"radius_range": "wide", "biomes": {"spec": "x"}, "brushes": 4,
        "water": [1], "atmosphere": 2, "lighting": "bright", "gas_material": "gas", "gas_colors": [1, 2],
        "enable_terrain": false})");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->radiusRange, (ky::Vec2<int32_t>{100, 1300}));
    EXPECT_TRUE(w->biomes.empty() && w->brushes.empty() && w->gasColors.empty());
    // An array is not an object, so "water": [1] leaves water off where {} turned it on above; the
    // text given as gas material likewise makes no material.
    EXPECT_FALSE(w->hasWater || w->gasMaterial);
    EXPECT_EQ(w->sunDiffuseHdr, (ky::Color{1, 1, 1, 1}));
}

TEST_F(PlanetArchetypeSpecTest, BiomeEntries)
{
    // The layer counts 2, 5 and 3 differ so that maxLayerCount() can be told from other sums: the
    // largest listed biome plus the base gives 5 + 3 = 8, while adding up all three would give 10.
    write("/qv/terrain/biomes/two.json", R"({"layers": [{}, {}]})");
    write("/qv/terrain/biomes/five.json", R"({"layers": [{}, {}, {}, {}, {}]})");
    write("/qv/terrain/biomes/three.json", R"({"layers": [{}, {}, {}]})");
    const PlanetArchetypeSpec* a = archetype(R"({"biomes": [
        "/qv/terrain/biomes/two.json",
        {"spec": "/qv/terrain/biomes/two.json", "temperature": [0, 0.5]},
        {"spec": "/qv/terrain/biomes/missing.json", "temperature": [0, 1, 1]},
        {"temperature": 1},
        {"spec": "/qv/terrain/biomes/five.json", "elevation": 0.25, "water_distance": [-3, 3, 2]}],
        "base_biome": "/qv/terrain/biomes/three.json"})");
    ASSERT_TRUE(a) << log.all();
    // The string is skipped; the entries whose biome does not load (a
    // missing file, no "spec" at all) are dropped with one line each.
    ASSERT_EQ(a->biomes.size(), 2u);
    EXPECT_EQ(a->biomes[0].biome->specPath, "/qv/terrain/biomes/two.json");
    // A two-number array fills the first two components and leaves the third at 0: [0, 0.5]
    // becomes {0, 0.5, 0}.
    EXPECT_EQ(a->biomes[0].temperature, (ky::Vec3<float>{0, 0.5f, 0}));
    // The default range carries 0 as its third component, so an entry that wants another value
    // there has to write three numbers, as the test planet does.
    EXPECT_EQ(a->biomes[0].elevation, (ky::Vec3<float>{-1, 1, 0}));
    EXPECT_EQ(a->biomes[0].waterDistance, (ky::Vec3<float>{-kMax, kMax, 0}));
    EXPECT_EQ(a->biomes[1].biome->specPath, "/qv/terrain/biomes/five.json");
    // A lone number fills all three components, so 0.25 gives a range that starts and ends at
    // 0.25.
    EXPECT_EQ(a->biomes[1].elevation, (ky::Vec3<float>{0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(a->biomes[1].waterDistance, (ky::Vec3<float>{-3, 3, 2}));
    EXPECT_EQ(log.count("CONTENT ERROR: /qv/terrain/a0.json: biome 2 [/qv/terrain/biomes/missing.json] did not load"),
              1)
        << log.all();
    // The index in the message is the position in the JSON array, skipped string included: the
    // entry without "spec" is number 3 although just one biome was kept before it. Its missing
    // path prints as null.
    EXPECT_EQ(log.count("CONTENT ERROR: /qv/terrain/a0.json: biome 3 [null] did not load"), 1) << log.all();
    ASSERT_TRUE(a->baseBiome);
    EXPECT_EQ(a->baseBiome->specPath, "/qv/terrain/biomes/three.json");
    EXPECT_EQ(a->maxLayerCount(), 8u);  // 5 of the largest biome, 3 of the base

    // Every entry failing leaves an empty list; the archetype still loads.
    const PlanetArchetypeSpec* none = archetype(R"({"biomes": [{"spec": "/qv/terrain/biomes/missing.json"}],
        "base_biome": ["/qv/terrain/biomes/three.json"]})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->biomes.empty());
    // The base biome is given by a path as text; the same path inside an array gives none.
    EXPECT_FALSE(none->baseBiome);
    EXPECT_TRUE(log.contains("no biome")) << log.all();
}

// Unlike biome entries, brush entries are kept whatever they hold: four entries give four brushes,
// even where one is a bare string or names no spec. Code that walks the list must expect a null
// brushSpec.
TEST_F(PlanetArchetypeSpecTest, Brushes)
{
    write("/qv/terrain/brushes/peak.json", "{}");
    const PlanetArchetypeSpec* a = archetype(R"({"brushes": [{},
        {"brush_spec": "/qv/terrain/brushes/peak.json", "proj": "BP_Bend", "op": "BO_Subtract", "position": [0, 0, 1],
         "scale": 2, "fixed_orient": true, "rotation": 30, "weight": [1, 0, 0, 0], "weight_hard": true,
         "weight_scale": [2, 2, 2], "planet_size_range": [200, 400]},
        "text", {"brush_spec": {"mergeable": true}, "proj": "bp_bend"}], "enable_terrain": false})");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->brushes.size(), 4u);
    // Entry 0 is an empty object and entry 2 a string; both must read as the same set of defaults.
    for (size_t i : {size_t(0), size_t(2)}) {
        const ArchetypeBrush& b = a->brushes[i];
        EXPECT_FALSE(b.brushSpec) << i;
        // The default scale is zero while the default weightScale further down is one, so the two
        // cannot share a fallback.
        EXPECT_EQ(b.scale, (ky::Vec3<float>{0, 0, 0})) << i;
        EXPECT_EQ(b.position, (ky::Vec3<float>{0, 0, 0})) << i;
        EXPECT_EQ(b.proj, BP_Terrain) << i;
        EXPECT_EQ(b.op, BO_Add) << i;
        EXPECT_FALSE(b.fixedOrient || b.weightHard) << i;
        EXPECT_EQ(b.rotation, 0.0f) << i;
        EXPECT_EQ(b.weight, (ky::Vec4<float>{0, 0, 0, 0})) << i;
        EXPECT_EQ(b.weightScale, (ky::Vec3<float>{1, 1, 1})) << i;
        EXPECT_EQ(b.planetSizeRange, (ky::Vec2<float>{0, kMax})) << i;
    }
    const ArchetypeBrush& p = a->brushes[1];
    // Compares pointers: loading the brush path again gives the spec that the archetype already
    // holds.
    EXPECT_EQ(p.brushSpec, loadSpec<BrushSpec>(*lib, "/qv/terrain/brushes/peak.json", nullptr));
    EXPECT_EQ(p.proj, BP_Bend);
    EXPECT_EQ(p.op, BO_Subtract);
    EXPECT_EQ(p.position, (ky::Vec3<float>{0, 0, 1}));
    EXPECT_EQ(p.scale, (ky::Vec3<float>{2, 2, 2}));
    EXPECT_TRUE(p.fixedOrient && p.weightHard);
    EXPECT_EQ(p.rotation, 30.0f);
    EXPECT_EQ(p.weight, (ky::Vec4<float>{1, 0, 0, 0}));
    EXPECT_EQ(p.weightScale, (ky::Vec3<float>{2, 2, 2}));
    EXPECT_EQ(p.planetSizeRange, (ky::Vec2<float>{200, 400}));
    // Archetype brushes may be written inline.
    ASSERT_TRUE(a->brushes[3].brushSpec);
    EXPECT_TRUE(a->brushes[3].brushSpec->mergeable);
    // Projection names are matched with their case: "bp_bend" is not BP_Bend and falls back to the
    // default BP_Terrain without failing the entry.
    EXPECT_EQ(a->brushes[3].proj, BP_Terrain);
}

TEST_F(PlanetArchetypeSpecTest, AtmosphereAndLighting)
{
    const PlanetArchetypeSpec* a = archetype(R"({"enable_terrain": false,
        "atmosphere": {"color": [0.2, 0.4, 0.6, 0.5], "hdr_intensity": 3, "density": 0.7},
        "lighting": {"sun": {"hdr_intensity": 2}}})");
    ASSERT_TRUE(a);
    // The atmosphere's intensity multiplies red, green and blue and leaves alpha at 0.5, unlike
    // the sun's below. The products stay written out so that they round as single-precision
    // multiplication does.
    EXPECT_EQ(a->atmosphereColorHdr, (ky::Color{0.2f * 3, 0.4f * 3, 0.6f * 3, 0.5f}));
    EXPECT_EQ(a->atmosphereColorLdr, (ky::Color{0.2f, 0.4f, 0.6f, 0.5f}));
    EXPECT_EQ(a->atmosphereDensity, 0.7f);
    // A lone number is grey in all four components: alpha doubles too.
    EXPECT_EQ(a->sunDiffuseHdr, (ky::Color{2, 2, 2, 2}));
    EXPECT_EQ(a->sunSpecularHdr, scaled(kGrey169, 2));
    // "hdr_intensity" touches the HDR pair alone; the LDR colours keep their defaults.
    EXPECT_EQ(a->sunDiffuseLdr, (ky::Color{1, 1, 1, 1}));
    EXPECT_EQ(a->sunSpecularLdr, kGrey169);
    EXPECT_EQ(a->daySkyHdr, kGrey128);

    const PlanetArchetypeSpec* b = archetype(R"({"enable_terrain": false, "lighting": {
        "sun": {"diffuse": [1, 0.5, 0.25, 1], "ldr_intensity": [0.5, 1, 1, 1], "specular": 0.5},
        "ambient": {"day_intensity_hdr": 0.5, "day_sky": [1, 0, 0, 1], "ldr_intensity": 2,
                    "night_intensity_ldr": 0.25, "night_ground": [0, 1, 0, 1]}}})");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->sunDiffuseHdr, (ky::Color{1, 0.5f, 0.25f, 1}));
    // An intensity may be a colour too and then multiplies component by component: {1, 0.5, 0.25,
    // 1} times {0.5, 1, 1, 1} is {0.5, 0.5, 0.25, 1}.
    EXPECT_EQ(b->sunDiffuseLdr, (ky::Color{0.5f, 0.5f, 0.25f, 1}));
    EXPECT_EQ(b->sunSpecularHdr, (ky::Color{0.5f, 0.5f, 0.5f, 0.5f}));
    // "day_intensity_hdr" scales the day's sky and ground, alpha included: {1, 0, 0, 1} times 0.5
    // is {0.5, 0, 0, 0.5}.
    EXPECT_EQ(b->daySkyHdr, (ky::Color{0.5f, 0, 0, 0.5f}));
    EXPECT_EQ(b->dayGroundHdr, scaled(kGrey169, 0.5f));
    EXPECT_EQ(b->daySkyLdr, (ky::Color{2, 0, 0, 2}));
    EXPECT_EQ(b->dayGroundLdr, scaled(kGrey169, 2));
    // No HDR factor is given for the night, so its sky stays at the default grey and its ground at
    // the colour in the file.
    EXPECT_EQ(b->nightSkyHdr, kGrey128);
    EXPECT_EQ(b->nightGroundHdr, (ky::Color{0, 1, 0, 1}));
    // Two factors multiply here, the ambient "ldr_intensity" 2 and the "night_intensity_ldr" 0.25,
    // which makes 0.5. The day colours above have the first factor alone and are doubled.
    EXPECT_EQ(b->nightSkyLdr, scaled(kGrey128, 0.5f));
    EXPECT_EQ(b->nightGroundLdr, (ky::Color{0, 0.5f, 0, 0.5f}));
}

TEST_F(PlanetArchetypeSpecTest, GasAndWaterMaterials)
{
    // These two files exist; "missing.vexa" in the JSON is left unwritten on purpose, to show that
    // a texture that cannot be loaded costs its slot and not the material.
    writeTexture("/qv/terrain/t/gas.vexa");
    writeTexture("/qv/terrain/t/ripples.vexa");
    const std::string json = R"({"enable_terrain": false,
        "gas_material": {"shader": "gas_giant", "textures": {"GasTexture": "/qv/terrain/t/gas.vexa",
            "Missing": "/qv/terrain/t/missing.vexa", "Number": 4, "Empty": ""},
            "vectors": {"Bands": [1, 2, 3, 4], "Tint": 0.5, "Bad": "x"}},
        "gas_colors": [[1, 0, 0, 1], 0.5, "red"],
        "water": {"shader": "ocean", "textures": {"Ripples": "/qv/terrain/t/ripples.vexa"}}})";
    const PlanetArchetypeSpec* a = archetype(json, textured.get());
    ASSERT_TRUE(a) << log.all();
    ASSERT_TRUE(a->gasMaterial);
    EXPECT_EQ(a->gasMaterial->shaderName(), "gas_giant");
    const vorl::MaterialParameters& gas = a->gasMaterial->parameters();
    // GasTexture is the one slot that gets set: the absent file and the number 4 leave no entry
    // behind, not even a null one.
    ASSERT_EQ(gas.textures.size(), 1u);
    EXPECT_EQ(gas.textures.at("GasTexture"), texturePool->getTexture("/qv/terrain/t/gas.vexa"));
    EXPECT_EQ(gas.vectors.at("Bands"), (vorl::MaterialVector{1, 2, 3, 4}));
    EXPECT_EQ(gas.vectors.at("Tint"), (vorl::MaterialVector{0.5f, 0.5f, 0.5f, 0.5f}));
    // A vector that cannot be read keeps its key with zeros, whereas a bad texture loses its slot.
    // The headless load below therefore still counts three vectors.
    EXPECT_EQ(gas.vectors.at("Bad"), (vorl::MaterialVector{0, 0, 0, 0}));
    // The unreadable colour "red" becomes opaque black instead of being dropped, so later colours
    // would keep their positions in the list.
    std::vector<ky::Color> colors = {{1, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 1}};
    EXPECT_EQ(a->gasColors, colors);
    EXPECT_TRUE(a->hasWater);
    EXPECT_EQ(a->waterMaterial->shaderName(), "ocean");
    EXPECT_EQ(a->waterMaterial->parameters().textures.at("Ripples"),
              texturePool->getTexture("/qv/terrain/t/ripples.vexa"));

    // Headless: the same spec sets no texture.
    const PlanetArchetypeSpec* h = archetype(json);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->gasMaterial->parameters().textures.empty());
    EXPECT_TRUE(h->waterMaterial->parameters().textures.empty());
    EXPECT_EQ(h->gasMaterial->parameters().vectors.size(), 3u);

    const PlanetArchetypeSpec* noGas = archetype(R"({"enable_terrain": false, "gas_colors": [[1, 0, 0, 1]],
        "gas_material": {}})");
    ASSERT_TRUE(noGas);
    // An empty "gas_material" object still makes a material, whose shader name is the text "null".
    EXPECT_EQ(noGas->gasMaterial->shaderName(), "null");
    EXPECT_EQ(noGas->gasColors.size(), 1u);
    const PlanetArchetypeSpec* colorsOnly = archetype(R"({"enable_terrain": false, "gas_colors": [[1, 0, 0, 1]]})");
    ASSERT_TRUE(colorsOnly);
    // Gas colours are taken over only together with a gas material; the same list without one is
    // ignored.
    EXPECT_TRUE(colorsOnly->gasColors.empty());
}

// References that must give no archetype: an inline object, a number, a path without a file, and
// null. Brushes may be written inline, archetypes may not.
TEST_F(PlanetArchetypeSpecTest, AnArchetypeIsNamedByPath)
{
    // `logged` is a piece of text the log must contain after the failed load; where it is empty,
    // the log is not looked at.
    struct Case {
        const char* reference;
        const char* logged;
    };
    const Case cases[] = {
        {R"({"name": "inline"})", "PlanetArchetypeSpecs must be named"},
        {"5", "PlanetArchetypeSpecs must be named"},
        {R"("/qv/terrain/missing.json")", "/qv/terrain/missing.json"},
        {R"("")", ""},
        {"null", ""},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        EXPECT_FALSE(loadPlanetArchetype(*lib, ky::Json::parse(c.reference))) << c.reference;
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.reference << log.all();
        }
    }
    // Called directly without a path, parse() throws, where loadPlanetArchetype() above reports
    // the unnamed spec in the log and returns null.
    PlanetArchetypeSpec direct;
    EXPECT_THROW(direct.parse({}, ky::Json::parse("{}"), *lib, nullptr), std::runtime_error);
}

TEST_F(PlanetArchetypeSpecTest, BaseSpecInheritance)
{
    write("/qv/terrain/biomes/a.json", R"({"name": "a"})");
    write("/qv/terrain/biomes/b.json", R"({"name": "b"})");
    write("/qv/terrain/base.json", R"({"name": "base", "biomes": [{"spec": "/qv/terrain/biomes/a.json"},
        {"spec": "/qv/terrain/biomes/a.json"}], "water": {"shader": "lava_sea"},
        "lighting": {"sun": {"hdr_intensity": 2}, "ambient": {"day_intensity_hdr": 0.5}}})");
    // The base lists biome a twice and this file lists b once, so a result of one biome named b
    // rules out both appending and replacing entry by entry.
    const PlanetArchetypeSpec* a = archetype(R"({"base_spec": "/qv/terrain/base.json",
        "biomes": [{"spec": "/qv/terrain/biomes/b.json"}], "lighting": {"ambient": {"day_sky": [1, 1, 1, 1]}}})");
    ASSERT_TRUE(a) << log.all();
    EXPECT_EQ(a->name, "base");
    // Arrays replace the base's whole; objects merge key by key.
    ASSERT_EQ(a->biomes.size(), 1u);
    EXPECT_EQ(a->biomes[0].biome->name, "b");
    EXPECT_TRUE(a->hasWater);
    EXPECT_EQ(a->waterMaterial->shaderName(), "lava_sea");
    // The sun's factor 2 comes from the base although this file has a "lighting" object too. The
    // day sky then mixes both files: white from here times the base's 0.5.
    EXPECT_EQ(a->sunDiffuseHdr, (ky::Color{2, 2, 2, 2}));
    EXPECT_EQ(a->daySkyHdr, (ky::Color{0.5f, 0.5f, 0.5f, 0.5f}));
}

// Exists to pass true to the SpecFixture constructor, which a TEST_F cannot do itself because
// gtest default-constructs its fixture.
struct ArchetypeWatchTest : spec_test::SpecFixture {
    ArchetypeWatchTest() : SpecFixture(true) {}
};

// The archetype hands its watcher to its biomes, and they to their layers:
// a change two levels down reaches the archetype's watcher.
TEST_F(ArchetypeWatchTest, NestedBiomeFilesCarryTheArchetypesWatcher)
{
    planet_test::PlanetTestContent content;
    // The text is spliced in behind the biome's existing members, hence the leading comma.
    content.biomeMembers = R"(, "decals": ["/qv/terrain/test_planet/decal.json"])";
    content.writeTo(*this);
    write("/qv/terrain/test_planet/decal.json", R"({"material_spec": {}})");
    // Done before the watcher exists, so that whatever these steps set off for the files just
    // written cannot reach the counter.
    for (int i = 0; i < 3; ++i)
        disk->update(0.004f);
    pool.run();
    std::atomic<int> calls{0};
    ky::Ref<vorl::ChangeWatcher> watcher = new vorl::ChangeWatcher([&] { ++calls; }, pool);
    ASSERT_TRUE(loadPlanetArchetype(*lib, ky::Json(content.archetypePath), watcher));
    change("/qv/terrain/test_planet/decal.json", R"({"material_spec": {}, "count": 3})");
    // One changed file gives exactly one call, even though the watcher was handed through
    // archetype, biome and decal.
    EXPECT_EQ(calls, 1);
    // Loaded again instead of reusing an earlier pointer, to show that the changed decal is what
    // the next load sees.
    const PlanetArchetypeSpec* reloaded = loadPlanetArchetype(*lib, ky::Json(content.archetypePath));
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(reloaded->biomes.size(), 1u);
    ASSERT_EQ(reloaded->biomes[0].biome->decals.size(), 1u);
    // The decal had no "count" at first; the lone 3 of the changed file sets the minimum.
    EXPECT_EQ(reloaded->biomes[0].biome->decals[0]->countMin, 3);
}

}  // namespace
