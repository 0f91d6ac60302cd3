// client::CameraOwner: whoever holds a client::Camera, as the camera and its
// controllers call back into it: the game's planets, the space view's
// render component, the controller kind and movement (the UI messages
// "camera_type" and "camera_movement"), unit tracking, zoom levels and the
// focus planet. client::Holodeck and the system editor's view implement
// it; the camera tests implement their own.
//
// Planets reach the cameras as client::CameraPlanet (the cameras' own view
// of a planet, kept free of the client entities); a holodeck hands over
// its world's client planets through client::WorldCameraPlanets.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace client {

class CameraPlanet;

// isPanning, isZooming, isSpinning, isGrabbed: what the active controller
// did this frame.
struct CameraMovementState {
    bool isPanning = false;
    bool isZooming = false;
    bool isSpinning = false;
    bool isGrabbed = false;
    bool operator==(const CameraMovementState&) const = default;
};

class CameraOwner {
public:
    virtual ~CameraOwner() = default;

    // The game's planets, ready or not, in the world's planet-list order.
    virtual std::vector<CameraPlanet*> getPlanets() = 0;
    // The space controller became / stopped being the active controller.
    virtual void onSpaceCameraActivated() = 0;
    virtual void onSpaceCameraDeactivated() = 0;
    // The new controller's kind name ("planet", "space", ...), on every
    // controller replacement.
    virtual void onCameraTypeChanged(std::string_view kindName) = 0;
    // Only when the four flags differ from the last reported ones.
    virtual void onCameraMovementChanged(const CameraMovementState& flags) = 0;
    virtual bool isTracking() = 0;
    // The player moved the camera by hand.
    virtual void stopTracking() = 0;
    // "surface", "air", "orbital" or "celestial".
    virtual void onZoomLevelChanged(std::string_view level) = 0;
    // Null: the view left the planets (the celestial view, space).
    virtual void onFocusPlanetChanged(CameraPlanet* planet) = 0;
    // True for null; else whether the owner accepts the planet.
    virtual bool canFocusPlanet(CameraPlanet* planet) = 0;
    // The hover highlight of the system's sun circle.
    virtual void setSunHovered(bool on) = 0;
    // The interface's scale of the air band's threshold (its display
    // state); at least 0.01 where the planet camera uses it.
    virtual float airBandScale() { return 1.0f; }

    // The planet of that entity id among getPlanets(), or null (also for
    // -1). Borrowed for the caller's call only.
    CameraPlanet* findPlanet(int32_t id);
};

}  // namespace client
