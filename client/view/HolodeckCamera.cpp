#include "client/view/HolodeckCamera.h"

#include <algorithm>
#include <cmath>

#include "client/camera/CameraPlanet.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/camera/CameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/net/ServerLink.h"
#include "client/ui/UIBridge.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/InterfaceCursor.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "vorl/platform/UIEvent.h"

namespace client {

HolodeckCamera::HolodeckCamera(Holodeck& holodeck)
    : camera(holodeck.getCameraRef()), view(&holodeck.getView()), holodeck(holodeck)
{
}

CameraPlanet* HolodeckCamera::findPlanet(int32_t id)
{
    return holodeck.findPlanet(id);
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

void HolodeckCamera::applyHeldKeys(float dt)
{
    if (CameraController* controller = camera->activeController())
        controller->handleKeys(heldKeys, dt);
}

void HolodeckCamera::updateInterface(ClientInterface& player, UIBridge* ui)
{
    if (Client* client = view->getClient()) {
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
    // The picks find what the player is about to use the point for: the
    // layers a structure being placed stands on, else the layers the
    // selected mobile units move on, else the land and water surface.
    // Missing caller: the selection's common spec flag (the pick's last
    // argument) comes with the selection's summary of it; 0 until then.
    int32_t layers = InterfacePicks::kDefaultLayers;
    if (const ClientUnitSpec* placing = view->getBuildSpec(); placing && placing->spawn_layers != 0)
        layers = placing->spawn_layers;
    else if (player.selection.selectedMobile && player.selection.moveLayers != 0)
        layers = int32_t(player.selection.moveLayers);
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
        if (picks.pressValid)
            markPickedSite(player, ui);
    }
}

void HolodeckCamera::markPickedSite(ClientInterface& player, UIBridge* ui)
{
    // Once per left-button event, with that event's own pick: the marker
    // would start again every frame until the next event otherwise.
    ClientPlanet* planet = view->getCurrentPlanet();
    if (!planet)
        return;
    const InterfacePicks& picks = player.input.picks;
    ClientGame* game = holodeck.getGame();
    ServerLink::InterfaceState* landing = game ? &game->getServerLink().interfaceState : nullptr;
    // Until the landings are chosen (or the commander has launched), a
    // click inside a landing zone of the current planet on ground a
    // commander may land on is the player's launch site.
    const bool choosing = !player.landingFinished && !(landing && landing->launched);
    ky::Vec3<float> site;
    if (choosing && view->findLandingPosition(site, picks.pressPosition)) {
        view->showLaunchTarget(picks.pressPosition, picks.pressOrientation);
        if (landing) {
            landing->launchSite = site;
            landing->launchPlanetIndex = planet->planetIndex();
        }
        if (ui)
            ui->sendSignal("signal_has_valid_launch_site");
    }
    // A page waiting for a target takes the click's point; an
    // interplanetary target must lie on another planet than its source.
    if ((player.validTargetRequest || player.interplanetaryRequest) &&
        !(player.interplanetaryRequest && planet->id() == player.interplanetarySourcePlanet)) {
        player.requestedTargetPosition = picks.pressPosition;
        player.requestedTargetPlanet = planet->id();
        view->showLaunchTarget(picks.pressPosition, picks.pressOrientation);
        if (ui)
            ui->sendSignal("signal_has_valid_target");
    }
}

void HolodeckCamera::updateCursor(ClientInterface& player, CameraController* controller, UIBridge* ui)
{
    Client* client = holodeck.getView().getClient();
    const ClientWorld* world = client ? &client->getWorld() : nullptr;
    CursorInputs in;
    in.spectator = player.isObserver();
    in.commandMode = player.commands.getCommandMode();
    in.world = world;
    in.focusPlanet = world && controller ? world->findPlanet(controller->getPlanetId()) : nullptr;
    in.playerArmyId = world ? world->armyEntityId(player.getPlayerArmy()) : -1;
    in.selection = CursorSelection::of(player.selection);
    in.hover = holodeck.getHoverEntity();
    in.placingStructure = !holodeck.getView().getBuildSpecPath().empty();
    ClientGame* game = holodeck.getGame();
    in.timeControl = game && game->getServerLink().interfaceState.timeControl;
    player.commands.cursor.apply(getInterfaceCursor(), InterfaceCursor::choose(in),
                                 ui && ui->isMouseOverInterface());
}

}  // namespace client
