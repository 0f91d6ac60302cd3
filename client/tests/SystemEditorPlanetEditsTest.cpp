// An editor planet's landing zones edited by hand, over the null renderer:
// the zones and their rules with the planet's mirror, the lists and the
// planet source the editor writes, and the view's editing calls through
// the camera's cursor with the messages the UI receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "client/camera/Camera.h"
#include "client/camera/PlanetCameraController.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"

namespace {

using client::SystemEditorPlanet;
using client::SystemEditorView;
using V3 = ky::Vec3<float>;

// Holds one placeholder planet and a view that has not run a frame yet. Tests on the planet's own
// lists call it directly; those that go through the cursor must update the view first, so that
// there is a camera.
class SystemEditorPlanetEditsTest : public ::testing::Test {
protected:
    SystemEditorPlanetEditsTest()
    {
        const std::filesystem::path root(qvtest::sourceDir());
        disk = vorl::createNativeFilesystem(false);
        disk->mount((root / "server" / "media").string(), "/", false);
        disk->mount((root / "client" / "media").string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        context.specLib =
            std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshes, nullptr, pool, nullptr);
        // Messages are copied into `sent` as they arrive, so a test can compare the UI's picture
        // with the planet's state afterwards.
        view = std::make_unique<SystemEditorView>(
            context, renderer, [this](const ky::Json& m) { sent.push_back(m); }, nullptr, nullptr);
        view->setViewport(0, 0, 320, 240);
        // Radius 500: zones of size 100 by default.
        view->addPlanet(ky::Json::parse(R"({"name": "A", "planet": {"biome": "earth", "radius": 500}})"));
        // Borrowed from the view's list. A test that resets the system must fetch it again before
        // using it.
        planet = view->world.planets.at(0);
    }
    ~SystemEditorPlanetEditsTest() override
    {
        // Same order as the dependencies, reversed: view, spec library, resources. Running the
        // queue in between lets leftover tasks finish while what they may use is still there.
        view.reset();
        pool.run();
        context.specLib.reset();
        resources.reset();
        pool.run();
    }
    // The newest message of a type wins, since an edit sends the full lists again and earlier ones
    // are out of date.
    ky::Json last(const std::string& type) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->get("message_type").toString() == type)
                return *it;
        return ky::Json();
    }
    size_t count(const std::string& type) const
    {
        size_t n = 0;
        for (const ky::Json& m : sent)
            n += m.get("message_type").toString() == type;
        return n;
    }
    // One string covers positions, their order and the pairing with rules, so a zone and a rule
    // that get out of step show up in a single comparison.
    std::string zones() const { return planet->landingZonesToJson().toString(); }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    vorl::NullMeshFactory meshes;
    vorl::ren::NullRenderer renderer;
    client::ClientContext context;
    std::vector<ky::Json> sent;
    std::unique_ptr<SystemEditorView> view;
    // Null until the constructor has added the planet.
    SystemEditorPlanet* planet = nullptr;
};

TEST_F(SystemEditorPlanetEditsTest, ZonesAreAddedAndRemovedWithTheirRulesAndMirrors)
{
    EXPECT_EQ(planet->landingZoneSize(), 100.0f);
    // Nothing while editing is off.
    planet->addLandingZone({0, 0, 500}, false);
    // With editing off, the call must leave both the list and the starting-planet flag untouched.
    EXPECT_TRUE(planet->landingZones.empty());
    EXPECT_FALSE(planet->config->starting_planet);

    planet->editingLandingZones = true;
    // Rules that are no list become one default rule per zone first.
    planet->landingZoneRules = ky::Json("odd");
    // The mirror negates z, so (0, 300, 400) also yields (0, 300, -400). Both lie at length 500,
    // the planet's radius, and each gets its own default rule of 0 to 32.
    planet->addLandingZone({0, 300, 400}, true);
    EXPECT_EQ(zones(), R"({"list":[[0,300,400],[0,300,-400]],"rules":[{"min":0,"max":32},{"min":0,"max":32}]})");
    // Adding a zone marks the planet as a starting planet in both the config and the build
    // parameters; the two have to agree.
    EXPECT_TRUE(planet->config->starting_planet);
    EXPECT_TRUE(planet->params->starting_planet);
    EXPECT_EQ(planet->landingZonePreviews.size(), 2u);
    // Previews run parallel to the zones, so the second belongs to the mirrored zone and carries
    // its index.
    EXPECT_EQ(planet->landingZonePreviews[1].index, 1u);
    EXPECT_EQ(planet->landingZonePreviews[1].size, 100.0f);
    planet->addLandingZone({500, 0, 0}, false);
    // Distinct minimums serve as labels: after a removal they tell which rule went with which
    // zone.
    planet->landingZoneRules = ky::Json::parse(R"([{"min": 1}, {"min": 2}, {"min": 3}])");

    const struct {
        const char* name;
        // A zone goes when the point is strictly nearer than the zone size of 100. (0, 300, 300)
        // is exactly 100 from the first zone and spares it; (0, 300, -350) is 50 from the second;
        // (480, 0, 20) is about 28 from the third.
        V3 at;
        bool mirror;
        const char* left;
    } removals[] = {
        {"100 away is outside the size", {0, 300, 300}, false,
         R"({"list":[[0,300,400],[0,300,-400],[500,0,0]],"rules":[{"min":1},{"min":2},{"min":3}]})"},
        {"the middle zone with its rule", {0, 300, -350}, false,
         R"({"list":[[0,300,400],[500,0,0]],"rules":[{"min":1},{"min":3}]})"},
        {"a mirror that hits nothing", {480, 0, 20}, true, R"({"list":[[0,300,400]],"rules":[{"min":1}]})"},
    };
    // The rows build on each other: what one removal leaves is the start of the next, so their
    // order matters.
    for (const auto& r : removals) {
        planet->removeLandingZone(r.at, r.mirror);
        EXPECT_EQ(zones(), r.left) << r.name;
        EXPECT_EQ(planet->landingZonePreviews.size(), planet->landingZones.size()) << r.name;
    }
    // Two zones under one point go together, the later first.
    planet->addLandingZone({0, 330, 400}, false);
    // The point is 15 from each of the two zones. Removing index 1 before index 0 keeps the lower
    // index valid, and the rules go by the same indices.
    planet->removeLandingZone({0, 315, 400}, false);
    EXPECT_EQ(zones(), R"({"list":[],"rules":[]})");
}

TEST_F(SystemEditorPlanetEditsTest, TheSourceKeepsWhatItHadAndTakesTheFixedLists)
{
    // A planet whose lists are not fixed has no edits to write, so the result is an empty object
    // and not one with empty lists.
    EXPECT_EQ(planet->editsToJson().toString(), "{}");
    // Fewer rules than zones: default rules; more: kept as they are.
    planet->landingZones = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // Two rules for three zones are not padded: the whole list is replaced by defaults, and the
    // minimums 1 and 2 are lost.
    planet->landingZoneRules = ky::Json::parse(R"([{"min": 1}, {"min": 2}])");
    EXPECT_EQ(planet->landingZonesToJson().get("rules").toString(),
              R"([{"min":0,"max":32},{"min":0,"max":32},{"min":0,"max":32}])");
    planet->landingZoneRules = ky::Json::parse(R"([{"min": 1}, {"min": 2}, {"min": 3}, {"min": 4}])");
    // Four rules for three zones pass through uncut, so the rule list may be longer than the zone
    // list.
    EXPECT_EQ(planet->landingZonesToJson().get("rules").size(), 4u);

    // A source from the UI: its brushes, spots and zones survive an edit.
    view->resetSystem(R"({"planets": [{"name": "S", "planet": {"biome": "earth", "radius": 500},
        "planetCSG": [{"spec": "/qv/brush.json"}], "metal_spots": [[0, 0, 500]],
        "landing_zones": {"list": [[0, 500, 0]], "rules": [{"min": 2, "max": 4}]}}]})");
    // The reset built a new system, so the old pointer must not be used any more.
    planet = view->world.planets.at(0);
    // Holding a reference keeps the old parameters alive, so the new ones cannot reuse their
    // address and make the later comparison misleading.
    const std::shared_ptr<PlanetBP> before = planet->params;
    view->selectedPlanet = planet;
    view->startEditLandingZones();
    // Starting a zone edit writes all three lists, not just the zones, and the brushes given as
    // `planetCSG` come out under `brushes`.
    EXPECT_EQ(planet->params->source.toString(),
              R"({"brushes":[{"spec":"/qv/brush.json"}],"metal_spots":[[0,0,500]],)"
              R"("landing_zones":{"list":[[0,500,0]],"rules":[{"min":2,"max":4}]}})");
    EXPECT_NE(planet->params, before) << "new parameters: a build under way keeps its own";
    EXPECT_TRUE(planet->landingZonesFixed);
    EXPECT_TRUE(planet->metalSpotsFixed);
    // A plain list of positions reads too.
    planet->landingZonesFixed = false;
    planet->setSourceJson(ky::Json::parse(R"({"landing_zones": [[1, 2, 3], [4, "x", 6]]})"));
    planet->loadEditsFromSource();
    EXPECT_EQ(planet->landingZones.size(), 2u);
    // A coordinate that is not a number reads as 0 and the zone is kept, so [4, "x", 6] becomes
    // (4, 0, 6).
    EXPECT_EQ(planet->landingZones[1], (V3{4, 0, 6}));
}

TEST_F(SystemEditorPlanetEditsTest, TheViewEditsZonesUnderTheCursorAndTellsTheUI)
{
    view->update(0.1f, {});
    // No selection: nothing happens, nothing is sent.
    const size_t before = sent.size();
    view->startEditLandingZones();
    view->addLandingZoneAtCursor();
    // The text is valid JSON, so only the missing selection can be the reason that nothing is
    // sent.
    view->setLandingZoneRules("[]");
    EXPECT_EQ(sent.size(), before);

    // The planet camera on A, the cursor on the middle of the view.
    view->camera->setController(std::make_shared<client::PlanetCameraController>(&planet->cameraView), 0);
    // Nothing here sets the selection directly; it follows from giving the camera a controller for
    // this planet.
    ASSERT_EQ(view->selectedPlanet, planet);
    for (int i = 0; i < 3; ++i)
        view->update(0.1f, {});
    vorl::UIEvent motion;
    motion.type = vorl::UIEvent::MouseMotion;
    // The exact centre of the 320 by 240 viewport, so the ray runs along the camera's line of
    // sight to the planet.
    motion.a = vorl::packMousePosition(160, 120);
    view->handleInputEvent(motion);

    view->startEditLandingZones();
    ky::Json editing = last("selected_planet_editing");
    EXPECT_EQ(editing.get("editing").toString(), "landing_zones");
    EXPECT_EQ(editing.get("index").toNumber(), 0);
    // The UI gets the current lists as soon as editing starts, even when they are empty, along
    // with the planet's index.
    EXPECT_EQ(last("planet_landing_zones").get("payload").toString(),
              R"({"landing_zones":{"list":[],"rules":[]},"index":0})");
    // A second start sends nothing more.
    const size_t messages = sent.size();
    view->startEditLandingZones();
    EXPECT_EQ(sent.size(), messages);

    view->addLandingZoneAtCursor();
    ASSERT_EQ(planet->landingZones.size(), 1u);
    // The placeholder is hit on its outer sphere (radius + 400).
    EXPECT_NEAR(ky::length(planet->landingZones[0]), 900.0f, 1.0f);
    const ky::Json list = last("planet_landing_zones").get("payload").get("landing_zones").get("list");
    ASSERT_EQ(list.size(), 1u);
    // The planet's source is updated with each edit and not only at the end, so it has to match
    // what the UI was just told.
    EXPECT_EQ(planet->params->source.get("landing_zones").get("list").toString(), list.toString());

    // Rules: any JSON value; text that is not JSON is refused.
    view->setLandingZoneRules("{not json");
    EXPECT_TRUE(log.contains("the rules are not JSON"));
    // The refused text leaves the old rules in place: the single default rule that came with the
    // added zone.
    EXPECT_EQ(planet->landingZoneRules.size(), 1u);
    // One rule for one zone, so the defaults do not replace it and the UI gets it back unchanged.
    view->setLandingZoneRules(R"([{"min": 2, "max": 8}])");
    EXPECT_EQ(last("planet_landing_zones").get("payload").get("landing_zones").get("rules").toString(),
              R"([{"min":2,"max":8}])");

    // The pointer has not moved since the zone was added, so the same ray finds it again.
    view->deleteLandingZoneAtCursor();
    EXPECT_TRUE(planet->landingZones.empty());
    view->endEditLandingZones();
    EXPECT_EQ(last("selected_planet_editing").get("editing").toString(), "");
    // Emptied lists are still written out, which keeps "no zones" distinct from a planet without
    // edits.
    EXPECT_EQ(planet->params->source.get("landing_zones").toString(), R"({"list":[],"rules":[]})");
    // Ending twice sends nothing.
    const size_t after = sent.size();
    view->endEditLandingZones();
    EXPECT_EQ(sent.size(), after);
}

}  // namespace

namespace {

// The unnamed namespace opened again is the same one within this source, so the fixture above is
// in reach.
TEST_F(SystemEditorPlanetEditsTest, APlaceholderConvertsToAHandEditedPlanet)
{
    EXPECT_FALSE(view->convertSelectedPlanetToAdvanced("{}")) << "no selection";
    view->selectedPlanet = planet;
    // With a planet selected, the failure can only come from the text, and it leaves a message in
    // the log.
    EXPECT_FALSE(view->convertSelectedPlanetToAdvanced("{not json"));
    EXPECT_TRUE(log.contains("the options are not JSON"));
    const struct {
        const char* options;
        size_t spots;
    } cases[] = {
        {R"({"delete_metal_spots": false})", 1},
        {"{}", 0},  // a placeholder's defaults delete everything
    };
    for (const auto& c : cases) {
        planet->metalSpots = {{1, 2, 3}};
        // The previous case fixed the list, so the flag is cleared and each conversion starts from
        // an unconverted planet.
        planet->metalSpotsFixed = false;
        planet->landingZones = {{0, 0, 500}};
        EXPECT_TRUE(view->convertSelectedPlanetToAdvanced(c.options)) << c.options;
        EXPECT_EQ(planet->metalSpots.size(), c.spots) << c.options;
        EXPECT_TRUE(planet->metalSpotsFixed);
        EXPECT_TRUE(planet->landingZonesFixed);
        EXPECT_EQ(planet->landingZones.size(), 1u) << "the zones stay, only their rings go";
    }
    // This is the state after the second case: the spots are gone, the zone has received a default
    // rule, and the brushes appear as an empty list.
    EXPECT_EQ(planet->params->source.toString(),
              R"({"brushes":[],"metal_spots":[],"landing_zones":{"list":[[0,0,500]],"rules":[{"min":0,"max":32}]}})");
    // Conversion sends both lists to the UI, including the one it has just emptied.
    EXPECT_EQ(last("planet_metal_spots").get("payload").get("metal_spots").toString(), "[]");
    EXPECT_EQ(last("planet_landing_zones").get("payload").get("landing_zones").get("list").size(), 1u);
}

}  // namespace
