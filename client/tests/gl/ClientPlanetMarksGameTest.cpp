// What a planet's entities other than units mark on it, as the player sees
// them in a real game: a `server` child on loopback (the stock rules with
// --test-config, one planet of radius 250) and the client game on Mesa at
// 320 x 240 joined to it, the camera far above the player's commander
// looking straight down. The icon atlas is the game's own, drawn by its page
// in the real browser; its first cell (a blip's, and a feature's whose
// spec names no icon of its own) is a diamond.
//   - A blip of the enemy army that the player's army senses stages into
//     the planet's blip group and shows the diamond in the enemy's colours;
//     a feature whose spec shows a strategic icon stages into the planet's
//     feature group and shows the diamond in white. Around the glyphs the
//     frame stays as it was without them.
//   - The stock planet's trees stand on its lit ground, each in its spec's
//     batch: seen from above, a tree's crown shows green, and with
//     "graphics.shadows" "low" the ground its crown hides from the sun is
//     darker than with "off".
//   - A build queued behind a move shows its structure's ghost at the build
//     place, in the planet's preview tree, while the view options bring
//     build previews forward, and hides it when they keep them back.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/TopDownGame.h"
#include "client/effects/AnimationWorld.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/ClientOrder.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/DisplaySettings.h"
#include "client/units/ClientUnit.h"
#include "client/view/BuildingPreview.h"
#include "specs/FeatureSpec.h"
#include "planet/PlanetSurface.h"
#include "planet/PlanetBuilder.h"

namespace {

constexpr const char kMarksCommander[] = "/qv/units/commander/commander.json";
constexpr const char kMarksStructure[] = "/qv/units/energy_plant/energy_plant.json";
constexpr const char kStockTree[] = "/qv/features/tree/tree.json";
// A feature that shows a strategic icon; its base name names no icon of the
// atlas, so it shows the first cell.
constexpr const char kMarkerFeature[] = "/qv/features/test_marker/test_marker.json";
constexpr const char kMarkerFeatureJson[] =
    R"({"display_name": "Marker", "model": {"filename": "/qv/features/metal_spot/metal_spot.vexa"},)"
    R"( "reclaimable": false, "show_strategic_icon": true, "placement_size": [4, 4, 2]})";
// The same without its icon: its model alone, on the ground under where the
// marker's icon shows.
constexpr const char kModelFeature[] = "/qv/features/test_marker/test_model.json";
constexpr const char kModelFeatureJson[] =
    R"({"display_name": "Model", "model": {"filename": "/qv/features/metal_spot/metal_spot.vexa"},)"
    R"( "reclaimable": false, "show_strategic_icon": false, "placement_size": [4, 4, 2]})";

class ClientPlanetMarksGameTest : public clienttest::TopDownGame {
protected:
    static void SetUpTestSuite()
    {
        startTopDown("qvmarks-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 31);
        if (!game)
            return;
        // The ground is judged around the marks with and without them: the
        // sun's shadow map, which zooms onto what the frame shows, would
        // move the units' shadows when a mark's feature comes.
        game->getContext().settingsStore.setValue("graphics.shadows", "off");
        ASSERT_TRUE(runUntil([] { return unitOf(0, kMarksCommander) >= 0 && w().armyEntityId(1) >= 0; }))
            << server->text();
        // The viewer is army 0 and shares its sight alone (set again each
        // frame: the world may forget it until the view has the player's
        // vision controls).
        beforeFrame = ownSight;
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::ClientWorld& w() { return world()->getWorld(); }
    static void ownSight()
    {
        const int32_t armyId = w().armyEntityId(0);
        if (w().viewer.viewerArmyId == armyId && w().viewer.visionArmyIds == std::vector<int32_t>{armyId})
            return;
        w().viewer.viewerArmyId = armyId;
        w().viewer.visionArmyIds = {armyId};
        w().updateObservability();
    }
    template <class F> static bool until(F done, std::chrono::seconds bound = std::chrono::seconds(90))
    {
        return runUntil([&] {
            ownSight();
            return done();
        }, bound);
    }
    // A ground point `distance` from `at` along a side of it.
    static ky::Vec3<float> aside(const ky::Vec3<float>& at, float distance)
    {
        const ky::Vec3<float> up = ky::normalize(at);
        const ky::Vec3<float> side = ky::normalize(
            ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0}));
        return planet()->snapToSurface(at + side * distance, 0);
    }
};

// The atlas's first cell: a diamond drawn 0.4 of the 32-pixel cell from its
// centre. Per pixel offset from the icon's centre: well inside the glyph
// (0), well outside it (1) or near its edge (2, not judged).
int diamondCell(int dx, int dy)
{
    const int d = std::abs(dx) + std::abs(dy);
    return d <= 8 ? 0 : d >= 17 ? 1 : 2;
}

TEST_F(ClientPlanetMarksGameTest, BlipsAndFeaturesShowTheirIconsThroughThePlanetsGroups)
{
    client::ClientPlanet& p = *planet();
    const client::ClientIconAtlas& atlas = game->getIconAtlas();
    ASSERT_TRUE(until([&] { return atlas.getTexture() && atlas.getIconCount() > 0; })) << server->text();
    ASSERT_EQ(atlas.getIconSize(), 32);
    ky::Json files = ky::Json::makeObject();
    files.set(kMarkerFeature, ky::Json(std::string(kMarkerFeatureJson)));
    files.set(kModelFeature, ky::Json(std::string(kModelFeatureJson)));
    ASSERT_TRUE(call("file.mountMemoryFiles", {ky::Json(files.toString("{}"))}).toBool(false));

    client::ClientUnit* commander = w().findUnit(unitOf(0, kMarksCommander));
    ASSERT_NE(commander, nullptr);
    const ky::Vec3<float> at = commander->unitState().pos;
    // A free planet camera's view draws the planet's blip and feature layers.
    camera().setController(std::make_shared<clienttest::PlanetStillController>(p.id(), client::kCameraPlanetFree),
                           0);
    ASSERT_TRUE(game->getClientInterface().displayState.metalSpotIconsShown);
    target = at;
    // Twice without them, and once after: what changes by itself (the
    // interface page over the view, the units the AI moves, their effects)
    // is not judged.
    const std::vector<uint8_t> before = capture();
    const std::vector<uint8_t> beforeAgain = capture();

    // A blip of the enemy army that army 0 senses, 80 to one side; a marker
    // feature 80 to the other. Both live on the planet as the viewpoint's
    // would.
    client::BlipState blipState;
    blipState.id = 900001;
    blipState.observable_army_id = w().armyEntityId(1);
    blipState.observer_army_id = w().armyEntityId(0);
    blipState.planet = p.id();
    blipState.pos = aside(at, 80);
    client::FeatureState featureState;
    featureState.id = 900002;
    featureState.specid = kMarkerFeature;
    featureState.planet = p.id();
    featureState.pos = aside(at, -80);
    featureState.orient = {0, 0, 0, 1};
    // The feature's model draws under its icon: the frame with the model
    // alone is what the icon's surroundings are judged against.
    std::vector<uint8_t> modelOnly;
    {
        client::FeatureState modelState = featureState;
        modelState.id = 900003;
        modelState.specid = kModelFeature;
        auto model = std::make_unique<client::ClientFeature>(w(), modelState);
        ASSERT_TRUE(until([&] { return model->getSpec() != nullptr; })) << server->text();
        modelOnly = capture();
    }
    auto blip = std::make_unique<client::ClientBlip>(w(), blipState);
    auto feature = std::make_unique<client::ClientFeature>(w(), featureState);
    ASSERT_TRUE(until([&] { return feature->getSpec() && blip->isShown(); })) << server->text();
    const std::vector<uint8_t> shown = capture();

    // This frame's staged records: ours in their own groups, and where the
    // units' icons went (not judged where they reach).
    const auto& blips = p.iconGroups().blip->stagedRecords();
    const auto& features = p.iconGroups().feature->stagedRecords();
    ASSERT_EQ(blips.size(), 1u) << "the blip stages into the planet's blip group";
    ASSERT_EQ(features.size(), 1u) << "the feature stages into the planet's feature group";
    const vorl::ParticleDirect::ScreenIcon blipRecord = blips.front(), featureRecord = features.front();
    std::vector<std::pair<int32_t, int32_t>> unitIcons;
    for (const vorl::ParticleDirect::ScreenIcon& r : p.iconGroups().strategic->stagedRecords())
        unitIcons.push_back(pixelOf({r.position[0], r.position[1], r.position[2]}));
    blip.reset();
    feature.reset();
    const std::vector<uint8_t> after = capture();

    struct Case {
        const char* name;
        vorl::ParticleDirect::ScreenIcon record;
        const std::vector<uint8_t>& without;  // the frame without the icon
    };
    for (const Case& c : {Case{"blip", blipRecord, before}, Case{"feature", featureRecord, modelOnly}}) {
        SCOPED_TRACE(c.name);
        const vorl::ParticleDirect::ScreenIcon& r = c.record;
        EXPECT_EQ(r.sizePx, 32.0f);
        EXPECT_EQ(r.uv[0], 0.0f);
        EXPECT_EQ(r.uv[1], 0.0f);
        // The glyph's fill (its brightest channel 240) of the way from the
        // secondary colour to the primary one, in linear light, shown
        // sRGB-encoded: the enemy's colours for the blip, white for the
        // feature.
        int want[3];
        for (int i = 0; i < 3; ++i)
            want[i] = encodeSrgb(r.secondary[i] + (r.primary[i] - r.secondary[i]) * (240.0f / 255));
        const auto [cx, cy] = pixelOf({r.position[0], r.position[1], r.position[2]});
        ASSERT_TRUE(cx >= 20 && cx < 300 && cy >= 20 && cy < 220) << cx << ", " << cy;
        const int32_t x0 = cx, y0 = cy;
        auto covered = [&](int32_t x, int32_t y) {
            return std::any_of(unitIcons.begin(), unitIcons.end(), [&](const std::pair<int32_t, int32_t>& o) {
                return std::abs(o.first - x) <= 17 && std::abs(o.second - y) <= 17;
            });
        };
        int inside = 0, insideRight = 0, outside = 0, outsideKept = 0;
        for (int32_t dy = -14; dy <= 14; ++dy)
            for (int32_t dx = -14; dx <= 14; ++dx) {
                const int32_t x = x0 + dx, y = y0 + dy;
                if (covered(x, y))
                    continue;
                const auto s = rgb(shown, x, y), b = rgb(before, x, y), a = rgb(after, x, y);
                const auto b2 = rgb(beforeAgain, x, y);
                auto near = [](const std::array<int, 3>& u, const int* v, int by) {
                    return std::abs(u[0] - v[0]) <= by && std::abs(u[1] - v[1]) <= by && std::abs(u[2] - v[2]) <= by;
                };
                switch (diamondCell(dx, dy)) {
                case 0:
                    ++inside;
                    insideRight += near(s, want, 24);
                    break;
                case 1:
                    if (!near(a, b.data(), 8) || !near(b2, b.data(), 8))
                        break;
                    ++outside;
                    outsideKept += near(s, rgb(c.without, x, y).data(), 8);
                    break;
                default: break;
                }
            }
        const auto centre = rgb(shown, x0, y0);
        ASSERT_GT(inside, 40) << unitIcons.size() << " unit icons cover it";
        EXPECT_GT(insideRight, inside * 9 / 10) << insideRight << " of " << inside << " in (" << want[0] << ", "
                                                << want[1] << ", " << want[2] << "); the centre is (" << centre[0]
                                                << ", " << centre[1] << ", " << centre[2] << ")";
        EXPECT_GT(outsideKept, outside * 9 / 10) << outsideKept << " of " << outside << " outside pixels kept";
    }
    // The blip in the enemy's colours; the feature's icon in white.
    const client::ClientArmy* enemy = w().findArmy(w().armyEntityId(1));
    ASSERT_NE(enemy, nullptr);
    const client::LinearColor enemyPrimary = client::srgbColorToLinear(
        uint32_t(enemy->armyState().primary_color.r) | uint32_t(enemy->armyState().primary_color.g) << 8 |
        uint32_t(enemy->armyState().primary_color.b) << 16 | uint32_t(enemy->armyState().primary_color.a) << 24);
    EXPECT_FLOAT_EQ(blipRecord.primary[0], enemyPrimary.r);
    EXPECT_FLOAT_EQ(blipRecord.primary[1], enemyPrimary.g);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(featureRecord.primary[i], 1.0f);
        EXPECT_EQ(featureRecord.secondary[i], 1.0f);
    }
}

TEST_F(ClientPlanetMarksGameTest, TheStockTreesStandGreenOnTheLitGroundAndCastShadows)
{
    client::ClientPlanet& p = *planet();
    // Where the planet's builder put its trees (the server's sim places the
    // same): one whose ground the sun lights from well above the horizon and
    // not from straight above, so that its shadow falls beside its crown,
    // with no other tree within 4 of it or of its shadow.
    ASSERT_NE(p.getBuilder(), nullptr);
    ASSERT_NE(p.getBuilder()->surface, nullptr);
    std::vector<ky::Vec3<float>> placed;
    p.getBuilder()->surface->forEachFeature([&](const FeatureInstance& f) {
        if (f.spec && f.spec->name == kStockTree)
            placed.push_back(f.transform.translation());
    });
    ASSERT_FALSE(placed.empty()) << "the stock planet has trees";
    const ky::Vec3<float> toSun = p.getSunDirection() * -1.0f;
    ASSERT_GT(ky::length(toSun), 0.5f) << "the planet's sun is aimed";
    // The middle tier of the crown, 3.9 up, and where the sun's ray past it
    // meets the ground's plane.
    auto shadeOf = [&](const ky::Vec3<float>& at) {
        const ky::Vec3<float> n = ky::normalize(at);
        return at + n * 3.9f - toSun * (3.9f / ky::dot(n, toSun));
    };
    const ky::Vec3<float>* chosen = nullptr;
    for (const ky::Vec3<float>& at : placed) {
        const float elevation = ky::dot(ky::normalize(at), toSun);
        if (elevation < 0.4f || elevation > 0.8f)
            continue;
        bool clear = true;
        for (const ky::Vec3<float>& other : placed)
            clear = clear && (&other == &at || (ky::length(other - at) > 4 && ky::length(other - shadeOf(at)) > 4));
        if (clear) {
            chosen = &at;
            break;
        }
    }
    ASSERT_NE(chosen, nullptr) << "no tree in the sun clear of others among " << placed.size();
    const ky::Vec3<float> base = *chosen;
    const ky::Vec3<float> up = ky::normalize(base);

    // Seen from 30 above through a planet camera (the server streams a
    // planet's features inside the frusta of the cameras on it), the tree
    // comes and the planet stands it in its spec's batch.
    camera().setController(std::make_shared<clienttest::PlanetStillController>(p.id(), client::kCameraPlanetFree),
                           0);
    target = base;
    height = 30;
    struct Restore {
        ~Restore()
        {
            height = 500;
            game->getContext().settingsStore.setValue("graphics.shadows", "off");
        }
    } restore;
    auto tree = [&]() -> client::ClientFeature* {
        for (const auto& [id, entity] : w().entities)
            if (client::ClientFeature* f = entity->asFeature();
                f && f->featureState().specid == kStockTree && ky::length(f->featureState().pos - base) < 0.5f)
                return f;
        return nullptr;
    };
    ASSERT_TRUE(until([&] {
        drawFrame();
        client::ClientFeature* f = tree();
        return f && f->getSpec() && p.featureBatch(f->getSpec()) && p.featureBatch(f->getSpec())->group;
    })) << server->text();
    EXPECT_GT(p.featureInstanceCount(), 0u);

    // Where the sun's ray past the crown's middle tier meets the ground.
    const ky::Vec3<float> crown = base + up * 3.9f;
    ky::Vec3<float> shade = shadeOf(base);
    for (float t = 0; t < 40; t += 0.05f) {
        const ky::Vec3<float> q = crown - toSun * t;
        if (ky::length(q) <= ky::length(p.snapToSurface(q, 0))) {
            shade = q;
            break;
        }
    }

    // Straight down from 30 above the tree, then above its shadow, each with
    // shadows "low" and "off": the middle of the window shows the crown's
    // top, then the ground the crown shades. The interface page's panels
    // lie away from the middle.
    auto middle = [](const std::vector<uint8_t>& frame) { return rgb(frame, 160, 120); };
    auto luma = [](const std::array<int, 3>& c) {
        return 0.3f * float(c[0]) + 0.59f * float(c[1]) + 0.11f * float(c[2]);
    };
    std::vector<std::array<int, 3>> seen;
    for (const ky::Vec3<float>& at : {base, shade})
        for (const char* shadows : {"low", "off"}) {
            target = at;
            game->getContext().settingsStore.setValue("graphics.shadows", shadows);
            seen.push_back(middle(capture()));
        }
    const std::array<int, 3>& top = seen[1];
    EXPECT_GT(top[1], top[0] + 8) << "the crown's top is green";
    EXPECT_GT(top[1], top[2] + 8) << "the crown's top is green";
    const float low = luma(seen[2]), off = luma(seen[3]);
    EXPECT_GT(off, 30) << "the ground behind the tree is lit without shadows";
    EXPECT_LT(low, off * 0.8f) << "the crown's shadow on the ground";
}

TEST_F(ClientPlanetMarksGameTest, AQueuedBuildShowsItsGhostWhileBuildPreviewsAreBroughtForward)
{
    client::ClientPlanet& p = *planet();
    client::DisplaySettings& display = game->getClientInterface().displaySettings;
    display.alwaysShowBuildPreviews = true;
    display.showBuildPreviewsIfSelected = false;
    display.neverShowBuildPreviews = false;
    const int32_t commanderId = unitOf(0, kMarksCommander);
    client::ClientUnit* commander = w().findUnit(commanderId);
    ASSERT_NE(commander, nullptr);
    const ky::Vec3<float> at = commander->unitState().pos;
    // A long walk first, so that the build stays queued for a while.
    const ky::Vec3<float> away = aside(at, 200), place = aside(at, -60);
    game->getClientInterface().selection = {commanderId};
    view().issueMove(&p, away, false, false, false);
    std::ostringstream build;
    build << R"({"command": "build", "queue": true, "spec": ")" << kMarksStructure << R"(", "units": [)"
          << commanderId << R"(], "location": {"planet": 0, "pos": [)" << place.x << ", " << place.y << ", "
          << place.z << "]}}";
    ASSERT_TRUE(call("worldview.sendOrder", {0, ky::Json(build.str())}).toBool(false));

    // The build order's one ghost, its spec in, shown.
    auto buildOrder = [&]() -> client::ClientOrder* {
        client::ClientUnit* u = w().findUnit(commanderId);
        if (!u)
            return nullptr;
        for (uint32_t id : u->unitState().order_queue)
            if (client::ClientOrder* o = client::findOrder(w(), int32_t(id));
                o && o->orderState().kind == OrderKind::Build)
                return o;
        return nullptr;
    };
    auto ghost = [&]() -> client::BuildingPreview* {
        client::ClientOrder* o = buildOrder();
        return o && o->buildingPreviews().size() == 1 ? o->buildingPreviews().front().get() : nullptr;
    };
    ASSERT_TRUE(until([&] {
        client::BuildingPreview* g = ghost();
        return g && g->getSpec() && g->isVisible() && g->getComponent()->visible &&
               g->getComponent()->getMaterial() && g->getComponent()->getMaterial()->shaderName() == "qv_unit_ghost";
    })) << server->text();
    client::BuildingPreview* g = ghost();
    EXPECT_EQ(g->getSpecPath(), kMarksStructure);
    EXPECT_EQ(g->getArmyIndex(), 0);
    EXPECT_EQ(g->getFlag(), client::ClientOrder::kPreviewFlag);
    EXPECT_LT(ky::length(g->getBox().center - place), 0.5f) << "at the build place";
    EXPECT_FLOAT_EQ(g->getBox().halfExtents.x, g->getSpec()->placement_size.x / 2) << "sized by its spec";
    EXPECT_EQ(g->getGhostColor(), client::BuildingPreview::ghostColorOf(0)) << "a queued build is white";
    // Filed in the planet's preview tree, where placement checks find it.
    bool filed = false;
    p.previewTree.queryBox(g->getBox().bounds(), [&](client::BuildingPreview* e) {
        filed = filed || e == g;
        return true;
    }, ~0u);
    EXPECT_TRUE(filed);

    // Kept back by the options: hidden, still filed.
    display.neverShowBuildPreviews = true;
    EXPECT_TRUE(until([&] {
        client::BuildingPreview* h = ghost();
        return h && !h->isVisible() && !h->getComponent()->visible;
    })) << "hidden by never_show_build_previews";
    display.neverShowBuildPreviews = false;
    EXPECT_TRUE(until([&] {
        client::BuildingPreview* h = ghost();
        return h && h->isVisible() && h->getComponent()->visible;
    })) << "shown again";
    display.alwaysShowBuildPreviews = false;
    call("select.empty");
}

}  // namespace
