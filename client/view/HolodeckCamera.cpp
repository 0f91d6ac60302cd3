#include "client/view/HolodeckCamera.h"

#include <algorithm>
#include <cmath>

#include "client/camera/CameraPlanet.h"
#include "client/camera/CameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/ui/UIBridge.h"
#include "client/view/InterfaceCursor.h"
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

std::vector<CameraPlanet*> HolodeckCamera::cameraPlanets()
{
    Client* client = view ? view->getClient() : nullptr;
    worldPlanets.sync(client ? &client->getWorld() : nullptr);
    std::vector<CameraPlanet*> out = planets;
    worldPlanets.append(out);
    return out;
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

void HolodeckCamera::onFocusPlanetChanged(CameraPlanet* planet)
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
    view = &holodeck.getView();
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
    if (focused)
        if (ClientInterface* player = view->getInterface())
            updateInterface(*player, ui);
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

void HolodeckCamera::updateInterface(ClientInterface& player, UIBridge* ui)
{
    if (Client* client = view ? view->getClient() : nullptr) {
        std::vector<bool> bits;
        if (view->takeArmyVisionFlags(bits))
            player.armies.setVisionFlags(std::move(bits));
        player.armies.updateVision(player, client->getWorld());
    }
    InterfacePicks& picks = player.input.picks;
    std::shared_ptr<CameraController> controller = camera->getController();
    updateCursor(player, controller.get(), ui);
    const CameraViewport& v = camera->getViewport();
    if (!controller || v.width() <= 0 || v.height() <= 0)
        return;
    // Missing callers: the layers of a structure being placed and the
    // selection's movement layers, and the selection's common spec flag,
    // come with the client world selection; every pick takes the land and
    // water layers until then.
    const int32_t layers = InterfacePicks::kDefaultLayers;
    const bool outer = !player.landingFinished;
    const MouseButtonState& mouse = player.input.mouse;
    picks.hoverValid = mouse.current.x >= 0 &&
                       controller->pickSurface(camera->screenPointToRay({mouse.current.x, mouse.current.y}),
                                               picks.hoverPosition, picks.hoverOrientation, layers, 0, outer);
    if (picks.pressPending) {
        picks.pressValid = mouse.lastLeft.x >= 0 &&
                           controller->pickSurface(camera->screenPointToRay({mouse.lastLeft.x, mouse.lastLeft.y}),
                                                   picks.pressPosition, picks.pressOrientation, layers, 0, outer);
        picks.pressPending = false;
    }
}

void HolodeckCamera::updateCursor(ClientInterface& player, CameraController* controller, UIBridge* ui)
{
    Client* client = view ? view->getClient() : nullptr;
    const ClientWorld* world = client ? &client->getWorld() : nullptr;
    CursorInputs in;
    in.spectator = player.isObserver();
    in.commandMode = player.commands.getCommandMode();
    in.world = world;
    in.focusPlanet = world && controller ? world->findPlanet(controller->getPlanetId()) : nullptr;
    in.playerArmyId = world ? world->armyEntityId(player.getPlayerArmy()) : -1;
    in.selection = CursorSelection::of(player.selection);
    // Missing callers: the holodeck's hover entity, the view's structure
    // placement and the time controls' scrubbing flag; none of them yet.
    player.commands.cursor.apply(getInterfaceCursor(), InterfaceCursor::choose(in),
                                 ui && ui->isMouseOverInterface());
}

}  // namespace client
