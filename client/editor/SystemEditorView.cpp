/*
 * Runs the system editor's view: two viewports over the game's renderer, a camera, and the
 * celestial system and planets in `world`, with JSON messages going to the UI through `send`.
 * update() makes the camera when there is none, moves an attached planet, projects the cursor onto
 * the system plane, and then handles drags while paused or advances the clock otherwise.
 * postUpdate() steps what each planet draws with. The camera calls back into the view as its
 * owner, and those calls set selectedPlanet, which the messages and the planet updates share.
 */
#include "client/editor/SystemEditorView.h"

#include <algorithm>
#include <cmath>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/camera/PlanetCameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/editor/SystemEditorJson.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/effects/ParticleWorld.h"
#include "client/effects/RenderWorld.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientGame.h"
#include "ky/Log.h"
#include "physics/celestial/CelestialSystem.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/TexturePool.h"

namespace client {

namespace {

// Where a ray meets the system plane (z = 0); the ray's origin when it runs
// along the plane.
ky::Vec3<float> onSystemPlane(const ky::Ray& ray)
{
    // Written as a negated test so that a NaN direction also returns the origin instead of
    // spreading through the division.
    if (!(std::fabs(ray.direction.z) > 0))
        return ray.origin;
    // From (0, 0, 500) along (0.6, 0, -0.8), t is 625 and the point is (375, 0, 0). A negative t
    // is not refused: a plane behind the ray still gives a point.
    const float t = -ray.origin.z / ray.direction.z;
    return ray.origin + ray.direction * t;
}

// System units (celestial seconds, 96 a second while the clock runs) to the
// celestial system's sim milliseconds (0.0008 celestial seconds each).
// The render chain's stock textures (client/tools/make_effect_textures.py).
constexpr const char kExposureWeightingTexture[] = "/qv/effects/textures/exposureCenterWeighting.vexa";
constexpr const char kNoiseTexture[] = "/qv/effects/textures/Noise.vexa";
constexpr const char kNormalsFittingTexture[] = "/qv/effects/textures/NormalsFittingTexture.vexa";

// One system second is 1250 milliseconds, so 2 gives 2500. Times below zero become 0, and from
// about 1.7 million seconds the result stays at the largest int32.
int32_t simMilliseconds(double systemTime)
{
    return int32_t(std::clamp(systemTime * 1250.0, 0.0, 2147483647.0));
}

}  // namespace

// In the body the parameter names hide the members, and `send` has been moved from by then, so the
// body must not call it. The overlay viewport is made from overlayScene, which therefore has to be
// declared before it in the class.
SystemEditorView::SystemEditorView(ClientContext& context, vorl::ren::Renderer& renderer, Send send,
                                   ky::TaskQueue* mainQueue, ky::TaskQueue* backgroundQueue)
    : context(context), renderer(renderer), send(std::move(send)), mainQueue(mainQueue),
      backgroundQueue(backgroundQueue), mainViewport(renderer.createSceneViewport(0, 0, 0, 0, nullptr)),
      overlayScene(renderer.createScene()),
      overlayViewport(renderer.createSceneViewport(0, 0, 0, 0, overlayScene.get())),
      world(context, renderer, mainQueue, backgroundQueue)
{
    // The way back from planets to this view: the navigation job reports readiness through it.
    world.view = this;
    if (overlayViewport)
        overlayViewport->setView(ky::Mat4());
    // The settings as they are now; a later change does not reach this view.
    const RendererSwitches& switches = rendererSwitches();
    // The chain's textures, loaded now (a blocking load on a miss); one that
    // does not load is logged by the pool and the chain runs without it.
    ky::Ref<vorl::Texture> exposureWeighting, noise, normalsFitting;
    if (vorl::TexturePool* pool = context.texturePool.get()) {
        exposureWeighting = pool->getTexture(kExposureWeightingTexture);
        noise = pool->getTexture(kNoiseTexture);
        normalsFitting = pool->getTexture(kNormalsFittingTexture);
    }
    renderChain = renderer.createRenderChain(1.0f, switches.hdr[0], exposureWeighting, noise);
    if (renderChain) {
        renderChain->setAntialiasing(switches.antiAliasing[0]);
        renderChain->setAmbientOcclusion(switches.ambientOcclusion[0]);
    }
    if (mainViewport) {
        mainViewport->setRenderChain(renderChain.get());
        mainViewport->setNormalFittingTexture(normalsFitting.get());
    }
    reloadSkybox();
    // Lets update() pass keys on to the controller; the camera itself is made there, on the first
    // frame.
    cameraReady = true;
}

SystemEditorView::~SystemEditorView()
{
    // The load's callbacks capture this view, so they are cancelled before anything is taken
    // apart.
    skyboxLoad.cancel();
    selectedPlanet = nullptr;
    attachedPlanet = nullptr;
    while (!world.planets.empty()) {
        SystemEditorPlanet* last = world.planets.back();
        // Taken off the list before it is deleted, so that code walking world.planets during the
        // delete does not meet a half-destroyed planet.
        world.planets.pop_back();
        delete last;
    }
    renderChain = nullptr;
    camera.reset();
}

void SystemEditorView::setViewport(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // Kept because the camera may not exist yet; update() makes it with this rectangle.
    viewportRect[0] = left;
    viewportRect[1] = top;
    viewportRect[2] = right;
    viewportRect[3] = bottom;
    for (vorl::ren::SceneViewport* v : {mainViewport.get(), overlayViewport.get()})
        if (v)
            v->setRect(left, top, right, bottom);
    // One overlay unit is one pixel: a rectangle from (100, 50) to (900, 650) gives a projection
    // 800 by 600 units large, wherever it lies on screen.
    if (overlayViewport) {
        const int32_t convention = renderer.queryCapability(0, 0, 0) == 1 ? 1 : 0;
        overlayViewport->setProjection(
            ky::Mat4::orthographic(convention, 0, float(right - left), 0, float(bottom - top), -1, 1));
    }
    if (camera)
        camera->setViewport({left, top, right, bottom});
}

void SystemEditorView::addViewports(int32_t width, int32_t height)
{
    // The constructor makes both viewports with an empty rectangle, so they get their size before
    // they join the renderer.
    setViewport(0, 0, width, height);
    if (mainViewport)
        renderer.addViewport(mainViewport.get());
    if (overlayViewport)
        renderer.addViewport(overlayViewport.get());
}

double SystemEditorView::systemTime() const { return world.celestialSystem->mTime; }

// The order of the steps counts: the camera has to exist before rays are cast, and the viewport
// takes its matrices only after the camera's own update.
void SystemEditorView::update(float dt, std::span<const int32_t> keys, bool keyboardAllowed)
{
    editorTime += dt;
    if (!camera) {
        camera = std::make_unique<Camera>(this, this,
                                          CameraViewport{viewportRect[0], viewportRect[1], viewportRect[2],
                                                         viewportRect[3]},
                                          kFieldOfView);
        std::shared_ptr<CameraController> controller;
        // A planet selected before the first frame opens in the planet camera; otherwise the
        // editor starts in space.
        if (selectedPlanet)
            controller = std::make_shared<PlanetCameraController>(&selectedPlanet->cameraView);
        else
            controller = std::make_shared<SpaceCameraController>(nullptr, kSpaceDistance);
        camera->setController(controller, 0.3f);
    }
    CameraController* controller = camera->activeController();
    if (cameraReady && !keys.empty() && keyboardAllowed && controller)
        controller->handleKeys(keys, dt);

    // Uses the cursor position found on an earlier frame, as this frame's is worked out further
    // down. The gravity well is chosen again because it depends on where the body now is.
    if (attachedPlanet && attachedPlanet->body) {
        attachedPlanet->body->mPosition = cursorPlanePosition;
        world.celestialSystem->chooseGravWell(*attachedPlanet->body);
    }

    const CameraViewport& vp = camera->getViewport();
    // An empty rectangle has no corners to cast rays through; the cursor position and the grid
    // then stay as they were.
    if (vp.width() > 0 && vp.height() > 0) {
        // The two top corners on the system plane give the width in view, which sizes the grid:
        // corners at x -2000 and 3000 give 5000.
        const ky::Vec3<float> a = onSystemPlane(camera->screenPointToRay({0, 0}));
        const ky::Vec3<float> b = onSystemPlane(camera->screenPointToRay({vp.width(), 0}));
        if (stellarGridShown)
            world.showStellarGrid(b.x - a.x);
        if (camera->pointerCurrent.x >= 0) {
            const ky::Vec3<float> c = onSystemPlane(camera->screenPointToRay(camera->pointerCurrent));
            // Snaps down to steps of 100, also below zero: 1250 becomes 1200 and -30 becomes -100.
            // A negative pointer x skips this and keeps the last position.
            cursorPlanePosition = {std::floor(c.x / 100) * 100, std::floor(c.y / 100) * 100, c.z};
        }
    }

    if (paused) {
        dragStep();
        followCursorWithBrush();
    } else {
        const float delta = dt * timeScale * 0.8f;
        const double before = systemTime();
        // Both ends are absolute times: with 10 seconds on the clock and a delta of 1.5, the
        // system ticks from 12500 to 14375.
        world.celestialSystem->tick(simMilliseconds(before), simMilliseconds(before + double(delta)));
    }

    // Goes out on each update, paused or not. Both times carry the same value, so the UI sees the
    // clock standing at its end.
    ky::Json time = ky::Json::makeObject();
    time.set("message_type", ky::Json("time"));
    time.set("current_time", ky::Json(systemTime()));
    time.set("end_time", ky::Json(systemTime()));
    time.set("location", controller ? controller->describePointer() : ky::Json::makeObject());
    if (send)
        send(time);

    // The planet camera clears the edit previews on each frame; other cameras refresh the overlay
    // the planets have in space.
    const bool planetView = controller && controller->getKind() == kCameraPlanet;
    for (SystemEditorPlanet* planet : world.planets) {
        if (planetView)
            planet->clearEditPreviews();
        else
            planet->updateSpaceOverlay();
    }

    // The matrices are read after this step, so the scene is drawn with the camera of this frame,
    // while the cursor rays above still used the one before.
    camera->update(dt);
    if (mainViewport) {
        mainViewport->setProjection(camera->getProjection());
        mainViewport->setView(camera->getViewMatrix());
        // Until a skybox has loaded there is no spec, and the viewport is left as it is.
        if (skyboxSpec)
            mainViewport->setSkybox(skyboxSpec->texture.get(), {0, 0, 0, 1}, {0, 0, 0, 0});
    }
    world.update(editorTime, camera.get(), mainViewport.get());
}

void SystemEditorView::postUpdate(float dt)
{
    for (SystemEditorPlanet* planet : world.planets) {
        if (!planet->renderDomain)
            continue;
        // The IfMade calls skip what an aspect does not have yet, so this pass makes no scene,
        // render world or particles by itself.
        planet->renderDomain->forEachAspect([&](RenderDomain::Aspect& aspect) {
            if (vorl::ren::Scene* scene = aspect.sceneIfMade())
                scene->setTime(editorTime);
            if (vorl::RenderWorld* rw = aspect.renderWorldIfMade())
                rw->update();
            if (aspect.sceneIfMade()) {
                // Called for its effect, as the result is dropped, and only for an aspect that
                // already has a scene.
                aspect.getCanvas();
                if (vorl::CanvasScenePresence* presence = aspect.presenceIfMade())
                    presence->update();
            }
            if (vorl::ParticleWorld* particles = aspect.particleWorldIfMade(); particles && camera) {
                vorl::ParticleViewer viewer;
                viewer.position = camera->getCameraToWorld().translation();
                // Despite their name these slots are filled: the projection's horizontal scale, 1,
                // and the viewport's width in pixels.
                viewer.unused[0] = camera->getProjection().m[0];
                viewer.unused[1] = 1.0f;
                viewer.unused[2] = float(camera->getViewport().width());
                particles->update(dt, nullptr, {viewer});
            }
        });
    }
}

void SystemEditorView::reloadSkybox()
{
    // Without a spec library or a main queue there is nothing to load with, and the view goes on
    // without a new skybox.
    if (!context.specLib || !mainQueue)
        return;
    const std::string path = skyboxPath.empty() ? std::string(kDefaultSkyboxPath) : skyboxPath;
    // The path is captured by value, since a failure overwrites skyboxPath with the default one.
    // The next reloadSkybox then asks for the default, and a skybox loaded earlier stays in use
    // meanwhile.
    skyboxLoad.start(
        *context.specLib, path,
        [this, path](const vorl::SkyboxSpec* spec) {
            if (spec) {
                skyboxSpec = spec;
                return;
            }
            KY_LOG(Error) << "system editor skybox: could not load " << path << ", using " << kDefaultSkyboxPath
                          << " next";
            skyboxPath = kDefaultSkyboxPath;
        },
        *mainQueue, [this] { reloadSkybox(); });
}

// ---- Camera owner ------------------------------------------------------

std::vector<CameraPlanet*> SystemEditorView::getPlanets()
{
    // The pointers lead into the planets themselves, in list order, and are good only as long as
    // those planets live.
    std::vector<CameraPlanet*> out;
    for (SystemEditorPlanet* p : world.planets)
        out.push_back(&p->cameraView);
    return out;
}

void SystemEditorView::onSpaceCameraActivated()
{
    stellarGridShown = true;
    // A first width; while the flag is set, update() replaces it with the width really in view.
    world.showStellarGrid(5000);
}

void SystemEditorView::onSpaceCameraDeactivated()
{
    // Without clearing this, the next update() would show the grid again.
    stellarGridShown = false;
    world.hideStellarGrid();
}

SystemEditorPlanet* SystemEditorView::planetOf(CameraPlanet* planet) const
{
    if (!planet)
        return nullptr;
    // Matches by address or by entity id, so a CameraPlanet that is not the planet's own
    // cameraView still finds it.
    for (SystemEditorPlanet* p : world.planets)
        if (&p->cameraView == planet || p->id == planet->entityId())
            return p;
    return nullptr;
}

// Lets go of an attached planet, which stays in the list where it was, and takes the selection
// from the active controller. The index message goes out before the camera type. A call that comes
// while there is no camera clears the selection first.
void SystemEditorView::onCameraTypeChanged(std::string_view kindName)
{
    attachedPlanet = nullptr;
    CameraController* c = camera ? camera->activeController() : nullptr;
    selectedPlanet = c ? planetOf(c->planet()) : nullptr;
    sendSelectedPlanetIndex();
    ky::Json m = ky::Json::makeObject();
    m.set("message_type", ky::Json("camera_type"));
    m.set("camera_type", ky::Json(std::string(kindName)));
    if (send)
        send(m);
}

void SystemEditorView::onCameraMovementChanged(const CameraMovementState& state)
{
    CameraController* c = camera ? camera->activeController() : nullptr;
    ky::Json m = ky::Json::makeObject();
    m.set("isPanning", ky::Json(state.isPanning));
    m.set("isZooming", ky::Json(state.isZooming));
    m.set("isSpinning", ky::Json(state.isSpinning));
    m.set("isGrabbed", ky::Json(state.isGrabbed));
    m.set("message_type", ky::Json("camera_movement"));
    // Without a controller the location is sent as the origin.
    const ky::Vec3<float> p = c ? c->focusPoint() : ky::Vec3<float>{};
    ky::Json location = ky::Json::makeObject();
    location.set("x", ky::Json(double(p.x)));
    location.set("y", ky::Json(double(p.y)));
    location.set("z", ky::Json(double(p.z)));
    m.set("location", location);
    if (send)
        send(m);
}

// The argument is not used: the controller's current planet decides the selection, as in
// onCameraTypeChanged.
void SystemEditorView::onFocusPlanetChanged(CameraPlanet*)
{
    attachedPlanet = nullptr;
    CameraController* c = camera ? camera->activeController() : nullptr;
    selectedPlanet = c ? planetOf(c->planet()) : nullptr;
    sendSelectedPlanetIndex();
}

// Refuses just one case: no planet given while one is selected. With nothing selected, even null
// is accepted.
bool SystemEditorView::canFocusPlanet(CameraPlanet* planet) { return !selectedPlanet || planet; }

}  // namespace client
