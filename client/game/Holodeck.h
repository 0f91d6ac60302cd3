// client::Holodeck: one 3D view the interface places on the screen, looking
// through a game view (several may share one). The client game makes them
// by id from the interface's JSON and keeps their placement (fractions of
// the window), visibility and stacking order.
//
// Drawing (attachRenderer): a world viewport with its post-processing chain
// (made while the holodeck is visible), and an overlay viewport over the
// holodeck's own scene, where its canvas draws: its drag outline and, as a
// child, the client world's overlay canvas, so world-level canvas drawing
// shows in every holodeck. The game's viewport stack lays the holodecks out
// in z order (setScreenSize), which is their draw order. Missing caller: the
// client view composes its world's layers (the render domain's aspects) into
// the world viewport with the camera's matrices; until then it draws its
// clear colour alone.
//
// Threads: the main thread.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>

#include "client/audio/WorldAudioDriver.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace vorl {
class Canvas;
class CanvasScenePresence;
class PolyLineItem;
namespace ren {
class RenderChain;
class Renderer;
class Scene;
class SceneViewport;
}  // namespace ren
}  // namespace vorl

namespace client {

// What a holodeck draws with: the game's renderer (null headless) and the
// graphics settings its render chain follows.
struct HolodeckRendering {
    vorl::ren::Renderer* renderer = nullptr;
    float resolutionScale = 1;  // set_resolution_scaling
    bool hdr = false;            // graphics.hdr "on"
    bool antialiasing = false;   // graphics.aa "fxaa"
    bool ambientOcclusion = true;  // graphics.ao not "off"
};

class ClientView;
class ClientViewpointCamera;
class HolodeckCamera;

class Holodeck {
public:
    // Raises the view's holodeck count; the destructor lowers it.
    Holodeck(int32_t id, ClientView& view);
    ~Holodeck();
    Holodeck(const Holodeck&) = delete;
    Holodeck& operator=(const Holodeck&) = delete;

    int32_t getId() const { return id; }
    ClientView& getView() const { return view; }

    // Fractions of the window; the defaults cover no area.
    struct Rect {
        float left = 0, top = 1, right = 0, bottom = 1;
    } placement;
    bool visible = true;
    float zIndex = 0;

    // This frame's camera, for the server's culling of the view's stream:
    // the planet (entity id, -1 none) the position is relative to, the
    // orientation, the tangents of half the view's width and height, and the
    // near and far distances. The viewpoint camera is made on the first call
    // and again for each new client world of the view; nothing without one.
    // The holodeck's camera (HolodeckCamera) calls this every frame.
    void setCamera(int32_t planetId, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                   float halfTanX, float halfTanY, float nearDistance, float farDistance);
    // Drops the viewpoint camera (its close message goes to the server).
    void stopCamera();

    // What the world's sounds hear of this frame's camera (the last
    // setCamera): its planet and frustum. Only the active holodeck's is
    // used: the client game hands it to its view, whose step updates the
    // world audio driver with it.
    bool hasAudioCamera() const { return audioCameraSet; }
    int32_t getAudioPlanet() const { return audioPlanet; }
    const WorldAudioCamera& getAudioCamera() const { return audioCamera; }
    // A camera at the position with the orientation (looking along its
    // negative local z axis, ky::Frustum's convention), the view's half
    // tangents and its near and far distances, as the world audio driver
    // reads it.
    static WorldAudioCamera audioCameraFor(const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                                           float halfTanX, float halfTanY, float nearDistance, float farDistance);
    const ClientViewpointCamera* getCamera() const { return camera.get(); }
    // The 3D camera, its controllers and their input (client/view).
    HolodeckCamera& getViewCamera() { return *viewCamera; }

    // The holodeck's viewports, scene, canvas and presence over a window of
    // that size (once; nothing without a renderer), then its render chain.
    void attachRenderer(const HolodeckRendering& rendering, int32_t windowWidth, int32_t windowHeight);
    // Makes the render chain while visible and without one; drops it while
    // hidden only with `release`.
    void updateRenderChain(bool release);
    // The pixel rectangle from the placement in a window of that size, both
    // viewports and the overlay's projection set to it and added to the
    // renderer's list (while visible), then updateRenderChain(false).
    void setScreenSize(int32_t width, int32_t height);
    // Window pixels: left and top inclusive, right and bottom exclusive;
    // the empty box until set.
    struct PixelRect {
        int32_t left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    } viewport;
    // sqrt of the placement's area fraction: the camera's size factor.
    float getSizeFactor() const;
    // The hover look of the client world's system circle (the sun's).
    void setSunHovered(bool on);

    vorl::ren::SceneViewport* getSceneViewport() const { return sceneViewport.get(); }
    vorl::ren::SceneViewport* getOverlayViewport() const { return overlayViewport.get(); }
    vorl::ren::RenderChain* getRenderChain() const { return renderChain.get(); }
    vorl::ren::Scene* getOverlayScene() const { return scene.get(); }
    vorl::Canvas* getCanvas() const { return canvas.get(); }
    // Shows the canvas in the overlay scene as it is now, with the view's
    // current world's canvas in it (each frame, before the renderer draws).
    void updateCanvas();

private:
    const int32_t id;
    ClientView& view;
    std::unique_ptr<ClientViewpointCamera> camera;
    uint64_t cameraWorld = 0;  // the view's world generation the camera belongs to
    bool audioCameraSet = false;
    int32_t audioPlanet = -1;
    WorldAudioCamera audioCamera;
    std::unique_ptr<HolodeckCamera> viewCamera;
    HolodeckRendering rendering;
    ky::Ref<vorl::ren::SceneViewport> sceneViewport;
    ky::Ref<vorl::ren::RenderChain> renderChain;
    ky::Ref<vorl::ren::Scene> scene;
    ky::Ref<vorl::Canvas> canvas;
    ky::Ref<vorl::Canvas> worldCanvas;  // the view's world's, a child of `canvas`
    std::unique_ptr<vorl::CanvasScenePresence> canvasPresence;
    ky::Ref<vorl::ren::SceneViewport> overlayViewport;
};

}  // namespace client
