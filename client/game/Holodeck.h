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
#include <functional>
#include <memory>
#include <vector>

#include "client/audio/WorldAudioDriver.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace ky {
struct Frustum;
}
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

class ClientEntity;
class ClientPlanet;
class ClientUnit;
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

    // ---- Previews, picking and drag selection (client/holodeck/HolodeckPicking.cpp)
    // Screen points are window pixels. Each operation does nothing (false,
    // null) without the view's client world, a fab spec, a selection or a
    // camera controller, as it says; nothing is logged.

    // Drag selection: written by the drag bindings, the outline's points
    // by the frame step; the selection when the drag began is the base
    // every frame's drag selection is made from (and what a cancel puts
    // back).
    bool dragSelecting = false;
    int32_t dragStart[2] = {0, 0};
    ky::Ref<vorl::PolyLineItem> dragOutline;
    std::vector<int32_t> savedSelection;
    // Fab placement: set by the fab bindings while a structure is dragged
    // out from an anchor.
    bool fabDragging = false;
    ky::Vec3<float> fabAnchorPos{0, 0, 0};
    int32_t fabAnchorScreen[2] = {0, 0};
    ky::Quat<float> fabAnchorOrientation{0, 0, 0, 1};
    // Command preview: 0 none, 2 the area commands (attack, repair,
    // reclaim, patrol, load), 5 move and unload. Set by the command
    // bindings.
    int32_t commandPreviewMode = 0;
    ky::Vec3<float> commandAnchor{0, 0, 0};
    ky::Quat<float> commandAnchorOrientation{0, 0, 0, 1};
    ky::Quat<float> commandPreviewOrientation{0, 0, 0, 1};

    // The view's placement preview of its fab spec at the point; the view's
    // placement-valid flag. `flag` goes on to the view's placement (the
    // frame step passes "ctrl not held").
    bool updateViewFabPreview(int32_t x, int32_t y, bool flag);
    // The area-command or path preview at the point; true when one was made.
    bool updateViewCommandPreview(int32_t x, int32_t y);
    // Inclusive corners, x0 <= x1 and y0 <= y1, window pixels.
    struct DragRect {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    // The selection from `savedSelection` and the player's live units in
    // the rectangle by the mode (a SelectionMode); `ids` gets the ids used.
    // Cancel (or a mode out of range) puts `savedSelection` back.
    void updateDragSelect(int32_t mode, const DragRect& rect, std::vector<int32_t>& ids);
    // The unit under the pixel; `index` chooses among overlapping ones in
    // pick order (wrapping). Null when none.
    ClientEntity* pickEntity(int32_t x, int32_t y, int32_t index);
    // Every live selectable unit in the viewport; OnScreen only the
    // player's army's unless spectating.
    void forEachSelectableUnitInViewport(const std::function<void(ClientUnit&)>& visit);
    void forEachSelectableUnitOnScreen(const std::function<void(ClientUnit&)>& visit);
    // Whether the unit is on the camera's side of its planet's horizon (in
    // space: always from a space camera, from a planet camera only when on
    // no planet).
    bool isVisibleFromCamera(const ClientUnit& unit) const;
    // The point (camera planet's frame) on the camera's half of the planet.
    bool isOnCameraSide(const ky::Vec3<float>& point) const;
    // Whether the unit's model box meets the frustum (given in `planet`'s
    // frame); true when it cannot tell (no planet, another planet, no spec).
    bool boxInFrustum(const ClientPlanet* planet, const ky::Frustum& frustum, const ClientUnit& unit) const;
    // Pick order, stable: units, blips, features, then anything else; on
    // the camera's planet before elsewhere; in front of the camera before
    // behind; nearest (depth plus radius) first.
    void sortPickCandidates(std::vector<int32_t>& ids) const;
    // ---- end of previews, picking and drag selection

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
