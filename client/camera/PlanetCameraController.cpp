#include "client/camera/PlanetCameraController.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/camera/CameraPlanet.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraActionMap.h"
#include "client/camera/CameraMath.h"
#include "client/camera/CameraOwner.h"
#include "client/camera/PlanetSpecialCameraControllers.h"
#include "client/camera/SpaceCameraController.h"
#include "client/game/CameraTuning.h"
#include "ky/Log.h"

namespace client {

using camera_math::isFinite;
using camera_math::kDegrees;
using camera_math::kPi;
using camera_math::rotateAbout;

namespace {

constexpr float kPlanetCamMaxSystemDistance = 400000;

float planetCamTowards(float value, float goal, float fraction)
{
    return value + (goal - value) * fraction;
}

// A band begins beyond its threshold (the band test is "farther than"): a
// zoom that is to end in a band ends a hair past its threshold, not on it,
// where the test would still read the band below.
float justAbove(float threshold)
{
    return std::nextafter(threshold, std::numeric_limits<float>::infinity());
}

// Components below 0.001 in magnitude count as none.
float planetCamSnapSmall(float v)
{
    return std::fabs(v) < 0.001f ? 0.0f : v;
}

}  // namespace

std::string_view PlanetCameraController::bandName(int32_t band)
{
    switch (band) {
    case 1:
        return "air";
    case 2:
        return "orbital";
    case 3:
        return "celestial";
    default:
        return "surface";
    }
}

PlanetCameraController::PlanetCameraController(CameraPlanet* planet) : CameraController(kCameraPlanet, planet)
{
    minDistance = planet && planet->usesBareRadius() ? 100.0f : 700.0f;
}

float PlanetCameraController::baseMinDistance() const
{
    CameraPlanet* p = planet();
    return p && p->usesBareRadius() ? 100.0f : 700.0f;
}

float PlanetCameraController::planetRadius() const
{
    CameraPlanet* p = planet();
    if (!p)
        return 5000;
    return p->usesBareRadius() ? p->radius() : p->outerRadius();
}

float PlanetCameraController::airThreshold() const
{
    if (!planet() || !camera)
        return 0;
    const float scale = camera->getListener() ? camera->getListener()->airBandScale() : 1.0f;
    return float(camera->getViewport().width()) * camera->displayScale * 0.03125f * 4 * camera->getProjection().m[0] *
           std::max(0.01f, scale);
}

float PlanetCameraController::orbitalThreshold() const
{
    CameraPlanet* p = planet();
    if (!p || !camera)
        return 0;
    const float t = std::tan(camera->fieldOfView / 2);
    return (p->outerRadius() - 80) / t - planetRadius();
}

float PlanetCameraController::celestialThreshold() const
{
    CameraPlanet* p = planet();
    if (!p || !camera)
        return 0;
    const float t = std::tan(camera->fieldOfView / 2);
    return 2 * p->outerRadius() / t - planetRadius();
}

ky::Vec3<float> PlanetCameraController::cameraRight() const
{
    const CameraPose& pose = camera->targetPose();
    return ky::normalize(ky::cross(pose.forward, pose.up));
}

ky::Ray PlanetCameraController::rayThrough(float x, float y)
{
    camera->updateMatrices(camera->targetPose());
    return camera->screenPointToRay({int32_t(std::lround(x)), int32_t(std::lround(y))});
}

void PlanetCameraController::applyPose(float tiltScale)
{
    if (!camera)
        return;
    CameraPose& pose = camera->targetPose();
    const float r = planetRadius();
    float tilt = 0;
    if (planet() && distance <= minDistance + tiltRange)
        tilt = (1 - (distance - minDistance) / tiltRange) * maxTilt * kDegrees * tiltScale;
    focus = ky::normalize(focus) * r;
    const ky::Vec3<float> forward = -ky::normalize(focus);
    // A jump of the focus (the celestial view's (0, 0, 1)) can leave the old
    // up along the new forward, where no right axis exists and the view
    // matrix would be NaN: take +y (or +x) as the up to build on then.
    ky::Vec3<float> right = ky::cross(forward, pose.up);
    if (ky::lengthSquared(right) < 1e-8f * ky::lengthSquared(pose.up) || !isFinite(right))
        right = ky::cross(forward, std::fabs(forward.y) < 0.9f ? ky::Vec3<float>{0, 1, 0} : ky::Vec3<float>{1, 0, 0});
    ky::Vec3<float> tilted = forward;
    if (tilt != 0)
        tilted = rotateAbout(forward, right, tilt);
    pose.position = focus - tilted * distance + panOffset;
    pose.forward = tilted;
    // right × forward keeps the up on the side it was.
    const ky::Vec3<float> up = ky::normalize(ky::cross(right, tilted));
    if (isFinite(up) && ky::lengthSquared(up) > 0)
        pose.up = up;
}

void PlanetCameraController::grabGlobe(float offsetX, float offsetY, float angle)
{
    const float realDistance = distance;
    distance = 2000;
    applyPose(1);
    const CameraViewport& v = camera->getViewport();
    const float cx = float(v.left) + float(v.width()) / 2;
    const float cy = float(v.top) + float(v.height()) / 2;
    const ky::Ray ray = rayThrough(cx + offsetX, cy + offsetY);
    const ky::Vec3<float> normal = camera->targetPose().forward;
    const float t = camera_math::rayPlane(ray.origin, ray.direction, {0, 0, 0}, normal);
    const ky::Vec3<float> axis = ray.origin + ray.direction * std::max(t, 0.0f);
    if (allowPan && ky::lengthSquared(axis) > 0) {
        focusGoal = rotateAbout(focusGoal, axis, angle);
        camera->movementFlags.isPanning = true;
    }
    distance = realDistance;
    applyPose(1);
}

void PlanetCameraController::panWithoutPlanet()
{
    const CameraViewport& v = camera->getViewport();
    const float cx = float(v.left) + float(v.width()) / 2;
    const float cy = float(v.top) + float(v.height()) / 2;
    const float dx = float(pointer.x - pointer.previousX);
    const float dy = float(pointer.y - pointer.previousY);
    const ky::Ray moved = rayThrough(cx + dx, cy + dy);
    const ky::Ray centre = rayThrough(cx, cy);
    const ky::Vec3<float> normal = camera->targetPose().forward;
    const float t1 = std::max(0.0f, camera_math::rayPlane(moved.origin, moved.direction, panOffset, normal));
    const float t0 = std::max(0.0f, camera_math::rayPlane(centre.origin, centre.direction, panOffset, normal));
    const ky::Vec3<float> d = (moved.origin + moved.direction * t1) - (centre.origin + centre.direction * t0);
    if (isFinite(d))
        panOffset -= d;
}

void PlanetCameraController::handleKeys(std::span<const int32_t> held, float dt)
{
    if (!camera)
        return;
    const CameraTuning& tuning = cameraTuning();
    auto key = [&](CameraAction a) { return cameraActionValue(held, a); };
    const float shift = isCameraActionHeld(held, CameraAction::LeftShift) ? 2.55f : 1.0f;
    camera->fieldOfView = std::clamp(camera->fieldOfView + tuning.keyPanSpeed * 3 *
                                                               (key(CameraAction::ZoomIn) - key(CameraAction::ZoomOut)) *
                                                               shift * dt * kDegrees,
                                     0.5235988f, 2.0943952f);
    const bool control =
        isCameraActionHeld(held, CameraAction::LeftControl) || isCameraActionHeld(held, CameraAction::RightControl);
    spinMode = isCameraActionHeld(held, CameraAction::LeftAlt) || isCameraActionHeld(held, CameraAction::RightAlt);
    if (!control) {
        panInput[0] += key(CameraAction::MoveLeft) - key(CameraAction::MoveRight);
        panInput[1] += key(CameraAction::MoveDown) - key(CameraAction::MoveUp);
        return;
    }
    rollInput += key(CameraAction::MoveLeft) - key(CameraAction::MoveRight);
    const float z = dt * 2500 * tuning.zoomSpeed * zoomGoal / planetRadius();
    if (isCameraActionHeld(held, CameraAction::MoveUp)) {
        zoomGoal -= z;
        zoomImpulse += 0.0001f;
    }
    if (isCameraActionHeld(held, CameraAction::MoveDown)) {
        zoomGoal += z;
        zoomImpulse -= 0.0001f;
    }
}

void PlanetCameraController::updatePan(float dt)
{
    if (!allowPan || !planet())
        return;
    const CameraTuning& tuning = cameraTuning();
    const bool input = panInput[0] != 0 || panInput[1] != 0;
    if (input) {
        zoomTargetValid = false;
        if (camera->getListener())
            camera->getListener()->stopTracking();
        panOffset = {0, 0, 0};
        dragVelocity[0] = dragVelocity[1] = 0;
    }
    const float k = std::clamp(dt * 25, 0.0f, 1.0f);
    panSmoothed[0] = planetCamSnapSmall(planetCamTowards(panSmoothed[0], panInput[0], k));
    panSmoothed[1] = planetCamSnapSmall(planetCamTowards(panSmoothed[1], panInput[1], k));
    const float length = std::hypot(panSmoothed[0], panSmoothed[1]);
    if (length > 0) {
        const float base = band >= 2 ? kPi : distance / planetRadius() * 0.9f;
        const float step =
            std::clamp(tuning.keyPanSpeed, 0.1f, 5.0f) * dt * base * (1 - std::sqrt(1 - panRamp));
        const float sx = panSmoothed[0] / length;
        const float sy = panSmoothed[1] / length;
        if (aligningToPole)
            orbit(sy * step, -sx * step);
        else
            grabGlobe(10 * sy, 10 * sx, step);
        camera->movementFlags.isPanning = true;
    }
    panRamp = std::clamp(panRamp + (input ? dt * panRampUp : -dt * panRampDown), 0.0f, 1.0f);
    panInput[0] = panInput[1] = 0;
}

void PlanetCameraController::updateRoll(float dt)
{
    if (!allowRoll)
        return;
    const bool input = rollInput != 0;
    if (input) {
        if (camera->getListener())
            camera->getListener()->stopTracking();
        panOffset = {0, 0, 0};
    }
    rollSmoothed = planetCamTowards(rollSmoothed, rollInput, std::clamp(dt * 25, 0.0f, 1.0f));
    if (std::fabs(rollSmoothed) >= 0.001f) {
        if (!aligningToPole) {
            CameraPose& pose = camera->targetPose();
            const float angle = (rollSmoothed > 0 ? 1.0f : -1.0f) * 1.8f * dt * cameraTuning().keyPanSpeed *
                                (1 - std::sqrt(1 - rollRamp));
            pose.up = rotateAbout(pose.up, pose.forward, angle);
        }
        camera->movementFlags.isSpinning = true;
    }
    rollRamp = std::clamp(rollRamp + (input ? dt * rollRampUp : -dt * rollRampDown), 0.0f, 1.0f);
    rollInput = 0;
}

void PlanetCameraController::updateZoom(float dt)
{
    if (!allowZoom) {
        zoomImpulse = 0;
        return;
    }
    if (zoomImpulse == 0)
        return;
    const bool inward = zoomImpulse > 0;
    bool targetValid = false;
    PlanetRayHit hit;
    applyPose(1);
    const ky::Ray ray = rayThrough(float(pointer.x), float(pointer.y));
    if (zoomToCursor) {
        if (band > 2 && inward && !grabClick) {
            maybeSetFocusPlanet();
        } else if (CameraPlanet* p = planet()) {
            if (std::optional<PlanetRayHit> h = p->rayCast(ray, 0, 0)) {
                targetValid = true;
                hit = *h;
            }
        }
        if (!targetValid)
            zoomToCursor = false;
    }
    const float e = std::pow(std::clamp(cameraTuning().zoomSpeed, 0.1f, 5.0f) * dt + 1, std::fabs(zoomImpulse));
    zoomGoal = std::clamp(inward ? zoomGoal / e : zoomGoal * e, minDistance, maxDistance);
    if (targetValid) {
        zoomTargetValid = true;
        zoomTarget = hit.position;
        zoomTargetDistance = ky::length(hit.position);
    }
    if (inward) {
        dragAnchor.x = pointer.x;
        dragAnchor.y = pointer.y;
    }
    const bool tracking = camera->getListener() && camera->getListener()->isTracking();
    if (!inward || tracking || aligningToPole)
        zoomTargetValid = false;
    camera->movementFlags.isZooming = true;

    const float decay = dt / 0.05f;
    const float next = inward ? zoomImpulse - decay : zoomImpulse + decay;
    if ((inward && next <= 0) || (!inward && next >= 0)) {
        zoomImpulse = 0;
        zoomToCursor = true;
    } else {
        zoomImpulse = next;
    }
}

void PlanetCameraController::refreshHover()
{
    CameraOwner* owner = camera ? camera->getListener() : nullptr;
    CameraPlanet* old = findPlanet(hoverPlanetId);
    if (band < 3 || !owner) {
        if (old)
            old->setHovered(false);
        hoverPlanetId = -1;
        hoverCentre = false;
        return;
    }
    const ky::Ray ray = camera->screenPointToRay({pointer.x, pointer.y});
    ky::Vec3<float> point;
    ky::Quat<float> orientation;
    CameraPlanet* found = nullptr;
    const std::vector<CameraPlanet*> planets = owner->getPlanets();
    auto hits = [&](CameraPlanet* p) {
        return p && p->isReady() && raySphereHit(p->position(), p->radius() + distance / 20, ray, point, orientation);
    };
    if (old && hits(old))
        found = old;
    for (size_t i = 0; !found && i < planets.size(); ++i)
        if (hits(planets[i]))
            found = planets[i];
    if (found != old) {
        if (old)
            old->setHovered(false);
        if (found)
            found->setHovered(true);
    }
    hoverPlanetId = found ? found->entityId() : -1;
    hoverCentre = !found && raySphereHit({0, 0, 0}, 5000, ray, point, orientation);
}

CameraPlanet* PlanetCameraController::hoverPlanet() const
{
    return findPlanet(hoverPlanetId);
}

void PlanetCameraController::recomputeSystemExtent()
{
    CameraOwner* owner = camera ? camera->getListener() : nullptr;
    float extent = 0;
    if (owner)
        for (CameraPlanet* p : owner->getPlanets())
            if (p)
                extent = std::max(extent, 2 * p->outerRadius() + ky::length(p->position()));
    maxDistance = std::min(std::max(3 * extent, maxDistance), kPlanetCamMaxSystemDistance);
}

void PlanetCameraController::orbit(float dLat, float dLong)
{
    dLong = std::remainder(dLong, 2 * kPi);
    const float limit = kPi / 2 - poleMargin;
    const ky::Vec3<float> right = cameraRight();
    auto latitudeAfter = [&](float lat) {
        return latLong(rotateAbout(focusGoal, right, lat)).latitude;
    };
    const float lat0 = latLong(focusGoal).latitude;
    float lat1 = latitudeAfter(dLat);
    if (std::fabs(lat1) > limit && lat1 != lat0) {
        const float bound = lat1 > 0 ? limit : -limit;
        dLat *= std::clamp((bound - lat0) / (lat1 - lat0), 0.0f, 1.0f);
        lat1 = latitudeAfter(dLat);
        if (std::fabs(lat1) > limit && std::fabs(lat1) > std::fabs(lat0))
            dLat = 0;
    }
    const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle(poleAxis, dLong) *
                              ky::Quat<float>::fromAxisAngle(right, dLat);
    focusGoal = ky::Quat<float>::rotate(q, focusGoal);
    CameraPose& pose = camera->targetPose();
    pose.up = ky::Quat<float>::rotate(q, pose.up);
    camera->movementFlags.isPanning = true;
}

void PlanetCameraController::alignUpToPole(float fraction)
{
    CameraPose& pose = camera->targetPose();
    ky::Vec3<float> up = pose.up;
    if (up.z == 0)
        up.z = 0.0001f;
    const ky::Vec3<float> f = ky::normalize(pose.forward);
    const ky::Vec3<float> projectedUp = up - f * ky::dot(f, up);
    const ky::Vec3<float> projectedPole = poleAxis - f * ky::dot(f, poleAxis);
    if (ky::lengthSquared(projectedUp) < 1e-12f || ky::lengthSquared(projectedPole) < 1e-12f)
        return;
    const float angle = ky::signedAngleAroundAxis(projectedUp, projectedPole, f);
    if (std::isfinite(angle))
        pose.up = rotateAbout(pose.up, f, angle * fraction);
}

void PlanetCameraController::zoomTowardCursor(float fraction)
{
    const ky::Ray ray = rayThrough(float(dragAnchor.x), float(dragAnchor.y));
    ky::Vec3<float> under;
    ky::Quat<float> orientation;
    if (!raySphereHit({0, 0, 0}, zoomTargetDistance, ray, under, orientation))
        return;
    if (aligningToPole) {
        const LatLong a = latLong(under);
        const LatLong b = latLong(zoomTarget);
        orbit((b.latitude - a.latitude) * fraction, (b.longitude - a.longitude) * fraction);
        focus = focusGoal;
        return;
    }
    ky::Vec3<float> turn = ky::normalize(under);
    if (!camera_math::slerpToward(turn, ky::normalize(zoomTarget), fraction))
        return;
    const ky::Quat<float> partial = ky::Quat<float>::fromTo(under, turn);
    const ky::Vec3<float> goal = ky::Quat<float>::rotate(partial, focusGoal);
    const ky::Vec3<float> now = ky::Quat<float>::rotate(partial, focus);
    if (isFinite(goal) && isFinite(now)) {
        focusGoal = goal;
        focus = now;
    }
}

void PlanetCameraController::update(float dt)
{
    if (!camera)
        return;
    const CameraTuning& tuning = cameraTuning();
    CameraOwner* owner = camera->getListener();

    // 1. Pole lock.
    if (tuning.planetPoleLock != alignToPoleRequested && !aligningToPole) {
        poleAlignTimer = poleAlignDuration;
        zoomTargetValid = false;
    }
    aligningToPole = tuning.planetPoleLock != alignToPoleRequested;

    // 2.
    camera->movementFlags = CameraMovementState{};

    // 3. Grab.
    if (!controlling || camera->isBlending()) {
        if (dragVelocity[0] != 0 || dragVelocity[1] != 0)
            dragRestTimer = 0.125f;
    } else {
        dragRestTimer -= dt;
        dragAnchor.x = pointer.x;
        dragAnchor.y = pointer.y;
        camera->movementFlags.isGrabbed = true;
        const float vx = float(pointer.x - pointer.previousX) * 10;
        const float vy = float(pointer.y - pointer.previousY) * -10;
        if (dragRestTimer <= 0) {
            dragVelocity[0] = vx;
            dragVelocity[1] = vy;
        } else {
            dragVelocity[0] = dragVelocity[1] = 0;
        }
    }

    // 4. Drag motion.
    const float b = dragVelocity[0];
    const float a = dragVelocity[1];
    const float d = std::hypot(a, b);
    if (d > 0) {
        const CameraViewport& v = camera->getViewport();
        const float diagonal = std::hypot(float(v.width()), float(v.height()));
        float g = band >= 2 ? d / 10 / diagonal * 2 * kPi
                            : distance / planetRadius() * (d / 10 / diagonal) * 1.6666666f;
        if (spinMode) {
            if (!(aligningToPole && planet())) {
                const float cx = float(v.left) + float(v.width()) / 2;
                const float cy = float(v.top) + float(v.height()) / 2;
                const float now = std::atan2(float(pointer.y) - cy, float(pointer.x) - cx);
                const float before = std::atan2(float(pointer.previousY) - cy, float(pointer.previousX) - cx);
                CameraPose& pose = camera->targetPose();
                pose.up = rotateAbout(pose.up, pose.forward, now - before);
                camera->movementFlags.isSpinning = true;
            }
            dragVelocity[0] = dragVelocity[1] = 0;
        } else if (planet()) {
            g *= std::clamp(tuning.mousePanSpeed, 0.1f, 5.0f);
            if (aligningToPole)
                orbit(a / d * g, -b / d * g);
            else
                grabGlobe(a, b, g);
        } else {
            panWithoutPlanet();
        }
    }

    // 5. Friction.
    {
        const float k = std::tan(std::clamp(tuning.friction, 0.0f, 5.0f) * 1.5707964f / 5.0001f);
        const float length = std::hypot(dragVelocity[0], dragVelocity[1]);
        const float cut = dt * 4000 * k;
        if (length > 0) {
            if (cut > length) {
                dragVelocity[0] = dragVelocity[1] = 0;
            } else {
                dragVelocity[0] -= dragVelocity[0] / length * cut;
                dragVelocity[1] -= dragVelocity[1] / length * cut;
            }
        }
    }

    // 6. Edge scroll.
    if (tuning.edgeScroll) {
        const CameraViewport& v = camera->getViewport();
        const int32_t x = pointer.x + camera->shakeOffset.x - v.left;
        const int32_t y = pointer.y + camera->shakeOffset.y - v.top;
        if (x >= 0 && x <= 5)
            panInput[0] += 1;
        if (x >= v.width() - 5 && x <= v.width())
            panInput[0] -= 1;
        if (y >= 0 && y <= 5)
            panInput[1] -= 1;
        if (y >= v.height() - 5 && y <= v.height())
            panInput[1] += 1;
    }

    // 7. Keys, edges and roll.
    if (!pointer.leftDown && !pointer.rightDown && !camera->isBlending()) {
        updatePan(dt);
        updateRoll(dt);
    }

    // 8. Wheel.
    if (pointer.wheelDelta != 0) {
        const float w = float(pointer.wheelDelta);
        if ((w > 0 && zoomImpulse < 0) || (w < 0 && zoomImpulse > 0))
            zoomImpulse = 0;
        zoomImpulse += w / 120;
    }

    // 9, 10.
    refreshHover();
    updateZoom(dt);

    // 11. A step above may have switched controllers.
    if (camera->activeController() != this)
        return;

    // 12, 13. Distance.
    recomputeSystemExtent();
    {
        const float goal = std::clamp(zoomGoal, minDistance, maxDistance);
        if (std::fabs(goal - distance) > 0.01f) {
            distance = planetCamTowards(distance, goal, std::min(1.0f, dt * zoomRate));
        } else {
            distance = zoomGoal;
            zoomTargetValid = false;
        }
        distance = std::clamp(distance, minDistance, maxDistance);
    }

    // 14. Band.
    {
        int32_t next = 0;
        if (distance > airThreshold())
            next = 1;
        if (distance > orbitalThreshold())
            next = 2;
        if (distance > celestialThreshold())
            next = 3;
        if (next != band) {
            band = next;
            if (owner)
                owner->onZoomLevelChanged(bandName(band));
        }
    }

    // 15. Focus glide.
    if (planet()) {
        const float r = planetRadius();
        ky::Vec3<float> f = ky::normalize(focus);
        if (camera_math::slerpToward(f, ky::normalize(focusGoal), std::clamp(dt * 40.0, 0.0, 0.98)))
            focus = ky::normalize(f) * r;
    }

    // 16.
    poleAlignTimer -= dt;
    if (poleAlignTimer < 0) {
        poleAlignTimer = 0;
        alignToPoleRequested = false;
    }

    // 17.
    if (zoomTargetValid && !controlling) {
        dragVelocity[0] = dragVelocity[1] = 0;
        applyPose(1);
        zoomTowardCursor(std::clamp(dt * 50, 0.5f, 0.99f));
    } else if (aligningToPole) {
        alignUpToPole(std::sqrt((poleAlignDuration - poleAlignTimer) / poleAlignDuration));
    }

    // 18.
    applyPose(1);
}

void PlanetCameraController::lookAt(const ky::Vec3<float>& target, bool, const ky::Quat<float>&,
                                    const ky::Vec3<float>&, int32_t mode)
{
    zoomTargetValid = false;
    if (!planet()) {
        panOffset = target;
        return;
    }
    focusGoal = ky::normalize(target) * planetRadius();
    if (ky::length(focusGoal) < 0.001f)
        focusGoal.z = 1;
    panOffset = {0, 0, 0};
    if (mode == 0)
        focus = focusGoal;
}

void PlanetCameraController::zoom(float amount)
{
    if (acceptCameraInput("zoom", amount))
        zoomImpulse = std::clamp(zoomImpulse + amount, -kMaxCameraZoomImpulse, kMaxCameraZoomImpulse);
}

void PlanetCameraController::roll(float amount)
{
    if (acceptCameraInput("roll", amount))
        rollInput = std::clamp(rollInput + amount, -1.0f, 1.0f);
}

void PlanetCameraController::pan(float dx, float dy)
{
    if (!acceptCameraInput("pan", dx) || !acceptCameraInput("pan", dy))
        return;
    // The smoothing and the ramp give the speed; the input is a direction.
    panInput[0] = std::clamp(panInput[0] + dx, -1.0f, 1.0f);
    panInput[1] = std::clamp(panInput[1] + dy, -1.0f, 1.0f);
}

void PlanetCameraController::relaxConstraints(float factor)
{
    // A factor from a page: zero, negative or not finite would divide by
    // zero or turn the limits around.
    if (!acceptCameraInput("relaxConstraints", factor))
        return;
    if (factor <= 0) {
        KY_LOG(Error) << "client::CameraController::relaxConstraints: refused, " << factor << " is not above 0";
        return;
    }
    maxDistance = std::min(maxDistance * factor, std::numeric_limits<float>::max());
    minDistance /= factor;
    tiltRange /= factor;
}

void PlanetCameraController::restoreConstraints()
{
    minDistance = baseMinDistance();
    maxDistance = 0;
    recomputeSystemExtent();
    tiltRange = 400;
}

float PlanetCameraController::audioZoom() const
{
    const float span = celestialThreshold() - planetRadius();
    if (!(span > 0))
        return 0;
    return 4 * std::clamp(distance / span, 0.0f, 1.0f);
}

bool PlanetCameraController::pickSurface(const ky::Ray& ray, ky::Vec3<float>& outPoint,
                                         ky::Quat<float>& outOrientation, int32_t mode, float value, bool flag)
{
    CameraPlanet* p = planet();
    if (!p)
        return false;
    const bool sphere = mode == 256 || (flag && band > 1) || (((mode & 256) != 0 || flag) && !p->usesBareRadius());
    // The ray is in the planet's frame (the camera's pose is), so the
    // planet's centre is the frame's origin, not its world position.
    if (sphere)
        return raySphereHit({0, 0, 0}, p->outerRadius(), ray, outPoint, outOrientation);
    const std::optional<PlanetRayHit> hit = p->rayCast(ray, mode, value);
    if (!hit)
        return false;
    outPoint = hit->position;
    outOrientation = ky::Quat<float>::fromTo({0, 0, 1}, hit->normal);
    return true;
}

bool PlanetCameraController::pickSurfacePoint(const ky::Ray& ray, ky::Vec3<float>& outPoint, bool flag)
{
    CameraPlanet* p = planet();
    if (!p)
        return false;
    if ((flag && band > 1) || !p->usesBareRadius()) {
        ky::Quat<float> orientation;
        return raySphereHit({0, 0, 0}, p->outerRadius(), ray, outPoint, orientation);
    }
    const std::optional<PlanetRayHit> hit = p->rayCast(ray, 0, 0);
    if (!hit)
        return false;
    outPoint = hit->position;
    return true;
}

ky::Mat4 PlanetCameraController::worldToFrame() const
{
    CameraPlanet* p = planet();
    return p ? p->inverseWorldTransform() : ky::Mat4();
}

std::shared_ptr<CameraController> PlanetCameraController::clone() const
{
    return std::make_shared<PlanetCameraController>(*this);
}

bool PlanetCameraController::switchMode(std::string_view name, bool duringBlend)
{
    if (!camera || (camera->isBlending() && !duringBlend))
        return false;
    if (name.empty() || name == "planet")
        return true;
    std::shared_ptr<CameraController> self = shared_from_this();
    CameraPlanet* p = planet();
    if (name == "debug") {
        camera->setController(std::make_shared<PlanetDebugCameraController>(p, self), kCameraSwitchBlend);
        return true;
    }
    if (name == "free") {
        camera->setController(std::make_shared<PlanetFreeCameraController>(p, self), kCameraSwitchBlend);
        return true;
    }
    if (name == "pov") {
        camera->setController(std::make_shared<PlanetPovCameraController>(p, self), kCameraSwitchBlend);
        return true;
    }
    if (name == "space") {
        Camera* cam = camera;
        auto next = std::make_shared<SpaceCameraController>(p, maxDistance);
        if (cam->getListener())
            cam->getListener()->onFocusPlanetChanged(nullptr);
        panOffset = {0, 0, 0};
        cam->setController(std::move(next), kCameraSwitchBlend);
        return true;
    }
    return false;
}

bool PlanetCameraController::setZoomBand(std::string_view name, bool immediate)
{
    if (name.empty())
        return true;
    if (name == "surface") {
        zoomGoal = minDistance;
    } else if (name == "air") {
        zoomGoal = justAbove(airThreshold());
    } else if (name == "orbital") {
        zoomGoal = justAbove(orbitalThreshold());
    } else if (name == "celestial") {
        dragVelocity[0] = dragVelocity[1] = 0;
        setPlanet(nullptr);
        focusGoal = focus = {0, 0, 1};
        zoomGoal = std::numeric_limits<float>::infinity();
    } else {
        // No such band: nothing moves, and the caller hears it.
        return false;
    }
    if (!immediate)
        distance = std::clamp(zoomGoal, minDistance, maxDistance);
    return true;
}

bool PlanetCameraController::maybeSetFocusPlanet()
{
    if (!camera)
        return false;
    CameraPlanet* current = planet();
    CameraPlanet* hover = hoverPlanet();
    if ((!current || current->isReady()) && (band < 3 || hover == current))
        return false;
    const ky::Vec3<float> oldFocus = focus;
    const ky::Vec3<float> oldPlanetPosition = current ? current->position() : ky::Vec3<float>{};
    const bool hadPlanet = current != nullptr;
    camera->beginBlend(kCameraSwitchBlend);
    setPlanet(hover);
    if (hadPlanet && !planet())
        panOffset = oldFocus - focus + oldPlanetPosition;
    return true;
}

void PlanetCameraController::focusPlanetByIndex(int32_t index)
{
    CameraOwner* owner = camera ? camera->getListener() : nullptr;
    if (!owner)
        return;
    const std::vector<CameraPlanet*> planets = owner->getPlanets();
    CameraPlanet* p = planets.empty() ? nullptr : planets[size_t(std::max(index, 0)) % planets.size()];
    setPlanet(p);
}

void PlanetCameraController::setPlanet(CameraPlanet* next)
{
    if (!camera)
        return;
    CameraOwner* owner = camera->getListener();
    if (next && !next->isReady())
        next = nullptr;
    CameraPlanet* old = planet();
    if (next == old && (next || planetId < 0))
        return;
    if (owner && !owner->canFocusPlanet(next))
        return;
    dragVelocity[0] = dragVelocity[1] = 0;
    CameraPose& pose = camera->targetPose();
    if (old) {
        const ky::Quat<float> q = old->orientation();
        focus = ky::Quat<float>::rotate(q, focus);
        focusGoal = ky::Quat<float>::rotate(q, focusGoal);
        pose.up = ky::Quat<float>::rotate(q, pose.up);
    }
    planetId = next ? next->entityId() : -1;
    if (next) {
        const ky::Quat<float> q = next->orientation().conjugate();
        focus = ky::Quat<float>::rotate(q, focus);
        focusGoal = ky::Quat<float>::rotate(q, focusGoal);
        pose.up = ky::Quat<float>::rotate(q, pose.up);
        minDistance = next->usesBareRadius() ? 100.0f : 700.0f;
        if (!old) {
            distance = std::max(distance, justAbove(orbitalThreshold()));
            zoomGoal = std::max(distance, zoomGoal);
        }
        distance = std::clamp(zoomGoal, minDistance, std::max(minDistance, maxDistance));
    }
    panOffset = {0, 0, 0};
    recomputeSystemExtent();
    if (owner)
        owner->onFocusPlanetChanged(next);
}

void PlanetCameraController::leaveDeadPlanet()
{
    if (planetId < 0)
        return;
    // The planet is gone from the owner's list or dead: setPlanet carries
    // the pose out of no frame and reports the focus change; then the
    // system view.
    setPlanet(nullptr);
    planetId = -1;
    setZoomBand("celestial", false);
}

void PlanetCameraController::beginControl()
{
    controlling = true;
    zoomTargetValid = false;
    if (!camera)
        return;
    dragAnchor.x = camera->pointerCurrent.x;
    dragAnchor.y = camera->pointerCurrent.y;
    grabClick = true;
    if (camera->getListener())
        camera->getListener()->stopTracking();
    refreshHover();
    maybeSetFocusPlanet();
}

void PlanetCameraController::endControl()
{
    controlling = false;
    grabClick = false;
}

CameraController::LatLong PlanetCameraController::latLong(const ky::Vec3<float>& point) const
{
    const ky::Quat<float> toPole = ky::Quat<float>::fromTo({0, 0, 1}, poleAxis);
    const ky::Vec3<float> p = ky::Quat<float>::rotate(toPole.conjugate(), ky::normalize(point));
    return {std::asin(std::clamp(p.z, -1.0f, 1.0f)), std::atan2(-p.x, p.y)};
}

ky::Json PlanetCameraController::describePointer() const
{
    ky::Json out = ky::Json::makeObject();
    if (!camera || (camera->pointerCurrent.x == 0 && camera->pointerCurrent.y == 0))
        return out;
    const ky::Ray ray = camera->screenPointToRay(camera->pointerCurrent);
    ky::Vec3<float> point;
    if (const_cast<PlanetCameraController*>(this)->pickSurfacePoint(ray, point, false)) {
        out.set("x", ky::Json(double(point.x)));
        out.set("y", ky::Json(double(point.y)));
        out.set("z", ky::Json(double(point.z)));
    }
    return out;
}

void PlanetCameraController::avoidPole()
{
    if (std::fabs(ky::dot(ky::normalize(focusGoal), poleAxis)) <= 0.99f)
        return;
    const ky::Vec3<float> right = cameraRight();
    const ky::Vec3<float> a = rotateAbout(focusGoal, right, poleMargin);
    const ky::Vec3<float> b = rotateAbout(focusGoal, right, -poleMargin);
    const float da = std::fabs(ky::dot(ky::normalize(a), poleAxis));
    const float db = std::fabs(ky::dot(ky::normalize(b), poleAxis));
    focusGoal = da <= db ? a : b;
    focus = focusGoal;
}

void PlanetCameraController::activate(CameraController* previous)
{
    camera->layerSuppression = CameraLayerSuppression{};
    CameraPose& pose = camera->targetPose();
    const float r = planetRadius();
    if (camera->isRecallingAnchor()) {
        zoomGoal = distance;
        focusGoal = focus;
    } else {
        const int32_t previousKind = previous ? previous->getKind() : -1;
        bool zoomFromDistance = true;
        switch (previousKind) {
        case -1:
            zoomGoal = distance = r * 5;
            focus = focusGoal = ky::normalize(pose.position) * r;
            pose.up = ky::normalize(pose.forward + pose.up);
            break;
        case kCameraPlanet:
        case kCameraSpace:
            zoomGoal = r * 5;
            focus = focusGoal = -pose.forward * r;
            pose.up = ky::normalize(pose.forward + pose.up);
            zoomFromDistance = false;
            break;
        case kCameraPlanetFree:
            pose.forward = savedForward;
            pose.up = savedUp;
            break;
        case kCameraPov:
            focus = focusGoal = ky::normalize(pose.position) * r;
            pose.up = ky::normalize(pose.forward + pose.up);
            zoomGoal = r * 5;
            zoomFromDistance = false;
            break;
        default:  // planet_debug and any other
            focus = focusGoal = ky::normalize(pose.position) * r;
            pose.up = ky::normalize(pose.forward + pose.up);
            break;
        }
        if (previousKind != -1) {
            distance = ky::length(camera->getCurrentPose().position - focus - panOffset);
            if (zoomFromDistance)
                zoomGoal = std::clamp(distance, minDistance, std::max(minDistance, maxDistance));
        }
    }
    applyPose(1);
    avoidPole();
    panOffset = {0, 0, 0};
    alignToPoleRequested = false;
    zoomTargetValid = false;
    zoomImpulse = 0;
    dragVelocity[0] = dragVelocity[1] = 0;
    panInput[0] = panInput[1] = 0;
    panSmoothed[0] = panSmoothed[1] = 0;
    panRamp = 0;
    rollInput = 0;
    rollSmoothed = 0;
    rollRamp = 0;
}

void PlanetCameraController::deactivate(CameraController*)
{
    if (!camera)
        return;
    savedForward = camera->targetPose().forward;
    savedUp = camera->targetPose().up;
}

}  // namespace client
