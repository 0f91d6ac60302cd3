// client::ClientInterface: the player's side of the game views, as far as the
// client worlds and the game's bindings use it so far: which army the player
// controls (-1: spectating), the armies' ids by army index, the selected
// units, the control groups, the landing state and the view flags the
// client worlds' camera step hands every entity. Input, the cursor, vision
// and control flags come with the client views' interface.
//
// Threads: the main thread; the client worlds read it on the thread that
// runs the views while the main thread waits for that step.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/holodeck/ClientWorldSelection.h"
#include "client/ui/DisplaySettings.h"
#include "client/view/CameraAnchors.h"
#include "client/view/CommandModes.h"
#include "client/view/InterfaceArmies.h"
#include "client/view/InterfaceInput.h"
#include "ky/Vec.h"

namespace client {

// What the entities' camera updates are told of the view, refreshed by
// client::Client's camera step each frame.
struct ViewFlags {
    bool hide = false;
    // One per camera controller kind 0 to 3 (planet, planet free, planet
    // debug, space); none for the other kinds.
    bool controllerMode[4] = {};
    // Either camera key action is held.
    bool keyAction = false;
    // Unit labels shown: always over a focus planet with land; elsewhere
    // (space, or a planet without land) only in the debug planet mode with
    // a selection summary or showLabels; never while either hideLabels flag
    // is set.
    bool labelsVisible = false;
    bool selectionEmpty = true;
    bool selectionSummary = false;
    bool showLabels = false;
    bool hideLabels[2] = {};
};

// The display toggles the interface keeps for the views' drawing (the
// camera-mode and selection flags the views read are in ViewFlags, which
// the client's camera step rewrites each frame).
struct InterfaceDisplayState {
    bool overlayHidden = false;        // the overlay ("AR") layers; "arch.toggleAR"
    bool strategicIconsHidden = false;  // "arch.toggleSIcons"
    bool metalSpotIconsShown = true;    // the feature icons; "arch.toggleMetalSpotIcons"
    bool healthBarsHidden = false;      // every info-bar layer; "arch.toggleHealthBars"
};

class ClientInterface {
public:
    // Clears the selection when the army changes; -1 (or any negative
    // index) is spectating.
    void setPlayerArmy(int32_t army)
    {
        if (army < 0)
            army = -1;
        if (army != playerArmy)
            selection.clear();
        playerArmy = army;
        observer = army == -1;
    }
    void setArmyIdList(std::vector<int32_t> ids) { armyIds = std::move(ids); }

    int32_t getPlayerArmy() const { return playerArmy; }
    bool isObserver() const { return observer; }
    const std::vector<int32_t>& getArmyIdList() const { return armyIds; }

    // The selected units (client/holodeck/ClientWorldSelection.h): the
    // game points it at the active view's world.
    ClientWorldSelection selection{this};
    // Control groups: group number -> its units' entity ids, in capture
    // order.
    std::map<int32_t, std::vector<int32_t>> groups;
    // The planet (entity id) the camera is focused on, -1 none; set by the
    // holodeck whose camera moved to it.
    int32_t focusPlanetId = -1;
    bool landingFinished = false;
    // What the views draw, from "game.updateDisplaySettings"; kept when
    // the interface is made again.
    DisplaySettings displaySettings;
    // Command mode, stop and stances (client/view).
    CommandModes commands;
    // Modifier keys, mouse buttons and the cue sequences (client/view).
    InterfaceInput input;
    // The server's vision and control bits, the player army they make.
    InterfaceArmies armies;
    // Saved camera poses by slot.
    CameraAnchors cameraAnchors;
    // Flipped with the client game's interface-shown flag.
    bool shown = true;
    // Refreshed by the client worlds' camera step; the two camera key
    // actions it reads, shift held and caps lock on, set by the client
    // game's event dispatch.
    ViewFlags viewFlags;
    bool cameraKeyAction[2] = {};
    // Read by the views' scene list each frame, flipped by the
    // "arch.toggle..." bindings; kept when the interface is made again.
    InterfaceDisplayState displayState;

    // ---- What the holodeck binder sets (client/holodeck/HolodeckCoherentBinder*.cpp)
    int32_t commanderId = -1;           // "holodeck.setCommanderId"
    bool validTargetRequest = false;    // "holodeck.startRequestValidTargetPosition" to its end call
    bool interplanetaryRequest = false; // "holodeck.startRequestInterplanetaryTarget" to its end call
    int32_t interplanetarySourcePlanet = -1;  // its source planet's entity id
    float iconScale = 1;                // "arch.setIconScale"
    bool ignoreVisibility = false;      // "arch.debug.toggleIgnoreVisibility"
    std::string debugUnitSpecId;        // "unit.debug.copy", "unit.debug.setSpecId"
    // ---- End of what the holodeck binder sets
    // The point a left click gave an open target request (planet frame)
    // and that planet's entity id (-1 none); written by the focused
    // holodeck's interface step (client/view/HolodeckCamera.cpp).
    ky::Vec3<float> requestedTargetPosition{0, 0, 0};
    int32_t requestedTargetPlanet = -1;

private:
    int32_t playerArmy = -1;
    bool observer = true;
    std::vector<int32_t> armyIds;
};

}  // namespace client
