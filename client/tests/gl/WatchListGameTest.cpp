// The watch list over a real `server` game on loopback, as a page in the
// real browser shows it: the page asks for its alert kinds and its display
// settings through the game's bindings, then writes every alert, combat,
// built spec list and selection count it is sent into its own elements,
// and the test reads that text back. The player's army completes a
// structure (built), an enemy skirmisher comes into sight and fights the
// player's units (sighted, damaged, a combat), the player's skirmisher is
// selected with the commander (the counts) and destroys itself (died).
//
// One server, one client game and one page for the suite, on SDL's
// offscreen driver and Mesa (320x240).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/ui/UIBridge.h"
#include "client/ui/WatchList.h"
#include "ky/Json.h"

namespace {

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";

// The interface's alert page in small: one line per alert ("kind id spec"),
// one per combat message, and the latest built specs and selection counts.
// Before it says it is ready it sets its alert kinds and display settings,
// tries a type list and settings that are not JSON (both refused), and
// opens the game's holodeck.
constexpr const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>alerts</title></head>
<body style="margin:0;background:transparent">
<ol id="alerts"></ol><ol id="combats"></ol><div id="built"></div><div id="selected"></div><div id="focus"></div>
<script>
var kinds = {0: 'built', 1: 'damaged', 2: 'died', 4: 'sighted', 6: 'army', 7: 'destroyed', 8: 'ally_died', 9: 'idle'};
function line(list, text) {
  var li = document.createElement('li');
  li.textContent = text;
  document.getElementById(list).appendChild(li);
}
engine.on('process_message', function (text) {
  var m = JSON.parse(text);
  if (m.message_type === 'watch_list')
    m.list.forEach(function (a) { line('alerts', (kinds[a.watch_type] || a.watch_type) + ' ' + a.id + ' ' + a.spec_id); });
  else if (m.message_type === 'combat_list')
    m.list.forEach(function (c) {
      line('combats', 'combat ' + c.combat_id + ' hits ' +
           c.damaged_entities.map(function (d) { return d.id; }).join(','));
    });
  else if (m.message_type === 'built_spec_list')
    document.getElementById('built').textContent = m.list.join(' ');
  else if (m.message_type === 'selection_instance_counts') {
    document.getElementById('selected').textContent = JSON.stringify(m.counts);
    document.getElementById('focus').textContent = String(m.focus_planet_id);
  }
});
Promise.all([
  engine.call('watchlist.setCreationAlertTypes', '["UNITTYPE_Structure"]', '[]'),
  engine.call('watchlist.setDamageAlertTypes', '["UNITTYPE_Mobile"]', '[]'),
  engine.call('watchlist.setDeathAlertTypes', '["UNITTYPE_Mobile"]', '[]'),
  engine.call('watchlist.setSightAlertTypes', '["UNITTYPE_Mobile"]', '[]'),
  engine.call('watchlist.setSightAlertTypes', '["UNITTYPE_Structure"', '[]'),
  engine.call('game.updateDisplaySettings', JSON.stringify({always_show_sicons: true, show_metal_icons: false,
                                                            sicon_display_distance_scale: 2.5})),
  engine.call('game.updateDisplaySettings', '{"never_show_sicons": tru'),
  engine.call('panel.ready', gPanelPageId, []),
  // The game's own view, as the game's page opens it.
  engine.call('game.createHolodeck', JSON.stringify({left: 0, top: 0, width: 1, height: 1, view: 0}))
      .then(function (holodeck) { return engine.call('holodeck.focus', holodeck); })
]).then(function () {
  var r = document.createElement('div');
  r.id = 'ready';
  r.textContent = 'ready';
  document.body.appendChild(r);
});
</script>
</body></html>
)";

class WatchListGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvwatch-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 23);
        // Its waits are the game's: a structure built, a fight.
        framePace = std::chrono::milliseconds(33);
        ky::Json files = ky::Json::makeObject();
        files.set("/ui/test/watch_list_page.html", ky::Json(std::string(kPage)));
        ASSERT_TRUE(call("file.mountMemoryFiles", {files.toString("{}")}).toBool(false));
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "watch_list_test", "src": "coui://ui/test/watch_list_page.html"})"), 0));
        ASSERT_TRUE(runUntil([] { return text("ready") == "ready"; }));
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    }
    static void TearDownTestSuite() { stopGame(); }

    // The element's text ("" when there is none), frames run while the
    // page answers.
    static std::string text(const std::string& id)
    {
        client::UIBridge::Panel* p = game->getUIBridge()->getPanel(panel);
        if (!p || !p->view)
            return {};
        bool answered = false;
        std::string value;
        p->view->evaluate("(document.getElementById('" + id + "') || {innerText: ''}).innerText",
                          [&](const ky::Json* v) {
                              answered = true;
                              value = v ? v->toString() : "";
                          });
        if (!runUntil([&] { return answered; }))
            return {};
        return value;
    }
    // The page's alert lines.
    static std::vector<std::string> alerts()
    {
        std::vector<std::string> out;
        std::istringstream in(text("alerts"));
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                out.push_back(l);
        return out;
    }
    static bool shows(const std::string& alert)
    {
        for (const std::string& l : alerts())
            if (l == alert)
                return true;
        return false;
    }

    static client::ClientPlanet* planet() { return world()->getWorld().planets[0]; }
    static int32_t commander() { return unitOf(0, kCommanderSpec); }
    static std::string give(const char* type, const ky::Vec3<float>& at)
    {
        std::ostringstream m;
        m << R"({"message_type": ")" << type << R"(", "payload": {"position": [)" << at.x << ", " << at.y << ", "
          << at.z << "]}}";
        return m.str();
    }
    // The newest unit of the army with the spec that is alive, or -1.
    static int32_t newest(int32_t army, const std::string& spec)
    {
        int32_t best = -1;
        for (const auto& [id, entity] : world()->getWorld().entities)
            if (client::ClientUnit* u = entity->asUnit(); u && u->armyIndex() == army &&
                                                          u->unitState().specid == spec && u->unitState().health > 0)
                best = std::max(best, id);
        return best;
    }

    // The structures of the world and their played events, for failure
    // messages.
    static std::string structures()
    {
        std::ostringstream out;
        for (client::ClientEntity* e : world()->getWorld().unitList)
            if (client::ClientUnit* u = e->asUnit(); u && u->getSpec() && u->getSpec()->unit_types.contains(UnitType::Structure)) {
                out << u->id() << " " << u->unitState().specid << " army " << u->armyIndex() << " built "
                    << u->unitState().built_frac << " seen " << int(u->visibility()) << " events";
                for (const auto& k : u->playedEvents)
                    out << " " << int(k.value);
                out << "\n";
            }
        return out.str();
    }

    inline static uint64_t panel = 0;
};

TEST_F(WatchListGameTest, ThePagesSettingsTakeEffectAndItsBadOnesChangeNothing)
{
    const client::ClientInterface& ci = game->getClientInterface();
    EXPECT_TRUE(ci.displaySettings.alwaysShowStrategicIcons);
    EXPECT_FALSE(ci.displaySettings.showMetalIcons);
    EXPECT_FLOAT_EQ(ci.displaySettings.strategicIconDistanceScale, 2.5f);
    EXPECT_FALSE(ci.displaySettings.neverShowStrategicIcons) << "the settings that are not JSON changed nothing";
    EXPECT_TRUE(log->contains("client::ClientGame::updateDisplaySettings: the settings are not JSON"));

    const client::WatchList* w = game->getWatchList();
    ASSERT_NE(w, nullptr);
    UnitTypeSet mobile;
    mobile.insert(uint8_t(UnitType::Mobile));
    EXPECT_EQ(w->includeSets[client::WatchList::Sight], mobile) << "the broken list left the sight kind as it was";
    EXPECT_EQ(w->includeSets[client::WatchList::Damage], mobile);
    EXPECT_TRUE(log->contains("client::WatchList::setAlertTypes: a type list is not JSON"));
}

TEST_F(WatchListGameTest, BuiltSightedDamagedAndDeadUnitsAndTheCountsReachThePage)
{
    client::ClientWorld& w = world()->getWorld();
    // The player's own sight, as the server's vision bits would give it,
    // once the player's army has arrived.
    int32_t armyId = -1;
    ASSERT_TRUE(runUntil([&] { return (armyId = w.armyEntityId(0)) >= 0; })) << server->text();
    game->getClientInterface().armies.setVisionFlags({true, false});
    ASSERT_TRUE(runUntil([&] {
        return settled() && timescope().live && commander() >= 0 && !w.planets.empty() && w.planets[0] &&
               !w.planets[0]->busy && w.findUnit(commander())->getSpec() && w.viewer.viewerArmyId == armyId &&
               w.viewer.visionArmyIds == std::vector<int32_t>{armyId};
    })) << "viewer " << w.viewer.viewerArmyId << " of " << armyId << ", vision "
                                  << w.viewer.visionArmyIds.size() << " interface vision "
                                  << game->getClientInterface().armies.visionArmyIds().size() << " dirty "
                                  << game->getClientInterface().armies.visionDirty() << " list "
                                  << game->getClientInterface().getArmyIdList().size() << " player "
                                  << game->getClientInterface().getPlayerArmy();

    // The game's rules build for the player's army too: each structure
    // completed is a "built" line, and its spec joins the built specs.
    std::string built;
    int32_t structure = -1;
    ASSERT_TRUE(runUntil([&] {
        for (const std::string& l : alerts())
            if (l.rfind("built ", 0) == 0) {
                built = l;
                structure = std::stoi(l.substr(6));
                return true;
            }
        return false;
    }, std::chrono::seconds(120))) << text("alerts") << "\n" << structures() << server->text();
    const client::ClientUnit* completed = w.findUnit(structure);
    ASSERT_NE(completed, nullptr) << built;
    EXPECT_EQ(built, "built " + std::to_string(structure) + " " + completed->unitState().specid);
    EXPECT_EQ(completed->armyIndex(), 0) << built;
    EXPECT_TRUE(completed->getSpec()->unit_types.contains(UnitType::Structure)) << built;
    EXPECT_GE(completed->unitState().built_frac, 1.0f) << built;
    EXPECT_TRUE(runUntil([&] { return text("built").find(completed->unitState().specid) != std::string::npos; }))
        << text("built");

    // A skirmisher of the player's beside the commander, and an enemy's a
    // little way off: the enemy is sighted, and the fight damages the
    // player's units. (Its army was sighted before, with its commander:
    // one "army" line for it, whichever unit came first.)
    const ky::Vec3<float> at = w.findUnit(commander())->unitState().pos;
    call("conn_send_message", {give("test_give_unit", at)});
    const ky::Vec3<float> up = ky::normalize(at);
    const ky::Vec3<float> off = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                                   : ky::Vec3<float>{1, 0, 0}));
    call("conn_send_message", {give("test_give_enemy", planet()->snapToSurface(at + off * 40.0f, 0))});
    int32_t own = -1, enemy = -1;
    ASSERT_TRUE(runUntil([&] {
        own = newest(0, kSkirmisher);
        enemy = enemy >= 0 ? enemy : newest(1, kSkirmisher);
        return own >= 0 && enemy >= 0 && shows("sighted " + std::to_string(enemy) + " " + kSkirmisher);
    })) << text("alerts") << "\n" << server->text();
    int armyLines = 0;
    for (const std::string& l : alerts())
        armyLines += l.rfind("army ", 0) == 0 && w.findUnit(std::stoi(l.substr(5))) &&
                     w.findUnit(std::stoi(l.substr(5)))->armyIndex() == 1;
    EXPECT_EQ(armyLines, 1) << text("alerts");
    std::string damaged;
    ASSERT_TRUE(runUntil([&] {
        for (const std::string& l : alerts())
            for (int32_t id : {own, commander()})
                if (l.rfind("damaged " + std::to_string(id) + " ", 0) == 0)
                    damaged = l;
        return !damaged.empty() && !text("combats").empty();
    }, std::chrono::seconds(180))) << text("alerts") << "\n" << server->text();
    EXPECT_NE(text("combats").find("combat 1 hits "), std::string::npos) << text("combats");

    // The commander and the skirmisher selected: the page's counts are the
    // game's units.
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(commander()) + ", " + std::to_string(own) + "]"}).toBool(false));
    ky::Json counts;
    ASSERT_TRUE(runUntil([&] {
        const std::string t = text("selected");
        counts = t.empty() ? ky::Json() : ky::Json::parse(t);
        return counts.get("spec_counts").has(kCommanderSpec) && counts.get("spec_counts").has(kSkirmisher);
    })) << text("selected");
    EXPECT_EQ(counts.get("spec_counts").get(kCommanderSpec).toNumber(-1), 1) << counts.toString();
    EXPECT_EQ(counts.get("spec_counts").get(kSkirmisher).toNumber(-1), 1) << counts.toString();
    // Commander (0) and tank (4) among the type counts, one each.
    EXPECT_EQ(counts.get("type_counts").get("0").toNumber(-1), 1) << counts.toString();
    EXPECT_EQ(counts.get("type_counts").get("4").toNumber(-1), 1) << counts.toString();
    // Named with the planet the game's view looks at (its first, the only
    // one).
    const client::ClientPlanet* focus = game->findView(0)->getCurrentPlanet();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(text("focus"), std::to_string(focus->id()));

    // The skirmisher destroys itself (unless the enemy was quicker): died.
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(own) + "]"}).toBool(false));
    frame();
    call("unit.selfDestruct");
    call("select.empty");
    ASSERT_TRUE(runUntil([&] { return shows("died " + std::to_string(own) + " " + kSkirmisher); }))
        << text("alerts") << "\n" << server->text();
}

// Last in the suite, as it ends the suite's game: a reset of the game state
// makes the interface and the watch list again. The display settings and
// the display toggles stay; the alert kinds and the summaries start empty.
TEST_F(WatchListGameTest, AResetKeepsTheDisplayTogglesAndStartsTheWatchListAgain)
{
    client::ClientInterface& ci = game->getClientInterface();
    ci.displayState.strategicIconsHidden = true;
    ci.displayState.metalSpotIconsShown = false;
    ASSERT_NE(game->getWatchList(), nullptr);
    ASSERT_FALSE(game->getWatchList()->includeSets[client::WatchList::Damage].empty());
    call("reset_game_state");
    EXPECT_TRUE(game->getClientInterface().displayState.strategicIconsHidden);
    EXPECT_FALSE(game->getClientInterface().displayState.metalSpotIconsShown);
    EXPECT_FALSE(game->getClientInterface().displayState.healthBarsHidden);
    EXPECT_TRUE(game->getClientInterface().displaySettings.alwaysShowStrategicIcons);
    ASSERT_NE(game->getWatchList(), nullptr);
    EXPECT_TRUE(game->getWatchList()->includeSets[client::WatchList::Damage].empty());
    EXPECT_TRUE(game->getWatchList()->builtSpecs.empty());
    EXPECT_TRUE(game->getWatchList()->combats.empty());
    frame();
}

}  // namespace
