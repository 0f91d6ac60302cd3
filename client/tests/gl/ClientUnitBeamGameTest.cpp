// The ground beam of a hovering unit over a real `server` (a child process
// on loopback, the stock rules with --test-config and the game tests'
// script): the player's own stock interceptor, seen on its planet, gets the
// beam of its spec's "Unselected" entry from the ground point up to itself
// in the army's colour; selected, the "Selected" entry's; a unit whose
// spec has no entry (the commander) gets none.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "gl/LoopbackClientGame.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/units/ClientUnit.h"
#include "physics/world/PhysicsWorld.h"

namespace {

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kInterceptorSpec[] = "/qv/units/interceptor/interceptor.json";

class ClientUnitBeamGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite() { startGame("qvbeam-game-", clienttest::commanderTestScript(QV_SOURCE_DIR), 23); }
    static void TearDownTestSuite() { stopGame(); }
};

bool near(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float d)
{
    return std::fabs(a.x - b.x) < d && std::fabs(a.y - b.y) < d && std::fabs(a.z - b.z) < d;
}

TEST_F(ClientUnitBeamGameTest, AnOwnHoveringUnitHasTheBeamOfItsSelection)
{
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    // The viewer is army 0 and shares its sight (the client view hands
    // these to its world once it has the player's vision controls; until
    // then the world may forget them, so they are set again each frame).
    client::ClientWorld& w = world()->getWorld();
    const int32_t armyId = w.armyEntityId(0);
    const auto ownSight = [&] {
        if (w.viewer.viewerArmyId == armyId && w.viewer.visionArmyIds == std::vector<int32_t>{armyId})
            return;
        w.viewer.viewerArmyId = armyId;
        w.viewer.visionArmyIds = {armyId};
        w.updateObservability();
    };
    ownSight();
    client::ClientUnit* commander = world()->getWorld().findUnit(unitOf(0, kCommanderSpec));
    ASSERT_NE(commander, nullptr);
    const ky::Vec3<float> at = commander->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"spec": ")" << kInterceptorSpec
         << R"(", "position": [)" << at.x + 20 << ", " << at.y << ", " << at.z << "]}}";
    call("conn_send_message", {give.str()});
    client::ClientUnit* u = nullptr;
    ASSERT_TRUE(runUntil([&] {
        ownSight();
        const int32_t id = unitOf(0, kInterceptorSpec);
        u = id >= 0 ? world()->getWorld().findUnit(id) : nullptr;
        client::ClientPlanet* planet = u ? world()->getWorld().findPlanet(u->planetId()) : nullptr;
        return u && u->getSpec() && u->visibility() == 4 && planet && planet->getPhysicsWorld() && u->groundBeam;
    })) << (u ? "code " + std::to_string(u->visibility()) + ", beam view " + std::to_string(u->groundBeamViewNow())
              : std::string("no unit")) << "\n" << server->text();
    const client::OrbitalOffsetSpec& unselected =
        u->getSpec()->orbitalOffsets.at(client::OrbitalOffsetView::Unselected);
    const client::OrbitalOffsetSpec& selected = u->getSpec()->orbitalOffsets.at(client::OrbitalOffsetView::Selected);

    // From just above the ground point up to just below the unit, along the
    // unit's direction from the planet's centre.
    ownSight();
    frame();
    EXPECT_EQ(u->groundBeamView, int32_t(client::OrbitalOffsetView::Unselected));
    ASSERT_EQ(u->groundBeam->nodes.size(), 2u);
    const ky::Vec3<float> p = u->worldPosition(), up = ky::normalize(p), g = u->groundPoint();
    const vorl::BeamNode& low = u->groundBeam->nodes[0];
    const vorl::BeamNode& high = u->groundBeam->nodes[1];
    EXPECT_TRUE(near({low.x, low.y, low.z}, g + up * unselected.offsetFromGround, 0.05f))
        << low.x << " " << low.y << " " << low.z;
    EXPECT_TRUE(near({high.x, high.y, high.z}, p - up * unselected.offsetFromUnit, 0.05f))
        << high.x << " " << high.y << " " << high.z;
    EXPECT_FLOAT_EQ(low.width, unselected.scale);
    EXPECT_FLOAT_EQ(u->groundBeam->uvLength, unselected.uvFactor);
    // Team-coloured: the army's primary colour times the entry's.
    const client::ClientArmy* army = world()->getWorld().findArmy(u->unitState().army);
    ASSERT_NE(army, nullptr);
    const client::Color4b c = army->armyState().primary_color;
    const client::LinearColor primary =
        client::srgbColorToLinear(uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24);
    EXPECT_FLOAT_EQ(low.r, unselected.colorAtGround.x * primary.r);
    EXPECT_FLOAT_EQ(low.g, unselected.colorAtGround.y * primary.g);
    EXPECT_FLOAT_EQ(high.a, unselected.colorAtUnit.w * primary.a);

    // Selected: the "Selected" entry, untinted.
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(u->id()) + "]"}).toBool(false));
    ASSERT_TRUE(runUntil([&] {
        ownSight();
        return u->groundBeamView == int32_t(client::OrbitalOffsetView::Selected);
    }));
    ASSERT_EQ(u->groundBeam->nodes.size(), 2u);
    EXPECT_FLOAT_EQ(u->groundBeam->nodes[0].width, selected.scale);
    EXPECT_FLOAT_EQ(u->groundBeam->nodes[0].g, selected.colorAtGround.y);
    EXPECT_FLOAT_EQ(u->groundBeam->nodes[1].a, selected.colorAtUnit.w);
    call("select.empty");

    // The commander's spec has no entry: no beam.
    frame();
    EXPECT_EQ(commander->groundBeamViewNow(), -1);
    EXPECT_FALSE(commander->groundBeam);
}

}  // namespace
