/*
 * Writes terrain biome JSON to the fixture's disk, loads it through a spec library and checks the
 * resulting spec, including what wrong or missing members turn into. The tests cover defaults,
 * inline and file-based layer lists, the shader and textures chosen for the material, and layer
 * lookup that runs on into a base biome. They load through a shared helper that numbers its files,
 * so documents within a test never share a path. The last test uses another fixture and a fixed
 * path, because it rewrites a layer file and loads the same biome twice.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "TexturedSpecFixture.h"
#include "ky/Json.h"
#include "planet/specs/BrushBiomeSpec.h"
#include "planet/specs/DecalSpec.h"
#include "planet/specs/FeatureBiomeSpec.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/render/Texture.h"

namespace {

struct TerrainBiomeSpecTest : planet_test::TexturedSpecFixture {
    // Loads through the headless `lib` unless `from` names another library. The log is emptied
    // after the write, so it then holds only what the load itself reports.
    TerrainBiomeSpec* biome(const std::string& json, vorl::SpecLib* from = nullptr)
    {
        std::string path = "/qv/terrain/biomes/b" + std::to_string(n++) + ".json";
        write(path, json);
        log.lines.clear();
        return loadSpec<TerrainBiomeSpec>(from ? *from : *lib, path, nullptr);
    }
    // Starts at 0 for each test, since gtest builds a new fixture every time; the first biome of a
    // test is therefore b0.json.
    int n = 0;
};

std::vector<std::string> names(const auto& layers)
{
    std::vector<std::string> out;
    for (const auto* l : layers)
        out.push_back(l->name);
    return out;
}

TEST_F(TerrainBiomeSpecTest, DefaultsAndLayers)
{
    TerrainBiomeSpec* d = biome("{}");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->specPath, "/qv/terrain/biomes/b0.json");
    // A missing name reads as the text "null", not as an empty string.
    EXPECT_EQ(d->name, "null");
    EXPECT_TRUE(d->layers.empty() && d->brushes.empty() && d->decals.empty() && d->features.empty());
    EXPECT_EQ(d->color, (ky::Color{0, 0, 0, 1}));
    EXPECT_FALSE(d->baseTexture || d->normalTexture || d->materialTexture);
    ASSERT_TRUE(d->material);
    EXPECT_EQ(d->material->shaderName(), "vertex_lit");
    EXPECT_TRUE(d->material->parameters().textures.empty());

    // A value of the wrong type counts as an empty list and does not make the load fail.
    for (const char* layers : {R"({"layers": {}})", R"({"layers": "x"})", R"({"layers": []})"}) {
        TerrainBiomeSpec* b = biome(layers);
        ASSERT_TRUE(b);
        EXPECT_TRUE(b->layers.empty()) << layers;
    }
    // The 4 is no object but still yields a layer with default values, so layer indices match
    // positions in the JSON array. The three-number colour gets alpha 1.
    TerrainBiomeSpec* b = biome(R"({"name": "moss", "color": [0.1, 0.2, 0.3], "layers": [
        {"noise": {"type": "grid"}}, {"disable": true}, 4]})");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name, "moss");
    EXPECT_EQ(b->color, (ky::Color{0.1f, 0.2f, 0.3f, 1}));
    ASSERT_EQ(b->layers.size(), 3u);
    EXPECT_EQ(b->layers[0].noise[0].type, NoiseType::Grid);
    EXPECT_TRUE(b->layers[1].disable);
    EXPECT_FALSE(b->layers[2].disable);
    EXPECT_EQ(b->layers[2].noise.size(), 1u);
}

TEST_F(TerrainBiomeSpecTest, LayerListsAndTheirOrder)
{
    write("/qv/terrain/layers/high.json", R"({"name": "high", "order": 5})");
    write("/qv/terrain/layers/feature.json", R"({"name": "file feature"})");
    // "none" gives no order and ends up behind order 1.
    TerrainBiomeSpec* b = biome(R"({
        "brushes": [{"name": "one", "order": 1}, "/qv/terrain/layers/high.json", null,
                    "/qv/terrain/layers/missing.json", {"name": "three", "order": 3},
                    {"name": "three again", "order": 3}, {"name": "none"}],
        "decals": [{"name": "d1", "order": 1, "material_spec": {}}, {"name": "d9", "order": 9, "material_spec": {}}],
        "features": [{"name": "z", "order": 1}, "/qv/terrain/layers/feature.json", {"name": "a", "order": 7}]})");
    ASSERT_TRUE(b);
    // Descending order; equal orders keep their file order; null and the
    // path that does not load add nothing.
    EXPECT_EQ(names(b->brushes), (std::vector<std::string>{"high", "three", "three again", "one", "none"}));
    EXPECT_EQ(names(b->decals), (std::vector<std::string>{"d9", "d1"}));
    // Sorting as for brushes would put "a" (7) before "z" (1).
    EXPECT_EQ(names(b->features), (std::vector<std::string>{"z", "file feature", "a"}));  // not sorted
    // Compares pointers: a layer named by path is the library's shared object, the same one a
    // direct load returns, so it must not be treated as the biome's private copy.
    EXPECT_EQ(b->brushes[0], loadSpec<BrushBiomeSpec>(*lib, "/qv/terrain/layers/high.json", nullptr));

    // The decals path names an existing file, yet a bare string is not taken as a list of one.
    TerrainBiomeSpec* wrong = biome(R"({"brushes": {"a": 1}, "decals": "/qv/terrain/layers/high.json",
        "features": 3})");
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(wrong->brushes.empty() && wrong->decals.empty() && wrong->features.empty());
}

TEST_F(TerrainBiomeSpecTest, Material)
{
    writeTexture("/qv/terrain/t/base.vexa");
    writeTexture("/qv/terrain/t/normal.vexa");
    writeTexture("/qv/terrain/t/material.vexa");
    struct Case {
        const char* members;
        const char* shader;
        // Compared in the order the material's parameters yield them, so a new row must list its
        // names alphabetically like these.
        std::vector<std::string> textures;
    };
    // Without a shader name the loaded textures decide: no base gives vertex_lit, base alone or
    // with material gives textured, base with normal gives textured_normal, all three give planet.
    // Textures the choice does not use are left out, as the material texture is under textured. A
    // named shader wins and takes whichever textures loaded. A missing file or a value of the
    // wrong type counts as absent.
    const Case cases[] = {
        {"", "vertex_lit", {}},
        {R"("base_texture": "/qv/terrain/t/base.vexa", "normal_texture": "/qv/terrain/t/normal.vexa",
            "material_texture": "/qv/terrain/t/material.vexa")",
         "planet", {"DiffuseTexture", "MaterialTexture", "NormalTexture"}},
        {R"("base_texture": "/qv/terrain/t/base.vexa", "normal_texture": "/qv/terrain/t/normal.vexa")",
         "textured_normal", {"DiffuseTexture", "NormalTexture"}},
        {R"("base_texture": "/qv/terrain/t/base.vexa", "material_texture": "/qv/terrain/t/material.vexa")",
         "textured", {"DiffuseTexture"}},
        {R"("normal_texture": "/qv/terrain/t/normal.vexa", "material_texture": "/qv/terrain/t/material.vexa")",
         "vertex_lit", {}},
        {R"("base_texture": "/qv/terrain/t/missing.vexa")", "vertex_lit", {}},
        {R"("base_texture": 5, "normal_texture": "")", "vertex_lit", {}},
        {R"("shader": "cliff", "base_texture": "/qv/terrain/t/base.vexa", "normal_texture": "/qv/terrain/t/normal.vexa",
            "material_texture": "/qv/terrain/t/material.vexa")",
         "cliff", {"DiffuseTexture", "MaterialTexture", "NormalTexture"}},
        {R"("shader": "cliff", "material_texture": "/qv/terrain/t/material.vexa")", "cliff", {"MaterialTexture"}},
        {R"("shader": "cliff")", "cliff", {}},
        {R"("shader": 7, "base_texture": "/qv/terrain/t/base.vexa")", "textured", {"DiffuseTexture"}},
    };
    for (const Case& c : cases) {
        TerrainBiomeSpec* b = biome(std::string("{") + c.members + "}", textured.get());
        ASSERT_TRUE(b) << c.members;
        ASSERT_TRUE(b->material) << c.members;
        EXPECT_EQ(b->material->shaderName(), c.shader) << c.members;
        std::vector<std::string> set;
        for (const auto& [name, texture] : b->material->parameters().textures) {
            set.push_back(name);
            // An absent texture has no entry at all, so a null one here is an error.
            EXPECT_TRUE(texture) << c.members;
        }
        EXPECT_EQ(set, c.textures) << c.members;
    }
    // Headless, no texture is ever fetched: only a named shader differs.
    TerrainBiomeSpec* headless = biome(R"({"base_texture": "/qv/terrain/t/base.vexa",
        "normal_texture": "/qv/terrain/t/normal.vexa", "material_texture": "/qv/terrain/t/material.vexa"})");
    ASSERT_TRUE(headless);
    EXPECT_FALSE(headless->baseTexture);
    EXPECT_EQ(headless->material->shaderName(), "vertex_lit");
}

TEST_F(TerrainBiomeSpecTest, LayerIndicesContinueIntoTheBaseBiome)
{
    TerrainBiomeSpec* own = biome(R"({"layers": [{}, {}]})");
    TerrainBiomeSpec* base = biome(R"({"layers": [{}, {}, {}]})");
    ASSERT_TRUE(own && base);
    struct Case {
        size_t index;
        const TerrainBiomeSpec* owner;
        size_t within;
    };
    // With 2 own and 3 base layers, index 4 is base layer 4 - 2 = 2, and 5 is past both, giving a
    // null owner and layer with index 0.
    const Case cases[] = {{0, own, 0}, {1, own, 1}, {2, base, 0}, {4, base, 2}, {5, nullptr, 0}};
    for (const Case& c : cases) {
        TerrainBiomeSpec::LayerRef r = own->layerAt(c.index, base);
        EXPECT_EQ(r.owner, c.owner) << c.index;
        EXPECT_EQ(r.index, c.within) << c.index;
        // The reference points at the element in the owner's list, not at a copy.
        EXPECT_EQ(r.layer, c.owner ? &c.owner->layers[c.within] : nullptr) << c.index;
    }
    // Without a base, the first index past the own layers already finds nothing.
    EXPECT_FALSE(own->layerAt(2, nullptr).layer);
}

struct BiomeWatchTest : spec_test::SpecFixture {
    BiomeWatchTest() : SpecFixture(true) {}
};

// A change to one of the biome's layer files reaches the watcher the biome
// was loaded with, and the reloaded biome sees it.
TEST_F(BiomeWatchTest, LayerFilesCarryTheBiomesWatcher)
{
    write("/qv/terrain/layers/rocks.json", R"({"name": "rocks"})");
    write("/qv/terrain/biomes/moss.json", R"({"brushes": ["/qv/terrain/layers/rocks.json"]})");
    // Lets the disk and the pool work off what the two writes queued before counting starts.
    for (int i = 0; i < 3; ++i)
        disk->update(0.004f);
    pool.run();
    // Declared before the watcher, whose callback captures it by reference, so it is destroyed
    // after the local watcher reference.
    std::atomic<int> calls{0};
    ky::Ref<vorl::ChangeWatcher> watcher = new vorl::ChangeWatcher([&] { ++calls; }, pool);
    ASSERT_TRUE(loadSpec<TerrainBiomeSpec>(*lib, "/qv/terrain/biomes/moss.json", watcher));
    change("/qv/terrain/layers/rocks.json", R"({"name": "boulders"})");
    EXPECT_EQ(calls, 1);
    // The biome file itself has not changed; the new name shows that a changed layer file also
    // keeps the old biome from being handed out again.
    TerrainBiomeSpec* reloaded = loadSpec<TerrainBiomeSpec>(*lib, "/qv/terrain/biomes/moss.json", nullptr);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(names(reloaded->brushes), (std::vector<std::string>{"boulders"}));
}

}  // namespace
