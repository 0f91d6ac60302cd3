// Client commands: their reception on "NetworkThread" (GameServerImpl::recvCmd
// and the end of the command channel) and their dispatch on "SimThread".
#include "server/game/ClientCommands.h"

#include <cmath>
#include <exception>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/WhenHandle.h"
#include "net/ErrorText.h"
#include "net/MsgPipeBuffer.h"
#include "net/PipeMux.h"
#include "net/Socket.h"
#include "net/SocketMsgPipe.h"
#include "net/ThrottledPipe.h"
#include "net/TrelProtoPipe.h"
#include "server/game/ConnectionImpl.h"
#include "server/game/GameServerImpl.h"
#include "history/ArmyHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimPing.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/OrderHandler.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Teleporter.h"
#include "sim/world/Sim.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/ServerMessage.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/threads/WorkerThread.h"

// Drains the pipe of the commands that have arrived, handing each one to the main queue or to
// "SimThread" instead of running it here. serverMutex is held for the whole drain, so nothing in
// the loop may take it again: a std::mutex is not recursive.
void GameServerImpl::recvCmd(const ky::Ref<ConnectionImpl>& connection)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::recvCmd");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(serverMutex);
    ConnectionImpl& c = *connection;
    // disconnect drops typedPipe, so a call that comes after the connection has ended stops here.
    if (!c.typedPipe)
        return;
    for (;;) {
        ClientCommand command;
        try {
            if (!c.typedPipe->recv(command))
                break;
        } catch (const std::exception& e) {
            // One client's bad bytes end that client, never the server: the
            // typed pipe's symbol tables are out of step with the sender now.
            KY_LOG(Info) << c.addressName << ": problem parsing command: " << net::errorText(e);
            // Only a Connected client is reported to the driver, through disconnect; in any other
            // state the connection is just reset. The return below is needed as well, since
            // disconnect has already dropped the typedPipe that the loop would read next.
            if (c.state_ == ConnectionImpl::Connected)
                disconnect(connection);
            c.reset();
            return;
        }
        // The command has been decoded by now and is dropped, but the loop goes on reading: the
        // pipe's symbol tables stay in step with the sender only if each command is taken off in
        // turn.
        if (c.state_ != ConnectionImpl::Connected) {
            KY_LOG(Info) << c.addressName << ": recvCmd not connected";
            continue;
        }
        uint32_t tag = command.index();
        // The tasks hold the handle and not the driver itself. They ask it for the driver when
        // they run on the main queue, and a null answer then means the message is dropped.
        ky::Ref<DriverHandle> driver(driverHandle);
        if (tag == ClientCommand::Message) {
            std::string text = std::get<ClientCommand::Message>(command.value);
            KY_LOG(Info) << c.addressName << ": recvCmd msg " << ky::escaped(text);
            mainQueue().enqueue([driver, connection, text] {
                if (GameServer::Driver* d = driver->get())
                    d->onClientMessage(connection.get(), text);
            });
        } else if (tag == ClientCommand::UploadModFileData) {
            KY_LOG(Info) << c.addressName << ": recvCmd sim uploadModData";
            auto& body = std::get<ClientCommand::UploadModFileData>(command.value);
            // The token and the bundle are moved out of the command into one shared object, so
            // that copying the task copies a pointer and not the bundle's contents.
            auto upload = std::make_shared<ModUpload>(ModUpload{std::move(body.auth_token), std::move(body.bundle)});
            mainQueue().enqueue([driver, connection, upload] {
                if (GameServer::Driver* d = driver->get())
                    d->onModDataUpdated(connection.get(), *upload);
            });
        } else if (simExists.load()) {
            // The sender's rights and names are gathered here, under serverMutex, and travel with
            // the task, so dispatch takes them from the sender and never looks at the connection.
            // The last field, unfiltered, is false: a command from the network is always held to
            // the armies in controlBits.
            CommandSender sender{c.controlBits, c.consoleAllowed, c.loginName_, c.addressName, false};
            // Moving from command is fine because the loop declares a new one on each pass.
            auto shared = std::make_shared<ClientCommand>(std::move(command));
            simThread().enqueue([this, connection, sender = std::move(sender), shared] {
                (void)connection;  // held until the command has run
                static const uint32_t issueZone = probe::registerZoneName("issue");
                probe::ScopedZone issueScope(issueZone);
                Sim* s = sim();  // written on "SimThread" only
                // simExists was tested on the network side when the command was queued. The sim
                // may have gone by the time the task runs, so the pointer is tested again on the
                // thread that writes it.
                if (!s) {
                    KY_LOG(Info) << sender.addressName << ": recvCmd no sim";
                    return;
                }
                clientcommands::dispatch(*s, sender, *shared);
            });
        } else {
            // With no sim, orders and console commands alike end here; only chat messages and mod
            // uploads, handled above, work without one.
            KY_LOG(Info) << c.addressName << ": recvCmd sim not created";
        }
    }
    // recv returned false, which can mean that nothing more has arrived yet or that the stream is
    // over. In the first case the handle is armed again for the next arrival; in the second the
    // connection is taken down below.
    if (!c.typedPipe->atEndOfStream() && !c.typedPipe->failed()) {
        c.recvHandle->rearm();
        return;
    }
    KY_LOG(Info) << c.addressName << ": command channel closed";
    if (c.state_ == ConnectionImpl::Connected)
        disconnect(connection);
    else
        c.reset();
}

// Takes the connection apart from the top layer to the bottom: first the handles that wait for
// events, then the command pipe and channels, then the mux and the pipes beneath it, and the
// socket last. recvCmd calls this with serverMutex held, so it must not lock that mutex itself.
void GameServerImpl::disconnect(const ky::Ref<ConnectionImpl>& connection)
{
    ConnectionImpl& c = *connection;
    c.recvHandle.reset();
    c.sendHandle.reset();
    c.typedPipe.reset();
    c.messageBuffer.reset();
    c.controlChannel.reset();
    // The history server is told while the mux still exists, and both pointers are cleared
    // together so that a second pass finds nothing left to disconnect.
    if (c.historyConnection) {
        c.historyServer->disconnect(c.historyConnection);
        c.historyConnection = nullptr;
        c.historyServer = nullptr;
    }
    c.mux.reset();
    c.throttledPipe.reset();
    c.socketPipe.reset();
    // The peer is gone and nothing reads or writes the socket again: its
    // descriptor goes now, not when the scripts close the connection (which
    // they may never do; a login of the same player brings its own socket).
    if (c.socket) {
        c.socket->close();
        c.socket = nullptr;
    }
    // Set before the driver's notice is queued. recvCmd tests this state to choose between
    // disconnect and a plain reset, so a connection already taken down is not reported to the
    // driver a second time from there.
    c.state_ = ConnectionImpl::Disconnected;
    ky::Ref<DriverHandle> driver(driverHandle);
    // The task holds a reference to the connection, which keeps the object alive until the driver
    // has heard of its end, even if others let go of it sooner.
    mainQueue().enqueue([driver, connection] {
        if (GameServer::Driver* d = driver->get())
            d->onClientDisconnected(connection.get());
    });
}

void GameServerImpl::IssueMove(const UnitOrderMessage& move, const CommandSender* from)
{
    if (Sim* s = sim())
        clientcommands::issueMove(*s, from ? *from : CommandSender{{}, false, {}, {}, true}, move);
}

// Follows the same rules as IssueMove: a null from lifts the army filter, and a missing sim makes
// the call do nothing.
void GameServerImpl::IssuePatrol(const UnitOrderMessage& patrol, const CommandSender* from)
{
    if (Sim* s = sim())
        clientcommands::issuePatrol(*s, from ? *from : CommandSender{{}, false, {}, {}, true}, patrol);
}

// A null from lifts the army filter here too, but the delay is still checked and must be finite
// and not negative.
void GameServerImpl::IssueSelfDestruct(const SelfDestructMessage& selfDestruct, const CommandSender* from)
{
    if (Sim* s = sim())
        clientcommands::issueSelfDestruct(*s, from ? *from : CommandSender{{}, false, {}, {}, true}, selfDestruct);
}

namespace clientcommands {
namespace {

// Tells whether the sender may command the army with this index. The bits lie in 32-bit words:
// army 37 is in word 37 >> 5 = 1, at bit 37 & 31 = 5.
bool controls(const CommandSender& sender, int64_t armyIndex)
{
    if (sender.unfiltered)
        return true;
    // Callers pass -1 for "no army", which only an unfiltered sender gets past. The upper bound
    // keeps the cast below from changing the value.
    if (armyIndex < 0 || armyIndex > INT32_MAX)
        return false;
    int32_t i = int32_t(armyIndex);
    int32_t word = i >> 5;
    // An army beyond the stored words is not controlled. With a single word, armies 0 to 31 can be
    // tested, and army 32 would need word 1, so the answer is false.
    if (word >= sender.controlBits.wordCount())
        return false;
    return (sender.controlBits.words()[word] >> (i & 31)) & 1u;
}

bool finite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Checks the numbers of a target: position and orientation for every kind, then the extra geometry
// of those kinds that carry some. One NaN or infinity makes the whole target unfit, and callers
// then refuse the command instead of mending it.
bool finite(const TargetMessage& t)
{
    if (!finite(t.position) || !std::isfinite(t.orientation.x) || !std::isfinite(t.orientation.y) ||
        !std::isfinite(t.orientation.z) || !std::isfinite(t.orientation.w))
        return false;
    // The numbers given to std::get are positions in the variant and must match the kind named in
    // the case. Reordering the alternatives means changing these too.
    switch (t.data.kind()) {
    case TargetType::Sphere:
        return std::isfinite(std::get<2>(t.data.value));
    case TargetType::Rect:
        return finite(std::get<3>(t.data.value));
    case TargetType::Line:
        return finite(std::get<4>(t.data.value));
    case TargetType::MultiPos:
        // Each point is tested, and an empty list passes.
        for (const auto& p : std::get<5>(t.data.value))
            if (!finite(p))
                return false;
        return true;
    // These kinds have no further geometry tested here; the position and orientation checked above
    // decide.
    default:
        return true;
    }
}

// Logs and refuses a value no client can mean.
bool refuse(const CommandSender& sender, const char* commandName, const char* why)
{
    // Only writes the log line; the caller has to return or break by itself. The login name is
    // escaped because the client's text would otherwise go into the log as it is.
    KY_LOG_FLOOD(Info) << sender.addressName << ": refused " << commandName << " command from "
                       << ky::escaped(sender.loginName) << ": " << why;
    return false;
}

// Looks up units in ascending id order, because that is how a std::set is walked. Ids with no live
// unit are skipped, so the result may be shorter than the input or empty.
std::vector<SimUnit*> liveUnits(SimWorld& world, const std::set<uint32_t>& ids)
{
    std::vector<SimUnit*> units;
    for (uint32_t id : ids)
        if (SimUnit* u = world.getLiveUnit(id))
            units.push_back(u);
    return units;
}

// Turns the ids of a message into units the sender may command. The filter drops dead units, units
// of other armies and repeats; the order of the message is lost. Ids 9, 4, 9, if live and
// controlled, give units 4 and 9.
std::vector<SimUnit*> controlledUnits(Sim& sim, const CommandSender& sender, const std::vector<uint32_t>& ids,
                                      const char* commandName)
{
    return liveUnits(sim.world(), filterControlledUnits(sim, sender, ids, commandName));
}

// False for a unit without a spec, so callers need no null test of their own.
bool allows(const SimUnit* unit, OrderKind kind) { return unit->spec() && OrderHandler::maskAllows(*unit->spec(), kind); }

// Shared path for orders that differ only in their kind. The target is checked before any unit is
// looked up, so a bad one refuses the order for the whole selection, and an empty selection issues
// nothing.
void targetOrder(Sim& sim, const CommandSender& sender, OrderKind kind, const UnitOrderMessage& m, const char* name)
{
    if (!finite(m.target)) {
        refuse(sender, name, "target not finite");
        return;
    }
    std::vector<SimUnit*> units = controlledUnits(sim, sender, m.entities, name);
    if (!units.empty())
        sim.world().issueTargetOrder(kind, units, m.target, m.append);
}

// The counterpart of targetOrder for messages that carry a planet and a point. The values come one
// by one because the messages store them differently: IssueSpecialMove has them inside its target,
// the others as planet and location.
void positionOrder(Sim& sim, const CommandSender& sender, OrderKind kind, uint32_t planet,
                   const ky::Vec3<float>& position, bool append, const std::vector<uint32_t>& ids, const char* name)
{
    if (!finite(position)) {
        refuse(sender, name, "position not finite");
        return;
    }
    std::vector<SimUnit*> units = controlledUnits(sim, sender, ids, name);
    if (!units.empty())
        sim.world().issuePositionOrder(kind, units, planet, position, append);
}

// The index of the army holding the planet's thrust (weapon), or -1.
int64_t thrustArmy(SimWorld& world, uint32_t planetId)
{
    // Planet id 0xFFFFFFFF counts as no planet and is never looked up. It gives -1, as do an
    // unknown planet and one without a resolver.
    SimPlanet* planet = planetId == 0xFFFFFFFFu ? nullptr : world.getPlanet(planetId);
    const OrbitalThrustResolver* resolver = planet ? planet->thrustResolver() : nullptr;
    if (!resolver || resolver->activeArmy() == OrbitalThrustResolver::kNoArmy)
        return -1;
    // What activeArmy returns is the argument for getArmy, not the index that controls tests, so
    // the army is fetched and asked for its index.
    SimArmy* army = world.getArmy(uint32_t(resolver->activeArmy()));
    return army ? int64_t(army->index()) : -1;
}

// Kept apart from thrustArmy because a planet's weapon and its thrust are tracked separately, and
// so may be held by different armies.
int64_t weaponArmy(SimWorld& world, uint32_t planetId)
{
    SimPlanet* planet = planetId == 0xFFFFFFFFu ? nullptr : world.getPlanet(planetId);
    SimArmy* army = planet ? planet->weaponControl.controllingArmy() : nullptr;
    return army ? int64_t(army->index()) : -1;
}

template <class Stance, class Apply>
void setStance(Sim& sim, const CommandSender& sender, const char* name, Stance stance,
               const std::vector<uint32_t>& ids, Apply apply)
{
    // The stance is compared as a plain integer because an enum variable can hold a value that
    // none of its names has. The last entry is included: if last were 2, then 0, 1 and 2 would
    // pass while -1 and 3 would be refused for the whole selection.
    int32_t value = int32_t(stance);
    if (value < 0 || value > int32_t(trelproto::EnumTable<Stance>::last)) {
        refuse(sender, name, "stance out of range");
        return;
    }
    // apply runs once for each unit that passes the filter, and decides for itself whether the
    // unit takes the stance.
    for (SimUnit* u : controlledUnits(sim, sender, ids, name))
        apply(u);
}

void linkTeleporters(Sim& sim, const CommandSender& sender, const LinkTeleportersMessage& m)
{
    // Each unit is tested alone, so a sender who controls several armies may link teleporters of
    // two of them. If only one of the two passes, nothing is linked.
    std::set<uint32_t> ids =
        filterControlledUnits(sim, sender, {m.teleporter_a, m.teleporter_b}, "IssueLinkTeleporters");
    if (ids.size() != 2)
        return;  // the same unit twice, or one not the sender's
    // Fetched by the message's fields and not from the set, so a and b keep the order in which the
    // client named them. A unit that is no teleporter has a null teleporter(), and the link is
    // then dropped without a log line.
    SimUnit* a = sim.world().getLiveUnit(m.teleporter_a);
    SimUnit* b = sim.world().getLiveUnit(m.teleporter_b);
    if (!a || !b || !a->teleporter() || !b->teleporter())
        return;
    Teleporter::link(a->teleporter(), b->teleporter());
}

// The right to use the console is the only test: control of armies plays no part, and being
// unfiltered does not grant it.
void runConsoleCommand(const CommandSender& sender, const ConsoleCommandMessage& m)
{
    if (!sender.consoleAllowed) {
        KY_LOG_FLOOD(Info) << "Disallowing console command from " << ky::escaped(sender.loginName) << " ["
                           << sender.addressName << "]";
        return;
    }
    // The registry logs unknown names and handlers that return false.
    vorl::ConsoleRegistry::instance().runCommand(m.name, m.args);
}

// dispatch calls this before it checks anything, so such a line says that a command arrived, not
// that it was carried out.
void log(const CommandSender& sender, const char* text) { KY_LOG(Info) << sender.addressName << ": recvCmd " << text; }

}  // namespace

// Decides which of the named units a command may touch. The result is a set, so an id named twice
// counts once, and the ids come out in ascending order.
std::set<uint32_t> filterControlledUnits(Sim& sim, const CommandSender& sender, const std::vector<uint32_t>& ids,
                                         const char* commandName)
{
    std::set<uint32_t> kept;
    for (uint32_t id : ids) {
        SimUnit* unit = sim.world().getLiveUnit(id);
        // Passed over without a log line, since a unit can die while the command is on its way.
        if (!unit)
            continue;
        SimArmy* army = unit->army();
        // A unit without an army gets -1, which controls refuses for any sender but an unfiltered
        // one.
        int64_t index = army ? int64_t(army->index()) : -1;
        if (!controls(sender, index)) {
            KY_LOG_FLOOD(Info) << "Filtering unit id " << id << " (army " << index << ":"
                               << ky::escaped(army ? army->armyHistory().name : std::string()) << ") from "
                               << commandName << " command issued by " << ky::escaped(sender.loginName) << " ["
                               << sender.addressName << "]";
            continue;
        }
        kept.insert(id);
    }
    return kept;
}

// Does not go through targetOrder because a move also carries m.group, which issueTargetOrder is
// not given. Both dispatch and GameServerImpl::IssueMove end up here, so the checks hold for
// either route.
void issueMove(Sim& sim, const CommandSender& sender, const UnitOrderMessage& m)
{
    if (!finite(m.target)) {
        refuse(sender, "IssueMove", "target not finite");
        return;
    }
    std::vector<SimUnit*> units = controlledUnits(sim, sender, m.entities, "IssueMove");
    if (!units.empty())
        sim.world().issueMove(units, m.target, m.append, m.group);
}

// Carries m.group as issueMove does, and is likewise shared by dispatch and
// GameServerImpl::IssuePatrol.
void issuePatrol(Sim& sim, const CommandSender& sender, const UnitOrderMessage& m)
{
    if (!finite(m.target)) {
        refuse(sender, "IssuePatrol", "target not finite");
        return;
    }
    std::vector<SimUnit*> units = controlledUnits(sim, sender, m.entities, "IssuePatrol");
    if (!units.empty())
        sim.world().issuePatrol(units, m.target, m.append, m.group);
}

void issueSelfDestruct(Sim& sim, const CommandSender& sender, const SelfDestructMessage& m)
{
    // isfinite is needed beside the sign test, because NaN < 0 is false and a NaN would pass. A
    // delay of 0 is accepted.
    if (!std::isfinite(m.wait_time) || m.wait_time < 0) {
        refuse(sender, "IssueSelfDestruct", "delay not a finite number of seconds");
        return;
    }
    for (SimUnit* u : controlledUnits(sim, sender, m.entities, "IssueSelfDestruct"))
        sim.world().issueSelfDestruct(u, m.wait_time);
}

// Carries out one client command against the sim, then credits it to an army. recvCmd queues this
// on "SimThread" with the sender it gathered, so the rights used are those the client had when the
// command was received.
void dispatch(Sim& sim, const CommandSender& sender, const ClientCommand& command)
{
    // One command of a peer's, however many ids it names, writes at most ten
    // lines of each refusal and their count.
    ky::LogFloodScope flood;
    SimWorld& world = sim.world();
    const auto& v = command.value;
    // A case is left with break, even after a refusal, because the count after the switch must
    // still be reached; a return would skip it.
    switch (command.index()) {
    case ClientCommand::IssueMove:
        log(sender, "move");
        issueMove(sim, sender, std::get<ClientCommand::IssueMove>(v));
        break;
    case ClientCommand::IssueSpecialMove: {
        log(sender, "specialMove");
        // Only the planet and position of the target are passed on, so only the position is
        // checked for finite values, not the orientation.
        const auto& m = std::get<ClientCommand::IssueSpecialMove>(v);
        positionOrder(sim, sender, OrderKind::SpecialMove, m.target.planetId, m.target.position, m.append, m.entities,
                      "IssueSpecialMove");
        break;
    }
    case ClientCommand::IssueBuild: {
        log(sender, "build");
        const auto& m = std::get<ClientCommand::IssueBuild>(v);
        if (!finite(m.target)) {
            refuse(sender, "IssueBuild", "target not finite");
            break;
        }
        std::vector<SimUnit*> units = controlledUnits(sim, sender, m.entities, "IssueBuild");
        if (!units.empty())
            world.issueBuild(units, m.what, m.target, m.append);
        break;
    }
    case ClientCommand::IssueFactoryBuild: {
        log(sender, "factoryBuild");
        const auto& m = std::get<ClientCommand::IssueFactoryBuild>(v);
        // A negative count takes queued builds off again.
        if (m.count == 0 || m.count > kMaxFactoryBuildCount || m.count < -kMaxFactoryBuildCount) {
            // Both limits are allowed: kMaxFactoryBuildCount and its negative pass, one step
            // beyond either is refused, and so is 0, which would change nothing.
            refuse(sender, "IssueFactoryBuild", "count out of range");
            break;
        }
        // The sim's own issue calls take ids where the world's take unit pointers, so the filtered
        // set is passed on without a further lookup.
        std::set<uint32_t> ids = filterControlledUnits(sim, sender, m.factories, "IssueFactoryBuild");
        if (!ids.empty())
            sim.issueFactoryBuild(ids, m.what, m.priority, m.count);
        break;
    }
    case ClientCommand::IssueAttack: {
        log(sender, "attack");
        const auto& m = std::get<ClientCommand::IssueAttack>(v);
        if (!finite(m.target)) {
            refuse(sender, "IssueAttack", "target not finite");
            break;
        }
        // The filtered set replaces m.entities from here on. Passing the message's own list would
        // let the order reach units of other armies.
        std::set<uint32_t> ids = filterControlledUnits(sim, sender, m.entities, "IssueAttack");
        if (!ids.empty())
            sim.issueAttack(ids, m.target, m.append);
        break;
    }
    case ClientCommand::IssueAttackGround: {
        log(sender, "attackGround");
        const auto& m = std::get<ClientCommand::IssueAttackGround>(v);
        // This message has a bare point and a planet id instead of a target, so the vector form of
        // finite applies.
        if (!finite(m.location)) {
            refuse(sender, "IssueAttackGround", "position not finite");
            break;
        }
        std::set<uint32_t> ids = filterControlledUnits(sim, sender, m.entities, "IssueAttackGround");
        if (!ids.empty())
            sim.issueAttackGround(ids, m.planet, m.location, m.append);
        break;
    }
    case ClientCommand::IssueReclaim: {
        log(sender, "reclaim");
        const auto& m = std::get<ClientCommand::IssueReclaim>(v);
        if (!finite(m.target)) {
            refuse(sender, "IssueReclaim", "target not finite");
            break;
        }
        // The target itself is not held to the sender's armies; only the units that are to do the
        // work are filtered.
        std::set<uint32_t> ids = filterControlledUnits(sim, sender, m.entities, "IssueReclaim");
        if (!ids.empty())
            sim.issueReclaim(ids, m.target, m.append);
        break;
    }
    case ClientCommand::IssueRepair: {
        log(sender, "repair");
        const auto& m = std::get<ClientCommand::IssueRepair>(v);
        if (!finite(m.target)) {
            refuse(sender, "IssueRepair", "target not finite");
            break;
        }
        std::set<uint32_t> ids = filterControlledUnits(sim, sender, m.entities, "IssueRepair");
        if (!ids.empty())
            sim.issueRepair(ids, m.target, m.append);
        break;
    }
    case ClientCommand::IssueAssist: {
        log(sender, "assist");
        const auto& m = std::get<ClientCommand::IssueAssist>(v);
        if (!finite(m.target)) {
            refuse(sender, "IssueAssist", "target not finite");
            break;
        }
        // Units that cannot assist are left out and the others still get the order. In a selection
        // of three with one unable to assist, two are sent; if none can, nothing is issued.
        std::vector<SimUnit*> units;
        for (SimUnit* u : controlledUnits(sim, sender, m.entities, "IssueAssist"))
            if (allows(u, OrderKind::Assist))
                units.push_back(u);
        if (!units.empty())
            world.issueTargetOrder(OrderKind::Assist, units, m.target, m.append);
        break;
    }
    case ClientCommand::IssuePing: {
        log(sender, "ping");
        // A ping belongs to an army and names no units, so the army index itself is tested against
        // the sender's control bits in place of the unit filter.
        const auto& m = std::get<ClientCommand::IssuePing>(v);
        // The index is unsigned on the wire; spectators send 0xFFFFFFFF and
        // control no army, so anything past a signed index is nobody's.
        if (m.index > uint32_t(INT32_MAX) || !controls(sender, int64_t(m.index)))
            break;
        if (!finite(m.location)) {
            refuse(sender, "IssuePing", "position not finite");
            break;
        }
        // The cast keeps the value: indices above INT32_MAX were turned away above, even for an
        // unfiltered sender.
        world.issuePing(int32_t(m.index), m.planet, m.location);
        break;
    }
    case ClientCommand::IssueStop: {
        log(sender, "stop");
        const auto& m = std::get<ClientCommand::IssueStop>(v);
        // Nothing but the ids comes from the client here, so the filter is the only check needed.
        for (SimUnit* u : controlledUnits(sim, sender, m.entities, "IssueStop"))
            u->stop();
        break;
    }
    case ClientCommand::IssuePatrol:
        log(sender, "patrol");
        issuePatrol(sim, sender, std::get<ClientCommand::IssuePatrol>(v));
        break;
    case ClientCommand::IssueUse:
        log(sender, "use");
        targetOrder(sim, sender, OrderKind::Use, std::get<ClientCommand::IssueUse>(v), "IssueUse");
        break;
    case ClientCommand::IssueUnload:
        log(sender, "unload");
        targetOrder(sim, sender, OrderKind::Unload, std::get<ClientCommand::IssueUnload>(v), "IssueUnload");
        break;
    case ClientCommand::IssueLoad:
        log(sender, "load");
        targetOrder(sim, sender, OrderKind::Load, std::get<ClientCommand::IssueLoad>(v), "IssueLoad");
        break;
    case ClientCommand::IssuePlanetMove: {
        log(sender, "planetMMove");
        // The sim has no planet moves to carry this out yet; the request is
        // recorded with its values.
        const auto& m = std::get<ClientCommand::IssuePlanetMove>(v);
        KY_LOG(Info) << sender.addressName << ": recvCmd planet move " << m.moving_planet << " to "
                     << m.target_planet << " radius " << m.radius;
        break;
    }
    case ClientCommand::IssuePlanetAttack: {
        log(sender, "planetAttack");
        const auto& m = std::get<ClientCommand::IssuePlanetAttack>(v);
        // Whoever holds the planet's thrust decides who may send it. The test army >= 0 is not
        // covered by controls, which says yes to an unfiltered sender even for -1. The order is
        // issued in the name of the holding army, which need not be the sender's lowest.
        int64_t army = thrustArmy(world, m.moving_planet);
        if (army >= 0 && controls(sender, army) && world.getPlanet(m.target_planet))
            world.issuePlanetAttack(int32_t(army), m.moving_planet, m.target_planet);
        break;
    }
    case ClientCommand::IssuePlanetFireWeapon: {
        log(sender, "planetFireWeapon");
        const auto& m = std::get<ClientCommand::IssuePlanetFireWeapon>(v);
        // Firing depends on who controls the planet's weapon, not its thrust, so weaponArmy is
        // asked here.
        int64_t army = weaponArmy(world, m.source_planet);
        if (army >= 0 && controls(sender, army) && world.getPlanet(m.target_planet))
            world.issuePlanetFireWeapon(int32_t(army), m.source_planet, m.target_planet);
        break;
    }
    case ClientCommand::IssuePlanetCancelMove: {
        log(sender, "planetCancelMove");
        const auto& m = std::get<ClientCommand::IssuePlanetCancelMove>(v);
        // Cancelling needs the same hold on the thrust as starting the move, so an army that has
        // lost it can no longer cancel.
        int64_t army = thrustArmy(world, m.planet);
        if (army >= 0 && controls(sender, army))
            world.issuePlanetCancelMove(int32_t(army), m.planet);
        break;
    }
    case ClientCommand::IssuePlanetCancelFireWeapon: {
        log(sender, "planetCancelFireWeapon");
        const auto& m = std::get<ClientCommand::IssuePlanetCancelFireWeapon>(v);
        // Again the weapon's holder is asked, matching the check made when firing.
        int64_t army = weaponArmy(world, m.planet);
        if (army >= 0 && controls(sender, army))
            world.issuePlanetCancelFireWeapon(int32_t(army), m.planet);
        break;
    }
    case ClientCommand::IssueSelfDestruct:
        log(sender, "selfDestruct");
        issueSelfDestruct(sim, sender, std::get<ClientCommand::IssueSelfDestruct>(v));
        break;
    case ClientCommand::SetMovementStance: {
        log(sender, "setMovementStance");
        const auto& m = std::get<ClientCommand::SetMovementStance>(v);
        // A unit that cannot move keeps the stance it had, while the rest of the selection
        // changes.
        setStance(sim, sender, "SetMovementStance", m.stance, m.entities, [&](SimUnit* u) {
            if (allows(u, OrderKind::Move))
                u->movementStance = m.stance;
        });
        break;
    }
    case ClientCommand::SetWeaponStance: {
        log(sender, "setWeaponStance");
        const auto& m = std::get<ClientCommand::SetWeaponStance>(v);
        setStance(sim, sender, "SetWeaponStance", m.stance, m.entities, [&](SimUnit* u) {
            if (!allows(u, OrderKind::Attack))
                return;
            u->weaponStance = m.stance;
            // Targets a unit already has are cleared on the change to HoldFire; the new stance
            // value alone would leave them in place.
            if (m.stance == WeaponStance::HoldFire)
                u->clearWeaponTargets();
        });
        break;
    }
    case ClientCommand::SetEnergyStance: {
        log(sender, "setEnergyStance");
        const auto& m = std::get<ClientCommand::SetEnergyStance>(v);
        setStance(sim, sender, "SetEnergyStance", m.stance, m.entities, [&](SimUnit* u) {
            const UnitSpec* spec = u->spec();
            // Build, FactoryBuild, Reclaim or Repair.
            constexpr uint32_t kWorkerOrders = 0x198;
            // A unit qualifies by using energy or metal, or by having any one of the four bits in
            // 0x198 (0x100 + 0x80 + 0x10 + 0x08). With no consumption, caps of 0x10 are enough,
            // while caps of 0x40 are not.
            if (spec && (spec->consumption.energy != 0 || spec->consumption.metal != 0 ||
                         (spec->command_caps & kWorkerOrders) != 0))
                u->setEnergyStance(m.stance);
        });
        break;
    }
    case ClientCommand::SetBuildStance: {
        log(sender, "setBuildStance");
        const auto& m = std::get<ClientCommand::SetBuildStance>(v);
        // No order kind is required here: any unit that passes the filter takes the stance.
        setStance(sim, sender, "SetBuildStance", m.stance, m.entities, [&](SimUnit* u) { u->buildStance = m.stance; });
        break;
    }
    case ClientCommand::ConsoleCommand:
        log(sender, "consoleCommand");
        // Runs on the thread that called dispatch, so for a client's command the handler executes
        // on "SimThread".
        runConsoleCommand(sender, std::get<ClientCommand::ConsoleCommand>(v));
        break;
    case ClientCommand::IssueLinkTeleporters:
        log(sender, "linkTeleporter");
        linkTeleporters(sim, sender, std::get<ClientCommand::IssueLinkTeleporters>(v));
        break;
    case ClientCommand::IssueFireSecondaryWeapon: {
        log(sender, "fireSecondaryWeapon");
        const auto& m = std::get<ClientCommand::IssueFireSecondaryWeapon>(v);
        // The kind passed here is what sets this apart from the other position orders; the check
        // and the filter are those of positionOrder.
        positionOrder(sim, sender, OrderKind::FireSecondaryWeapon, m.planet, m.location, m.append, m.entities,
                      "IssueFireSecondaryWeapon");
        break;
    }
    case ClientCommand::IssueMassTeleport: {
        log(sender, "massTeleport");
        const auto& m = std::get<ClientCommand::IssueMassTeleport>(v);
        positionOrder(sim, sender, OrderKind::MassTeleport, m.planet, m.location, m.append, m.entities,
                      "IssueMassTeleport");
        break;
    }
    default:
        break;  // "invalid": counts, nothing more
    }
    // An unfiltered sender's rights do not come from its control bits, so there is no army to
    // credit.
    if (sender.unfiltered)
        return;
    // The search starts after -1 so that bit 0 is included. Only the lowest army gets the credit:
    // a sender with bits 2 and 5 adds one to armies[2], even when the units ordered belong to army
    // 5. A spectator has no bit set and adds nothing, and the size test keeps a bit beyond the
    // existing armies from indexing past the end.
    int32_t lowest = sender.controlBits.nextSetBit(-1);
    if (lowest >= 0 && size_t(lowest) < world.armies.size())
        world.armies[size_t(lowest)]->commandsGiven += 1;
}

}  // namespace clientcommands
