// Weapon effects over a real `server` (a child process on loopback, the
// stock rules with --test-config and the game tests' script, which gives
// the second army a skirmisher beside the commander on request): the two
// open fire, and each stock round the client mirrors lays its stock trail
// in its planet's particle world, following the round, and ends it when the
// round goes, the world destroying what ended. (The test game has no
// holodeck, so no camera: the trail runs without drawing, as an effect
// beyond its end distance does.)
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <sstream>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/ClientAmmoSpec.h"
#include "client/entities/ClientProjectile.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/units/ClientUnit.h"
#include "gl/LoopbackClientGame.h"

namespace {

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kTrail[] = "/qv/effects/specs/trail.pfx";

class WeaponEffectGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvweaponfx-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 15);
        // Its waits are the game's: a fight and its rounds in flight.
        framePace = std::chrono::milliseconds(33);
    }
    static void TearDownTestSuite() { stopGame(); }

    // The lowest-id launched round running its trail, or null.
    static client::ClientProjectile* trailedRound()
    {
        client::ClientProjectile* best = nullptr;
        for (const auto& [id, entity] : world()->getWorld().entities) {
            client::ClientProjectile* p = entity->asProjectile();
            if (p && p->getSpec() && p->isLaunched() && !p->particles.attachedSystems.empty() &&
                p->particles.attachedSystems.front() && (!best || id < best->id()))
                best = p;
        }
        return best;
    }
};

TEST_F(WeaponEffectGameTest, ARoundsTrailRunsInItsPlanetsEffectsAndEndsWithIt)
{
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    ASSERT_NE(world()->getWorld().getRenderDomain(), nullptr) << "the view's world has its scene";
    const int32_t commander = unitOf(0, kCommanderSpec);
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    frame();
    // The viewer sees through the first army (the view hands the player's
    // vision to its world once it has the player's vision controls).
    client::ClientWorld& w = world()->getWorld();
    const int32_t armyId = w.armyEntityId(0);
    ASSERT_GE(armyId, 0);
    w.viewer.viewerArmyId = armyId;
    w.viewer.visionArmyIds = {armyId};
    w.updateObservability();
    const ky::Vec3<float> at = world()->getWorld().findUnit(commander)->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_enemy", "payload": {"position": [)" << at.x + 15 << ", " << at.y << ", "
         << at.z << "]}}";
    call("conn_send_message", {give.str()});

    ASSERT_TRUE(runUntil([] { return trailedRound() != nullptr; })) << server->text();
    client::ClientProjectile* p = trailedRound();
    const int32_t id = p->id();
    vorl::ParticleSystemHandle trail = p->particles.attachedSystems.front();
    ASSERT_EQ(trail->getSpec()->name, kTrail);
    // In the domain of the round's planet, drawn in the planet's frame.
    client::ClientPlanet* planet = w.findPlanet(p->projectileState().planet);
    ASSERT_NE(planet, nullptr);
    ASSERT_NE(planet->renderDomainIfMade(), nullptr);
    EXPECT_EQ(trail->getWorld(), &planet->renderDomainIfMade()->getAspect().getParticleWorld());
    // It follows its round: its transform is the round's after a frame.
    frame();
    if ((p = world()->getWorld().findEntity(id) ? world()->getWorld().findEntity(id)->asProjectile() : nullptr)) {
        const ky::Vec3<float> round = p->worldPosition(), t = trail->getWorldTransform().translation();
        EXPECT_NEAR(t.x, round.x, 1e-3f);
        EXPECT_NEAR(t.y, round.y, 1e-3f);
        EXPECT_NEAR(t.z, round.z, 1e-3f);
    }
    // The round goes; its trail stops, fades and the world destroys it.
    ASSERT_TRUE(runUntil([&] { return world()->getWorld().findEntity(id) == nullptr; })) << server->text();
    ASSERT_TRUE(runUntil([&] { return !trail; })) << "a trail ends with its round";
    EXPECT_FALSE(log->contains("fx_trail spec not found"));
}

}  // namespace
