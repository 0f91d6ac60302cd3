// client::SystemEditorView: the 3D view of the solar-system editor. While it
// exists it replaces the game's views on screen: it owns the editor camera,
// its two renderer viewports (the 3D one with its render chain, and a 2D
// overlay) and the editor world with its planets. It advances or holds the
// system clock, steps the planets' render domains every frame and keeps the
// HTML UI informed with framed JSON messages ("time", "camera_type",
// "camera_movement", "system_blueprint", "planets_are_ready",
// "selected_planet_index").
//
// The planet list is the world's; the view creates and deletes the planets,
// and `selectedPlanet` and `attachedPlanet` always point into that list or
// are null.
//
// Threads: the main thread. Planet builds run on the background pool and
// report back on the main-thread queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/camera/CameraOwner.h"
#include "client/effects/SkyboxSpec.h"
#include "client/editor/SystemEditorBrush.h"
#include "client/editor/SystemEditorJson.h"
#include "client/editor/SystemEditorWorld.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

struct PlanetBP;

namespace ky {
class TaskQueue;
}
namespace vorl {
struct SkyboxSpec;
struct UIEvent;
}
namespace Coherent::UI {
class View;
}
namespace vorl::ren {
class RenderChain;
class Renderer;
class Scene;
class SceneViewport;
}  // namespace vorl::ren

namespace client {

class Camera;
class ClientGame;
struct ClientContext;
class SystemEditorPlanet;

class SystemEditorView final : public CameraOwner {
public:
    // Framed messages to the UI (the UI bridge's sendJsonMessage).
    using Send = std::function<void(const ky::Json& message)>;

    static constexpr float kFieldOfView = 0.6981317f;  // 40 degrees
    static constexpr float kSpaceDistance = 175000.0f;
    static constexpr float kTimeScale = 120.0f;  // system units per second, before 0.8

    SystemEditorView(ClientContext& context, vorl::ren::Renderer& renderer, Send send, ky::TaskQueue* mainQueue,
                     ky::TaskQueue* backgroundQueue);
    ~SystemEditorView() override;
    SystemEditorView(const SystemEditorView&) = delete;
    SystemEditorView& operator=(const SystemEditorView&) = delete;

    // Window pixels; both viewports and the camera take the rectangle.
    void setViewport(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // The client's viewport stack: the window's rectangle, then the 3D and
    // the overlay viewport appended to the renderer's list, in that order.
    void addViewports(int32_t width, int32_t height);
    // Once per frame: the camera, the clock, "time", the world's draw list.
    // `keys` are the platform's pressed keys; they reach the camera only
    // when `keyboardAllowed`.
    void update(float dt, std::span<const int32_t> keys, bool keyboardAllowed = true);
    // Once per frame after the client's other post-updates: the planets'
    // render domains.
    void postUpdate(float dt);

    // ---- Pointer input -------------------------------------------------
    // The client game's pointer events while the view exists: first-button
    // presses and releases go to `input`, then every button, motion and
    // wheel event reaches the camera (motion sets its cursor pixel).
    void handleInputEvent(const vorl::UIEvent& event);
    // A first-button press or release: picking and dropping in the space
    // view (planets and their velocity handles), the end of a drag.
    void input(const vorl::UIEvent& event);
    // The frame's drag while the clock stands still: the held button moves
    // the selected planet, or its velocity handle, to the cursor.
    void dragStep();
    // The velocity handle of a body that orbits a well: its position plus
    // 50 × the velocity relative to the well; tested in x and y only.
    static constexpr float kHandleScale = 50.0f;
    static constexpr float kHandleHalfSize = 750.0f;
    // A planet is hit within the larger of this and its body's radius.
    static constexpr float kPlanetHitRadius = 200.0f;
    // The handle's offset per unit of velocity while dragging it.
    static constexpr float kVelocityDragScale = 0.02f;

    // ---- Planet list, selection, readiness ---------------------------
    // Adds a planet from a raw entry (or updates the attached one).
    void addPlanet(const ky::Json& raw);
    // A new planet from a normalised entry, owned by the caller; no body,
    // not listed.
    std::unique_ptr<SystemEditorPlanet> createPlanet(const ky::Json& entry);
    void updatePlanetSpec(const ky::Json& raw);
    void updatePlanetSpecAt(uint64_t index, const ky::Json& raw);
    void updatePlanetsReady();
    void updateSelectedPlanetIndex();
    void sendSelectedPlanetIndex();
    void sendSystemBlueprint();
    // The edit-status message of the type: "message_type", "index",
    // "editing", "status".
    ky::Json editStatusMessage(const char* type) const;
    // Whether new parameters change nothing the planet is built from.
    static bool samePlanetParams(const PlanetBP& next, const PlanetBP& current, bool hasTerrain,
                                 const LandingZoneSettings& nextZones, const LandingZoneSettings& currentZones);

    // ---- Edit status and landing-zone editing ---------------------------
    // "selected_planet_editing" (the edit status), and the selected
    // planet's lists wrapped as {"message_type", "payload": {list, "index"}}:
    // "planet_landing_zones", "planet_metal_spots". Nothing without a
    // selected planet.
    void sendSelectedPlanetEditing();
    void sendPlanetLandingZones();
    void sendPlanetMetalSpots();
    // The selected planet's landing-zone editing, on and off; either way
    // its list is fixed from then on and written into its source.
    void startEditLandingZones();
    void endEditLandingZones();
    // A zone where the cursor meets the selected planet (and its mirror
    // with symmetrical starts), or every zone there removed; a camera
    // without a controller or a cursor off the planet changes nothing.
    void addLandingZoneAtCursor();
    void deleteLandingZoneAtCursor();
    // The selected planet's metal-spot editing (not while its brushes are
    // edited), and a spot added or removed where the cursor meets the
    // planet's ground, mirrored with symmetrical metal.
    void startEditMetalSpots();
    void endEditMetalSpots();
    void addMetalSpotAtCursor();
    void deleteMetalSpotAtCursor();
    // The selected planet's zone rules, from JSON text (refused, logged,
    // when it is not JSON).
    void setLandingZoneRules(const std::string& text);

    // ---- Brush editing --------------------------------------------------
    // "planet_csg": {"index", "csgs": {"brushes"}, "selected" (with a
    // selected brush)}; nothing without a selected planet.
    void sendPlanetCsg();
    // The selected planet's brush editing on (the camera's planet when none
    // is selected), from its source or its build, with a full build that
    // leaves its brushes to the previews; off again, written into its
    // source and built with them. Either only while its builder is idle.
    void startEditPlanetCsg();
    void endEditPlanetCsg();
    // Only while the selected planet's brush editing is on:
    void deleteSelectedCsg();
    void copySelectedCsg();
    // The clipboard's brush where the cursor meets the planet, at the
    // height above the ground it was copied at (two halves of a mirrored
    // pair on a planet with mirrored terrain and brushes).
    void pasteCsg();
    // A new brush from the UI's description (JSON text) carried by the
    // pointer; refused, logged, when it is not JSON.
    void setTargetBrushDescription(const std::string& text);
    // The selected brush and its twin turned, scaled (each component kept at
    // 0.01 or more), lifted.
    void rotateSelectedCsg(float radians);
    void scaleSelectedCsg(float x, float y, float z);
    void moveVerticallySelectedCsg(float amount);
    void grabSelectedCsg();
    // Carried no more: put back where it was grabbed (release) or kept where
    // the pointer left it (place).
    void releaseCsg();
    void placeSelectedCsg();
    void setPathableCsg(bool on);
    void setMergeableCsg(bool on);
    void setFloodedCsg(bool on);
    void setNoFeaturesCsg(bool on);
    // One of the four above: the selected brush's flag set, its preview
    // rebuilt when asked, the list sent.
    void setSelectedCsgFlag(bool SystemEditorBrush::*flag, bool on, bool rebuild);
    // The selected brush keeps no twin; its mirrored half goes.
    void disconnectCsgTwin();
    // The selected planet while its brush editing is on; else null.
    SystemEditorPlanet* csgPlanet() const;
    // The camera's cursor ray met with the surface of the planet controller's
    // planet, in the planet's frame; false without one or a hit.
    bool cursorOnPlanetSurface(ky::Vec3<float>& hit, ky::Vec3<float>* eye = nullptr) const;
    // The release's pick: the nearest unmirrored brush along the cursor ray,
    // no farther than the ground it meets plus the planet's radius.
    void pickBrushAtCursor();
    // The frame's step of a carried brush (and its twin) to the cursor.
    void followCursorWithBrush();
    // The source becomes the planet's edits, then "planet_csg".
    void refreshCsg(SystemEditorPlanet& planet);

    std::unique_ptr<BrushDescription> brushClipboard;
    bool grabbingBrush = false;

    // ---- Previews and builds ------------------------------------------
    // At most this many planets hold a build at once.
    static constexpr size_t kMaxBuilds = 16;
    // The build decision for the selected planet: a preview (terrain
    // only) or a full build, new only when needed.
    void buildSelectedPlanet(bool full, bool editing);
    void previewSelectedPlanet(int32_t index, bool full);
    // Applies the entry (JSON text) to the selected planet, then previews.
    void updateSelectedPlanet(int32_t index, bool full, const std::string& text);
    void previewAllPlanets();
    void resetSelectedPlanetBuild();
    void removeSelectedPlanet();
    // The planets at the indices, the highest first (indices past the end
    // skipped), then "system_blueprint"; a camera on a removed planet goes.
    void removePlanetsAt(std::vector<uint64_t> indices);
    // Every planet, the last first, the camera with them (the next frame
    // makes a space camera), then "system_blueprint".
    void removeAllPlanets();
    // The planet at the index trades places with the first, then
    // "system_blueprint"; nothing for an index past the end.
    void setStartPlanet(uint64_t index);
    // The space view's grid off when shown, else on.
    void toggleStellarGrid();
    // Replaces the system by the planets of {"planets": [...]}.
    void resetSystem(const std::string& text);
    void setNumLandingZoneArmies(int32_t n);
    // The selected planet made hand-edited, from {"delete_csg",
    // "delete_metal_spots", "delete_landing_zones"} (defaults by how far it
    // is built), its lists sent; false without a selected planet or JSON.
    bool convertSelectedPlanetToAdvanced(const std::string& text);
    // The selected planet's landing-zone size, and its zones per army (cut
    // toward zero); nothing without a selected planet.
    void setLandingZoneSize(float size);
    void setLandingZonesPerArmy(float perArmy);
    // The selected planet's shuffle-landing-zones flag; no message, no
    // rebuild.
    void setShuffleLandingZones(bool shuffle);
    // Planets finished from now on show their water, or not.
    void toggleShowWater() { showWater = !showWater; }
    void setPlanetOffset(const ky::Json& offsets);
    int32_t planetOffsetX = 0;
    int32_t planetOffsetY = 0;

    // ---- Camera and clock ----------------------------------------------
    // Each forwards to the camera's active controller; nothing (false)
    // without one.
    bool cameraSetMode(const std::string& mode);
    bool cameraSetZoom(const std::string& level, bool smooth);
    void cameraAlignToPole();
    void cameraFocusPlanet(int32_t index);
    // The space view looks at the sun and deselects; elsewhere the text's
    // {"location", "zoom"} (zoom "air" by default).
    void cameraLookAt(const std::string& text, bool smooth);
    void beginControlCamera();
    void endControlCamera();
    // The system time becomes 0.8 × timeScale × t (96 × t), backwards too.
    void setTime(double t);
    // {"planets": [entry...]}, one entry per listed planet: their orbit
    // states.
    void movePlanets(const std::string& text);
    // Loads what an entry names (its archetype) into the spec library's
    // cache through a planet made and dropped at once.
    void preloadPlanet(const std::string& text);

    // ---- Skybox ----------------------------------------------------------
    static constexpr const char* kDefaultSkyboxPath = "/qv/terrain/sky/textures/skybox_01.json";
    // A new fetch of `skyboxPath` (the default when empty), cancelling the
    // one under way; an edit of its files fetches again. A spec that does
    // not load leaves the last one shown and the default path for the next
    // fetch.
    void reloadSkybox();
    // "skybox.setSpec".
    void setSkyboxPath(const std::string& path)
    {
        skyboxPath = path;
        reloadSkybox();
    }

    // ---- Bindings --------------------------------------------------------
    // The editor's calls ("camera.", "systemEditor.", "skybox.setSpec") on
    // the page view that started it, replacing that view's calls of the same
    // names. Each acts on the game's editor at the time of the call, so
    // calls bound for an earlier editor reach the current one; without an
    // editor they do nothing (false for the calls that answer).
    static void bindCalls(Coherent::UI::View& view, ClientGame& game);

    // CameraOwner
    std::vector<CameraPlanet*> getPlanets() override;
    void onSpaceCameraActivated() override;
    void onSpaceCameraDeactivated() override;
    void onCameraTypeChanged(std::string_view kindName) override;
    void onCameraMovementChanged(const CameraMovementState& flags) override;
    bool isTracking() override { return false; }
    void stopTracking() override {}
    void onZoomLevelChanged(std::string_view) override {}
    void onFocusPlanetChanged(CameraPlanet* planet) override;
    bool canFocusPlanet(CameraPlanet* planet) override;
    void setSunHovered(bool) override {}

    // The listed planet of a camera planet, or null.
    SystemEditorPlanet* planetOf(CameraPlanet* planet) const;
    // The system clock in system units (96 per second while running).
    double systemTime() const;

    ClientContext& context;
    vorl::ren::Renderer& renderer;
    Send send;
    ky::TaskQueue* const mainQueue;
    ky::TaskQueue* const backgroundQueue;
    int32_t viewportRect[4] = {2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
    ky::Ref<vorl::ren::SceneViewport> mainViewport;
    ky::Ref<vorl::ren::Scene> overlayScene;
    ky::Ref<vorl::ren::SceneViewport> overlayViewport;
    std::unique_ptr<Camera> camera;
    bool cameraReady = false;
    bool stellarGridShown = false;
    bool paused = true;
    bool buttonHeld = false;
    ky::Vec3<float> cursorPlanePosition{0, 0, 0};
    ky::Vec3<float> pressPosition{0, 0, 0};  // the cursor on the system plane at the last press
    bool draggingVelocity = false;  // the drag moves the velocity handle, not the planet
    bool planetsReadySent = false;
    SystemEditorPlanet* selectedPlanet = nullptr;
    int32_t selectedPlanetIndex = -1;
    SystemEditorWorld world;
    double editorTime = 0;
    SystemEditorPlanet* attachedPlanet = nullptr;
    ky::Ref<vorl::ren::RenderChain> renderChain;
    float timeScale = kTimeScale;
    bool showWater = true;
    std::string skyboxPath;  // the UI's; empty for the default
    const vorl::SkyboxSpec* skyboxSpec = nullptr;  // the spec library's, null until a fetch succeeds
    vorl::SkyboxFetchSlot skyboxLoad;
};

}  // namespace client
