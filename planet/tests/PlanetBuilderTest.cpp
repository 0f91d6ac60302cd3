// PlanetBuilder's lifecycle: refusing what cannot be built, the phase order,
// cancellation at every phase, failures on the build thread, destruction
// while building, and one planet per configuration at any pool size.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ky/Json.h"
#include "ky/LockedFlag.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "planet/tests/BuilderTestUtil.h"
#include "planet/tests/PlanetTestContent.h"
#include "vorl/render/NullResources.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/tests/ThreadTestUtil.h"

namespace {

using builder_test::BuilderFixture;
using builder_test::smallConfig;

// The phases a build opens, in order, as its hook sees them.
struct PhaseLog {
    void operator()(const char* phase, ky::LockedFlag&)
    {
        std::lock_guard<std::mutex> lock(mutex);
        phases.push_back(phase);
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return phases;
    }
    std::mutex mutex;
    std::vector<std::string> phases;
};

// A final headless build of a planet without a source.
const std::vector<std::string> kSurfacePhases = {
    "PlanetBuilder::buildAsync", "GenSurface", "PreviewSurfaceIters", "genHeight", "computeWaterDistance",
    "genBiomes", "computeBiomeDistance", "computePoleDistance", "PreCsg", "UpdateBVH", "GenBrushes",
    "PostCopyDecals", "Csg", "Flow Water", "GenWater", "Features", "generate", "PostCopyFeatureDecals",
};

using PlanetBuilderTest = BuilderFixture;

TEST_F(PlanetBuilderTest, RefusesWhatCannotBeBuiltBeforeAnyThreadStarts)
{
    struct Case {
        const char* what;
        std::shared_ptr<PlanetBP> config;
    } cases[] = {
        {"no configuration", nullptr},
        {"no archetype", smallConfig(nullptr)},
        {"plate size 0", smallConfig(&archetype.spec)},
        {"fewer than two surfels per edge", smallConfig(&archetype.spec)},
        {"a grid too fine to hold", smallConfig(&archetype.spec)},
    };
    cases[2].config->plate_size = 0.0f;
    cases[3].config->radius = 1.0f;
    cases[4].config->plate_size = 0.01f;
    for (const Case& c : cases) {
        std::string error;
        auto builder = PlanetBuilder::create(c.config, {.taskQueue = &pool}, &error);
        EXPECT_FALSE(builder) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    EXPECT_EQ(linesWith("PlanetBuilder: refused: "), 5);
    EXPECT_EQ(linesWith("Building planet of radius"), 0);
}

TEST_F(PlanetBuilderTest, BuildsTheSurfaceStageInItsFixedOrderAndReportsItsTimes)
{
    PhaseLog phases;
    auto config = smallConfig(&archetype.spec);
    auto builder = build(config, {.phaseHook = std::ref(phases)});
    ASSERT_TRUE(builder);
    EXPECT_TRUE(builder->isIdle());
    EXPECT_TRUE(builder->succeeded());
    EXPECT_EQ(phases.seen(), kSurfacePhases);

    EXPECT_EQ(linesWith("Building planet of radius 100 detail 2"), 1);
    ASSERT_EQ(linesWith("build complete: "), 1);
    for (const std::string& l : log.lines) {
        if (l.find("build complete: ") == std::string::npos)
            continue;
        for (const std::string& phase : kSurfacePhases)
            EXPECT_NE(l.find(phase + ": "), std::string::npos) << phase;
    }

    // No brushes yet: the radii are the height range around the radius.
    EXPECT_EQ(builder->minRadius, 80.0f);
    EXPECT_EQ(builder->maxRadius, 120.0f);
    EXPECT_EQ(builder->waterRadius, 100.0f);
    EXPECT_EQ(builder->lavaRadius, 0.0f);
    ASSERT_TRUE(builder->surface);
    EXPECT_EQ(builder->surface->surfels.size(), size_t(6 * 50 * 50));
    EXPECT_EQ(builder->surface->surfelTree.nodes.empty(), false);

    // One closed chunk per 480 world units of face edge (at least one per
    // face), and a water piece in each chunk's place.
    ASSERT_EQ(builder->terrainChunks.size(), 6u);
    ASSERT_EQ(builder->waterGeometries.size(), 6u);
    size_t wet = 0;
    for (const auto& piece : builder->waterGeometries)
        wet += piece->triangles.size();
    EXPECT_GT(wet, 0u);
    // Headless: no meshes.
    EXPECT_TRUE(builder->waterMeshes.meshes.empty());
}

TEST_F(PlanetBuilderTest, WithAMeshFactoryTheWaterBecomesMeshes)
{
    vorl::NullMeshFactory meshes;
    PhaseLog phases;
    auto builder = build(smallConfig(&archetype.spec), {.meshFactory = &meshes, .phaseHook = std::ref(phases)});
    ASSERT_TRUE(builder);
    std::vector<std::string> expected = kSurfacePhases;
    expected.push_back("BuildMeshes");
    expected.push_back("Water");
    expected.push_back("Final");
    EXPECT_EQ(phases.seen(), expected);
    EXPECT_FALSE(builder->waterMeshes.meshes.empty());
}

TEST_F(PlanetBuilderTest, WithoutTerrainThereIsNoSurfaceButStillARadiusPair)
{
    archetype.spec.enableTerrain = false;
    archetype.spec.enableLava = true;
    auto config = smallConfig(&archetype.spec);
    config->radius = 10.0f;  // below the height range: the radii are distances
    config->water_height = 0.5f;
    PhaseLog phases;
    auto builder = build(config, {.phaseHook = std::ref(phases)});
    ASSERT_TRUE(builder);
    EXPECT_TRUE(builder->succeeded());
    EXPECT_FALSE(builder->surface);
    EXPECT_EQ(phases.seen(), std::vector<std::string>{"PlanetBuilder::buildAsync"});
    EXPECT_EQ(builder->minRadius, 10.0f);
    EXPECT_EQ(builder->maxRadius, 30.0f);
    EXPECT_EQ(builder->waterRadius, 20.0f);
    EXPECT_EQ(builder->lavaRadius, 20.0f);
    EXPECT_EQ(linesWith("build complete: "), 1);
}

TEST_F(PlanetBuilderTest, ACancelAtAnyPhaseStopsThereAndNeverReportsCompletion)
{
    for (const std::string& at : kSurfacePhases) {
        log.lines.clear();
        PhaseLog phases;
        auto hook = [&](const char* phase, ky::LockedFlag& cancel) {
            phases(phase, cancel);
            if (at == phase)
                cancel.set(true);
        };
        auto builder = build(smallConfig(&archetype.spec), {.phaseHook = hook});
        ASSERT_TRUE(builder) << at;
        EXPECT_FALSE(builder->succeeded()) << at;
        EXPECT_EQ(linesWith("build complete: "), 0) << at;
        std::vector<std::string> seen = phases.seen();
        ASSERT_FALSE(seen.empty()) << at;
        // The phase that saw the cancel is the last one begun, except that a
        // zone holding other phases is checked once its first inner phase
        // has run.
        std::string last = at == "PlanetBuilder::buildAsync" ? "GenSurface"
                           : at == "PreviewSurfaceIters"     ? "genHeight"
                           : at == "Features"                ? "generate"
                                                             : at;
        EXPECT_EQ(seen.back(), last);
        EXPECT_EQ(seen, std::vector<std::string>(kSurfacePhases.begin(), kSurfacePhases.begin() + seen.size()));
        EXPECT_EQ(builder->minRadius, 80.0f) << at;
        EXPECT_EQ(builder->maxRadius, 120.0f) << at;
    }
}

TEST_F(PlanetBuilderTest, ACancelWhileJobsAreQueuedRunsNoneOfThem)
{
    auto hook = [](const char* phase, ky::LockedFlag& cancel) {
        if (std::strcmp(phase, "genHeight") == 0)
            cancel.set(true);
    };
    auto builder = build(smallConfig(&archetype.spec), {.phaseHook = hook});
    ASSERT_TRUE(builder);
    ASSERT_TRUE(builder->surface);
    // The surface was placed, and no height job touched it.
    PlanetSurface placed(builder->config);
    placed.genSurface(100.0f);
    for (size_t i = 0; i < placed.surfels.size(); ++i) {
        ASSERT_EQ(builder->surface->surfels[i].height, 0.0f);
        ASSERT_EQ(builder->surface->surfels[i].position, placed.surfels[i].position);
    }
}

TEST_F(PlanetBuilderTest, AJobThatStartsAfterACancelReturnsAtOnce)
{
    vorl::ThreadPool one(1, "BGTaskQueue");  // the six jobs run one after another, face 0 first
    ky::LockedFlag* cancel = nullptr;
    auto builder = build(smallConfig(&archetype.spec), one,
                         {.phaseHook = [&cancel](const char*, ky::LockedFlag& flag) { cancel = &flag; }});
    ASSERT_TRUE(builder);
    ASSERT_TRUE(cancel);
    PlanetSurface& surface = *builder->surface;

    std::atomic<int> calls{0};
    std::vector<int> faces;
    builder->runSurfelJobs(surface, 3, [&](PlanetSurface&, Surfel& s, ky::Random&) {
        if (calls++ == 0)
            cancel->set(true);  // face 0's job is running: it finishes its face
        if (faces.empty() || faces.back() != s.face)
            faces.push_back(s.face);
    });
    EXPECT_EQ(calls.load(), 50 * 50);
    EXPECT_EQ(faces, std::vector<int>{0});

    // With the flag set before the call, nothing runs at all.
    calls = 0;
    builder->runSurfelJobs(surface, 3, [&](PlanetSurface&, Surfel&, ky::Random&) { calls++; });
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(PlanetBuilderTest, EachFaceJobOwnsAGeneratorSeededInFaceOrder)
{
    auto builder = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(builder);
    for (uint32_t seed : {0u, 1u, 0xDEADBEEFu}) {
        std::mutex mutex;
        uint32_t firstState[6] = {};
        int firstCount[6] = {};
        builder->runSurfelJobs(*builder->surface, seed, [&](PlanetSurface&, Surfel& s, ky::Random& r) {
            if (s.x == 0 && s.y == 0) {
                std::lock_guard<std::mutex> lock(mutex);
                firstState[s.face] = r.state;
                firstCount[s.face]++;
            }
            r.next();  // each job draws from its own generator
        });
        uint32_t state = ky::Random(seed).state;
        for (int face = 0; face < 6; ++face) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            EXPECT_EQ(firstState[face], ky::Random(state).state) << seed << ' ' << face;
            EXPECT_EQ(firstCount[face], 1);
        }
    }
}

TEST_F(PlanetBuilderTest, AFailureOnTheBuildThreadIsLoggedAndEndsTheBuild)
{
    for (const char* at : {"PlanetBuilder::buildAsync", "genBiomes", "UpdateBVH"}) {
        log.lines.clear();
        auto hook = [at](const char* phase, ky::LockedFlag&) {
            if (std::strcmp(phase, at) == 0)
                throw std::runtime_error(std::string("broken at ") + at);
        };
        auto builder = build(smallConfig(&archetype.spec), {.phaseHook = hook});
        ASSERT_TRUE(builder);
        EXPECT_TRUE(builder->isIdle());
        EXPECT_FALSE(builder->succeeded());
        EXPECT_EQ(linesWith(std::string("PlanetBuilder: build failed: broken at ") + at), 1);
        EXPECT_EQ(linesWith("build complete: "), 0);
    }

    // A callback that throws in a job: the job stops, the others finish, and
    // the caller gets the exception.
    auto builder = build(smallConfig(&archetype.spec));
    ASSERT_TRUE(builder);
    std::atomic<int> calls{0};
    EXPECT_THROW(builder->runSurfelJobs(*builder->surface, 0,
                                        [&](PlanetSurface&, Surfel& s, ky::Random&) {
                                            calls++;
                                            if (s.face == 2 && s.y == 1)
                                                throw std::runtime_error("bad surfel");
                                        }),
                 std::runtime_error);
    EXPECT_EQ(calls.load(), 5 * 50 * 50 + 50 + 1);
}

TEST_F(PlanetBuilderTest, DestroyingABuilderWhileItBuildsWaitsForTheBuildToStop)
{
    // The hook holds the build in genHeight until the destructor's cancel
    // arrives, so the builder is surely destroyed mid-build.
    std::atomic<bool> reached{false};
    vorl::test::Gate inHeight;
    PhaseLog phases;
    auto hook = [&](const char* phase, ky::LockedFlag& cancel) {
        phases(phase, cancel);
        if (std::strcmp(phase, "genHeight") != 0)
            return;
        inHeight.open();
        while (!cancel.get())
            std::this_thread::yield();
        reached = true;
    };
    auto builder = PlanetBuilder::create(smallConfig(&archetype.spec), {.taskQueue = &pool, .phaseHook = hook});
    ASSERT_TRUE(builder);
    inHeight.wait();
    builder.reset();
    EXPECT_TRUE(reached.load());
    EXPECT_EQ(phases.seen().back(), "genHeight");
    EXPECT_EQ(linesWith("build complete: "), 0);

    // Builders destroyed at once, over and over: the build thread may still
    // be leaving the done event when the owner frees the builder.
    for (int i = 0; i < 20; ++i) {
        auto config = smallConfig(&archetype.spec, uint32_t(i));
        config->radius = 20.0f;  // N = 10
        auto quick = PlanetBuilder::create(config, {.taskQueue = &pool});
        ASSERT_TRUE(quick);
        if (i % 2 == 0)
            quick->doneEvent().wait();
    }
}

// Everything the surface stage writes, bit for bit.
std::vector<uint8_t> surfaceBytes(const PlanetSurface& surface)
{
    std::vector<uint8_t> bytes;
    auto put = [&bytes](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    for (const Surfel& s : surface.surfels) {
        put(&s.position, sizeof s.position);
        put(&s.normal, sizeof s.normal);
        put(&s.height, sizeof s.height);
        put(&s.elevation, sizeof s.elevation);
        put(&s.color, sizeof s.color);
        put(&s.distanceToWater, sizeof s.distanceToWater);
        put(&s.distanceToLand, sizeof s.distanceToLand);
        put(&s.waterDistance, sizeof s.waterDistance);
        put(&s.biomeDistance, sizeof s.biomeDistance);
        put(&s.poleDistance, sizeof s.poleDistance);
        put(&s.biome, sizeof s.biome);
    }
    return bytes;
}

std::string surfelJsonText(const PlanetSurface& surface)
{
    ky::Json json;
    surface.writeSurfelJson(json, true);
    std::ostringstream text;
    json.write(text);
    return text.str();
}

TEST_F(PlanetBuilderTest, OneConfigurationGivesOnePlanetAtAnyPoolSize)
{
    auto config = smallConfig(&archetype.spec, 99);
    config->symmetry_type = SYMMETRY_Terrain;
    vorl::ThreadPool one(1, "BGTaskQueue");
    vorl::ThreadPool eight(8, "BGTaskQueue");
    auto a = build(config, one);
    auto b = build(config, eight);
    auto c = build(config, eight);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(surfaceBytes(*a->surface), surfaceBytes(*b->surface));
    EXPECT_EQ(surfaceBytes(*b->surface), surfaceBytes(*c->surface));
    EXPECT_EQ(surfelJsonText(*a->surface), surfelJsonText(*b->surface));

    // Another seed is another planet.
    auto d = build(smallConfig(&archetype.spec, 100), eight);
    ASSERT_TRUE(d);
    EXPECT_NE(surfaceBytes(*a->surface), surfaceBytes(*d->surface));
}

// From content files to a built surface: the test planet's archetype, one
// biome with a noise layer, and water, read through a real spec library.
struct ContentBuildTest : spec_test::SpecFixture {
    vorl::ThreadPool threads{2, "BGTaskQueue"};
};

TEST_F(ContentBuildTest, ATestPlanetFromItsContentFilesBuildsItsSurface)
{
    planet_test::PlanetTestContent content;
    content.writeTo(*this);
    auto config = std::make_shared<PlanetBP>();
    config->readJson(ky::Json::parse(content.configJson(240, 8, 42)), *lib);
    ASSERT_TRUE(config->archetype);
    config->noiseOffset = PlanetBP::noiseOffsetFor(config->random_seed, config->radius);

    auto builder = PlanetBuilder::create(config, {.specLibrary = lib.get(), .taskQueue = &threads});
    ASSERT_TRUE(builder);
    builder->doneEvent().wait();
    EXPECT_TRUE(builder->succeeded());
    ASSERT_TRUE(builder->surface);
    EXPECT_EQ(builder->surface->resolution, 60);
    const TerrainBiomeSpec* ground = config->archetype->biomes.at(0).biome;
    for (const Surfel& s : builder->surface->surfels) {
        ASSERT_EQ(s.biome, ground);
        ASSERT_GE(s.height, -1.0f);
        ASSERT_LE(s.height, 1.0f);
    }
    EXPECT_EQ(builder->waterRadius, 0.1f * 40.0f + 240.0f);
    EXPECT_TRUE(log.contains("build complete: "));

    // The same planet from a source that carries its surfels: the surface
    // passes do not run, and the surface reads back as it was written.
    ky::Json surfels;
    builder->surface->writeSurfelJson(surfels, true);
    auto fromSource = std::make_shared<PlanetBP>();
    ky::Json withSource = ky::Json::parse(content.configJson(240, 8, 42));
    ky::Json source = ky::Json::makeObject();
    source.set("surfels", surfels);
    withSource.set("source", source);
    fromSource->readJson(withSource, *lib);
    fromSource->noiseOffset = config->noiseOffset;
    std::vector<std::string> phases;
    auto again = PlanetBuilder::create(fromSource, {.specLibrary = lib.get(), .taskQueue = &threads,
                                                    .phaseHook = [&phases](const char* phase, ky::LockedFlag&) {
                                                        phases.push_back(phase);
                                                    }});
    ASSERT_TRUE(again);
    again->doneEvent().wait();
    EXPECT_TRUE(again->succeeded());
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "PreviewSurfaceIters"), 0);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "PreCsg"), 1);
    ky::Json reread;
    again->surface->writeSurfelJson(reread, true);
    std::ostringstream a, b;
    surfels.write(a);
    reread.write(b);
    EXPECT_EQ(a.str(), b.str());
    for (size_t i = 0; i < builder->surface->surfels.size(); ++i) {
        ASSERT_EQ(again->surface->surfels[i].height, builder->surface->surfels[i].height);
        ASSERT_EQ(again->surface->surfels[i].biome, builder->surface->surfels[i].biome);
    }

    // Without a spec library to load their biomes, such a source fails the
    // build with a reason instead of reading nothing.
    auto headless = PlanetBuilder::create(fromSource, {.taskQueue = &threads});
    ASSERT_TRUE(headless);
    headless->doneEvent().wait();
    EXPECT_FALSE(headless->succeeded());
    EXPECT_TRUE(log.contains("PlanetBuilder: build failed: a planet source with surfels needs a spec library"));
}

}  // namespace
