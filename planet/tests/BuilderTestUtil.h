// Small planets for the builder tests: a configuration, an archetype with
// biomes and water, a background pool of a chosen size, and a builder run to
// its end with every log line captured.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSurface.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "vorl/tests/LogCapture.h"
#include "vorl/threads/ThreadPool.h"

namespace builder_test {

// Two biomes: "lowland" under an elevation of 0.3 and "highland" above it.
struct TestArchetype {
    TestArchetype()
    {
        lowland.specPath = "/qv/terrain/test/lowland.json";
        lowland.color = {0.2f, 0.6f, 0.2f, 1.0f};
        lowland.material = vorl::MaterialData::create("vertex_lit");
        highland.specPath = "/qv/terrain/test/highland.json";
        highland.color = {0.6f, 0.6f, 0.6f, 1.0f};
        highland.material = vorl::MaterialData::create("planet");
        spec.specPath = "/qv/terrain/test.json";
        spec.hasWater = true;
        ArchetypeBiome low;
        low.elevation = {-1.0f, 0.3f, 1.0f};
        low.biome = &lowland;
        ArchetypeBiome high;
        high.elevation = {0.3f, 1.0f, 1.0f};
        high.biome = &highland;
        spec.biomes = {low, high};
    }
    TerrainBiomeSpec lowland;
    TerrainBiomeSpec highland;
    PlanetArchetypeSpec spec;
};

// Radius 100, plate 4 (N = 50, 15000 surfels), some sea.
inline std::shared_ptr<PlanetBP> smallConfig(const PlanetArchetypeSpec* archetype, uint32_t seed = 7)
{
    auto bp = std::make_shared<PlanetBP>();
    bp->detail_level = DETAIL_Final;
    bp->random_seed = seed;
    bp->radius = 100.0f;
    bp->plate_size = 4.0f;
    bp->height_range = 20.0f;
    bp->water_height = 0.0f;
    bp->water_depth = 0.5f;
    bp->archetype = archetype;
    bp->noiseOffset = PlanetBP::noiseOffsetFor(seed, bp->radius);
    // A larger frequency than the stock 1/1200, so a small planet gets hills.
    bp->noiseFrequency = 0.02f;
    return bp;
}

// What a builder test needs besides gtest's fixture, for fixtures that
// derive from another one.
struct BuilderRuns {
    std::unique_ptr<PlanetBuilder> build(std::shared_ptr<const PlanetBP> config, vorl::ThreadPool& threads,
                                         PlanetBuilder::Services services = {})
    {
        services.taskQueue = &threads;
        std::string error;
        auto builder = PlanetBuilder::create(std::move(config), services, &error);
        EXPECT_TRUE(builder) << error;
        if (builder)
            builder->doneEvent().wait();
        return builder;
    }
    std::unique_ptr<PlanetBuilder> build(std::shared_ptr<const PlanetBP> config,
                                         PlanetBuilder::Services services = {})
    {
        return build(std::move(config), pool, std::move(services));
    }
    int linesWith(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : log.lines)
            n += l.find(text) != std::string::npos;
        return n;
    }

    vorl::test::LogCapture log;
    vorl::ThreadPool pool{4, "BGTaskQueue"};
    TestArchetype archetype;
};

struct BuilderFixture : ::testing::Test, BuilderRuns {};

}  // namespace builder_test
