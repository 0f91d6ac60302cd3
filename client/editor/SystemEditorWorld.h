// client::SystemEditorWorld: the 3D world of the solar-system editor, shared
// by its planets: the planet list (system order), the celestial system their
// bodies move in (the sun first, fixed at the origin), the sun sphere, the
// stellar grid of the space view, the world scene with its canvas (every
// planet hangs its overlay canvas there) and the render list the editor's
// main viewport draws each frame.
//
// The editor view owns the world, creates, lists and deletes the planets;
// the world never deletes a planet. Destroying the world while a listed
// planet is still being built is fatal.
//
// Threads: the main thread. Planet builders run on their own threads; the
// world reads their state only under the builder's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Symbol.h"
#include "ky/Vec.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/render/SceneViewport.h"

class CelestialSystem;

namespace ky {
class TaskQueue;
}
namespace vorl {
class Canvas;
class RenderWorld;
class SpecLib;
class TexturePool;
namespace ren {
class MeshInstance;
class Renderer;
class Scene;
}  // namespace ren
}  // namespace vorl

namespace client {

class Camera;
struct ClientContext;
class ClientIconAtlas;
class SystemEditorPlanet;
class SystemEditorView;

// One segment of the stellar grid, in the plane z = 0.
struct GridSegment {
    ky::Vec3<float> a, b;
};

class SystemEditorWorld {
public:
    static constexpr float kSunWeight = 100000.0f;
    static constexpr float kSunRadius = 5000.0f;
    // The grid covers ±500000 world units whatever its spacing.
    static constexpr int32_t kGridExtent = 500000;

    // The context gives the spec library, the texture pool, the settings and
    // the parallel-for driver (all borrowed; the context outlives the world).
    // `mainQueue` receives build and navigation completions, `backgroundPool`
    // runs navigation jobs ("BGTaskQueue"); either may be null in tests that
    // build nothing.
    SystemEditorWorld(ClientContext& context, vorl::ren::Renderer& renderer, ky::TaskQueue* mainQueue,
                      ky::TaskQueue* backgroundPool);
    ~SystemEditorWorld();
    SystemEditorWorld(const SystemEditorWorld&) = delete;
    SystemEditorWorld& operator=(const SystemEditorWorld&) = delete;

    // Builds and submits the frame's render list to `viewport` (may be null:
    // the list is built, nothing is drawn). `camera` may be null: no
    // controller, so the identity view transform and no focus detail.
    void update(double dt, Camera* camera, vorl::ren::SceneViewport* viewport);

    // The grid spacing suited to a visible width: 125000, 25000, 5000 or 1000.
    static int32_t gridSpacingFor(float width);
    // The grid's segments for a spacing: major lines first (both directions
    // through every multiple of the spacing), then the minor lines at a
    // fifth of it that are no multiple of the spacing.
    static void gridSegments(int32_t spacing, std::vector<GridSegment>& major, std::vector<GridSegment>& minor);
    // Shows the grid for the width; a width that gives the shown spacing
    // changes nothing (also after hideStellarGrid, which keeps the spacing).
    void showStellarGrid(float width);
    void hideStellarGrid();

    ClientContext& context;
    vorl::ren::Renderer& renderer;
    ky::TaskQueue* const mainQueue;
    ky::TaskQueue* const backgroundPool;
    vorl::SpecLib* const specLibrary;
    vorl::TexturePool* const texturePool;
    // The client's icon atlas, which the metal-spot icons come from (its
    // texture, cells and names); null draws none. Set by the client game.
    const ClientIconAtlas* iconAtlas = nullptr;
    ky::Ref<vorl::ren::Scene> scene;
    ky::Ref<vorl::Canvas> canvas;
    vorl::CanvasScenePresence canvasPresence;
    // Set when the canvas's content changes (a planet's overlay lines, a
    // planet added or gone): the next update rebuilds its meshes, which
    // otherwise stay.
    bool overlayChanged = true;
    std::unique_ptr<vorl::RenderWorld> renderWorld;
    std::unique_ptr<CelestialSystem> celestialSystem;
    // System order; the view fills and empties it.
    std::vector<SystemEditorPlanet*> planets;
    ky::Ref<vorl::ren::MeshInstance> sunInstance;
    std::vector<ky::Ref<vorl::ren::MeshInstance>> gridInstances;
    std::vector<vorl::ren::SceneSpec> renderList;
    // The range-ring distance field's key in every planet's render domain.
    ky::Ref<ky::Symbol> rangeRingKey;
    int32_t gridSpacing = 0;  // of the shown grid; 0 before the first
    ky::Mat4 viewTransform;   // applied to the world scene, from the camera
    double sceneTime = 0;     // seconds of updates so far (the scenes' clock)
    SystemEditorView* view = nullptr;  // the owner; null for a world on its own
    // The id the next planet takes (its camera entity id), from 0.
    int32_t nextPlanetId = 0;
};

}  // namespace client
