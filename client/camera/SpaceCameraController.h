// client::SpaceCameraController: the solar system seen from above. It works
// in world space, looks down -z with +y up and moves a focus point in the
// system's plane; the player drags, pans with keys or the screen edges and
// zooms with the wheel toward the point under the pointer. Resting at the
// minimum distance over a planet, a wheel step inward dives into it: the
// camera gets a planet controller on that planet.
//
// Threads: the main thread.
#pragma once

#include "client/camera/CameraController.h"

namespace client {

class SpaceCameraController : public CameraController {
public:
    // `startDistance` below 0: the holodeck's first view, 12000 up.
    SpaceCameraController(AbstractPlanet* planet, float startDistance = -1);
    SpaceCameraController(const SpaceCameraController&) = default;

    void activate(CameraController* previous) override;
    void deactivate(CameraController* next) override;
    bool isStandardController() const override { return true; }
    bool isSpaceView() const override { return true; }
    std::string_view typeName() const override { return "space"; }
    float audioZoom() const override { return 4; }
    ky::Vec3<float> focusPoint() const override { return focus; }
    ky::Vec3<float> spaceFocusPoint() const { return focus; }
    void lookAt(const ky::Vec3<float>& target, bool newTarget, const ky::Quat<float>& orientation,
                const ky::Vec3<float>& size, int32_t mode) override;
    void zoom(float amount) override;
    void focusPlanetByIndex(int32_t index) override;
    void setPlanet(AbstractPlanet* planet) override;
    bool switchMode(std::string_view name, bool duringBlend) override;
    std::shared_ptr<CameraController> clone() const override;
    void handleKeys(std::span<const int32_t> held, float dt) override;
    void update(float dt) override;

    ky::Vec3<float> focus;
    ky::Vec3<float> focusGoal;
    float minDistance = 5000;
    float maxDistance = 400000;
    float distance = -1;  // height above the focus
    float zoomMomentum = 0;
    float distanceGoal = 0;
    ky::Vec3<float> viewDirection{0, 0, -1};
    bool zoomAnchored = false;
    CameraPointerState anchorPointer;  // x, y
    ky::Vec3<float> anchorPoint;       // in the plane z = 0
    float zoomImpulse = 0;
    float lastZoomImpulse = 0;
    float diveDelay = 0.05f;  // seconds at the minimum before a dive
    float diveTimer = 0;
    float dragRampDown = 7.5f;
    float dragRamp = 0;
    float dragVelocity[2] = {0, 0};
    float panRamp = 0;
    float panRampUp = 20;
    float panRampDown = 5;
    float panInput[2] = {0, 0};
    float panSmoothed[2] = {0, 0};

private:
    void updatePan(float dt);
    // True when it dived into a planet (this controller is no longer active).
    bool updateZoom(float dt);
    ky::Vec3<float> planePoint(const ky::Ray& ray) const;
};

}  // namespace client
