#include "server/window/ServerWindow.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>

#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "nav/debug/NavDebugDraw.h"
#include "server/handles/SimHandle.h"
#include "vorl/canvas/CanvasStreambuf.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/fonts/FontCache.h"
#include "vorl/fonts/FontEngine.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/Texture.h"

namespace {

// The NAV debug drawer's lighting: its ambient colours (sky grey, ground dark
// grey, then white twice), its light's colours and the direction both share.
const ky::Vec4<float> kAmbientColours[4] = {{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1},
                                            {169 / 255.0f, 169 / 255.0f, 169 / 255.0f, 1},
                                            {1, 1, 1, 1},
                                            {1, 1, 1, 1}};
const ky::Vec4<float> kSunDiffuse{1.5f, 1.5f, 1.5f, 1.5f};
const ky::Vec4<float> kSunSpecular{0.2f, 0.2f, 0.2f, 0.2f};

// The sun's shadow map: texels a side, of 32-bit depth.
constexpr int32_t kSunShadowSize = 2048;

ky::Vec3<float> sunDirection() { return ky::Vec3<float>{2, -3, -1} / std::sqrt(14.0f); }

// The sun's box, as its world-to-light matrix: a look-at from `reach` back
// along the light toward the origin, up +z (never the light's own axis),
// then an orthographic box of `reach` to each side and twice `reach` deep,
// so that it covers everything within `reach` of the origin.
ky::Mat4 sunTransform(int convention, float reach)
{
    const ky::Vec3<float> back = ky::normalize(-sunDirection());
    const ky::Vec3<float> right = ky::normalize(ky::cross(ky::Vec3<float>{0, 0, 1}, back));
    const ky::Vec3<float> up = ky::cross(back, right);
    const ky::Vec3<float> eye = back * reach;
    const ky::Vec3<float> axes[3] = {right, up, back};
    ky::Mat4 view;
    for (int r = 0; r < 3; ++r) {
        view(r, 0) = axes[r].x;
        view(r, 1) = axes[r].y;
        view(r, 2) = axes[r].z;
        view(r, 3) = -ky::dot(axes[r], eye);
    }
    return ky::Mat4::orthographic(convention, -reach, reach, -reach, reach, 0, 2 * reach) * view;
}

}  // namespace

ServerWindow::ServerWindow(Context context)
    : context(std::move(context)), alive(std::make_shared<ServerWindow*>(this))
{
}

ServerWindow::~ServerWindow()
{
    *alive = nullptr;
    if (context.renderer && (worldViewport || canvasViewport))
        context.renderer->clearViewports();
    canvasPresence.clear();
}

void ServerWindow::setupWindow()
{
    if (worldScene)
        return;
    vorl::ren::Renderer& renderer = *context.renderer;
    canvasScene = renderer.createScene();
    canvas = new vorl::Canvas;
    canvasPresence.attach(canvas, canvasScene, renderer.getMeshFactory());
    worldScene = renderer.createScene();
    lightWorld();
    statusCanvas = new vorl::Canvas;
    canvas->add(statusCanvas);

    // The engine is made on the loader pool and comes back as a main-thread
    // task, which finds the window gone if it went first.
    std::shared_ptr<ServerWindow*> window = alive;
    ky::CriticalSection* section = context.criticalSection;
    vorl::createFontEngineAsync(*context.loaderPool, context.filesystem, *context.mainThreadQueue,
                                [window, section](std::unique_ptr<vorl::FontEngine> engine) {
                                    ky::CriticalSectionLock lock(*section);
                                    if (*window)
                                        (*window)->onFontEngineReady(std::move(engine));
                                });
}

void ServerWindow::lightWorld()
{
    worldLighting = worldScene ? worldScene->createLightingEnvironment() : nullptr;
    if (!worldLighting)
        return;
    ky::Ref<vorl::Texture> ambient = worldLighting->createAmbientLookup(kAmbientColours);
    worldLighting->setAmbient(sunDirection(), {0, 0, 0}, ambient.get());
    sun = worldLighting->createLight();
    if (!sun)
        return;
    sun->setDiffuse(kSunDiffuse);
    sun->setSpecular(kSunSpecular);
    // The map first: the light hands its matrix to the map it has when its
    // transform is set.
    sunShadow = worldLighting->createShadowMap(32, kSunShadowSize, kSunShadowSize);
    sun->setShadowMap(sunShadow.get());
    aimSun();
    worldLighting->setPrimaryLight(sun.get());
}

void ServerWindow::aimSun()
{
    // The camera orbits the origin: the box reaches out to the eye, and at
    // least one unit.
    const float reach = std::max(std::fabs(camera.distance), 1.0f);
    if (!sun || reach == sunReach)
        return;
    sunReach = reach;
    sun->setTransform(sunTransform(context.renderer->queryCapability(0, 0, 0), reach), 0);
}

void ServerWindow::onFontEngineReady(std::unique_ptr<vorl::FontEngine> engine)
{
    ky::CriticalSectionLock lock(*context.criticalSection);
    if (!engine) {
        KY_LOG(Error) << "creating font engine failed";
        context.requestExit();
        return;
    }
    fontEngine = std::move(engine);
    fontCache = std::make_unique<vorl::FontCache>(fontEngine.get());
    statusFont = fontCache->getFont({"sansserif", 24});
    if (!statusFont) {
        KY_LOG(Error) << "Failed to load fonts. Are they missing? Shutting down.";
        context.requestExit();
        return;
    }
    statsOverlay = std::make_unique<vorl::StatsOverlay>(context.renderer, vorl::StatsOverlay::Rect{},
                                                        fontCache->getFont({"sansserif", 22}));
    statsOverlay->title = "server";
    statsOverlay->provider = context.profiler;
    statsOverlay->update();
    context.windowSize(windowWidth, windowHeight);
    setupViews();
}

void ServerWindow::setupViews()
{
    vorl::ren::Renderer& renderer = *context.renderer;
    const int convention = renderer.queryCapability(0, 0, 0);
    camera = OrbitCamera::forWindow(convention, windowWidth, windowHeight);

    canvasViewport = renderer.createSceneViewport(0, 0, windowWidth, windowHeight, canvasScene.get());
    if (canvasViewport) {
        canvasViewport->setProjection(ky::Mat4::orthographic(convention, 0, float(windowWidth), 0,
                                                             float(windowHeight), -1, 1));
        canvasViewport->setView(ky::Mat4());
    }

    worldViewport = renderer.createSceneViewport(0, 0, windowWidth, windowHeight, worldScene.get());
    renderChain = renderer.createRenderChain(1.0f, true, nullptr, nullptr);
    if (worldViewport) {
        worldViewport->setRenderChain(renderChain.get());
        worldViewport->setProjection(camera.projection);
        worldViewport->setView(camera.view);
        worldViewport->setScene(worldScene.get());
    }

    aimSun();

    // The world first: the canvas draws over it, and the overlay over both.
    renderer.clearViewports();
    renderer.addViewport(worldViewport.get());
    renderer.addViewport(canvasViewport.get());
    if (statsOverlay) {
        statsOverlay->setRect({0, 0, windowWidth, windowHeight});
        if (statsOverlay->isVisible())
            renderer.addViewport(statsOverlay->getViewport());
    }
}

void ServerWindow::step(float seconds)
{
    camera.step(seconds);
    aimSun();
    if (worldViewport)
        worldViewport->setView(camera.view);
    if (navDebug && navPlanet)
        navPlanet->updateNavDebug(*navDebug, seconds);
}

void ServerWindow::setNavDebug(NavDebugDraw* drawer, ky::Ref<PlanetHandle> planet)
{
    navDebug = drawer;
    navPlanet = drawer ? std::move(planet) : ky::Ref<PlanetHandle>();
    camera.dragging = false;
    // The drawer places its lit instances with the world's lighting, which
    // is its own plus the sun's shadows. It has placed none yet: they come
    // with its first update.
    if (drawer && worldLighting)
        drawer->lighting = worldLighting;
}

void ServerWindow::refresh(const std::string& statusText)
{
    if (statusFont)
        drawStatusText(statusText);
    if (canvas)
        canvasPresence.update();
    if (statsOverlay)
        statsOverlay->update();
}

void ServerWindow::drawStatusText(const std::string& statusText)
{
    statusCanvas->clear();
    vorl::CanvasStreambuf buffer(statusCanvas, statusFont, {1, 0, 0}, {0, 1, 0}, ky::Color{1, 1, 1, 1},
                                 {10, float(windowHeight - 10), 0});
    std::ostream out(&buffer);
    out << statusText;
    out.flush();
}

void ServerWindow::toggleStatsOverlay()
{
    if (!statsOverlay)
        return;
    statsOverlay->setVisible(!statsOverlay->isVisible());
}

void ServerWindow::dispatch(const vorl::UIEvent& event)
{
    if (event.type == vorl::UIEvent::Resize) {
        if (!viewsExist())
            return;
        windowWidth = event.a;
        windowHeight = event.b;
        setupViews();
        return;
    }
    if (!viewsExist() || !navDebug)
        return;
    const int32_t x = int32_t(int16_t(uint32_t(event.a) & 0xFFFFu));
    const int32_t y = int32_t(int16_t(uint32_t(event.a) >> 16));
    const bool pointer = event.type == vorl::UIEvent::MouseButton || event.type == vorl::UIEvent::MouseMotion ||
                         event.type == vorl::UIEvent::MouseWheel;
    if (pointer) {
        navDebug->pointerX = x;
        navDebug->pointerY = y;
    }
    // Every event goes to the drawer with the ray through its last pointer
    // position; a right-button release picks what the ray hits.
    if (navPlanet) {
        const OrbitCamera::Ray r =
            camera.pointerRay(navDebug->pointerX, navDebug->pointerY, windowWidth, windowHeight);
        navPlanet->dispatchNavDebug(*navDebug, event, NavDebugRay{r.origin, r.direction});
    }
    switch (event.type) {
    case vorl::UIEvent::MouseButton:
        camera.pointerButton((event.b >> 8) & 0xFF, ((event.b >> 16) & 1) != 0, x, y);
        break;
    case vorl::UIEvent::MouseMotion:
        camera.pointerMove(x, y);
        break;
    case vorl::UIEvent::MouseWheel:
        camera.wheel(event.b >> 8);
        break;
    default:
        break;
    }
}
