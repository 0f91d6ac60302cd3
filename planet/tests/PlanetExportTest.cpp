// The export of a built planet: its parameters and a planet source of
// brushes, surfels, feature decals, metal spots and landing zones, from which
// an encoded and decoded rebuild makes the same planet and the same export,
// at one thread as at eight.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "PlacementContent.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"
#include "trelproto/records/PlanetConfig.h"
#include "vorl/tests/LogCapture.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using placement_test::Content;

std::string text(const ky::Json& json)
{
    std::ostringstream out;
    json.write(out);
    return out.str();
}

struct PlanetExportTest : ::testing::Test {
    static void SetUpTestSuite() { content = std::make_unique<Content>(); }
    static void TearDownTestSuite() { content.reset(); }

    std::unique_ptr<PlanetBuilder> build(std::shared_ptr<const PlanetBP> config, int threads)
    {
        vorl::ThreadPool pool(threads, "BGTaskQueue");
        vorl::AsyncParallelForDriver driver(threads);
        auto builder = PlanetBuilder::create(
            std::move(config),
            {.specLibrary = content->lib.get(), .taskQueue = &pool, .parallelForDriver = &driver});
        EXPECT_TRUE(builder);
        if (builder)
            builder->doneEvent().wait();
        return builder;
    }
    // The export, encoded and decoded as a server stores it.
    static std::shared_ptr<PlanetBP> roundTrip(const PlanetBP& exported)
    {
        return PlanetBP::decode(exported.encode(), *content->lib);
    }

    static std::unique_ptr<Content> content;
    vorl::test::LogCapture log;
};
std::unique_ptr<Content> PlanetExportTest::content;

// A decorated final planet exported, encoded, decoded and built again (at one
// thread, then at eight) gives the same export; the rebuild reads its
// surfels and brushes instead of generating them, and places its features
// once.
TEST_F(PlanetExportTest, ARebuildFromTheExportExportsTheSame)
{
    auto config = content->config(DETAIL_Final);
    ky::Json source = ky::Json::makeObject();
    source.set("metal_spots", ky::Json::parse(R"([{"pos": [0, 0, 101]}])"));
    source.set("landing_zones", ky::Json::parse(R"({"list": [[100, 0, 0]], "rules": [{"min": 1, "max": 4}]})"));
    config->source = source;
    auto original = build(config, 4);
    ASSERT_TRUE(original && original->succeeded());

    for (bool withFeatures : {false, true}) {
        auto exported = original->exportPlanet(withFeatures);
        ASSERT_TRUE(exported);
        const ky::Json& s = exported->source;
        ASSERT_EQ(s.type(), ky::Json::TYPE_Object);
        ASSERT_EQ(s.get("brushes").type(), ky::Json::TYPE_Array);
        // Every brush but the terrain chunks.
        EXPECT_EQ(s.get("brushes").size(), original->csg->brushes.size() - original->terrainChunks.size());
        EXPECT_EQ(s.get("surfels").get("height").size(), original->surface->surfels.size());
        EXPECT_EQ(s.get("surfels").has("features"), withFeatures);
        ASSERT_FALSE(original->featureDecals.empty());
        EXPECT_TRUE(s.has("feature_decals"));
        EXPECT_FALSE(s.has("decals"));
        EXPECT_EQ(text(s.get("metal_spots")), text(source.get("metal_spots")));
        EXPECT_EQ(text(s.get("landing_zones")), text(source.get("landing_zones")));
        // The parameters are the original's.
        EXPECT_EQ(exported->random_seed, config->random_seed);
        EXPECT_EQ(exported->radius, config->radius);
        EXPECT_EQ(exported->archetype, config->archetype);
        const std::string first = text(exported->toJson());

        for (int threads : {1, 8}) {
            log.lines.clear();
            auto decoded = roundTrip(*exported);
            ASSERT_TRUE(decoded);
            auto rebuilt = build(decoded, threads);
            ASSERT_TRUE(rebuilt && rebuilt->succeeded()) << threads;
            EXPECT_FALSE(log.contains("PlanetBuilder::build 1429")) << "no brushes are generated again";
            EXPECT_EQ(rebuilt->csg->brushes.size(), original->csg->brushes.size());
            size_t features = 0, originalFeatures = 0;
            for (const Surfel& f : rebuilt->surface->surfels)
                features += f.features.size();
            for (const Surfel& f : original->surface->surfels)
                originalFeatures += f.features.size();
            EXPECT_EQ(features, originalFeatures) << withFeatures << " " << threads;
            EXPECT_EQ(rebuilt->minRadius, original->minRadius);
            EXPECT_EQ(rebuilt->maxRadius, original->maxRadius);
            const std::string again = text(rebuilt->exportPlanet(withFeatures)->toJson());
            EXPECT_TRUE(again == first) << "withFeatures " << withFeatures << ", " << threads << " threads";
            if (again != first && std::getenv("QV_DUMP_EXPORT")) {
                std::ofstream(std::string(std::getenv("QV_DUMP_EXPORT")) + "/a.json") << first;
                std::ofstream(std::string(std::getenv("QV_DUMP_EXPORT")) + "/b.json") << again;
            }
        }
    }
}

// What an export leaves out: a planet without terrain exports a null source;
// a source without metal spots or landing zones exports neither; without
// feature decals there is no "feature_decals"; a CSG of base brushes only
// still writes an empty "brushes" array.
TEST_F(PlanetExportTest, AnExportWritesOnlyWhatThePlanetHas)
{
    Content bare(Content::Files{{placement_test::kArchetype,
                   R"({"name": "bare", "biomes": [{"spec": "/qv/terrain/decorated/plain.json", "elevation": [-1, 1, 1]}]})"},
                  {"/qv/terrain/decorated/plain.json", R"({"name": "plain", "layers": [{}]})"}});
    ASSERT_TRUE(bare.archetype);
    vorl::ThreadPool pool(2, "BGTaskQueue");
    auto builder = PlanetBuilder::create(bare.config(DETAIL_Final), {.specLibrary = bare.lib.get(), .taskQueue = &pool});
    ASSERT_TRUE(builder);
    builder->doneEvent().wait();
    ASSERT_TRUE(builder->succeeded());
    auto exported = builder->exportPlanet(true);
    const ky::Json& s = exported->source;
    ASSERT_EQ(s.get("brushes").type(), ky::Json::TYPE_Array);
    EXPECT_EQ(s.get("brushes").size(), 0u);
    EXPECT_TRUE(s.has("surfels"));
    EXPECT_FALSE(s.has("feature_decals"));
    EXPECT_FALSE(s.has("metal_spots"));
    EXPECT_FALSE(s.has("landing_zones"));

    Content flat(Content::Files{{placement_test::kArchetype, R"({"name": "gas", "enable_terrain": false})"}});
    ASSERT_TRUE(flat.archetype);
    auto gas = PlanetBuilder::create(flat.config(DETAIL_Final), {.specLibrary = flat.lib.get(), .taskQueue = &pool});
    ASSERT_TRUE(gas);
    gas->doneEvent().wait();
    auto none = gas->exportPlanet(false);
    EXPECT_TRUE(none->source.isNull());
    EXPECT_EQ(none->radius, 100.0f);
}

}  // namespace
