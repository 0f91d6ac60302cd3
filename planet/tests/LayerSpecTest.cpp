/*
 * Writes small JSON files through the fixture, loads them as terrain layer, decal and material
 * specs, and compares the resulting fields with expected defaults and conversions. Nested specs
 * are given either as paths or as inline objects, and log lines serve as evidence where a
 * reference cannot be resolved. Decals are loaded through two libraries, one that leaves the
 * material unset and one backed by a texture pool that builds it. The closing test follows a file
 * change from a nested spec up to the watcher passed with the outer layer, so there the writes,
 * updates, loads and changes must keep their order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "TexturedSpecFixture.h"
#include "ky/Json.h"
#include "planet/specs/BrushBiomeSpec.h"
#include "planet/specs/DecalMaterialSpec.h"
#include "planet/specs/DecalSpec.h"
#include "planet/specs/FeatureBiomeSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/tests/FeatureModel.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/render/Texture.h"

namespace {

struct LayerSpecTest : planet_test::TexturedSpecFixture {
    // Loading one path twice yields the same spec object, so each call writes to a fresh numbered
    // path and cannot get an earlier result back. The log is cleared after the write and before
    // the load, so log checks in a test concern just the latest load.
    template <class T>
    T* load(const std::string& json, vorl::SpecLib* from = nullptr)
    {
        std::string path = "/qv/terrain/layers/l" + std::to_string(n++) + ".json";
        write(path, json);
        log.lines.clear();
        return loadSpec<T>(from ? *from : *lib, path, nullptr);
    }
    // Number for the next layer file. GoogleTest builds a new fixture for each test, so it starts
    // at 0 every time.
    int n = 0;
};

TEST_F(LayerSpecTest, BrushLayer)
{
    write("/qv/terrain/brushes/rock.json", "{}");
    // Neither decal file names a material spec. That logs an error but does not stop a decal from
    // loading, so both remain usable in the lists below.
    write("/qv/terrain/decals/edge.json", R"({"name": "edge", "count": 2})");
    write("/qv/terrain/decals/base.json", R"({"name": "base"})");

    BrushBiomeSpec* d = load<BrushBiomeSpec>("{}");
    ASSERT_TRUE(d);
    // Without "brush_spec" the path "null" is asked for, and fails.
    EXPECT_FALSE(d->brush_spec);
    EXPECT_TRUE(log.contains("\"null\"")) << log.all();
    // Stays false for a layer read from JSON, because a brush spec found by path is shared through
    // the library and must not be freed by the layer.
    EXPECT_FALSE(d->ownsBrushSpec);
    EXPECT_EQ(d->proj, BP_Terrain);
    EXPECT_EQ(d->op, BO_Add);
    EXPECT_FALSE(d->weight_hard);
    EXPECT_EQ(d->latitude_snap, -1.0f);
    EXPECT_EQ(d->longitude_snap, -1.0f);
    EXPECT_EQ(d->edge_spacing, 10.0f);
    EXPECT_TRUE(d->edge.empty() && d->base.empty());
    EXPECT_EQ(d->name, "null");  // the common rules are read too
    EXPECT_EQ(d->bias, 1.0f);

    // The values mix accepted forms on purpose: one snap is a number and the other numeric text,
    // "edge" is a list while "base" is a single path, and one edge decal is inline.
    BrushBiomeSpec* b = load<BrushBiomeSpec>(R"({"name": "crag", "order": 4,
        "brush_spec": "/qv/terrain/brushes/rock.json", "proj": "BP_Arch", "op": "BO_Base", "weight_hard": true,
        "latitude_snap": 15, "longitude_snap": "30",
        "decals": {"edge": ["/qv/terrain/decals/edge.json", "/qv/terrain/decals/missing.json", {"name": "inline"}],
                   "base": "/qv/terrain/decals/base.json", "edge_spacing": 4}})");
    ASSERT_TRUE(b) << log.all();
    EXPECT_EQ(b->name, "crag");
    EXPECT_EQ(b->order, 4.0f);
    // Compares pointers, not contents: the layer must refer to the library's own spec for that
    // path rather than hold a private copy.
    EXPECT_EQ(b->brush_spec, loadSpec<BrushSpec>(*lib, "/qv/terrain/brushes/rock.json", nullptr));
    EXPECT_EQ(b->proj, BP_Arch);
    EXPECT_EQ(b->op, BO_Base);
    EXPECT_TRUE(b->weight_hard);
    EXPECT_EQ(b->latitude_snap, 15.0f);
    EXPECT_EQ(b->longitude_snap, 30.0f);
    ASSERT_EQ(b->edge.size(), 2u);  // the missing one is left out
    EXPECT_EQ(b->edge[0], loadSpec<DecalSpec>(*lib, "/qv/terrain/decals/edge.json", nullptr));
    // The inline decal is third in the JSON but lands at index 1, since the entry that failed to
    // load leaves no null gap behind.
    EXPECT_EQ(b->edge[1]->name, "inline");
    ASSERT_EQ(b->base.size(), 1u);
    // A lone path in place of a list counts as a list of one.
    EXPECT_EQ(b->base[0]->name, "base");
    EXPECT_EQ(b->edge_spacing, 4.0f);

    // Brush specs are taken by path only; decals other than in an object
    // are no decals.
    BrushBiomeSpec* inlined = load<BrushBiomeSpec>(
        R"({"brush_spec": {"pathable": true}, "decals": ["/qv/terrain/decals/edge.json"]})");
    ASSERT_TRUE(inlined);
    EXPECT_FALSE(inlined->brush_spec);
    EXPECT_TRUE(inlined->edge.empty() && inlined->base.empty());
    // The spacing is read from inside the "decals" object, so with an array there it keeps its
    // default of 10.
    EXPECT_EQ(inlined->edge_spacing, 10.0f);
    // Covers null both in place of the whole list and as an element of one; neither may leave a
    // null pointer in the vectors.
    BrushBiomeSpec* nulls = load<BrushBiomeSpec>(R"({"decals": {"edge": null, "base": [null]}})");
    ASSERT_TRUE(nulls);
    EXPECT_TRUE(nulls->edge.empty() && nulls->base.empty());
}

TEST_F(LayerSpecTest, BuilderMadeLayerOwnsItsBrush)
{
    // A layer the builder makes for a terrain chunk frees its own brush spec
    // (the sanitizer build reports a leak or a double free otherwise).
    auto layer = std::make_unique<BrushBiomeSpec>();
    // The flag on the next line has to go with this pointer. Set it just for a brush made for this
    // layer alone, as one from the library is shared.
    layer->brush_spec = new BrushSpec();
    layer->ownsBrushSpec = true;
    layer->proj = BP_None;
    layer->op = BO_Base;
    // Destroys the layer inside the test body. There is no expectation to check; the test passes
    // if the memory is released exactly once.
    layer.reset();
}

TEST_F(LayerSpecTest, FeatureLayer)
{
    // A feature spec needs a model that can be read, so a one-triangle model file is written
    // before the spec that names it.
    spec_test::TestMesh mesh;
    mesh.vertices = spec_test::triangleVertices(mesh.vertexFormat, 0);
    mesh.indices = {0, 1, 2};
    mesh.groups = {{0, 0, 1}};
    write("/qv/features/rock.vexa", spec_test::featureModelFile({mesh}));
    write("/qv/features/rock.json", R"({"model": {"filename": "/qv/features/rock.vexa"}, "placement_size": 3})");
    write("/qv/terrain/splats/splat.json", R"({"name": "splat"})");

    FeatureBiomeSpec* d = load<FeatureBiomeSpec>(R"({"vexa": "/qv/x.vexa"})");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->feature_spec);
    EXPECT_FALSE(d->decal);
    EXPECT_EQ(d->distribution, FD_Gaussian);
    EXPECT_EQ(d->cluster_count_range, (ky::Vec2<int32_t>{0, 10}));
    EXPECT_EQ(d->cluster_size, 16.0f);
    EXPECT_EQ(d->spacing, 0.0f);
    // With no "name" key, the name comes from "vexa"; the brush layer above, which had neither
    // key, ended up with the text "null".
    EXPECT_EQ(d->name, "/qv/x.vexa");

    // The fractional range is cut toward zero, not rounded: [2.9, 7.9] becomes 2 and 7.
    FeatureBiomeSpec* f = load<FeatureBiomeSpec>(R"({"feature_spec": "/qv/features/rock.json",
        "distribution": "FD_Regular", "cluster_count_range": [2.9, 7.9], "cluster_size": 5, "spacing": 3,
        "decal": "/qv/terrain/splats/splat.json"})");
    ASSERT_TRUE(f) << log.all();
    ASSERT_TRUE(f->feature_spec);
    EXPECT_EQ(f->feature_spec, loadSpec<FeatureSpec>(*lib, "/qv/features/rock.json", nullptr));
    // A single number for the placement size fills all three components.
    EXPECT_EQ(f->feature_spec->placement_size, (ky::Vec3<float>{3, 3, 3}));
    EXPECT_EQ(f->distribution, FD_Regular);
    EXPECT_EQ(f->cluster_count_range, (ky::Vec2<int32_t>{2, 7}));
    EXPECT_EQ(f->cluster_size, 5.0f);
    EXPECT_EQ(f->spacing, 3.0f);
    ASSERT_TRUE(f->decal);
    EXPECT_EQ(f->decal->name, "splat");

    struct Case {
        const char* json;
        FeatureDistribution distribution;
        ky::Vec2<int32_t> clusters;
        bool decal;
    };
    // Range elements are read one by one, and an unusable one keeps its default from {0, 10}: [3]
    // gives {3, 10}, and ["4", null, 9] gives {4, 10} with the third element ignored. Anything but
    // an array keeps both defaults. Values beyond int32 stop at its limits. Enum names are case
    // sensitive, so "fd_regular" falls back to Gaussian.
    const Case cases[] = {
        {R"({"distribution": "fd_regular", "cluster_count_range": [3]})", FD_Gaussian, {3, 10}, false},
        {R"({"distribution": "FD_Gaussian", "cluster_count_range": []})", FD_Gaussian, {0, 10}, false},
        {R"({"distribution": 1, "cluster_count_range": 5})", FD_Gaussian, {0, 10}, false},
        {R"({"cluster_count_range": {"x": 1, "y": 2}, "decal": null})", FD_Gaussian, {0, 10}, false},
        {R"({"cluster_count_range": ["4", null, 9]})", FD_Gaussian, {4, 10}, false},
        {R"({"cluster_count_range": [-1e20, 1e20]})", FD_Gaussian, {-2147483647 - 1, 2147483647}, false},
        {R"({"decal": {"name": "inline"}})", FD_Gaussian, {0, 10}, true},
        {R"({"decal": "/qv/terrain/decals/missing.json"})", FD_Gaussian, {0, 10}, false},
    };
    for (const Case& c : cases) {
        FeatureBiomeSpec* s = load<FeatureBiomeSpec>(c.json);
        ASSERT_TRUE(s) << c.json;
        EXPECT_EQ(s->distribution, c.distribution) << c.json;
        EXPECT_EQ(s->cluster_count_range, c.clusters) << c.json;
        // A decal path that cannot be loaded leaves the reference empty without failing the layer.
        EXPECT_EQ(bool(s->decal), c.decal) << c.json;
    }
}

TEST_F(LayerSpecTest, DecalCount)
{
    // The count is a half-open range: end is one past the largest count.
    struct Case {
        const char* count;
        int32_t min, end;
    };
    // A single number n gives n to n + 1, and a pair includes its upper value, so [2, 5] becomes 2
    // to 6. A reversed pair such as [5, 2] is widened to 5 to 6, which keeps the range from being
    // empty. For 1e12 the minimum stops one below the int32 maximum, leaving room for end without
    // overflow.
    const Case cases[] = {
        {"3", 3, 4},   {"[5, 2]", 5, 6},    {"[2, 5]", 2, 6},     {"[]", 1, 2},        {"null", 1, 2},
        {"2.9", 2, 3}, {"\"4\"", 4, 5},     {"[null, 3]", 1, 4},  {"[7]", 7, 8},       {"{}", 1, 2},
        {"-3", -3, -2}, {"1e12", 2147483646, 2147483647},
    };
    for (const Case& c : cases) {
        // The count is spliced in as raw JSON, so the row with escaped quotes reaches the parser
        // as a string and the others as numbers, arrays, objects or null.
        DecalSpec* d = load<DecalSpec>(std::string(R"({"material_spec": {}, "count": )") + c.count + "}");
        ASSERT_TRUE(d) << c.count;
        EXPECT_EQ(d->countMin, c.min) << c.count;
        EXPECT_EQ(d->countEnd, c.end) << c.count;
    }
    DecalSpec* d = load<DecalSpec>(R"({"material_spec": {}, "lifetime": 2.5})");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->lifetime, 2.5f);
    EXPECT_EQ(d->bias, 1.0f);  // the common rules are read too
}

TEST_F(LayerSpecTest, DecalMaterial)
{
    writeTexture("/qv/terrain/decals/d.vexa");
    writeTexture("/qv/terrain/decals/n.vexa");
    writeTexture("/qv/terrain/decals/m.vexa");
    write("/qv/terrain/decals/material.json",
          R"({"diffuse": "/qv/terrain/decals/d.vexa", "normal": "/qv/terrain/decals/n.vexa",
              "material": "/qv/terrain/decals/m.vexa"})");

    // Without a material spec: one CONTENT ERROR line naming the value and
    // the spec's JSON; the decal still loads.
    struct Missing {
        // The text expected between the brackets of the log line is kept apart from the JSON,
        // because an absent key is reported as "null".
        const char* json;
        const char* named;
    };
    const Missing missing[] = {
        {R"({"count": 2})", "null"},
        {R"({"material_spec": ""})", ""},
        {R"({"material_spec": "/qv/terrain/decals/missing.json"})", "/qv/terrain/decals/missing.json"},
    };
    for (const Missing& m : missing) {
        DecalSpec* d = load<DecalSpec>(m.json);
        ASSERT_TRUE(d) << m.json;
        EXPECT_FALSE(d->materialSpec);
        EXPECT_FALSE(d->material);
        // The JSON is parsed and printed again so that the expected text has the library's own
        // spacing, which drops the blanks used in the table.
        std::string line = std::string(" ERROR CONTENT ERROR: Failed to Find material_spec[") + m.named +
                           "] in JSON: " + ky::Json::parse(m.json).toString() + "\n";
        // Counting, rather than searching, also catches the same error being logged twice.
        EXPECT_EQ(log.count(line), 1) << line << log.all();
    }

    // Headless: the spec loads, its material never does.
    DecalSpec* headless = load<DecalSpec>(R"({"material_spec": "/qv/terrain/decals/material.json"})");
    ASSERT_TRUE(headless);
    // The parsed spec and the material built from it are separate: the first must be present here
    // even though the second is not.
    ASSERT_TRUE(headless->materialSpec);
    EXPECT_EQ(headless->materialSpec->diffuse, "/qv/terrain/decals/d.vexa");
    EXPECT_FALSE(headless->material);
    EXPECT_FALSE(log.contains("CONTENT ERROR")) << log.all();

    DecalSpec* d = load<DecalSpec>(R"({"material_spec": "/qv/terrain/decals/material.json"})", textured.get());
    ASSERT_TRUE(d) << log.all();
    ASSERT_TRUE(d->material) << log.all();
    EXPECT_EQ(d->material->shaderName(), "decal");
    const auto& textures = d->material->parameters().textures;
    ASSERT_EQ(textures.size(), 3u);
    // The pool is asked for the same paths again, so equality shows that each file was bound to
    // its own parameter name and not swapped with another.
    EXPECT_EQ(textures.at("DiffuseTexture"), texturePool->getTexture("/qv/terrain/decals/d.vexa"));
    EXPECT_EQ(textures.at("NormalTexture"), texturePool->getTexture("/qv/terrain/decals/n.vexa"));
    EXPECT_EQ(textures.at("MaterialTexture"), texturePool->getTexture("/qv/terrain/decals/m.vexa"));

    // Any of the three missing, empty or unloadable: no material, no line.
    const char* partial[] = {
        R"({"diffuse": "/qv/terrain/decals/d.vexa", "normal": "/qv/terrain/decals/n.vexa"})",
        R"({"diffuse": "/qv/terrain/decals/d.vexa", "normal": "", "material": "/qv/terrain/decals/m.vexa"})",
        R"({"diffuse": 5, "normal": "/qv/terrain/decals/n.vexa", "material": "/qv/terrain/decals/m.vexa"})",
    };
    // In the last row the number 5 is read as the text "5", a path with no file behind it, so it
    // fails at the texture rather than at the parse.
    for (const char* material : partial) {
        DecalSpec* p = load<DecalSpec>(std::string(R"({"material_spec": )") + material + "}", textured.get());
        ASSERT_TRUE(p) << material;
        ASSERT_TRUE(p->materialSpec) << material;
        EXPECT_FALSE(p->material) << material;
        EXPECT_FALSE(log.contains("CONTENT ERROR")) << log.all();
    }
}

TEST(DecalMaterialSpecTest, TextsAndTheirJson)
{
    DecalMaterialSpec spec;
    DecalMaterialSpec::parse(spec, ky::Json::parse(R"({"diffuse": "/qv/d.png", "normal": 4})"));
    EXPECT_EQ(spec.diffuse, "/qv/d.png");
    // Numbers are turned into text, and an absent key becomes the word "null" instead of an empty
    // string.
    EXPECT_EQ(spec.normal, "4");
    EXPECT_EQ(spec.material, "null");
    ky::Json object = ky::Json::parse(R"({"keep": 1})");
    // Writing adds to the object it is given: "keep" survives and comes first, followed by the
    // three texts.
    spec.toJson(object);
    EXPECT_EQ(object.toString(), R"({"keep":1,"diffuse":"/qv/d.png","normal":"4","material":"null"})");
    DecalMaterialSpec again;
    // The absent material was written out as the string "null", so a second parse must arrive at
    // the same three texts.
    DecalMaterialSpec::parse(again, object);
    EXPECT_EQ(again.diffuse + again.normal + again.material, spec.diffuse + spec.normal + spec.material);
}

struct LayerWatchTest : spec_test::SpecFixture {
    LayerWatchTest() : SpecFixture(true) {}
};

// A change to a nested decal or material spec reaches the watcher its layer
// was loaded with.
TEST_F(LayerWatchTest, NestedSpecsCarryTheLayersWatcher)
{
    // The brush chain is layer, decal, material, and the feature chain is layer, splat. They share
    // no file, so a change in one can be told apart from a change in the other.
    write("/qv/terrain/decals/material.json", R"({"diffuse": "a", "normal": "b", "material": "c"})");
    write("/qv/terrain/decals/edge.json", R"({"material_spec": "/qv/terrain/decals/material.json"})");
    write("/qv/terrain/splats/splat.json", R"({"material_spec": {}})");
    write("/qv/terrain/layers/brush.json", R"({"decals": {"edge": "/qv/terrain/decals/edge.json"}})");
    write("/qv/terrain/layers/feature.json", R"({"decal": "/qv/terrain/splats/splat.json"})");
    // The writes above are reported before the loads, not during change().
    for (int i = 0; i < 3; ++i)
        disk->update(0.004f);
    // Runs the work queued by the updates before either watcher exists, so both counters start
    // from a quiet state.
    pool.run();
    std::atomic<int> brushCalls{0}, featureCalls{0};
    ky::Ref<vorl::ChangeWatcher> brushWatcher = new vorl::ChangeWatcher([&] { ++brushCalls; }, pool);
    ky::Ref<vorl::ChangeWatcher> featureWatcher = new vorl::ChangeWatcher([&] { ++featureCalls; }, pool);
    // The watcher is handed over for the outer layer alone; the nested loads have to pass it down
    // for the checks below to hold.
    ASSERT_TRUE(loadSpec<BrushBiomeSpec>(*lib, "/qv/terrain/layers/brush.json", brushWatcher));
    ASSERT_TRUE(loadSpec<FeatureBiomeSpec>(*lib, "/qv/terrain/layers/feature.json", featureWatcher));

    change("/qv/terrain/decals/material.json", R"({"diffuse": "x"})");
    // The changed file sits two levels below the brush layer, and exactly one call is expected for
    // one change.
    EXPECT_EQ(brushCalls, 1);
    EXPECT_EQ(featureCalls, 0);
    change("/qv/terrain/splats/splat.json", R"({"material_spec": {}, "count": 4})");
    EXPECT_EQ(featureCalls, 1);
    BrushBiomeSpec* reloaded = loadSpec<BrushBiomeSpec>(*lib, "/qv/terrain/layers/brush.json", nullptr);
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(reloaded->edge.size(), 1u);
    ASSERT_TRUE(reloaded->edge[0]->materialSpec);
    // The layer file itself was not rewritten, so seeing "x" shows that a nested change also
    // affects what a later load of the layer returns.
    EXPECT_EQ(reloaded->edge[0]->materialSpec->diffuse, "x");
}

}  // namespace
