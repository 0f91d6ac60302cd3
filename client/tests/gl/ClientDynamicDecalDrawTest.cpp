// Dynamic decals painted into a real planet's virtual texture on Mesa: a
// decal entity the viewer sees in full paints its spec on the ground under
// it (the pages under it, drawn again, show its colour), a hidden one takes
// it off (drawn again, the colour is gone), a job whose ticket went stale
// paints nothing, and a decal shown while the builder rebuilds its terrain
// waits for it and then paints. The page effects are the renderer's stock
// ones; the decal's material is mostly the solid page material, set on the
// loaded spec, and once the stock scorch's own, with its PNG textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "DynamicTerrainSupport.h"
#include "ViewpointSupport.h"
#include "client/entities/ClientDynamicDecal.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBuilder.h"
#include "planet/specs/DecalSpec.h"
#include "render/ras/RenderTarget.h"
#include "render/tests/gl/RasRenTestUtil.h"
#include "render/vt/RasRenVirtualTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "specs/SpecCallbacks.h"
#include "vorl/resources/PngFormat.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using Engine = vorl::RasRenVirtualTextureEngine;
using V3 = ky::Vec3<float>;
using viewpointtest::at;

constexpr int kPage = 128;  // texels, the engine's page size
constexpr uint32_t kGreen = 0xFF00FF00u;  // the decal's texels (A8B8G8R8 in memory order r, g, b, a)

class ClientDynamicDecalDraw : public vorl::gltest::RasRenFixture {
protected:
    void SetUp() override
    {
        RasRenFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        renderer->loadEffects("/shaders/vtex.json");
        engine().configure(1024, 512, kPage);
        engine().setPageTimeBudget(1e9);
        decorated = std::make_unique<terraintest::DecoratedPlanet>(renderer->getMeshFactory(),
                                                                  renderer->getVirtualTextureEngine());
        ASSERT_NE(decorated->builder(), nullptr);
        ASSERT_NE(decorated->builder()->pageMapper, nullptr);
        decorated->write("/qv/decals/stain.json", R"({"name": "stain", "scale": [6, 6, 6]})");
        world = std::make_unique<client::ClientWorld>(nullptr, nullptr);
        world->planetBuilders = {decorated->builder()};
        world->mainQueue = &main;
        world->backgroundQueue = &background;
        world->specLib = &decorated->specs();
        army.id = 100;
        army.index = 0;
        armyEntity = std::make_unique<client::ClientArmy>(*world, army);
        world->viewer.visionArmyIds = {100};
        planetState.id = 1;
        planet = std::make_unique<client::ClientPlanet>(*world, planetState, at(0));
        main.run();
        background.run();
        main.run();
    }
    void TearDown() override
    {
        decals.clear();
        planet.reset();
        armyEntity.reset();
        main.run();
        background.run();
        world.reset();
        decorated.reset();
        RasRenFixture::TearDown();
    }

    Engine& engine() { return renderer->getVirtualTextureEngineImpl(); }
    vorl::RasRenVirtualTexture* texture() const
    {
        return static_cast<vorl::RasRenVirtualTexture*>(decorated->texture());
    }

    // A decal on the ground under `up`, its spec in (its material the solid
    // green page material), unseen.
    client::ClientDynamicDecal& makeDecal(int32_t id, const V3& up)
    {
        auto s = std::make_unique<client::DynamicDecalState>();
        s->id = id;
        s->planet = 1;
        s->specid = "/qv/decals/stain.json";
        s->position = ky::normalize(up) * decorated->ground(up);
        s->orient = {0, 0, 0, 1};
        states.push_back(std::move(s));
        decals.push_back(std::make_unique<client::ClientDynamicDecal>(*world, *states.back()));
        decorated->runLoader();
        main.run();  // the spec arrives
        client::ClientDynamicDecal& d = *decals.back();
        EXPECT_NE(d.getSpec(), nullptr);
        if (d.getSpec()) {
            vorl::Material green = vorl::MaterialData::create("vt_page_solid");
            green.setVector("Color", {0, 1, 0, 1});
            const_cast<DecalSpec*>(d.getSpec())->material = green;
        }
        return d;
    }
    void see(client::ClientDynamicDecal& d, uint32_t code)
    {
        auto& s = const_cast<client::DynamicDecalState&>(d.kindState());
        s.observability_flags.setWord(0, code);
        d.stateChanged(client::ClientDynamicDecal::kObservabilityBit, at(0));
    }

    // The level-0 pages under the rectangles, drawn (again, for those marked
    // dirty): their texels, page after page in the order the rectangles
    // reach them, each page's rows from the bottom.
    std::vector<uint32_t> pageTexels(const std::vector<vorl::CornerRect>& rects)
    {
        vorl::RasRenVirtualTexture* vt = texture();
        const int32_t pages = vt->getWidthInPages();
        std::vector<std::array<int32_t, 2>> under;
        for (const vorl::CornerRect& r : rects)
            for (int32_t y = std::max(0, int32_t(r.minY * float(pages)));
                 y <= std::min(pages - 1, int32_t(r.maxY * float(pages))); ++y)
                for (int32_t x = std::max(0, int32_t(r.minX * float(pages)));
                     x <= std::min(pages - 1, int32_t(r.maxX * float(pages))); ++x)
                    if (std::find(under.begin(), under.end(), std::array<int32_t, 2>{x, y}) == under.end())
                        under.push_back({x, y});
        std::vector<uint32_t> seen;
        for (const auto& p : under)
            seen.push_back(Engine::feedbackTexel(p[0], p[1], 0, vt->getId()));
        engine().updateDirtyPages();
        engine().updateActivePages(seen.data(), seen.size());
        engine().updatePages(nullptr);
        engine().endFrame();
        const int32_t width = engine().getCacheWidth(), height = engine().getCacheHeight();
        std::vector<uint32_t> cache(size_t(width) * size_t(height));
        EXPECT_TRUE(engine().getCacheTarget()->readPixels(0, cache.data()));
        std::vector<uint32_t> out;
        for (const auto& p : under) {
            const int64_t slot =
                engine().findOrCreatePage({uint16_t(p[0]), uint16_t(p[1]), 0, uint8_t(vt->getId())}).slot;
            EXPECT_GE(slot, 0);
            if (slot < 0)
                continue;
            const std::array<int32_t, 4> r = engine().slotRect(slot);
            for (int32_t y = 0; y < kPage; ++y)
                for (int32_t x = 0; x < kPage; ++x)
                    out.push_back(cache[size_t((height - r[3] + y) * width + r[0] + x)]);
        }
        return out;
    }
    // The number of decal-green texels in those pages.
    int greenTexels(const std::vector<vorl::CornerRect>& rects)
    {
        const std::vector<uint32_t> texels = pageTexels(rects);
        return int(std::count(texels.begin(), texels.end(), kGreen));
    }

    std::unique_ptr<terraintest::DecoratedPlanet> decorated;
    ClientLogCapture log;
    ky::ThreadSafeTaskQueue main, background;  // the pool's jobs run here, on the test thread
    std::unique_ptr<client::ClientWorld> world;
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::PlanetState planetState;
    std::unique_ptr<client::ClientPlanet> planet;
    std::vector<std::unique_ptr<client::DynamicDecalState>> states;
    std::vector<std::unique_ptr<client::ClientDynamicDecal>> decals;
};

// Seen in full the decal is painted onto the ground under it; hidden, the
// pages drawn again show the ground alone. Codes below 4 never paint.
TEST_F(ClientDynamicDecalDraw, ASeenDecalIsPaintedAndAHiddenOneTakenOff)
{
    client::ClientDynamicDecal& d = makeDecal(40, {1, 0.2f, 0.1f});
    see(d, 3 | 8);
    background.run();
    EXPECT_TRUE(d.decalIds().empty()) << "known but not live: nothing painted";
    see(d, 4);
    EXPECT_EQ(d.pendingJobs(), 1u);
    background.run();
    EXPECT_EQ(d.pendingJobs(), 0u);
    const std::vector<int32_t> ids = d.decalIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [](int32_t id) { return id > 0; }));
    const std::vector<vorl::CornerRect> regions = d.decalRegions();
    ASSERT_FALSE(regions.empty());
    const int shown = greenTexels(regions);
    EXPECT_GT(shown, 100) << "the decal's colour on the pages under it";

    see(d, 2);
    EXPECT_TRUE(d.decalIds().empty());
    EXPECT_EQ(greenTexels(regions), 0) << "taken off: the pages drawn again show the ground";

    // Painted again, then destroyed: its paint goes with it.
    see(d, 4);
    background.run();
    EXPECT_GT(greenTexels(regions), 100);
    decals.clear();
    EXPECT_EQ(greenTexels(regions), 0);
}

// A hide that comes while the apply job is still queued leaves the decal
// off; a decal shown while the builder rebuilds its terrain paints once the
// rebuild is done.
TEST_F(ClientDynamicDecalDraw, AStaleJobPaintsNothingAndABusyBuilderIsWaitedFor)
{
    client::ClientDynamicDecal& d = makeDecal(41, {0.1f, 1, 0.3f});
    see(d, 4);
    see(d, 0);
    background.run();
    EXPECT_TRUE(d.decalIds().empty()) << "the queued job's ticket was stale";
    EXPECT_EQ(d.pendingJobs(), 0u);

    PlanetBuilder& builder = *decorated->builder();
    ASSERT_TRUE(builder.startDynamicBrushUpdate(0));
    see(d, 4);  // the builder may still be busy: then the decal waits for it
    builder.doneEvent().wait();
    main.run();  // the registration fires on the main queue (or ran already)
    background.run();
    EXPECT_FALSE(d.decalIds().empty());
    EXPECT_GT(greenTexels(d.decalRegions()), 100);
    EXPECT_FALSE(log.contains("Dynamic decal applied during dynamic CSG operation"));
}

// A burned feature in plain sight paints its scorch decal on the ground
// under it; seen no more (a code outside 4 and 5) the scorch goes, and so it
// does with the feature, which a scrub back over its burning makes again.
TEST_F(ClientDynamicDecalDraw, ABurnedFeaturePaintsItsScorchAndTakesItWithIt)
{
    decorated->write(client::ClientFeature::kScorchDecal, R"({"name": "scorch", "scale": [5, 5, 5]})");
    DecalSpec* scorch = loadSpec<DecalSpec>(decorated->specs(), client::ClientFeature::kScorchDecal, nullptr);
    ASSERT_NE(scorch, nullptr);
    vorl::Material green = vorl::MaterialData::create("vt_page_solid");
    green.setVector("Color", {0, 1, 0, 1});
    scorch->material = green;

    client::FeatureState s;
    s.id = 60;
    s.planet = 1;
    s.specid = "/qv/features/rock.json";
    const V3 up{-1, 0.3f, 0.2f};
    s.pos = ky::normalize(up) * decorated->ground(up);
    s.orient = {0, 0, 0, 1};
    s.feature_flags = client::ClientFeature::kBurned;
    auto feature = std::make_unique<client::ClientFeature>(*world, s);
    decorated->runLoader();
    main.run();  // its spec: shown (a rock is not damageable: code 4), scorched
    ASSERT_TRUE(feature->hasScorch());
    ASSERT_FALSE(feature->scorchIds().empty());
    const std::vector<vorl::CornerRect> regions = feature->scorchRegions();
    EXPECT_GT(greenTexels(regions), 100);

    s.feature_flags = 0;  // the history never unburns; the rule only reads the flag
    feature->stateChanged(client::ClientFeature::kFlagsBit, at(0));
    EXPECT_FALSE(feature->hasScorch());
    EXPECT_EQ(greenTexels(regions), 0);

    s.feature_flags = client::ClientFeature::kBurned;
    feature->stateChanged(client::ClientFeature::kFlagsBit, at(0));
    EXPECT_GT(greenTexels(regions), 100) << "painted once more";
    feature.reset();
    EXPECT_EQ(greenTexels(regions), 0) << "the scorch goes with its feature";
}

// The stock scorch (the burned feature's decal, with its own textures)
// drawn by the stock "decal" page effect: the pages under it, drawn again,
// are charred where it lies, blended into the ground at its soft edge, and
// keep the ground's full coverage; taken off, the ground is back texel for
// texel.
TEST_F(ClientDynamicDecalDraw, TheStockScorchDarkensTheGroundUnderIt)
{
    // The ground's own page effects ("terrain" and "vertex_lit" draw
    // white), for the scorch to blend into.
    renderer->loadEffects("/shaders/scene.json");
    // The client's stock content, read as the game reads it: PNG textures
    // through a texture pool, the spec through a library that has one.
    std::filesystem::create_directories(files.root.path() + "/qv");
    std::filesystem::copy(qvtest::sourceDir() + "/client/media/qv/effects", files.root.path() + "/qv/effects",
                          std::filesystem::copy_options::recursive);
    vorl::ResourceSystemImpl resources(files.fs(), background);
    vorl::ResourceFormatRegistration png(resources, ".png",
                                         std::make_unique<vorl::PngFormat>(renderer->getTextureFactory(), nullptr));
    vorl::TexturePool textures(resources, background, renderer->getTextureFactory());
    vorl::SpecLib stock(files.fs(), &resources, nullptr, renderer->getMeshFactory(), renderer->getTextureFactory(),
                        background, &textures);
    const DecalSpec* stockScorch = loadSpec<DecalSpec>(stock, client::ClientFeature::kScorchDecal, nullptr);
    ASSERT_NE(stockScorch, nullptr);
    ASSERT_TRUE(stockScorch->material) << "the three textures load";
    EXPECT_EQ(stockScorch->material->shaderName(), "decal");

    // The planet's library reads the same spec; its material is the stock
    // library's (the planet's content has no texture pool).
    std::ifstream in(qvtest::sourceDir() + "/client/media/qv/effects/specs/scorch_feature_01.json");
    decorated->write(client::ClientFeature::kScorchDecal,
                     std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    DecalSpec* scorch = loadSpec<DecalSpec>(decorated->specs(), client::ClientFeature::kScorchDecal, nullptr);
    ASSERT_NE(scorch, nullptr);
    scorch->material = stockScorch->material;

    client::FeatureState s;
    s.id = 61;
    s.planet = 1;
    s.specid = "/qv/features/rock.json";
    const V3 up{0.2f, -1, 0.4f};
    s.pos = ky::normalize(up) * decorated->ground(up);
    s.orient = {0, 0, 0, 1};
    s.feature_flags = 0;
    auto feature = std::make_unique<client::ClientFeature>(*world, s);
    decorated->runLoader();
    main.run();
    ASSERT_FALSE(feature->hasScorch());

    s.feature_flags = client::ClientFeature::kBurned;
    feature->stateChanged(client::ClientFeature::kFlagsBit, at(0));
    ASSERT_TRUE(feature->hasScorch());
    const std::vector<vorl::CornerRect> regions = feature->scorchRegions();
    ASSERT_FALSE(regions.empty());
    const std::vector<uint32_t> scorched = pageTexels(regions);
    s.feature_flags = 0;
    feature->stateChanged(client::ClientFeature::kFlagsBit, at(0));
    const std::vector<uint32_t> ground = pageTexels(regions);
    ASSERT_EQ(scorched.size(), ground.size());
    ASSERT_FALSE(ground.empty());

    auto channel = [](uint32_t t, int k) { return int((t >> (8 * k)) & 255u); };
    auto luma = [&](uint32_t t) { return (channel(t, 0) * 3 + channel(t, 1) * 6 + channel(t, 2)) / 10; };
    int charred = 0, blended = 0, changed = 0, uncovered = 0;
    for (size_t i = 0; i < ground.size(); ++i) {
        if (channel(ground[i], 3) != 255)
            continue;  // outside the ground's brushes
        ++uncovered;
        if (channel(scorched[i], 3) != 255)
            ADD_FAILURE() << "texel " << i << " lost its coverage: alpha " << channel(scorched[i], 3);
        if (scorched[i] == ground[i])
            continue;
        ++changed;
        const int before = luma(ground[i]), after = luma(scorched[i]);
        EXPECT_LT(after, before) << "texel " << i << ": the scorch only darkens";
        if (3 * after < before)
            ++charred;
        else if (after < before - 8)
            ++blended;
    }
    EXPECT_GT(uncovered, 0);
    // At 4 texels a unit the scorch's 5 units hold about 300 texels.
    EXPECT_GT(charred, 50) << "the scorch's charred middle (of " << changed << " texels changed)";
    EXPECT_GT(blended, 10) << "its soft edge, part ground (of " << changed << ")";
    EXPECT_LT(changed, uncovered / 4) << "ground round the scorch is untouched";
    EXPECT_FALSE(log.contains("effect decal")) << testing::PrintToString(log.all());
    EXPECT_FALSE(log.contains("/qv/effects/textures/decals/")) << testing::PrintToString(log.all());
    feature.reset();
}

// Apply jobs on the real pool racing hides and terrain rebuilds: no job
// paints while a rebuild runs (it is turned away and says so), none leaves
// paint behind a hide, and once all is settled a decal shown and hidden
// again paints and takes off exactly its own paint.
TEST_F(ClientDynamicDecalDraw, JobsOnThePoolRaceHidesAndRebuilds)
{
    client::ClientDynamicDecal& d = makeDecal(42, {0.3f, -0.2f, 1});
    PlanetBuilder& builder = *decorated->builder();
    {
        vorl::ThreadPool pool(2, "BGTaskQueue");
        world->backgroundQueue = &pool;
        for (int i = 0; i < 48; ++i) {
            if (i % 12 == 0) {
                builder.doneEvent().wait();
                main.run();  // the last rebuild's spec, the planet no longer busy
                planet->prepareDynamicBrushes((i / 12) % 2 == 0 ? 0 : -1);
            }
            see(d, 4);
            see(d, i % 3 == 0 ? 4 : 0);
        }
        builder.doneEvent().wait();
        main.run();
        see(d, 0);
    }  // the pool runs what it holds, then stops
    world->backgroundQueue = &background;
    main.run();
    EXPECT_EQ(d.pendingJobs(), 0u);
    EXPECT_TRUE(d.decalIds().empty());

    see(d, 4);
    background.run();
    const std::vector<vorl::CornerRect> regions = d.decalRegions();
    ASSERT_FALSE(regions.empty());
    EXPECT_GT(greenTexels(regions), 100);
    see(d, 0);
    EXPECT_EQ(greenTexels(regions), 0) << "no raced job left paint behind";
}

}  // namespace
