// client::HolodeckCamera: a holodeck's 3D camera and its owner: the
// client::Camera with its first controller (a space view, no planet, 0.3 s
// blend), the keys held while the holodeck has input focus, the pointer
// events of the client game's dispatch, and each frame's step, which lays
// out the viewport from the holodeck's placement, runs the controller and
// hands the pose to the holodeck's viewpoint camera for the server's
// culling.
//
// The owner operations the camera calls: the planets of the holodeck's view's
// client world (with any the caller lists itself), the UI messages "camera_type" and
// "camera_movement" (kept as the last values sent until the UI bridge
// carries them), unit tracking (none yet), zoom bands and focus planets.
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
#include "client/view/WorldCameraPlanets.h"
#include "ky/Json.h"

namespace vorl {
struct UIEvent;
}

namespace client {

class ClientInterface;
class ClientView;
class Holodeck;
class UIBridge;

class HolodeckCamera : public CameraOwner {
public:
    HolodeckCamera();
    ~HolodeckCamera() override;

    Camera& getCamera() { return *camera; }

    // One platform event of the client game's dispatch: pointer motion,
    // buttons and the wheel to the camera, keys to the held set.
    void handleInputEvent(const vorl::UIEvent& event);
    // The frame's step: the viewport from the placement fractions of a
    // window of that size, the controller's keys while focused, the camera,
    // then the UI messages "camera_type" and "camera_movement" for what
    // changed since the last step (none without a bridge).
    void update(Holodeck& holodeck, int32_t windowWidth, int32_t windowHeight, float displayScale, float dt,
                bool focused, UIBridge* ui = nullptr);

    // The focused holodeck's part of the player interface's frame, after
    // its camera step: the vision sets from the view's world (with the
    // vision flags its armies asked for), the hover and press picks
    // through the camera and its controller, then the cursor's image (the
    // default while the pointer is over the bridge's panels).
    void updateInterface(ClientInterface& player, UIBridge* ui = nullptr);

    // The pages' camera bindings ("camera.setMode", "camera.zoom", ...,
    // "holodeck.beginControlCamera", "holodeck.endControlCamera") on the
    // active controller; none for a name that is not one of them. An
    // argument of the wrong kind is refused with an ERROR line naming the
    // binding, and the camera keeps its state.
    std::optional<ky::Json> callBinding(const std::string& name, const ky::Json& args);

    // `planets`, then the live planets of the view's client world (none
    // before the first update or without a world), synced on each call.
    std::vector<CameraPlanet*> cameraPlanets() override;
    void onSpaceViewBegan() override { spaceView = true; }
    void onSpaceViewEnded() override { spaceView = false; }
    void onCameraControllerChanged(std::string_view kindName) override;
    void onCameraMovementChanged(const CameraMovementFlags& flags) override;
    bool isTrackingUnits() override { return false; }
    void stopTrackingUnits() override {}
    void onZoomBandChanged(std::string_view band) override { zoomBand = std::string(band); }
    void onFocusPlanetChanged(CameraPlanet* planet) override;
    bool canFocusPlanet(CameraPlanet*) override { return true; }

    // Planets listed by the caller (the system editor's, the tests').
    std::vector<CameraPlanet*> planets;
    // The view whose world's planets the cameras see: the holodeck's, taken
    // by update (the view outlives its holodecks and their cameras).
    ClientView* view = nullptr;

    // What the UI messages carry; set when changed and not sent yet.
    bool cameraTypeChanged = false;
    bool movementChanged = false;
    std::string cameraType;
    CameraMovementFlags movement;
    std::string zoomBand;
    int32_t focusPlanetId = -1;
    bool spaceView = false;
    std::vector<int32_t> heldKeys;

private:
    void updateCursor(ClientInterface& player, CameraController* controller, UIBridge* ui);

    WorldCameraPlanets worldPlanets;
    std::unique_ptr<Camera> camera;
};

}  // namespace client
