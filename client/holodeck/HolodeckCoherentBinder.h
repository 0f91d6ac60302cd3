// client::HolodeckCoherentBinder: the calls pages make on the client's 3D
// game views. A page addresses a holodeck by its id (its index in the
// client game's holodeck list); the camera, display and planet calls act on
// the game's focused holodeck. The binder owns no game state: every call
// reaches the client game, its holodecks, the client interface, the client
// views and their worlds.
//
// The UI bridge owns one and binds it on every panel view once the game has
// a live holodeck (bindToView: 74 calls, 76 with --hacks, in kBindingOrder's
// order); "game.createHolodeck" binds the views that were ready before.
//
// A call that cannot do its work logs at ERROR naming the call and answers
// its empty result (false, "", nothing); arguments of the wrong kind never
// reach it (the kit skips the call). Numbers that steer the camera, colours
// or scales must be finite, and are refused and logged otherwise.
//
// Member files: HolodeckCoherentBinder.cpp (binding, views and selection),
// HolodeckCoherentBinderCommands.cpp (fab, go and named commands),
// HolodeckCoherentBinderCamera.cpp (camera calls and "holodeck.raycast"),
// HolodeckCoherentBinderPlanets.cpp (planet orders, display, debug, skybox).
//
// Threads: the main thread, inside the UI kit's dispatch of page calls.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"

namespace Coherent::UI {
class View;
}

namespace client {

class ClientEntity;
class ClientGame;
class ClientPlanet;
class ClientView;
class ClientWorld;
class CameraController;
class Holodeck;

class HolodeckCoherentBinder {
public:
    // Every name bindToView binds, in its order; the last two only with
    // --hacks.
    static const std::vector<std::string>& bindingOrder();
    static constexpr size_t kBindings = 74;
    static constexpr size_t kHackBindings = 2;

    explicit HolodeckCoherentBinder(ClientGame* game) : game(game) {}

    void bindToView(Coherent::UI::View& view);
    bool isBoundTo(Coherent::UI::View& view) const { return boundViews.count(&view) != 0; }
    // More holodeck slots than free ids.
    bool gameHasLiveHolodeck() const;
    // Drops the view's calls of this binder (the view releases its bindings).
    void unbindFromView(Coherent::UI::View& view);

    // ---- Views and selection (HolodeckCoherentBinder.cpp) -----------------
    void holodeckDestroy(int32_t id);
    void holodeckMove(int32_t id, const std::string& placement);
    void holodeckFocus(int32_t id);
    void holodeckVisible(int32_t id, bool visible);
    std::string holodeckSelectMatchingUnits(int32_t id, const std::string& mode, const std::vector<double>& units);
    std::string holodeckSelectMatchingTypes(int32_t id, const std::string& mode, const std::vector<std::string>& specs);
    std::string holodeckSelectAt(int32_t id, const std::string& mode, int32_t x, int32_t y, int32_t pickIndex);
    void holodeckBeginDragSelect(int32_t id, int32_t x, int32_t y);
    std::string holodeckEndDragSelect(int32_t id, const std::string& mode, const std::string& rectangle);

    // ---- Commands (HolodeckCoherentBinderCommands.cpp) --------------------
    bool holodeckUnitBeginFab(int32_t id, int32_t x, int32_t y, bool preview);
    bool holodeckUnitEndFab(int32_t id, int32_t x, int32_t y, bool queue, bool preview);
    void holodeckUnitCancelFab(int32_t id);
    bool holodeckUnitBeginCommand(int32_t id, const std::string& command, int32_t x, int32_t y);
    bool holodeckUnitEndCommand(int32_t id, const std::string& command, int32_t x, int32_t y, bool queue);
    bool holodeckUnitChangeCommandState(int32_t id, const std::string& command, int32_t x, int32_t y, bool flag);
    void holodeckUnitCancelCommand(int32_t id);
    std::string holodeckUnitBeginGo(int32_t id, int32_t x, int32_t y, bool allowMove);
    std::string holodeckUnitGo(int32_t id, int32_t x, int32_t y, bool queue);
    bool holodeckUnitCommand(int32_t id, const std::string& command, int32_t x, int32_t y, bool queue);
    void holodeckShowCommandConfirmation(int32_t id, const std::string& command, int32_t x, int32_t y);
    void holodeckStartRequestValidTargetPosition();
    void holodeckEndRequestValidTargetPosition();
    void holodeckStartRequestInterplanetaryTarget(int32_t sourcePlanetIndex);
    void holodeckEndRequestInterplanetaryTarget();
    void holodeckSetCommanderId(int32_t unit);

    // ---- Camera and raycast (HolodeckCoherentBinderCamera.cpp) ------------
    void holodeckBeginControlCamera(int32_t id);
    void holodeckEndControlCamera(int32_t id);
    void holodeckSwapCamera(int32_t target, int32_t source);
    void holodeckCopyCamera(int32_t target, int32_t source);
    void holodeckMirrorCamera(int32_t target, int32_t source);
    std::string holodeckRaycast(int32_t id, const std::string& request);
    void cameraTrack(bool on, int32_t group, bool append, bool useHover);
    void cameraTrackNext();
    void cameraCaptureAnchor(int32_t anchor);
    void cameraRecallAnchor(int32_t anchor);
    bool cameraSetMode(const std::string& mode);
    bool cameraSetZoom(const std::string& level, bool flag);
    void cameraAlignToPole();
    void cameraFocusPlanet(int32_t planetIndex);
    bool cameraMaybeSetFocusPlanet();
    void cameraZoom(float amount);
    void cameraRoll(float amount);
    void cameraPan(float x, float y);
    void cameraRelaxConstraints(float amount);
    void cameraRestoreConstraints();
    void cameraLookAt(const std::string& request, bool flag);
    void cameraFreeze(bool frozen);
    void cameraSetAllowPan(bool allowed);
    void cameraSetAllowRoll(bool allowed);
    void cameraSetAllowZoom(bool allowed);
    // The most points one "holodeck.raycast" casts; the rest are refused.
    static constexpr size_t kMaxRaycastPoints = 1024;
    // Its answer for a holodeck: each point's ground (position and
    // orientation) and the units and features under it, pick order first.
    static std::string raycast(Holodeck& holodeck, const std::string& request);

    // ---- Planets, display, debug, skybox (HolodeckCoherentBinderPlanets.cpp)
    bool attackPlanet(int32_t source, int32_t target);
    void movePlanet(int32_t planet, int32_t target, float ignored);
    void cancelMovePlanet(int32_t planet);
    bool firePlanetWeapon(int32_t source, int32_t target);
    void cancelFirePlanetWeapon(int32_t planet);
    void planetChangeSelectionState(int32_t planet, const std::string& state);
    void archToggleMetalSpotIcons();
    void archToggleHealthBars();
    void archToggleSIcons();
    void archToggleOrbitalFilter() {}
    void archToggleAR();
    void archToggleShowFriendOrFoeColorsOnly() {}
    void archSetIconScale(float scale);
    void archSetNavDebug(bool on);
    void archToggleNavDebug();
    // The focused holodeck's camera planet, or null (logged with the
    // binding's name).
    ClientPlanet* navDebugPlanet(const char* binding);
    bool archBeginFabMode(const std::string& spec);
    void archEndFabMode();
    void archEndAreaCommandMode();
    double archDebugSetArmyFromHover();
    void archDebugToggleIgnoreVisibility();
    void unitDebugCopy();
    void unitDebugPaste();
    void unitDebugSetSpecId(const std::string& spec);
    void skyboxChangeOverlayColor(float a1, float a2, float a3, float a4);
    void skyboxToggle();
    void skyboxSetSpec(const std::string& path);

    // The entity the holodeck's last frame step found under the pointer.
    static ClientEntity* hoveredEntity(Holodeck& holodeck);

private:
    // The holodeck of the id, or null after logging "<call> error: Holodeck
    // <id> not found" (nothing logged when `call` is null).
    Holodeck* findHolodeck(const char* call, int32_t id) const;
    Holodeck* focused() const;
    // The focused holodeck's camera controller, or null.
    CameraController* focusedController() const;
    // Window pixels of a point the page gave relative to the holodeck.
    static void toWindow(const Holodeck& holodeck, int32_t& x, int32_t& y);
    // findHolodeck, then the page's point turned into window pixels.
    Holodeck* findHolodeckAt(const char* call, int32_t id, int32_t& x, int32_t& y) const;
    // Arms the holodeck's area command of the type (2 sphere, 5 drawn path):
    // the view's command mode for the word on the focus planet, the path
    // started at the holodeck's anchor.
    static void beginAreaCommand(Holodeck& holodeck, const std::string& command, int32_t type);
    // The holodeck's area command cleared and the view's command mode ended.
    static void clearAreaCommand(Holodeck& holodeck);
    // The planet the holodeck's camera controller is on, or null.
    static ClientPlanet* focusPlanet(Holodeck& holodeck);
    static ClientWorld* worldOf(Holodeck& holodeck);
    // Stopping the holodeck's unit tracking, as the camera calls do.
    static void stopTracking(Holodeck& holodeck);
    // The surface pick through the holodeck's camera at a window point.
    static bool pickSurface(Holodeck& holodeck, int32_t x, int32_t y, int32_t mask, bool shell,
                            ky::Vec3<float>& position, ky::Quat<float>& orientation);
    // The selection's pick mask for orders: its move layers, or 71 when only
    // non-mobile units are selected.
    uint32_t orderPickMask() const;
    void playCommandResponse() const;
    // The end of a target request hides the marker of the target found.
    void hideTargetMarker() const;
    void playMoveSound() const;
    // The planet of a slot of the focused holodeck's world, or null after
    // logging "client::HolodeckCoherentBinder::<member> <why>".
    ClientPlanet* planetAt(const char* member, int32_t index, bool logNull = true) const;
    // Display toggles: a view option and its display-state flag.
    void toggleDisplay(bool& option, bool& drawn);

    ClientGame* game;
    std::unordered_set<Coherent::UI::View*> boundViews;
};

}  // namespace client
