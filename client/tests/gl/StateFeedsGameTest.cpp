// The state feeds reach a page in the real browser over a real `server`
// game on loopback: the page keeps the last payload of each message type
// as the text of an element named after it, and the test reads that text
// back. The selection, the time line, the player's army, the economy
// handicaps, the solar system's planets and their hover (held back while a
// planet is busy), and the entity under the mouse all arrive as the game
// plays.
//
// One server, one client game and one page for the suite, on SDL's
// offscreen driver and Mesa (320x240).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/entities/ClientFeature.h"
#include "specs/FeatureSpec.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/ui/UIBridge.h"
#include "ky/Json.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";


// Every message's payload, the last of each type, as an element's text.
constexpr const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>feeds</title></head>
<body style="margin:0;background:transparent">
<script>
engine.on('process_message', function (text) {
  var m = JSON.parse(text);
  var e = document.getElementById(m.message_type);
  if (!e) {
    e = document.createElement('div');
    e.id = m.message_type;
    document.body.appendChild(e);
  }
  e.textContent = JSON.stringify(m.payload === undefined ? null : m.payload);
});
engine.call('panel.ready', gPanelPageId, []).then(function () {
  var r = document.createElement('div');
  r.id = 'ready';
  r.textContent = 'ready';
  document.body.appendChild(r);
});
</script>
</body></html>
)";

class StateFeedsGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        suiteStartMs =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        startGame("qvfeeds-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 13);
        // Its waits are the game's and the page's: the feeds' changes as
        // the game sends them, and the page's answers.
        framePace = std::chrono::milliseconds(33);
        ky::Json files = ky::Json::makeObject();
        files.set("/ui/test/feeds_page.html", ky::Json(std::string(kPage)));
        ASSERT_TRUE(call("file.mountMemoryFiles", {files.toString("{}")}).toBool(false));
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "feeds_test", "src": "coui://ui/test/feeds_page.html"})"), 0));
        ASSERT_TRUE(runUntil([] { return text("ready") == "ready"; }));
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    }
    static void TearDownTestSuite() { stopGame(); }

    // The element's text ("" when there is none), frames run while the
    // page answers.
    static std::string text(const std::string& id)
    {
        return evaluateInPanel(panel, "(document.getElementById('" + id + "') || {textContent: ''}).textContent");
    }
    // The payload of the type once `ok` takes it (null when it never did).
    template <class F> static ky::Json payloadOnce(const std::string& type, F ok)
    {
        ky::Json payload;
        const bool found = runUntil([&] {
            const std::string t = text(type);
            if (t.empty())
                return false;
            payload = ky::Json::parse(t);
            return ok(payload);
        });
        return found ? payload : ky::Json();
    }

    inline static uint64_t panel = 0;
    inline static double suiteStartMs = 0;  // the wall clock, ms since 1970
};

TEST_F(StateFeedsGameTest, TheTimeLineArmyAndEconomyReachThePage)
{
    const ky::Json time = payloadOnce("time", [](const ky::Json& p) { return p.get("current_time").toNumber(0) > 1; });
    ASSERT_FALSE(time.isNull()) << server->text();
    EXPECT_EQ(time.get("view").toNumber(-1), 0);
    EXPECT_GE(time.get("end_time").toNumber(-1), time.get("current_time").toNumber(0) - 0.5);
    EXPECT_TRUE(time.has("server_rate"));
    // The frame presented before this feed's: the time it showed (the view
    // runs on: not after this feed's) and the wall clock of its present,
    // since the suite's game started and not after now.
    const double now =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(time.get("presented_time").toNumber(-1), time.get("current_time").toNumber(0)) << time.toString();
    EXPECT_GE(time.get("presented_time").toNumber(-1), 0) << time.toString();
    EXPECT_GE(time.get("presented_at").toNumber(0), suiteStartMs) << time.toString();
    EXPECT_LE(time.get("presented_at").toNumber(0), now) << time.toString();

    const ky::Json army = payloadOnce("army", [](const ky::Json& p) { return p.has("index"); });
    ASSERT_FALSE(army.isNull()) << server->text();
    EXPECT_EQ(army.get("index").toNumber(-1), 0) << army.toString();
    EXPECT_TRUE(army.get("metal").has("current")) << army.toString();

    const ky::Json handicaps =
        payloadOnce("economy_handicaps", [](const ky::Json& p) { return p.get("payload").size() == 2; });
    ASSERT_FALSE(handicaps.isNull());
    const client::ClientWorld& w = world()->getWorld();
    for (int32_t index = 0; index < 2; ++index)
        EXPECT_EQ(handicaps.get("payload").at(uint64_t(index)).toNumber(-1),
                  w.findArmy(w.armyEntityId(index))->armyState().econ_handicap)
            << index;
}

TEST_F(StateFeedsGameTest, TheSelectionSummaryFollowsTheSelection)
{
    ASSERT_TRUE(runUntil([] { return unitOf(0, kCommanderSpec) >= 0; })) << server->text();
    const int32_t commander = unitOf(0, kCommanderSpec);
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(commander) + "]"}).toBool(false));
    const ky::Json selection = payloadOnce("selection", [](const ky::Json& p) { return p.get("spec_ids").has(kCommanderSpec); });
    ASSERT_FALSE(selection.isNull()) << text("selection");
    EXPECT_EQ(selection.get("spec_ids").get(kCommanderSpec).toString(), "[" + std::to_string(commander) + "]");
    EXPECT_TRUE(selection.get("selected_mobile").toBool(false));
    EXPECT_EQ(selection.get("movement").size(), 1u) << selection.toString();
    EXPECT_FALSE(selection.get("has_transport_payload").toBool(true));

    // Captured as group 4, the next summary names the group.
    call("select.captureGroup", {4});
    game->getUIBridge()->invalidateSlot(1);
    const ky::Json grouped =
        payloadOnce("selection", [](const ky::Json& p) { return p.get("spec_groups").has(kCommanderSpec); });
    EXPECT_EQ(grouped.get("spec_groups").get(kCommanderSpec).toString(), "[4]") << text("selection");

    // Emptied: the page sees no specs.
    call("select.empty");
    const ky::Json empty = payloadOnce("selection", [](const ky::Json& p) { return p.get("spec_ids").toString() == "{}"; });
    EXPECT_FALSE(empty.isNull()) << text("selection");
    call("select.forgetGroup", {4});
}

TEST_F(StateFeedsGameTest, ThePlanetsAndTheirHoverArriveOnceTheyAreBuilt)
{
    ASSERT_TRUE(runUntil([] { return call("worldview.arePlanetsReady", {0}).toBool(false); })) << server->text();
    const client::ClientWorld& w = world()->getWorld();
    const ky::Json celestial = payloadOnce("celestial_data", [](const ky::Json& p) { return p.get("planets").size() > 0; });
    ASSERT_FALSE(celestial.isNull()) << server->text();
    size_t planets = 0;
    for (const client::ClientPlanet* p : w.planets)
        planets += p ? 1 : 0;
    ASSERT_EQ(celestial.get("planets").size(), planets);
    const ky::Json first = celestial.get("planets").at(0);
    EXPECT_EQ(first.get("id").toNumber(-1), w.planets[0]->id()) << first.toString();
    EXPECT_EQ(first.get("index").toNumber(-1), w.planets[0]->planetIndex());
    EXPECT_GT(first.get("radius").toNumber(0), 0) << first.toString();
    EXPECT_FALSE(first.get("name").toString().empty()) << first.toString();
    EXPECT_FALSE(first.get("dead").toBool(true));
    EXPECT_FALSE(first.has("target_index")) << "no target";

    // Hovered, the planet says so.
    w.planets[0]->setHovered(true);
    const ky::Json hover =
        payloadOnce("celestial_hover", [](const ky::Json& p) { return p.get("planets").at(0).get("hover").toBool(false); });
    EXPECT_FALSE(hover.isNull()) << text("celestial_hover");
    EXPECT_FALSE(hover.get("is_sun_hover").toBool(true));
    w.planets[0]->setHovered(false);
    ASSERT_FALSE(payloadOnce("celestial_hover", [](const ky::Json& p) {
                     return !p.get("planets").at(0).get("hover").toBool(true);
                 }).isNull());

    // A planet being rebuilt (busy) stops both planet feeds for the whole
    // system: a hover set meanwhile reaches the page once it is ready again.
    client::ClientPlanet* busy = w.planets.back();
    busy->busy = true;
    w.planets[0]->setHovered(true);
    const auto end = Clock::now() + std::chrono::milliseconds(500);  // some 30 send periods
    while (Clock::now() < end)
        frame();
    EXPECT_FALSE(ky::Json::parse(text("celestial_hover")).get("planets").at(0).get("hover").toBool(true))
        << "sent while a planet was busy";
    busy->busy = false;
    EXPECT_FALSE(payloadOnce("celestial_hover", [](const ky::Json& p) {
                     return p.get("planets").at(0).get("hover").toBool(false);
                 }).isNull());
    w.planets[0]->setHovered(false);
}

TEST_F(StateFeedsGameTest, TheHoveredUnitComesWithItsLocationAndAnEndedHoverIsEmpty)
{
    ASSERT_TRUE(runUntil([] { return unitOf(0, kCommanderSpec) >= 0; })) << server->text();
    client::ClientUnit* commander = world()->getWorld().findUnit(unitOf(0, kCommanderSpec));
    ASSERT_NE(commander, nullptr);
    // The viewer sees through its own army (as HolodeckGameTest sets it:
    // the suite's "army_id" names no army's entity), so the commander is
    // in full sight.
    client::ClientWorld& w = world()->getWorld();
    w.viewer.viewerArmyId = w.armyEntityId(0);
    w.viewer.visionArmyIds = {w.armyEntityId(0)};
    w.updateObservability();
    ASSERT_EQ(commander->visibility() & 7, 4) << int(commander->visibility());
    // Every holodeck's frame step pushes what it hovers (once a frame while
    // something is hovered, once when that ends). With the pointer nowhere
    // they hover nothing and, once they have said so, push nothing more:
    // from then on the test's pushes are the only ones.
    game->getClientInterface().input.mouse.current = {-1, -1};
    ASSERT_TRUE(runUntil([] {
        for (int32_t i = 0; i < int32_t(client::ClientGame::kMaxHolodecks); ++i)
            if (const client::Holodeck* h = game->findHolodeck(i); h && h->hoverId != -1)
                return false;
        return true;
    }));
    frame();
    ky::Json hovered;
    // The commander may walk between a push and the page's answer: the
    // location shown is where it stood at one of the pushes.
    std::vector<ky::Vec3<float>> pushedAt;
    ASSERT_TRUE(runUntil([&] {
        pushedAt.push_back(commander->unitState().pos);
        game->getUIBridge()->pushHoverTarget(commander);
        const std::string t = text("hover");
        hovered = t.empty() ? ky::Json() : ky::Json::parse(t);
        return hovered.has("location");
    })) << text("hover");
    const double x = hovered.get("location").get("x").toNumber(1e9);
    const double z = hovered.get("location").get("z").toNumber(1e9);
    bool pushed = false;
    for (const ky::Vec3<float>& at : pushedAt)
        pushed = pushed || (std::fabs(x - at.x) <= 1.0 && std::fabs(z - at.z) <= 1.0);
    EXPECT_TRUE(pushed) << hovered.toString() << " is no place the commander was pushed at";
    // The unit's own record for the viewer, who owns and sees it: its
    // identity, health and army colours.
    EXPECT_EQ(hovered.get("entity").toNumber(-1), double(commander->id())) << hovered.toString();
    EXPECT_EQ(hovered.get("spec_id").toString(), kCommanderSpec) << hovered.toString();
    EXPECT_GT(hovered.get("health").get("max").toNumber(0), 0) << hovered.toString();
    EXPECT_FALSE(hovered.get("ghost").toBool(true)) << hovered.toString();
    EXPECT_TRUE(hovered.get("army").has("primary_color")) << hovered.toString();
    game->getUIBridge()->pushHoverTarget(nullptr);
    EXPECT_FALSE(payloadOnce("hover", [](const ky::Json& p) { return p.toString() == "{}"; }).isNull())
        << text("hover");
}

// A hovered feature (a planet's metal spot) reaches the page with its own
// description and its place.
TEST_F(StateFeedsGameTest, AHoveredFeatureComesWithItsDescription)
{
    client::ClientFeature* spot = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& [id, entity] : world()->getWorld().entities)
            if (client::ClientFeature* f = entity->asFeature();
                f && f->getSpec() && (f->getSpec()->feature_types & FEATURETYPE_Metal_Spot))
                spot = f;
        return spot != nullptr;
    })) << "no metal spot with its spec in the game";
    const int32_t id = spot->id();
    const ky::Vec3<float> at = spot->kindState().pos;
    // The holodecks push their own hover every frame while one lasts: the
    // test pushes until the page shows the feature's.
    ky::Json hovered;
    ASSERT_TRUE(runUntil([&] {
        if (client::ClientEntity* e = world()->getWorld().findEntity(id))
            game->getUIBridge()->pushHoverTarget(e);
        const std::string t = text("hover");
        hovered = t.empty() ? ky::Json() : ky::Json::parse(t);
        return hovered.get("entity").toNumber(-1) == double(id);
    })) << text("hover");
    EXPECT_TRUE(hovered.get("is_feature").toBool(false)) << hovered.toString();
    EXPECT_EQ(hovered.get("name").toString(), "Feature");
    EXPECT_TRUE(hovered.get("is_metal_spot").toBool(false)) << hovered.toString();
    EXPECT_TRUE(hovered.has("total_metal_value")) << hovered.toString();
    EXPECT_NEAR(hovered.get("location").get("x").toNumber(1e9), at.x, 0.01) << hovered.toString();
    EXPECT_NEAR(hovered.get("location").get("z").toNumber(1e9), at.z, 0.01) << hovered.toString();
    game->getUIBridge()->pushHoverTarget(nullptr);
}

TEST_F(StateFeedsGameTest, APageAskingForUnitSpecsGetsTheStockUnits)
{
    EXPECT_TRUE(call("data.request_unit_data", {double(panel)}).toBool(false));
    const ky::Json specs = payloadOnce("unit_specs", [](const ky::Json& p) { return p.has(kCommanderSpec); });
    ASSERT_FALSE(specs.isNull()) << text("unit_specs").substr(0, 400);
    const ky::Json commander = specs.get(kCommanderSpec);
    EXPECT_EQ(commander.get("id").toString(), kCommanderSpec);
    EXPECT_TRUE(commander.has("commands")) << commander.toString();
    EXPECT_NE(commander.get("types").toString().find("UNITTYPE_Commander"), std::string::npos) << commander.toString();
}

}  // namespace
