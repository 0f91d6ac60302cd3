/*
 * Draws the server's window: a 3D world scene seen through an orbit camera, a canvas with status
 * text over it and a statistics overlay on top. setupWindow makes the scenes at once and the fonts
 * in the background; onFontEngineReady then builds the overlay and calls setupViews, so nothing is
 * shown before the fonts arrive. After that step moves the camera and refresh redraws the text.
 * dispatch rebuilds the views on a resize and otherwise feeds the NAV drawer and the camera while
 * NAV debugging is on.
 */
#include "server/app/ServerWindow.h"

#include <algorithm>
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
#include "vorl/render/RenderChain.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/Texture.h"

// alive is a shared cell holding this window's address. The font task keeps its own share, so it
// can still read the cell, by then null, after the window is gone.
ServerWindow::ServerWindow(Context context)
    : context(std::move(context)), alive(std::make_shared<ServerWindow*>(this))
{
}

ServerWindow::~ServerWindow()
{
    *alive = nullptr;
    // The renderer was given bare pointers to the viewports, so it must let go of them before the
    // members are destroyed.
    if (context.renderer && (worldViewport || canvasViewport))
        context.renderer->clearViewports();
    canvasPresence.clear();
}

void ServerWindow::setupWindow()
{
    // worldScene doubles as the mark that setup has run.
    if (worldScene)
        return;
    vorl::ren::Renderer& renderer = *context.renderer;
    canvasScene = renderer.createScene();
    canvas = new vorl::Canvas;
    canvasPresence.attach(canvas, canvasScene, renderer.getMeshFactory());
    worldScene = renderer.createScene();
    statusCanvas = new vorl::Canvas;
    canvas->add(statusCanvas);

    // The engine is made on the loader pool and comes back as a main-thread
    // task, which finds the window gone if it went first.
    std::shared_ptr<ServerWindow*> window = alive;
    // Captured by itself, because the task locks before it knows whether the window, and with it
    // the context, still exists.
    ky::CriticalSection* section = context.criticalSection;
    vorl::createFontEngineAsync(*context.loaderPool, context.filesystem, *context.mainThreadQueue,
                                [window, section](std::unique_ptr<vorl::FontEngine> engine) {
                                    ky::CriticalSectionLock lock(*section);
                                    if (*window)
                                        (*window)->onFontEngineReady(std::move(engine));
                                });
}

void ServerWindow::onFontEngineReady(std::unique_ptr<vorl::FontEngine> engine)
{
    // The task that calls this already holds the section, so this is a second entry by the same
    // thread.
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
    // The size must be known before setupViews, which builds the viewports and projections from
    // it.
    context.windowSize(windowWidth, windowHeight);
    setupViews();
}

void ServerWindow::setupViews()
{
    vorl::ren::Renderer& renderer = *context.renderer;
    const int convention = renderer.queryCapability(0, 0, 0);
    // The camera is made anew from the size alone, so a resize also puts the view back to its
    // start.
    camera = OrbitCamera::forWindow(convention, windowWidth, windowHeight);

    canvasViewport = renderer.createSceneViewport(0, 0, windowWidth, windowHeight, canvasScene.get());
    if (canvasViewport) {
        // One canvas unit is one pixel: a window of 800 by 600 spans 0 to 800 and 0 to 600.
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
    if (worldViewport)
        worldViewport->setView(camera.view);
    if (navDebug && navPlanet)
        navPlanet->updateNavDebug(*navDebug, seconds);
}

void ServerWindow::setNavDebug(NavDebugDraw* drawer, ky::Ref<PlanetHandle> planet)
{
    navDebug = drawer;
    // Without a drawer the planet is let go as well, so no reference keeps it alive.
    navPlanet = drawer ? std::move(planet) : ky::Ref<PlanetHandle>();
    // Ends a drag begun under the previous drawer, whose button release may never be passed to the
    // camera.
    camera.dragging = false;
}

void ServerWindow::refresh(const std::string& statusText)
{
    // The text is drawn before canvasPresence updates, so the update sees this call's text.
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
    // The text starts 10 pixels in from the left and 10 from the top: at a height of 600 its y is
    // 590.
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
        // A resize that comes too early can be dropped, as onFontEngineReady asks for the current
        // size itself.
        if (!viewsExist())
            return;
        windowWidth = event.a;
        windowHeight = event.b;
        setupViews();
        return;
    }
    if (!viewsExist() || !navDebug)
        return;
    // Both coordinates are packed in a as signed 16-bit halves, x low and y high. The casts
    // restore the sign: 0x0064FFFB gives x = -5 and y = 100, as when a drag leaves the window.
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
    // The camera moves after the drawer was served, so the ray above matches the view in which the
    // pointer was placed.
    switch (event.type) {
    case vorl::UIEvent::MouseButton:
        // The button number is in bits 8 to 15 of b and its state in bit 16: 0x10200 means button
        // 2 with the state set.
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
