// client::ClientView's current planet: the focused holodeck's, or the
// world's first once the planets are ready. Placement under way follows it
// to a new planet.
//
// Threads: setCurrentPlanet and postUpdate on the main thread;
// adoptFirstPlanet in the frame's work item, while the main thread waits.
// The set-up that placement re-enters watches files and fetches specs on
// main-thread queues, so the worker only leaves a flag for the main thread.
#include "client/audio/MusicSystem.h"
#include "client/effects/RenderWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/world/RenderDomain.h"
#include "physics/PhysicsSpec.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Renderer.h"
#include "vorl/resources/VexaResource.h"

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
    if (music)
        music->playFiredCue();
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
    updateNavDebugUnitShapes();
}

void ClientView::updateNavDebugUnitShapes()
{
    if (ClientPlanet* planet = getCurrentPlanet())
        drawNavDebugUnitShapes(*planet, client->getWorld().updateList);
}

void ClientView::drawNavDebugUnitShapes(ClientPlanet& planet, const std::vector<ClientEntity*>& entities)
{
    if (planet.busy || !planet.getNavDebugDraw())
        return;
    RenderDomain* domain = planet.getRenderDomain();
    vorl::MeshFactory* meshes = domain ? domain->getRenderer().getMeshFactory() : nullptr;
    std::vector<int32_t> drawn;
    for (ClientEntity* entity : entities) {
        ClientUnit* unit = entity->asUnit();
        // Only the planet's own units: the shapes are in its frame.
        if (!unit || unit->planetId() != planet.id())
            continue;
        const ClientUnitSpec* spec = unit->getSpec();
        if (!spec || !spec->physics || spec->unit_types.contains(UnitType::Structure))
            continue;
        drawn.push_back(unit->id());
        vorl::RenderComponent* shape = planet.navDebugItem(unit->id());
        if (!shape && meshes) {
            vorl::Material solid = vorl::MaterialData::create("solid");
            solid.setVector("DiffuseColor", {0, 0.5f, 1, 1});
            auto made = std::make_unique<vorl::RenderComponentSpec>();
            vorl::RenderComponentSpec::Part part;
            if (spec->physics->shape == PS_Box) {
                // The cube [-1, 1]^3 scaled to half the bounds, standing on
                // the unit's ground: lifted by half its height along its up.
                const ky::Vec3<float> half = spec->mesh_bounds * 0.5f;
                part.mesh = vorl::buildCubeMesh(*meshes, solid);
                part.matrix.m[0] = half.x;
                part.matrix.m[5] = half.y;
                part.matrix.m[10] = half.z;
                part.matrix.m[14] = half.z;
                made->bounds = {{-half.x, -half.y, 0}, {half.x, half.y, 2 * half.z}};
            } else {
                const float r = spec->physics->radius;
                part.mesh = vorl::buildSphereMesh(*meshes, solid, r);
                made->bounds = {{-r, -r, -r}, {r, r, r}};
            }
            made->parts.push_back(part);
            made->lodStarts.push_back(0);
            shape = planet.fileNavDebugItem(unit->id(), std::move(made));
        }
        if (shape)
            shape->transform = unit->worldTransform();
    }
    planet.keepNavDebugItems(drawn);
}

void ClientView::runDeferredPlacement()
{
    if (!deferredPlacement)
        return;
    deferredPlacement = false;
    placementPlanetChanged(getCurrentPlanet());
}

}  // namespace client
