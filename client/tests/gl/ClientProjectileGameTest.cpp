// Client projectiles over a real `server` (a child process on loopback, the
// stock rules with --test-config and a test script that gives the player
// "commander" the first army and, on request, the second army a skirmisher
// beside the commander): the two open fire, and the client world mirrors
// their rounds: a projectile entity appears with its ammo spec loaded from
// the view's spec library, follows its sampled position, and goes when its
// history ends.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "gl/LoopbackClientGame.h"
#include "posix/ServerProcess.h"
#include "client/entities/ClientAmmoSpec.h"
#include "client/entities/ClientProjectile.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/units/ClientUnit.h"
#include "ky/Json.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";


class ClientProjectileGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite() { startGame("qvprojectile-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 14); }
    static void TearDownTestSuite() { stopGame(); }

    // The lowest-id projectile whose spec is in, or -1.
    static int32_t loadedRound()
    {
        int32_t best = -1;
        for (const auto& [id, entity] : world()->getWorld().entities) {
            client::ClientProjectile* p = entity->asProjectile();
            if (p && p->getSpec() && (best < 0 || id < best))
                best = id;
        }
        return best;
    }
};

TEST_F(ClientProjectileGameTest, RoundsOfAFightAppearWithTheirSpecsAndGo)
{
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    const int32_t commander = unitOf(0, kCommanderSpec);
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    const ky::Vec3<float> at = world()->getWorld().findUnit(commander)->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_enemy", "payload": {"position": [)" << at.x + 15 << ", " << at.y << ", "
         << at.z << "]}}";
    call("conn_send_message", {give.str()});

    ASSERT_TRUE(runUntil([] { return loadedRound() >= 0; })) << server->text();
    const int32_t id = loadedRound();
    client::ClientProjectile* p = world()->getWorld().findEntity(id)->asProjectile();
    ASSERT_NE(p, nullptr);
    const std::string spec(p->name());
    EXPECT_TRUE(spec == "/qv/ammo/cannon_shell.json" || spec == "/qv/ammo/blaster_bolt.json") << spec;
    EXPECT_EQ(p->typeCode(), 4);
    EXPECT_GE(p->updateIndex, 0) << "in the frame list";
    EXPECT_EQ(p->getSpec()->ammo_type, AmmoType::Projectile);
    EXPECT_FALSE(p->toJson().isNull());
    // While it lives its transform is its sampled position.
    frame();
    if ((p = world()->getWorld().findEntity(id) ? world()->getWorld().findEntity(id)->asProjectile() : nullptr)) {
        const ky::Vec3<float> pos = p->worldPosition();
        EXPECT_FLOAT_EQ(p->render.transform.translation().x, pos.x);
        EXPECT_FLOAT_EQ(p->render.transform.translation().z, pos.z);
    }
    // A round lives two seconds at most: its history ends and the entity goes.
    ASSERT_TRUE(runUntil([&] { return world()->getWorld().findEntity(id) == nullptr; })) << server->text();
    EXPECT_NE(world()->getWorld().findUnit(commander), nullptr) << "the game goes on";
}

}  // namespace
