// client::Camera: the eye of one 3D view (a holodeck or the system editor
// view). It keeps the viewport, the field of view and the pose that its
// active controller (client::CameraController) writes each frame, builds
// the view and projection matrices from it, blends between controllers and
// anchors with an ease-in-out curve, keeps the pointer state the
// controllers read, and turns pixels into pick rays and pixel rectangles
// into selection frustums.
//
// The pose is in the frame of the controller's planet (its centre at the
// origin, its axes), or in world space for a controller without a planet.
//
// Clip distances: 1 and 2000 without a controller, the controller's (5 and
// 500000) otherwise, eased between the old and the new controller's during a
// blend. A viewport of zero width or height keeps the last matrices.
//
// Threads: the main thread (the owner's frame, the UI bindings and the
// event dispatch); checked.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "client/camera/CameraOwner.h"
#include "ky/Mat4.h"
#include "ky/Vec.h"
#include "vorl/geometry/Frustum.h"
#include "vorl/geometry/Ray.h"

namespace vorl {
struct UIEvent;
}

namespace client {

class CameraPlanet;
class CameraController;

struct CameraPose {
    ky::Vec3<float> position;
    ky::Vec3<float> forward;
    ky::Vec3<float> up;
};

// Window pixels; width = right - left, height = bottom - top.
struct CameraViewport {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

struct CameraPixel {
    int32_t x = -1;  // -1, -1: unknown
    int32_t y = -1;
    bool operator==(const CameraPixel&) const = default;
};

// The view's overlay layers the point-of-view controller hides.
struct CameraLayerSuppression {
    bool featureIcons = false;
    bool strategicIcons = false;
    bool infoBars = false;
    bool uiParticles = false;
};

// A saved camera: a copy of the controller, the target pose and the
// controller planet's entity id (-1 none).
struct CameraAnchor {
    std::shared_ptr<CameraController> controller;
    CameraPose pose;
    int32_t planetId = -1;
};

class Camera {
public:
    // 40 degrees, the field of view both views start with.
    static constexpr float kDefaultFieldOfView = 0.6981317f;

    // Installs the default action map when none was set yet. No controller.
    Camera(void* owner, CameraOwner* listener, const CameraViewport& viewport, float fieldOfView);
    virtual ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // The first 20 codes become the shared action map; fewer are refused
    // with the ERROR line "invalid camera action map".
    static void setActionMap(std::span<const int32_t> codes);

    // Switches to `next` (may be empty) with a blend of that many seconds
    // from the current pose; at once when no controller is active.
    void setController(std::shared_ptr<CameraController> next, float blendSeconds);
    // A blend from the current pose, the controller staying.
    void beginBlend(float blendSeconds);
    // A copy of the active controller and the target pose.
    CameraAnchor captureAnchor(int32_t planetId) const;
    // A fresh copy of the anchor's controller on `planet` (may be null),
    // starting from the anchored pose; nothing for an anchor without one.
    void recallAnchor(const CameraAnchor& anchor, CameraPlanet* planet);

    // Once per frame while the view is active: the controller's step, the
    // blend, the matrices and the movement report.
    void update(float dt);

    struct NearFar {
        float nearDistance;
        float farDistance;
    };
    NearFar nearFar() const;
    void updateMatrices(const CameraPose& pose);

    // The ray through a window pixel (shake offset already removed), from
    // the near plane, unit direction.
    ky::Ray screenPointToRay(CameraPixel pixel) const;
    // The frustum of the pixel rectangle spanned by two corners in any
    // order; the maximum corner includes its own pixel.
    ky::Frustum screenRectToFrustum(CameraPixel a, CameraPixel b) const;

    // The event dispatch's pointer events; positions are window pixels.
    void onMouseButton(const vorl::UIEvent& event);
    void onMouseWheel(const vorl::UIEvent& event);
    // Pointer motion: the current position is the event position minus the
    // shake offset; the previous one takes it too while still unknown.
    void onPointerMoved(int32_t x, int32_t y);

    std::shared_ptr<CameraController> getController() const { return controller; }
    CameraController* activeController() const { return controller.get(); }
    bool isBlending() const { return blending; }
    bool isRecallingAnchor() const { return blending && anchorOverride; }
    // Easing of the running blend, 0 to 1 (1 when none runs).
    float blendFactor() const;

    void* getOwner() const { return owner; }
    CameraOwner* getListener() const { return listener; }
    // Re-points the camera at a new holder (two holodecks swapping cameras):
    // from now on its controllers call back into `newListener`.
    void setOwner(void* newOwner, CameraOwner* newListener)
    {
        owner = newOwner;
        listener = newListener;
    }

    const ky::Mat4& getCameraToWorld() const { return cameraToWorld; }
    const ky::Mat4& getProjection() const { return projection; }
    const ky::Mat4& getViewMatrix() const { return viewMatrix; }
    const ky::Mat4& getInverseViewMatrix() const { return inverseViewMatrix; }
    const CameraViewport& getViewport() const { return viewport; }
    void setViewport(const CameraViewport& v) { viewport = v; }
    const CameraPose& getCurrentPose() const { return currentPose; }
    CameraPose& targetPose() { return target; }
    const CameraPose& targetPose() const { return target; }

    float fieldOfView;       // radians, across the smaller viewport side
    float viewportAreaScale = 1.0f;  // the owner's; the camera does not read it
    float displayScale = 1.0f;       // the client game's; the air band threshold uses it
    CameraPixel shakeOffset{0, 0};   // pixels the rendered view is shifted by
    CameraLayerSuppression layerSuppression;
    CameraMovementState movementFlags;  // set by the controller each frame

    CameraPixel pointerPrevious;
    CameraPixel pointerCurrent;
    bool leftButtonDown = false;
    bool rightButtonDown = false;
    int32_t wheelDelta = 0;  // since the last update, 120 per notch

private:
    void startBlend(float seconds);
    void blendPose();
    void reportController(CameraController& c);

    void* owner;
    CameraOwner* listener;
    CameraViewport viewport;

    ky::Mat4 viewMatrix;
    ky::Mat4 cameraToWorld;
    ky::Mat4 inverseViewMatrix;
    ky::Mat4 projection;

    CameraPose currentPose{{0, -100, 0}, {0, 1, 0}, {0, 0, 1}};
    CameraPose target{{0, -100, 0}, {0, 1, 0}, {0, 0, 1}};

    bool blending = false;
    bool anchorOverride = false;
    float blendRemaining = 0;  // seconds
    float blendDuration = 0;
    CameraPose blendFrom;
    int32_t blendFromPlanet = -1;  // entity id
    float blendFromNear = 1;
    float blendFromFar = 2000;

    std::shared_ptr<CameraController> previousController;
    std::shared_ptr<CameraController> controller;
    std::shared_ptr<CameraController> anchorController;
    CameraPose anchorPose;
    int32_t anchorPlanetId = -1;

    CameraMovementState reportedMovementFlags;
};

}  // namespace client
