/*
 * Composes each frame from a stack of viewports. Scenes and viewports made here are linked into
 * lists that do not own them, guarded by a lock they share with the renderer. addViewport accepts
 * only viewports on that list and keeps a reference in the render list; beginFrame walks the
 * render list from the top down to find what is not hidden, and present draws that selection from
 * the bottom up before handing over the image.
 */
#include "vorl/render/RasRen.h"

#include <memory>
#include <sstream>

#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Region.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Rasterizer.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RasRenEffect.h"
#include "vorl/render/RasRenScene.h"
#include "vorl/render/RasRenSceneViewport.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/Texture.h"

namespace vorl {

// Only the filesystem is held by a counted reference; the rasterizer, presenter, profiler and
// parallel-for driver are borrowed and must stay alive while the renderer uses them.
RasRen::RasRen(ras::Rasterizer& rasterizer, Presenter& presenter, ky::RefNoCount<Filesystem> filesystem,
               Profiler& profiler, AsyncParallelForDriver& parallelFor)
    : rasterizer(&rasterizer), meshFactory(rasterizer), presenter(&presenter), filesystem(filesystem.get()), profiler(&profiler),
      parallelFor(&parallelFor)
{
}

RasRen::~RasRen()
{
    // Scenes may outlive the renderer: they are unlinked and forget it.
    ky::CriticalSectionLock hold(*lock);
    while (!scenes.empty()) {
        RasRenScene* scene = scenes.nextItem()->item();
        scene->unlink();
        scene->detachRenderer();
    }
    // The render list's references are dropped only after this body, when members are destroyed,
    // so viewports released by it are already detached.
    while (!sceneViewports.empty()) {
        RasRenViewport* viewport = sceneViewports.nextItem()->item();
        viewport->unlink();
        viewport->detach();
    }
}

TextureFactory* RasRen::getTextureFactory()
{
    return rasterizer->getTextureFactory();
}

TextureBufferFactory* RasRen::getTextureBufferFactory()
{
    return rasterizer->getTextureBufferFactory();
}

// Failures to open or parse the list are logged and not passed on to the caller. The parsed list
// is only checked for its outer type.
void RasRen::loadEffects(ky::StringRange effectListPath)
{
    std::unique_ptr<File> file;
    try {
        file = filesystem->open(effectListPath, nullptr);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Unable to open effect list " << effectListPath.view() << ": " << e.what();
        return;
    }
    if (!file) {
        KY_LOG(Error) << "Unable to open effect list " << effectListPath.view();
        return;
    }
    std::string text;
    char buffer[4096];
    // Appends up to 4096 bytes per read; a result of 0 or less ends the loop.
    for (int64_t n; (n = file->read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    try {
        ky::Json list = ky::Json::parse(text);
        if (list.type() != ky::Json::TYPE_Object && list.type() != ky::Json::TYPE_Array)
            KY_LOG(Error) << "Effect list " << effectListPath.view() << " is not an object or array";
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Unable to read effect list " << effectListPath.view() << ": " << e.what();
    }
}

ky::Ref<ren::Scene> RasRen::createScene()
{
    ky::Ref<RasRenScene> scene(new RasRenScene(this, lock));
    ky::CriticalSectionLock hold(*lock);
    scene->insertBefore(&scenes);
    return scene;
}

ky::Ref<ren::RenderChain> RasRen::createRenderChain(float, bool, ky::Ref<Texture>, ky::Ref<Texture>)
{
    return nullptr;
}

ky::Ref<ren::SceneViewport> RasRen::createSceneViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                                        ren::Scene* scene)
{
    // Scene and rectangle are set before the viewport is linked, so a walk of the list does not
    // meet it half set up.
    ky::Ref<RasRenSceneViewport> viewport(new RasRenSceneViewport(*this, lock));
    viewport->setScene(scene);
    viewport->setRect(x0, y0, x1, y1);
    ky::CriticalSectionLock hold(*lock);
    viewport->insertBefore(&sceneViewports);
    return viewport;
}

ky::Ref<ren::ParticleSystem> RasRen::createParticleSystem(ren::Scene*, ren::LightingEnvironment*)
{
    return nullptr;
}

void RasRen::clearViewports()
{
    renderList.clear();
}

RasRenViewport* RasRen::findViewport(ren::Viewport* viewport)
{
    if (!viewport)
        return nullptr;
    ky::CriticalSectionLock hold(*lock);
    // Only addresses are compared, after converting each registered viewport to the interface
    // type, so the pointer passed in is never dereferenced and may be of a foreign class.
    for (ky::DListItem<RasRenViewport>* n = sceneViewports.nextItem(); n != &sceneViewports; n = n->nextItem())
        if (static_cast<ren::Viewport*>(n->item()) == viewport)
            return n->item();
    return nullptr;
}

void RasRen::addViewport(ren::Viewport* viewport)
{
    // Only viewports this renderer made can be drawn: anything else is
    // refused, never cast.
    if (!findViewport(viewport)) {
        KY_LOG(Error) << "RasRen::addViewport - not a viewport of this renderer; ignored.";
        return;
    }
    // Taken before the removal, since the render list may hold the last reference. Adding a
    // viewport again moves it to the top: with A, B in the list, adding A gives B, A.
    ky::Ref<ren::Viewport> held(viewport);
    removeViewport(viewport);
    renderList.push_back(std::move(held));
}

void RasRen::removeViewport(ren::Viewport* viewport)
{
    // addViewport removes before it appends, so a viewport is listed at most once and the search
    // can stop at the first match, before the erased iterator is used again. An unlisted viewport
    // changes nothing.
    for (auto it = renderList.begin(); it != renderList.end(); ++it)
        if (it->get() == viewport) {
            renderList.erase(it);
            return;
        }
}

ky::Ref<RasRenEffect> RasRen::findEffect(std::string_view, bool)
{
    return nullptr;
}

void RasRen::beginFrame()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRen::beginFrame");
    probe::ScopedZone scope(zone);
    if (!rasterizer->bindBackBuffer())
        return;
    int32_t width = 0;
    int32_t height = 0;
    rasterizer->getBackBufferSize(width, height);
    visibleViewports.clear();
    ky::Region uncovered = ky::Region::fromRect({0, 0, width, height});
    // Goes from topmost to bottom; testing before the decrement keeps the unsigned index from
    // wrapping, also for an empty list.
    for (size_t i = renderList.size(); i-- > 0;) {
        RasRenViewport* v = findViewport(renderList[i].get());
        if (!v)
            continue;
        ky::Region r = ky::Region::intersect(ky::Region::fromRect({v->left, v->top, v->right, v->bottom}), uncovered);
        if (r.empty())
            continue;
        visibleViewports.push_back(v);
        // Only opaque viewports hide what lies below. With a 1280 × 720 back buffer and an opaque
        // viewport of that size on top, nothing stays uncovered, the loop stops after one viewport
        // and no clear is issued. A see-through one leaves the region as it was, so those beneath
        // it are still selected.
        if (v->isOpaque() && v->left < v->right && v->top < v->bottom) {
            uncovered.subtract({v->left, v->top, v->right, v->bottom});
            if (uncovered.empty())
                break;
        }
    }
    if (!uncovered.empty()) {
        const float black[4] = {0, 0, 0, 0};
        rasterizer->clear(ras::ClearColor | ras::ClearDepth | ras::ClearStencil, black, 1.0f, 0);
    }
    // Held for the whole walk so that the list cannot change under it. Every registered scene is
    // told, whether or not a visible viewport shows it.
    ky::CriticalSectionLock hold(*lock);
    for (ky::DListItem<RasRenScene>* n = scenes.nextItem(); n != &scenes; n = n->nextItem())
        n->item()->beginFrame();
}

void RasRen::present()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRen::present");
    probe::ScopedZone scope(zone);
    // The selection is stored topmost first, so walking it backwards draws the bottom viewport
    // first and lets later ones land over it.
    for (size_t i = visibleViewports.size(); i-- > 0;) {
        RasRenViewport* v = visibleViewports[i];
        v->beginFrame();
        v->renderPageMapping();
        v->render();
    }
    {
        ky::CriticalSectionLock hold(*lock);
        // Scenes end their frame only after all the viewports are drawn, since several viewports
        // may show the same scene.
        for (ky::DListItem<RasRenScene>* n = scenes.nextItem(); n != &scenes; n = n->nextItem())
            n->item()->endFrame();
    }
    // The rasterizer has to finish the scene before the presenter puts the image on the screen.
    rasterizer->endScene();
    presenter->present();
}

}  // namespace vorl
