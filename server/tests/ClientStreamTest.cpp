// A raw loopback client logs in to a running game, sees its army's unit in
// its own history stream, orders it to move and sees it drive there: the
// login road, the attach to the history server, the tick and the copies, and
// the command path to "SimThread", in one run.
#include <gtest/gtest.h>

#include <limits>

#include "ConnectionFixture.h"
#include "history/UnitHistory.h"
#include "physics/WorldLayer.h"
#include "server/history/StreamRecords.h"
#include "sim/tests/AreaOrderTestSupport.h"
#include "sim/world/Sim.h"
#include "specs/UnitSpec.h"

namespace {

using namespace servertest;

TEST(ClientStream, ARawClientCommandsItsUnitAndSeesItMoveInItsStream)
{
    ConnectionFixture f;
    SimHarnessOptions world = areatest::areaWorld();
    for (auto& [path, text] : world.files)
        f.content.write(path, text);
    SystemConfig config;
    config.system_name = "stream test";
    config.planet_configs = world.planets;
    f.server->createSim(config, config);
    f.server->simSync();

    // The scripts' part, done here on "SimThread": an army and its rover.
    uint32_t rover = 0;
    uint32_t planet = 0;
    const ky::Vec3<float> start = unittest::ground();
    ky::Vec3<float> target{};
    f.server->simThread().enqueue([&] {
        SimWorld& w = f.server->sim()->world();
        SimArmy* army = SimArmy::create(&w, "red", 0, 0xff0000ffu, 0xffffffffu, "").get();
        const UnitSpec* spec = loadUnitSpec(f.content.specLib(), areatest::kMover, "test");
        ASSERT_NE(spec, nullptr);
        planet = w.planets[0]->id();
        target = unittest::ground(40);
        rover = SimUnit::create(&w, army, spec, w.now(), w.planets[0].get(), start, ky::Quat<float>{},
                                WL_LandHorizontal, true)
                    ->id();
    });
    f.server->simSync();
    ASSERT_NE(rover, 0u);

    TestClient& c = f.client();
    ASSERT_TRUE(c.login(f.port, "alice"));
    ky::Ref<GameServer::Connection> alice = f.waitForNotice("connected");
    ASSERT_TRUE(alice);
    ky::BitVec bits;
    bits.reserveWords(1);
    bits.words()[0] = 1;
    alice->setArmyControlBits(bits);
    alice->setArmyVisionBits(bits);
    ServerMessage created;
    ASSERT_TRUE(c.waitForMember(ServerMessage::SimCreated, &created));
    int vp = c.openViewpoint("timescope");
    ASSERT_GE(vp, 0);
    // Follow the live end of time.
    ASSERT_TRUE(c.sendViewpointRequest(vp, historystream::seekRequest(0, std::numeric_limits<float>::infinity())));

    f.server->step();
    f.server->simSync();
    ASSERT_TRUE(c.waitForStream(vp, [&](const historytest::StreamReader& r) {
        return dynamic_cast<UnitHistory*>(r.history(rover)) != nullptr && r.faults == 0;
    })) << "the rover never reached the client's stream";

    UnitOrderMessage move;
    move.target.planetId = planet;
    move.target.position = target;
    move.entities = {rover};
    ClientCommand command;
    command.set(ClientCommand::IssueMove, move);
    ASSERT_TRUE(c.send(command));
    ASSERT_TRUE(f.log.waitFor(": recvCmd move"));
    f.server->simSync();
    size_t orders = 0;
    f.server->simThread().enqueue([&] {
        SimUnit* u = f.server->sim()->world().getUnit(rover);
        orders = u ? u->orderHandler->orders.size() : 0;
    });
    f.server->simSync();
    EXPECT_EQ(orders, 1u) << "the move reached the rover";
    EXPECT_TRUE(f.log.matching("Filtering unit id").empty());

    // Three seconds of sim time: the client's copy shows the rover well on
    // its way, at the live end of its stream.
    for (int tick = 0; tick < 30; ++tick)
        f.server->step();
    f.server->simSync();
    float travelled = 0;
    EXPECT_TRUE(c.waitForStream(vp, [&](const historytest::StreamReader& r) {
        const auto* u = dynamic_cast<const UnitHistory*>(r.history(rover));
        if (!u || u->pos.empty() || r.validEnd < 0 || r.faults != 0)
            return false;
        const ky::Vec3<float> at = u->pos.sample(r.validEnd);
        travelled = ky::length(target - start) - ky::length(target - at);
        return travelled > 10.0f;
    })) << "the rover came " << travelled << " of 40 closer in the client's stream";
}

// A connection holds 16 viewpoints at once; a client that closes each one
// once it has read it (the observer's minute samples) may open them for the
// whole of a long game.
TEST(ClientStream, ViewpointsTheClientClosesFreeTheirPlaces)
{
    ConnectionFixture f;
    SystemConfig config;
    config.system_name = "viewpoint test";
    f.server->createSim(config, config);
    f.server->simSync();
    f.server->runOnSimThreadForTest(
        [](Sim& sim) { SimArmy::create(&sim.world(), "red", 0, 0xff0000ffu, 0xffffffffu, ""); });
    f.server->step();
    f.server->simSync();
    TestClient& c = f.client();
    ASSERT_TRUE(c.login(f.port, "alice"));
    ASSERT_TRUE(c.waitForMember(ServerMessage::SimCreated));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const int vp = c.openViewpoint("timescope");
        ASSERT_GE(vp, 0);
        ASSERT_TRUE(c.sendViewpointRequest(vp, historystream::seekRequest(0, 0.0f)));
        ASSERT_TRUE(c.waitForStream(vp, [](const historytest::StreamReader& r) { return r.syncCount > 0; }));
        c.closeViewpoint(vp);
    }
    EXPECT_FALSE(f.log.contains("viewpoints are open"));
}

}  // namespace
