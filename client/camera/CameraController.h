// client::CameraController: the interface through which a client::Camera is
// driven. The active controller writes the camera's target pose each frame
// and answers the view's kind-dependent questions: the planet in focus,
// where a ray meets the ground, the clip distances. Five controllers
// implement it (planet, space, and the debug, free and point-of-view
// controllers); switching by type name ("mode") is done by the active
// controller, which makes its successor and hands it to the camera.
//
// The planet is held as its entity id and found in the camera owner's
// planet list on each use (planet()), so a removed planet reads as none.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "ky/Json.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/geometry/Ray.h"

namespace vorl {
struct UIEvent;
}

namespace client {

class CameraPlanet;
class Camera;

enum CameraControllerKind : int32_t {
    kCameraPlanet = 0,
    kCameraPlanetFree = 1,
    kCameraPlanetDebug = 2,
    kCameraSpace = 3,
    kCameraSpaceFree = 4,  // no controller has this kind
    kCameraPov = 5,
};

// "planet", "planet_free", "planet_debug", "space", "space_free", "pov";
// "unknown_controller" for any other kind.
std::string_view cameraControllerKindName(int32_t kind);

// The pointer as the camera copies it in before each update.
struct CameraPointerState {
    int32_t previousX = -1;
    int32_t previousY = -1;
    int32_t x = -1;
    int32_t y = -1;
    bool leftDown = false;
    bool rightDown = false;
    int32_t wheelDelta = 0;  // 120 per notch
};

// The blend every controller switch uses, seconds.
constexpr float kCameraSwitchBlend = 0.3f;

class CameraController : public std::enable_shared_from_this<CameraController> {
public:
    explicit CameraController(int32_t kind, CameraPlanet* planet = nullptr);
    virtual ~CameraController();

    virtual void activate(CameraController* previous);
    virtual void deactivate(CameraController* next);
    virtual bool isStandardController() const { return false; }
    virtual ky::Vec3<float> focusPoint() const { return {}; }
    // The key codes held this frame; called before the camera's update.
    virtual void handleKeys(std::span<const int32_t> held, float dt);
    // Writes the camera's target pose.
    virtual void update(float dt) = 0;
    virtual void lookAt(const ky::Vec3<float>& target, bool newTarget, const ky::Quat<float>& orientation,
                        const ky::Vec3<float>& size, int32_t mode);
    void lookAtPoint(const ky::Vec3<float>& target, int32_t mode);
    virtual void onMouseButton(const vorl::UIEvent&) {}
    virtual void onMouseWheel(const vorl::UIEvent&) {}
    virtual void zoom(float) {}
    virtual void roll(float) {}
    virtual void pan(float, float) {}
    virtual void relaxConstraints(float) {}
    virtual void restoreConstraints() {}
    virtual bool isSpaceView() const { return false; }
    virtual bool drivesCursor() const { return false; }  // no controller does
    // 0 (surface) to 4 (the whole system), the world audio's "ZOOM".
    virtual float audioZoom() const { return 0; }
    // Where a ray in the controller's frame meets its planet; `mode` and
    // `value` go to the terrain ray cast, `flag` asks for the outer sphere
    // above the air band.
    virtual bool pickSurface(const ky::Ray& ray, ky::Vec3<float>& outPoint, ky::Quat<float>& outOrientation,
                             int32_t mode, float value, bool flag);
    virtual bool pickSurfacePoint(const ky::Ray& ray, ky::Vec3<float>& outPoint, bool flag);
    void nearFar(float& outNear, float& outFar) const
    {
        outNear = 5;
        outFar = 500000;
    }
    // World coordinates into the controller's frame.
    virtual ky::Mat4 worldToFrame() const { return ky::Mat4(); }
    virtual CameraPlanet* hoverPlanet() const { return nullptr; }
    virtual bool isHoveringSystemCentre() const { return false; }
    virtual std::shared_ptr<CameraController> clone() const { return nullptr; }
    virtual std::string_view typeName() const { return {}; }
    // Switches to the controller of that type name.
    bool setMode(std::string_view name) { return switchMode(name, false); }
    virtual bool setZoomBand(std::string_view, bool) { return false; }
    virtual bool maybeSetFocusPlanet() { return false; }
    virtual void alignToPole() {}
    virtual void focusPlanetByIndex(int32_t) {}
    virtual void setPlanet(CameraPlanet*) {}
    // The controller's planet died or left the owner's list: drop it (the
    // planet camera backs out to the system view).
    virtual void leaveDeadPlanet() { planetId = -1; }
    virtual void beginControl() { controlling = true; }
    virtual void endControl() { controlling = false; }
    struct LatLong {
        float latitude = 0;  // radians
        float longitude = 0;
    };
    virtual LatLong latLong(const ky::Vec3<float>&) const { return {}; }
    virtual ky::Json describePointer() const { return ky::Json::makeObject(); }

    // setMode's body. `duringBlend` lets a controller that just reinstated
    // this one pass its name on although the camera blends (the switch it
    // made started that blend); the UI's calls never set it.
    virtual bool switchMode(std::string_view, bool /*duringBlend*/) { return false; }

    int32_t getKind() const { return kind; }
    // The planet in focus, found by id in the camera owner's list; null
    // without a planet, a camera, or once the planet is gone.
    CameraPlanet* planet() const;
    int32_t getPlanetId() const { return planetId; }
    void setPlanetId(int32_t id) { planetId = id; }
    Camera* getCamera() const { return camera; }
    void setCamera(Camera* c) { camera = c; }

    bool allowZoom = true;
    bool allowRoll = true;
    bool allowPan = true;
    CameraPointerState pointer;
    bool controlling = false;
    int32_t band = 0;  // the planet camera's zoom band, 0 in the others

protected:
    CameraController(const CameraController&) = default;
    CameraController& operator=(const CameraController&) = default;

    // The camera's listener's planet list entry of this id, or null.
    CameraPlanet* findPlanet(int32_t id) const;

    int32_t kind;
    int32_t planetId = -1;
    Camera* camera = nullptr;
};

// The UI bindings hand raw numbers to zoom, roll, pan and relax: a value
// that is not finite would poison the goals it is added to. False (and one
// ERROR line naming the operation) for such a value.
bool acceptCameraInput(std::string_view operation, float value);
// Wheel notches a controller keeps at most, either way: a page's huge zoom
// would otherwise run the goal to a limit for minutes.
constexpr float kMaxCameraZoomImpulse = 20;

// The ray against the sphere: the nearer intersection ahead of the origin
// (solutions more than 0.001 behind it are rejected) and the rotation from
// +z to the outward normal there.
bool raySphereHit(const ky::Vec3<float>& centre, float radius, const ky::Ray& ray, ky::Vec3<float>& outPoint,
                  ky::Quat<float>& outOrientation);

}  // namespace client
