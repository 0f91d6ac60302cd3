// The system editor's builds: real planet builders on a "BGTaskQueue" pool
// finishing on the main-thread queue, the build decision (a preview, a full
// build, nothing new), the limit of 16 planets holding builds, a system the
// builder refuses, and planets destroyed and rebuilt while builds run.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "SystemEditorBrushFiles.h"
#include "SystemEditorBuildFixture.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using client::SystemEditorPlanet;
using client::SystemEditorView;

struct SystemEditorBuild : editor_test::SystemEditorBuildFixture {
    SystemEditorBuild() : SystemEditorBuildFixture(qvtest::sourceDir()) {}

    // A system of one earth planet of radius 300, selected and previewed
    // with its navigation data.
    SystemEditorPlanet& previewedPlanet()
    {
        view->resetSystem(R"({"planets": [{"name": "P", "planet": {"biome": "earth", "radius": 300, "seed": 7}}]})");
        SystemEditorPlanet& p = *view->world.planets.at(0);
        view->selectedPlanet = &p;
        view->updateSelectedPlanetIndex();
        view->previewSelectedPlanet(-1, true);
        settle();
        return p;
    }
};

TEST_F(SystemEditorBuild, APreviewThenAFullBuildFinishOnTheMainThread)
{
    SystemEditorPlanet& p = add("earth", 20000);
    view->selectedPlanet = &p;
    view->updateSelectedPlanetIndex();
    view->previewSelectedPlanet(-1, false);
    EXPECT_EQ(p.buildStatus, 1u);
    ASSERT_TRUE(p.builder);
    EXPECT_FALSE(lastReady().get("ready").toBool(true)) << "a build runs";
    const auto* placeholder = p.model.get();
    settle();
    EXPECT_TRUE(p.builder->succeeded());
    EXPECT_TRUE(lastReady().get("ready").toBool()) << "the finished build refreshed readiness";
    EXPECT_NE(p.model.get(), placeholder) << "the terrain model replaced the placeholder";
    EXPECT_TRUE(p.sunLight);

    // The same preview again needs nothing new; the full build reuses the
    // preview's terrain.
    PlanetBuilder* built = p.builder.get();
    view->previewSelectedPlanet(-1, false);
    EXPECT_EQ(p.builder.get(), built);
    view->previewSelectedPlanet(-1, true);
    EXPECT_EQ(p.buildStatus, 2u);
    EXPECT_EQ(p.builder.get(), built);
    // A request for another index than the selected one is only logged.
    view->previewSelectedPlanet(5, false);
    EXPECT_TRUE(log.contains("previewSelectedPlanet for 5 for different selected planet index 0"));
    EXPECT_EQ(p.buildStatus, 2u);
}

TEST_F(SystemEditorBuild, AtMostSixteenPlanetsHoldBuilds)
{
    for (int i = 0; i < 17; ++i)
        add("earth", 20000.0f + 3000.0f * float(i));
    // Sixteen previews held (as the count sees them), the seventeenth asked.
    for (int i = 0; i < 16; ++i)
        view->world.planets[size_t(i)]->buildStatus = 1;
    SystemEditorPlanet& last = *view->world.planets[16];
    view->planetsReadySent = false;
    view->selectedPlanet = &last;
    view->previewSelectedPlanet(-1, true);
    EXPECT_EQ(last.buildStatus, 0u);
    EXPECT_FALSE(last.builder);
    EXPECT_TRUE(log.contains("planets already hold builds (at most 16)"));
    EXPECT_TRUE(lastReady().get("ready").toBool()) << "a refused build still refreshes readiness";
    // Switching a held preview to a full build is refused the same way.
    SystemEditorPlanet& first = *view->world.planets[0];
    view->selectedPlanet = &first;
    view->buildSelectedPlanet(true, false);
    EXPECT_EQ(first.buildStatus, 1u);
}

TEST_F(SystemEditorBuild, APlanetTheBuilderRefusesStaysAPlaceholder)
{
    SystemEditorPlanet& p = add("nothing_here", 20000);
    view->selectedPlanet = &p;
    view->previewSelectedPlanet(-1, false);
    EXPECT_EQ(p.buildStatus, 0u);
    EXPECT_FALSE(p.builder);
    EXPECT_TRUE(log.contains("cannot be built: "));
    EXPECT_TRUE(p.isReady()) << "the placeholder stays";
    EXPECT_EQ(view->world.planets.size(), 1u) << "the editor keeps the planet";
}

TEST_F(SystemEditorBuild, PlanetsAreDestroyedAndRebuiltWhileBuildsRun)
{
    for (int i = 0; i < 4; ++i)
        add("earth", 20000.0f + 5000.0f * float(i), 150.0f + 20.0f * float(i));
    view->previewAllPlanets();
    for (SystemEditorPlanet* p : view->world.planets)
        EXPECT_TRUE(p->builder);
    // While they run: one removed, one reset and built again, one given new
    // parameters (a new terrain) and previewed.
    view->selectedPlanet = view->world.planets[1];
    view->removeSelectedPlanet();
    ASSERT_EQ(view->world.planets.size(), 3u);
    view->selectedPlanet = view->world.planets[0];
    view->resetSelectedPlanetBuild();
    EXPECT_FALSE(view->world.planets[0]->builder);
    view->previewSelectedPlanet(-1, false);
    view->selectedPlanet = view->world.planets[2];
    view->updateSelectedPlanetIndex();
    view->updateSelectedPlanet(-1, false, R"({"position_x": 35000, "planet": {"biome": "earth", "radius": 240}})");
    EXPECT_EQ(view->world.planets[2]->params->radius, 210.0f) << "dropped while the planet builds";
    settle();
    // Once idle the same update takes: a new terrain, built again.
    view->updateSelectedPlanet(-1, false, R"({"position_x": 35000, "planet": {"biome": "earth", "radius": 240}})");
    EXPECT_EQ(view->world.planets[2]->params->radius, 240.0f);
    EXPECT_FALSE(view->world.planets[2]->builder->isIdle() && view->world.planets[2]->buildStatus == 0);
    settle();
    for (SystemEditorPlanet* p : view->world.planets) {
        ASSERT_TRUE(p->builder);
        EXPECT_TRUE(p->builder->isIdle());
        EXPECT_NE(p->buildStatus, 0u);
    }
    EXPECT_TRUE(lastReady().get("ready").toBool());
    // A system reset while builds run waits for them and lists the new one.
    view->previewAllPlanets();
    view->resetSystem(R"({"planets": [{"name": "Only"}]})");
    ASSERT_EQ(view->world.planets.size(), 1u);
    EXPECT_EQ(view->world.planets[0]->config->name, "Only");
    // Text that is not JSON changes nothing.
    view->resetSystem("{not json");
    EXPECT_EQ(view->world.planets.size(), 1u);
    EXPECT_TRUE(log.contains("systemEditor.resetSystem: the system is not JSON"));
}

}  // namespace

namespace {

// A full build of a starting planet places its zones and spots on the
// navigation data that a background job makes from the terrain.
TEST_F(SystemEditorBuild, AFullBuildGeneratesZonesAndSpotsOnItsTerrain)
{
    const struct {
        const char* name;
        const char* extra;  // more of the entry
        int32_t armies;
        size_t zones;
        bool northOnly;  // the first half chosen in the north, then mirrored
    } cases[] = {
        {"two armies, a zone each", "", 2, 2, false},
        {"four armies mirrored", R"(, "symmetryType": "terrain and CSG", "symmetricalStarts": true)", 4, 4, true},
    };
    for (const auto& c : cases) {
        view->resetSystem(std::string(R"({"planets": [{"name": "P", "starting_planet": true, "planet": {"biome": "earth",)"
                                      R"( "radius": 300, "seed": 7)") + c.extra + "}}]}");
        SystemEditorPlanet& p = *view->world.planets.at(0);
        p.numArmies = c.armies;
        view->selectedPlanet = &p;
        view->updateSelectedPlanetIndex();
        view->previewSelectedPlanet(-1, true);
        ASSERT_EQ(p.buildStatus, 2u) << c.name;
        settle();
        ASSERT_TRUE(p.navWorld) << c.name;
        EXPECT_FALSE(p.navGenPending);
        EXPECT_FALSE(p.spotsZonesDirty);
        EXPECT_TRUE(lastReady().get("ready").toBool()) << c.name;
        ASSERT_EQ(p.landingZones.size(), c.zones) << c.name;
        EXPECT_EQ(p.landingZonePreviews.size(), c.zones);
        EXPECT_EQ(p.landingZoneRules.size(), c.zones);
        if (c.northOnly) {
            for (size_t i = 0; i < c.zones / 2; ++i) {
                EXPECT_GE(p.landingZones[i].z, 0.0f) << c.name;
                const ky::Vec3<float> m = p.landingZones[i + c.zones / 2];
                EXPECT_EQ(m, (ky::Vec3<float>{p.landingZones[i].x, p.landingZones[i].y, -p.landingZones[i].z}));
            }
        } else {
            // In caps apart: more than a quarter turn between the two.
            const ky::Vec3<float> a = ky::normalize(p.landingZones[0]), b = ky::normalize(p.landingZones[1]);
            EXPECT_LT(ky::dot(a, b), 0.1f) << c.name;
        }
        EXPECT_FALSE(p.metalSpots.empty()) << c.name;
        // A fully built planet converts keeping its spots and zones.
        const size_t spots = p.metalSpots.size();
        EXPECT_TRUE(view->convertSelectedPlanetToAdvanced("{}"));
        EXPECT_EQ(p.metalSpots.size(), spots) << c.name;
        EXPECT_EQ(p.params->source.get("metal_spots").size(), spots) << c.name;
        EXPECT_EQ(p.params->source.get("landing_zones").get("list").size(), c.zones) << c.name;
        // The spots lie on the terrain, within its height range.
        for (const ky::Vec3<float>& s : p.metalSpots) {
            EXPECT_GT(ky::length(s), p.minSurfaceRadius() - 10) << c.name;
            EXPECT_LT(ky::length(s), p.maxSurfaceRadius() + 10) << c.name;
        }
    }

    // Zones the source lists are kept as they are, with their rules.
    view->resetSystem(R"({"planets": [{"name": "P", "starting_planet": true, "planet": {"biome": "earth",
        "radius": 300, "seed": 7}, "landing_zones": {"list": [[0, 0, 300], [0, 300, 0], [300, 0, 0]],
        "rules": [{"min": 2, "max": 2}, {"min": 0, "max": 32}, {"min": 3, "max": 4}]}}]})");
    SystemEditorPlanet& p = *view->world.planets.at(0);
    view->selectedPlanet = &p;
    view->updateSelectedPlanetIndex();
    view->previewSelectedPlanet(-1, true);
    settle();
    EXPECT_EQ(p.landingZonesToJson().toString(),
              R"({"list":[[0,0,300],[0,300,0],[300,0,0]],"rules":[{"min":2,"max":2},{"min":0,"max":32},{"min":3,"max":4}]})");
    EXPECT_TRUE(p.landingZonesFixed);

    // A new build drops the navigation data; a request while a job runs
    // starts no second one.
    view->resetSelectedPlanetBuild();
    EXPECT_FALSE(p.navWorld);
    view->previewSelectedPlanet(-1, true);
    p.builder->doneEvent().wait();
    mainQueue.run();
    ASSERT_TRUE(p.navGenPending);
    p.regenerateSpotsAndZones();
    EXPECT_TRUE(p.navGenPending);
    settle();
    EXPECT_TRUE(p.navWorld);

    // Planets rebuilt and destroyed while their jobs run: each job ends
    // before its builder goes, and no completion reaches a planet that went.
    view->resetSelectedPlanetBuild();
    view->previewSelectedPlanet(-1, true);
    p.builder->doneEvent().wait();
    mainQueue.run();
    ASSERT_TRUE(p.navGenPending);
    view->resetSelectedPlanetBuild();
    EXPECT_FALSE(p.navGenPending);
    view->previewSelectedPlanet(-1, true);
    p.builder->doneEvent().wait();
    mainQueue.run();
    ASSERT_TRUE(p.navGenPending);
    view->resetSystem(R"({"planets": [{"name": "Next"}]})");
    mainQueue.run();
    EXPECT_EQ(view->world.planets.at(0)->config->name, "Next");
}

}  // namespace

namespace {

// Metal spots by hand on a built planet's navigation data: a list is taken
// only when every spot in it is a legal site.
TEST_F(SystemEditorBuild, HandSpotsStayLegalSitesOnTheTerrain)
{
    SystemEditorPlanet& p = previewedPlanet();
    ASSERT_TRUE(p.navWorld);
    ASSERT_GE(p.metalSpots.size(), 2u) << "generated spots to start from";
    EXPECT_FALSE(p.metalSpotsFixed);
    // Generated spots are legal sites: switching editing on keeps them.
    const std::vector<ky::Vec3<float>> generated = p.metalSpots;
    EXPECT_EQ(p.validateMetalSpots(generated).size(), generated.size());
    p.addMetalSpot(generated[0], false);
    EXPECT_EQ(p.metalSpots.size(), generated.size()) << "not while editing is off";
    p.setMetalSpotEditing(true);
    EXPECT_TRUE(p.metalSpotsFixed);
    EXPECT_EQ(p.metalSpots.size(), generated.size());

    p.metalSpots.clear();
    const ky::Vec3<float> g = generated[0];
    const ky::Vec3<float> side = ky::normalize(ky::cross(g, ky::Vec3<float>{0, 0, 1})) * 1.0f;
    const struct {
        const char* name;
        void (SystemEditorPlanet::*edit)(const ky::Vec3<float>&, bool);
        ky::Vec3<float> at;
        size_t left;
    } edits[] = {
        {"a legal site", &SystemEditorPlanet::addMetalSpot, g, 1},
        {"over the first spot", &SystemEditorPlanet::addMetalSpot, g + side, 1},
        {"5.01 units away removes nothing", &SystemEditorPlanet::removeMetalSpot, g + side * 5.01f, 1},
        {"within 5 units", &SystemEditorPlanet::removeMetalSpot, g + side * 4.9f, 0},
    };
    for (const auto& e : edits) {
        (p.*e.edit)(e.at, false);
        EXPECT_EQ(p.metalSpots.size(), e.left) << e.name;
    }
    // A mirrored spot off the equator comes as a pair or not at all; its
    // mirror is where it was asked for.
    for (const ky::Vec3<float>& s : generated) {
        if (std::fabs(s.z) < 50)
            continue;
        p.metalSpots.clear();
        p.addMetalSpot(s, true);
        EXPECT_TRUE(p.metalSpots.empty() || p.metalSpots.size() == 2u) << p.metalSpots.size();
        if (p.metalSpots.size() == 2u) {
            EXPECT_EQ(p.metalSpots[1], (ky::Vec3<float>{s.x, s.y, -s.z}));
        }
    }

    // The camera's rays meet the built terrain, and the sphere of the
    // radius once the navigation data is gone.
    const ky::Ray down{{0, 0, 1000}, {0, 0, -1}, 0};
    const std::optional<client::PlanetRayHit> ground = p.cameraView.rayCast(down, 0, 0);
    ASSERT_TRUE(ground);
    EXPECT_GE(ground->position.z, p.minSurfaceRadius() - 1);
    EXPECT_LE(ground->position.z, p.maxSurfaceRadius() + 1);

    // Without navigation data nothing validates, and the list is kept.
    p.metalSpots = generated;
    p.dropNavigation();
    EXPECT_TRUE(p.validateMetalSpots(generated).empty());
    EXPECT_EQ(log.count("validateMetalSpotsOnPlanet nav::NavWorld cannot be null"), 1u);
    p.setMetalSpotEditing(false);
    EXPECT_EQ(p.metalSpots.size(), generated.size());
    EXPECT_EQ(p.metalSpotsToJson().size(), generated.size());
    const std::optional<client::PlanetRayHit> sphere = p.cameraView.rayCast(down, 0, 0);
    ASSERT_TRUE(sphere);
    EXPECT_NEAR(sphere->position.z, 300.0f, 0.01f);
}

// A metal spot feature without a placement size (a mod's file over the
// stock one) validates nothing, and says why, on a planet that has its
// navigation data.
TEST_F(SystemEditorBuild, AMetalSpotWithoutAPlacementSizeValidatesNothing)
{
    const std::filesystem::path over =
        std::filesystem::temp_directory_path() / ("qv-spots-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(over / "qv/features/metal_spot");
    std::ofstream(over / "qv/features/metal_spot/metal_spot.json")
        << R"({"display_name": "Metal Deposit", "model": {"filename": "/qv/features/metal_spot/metal_spot.vexa"},
               "feature_types": ["Metal_Spot"], "placement_size": [0, 0, 0]})";
    disk->mount(over.string(), "/", false);
    SystemEditorPlanet& p = previewedPlanet();
    ASSERT_TRUE(p.navWorld);
    const std::vector<ky::Vec3<float>> candidates = {{0, 0, 300}, {300, 0, 0}};
    EXPECT_TRUE(p.validateMetalSpots(candidates).empty());
    EXPECT_EQ(log.count("validateMetalSpotsOnPlanet Unable to find a valid metal spot placement size."), 1u);
    EXPECT_FALSE(log.contains("nav::NavWorld cannot be null"));
    std::error_code ignored;
    std::filesystem::remove_all(over, ignored);
}

}  // namespace

namespace {

size_t placedBrushes(const PlanetBuilder& builder)
{
    size_t n = 0;
    if (builder.csg)
        for (const Brush* b : builder.csg->brushList())
            n += b->op != BO_Base;
    return n;
}

// Brush editing on a real build: the source's brush becomes an editable
// preview over a terrain built without it, and ending the mode writes the
// edited brush into the source, which the next build cuts into the ground.
TEST_F(SystemEditorBuild, BrushEditingBuildsBareGroundAndEndsWithTheBrushesInTheSource)
{
    spec_test::TempDir brushFiles;
    brushFiles.write("qv/terrain/brushes/editor_box.vexa", editor_test::boxBrushModel(20, 10, 30));
    brushFiles.write("qv/terrain/brushes/editor_box.json",
                     editor_test::boxBrushSpec("/qv/terrain/brushes/editor_box.vexa"));
    disk->mount(brushFiles.path(), "/", false);
    SystemEditorPlanet& p = add("earth", 20000);
    p.params->source = ky::Json::parse(R"({"brushes": [{"spec": "/qv/terrain/brushes/editor_box.json",
        "op": "BO_Subtract", "proj": "BP_None", "position": [0, 0, 150], "height": 150, "scale": [1, 1, 1],
        "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 150]}]})");
    view->selectedPlanet = &p;
    view->updateSelectedPlanetIndex();
    view->previewSelectedPlanet(-1, true);
    settle();
    ASSERT_TRUE(p.builder && p.builder->succeeded()) << "the source's brush is cut";
    EXPECT_EQ(placedBrushes(*p.builder), 1u);

    view->startEditPlanetCsg();
    EXPECT_TRUE(p.csgEditing);
    ASSERT_EQ(p.brushes.size(), 1u) << "from the source";
    EXPECT_EQ(p.brushes[0]->op, int32_t(BO_Subtract));
    EXPECT_EQ(p.nextTwinId, 1u);
    EXPECT_FALSE(lastReady().get("ready").toBool(true)) << "the editing build runs";
    settle();
    ASSERT_TRUE(p.builder->succeeded());
    EXPECT_EQ(placedBrushes(*p.builder), 0u) << "the editing build leaves the brush to its preview";
    EXPECT_TRUE(lastReady().get("ready").toBool());

    p.brushes[0]->selected = true;
    view->rotateSelectedCsg(0.5f);
    EXPECT_NEAR(p.params->source.get("brushes").at(0).get("rotation").toNumber(), 0.5, 1e-6);

    view->endEditPlanetCsg();
    EXPECT_FALSE(p.csgEditing);
    EXPECT_TRUE(p.brushes.empty());
    settle();
    ASSERT_TRUE(p.builder->succeeded());
    ASSERT_EQ(placedBrushes(*p.builder), 1u) << "built with the edited brush";
    for (const Brush* b : p.builder->csg->brushList()) {
        if (b->op != BO_Base) {
            EXPECT_NEAR(b->rotation, 0.5f, 1e-6f);
        }
    }

    // Ending while the editing build still runs deselects and tells the
    // page, but keeps the mode until the build is idle.
    view->startEditPlanetCsg();
    ASSERT_TRUE(p.csgEditing);
    ASSERT_FALSE(p.isBuildIdle());
    p.brushes[0]->selected = true;
    const size_t before = sent.size();
    view->endEditPlanetCsg();
    EXPECT_TRUE(p.csgEditing);
    EXPECT_FALSE(p.brushes[0]->selected);
    ASSERT_GT(sent.size(), before);
    EXPECT_EQ(sent[before].get("message_type").toString(), "planet_csg");
    EXPECT_FALSE(sent[before].get("payload").has("selected"));
    settle();
}

}  // namespace
