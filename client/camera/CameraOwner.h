// client::CameraOwner: the listener of a client::Camera and its controllers:
// the game's planets, the space view's overlay, the UI messages
// "camera_type" and "camera_movement", unit tracking, zoom bands and the
// focus planet. The holodecks and the system editor view implement it; the
// camera tests implement their own.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace client {

class AbstractPlanet;

// isPanning, isZooming, isSpinning, isGrabbed: what the active controller
// did this frame.
struct CameraMovementFlags {
    bool isPanning = false;
    bool isZooming = false;
    bool isSpinning = false;
    bool isGrabbed = false;
    bool operator==(const CameraMovementFlags&) const = default;
};

class CameraOwner {
public:
    virtual ~CameraOwner() = default;

    // The game's planets, ready or not.
    virtual std::vector<AbstractPlanet*> cameraPlanets() = 0;
    virtual void onSpaceViewBegan() = 0;
    virtual void onSpaceViewEnded() = 0;
    virtual void onCameraControllerChanged(std::string_view kindName) = 0;
    virtual void onCameraMovementChanged(const CameraMovementFlags& flags) = 0;
    virtual bool isTrackingUnits() = 0;
    virtual void stopTrackingUnits() = 0;
    virtual void onZoomBandChanged(std::string_view band) = 0;
    // Null: the view left the planets (the celestial view, space).
    virtual void onFocusPlanetChanged(AbstractPlanet* planet) = 0;
    // True for null; else whether the owner accepts the planet.
    virtual bool canFocusPlanet(AbstractPlanet* planet) = 0;
    // The interface's scale of the air band's threshold (its display
    // state); at least 0.01 where the planet camera uses it.
    virtual float airBandScale() { return 1.0f; }

    // The planet of that entity id among cameraPlanets(), or null (also for
    // -1). Borrowed for the caller's call only.
    AbstractPlanet* findPlanet(int32_t id);
};

}  // namespace client
