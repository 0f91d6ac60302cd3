// The planet-bound special cameras the planet controller switches to by
// name: PlanetDebugCameraController ("debug") flies around the planet's
// centre keeping its up radial; PlanetFreeCameraController ("free") flies
// freely with an up of its own; PlanetPovCameraController ("pov") follows
// the tracked unit from behind and above. Each keeps the controller that
// made it, to return to. The debug and free cameras keep no pose of their
// own: the camera's target pose is their state.
//
// Threads: the main thread.
#pragma once

#include "client/camera/CameraController.h"

namespace client {

// What the debug and free cameras share: they differ only in how keys fly
// them and whether mouse looks keep the up radial.
class PlanetFlyCameraController : public CameraController {
public:
    PlanetFlyCameraController(int32_t kind, CameraPlanet* planet, std::shared_ptr<CameraController> returnTo,
                              bool radialUp);
    PlanetFlyCameraController(const PlanetFlyCameraController&) = default;

    void activate(CameraController* previous) override;
    void update(float dt) override;
    void lookAt(const ky::Vec3<float>& target, bool newTarget, const ky::Quat<float>& orientation,
                const ky::Vec3<float>& size, int32_t mode) override;
    bool pickSurface(const ky::Ray& ray, ky::Vec3<float>& outPoint, ky::Quat<float>& outOrientation, int32_t mode,
                     float value, bool flag) override;
    bool pickSurfacePoint(const ky::Ray& ray, ky::Vec3<float>& outPoint, bool flag) override;
    ky::Mat4 worldToFrame() const override;
    bool switchMode(std::string_view name, bool duringBlend) override;
    bool raySphereHit(const ky::Vec3<float>& centre, float radius, const ky::Ray& ray, ky::Vec3<float>& outPoint,
                      ky::Quat<float>& outOrientation) const;

    std::shared_ptr<CameraController> returnController;
    bool lookAtPending = false;
    bool atPitchLimit = false;
    float speedFactor = 1.0f;
    ky::Vec3<float> lookAtTarget;

private:
    bool radialUp;
};

class PlanetDebugCameraController : public PlanetFlyCameraController {
public:
    PlanetDebugCameraController(CameraPlanet* planet, std::shared_ptr<CameraController> returnTo);
    PlanetDebugCameraController(const PlanetDebugCameraController&) = default;

    void handleKeys(std::span<const int32_t> held, float dt) override;
    std::shared_ptr<CameraController> clone() const override;
    std::string_view typeName() const override { return "debug"; }
};

class PlanetFreeCameraController : public PlanetFlyCameraController {
public:
    PlanetFreeCameraController(CameraPlanet* planet, std::shared_ptr<CameraController> returnTo);
    PlanetFreeCameraController(const PlanetFreeCameraController&) = default;

    void handleKeys(std::span<const int32_t> held, float dt) override;
    std::shared_ptr<CameraController> clone() const override;
    std::string_view typeName() const override { return "free"; }
};

class PlanetPovCameraController : public CameraController {
public:
    PlanetPovCameraController(CameraPlanet* planet, std::shared_ptr<CameraController> returnTo);
    PlanetPovCameraController(const PlanetPovCameraController&) = default;

    void activate(CameraController* previous) override;
    void handleKeys(std::span<const int32_t> held, float dt) override;
    void update(float dt) override;
    void lookAt(const ky::Vec3<float>& target, bool newTarget, const ky::Quat<float>& orientation,
                const ky::Vec3<float>& size, int32_t mode) override;
    bool pickSurface(const ky::Ray& ray, ky::Vec3<float>& outPoint, ky::Quat<float>& outOrientation, int32_t mode,
                     float value, bool flag) override;
    bool pickSurfacePoint(const ky::Ray& ray, ky::Vec3<float>& outPoint, bool flag) override;
    ky::Mat4 worldToFrame() const override;
    std::shared_ptr<CameraController> clone() const override;
    std::string_view typeName() const override { return "pov"; }
    bool switchMode(std::string_view name, bool duringBlend) override;
    bool setZoomBand(std::string_view name, bool immediate) override;
    void focusPlanetByIndex(int32_t index) override;
    void setPlanet(CameraPlanet* planet) override;
    bool raySphereHit(const ky::Vec3<float>& centre, float radius, const ky::Ray& ray, ky::Vec3<float>& outPoint,
                      ky::Quat<float>& outOrientation) const;

    std::shared_ptr<CameraController> returnController;
    bool blendRequested = false;
    ky::Vec3<float> anchor;  // the followed target, planet frame
    ky::Vec3<float> eye;     // the point above the anchor the camera circles
    ky::Vec3<float> baseForward;
    ky::Vec3<float> up;
    ky::Vec3<float> targetSize;
    ky::Quat<float> orientation;
    ky::Quat<float> targetOrientation;
    float orientationRate = 1.5f;  // per second
    bool orientationBlending = false;
    float pitch = -10;  // degrees
    float yaw = 0;      // degrees
    float followDistance = 0;
    float followDistanceMin = 0;
    float followDistanceMax = 200;
    float heightMin = 0;
    float heightMax = 200;
    float height = 0;
    ky::Vec3<float> cameraPosition;
    ky::Vec3<float> cameraForward;
    bool dirty = false;
};

}  // namespace client
