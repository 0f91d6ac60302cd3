/*
 * Drives the camera that looks down on the z = 0 plane from above and hands over to a planet
 * controller on request or on a deep zoom. Keys, wheel, pointer and lookAt only change goals or
 * pending input; update turns these into motion once per frame. It moves focusGoal and
 * distanceGoal first, then eases focus and distance after them, and last places the target pose at
 * focus minus forward times distance. activate must run before update, with a camera set, because
 * it sets the distance limits and ramp rates.
 */
#include "client/camera/SpaceCameraController.h"

#include <algorithm>
#include <cmath>

#include "client/camera/CameraPlanet.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraActionMap.h"
#include "client/camera/CameraMath.h"
#include "client/camera/CameraOwner.h"
#include "client/camera/PlanetCameraController.h"
#include "client/game/CameraTuning.h"
#include "vorl/platform/KeyCodes.h"

namespace client {

SpaceCameraController::SpaceCameraController(CameraPlanet* planet, float startDistance)
    : CameraController(kCameraSpace, planet), distance(startDistance)
{
    if (planet)
        focus = focusGoal = planet->position();
}

std::shared_ptr<CameraController> SpaceCameraController::clone() const
{
    return std::make_shared<SpaceCameraController>(*this);
}

void SpaceCameraController::activate(CameraController*)
{
    camera->layerSuppression = CameraLayerSuppression{};
    if (camera->getListener())
        camera->getListener()->onSpaceCameraActivated();
    minDistance = 5000;
    maxDistance = 400000;
    dragRampDown = 7.5f;
    panRampUp = 20;
    panRampDown = 5;
    CameraPose& pose = camera->targetPose();
    // A recalled anchor keeps its pose and distance: the goals are set equal to the current
    // values, so update has nothing to ease away from. Otherwise the view is reset to look
    // straight down -z with +y up.
    if (!camera->isRecallingAnchor()) {
        zoomMomentum = 0;
        // Written as a negated test so that NaN is caught along with negative distances. Zero
        // passes, and the clamp in update lifts it to minDistance.
        if (!(distance >= 0))
            distance = 12000;
        distanceGoal = distance;
        viewDirection = {0, 0, -1};
        pose.forward = {0, 0, -1};
        pose.up = {0, 1, 0};
    } else {
        viewDirection = pose.forward;
        focusGoal = focus;
        distanceGoal = distance;
    }
    zoomImpulse = 0;
    lastZoomImpulse = 0;
    zoomAnchored = false;
    diveTimer = 0;
    dragRamp = 0;
    dragVelocity[0] = dragVelocity[1] = 0;
    panRamp = 0;
    panInput[0] = panInput[1] = 0;
    panSmoothed[0] = panSmoothed[1] = 0;
}

void SpaceCameraController::deactivate(CameraController*)
{
    if (camera && camera->getListener())
        camera->getListener()->onSpaceCameraDeactivated();
}

void SpaceCameraController::lookAt(const ky::Vec3<float>& target, bool, const ky::Quat<float>&,
                                   const ky::Vec3<float>&, int32_t)
{
    // Only the goal moves; update eases focus towards it, so the view glides to the target at an
    // unchanged distance and direction.
    focusGoal = target;
}

void SpaceCameraController::zoom(float amount)
{
    // Amounts add up until updateZoom consumes them, so several calls in one frame act as one
    // larger step, bounded in both directions.
    if (acceptCameraInput("zoom", amount))
        zoomImpulse = std::clamp(zoomImpulse + amount, -kMaxCameraZoomImpulse, kMaxCameraZoomImpulse);
}

void SpaceCameraController::focusPlanetByIndex(int32_t index)
{
    CameraOwner* owner = camera ? camera->getListener() : nullptr;
    if (!owner)
        return;
    const std::vector<CameraPlanet*> planets = owner->getPlanets();
    if (planets.empty())
        return;
    // Negative indices count as 0 and large ones wrap: with 5 planets, index 7 picks number 2. A
    // planet that is not ready leaves the current choice standing. The view itself does not move
    // here.
    CameraPlanet* p = planets[size_t(std::max(index, 0)) % planets.size()];
    if (p && p->isReady())
        planetId = p->entityId();
}

void SpaceCameraController::setPlanet(CameraPlanet* planet)
{
    planetId = planet ? planet->entityId() : -1;
}

bool SpaceCameraController::switchMode(std::string_view name, bool duringBlend)
{
    // While a blend runs, every name is refused unless duringBlend is set, even the controller's
    // own.
    if (!camera || (camera->isBlending() && !duringBlend))
        return false;
    // The space view has one other mode to go to: the planet under it. Its
    // own name (or none) changes nothing; a name it has no mode for is
    // refused, so a page learns its switch did not happen.
    if (name.empty() || name == "space")
        return true;
    if (name != "planet")
        return false;
    CameraPlanet* p = planet();
    if (!p)
        return false;
    camera->setController(std::make_shared<PlanetCameraController>(p), kCameraSwitchBlend);
    return true;
}

void SpaceCameraController::handleKeys(std::span<const int32_t> held, float dt)
{
    const bool control =
        isCameraActionHeld(held, CameraAction::LeftControl) || isCameraActionHeld(held, CameraAction::RightControl);
    if (control) {
        // The arrows zoom whatever the action map says.
        const float z = dt * 4 * cameraTuning().zoomSpeed * distanceGoal;
        auto down = [&](int32_t code) { return std::find(held.begin(), held.end(), code) != held.end(); };
        if (down(vorl::KeyUp)) {
            distanceGoal -= z;
            // Too small to zoom noticeably, but a nonzero impulse sends updateZoom through its
            // full path, which clamps the distanceGoal changed here and, going inward, sets the
            // pointer anchor or starts a dive.
            zoomImpulse += 0.0001f;
        }
        if (down(vorl::KeyDown)) {
            distanceGoal += z;
            zoomImpulse -= 0.0001f;
        }
        return;
    }
    auto key = [&](CameraAction a) { return cameraActionValue(held, a); };
    panInput[0] += key(CameraAction::MoveRight) - key(CameraAction::MoveLeft);
    panInput[1] += key(CameraAction::MoveUp) - key(CameraAction::MoveDown);
}

ky::Vec3<float> SpaceCameraController::planePoint(const ky::Ray& ray) const
{
    const float t = camera_math::rayPlane(ray.origin, ray.direction, {0, 0, 0}, {0, 0, 1});
    // A hit behind the ray's origin is pulled back to the origin, so the result never lies behind
    // the viewer.
    return ray.origin + ray.direction * std::max(t, 0.0f);
}

void SpaceCameraController::updatePan(float dt)
{
    const bool input = panInput[0] != 0 || panInput[1] != 0;
    if (input) {
        zoomAnchored = false;
        if (camera->getListener())
            camera->getListener()->stopTracking();
    }
    const float k = std::clamp(dt * 25, 0.0f, 1.0f);
    panSmoothed[0] += (panInput[0] - panSmoothed[0]) * k;
    panSmoothed[1] += (panInput[1] - panSmoothed[1]) * k;
    const CameraViewport& v = camera->getViewport();
    const float side = float(std::max(1, std::min(v.width(), v.height())));
    // The ramp gives a soft start: at 0.5 the gain is 1 - sqrt(0.5), about 0.29. It is read before
    // it is raised below, so the first frame of input from rest moves nothing. Distance over
    // viewport side keeps the apparent speed alike at any height and window size.
    const float s = (1 - std::sqrt(1 - panRamp)) * 600 * distance * cameraTuning().mousePanSpeed / side * dt;
    focusGoal += ky::Vec3<float>{panSmoothed[0], panSmoothed[1], 0} * s;
    panRamp = std::clamp(panRamp + (input ? dt * panRampUp : -dt * panRampDown), 0.0f, 1.0f);
    panInput[0] = panInput[1] = 0;
}

// Consumes the pending impulse. Returns true only when it has handed the camera to a planet
// controller, after which the caller must not touch the pose.
bool SpaceCameraController::updateZoom(float dt)
{
    const float i = zoomImpulse;
    const bool atMinimum = std::fabs(distance - minDistance) < 10;
    if (i < 0) {
        zoomAnchored = false;
    } else if (i > 0) {
        const ky::Ray ray = camera->screenPointToRay({pointer.x, pointer.y});
        // A dive needs the camera to have stayed at minimum distance until diveTimer ran out, so
        // one long inward scroll stops there first.
        if (atMinimum && diveTimer <= 0) {
            CameraOwner* owner = camera->getListener();
            std::vector<CameraPlanet*> planets;
            if (owner)
                planets = owner->getPlanets();
            const ky::Vec3<float> eye = camera->targetPose().position;
            // Nearest first, so where planets overlap under the pointer the front one is entered.
            std::stable_sort(planets.begin(), planets.end(), [&](CameraPlanet* a, CameraPlanet* b) {
                return ky::lengthSquared(a->position() - eye) < ky::lengthSquared(b->position() - eye);
            });
            for (CameraPlanet* p : planets) {
                ky::Vec3<float> point;
                ky::Quat<float> orientation;
                if (p && p->isReady() && raySphereHit(p->position(), p->radius(), ray, point, orientation)) {
                    zoomImpulse = 0;
                    camera->setController(std::make_shared<PlanetCameraController>(p), kCameraSwitchBlend);
                    return true;
                }
            }
        }
        // Remembers which plane point lies under the pointer, so that update can hold it there
        // while the distance shrinks.
        zoomAnchored = true;
        anchorPointer.x = pointer.x;
        anchorPointer.y = pointer.y;
        anchorPoint = planePoint(ray);
    }
    if (i != 0) {
        const bool inward = i > 0;
        const float zoomSpeed = cameraTuning().zoomSpeed;
        const float f = inward ? 1 - zoomSpeed * 0.15f : 1 + zoomSpeed * 0.12f;
        const float fi = std::fabs(i) * (f - 1) + 1;
        if ((inward && zoomMomentum > 0) || (!inward && zoomMomentum < 0))
            zoomMomentum = 0;
        // Repeated steps in one direction grow stronger. With zoomSpeed 1 and impulse 1, the
        // factor is 0.85: 12000 becomes 10200 and momentum -0.15, so the next step multiplies by
        // 0.70 and gives 7140. Reversing clears the momentum, and at a limit it stops growing
        // because the goal no longer changes.
        const float g = std::clamp((zoomMomentum + fi) * distanceGoal, minDistance, maxDistance);
        if (g != distanceGoal) {
            zoomMomentum += (fi - 1) * (inward ? 1.0f : 1.4f);
            distanceGoal = g;
        }
    }
    // Comes after the anchor is set above, so a drag wins over a zoom in the same frame.
    if (controlling)
        zoomAnchored = false;
    // Away from the minimum the timer is rearmed each frame; at the minimum it counts down to
    // zero.
    diveTimer = std::max(0.0f, (atMinimum ? diveTimer : diveDelay) - dt);
    lastZoomImpulse = i;
    zoomImpulse = 0;
    return false;
}

void SpaceCameraController::update(float dt)
{
    if (!camera)
        return;
    const CameraTuning& tuning = cameraTuning();
    const CameraViewport& v = camera->getViewport();
    const float side = float(std::max(1, std::min(v.width(), v.height())));

    // 1, 2. Drag and glide: the world is grabbed.
    const int32_t dx = pointer.x - pointer.previousX;
    const int32_t dy = pointer.y - pointer.previousY;
    if (controlling && (dx != 0 || dy != 0)) {
        // Stored as (dy, -dx) and read back swapped below: dragging right moves the focus left,
        // and dragging down moves it up, as screen y grows downwards.
        dragVelocity[0] = float(dy);
        dragVelocity[1] = float(-dx);
        dragRamp = 1;
    }
    const float speed = std::hypot(dragVelocity[0], dragVelocity[1]);
    // Also keeps a zero vector out of normalize. After the pointer stops, the last direction
    // carries on while dragRamp falls to 0, about 0.13 seconds at a rate of 7.5.
    if (speed > 0) {
        const float s =
            speed * distance * 40 * tuning.mousePanSpeed / side * dt * (1 - std::sqrt(1 - dragRamp));
        focusGoal += ky::normalize(ky::Vec3<float>{dragVelocity[1], dragVelocity[0], 0}) * s;
    }
    dragRamp = std::clamp(dragRamp - dt * dragRampDown, 0.0f, 1.0f);

    // 3. Edge scroll.
    if (tuning.edgeScroll) {
        const int32_t x = pointer.x + camera->shakeOffset.x - v.left;
        const int32_t y = pointer.y + camera->shakeOffset.y - v.top;
        if (x >= 0 && x <= 5)
            panInput[0] -= 1;
        if (x >= v.width() - 5 && x <= v.width())
            panInput[0] += 1;
        if (y >= v.height() - 5 && y <= v.height())
            panInput[1] -= 1;
        if (y >= 0 && y <= 5)
            panInput[1] += 1;
    }

    // 4.
    if (!pointer.leftDown && !pointer.rightDown && !camera->isBlending())
        updatePan(dt);

    // 5. One step per frame, whatever the wheel's amount.
    if (pointer.wheelDelta > 0)
        zoomImpulse += 1;
    else if (pointer.wheelDelta < 0)
        zoomImpulse -= 1;

    // 6.
    if (!camera->isBlending() && updateZoom(dt))
        return;

    // 7.
    if (camera->activeController() != this)
        return;
    CameraPose& pose = camera->targetPose();
    {
        const ky::Vec3<float> from = ky::normalize(pose.forward);
        ky::Vec3<float> turned = from;
        if (camera_math::slerpToward(turned, ky::normalize(viewDirection), std::clamp(dt * 30.0, 0.0, 0.95)))
            pose.forward = turned;
    }
    // At 60 frames per second this closes a quarter of the gap per frame: from 12000 towards 8000,
    // the first step reaches 11000.
    distance += (distanceGoal - distance) * std::clamp(dt * 15, 0.0f, 1.0f);
    distance = std::clamp(distance, minDistance, maxDistance);
    if (!zoomAnchored) {
        focus += (focusGoal - focus) * std::clamp(dt * 45, 0.0f, 0.8f);
    } else {
        // Tries the pose at the new distance, finds the plane point now under the anchor pointer
        // and shifts the focus by the error: if x should be 1000 but reads 800, the focus moves by
        // 200. The matrices must be updated before the ray is cast, or it would belong to the old
        // pose.
        pose.position = focusGoal - pose.forward * distance;
        camera->updateMatrices(pose);
        const ky::Vec3<float> p = planePoint(camera->screenPointToRay({anchorPointer.x, anchorPointer.y}));
        focusGoal += anchorPoint - p;
        // Set outright, since easing would let the anchored point slide from under the pointer.
        focus = focusGoal;
    }
    pose.position = focus - pose.forward * distance;
}

}  // namespace client
