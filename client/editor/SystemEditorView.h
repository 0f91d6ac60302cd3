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
#include "client/editor/SystemEditorWorld.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

struct PlanetBP;

namespace ky {
class TaskQueue;
}
namespace vorl::ren {
class RenderChain;
class Renderer;
class Scene;
class SceneViewport;
}  // namespace vorl::ren

namespace client {

class Camera;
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
    // Once per frame: the camera, the clock, "time", the world's draw list.
    // `keys` are the platform's pressed keys; they reach the camera only
    // when `keyboardAllowed`.
    void update(float dt, std::span<const int32_t> keys, bool keyboardAllowed = true);
    // Once per frame after the client's other post-updates: the planets'
    // render domains.
    void postUpdate(float dt);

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
    // Replaces the system by the planets of {"planets": [...]}.
    void resetSystem(const std::string& text);
    void setNumLandingZoneArmies(int32_t n);
    void setPlanetOffset(const ky::Json& offsets);
    int32_t planetOffsetX = 0;
    int32_t planetOffsetY = 0;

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
    bool planetsReadySent = false;
    SystemEditorPlanet* selectedPlanet = nullptr;
    int32_t selectedPlanetIndex = -1;
    SystemEditorWorld world;
    double editorTime = 0;
    SystemEditorPlanet* attachedPlanet = nullptr;
    ky::Ref<vorl::ren::RenderChain> renderChain;
    float timeScale = kTimeScale;
    bool showWater = true;
};

}  // namespace client
