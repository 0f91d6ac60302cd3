// The system editor's pointer: the first button picks a planet or its
// velocity handle in the space view, and while the clock stands still a
// held button drags the planet (or its velocity) over the system plane.
// The new system reaches the UI on the release that ends the drag.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "vorl/platform/UIEvent.h"

namespace client {

namespace {

// Planet and cursor positions are kept on a grid of this many units.
constexpr float kSnap = 100.0f;
// A cursor that moved less than this since the press drags nothing.
constexpr float kDragThreshold = 1.0f;

bool inSpaceView(const Camera* camera)
{
    const CameraController* c = camera ? camera->activeController() : nullptr;
    return c && c->getKind() == kCameraSpace;
}

// The body's velocity handle; none for a body without a well (the sun, or
// a planet between wells).
bool velocityHandle(const CelestialBody& body, ky::Vec3<float>& out)
{
    if (!body.mGravWell)
        return false;
    out = body.mPosition + (body.mVelocity - body.mGravWell->mVelocity) * SystemEditorView::kHandleScale;
    return true;
}

bool onHandle(const CelestialBody& body, const ky::Vec3<float>& cursor)
{
    ky::Vec3<float> h;
    return velocityHandle(body, h) && std::fabs(cursor.y - h.y) < SystemEditorView::kHandleHalfSize &&
           std::fabs(cursor.x - h.x) < SystemEditorView::kHandleHalfSize;
}

}  // namespace

void SystemEditorView::handleInputEvent(const vorl::UIEvent& event)
{
    switch (event.type) {
    case vorl::UIEvent::MouseButton:
        if (((uint32_t(event.b) >> 8) & 0xFF) == uint32_t(vorl::MouseLeft))
            input(event);
        if (camera)
            camera->onMouseButton(event);
        break;
    case vorl::UIEvent::MouseMotion:
        if (camera)
            camera->onPointerMoved(int16_t(event.a & 0xFFFF), int16_t(uint32_t(event.a) >> 16));
        break;
    case vorl::UIEvent::MouseWheel:
        if (camera)
            camera->onMouseWheel(event);
        break;
    default:
        break;
    }
}

void SystemEditorView::input(const vorl::UIEvent& event)
{
    const bool released = ((uint32_t(event.b) >> 16) & 1) != 0;
    if (!released) {
        if (attachedPlanet) {
            // The added planet stays where the cursor left it.
            if (!paused)
                attachedPlanet->clearEditPreviews();
            attachedPlanet = nullptr;
        }
        buttonHeld = true;
        if (camera) {
            const ky::Ray ray = camera->screenPointToRay(camera->pointerCurrent);
            ky::Vec3<float> p = ray.origin;
            if (std::fabs(ray.direction.z) > 0)
                p = ray.origin + ray.direction * (-ray.origin.z / ray.direction.z);
            pressPosition = {std::floor(p.x / kSnap) * kSnap, std::floor(p.y / kSnap) * kSnap, p.z};
        } else {
            pressPosition = {10000, 0, 0};
        }
        if (paused && inSpaceView(camera.get())) {
            SystemEditorPlanet* hit = nullptr;
            for (SystemEditorPlanet* planet : world.planets) {
                const CelestialBody* body = planet->body;
                if (!body)
                    continue;
                if (ky::length(cursorPlanePosition - body->mPosition) < std::max(kPlanetHitRadius, body->mRadius) ||
                    onHandle(*body, cursorPlanePosition)) {
                    hit = planet;
                    break;
                }
            }
            draggingVelocity = false;
            if (!hit) {
                if (selectedPlanet) {
                    selectedPlanet->clearEditPreviews();
                    selectedPlanet = nullptr;
                    sendSelectedPlanetIndex();
                }
            } else {
                if (hit != selectedPlanet) {
                    if (selectedPlanet)
                        selectedPlanet->clearEditPreviews();
                    selectedPlanet = hit;
                    sendSelectedPlanetIndex();
                }
                // The handle decides after the selection: a press on both
                // the planet and its handle drags the velocity.
                draggingVelocity = selectedPlanet->body && onHandle(*selectedPlanet->body, cursorPlanePosition);
            }
        }
        // A carried brush stays where the pointer left it.
        if (grabbingBrush && selectedPlanet && selectedPlanet->csgEditing) {
            grabbingBrush = false;
            refreshCsg(*selectedPlanet);
        }
        return;
    }

    const bool commit = buttonHeld && selectedPlanet && paused && inSpaceView(camera.get());
    const CameraController* controller = camera ? camera->activeController() : nullptr;
    const bool pick = selectedPlanet && selectedPlanet->csgEditing && controller &&
                      controller->getKind() == kCameraPlanet;
    buttonHeld = false;
    if (commit) {
        if (selectedPlanet->body)
            selectedPlanet->body->validateOrbit(true);
        sendSystemBlueprint();
    }
    if (pick)
        pickBrushAtCursor();
}

void SystemEditorView::dragStep()
{
    if (!buttonHeld || !selectedPlanet || !selectedPlanet->body || !inSpaceView(camera.get()))
        return;
    if (!(ky::length(cursorPlanePosition - pressPosition) > kDragThreshold))
        return;
    CelestialBody& body = *selectedPlanet->body;
    if (draggingVelocity) {
        const ky::Vec3<float> wellVelocity = body.mGravWell ? body.mGravWell->mVelocity : ky::Vec3<float>{};
        body.mVelocity = (cursorPlanePosition - body.mPosition) * kVelocityDragScale + wellVelocity;
        body.computeOrbitFromState();
        return;
    }
    body.mPosition = cursorPlanePosition;
    world.celestialSystem->chooseGravWell(body);
    // Moons follow a moved parent.
    for (SystemEditorPlanet* planet : world.planets)
        if (planet->body && planet->body != &body && planet->body->mGravWell)
            planet->body->stateFromOrbit();
}

}  // namespace client
