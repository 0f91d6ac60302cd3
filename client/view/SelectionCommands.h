// client::SelectionCommands: the selection commands of the player's
// interface that look through the focused holodeck's camera: every combat
// unit, fabber, idle fabber, factory or idle factory on screen, and the
// units on screen that pass a type filter, with a selection mode. Each
// empties the selection (or keeps it in front, "add"), fills it, refreshes
// it (dead units and ids the world no longer holds drop out) and plays the
// engineer cue when it selected fabbers.
//
// "On screen": the live units with a spec inside the frustum of the
// camera's whole viewport, of the player army unless spectating, that may
// be selected now. A unit's types are its spec's; "combat" is Mobile and
// Offense and never Commander; an idle fabber has no orders, an idle
// factory an empty build queue.
//
// Type filters (required R, excluded E): a unit stays when it holds every
// type of R and, when E is given, not every type of E; inverted, when it
// lacks one of R and, when E is given, holds every type of E. An empty R
// filters nothing.
//
// The selection is the interface's client::ClientWorldSelection, pointed at
// the holodeck's view's world for each command; its refresh also keeps
// only the mobile units of a mixed selection.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "specs/UnitType.h"

namespace vorl {
class AudioWrapper;
}

namespace client {

class Camera;
class ClientInterface;
class ClientUnit;
class ClientView;

class SelectionCommands {
public:
    static constexpr const char* kEngineerCue = "/SE/UI/UI_Unit_Select_engineer";

    enum class OnScreen : int32_t {
        Combat,
        LandCombat,
        AirCombat,
        NavalCombat,
        Fabbers,
        IdleFabber,
        Factories,
        IdleFactories,
    };

    // What one command works with: the focused holodeck's camera and view
    // (null without one), the game's audio back end.
    struct Scope {
        ClientInterface& interface;
        ClientView* view = nullptr;
        const Camera* camera = nullptr;
        vorl::AudioWrapper* audio = nullptr;
    };

    // The bindings "select.allCombatUnitsOnScreen" ... "select.idleFabber",
    // "select.unitsOnScreenWithTypeFilter" (required and excluded as arrays
    // of type names or their JSON text, then the mode) and the two idle
    // ones on screen with a type filter (a filter number first); none for
    // any other name. Without a holodeck each logs its operation's name and
    // " no holodeck" and changes nothing.
    static std::optional<ky::Json> callBinding(const std::string& name, const ky::Json& args, Scope scope);
    static bool isBinding(const std::string& name);

    static void selectOnScreen(OnScreen kind, Scope scope);
    // "select.idleFabbersOnScreenWithTypeFilter" and
    // "select.idleFactoriesOnScreenWithTypeFilter" (the filter, required,
    // excluded, mode): the units on screen among the watch list's idle
    // fabbers (or factories) of the filter, a planet id as the
    // "idle_unit_counts" message keys them; none for a filter the watch
    // list has no entry for. Then the type filter and the mode as above.
    static void selectIdleOnScreenWithTypeFilter(bool fabbers, int32_t filter, const UnitTypeSet& required,
                                                 const UnitTypeSet& excluded, int32_t mode, Scope scope);
    // `mode` a selection mode other than cancel (refused before, logged).
    static void selectUnitsOnScreenWithTypeFilter(const UnitTypeSet& required, const UnitTypeSet& excluded,
                                                  int32_t mode, Scope scope);
    static void filterSelectionByType(const UnitTypeSet& required, const UnitTypeSet& excluded, bool invert,
                                      Scope scope);
    // The previous ids in their order (repeats kept), then every current id
    // not among them, in order.
    static std::vector<int32_t> mergeSelection(const std::vector<int32_t>& previous,
                                               const std::vector<int32_t>& current);
    // The world selection's refresh over the view's world (every id drops
    // out without one).
    static void refreshSelection(Scope scope);
    // The units on screen (see above), in the world's unit list order.
    static void forEachSelectableUnitOnScreen(Scope scope, const std::function<void(ClientUnit&)>& visit);
};

}  // namespace client
