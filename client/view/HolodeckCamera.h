// client::HolodeckCamera: the input side of a holodeck's camera: the keys
// held while the holodeck has input focus, the pointer events of the client
// game's dispatch, the pages' camera bindings, and the focused holodeck's
// part of the player interface's frame (vision, surface picks, cursor).
// The camera itself is the holodeck's (client::Holodeck owns it and is its
// client::CameraOwner); this borrows it and is re-pointed when holodecks
// swap cameras.
//
// It also keeps what the camera last reported to its holodeck (controller
// kind, movement, zoom level, focus planet, space view), for the interface
// and tests, and planets a caller lists itself (the tests', a tool's),
// which the holodeck hands to the cameras before its world's.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/camera/Camera.h"
#include "client/camera/CameraOwner.h"
#include "ky/Json.h"

namespace vorl {
struct UIEvent;
}

namespace client {

class ClientInterface;
class ClientView;
class Holodeck;
class UIBridge;

class HolodeckCamera {
public:
    explicit HolodeckCamera(Holodeck& holodeck);

    Camera& getCamera() { return *camera; }
    Holodeck& getHolodeck() { return holodeck; }
    // The planet of that entity id among the holodeck's camera planets, or
    // null (also for -1).
    CameraPlanet* findPlanet(int32_t id);

    // One platform event of the client game's dispatch: pointer motion,
    // buttons and the wheel to the camera, keys to the held set.
    void handleInputEvent(const vorl::UIEvent& event);
    // The controller's key step (focused frames that allow the keyboard).
    void applyHeldKeys(float dt);
    // A frame without input focus: keys released elsewhere never reach us.
    void releaseKeys() { heldKeys.clear(); }

    // The focused holodeck's part of the player interface's frame, after
    // its camera step: the vision sets from the view's world (with the
    // vision flags its armies asked for), the cursor's image (the default
    // while the pointer is over the bridge's panels), the hover and press
    // picks through the camera and its controller, and what a left click's
    // pick is for: the launch site, a page's target request.
    void updateInterface(ClientInterface& player, UIBridge* ui = nullptr);

    // The pages' camera bindings ("camera.setMode", "camera.zoom", ...,
    // "holodeck.beginControlCamera", "holodeck.endControlCamera") on the
    // active controller; none for a name that is not one of them. An
    // argument of the wrong kind is refused with an ERROR line naming the
    // binding, and the camera keeps its state.
    std::optional<ky::Json> callBinding(const std::string& name, const ky::Json& args);

    // Planets listed by the caller (the tests', a tool's).
    std::vector<CameraPlanet*> planets;

    // What the camera last reported to the holodeck.
    std::string cameraType;
    CameraMovementState movement;
    std::string zoomBand;
    int32_t focusPlanetId = -1;
    bool spaceView = false;
    std::vector<int32_t> heldKeys;

    // The holodeck's camera (shared with it; Holodeck::swapCamera
    // exchanges it) and its view.
    std::shared_ptr<Camera> camera;
    ClientView* const view;

private:
    void updateCursor(ClientInterface& player, CameraController* controller, UIBridge* ui);
    // A left-button event's pick as the launch site (inside a landing zone,
    // before the landings are chosen) and as a waiting target request's
    // target: the view's launch-target marker there, and the pages' signal.
    void markPickedSite(ClientInterface& player, UIBridge* ui);

    Holodeck& holodeck;
};

}  // namespace client
