// Client commands on "SimThread": the sender's control bits filter the units
// it names, the rest become one order in id order, the lowest controlled army
// counts the command, and values no client can mean are refused before they
// reach the sim.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "net/tests/NetTestUtil.h"
#include "server/game/ClientCommands.h"
#include "sim/tests/OrderTestSupport.h"
#include "trelproto/records/ClientCommand.h"
#include "vorl/console/ConsoleRegistry.h"

namespace {

using namespace ordertest;

// Makes a sender that controls the listed armies; an empty list is a spectator. The login and
// address names matter, because the log lines expected below contain them.
CommandSender sender(std::initializer_list<int> armies, bool console = false)
{
    CommandSender s;
    for (int a : armies) {
        // One bit per army in 32-bit words. Army 40 needs two words: 40 >> 5 is 1 and 40 & 31 is
        // 8, so bit 8 of word 1 is set.
        s.controlBits.reserveWords((a >> 5) + 1);
        s.controlBits.words()[a >> 5] |= 1u << (a & 31);
    }
    s.consoleAllowed = console;
    s.loginName = "alice";
    s.addressName = "10.1.2.0:51234";
    return s;
}

template <class Body> ClientCommand command(uint32_t member, const Body& body)
{
    ClientCommand c;
    // A body that set does not take for this member fails the test here, before anything is
    // dispatched.
    EXPECT_TRUE(c.set(member, body));
    return c;
}

// The ids go in exactly as given, with their order and duplicates, so that any sorting or
// filtering seen later is the work of dispatch.
UnitOrderMessage move(OrderWorld& w, std::vector<uint32_t> ids)
{
    UnitOrderMessage m;
    m.target = w.spot(30);
    m.entities = std::move(ids);
    return m;
}

TEST(ClientCommands, MoveKeepsTheSendersUnitsOnceInIdOrderAndLogsTheOthers)
{
    OrderWorld w;
    SimUnit* a = w.spawn(kRover);
    SimUnit* b = w.spawn(kRover, unittest::ground(5));
    SimUnit* foreign = w.spawn(kRover, unittest::ground(-5), true, w.blue);
    nettest::LogCapture log;
    // The list is out of order, names b twice and includes a unit of army 1, while the sender
    // controls only army 0.
    clientcommands::dispatch(w.h.sim(), sender({0}),
                             command(ClientCommand::IssueMove, move(w, {b->id(), foreign->id(), a->id(), b->id()})));

    // The size of 1 together with the equal queues shows that naming b twice did not queue the
    // order twice.
    ASSERT_EQ(queueIds(a).size(), 1u);
    EXPECT_EQ(queueIds(a), queueIds(b));  // one order for both
    EXPECT_TRUE(queueIds(foreign).empty());
    EXPECT_EQ(log.matching(": recvCmd move").size(), 1u);
    // Only the foreign unit is reported, with its id, its army and the sender, so a filtered
    // command can be traced to whoever gave it.
    std::vector<std::string> filtered = log.matching("Filtering unit id ");
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_NE(filtered[0].find("Filtering unit id " + std::to_string(foreign->id()) +
                               " (army 1:blue) from IssueMove command issued by alice [10.1.2.0:51234]"),
              std::string::npos)
        << filtered[0];
    EXPECT_EQ(w.red->commandsGiven, 1);
    EXPECT_EQ(w.blue->commandsGiven, 0);
}

// Neither id stands for a living unit: one is dead and 99999 was never spawned. Both drop out
// without a "Filtering" line, which is kept for units of other armies, and the command is counted
// although no order comes of it.
TEST(ClientCommands, UnknownAndDeadIdsIssueNothingYetTheCommandCounts)
{
    OrderWorld w;
    SimUnit* dead = w.spawn(kRover);
    dead->setDead(w.world().now());
    nettest::LogCapture log;
    clientcommands::dispatch(w.h.sim(), sender({0}), command(ClientCommand::IssueMove, move(w, {dead->id(), 99999})));
    EXPECT_TRUE(queueIds(dead).empty());
    EXPECT_TRUE(log.matching("Filtering").empty());
    EXPECT_EQ(w.red->commandsGiven, 1);
}

TEST(ClientCommands, TheLowestControlledArmyCountsEveryCommand)
{
    OrderWorld w;
    // Green becomes army 2 after red (0) and blue (1), so a sender with bits 1 and 2 has blue as
    // its lowest army.
    SimArmy* third = w.h.addArmy("green");
    clientcommands::dispatch(w.h.sim(), sender({1, 2}), command(ClientCommand::IssueStop, EntityListMessage{}));
    // Even the Invalid member counts as a command, which brings blue to 2 along with the stop
    // order that names no units.
    clientcommands::dispatch(w.h.sim(), sender({1, 2}), ClientCommand::constructDefault(ClientCommand::Invalid));
    EXPECT_EQ(w.red->commandsGiven, 0);
    EXPECT_EQ(w.blue->commandsGiven, 2);
    EXPECT_EQ(third->commandsGiven, 0);
    // A spectator (no bits) counts for nobody; bits past the armies neither.
    clientcommands::dispatch(w.h.sim(), sender({}), command(ClientCommand::IssueStop, EntityListMessage{}));
    // With three armies, bit 40 matches none of them, so the count must stay where it was.
    clientcommands::dispatch(w.h.sim(), sender({40}), command(ClientCommand::IssueStop, EntityListMessage{}));
    EXPECT_EQ(w.blue->commandsGiven, 2);
}

// Each case sends one bad value from a sender who does control the units named, so that a refusal
// comes from the value and not from the ownership filter. The loop then checks that the sim was
// left untouched.
TEST(ClientCommands, ValuesNoClientCanMeanAreRefusedBeforeTheSim)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    OrderWorld w;
    SimUnit* rover = w.spawn(kRover);
    SimUnit* plant = w.spawn(kPlant, unittest::ground(20));
    uint32_t r = rover->id();
    uint32_t p = plant->id();
    struct Case {
        const char* what;
        ClientCommand command;
        const char* line;  // the refusal, or null for a silent drop
    };
    // The bad number sits in a different part of the target each time: position, orientation, then
    // the sphere's radius. A check of the position alone would let the other two through.
    UnitOrderMessage nanMove = move(w, {r});
    nanMove.target.position.x = nan;
    UnitOrderMessage infQuat = move(w, {r});
    infQuat.target.orientation.w = inf;
    UnitOrderMessage nanSphere = move(w, {r});
    nanSphere.target.data.setSphere(nan);
    SelfDestructMessage nanDelay{false, nan, {r}};
    SelfDestructMessage negativeDelay{false, -1.0f, {r}};
    LocationOrderMessage infGround{w.planetId(), {0, inf, 0}, false, {r}};
    // The casts put numbers into the stance enums that dispatch has to turn down, both above the
    // range and, for the weapon stance, below zero.
    MovementStanceMessage badMovement{MovementStance(3), {r}};
    WeaponStanceMessage negativeWeapon{WeaponStance(-1), {r}};
    EnergyStanceMessage badEnergy{EnergyStance(7), {r}};
    BuildStanceMessage badBuild{BuildStance(2), {p}};
    // Read as signed 32-bit numbers, 0xFFFFFFFF is -1 and 0x80000000 is the lowest value there is.
    // A signed check against the number of armies alone would pass both and index before the first
    // army.
    PingMessage spectatorPing{0xFFFFFFFFu, w.planetId(), unittest::ground()};
    PingMessage hugePing{0x80000000u, w.planetId(), unittest::ground()};
    Case cases[] = {
        {"move to NaN", command(ClientCommand::IssueMove, nanMove), "refused IssueMove command from alice: target"},
        {"patrol with an infinite orientation", command(ClientCommand::IssuePatrol, infQuat), "refused IssuePatrol"},
        {"attack a NaN sphere", command(ClientCommand::IssueAttack, nanSphere), "refused IssueAttack"},
        {"self-destruct after NaN s", command(ClientCommand::IssueSelfDestruct, nanDelay), "refused IssueSelfDestruct"},
        {"self-destruct in the past", command(ClientCommand::IssueSelfDestruct, negativeDelay),
         "refused IssueSelfDestruct"},
        {"attack infinite ground", command(ClientCommand::IssueAttackGround, infGround), "refused IssueAttackGround"},
        {"movement stance 3", command(ClientCommand::SetMovementStance, badMovement), "refused SetMovementStance"},
        {"weapon stance -1", command(ClientCommand::SetWeaponStance, negativeWeapon), "refused SetWeaponStance"},
        {"energy stance 7", command(ClientCommand::SetEnergyStance, badEnergy), "refused SetEnergyStance"},
        {"build stance 2", command(ClientCommand::SetBuildStance, badBuild), "refused SetBuildStance"},
        {"build 0", command(ClientCommand::IssueFactoryBuild, FactoryBuildMessage{kRover, false, 0, {p}}),
         "refused IssueFactoryBuild command from alice: count out of range"},
        {"build a huge count", command(ClientCommand::IssueFactoryBuild, FactoryBuildMessage{kRover, false, 10001, {p}}),
         "refused IssueFactoryBuild"},
        {"remove a huge count",
         command(ClientCommand::IssueFactoryBuild, FactoryBuildMessage{kRover, false, -10001, {p}}),
         "refused IssueFactoryBuild"},
        {"spectator ping", command(ClientCommand::IssuePing, spectatorPing), nullptr},
        {"ping past a signed index", command(ClientCommand::IssuePing, hugePing), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before each dispatch as a witness: a new entity uses up an id, so an unchanged
        // next id means that nothing was created.
        uint32_t nextId = w.world().nextEntityId();
        // Stances are set on the unit without a new entity, so the id check would miss them; they
        // are compared on their own.
        auto stances = std::make_tuple(rover->movementStance, rover->weaponStance, rover->energyStance(),
                                       plant->buildStance);
        // A new capture for each case keeps the refusal lines of earlier cases out of the count.
        nettest::LogCapture log;
        clientcommands::dispatch(w.h.sim(), sender({0}), c.command);
        // The two pings have no expected line. They are judged only by the absence of side
        // effects.
        if (c.line) {
            EXPECT_EQ(log.matching(c.line).size(), 1u);
        }
        EXPECT_EQ(w.world().nextEntityId(), nextId) << "no order, ping or task entity was made";
        EXPECT_TRUE(queueIds(rover).empty());
        EXPECT_EQ(stances, std::make_tuple(rover->movementStance, rover->weaponStance, rover->energyStance(),
                                           plant->buildStance));
        EXPECT_TRUE(log.matching("SimWorld::").empty()) << "refused here, not by the sim";
    }
    // Refused or not, each counted as a command.
    EXPECT_EQ(w.red->commandsGiven, int32_t(std::size(cases)));
}

// The same three units get every stance command, and the spec of each decides which ones take
// effect. A unit that does not qualify is skipped while the others in the same command still
// change.
TEST(ClientCommands, StancesGoOnlyToUnitsWhoseSpecTakesThem)
{
    OrderWorld w;
    SimUnit* rover = w.spawn(kRover);                           // Move and Attack
    SimUnit* plant = w.spawn(kPlant, unittest::ground(20));     // Move, no Attack
    SimUnit* odd = w.spawn(kOddPlant, unittest::ground(-20));  // neither
    std::vector<uint32_t> all{rover->id(), plant->id(), odd->id()};
    CommandSender s = sender({0});
    clientcommands::dispatch(w.h.sim(), s,
                             command(ClientCommand::SetMovementStance, MovementStanceMessage{MovementStance::Roam, all}));
    clientcommands::dispatch(w.h.sim(), s,
                             command(ClientCommand::SetWeaponStance, WeaponStanceMessage{WeaponStance::HoldFire, all}));
    clientcommands::dispatch(w.h.sim(), s,
                             command(ClientCommand::SetBuildStance, BuildStanceMessage{BuildStance::Continuous, all}));
    EXPECT_EQ(rover->movementStance, MovementStance::Roam);
    EXPECT_EQ(plant->movementStance, MovementStance::Roam);
    // The units passed over still have the stances they were spawned with, Maneuver here and
    // AtWill below.
    EXPECT_EQ(odd->movementStance, MovementStance::Maneuver);
    EXPECT_EQ(rover->weaponStance, WeaponStance::HoldFire);
    EXPECT_EQ(plant->weaponStance, WeaponStance::AtWill);
    EXPECT_EQ(odd->weaponStance, WeaponStance::AtWill);
    // The build stance reaches all three units, the rover included, so it is not tied to Move or
    // Attack.
    for (SimUnit* u : {rover, plant, odd})
        EXPECT_EQ(u->buildStance, BuildStance::Continuous);
}

TEST(ClientCommands, PingsAndConsoleCommandsNeedTheSendersRights)
{
    OrderWorld w;
    bool ran = false;
    // The registry is shared by the whole process and the handler refers to the local variable
    // ran, so the command has to be unregistered before this test returns.
    vorl::ConsoleRegistry::instance().registerCommand("client_commands_test", [&](const std::vector<std::string>&) {
        ran = true;
        return true;
    });
    ConsoleCommandMessage console{"client_commands_test", {"x"}};
    nettest::LogCapture log;
    // This sender controls an army but lacks consoleAllowed: controlling units gives no right to
    // the console. The refusal is logged with the sender's name and address.
    clientcommands::dispatch(w.h.sim(), sender({0}), command(ClientCommand::ConsoleCommand, console));
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.matching("Disallowing console command from alice [10.1.2.0:51234]").size(), 1u);
    // The same message from a sender that differs only in consoleAllowed now runs.
    clientcommands::dispatch(w.h.sim(), sender({0}, true), command(ClientCommand::ConsoleCommand, console));
    EXPECT_TRUE(ran);
    vorl::ConsoleRegistry::instance().unregisterCommand("client_commands_test");

    // A ping shows up as a new entity, so the next id tells whether it was accepted.
    uint32_t nextId = w.world().nextEntityId();
    clientcommands::dispatch(w.h.sim(), sender({0}),
                             command(ClientCommand::IssuePing, PingMessage{1, w.planetId(), unittest::ground()}));
    EXPECT_EQ(w.world().nextEntityId(), nextId) << "army 1 is not the sender's";
    // The same ping for army 0, which the sender controls, goes through. That shows the one above
    // was dropped for its army and not for its planet or position.
    clientcommands::dispatch(w.h.sim(), sender({0}),
                             command(ClientCommand::IssuePing, PingMessage{0, w.planetId(), unittest::ground()}));
    EXPECT_GT(w.world().nextEntityId(), nextId);
}

}  // namespace
