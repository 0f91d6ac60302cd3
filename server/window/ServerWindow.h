// ServerWindow: what a server started without --headless shows in its window.
// Three layers: the 3D world scene (the NAV debug drawer's, seen through the
// orbit camera), a 2D canvas with the status text, and the engine's
// statistics overlay on top. The server game makes it through the maker the
// program's main installs (WindowRenderer.h) and drives it through
// ServerGameWindow.
//
//   ServerWindow window(context);   // renderer, filesystem, queues, section
//   window.setupWindow();           // scenes and canvases; fonts load on the pool
//   ...                             // one main-thread task later: fonts, overlay, views
//   window.step(dt);                // each update: camera easing, world view
//   window.refresh(statusText);     // each update: status text, canvas meshes, overlay
//   window.dispatch(event);         // resize and pointer input
//
// The fonts, the overlay and the views appear when the font engine has
// loaded (onFontEngineReady, a task on the main-thread queue). A font engine
// or a "sansserif" font that cannot be made logs an ERROR line and asks for
// the exit. The views are rebuilt from scratch on every resize, which also
// resets the camera to its initial orbit.
//
// While NAV debugging is on (the server's F11), the server hands the window
// its NAV debug drawer and the planet it draws: each step updates the drawer
// through the planet, and pointer and key events go to it with the pointer's
// ray (its right-button release picks what the ray hits); the pointer turns
// and zooms the camera only then. Without a drawer the world scene stays
// empty and the pointer and the wheel do nothing.
//
// The world is lit as the drawer lights it (its ambient colours, and a sun
// of its colours shining along its direction), by the window's own lighting
// environment: the sun is a box light with a shadow map, aimed at the origin
// and reaching as far out as the camera orbits, so that what the drawer
// places casts shadows. The drawer is handed that environment in place of
// its own. The world viewport's render chain is an HDR one, so the picture
// is tone mapped.
//
// Threads: the main thread, under the server critical section; only the
// font engine is made on the loader pool.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/Ref.h"
#include "server/app/ServerGameWindow.h"
#include "server/window/OrbitCamera.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/fonts/Font.h"
#include "vorl/platform/UIEvent.h"

class NavDebugDraw;
class PlanetHandle;

namespace vorl {
class FontCache;
class FontEngine;
class StatsOverlay;
namespace ren {
class LightInstance;
class LightingEnvironment;
class Renderer;
class RenderChain;
class Scene;
class SceneViewport;
class ShadowMap;
}  // namespace ren
}  // namespace vorl

class ServerWindow : public ServerGameWindow {
public:
    using Context = ServerGameWindow::Context;

    explicit ServerWindow(Context context);
    ~ServerWindow() override;
    ServerWindow(const ServerWindow&) = delete;
    ServerWindow& operator=(const ServerWindow&) = delete;

    // Scenes and canvases, then the font engine on the loader pool; a second
    // call does nothing.
    void setupWindow() override;
    // On the main thread, with the loaded engine or none.
    void onFontEngineReady(std::unique_ptr<vorl::FontEngine> engine);
    // Projection, camera and viewports for the current window size.
    void setupViews();
    // The update's window step: the camera eases to its target distance and
    // the world viewport takes the new view.
    void step(float seconds) override;
    // The update's refresh steps: the status text (once the font exists),
    // the canvas meshes and the overlay.
    void refresh(const std::string& statusText) override;
    void drawStatusText(const std::string& statusText);
    // Resize rebuilds the views once they exist; pointer events drive the
    // camera. Other events are left alone.
    void dispatch(const vorl::UIEvent& event) override;
    void toggleStatsOverlay() override;
    // The NAV debug drawer (the server owns it) and the planet whose
    // navigation it draws; none ends NAV debugging's input.
    void setNavDebug(NavDebugDraw* drawer, ky::Ref<PlanetHandle> planet) override;

    bool viewsExist() const { return worldViewport != nullptr; }
    const OrbitCamera& getCamera() const { return camera; }
    int32_t getWidth() const { return windowWidth; }
    int32_t getHeight() const { return windowHeight; }
    vorl::ren::SceneViewport* getWorldViewport() const { return worldViewport.get(); }
    vorl::ren::Scene* getWorldScene() const override { return worldScene.get(); }
    vorl::ren::LightingEnvironment* getWorldLighting() const { return worldLighting.get(); }
    vorl::ren::ShadowMap* getSunShadow() const { return sunShadow.get(); }
    vorl::ren::RenderChain* getRenderChain() const { return renderChain.get(); }
    vorl::ren::SceneViewport* getCanvasViewport() const { return canvasViewport.get(); }
    vorl::StatsOverlay* getStatsOverlay() const { return statsOverlay.get(); }
    vorl::Canvas* getStatusCanvas() const { return statusCanvas.get(); }
    vorl::Font* getStatusFont() const { return statusFont.get(); }
    // What the canvas presence put in the canvas scene at the last refresh.
    size_t canvasInstanceCount() const { return canvasPresence.getInstances().size(); }

private:
    void lightWorld();
    // Aims the sun anew when the camera's orbit changed its reach.
    void aimSun();

    Context context;
    ky::Ref<vorl::ren::Scene> canvasScene;
    ky::Ref<vorl::ren::Scene> worldScene;
    ky::Ref<vorl::ren::LightingEnvironment> worldLighting;
    ky::Ref<vorl::ren::LightInstance> sun;
    ky::Ref<vorl::ren::ShadowMap> sunShadow;
    float sunReach = 0;  // what the sun's box was last aimed for; 0: not yet
    ky::Ref<vorl::Canvas> canvas;
    vorl::CanvasScenePresence canvasPresence;
    ky::Ref<vorl::Canvas> statusCanvas;
    std::unique_ptr<vorl::FontEngine> fontEngine;
    std::unique_ptr<vorl::FontCache> fontCache;
    ky::Ref<vorl::Font> statusFont;
    std::unique_ptr<vorl::StatsOverlay> statsOverlay;
    int32_t windowWidth = 0, windowHeight = 0;
    ky::Ref<vorl::ren::SceneViewport> canvasViewport;
    ky::Ref<vorl::ren::SceneViewport> worldViewport;
    ky::Ref<vorl::ren::RenderChain> renderChain;
    OrbitCamera camera;
    NavDebugDraw* navDebug = nullptr;  // the server's, while NAV debugging is on
    ky::Ref<PlanetHandle> navPlanet;
    // Cleared when the window goes, so that a font engine arriving later
    // finds nothing to hand itself to.
    std::shared_ptr<ServerWindow*> alive;
};
