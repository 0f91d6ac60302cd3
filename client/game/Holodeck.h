// client::Holodeck: one 3D view the interface places on the screen by id,
// looking through a game view (several may share one). The client game
// makes them from the interface's JSON, keeps their placement (fractions of
// the window), visibility and stacking order, and calls update once a
// frame for each (client/holodeck/HolodeckFrame.cpp).
//
// The holodeck holds its camera and is the camera's owner
// (client::CameraOwner): the controllers ask it for the view's planets and
// report their kind, movement, zoom level and focus planet, which it turns
// into the UI messages "camera_type", "camera_movement", "zoom_level" and
// "focus_planet_changed". It starts on the space camera and switches once
// to a planet camera (no planet, "celestial") on the first frame its view's
// planets are ready. It follows units (tracking, HolodeckTracking.cpp) and
// reports the entity under the mouse (hover) to the UI bridge.
//
// Drawing (attachRenderer): a world viewport with its post-processing chain
// (made while the holodeck is visible), and an overlay viewport over the
// holodeck's own scene, where its canvas draws: its drag outline and, as a
// child, the client world's overlay canvas, so world-level canvas drawing
// shows in every holodeck. The game's viewport stack lays the holodecks out
// in z order (setScreenSize), which is their draw order.
//
// Threads: the main thread.
#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/audio/MusicSystem.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/camera/CameraOwner.h"
#include "client/view/WorldCameraPlanets.h"
#include "ky/Json.h"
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
class TexturePool;
namespace ren {
class RenderChain;
class Renderer;
class Scene;
class SceneViewport;
}  // namespace ren
}  // namespace vorl

namespace client {

// What a holodeck draws with: the game's renderer (null headless), the
// graphics settings its render chain follows and the texture pool the
// chain's stock textures come from (null: the chain runs without them).
struct HolodeckRendering {
    vorl::ren::Renderer* renderer = nullptr;
    float resolutionScale = 1;  // set_resolution_scaling
    bool hdr = false;            // graphics.hdr "on"
    bool antialiasing = false;   // graphics.aa "fxaa"
    bool ambientOcclusion = true;  // graphics.ao not "off"
    vorl::TexturePool* textures = nullptr;
};

class Camera;
class ClientEntity;
class ClientGame;
class ClientPlanet;
class ClientUnit;
class ClientView;
class ClientViewpointCamera;
class HolodeckCamera;
class UIBridge;

class Holodeck final : public CameraOwner {
public:
    // Raises the view's holodeck count; the destructor lowers it. The
    // viewport covers the game's window (none without a game); the camera
    // starts on the space controller (0.3 s blend). Without a game (tests,
    // tools) keyboard input counts as allowed and no message is sent
    // without a bridge.
    Holodeck(ClientGame* game, int32_t id, ClientView& view, UIBridge* uiBridge);
    Holodeck(int32_t id, ClientView& view) : Holodeck(nullptr, id, view, nullptr) {}
    ~Holodeck() override;
    Holodeck(const Holodeck&) = delete;
    Holodeck& operator=(const Holodeck&) = delete;

    int32_t getId() const { return id; }
    ClientView& getView() const { return view; }
    ClientGame* getGame() const { return game; }
    UIBridge* getUIBridge() const { return uiBridge; }

    // ---- Camera ownership (Holodeck.cpp) --------------------------------
    Camera& getCamera() const { return *camera; }
    const std::shared_ptr<Camera>& getCameraRef() const { return camera; }
    // The camera's input and bindings (client/view).
    HolodeckCamera& getViewCamera() { return *viewCamera; }

    // The space camera until the view's planets are ready, then (once) a
    // planet camera without a planet at "celestial"; afterwards a
    // controller whose planet died leaves it. Run first in every visible
    // frame and by the camera bindings.
    void updateCameraController();
    // Makes this the focused holodeck: the music follows its camera, the
    // view focuses its planet, and a follow relation is handed over (the
    // holodeck this one copied now copies this one).
    void focus();
    // The music follows this holodeck's camera as it is now: its
    // controller's zoom and the archetype of the planet it looks at (the
    // focus, and the event dispatch after this holodeck's camera took an
    // input event).
    void updateMusic();
    // Exchanges cameras (and, between holodecks of one view, viewpoint
    // camera records; unless this one tracks another holodeck, the tracking
    // state) with `other`; both then report "camera_type".
    void swapCamera(Holodeck& other);
    // The controller's planet as a client planet, or null.
    ClientPlanet* getFocusPlanet() const;

    // client::CameraOwner.
    std::vector<CameraPlanet*> getPlanets() override;
    void onSpaceCameraActivated() override;
    void onSpaceCameraDeactivated() override;
    void onCameraTypeChanged(std::string_view kindName) override;
    void onCameraMovementChanged(const CameraMovementState& state) override;
    bool isTracking() override { return tracking; }
    void stopTracking() override;
    void onZoomLevelChanged(std::string_view level) override;
    void onFocusPlanetChanged(CameraPlanet* planet) override;
    bool canFocusPlanet(CameraPlanet* planet) override;
    // The hover look of the client world's system circle (the sun's).
    void setSunHovered(bool on) override;

    // ---- Frame, hover and tracking (HolodeckFrame.cpp, HolodeckTracking.cpp)
    // The frame step (seconds): camera controller, tracking, input, camera,
    // hover, drag outline, the view and renderer fed with the camera, the
    // world audio listener (focused only) and the viewpoint camera.
    void update(double dt);
    // The entity under the window pixel, {-1, null} for none.
    std::pair<int32_t, ClientEntity*> pickHover(int32_t x, int32_t y);
    // The entity of hoverId in the view's world, or null.
    ClientEntity* getHoverEntity() const;
    // Starts (from the selection, else the hover unit with `useHover`, or
    // control group `group` when it is 0 or more; `append` adds to the
    // tracked set), cycles (the same set again: the next unit) or stops
    // tracking (`on` false). An empty set plays "/SE/UI/UI_Error". Sends
    // "camera_tracking".
    void setTracking(bool on, int32_t group, bool append, bool useHover);
    void updateTracking();
    // The tracked set's unit at trackedIndex, dropping dead ids on the way.
    ClientUnit* currentTrackedUnit();
    ky::Json trackedUnitsJson() const;
    void sendCameraTracking();
    // A click in this holodeck (the client interface's): ends tracking for
    // a first-button click, or a second-button one in a point-of-view
    // camera (or while spectating: treatAsPov).
    void endTrackingOnClick(bool treatAsPov, bool secondButton);
    // The view-volume tangents (half width, half height) of a field of view
    // across the shorter side of a W x H viewport.
    static std::pair<float, float> viewTangents(float fieldOfView, int32_t width, int32_t height);

    // ---- Drawing (Holodeck.cpp) ----------------------------------------
    // The holodeck's viewports, scene, canvas and presence over a window of
    // that size (once; nothing without a renderer), then its render chain.
    void attachRenderer(const HolodeckRendering& rendering, int32_t windowWidth, int32_t windowHeight);
    // Makes the render chain while visible and without one; drops it while
    // hidden only with `release`.
    void updateRenderChain(bool release);
    // The 3D view's render resolution, a fraction of its pixels: a hidden
    // holodeck drops its chain (made again at this scale when shown), a
    // shown one rescales it.
    void setResolutionScale(float scale);
    // The pixel rectangle from the placement in a window of that size, both
    // viewports, the overlay's projection and the camera set to it and the
    // viewports added to the renderer's list (while visible), then
    // updateRenderChain(false).
    void setScreenSize(int32_t width, int32_t height);
    // sqrt of the placement's area fraction: the camera's size factor.
    float getSizeFactor() const;

    vorl::ren::SceneViewport* getSceneViewport() const { return sceneViewport.get(); }
    vorl::ren::SceneViewport* getOverlayViewport() const { return overlayViewport.get(); }
    vorl::ren::RenderChain* getRenderChain() const { return renderChain.get(); }
    vorl::ren::Scene* getOverlayScene() const { return scene.get(); }
    vorl::Canvas* getCanvas() const { return canvas.get(); }
    // Shows the canvas in the overlay scene as it is now, with the view's
    // current world's canvas in it (each visible frame, by update).
    void updateCanvas();

    // What the world's sounds hear of this frame's camera: its planet and
    // frustum. Only the focused holodeck's is used: update hands it to its
    // view, whose step updates the world audio driver with it.
    bool hasAudioCamera() const { return audioCameraSet; }
    int32_t getAudioPlanet() const { return audioPlanet; }
    const WorldAudioCamera& getAudioCamera() const { return audioCamera; }
    // A camera at the position with the orientation (looking along its
    // negative local z axis, ky::Frustum's convention), the view's half
    // tangents and its near and far distances, as the world audio driver
    // reads it.
    static WorldAudioCamera audioCameraFor(const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                                           float halfTanX, float halfTanY, float nearDistance, float farDistance);
    const ClientViewpointCamera* getViewpointCamera() const { return viewpointCamera.get(); }
    // This frame's camera, for the server's culling of the view's stream
    // and the world's sounds: the planet (entity id, -1 none) the position
    // is relative to, the orientation, the tangents of half the view's
    // width and height, and the near and far distances. The viewpoint
    // camera is made on the first call and again for each new client world
    // of the view; nothing without one. The frame step calls it with the
    // camera's values (not for a collapsed viewport).
    void setCamera(int32_t planetId, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                   float halfTanX, float halfTanY, float nearDistance, float farDistance);

    // ---- State (in this order; pointers borrowed unless said) -----------
private:
    ClientGame* const game;
    const int32_t id;
    ClientView& view;
    std::unique_ptr<ClientViewpointCamera> viewpointCamera;  // owned; made on the first visible frame
    UIBridge* const uiBridge;

public:
    // Fractions of the window; the defaults cover no area.
    struct Rect {
        float left = 0, top = 1, right = 0, bottom = 1;
    } placement;
    float zIndex = 0;
    bool visible = true;

private:
    std::shared_ptr<Camera> camera;  // owned (with viewCamera's input); always has a controller

public:
    // The holodeck that takes input and drives the music and the world's
    // sounds (focus()).
    bool focused = false;
    // Window pixels: left and top inclusive, right and bottom exclusive;
    // the empty box until set.
    struct PixelRect {
        int32_t left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    } viewport;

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
    ky::Ref<vorl::ren::SceneViewport> sceneViewport;
    ky::Ref<vorl::ren::RenderChain> renderChain;
    ky::Ref<vorl::ren::Scene> scene;
    ky::Ref<vorl::Canvas> canvas;
    std::unique_ptr<vorl::CanvasScenePresence> canvasPresence;
    ky::Ref<vorl::ren::SceneViewport> overlayViewport;

public:
    // The entity under the mouse as of the last frame, -1 none.
    int32_t hoverId = -1;

    // Tracking. trackingLayer: 0 orbital, 1 celestial, 2 surface or air.
    bool tracking = false;
    bool layerFollow = false;
    int32_t trackingLayer = 2;
    uint64_t trackedIndex = 0;
    int32_t trackedUnit = -1;
    int32_t lastFollowedUnit = -1;
    int32_t followHolodeck = -1;  // this holodeck copies that holodeck's camera
    std::unordered_set<int32_t> trackedIds;

    // (Drag selection, fab placement and command preview state: the
    // previews section above.)

    // The switch from the first space camera to a planet camera is still
    // to come.
    bool planetCameraPending = true;

private:
    // The UI's camera messages (dropped for panels that are not ready).
    ky::Json locationJson() const;
    void sendCameraJson(const ky::Json& message);
    // The view's focus on a planet the camera moved to (none for null).
    void applyViewFocus(ClientPlanet* planet);
    // The step's parts (HolodeckFrame.cpp).
    void updateHover();
    // The unit of `entityId` in the view's world shows its hover ring, the
    // unit this holodeck marked before (when another) no longer does; -1
    // marks none. Only units have the ring.
    void markHovered(int32_t entityId);
    void updateDragOutline();
    void updateViewpointCamera();
    // Sets the controller's planet to the client planet (null: none).
    void setControllerPlanet(ClientPlanet* planet);
    // The tracking layer of the controller's zoom level.
    int32_t zoomLayerCode() const;
    Holodeck* findOtherHolodeck(int32_t holodeckId) const;

    std::unique_ptr<HolodeckCamera> viewCamera;  // input and bindings of `camera`
    WorldCameraPlanets worldPlanets;             // the view's planets as the cameras see them
    HolodeckRendering rendering;
    ky::Ref<vorl::Canvas> worldCanvas;  // the view's world's, a child of `canvas`
    uint64_t cameraWorld = 0;           // the view's world generation viewpointCamera belongs to
    bool audioCameraSet = false;
    int32_t audioPlanet = -1;
    WorldAudioCamera audioCamera;
    MusicCamera musicCamera;  // what the music system follows while this holodeck is focused
    int32_t hoverMarkId = -1;  // the unit this holodeck marked hovered, -1 none
};

}  // namespace client
