#include "client/view/HolodeckCamera.h"

#include <algorithm>
#include <cmath>

#include "client/camera/AbstractPlanet.h"
#include "client/camera/CameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/game/Holodeck.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "vorl/platform/UIEvent.h"

namespace client {

HolodeckCamera::HolodeckCamera()
    : camera(std::make_unique<Camera>(this, this, CameraViewport{}, Camera::kDefaultFieldOfView))
{
    camera->setController(std::make_shared<SpaceCameraController>(nullptr), kCameraSwitchBlend);
}

HolodeckCamera::~HolodeckCamera()
{
    camera.reset();
}

void HolodeckCamera::onCameraControllerChanged(std::string_view kindName)
{
    cameraType = std::string(kindName);
    cameraTypeChanged = true;
}

void HolodeckCamera::onCameraMovementChanged(const CameraMovementFlags& flags)
{
    movement = flags;
    movementChanged = true;
}

void HolodeckCamera::onFocusPlanetChanged(AbstractPlanet* planet)
{
    focusPlanetId = planet ? planet->entityId() : -1;
}

void HolodeckCamera::handleInputEvent(const vorl::UIEvent& event)
{
    switch (event.type) {
    case vorl::UIEvent::MouseMotion:
        camera->onPointerMoved(int16_t(event.a & 0xFFFF), int16_t(uint32_t(event.a) >> 16));
        break;
    case vorl::UIEvent::MouseButton:
        camera->onMouseButton(event);
        break;
    case vorl::UIEvent::MouseWheel:
        camera->onMouseWheel(event);
        break;
    case vorl::UIEvent::Key: {
        auto at = std::find(heldKeys.begin(), heldKeys.end(), event.a);
        if (event.b == 0 && at == heldKeys.end())
            heldKeys.push_back(event.a);
        else if (event.b != 0 && at != heldKeys.end())
            heldKeys.erase(at);
        break;
    }
    default:
        break;
    }
}

void HolodeckCamera::update(Holodeck& holodeck, int32_t windowWidth, int32_t windowHeight, float displayScale,
                            float dt, bool focused, UIBridge* ui)
{
    const Holodeck::Rect& r = holodeck.placement;
    CameraViewport v;
    v.left = int32_t(std::lround(r.left * float(windowWidth)));
    v.top = int32_t(std::lround(r.top * float(windowHeight)));
    v.right = int32_t(std::lround(r.right * float(windowWidth)));
    v.bottom = int32_t(std::lround(r.bottom * float(windowHeight)));
    camera->setViewport(v);
    const float area = float(windowWidth) * float(windowHeight);
    camera->viewportAreaScale =
        area > 0 ? std::sqrt(std::max(0.0f, float(v.width()) * float(v.height()) / area)) : 1.0f;
    camera->displayScale = displayScale;
    if (!focused)
        heldKeys.clear();  // a key released elsewhere never reaches us
    std::shared_ptr<CameraController> controller = camera->getController();
    if (focused && controller)
        controller->handleKeys(heldKeys, dt);
    camera->update(dt);
    if (ui && cameraTypeChanged) {
        ui->sendMessage("camera_type", ky::Json(cameraType));
        cameraTypeChanged = false;
    }
    if (ui && movementChanged) {
        ky::Json flags = ky::Json::makeObject();
        flags.set("isPanning", ky::Json(movement.isPanning));
        flags.set("isZooming", ky::Json(movement.isZooming));
        flags.set("isSpinning", ky::Json(movement.isSpinning));
        flags.set("isGrabbed", ky::Json(movement.isGrabbed));
        ui->sendMessage("camera_movement", flags);
        movementChanged = false;
    }
    if (v.width() <= 0 || v.height() <= 0)
        return;
    // The server culls the view's stream by this frame's camera.
    const ky::Mat4& toWorld = camera->getCameraToWorld();
    const Camera::NearFar nf = camera->nearFar();
    const ky::Mat4& p = camera->getProjection();
    controller = camera->getController();
    holodeck.setCamera(controller ? controller->getPlanetId() : -1, toWorld.translation(),
                       ky::Quat<float>::fromMatrix(toWorld), 1 / p.m[0], 1 / p.m[5], nf.nearDistance,
                       nf.farDistance);
}

}  // namespace client
