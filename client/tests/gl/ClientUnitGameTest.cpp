// Client units over a real `server` (a child process on loopback, the stock
// rules with --test-config and a test script that gives the player
// "commander" the first army, and a skirmisher on request): the game's
// units load their specs, models and animation trees through the view's
// spec library, follow their sampled positions, and a skirmisher told to
// destroy itself dies and leaves the frame list; a death the player sees
// reaches the watch list's alerts; a seen structure stands in its planet's
// physics and navigation worlds.
//
// A fabber of the player's told to build a radar tower beside it follows
// its build: its build target names the site, which rises.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "gl/LoopbackClientGame.h"
#include "posix/ServerProcess.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/audio/AudioWrapper.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/InterfaceStandIn.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/ui/WatchList.h"
#include "nav/NavWorld.h"
#include "physics/world/PhysicsWorld.h"
#include "client/net/ServerLink.h"
#include "client/units/ClientUnit.h"
#include "ky/CommandLineOption.h"
#include "ky/Json.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/resources/Material.h"

namespace {

namespace fs = std::filesystem;
using client::ClientGame;
using Clock = std::chrono::steady_clock;
using servertest::ServerProcess;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";


class ClientUnitGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvunit-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 12);
        // Its waits are the game's: units given, moved, built and killed.
        framePace = std::chrono::milliseconds(33);
    }
    static void TearDownTestSuite() { stopGame(); }

    // The world's viewer is the army's, with its vision. Set again whenever
    // the view hands the interface's over it: the view does so when the
    // player's army or vision set changes (the "army_id" command), which
    // happens once per game, in whichever test runs first.
    static void seeAs(int32_t armyId)
    {
        client::ClientWorld& w = world()->getWorld();
        if (w.viewer.viewerArmyId != armyId || w.viewer.visionArmyIds != std::vector<int32_t>{armyId}) {
            w.viewer.viewerArmyId = armyId;
            w.viewer.visionArmyIds = {armyId};
            w.updateObservability();
        }
    }

    // The game live with the commander in, the player made army 0 with
    // the enemy's army in its list (the "army_id" command), and `armyId`
    // the army's entity id once its history arrived.
    static void playArmyZero(int32_t& armyId)
    {
        ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
            << server->text();
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        ASSERT_TRUE(runUntil([&] { return (armyId = world()->getWorld().armyEntityId(0)) >= 0; }));
    }

    // The unit, selected alone, destroys itself.
    static void selfDestruct(int32_t unit)
    {
        ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(unit) + "]"}).toBool(false));
        frame();
        call("unit.selfDestruct");
        call("select.empty");
    }
    // The watch list's own-unit death alert of the unit, once it has one
    // (alerts are staged by the world's step and sent at the next frame's
    // watch-list update: looked for between frames); null after the bound.
    static const client::WatchList::Alert* ownDeathAlert(client::WatchList& watch, int32_t unit)
    {
        const client::WatchList::Alert* died = nullptr;
        runUntil([&] {
            for (const auto& [key, alert] : watch.pendingAlerts)
                if (alert.id == unit && alert.watchType == client::WatchList::OwnUnitDied)
                    died = &alert;
            return died != nullptr;
        });
        return died;
    }
};

TEST_F(ClientUnitGameTest, UnitsLoadTheirSpecsFollowTheStreamAndLeaveWhenDead)
{
    constexpr const char kSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    const int32_t commander = unitOf(0, kCommanderSpec);
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(commander);
        return u && u->getSpec() && u->animation.getTree();
    })) << "the spec, model and tree arrive";
    client::ClientUnit* c = world()->getWorld().findUnit(commander);
    EXPECT_EQ(c->name(), kCommanderSpec);
    EXPECT_NE(c->animComponentSpec(), nullptr) << "its model";
    EXPECT_GE(c->unitListIndex, 0);
    for (int i = 0; i < 3; ++i) {
        frame();
        c = world()->getWorld().findUnit(commander);
        ASSERT_NE(c, nullptr);
        const ky::Vec3<float> p = c->unitState().pos;
        EXPECT_FLOAT_EQ(c->animation.transform(0, 3), p.x);
        EXPECT_FLOAT_EQ(c->animation.transform(1, 3), p.y);
        EXPECT_FLOAT_EQ(c->animation.transform(2, 3), p.z);
    }

    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    const ky::Vec3<float> at = c->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"position": [)" << at.x << ", " << at.y << ", " << at.z
         << "]}}";
    call("conn_send_message", {give.str()});
    ASSERT_TRUE(runUntil([&] { return unitOf(0, kSkirmisher) >= 0; })) << server->text();
    const int32_t unit = unitOf(0, kSkirmisher);
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(unit);
        return !u || u->getSpec();
    }));
    ASSERT_NO_FATAL_FAILURE(selfDestruct(unit));
    // Dead, it leaves the frame list (or the world) unless its spec has
    // death effects to play.
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(unit);
        return !u || (u->unitState().health <= 0 && (u->updateIndex < 0 || u->getSpec()->hasDeathEffects != 0));
    })) << server->text();
    EXPECT_NE(world()->getWorld().findUnit(commander), nullptr) << "the game goes on";
}

// The player's own skirmisher self-destructs: its "died" event reaches the
// game's watch list as an own-unit death at the unit's place. (The viewer's
// army and vision are set here: the client view hands them to its world
// once it has the player's vision controls.)
TEST_F(ClientUnitGameTest, AnOwnUnitsDeathReachesTheWatchList)
{
    constexpr const char kSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    client::ClientWorld& w = world()->getWorld();
    const int32_t armyId = w.armyEntityId(0);
    ASSERT_GE(armyId, 0);
    seeAs(armyId);
    client::WatchList* watch = game->getWatchList();
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(w.viewer.currentWatchList(), watch) << "the view's world has the game's watch list";
    call("watchlist.setDeathAlertTypes", {R"(["UNITTYPE_Mobile"])", "[]"});

    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    const ky::Vec3<float> at = w.findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"position": [)" << at.x << ", " << at.y << ", " << at.z
         << "]}}";
    const int32_t before = unitOf(0, kSkirmisher);
    call("conn_send_message", {give.str()});
    int32_t unit = -1;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& [id, entity] : world()->getWorld().entities)
            if (client::ClientUnit* u = entity->asUnit();
                u && id != before && u->unitState().specid == kSkirmisher && u->unitState().health > 0)
                unit = id;
        seeAs(armyId);
        client::ClientUnit* u = unit >= 0 ? world()->getWorld().findUnit(unit) : nullptr;
        return u && u->getSpec() && (u->visibility() & 7) == 4;
    })) << server->text();
    const ky::Vec3<float> place = world()->getWorld().findUnit(unit)->unitState().pos;
    // Seen, the stock model with its companion textures takes the unit
    // look (its first frame sets it).
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = world()->getWorld().findUnit(unit);
        return u && u->getMaterial();
    }));
    EXPECT_EQ(world()->getWorld().findUnit(unit)->getMaterial()->shaderName(), "qv_unit");
    ASSERT_NO_FATAL_FAILURE(selfDestruct(unit));
    const client::WatchList::Alert* died = ownDeathAlert(*watch, unit);
    ASSERT_NE(died, nullptr) << server->text();
    EXPECT_EQ(died->specId, kSkirmisher);
    EXPECT_EQ(died->armyId, armyId);
    EXPECT_NEAR(died->location.x, place.x, 50);
    EXPECT_NEAR(died->location.y, place.y, 50);
    EXPECT_NEAR(died->location.z, place.z, 50);
}

// A radar tower of the player's, seen, stands in the client planet's
// physics world (under its id) and navigation world; unseen, it leaves
// both. A skirmisher of the player's moves where it is sent, fires at an
// enemy's and dies, its client unit following all the way.
TEST_F(ClientUnitGameTest, ASeenStructureStandsInItsPlanetsWorlds)
{
    constexpr const char kTower[] = "/qv/units/radar_tower/radar_tower.json";
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    client::ClientWorld& w = world()->getWorld();
    const int32_t armyId = w.armyEntityId(0);
    seeAs(armyId);
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    const client::ClientUnit* commander = w.findUnit(unitOf(0, kCommanderSpec));
    ASSERT_NE(commander, nullptr);
    const ky::Vec3<float> at = commander->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"spec": ")" << kTower << R"(", "position": [)"
         << at.x + 40 << ", " << at.y << ", " << at.z << "]}}";
    call("conn_send_message", {give.str()});
    client::ClientUnit* tower = nullptr;
    ASSERT_TRUE(runUntil([&] {
        seeAs(armyId);
        const int32_t id = unitOf(0, kTower);
        tower = id >= 0 ? world()->getWorld().findUnit(id) : nullptr;
        const client::ClientPlanet* planet = tower ? world()->getWorld().findPlanet(tower->planetId()) : nullptr;
        return tower && tower->getSpec() && planet && planet->getNavWorld() && planet->getPhysicsWorld() &&
               (tower->visibility() & 7) == 4;
    })) << server->text();
    frame();
    client::ClientPlanet* planet = world()->getWorld().findPlanet(tower->planetId());
    ASSERT_NE(tower->getPhysicsBody(), nullptr);
    EXPECT_EQ(planet->getPhysicsWorld()->find(uint32_t(tower->id())), tower->getPhysicsBody());
    ASSERT_NE(tower->getNavObstacle(), nullptr);
    EXPECT_EQ(planet->getNavWorld()->state->structures.count(tower->getNavObstacle()), 1u);

    world()->getWorld().viewer.visionArmyIds = {};
    world()->getWorld().updateObservability();
    EXPECT_EQ(tower->getPhysicsBody(), nullptr);
    EXPECT_EQ(tower->getNavObstacle(), nullptr);
    EXPECT_EQ(planet->getPhysicsWorld()->find(uint32_t(tower->id())), nullptr);
    EXPECT_TRUE(planet->getNavWorld()->state->structures.empty());
    world()->getWorld().viewer.visionArmyIds = {armyId};
    world()->getWorld().updateObservability();
    EXPECT_NE(tower->getNavObstacle(), nullptr) << "seen again";
}

// One skirmisher's life as its client unit shows it: sent 60 across the
// ground it drives there, its model's transform on its sampled position
// every frame; an enemy's set down beside it, the two fire (their fired
// events reach the units' event responses, whose cue the audio back end's
// call log shows); told to destroy itself (unless
// the enemy was quicker) it dies, the watch list hears of an own unit's
// death, and the dead unit leaves the frame list (or the world).
TEST_F(ClientUnitGameTest, ASkirmisherMovesFiresAndDiesAndItsClientUnitFollows)
{
    constexpr const char kSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";
    // The player's army and its vision (set here: the client view hands
    // them to its world only once it has the player's vision controls).
    int32_t armyId = -1;
    ASSERT_NO_FATAL_FAILURE(playArmyZero(armyId));
    client::ClientWorld& w = world()->getWorld();
    auto see = [&] { seeAs(armyId); };
    see();
    client::WatchList* watch = game->getWatchList();
    ASSERT_NE(watch, nullptr);
    call("watchlist.setDeathAlertTypes", {R"(["UNITTYPE_Mobile"])", "[]"});

    auto give = [&](const char* type, const ky::Vec3<float>& p) {
        std::ostringstream m;
        m << R"({"message_type": ")" << type << R"(", "payload": {"position": [)" << p.x << ", " << p.y << ", " << p.z
          << "]}}";
        call("conn_send_message", {m.str()});
    };
    // The newest live skirmisher of the army.
    auto newest = [&](int32_t army) {
        int32_t best = -1;
        for (const auto& [id, entity] : world()->getWorld().entities)
            if (client::ClientUnit* u = entity->asUnit(); u && u->armyIndex() == army &&
                                                          u->unitState().specid == kSkirmisher &&
                                                          u->unitState().health > 0 && id > best)
                best = id;
        return best;
    };
    const int32_t before = newest(0);
    const ky::Vec3<float> at = w.findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
    give("test_give_unit", at);
    int32_t own = -1;
    ASSERT_TRUE(runUntil([&] {
        see();
        own = newest(0);
        client::ClientUnit* u = own > before ? world()->getWorld().findUnit(own) : nullptr;
        return u && u->getSpec() && (u->visibility() & 7) == 4 && u->animation.getTree();
    })) << server->text();

    // Sent 60 along the ground.
    client::ClientUnit* u = world()->getWorld().findUnit(own);
    client::ClientPlanet* planet = world()->getWorld().findPlanet(u->planetId());
    ASSERT_NE(planet, nullptr);
    const ky::Vec3<float> start = u->unitState().pos;
    const ky::Vec3<float> up = ky::normalize(start);
    const ky::Vec3<float> side = ky::normalize(
        ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0}));
    const ky::Vec3<float> goal = planet->snapToSurface(start + side * 60.0f, 0);
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(own) + "]"}).toBool(false));
    frame();
    game->findView(0)->issueMove(planet, goal, false, false, false);
    call("select.empty");
    float nearest = ky::length(start - goal);
    bool moved = false, placed = true;
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* v = world()->getWorld().findUnit(own);
        if (!v)
            return false;
        const ky::Vec3<float> p = v->unitState().pos;
        placed = placed && std::fabs(v->animation.transform(0, 3) - p.x) < 1e-3f &&
                 std::fabs(v->animation.transform(1, 3) - p.y) < 1e-3f &&
                 std::fabs(v->animation.transform(2, 3) - p.z) < 1e-3f;
        moved = moved || ky::length(v->unitState().velocity) > 0;
        nearest = std::min(nearest, ky::length(p - goal));
        return nearest < 15;  // arrived: a mover stops short of its goal
    })) << "nearest " << nearest << "\n" << server->text();
    EXPECT_TRUE(moved) << "a sampled velocity on the way";
    EXPECT_TRUE(placed) << "the model on the sampled position every frame";

    // An enemy's beside it: they fire, and the skirmisher's "fired" response
    // plays its cue (the silent back end's call log, switched on here).
    ASSERT_TRUE(game->getAudio());
    const bool logging = game->getAudio()->toggleLogging();
    ASSERT_TRUE(logging);
    const char kCueCall[] = "vorl::NullAudioWrapper::createSound /SE/Weapons/cannon_fire";
    const size_t cuesBefore = log->count(kCueCall);
    const ky::Vec3<float> here = world()->getWorld().findUnit(own)->unitState().pos;
    give("test_give_enemy", planet->snapToSurface(here + side * 25.0f, 0));
    auto fired = [&](int32_t id) {
        const client::ClientUnit* v = world()->getWorld().findUnit(id);
        if (!v)
            return false;
        for (const CurveKey<UnitEvent>& e : v->playedEvents)
            if (int32_t(e.value) >= int32_t(UnitEvent::Fired) && int32_t(e.value) <= int32_t(UnitEvent::Fired3))
                return true;
        return false;
    };
    int32_t enemy = -1;
    ASSERT_TRUE(runUntil([&] {
        enemy = enemy >= 0 ? enemy : newest(1);
        return enemy >= 0 && (fired(own) || fired(enemy)) && log->count(kCueCall) > cuesBefore;
    })) << log->count(kCueCall) << " cues\n" << server->text();
    EXPECT_FALSE(game->getAudio()->toggleLogging()) << "off again";

    // Dead: the watch list hears of it, and the unit leaves the frame list.
    if (world()->getWorld().findUnit(own) && world()->getWorld().findUnit(own)->unitState().health > 0) {
        ASSERT_NO_FATAL_FAILURE(selfDestruct(own));
    }
    const client::WatchList::Alert* died = ownDeathAlert(*watch, own);
    ASSERT_NE(died, nullptr) << server->text();
    EXPECT_EQ(died->specId, kSkirmisher);
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* v = world()->getWorld().findUnit(own);
        return !v || (v->unitState().health <= 0 && (v->updateIndex < 0 || v->getSpec()->hasDeathEffects != 0));
    })) << server->text();
}

// A fabber set down beside the commander is told (through the view's
// placement and build order, as a player does) to build a radar tower on
// open ground beside it: its client unit's build target names the tower's
// site, the site's client unit rises from its first built fraction, drawn
// with the build-up look, and then the fabber is told to destroy itself and
// leaves the frame list.
TEST_F(ClientUnitGameTest, AFabberBuildsATowerAndItsClientUnitFollows)
{
    constexpr const char kFabber[] = "/qv/units/fabber/fabber.json";
    constexpr const char kTower[] = "/qv/units/radar_tower/radar_tower.json";
    int32_t armyId = -1;
    ASSERT_NO_FATAL_FAILURE(playArmyZero(armyId));
    client::ClientWorld& w = world()->getWorld();
    seeAs(armyId);
    const ky::Vec3<float> at = w.findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"spec": ")" << kFabber << R"(", "position": [)"
         << at.x << ", " << at.y << ", " << at.z << "]}}";
    call("conn_send_message", {give.str()});
    int32_t fabber = -1;
    ASSERT_TRUE(runUntil([&] {
        seeAs(armyId);
        fabber = unitOf(0, kFabber);
        client::ClientUnit* u = fabber >= 0 ? world()->getWorld().findUnit(fabber) : nullptr;
        return u && u->getSpec() && (u->visibility() & 7) == 4 && u->animation.getTree();
    })) << server->text();

    // Placement of the tower on open ground 12 from the fabber.
    client::ClientView& view = *game->findView(0);
    client::ClientUnit* fab = world()->getWorld().findUnit(fabber);
    client::ClientPlanet* planet = world()->getWorld().findPlanet(fab->planetId());
    ASSERT_NE(planet, nullptr);
    ASSERT_TRUE(runUntil([&] { return !planet->busy; })) << "the planet's own worlds, where placement looks";
    view.setupBuildTarget(planet, kTower);
    ASSERT_TRUE(runUntil([&] { return view.getBuildSpec() != nullptr; }));
    const ky::Vec3<float> from = fab->unitState().pos;
    const ky::Vec3<float> up = ky::normalize(from);
    const ky::Vec3<float> side = ky::normalize(
        ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0}));
    const ky::Vec3<float> side2 = ky::normalize(ky::cross(up, side));
    ky::Vec3<float> site;
    bool open = false;
    std::string ghosts;
    for (int i = 0; i < 16 && !open; ++i) {
        const float turn = float(i) * 0.3926991f;
        ky::Vec3<float> p = planet->snapToSurface(from + (side * std::cos(turn) + side2 * std::sin(turn)) * 12.0f, 0);
        ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(p));
        view.updateFabPreview(planet, p, p * 3.0f, q, false);
        ghosts += " " + std::to_string(view.getGhostState());
        if (view.getGhostState() == 0) {
            site = p;
            open = true;
        }
    }
    ASSERT_TRUE(open) << "open ground beside the fabber; the ghost's states:" << ghosts;
    game->getClientInterface().selection = {fabber};
    view.issueBuild(false);
    view.endFabMode();
    game->getClientInterface().selection.clear();

    // The fabber's build target is the tower going up at the site, whose
    // client unit follows its built fraction up.
    int32_t tower = -1;
    float firstFrac = -1, lastFrac = -1;
    ASSERT_TRUE(runUntil([&] {
        seeAs(armyId);
        client::ClientUnit* f = world()->getWorld().findUnit(fabber);
        if (!f)
            return false;
        const int32_t target = f->unitState().build_target;
        client::ClientUnit* t = target >= 0 ? world()->getWorld().findUnit(target) : nullptr;
        if (t && t->unitState().specid == kTower && ky::length(t->unitState().pos - site) < 10) {
            tower = target;
            if (firstFrac < 0)
                firstFrac = t->unitState().built_frac;
        }
        if (client::ClientUnit* t2 = tower >= 0 ? world()->getWorld().findUnit(tower) : nullptr)
            lastFrac = t2->unitState().built_frac;
        // Rising is enough: whole takes metal, which earlier tests' units
        // may have drawn down.
        return tower >= 0 && lastFrac > firstFrac + 0.05f;
        // A loaded machine slows the sim: the build may take a while.
    }, std::chrono::seconds(240))) << "tower " << tower << " built " << firstFrac << " to " << lastFrac << "\n"
                                   << server->text();
    EXPECT_LT(firstFrac, 1) << "seen going up";
    const client::ClientUnit* built = world()->getWorld().findUnit(tower);
    ASSERT_TRUE(built && built->getMaterial());
    EXPECT_EQ(built->getMaterial()->shaderName(), "qv_unit_fab") << "drawn building up";

    ASSERT_NO_FATAL_FAILURE(selfDestruct(fabber));
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* v = world()->getWorld().findUnit(fabber);
        return !v || (v->unitState().health <= 0 && (v->updateIndex < 0 || v->getSpec()->hasDeathEffects != 0));
    })) << server->text();
    EXPECT_NE(world()->getWorld().findUnit(tower), nullptr) << "the tower stands";
}

}  // namespace
