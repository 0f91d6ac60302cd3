// The holodeck calls as a page in the real browser makes them, against QV's
// client game joined to a real `server` on loopback: the page's panel gets
// the calls once the first holodeck exists; it places, focuses and
// destroys holodecks; it turns its camera onto the planet (read back
// through the "camera_type" message); clicks on the planet become the
// server's commands (its command log: "recvCmd move", "ping",
// "attackGround", planet orders with their values); "holodeck.raycast"
// answers what lies under points; the navigation debug switches draw the
// camera planet's nav world and its units' shapes; clicks, matches and
// drags select; the two-holodeck calls find their source first and no
// holodeck follows a destroyed one; the page plays a game through (select,
// order, formation move, track, planet orders, time) and the server logs
// each command; a click's and a drag's context command follow what is under
// the pointer (units, blips and features planted in the client world); an
// enemy is selected only by a spectator; the debug calls come with
// --hacks; the pov camera and the celestial zoom start and stop tracking;
// each call runs in its member's profiler zone; and bad values are
// refused, logged.
//
// One server, one client game and one page for the suite (SDL offscreen,
// Mesa, 320x240).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
#include "LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/ClientPing.h"
#include "client/units/PingSpec.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/CircleOverlay.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/ClientOptions.h"
#include "client/game/Holodeck.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/ui/UIBridge.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/HolodeckCamera.h"
#include "client/viewpoint/ObjectStates.h"
#include "ky/Probe.h"
#include "ky/tests/ProbeCapture.h"
#include "nav/NavWorld.h"
#include "nav/debug/NavDebugDraw.h"
#include "planet/PlanetBP.h"
#include "specs/BurnableSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/TeleporterSpec.h"
#include "specs/TransporterSpec.h"
#include "specs/UnitType.h"
#include "specs/UseableSpec.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"

namespace {

using clienttest::LoopbackClientGame;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";

// The suite's rules: the test system with a second planet, of radius 300,
// far out (the planet orders' target), and army 0 without an AI brain, so
// that only the page's orders move its commander and only the page's
// messages give it units (the later declarations of the rules' functions
// win). The far planet is small: the server and the client each build its
// terrain and navigation world, which at radius 1000 took a quarter of the
// suite's CPU time.
constexpr const char kSuiteRules[] = R"(
function stockSystem() {
    sim.systemName = 'Test System';
    return [{name: 'Proving Ground', starting_planet: true, generator: {biome: 'earth', radius: 250, seed: 4}},
            {name: 'Far Rock', position: [0, 30000, 0], velocity: [-43.3, 0, 0], mass: 500,
             generator: {biome: 'barren', radius: 300, seed: 2, waterHeight: 0}}];
}
function startGame() {
    var personalities = loadPersonalities();
    for (var i = 0; i < kArmies.length; ++i) {
        var k = kArmies[i];
        var army = {name: k.personality, primary_color: k.primary, secondary_color: k.secondary, ai: i !== 0};
        if (army.ai)
            army.personality = personalities[k.personality] || {};
        sim.armies.push(army);
    }
    sim.onReady = function () {
        giveEveryoneVision();
        placeCommanders();
        sim.initAlliances();
        sim.enableSave();
        playWhenWatched();
    };
    stockPlanets = stockSystem();
    sim.planets = stockPlanets;
    sim.create();
}
)";

class HolodeckCoherentBinderGameTest : public LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvbinder-", clienttest::commanderTestScript(qvtest::sourceDir()) + kSuiteRules, 19);
        // The suite reads the calls' answers, the server's commands and the
        // views' states, over some 5,000 frames.
        drawPlainFrames();
        ASSERT_TRUE(runUntil([] {
            return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
                   !world()->getWorld().planets.empty() &&
                   world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->getSpec() &&
                   planetOfIndex(0) && planetOfIndex(0)->hasTerrain() && planetOfIndex(1) &&
                   planetOfIndex(1)->getPlanetParams();
        })) << server->text();
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "binder_test", "src": "coui://ui/test/holodeck_binder.html"})"), 0));
        ASSERT_TRUE(runUntil([] { return text("ready") == "ready"; }));
    }
    static void TearDownTestSuite() { stopGame(); }

    static Coherent::UI::View* panelView() { return game->getUIBridge()->getPanel(panel)->view; }
    // The script's value in the page (its promise awaited), frames run
    // while it is out; "" when the page gave none.
    static std::string evaluate(const std::string& script) { return evaluateInPanel(panel, script); }
    static std::string text(const std::string& id)
    {
        return evaluate("(document.getElementById('" + id + "') || {textContent: ''}).textContent");
    }
    // The page calls the binding; the JSON text of its answer, as shown.
    static std::string play(const std::string& binding, const std::string& argsJs = "[]")
    {
        static int calls = 0;
        const std::string id = "answer-" + std::to_string(++calls);
        return evaluate("window.play('" + id + "', '" + binding + "', " + argsJs + ")");
    }
    static size_t occurrences(const std::string& what)
    {
        const std::string all = server->text();
        size_t n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    }
    // Every command sent before it has reached the server once its mark has.
    static void drain()
    {
        static int marks = 0;
        // JSON, which the server's rules read without an error.
        const std::string mark = R"({"message_type": "qv_binder_mark", "payload": )" + std::to_string(++marks) + "}";
        // The view sends what a call ordered in its frame: the mark goes
        // after those frames, so that it follows every command before it.
        frame();
        frame();
        game->findView(0)->getConnection()->sendMessage(mark);
        ASSERT_TRUE(runUntil([&] { return server->has("recvCmd msg " + mark); })) << server->text();
    }
    // The system's planet of the index: the world lists its planets in the
    // order their histories came, which load can change.
    static client::ClientPlanet* planetOfIndex(int32_t index)
    {
        for (client::ClientPlanet* p : world()->getWorld().planets)
            if (p && p->planetIndex() == index)
                return p;
        return nullptr;
    }
    static client::ClientPlanet* planet() { return planetOfIndex(0); }
    // The holodeck's camera turned onto planet 0, as the page asks for it.
    static void lookAtThePlanet()
    {
        play("holodeck.focus", "[0]");
        client::Holodeck& h = *game->findHolodeck(0);
        client::Camera& camera = h.getCamera();
        ASSERT_TRUE(runUntil([&] {
            return camera.getViewport().right > 0 && game->findView(0)->arePlanetsReady() &&
                   !h.getPlanets().empty() && h.getPlanets()[0]->isReady();
        })) << server->text();
        play("camera.focusPlanet", "[0]");
        ASSERT_TRUE(runUntil([] {
            play("camera.setMode", "['planet']");
            const std::string shown = text("message-camera_type");
            return !shown.empty() && ky::Json::parse(shown).get("camera_type").toString() == "planet";
        }));
        ASSERT_TRUE(runUntil([&] { return !camera.isBlending(); }));
        // Over the commander, which stands on land.
        const ky::Vec3<float> at = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
        std::ostringstream look;
        look << "[JSON.stringify({planet_id: " << planet()->id() << ", location: [" << at.x << ", " << at.y << ", "
             << at.z << "]}), false]";
        play("camera.lookAt", look.str());
        for (int i = 0; i < 30; ++i)
            frame();
        ASSERT_TRUE(runUntil([&] { return !camera.isBlending(); }));
    }

    // The page selects the commander alone.
    static void selectTheCommander()
    {
        const int32_t commander = unitOf(0, kCommanderSpec);
        ASSERT_EQ(play("select.byIds", "[JSON.stringify([" + std::to_string(commander) + "])]"), "true");
        frame();
    }

    // The ground under a grid of the view (a point every 16 pixels), as the
    // page's raycast answers it: each hit's pixel and position.
    struct GroundHit {
        int32_t x, y;
        ky::Vec3<float> pos;
    };
    static std::vector<GroundHit> groundHits()
    {
        const ky::Json answer = ky::Json::parse(ky::Json::parse(play(
            "holodeck.raycast", "[0, JSON.stringify({units: false, features: false, points: "
                                "Array.from({length: 300}, (_, i) => [8 + 16 * (i % 20), 8 + 16 * Math.floor(i / 20)])})]"))
                                                    .toString());
        std::vector<GroundHit> hits;
        for (uint64_t i = 0; i < answer.get("results").size(); ++i) {
            const ky::Json pos = answer.get("results").at(i).get("pos");
            if (pos.size() == 3)
                hits.push_back({int32_t(8 + 16 * (i % 20)), int32_t(8 + 16 * (i / 20)),
                                {float(pos.at(0).toNumber(0)), float(pos.at(1).toNumber(0)),
                                 float(pos.at(2).toNumber(0))}});
        }
        return hits;
    }
    static std::string pixelText(const GroundHit& hit) { return std::to_string(hit.x) + ", " + std::to_string(hit.y); }
    // The hit whose ground is nearest the point (the first when none).
    static GroundHit nearestHit(const std::vector<GroundHit>& hits, const ky::Vec3<float>& at)
    {
        GroundHit best{160, 120, at};
        float distance = 1e30f;
        for (const GroundHit& h : hits)
            if (ky::length(h.pos - at) < distance) {
                distance = ky::length(h.pos - at);
                best = h;
            }
        return best;
    }
    // The pixel whose ground is nearest the commander (so, land).
    static std::string landPixel()
    {
        return pixelText(
            nearestHit(groundHits(), world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos));
    }
    // A pixel of the view where the page's raycast finds the unit (asked
    // every 4 pixels over the whole view); x < 0 when it is not there.
    static std::pair<int32_t, int32_t> unitPixel(int32_t unit)
    {
        for (int32_t row = 0; row < 240; row += 48) {
            const std::string points = "Array.from({length: 960}, (_, i) => [2 + 4 * (i % 80), " +
                                       std::to_string(row + 2) + " + 4 * Math.floor(i / 80)])";
            const ky::Json answer = ky::Json::parse(ky::Json::parse(play(
                "holodeck.raycast", "[0, JSON.stringify({terrain: false, features: false, points: " + points + "})]"))
                                                        .toString());
            for (uint64_t i = 0; i < answer.get("results").size(); ++i) {
                const ky::Json units = answer.get("results").at(i).get("units");
                for (uint64_t k = 0; k < units.size(); ++k)
                    if (int32_t(units.at(k).toNumber(-1)) == unit)
                        return {int32_t(2 + 4 * (i % 80)), int32_t(row + 2 + 4 * (i / 80))};
            }
        }
        return {-1, -1};
    }
    // The camera close over the commander, its army in the viewer's sight
    // (the suite's "army_id" names no army's entity) so that its units are
    // selectable; the commander's pixel, x < 0 when it is not in the view.
    // The interface's army list names the armies by their entities, or by
    // index (`byIndex`) as the start page does.
    static std::pair<int32_t, int32_t> closeOverCommander(bool byIndex = false)
    {
        lookAtThePlanet();
        client::ClientWorld& w = world()->getWorld();
        std::ostringstream armies;
        if (byIndex)
            armies << R"({"army_id": 0, "army_list": [0, 1]})";
        else
            armies << R"({"army_id": 0, "army_list": [)" << w.armyEntityId(0) << ", " << w.armyEntityId(1) << "]}";
        call("execute", {"army_id", armies.str()});
        w.viewer.viewerArmyId = w.armyEntityId(0);
        w.viewer.visionArmyIds = {w.armyEntityId(0)};
        w.updateObservability();
        // The commander stops where it stands (earlier cases sent it on a
        // patrol), so that its pixel stays put.
        const int32_t commander = unitOf(0, kCommanderSpec);
        play("select.byIds", "[JSON.stringify([" + std::to_string(commander) + "])]");
        game->findView(0)->issueMove(planet(), w.findUnit(commander)->unitState().pos, false, false, false);
        play("select.empty");
        ky::Vec3<float> last{0, 0, 0};
        EXPECT_TRUE(runUntil([&] {
            for (int i = 0; i < 10; ++i)
                frame();
            const ky::Vec3<float> now = w.findUnit(commander)->unitState().pos;
            const bool still = ky::length(now - last) < 0.01f;
            last = now;
            return still;
        }));
        client::Camera& camera = game->findHolodeck(0)->getCamera();
        const ky::Vec3<float> home = w.findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
        std::ostringstream look;
        look << "[JSON.stringify({planet_id: " << planet()->id() << ", location: [" << home.x << ", " << home.y
             << ", " << home.z << "], zoom: 'surface'}), false]";
        play("camera.lookAt", look.str());
        EXPECT_TRUE(runUntil([&] { return !camera.isBlending(); }));
        for (int i = 0; i < 10; ++i)
            frame();
        return unitPixel(unitOf(0, kCommanderSpec));
    }
    // Two skirmishers of army 0 given `distance` to either side of the
    // commander, by the page's messages; their ids, once they are in the
    // world.
    static std::set<int32_t> giveSkirmishersBeside(float distance)
    {
        const std::set<int32_t> had = ownSkirmishers();
        const auto given = [&] {
            std::set<int32_t> ids;
            for (int32_t id : ownSkirmishers())
                if (!had.count(id))
                    ids.insert(id);
            return ids;
        };
        const ky::Vec3<float> home = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
        const ky::Vec3<float> up = ky::normalize(home);
        const ky::Vec3<float> across = ky::normalize(
            ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0}));
        for (float side : {-1.0f, 1.0f}) {
            const ky::Vec3<float> at = planet()->snapToSurface(home + across * (distance * side), 0);
            std::ostringstream give;
            give << R"({"message_type": "test_give_unit", "payload": {"position": [)" << at.x << ", " << at.y << ", "
                 << at.z << "]}}";
            play("conn_send_message", "[" + ky::Json(give.str()).toString() + "]");
        }
        EXPECT_TRUE(runUntil([&] { return given().size() >= 2; })) << server->text();
        return given();
    }
    // The live, finished skirmishers of army 0 with their specs, by id.
    static std::set<int32_t> ownSkirmishers()
    {
        std::set<int32_t> ids;
        for (const auto& [id, entity] : world()->getWorld().entities) {
            client::ClientUnit* u = entity->asUnit();
            if (u && u->armyIndex() == 0 && u->getSpec() && u->unitState().health > 0 &&
                u->unitState().built_frac >= 1 && u->unitState().specid == "/qv/units/skirmisher/skirmisher.json")
                ids.insert(id);
        }
        return ids;
    }
    // The ids of a selection answer's "selectionResult", as the page got it.
    static std::vector<int32_t> selectionResultOf(const std::string& shown)
    {
        std::vector<int32_t> ids;
        const ky::Json result = ky::Json::parse(ky::Json::parse(shown).toString()).get("selectionResult");
        for (uint64_t i = 0; i < result.size(); ++i)
            ids.push_back(int32_t(result.at(i).toNumber(-1)));
        return ids;
    }
    // The last message of the type the page received, or null.
    static ky::Json lastMessage(const std::string& type)
    {
        const std::string shown = evaluate("JSON.stringify(window.messages.filter(function (m) { return m.message_type === '" +
                                           type + "'; }).pop() || null)");
        return shown.empty() ? ky::Json() : ky::Json::parse(shown);
    }

    // A line logged since the last mark holds the text.
    static bool loggedSince(const std::string& what)
    {
        const std::vector<std::string> lines = log->all();
        for (size_t i = logMark; i < lines.size(); ++i)
            if (lines[i].find(what) != std::string::npos)
                return true;
        return false;
    }


    // Entities of the test's own, filed in the game's client world beside
    // the server's as the viewpoint files its own, their states and specs
    // kept here: what a rule needs under the pointer or in the selection
    // and the stock units are not (a teleporter, a wreck, an unfinished,
    // damaged or useable unit, a factory of one's own, a blip, a feature
    // that burns). Each is seen by the viewer as the commander is.
    struct Planted {
        std::deque<client::UnitState> unitStates;
        std::deque<client::FeatureState> featureStates;
        std::deque<client::BlipState> blipStates;
        std::vector<std::unique_ptr<client::ClientEntity>> entities;
        ~Planted()
        {
            while (!entities.empty())
                entities.pop_back();
        }
        client::ClientUnit& unit(int32_t id, int32_t army, const ky::Vec3<float>& at, const client::ClientUnitSpec& spec,
                                 float health, float built)
        {
            client::ClientWorld& w = world()->getWorld();
            const client::UnitState& seen = w.findUnit(unitOf(0, kCommanderSpec))->unitState();
            client::UnitState& s = unitStates.emplace_back();
            s.id = id;
            s.army = w.armyEntityId(army);
            s.planet = seen.planet;
            s.pos = at;
            s.orient = seen.orient;
            s.health = health;
            s.max_health = 100;
            s.built_frac = built;
            s.observability_flags = seen.observability_flags;
            auto u = std::make_unique<client::ClientUnit>(w, s, client::TimescopeTime{}, nullptr);
            u->onSpecLoaded(&spec);
            u->updateObservability();
            client::ClientUnit& made = *u;
            entities.push_back(std::move(u));
            return made;
        }
        client::ClientFeature& feature(int32_t id, const ky::Vec3<float>& at, const FeatureSpec& spec)
        {
            client::FeatureState& s = featureStates.emplace_back();
            s.id = id;
            s.planet = planet()->id();
            s.pos = at;
            s.orient = {0, 0, 0, 1};
            auto f = std::make_unique<client::ClientFeature>(world()->getWorld(), s);
            f->onSpecLoaded(&spec);
            f->setObservability(4);
            client::ClientFeature& made = *f;
            entities.push_back(std::move(f));
            return made;
        }
        client::ClientBlip& blip(int32_t id, int32_t army, const ky::Vec3<float>& at)
        {
            client::ClientWorld& w = world()->getWorld();
            client::BlipState& s = blipStates.emplace_back();
            s.id = id;
            s.observable_army_id = w.armyEntityId(army);
            s.observer_army_id = w.armyEntityId(0);
            s.planet = planet()->id();
            s.pos = at;
            auto b = std::make_unique<client::ClientBlip>(w, s);
            client::ClientBlip& made = *b;
            entities.push_back(std::move(b));
            return made;
        }
        void clear()
        {
            while (!entities.empty())
                entities.pop_back();
        }
    };
    // Specs of the planted units: a plain tank-sized unit with the given
    // types, command caps and parts.
    static void makeSpec(client::ClientUnitSpec& spec, std::initializer_list<UnitType> types, uint32_t caps)
    {
        spec.mesh_bounds = {6, 6, 6};
        spec.max_health = 100;
        for (UnitType t : types)
            spec.unit_types.insert(uint8_t(t));
        spec.command_caps = caps;
    }
    // A ground pixel of the view whose ground lies at least `pixels` (in
    // x + y) from the commander's pixel and 30 from the view's edges; x < 0
    // when none.
    static GroundHit groundAwayFrom(int32_t cx, int32_t cy, int32_t pixels)
    {
        for (const GroundHit& g : groundHits())
            if (std::abs(g.x - cx) + std::abs(g.y - cy) >= pixels && g.x >= 30 && g.x <= 290 && g.y >= 30 &&
                g.y <= 210)
                return g;
        return {-1, -1, {0, 0, 0}};
    }
    // The viewer becomes the army of the index (-1 spectates) with army 0's
    // sight, as closeOverCommander gives it.
    static void viewAs(int32_t army)
    {
        game->getClientInterface().setPlayerArmy(army);
        frame();
        client::ClientWorld& w = world()->getWorld();
        w.viewer.visionArmyIds = {w.armyEntityId(0)};
        w.updateObservability();
    }
    // The page's call on another panel of the suite's page.
    static std::string playIn(uint64_t other, const std::string& binding, const std::string& argsJs = "[]")
    {
        static int calls = 0;
        const std::string id = "other-answer-" + std::to_string(++calls);
        return evaluateInPanel(other, "window.play('" + id + "', '" + binding + "', " + argsJs + ")");
    }

    inline static uint64_t panel = 0;
    inline static size_t logMark = 0;
};

TEST_F(HolodeckCoherentBinderGameTest, ThePanelGetsTheCallsWithTheFirstHolodeckAndPlacesThem)
{
    client::HolodeckCoherentBinder* binder = game->getUIBridge()->getHolodeckBinder();
    EXPECT_TRUE(!binder || !binder->isBoundTo(*panelView()));
    // Not bound yet: the page's call finds no such binding.
    EXPECT_NE(play("holodeck.focus", "[0]"), "null");

    EXPECT_EQ(play("game.createHolodeck", "['{\"left\": 0, \"top\": 0, \"width\": 1, \"height\": 1}']"), "0");
    binder = game->getUIBridge()->getHolodeckBinder();
    ASSERT_NE(binder, nullptr);
    EXPECT_TRUE(binder->isBoundTo(*panelView()));
    EXPECT_EQ(play("holodeck.focus", "[0]"), "null");
    EXPECT_EQ(game->getFocusedHolodeck(), game->findHolodeck(0));

    // Placements: a width wins over "right"; an empty object gives the
    // edges (0, 1, 0, 1); a z-index is kept.
    client::Holodeck& h = *game->findHolodeck(0);
    const struct {
        const char* json;
        float left, top, right, bottom, z;
    } kMoves[] = {
        {R"({"left": 0.25, "width": 0.5, "right": 0.9, "top": 0, "bottom": 0.5, "zIndex": 3})", 0.25f, 0, 0.75f, 0.5f, 3},
        {"{}", 0, 1, 0, 1, 3},
        {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})", 0, 0, 1, 1, 3},
    };
    for (const auto& m : kMoves) {
        SCOPED_TRACE(m.json);
        EXPECT_EQ(play("holodeck.move", std::string("[0, JSON.stringify(") + m.json + ")]"), "null");
        EXPECT_EQ(h.placement.left, m.left);
        EXPECT_EQ(h.placement.top, m.top);
        EXPECT_EQ(h.placement.right, m.right);
        EXPECT_EQ(h.placement.bottom, m.bottom);
        EXPECT_EQ(h.zIndex, m.z);
    }
    logMark = log->all().size();
    play("holodeck.move", "[7, '{}']");
    EXPECT_TRUE(loggedSince("holodeck.move error: Holodeck 7 not found"));
    play("holodeck.move", "[0, '{\"left\": 1e39}']");
    EXPECT_TRUE(loggedSince("holodeck.move error: the placement is not finite"));
    EXPECT_EQ(h.placement.left, 0);
    play("holodeck.visible", "[0, true]");
    EXPECT_TRUE(h.visible);

    // Ids: the last slot goes when destroyed; a freed id is reused; the
    // focus moves to the lowest live holodeck.
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "1");
    EXPECT_TRUE(binder->isBoundTo(*panelView()));  // bound once, kept
    play("holodeck.destroy", "[1]");
    EXPECT_EQ(game->findHolodeck(1), nullptr);
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "1");
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "2");
    play("holodeck.focus", "[2]");
    EXPECT_EQ(game->getFocusedHolodeck(), game->findHolodeck(2));
    play("holodeck.destroy", "[1]");
    play("holodeck.destroy", "[2]");
    EXPECT_EQ(game->getFocusedHolodeck(), game->findHolodeck(0));
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "1");
    play("holodeck.destroy", "[1]");
    logMark = log->all().size();
    play("holodeck.destroy", "[9]");
    EXPECT_TRUE(loggedSince("client::HolodeckCoherentBinder::holodeckDestroy 9"));
    EXPECT_FALSE(loggedSince("not found"));
    EXPECT_NE(game->findHolodeck(0), nullptr);
}

TEST_F(HolodeckCoherentBinderGameTest, ClicksOnThePlanetBecomeTheServersCommands)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    selectTheCommander();
    // Each click, on the land the commander stands on, is one command.
    const std::string at = landPixel();
    const struct {
        const char* binding;
        std::string args;
        const char* answer;
        const char* logged;  // the server's command log
    } kClicks[] = {
        {"holodeck.unitCommand", "[0, 'move', " + at + ", false]", "true", ": recvCmd move"},
        {"holodeck.unitGo", "[0, " + at + ", true]", "\"move\"", ": recvCmd move"},
        {"holodeck.unitCommand", "[0, 'attack', " + at + ", false]", "true", ": recvCmd attackGround"},
        {"holodeck.unitCommand", "[0, 'patrol', " + at + ", false]", "true", ": recvCmd patrol"},
    };
    for (const auto& c : kClicks) {
        SCOPED_TRACE(c.args);
        const size_t before = occurrences(c.logged);
        EXPECT_EQ(play(c.binding, c.args), c.answer);
        drain();
        EXPECT_EQ(occurrences(c.logged), before + 1) << server->text();
    }
    // A confirmation, of a command word or any other, starts the view's
    // effect at the click (its pixels: ClientViewDrawGameTest); a missing
    // holodeck starts none.
    client::ClientView& view = *game->findView(0);
    const uint64_t shown = view.getConfirmationCount();
    play("holodeck.showCommandConfirmation", "[0, 'move', " + at + "]");
    play("holodeck.showCommandConfirmation", "[0, 'dance', " + at + "]");
    play("holodeck.showCommandConfirmation", "[5, 'move', " + at + "]");
    EXPECT_EQ(view.getConfirmationCount(), shown + 2);
    // Words outside the table, and a missing holodeck: nothing sent.
    const size_t commands = occurrences(": recvCmd ");
    logMark = log->all().size();
    EXPECT_EQ(play("holodeck.unitCommand", "[0, 'dance', " + at + ", false]"), "false");
    EXPECT_EQ(play("holodeck.unitCommand", "[5, 'move', 160, 120, false]"), "false");
    EXPECT_TRUE(loggedSince("holodeck.unitCommand error: Holodeck 5 not found"));
    EXPECT_EQ(play("holodeck.unitGo", "[5, 160, 120, false]"), "\"\"");
    EXPECT_TRUE(loggedSince("holodeck.unitGo error: Holodeck 5 not found"));
    play("select.empty");
    EXPECT_EQ(play("holodeck.unitCommand", "[0, 'move', " + at + ", false]"), "false");
    EXPECT_EQ(play("holodeck.unitGo", "[0, " + at + ", false]"), "\"\"");
    drain();
    EXPECT_EQ(occurrences(": recvCmd "), commands + 1) << "only the drain's mark";

    // Planet orders, with the values the server receives.
    const float radius = planet()->getPlanetParams()->radius;
    const size_t moves = occurrences("recvCmd planetMMove");
    play("planet.movePlanet", "[0, -1, 7.5]");
    drain();
    EXPECT_EQ(occurrences("recvCmd planetMMove"), moves + 1) << server->text();
    std::ostringstream record;
    record << "planet move " << planet()->id() << " to 4294967295 radius " << (radius + 12500);
    EXPECT_TRUE(server->has(record.str())) << record.str() << "\n" << server->text();
    logMark = log->all().size();
    EXPECT_EQ(play("planet.attackPlanet", "[0, 0]"), "false");
    EXPECT_TRUE(loggedSince(
        "client::HolodeckCoherentBinder::attackPlanet source planet and target planet must be different"));
    EXPECT_EQ(play("planet.firePlanetWeapon", "[-1, 0]"), "false");
    EXPECT_TRUE(loggedSince("client::HolodeckCoherentBinder::firePlanetWeapon invalid planet index"));
    play("planet.changeSelectionState", "[-1, 'selected']");
    ASSERT_NE(world()->getWorld().getSystemCircle(), nullptr);
    EXPECT_EQ(world()->getWorld().getSystemCircle()->getState(), client::CircleOverlay::Selected);
    play("planet.changeSelectionState", "[-1, 'none']");
}

// Orders between the two planets, with what the server receives: a move
// onto the far planet orbits it at (300 + 500) x 1.515; an attack and a
// planet weapon's fire name both planets; the far planet's circle takes
// the states by name, and a name outside them hides it.
TEST_F(HolodeckCoherentBinderGameTest, PlanetOrdersBetweenTwoPlanetsReachTheServer)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    client::ClientPlanet* far = planetOfIndex(1);
    ASSERT_NE(far, nullptr);
    ASSERT_EQ(far->getPlanetParams()->radius, 300);
    std::ostringstream record;
    record << "planet move " << planet()->id() << " to " << far->id() << " radius 1212";
    play("planet.movePlanet", "[0, 1, 0]");
    drain();
    EXPECT_TRUE(server->has(record.str())) << record.str() << "\n" << server->text();
    const struct {
        const char* binding;
        const char* logged;
    } kOrders[] = {
        {"planet.attackPlanet", ": recvCmd planetAttack"},
        {"planet.firePlanetWeapon", ": recvCmd planetFireWeapon"},
    };
    for (const auto& o : kOrders) {
        SCOPED_TRACE(o.binding);
        const size_t before = occurrences(o.logged);
        EXPECT_EQ(play(o.binding, "[0, 1]"), "true");
        drain();
        EXPECT_EQ(occurrences(o.logged), before + 1) << server->text();
    }
    ASSERT_NE(far->getCircleOverlay(), nullptr);
    const struct {
        const char* name;
        int32_t state;
    } kStates[] = {
        {"selected", client::CircleOverlay::Selected},   {"source", client::CircleOverlay::Source},
        {"potential_target", client::CircleOverlay::PotentialTarget}, {"target", client::CircleOverlay::Target},
        {"Target", client::CircleOverlay::None},         {"none", client::CircleOverlay::None},
    };
    for (const auto& st : kStates) {
        play("planet.changeSelectionState", std::string("[1, '") + st.name + "']");
        EXPECT_EQ(far->getCircleOverlay()->getState(), st.state) << st.name;
    }
}

TEST_F(HolodeckCoherentBinderGameTest, DragsArmTheViewsCommandModeAndEndInOrders)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    selectTheCommander();
    client::ClientView& view = *game->findView(0);
    client::Holodeck& h = *game->findHolodeck(0);
    const std::string at = landPixel();
    const int32_t x = std::stoi(at.substr(0, at.find(','))), y = std::stoi(at.substr(at.find(',') + 1));
    auto pointerAt = [](int32_t px, int32_t py) {
        game->getClientInterface().input.mouse.current = {px, py};
    };

    // A drag begins 50 pixels from the pointer, not 49.
    pointerAt(x + 49, y);
    EXPECT_EQ(play("holodeck.unitBeginCommand", "[0, 'patrol', " + at + "]"), "false");
    EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
    pointerAt(x + 30, y + 40);
    EXPECT_EQ(play("holodeck.unitBeginCommand", "[0, 'patrol', " + at + "]"), "true");
    EXPECT_EQ(h.commandPreviewMode, 2);
    EXPECT_EQ(view.getCommandOrderKind(), int32_t(OrderKind::Patrol));
    EXPECT_EQ(view.getCommandPlanet(), planet());

    // Released on the land: one patrol of the sphere, and the view's
    // command mode over.
    const size_t patrols = occurrences(": recvCmd patrol");
    EXPECT_EQ(play("holodeck.unitEndCommand", "[0, 'patrol', " + at + ", false]"), "true");
    drain();
    EXPECT_EQ(occurrences(": recvCmd patrol"), patrols + 1) << server->text();
    EXPECT_EQ(h.commandPreviewMode, 0);
    EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
    EXPECT_EQ(view.getCommandPlanet(), nullptr);
    EXPECT_EQ(play("holodeck.unitEndCommand", "[0, 'patrol', " + at + ", false]"), "false") << "nothing armed";

    // A drawn move: the commander's own move onto the path.
    pointerAt(x + 30, y + 40);
    ASSERT_EQ(play("holodeck.unitBeginCommand", "[0, 'move', " + at + "]"), "true");
    EXPECT_EQ(h.commandPreviewMode, 5);
    EXPECT_EQ(view.getCommandOrderKind(), int32_t(OrderKind::Move));
    const size_t moves = occurrences(": recvCmd move");
    EXPECT_EQ(play("holodeck.unitEndCommand", "[0, 'move', " + at + ", false]"), "true");
    drain();
    EXPECT_EQ(occurrences(": recvCmd move"), moves + 1) << server->text();
    EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
    EXPECT_TRUE(view.getPathPoints().empty());

    // A drag over the ground with nothing hovered draws a move path; each
    // way out of it ends the view's command mode.
    const struct {
        const char* why;
        std::string binding, args;
    } kEnds[] = {
        {"cancelled", "holodeck.unitCancelCommand", "[0]"},
        {"the area mode ended", "arch.endAreaCommandMode", "[]"},
        {"a click's command", "holodeck.unitCommand", "[0, 'dance', " + at + ", false]"},
    };
    for (const auto& e : kEnds) {
        SCOPED_TRACE(e.why);
        pointerAt(x + 30, y + 40);
        ASSERT_EQ(play("holodeck.unitBeginGo", "[0, " + at + ", true]"), "\"move\"");
        EXPECT_EQ(h.commandPreviewMode, 5);
        EXPECT_EQ(view.getCommandOrderKind(), int32_t(OrderKind::Move));
        play(e.binding, e.args);
        EXPECT_EQ(h.commandPreviewMode, 0);
        EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
        EXPECT_TRUE(view.commandPath.empty());
    }
    // Without "allow move" nothing is begun over bare ground.
    EXPECT_EQ(play("holodeck.unitBeginGo", "[0, " + at + ", false]"), "\"\"");
    EXPECT_EQ(view.getCommandOrderKind(), client::ClientView::kNoCommand);
    pointerAt(-1, -1);
}

// An area command released off the planet: the ray's second pick, toward
// the planet's centre, meets the ground, so the order's sphere is twice the
// planet's largest surface radius (radius plus height range), as the
// commander's patrol in the server's history shows. A selection all on the
// orbital shell, seen from the orbital band, picks the planet's outer
// sphere instead, beyond the surface: the sphere is twice the outer radius
// (a spyglass, whose spec is given the shell here: no stock unit has it).
TEST_F(HolodeckCoherentBinderGameTest, AnAreaCommandReleasedOffThePlanetTakesTwiceItsLargestSurface)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    client::Holodeck& h = *game->findHolodeck(0);
    const int32_t commander = unitOf(0, kCommanderSpec);
    const char* const spyglassSpec = "/qv/units/spyglass/spyglass.json";
    if (unitOf(0, spyglassSpec) < 0) {
        const ky::Vec3<float> home = world()->getWorld().findUnit(commander)->unitState().pos;
        std::ostringstream give;
        give << R"({"message_type": "test_give_unit", "payload": {"spec": ")" << spyglassSpec << R"(", "position": [)"
             << home.x << ", " << home.y << ", " << home.z << "]}}";
        play("conn_send_message", "[" + ky::Json(give.str()).toString() + "]");
    }
    ASSERT_TRUE(runUntil([&] {
        const int32_t id = unitOf(0, spyglassSpec);
        return id >= 0 && world()->getWorld().findUnit(id)->getSpec();
    })) << server->text();
    client::ClientUnit& spyglass = *world()->getWorld().findUnit(unitOf(0, spyglassSpec));
    // The spec library's own spyglass, for the case, and back after.
    client::ClientUnitSpec& spec = const_cast<client::ClientUnitSpec&>(*spyglass.getSpec());
    ASSERT_FALSE(spec.enable_orbital_shell);
    const PlanetBP& params = *planet()->getPlanetParams();
    const struct {
        const char* name;
        int32_t unit;
        const char* zoom;
        float want;
    } kCases[] = {
        {"the commander", commander, "air", 2 * (params.radius + params.height_range)},
        {"a spyglass on the shell", spyglass.id(), "orbital", 2 * planet()->getOuterRadius()},
    };
    ASSERT_GT(kCases[1].want, kCases[0].want);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        spec.enable_orbital_shell = c.unit == spyglass.id();
        ASSERT_EQ(play("select.byIds", "[JSON.stringify([" + std::to_string(c.unit) + "])]"), "true");
        ASSERT_EQ(game->getClientInterface().selection.allOrbitalShell, c.unit == spyglass.id());
        play("camera.setZoom", std::string("['") + c.zoom + "', false]");
        ASSERT_TRUE(runUntil([&] {
            frame();
            return !h.getCamera().isBlending();
        }));
        for (int i = 0; i < 20; ++i)
            frame();
        const GroundHit start = nearestHit(groundHits(), world()->getWorld().findUnit(commander)->unitState().pos);
        // The view's corner shows space, the orbital sphere included
        // (RaycastsAndCameraValuesFromThePage).
        ASSERT_EQ(ky::Json::parse(ky::Json::parse(play("holodeck.raycast", "[0, JSON.stringify({points: [[0, 0]]})]"))
                                      .toString())
                      .get("results")
                      .at(0)
                      .toString(""),
                  "{}");
        game->getClientInterface().input.mouse.current = {start.x + 30, start.y + 40};
        ASSERT_EQ(play("holodeck.unitBeginCommand", "[0, 'patrol', " + pixelText(start) + "]"), "true");
        const size_t patrols = occurrences(": recvCmd patrol");
        EXPECT_EQ(play("holodeck.unitEndCommand", "[0, 'patrol', 0, 0, false]"), "true");
        game->getClientInterface().input.mouse.current = {-1, -1};
        drain();
        EXPECT_EQ(occurrences(": recvCmd patrol"), patrols + 1) << server->text();
        EXPECT_EQ(h.commandPreviewMode, 0);

        float got = -1;
        ASSERT_TRUE(runUntil([&] {
            const client::ClientUnit* u = world()->getWorld().findUnit(c.unit);
            if (!u || u->unitState().order_queue.empty())
                return false;
            client::ClientEntity* e = world()->getWorld().findEntity(int32_t(u->unitState().order_queue.front()));
            client::ClientOrder* order = e ? e->asOrder() : nullptr;
            if (!order || order->kindState().kind != OrderKind::Patrol ||
                order->kindState().target.data.kind() != TargetType::Sphere)
                return false;
            TargetMessage target = order->kindState().target;
            got = target.data.radius();
            return true;
        })) << server->text();
        EXPECT_NEAR(got, c.want, c.want * 1e-5f);
    }
    play("select.empty");
    spec.enable_orbital_shell = false;
}

TEST_F(HolodeckCoherentBinderGameTest, TargetRequestsEndWithTheirMarkerHidden)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    client::ClientInterface& ui = game->getClientInterface();
    client::ClientView& view = *game->findView(0);
    const ky::Vec3<float> at = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
    const struct {
        const char* start;
        const char* startArgs;
        const char* end;
        bool client::ClientInterface::*request;
    } kRequests[] = {
        {"holodeck.startRequestValidTargetPosition", "[]", "holodeck.endRequestValidTargetPosition",
         &client::ClientInterface::validTargetRequest},
        {"holodeck.startRequestInterplanetaryTarget", "[0]", "holodeck.endRequestInterplanetaryTarget",
         &client::ClientInterface::interplanetaryRequest},
    };
    for (const auto& r : kRequests) {
        SCOPED_TRACE(r.start);
        // Each logs its member's name: "holodeck." becomes the member's
        // prefix "holodeck" with the verb's first letter capitalised.
        const auto member = [](std::string call) {
            call = call.substr(std::string("holodeck.").size());
            call[0] = char(std::toupper(static_cast<unsigned char>(call[0])));
            return "client::HolodeckCoherentBinder::holodeck" + call;
        };
        logMark = log->all().size();
        play(r.start, r.startArgs);
        EXPECT_TRUE(loggedSince(member(r.start)));
        EXPECT_TRUE(ui.*r.request);
        // Where the interface's update marks the target it found.
        view.showLaunchTarget(at, ky::Quat<float>());
        ASSERT_TRUE(view.isLaunchTargetShown());
        logMark = log->all().size();
        play(r.end);
        EXPECT_TRUE(loggedSince(member(r.end)));
        EXPECT_FALSE(ui.*r.request);
        EXPECT_FALSE(view.isLaunchTargetShown());
    }
    logMark = log->all().size();
    play("holodeck.startRequestInterplanetaryTarget", "[7]");
    EXPECT_TRUE(loggedSince(
        "client::ClientInterface::startWaitForInterplanetaryTargetPosition souce planet index is invalid."));
    EXPECT_FALSE(ui.interplanetaryRequest);
}

TEST_F(HolodeckCoherentBinderGameTest, DisplayTogglesFlipWhatTheViewsDraw)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    client::ClientInterface& ui = game->getClientInterface();
    client::ClientView& view = *game->findView(0);
    const client::InterfaceDisplayState before = ui.displayState;
    const client::DisplaySettings options = ui.displaySettings;
    const bool ar = view.arSwitch;
    const struct {
        const char* binding;
        bool client::InterfaceDisplayState::*drawn;
        bool client::DisplaySettings::*option;
    } kToggles[] = {
        {"arch.toggleSIcons", &client::InterfaceDisplayState::strategicIconsHidden,
         &client::DisplaySettings::neverShowStrategicIcons},
        {"arch.toggleMetalSpotIcons", &client::InterfaceDisplayState::metalSpotIconsShown,
         &client::DisplaySettings::showMetalIcons},
        {"arch.toggleHealthBars", &client::InterfaceDisplayState::healthBarsHidden,
         &client::DisplaySettings::neverShowStatusBars},
        {"arch.toggleAR", &client::InterfaceDisplayState::overlayHidden, &client::DisplaySettings::cinematic},
    };
    for (const auto& t : kToggles) {
        SCOPED_TRACE(t.binding);
        EXPECT_EQ(play(t.binding), "null");
        EXPECT_NE(ui.displayState.*t.drawn, before.*t.drawn);
        EXPECT_NE(ui.displaySettings.*t.option, options.*t.option);
        play(t.binding);
        EXPECT_EQ(ui.displayState.*t.drawn, before.*t.drawn);
        EXPECT_EQ(ui.displaySettings.*t.option, options.*t.option);
    }
    EXPECT_EQ(view.arSwitch, ar) << "flipped twice";

    // The overlay's scenes leave the view's drawing list and come back.
    frame();
    const size_t shown = view.getSceneList().size();
    play("arch.toggleAR");
    EXPECT_NE(view.arSwitch, ar);
    frame();
    EXPECT_LT(view.getSceneList().size(), shown);
    play("arch.toggleAR");
    EXPECT_EQ(view.arSwitch, ar);
    frame();
    EXPECT_EQ(view.getSceneList().size(), shown);
}

TEST_F(HolodeckCoherentBinderGameTest, TheNavDebugBindingsSwitchTheCameraPlanetsDrawing)
{
    lookAtThePlanet();
    client::ClientPlanet& p = *planet();
    ASSERT_NE(p.getNavWorld(), nullptr);
    ASSERT_EQ(p.getNavDebugDraw(), nullptr);
    const int32_t commander = unitOf(0, kCommanderSpec);

    EXPECT_EQ(play("arch.toggleNavDebug"), "null");
    NavDebugDraw* drawer = p.getNavDebugDraw();
    ASSERT_NE(drawer, nullptr);
    frame();
    frame();
    // The frame binds it to the planet's nav world; the commander (a
    // sphere body) gets its solid shape from the view and its box from the
    // camera step.
    EXPECT_EQ(p.getNavWorld()->state->debugDraw, drawer);
    ASSERT_NE(p.navDebugItem(commander), nullptr);
    EXPECT_FALSE(p.navDebugItem(commander)->getInstances().empty());
    EXPECT_EQ(nav::debugBoxes().count(commander), 1u);
    play("arch.setNavDebug", "[true]");
    EXPECT_EQ(p.getNavDebugDraw(), drawer) << "on keeps the drawing it has";

    play("arch.toggleNavDebug");
    EXPECT_EQ(p.getNavDebugDraw(), nullptr);
    EXPECT_EQ(p.getNavWorld()->state->debugDraw, nullptr);
    EXPECT_EQ(p.navDebugItem(commander), nullptr);
    EXPECT_EQ(nav::debugBoxes().count(commander), 0u);
    frame();
    EXPECT_EQ(p.navDebugItem(commander), nullptr);

    play("arch.setNavDebug", "[true]");
    EXPECT_NE(p.getNavDebugDraw(), nullptr);
    play("arch.setNavDebug", "[false]");
    EXPECT_EQ(p.getNavDebugDraw(), nullptr);
}

TEST_F(HolodeckCoherentBinderGameTest, RaycastsAndCameraValuesFromThePage)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    // The ground under a point of the view; nothing in a corner of space;
    // units and features left out when asked.
    const ky::Json answer = ky::Json::parse(ky::Json::parse(play(
        "holodeck.raycast", "[0, JSON.stringify({points: [[" + landPixel() + "], [0, 0]], units: false, features: false})]"))
                                                .toString());
    ASSERT_EQ(answer.get("results").size(), 2u) << answer.toString();
    const ky::Json hit = answer.get("results").at(0);
    EXPECT_EQ(hit.get("pos").size(), 3u) << answer.toString();
    EXPECT_EQ(hit.get("orient").size(), 4u);
    EXPECT_FALSE(hit.has("units"));
    EXPECT_EQ(answer.get("results").at(1).toString(""), "{}");
    EXPECT_EQ(answer.get("planet").toNumber(-1), 0);
    // Too many points, or none: refused, logged.
    logMark = log->all().size();
    EXPECT_EQ(play("holodeck.raycast", "[0, JSON.stringify({points: Array(1025).fill([1, 1])})]"), "\"\"");
    EXPECT_TRUE(loggedSince("holodeck.raycast error: 1025 points, at most 1024"));
    EXPECT_EQ(play("holodeck.raycast", "[0, '{}']"), "\"\"");
    EXPECT_TRUE(loggedSince("holodeck.raycast error: No points"));

    // Camera values that are not finite never reach the controller.
    client::CameraController* c = game->findHolodeck(0)->getViewCamera().getCamera().activeController();
    ASSERT_NE(c, nullptr);
    logMark = log->all().size();
    play("camera.zoom", "[1e39]");
    EXPECT_TRUE(loggedSince("camera.zoom: refused, the value is not a finite number"));
    play("camera.pan", "[0, -1e39]");
    EXPECT_TRUE(loggedSince("camera.pan: refused, the value is not a finite number"));
    play("camera.lookAt",
         "[JSON.stringify({planet_id: " + std::to_string(planet()->id()) + ", location: [0, 0, 1e40]}), false]");
    EXPECT_TRUE(loggedSince("client::HolodeckCoherentBinder::cameraLookAt invalid location provided: "));
    play("camera.lookAt", "['{\"location\": [0, 0, 1]}', false]");
    EXPECT_TRUE(loggedSince("client::HolodeckCoherentBinder::cameraLookAt malformed message."));

    // Freezing stops all three; allowing zoom again brings back zoom alone.
    logMark = log->all().size();
    play("camera.freeze", "[true]");
    EXPECT_TRUE(loggedSince("client::HolodeckCoherentBinder::cameraFreeze 1"));
    play("camera.setAllowZoom", "[true]");
    EXPECT_TRUE(c->allowZoom);
    EXPECT_FALSE(c->allowRoll);
    EXPECT_FALSE(c->allowPan);
    play("camera.freeze", "[false]");
    EXPECT_TRUE(c->allowPan);

    // The skybox's colour takes its arguments as red, blue, green, alpha.
    play("skybox.changeOverlayColor", "[1, 0, 0.5, 1]");
    EXPECT_EQ(game->findView(0)->skyboxOverlayColour, (std::array<float, 4>{1, 0.5f, 0, 1}));
    play("skybox.changeOverlayColor", "[1, 1e39, 0.5, 1]");
    EXPECT_EQ(game->findView(0)->skyboxOverlayColour, (std::array<float, 4>{1, 0.5f, 0, 1}));
    const bool sky = game->findView(0)->skyboxVisible;
    play("skybox.toggle");
    EXPECT_NE(game->findView(0)->skyboxVisible, sky);
    play("arch.setIconScale", "[2.5]");
    EXPECT_EQ(game->getClientInterface().iconScale, 2.5f);
    play("arch.setIconScale", "[1e39]");
    EXPECT_EQ(game->getClientInterface().iconScale, 2.5f);
}

// A page that asks a camera still in space to look at a point of a planet
// (the first sight of a game does, as soon as the planet is ready) gets
// the planet's own camera over that point at the zoom asked: the space
// camera keeps neither, and the planet camera it would hand over to later
// opens wherever it likes.
TEST_F(HolodeckCoherentBinderGameTest, ALookAtFromSpaceIsThePlanetCamerasToTake)
{
    lookAtThePlanet();
    client::Holodeck& h = *game->findHolodeck(0);
    client::Camera& camera = h.getCamera();
    ASSERT_TRUE(runUntil([&] {
        play("camera.setMode", "['space']");
        return camera.activeController() && camera.activeController()->getKind() == client::kCameraSpace &&
               !camera.isBlending();
    }));
    const ky::Vec3<float> at = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
    std::ostringstream look;
    look << "[JSON.stringify({planet_id: " << planet()->id() << ", location: [" << at.x << ", " << at.y << ", "
         << at.z << "], zoom: 'surface'}), false]";
    play("camera.lookAt", look.str());
    ASSERT_NE(camera.activeController(), nullptr);
    ASSERT_EQ(camera.activeController()->getKind(), client::kCameraPlanet);
    ASSERT_TRUE(runUntil([&] { return !camera.isBlending(); }));
    for (int i = 0; i < 10; ++i)
        frame();
    const ky::Vec3<float> focus = camera.activeController()->focusPoint();
    EXPECT_GT(ky::dot(ky::normalize(focus), ky::normalize(at)), 0.9999f)
        << focus.x << ", " << focus.y << ", " << focus.z;
    // The surface zoom: as close as the planet camera comes (100 above
    // the ground; the test window is too narrow for the band to be named
    // "surface").
    EXPECT_LT(ky::length(camera.targetPose().position - focus), 101.0f);
}

// The selection calls against the commander on screen: a click picks it,
// matching calls take ids as numbers truncated and spec ids, a drag selects
// by its rectangle, and the refused modes change nothing.
TEST_F(HolodeckCoherentBinderGameTest, SelectionCallsPickMatchAndDragOverTheCommander)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    play("select.empty");
    const int32_t commander = unitOf(0, kCommanderSpec);
    const auto [cx, cy] = closeOverCommander();
    ASSERT_GE(cx, 0) << "the commander is not in the view";
    const std::string at = std::to_string(cx) + ", " + std::to_string(cy);
    client::ClientWorldSelection& selection = game->getClientInterface().selection;
    using Ids = std::vector<int32_t>;

    // Refused modes: logged, nothing changed.
    logMark = log->all().size();
    EXPECT_EQ(play("holodeck.selectAt", "[0, 'cancel', " + at + ", 0]"), "\"\"");
    EXPECT_TRUE(loggedSince("holodeck.selectAt error: Invalid selection mode 'cancel'"));
    EXPECT_EQ(play("holodeck.selectMatchingTypes", "[0, 'Add', ['" + std::string(kCommanderSpec) + "']]"), "\"\"");
    EXPECT_TRUE(loggedSince("holodeck.selectMatchingTypes error: Invalid selection mode 'Add'"));
    EXPECT_EQ(play("holodeck.selectAt", "[4, 'default', " + at + ", 0]"), "\"\"");
    EXPECT_TRUE(loggedSince("holodeck.selectAt error: Holodeck 4 not found"));
    EXPECT_TRUE(selection.empty());

    // A click at its pixel; the pick index cycles through what lies there.
    bool picked = false;
    for (int index = 0; index < 3 && !picked; ++index) {
        const Ids got = selectionResultOf(play("holodeck.selectAt", "[0, 'default', " + at + ", " +
                                                                        std::to_string(index) + "]"));
        picked = got == Ids{commander};
    }
    EXPECT_TRUE(picked);
    EXPECT_EQ(Ids(selection.getIds()), Ids{commander});
    // A click outside the holodeck picks nothing and keeps the selection,
    // whatever its mode.
    for (const char* outside : {"-1, 10", "10, -1", "100000, 10", "10, 100000"}) {
        for (const char* mode : {"default", "remove"}) {
            logMark = log->all().size();
            EXPECT_EQ(selectionResultOf(play("holodeck.selectAt", std::string("[0, '") + mode + "', " + outside +
                                                                      ", 0]")),
                      Ids{})
                << outside << " " << mode;
            EXPECT_EQ(Ids(selection.getIds()), Ids{commander}) << outside << " " << mode;
            EXPECT_TRUE(loggedSince("is outside holodeck 0; the selection is kept")) << outside;
        }
    }
    play("select.empty");

    // Ids as numbers: the commander's id plus .9 and plus .1 are the
    // commander, whose spec then selects it on screen.
    const std::string asNumbers = "[" + std::to_string(commander) + ".9, " + std::to_string(commander) + ".1]";
    const Ids matched = selectionResultOf(play("holodeck.selectMatchingUnits", "[0, 'default', " + asNumbers + "]"));
    EXPECT_NE(std::find(matched.begin(), matched.end(), commander), matched.end());
    EXPECT_NE(std::find(selection.getIds().begin(), selection.getIds().end(), commander), selection.getIds().end());
    // A spec nobody has selects nothing ("default" with no ids clears).
    EXPECT_EQ(selectionResultOf(play("holodeck.selectMatchingTypes", "[0, 'default', ['/qv/units/none/none.json']]")),
              Ids{});
    EXPECT_TRUE(selection.empty());

    // A drag: its outline is made once, the rectangle's units are selected,
    // and the outline leaves the canvas at the end.
    client::Holodeck& h = *game->findHolodeck(0);
    play("holodeck.beginDragSelect", "[0, " + std::to_string(cx - 12) + ", " + std::to_string(cy - 12) + "]");
    EXPECT_TRUE(h.dragSelecting);
    ASSERT_NE(h.dragOutline.get(), nullptr);
    EXPECT_EQ(h.dragOutline->colour.r, 0);
    EXPECT_EQ(h.dragOutline->colour.g, 1);
    EXPECT_EQ(h.dragOutline->colour.b, 1);
    EXPECT_EQ(h.dragOutline->colour.a, 0.5f);
    // Corners given the wrong way round are put in order.
    std::ostringstream box;
    box << "JSON.stringify({left: " << cx + 12 << ", top: " << cy + 12 << ", right: " << cx - 12
        << ", bottom: " << cy - 12 << "})";
    const Ids dragged = selectionResultOf(play("holodeck.endDragSelect", "[0, 'default', " + box.str() + "]"));
    EXPECT_NE(std::find(dragged.begin(), dragged.end(), commander), dragged.end());
    EXPECT_NE(std::find(selection.getIds().begin(), selection.getIds().end(), commander), selection.getIds().end());
    EXPECT_FALSE(h.dragSelecting);
    EXPECT_EQ(h.dragOutline.get(), nullptr);
    EXPECT_TRUE(h.savedSelection.empty());

    // A mode that names none ends the drag as a cancel: the selection from
    // its start comes back.
    const Ids before(selection.getIds());
    play("holodeck.beginDragSelect", "[0, 0, 0]");
    play("select.empty");
    logMark = log->all().size();
    EXPECT_EQ(selectionResultOf(play("holodeck.endDragSelect", "[0, 'sideways', " + box.str() + "]")), Ids{});
    EXPECT_TRUE(loggedSince("holodeck.endDragSelect error: Invalid selection mode 'sideways'"));
    EXPECT_EQ(Ids(selection.getIds()), before);
    EXPECT_FALSE(h.dragSelecting);
    play("select.empty");
}

// The calls between two holodecks look the source up first; a mirror
// follows its source until the same id is mirrored onto itself, and a
// destroyed source leaves no holodeck following the id the next one takes.
TEST_F(HolodeckCoherentBinderGameTest, TwoHolodeckCallsNameTheirSourceFirstAndFollowOnlyLiveOnes)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "1");
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "2");
    for (const char* call : {"holodeck.swapCamera", "holodeck.copyCamera", "holodeck.mirrorCamera"}) {
        SCOPED_TRACE(call);
        logMark = log->all().size();
        play(call, "[1, 9]");
        EXPECT_TRUE(loggedSince(std::string(call) + " error: Source holodeck 9 not found"));
        EXPECT_FALSE(loggedSince("Target holodeck"));
        play(call, "[8, 9]");
        EXPECT_FALSE(loggedSince("Target holodeck")) << "the source is looked up first";
        play(call, "[8, 1]");
        EXPECT_TRUE(loggedSince(std::string(call) + " error: Target holodeck 8 not found"));
    }

    client::Holodeck* second = game->findHolodeck(2);
    play("holodeck.mirrorCamera", "[2, 1]");
    EXPECT_TRUE(second->tracking);
    EXPECT_EQ(second->followHolodeck, 1);
    play("holodeck.mirrorCamera", "[2, 2]");
    EXPECT_FALSE(second->tracking);
    const ky::Json stopped = ky::Json::parse(text("message-camera_tracking"));
    EXPECT_EQ(stopped.get("holodeck_id").toNumber(-1), 2);
    EXPECT_FALSE(stopped.get("tracking").toBool(true));

    // Mirroring 1, whose id the next holodeck takes once it is destroyed.
    play("holodeck.mirrorCamera", "[2, 1]");
    ASSERT_EQ(second->followHolodeck, 1);
    play("holodeck.destroy", "[1]");
    EXPECT_EQ(second->followHolodeck, -1);
    EXPECT_FALSE(second->tracking);
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "1");
    frame();
    EXPECT_EQ(second->followHolodeck, -1);
    EXPECT_FALSE(second->tracking);
    // The game's own destroy, under the binding's, lets a follower go
    // too.
    play("holodeck.mirrorCamera", "[2, 1]");
    ASSERT_EQ(second->followHolodeck, 1);
    game->destroyHolodeck(1);
    EXPECT_EQ(second->followHolodeck, -1);
    EXPECT_FALSE(second->tracking);
    EXPECT_EQ(play("game.createHolodeck", "['{}']"), "1");
    play("holodeck.destroy", "[2]");
    play("holodeck.destroy", "[1]");
    EXPECT_EQ(game->getHolodecks().size(), 1u);
    play("holodeck.focus", "[0]");
}

// The remaining calls of the interface and its debug aids: the commander
// id, the camera modes a page may not switch to, structure placement from
// "arch.beginFabMode" to a fab build the server receives, and the debug
// unit spec copied from the hovered unit and pasted as the game script's
// "create_unit" request. The "arch.debug." calls need --hacks: not bound.
TEST_F(HolodeckCoherentBinderGameTest, FabModeDebugAidsAndTheCameraModesAPageMayAsk)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    client::ClientInterface& player = game->getClientInterface();
    play("holodeck.setCommanderId", "[4242]");
    EXPECT_EQ(player.commanderId, 4242);

    const auto [cx, cy] = closeOverCommander();
    ASSERT_GE(cx, 0) << "the commander is not in the view";
    client::Holodeck& h = *game->findHolodeck(0);
    client::ClientView& view = *game->findView(0);
    // The mode it has is granted; "pov" with nothing to follow is not.
    play("select.empty");
    player.input.mouse.current = {-1, -1};
    frame();
    ASSERT_LT(h.trackedUnit, 0);
    EXPECT_EQ(play("camera.setMode", "['planet']"), "true");
    EXPECT_EQ(play("camera.setMode", "['pov']"), "false");
    EXPECT_FALSE(h.tracking);

    // The debug unit spec: set, then copied from the hovered commander.
    play("unit.debug.setSpecId", "['/qv/units/skirmisher/skirmisher.json']");
    EXPECT_EQ(player.debugUnitSpecId, "/qv/units/skirmisher/skirmisher.json");
    player.input.mouse.current = {cx, cy};
    ASSERT_TRUE(runUntil([&] {
        frame();
        client::ClientEntity* hover = h.getHoverEntity();
        return hover && hover->id() == unitOf(0, kCommanderSpec);
    }));
    logMark = log->all().size();
    play("unit.debug.copy");
    EXPECT_EQ(player.debugUnitSpecId, kCommanderSpec);
    EXPECT_TRUE(loggedSince(std::string("client::HolodeckCoherentBinder::unitDebugCopy : ") + kCommanderSpec));
    // Pasted where the pointer is: the game script's request.
    const size_t requests = occurrences("create_unit");
    play("unit.debug.paste");
    drain();
    EXPECT_GT(occurrences("create_unit"), requests) << server->text();
    player.input.mouse.current = {-1, -1};

    // Placement, last (the commander goes off to build): the spec loads, a
    // fab drag begins on buildable ground and its end is the server's build.
    const char* tower = "/qv/units/radar_tower/radar_tower.json";
    play("select.byIds", "[JSON.stringify([" + std::to_string(unitOf(0, kCommanderSpec)) + "])]");
    EXPECT_EQ(play("arch.beginFabMode", std::string("['") + tower + "']"), "true");
    EXPECT_EQ(view.getBuildSpecPath(), tower);
    ASSERT_TRUE(runUntil([&] { return view.getBuildSpec() != nullptr; }));
    std::string at;
    for (const GroundHit& g : groundHits()) {
        if (std::abs(g.x - cx) + std::abs(g.y - cy) < 40)
            continue;  // clear of the commander
        // The pointer is where the player presses.
        player.input.mouse.current = {g.x, g.y};
        for (int i = 0; i < 3; ++i)
            frame();
        if (play("holodeck.unitBeginFab", "[0, " + pixelText(g) + ", false]") == "true") {
            at = pixelText(g);
            break;
        }
        play("holodeck.unitCancelFab", "[0]");
        play("arch.beginFabMode", std::string("['") + tower + "']");
        ASSERT_TRUE(runUntil([&] { return view.getBuildSpec() != nullptr; }));
    }
    ASSERT_FALSE(at.empty()) << "no buildable ground in the view";
    const size_t builds = occurrences(": recvCmd build");
    EXPECT_EQ(play("holodeck.unitEndFab", "[0, " + at + ", false, false]"), "true");
    drain();
    EXPECT_EQ(occurrences(": recvCmd build"), builds + 1) << server->text();
    EXPECT_EQ(play("holodeck.unitEndFab", "[0, " + at + ", false, false]"), "false") << "the drag is over";
    player.input.mouse.current = {-1, -1};
    play("arch.endFabMode");
    EXPECT_TRUE(view.getBuildSpecPath().empty());
    play("select.empty");

    for (const char* call : {"arch.debug.setArmyFromHover", "arch.debug.toggleIgnoreVisibility"})
        EXPECT_EQ(play(call).rfind("error: ", 0), 0u) << call;
}

// "holodeck.unitCommand" by its table, from the page, with what the
// server receives: the skirmishers selected, first over bare ground, then
// with the commander (their own army's, healthy, transportable) hovered; "ping"
// goes with nothing selected.
TEST_F(HolodeckCoherentBinderGameTest, NamedCommandsFollowTheirTable)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    // Two skirmishers of their own, standing apart from the commander
    // (so that only it is under its pixel).
    const auto [cx, cy] = closeOverCommander();
    const std::set<int32_t> skirmishers = giveSkirmishersBeside(60);
    ASSERT_EQ(skirmishers.size(), 2u);
    ASSERT_GE(cx, 0) << "the commander is not in the view";
    client::Holodeck& h = *game->findHolodeck(0);
    const int32_t commander = unitOf(0, kCommanderSpec);
    // Ground away from the commander: a hit of the grid at least 20 pixels
    // off its pixel.
    std::string ground;
    for (const GroundHit& g : groundHits())
        if (ground.empty() && std::abs(g.x - cx) + std::abs(g.y - cy) > 40)
            ground = pixelText(g);
    ASSERT_FALSE(ground.empty());
    std::ostringstream ids;
    for (int32_t id : skirmishers)
        ids << (ids.tellp() ? ", " : "[") << id;
    ids << "]";

    const struct {
        bool hovered;  // the pointer over the commander
        const char* command;
        const char* answer;
        const char* logged;  // the server's line, or nullptr for none
    } kRows[] = {
        // First: once an attack order reaches the server, even one on the
        // ground, the skirmishers' rounds may damage the commander, which
        // repair then takes. (On a loaded machine the rounds of earlier
        // cases' orders can hurt it even before: the row then follows the
        // commander's health, below.)
        {true, "repair", "false", nullptr},  // not damaged
        {false, "special_move", "true", ": recvCmd specialMove"},
        {false, "unload", "true", ": recvCmd unload"},
        {false, "fire_secondary_weapon", "true", ": recvCmd fireSecondaryWeapon"},
        {false, "mass_teleport", "true", ": recvCmd massTeleport"},
        {false, "patrol", "true", ": recvCmd patrol"},
        {false, "attack", "true", ": recvCmd attackGround"},
        {false, "assist", "false", nullptr},
        {false, "reclaim", "false", nullptr},
        {false, "repair", "false", nullptr},
        {true, "attack", "true", ": recvCmd attack"},
        {true, "assist", "true", ": recvCmd assist"},
        {true, "reclaim", "true", ": recvCmd reclaim"},
        {true, "load", "true", ": recvCmd load"},  // a commander can be carried
        {true, "use", "false", nullptr},     // not useable
    };
    for (const auto& r : kRows) {
        SCOPED_TRACE(std::string(r.command) + (r.hovered ? " over the commander" : " over the ground"));
        ASSERT_EQ(play("select.byIds", "[JSON.stringify(" + ids.str() + ")]"), "true");
        if (r.hovered)
            game->getClientInterface().input.mouse.current = {cx, cy};
        else
            game->getClientInterface().input.mouse.current = {-1, -1};
        ASSERT_TRUE(runUntil([&] {
            frame();
            client::ClientEntity* hover = h.getHoverEntity();
            return r.hovered ? hover && hover->id() == commander : hover == nullptr;
        }));
        const size_t commands = occurrences(": recvCmd ");
        // Repair over the commander is taken only while it is damaged: its
        // health only falls during the call, so damaged before means taken,
        // and hurt during the call lets either answer hold.
        const bool byHealth = r.hovered && std::string(r.command) == "repair";
        const auto damaged = [&] { return world()->getWorld().findUnit(commander)->isDamaged(); };
        const bool damagedBefore = byHealth && damaged();
        const size_t repairs = occurrences(": recvCmd repair");
        const size_t lines = r.logged ? occurrences(r.logged) : 0;
        const std::string answer = play("holodeck.unitCommand", std::string("[0, '") + r.command + "', " +
                                                                    (r.hovered ? std::to_string(cx) + ", " +
                                                                                     std::to_string(cy)
                                                                               : ground) +
                                                                    ", false]");
        if (!(byHealth && !damagedBefore && damaged())) {
            EXPECT_EQ(answer, damagedBefore ? "true" : r.answer);
        }
        const bool repaired = byHealth && answer == "true";
        drain();
        // The drain's mark is the one other command.
        EXPECT_EQ(occurrences(": recvCmd "), commands + (r.logged || repaired ? 2 : 1)) << server->text();
        if (repaired) {
            EXPECT_EQ(occurrences(": recvCmd repair"), repairs + 1) << server->text();
        } else if (r.logged) {
            EXPECT_EQ(occurrences(r.logged), lines + 1) << server->text();
        }
    }
    // A ping needs no selection.
    game->getClientInterface().input.mouse.current = {-1, -1};
    play("select.empty");
    const size_t pings = occurrences(": recvCmd ping");
    EXPECT_EQ(play("holodeck.unitCommand", "[0, 'ping', " + ground + ", false]"), "true");
    drain();
    EXPECT_EQ(occurrences(": recvCmd ping"), pings + 1) << server->text();
    // The server's ping comes back in the stream: the player's world mirrors
    // it on the planet where the click met the ground, and, the player's
    // army being in vision, its stock spec plays its effect there.
    const client::ClientWorld& w = world()->getWorld();
    const client::ClientPing* ping = nullptr;
    ASSERT_TRUE(runUntil([&] {
        frame();
        for (const auto& [id, e] : w.entities)
            if (e->typeCode() == 11)
                ping = static_cast<const client::ClientPing*>(e);
        return ping && ping->getSpec();
    })) << "no ping with its spec in the world";
    ASSERT_FALSE(w.planets.empty());
    EXPECT_EQ(ping->pingState().planet, planet()->id());
    const float height = ky::length(ping->pingState().pos);
    EXPECT_GT(height, planet()->getOuterRadius() - 450) << "on the ground";
    EXPECT_LT(height, planet()->getOuterRadius()) << "on the ground";
    EXPECT_EQ(ping->getSpec()->effectSpec, "/qv/effects/specs/ping.pfx");
    EXPECT_TRUE(ping->playedEffect());
    EXPECT_EQ(play("holodeck.unitCommand", "[0, 'move', " + ground + ", false]"), "false") << "nothing selected";
}

// The page plays the game as a player's interface does: it selects three
// units, orders them, drags a formation move, tracks them with the camera,
// orders the planet and steers time. Each command reaches the server (its
// command log); tracking comes back as "camera_tracking", time as the
// client's playback.
TEST_F(HolodeckCoherentBinderGameTest, APagePlaysTheGameAndTheServerSeesEachCommand)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    // Two skirmishers beside the commander, given by the page's messages.
    const int32_t commander = unitOf(0, kCommanderSpec);
    std::vector<GroundHit> hits = groundHits();
    const ky::Vec3<float> home = world()->getWorld().findUnit(commander)->unitState().pos;
    const std::set<int32_t> given = giveSkirmishersBeside(30);
    std::vector<int32_t> three = {commander};
    for (int32_t id : given)
        if (three.size() < 3)
            three.push_back(id);

    // Selected by the page.
    std::ostringstream ids;
    ids << "[" << three[0] << ", " << three[1] << ", " << three[2] << "]";
    ASSERT_EQ(play("select.byIds", "[JSON.stringify(" + ids.str() + ")]"), "true");
    EXPECT_EQ(std::vector<int32_t>(game->getClientInterface().selection.getIds()), three);

    // An order: one move for the three.
    const GroundHit start = nearestHit(hits, home);
    size_t moves = occurrences(": recvCmd move");
    EXPECT_EQ(play("holodeck.unitCommand", "[0, 'move', " + pixelText(start) + ", false]"), "true");
    drain();
    EXPECT_EQ(occurrences(": recvCmd move"), moves + 1) << server->text();

    // A formation move: dragged from the land by the units to ground some
    // way off, each unit gets a move of its own.
    const GroundHit* end = nullptr;
    for (const GroundHit& h : hits)
        if (ky::length(h.pos - start.pos) > 40 && ky::length(h.pos - start.pos) < 200 &&
            (!end || ky::length(h.pos - start.pos) > ky::length(end->pos - start.pos)))
            end = &h;
    ASSERT_NE(end, nullptr) << "no ground 40 to 200 away from the units on screen";
    game->getClientInterface().input.mouse.current = {start.x + 30, start.y + 40};
    ASSERT_EQ(play("holodeck.unitBeginCommand", "[0, 'move', " + pixelText(start) + "]"), "true");
    moves = occurrences(": recvCmd move");
    EXPECT_EQ(play("holodeck.unitEndCommand", "[0, 'move', " + pixelText(*end) + ", false]"), "true");
    drain();
    EXPECT_EQ(occurrences(": recvCmd move"), moves + 3) << server->text();
    game->getClientInterface().input.mouse.current = {-1, -1};

    // Tracked: the page hears the camera follow the selection, step to its
    // next unit and stop.
    play("camera.track", "[true, -1, false, false]");
    ky::Json tracking = ky::Json::parse(text("message-camera_tracking"));
    EXPECT_TRUE(tracking.get("tracking").toBool(false)) << tracking.toString();
    std::vector<int32_t> tracked;
    for (uint64_t i = 0; i < tracking.get("tracked_units").size(); ++i)
        tracked.push_back(int32_t(tracking.get("tracked_units").at(i).toNumber(-1)));
    std::sort(tracked.begin(), tracked.end());
    std::vector<int32_t> sorted = three;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(tracked, sorted);
    EXPECT_EQ(tracking.get("tracked_unit_index").toNumber(-1), 0);
    play("camera.trackNext");
    tracking = ky::Json::parse(text("message-camera_tracking"));
    EXPECT_EQ(tracking.get("tracked_unit_index").toNumber(-1), 1);
    EXPECT_TRUE(tracking.get("tracking").toBool(false));
    for (int i = 0; i < 5; ++i)
        frame();
    play("camera.track", "[false, -1, false, false]");
    EXPECT_FALSE(ky::Json::parse(text("message-camera_tracking")).get("tracking").toBool(true));

    // The planet's orders.
    const struct {
        const char* binding;
        const char* args;
        const char* logged;
    } kPlanetOrders[] = {
        {"planet.movePlanet", "[0, -1, 0]", ": recvCmd planetMMove"},
        {"planet.cancelMove", "[0]", ": recvCmd planetCancelMove"},
        {"planet.cancelFire", "[0]", ": recvCmd planetCancelFireWeapon"},
    };
    for (const auto& o : kPlanetOrders) {
        SCOPED_TRACE(o.binding);
        const size_t before = occurrences(o.logged);
        play(o.binding, o.args);
        drain();
        EXPECT_EQ(occurrences(o.logged), before + 1) << server->text();
    }

    // Time: paused, sought back a second (no longer live), live again.
    client::HistoryViewpoint& playback = timescope();
    const double now = playback.getTimescope().time;
    play("time.pause", "[0]");
    EXPECT_TRUE(playback.paused);
    play("time.set", "[" + std::to_string(std::max(0.0, now - 1.0)) + ", 0]");
    EXPECT_FALSE(playback.live);
    play("time.resume", "[0]");
    EXPECT_FALSE(playback.paused);
    EXPECT_TRUE(playback.live);
    // The page's time feed goes on from there.
    ASSERT_TRUE(runUntil([&] {
        const ky::Json t = lastMessage("time");
        return t.get("payload").get("current_time").toNumber(-1) > now;
    }));
}

// The context command of a click ("holodeck.unitGo") and of a drag
// ("holodeck.unitBeginGo") by what lies under the pointer: units, features
// and blips planted one at a time on ground away from the commander, with
// the selection each rule asks for. The click's order reaches the server
// (its command log); the drag arms the area command at the thing's place.
TEST_F(HolodeckCoherentBinderGameTest, TheContextCommandFollowsWhatIsUnderThePointer)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    const auto [cx, cy] = closeOverCommander();
    ASSERT_GE(cx, 0) << "the commander is not in the view";
    client::Holodeck& h = *game->findHolodeck(0);
    client::ClientInterface& player = game->getClientInterface();
    const GroundHit spot = groundAwayFrom(cx, cy, 70);
    ASSERT_GE(spot.x, 0) << "no ground away from the commander";
    const std::string at = pixelText(spot);

    constexpr uint32_t kMove = 1u << 0, kReclaim = 1u << 7, kAssist = 1u << 9;
    static const TeleporterSpec landGate{TeleporterType::Land}, orbitalGate{TeleporterType::Orbital};
    static const UseableSpec useable{};
    static const TransportableSpec carried{};
    static const TransporterSpec carrier{};
    static const BurnableSpec burns{};
    // Under the pointer.
    client::ClientUnitSpec plain, gate, orbitalGateSpec, factory, useful, cargo;
    makeSpec(plain, {UnitType::Mobile, UnitType::Land}, kMove);
    makeSpec(gate, {UnitType::Structure, UnitType::Teleporter}, 0);
    gate.teleporter = const_cast<TeleporterSpec*>(&landGate);
    gate.useable = const_cast<UseableSpec*>(&useable);
    makeSpec(orbitalGateSpec, {UnitType::Structure, UnitType::Teleporter}, 0);
    orbitalGateSpec.teleporter = const_cast<TeleporterSpec*>(&orbitalGate);
    orbitalGateSpec.useable = const_cast<UseableSpec*>(&useable);
    makeSpec(factory, {UnitType::Structure, UnitType::Factory}, 0);
    makeSpec(useful, {UnitType::Structure}, 0);
    useful.useable = const_cast<UseableSpec*>(&useable);
    makeSpec(cargo, {UnitType::Mobile, UnitType::Land}, kMove);
    cargo.transportable = const_cast<TransportableSpec*>(&carried);
    FeatureSpec tree;
    tree.placement_size = {6, 6, 6};
    tree.burnable = &burns;
    tree.feature_types = 2;
    // Selected (the commander, or one of these beside it).
    client::ClientUnitSpec selGate, selOrbitalGate, hauler, reclaimer;
    makeSpec(selGate, {UnitType::Structure, UnitType::Teleporter}, kMove);
    selGate.teleporter = const_cast<TeleporterSpec*>(&landGate);
    makeSpec(selOrbitalGate, {UnitType::Structure, UnitType::Teleporter}, kMove);
    selOrbitalGate.teleporter = const_cast<TeleporterSpec*>(&orbitalGate);
    makeSpec(hauler, {UnitType::Mobile, UnitType::Air}, kMove | kAssist);
    hauler.transporter = const_cast<TransporterSpec*>(&carrier);
    makeSpec(reclaimer, {UnitType::Mobile, UnitType::Land}, kMove | kReclaim);

    enum What { Unit, Feature, Blip };
    const struct Row {
        const char* name;
        What what;
        const client::ClientUnitSpec* spec;  // the hovered unit's
        int32_t army;
        float health, built;                     // of 100
        const client::ClientUnitSpec* selected;  // nullptr: the commander
        const char* click;                       // "holodeck.unitGo"'s answer
        const char* logged;                      // the server's line for it
        const char* drag;                        // "holodeck.unitBeginGo"'s, move not allowed
    } kRows[] = {
        {"a gate beside the selected one", Unit, &gate, 0, 100, 1, &selGate, "link_teleporters",
         ": recvCmd linkTeleporter", ""},
        {"two orbital gates are not linked", Unit, &orbitalGateSpec, 0, 100, 1, &selOrbitalGate, "use",
         ": recvCmd use", ""},
        {"an unfinished gate", Unit, &gate, 0, 100, 0.5f, nullptr, "repair", ": recvCmd repair", ""},
        {"a finished gate", Unit, &gate, 0, 100, 1, nullptr, "use", ": recvCmd use", ""},
        {"a wreck", Unit, &plain, 0, 0, 1, nullptr, "reclaim", ": recvCmd reclaim", "reclaim"},
        {"an enemy", Unit, &plain, 1, 100, 1, nullptr, "attack", ": recvCmd attack", "attack"},
        {"an enemy, nothing to shoot with", Unit, &plain, 1, 100, 1, &reclaimer, "reclaim", ": recvCmd reclaim",
         "reclaim"},
        {"an unfinished unit", Unit, &plain, 0, 100, 0.5f, nullptr, "repair", ": recvCmd repair", ""},
        {"a factory", Unit, &factory, 0, 100, 1, nullptr, "assist", ": recvCmd assist", ""},
        {"an unfinished factory", Unit, &factory, 0, 100, 0.5f, nullptr, "repair", ": recvCmd repair", ""},
        {"a damaged unit", Unit, &plain, 0, 50, 1, nullptr, "repair", ": recvCmd repair", "repair"},
        {"a useable unit", Unit, &useful, 0, 100, 1, nullptr, "use", ": recvCmd use", ""},
        {"cargo for transports", Unit, &cargo, 0, 100, 1, &hauler, "load", ": recvCmd load", "load"},
        {"no cargo for transports", Unit, &plain, 0, 100, 1, &hauler, "assist", ": recvCmd assist", ""},
        {"a healthy unit of one's own", Unit, &plain, 0, 100, 1, nullptr, "move", ": recvCmd move", ""},
        {"an enemy blip", Blip, nullptr, 1, 0, 0, nullptr, "attack", ": recvCmd attack", "attack"},
        {"a blip of one's own", Blip, nullptr, 0, 0, 0, nullptr, "move", ": recvCmd move", "move"},
        {"a feature that burns", Feature, nullptr, 0, 0, 0, nullptr, "attack", ": recvCmd attack", "reclaim"},
        {"a feature that burns, nothing to shoot with", Feature, nullptr, 0, 0, 0, &reclaimer, "move",
         ": recvCmd move", "reclaim"},
    };
    // The server's lines, counted once all clicks went out.
    std::map<std::string, size_t> lines;
    for (const Row& r : kRows)
        lines[r.logged] = occurrences(r.logged);
    const size_t commands = occurrences(": recvCmd ");
    int32_t id = 930000;
    const int32_t commander = unitOf(0, kCommanderSpec);
    const ky::Vec3<float> home = world()->getWorld().findUnit(commander)->unitState().pos;
    // What the holodeck hovers instead, for a failure's message.
    const auto hovered = [&] {
        std::ostringstream text;
        text << "command mode " << player.commands.getCommandMode() << ", ";
        client::ClientEntity* e = h.getHoverEntity();
        if (!e)
            text << "nothing hovered";
        else if (client::ClientUnit* u = e->asUnit())
            text << "hovered unit " << e->id() << " " << u->unitState().specid << " of army " << u->armyIndex();
        else
            text << "hovered entity " << e->id();
        return text.str();
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        Planted planted;
        // A row leaves no command mode and the pointer off the view, failed
        // too, before its planted entities go.
        struct Reset {
            client::ClientInterface& player;
            ~Reset()
            {
                call("set_command_mode", {ky::Json("")});
                player.input.mouse.current = {-1, -1};
            }
        } reset{player};
        std::string selection = std::to_string(commander);
        if (r.selected)
            selection = std::to_string(planted.unit(++id, 0, home, *r.selected, 100, 1).id());
        client::ClientEntity* under = nullptr;
        if (r.what == Unit)
            under = &planted.unit(++id, r.army, spot.pos, *r.spec, r.health, r.built);
        else if (r.what == Blip)
            under = &planted.blip(++id, r.army, spot.pos);
        else
            under = &planted.feature(++id, spot.pos, tree);
        ASSERT_EQ(play("select.byIds", "[JSON.stringify([" + selection + "])]"), "true");
        ASSERT_EQ(std::to_string(player.selection.getIds().at(0)), selection);
        // Features are hovered in the attack and reclaim modes.
        call("set_command_mode", {ky::Json(r.what == Feature ? "attack" : "")});

        // The drag: begun 50 pixels from the pointer, which is on the thing.
        player.input.mouse.current = {spot.x, spot.y};
        ASSERT_TRUE(runUntil([&] {
            if (r.what == Feature)
                call("set_command_mode", {ky::Json("attack")});
            frame();
            return h.getHoverEntity() == under;
        })) << hovered();
        EXPECT_EQ(play("holodeck.unitBeginGo", "[0, " + std::to_string(spot.x + 30) + ", " +
                                                   std::to_string(spot.y + 40) + ", false]"),
                  "\"" + std::string(r.drag) + "\"");
        EXPECT_EQ(h.commandPreviewMode, *r.drag ? 2 : 0);
        if (*r.drag && r.what != Blip) {
            EXPECT_LT(ky::length(h.commandAnchor - spot.pos), 0.01f) << "the area is centred on it";
        }

        // The click, where it is; it ends the drag's area command first.
        if (r.what == Feature)
            call("set_command_mode", {ky::Json("attack")});
        EXPECT_EQ(play("holodeck.unitGo", "[0, " + at + ", false]"), "\"" + std::string(r.click) + "\"");
        ++lines[r.logged];
        EXPECT_EQ(h.commandPreviewMode, 0);
        // The order leaves with the view's frame, the planted units with
        // the row.
        frame();
        frame();
    }
    play("select.empty");
    // One order a click, and the drain's mark.
    drain();
    EXPECT_EQ(occurrences(": recvCmd "), commands + std::size(kRows) + 1) << server->text();
    for (const auto& [line, count] : lines)
        EXPECT_EQ(occurrences(line), count) << line << "\n" << server->text();
}

// The start page's army list names the armies by index, and the world's
// armies have entity ids of their own: the context command still tells the
// viewer's units from the enemy's (it took every unit for an enemy's, so a
// right click or drag on one's own structure ordered an attack on it).
TEST_F(HolodeckCoherentBinderGameTest, AnArmyListByIndexStillTellsOwnUnitsFromTheEnemys)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    const auto [cx, cy] = closeOverCommander(true);
    ASSERT_GE(cx, 0) << "the commander is not in the view";
    client::ClientWorld& w = world()->getWorld();
    ASSERT_EQ(w.findArmy(0), nullptr) << "the list's ids must not name the world's armies for this case";
    client::Holodeck& h = *game->findHolodeck(0);
    client::ClientInterface& player = game->getClientInterface();
    const GroundHit spot = groundAwayFrom(cx, cy, 70);
    ASSERT_GE(spot.x, 0) << "no ground away from the commander";
    client::ClientUnitSpec structure;
    makeSpec(structure, {UnitType::Structure}, 0);
    const int32_t commander = unitOf(0, kCommanderSpec);
    const struct {
        const char* name;
        int32_t army;
        const char* click;  // "holodeck.unitGo"'s answer
        const char* drag;   // "holodeck.unitBeginGo"'s, move not allowed
    } kRows[] = {
        {"a finished structure of one's own", 0, "move", ""},
        {"the enemy's structure", 1, "attack", "attack"},
    };
    int32_t id = 950000;
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.name);
        struct Reset {
            client::ClientInterface& player;
            ~Reset() { player.input.mouse.current = {-1, -1}; }
        } reset{player};
        Planted planted;
        client::ClientEntity* under = &planted.unit(++id, r.army, spot.pos, structure, 100, 1);
        ASSERT_EQ(play("select.byIds", "[JSON.stringify([" + std::to_string(commander) + "])]"), "true");
        player.input.mouse.current = {spot.x, spot.y};
        ASSERT_TRUE(runUntil([&] {
            frame();
            return h.getHoverEntity() == under;
        }));
        EXPECT_EQ(play("holodeck.unitBeginGo", "[0, " + std::to_string(spot.x + 30) + ", " +
                                                   std::to_string(spot.y + 40) + ", false]"),
                  "\"" + std::string(r.drag) + "\"");
        EXPECT_EQ(play("holodeck.unitGo", "[0, " + pixelText(spot) + ", false]"), "\"" + std::string(r.click) + "\"");
        frame();
        frame();
    }
    play("select.empty");
}

// "holodeck.selectAt" takes an enemy only for a spectator; with --hacks the
// debug calls make the hovered unit's army the viewer's and flip the
// interface's fog of war (a panel made while --hacks is on gets them).
TEST_F(HolodeckCoherentBinderGameTest, AnEnemyUnderThePointerForPlayerSpectatorAndHacks)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    const auto [cx, cy] = closeOverCommander();
    ASSERT_GE(cx, 0) << "the commander is not in the view";
    client::Holodeck& h = *game->findHolodeck(0);
    client::ClientInterface& player = game->getClientInterface();
    const GroundHit spot = groundAwayFrom(cx, cy, 70);
    ASSERT_GE(spot.x, 0);
    client::ClientUnitSpec plain;
    makeSpec(plain, {UnitType::Mobile, UnitType::Land}, 1);
    Planted planted;
    const int32_t enemy = planted.unit(940001, 1, spot.pos, plain, 100, 1).id();
    ASSERT_TRUE(runUntil([&] {
        frame();
        client::ClientEntity* picked = h.pickEntity(spot.x, spot.y, 0);
        return picked && picked->id() == enemy;
    }));
    using Ids = std::vector<int32_t>;
    const std::string click = "[0, 'default', " + pixelText(spot) + ", 0]";
    ASSERT_EQ(player.getPlayerArmy(), 0);
    EXPECT_EQ(selectionResultOf(play("holodeck.selectAt", click)), Ids{});
    EXPECT_TRUE(player.selection.empty());
    viewAs(-1);
    EXPECT_EQ(selectionResultOf(play("holodeck.selectAt", click)), Ids{enemy});
    EXPECT_EQ(Ids(player.selection.getIds()), Ids{enemy});
    viewAs(0);
    EXPECT_TRUE(player.selection.empty());

    // Without --hacks the suite's panel has no debug calls (FabMode...);
    // a panel made with it has both.
    const bool hacks = clientoptions::hacks.isSet;
    clientoptions::hacks.isSet = true;
    const uint64_t other = uint64_t(game->getUIBridge()->createPanel(
        ky::Json::parse(R"({"name": "binder_hacks", "src": "coui://ui/test/holodeck_binder.html", "noInput": true})"), 0));
    ASSERT_TRUE(runUntil([&] {
        return evaluateInPanel(other, "(document.getElementById('ready') || {textContent: ''}).textContent") ==
               "ready";
    }));
    player.input.mouse.current = {spot.x, spot.y};
    ASSERT_TRUE(runUntil([&] {
        frame();
        client::ClientEntity* hover = h.getHoverEntity();
        return hover && hover->id() == enemy;
    }));
    EXPECT_EQ(playIn(other, "arch.debug.setArmyFromHover"), "1");
    EXPECT_EQ(player.getPlayerArmy(), 1);
    viewAs(0);
    player.input.mouse.current = {-1, -1};
    ASSERT_TRUE(runUntil([&] {
        frame();
        return h.getHoverEntity() == nullptr;
    }));
    EXPECT_EQ(playIn(other, "arch.debug.setArmyFromHover"), "-1") << "nothing hovered";
    EXPECT_EQ(player.getPlayerArmy(), 0);
    const bool ignoring = player.ignoreVisibility;
    EXPECT_EQ(playIn(other, "arch.debug.toggleIgnoreVisibility"), "null");
    EXPECT_NE(player.ignoreVisibility, ignoring);
    playIn(other, "arch.debug.toggleIgnoreVisibility");
    EXPECT_EQ(player.ignoreVisibility, ignoring);
    // Bound, they still ask for --hacks when called.
    clientoptions::hacks.isSet = false;
    player.input.mouse.current = {spot.x, spot.y};
    ASSERT_TRUE(runUntil([&] {
        frame();
        return h.getHoverEntity() != nullptr;
    }));
    EXPECT_EQ(playIn(other, "arch.debug.setArmyFromHover"), "-1");
    EXPECT_EQ(player.getPlayerArmy(), 0);
    playIn(other, "arch.debug.toggleIgnoreVisibility");
    EXPECT_EQ(player.ignoreVisibility, ignoring) << "a player without --hacks";
    clientoptions::hacks.isSet = hacks;
    player.input.mouse.current = {-1, -1};
    game->getUIBridge()->destroyPanel(other);
    frame();
}

// The point-of-view camera takes over the following: asked with the
// selection and nothing tracked it starts tracking it; asked with units
// tracked but tracking off it turns tracking on. A zoom to "celestial"
// stops tracking, one to "orbital" does not. Each change comes back to the
// page as "camera_tracking".
TEST_F(HolodeckCoherentBinderGameTest, ThePovCameraTracksAndTheCelestialZoomStops)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();
    client::Holodeck& h = *game->findHolodeck(0);
    const int32_t commander = unitOf(0, kCommanderSpec);
    auto tracking = [] { return ky::Json::parse(text("message-camera_tracking")); };
    // A camera that blends refuses a new mode.
    auto backToThePlanetCamera = [&] {
        ASSERT_TRUE(runUntil([] {
            play("camera.setMode", "['planet']");
            const std::string shown = text("message-camera_type");
            return !shown.empty() && ky::Json::parse(shown).get("camera_type").toString() == "planet";
        }));
        ASSERT_TRUE(runUntil([&] { return !h.getCamera().isBlending(); }));
    };
    play("camera.track", "[false, -1, false, false]");
    h.trackedIds.clear();
    h.trackedUnit = -1;
    selectTheCommander();
    EXPECT_EQ(play("camera.setMode", "['pov']"), "true");
    EXPECT_TRUE(h.tracking);
    EXPECT_EQ(h.trackedIds.count(commander), 1u);
    EXPECT_TRUE(tracking().get("tracking").toBool(false)) << tracking().toString();
    // Tracked but not following, nothing selected: the pov camera follows
    // again.
    play("camera.track", "[false, -1, false, false]");
    ASSERT_FALSE(h.tracking);
    play("select.empty");
    backToThePlanetCamera();
    ASSERT_FALSE(h.tracking);
    ASSERT_GE(h.trackedUnit, 0);
    EXPECT_EQ(play("camera.setMode", "['pov']"), "true");
    EXPECT_TRUE(h.tracking);
    EXPECT_TRUE(tracking().get("tracking").toBool(false));
    play("camera.track", "[false, -1, false, false]");
    backToThePlanetCamera();

    const struct {
        const char* zoom;
        bool stillTracking;
    } kZooms[] = {{"orbital", true}, {"celestial", false}};
    for (const auto& z : kZooms) {
        SCOPED_TRACE(z.zoom);
        selectTheCommander();
        play("camera.track", "[true, -1, false, false]");
        ASSERT_TRUE(h.tracking);
        play("camera.setZoom", std::string("['") + z.zoom + "', false]");
        EXPECT_EQ(h.tracking, z.stillTracking);
        EXPECT_EQ(tracking().get("tracking").toBool(!z.stillTracking), z.stillTracking);
        play("camera.track", "[false, -1, false, false]");
        play("select.empty");
    }
}

// The binder's calls from "holodeck.move" to
// "holodeck.showCommandConfirmation", and "camera.track", each run in a
// profiler zone named after its member, as a capture of the page's calls
// shows.
TEST_F(HolodeckCoherentBinderGameTest, EachCallRunsInTheZoneOfItsMember)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    // Each with a holodeck id that names none: the zone opens all the same.
    const struct {
        const char* binding;
        const char* args;
        const char* member;
    } kCalls[] = {
        {"holodeck.move", "[99, '{}']", "holodeckMove"},
        {"holodeck.focus", "[99]", "holodeckFocus"},
        {"holodeck.visible", "[99, true]", "holodeckVisible"},
        {"holodeck.selectMatchingUnits", "[99, 'default', []]", "holodeckSelectMatchingUnits"},
        {"holodeck.selectMatchingTypes", "[99, 'default', []]", "holodeckSelectMatchingTypes"},
        {"holodeck.selectAt", "[99, 'default', 1, 1, 0]", "holodeckSelectAt"},
        {"holodeck.beginDragSelect", "[99, 1, 1]", "holodeckBeginDragSelect"},
        {"holodeck.endDragSelect", "[99, 'default', '{}']", "holodeckEndDragSelect"},
        {"holodeck.beginControlCamera", "[99]", "holodeckBeginControlCamera"},
        {"holodeck.endControlCamera", "[99]", "holodeckEndControlCamera"},
        {"holodeck.unitBeginFab", "[99, 1, 1, false]", "holodeckUnitBeginFab"},
        {"holodeck.unitEndFab", "[99, 1, 1, false, false]", "holodeckUnitEndFab"},
        {"holodeck.unitCancelFab", "[99]", "holodeckUnitCancelFab"},
        {"holodeck.unitBeginCommand", "[99, 'move', 1, 1]", "holodeckUnitBeginCommand"},
        {"holodeck.unitEndCommand", "[99, 'move', 1, 1, false]", "holodeckUnitEndCommand"},
        {"holodeck.unitChangeCommandState", "[99, 'move', 1, 1, false]", "holodeckUnitChangeCommandState"},
        {"holodeck.unitCancelCommand", "[99]", "holodeckUnitCancelCommand"},
        {"holodeck.unitBeginGo", "[99, 1, 1, false]", "holodeckUnitBeginGo"},
        {"holodeck.unitGo", "[99, 1, 1, false]", "holodeckUnitGo"},
        {"holodeck.unitCommand", "[99, 'move', 1, 1, false]", "holodeckUnitCommand"},
        {"holodeck.showCommandConfirmation", "[99, 'move', 1, 1]", "holodeckShowCommandConfirmation"},
        {"camera.track", "[false, -1, false, false]", "cameraTrack"},
    };
    const std::string path = (*home / "binder-zones.tpf").string();
    ASSERT_TRUE(probe::startCapture(0, -1, path));
    for (const auto& c : kCalls)
        play(c.binding, c.args);
    probe::stopCapture();
    const probe_capture::Capture capture = probe_capture::readCapture(path);
    ASSERT_TRUE(capture.wellFormed) << capture.error;
    std::set<std::string> begun;
    for (const probe_capture::Event& e : capture.events)
        if (e.type == 16 && e.field[0] < capture.names.size())
            begun.insert(capture.names[e.field[0]]);
    for (const auto& c : kCalls)
        EXPECT_EQ(begun.count(std::string("client::HolodeckCoherentBinder::") + c.member), 1u) << c.binding;
    std::filesystem::remove(path);
}

// "camera.lookAt" without "zoom" takes the camera to the air band; with
// "current" it keeps the zoom it has (here the orbital band's).
TEST_F(HolodeckCoherentBinderGameTest, ALookAtGoesToTheAirUnlessItKeepsTheCurrentZoom)
{
    ASSERT_NE(game->findHolodeck(0), nullptr);
    lookAtThePlanet();  // a look without "zoom"
    client::Camera& camera = game->findHolodeck(0)->getCamera();
    const ky::Vec3<float> at = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
    auto height = [&] {
        return ky::length(camera.targetPose().position - camera.activeController()->focusPoint());
    };
    auto look = [&](const std::string& zoom) {
        std::ostringstream request;
        request << "[JSON.stringify({planet_id: " << planet()->id() << ", location: [" << at.x << ", " << at.y
                << ", " << at.z << "]" << zoom << "}), false]";
        play("camera.lookAt", request.str());
        EXPECT_TRUE(runUntil([&] {
            frame();
            return !camera.isBlending();
        }));
        for (int i = 0; i < 30; ++i)
            frame();
        return height();
    };
    // The orbital band (the test window is too narrow for the surface to
    // lie below the air).
    const float air = look("");
    const float orbital = look(", zoom: 'orbital'");
    ASSERT_GT(orbital, air * 2);
    EXPECT_NEAR(look(", zoom: 'current'"), orbital, orbital * 0.05f);
    EXPECT_NEAR(look(""), air, air * 0.05f);
}

}  // namespace
