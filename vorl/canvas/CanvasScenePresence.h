// vorl::CanvasScenePresence: shows one canvas in one renderer scene. Each
// update removes everything the last one made and rebuilds it from the
// canvas through a CanvasMeshifier, even when nothing changed; between
// updates the scene holds exactly the instances of the last one.
//
// Threads: the thread that owns the canvas (the server's main thread).
// Removal goes through each instance, which defers it while the renderer is
// drawing.
#pragma once

#include <vector>

#include "ky/Ref.h"
#include "vorl/canvas/Canvas.h"

namespace vorl {

class MeshFactory;

namespace ren {
class Scene;
class SceneInstance;
}  // namespace ren

class CanvasScenePresence {
public:
    CanvasScenePresence();
    // Clears, then releases the scene and the canvas.
    ~CanvasScenePresence();
    CanvasScenePresence(const CanvasScenePresence&) = delete;
    CanvasScenePresence& operator=(const CanvasScenePresence&) = delete;

    // Replaces the canvas and scene; the factory is borrowed and lives as long
    // as the renderer. What the last update made stays until the next update
    // or clear.
    void attach(ky::Ref<Canvas> canvas, ky::Ref<ren::Scene> scene, MeshFactory* meshFactory);
    // Does nothing before attach.
    void update();
    // Removes everything this presence added; idempotent.
    void clear();

    // What the last update added, in draw order.
    const std::vector<ky::Ref<ren::SceneInstance>>& getInstances() const { return instances; }

private:
    ky::Ref<Canvas> canvas;
    ky::Ref<ren::Scene> scene;
    MeshFactory* meshFactory = nullptr;  // borrowed
    std::vector<ky::Ref<ren::SceneInstance>> instances;
};

}  // namespace vorl
