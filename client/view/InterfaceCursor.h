// client::InterfaceCursor: the pointer's image over the 3D views, chosen
// every frame from the viewer (player or spectator), the command mode, what
// the selection can do and what lies under the pointer, then set on the
// game's cursor: seventeen named images, each interned once per cursor
// object, and the cursor's default. While the pointer is over the HTML
// interface the default is set whatever was chosen.
//
// Threads: the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "client/ui/ClientCursor.h"

namespace client {

class ClientEntity;
class ClientPlanet;
class ClientUnit;
class ClientWorld;
class ClientWorldSelection;

// What the cursor asks of the selection: the union of the command
// capabilities (OrderKind bits) of its commandable units, whether one of
// them is not orbital, whether all are transporters, and the first of them.
struct CursorSelection {
    bool empty = true;
    uint32_t caps = 0;
    bool hasNonOrbital = false;
    bool allTransporters = false;
    const ClientUnit* first = nullptr;

    bool can(int32_t orderKind) const { return (caps >> uint32_t(orderKind)) & 1; }
    // From the world selection's last refresh (its summary and first live
    // unit).
    static CursorSelection of(const ClientWorldSelection& selection);
};

// One frame's choice.
struct CursorInputs {
    bool spectator = true;
    int32_t commandMode = 0;
    bool timeControl = false;
    bool placingStructure = false;
    const ClientWorld* world = nullptr;
    // The holodeck's camera focus and the entity under the pointer.
    const ClientPlanet* focusPlanet = nullptr;
    ClientEntity* hover = nullptr;
    int32_t playerArmyId = -1;  // entity id
    CursorSelection selection;
};

class InterfaceCursor {
public:
    // The named images, in the order of kNames.
    enum Image : int32_t {
        Default = -1,
        Move,
        Patrol,
        Attack,
        Assist,
        Repair,
        Reclaim,
        Capture,
        MoveSpecial,
        Unload,
        Load,
        Use,
        LinkGate,
        AttackSpecial,
        Ping,
        MassTeleport,
        HoverFriendly,
        HoverEnemy,
        kImageCount,
    };
    static constexpr std::array<std::string_view, kImageCount> kNames = {
        "icons_command_move",         "icons_command_patrol",  "icons_command_attack",  "icons_command_assist",
        "icons_command_repair",       "icons_command_reclaim", "icons_command_capture", "icons_command_move_special",
        "icons_command_unload",       "icons_command_load",    "icons_command_use",     "icons_command_link_gate",
        "icons_command_attack_special", "icons_command_ping",  "icons_command_mass_teleport", "hover_friendly",
        "hover_enemy",
    };

    // The image for the frame (first match of the command, hover and
    // selection rules).
    static Image choose(const CursorInputs& in);
    // The cursor of a command mode (1 move ... 18 mass teleport); the
    // default for none and any other.
    static Image forCommandMode(int32_t mode);

    // Sets the chosen image (the default when `forceDefault`) on the cursor;
    // nothing without one.
    void apply(ClientCursor* cursor, Image image, bool forceDefault);
    Image applied() const { return last; }

private:
    ClientCursor* interned = nullptr;  // the cursor the handles are of
    std::array<const ClientCursor::Name*, kImageCount> handles{};
    Image last = Default;
};

// The game's cursor, for the interface's frame: set by the client game
// when it makes and destroys it (one per process).
void setInterfaceCursor(ClientCursor* cursor);
ClientCursor* getInterfaceCursor();

}  // namespace client
