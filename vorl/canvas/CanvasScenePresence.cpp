/*
 * Rebuilds the scene's copy of a canvas from nothing: update clears the old instances, walks the
 * canvas with a temporary meshifier that fills the instances list, and clear later uses that list
 * to take them out again.
 */
#include "vorl/canvas/CanvasScenePresence.h"

#include <utility>

#include "ky/Probe.h"
#include "vorl/canvas/CanvasMeshifier.h"
#include "vorl/render/Scene.h"

namespace vorl {

CanvasScenePresence::CanvasScenePresence() = default;

CanvasScenePresence::~CanvasScenePresence() { clear(); }

void CanvasScenePresence::attach(ky::Ref<Canvas> newCanvas, ky::Ref<ren::Scene> newScene, MeshFactory* factory)
{
    canvas = std::move(newCanvas);
    scene = std::move(newScene);
    meshFactory = factory;
}

void CanvasScenePresence::update()
{
    static const uint32_t zone = probe::registerZoneName("vorl::CanvasScenePresence::update");
    probe::ScopedZone scope(zone);
    // Comes before the canvas test, so that an update after attaching a null canvas still removes
    // the old drawing.
    clear();
    if (!canvas)
        return;
    CanvasMeshifier meshifier(meshFactory, scene.get(), &instances);
    canvas->accept(meshifier, ky::Mat4());
    // Quads and lines visited after the last text are still pending in the meshifier and would
    // otherwise be lost with it.
    meshifier.finish();
}

void CanvasScenePresence::clear()
{
    static const uint32_t zone = probe::registerZoneName("vorl::CanvasScenePresence::clear");
    probe::ScopedZone scope(zone);
    for (const ky::Ref<ren::SceneInstance>& instance : instances)
        instance->removeFromScene();
    instances.clear();
}

}  // namespace vorl
