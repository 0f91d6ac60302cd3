// client::PlanetCameraController: the player's normal camera. It orbits a
// planet, looking at a focus point on the surface from a distance and
// tilting toward the horizon near the ground; the player drags the globe,
// pans with keys, the screen edges or the UI, rolls, zooms with the wheel
// toward the point under the pointer and steps between the zoom bands
// "surface", "air", "orbital" and "celestial". In the celestial band the
// whole system is in view and a click focuses the planet under the pointer.
// Without a planet it works in world space around the origin.
//
// Planet radius R: the bare radius when the planet asks for it, else its
// outer radius; 5000 without a planet. Distances are in world units,
// angles in radians unless named otherwise.
//
// Threads: the main thread.
#pragma once

#include "client/camera/CameraController.h"

namespace client {

class PlanetCameraController : public CameraController {
public:
    explicit PlanetCameraController(CameraPlanet* planet);
    PlanetCameraController(const PlanetCameraController&) = default;

    void activate(CameraController* previous) override;
    void deactivate(CameraController* next) override;
    bool isStandardController() const override { return true; }
    ky::Vec3<float> focusPoint() const override { return focusGoal; }
    void handleKeys(std::span<const int32_t> held, float dt) override;
    void update(float dt) override;
    void lookAt(const ky::Vec3<float>& target, bool newTarget, const ky::Quat<float>& orientation,
                const ky::Vec3<float>& size, int32_t mode) override;
    void zoom(float amount) override;
    void roll(float amount) override;
    void pan(float dx, float dy) override;
    void relaxConstraints(float factor) override;
    void restoreConstraints() override;
    float audioZoom() const override;
    bool pickSurface(const ky::Ray& ray, ky::Vec3<float>& outPoint, ky::Quat<float>& outOrientation, int32_t mode,
                     float value, bool flag) override;
    bool pickSurfacePoint(const ky::Ray& ray, ky::Vec3<float>& outPoint, bool flag) override;
    ky::Mat4 worldToFrame() const override;
    CameraPlanet* hoverPlanet() const override;
    bool isHoveringSystemCentre() const override { return hoverCentre; }
    std::shared_ptr<CameraController> clone() const override;
    std::string_view typeName() const override { return "planet"; }
    bool switchMode(std::string_view name, bool duringBlend) override;
    bool setZoomBand(std::string_view name, bool immediate) override;
    bool maybeSetFocusPlanet() override;
    void alignToPole() override { alignToPoleRequested = true; }
    void focusPlanetByIndex(int32_t index) override;
    void setPlanet(CameraPlanet* planet) override;
    void leaveDeadPlanet() override;
    void beginControl() override;
    void endControl() override;
    LatLong latLong(const ky::Vec3<float>& point) const override;
    ky::Json describePointer() const override;

    float planetRadius() const;
    float airThreshold() const;
    float orbitalThreshold() const;
    float celestialThreshold() const;

    // "surface", "air", "orbital", "celestial" by band index.
    static std::string_view bandName(int32_t band);

    ky::Vec3<float> savedForward{0, 1, 0};
    ky::Vec3<float> savedUp{0, 0, 1};
    ky::Vec3<float> focusGoal{0, 0, 1};  // on the surface, length R
    ky::Vec3<float> focus{0, 0, 1};      // glides toward focusGoal
    ky::Vec3<float> panOffset{0, 0, 0};  // added to the camera position
    CameraPointerState dragAnchor;       // x, y: where a grab or zoom began
    bool spinMode = false;               // an Alt key is held
    ky::Vec3<float> poleAxis{0, 0, 1};
    bool alignToPoleRequested = false;
    bool aligningToPole = false;
    float poleMargin = 0.031415928f;  // pi / 100
    float poleAlignDuration = 0.1f;   // seconds
    float poleAlignTimer = 0;
    float zoomGoal = 600;
    float distance = 600;  // camera to focus
    float zoomRate = 12;   // per second
    bool zoomToCursor = true;
    bool zoomTargetValid = false;
    float zoomTargetDistance = 0;
    ky::Vec3<float> zoomTarget;
    bool grabClick = false;
    float zoomImpulse = 0;  // wheel notches still to spend, positive inward
    float dragVelocity[2] = {0, 0};
    float dragRestTimer = 0;
    float panInput[2] = {0, 0};
    float panSmoothed[2] = {0, 0};
    float panRampUp = 20;
    float panRampDown = 7.5f;
    float panRamp = 0;
    float rollInput = 0;
    float rollSmoothed = 0;
    float rollRampUp = 20;
    float rollRampDown = 7.5f;
    float rollRamp = 0;
    float minDistance = 700;
    float maxDistance = 20000;  // grows with the system, never above 400000
    float tiltRange = 400;
    float maxTilt = 40;  // degrees
    int32_t hoverPlanetId = -1;
    bool hoverCentre = false;

private:
    void applyPose(float tiltScale);
    void grabGlobe(float offsetX, float offsetY, float angle);
    void panWithoutPlanet();
    void updatePan(float dt);
    void updateRoll(float dt);
    void updateZoom(float dt);
    void refreshHover();
    void recomputeSystemExtent();
    void orbit(float dLat, float dLong);
    void alignUpToPole(float fraction);
    void zoomTowardCursor(float fraction);
    void avoidPole();
    float baseMinDistance() const;
    ky::Vec3<float> cameraRight() const;
    ky::Ray rayThrough(float x, float y);
};

}  // namespace client
