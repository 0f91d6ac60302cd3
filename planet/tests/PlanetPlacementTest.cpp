// Brush, decal and feature placement of whole builds from content files: the
// archetype's fixed brush, layer brushes within their limits with their
// weights splatted, decals, and features standing on the CSG result at every
// detail level; content that cannot take part is skipped without harm.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "PlacementContent.h"
#include "ky/Log.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetOps.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"
#include "planet/specs/BrushSpec.h"
#include "planet/specs/DecalSpec.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "vorl/tests/LogCapture.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using V3 = ky::Vec3<float>;
using placement_test::Content;

struct Built {
    std::unique_ptr<PlanetBuilder> builder;
    std::vector<std::string> log;

    int linesWith(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : log)
            n += l.find(text) != std::string::npos;
        return n;
    }
    // The number before `suffix` on the first line that has it; -1 when none.
    long long numberBefore(const std::string& suffix) const
    {
        for (const std::string& l : log) {
            const size_t at = l.find(suffix);
            if (at == std::string::npos)
                continue;
            size_t start = at;
            while (start > 0 && std::isdigit(static_cast<unsigned char>(l[start - 1])))
                --start;
            if (start < at)
                return std::stoll(l.substr(start, at - start));
        }
        return -1;
    }
};

Built buildPlanet(const Content& content, std::shared_ptr<PlanetBP> config, ky::TaskQueue& pool,
                  PlanetBuilder::Services services = {})
{
    Built out;
    vorl::test::LogCapture log;
    services.specLibrary = content.lib.get();
    services.taskQueue = &pool;
    std::string error;
    out.builder = PlanetBuilder::create(std::move(config), services, &error);
    EXPECT_TRUE(out.builder) << error;
    if (out.builder)
        out.builder->doneEvent().wait();
    out.log = log.lines;
    return out;
}

std::vector<const Brush*> brushesOf(const Csg& csg, const std::string& specPath)
{
    std::vector<const Brush*> out;
    for (const auto& b : csg.brushes)
        if (b->spec && b->spec->specPath == specPath)
            out.push_back(b.get());
    return out;
}

// One decorated planet per detail level, with decals made, built once.
struct PlanetPlacementTest : ::testing::Test {
    static void SetUpTestSuite()
    {
        content = std::make_unique<Content>();
        ASSERT_TRUE(content->archetype);
        pool = std::make_unique<vorl::ThreadPool>(4, "BGTaskQueue");
        for (DetailLevel detail : {DETAIL_Preview, DETAIL_Quick, DETAIL_Final})
            built[size_t(detail)] = buildPlanet(*content, content->config(detail), *pool, {.generateDecals = true});
    }
    static void TearDownTestSuite()
    {
        for (Built& b : built)
            b.builder.reset();
        pool.reset();
        content.reset();
    }

    static std::unique_ptr<Content> content;
    static std::unique_ptr<vorl::ThreadPool> pool;
    static std::array<Built, 3> built;
};
std::unique_ptr<Content> PlanetPlacementTest::content;
std::unique_ptr<vorl::ThreadPool> PlanetPlacementTest::pool;
std::array<Built, 3> PlanetPlacementTest::built;

// After the terrain chunks come the archetype's crater, standing on the
// north pole turned by its fixed 30°, then the mesas of the layer pass: no
// more than their limit, each with its layer's weight and its biome's colour,
// each on the terrain, and each having splatted its weight onto the surfels
// under it.
TEST_F(PlanetPlacementTest, TheArchetypeBrushComesFirstThenLayerBrushesWithinTheirLimit)
{
    const Built& b = built[DETAIL_Final];
    ASSERT_TRUE(b.builder && b.builder->succeeded());
    const PlanetBuilder& planet = *b.builder;
    const Csg& csg = *planet.csg;
    const size_t chunks = planet.terrainChunks.size();
    ASSERT_GT(csg.brushes.size(), chunks + 1);
    EXPECT_EQ(b.linesWith("PlanetBuilder::build 1429"), 1);

    const Brush& crater = *csg.brushes[chunks];
    ASSERT_TRUE(crater.spec);
    EXPECT_EQ(crater.spec->specPath, placement_test::kCrater);
    EXPECT_EQ(crater.op, BO_Subtract);
    const float ground = 100 + planet.surface->heightAt({0, 0, 1});
    EXPECT_NEAR(crater.transform.m[14], ground, 1e-3f);
    EXPECT_NEAR(crater.transform.m[12], 0, 1e-3f);
    EXPECT_NEAR(crater.transform.m[0], std::cos(30 * 0.017453292f), 1e-5f);
    EXPECT_NEAR(crater.transform.m[1], std::sin(30 * 0.017453292f), 1e-5f);
    EXPECT_NEAR(crater.rotation, 30 * 0.017453292f, 1e-5f);
    EXPECT_NEAR(crater.height, ground, 1e-3f);
    EXPECT_EQ(crater.weight, (ky::Vec4<float>{1, 0, 0, 0}));
    EXPECT_TRUE(crater.useColor);
    // The pit is cut: the result lies 12 under the ground at the pole.
    EXPECT_NEAR(ky::length(csg.surfacePoint({0, 0, 1})), ground - 12, 0.01f);

    const std::vector<const Brush*> mesas = brushesOf(csg, placement_test::kMesa);
    ASSERT_GE(mesas.size(), 1u);
    EXPECT_LE(mesas.size(), 6u);
    for (const Brush* m : mesas) {
        EXPECT_EQ(m->op, BO_Add);
        EXPECT_EQ(m->weight, (ky::Vec4<float>{1, 0, 0, 0}));
        EXPECT_TRUE(m->useColor);
        EXPECT_EQ(m->color, (ky::Color{0.4f, 0.5f, 0.3f, 1}));
        const V3 at = m->transform.translation();
        EXPECT_NEAR(ky::length(at), 100 + planet.surface->heightAt(at), 1e-3f);
        EXPECT_NEAR(m->height, ky::length(at), 1e-3f);
        EXPECT_EQ(m->position, at);
        // The scale varies by at most 20 %.
        EXPECT_GE(m->scale.x, 0.8f);
        EXPECT_LE(m->scale.x, 1.2f);
        // The features' commit has moved the splat into the weights.
        const Surfel& under = surfelAt(*planet.surface, at);
        EXPECT_GT(under.weight.x, 0.0f);
        EXPECT_EQ(under.pendingWeight, (ky::Vec4<float>{0, 0, 0, 0}));
        // The mesa's top stands 6 (scaled) above its origin.
        EXPECT_NEAR(ky::length(csg.surfacePoint(at / ky::length(at))), ky::length(at) + 6 * m->scale.z, 0.05f);
    }
}

// The decal layer's decals, on quads of every face but never on a face's
// last row or column, and the counts the build logs.
TEST_F(PlanetPlacementTest, DecalsComeFromTheDecalLayerAndAreCounted)
{
    const Built& b = built[DETAIL_Final];
    ASSERT_TRUE(b.builder);
    const PlanetBuilder& planet = *b.builder;
    ASSERT_FALSE(planet.decals.empty());
    EXPECT_EQ(b.numberBefore(" decals generated."), (long long)planet.decals.size());
    EXPECT_EQ(b.numberBefore(" feature decals generated."), (long long)planet.featureDecals.size());
    EXPECT_GT(b.numberBefore(" total planet faces."), 0);
    for (const auto& face : planet.faceDecals)
        EXPECT_TRUE(face.empty());
    for (const PlanetBuilder::DecalDef& d : planet.decals) {
        ASSERT_TRUE(d.spec);
        EXPECT_EQ(d.spec->name, "moss");
        EXPECT_TRUE(d.baseOnly);
        // Pass 0: the bias base is 1000000 plus a draw below 500000.
        EXPECT_GE(d.bias, 1000000);
        EXPECT_LT(d.bias, 1500000 + 2);
    }
    // A build without decals makes none and logs its count as 0.
    Built bare = buildPlanet(*content, content->config(DETAIL_Final), *pool);
    ASSERT_TRUE(bare.builder);
    EXPECT_TRUE(bare.builder->decals.empty());
    EXPECT_EQ(bare.numberBefore(" decals generated."), 0);
    // The decals do not change the brushes.
    EXPECT_EQ(bare.builder->csg->brushes.size(), planet.csg->brushes.size());
}

// Features are placed on the CSG result at every detail level (preview and
// quick builds included, whose result once had no triangle trees and put
// every feature at the planet centre), each with its splat decal.
TEST_F(PlanetPlacementTest, FeaturesStandOnTheResultAtEveryDetailLevel)
{
    for (DetailLevel detail : {DETAIL_Preview, DETAIL_Quick, DETAIL_Final}) {
        const Built& b = built[size_t(detail)];
        ASSERT_TRUE(b.builder && b.builder->succeeded()) << detail;
        const PlanetBuilder& planet = *b.builder;
        size_t count = 0;
        for (const Surfel& s : planet.surface->surfels) {
            for (const FeatureInstance& f : s.features) {
                ++count;
                ASSERT_TRUE(f.spec) << detail;
                const V3 at = f.transform.translation();
                const float r = ky::length(at);
                ASSERT_GE(r, planet.minRadius - 1e-3f) << detail;
                ASSERT_LE(r, planet.maxRadius + 1e-3f) << detail;
                const V3 onResult = planet.csg->surfacePoint(at / r);
                ASSERT_LT(ky::length(onResult - at), 1e-3f) << detail << " " << at.x << " " << at.y << " " << at.z;
                // The feature's up axis is the direction to it.
                const V3 up = ky::normalize(V3{f.transform.m[8], f.transform.m[9], f.transform.m[10]});
                ASSERT_GT(ky::dot(up, at / r), 0.999f) << detail;
            }
        }
        ASSERT_GT(count, 0u) << detail;
        EXPECT_EQ(planet.featureDecals.size(), count) << detail;
        for (const PlanetBuilder::DecalDef& d : planet.featureDecals) {
            EXPECT_EQ(d.bias, 100000000);
            EXPECT_FALSE(d.baseOnly);
            ASSERT_TRUE(d.spec);
            EXPECT_EQ(d.spec->name, "splat");
            // The decal is centred on its feature.
            const V3 centre = d.bounds.center();
            const V3 uv = d.matrix.transformPoint(centre);
            EXPECT_NEAR(uv.x, 0.5f, 1e-3f);
            EXPECT_NEAR(uv.y, 0.5f, 1e-3f);
        }
        vorl::test::LogCapture log;
        size_t seen = 0;
        planet.surface->forEachFeature([&seen](const FeatureInstance&) { ++seen; });
        EXPECT_EQ(seen, count);
        EXPECT_TRUE(log.contains(std::to_string(count) + " features generated.")) << detail;
    }
    // Preview places no brushes and no decals.
    EXPECT_EQ(built[DETAIL_Preview].builder->csg->brushes.size(), built[DETAIL_Preview].builder->terrainChunks.size());
    EXPECT_TRUE(built[DETAIL_Preview].builder->decals.empty());
}

// Layer entries that cannot take part: a brush spec that does not load adds
// nothing, a brush spec without a model places a brush that shows nowhere;
// features never stand on a brush marked "no_features".
TEST_F(PlanetPlacementTest, BrushesThatCannotTakePartAreSkippedAndNoFeatureBrushesStayBare)
{
    const std::string biome = R"({"name": "ground", "color": [0.4, 0.5, 0.3, 1],
        "layers": [{"noise": [{"type": "constant"}]}],
        "brushes": [
            {"brush_spec": "/qv/terrain/brushes/missing.json", "elevation_range": [-1, 1]},
            {"brush_spec": "/qv/terrain/brushes/empty.json", "proj": "BP_None", "elevation_range": [-1, 1],
             "max_instances": 2, "weight": [1, 0, 0, 0]},
            {"brush_spec": "/qv/terrain/brushes/bare_mesa.json", "proj": "BP_None", "elevation_range": [-1, 1],
             "max_instances": 3, "weight": [1, 0, 0, 0], "threshold": [0.5, 0, 0, 0], "sample_scale": [3, 3, 1]}],
        "features": [{"feature_spec": ")" + std::string(placement_test::kRock) +
                              R"(", "cluster_count_range": [2, 3], "cluster_size": 3, "elevation_range": [0, 1]}]})";
    Content odd(Content::Files{{"/qv/terrain/brushes/empty.json", R"({"no_features": true})"},
                 {"/qv/terrain/brushes/bare_mesa.json",
                  R"({"vexa": "/qv/terrain/brushes/mesa.vexa", "no_features": true})"},
                 {placement_test::kBiome, biome},
                 {placement_test::kArchetype, R"({"name": "odd", "biomes": [{"spec": ")" +
                                                  std::string(placement_test::kBiome) +
                                                  R"(", "elevation": [-1, 1, 1]}]})"}});
    ASSERT_TRUE(odd.archetype);
    vorl::ThreadPool threads(2, "BGTaskQueue");
    Built b = buildPlanet(odd, odd.config(DETAIL_Final), threads);
    ASSERT_TRUE(b.builder && b.builder->succeeded());
    const Csg& csg = *b.builder->csg;
    for (const auto& brush : csg.brushes)
        EXPECT_TRUE(brush->spec);
    const std::vector<const Brush*> empty = brushesOf(csg, "/qv/terrain/brushes/empty.json");
    const std::vector<const Brush*> bare = brushesOf(csg, "/qv/terrain/brushes/bare_mesa.json");
    EXPECT_EQ(empty.size(), 2u);
    EXPECT_GE(bare.size(), 1u);
    EXPECT_LE(bare.size(), 3u);
    EXPECT_EQ(csg.brushes.size(), b.builder->terrainChunks.size() + empty.size() + bare.size());
    for (const Brush* e : empty)
        EXPECT_TRUE(e->resultGeometry.triangles.empty());

    // Features: none whose outermost result hit is a "no_features" brush.
    size_t features = 0;
    std::vector<vorl::TaggedTriangleHit> hits;
    for (const Surfel& s : b.builder->surface->surfels)
        for (const FeatureInstance& f : s.features) {
            ++features;
            const V3 at = f.transform.translation();
            hits.clear();
            ASSERT_TRUE(csg.rayCast({{0, 0, 0}, at / ky::length(at), 0}, hits));
            const vorl::TaggedTriangleHit* outer = &hits.front();
            for (const auto& h : hits)
                if (h.hit.t > outer->hit.t)
                    outer = &h;
            ASSERT_LT(outer->tag, csg.brushes.size());
            EXPECT_FALSE(csg.brushes[size_t(outer->tag)]->spec->no_features);
        }
    EXPECT_GT(features, 0u);
}

// Under "terrain and CSG" symmetry brushes are placed from the northern half
// only, and each gets its mirrored twin in the south.
TEST_F(PlanetPlacementTest, SymmetricPlanetsPlaceInTheNorthAndMirrorIntoTheSouth)
{
    auto config = content->config(DETAIL_Quick);
    config->symmetry_type = SYMMETRY_TerrainAndCsg;
    Built b = buildPlanet(*content, config, *pool);
    ASSERT_TRUE(b.builder && b.builder->succeeded());
    const Csg& csg = *b.builder->csg;
    int placed = 0, mirrored = 0;
    for (const auto& brush : csg.brushes) {
        if (brush->op == BO_Base)
            continue;
        if (brush->mirrored) {
            ++mirrored;
            EXPECT_LT(brush->transform.m[14], 0.0f);
        } else {
            ++placed;
            EXPECT_GE(brush->transform.m[14], 0.0f);
        }
    }
    EXPECT_GT(placed, 1);
    // The crater at the pole reaches below the equator nowhere, so every
    // brush wholly in the north has a twin.
    EXPECT_GT(mirrored, 0);
    EXPECT_LE(mirrored, placed);
}

}  // namespace
