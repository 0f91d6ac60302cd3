// What the system editor builds again on its own: "preview all" builds
// previews whose source holds hand edits again (fully, so the edits show),
// and a planet entry that changes only the spots' and zones' parameters of
// a fully built planet regenerates them on the terrain it has.
#include <gtest/gtest.h>

#include <string>

#include "cmake/TestPaths.h"
#include "SystemEditorBuildFixture.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "ky/Json.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"

namespace {

using client::SystemEditorPlanet;

struct SystemEditorRegenerate : editor_test::SystemEditorBuildFixture {
    SystemEditorRegenerate() : SystemEditorBuildFixture(qvtest::sourceDir()) {}
};

constexpr const char* kZones = R"({"list":[[0,0,300],[0,300,0]],"rules":[{"min":0,"max":32},{"min":0,"max":32}]})";

TEST_F(SystemEditorRegenerate, PreviewAllBuildsPreviewsWithHandEditsAgain)
{
    view->resetSystem(R"({"planets": [
        {"name": "Unbuilt", "position_x": 20000, "planet": {"biome": "earth", "radius": 300, "seed": 7}},
        {"name": "Edited", "position_x": 30000, "starting_planet": true,
         "planet": {"biome": "earth", "radius": 300, "seed": 7}},
        {"name": "Plain", "position_x": 40000, "planet": {"biome": "earth", "radius": 300, "seed": 8}}]})");
    ASSERT_EQ(view->world.planets.size(), 3u);
    SystemEditorPlanet& unbuilt = *view->world.planets[0];
    SystemEditorPlanet& edited = *view->world.planets[1];
    SystemEditorPlanet& plain = *view->world.planets[2];
    for (SystemEditorPlanet* p : {&edited, &plain}) {
        view->selectedPlanet = p;
        view->updateSelectedPlanetIndex();
        view->previewSelectedPlanet(-1, false);
    }
    settle();
    ASSERT_EQ(edited.buildStatus, 1u);
    ASSERT_EQ(plain.buildStatus, 1u);
    edited.numArmies = 2;
    // Hand zones in the preview's source, as "set_planet_source" or a
    // conversion leaves them.
    edited.setSourceJson(ky::Json::parse(std::string(R"({"landing_zones": )") + kZones + "}"));
    ASSERT_TRUE(edited.sourceHoldsEdits());
    EXPECT_FALSE(plain.sourceHoldsEdits());
    EXPECT_FALSE(unbuilt.sourceHoldsEdits()) << "no builder";
    const PlanetBuilder* plainBuilder = plain.builder.get();

    view->selectedPlanet = &plain;
    view->previewAllPlanets();
    EXPECT_EQ(view->selectedPlanet, &plain) << "the selection is restored";
    settle();
    EXPECT_EQ(unbuilt.buildStatus, 2u);
    EXPECT_EQ(edited.buildStatus, 2u) << "the edited preview is built again";
    EXPECT_EQ(edited.landingZonesToJson().toString(), kZones) << "and its hand zones are the planet's";
    EXPECT_EQ(plain.buildStatus, 1u) << "a preview without edits is left";
    EXPECT_EQ(plain.builder.get(), plainBuilder);
    EXPECT_TRUE(lastReady().get("ready").toBool());
}

// The entry of a fully built starting planet with more zones per army: the
// same terrain (no new build), the zones and spots made again for the new
// count; a change of terrain instead puts the planet back to a placeholder.
TEST_F(SystemEditorRegenerate, AnEntryChangingZoneParametersRegeneratesThemOnTheBuiltTerrain)
{
    const auto entry = [](const std::string& planet) {
        return ky::Json::parse(R"({"name": "P", "starting_planet": true, "planet": {"biome": "earth", )" + planet +
                               "}}");
    };
    view->resetSystem(R"({"planets": [{"name": "P", "starting_planet": true,
        "planet": {"biome": "earth", "radius": 300, "seed": 7}}]})");
    SystemEditorPlanet& p = *view->world.planets.at(0);
    p.numArmies = 2;
    view->selectedPlanet = &p;
    view->updateSelectedPlanetIndex();
    view->previewSelectedPlanet(-1, true);
    settle();
    ASSERT_EQ(p.buildStatus, 2u);
    ASSERT_EQ(p.landingZones.size(), 2u) << "one zone per army at radius 300";
    const PlanetBuilder* built = p.builder.get();

    const struct {
        const char* name;
        std::string planet;
        uint32_t status;
        size_t zones;
    } cases[] = {
        {"the same parameters", R"("radius": 300, "seed": 7)", 2, 2},
        {"two zones per army", R"("radius": 300, "seed": 7, "landingZonesPerArmy": 2)", 2, 4},
        {"a new seed", R"("radius": 300, "seed": 9, "landingZonesPerArmy": 2)", 0, 0},  // zones kept, unseen
    };
    for (const auto& c : cases) {
        view->selectedPlanet = nullptr;  // by index, as "update_target_planets" reaches it
        view->updatePlanetSpecAt(0, entry(c.planet));
        settle();
        EXPECT_EQ(p.buildStatus, c.status) << c.name;
        if (c.status == 0) {
            EXPECT_FALSE(p.builder) << c.name;
            EXPECT_TRUE(p.landingZonePreviews.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(p.landingZones.size(), c.zones) << c.name;
        EXPECT_EQ(p.landingZonePreviews.size(), c.zones) << c.name;
        {
            EXPECT_EQ(p.builder.get(), built) << c.name << ": no new build";
            EXPECT_FALSE(p.spotsZonesDirty) << c.name;
            EXPECT_FALSE(p.metalSpots.empty()) << c.name;
        }
    }
}

}  // namespace
