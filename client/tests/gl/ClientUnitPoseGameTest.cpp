// A stock skirmisher's life as the player sees it in a real game: a
// `server` child on loopback (the stock rules with --test-config) and the
// client game on Mesa at 320 x 240 joined to it, the camera held a few
// units off the unit in its model's frame, so that the unit's root stands
// still in the picture and only its pose moves it. The unit's pixels are
// those that change when its model alone is taken out of the frame, the
// game's time paused meanwhile (the rest of the world draws the same).
//   - Driving, the walk clip bobs and rocks the hull: seen side-on, the top
//     of the hull's back end stands at other heights from frame to frame;
//     stopped, it holds one height.
//   - Ordered to attack an enemy's skirmisher set down to its side, the
//     turret turns: seen from behind, the barrel (hidden ahead of the turret
//     at rest) shows beside the turret on the enemy's side and not on the
//     other. It fires (its cue in
//     the silent audio back end's call log).
//   - Told to destroy itself, it dies: the wreck's look, out of the frame
//     list.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <sstream>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/TopDownGame.h"
#include "client/audio/AudioWrapper.h"
#include "client/game/ClientInterface.h"
#include "vorl/resources/Material.h"

namespace {

constexpr const char kPoseSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";
constexpr const char kPoseCommander[] = "/qv/units/commander/commander.json";

// The frame as it is and without the unit's model, the game's time
// paused for both; `change` is how much taking the model out changes each
// pixel (the sum of the channels' differences): the model covers those it
// changes by more than a little.
struct Shot {
    std::vector<uint8_t> shown, hidden;
    std::vector<int> change;
    bool covered(int32_t x, int32_t y, int by = 12) const
    {
        return x >= 0 && x < 320 && y >= 0 && y < 240 && change[size_t(y) * 320 + size_t(x)] > by;
    }
};

class ClientUnitPoseGameTest : public clienttest::TopDownGame {
protected:
    static void SetUpTestSuite()
    {
        startTopDown("qvpose-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 31);
        if (!game)
            return;
        // A controller on the units' planet, as the game's planet camera
        // is: the client culls and poses the planet's units in its frame.
        camera().setController(std::make_shared<clienttest::PlanetStillController>(planet()->id()), 0);
        // Close up the icons would cover the models.
        game->getClientInterface().displayState.strategicIconsHidden = true;
        // The pixels a model covers are judged without its shadow.
        game->getContext().settingsStore.setValue("graphics.shadows", "off");
        game->getContext().settingsStore.setValue("graphics.ao", "off");
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::ClientUnit* unit(int32_t id) { return id >= 0 ? world()->getWorld().findUnit(id) : nullptr; }

    // The camera at `eye`, looking at `at`, z up, all in the unit's model
    // frame (as its animation component places it), followed every frame
    // while the unit lives, then held where it last stood.
    static void lookInUnitFrame(int32_t id, const ky::Vec3<float>& eye, const ky::Vec3<float>& at)
    {
        auto last = std::make_shared<ky::Mat4>(unit(id)->animation.transform);
        beforeFrame = [id, eye, at, last] {
            if (client::ClientUnit* u = unit(id); u && u->unitState().health > 0)
                *last = u->animation.transform;
            const ky::Mat4& m = *last;
            client::CameraPose& pose = camera().targetPose();
            pose.position = toWorld(m.transformPoint(eye));
            pose.forward = ky::normalize(toWorld(m.transformPoint(at)) - pose.position);
            pose.up = ky::normalize(planet()->getWorldMatrix().transformDir(m.transformDir({0, 0, 1})));
        };
    }
    // A point of the unit's model frame in the planet's.
    static ky::Vec3<float> onUnit(int32_t id, const ky::Vec3<float>& local)
    {
        return unit(id)->animation.transform.transformPoint(local);
    }

    // The unit's Shot, taken again if the displayed time moved meanwhile
    // (a seek to catch up with the server goes on through a pause).
    static Shot shoot(int32_t id)
    {
        Shot s;
        for (int tries = 0; tries < 10; ++tries) {
            runUntil([] { return settled(); });
            world()->pauseTimescope();
            const float time = timescope().getTimescope().time;
            s.shown = capture();
            client::ClientUnit* u = unit(id);
            if (u) {
                u->animation.visible = false;
                s.hidden = capture();
                u->animation.visible = true;
            } else {
                s.hidden = s.shown;
            }
            const bool held = settled() && timescope().getTimescope().time == time;
            world()->resumeTimescope();
            if (held)
                break;
        }
        s.change.resize(320 * 240);
        for (size_t i = 0; i < s.change.size(); ++i) {
            int d = 0;
            for (size_t c = 0; c < 3; ++c)
                d += std::abs(int(s.shown[i * 4 + c]) - int(s.hidden[i * 4 + c]));
            s.change[i] = d;
        }
        return s;
    }

    // The player's army 0 with its vision, the enemy's army in its list;
    // `at` the commander's place, `side` and `side2` two directions along
    // the ground there.
    static void playArmyZero(ky::Vec3<float>& at, ky::Vec3<float>& side, ky::Vec3<float>& side2)
    {
        ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kPoseCommander) >= 0; }))
            << server->text();
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        ASSERT_TRUE(runUntil([&] { return (armyId = world()->getWorld().armyEntityId(0)) >= 0; }));
        seeAs();
        at = unit(unitOf(0, kPoseCommander))->unitState().pos;
        const ky::Vec3<float> up = ky::normalize(at);
        side = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0}));
        side2 = ky::normalize(ky::cross(up, side));
    }
    // The world's viewer is the army's (again: the view hands its own over
    // it when the player's army changes).
    static void seeAs()
    {
        client::ClientWorld& w = world()->getWorld();
        if (w.viewer.viewerArmyId != armyId || w.viewer.visionArmyIds != std::vector<int32_t>{armyId}) {
            w.viewer.viewerArmyId = armyId;
            w.viewer.visionArmyIds = {armyId};
            w.updateObservability();
        }
    }
    static void give(const char* type, const ky::Vec3<float>& p)
    {
        std::ostringstream m;
        m << R"({"message_type": ")" << type << R"(", "payload": {"position": [)" << p.x << ", " << p.y << ", " << p.z
          << "]}}";
        call("conn_send_message", {m.str()});
    }
    // The live skirmisher of the army within 10 of `p` that is not among
    // `old`, or -1 (the armies' AIs build skirmishers too).
    static int32_t newSkirmisherAt(int32_t army, const ky::Vec3<float>& p, const std::vector<int32_t>& old)
    {
        for (const auto& [id, entity] : world()->getWorld().entities)
            if (client::ClientUnit* u = entity->asUnit();
                u && u->armyIndex() == army && u->unitState().specid == kPoseSkirmisher && u->unitState().health > 0 &&
                ky::length(u->unitState().pos - p) < 10 && std::find(old.begin(), old.end(), id) == old.end())
                return id;
        return -1;
    }
    // A skirmisher of the army given at `p`, once it is seen with its tree.
    static int32_t giveSkirmisher(const char* type, int32_t army, const ky::Vec3<float>& p)
    {
        std::vector<int32_t> old;
        for (const auto& [id, entity] : world()->getWorld().entities)
            old.push_back(id);
        give(type, p);
        int32_t id = -1;
        runUntil([&] {
            seeAs();
            id = newSkirmisherAt(army, p, old);
            client::ClientUnit* u = unit(id);
            return u && u->getSpec() && (u->visibility() & 7) == 4 && u->animation.getTree() &&
                   u->animComponentSpec();
        });
        return unit(id) ? id : -1;
    }

    inline static int32_t armyId = -1;
};

// Seen side-on from its +x side, a little above (the back end, +y, to the
// right): the row of the hull's top over its back end, at the middle of
// the columns from 0.75 to 0.95 behind the root (the turret, half a unit
// square, reaches 0.71 turned). In
// each column, from `top` down to `bottom`, the first row the model changes
// by half the most it changes any row there: the picture's edges are soft,
// and half way holds the edge's place whatever lies behind it.
double backTop(const Shot& s, const std::pair<int32_t, int32_t>& from, const std::pair<int32_t, int32_t>& to,
               int32_t top, int32_t bottom)
{
    double sum = 0;
    int n = 0;
    for (int32_t x = std::max(0, std::min(from.first, to.first)); x <= std::min(319, std::max(from.first, to.first));
         ++x) {
        int most = 0;
        for (int32_t y = std::max(0, top); y <= std::min(239, bottom); ++y)
            most = std::max(most, s.change[size_t(y) * 320 + size_t(x)]);
        if (most < 60)
            continue;  // not the model
        for (int32_t y = std::max(0, top); y <= std::min(239, bottom); ++y)
            if (2 * s.change[size_t(y) * 320 + size_t(x)] >= most) {
                sum += y;
                ++n;
                break;
            }
    }
    return n ? sum / n : -1;
}

TEST_F(ClientUnitPoseGameTest, AMovingUnitWalksAndStandsStillOnceItStops)
{
    ky::Vec3<float> at, side, side2;
    ASSERT_NO_FATAL_FAILURE(playArmyZero(at, side, side2));
    const int32_t id = giveSkirmisher("test_give_unit", 0, planet()->snapToSurface(at + side * 30.0f, 0));
    ASSERT_GE(id, 0) << server->text();
    lookInUnitFrame(id, {9, 0, 3}, {0, -1.5f, 1.2f});
    auto height = [&] {
        const Shot s = shoot(id);
        return backTop(s, pixelOf(onUnit(id, {0, 0.75f, 1.2f})), pixelOf(onUnit(id, {0, 0.95f, 1.2f})),
                       pixelOf(onUnit(id, {0, 0.85f, 2.4f})).second, pixelOf(onUnit(id, {0, 0.85f, 0.3f})).second);
    };
    std::ostringstream seen;

    const ky::Vec3<float> goal = planet()->snapToSurface(unit(id)->unitState().pos + side2 * 180.0f, 0);
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(id) + "]"}).toBool(false));
    frame();
    game->findView(0)->issueMove(planet(), goal, false, false, false);
    call("select.empty");
    auto speed = [&] { return unit(id) ? ky::length(unit(id)->unitState().velocity) * 1000 : 0.0f; };
    ASSERT_TRUE(runUntil([&] { return speed() > 3; })) << server->text();
    std::vector<double> moving;
    seen << "moving";
    // Samples a few frames apart while it drives (the pause of a sample
    // may leave the next frames short of the new time).
    auto driving = [&] { return speed() > 3 && ky::length(unit(id)->unitState().pos - goal) > 15; };
    for (int i = 0; i < 8 && runUntil(driving, std::chrono::seconds(20)); ++i) {
        moving.push_back(height());
        seen << " " << moving.back() << "@" << speed();
        for (int k = 0; k < 2 + i % 3; ++k)
            frame();
    }
    ASSERT_TRUE(runUntil([&] { return speed() == 0 && ky::length(unit(id)->unitState().pos - goal) < 15; }))
        << server->text();
    std::vector<double> still;
    seen << "; still";
    // Its stop eases out over the first second of the game's time.
    const float stopped = timescope().getTimescope().time;
    ASSERT_TRUE(runUntil([&] { return timescope().getTimescope().time > stopped + 1.5f; }));
    for (int i = 0; i < 3; ++i) {
        // Over half a second of the game's time apart: its stop has eased out.
        const float from = timescope().getTimescope().time;
        ASSERT_TRUE(runUntil([&] { return timescope().getTimescope().time > from + 0.6f; }));
        still.push_back(height());
        seen << " " << still.back();
    }
    SCOPED_TRACE(seen.str());
    ASSERT_GE(moving.size(), 4u);
    ASSERT_TRUE(std::all_of(still.begin(), still.end(), [](double y) { return y > 0; })) << "drawn";
    auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); };
    const auto [lowMoving, highMoving] = std::minmax_element(moving.begin(), moving.end());
    const auto [lowStill, highStill] = std::minmax_element(still.begin(), still.end());
    // The hull bobs up to 0.12 and rocks by 0.07 radians, some 40 pixels a
    // unit here; what lies behind the hull as it drives moves its edge by
    // up to two pixels.
    EXPECT_GE(*highMoving - *lowMoving, 3) << "the hull moves from frame to frame while it drives";
    EXPECT_LE(mean(moving), mean(still) - 2.5) << "driving, the hull rides above its rest";
    EXPECT_LE(*highStill - *lowStill, 1) << "stopped, it holds its pose";
}

// Seen from behind (its back, +y, toward the camera; its +x to the left), a
// little above: the pixels of the model beside the turret over the hull,
// in the box where a barrel turned to that side shows (0.6 to 0.95 out,
// 1.45 to 1.75 up), on the +x side and on the -x side.
std::pair<int, int> barrelSides(const Shot& s, const std::function<std::pair<int32_t, int32_t>(ky::Vec3<float>)>& px)
{
    auto count = [&](float sign) {
        const auto a = px({sign * 0.6f, 0, 1.75f}), b = px({sign * 0.95f, 0, 1.45f});
        int n = 0;
        for (int32_t y = std::min(a.second, b.second); y <= std::max(a.second, b.second); ++y)
            for (int32_t x = std::min(a.first, b.first); x <= std::max(a.first, b.first); ++x)
                n += s.covered(x, y, 60);  // the barrel stands out; the hull's soft edge fades
        return n;
    };
    return {count(1), count(-1)};
}

// A skirmisher of the player's ordered to attack an enemy's set down to its
// side: the turret turns the barrel from ahead to the enemy's side, it
// fires (the cue of its "fired" response in the silent audio back end's
// log), and told to destroy itself (unless the enemy was quicker) it dies:
// it takes the wreck's look and leaves the frame list.
TEST_F(ClientUnitPoseGameTest, AnAttackingUnitAimsAtItsTargetFiresAndDies)
{
    ky::Vec3<float> at, side, side2;
    ASSERT_NO_FATAL_FAILURE(playArmyZero(at, side, side2));
    ASSERT_TRUE(game->getAudio());
    ASSERT_TRUE(game->getAudio()->toggleLogging());
    const char kCueCall[] = "vorl::NullAudioWrapper::createSound /SE/Weapons/cannon_fire";
    // Set down away from the commander, whom the enemy could take on, the
    // enemy 22 to its +x side. (Set down on its -x side instead, the enemy
    // turned up on the unit's other side in about half the runs under load.)
    const int32_t id = giveSkirmisher("test_give_unit", 0, planet()->snapToSurface(at - side * 30.0f - side2 * 20.0f, 0));
    ASSERT_GE(id, 0) << server->text();
    // From behind, a little above, the unit right of the middle (clear
    // of the pages over the view).
    lookInUnitFrame(id, {0, 9, 3.2f}, {1.5f, 0, 1.4f});
    // At rest the barrel points ahead, behind the turret: the boxes beside
    // it hold at most a few pixels of the turret's and hull's soft edges.
    const Shot rest = shoot(id);
    const auto [restPlus, restMinus] = barrelSides(rest, [&](ky::Vec3<float> p) { return pixelOf(onUnit(id, p)); });
    const size_t cuesBefore = log->count(kCueCall);
    const int32_t enemy = giveSkirmisher("test_give_enemy", 1, planet()->snapToSurface(onUnit(id, {22, 0, 0}), 0));
    ASSERT_GE(enemy, 0) << server->text();
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(id) + "]"}).toBool(false));
    frame();
    game->findView(0)->issueAttack(enemy, false);
    call("select.empty");
    // The enemy's direction in the unit's frame, along its x.
    auto enemySide = [&] {
        client::ClientUnit* u = unit(id);
        client::ClientUnit* e = unit(enemy);
        if (!u || !e)
            return 0.0f;
        const ky::Mat4 toLocal = ky::Mat4::affineInverse(u->animation.transform);
        return ky::normalize(toLocal.transformPoint(e->unitState().pos)).x;
    };
    // Aimed and settled: weapon 0's yaw a quarter turn to the enemy's
    // side, the unit no longer turning (an attack order may turn it
    // first), for ten frames on end.
    ky::Vec3<float> heading{};
    int steady = 0;
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = unit(id);
        if (!u)
            return false;
        const ky::Vec3<float> now = u->animation.transform.transformDir({0, -1, 0});
        const float yaw = u->unitState().weapon_yaw[0], x = enemySide();
        const bool aimed = std::fabs(yaw) > 1.2f && std::fabs(x) > 0.8f && yaw * x > 0;
        steady = aimed && ky::length(now - heading) < 0.01f ? steady + 1 : 0;
        heading = now;
        return steady >= 10;
    })) << server->text();
    const float enemyX = enemySide();
    const Shot aimed = shoot(id);
    const auto [plus, minus] = barrelSides(aimed, [&](ky::Vec3<float> p) { return pixelOf(onUnit(id, p)); });
    const int toward = enemyX > 0 ? plus : minus, away = enemyX > 0 ? minus : plus;
    const int before = enemyX > 0 ? restPlus : restMinus;
    EXPECT_GE(toward, 50) << "the barrel on the enemy's side (" << plus << " +x, " << minus << " -x)";
    EXPECT_GT(toward, 3 * away) << "and not on the other";
    EXPECT_GT(toward, 3 * before) << "where at rest it was not (" << restPlus << " +x, " << restMinus << " -x)";

    // It fires: its "fired" response plays the cannon's cue.
    auto fired = [&] {
        const client::ClientUnit* u = unit(id);
        if (!u)
            return false;
        for (const CurveKey<UnitEvent>& e : u->playedEvents)
            if (int32_t(e.value) >= int32_t(UnitEvent::Fired) && int32_t(e.value) <= int32_t(UnitEvent::Fired3))
                return true;
        return false;
    };
    ASSERT_TRUE(runUntil([&] { return fired() && log->count(kCueCall) > cuesBefore; }))
        << log->count(kCueCall) << " cues\n" << server->text();

    // Dead, it shows as a wreck and leaves the frame list (unless it has
    // death effects to play).
    for (int32_t who : {id, enemy})
        if (unit(who) && unit(who)->unitState().health > 0) {
            ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(who) + "]"}).toBool(false));
            frame();
            call("unit.selfDestruct");
            call("select.empty");
        }
    ASSERT_TRUE(runUntil([&] {
        client::ClientUnit* u = unit(id);
        return !u || (u->unitState().health <= 0 && (u->updateIndex < 0 || u->getSpec()->hasDeathEffects != 0));
    })) << server->text();
    if (const client::ClientUnit* u = unit(id); u && u->getMaterial()) {
        EXPECT_EQ(u->getMaterial()->shaderName(), "qv_unit_dead");
    }
    EXPECT_FALSE(game->getAudio()->toggleLogging()) << "off again";
}

}  // namespace
