// client::CommandModes: the command and stance vocabulary of the player's
// interface: the name tables, the command mode the UI sets
// ("set_command_mode"), the stop command and the stance commands sent for
// the selection ("set_order_state"), and their cues. The client
// interface owns one per game state; commands go to the server of the view
// given with each call (the focused holodeck's), none without one.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "client/view/InterfaceCursor.h"
#include "ky/Json.h"

namespace vorl {
class AudioWrapper;
}

namespace client {

class ClientInterface;
class ClientView;

class CommandModes {
public:
    static constexpr int32_t kStopMode = 17;  // never stays set: it sends a stop

    CommandModes() { fillNameTables(); }

    // The UI bindings "set_command_mode" (a name) and "set_order_state" (a
    // stance kind and a stance name); none for any other name.
    std::optional<ky::Json> callBinding(const std::string& name, const ky::Json& args, ClientInterface& interface,
                                        ClientView* view, vorl::AudioWrapper* audio);

    // Mode 0 for an empty or unknown name. "stop" plays its cue and sends
    // "issue_stop" for a non-empty selection, then leaves mode 0.
    void setCommandMode(const std::string& name, ClientInterface& interface, ClientView* view,
                        vorl::AudioWrapper* audio);
    // A kind that is no stance kind sends nothing ("!!! order not found.").
    void setOrderState(const std::string& kind, const std::string& value, ClientInterface& interface,
                       ClientView* view);
    void handleWeaponStance(const std::string& value, ClientInterface& interface, ClientView* view);
    void handleMovementStance(const std::string& value, ClientInterface& interface, ClientView* view);
    void handleEnergyStance(const std::string& value, ClientInterface& interface, ClientView* view);
    void handleBuildStance(const std::string& value, ClientInterface& interface, ClientView* view);

    std::optional<int32_t> lookupWeaponStance(const std::string& name) const;
    std::optional<int32_t> lookupMovementStance(const std::string& name) const;
    std::optional<int32_t> lookupEnergyStance(const std::string& name) const;
    std::optional<int32_t> lookupBuildStance(const std::string& name) const;

    int32_t getCommandMode() const { return commandMode; }
    // The pointer's image, chosen each frame by the focused holodeck
    // (HolodeckCamera::updateInterface).
    InterfaceCursor cursor;

    std::map<std::string, int32_t> commandNames;
    std::map<std::string, int32_t> stanceKinds;
    std::map<std::string, int32_t> weaponStances;
    std::map<std::string, int32_t> movementStances;
    std::map<std::string, int32_t> energyStances;
    std::map<std::string, int32_t> buildStances;

private:
    void fillNameTables();
    void sendStance(const char* handler, const std::map<std::string, int32_t>& table, uint32_t member,
                    const std::string& value, ClientInterface& interface, ClientView* view);

    int32_t commandMode = 0;
};

}  // namespace client
