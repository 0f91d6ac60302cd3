// Structure placement on the real server's generated planet over loopback:
// the ghost's state on open ground, over a standing structure (and snapped
// beside it), over an own queued ghost, and for a metal extractor at and
// away from a metal spot; the range lights' radii from the spec; and the
// build order, which the server decodes into the commander's build order
// and, once built, the structure in the history.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "LoopbackClientGame.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/BuildingPreview.h"
#include "nav/path/NavStructure.h"
#include "physics/world/PhysicsWorld.h"
#include "specs/FeatureSpec.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/geometry/OBB.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"

namespace {

using clienttest::LoopbackClientGame;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kTower[] = "/qv/units/radar_tower/radar_tower.json";
constexpr const char kSentry[] = "/qv/units/sentry/sentry.json";
constexpr const char kExtractor[] = "/qv/units/metal_extractor/metal_extractor.json";

class ClientViewBuildGameTest : public LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvbuild-", clienttest::commanderTestScript(qvtest::sourceDir()), 17);
        // Its waits are the game's and the planet's: the commander, the
        // planet's build, structures placed.
        framePace = std::chrono::milliseconds(33);
        ASSERT_TRUE(runUntil([] {
            return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
                   !world()->getWorld().planets.empty() && !world()->getWorld().planets[0]->busy &&
                   world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->getSpec();
        })) << server->text();
        // Seen structures stand in the planet's worlds, where placement
        // finds them.
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        frame();
        see();
    }
    // Army 0's own sight for the world (the interface hands the world its
    // vision set only as the server's control bits give it).
    static void see()
    {
        client::ClientWorld& w = world()->getWorld();
        const int32_t armyId = w.armyEntityId(0);
        if (w.viewer.viewerArmyId == armyId && w.viewer.visionArmyIds.size() == 1)
            return;
        w.viewer.viewerArmyId = armyId;
        w.viewer.visionArmyIds = {armyId};
        w.updateObservability();
    }
    static void TearDownTestSuite() { stopGame(); }
    void TearDown() override
    {
        view().endFabMode();
        interface().selection.clear();
    }

    static client::ClientView& view() { return *game->findView(0); }
    static client::ClientInterface& interface() { return game->getClientInterface(); }
    static client::ClientPlanet* planet() { return world()->getWorld().planets[0]; }
    static int32_t commander() { return unitOf(0, kCommanderSpec); }

    // The towers of the world, for failure messages.
    static std::string towers()
    {
        std::ostringstream out;
        for (client::ClientEntity* e : world()->getWorld().unitList)
            if (client::ClientUnit* u = e->asUnit(); u && u->unitState().specid == kTower)
                out << "tower " << u->id() << " at " << u->unitState().pos.x << " " << u->unitState().pos.y << " "
                    << u->unitState().pos.z << " seen " << int(u->visibility()) << " body "
                    << (u->getPhysicsBody() != nullptr) << " built " << u->unitState().built_frac << "\n";
        return out.str();
    }
    // Enters placement of the spec and waits for it to load.
    static void place(const char* spec)
    {
        view().setupBuildTarget(planet(), spec);
        ASSERT_TRUE(runUntil([] { return view().getBuildSpec() != nullptr; })) << spec;
    }
    // One preview step at the ground point; the ghost's state.
    static int32_t preview(ky::Vec3<float>& point, bool snap = false)
    {
        ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(point));
        view().updateFabPreview(planet(), point, point * 3.0f, q, snap);
        return view().getGhostState();
    }
    // Open ground `distance` units from the commander, across its up.
    static ky::Vec3<float> groundNear(float distance, float turn = 0)
    {
        const ky::Vec3<float> at = world()->getWorld().findUnit(commander())->unitState().pos;
        const ky::Vec3<float> up = ky::normalize(at);
        const ky::Vec3<float> across = std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0};
        const ky::Vec3<float> side = ky::normalize(ky::cross(up, across));
        const ky::Vec3<float> side2 = ky::normalize(ky::cross(up, side));
        const ky::Vec3<float> d = side * std::cos(turn) + side2 * std::sin(turn);
        return planet()->snapToSurface(at + d * distance, 0);
    }
    // A point of open, buildable ground for the placed spec near the
    // commander: the first of a ring of candidates whose ghost is valid.
    static bool openGround(ky::Vec3<float>& out, float distance)
    {
        for (int i = 0; i < 16; ++i) {
            ky::Vec3<float> p = groundNear(distance, float(i) * 0.3926991f);
            if (preview(p) == 0) {
                out = p;
                return true;
            }
        }
        return false;
    }
};

TEST_F(ClientViewBuildGameTest, OpenGroundIsValidAndTheRangeLightsFollowTheSpec)
{
    place(kTower);
    // The radar tower's radar reaches 320; it has no weapons.
    EXPECT_EQ(view().getRadarRadius(), 320.0f);
    EXPECT_EQ(view().getSurfaceWeaponRange(), 0.0f);
    ky::Vec3<float> p;
    ASSERT_TRUE(openGround(p, 50)) << "no open ground near the commander";
    EXPECT_TRUE(view().isPlacementValid());
    const TargetMessage& target = view().getFabTarget();
    EXPECT_EQ(target.planetId, uint32_t(planet()->id()));
    EXPECT_EQ(target.data.kind(), TargetType::Spot);
    EXPECT_EQ(target.position, p);
    const client::ClientView::RangeLight radar = view().getRangeLight(0);
    EXPECT_TRUE(radar.enabled);
    EXPECT_EQ(radar.radius, 320.0f);
    EXPECT_FALSE(view().getRangeLight(1).enabled);
    EXPECT_FALSE(view().getRangeLight(2).enabled);

    // A turret's weapon gives the surface range light, shown on the ground.
    place(kSentry);
    EXPECT_GT(view().getSurfaceWeaponRange(), 0.0f);
    ky::Vec3<float> q = p;
    ASSERT_EQ(preview(q), 0);
    EXPECT_TRUE(view().getRangeLight(1).enabled);
    EXPECT_EQ(view().getRangeLight(1).radius, view().getSurfaceWeaponRange());

    // Leaving placement takes the ghost away.
    view().endFabMode();
    EXPECT_EQ(view().getGhostState(), -1);
    EXPECT_EQ(view().getBuildSpec(), nullptr);
    EXPECT_TRUE(view().getBuildSpecPath().empty());
}

// The ghost's projector throws the stock square pattern over the footprint:
// the game's texture pool finds it under /qv/, and a ghost placed and drawn
// for a few frames logs no failed texture.
TEST_F(ClientViewBuildGameTest, TheGhostsGroundPatternIsStockContent)
{
    const size_t failed = log->count("Failed to load texture resource");
    ky::Ref<vorl::Texture> gobo =
        view().specLib->texturePool()->getTexture(client::BuildingPreview::kGoboTexture);
    ASSERT_TRUE(gobo);
    EXPECT_EQ(gobo->width(), 32);
    place(kTower);
    ky::Vec3<float> p;
    ASSERT_TRUE(openGround(p, 50)) << "no open ground near the commander";
    for (int i = 0; i < 10; ++i) {
        ky::Vec3<float> q = p;
        preview(q);
        frame();
    }
    EXPECT_EQ(log->count("square_gobo"), 0u);
    EXPECT_EQ(log->count("Failed to load texture resource"), failed);
}

TEST_F(ClientViewBuildGameTest, AStandingStructureBlocksTheGhostWhichSnapsBesideIt)
{
    place(kSentry);
    ky::Vec3<float> site;
    ASSERT_TRUE(openGround(site, 70));
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"spec": ")" << kTower << R"(", "position": [)"
         << site.x << ", " << site.y << ", " << site.z << "]}}";
    call("conn_send_message", {give.str()});
    client::ClientUnit* tower = nullptr;
    ASSERT_TRUE(runUntil([&] {
        see();
        for (client::ClientEntity* e : world()->getWorld().unitList) {
            client::ClientUnit* u = e->asUnit();
            if (u && u->getSpec() && u->unitState().specid == kTower && u->getPhysicsBody() &&
                ky::length(u->unitState().pos - site) < 5)
                tower = u;
        }
        return tower != nullptr;
    })) << towers();
    frame();

    ky::Vec3<float> over = tower->unitState().pos;
    EXPECT_EQ(preview(over), 2) << "on the tower";
    EXPECT_FALSE(view().isPlacementValid());

    // With snapping it stands beside the tower, 2 units clear.
    ky::Vec3<float> beside = tower->unitState().pos;
    const int32_t state = preview(beside, true);
    ASSERT_EQ(state, 0) << "snapped beside the tower";
    EXPECT_TRUE(view().isPlacementValid());
    ASSERT_NE(tower->getNavObstacle(), nullptr);
    const ky::OBB towerBox = tower->getNavObstacle()->box;
    const float apart = ky::length(beside - towerBox.center);
    EXPECT_GT(apart, 1.5f + 2.0f + 2.0f - 0.1f) << "half the tower, the gap and half the sentry";
    EXPECT_LT(apart, 1.5f + 2.0f + 2.0f + 2.0f) << "beside it, not far off";
    EXPECT_EQ(view().getFabTarget().position, beside);
}

TEST_F(ClientViewBuildGameTest, AnOwnQueuedGhostBlocksAnotherSpecButNotTheSameSpotStructure)
{
    place(kTower);
    ky::Vec3<float> p;
    ASSERT_TRUE(openGround(p, 90));
    client::ClientWorld& w = world()->getWorld();
    ky::OBB box;
    box.center = p;
    box.halfExtents = {3, 3, 3};
    const ky::Vec3<float> up = ky::normalize(p);
    const ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, up);
    for (int i = 0; i < 3; ++i)
        box.axes[i] = ky::Quat<float>::rotate(q, box.axes[i]);
    struct Case {
        int32_t army;
        int32_t state;
    };
    const Case cases[] = {
        {w.getPlayerArmyIndex(), 2},  // own: in the way
        {w.getPlayerArmyIndex() + 1, 0},  // another army's: not ours to keep clear of
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.army);
        auto queued = std::make_unique<client::BuildingPreview>(w, *planet(), box, kSentry, c.army, TargetMessage(), 0);
        ky::Vec3<float> at = p;
        EXPECT_EQ(preview(at), c.state);
    }
}

TEST_F(ClientViewBuildGameTest, AnExtractorSnapsToAMetalSpotAndIsBlockedAwayFromOne)
{
    place(kExtractor);
    // A metal spot of the planet, looked up after the frames that loaded
    // the spec (the stream may replace entities meanwhile).
    // One on dry land; one under the sea, if the planet has both.
    const float water = planet()->getPhysicsWorld()->waterRadius;
    client::ClientFeature *spot = nullptr, *sunken = nullptr;
    planet()->featureTree.forEach(client::ClientFeature::kMetalSpotType, [&](client::ClientEntity* e) {
        client::ClientFeature* f = e->asFeature();
        if (f && f->getSpec() && f->isPlaced())
            (ky::length(f->featureState().pos) < water ? sunken : spot) = f;
        return spot == nullptr || sunken == nullptr;
    });
    if (sunken) {
        // A spot under the sea takes the structure on the water's surface
        // straight above it.
        const ky::Vec3<float> below = sunken->featureState().pos;
        ky::Vec3<float> over = below;
        preview(over);
        EXPECT_NEAR(ky::length(over), water, 0.01f);
        EXPECT_GT(ky::dot(ky::normalize(over), ky::normalize(below)), 0.9999f);
    }
    if (!spot)
        GTEST_SKIP() << "the generated planet has no metal spot on land yet";
    const ky::Vec3<float> centre = spot->featureState().pos;
    // A point a little off the spot's centre snaps onto it.
    const ky::Vec3<float> up = ky::normalize(centre);
    const ky::Vec3<float> across = std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0};
    // (At the spot's own height: the server places spots, and the client's
    // ground there may stand off them.)
    ky::Vec3<float> near = centre + ky::normalize(ky::cross(up, across)) * 1.0f;
    preview(near);
    EXPECT_LT(ky::length(near - centre), 1.5f) << "on the spot, moved onto its ground when that is in reach";
    EXPECT_EQ(view().getFabTarget().position, near);
    // Far from every spot: blocked.
    ky::Vec3<float> far = planet()->snapToSurface(-centre, 0);
    bool spotNear = false;
    planet()->featureTree.forEach(client::ClientFeature::kMetalSpotType, [&](client::ClientEntity* e) {
        if (client::ClientFeature* f = e->asFeature(); f && ky::length(f->featureState().pos - far) < 10)
            spotNear = true;
        return true;
    });
    if (!spotNear) {
        EXPECT_EQ(preview(far), 2);
        EXPECT_FALSE(view().isPlacementValid());
    }
}

TEST_F(ClientViewBuildGameTest, TheBuildOrderReachesTheServerAndTheStructureIsBuilt)
{
    place(kTower);
    ky::Vec3<float> p;
    ASSERT_TRUE(openGround(p, 16)) << "in reach of the commander's build arm";
    const size_t towersBefore = [] {
        size_t n = 0;
        for (client::ClientEntity* e : world()->getWorld().unitList)
            if (client::ClientUnit* u = e->asUnit(); u && u->unitState().specid == kTower)
                ++n;
        return n;
    }();
    // Nothing for an empty selection.
    interface().selection.clear();
    view().issueBuild(false);
    interface().selection = {commander()};
    view().issueBuild(false);
    // The server's order among the commander's (the game may queue others
    // for it): the site, until the build starts; then the structure going
    // up there.
    auto ours = [&](const client::OrderState& order) {
        if (order.kind != OrderKind::Build || order.target.planetId != uint32_t(planet()->id()))
            return false;
        if (order.target.data.kind() == TargetType::Entity) {
            const client::ClientUnit* site = world()->getWorld().findUnit(int32_t(order.target.data.entityId()));
            return site && site->unitState().specid == kTower && ky::length(site->unitState().pos - p) < 10.0f;
        }
        return order.target.data.kind() == TargetType::Spot && ky::length(order.target.position - p) < 0.01f;
    };
    ASSERT_TRUE(runUntil([&] {
        const client::ClientUnit* u = world()->getWorld().findUnit(commander());
        for (uint32_t id : u->unitState().order_queue) {
            client::ClientEntity* e = world()->getWorld().findEntity(int32_t(id));
            if (client::ClientOrder* o = e ? e->asOrder() : nullptr; o && ours(o->kindState()))
                return true;
        }
        return false;
    })) << server->text();
    ASSERT_TRUE(runUntil([&] {
        size_t n = 0;
        for (client::ClientEntity* e : world()->getWorld().unitList)
            if (client::ClientUnit* u = e->asUnit();
                u && u->unitState().specid == kTower && ky::length(u->unitState().pos - p) < 10)
                ++n;
        return n > 0;
        // A loaded machine slows the sim: the build may take a while to start.
    }, std::chrono::seconds(240))) << towers() << p.x << " " << p.y << " " << p.z << "\n" << server->text();
    size_t towersAfter = 0;
    for (client::ClientEntity* e : world()->getWorld().unitList)
        if (client::ClientUnit* u = e->asUnit(); u && u->unitState().specid == kTower)
            ++towersAfter;
    EXPECT_EQ(towersAfter, towersBefore + 1) << "one build, one tower";
}

TEST_F(ClientViewBuildGameTest, AnAreaBuildSendsItsValidCopiesLastFirst)
{
    place(kTower);
    ky::Vec3<float> p;
    ASSERT_TRUE(openGround(p, 110));
    const ky::Vec3<float> end = groundNear(140);
    view().updateAreaFabPreview(planet(), p, end, false, false);
    ASSERT_GT(view().getAreaGhostCount(), 1u);
    const TargetMessage area = view().getFabTarget();
    ASSERT_EQ(area.data.kind(), TargetType::MultiPos);
    const std::vector<ky::Vec3<float>> laid = area.data.positions();
    ASSERT_GT(laid.size(), 1u) << "valid copies along the line";
    interface().selection = {commander()};
    view().issueBuild(true);
    EXPECT_EQ(view().getAreaGhostCount(), 0u) << "the order clears the area";
    const client::OrderState* order = nullptr;
    ASSERT_TRUE(runUntil([&] {
        const client::ClientUnit* u = world()->getWorld().findUnit(commander());
        for (uint32_t id : u->unitState().order_queue) {
            client::ClientEntity* e = world()->getWorld().findEntity(int32_t(id));
            client::ClientOrder* o = e ? e->asOrder() : nullptr;
            if (o && o->kindState().kind == OrderKind::Build &&
                o->kindState().target.data.kind() == TargetType::MultiPos)
                order = &o->kindState();
        }
        return order != nullptr;
    })) << server->text();
    // A line: the positions reversed, the last laid first.
    const std::vector<ky::Vec3<float>>& sent = order->target.data.positions();
    ASSERT_EQ(sent.size(), laid.size());
    for (size_t i = 0; i < laid.size(); ++i)
        EXPECT_EQ(sent[i], laid[laid.size() - 1 - i]) << i;
}

}  // namespace
