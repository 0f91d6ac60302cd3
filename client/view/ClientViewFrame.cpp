// client::ClientView's current planet: the focused holodeck's, or the
// world's first once the planets are ready. Placement under way follows it
// to a new planet.
//
// Threads: setCurrentPlanet and postUpdate on the main thread;
// adoptFirstPlanet in the frame's work item, while the main thread waits.
// The set-up that placement re-enters watches files and fetches specs on
// main-thread queues, so the worker only leaves a flag for the main thread.
#include "client/effects/RenderWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/world/RenderDomain.h"

namespace client {

ClientPlanet* ClientView::getCurrentPlanet() const
{
    if (!client || currentPlanetId < 0 || currentPlanetWorld != worldGeneration)
        return nullptr;
    return client->getWorld().findPlanet(currentPlanetId);
}

void ClientView::setCurrentPlanet(ClientPlanet* planet)
{
    hideLaunchTarget();
    if (!planet || planet == getCurrentPlanet())
        return;
    currentPlanetId = planet->id();
    currentPlanetWorld = worldGeneration;
    deferredPlacement = false;
    placementPlanetChanged(planet);
}

void ClientView::adoptFirstPlanet()
{
    if (getCurrentPlanet() || !arePlanetsReady())
        return;
    hideLaunchTarget();
    ClientPlanet* first = client->getWorld().planets.front();
    currentPlanetId = first->id();
    currentPlanetWorld = worldGeneration;
    if (isPlacing())
        deferredPlacement = true;
}

void ClientView::setOverlayComponentVisible(bool visible)
{
    if (!client)
        return;
    // Made on the first call of the world, shown; later calls switch it.
    RenderDomain* domain = client->getWorld().getRenderDomain();
    if (!overlayComponent || overlayComponentWorld != worldGeneration) {
        overlayComponent.reset();
        if (!domain)
            return;
        overlayComponent = std::make_unique<vorl::RenderComponent>(&domain->getAspect().getRenderWorld(), ky::Mat4());
        overlayComponentWorld = worldGeneration;
        overlayComponentShown = true;
        return;
    }
    if (visible == overlayComponentShown)
        return;
    overlayComponentShown = visible;
    if (visible)
        overlayComponent->createInstances();
    else
        overlayComponent->releaseInstances();
}

void ClientView::postUpdate()
{
    runDeferredPlacement();
    updateLandingZones();  // client/view/ClientViewLandingZones.cpp
    // cq1: the world's entities' lines of this frame (the orders' lines).
    if (client) {
        std::vector<ky::Ref<vorl::BeamParticleGroup>>& lines = client->getWorld().viewer.frameLines;
        for (const ky::Ref<vorl::BeamParticleGroup>& line : lines)
            drawLineThisFrame(line);
        lines.clear();
    }
    flushFrameLines();  // client/view/ClientViewLines.cpp
    dropEndedEffects();  // client/view/ClientViewConfirmations.cpp
}

void ClientView::runDeferredPlacement()
{
    if (!deferredPlacement)
        return;
    deferredPlacement = false;
    placementPlanetChanged(getCurrentPlanet());
}

}  // namespace client
