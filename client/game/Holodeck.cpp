/*
 * Runs one rectangular view onto a ClientView's world: it holds the camera, draws the scene and
 * canvas into its part of the window and reports camera changes to the interface. Camera events
 * arrive through hooks that copy the state to viewCamera and send messages carrying the holodeck
 * id. Drawing starts with attachRenderer, after which setScreenSize lays out the viewports and
 * updateCanvas follows the view's current world. Until then the drawing members are empty, and the
 * methods that use them test for that. Focus passes through the client game, which keeps one
 * focused holodeck at a time.
 */
#include "client/game/Holodeck.h"

#include <cmath>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/camera/CameraPlanet.h"
#include "client/camera/PlanetCameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/CircleOverlay.h"
#include "client/game/Client.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/ui/UIBridge.h"
#include "client/view/HolodeckCamera.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "ky/Probe.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/geometry/Frustum.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/TexturePool.h"

namespace client {

namespace {

// The render chain's stock textures (client/tools/make_effect_textures.py).
constexpr const char kExposureWeightingTexture[] = "/qv/effects/textures/exposureCenterWeighting.vexa";
constexpr const char kNoiseTexture[] = "/qv/effects/textures/Noise.vexa";
constexpr const char kNormalsFittingTexture[] = "/qv/effects/textures/NormalsFittingTexture.vexa";

// The test is strict, so a box whose right equals its left is passed on as it is. Only an inverted
// box, such as left 1 and right 0, becomes the default viewport.
CameraViewport cameraViewportOf(const Holodeck::PixelRect& r)
{
    // The empty box reads as a collapsed view: the camera keeps its
    // matrices until the first real layout.
    if (r.right < r.left || r.bottom < r.top)
        return {};
    return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

Holodeck::Holodeck(ClientGame* game, int32_t id, ClientView& view, UIBridge* uiBridge)
    : game(game), id(id), view(view), uiBridge(uiBridge)
{
    ++view.holodeckCount;
    if (game) {
        int32_t width = 0, height = 0;
        game->getWindowSize(width, height);
        viewport = {0, 0, width, height};
    }
    camera = std::make_shared<Camera>(this, this, cameraViewportOf(viewport), Camera::kDefaultFieldOfView);
    viewCamera = std::make_unique<HolodeckCamera>(*this);
    // The controller is set last, when viewCamera exists, so that a hook such as
    // onSpaceCameraActivated has somewhere to record its state. updateCameraController may later
    // replace this space camera with a planet camera.
    camera->setController(std::make_shared<SpaceCameraController>(nullptr), kCameraSwitchBlend);
}

Holodeck::~Holodeck()
{
    --view.holodeckCount;
    markHovered(-1);
    // updateMusic gave the music system the address of musicCamera, so it has to be withdrawn
    // before that member is destroyed.
    if (MusicSystem* music = game ? game->getMusicSystem() : nullptr)
        music->releaseCamera(&musicCamera);
    // The client game clears its focused holodeck (the interface's active
    // one) before it deletes this. Then the members in reverse order of
    // their making: nothing of the drawing outlives the scene it draws.
    trackedIds.clear();
    savedSelection.clear();
    if (dragOutline && canvas)
        canvas->remove(dragOutline, false);
    dragOutline = nullptr;
    overlayViewport = nullptr;
    canvasPresence.reset();
    worldCanvas = nullptr;
    canvas = nullptr;
    scene = nullptr;
    renderChain = nullptr;
    sceneViewport = nullptr;
    camera.reset();
    viewCamera.reset();
    viewpointCamera.reset();
}

// ---- Camera ownership ------------------------------------------------------------

std::vector<CameraPlanet*> Holodeck::getPlanets()
{
    Client* client = view.getClient();
    // Synchronised on each call, so the list follows a changed or missing client world. The
    // planets of viewCamera come first and the world's after them, and that order sets the index
    // reported by onFocusPlanetChanged.
    worldPlanets.sync(client ? &client->getWorld() : nullptr);
    std::vector<CameraPlanet*> out = viewCamera ? viewCamera->planets : std::vector<CameraPlanet*>{};
    worldPlanets.append(out);
    return out;
}

void Holodeck::onSpaceCameraActivated()
{
    view.setOverlayComponentVisible(true);
    if (viewCamera)
        viewCamera->spaceView = true;
}

void Holodeck::onSpaceCameraDeactivated()
{
    view.setOverlayComponentVisible(false);
    if (viewCamera)
        viewCamera->spaceView = false;
}

ky::Json Holodeck::locationJson() const
{
    // Without a camera or an active controller the location is the origin, so a message still has
    // all three coordinates.
    CameraController* c = camera ? camera->activeController() : nullptr;
    const ky::Vec3<float> p = c ? c->focusPoint() : ky::Vec3<float>{};
    ky::Json location = ky::Json::makeObject();
    location.set("x", ky::Json(double(p.x)));
    location.set("y", ky::Json(double(p.y)));
    location.set("z", ky::Json(double(p.z)));
    return location;
}

void Holodeck::sendCameraJson(const ky::Json& message)
{
    if (uiBridge)
        uiBridge->sendJsonMessage(message, 1);
}

void Holodeck::onCameraTypeChanged(std::string_view kindName)
{
    lastFollowedUnit = -1;  // the next tracking step starts on its target afresh
    if (viewCamera)
        viewCamera->cameraType = std::string(kindName);
    ky::Json m = ky::Json::makeObject();
    m.set("message_type", ky::Json("camera_type"));
    m.set("camera_type", ky::Json(std::string(kindName)));
    m.set("holodeck_id", ky::Json(double(id)));
    m.set("location", locationJson());
    sendCameraJson(m);
    if (ClientPlanet* planet = getFocusPlanet())
        applyViewFocus(planet);
}

void Holodeck::onCameraMovementChanged(const CameraMovementState& state)
{
    if (viewCamera)
        viewCamera->movement = state;
    ky::Json m = ky::Json::makeObject();
    m.set("isPanning", ky::Json(state.isPanning));
    m.set("isZooming", ky::Json(state.isZooming));
    m.set("isSpinning", ky::Json(state.isSpinning));
    m.set("isGrabbed", ky::Json(state.isGrabbed));
    m.set("message_type", ky::Json("camera_movement"));
    m.set("holodeck_id", ky::Json(double(id)));
    m.set("location", locationJson());
    sendCameraJson(m);
}

void Holodeck::onZoomLevelChanged(std::string_view level)
{
    if (viewCamera)
        viewCamera->zoomBand = std::string(level);
    if (layerFollow) {
        // The level is reduced to the codes that trackingLayer uses: 1 for celestial, 0 for
        // orbital, 2 for any other. With trackingLayer 0, a change to "orbital" keeps layerFollow
        // on, while "celestial" gives 1 and ends it.
        const int32_t code = level == "celestial" ? 1 : level == "orbital" ? 0 : 2;
        if (code != trackingLayer)
            layerFollow = false;  // the player zoomed elsewhere: tracking stays, the level is theirs
    }
    if (uiBridge) {
        ky::Json payload = ky::Json::makeObject();
        payload.set("zoom_level", ky::Json(std::string(level)));
        payload.set("holodeck_id", ky::Json(double(id)));
        uiBridge->sendMessage("zoom_level", payload, 1);
    }
}

void Holodeck::onFocusPlanetChanged(CameraPlanet* planet)
{
    Client* client = view.getClient();
    ClientWorld* world = client ? &client->getWorld() : nullptr;
    ClientPlanet* focusPlanet = planet && world ? world->findPlanet(planet->entityId()) : nullptr;
    if (viewCamera)
        viewCamera->focusPlanetId = planet ? planet->entityId() : -1;
    applyViewFocus(focusPlanet);
    // The index among the planets the cameras see (the world's live
    // planets in creation order); their count for none.
    const std::vector<CameraPlanet*> planets = getPlanets();
    // Starting at the count makes "none" the result when nothing matches: with three planets,
    // focusing the second reports index 1, and focusing none reports 3 together with id -1.
    size_t index = planets.size();
    for (size_t i = 0; planet && i < planets.size(); ++i)
        if (planets[i]->entityId() == planet->entityId()) {
            index = i;
            break;
        }
    ky::Json m = ky::Json::makeObject();
    m.set("message_type", ky::Json("focus_planet_changed"));
    m.set("focus_planet", ky::Json(double(index)));
    m.set("focus_planet_id", ky::Json(double(planet ? planet->entityId() : -1)));
    m.set("location", locationJson());
    m.set("holodeck_id", ky::Json(double(id)));
    sendCameraJson(m);
}

bool Holodeck::canFocusPlanet(CameraPlanet* planet)
{
    return !planet || planet->isAlive();
}

void Holodeck::setSunHovered(bool on)
{
    if (Client* client = view.getClient())
        if (CircleOverlay* sun = client->getWorld().getSystemCircle())
            sun->setHovered(on);
}

void Holodeck::applyViewFocus(ClientPlanet* planet)
{
    // Null returns early, so losing the focus planet does not clear the interface's focus planet
    // or the view's current one; both stay on the last planet applied.
    if (!planet)
        return;
    // The interface's focus planet follows the view's current planet. A new
    // one hides the view's launch-target marker (shown only on its own
    // planet), and a structure being placed moves to it, same spec.
    if (ClientInterface* player = view.getInterface())
        player->focusPlanetId = planet->id();
    view.setCurrentPlanet(planet);
}

// The controller is asked for a planet id, negative for none, and the planet is looked up in the
// client world on each call. No pointer is kept here that could outlive a planet or a replaced
// world.
ClientPlanet* Holodeck::getFocusPlanet() const
{
    CameraController* c = camera ? camera->activeController() : nullptr;
    Client* client = view.getClient();
    if (!c || !client || c->getPlanetId() < 0)
        return nullptr;
    return client->getWorld().findPlanet(c->getPlanetId());
}

void Holodeck::updateCameraController()
{
    static const uint32_t zone = probe::registerZoneName("client::Holodeck::updateCameraController");
    probe::ScopedZone scope(zone);
    if (planetCameraPending) {
        // Returning here leaves planetCameraPending set, so the switch is tried again on the next
        // call.
        if (!view.arePlanetsReady())
            return;  // the space camera until then
        auto planetCamera = std::make_shared<PlanetCameraController>(nullptr);
        camera->setController(planetCamera, kCameraSwitchBlend);
        // The hooks are called directly to tell the interface that no planet is focused yet and
        // that the zoom level is celestial. The pending flag is cleared after that, which makes
        // the switch happen once.
        onFocusPlanetChanged(nullptr);
        planetCamera->setZoomBand("celestial", false);
        onZoomLevelChanged("celestial");
        planetCameraPending = false;
        return;
    }
    // A planet that died (or left the world) is left for the system view.
    CameraController* c = camera->activeController();
    if (c && c->getPlanetId() >= 0) {
        // The controller can still name a planet id when the planet itself is gone, so both a null
        // pointer and a dead planet count as lost.
        CameraPlanet* p = c->planet();
        if (!p || !p->isAlive())
            c->leaveDeadPlanet();
    }
}

Holodeck* Holodeck::findOtherHolodeck(int32_t holodeckId) const
{
    if (!game || holodeckId < 0)
        return nullptr;
    Holodeck* h = game->findHolodeck(holodeckId);
    return h == this ? nullptr : h;
}

void Holodeck::focus()
{
    // The game keeps which holodeck is focused (one at a time); its
    // focusHolodeck comes back here.
    if (game && game->getFocusedHolodeck() != this) {
        // A call from elsewhere takes this branch first. The game records the focus and calls
        // focus again, and that second pass finds this holodeck focused and goes on. Without the
        // return, the steps below would run twice.
        game->focusHolodeck(id);
        return;
    }
    focused = true;
    updateMusic();
    if (ClientPlanet* planet = getFocusPlanet())
        applyViewFocus(planet);
    if (tracking && followHolodeck >= 0) {
        if (Holodeck* h = findOtherHolodeck(followHolodeck)) {
            // The follow relation turns round: the holodeck this one copied
            // now copies this one.
            h->tracking = true;
            // If holodeck 2 follows 1 and gains the focus, 1 now follows 2 with its own tracked
            // unit reset, and 2 stops tracking. The followHolodeck of 2 keeps its value, but this
            // method and swapCamera heed it only while tracking is on.
            h->followHolodeck = id;
            h->trackedUnit = -1;
            h->lastFollowedUnit = -1;
            layerFollow = false;
            tracking = false;
            sendCameraTracking();
        }
    }
}

void Holodeck::updateMusic()
{
    MusicSystem* music = game ? game->getMusicSystem() : nullptr;
    if (!music)
        return;
    CameraController* c = camera->activeController();
    musicCamera.hasController = c != nullptr;
    musicCamera.zoom = c ? c->audioZoom() : 0;
    const ClientPlanet* planet = getFocusPlanet();
    setMusicArchetype(musicCamera, planet ? planet->getPlanetParams() : nullptr);
    music->setCamera(&musicCamera);
    music->update();
}

void Holodeck::swapCamera(Holodeck& other)
{
    if (&other == this)
        return;
    std::swap(camera, other.camera);
    // After the swap each camera still names its former holodeck as owner. Without new owners,
    // camera events would reach the wrong holodeck and be reported under its id.
    camera->setOwner(this, this);
    other.camera->setOwner(&other, &other);
    viewCamera->camera = camera;
    other.viewCamera->camera = other.camera;
    // These two stay behind when the holodecks show different views, and change places with the
    // camera only when both show the same one.
    if (&view == &other.view) {
        std::swap(viewpointCamera, other.viewpointCamera);
        std::swap(cameraWorld, other.cameraWorld);
    }
    // Tracking travels with the camera unless this holodeck is copying another one; in that case
    // both sides keep their own tracking state.
    if (!(tracking && followHolodeck >= 0)) {
        std::swap(tracking, other.tracking);
        std::swap(layerFollow, other.layerFollow);
        std::swap(trackingLayer, other.trackingLayer);
        std::swap(trackedUnit, other.trackedUnit);
        std::swap(lastFollowedUnit, other.lastFollowedUnit);
        std::swap(trackedIndex, other.trackedIndex);
        std::swap(trackedIds, other.trackedIds);
    }
    // Each camera now looks at the other holodeck's view: its controller's
    // planet is found by id in the new owner's list.
    onCameraTypeChanged(cameraControllerKindName(camera->activeController()->getKind()));
    other.onCameraTypeChanged(cameraControllerKindName(other.camera->activeController()->getKind()));
}

// ---- Drawing ---------------------------------------------------------------------

void Holodeck::attachRenderer(const HolodeckRendering& with, int32_t windowWidth, int32_t windowHeight)
{
    // An existing sceneViewport marks the holodeck as attached, so a second call changes nothing.
    // Without a renderer the drawing members stay empty.
    if (!with.renderer || sceneViewport)
        return;
    rendering = with;
    vorl::ren::Renderer& renderer = *with.renderer;
    viewport = {0, 0, windowWidth, windowHeight};
    camera->setViewport(cameraViewportOf(viewport));
    sceneViewport = renderer.createSceneViewport(0, 0, windowWidth, windowHeight, nullptr);
    scene = renderer.createScene();
    canvas = ky::Ref<vorl::Canvas>(new vorl::Canvas);
    canvasPresence = std::make_unique<vorl::CanvasScenePresence>();
    canvasPresence->attach(canvas, scene, renderer.getMeshFactory());
    overlayViewport = renderer.createSceneViewport(0, 0, windowWidth, windowHeight, scene.get());
    if (overlayViewport)
        overlayViewport->setView(ky::Mat4());
    updateRenderChain(false);
}

// A chain is made on demand, and only for a visible holodeck. Hiding it does not drop the chain,
// which is kept for reuse unless release is true. When no chain could be made the viewport gets
// null, and the next call while visible tries again.
void Holodeck::updateRenderChain(bool release)
{
    if (!rendering.renderer || !sceneViewport)
        return;
    if (visible && !renderChain) {
        // The chain's stock textures (the pool keeps them once loaded); one
        // that does not load is logged by the pool and the chain runs
        // without it.
        ky::Ref<vorl::Texture> exposureWeighting, noise, normalsFitting;
        if (rendering.textures) {
            exposureWeighting = rendering.textures->getTexture(kExposureWeightingTexture);
            noise = rendering.textures->getTexture(kNoiseTexture);
            normalsFitting = rendering.textures->getTexture(kNormalsFittingTexture);
        }
        renderChain = rendering.renderer->createRenderChain(rendering.resolutionScale, rendering.hdr, exposureWeighting,
                                                            noise);
        if (renderChain) {
            renderChain->setAntialiasing(rendering.antialiasing);
            renderChain->setAmbientOcclusion(rendering.ambientOcclusion);
        }
        sceneViewport->setRenderChain(renderChain.get());
        sceneViewport->setNormalFittingTexture(normalsFitting.get());
    } else if (!visible && renderChain && release) {
        renderChain = nullptr;
        sceneViewport->setRenderChain(nullptr);
    }
}

void Holodeck::setResolutionScale(float scale)
{
    // The scale is stored first because a later chain is built from it. A hidden holodeck
    // therefore just drops its chain, while a visible one has its chain changed in place.
    rendering.resolutionScale = scale;
    if (!visible)
        updateRenderChain(true);
    else if (renderChain)
        renderChain->setResolutionScale(scale);
}

void Holodeck::setScreenSize(int32_t width, int32_t height)
{
    if (visible) {
        // The placement holds fractions of the window, and adding 0.5 before the cast rounds to
        // the nearest pixel. In a window 1365 wide, an edge at 0.5 gives 682.5 + 0.5 = 683 both as
        // the right of one holodeck and as the left of its neighbour, so no gap or overlap
        // appears.
        viewport.left = int32_t(float(width) * placement.left + 0.5f);
        viewport.top = int32_t(float(height) * placement.top + 0.5f);
        viewport.right = int32_t(float(width) * placement.right + 0.5f);
        viewport.bottom = int32_t(float(height) * placement.bottom + 0.5f);
        if (sceneViewport && overlayViewport) {
            sceneViewport->setRect(viewport.left, viewport.top, viewport.right, viewport.bottom);
            overlayViewport->setRect(viewport.left, viewport.top, viewport.right, viewport.bottom);
            // The projection spans the box's own width and height, not the window's, so overlay
            // positions are pixels within this holodeck.
            overlayViewport->setProjection(ky::Mat4::orthographic(1, 0, float(viewport.right - viewport.left), 0,
                                                                  float(viewport.bottom - viewport.top), -1, 1));
        }
        camera->setViewport(cameraViewportOf(viewport));
        camera->viewportAreaScale = getSizeFactor();
        if (sceneViewport && overlayViewport) {
            rendering.renderer->addViewport(sceneViewport.get());
            rendering.renderer->addViewport(overlayViewport.get());
        }
    }
    // Runs for a hidden holodeck too, but does nothing there. One that has become visible gets its
    // render chain here.
    updateRenderChain(false);
}

float Holodeck::getSizeFactor() const
{
    const float area = (placement.right - placement.left) * (placement.bottom - placement.top);
    // The root turns an area into a length scale: a quarter of the window, 0.5 by 0.5, has area
    // 0.25 and gives 0.5, and the full window gives 1. An empty placement gives 0.
    return area > 0 ? std::sqrt(area) : 0.0f;
}

void Holodeck::updateCanvas()
{
    if (!canvasPresence)
        return;
    // A new client world of the view brings its own canvas.
    Client* client = view.getClient();
    vorl::Canvas* current = client ? client->getWorld().canvas.get() : nullptr;
    // worldCanvas remembers which canvas was added, so the old one can be taken out before the new
    // one goes in. When the view has no client, the old canvas is removed and nothing replaces it.
    if (current != worldCanvas.get()) {
        if (worldCanvas)
            canvas->remove(worldCanvas, false);
        worldCanvas = current;
        if (worldCanvas)
            canvas->add(worldCanvas);
    }
    canvasPresence->update();
}

// Works from its arguments alone. The half extents are tangents of half the viewing angle, so a
// halfTanX of 1 means 45 degrees to each side. The frustum's position, orientation and distances
// must be set before its corners and planes are computed, and the finished planes are then copied
// out as normal and distance.
WorldAudioCamera Holodeck::audioCameraFor(const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                                          float halfTanX, float halfTanY, float nearDistance, float farDistance)
{
    ky::Frustum frustum;
    frustum.position = position;
    frustum.orientation = orientation;
    frustum.tanLeft = -halfTanX;
    frustum.tanRight = halfTanX;
    frustum.tanBottom = -halfTanY;
    frustum.tanTop = halfTanY;
    frustum.nearDistance = nearDistance;
    frustum.farDistance = farDistance;
    frustum.setCornersFromCamera();
    frustum.planes.clear();
    frustum.reservePlanes();
    frustum.computePlanes();
    WorldAudioCamera c;
    for (const ky::Plane& plane : frustum.planes)
        c.frustum.push_back({plane.normal, plane.d});
    // Forward is the orientation's local -z.
    c.forward = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{0, 0, -1});
    return c;
}

}  // namespace client
