// The game server's frame: its state when new, the listen modes over real
// sockets, the LAN beacon, "game.SimSpeed", the mod token, and teardown.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <stdexcept>

#include "net/Socket.h"
#include "server/tests/GameServerFixture.h"
#include "vorl/console/ConsoleRegistry.h"

namespace {

// The fixture passes port 0 unless told otherwise, so the system picks a free port at bind time
// and only the socket knows the number. Returns 0 when the server has no listener; callers check
// for that before they use the port.
uint16_t listenerPort(GameServerImpl& server)
{
    ky::Ref<net::Socket> socket = server.listenerForTest();
    if (!socket)
        return 0;
    uint32_t address = 0;
    uint16_t port = 0;
    socket->localAddress(address, port);
    return port;
}

// Unlike listenerPort, this dereferences the listener without a check, so call it only while the
// server listens. The number reads from the high byte down: 0 is every interface, 0x7f000001 is
// 127.0.0.1.
uint32_t listenerAddress(GameServerImpl& server)
{
    uint32_t address = 0;
    uint16_t port = 0;
    server.listenerForTest()->localAddress(address, port);
    return address;
}

}  // namespace

TEST(GameServerFrame, FreshServerHasNoSimAndReadsAsPausedAtSpeedOne)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    EXPECT_FALSE(s.hasSim());
    EXPECT_TRUE(s.isPaused());
    EXPECT_FLOAT_EQ(s.getSimSpeed(), 1.0f);
    EXPECT_EQ(s.simTimeAnnotation(), "not created");
    EXPECT_FALSE(s.hasHistoryServer());
    EXPECT_EQ(s.historyEndTime(), -1);
    EXPECT_EQ(s.stageEndTime(), 0);
    EXPECT_EQ(s.currentTime(), 0u);
    EXPECT_EQ(s.getPort(), 0);
    // Without a sim these do nothing and throw nothing.
    s.setPaused(false);
    s.step();
    s.setSimSpeed(3.0f);
    s.reloadUnitSpecs();
    s.requestHistoryCopy();
    s.simSync();
    // The setPaused(false) and setSimSpeed(3) above leave no trace: a server without a sim goes on
    // reading as paused at speed 1.
    EXPECT_TRUE(s.isPaused());
    EXPECT_FLOAT_EQ(s.getSimSpeed(), 1.0f);
    // Among the calls made here without a sim, simShutdown alone throws, so a caller has to know
    // that a sim exists before it asks for a shutdown.
    EXPECT_THROW(s.simShutdown(), std::runtime_error);
}

// Modes 1 and 2 both bind address 0, so going from one to the other keeps the same socket. Mode 3
// binds loopback, and a bound socket can't change its address, so entering or leaving mode 3 makes
// a new one. Mode 0 drops the listener.
TEST(GameServerFrame, ListenModesKeepTheSocketWhileTheBindAddressStays)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    s.setListenMode(0);  // never listened: nothing to do
    s.setListenMode(0);
    EXPECT_FALSE(s.listenerForTest());

    s.setListenMode(1);
    // This reference keeps the first socket alive after the server lets go of it. Its memory can't
    // be reused for the next socket meanwhile, so the pointer comparisons below really tell old
    // from new.
    ky::Ref<net::Socket> bound = s.listenerForTest();
    ASSERT_TRUE(bound);
    EXPECT_EQ(listenerAddress(s), 0u);
    s.setListenMode(2);
    EXPECT_EQ(s.listenerForTest().get(), bound.get());
    s.setListenMode(1);
    EXPECT_EQ(s.listenerForTest().get(), bound.get());

    s.setListenMode(3);
    ky::Ref<net::Socket> loopback = s.listenerForTest();
    EXPECT_NE(loopback.get(), bound.get());
    EXPECT_EQ(listenerAddress(s), 0x7f000001u);
    s.setListenMode(2);
    EXPECT_NE(s.listenerForTest().get(), loopback.get());
    EXPECT_EQ(listenerAddress(s), 0u);

    s.setListenMode(0);
    EXPECT_FALSE(s.listenerForTest());
    EXPECT_EQ(s.listenModeForTest(), 0);
    s.setListenMode(0);
}

TEST(GameServerFrame, ListenModeThreeAcceptsLoopbackConnections)
{
    GameServerFixture f;
    f.server->setListenMode(3);
    const uint16_t port = listenerPort(*f.server);
    ASSERT_NE(port, 0);
    ky::Ref<net::Socket> client = f.sockets->createSocket(net::Protocol::TCP);
    // A blocking connect to a listening loopback port completes in the backlog.
    EXPECT_EQ(client->connect(0x7f000001u, port), net::ConnectResult::Worked);
    client->close();
}

TEST(GameServerFrame, AFailedBindIsRaisedWithItsReasonAndLeavesNoDeafListener)
{
    // This server has to live to the end of the test: its listener is what keeps the port in use.
    GameServerFixture first;
    first.server->setListenMode(3);
    const uint16_t port = listenerPort(*first.server);
    ASSERT_NE(port, 0);

    GameServerFixtureOptions options;
    options.port = port;
    // Constructing a server with a taken port raises nothing; the port is first tried in
    // setListenMode.
    GameServerFixture second(options);
    try {
        second.server->setListenMode(3);
        FAIL() << "a bind to a port in use must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("AddressInUse"), std::string::npos) << e.what();
    }
    // After the throw the server is back at mode 0 without a socket, as if it had never been asked
    // to listen.
    EXPECT_FALSE(second.server->listenerForTest());
    EXPECT_EQ(second.server->listenModeForTest(), 0);
    EXPECT_TRUE(second.log.contains("cannot bind the game port"));
}

TEST(GameServerFrame, LanBeaconStartsOnceAndUpdatesAndStopsOnlyWhenRunning)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    s.updateLanBeacon(ky::Json("ignored"));
    s.stopLanBeacon();
    EXPECT_FALSE(s.hasLanBeacon());
    ky::Json payload = ky::Json::makeObject();
    payload.set("name", ky::Json("game"));
    s.startLanBeacon(payload);
    EXPECT_TRUE(s.hasLanBeacon());
    // A second start while the beacon runs is accepted and leaves it running, as does the update
    // with a null payload below. Only stopLanBeacon ends it.
    s.startLanBeacon(ky::Json());
    EXPECT_TRUE(s.hasLanBeacon());
    s.updateLanBeacon(ky::Json());
    s.stopLanBeacon();
    EXPECT_FALSE(s.hasLanBeacon());
}

TEST(GameServerFrame, SimSpeedVariableAndSetterRefuseSpeedsWithoutAPeriod)
{
    GameServerFixture f;
    // The sim must exist first, since a speed set without one is dropped.
    f.createSim();
    GameServerImpl& s = *f.server;
    vorl::ConsoleRegistry::setCommand({"game.SimSpeed", "2.5"});
    EXPECT_FLOAT_EQ(s.getSimSpeed(), 2.5f);
    // The speed before these is 2.5 rather than the default 1, which shows that a refused text
    // keeps the last good speed instead of resetting it. "1e-50" is positive as written but
    // becomes 0 as a float.
    for (const char* text : {"0", "-1", "nan", "inf", "1e-50", "junk"}) {
        vorl::ConsoleRegistry::setCommand({"game.SimSpeed", text});
        EXPECT_FLOAT_EQ(s.getSimSpeed(), 2.5f) << text;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 1e-45f is a positive float, the smallest there is, but its reciprocal is about 7e44, beyond
    // the float maximum of about 3.4e38. A test for "greater than zero" alone would let it
    // through.
    for (float speed : {0.0f, -2.0f, nan, inf, 1e-45f}) {
        s.setSimSpeed(speed);
        EXPECT_FLOAT_EQ(s.getSimSpeed(), 2.5f) << speed;
    }
    EXPECT_TRUE(f.log.contains("refused speed"));
    s.setSimSpeed(4.0f);
    EXPECT_FLOAT_EQ(s.getSimSpeed(), 4.0f);
}

// The registry is one instance shared by the whole process, so a variable that outlived its server
// would still be found by later tests. The inner block ends the fixture's life before the second
// look.
TEST(GameServerFrame, TheConsoleVariableLeavesWithItsServer)
{
    {
        GameServerFixture f;
        EXPECT_TRUE(vorl::ConsoleRegistry::instance().findVariable("game.SimSpeed"));
    }
    EXPECT_FALSE(vorl::ConsoleRegistry::instance().findVariable("game.SimSpeed"));
}

TEST(GameServerFrame, ModTokensAreRandomUuidTextsComparedWhole)
{
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string token = GameServerImpl::makeToken();
        EXPECT_TRUE(std::regex_match(token, shape)) << token;
        seen.insert(token);
    }
    // The set drops duplicates, so a size of 8 means that all eight tokens differ.
    EXPECT_EQ(seen.size(), 8u);

    // Unequal lengths are tried in both orders, as a comparison that runs over one side's length
    // only would take "ab" for a match of "abc" in one of them. Two empty texts are equal.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"abc", "abc", true},  {"abc", "abd", false}, {"abc", "ab", false},
        {"ab", "abc", false},  {"", "", true},        {"", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GameServerImpl::tokensEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // A prefix padded with what the shorter side reads past its end is not a match.
    EXPECT_FALSE(GameServerImpl::tokensEqual(std::string("ab\0", 3), "ab"));

    GameServerFixture f;
    const std::string first = f.server->getModUpdateAuthToken();
    f.server->resetModUpdateAuthToken();
    const std::string second = f.server->getModUpdateAuthToken();
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::regex_match(second, shape));
    // The fixture builds its log capture before the server, so this also covers what was logged
    // while the first token was made.
    EXPECT_FALSE(f.log.contains(first));
    EXPECT_FALSE(f.log.contains(second));
}

TEST(GameServerFrame, NavigationDebuggingIsForwardedToTheDriver)
{
    GameServerFixture f;
    f.server->toggleNavDebugging();
    f.server->setNavDebugFocus({1, 2, 3});
    EXPECT_EQ(f.driver.notices, (std::vector<std::string>{"navdebug", "navgoal"}));
}

// The server game's NAV debugging asks the server for its default planet from
// inside the driver's call, as a script's sim.navDebugEnabled makes it do:
// the server calls the driver without holding its own mutex.
TEST(GameServerFrame, ADriverAskingForTheDefaultPlanetFromItsNavDebuggingIsAnswered)
{
    GameServerFixture f;
    f.createSim();
    bool answered = false;
    f.driver.onNavDebug = [&] {
        EXPECT_FALSE(f.server->defaultPlanet());  // this sim has no planet
        // Without this flag the test would pass even if the driver's hook were never called. A
        // server that held its mutex during the call would hang here rather than fail a check.
        answered = true;
    };
    f.server->toggleNavDebugging();  // hung for good before
    EXPECT_TRUE(answered);
    EXPECT_EQ(f.driver.notices.back(), "navdebug");
}

TEST(GameServerFrame, TeardownWithARunningSimFinishesBothShutdownStages)
{
    GameServerFixture f;
    f.createSim();
    // Sims start paused. Unpausing makes the steps below go through the sim clock's alarm, so
    // teardown meets a sim that really runs, with a listener open as well.
    f.server->setPaused(false);
    f.step(3);
    f.server->setListenMode(3);
    // Destroys the server without a simShutdown first, then runs the main queue so that work
    // posted during teardown is still done. The fixture's destructor calls this again, which is
    // harmless as the server pointer is already empty.
    f.destroy();
    EXPECT_TRUE(f.log.contains("GameServerImpl::doSimShutdown"));
    EXPECT_TRUE(f.noticed("shutdown"));
}
