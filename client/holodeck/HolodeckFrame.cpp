// client::Holodeck's frame step and hover pick.
#include <algorithm>
#include <cmath>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/ui/UIBridge.h"
#include "client/units/ClientUnit.h"
#include "client/view/HolodeckCamera.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "client/world/RingOverlay.h"
#include "ky/Probe.h"
#include "specs/FeatureSpec.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/geometry/Frustum.h"
#include "vorl/render/SceneViewport.h"

namespace client {

namespace {

// The selection modes a drag applies (client::ClientWorldSelection's).
constexpr int32_t kDragAdd = 0, kDragRemove = 1, kDragToggle = 2, kDragReplace = 3;
// The outline's canvas depth.
constexpr float kDragOutlineDepth = 0.75f;
// Query masks: selectable entities; with 0x10, the planets' features too.
constexpr uint32_t kPickSelectable = 2, kPickWithFeatures = 18;

bool featureHoverable(const ClientFeature& feature, bool featuresAllowed)
{
    const FeatureSpec* spec = feature.getSpec();
    if (!spec)
        return false;
    return spec->burnable != nullptr ||
           (featuresAllowed && (spec->reclaimable || (spec->feature_types & ClientFeature::kMetalSpotType) != 0));
}

}  // namespace

void Holodeck::update(double dt)
{
    static const uint32_t zone = probe::registerZoneName("client::Holodeck::update");
    probe::ScopedZone scope(zone);
    if (!visible) {
        markHovered(-1);  // a hidden holodeck shows no hover ring
        viewpointCamera.reset();  // its close message goes to the server
        audioCameraSet = false;
        return;
    }
    updateCameraController();
    if (tracking)
        updateTracking();
    const bool keyboard = !game || game->isKeyboardAllowed();
    if (!focused)
        viewCamera->releaseKeys();  // a key released elsewhere never reaches us
    else if (keyboard)
        viewCamera->applyHeldKeys(float(dt));
    // While the keyboard is not ours (a page's text field) the camera
    // neither moves nor blends.
    if (keyboard)
        camera->update(float(dt));
    updateHover();
    if (focused)
        if (ClientInterface* player = view.getInterface())
            viewCamera->updateInterface(*player, uiBridge);
    if (dragSelecting)
        updateDragOutline();
    if (ClientInterface* player = view.getInterface()) {
        const MouseButtonState::Point& mouse = player->input.mouse.current;
        if (focused && view.getBuildSpec())
            updateViewFabPreview(mouse.x, mouse.y, !player->input.ctrlDown);
        if (commandPreviewMode != 0)
            updateViewCommandPreview(mouse.x, mouse.y);
    }
    // The view's camera-dependent state (entities, floaters, shake), then
    // its scene list for this camera. The camera's viewport is the
    // holodeck's pixel rectangle. A collapsed one (or one not laid out yet)
    // shows nothing and has stale matrices: it would only overwrite what a
    // holodeck that shows the view placed (the world's floaters).
    const CameraViewport& pixels = camera->getViewport();
    if (pixels.width() > 0 && pixels.height() > 0) {
        view.updateCamera(*camera, pixels);
        view.updateViewport(*camera, sceneViewport.get());
    }
    if (sceneViewport) {
        sceneViewport->setProjection(camera->getProjection());
        sceneViewport->setView(camera->getViewMatrix());
    }
    updateCanvas();
    updateViewpointCamera();
    // Only the focused holodeck moves the world's listener: its view's
    // step hands this to the world audio driver on the views' thread.
    if (focused && view.getClient() && audioCameraSet)
        view.audioListener = {true, audioPlanet, audioCamera};
}

void Holodeck::updateHover()
{
    std::pair<int32_t, ClientEntity*> hit{-1, nullptr};
    ClientInterface* player = view.getInterface();
    const bool overInterface = uiBridge && uiBridge->isMouseOverInterface();
    if (player && !overInterface)
        hit = pickHover(player->input.mouse.current.x, player->input.mouse.current.y);
    // Every frame while something is hovered; once when it ends.
    if (hit.first != hoverId || hit.first != -1) {
        hoverId = hit.first;
        if (uiBridge)
            uiBridge->pushHoverTarget(hit.second);
    }
    // Again every frame: another holodeck's hover that left the same unit
    // cleared its mark.
    markHovered(hoverId);
}

std::pair<int32_t, ClientEntity*> Holodeck::pickHover(int32_t x, int32_t y)
{
    const std::pair<int32_t, ClientEntity*> none{-1, nullptr};
    Client* client = view.getClient();
    if (!client || x < viewport.left || x >= viewport.right || y < viewport.top || y >= viewport.bottom)
        return none;
    ClientWorld& world = client->getWorld();
    const ky::Frustum frustum = camera->screenRectToFrustum({x, y}, {x, y});
    ClientInterface* player = view.getInterface();
    // A spectator may hover (and select) every army's units and the
    // features; so may the reclaim-like command modes 3 and 6.
    const bool spectating = player && player->isObserver();
    const int32_t mode = player ? player->commands.getCommandMode() : 0;
    const uint32_t mask = spectating || mode == 3 || mode == 6 ? kPickWithFeatures : kPickSelectable;
    const bool featuresAllowed = spectating;
    CameraController* controller = camera->activeController();
    std::vector<int32_t> candidates;
    const ClientPlanet* planet = getFocusPlanet();
    world.queryFrustum(planet, frustum, mask, [&](ClientEntity* e) {
        if (ClientUnit* unit = e->asUnit()) {
            if (unit->getSpec() && isVisibleFromCamera(*unit) && boxInFrustum(planet, frustum, *unit))
                candidates.push_back(unit->id());
        } else if (ClientFeature* feature = e->asFeature()) {
            if (featureHoverable(*feature, featuresAllowed) && isOnCameraSide(feature->kindState().pos))
                candidates.push_back(feature->id());
        } else if (ClientBlip* blip = e->asBlip()) {
            if (isOnCameraSide(blip->kindState().pos))
                candidates.push_back(blip->id());
        }
    });
    if (candidates.empty())
        return none;
    // Only the first in pick order is tried: a rejected one hovers nothing.
    sortPickCandidates(candidates);
    const int32_t id = candidates.front();
    ClientEntity* entity = world.findEntity(id);
    if (!entity)
        return none;
    if (ClientUnit* unit = entity->asUnit()) {
        // From the celestial level only a unit drawn in the system view
        // (one showing its orbit ring) can be hovered.
        const bool celestial = controller && controller->band >= 3;
        const bool ringShown = unit->orbitRing && !unit->orbitRing->isHidden();
        return unit->isSelectable() && (!celestial || ringShown) ? std::pair{id, entity} : none;
    }
    if (ClientFeature* feature = entity->asFeature())
        return featureHoverable(*feature, featuresAllowed) ? std::pair{id, entity} : none;
    if (entity->asBlip())
        return {id, entity};
    return none;
}

void Holodeck::markHovered(int32_t entityId)
{
    Client* client = view.getClient();
    ClientWorld* world = client ? &client->getWorld() : nullptr;
    if (hoverMarkId != entityId && hoverMarkId != -1 && world)
        if (ClientUnit* unit = world->findUnit(hoverMarkId))
            unit->hovered = false;
    hoverMarkId = entityId;
    if (entityId != -1 && world)
        if (ClientUnit* unit = world->findUnit(entityId))
            unit->hovered = true;
}

ClientEntity* Holodeck::getHoverEntity() const
{
    Client* client = view.getClient();
    if (hoverId == -1 || !client)
        return nullptr;
    return client->getWorld().findEntity(hoverId);
}

void Holodeck::updateDragOutline()
{
    ClientInterface* player = view.getInterface();
    const bool shift = player && player->input.shiftDown;
    const bool ctrl = player && player->input.ctrlDown;
    const int32_t mode = shift && ctrl ? kDragRemove : shift ? kDragAdd : ctrl ? kDragToggle : kDragReplace;
    const int32_t mx = player ? player->input.mouse.current.x : dragStart[0];
    const int32_t my = player ? player->input.mouse.current.y : dragStart[1];
    const int32_t minX = std::min(dragStart[0], mx), maxX = std::max(dragStart[0], mx);
    const int32_t minY = std::min(dragStart[1], my), maxY = std::max(dragStart[1], my);
    if (canvas) {
        if (!dragOutline) {
            dragOutline = ky::Ref<vorl::PolyLineItem>(new vorl::PolyLineItem);
            canvas->add(dragOutline);
        }
        // Window pixels into the canvas: from the viewport's corner, y up.
        auto at = [&](int32_t x, int32_t y) {
            return ky::Vec3<float>{float(x - viewport.left),
                                   float((viewport.bottom - viewport.top) - (y - viewport.top) - 1),
                                   kDragOutlineDepth};
        };
        dragOutline->points = {at(minX, minY), at(maxX, minY), at(maxX, maxY), at(minX, maxY), at(minX, minY)};
    }
    // The selection follows the rectangle every frame of the drag (the ids
    // it used are not kept).
    std::vector<int32_t> ids;
    updateDragSelect(mode, {minX, minY, maxX, maxY}, ids);
}

std::pair<float, float> Holodeck::viewTangents(float fieldOfView, int32_t width, int32_t height)
{
    const float t = std::tan(fieldOfView / 2);
    if (height > width)
        return {t, t * float(height) / float(width)};
    return {t * float(width) / float(height), t};
}

void Holodeck::updateViewpointCamera()
{
    // A collapsed (or not yet laid out: the empty box) viewport has no
    // view volume: its tangents would be infinite or NaN.
    const int64_t w = int64_t(viewport.right) - viewport.left;
    const int64_t h = int64_t(viewport.bottom) - viewport.top;
    if (w <= 0 || h <= 0)
        return;
    const auto [tanX, tanY] = viewTangents(camera->fieldOfView, int32_t(w), int32_t(h));
    const ky::Mat4& toWorld = camera->getCameraToWorld();
    const Camera::NearFar nf = camera->nearFar();
    CameraController* controller = camera->activeController();
    setCamera(controller ? controller->getPlanetId() : -1, toWorld.translation(), ky::Quat<float>::fromMatrix(toWorld),
              tanX, tanY, nf.nearDistance, nf.farDistance);
}

void Holodeck::setCamera(int32_t planetId, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                         float halfTanX, float halfTanY, float nearDistance, float farDistance)
{
    Client* client = view.getClient();
    if (!client) {
        viewpointCamera.reset();
        audioCameraSet = false;
        return;
    }
    bool finite = true;
    for (float v : {position.x, position.y, position.z, orientation.x, orientation.y, orientation.z, orientation.w,
                    halfTanX, halfTanY, nearDistance, farDistance})
        finite = finite && std::isfinite(v);
    // The viewpoint camera refuses such values itself (logged); the sounds
    // keep the last camera that had none.
    if (finite) {
        audioCamera = audioCameraFor(position, orientation, halfTanX, halfTanY, nearDistance, farDistance);
        audioPlanet = planetId;
        audioCameraSet = true;
    }
    if (!viewpointCamera || cameraWorld != view.getWorldGeneration()) {
        viewpointCamera.reset();  // a camera of a previous world frees its own record
        viewpointCamera = client->getViewpoint().createCamera();
        cameraWorld = view.getWorldGeneration();
    }
    if (viewpointCamera)
        viewpointCamera->set(planetId, position, orientation, -halfTanX, -halfTanY, halfTanX, halfTanY, nearDistance,
                             farDistance);
}

}  // namespace client
