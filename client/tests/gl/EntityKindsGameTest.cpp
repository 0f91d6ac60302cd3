// The entity kinds that only content outside the stock game makes, from a
// real `server` child on loopback (the stock rules with --test-config) and
// the client game on Mesa at 320 x 240 joined to it, both with the test
// content of client/tests/data/entity_kinds mounted at /qv/: a silo whose
// stored missile sets fire where it lands, a target whose death leaves a
// decal and an effect, and the stock tree made burnable.
//   - The silo's missile waits in the silo, then flies at the enemy target
//     beside a tree: the client mirrors it stored, then in flight to the
//     target, and its history ends.
//   - The tree the missile's fire reaches burns: red flames show over it
//     in the frame, none before, and a page in the real browser reads its
//     record (burning) and the silo's.
//   - A target's death leaves a decal and a flash effect: the flash shows
//     cyan over the decal, then the decal's magenta on the ground, and once
//     the decal's lifetime is over no magenta.
//   - Scrubbed back to when the decal lay and the tree burned, the view
//     shows both again; "Live" takes them off again.
//   - A laser's beam at an enemy hull comes as a beam between the two and
//     shows yellow on its segment only; an enemy hull that sight never sees
//     comes, through the commander's radar, as a blip: drawn in the enemy's
//     colours for a viewer with army 0's vision alone, read by the page as
//     "Blip", and not drawn for a viewer who sees with both armies.
//   - A ping the player sends comes back from the server where it was
//     dropped, and its warm flash shows there.
//   - A page arms the interface's command modes (attack, under which the
//     pointer hovers features too) through "set_command_mode".
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/TopDownGame.h"
#include "client/entities/ClientAudioVisualEffect.h"
#include "client/entities/ClientBeam.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientDynamicDecal.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/ClientPing.h"
#include "client/entities/ClientProjectile.h"
#include "client/net/ConnectionToServer.h"
#include "client/ui/UIBridge.h"
#include "client/units/ClientUnit.h"
#include "ky/Json.h"
#include "planet/specs/DecalSpec.h"
#include "specs/FeatureSpec.h"
#include "trelproto/records/ClientCommand.h"

namespace {

using V3 = ky::Vec3<float>;

constexpr const char kCommander[] = "/qv/units/commander/commander.json";
constexpr const char kSkirmisher[] = "/qv/units/skirmisher/skirmisher.json";
constexpr const char kSilo[] = "/qv/units/kinds_silo/kinds_silo.json";
constexpr const char kTarget[] = "/qv/units/kinds_target/kinds_target.json";
constexpr const char kMissile[] = "/qv/ammo/kinds_missile.json";
constexpr const char kTree[] = "/qv/features/tree/tree.json";
constexpr const char kMark[] = "/qv/decals/kinds_mark.json";
constexpr const char kFlash[] = "/qv/effects/specs/kinds_flash.json";
constexpr const char kLaser[] = "/qv/units/kinds_laser/kinds_laser.json";
constexpr const char kHull[] = "/qv/units/kinds_hull/kinds_hull.json";
constexpr const char kShade[] = "/qv/units/kinds_shade/kinds_shade.json";
constexpr const char kBeam[] = "/qv/ammo/kinds_beam.json";

// The game tests' rules, and "test_give_kind": a unit of the payload's
// "spec" for army "army" at "position".
std::string kindsScript()
{
    return clienttest::commanderTestScript(qvtest::sourceDir()) + R"(
(function () {
    var testConnect = server.onConnect;
    server.onConnect = function (client, reconnected) {
        testConnect(client, reconnected);
        var testMessage = client.onMessage;
        client.onMessage = function (message) {
            if (message && message.message_type === 'test_give_kind') {
                var p = message.payload;
                sim.units.push({army: sim.armies[p.army], spec: p.spec, planet: sim.planets[0], position: p.position});
                console.log('TEST army ' + p.army + ' got ' + p.spec);
            }
            testMessage(message);
        };
    };
})();
)";
}

// A page that keeps the last payload of each message type as the text of a
// hidden element named after it.
constexpr const char kKindsPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>kinds</title></head>
<body style="margin:0;background:transparent">
<script>
engine.on('process_message', function (text) {
  var m = JSON.parse(text);
  var e = document.getElementById(m.message_type);
  if (!e) {
    e = document.createElement('div');
    e.id = m.message_type;
    e.style.display = 'none';
    document.body.appendChild(e);
  }
  e.textContent = JSON.stringify(m.payload === undefined ? null : m.payload);
});
engine.call('panel.ready', gPanelPageId, []).then(function () {
  var r = document.createElement('div');
  r.id = 'ready';
  r.style.display = 'none';
  r.textContent = 'ready';
  document.body.appendChild(r);
});
</script>
</body></html>
)";

class EntityKindsGameTest : public clienttest::TopDownGame {
protected:
    static void SetUpTestSuite()
    {
        startTopDown("qvkinds-game-", kindsScript(), 23, qvtest::testData() + "/entity_kinds");
        if (!game)
            return;
        game->getContext().settingsStore.setValue("graphics.shadows", "off");
        ASSERT_TRUE(runUntil([] { return settled() && timescope().live && unitOf(0, kCommander) >= 0; }))
            << server->text();
        ky::Json files = ky::Json::makeObject();
        files.set("/ui/test/kinds_page.html", ky::Json(std::string(kKindsPage)));
        ASSERT_TRUE(call("file.mountMemoryFiles", {files.toString("{}")}).toBool(false));
        panel = uint64_t(game->getUIBridge()->createPanel(
            ky::Json::parse(R"({"name": "kinds_test", "src": "coui://ui/test/kinds_page.html"})"), 0));
        ASSERT_TRUE(runUntil([] { return text("ready") == "ready"; }));
        // The viewer sees with both armies.
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    }
    static std::string text(const std::string& id)
    {
        return evaluateInPanel(panel, "(document.getElementById('" + id + "') || {textContent: ''}).textContent");
    }
    // The entity's hover record as the page reads it once `ok` takes it
    // (null when it never did). The holodeck pushes its own hover every
    // frame while one lasts: the test pushes until the page shows this one.
    template <class F> static ky::Json hoverRecord(int32_t id, F ok)
    {
        ky::Json hovered;
        const bool found = runUntil([&] {
            if (client::ClientEntity* e = w().findEntity(id))
                game->getUIBridge()->pushHoverTarget(e);
            const std::string t = text("hover");
            hovered = t.empty() ? ky::Json() : ky::Json::parse(t);
            return hovered.get("entity").toNumber(-1) == double(id) && ok(hovered);
        }, std::chrono::seconds(30));
        game->getUIBridge()->pushHoverTarget(nullptr);
        return found ? hovered : ky::Json();
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::ClientWorld& w() { return world()->getWorld(); }
    template <class T> static std::vector<T*> all()
    {
        std::vector<T*> found;
        for (const auto& [id, entity] : w().entities)
            if (T* t = dynamic_cast<T*>(entity))
                found.push_back(t);
        return found;
    }
    // Pixels of the 41 x 41 square around (x, y) that pass `test` (RGB).
    template <class F> static int around(const std::vector<uint8_t>& pixels, int32_t x, int32_t y, F test)
    {
        int n = 0;
        for (int dy = -20; dy <= 20; ++dy)
            for (int dx = -20; dx <= 20; ++dx)
                n += test(rgb(pixels, x + dx, y + dy)) ? 1 : 0;
        return n;
    }
    // The decal's texture, lit: red and blue well over green.
    static bool magenta(const std::array<int, 3>& c) { return c[0] > c[1] + 40 && c[2] > c[1] + 40; }
    // The additive cyan flash: green and blue near full, red well below
    // them; the sunlit ground and the lit decal keep blue lower, and the
    // target's sunlit wreck is near white.
    static bool cyanLit(const std::array<int, 3>& c) { return c[1] > 225 && c[2] > 225 && c[0] < c[1] - 40; }
    // The flames' additive red: red over green (the sunlit ground keeps
    // green over red) and well over blue.
    static bool flame(const std::array<int, 3>& c) { return c[0] > c[1] + 5 && c[0] > c[2] + 50; }
    // The beam's additive yellow: red and green near full, blue well under
    // them (the sunlit ground keeps the three close).
    static bool yellow(const std::array<int, 3>& c) { return c[0] > 230 && c[1] > 200 && c[2] < c[1] - 60; }
    // An enemy icon's red: red well over green and blue.
    static bool enemyRed(const std::array<int, 3>& c) { return c[0] > c[1] + 60 && c[0] > c[2] + 60; }
    static void give(int army, const char* spec, const V3& at)
    {
        std::ostringstream m;
        m << R"({"message_type": "test_give_kind", "payload": {"army": )" << army << R"(, "spec": ")" << spec
          << R"(", "position": [)" << at.x << ", " << at.y << ", " << at.z << "]}}";
        call("conn_send_message", {m.str()});
    }
    // `from` moved `distance` along the ground (planet frame) towards `to`.
    static V3 toward(const V3& from, const V3& to, float distance)
    {
        const float r = ky::length(from);
        const V3 side = ky::normalize(to - from * (ky::dot(to, from) / (r * r)));
        return ky::normalize(from + side * distance) * r;
    }

    inline static uint64_t panel = 0;
    inline static int32_t treeId = -1;
    inline static V3 treeAt, siloAt, markAt;
    // View times (seconds) at which the tree burned and the decal lay.
    inline static float burningAt = -1, decalAt = -1;
};

// Everything the suite's script makes, in the order the sim makes it.
TEST_F(EntityKindsGameTest, ASilosMissileBurnsATreeAndADeathLeavesADecalAndAFlash)
{
    const V3 home = w().findUnit(unitOf(0, kCommander))->unitState().pos;
    // A free planet camera holds the pose each frame gives it.
    camera().setController(
        std::make_shared<clienttest::PlanetStillController>(planet()->id(), client::kCameraPlanetFree), 0);
    // A burnable tree between 120 and 250 from the commander, out of its
    // blaster's reach, on ground the sun lights from well above the horizon.
    const V3 toSun = planet()->getSunDirection() * -1.0f;
    ASSERT_TRUE(runUntil([&] {
        float best = 1e9f;
        for (client::ClientFeature* f : all<client::ClientFeature>()) {
            const float d = ky::length(f->featureState().pos - home);
            const float elevation = ky::dot(ky::normalize(f->featureState().pos), toSun);
            if (f->featureState().specid == kTree && f->getSpec() && f->getSpec()->burnable && d > 120 && d < 250 &&
                elevation > 0.4f && d < best) {
                best = d;
                treeId = f->id();
                treeAt = f->featureState().pos;
            }
        }
        return treeId >= 0;
    })) << "no burnable tree among " << all<client::ClientFeature>().size() << " features";
    const V3 targetAt = toward(treeAt, home, 15);
    siloAt = toward(treeAt, home, 80);
    // Where the second target dies, in the sun beyond the tree.
    markAt = toward(treeAt, home, -50);

    height = 60;
    target = treeAt;
    const std::vector<uint8_t> unlit = capture();
    const auto [ux, uy] = pixelOf(treeAt);
    EXPECT_EQ(around(unlit, ux, uy, flame), 0) << "no flames before the fire";

    // The missile: stored in the silo first, then in flight towards the
    // target (the same entity), out of the silo.
    give(0, kSilo, siloAt);
    give(1, kTarget, targetAt);
    int32_t missileId = -1;
    ASSERT_TRUE(runUntil([&] {
        for (client::ClientProjectile* p : all<client::ClientProjectile>())
            if (p->name() == std::string_view(kMissile) && p->getSpec())
                missileId = p->id();
        return missileId >= 0;
    }, std::chrono::seconds(120))) << server->text();
    const float storedAt = ky::length(w().findEntity(missileId)->asProjectile()->kindState().pos - siloAt);
    EXPECT_LT(storedAt, 10.0f) << "it comes in the silo";
    float nearest = 1e9f;
    ASSERT_TRUE(runUntil([&] {
        client::ClientEntity* e = w().findEntity(missileId);
        if (e)
            nearest = std::min(nearest, ky::length(e->asProjectile()->kindState().pos - targetAt));
        return !e;
    }, std::chrono::seconds(60))) << "the missile's flight ends";
    EXPECT_LT(nearest, 20.0f) << "it flew to the target";

    // The tree burns.
    ASSERT_TRUE(runUntil([&] {
        client::ClientEntity* e = w().findEntity(treeId);
        return e && e->asFeature()->isBurnShown();
    }, std::chrono::seconds(60))) << server->text();
    burningAt = timescope().getTimescope().time;
    target = treeAt;
    std::vector<uint8_t> burning = capture();
    const auto [tx, ty] = pixelOf(treeAt);
    // The flames flicker: a capture under load can take their dim frames,
    // so it is taken again while the tree burns.
    for (int tries = 0; tries < 20 && around(burning, tx, ty, flame) <= 10; ++tries) {
        client::ClientEntity* e = w().findEntity(treeId);
        if (!e || !e->asFeature()->isBurnShown())
            break;
        burning = capture();
    }
    EXPECT_GT(around(burning, tx, ty, flame), 10) << "flames over the tree at " << tx << ", " << ty;
    // The page reads the burning tree's record and the silo's.
    const ky::Json tree = hoverRecord(treeId, [](const ky::Json& r) { return r.get("burning").toBool(false); });
    ASSERT_FALSE(tree.isNull()) << text("hover");
    EXPECT_EQ(tree.get("spec_id").toString(), kTree) << tree.toString();
    EXPECT_TRUE(tree.get("is_feature").toBool(false)) << tree.toString();
    EXPECT_TRUE(tree.get("burnable").toBool(false)) << tree.toString();
    EXPECT_TRUE(tree.get("damageable").toBool(false)) << tree.toString();
    const int32_t silo = unitOf(0, kSilo);
    ASSERT_GE(silo, 0);
    const ky::Json siloRecord = hoverRecord(silo, [](const ky::Json&) { return true; });
    ASSERT_FALSE(siloRecord.isNull()) << text("hover");
    EXPECT_EQ(siloRecord.get("spec_id").toString(), kSilo) << siloRecord.toString();
    EXPECT_GT(siloRecord.get("health").get("max").toNumber(0), 0) << siloRecord.toString();

    // A stock skirmisher kills a second target: its death leaves the decal
    // and the flash there.
    give(1, kTarget, markAt);
    give(0, kSkirmisher, toward(markAt, treeAt, 25));
    client::ClientDynamicDecal* decal = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (client::ClientDynamicDecal* d : all<client::ClientDynamicDecal>())
            if (d->kindState().specid == kMark && d->getSpec() && d->shownCode() == 4 && !d->decalIds().empty())
                decal = d;
        return decal != nullptr;
    }, std::chrono::seconds(90))) << server->text();
    const int32_t decalId = decal->id();
    markAt = decal->kindState().position;
    decalAt = timescope().getTimescope().time;
    target = markAt;
    auto flashes = [&] {
        for (client::ClientAudioVisualEffect* e : all<client::ClientAudioVisualEffect>())
            if (e->kindState().specid == kFlash && e->getSpec())
                return true;
        return false;
    };
    EXPECT_TRUE(flashes()) << "the flash came with the decal";
    // A capture draws a few frames, and under load those can miss the
    // flash's first lit frames: it is looked at again while it lasts.
    std::vector<uint8_t> flash = capture();
    for (int tries = 0; tries < 20 && flashes(); ++tries) {
        const auto [fx, fy] = pixelOf(markAt);
        if (around(flash, fx, fy, cyanLit) > 20)
            break;
        flash = capture();
    }
    const auto [x, y] = pixelOf(markAt);
    ASSERT_TRUE(runUntil([&] { return !flashes(); }, std::chrono::seconds(60))) << "the flash goes";
    const std::vector<uint8_t> painted = capture();
    // Its lifetime over, the decal goes.
    ASSERT_TRUE(runUntil([&] { return w().findEntity(decalId) == nullptr; }, std::chrono::seconds(60)))
        << server->text();
    const std::vector<uint8_t> after = capture();
    EXPECT_GT(around(flash, x, y, cyanLit), 20) << "the cyan flash over the decal";
    EXPECT_EQ(around(painted, x, y, cyanLit), 0) << "the flash went";
    EXPECT_GT(around(painted, x, y, magenta), 200) << "the decal's magenta on the ground";
    EXPECT_EQ(around(after, x, y, magenta), 0) << "no magenta once the decal went";
}

// Scrubbing back shows the past kinds again, and "Live" takes them off.
TEST_F(EntityKindsGameTest, ScrubbingBackShowsTheDecalAndTheFireAgain)
{
    if (decalAt < 0 || burningAt < 0)
        GTEST_SKIP() << "the first case made no decal or fire";
    call("time.pause", {ky::Json(0.0)});
    struct Case {
        const char* what;
        float time;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        {"the tree burns", burningAt,
         [] {
             client::ClientEntity* e = w().findEntity(treeId);
             return e && e->asFeature()->isBurnShown();
         }},
        {"the decal lies", decalAt + 1,
         [] {
             for (client::ClientDynamicDecal* d : all<client::ClientDynamicDecal>())
                 if (d->kindState().specid == kMark && d->shownCode() == 4 && !d->decalIds().empty())
                     return true;
             return false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call("time.set", {ky::Json(double(c.time)), ky::Json(0.0)});
        ASSERT_TRUE(runUntil([&] { return settled() && std::fabs(timescope().getTimescope().time - c.time) < 0.05f; }))
            << server->text();
        EXPECT_TRUE(runUntil(c.shown, std::chrono::seconds(30)));
    }
    // The decal as the player sees it, scrubbed back.
    target = markAt;
    const std::vector<uint8_t> again = capture();
    const auto [x, y] = pixelOf(markAt);
    EXPECT_GT(around(again, x, y, magenta), 200) << "the decal's magenta on the ground again";
    call("time.resume", {ky::Json(0.0)});
    ASSERT_TRUE(runUntil([] { return settled() && timescope().live; })) << server->text();
    for (const Case& c : cases)
        EXPECT_TRUE(runUntil([&] { return !c.shown(); }, std::chrono::seconds(30))) << "live: " << c.what << " no more";
}

// A beam and a blip, both from the server's sim: the laser's shots at a
// hull beside it, and a hull that sight never sees inside the commander's
// radar (260).
TEST_F(EntityKindsGameTest, ALasersBeamAndARadarBlipComeFromTheServer)
{
    const V3 home = w().findUnit(unitOf(0, kCommander))->unitState().pos;
    camera().setController(
        std::make_shared<clienttest::PlanetStillController>(planet()->id(), client::kCameraPlanetFree), 0);
    // Away from the tree, the silo and the skirmisher: the laser pair to
    // one side of the commander, the unseen hull beyond them.
    const V3 side = home + ky::normalize(ky::cross(home, treeAt - home)) * 60.0f;
    const V3 laserAt = toward(home, side, 40), hullAt = toward(home, side, 70);
    const V3 middle = toward(laserAt, hullAt, 15);
    const V3 beyond = toward(hullAt, laserAt, -20), aside = toward(middle, treeAt, 20);

    height = 60;
    target = middle;
    const std::vector<uint8_t> bare = capture();
    const auto [mx0, my0] = pixelOf(middle);
    EXPECT_EQ(around(bare, mx0, my0, yellow), 0) << "no yellow on the ground before the beam";

    give(0, kLaser, laserAt);
    give(1, kHull, hullAt);
    client::ClientBeam* beam = nullptr;
    auto firing = [&] {
        beam = nullptr;
        for (client::ClientBeam* b : all<client::ClientBeam>())
            if (b->name() == std::string_view(kBeam) && b->isShown())
                beam = b;
        return beam != nullptr;
    };
    ASSERT_TRUE(runUntil(firing, std::chrono::seconds(120))) << server->text();
    EXPECT_EQ(beam->kindState().army, w().armyEntityId(0));
    EXPECT_LT(ky::length(beam->kindState().origin - laserAt), 8.0f) << "it starts at the laser";
    EXPECT_LT(ky::length(beam->kindState().termination - hullAt), 8.0f) << "it ends at the hull";

    // Each shot's beam lasts a fifth of a second: a capture under load can
    // fall between two, so it is taken again while the laser fires.
    std::vector<uint8_t> lit = capture();
    const auto [mx, my] = pixelOf(middle);
    for (int tries = 0; tries < 30 && around(lit, mx, my, yellow) <= 15; ++tries)
        lit = capture();
    const auto [bx, by] = pixelOf(beyond);
    const auto [sx, sy] = pixelOf(aside);
    EXPECT_GT(around(lit, mx, my, yellow), 15) << "yellow on the beam's segment at " << mx << ", " << my;
    EXPECT_EQ(around(lit, bx, by, yellow), 0) << "none past the hull";
    EXPECT_EQ(around(lit, sx, sy, yellow), 0) << "none beside the beam";

    // The blip: army 0's vision alone.
    game->getClientInterface().armies.setVisionFlags({true, false});
    const V3 farAt = toward(home, side, 140);
    height = 500;
    target = farAt;
    const std::vector<uint8_t> empty = capture();
    const auto [fx0, fy0] = pixelOf(farAt);
    const int redBefore = around(empty, fx0, fy0, enemyRed);
    give(1, kShade, farAt);
    const int32_t enemy = w().armyEntityId(1), own = w().armyEntityId(0);
    client::ClientBlip* blip = nullptr;
    auto sensed = [&] {
        blip = nullptr;
        for (client::ClientBlip* b : all<client::ClientBlip>())
            if (b->kindState().observable_army_id == enemy && b->kindState().observer_army_id == own &&
                ky::length(b->kindState().pos - farAt) < 10 && b->isShown())
                blip = b;
        return blip != nullptr;
    };
    ASSERT_TRUE(runUntil(sensed, std::chrono::seconds(120))) << server->text();
    const int32_t blipId = blip->id();
    const std::vector<uint8_t> sensedFrame = capture();
    const auto [fx, fy] = pixelOf(farAt);
    EXPECT_GT(around(sensedFrame, fx, fy, enemyRed), redBefore + 40) << "the blip's icon in the enemy's red";

    // The page reads it as a blip.
    ky::Json record;
    ASSERT_TRUE(runUntil([&] {
        if (client::ClientEntity* e = w().findEntity(blipId))
            game->getUIBridge()->pushHoverTarget(e);
        const std::string t = text("hover");
        record = t.empty() ? ky::Json() : ky::Json::parse(t);
        return record.get("blip").toBool(false);
    }, std::chrono::seconds(30))) << text("hover");
    game->getUIBridge()->pushHoverTarget(nullptr);
    EXPECT_EQ(record.get("name").toString(), "Blip") << record.toString();
    EXPECT_TRUE(record.get("army").has("primary_color")) << record.toString();

    // A viewer who sees with both armies sees the hull itself, not the blip.
    game->getClientInterface().armies.setVisionFlags({true, true});
    EXPECT_TRUE(runUntil([&] {
        client::ClientEntity* e = w().findEntity(blipId);
        return !e || !e->asBlip()->isShown();
    }, std::chrono::seconds(30)));
}

// A player's ping, sent as the holodeck's "ping" command sends it (that
// call's own pick is the binder suite's): the server makes it, and the
// client shows its flash there.
TEST_F(EntityKindsGameTest, APlayersPingFlashesWhereItWasDropped)
{
    const V3 home = w().findUnit(unitOf(0, kCommander))->unitState().pos;
    camera().setController(
        std::make_shared<clienttest::PlanetStillController>(planet()->id(), client::kCameraPlanetFree), 0);
    // On land 30 from the commander, where no unit stands to move through
    // the view meanwhile.
    V3 spot{};
    for (int k = 0; k < 12 && spot == V3{}; ++k) {
        const float a = float(k) * 3.14159265f / 6;
        const V3 t = ky::normalize(ky::cross(home, V3{0, 0, 1})), b = ky::normalize(ky::cross(home, t));
        const V3 at = planet()->snapToSurface(toward(home, home + (t * std::cos(a) + b * std::sin(a)) * 60.0f, 30), 0);
        // Not below the commander's ground: no sea floor.
        bool clear = ky::length(at) > ky::length(home) - 3;
        for (client::ClientUnit* u : all<client::ClientUnit>())
            clear = clear && ky::length(u->unitState().pos - at) > 25;
        if (clear)
            spot = at;
    }
    ASSERT_NE(spot, V3{}) << "no clear ground near the commander";
    height = 100;
    target = spot;
    const std::vector<uint8_t> before = capture();
    const std::pair<int32_t, int32_t> pixel = pixelOf(spot);
    const int32_t px = pixel.first, py = pixel.second;
    // Pixels of the square around the ping that its warm additive flash
    // brightened (red and green) since `before`; the pale sunlit sand it
    // lands on leaves it little room.
    auto warmed = [&](const std::vector<uint8_t>& after) {
        int n = 0;
        for (int dy = -20; dy <= 20; ++dy)
            for (int dx = -20; dx <= 20; ++dx) {
                const auto a = rgb(after, px + dx, py + dy), b = rgb(before, px + dx, py + dy);
                n += a[0] + a[1] >= b[0] + b[1] + 20 ? 1 : 0;
            }
        return n;
    };
    std::vector<int32_t> earlier;
    for (client::ClientPing* p : all<client::ClientPing>())
        earlier.push_back(p->id());

    PingMessage m;
    m.index = 0;
    m.planet = uint32_t(planet()->id());
    m.location = spot;
    ClientCommand command;
    command.set(ClientCommand::IssuePing, m);
    ASSERT_NE(view().getConnection(), nullptr);
    ASSERT_TRUE(view().getConnection()->sendCommand(command));
    client::ClientPing* ping = nullptr;
    ASSERT_TRUE(runUntil([&] {
        ping = nullptr;
        for (client::ClientPing* p : all<client::ClientPing>())
            if (std::find(earlier.begin(), earlier.end(), p->id()) == earlier.end() && p->getSpec())
                ping = p;
        return ping != nullptr;
    }, std::chrono::seconds(60))) << server->text();
    EXPECT_EQ(ping->kindState().planet, planet()->id());
    EXPECT_LT(ky::length(ping->kindState().pos - spot), 1.0f) << "where it was dropped";
    EXPECT_TRUE(ping->playedEffect());

    // The flash swells and fades within two seconds: a capture under load
    // can come late, so it is looked at a few times while it may last.
    std::vector<uint8_t> flash = capture();
    for (int tries = 0; tries < 10 && warmed(flash) <= 100; ++tries)
        flash = capture();
    EXPECT_GT(warmed(flash), 100) << "the warm flash at the ping";
    // Five seconds on the ping is over, and the ground as it was.
    const int32_t pingId = ping->id();
    ASSERT_TRUE(runUntil([&] { return w().findEntity(pingId) == nullptr; }, std::chrono::seconds(60)));
    EXPECT_LT(warmed(capture()), 30) << "the flash went";
}

// A player's pointer hovers features (and so brings their records to the
// pages) only in the attack and reclaim command modes, which a page arms
// through the interface's "set_command_mode"; "set_order_state" is bound
// beside it. Each call's promise settles, as a bound call's does.
TEST_F(EntityKindsGameTest, APageArmsTheInterfacesCommandModes)
{
    client::ClientInterface& player = game->getClientInterface();
    struct Case {
        const char* call;
        int32_t commandMode;
    };
    const Case cases[] = {
        {"engine.call('set_command_mode', 'attack')", 3},
        {"engine.call('set_command_mode', 'reclaim')", 6},
        {"engine.call('set_order_state', 'weapon', 'fire at will')", 6},
        {"engine.call('set_command_mode', '')", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string id = "settled-" + std::to_string(++n);
        evaluateInPanel(panel, std::string(c.call) + ".then(function () { document.title = '" + id +
                                   "'; }, function (e) { document.title = 'refused: ' + e; }); 'sent'");
        EXPECT_TRUE(runUntil([&] { return evaluateInPanel(panel, "document.title") == id; }))
            << evaluateInPanel(panel, "document.title");
        EXPECT_TRUE(runUntil([&] { return player.commands.getCommandMode() == c.commandMode; }))
            << player.commands.getCommandMode();
    }
}

}  // namespace
