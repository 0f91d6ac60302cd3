/*
 * Turns the pose a controller writes into the view, projection and picking geometry of one 3D
 * view, and eases between poses when the controller changes. A controller writes the target pose;
 * update derives currentPose from it, equal to it or eased towards it, and rebuilds the matrices.
 * Input handlers store pointer state between frames and pass events on; update hands that state to
 * the controllers, then resets its per-frame part. Both poses are in the frame of the active
 * controller's planet, so a blend between planets first carries the old pose over.
 */
#include "client/camera/Camera.h"

#include <algorithm>
#include <cmath>

#include "client/camera/CameraPlanet.h"
#include "client/camera/CameraActionMap.h"
#include "client/camera/CameraController.h"
#include "client/camera/MainThread.h"
#include "ky/Probe.h"
#include "ky/Quat.h"
#include "vorl/platform/UIEvent.h"

namespace client {
namespace {

// The rotation taking `from` to `to` (unit vectors), scaled by e; none
// when it is not usable (a non-finite axis).
bool cameraScaledTurn(const ky::Vec3<float>& from, const ky::Vec3<float>& to, float e, ky::Vec3<float>& out)
{
    const ky::Quat<float> q = ky::Quat<float>::fromToUnit(from, to);
    // Rounding can push w just past 1, where acos gives NaN.
    const float w = std::clamp(q.w, -1.0f, 1.0f);
    const ky::Vec3<float> axis = ky::Vec3<float>{q.x, q.y, q.z}.normalized();
    if (!std::isfinite(axis.x) || !std::isfinite(axis.y) || !std::isfinite(axis.z))
        return false;
    // acos(w) is half the turn's angle, as the quaternion below needs, so scaling it scales the
    // whole turn: for 90 degrees w is 0.7071 and acos gives 0.7854; with e = 0.5 half becomes
    // 0.3927, a turn of 45 degrees.
    const float half = std::acos(w) * e;
    if (std::fabs(half) < 0.0001f) {
        out = from;
        return true;
    }
    const float s = std::sin(half);
    const ky::Quat<float> r{axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
    out = ky::Quat<float>::rotate(r, from);
    return true;
}

// The ease-in-out curve of a blend: 0 to 1, slow at both ends. A blend of
// no length is over at once.
float cameraEaseBlend(float duration, float remaining)
{
    if (!(duration > 0))
        return 1.0f;
    // t runs from 0 to 2 and the two parabolas meet at t = 1 with 0.5. For a duration of 2, 1.5
    // remaining gives t = 0.5 and 0.125; 0.5 remaining gives t = 1.5 and 0.875.
    const float t = (duration - remaining) / (duration * 0.5f);
    if (t < 1)
        return 0.5f * t * t;
    return -0.5f * ((t - 1) * (t - 3) - 1);
}

}  // namespace

Camera::Camera(void* owner, CameraOwner* listener, const CameraViewport& viewport, float fieldOfView)
    : fieldOfView(fieldOfView), owner(owner), listener(listener), viewport(viewport)
{
    checkCameraThread();
    if (!cameraActionMapSet())
        setActionMap(defaultCameraActionMap());
    updateMatrices(currentPose);
}

Camera::~Camera()
{
    // Released in the body, so that a controller's destructor runs while the camera's other
    // members still exist.
    anchorController.reset();
    controller.reset();
    previousController.reset();
}

void Camera::setActionMap(std::span<const int32_t> codes)
{
    setCameraActionMap(codes);
}

// Needs an active controller and must run before that controller is replaced, since it reads the
// outgoing planet id and clip distances. Starting from currentPose, not target, lets a blend that
// interrupts another go on from where the eye is.
void Camera::startBlend(float seconds)
{
    blending = true;
    blendRemaining = seconds;
    blendDuration = seconds;
    blendFrom = currentPose;
    blendFromPlanet = controller->getPlanetId();
    float n = 0, f = 0;
    controller->nearFar(n, f);
    blendFromNear = n;
    blendFromFar = f;
}

void Camera::reportController(CameraController& c)
{
    if (listener)
        listener->onCameraTypeChanged(cameraControllerKindName(c.getKind()));
}

void Camera::setController(std::shared_ptr<CameraController> next, float blendSeconds)
{
    checkCameraThread();
    if (controller)
        startBlend(blendSeconds);
    anchorOverride = false;
    previousController = std::move(controller);
    controller = std::move(next);
    // The old controller is deactivated before the new one is activated, and setCamera precedes
    // activate so that the new one has its camera by then.
    if (previousController)
        previousController->deactivate(controller.get());
    if (controller) {
        controller->setCamera(this);
        controller->activate(previousController.get());
        reportController(*controller);
    }
}

void Camera::beginBlend(float blendSeconds)
{
    checkCameraThread();
    if (controller)
        startBlend(blendSeconds);
    anchorOverride = false;
}

// Saves target rather than currentPose, so an anchor taken during a blend keeps the pose the
// camera was heading for. Without a controller the anchor holds none, and recallAnchor ignores it.
CameraAnchor Camera::captureAnchor(int32_t planetId) const
{
    CameraAnchor anchor;
    if (controller)
        anchor.controller = controller->clone();
    anchor.pose = target;
    anchor.planetId = planetId;
    return anchor;
}

void Camera::recallAnchor(const CameraAnchor& anchor, CameraPlanet* planet)
{
    checkCameraThread();
    if (!anchor.controller)
        return;
    // A blend of no length lasts until the next update, which copies anchorPose into target while
    // blending and anchorOverride are both set, and then ends it.
    if (controller)
        startBlend(0);
    anchorOverride = true;
    anchorController = anchor.controller;
    anchorPose = anchor.pose;
    anchorPlanetId = anchor.planetId;
    previousController = std::move(controller);
    // A second copy, so that running it does not alter the anchor's controller and the anchor can
    // be recalled again.
    controller = anchor.controller->clone();
    if (!controller)
        return;
    if (previousController)
        previousController->deactivate(controller.get());
    controller->setCamera(this);
    controller->setPlanetId(planet ? planet->entityId() : -1);
    controller->activate(previousController.get());
    // Unlike setController, which reports each new controller, a recall reports only a change of
    // kind.
    if (!previousController || previousController->getKind() != controller->getKind())
        reportController(*controller);
}

float Camera::blendFactor() const
{
    return blending ? cameraEaseBlend(blendDuration, blendRemaining) : 1.0f;
}

void Camera::blendPose()
{
    const float e = cameraEaseBlend(blendDuration, blendRemaining);
    // The old pose was captured in the old planet's frame; carry it into
    // the new controller's frame as both planets stand now.
    ky::Mat4 m;
    const int32_t newPlanetId = controller ? controller->getPlanetId() : -1;
    // On the same planet the old pose is already in the right frame. A planet that is not found,
    // or a controller without one, adds no transform, which treats that side as world space.
    if (blendFromPlanet != newPlanetId) {
        CameraPlanet* from = listener ? listener->findPlanet(blendFromPlanet) : nullptr;
        CameraPlanet* to = controller ? controller->planet() : nullptr;
        if (from)
            m = from->worldTransform();
        // The right-hand matrix applies first: old frame to world, then world to new frame. With
        // unrotated planets at x = 1000 and x = 400, an old x of -100 becomes 900 in the world and
        // 500 in the new frame.
        if (to)
            m = to->inverseWorldTransform() * m;
    }
    const ky::Vec3<float> oldUp = ky::normalize(m.transformDir(blendFrom.up));
    const ky::Vec3<float> oldForward = ky::normalize(m.transformDir(blendFrom.forward));
    const ky::Vec3<float> oldPosition = m.transformPoint(blendFrom.position);

    ky::Vec3<float> up;
    // Up and forward turn separately and may not stay perpendicular; updateMatrices squares them
    // up. Without a usable turn, the direction keeps its previous value.
    if (cameraScaledTurn(oldUp, ky::normalize(target.up), e, up))
        currentPose.up = up;
    ky::Vec3<float> forward;
    if (cameraScaledTurn(oldForward, ky::normalize(target.forward), e, forward))
        currentPose.forward = forward;
    currentPose.position = oldPosition + (target.position - oldPosition) * e;
}

void Camera::update(float dt)
{
    static const uint32_t zone = probe::registerZoneName("client::Camera::update");
    probe::ScopedZone scope(zone);
    checkCameraThread();
    // Before the controller's step, so that a changed key map already counts in this frame.
    applyCameraKeyMapSetting();

    if (controller) {
        CameraPointerState& p = controller->pointer;
        p.previousX = pointerPrevious.x;
        p.previousY = pointerPrevious.y;
        p.x = pointerCurrent.x;
        p.y = pointerCurrent.y;
        p.leftDown = leftButtonDown;
        p.rightDown = rightButtonDown;
        p.wheelDelta = wheelDelta;
    }
    if (previousController) {
        CameraPointerState& p = previousController->pointer;
        p.previousX = pointerPrevious.x;
        p.previousY = pointerPrevious.y;
        p.x = pointerCurrent.x;
        p.y = pointerCurrent.y;
        p.wheelDelta = wheelDelta;
    }
    // Set before the controller runs, so that its first step after a recall starts from the
    // anchored pose.
    if (blending && anchorOverride)
        target = anchorPose;
    // During its step the controller picks and measures with the matrices of the target pose, not
    // with the eased ones of the last frame.
    updateMatrices(target);
    // The controller may switch controllers: keep it alive for its call.
    if (std::shared_ptr<CameraController> running = controller)
        running->update(dt);

    // Checked after the controller's step, so a blend started in that step already loses dt here.
    if (blending) {
        blendRemaining -= dt;
        if (blendRemaining <= 0) {
            blending = false;
            currentPose = target;
            anchorController.reset();
            previousController.reset();
        } else {
            blendPose();
        }
    } else {
        currentPose = target;
    }
    // Rebuilt from the final pose of the frame; the matrices set before the controller's step are
    // out of date once it has moved the target.
    updateMatrices(currentPose);

    pointerPrevious = pointerCurrent;
    wheelDelta = 0;
    if (!(movementFlags == reportedMovementFlags)) {
        if (listener)
            listener->onCameraMovementChanged(movementFlags);
        reportedMovementFlags = movementFlags;
    }
    // Reset only after the comparison, so a controller has to set its flags again in each step for
    // them to last.
    movementFlags = CameraMovementState{true, false, false, false};
}

Camera::NearFar Camera::nearFar() const
{
    // Applies even during a blend: with the controller gone there is nothing to ease towards.
    if (!controller)
        return {1, 2000};
    float n = 0, f = 0;
    controller->nearFar(n, f);
    if (!blending)
        return {n, f};
    const float e = cameraEaseBlend(blendDuration, blendRemaining);
    return {blendFromNear + (n - blendFromNear) * e, blendFromFar + (f - blendFromFar) * e};
}

void Camera::updateMatrices(const CameraPose& pose)
{
    const float w = float(viewport.width());
    const float h = float(viewport.height());
    if (!(w > 0) || !(h > 0))
        return;  // a collapsed view keeps its last matrices
    const NearFar nf = nearFar();
    const float n = nf.nearDistance;
    const float f = nf.farDistance;
    // The view's extent on the near plane along the smaller side; the other side grows with the
    // aspect ratio. At 1920 by 1080, near 5 and 40 degrees, s is about 3.64, extentX 6.47 and
    // extentY 3.64.
    const float s = 2 * n * std::tan(fieldOfView / 2);
    float extentX, extentY;
    if (h <= w) {
        extentY = s;
        extentX = s * w / h;
    } else {
        extentX = s;
        extentY = s * h / w;
    }
    projection = ky::Mat4();
    for (float& e : projection.m)
        e = 0;
    projection.m[0] = 2 * n / extentX;
    projection.m[5] = 2 * n / extentY;
    // Depth maps to -1 on the near plane and 1 on the far plane; the -1 in m[11] makes w the
    // distance in front of the eye.
    projection.m[10] = (n + f) / (n - f);
    projection.m[11] = -1;
    projection.m[14] = 2 * n * f / (n - f);

    // The camera looks along its negative z axis. y is recomputed from z and x, so pose.up may
    // lean but must not be parallel to forward, where the cross product vanishes.
    const ky::Vec3<float> z = -ky::normalize(pose.forward);
    const ky::Vec3<float> x = ky::normalize(ky::cross(pose.up, z));
    const ky::Vec3<float> y = ky::cross(z, x);
    ky::Mat4 lookAt;
    const ky::Vec3<float> rows[3] = {x, y, z};
    for (int r = 0; r < 3; ++r) {
        lookAt(r, 0) = rows[r].x;
        lookAt(r, 1) = rows[r].y;
        lookAt(r, 2) = rows[r].z;
        lookAt(r, 3) = -ky::dot(rows[r], pose.position);
    }
    cameraToWorld = ky::Mat4::affineInverse(lookAt);

    const float forwardLength = ky::length(pose.forward);
    // The distance along the view direction to the plane through the frame's origin. The shake
    // moves a point at that depth by exactly the offset: shakeOffset.x = 10 gives 10 pixels there,
    // and more for nearer points.
    const float depth = forwardLength > 0 ? std::fabs(ky::dot(pose.forward, pose.position)) / forwardLength : 0;
    const float tx = float(shakeOffset.x) / w * extentX / n * depth;
    const float ty = float(shakeOffset.y) / h * extentY / n * depth;
    // Only the view matrix carries the shake. cameraToWorld does not, which is why picking takes
    // pixels with the offset removed.
    viewMatrix = ky::Mat4::fromTranslation({tx, ty, 0}) * lookAt;
    inverseViewMatrix = ky::Mat4::affineInverse(viewMatrix);
}

ky::Ray Camera::screenPointToRay(CameraPixel pixel) const
{
    const float w = float(viewport.width());
    const float h = float(viewport.height());
    ky::Ray ray;
    ray.origin = cameraToWorld.translation();
    ray.direction = ky::normalize(cameraToWorld.transformDir({0, 0, -1}));
    // A collapsed view gives the ray from the eye straight ahead instead of dividing by zero.
    if (!(w > 0) || !(h > 0))
        return ray;
    // Aims at the pixel's centre: in a view 4 pixels wide, column 0 gives 0.5 / 4 * 2 - 1 = -0.75.
    // Dividing by the projection scale turns that into a sideways slope per unit of depth; the
    // line below also flips y, which grows downwards in the window.
    const float sx = ((float(pixel.x - viewport.left) + 0.5f) / w * 2 - 1) / projection.m[0];
    const float sy = ((float(viewport.bottom - pixel.y) - 0.5f) / h * 2 - 1) / projection.m[5];
    const NearFar nf = nearFar();
    const ky::Vec3<float> nearPoint =
        cameraToWorld.transformPoint({sx * nf.nearDistance, sy * nf.nearDistance, -nf.nearDistance});
    const ky::Vec3<float> farPoint =
        cameraToWorld.transformPoint({sx * nf.farDistance, sy * nf.farDistance, -nf.farDistance});
    ray.origin = nearPoint;
    ray.direction = ky::normalize(farPoint - nearPoint);
    ray.start = 0;
    return ray;
}

ky::Frustum Camera::screenRectToFrustum(CameraPixel a, CameraPixel b) const
{
    const float w = std::max(1.0f, float(viewport.width()));
    const float h = std::max(1.0f, float(viewport.height()));
    const float xmin = float(std::min(a.x, b.x));
    const float xmax = float(std::max(a.x, b.x));
    const float ymin = float(std::min(a.y, b.y));
    const float ymax = float(std::max(a.y, b.y));
    ky::Frustum frustum;
    frustum.position = cameraToWorld.translation();
    frustum.orientation = ky::Quat<float>::fromMatrix(cameraToWorld);
    frustum.tanLeft = ((xmin - float(viewport.left)) / w * 2 - 1) / projection.m[0];
    // The added 1 takes in the last pixel, so equal corners still span one pixel: column 1 of 4
    // runs from -0.5 to 0 before the division.
    frustum.tanRight = ((xmax - float(viewport.left) + 1) / w * 2 - 1) / projection.m[0];
    frustum.tanBottom = ((float(viewport.bottom) - ymax - 1) / h * 2 - 1) / projection.m[5];
    frustum.tanTop = ((float(viewport.bottom) - ymin) / h * 2 - 1) / projection.m[5];
    const NearFar nf = nearFar();
    frustum.nearDistance = nf.nearDistance;
    frustum.farDistance = nf.farDistance;
    frustum.setCornersFromCamera();
    frustum.planes.clear();
    frustum.reservePlanes();
    frustum.computePlanes();
    return frustum;
}

void Camera::onMouseButton(const vorl::UIEvent& event)
{
    checkCameraThread();
    // Bits 8 to 15 hold the button and bit 16 the release: 0x10200 is button 2 going up.
    const int32_t button = (event.b >> 8) & 0xFF;
    const bool released = ((event.b >> 16) & 1) != 0;
    if (button == vorl::MouseLeft)
        leftButtonDown = !released;
    else if (button == vorl::MouseRight)
        rightButtonDown = !released;
    if (controller) {
        vorl::UIEvent shifted = event;
        // Each half of event.a is a signed 16-bit coordinate, so 0xFFFF reads as -1 and not 65535.
        const int32_t x = int16_t(event.a & 0xFFFF) - shakeOffset.x;
        const int32_t y = int16_t(uint32_t(event.a) >> 16) - shakeOffset.y;
        shifted.a = vorl::packMousePosition(x, y);
        controller->onMouseButton(shifted);
    }
}

void Camera::onMouseWheel(const vorl::UIEvent& event)
{
    checkCameraThread();
    wheelDelta = event.b >> 8;  // above the modifier byte: 120 per notch, signed
    if (controller) {
        vorl::UIEvent shifted = event;
        const int32_t x = int16_t(event.a & 0xFFFF) - shakeOffset.x;
        const int32_t y = int16_t(uint32_t(event.a) >> 16) - shakeOffset.y;
        shifted.a = vorl::packMousePosition(x, y);
        controller->onMouseWheel(shifted);
    }
}

void Camera::onPointerMoved(int32_t x, int32_t y)
{
    pointerCurrent = {x - shakeOffset.x, y - shakeOffset.y};
    // Prevents a jump from the unknown position on the first motion.
    if (pointerPrevious == CameraPixel{})
        pointerPrevious = pointerCurrent;
}

}  // namespace client
