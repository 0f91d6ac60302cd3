/*
 * Drives three special planet cameras: a debug camera that circles the planet with the radial
 * direction as up, a free camera that flies in straight lines, and a point-of-view camera that
 * sits behind a target. The camera's target pose is edited in place, in the focused planet's
 * frame. handleKeys moves the camera or adjusts its parameters, while update applies the pointer
 * and the target last stored by lookAt. The debug and free cameras share one look routine, whose
 * pitch-limit flag and speed factor feed back into their key handling. All three leave through
 * switchMode, which installs another controller and hands it the requested mode.
 */
#include "client/camera/PlanetSpecialCameraControllers.h"

#include <algorithm>
#include <cmath>

#include "client/camera/CameraPlanet.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraActionMap.h"
#include "client/camera/CameraMath.h"
#include "client/camera/CameraOwner.h"
#include "client/camera/PlanetCameraController.h"
#include "client/game/CameraTuning.h"

namespace client {

using camera_math::kDegrees;
using camera_math::kPi;
using camera_math::rotateAbout;

namespace {

constexpr float kMinPitchAngle = 0.15707964f;  // 9 degrees from the radial up
constexpr float kMaxPitchAngle = 2.984513f;    // 171 degrees
constexpr float kFlySpeed = 350;               // world units per second at key pan speed 1

// `rate` is in degrees per second and the field of view in radians, held between 30 and 120
// degrees. A rate of 3 with left shift held changes it by 7.65 degrees per second.
float specialFieldOfView(Camera& camera, std::span<const int32_t> held, float rate, float dt)
{
    const float zoom = cameraActionValue(held, CameraAction::ZoomIn) - cameraActionValue(held, CameraAction::ZoomOut);
    const float shift = isCameraActionHeld(held, CameraAction::LeftShift) ? 2.55f : 1.0f;
    return std::clamp(camera.fieldOfView + rate * zoom * shift * dt * kDegrees, 0.5235988f, 2.0943952f);
}

// The sphere of the planet's outer radius around its centre: the origin of
// the planet's frame, which the camera's pose and rays are in.
bool specialPick(CameraPlanet* planet, const ky::Ray& ray, ky::Vec3<float>& point, ky::Quat<float>& orientation)
{
    // Without a planet the test stops before the hit function, so the result is false and both
    // outputs keep their values.
    return planet && raySphereHit({0, 0, 0}, planet->outerRadius(), ray, point, orientation);
}

// A switch back to `returnTo`, which then takes the name. The caller holds
// itself: the second switch may drop the camera's last reference to it.
bool specialReturn(Camera* camera, std::shared_ptr<CameraController> returnTo, std::string_view name)
{
    if (!camera || !returnTo)
        return false;
    // The return controller has to be installed before it takes the name, because the mode change
    // is meant to run as part of the blend that starts here.
    camera->setController(returnTo, kCameraSwitchBlend);
    return returnTo->switchMode(name, true);
}

// The pointer look and the pitch limits of the debug and free cameras:
// `reference` is the radial up (debug) or the camera's own up (free).
void specialLook(Camera& camera, const CameraPointerState& pointer, bool controlling, bool& lookAtPending,
                 bool& atPitchLimit, float& speedFactor, const ky::Vec3<float>& lookAtTarget, bool radial)
{
    CameraPose& pose = camera.targetPose();
    const ky::Vec3<float> reference = radial ? ky::normalize(pose.position) : ky::normalize(pose.up);
    const bool pending = lookAtPending;
    // A pending look-at wins over the pointer: a drag in the same frame is ignored.
    if (pending) {
        pose.forward = ky::normalize(lookAtTarget - pose.position);
        if (radial)
            pose.up = reference;
    } else if (controlling && (pointer.x != pointer.previousX || pointer.y != pointer.previousY)) {
        const CameraViewport& v = camera.getViewport();
        // Dragging across the shorter viewport side turns the view by 3.7 radians. With a short
        // side of 1000 pixels, a 100 pixel drag gives 0.37 radians, about 21 degrees. The lower
        // bound of 1 avoids dividing by zero in an empty viewport.
        const float k = -3.7f / float(std::max(1, std::min(v.width(), v.height())));
        const float dx = float(pointer.x - pointer.previousX);
        const float dy = float(pointer.y - pointer.previousY);
        const ky::Vec3<float> right = ky::normalize(ky::cross(pose.forward, reference));
        pose.forward = rotateAbout(pose.forward, reference, dx * k);
        pose.forward = rotateAbout(pose.forward, right, dy * k);
        if (radial)
            pose.up = reference;
    }
    // Straight along the reference the right axis is undefined: any axis
    // across the reference turns the forward back within the limits.
    ky::Vec3<float> right = ky::normalize(ky::cross(pose.forward, reference));
    // A normalized axis has squared length 1, so 0.5 tells a usable axis from a collapsed one. The
    // helper is x unless the reference leans toward x by 0.6 or more; y is then at least about 37
    // degrees away from the reference, so the second cross product cannot vanish.
    if (ky::lengthSquared(right) < 0.5f)
        right = ky::normalize(ky::cross(reference, std::fabs(reference.x) < 0.6f ? ky::Vec3<float>{1, 0, 0}
                                                                                 : ky::Vec3<float>{0, 1, 0}));
    // The angle is measured before the clamp, and both the limit flag and the speed factor below
    // use this unclamped value. At 175 degrees the forward is turned back by 4, to 171.
    const float angle = ky::angleBetween(pose.forward, reference);
    if (std::isfinite(angle) && ky::lengthSquared(right) > 0) {
        // A positive turn about right lifts the forward toward the reference.
        if (angle < kMinPitchAngle)
            pose.forward = rotateAbout(pose.forward, right, angle - kMinPitchAngle);
        else if (angle > kMaxPitchAngle)
            pose.forward = rotateAbout(pose.forward, right, angle - kMaxPitchAngle);
        // The flag is raised only by a look-at whose target lies almost straight below, never by a
        // drag. While it is set, handleKeys ignores the forward key; an angle back within the
        // limit clears it.
        if (angle > kMaxPitchAngle && pending)
            atPitchLimit = true;
        else if (angle <= kMaxPitchAngle)
            atPitchLimit = false;
    }
    // While following a target, sideways movement slows as the view turns downward: level, at 90
    // degrees, the factor is about 0.30, and straight down about 0.008. Dividing by 1.1 keeps it
    // above zero even at 180 degrees.
    speedFactor = pending ? std::pow((kPi - angle / 1.1f) / kPi, 2.0f) : 1.0f;
    if (!std::isfinite(speedFactor))
        speedFactor = 1;
    // A look-at lasts for one update, so following a moving target takes a new lookAt call before
    // each one.
    lookAtPending = false;
}

}  // namespace

// ---- debug and free ----

PlanetFlyCameraController::PlanetFlyCameraController(int32_t kind, CameraPlanet* planet,
                                                     std::shared_ptr<CameraController> returnTo, bool radialUp)
    : CameraController(kind, planet), returnController(std::move(returnTo)), radialUp(radialUp)
{
}

// Replaces whatever suppression the previous controller left behind, such as the four flags set by
// the point-of-view camera.
void PlanetFlyCameraController::activate(CameraController*)
{
    camera->layerSuppression = CameraLayerSuppression{};
}

void PlanetFlyCameraController::update(float)
{
    if (camera)
        specialLook(*camera, pointer, controlling, lookAtPending, atPitchLimit, speedFactor, lookAtTarget, radialUp);
}

// Only stores the target; the next update turns the camera. Of several calls before that update,
// the last one counts.
void PlanetFlyCameraController::lookAt(const ky::Vec3<float>& target, bool, const ky::Quat<float>&,
                                       const ky::Vec3<float>&, int32_t)
{
    lookAtTarget = target;
    lookAtPending = true;
}

bool PlanetFlyCameraController::pickSurface(const ky::Ray& ray, ky::Vec3<float>& outPoint,
                                            ky::Quat<float>& outOrientation, int32_t, float, bool)
{
    return specialPick(planet(), ray, outPoint, outOrientation);
}

// The shared pick also yields an orientation, which is dropped here.
bool PlanetFlyCameraController::pickSurfacePoint(const ky::Ray& ray, ky::Vec3<float>& outPoint, bool)
{
    ky::Quat<float> orientation;
    return specialPick(planet(), ray, outPoint, orientation);
}

ky::Mat4 PlanetFlyCameraController::worldToFrame() const
{
    CameraPlanet* p = planet();
    return p ? p->inverseWorldTransform() : ky::Mat4();
}

bool PlanetFlyCameraController::switchMode(std::string_view name, bool)
{
    // Holds a reference to this controller until the call returns, since installing the other one
    // may release the camera's. If no shared_ptr owns this object, lock gives null instead of
    // throwing.
    const std::shared_ptr<CameraController> self = weak_from_this().lock();
    return specialReturn(camera, returnController, name);
}

bool PlanetFlyCameraController::raySphereHit(const ky::Vec3<float>& centre, float radius, const ky::Ray& ray,
                                             ky::Vec3<float>& outPoint, ky::Quat<float>& outOrientation) const
{
    // The qualifier is needed: this member hides the free function of the same name, and an
    // unqualified call would recurse without end.
    return client::raySphereHit(centre, radius, ray, outPoint, outOrientation);
}

// ---- debug ----

PlanetDebugCameraController::PlanetDebugCameraController(CameraPlanet* planet,
                                                         std::shared_ptr<CameraController> returnTo)
    : PlanetFlyCameraController(kCameraPlanetDebug, planet, std::move(returnTo), true)
{
}

// Forward and sideways keys swing the camera around the planet's centre at constant height, and
// the up and down keys change that height. The field of view is updated first, so it responds even
// when no movement key is held.
void PlanetDebugCameraController::handleKeys(std::span<const int32_t> held, float dt)
{
    if (!camera)
        return;
    const float keyPan = cameraTuning().keyPanSpeed;
    camera->fieldOfView = specialFieldOfView(*camera, held, keyPan * 3, dt);
    auto key = [&](CameraAction a) { return cameraActionValue(held, a); };
    // At the pitch limit only the forward key is dropped, so the camera can still back away from
    // the target.
    const float f = (atPitchLimit ? 0.0f : key(CameraAction::MoveForward)) - key(CameraAction::MoveBackward);
    const float u = key(CameraAction::MoveUp) - key(CameraAction::MoveDown);
    const float s = (key(CameraAction::MoveRight) - key(CameraAction::MoveLeft)) * speedFactor;
    if (f == 0 && u == 0 && s == 0)
        return;
    // At key pan speed 1 this gives 29.75 units per second, or 262.5 with left shift.
    const float l = isCameraActionHeld(held, CameraAction::LeftShift) ? 0.75f : 0.085f;
    CameraPose& pose = camera->targetPose();
    const ky::Vec3<float> radial = ky::normalize(pose.position);
    // Within about 10 degrees of the radial line the right axis below becomes unreliable, so the
    // forward is first tipped by 0.01 radians about the camera's own right axis.
    if (ky::lengthSquared(ky::cross(pose.forward, radial)) < 0.03141593f)
        pose.forward = rotateAbout(pose.forward, ky::cross(pose.forward, pose.up), 0.01f);
    const ky::Vec3<float> right = ky::normalize(ky::cross(pose.forward, radial));
    const ky::Vec3<float> move = pose.forward * f + right * s;
    // The cross product discards the radial part of the move, so looking down does not make the
    // forward key descend. With only up or down held the axis is zero and the swing is skipped.
    const ky::Vec3<float> axis = ky::cross(radial, move);
    const float r = ky::length(pose.position);
    if (ky::lengthSquared(axis) > 0) {
        // Arc length divided by radius gives the angle, which keeps the speed along the arc the
        // same at any height. At radius 6000, with left shift, key pan speed 1 and a 0.02 second
        // frame, 5.25 units become 0.000875 radians.
        const float angle = keyPan * kFlySpeed * l * dt / std::max(1.0f, r);
        const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle(axis, angle);
        // Position, forward and up take the same rotation, so the view keeps its tilt against the
        // ground as the camera travels.
        pose.position = ky::Quat<float>::rotate(q, pose.position);
        pose.forward = ky::Quat<float>::rotate(q, pose.forward);
        pose.up = ky::Quat<float>::rotate(q, pose.up);
    }
    // The floor of 1 keeps the camera off the planet's centre, where the radial up has no
    // direction.
    const float newLength = std::max(1.0f, r + keyPan * kFlySpeed * u * l * dt);
    pose.position = ky::normalize(pose.position) * newLength;
}

// The copy keeps the current look state and shares the same return controller instead of cloning
// it.
std::shared_ptr<CameraController> PlanetDebugCameraController::clone() const
{
    return std::make_shared<PlanetDebugCameraController>(*this);
}

// ---- free ----

PlanetFreeCameraController::PlanetFreeCameraController(CameraPlanet* planet,
                                                       std::shared_ptr<CameraController> returnTo)
    : PlanetFlyCameraController(kCameraPlanetFree, planet, std::move(returnTo), false)
{
}

// Moves along the camera's own axes, without regard to the planet's centre, so flying level over
// the ground gradually gains height.
void PlanetFreeCameraController::handleKeys(std::span<const int32_t> held, float dt)
{
    if (!camera)
        return;
    const float keyPan = cameraTuning().keyPanSpeed;
    camera->fieldOfView = specialFieldOfView(*camera, held, keyPan * 5, dt);
    auto key = [&](CameraAction a) { return cameraActionValue(held, a); };
    CameraPose& pose = camera->targetPose();
    // Roll comes before the early return below, so it works without any movement key. It turns the
    // up vector, which is also the yaw axis and pitch reference of the next look.
    const float rollAmount = key(CameraAction::RollRight) - key(CameraAction::RollLeft);
    if (rollAmount != 0)
        pose.up = rotateAbout(pose.up, pose.forward, rollAmount * keyPan * 1.8f * dt);
    const float f = (atPitchLimit ? 0.0f : key(CameraAction::MoveForward)) - key(CameraAction::MoveBackward);
    const float u = key(CameraAction::MoveUp) - key(CameraAction::MoveDown);
    const float s = (key(CameraAction::MoveRight) - key(CameraAction::MoveLeft)) * speedFactor;
    if (f == 0 && u == 0 && s == 0)
        return;
    const float l = isCameraActionHeld(held, CameraAction::LeftShift) ? 0.75f : 0.085f;
    const ky::Vec3<float> forward = ky::normalize(pose.forward);
    // The stored up need not be perpendicular to the forward after a look, so the axes are
    // rebuilt. Using it directly would make the up key drift along the view direction.
    const ky::Vec3<float> right = ky::normalize(ky::cross(forward, pose.up));
    const ky::Vec3<float> up = ky::cross(right, forward);
    // The directions add without being normalized: forward and right held together move about 1.41
    // times as fast as one alone.
    pose.position += (forward * f + right * s + up * u) * (keyPan * kFlySpeed * l * dt);
}

std::shared_ptr<CameraController> PlanetFreeCameraController::clone() const
{
    return std::make_shared<PlanetFreeCameraController>(*this);
}

// ---- point of view ----

PlanetPovCameraController::PlanetPovCameraController(CameraPlanet* planet,
                                                     std::shared_ptr<CameraController> returnTo)
    : CameraController(kCameraPov, planet), returnController(std::move(returnTo))
{
}

void PlanetPovCameraController::activate(CameraController*)
{
    camera->layerSuppression = CameraLayerSuppression{true, true, true, true};
}

// Apart from the field of view, this changes only stored parameters. They reach the pose when
// update next rebuilds it, after a lookAt or during an orientation blend.
void PlanetPovCameraController::handleKeys(std::span<const int32_t> held, float dt)
{
    if (!camera)
        return;
    const float keyPan = cameraTuning().keyPanSpeed;
    camera->fieldOfView = specialFieldOfView(*camera, held, 3 * (keyPan * 3), dt);
    auto key = [&](CameraAction a) { return cameraActionValue(held, a); };
    // Steps per frame while held, not per second.
    const float f = isCameraActionHeld(held, CameraAction::LeftShift) ? 3.0f : 1.0f;
    pitch = std::clamp(pitch + (key(CameraAction::PitchBackward) - key(CameraAction::PitchForward)) * f, -89.0f, 89.0f);
    // The limits for distance and height come from the size of the target given to lookAt.
    followDistance = std::clamp(followDistance + (key(CameraAction::MoveBackward) - key(CameraAction::MoveForward)) * f,
                                followDistanceMin, followDistanceMax);
    height = std::clamp(height + (key(CameraAction::MoveUp) - key(CameraAction::MoveDown)) * f, heightMin, heightMax);
    yaw += (key(CameraAction::YawLeft) - key(CameraAction::YawRight)) * f;
    // A whole turn leaves the view unchanged and keeps the number small: 182 becomes -178. At most
    // one turn is removed per call.
    if (yaw < -180)
        yaw += 360;
    else if (yaw > 180)
        yaw -= 360;
    // The left and right keys do not move this camera; they set how quickly it follows a turning
    // target. Each frame changes the rate by 0.05, within 0.1 to 5 per second.
    if (isCameraActionHeld(held, CameraAction::MoveLeft))
        orientationRate += 0.05f;
    if (isCameraActionHeld(held, CameraAction::MoveRight))
        orientationRate -= 0.05f;
    orientationRate = std::clamp(orientationRate, 0.1f, 5.0f);
}

namespace {

// Interpolates along the arc between two unit quaternions, with `t` from 0 at `a` to 1 at `b`.
ky::Quat<float> povSlerp(const ky::Quat<float>& a, ky::Quat<float> b, float t)
{
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // A quaternion and its negative are the same rotation. Flipping one on a negative dot product
    // takes the shorter way round.
    if (d < 0) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    // For nearly equal rotations the sine below approaches zero and the division would break down;
    // over so small an angle the linear blend is practically the same.
    if (1 - d < 0.00001f)
        return ky::Quat<float>::nlerp(a, b, t);
    const float angle = std::acos(std::min(d, 1.0f));
    const float s = std::sin(angle);
    const float wa = std::sin((1 - t) * angle) / s;
    const float wb = std::sin(t * angle) / s;
    return ky::Quat<float>{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb}
        .normalized();
}

}  // namespace

// Works in two ways. After a lookAt, or while the orientation still blends, the whole pose is
// rebuilt from the anchor and the stored parameters. Otherwise the pointer and wheel edit the
// existing pose directly, and the next rebuild replaces those edits.
void PlanetPovCameraController::update(float dt)
{
    if (!camera)
        return;
    CameraPose& pose = camera->targetPose();
    // A wheel notch is 120 units, so `n` counts notches.
    const float n = float(pointer.wheelDelta) / 120;
    const bool moved = controlling && (pointer.x != pointer.previousX || pointer.y != pointer.previousY);
    const float dx = float(pointer.x - pointer.previousX);
    const float dy = float(pointer.y - pointer.previousY);
    if (dirty || orientationBlending) {
        if (orientationBlending) {
            // A running camera blend already smooths the change, so the orientation goes straight
            // to its goal instead of being eased twice.
            if (camera->isBlending()) {
                orientation = targetOrientation;
                orientationBlending = false;
            } else if (orientation == targetOrientation) {
                orientationBlending = false;
            } else {
                // Covers a fraction of the remaining arc, so the turn slows as it nears the goal.
                // At rate 2 and a 0.05 second frame that is a tenth of what is left.
                orientation = povSlerp(orientation, targetOrientation, std::clamp(orientationRate * dt, 0.0f, 1.0f));
            }
        } else {
            orientation = targetOrientation;
        }
        const ky::Quat<float>& q = orientation;
        // These are the target's local z and y axes, the third and second columns of the rotation
        // matrix, which holds for a unit quaternion.
        const ky::Vec3<float> z{2 * (q.x * q.z + q.y * q.w), 2 * (q.y * q.z - q.x * q.w),
                                1 - 2 * (q.x * q.x + q.y * q.y)};
        const ky::Vec3<float> y{2 * (q.x * q.y - q.z * q.w), 1 - 2 * (q.x * q.x + q.z * q.z),
                                2 * (q.y * q.z + q.x * q.w)};
        // The eye point sits three quarters up the target, with the height capped at 10: a target
        // 4 high gives 3 units, one 20 high gives 7.5.
        eye = anchor + z * (0.75f * std::min(targetSize.z, 10.0f));
        baseForward = -y;
        // The sum points halfway between the planet's radial direction and the target's own up
        // when the two differ.
        up = ky::normalize(eye) + z;
        if (n != 0)
            followDistance = std::clamp(followDistance + n, followDistanceMin, followDistanceMax);
        const ky::Vec3<float> side = ky::cross(baseForward, up);
        if (n != 0)
            followDistance = std::clamp(followDistance + n, followDistanceMin, followDistanceMax);
        if (moved) {
            // Half a degree per pixel, so a 40 pixel drag turns the view by 20 degrees.
            pitch += dy * 0.5f;
            yaw -= dx * 0.5f;
        }
        // Pitch has to come first: the side axis is perpendicular to the base forward, not to the
        // forward after yaw.
        cameraForward = rotateAbout(rotateAbout(baseForward, side, pitch * kDegrees), up, yaw * kDegrees);
        // The eye point is raised along the radial direction, then the camera backs off along its
        // view line, so the raised point stays centred at any follow distance.
        cameraPosition = eye + ky::normalize(eye) * height - cameraForward * followDistance;
        pose.position = cameraPosition;
        pose.forward = cameraForward;
        pose.up = up;
        // A new target is reached through a camera blend, unless one is already running. That
        // blend also covers the turn, so the separate orientation blend ends.
        if (blendRequested) {
            if (!camera->isBlending())
                camera->beginBlend(0.75f);
            blendRequested = false;
            orientationBlending = false;
        }
        dirty = false;
    } else {
        if (moved) {
            const CameraViewport& v = camera->getViewport();
            const float t = -3.7f / float(std::max(1, std::min(v.width(), v.height())));
            const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle(pose.up, t * dx) *
                                      ky::Quat<float>::fromAxisAngle(ky::cross(pose.forward, pose.up), t * dy);
            pose.forward = ky::Quat<float>::rotate(q, pose.forward);
        }
        if (n != 0)
            pose.position += ky::normalize(pose.forward) * n;
    }
    // This camera always counts as the surface band; the listener hears of it once, when the band
    // changes.
    if (band != 0) {
        band = 0;
        if (camera->getListener())
            camera->getListener()->onZoomLevelChanged("surface");
    }
}

void PlanetPovCameraController::lookAt(const ky::Vec3<float>& target, bool newTarget,
                                       const ky::Quat<float>& targetOrient, const ky::Vec3<float>& size, int32_t)
{
    if (newTarget) {
        // A target measuring 10 by 20 by 8 gives follow distances from 50 to 250 and heights from
        // 5 to 205. The current distance and height are raised to the new minimum but not lowered,
        // and yaw starts again at zero.
        const float m = std::max({size.x, size.y, size.z}) + 30;
        followDistanceMin = m;
        followDistanceMax = m + 200;
        followDistance = std::max(followDistance, m);
        yaw = 0;
        const float h = std::max(size.z * 0.5f, 5.0f);
        heightMin = h;
        heightMax = h + 200;
        height = std::max(height, h);
        blendRequested = true;
    } else if (!(targetOrient == targetOrientation)) {
        orientationBlending = true;
    }
    anchor = target;
    targetOrientation = targetOrient;
    targetSize = size;
    dirty = true;
}

bool PlanetPovCameraController::pickSurface(const ky::Ray& ray, ky::Vec3<float>& outPoint,
                                            ky::Quat<float>& outOrientation, int32_t, float, bool)
{
    return specialPick(planet(), ray, outPoint, outOrientation);
}

bool PlanetPovCameraController::pickSurfacePoint(const ky::Ray& ray, ky::Vec3<float>& outPoint, bool)
{
    ky::Quat<float> o;
    return specialPick(planet(), ray, outPoint, o);
}

ky::Mat4 PlanetPovCameraController::worldToFrame() const
{
    CameraPlanet* p = planet();
    return p ? p->inverseWorldTransform() : ky::Mat4();
}

std::shared_ptr<CameraController> PlanetPovCameraController::clone() const
{
    return std::make_shared<PlanetPovCameraController>(*this);
}

bool PlanetPovCameraController::switchMode(std::string_view name, bool)
{
    if (!camera)
        return false;
    // The new controller's switch may drop the camera's last reference to
    // this one.
    const std::shared_ptr<CameraController> self = weak_from_this().lock();
    // Unlike the debug and free cameras, this one leaves through a fresh planet controller for the
    // current planet. The camera is handed over before the name is tried, and the result is that
    // controller's answer to the name.
    auto next = std::make_shared<PlanetCameraController>(planet());
    camera->setController(next, kCameraSwitchBlend);
    return next->switchMode(name, true);
}

bool PlanetPovCameraController::setZoomBand(std::string_view name, bool immediate)
{
    // Only a request for the celestial band outside a blend makes this camera give way; any other
    // leaves it unchanged and returns false.
    if (!camera || camera->isBlending() || name != "celestial")
        return false;
    const std::shared_ptr<CameraController> self = weak_from_this().lock();
    // The local copy lets the lines after the switch reach the camera without relying on this
    // controller's own field.
    Camera* cam = camera;
    if (cam->getListener())
        cam->getListener()->stopTracking();
    switchMode("planet", false);
    if (CameraController* active = cam->activeController())
        active->setZoomBand("celestial", immediate);
    return true;
}

void PlanetPovCameraController::focusPlanetByIndex(int32_t index)
{
    CameraOwner* owner = camera ? camera->getListener() : nullptr;
    if (!owner)
        return;
    const std::vector<CameraPlanet*> planets = owner->getPlanets();
    // Large indexes wrap and negative ones count as 0: among three planets, 5 selects the third.
    // The empty check also prevents a remainder by zero.
    setPlanet(planets.empty() ? nullptr : planets[size_t(std::max(index, 0)) % planets.size()]);
}

// Carries the anchor and the up vector from the old planet's axes through world axes into the new
// planet's axes. Only rotations are applied, not the offset between the planets.
void PlanetPovCameraController::setPlanet(CameraPlanet* next)
{
    if (!camera)
        return;
    CameraOwner* owner = camera->getListener();
    if (next && !next->isReady())
        next = nullptr;
    CameraPlanet* old = planet();
    // With no planet on either side, a leftover id of 0 or more means the old planet no longer
    // resolves; the call then goes on so that the id is reset to -1.
    if (next == old && (next || planetId < 0))
        return;
    // The owner may refuse, and is asked before any state changes.
    if (owner && !owner->canFocusPlanet(next))
        return;
    CameraPose& pose = camera->targetPose();
    if (old) {
        anchor = ky::Quat<float>::rotate(old->orientation(), anchor);
        pose.up = ky::Quat<float>::rotate(old->orientation(), pose.up);
    }
    planetId = next ? next->entityId() : -1;
    if (next) {
        // For a unit quaternion the conjugate is the inverse, so this undoes the new planet's
        // rotation. Two planets with equal orientation leave the vectors as they were.
        anchor = ky::Quat<float>::rotate(next->orientation().conjugate(), anchor);
        pose.up = ky::Quat<float>::rotate(next->orientation().conjugate(), pose.up);
    }
    // Announced last, when the id and vectors already belong to the new planet.
    if (owner)
        owner->onFocusPlanetChanged(next);
}

bool PlanetPovCameraController::raySphereHit(const ky::Vec3<float>& centre, float radius, const ky::Ray& ray,
                                             ky::Vec3<float>& outPoint, ky::Quat<float>& outOrientation) const
{
    return client::raySphereHit(centre, radius, ray, outPoint, outOrientation);
}

}  // namespace client
