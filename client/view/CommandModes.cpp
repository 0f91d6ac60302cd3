/*
 * Turns the names that UI bindings pass in into numbers through string tables, then keeps the
 * number as the current command mode or sends it to the server as a stance for the selected
 * entities. callBinding is the entry for the UI: it checks argument types and hands over to
 * setCommandMode or setOrderState. A stance goes on through the handler of its kind to sendStance,
 * which builds the message and sends it on the view's connection. The tables must be filled before
 * any lookup, which the constructor sees to. The command mode is the one value that changes
 * between calls.
 */
#include "client/view/CommandModes.h"

#include "client/audio/AudioWrapper.h"
#include "client/camera/MainThread.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/net/ConnectionToServer.h"
#include "client/view/SelectionCommands.h"
#include "ky/Log.h"
#include "trelproto/records/ClientCommand.h"

namespace client {
namespace {

// Matches the exact spelling, case included. A missing name gives nullopt rather than 0, because 0
// is a real entry in the stance tables ("fire at will", "consume").
std::optional<int32_t> commandTableLookup(const std::map<std::string, int32_t>& table, const std::string& name)
{
    auto it = table.find(name);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

std::vector<uint32_t> selectedEntityIds(const ClientInterface& interface)
{
    std::vector<uint32_t> ids;
    ids.reserve(interface.selection.size());
    // Negative ids are dropped before the cast, since -1 would become 4294967295 in the unsigned
    // list. The result can therefore be shorter than the selection.
    for (int32_t id : interface.selection)
        if (id >= 0)
            ids.push_back(uint32_t(id));
    return ids;
}

}  // namespace

void CommandModes::fillNameTables()
{
    // "stop" has to keep the value of kStopMode, or setCommandMode would leave it set as an
    // ordinary mode. No name maps to 8 or 9, and 0 stands for no mode.
    commandNames = {{"move", 1},          {"patrol", 2},      {"attack", 3},
                    {"assist", 4},        {"repair", 5},      {"reclaim", 6},
                    {"capture", 7},       {"special_move", 10}, {"unload", 11},
                    {"load", 12},         {"use", 13},        {"link_teleporters", 14},
                    {"fire_secondary_weapon", 15}, {"ping", 16}, {"stop", 17},
                    {"mass_teleport", 18}};
    // These numbers select the case in setOrderState, so the two change together.
    stanceKinds = {{"weapon", 0}, {"movement", 1}, {"energy", 2}, {"build", 3}};
    // The numbers in this and the next three tables are cast straight to the stance enums in
    // sendStance, so they must agree with the enumerators there.
    weaponStances = {{"fire at will", 0}, {"return fire", 1}, {"hold fire", 2}};
    movementStances = {{"hold position", 0}, {"maneuver", 1}, {"roam", 2}};
    energyStances = {{"consume", 0}, {"conserve", 1}, {"auto", 2}};
    buildStances = {{"normal", 0}, {"continuous", 1}};
}

std::optional<int32_t> CommandModes::lookupWeaponStance(const std::string& name) const
{
    return commandTableLookup(weaponStances, name);
}

std::optional<int32_t> CommandModes::lookupMovementStance(const std::string& name) const
{
    return commandTableLookup(movementStances, name);
}

std::optional<int32_t> CommandModes::lookupEnergyStance(const std::string& name) const
{
    return commandTableLookup(energyStances, name);
}

std::optional<int32_t> CommandModes::lookupBuildStance(const std::string& name) const
{
    return commandTableLookup(buildStances, name);
}

void CommandModes::setCommandMode(const std::string& name, ClientInterface& interface, ClientView* view,
                                  vorl::AudioWrapper* audio)
{
    checkCameraThread();
    // Cleared first, so an empty name ends the previous mode without a lookup. An unknown name
    // also ends at 0, and nothing is logged for it.
    commandMode = 0;
    if (!name.empty())
        commandMode = commandTableLookup(commandNames, name).value_or(0);
    // Stop acts at once instead of waiting for a target: "stop" looks up 17, the cue plays even
    // with nothing selected or no view, and the mode is back at 0 before the message is built.
    if (commandMode == kStopMode) {
        if (audio)
            audio->playCue("/SE/UI/UI_Command_Stop");
        commandMode = 0;
        ConnectionToServer* connection = view ? view->getConnection() : nullptr;
        if (!interface.selection.empty() && connection) {
            EntityListMessage stop;
            stop.entities = selectedEntityIds(interface);
            ClientCommand command;
            command.set(ClientCommand::IssueStop, stop);
            connection->sendCommand(command);
        }
    }
    // The cursor follows the mode from the focused holodeck's next frame
    // (HolodeckCamera::updateCursor, with the holodeck's hover entity).
}

// Takes two lookups: the kind picks a handler here, and the value is looked up later in that
// kind's own table. For example "movement" with "roam" gives kind 1, then MovementStance(2).
void CommandModes::setOrderState(const std::string& kind, const std::string& value, ClientInterface& interface,
                                 ClientView* view)
{
    const std::optional<int32_t> k = commandTableLookup(stanceKinds, kind);
    if (!k) {
        KY_LOG(Error) << "!!! order not found.";
        return;
    }
    switch (*k) {
    case 0:
        handleWeaponStance(value, interface, view);
        break;
    case 1:
        handleMovementStance(value, interface, view);
        break;
    case 2:
        handleEnergyStance(value, interface, view);
        break;
    // Takes "build" (3). A kind added to stanceKinds without its own case would also land here and
    // be looked up among the build stances.
    default:
        handleBuildStance(value, interface, view);
        break;
    }
}

// Shared by the four handlers. The table and member must belong to the same kind, because the
// number found in the table is cast to the enum that member selects; handler only names the caller
// in the log.
void CommandModes::sendStance(const char* handler, const std::map<std::string, int32_t>& table, uint32_t member,
                              const std::string& value, ClientInterface& interface, ClientView* view)
{
    checkCameraThread();
    if (!view) {
        KY_LOG(Error) << "client::ClientInterface::" << handler << " no view";
        return;
    }
    // Looked up before the selection is tested, so a misspelled value is logged even when nothing
    // is selected.
    const std::optional<int32_t> stance = commandTableLookup(table, value);
    if (!stance) {
        KY_LOG(Error) << "client::ClientInterface::" << handler << " " << value << " not found";
        return;
    }
    ConnectionToServer* connection = view->getConnection();
    // Having nothing selected or no connection is an ordinary state, so it returns without
    // logging.
    if (interface.selection.empty() || !connection)
        return;
    ClientCommand command;
    // Each member carries its own message type, so the number is wrapped per case; the command is
    // then sent in one place below.
    switch (member) {
    case ClientCommand::SetWeaponStance: {
        WeaponStanceMessage m{WeaponStance(*stance), selectedEntityIds(interface)};
        command.set(ClientCommand::SetWeaponStance, m);
        break;
    }
    case ClientCommand::SetMovementStance: {
        MovementStanceMessage m{MovementStance(*stance), selectedEntityIds(interface)};
        command.set(ClientCommand::SetMovementStance, m);
        break;
    }
    case ClientCommand::SetEnergyStance: {
        EnergyStanceMessage m{EnergyStance(*stance), selectedEntityIds(interface)};
        command.set(ClientCommand::SetEnergyStance, m);
        break;
    }
    default: {
        BuildStanceMessage m{BuildStance(*stance), selectedEntityIds(interface)};
        command.set(ClientCommand::SetBuildStance, m);
        break;
    }
    }
    connection->sendCommand(command);
}

void CommandModes::handleWeaponStance(const std::string& value, ClientInterface& interface, ClientView* view)
{
    sendStance("handleWeaponStance", weaponStances, ClientCommand::SetWeaponStance, value, interface, view);
}

void CommandModes::handleMovementStance(const std::string& value, ClientInterface& interface, ClientView* view)
{
    sendStance("handleMovementStance", movementStances, ClientCommand::SetMovementStance, value, interface, view);
}

void CommandModes::handleEnergyStance(const std::string& value, ClientInterface& interface, ClientView* view)
{
    sendStance("handleEnergyStance", energyStances, ClientCommand::SetEnergyStance, value, interface, view);
}

void CommandModes::handleBuildStance(const std::string& value, ClientInterface& interface, ClientView* view)
{
    sendStance("handleBuildStance", buildStances, ClientCommand::SetBuildStance, value, interface, view);
}

// The outer optional says whether the name was recognised, not whether the call succeeded: a
// refused set_command_mode still returns an engaged, default Json.
std::optional<ky::Json> CommandModes::callBinding(const std::string& name, const ky::Json& args,
                                                  ClientInterface& interface, ClientView* view,
                                                  vorl::AudioWrapper* audio)
{
    if (name == "set_command_mode") {
        if (args.at(0).type() != ky::Json::TYPE_String) {
            KY_LOG(Error) << "set_command_mode: refused, the mode is not a string";
            return ky::Json();
        }
        setCommandMode(args.at(0).toString(), interface, view, audio);
        return ky::Json();
    }
    if (name == "set_order_state") {
        // Both types are checked before either is converted, so a bad value stops the call before
        // the kind is looked up.
        if (args.at(0).type() != ky::Json::TYPE_String || args.at(1).type() != ky::Json::TYPE_String) {
            KY_LOG(Error) << "set_order_state: refused, the kind and the value are not strings";
            return ky::Json();
        }
        setOrderState(args.at(0).toString(), args.at(1).toString(), interface, view);
        return ky::Json();
    }
    // The focused holodeck answers the selection commands on screen; they
    // reach here only without one.
    if (SelectionCommands::isBinding(name))
        return SelectionCommands::callBinding(name, args, {interface, nullptr, nullptr, audio});
    // Neither a mode, a stance nor a selection binding, so the caller can tell the name was not
    // handled here.
    return std::nullopt;
}

}  // namespace client
