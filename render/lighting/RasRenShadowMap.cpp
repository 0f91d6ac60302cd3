// The shadow map's depth pass and its textures.
#include "render/lighting/RasRenShadowMap.h"

#include <algorithm>
#include <stdexcept>

#include "ky/Probe.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/lighting/RasRenLightingShared.h"
#include "render/batching/RasRenBatchedMeshGroup.h"
#include "render/particles/RasRenParticleEngine.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

int32_t RasRenShadowMap::formatOfDepthBits(int32_t depthBits)
{
    switch (depthBits) {
    case 16: return TF_Shadow16;
    case 24: return TF_Shadow24;
    case 32: return TF_Shadow32;
    default: throw std::runtime_error("Unsupported shadow map depth specified");
    }
}

RasRenShadowMap::RasRenShadowMap(RasRenLightingEnvironment* environment, int32_t depthFormat, int32_t width,
                                 int32_t height)
    : environment(environment)
{
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    if (!renderer)
        return;
    renderTarget = renderer->getRasterizer().createRenderTarget(0, nullptr, nullptr, depthFormat, width, height, 1, 7);
    if (renderTarget)
        if (ky::Ref<Texture> depth = renderTarget->getDepthTexture())
            depth->setAddressMode(1, 1);
    viewport = renderer->createSceneViewport(0, 0, width, height, nullptr);
}

RasRenShadowMap::~RasRenShadowMap()
{
    if (RasRenLightingEnvironment* e = environment)
        e->removeShadowMap(this);
}

ky::Ref<Texture> RasRenShadowMap::getTexture()
{
    return renderTarget ? renderTarget->getDepthTexture() : ky::Ref<Texture>();
}

void RasRenShadowMap::setFeedback(bool enabled)
{
    if (enabled == feedbackEnabled)
        return;
    feedbackEnabled = enabled;
    if (!enabled) {
        feedbackTarget = nullptr;
        return;
    }
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    if (!renderer)
        return;
    const int32_t format = TF_RGBA32F;
    const bool srgb = false;
    feedbackTarget = renderer->getRasterizer().createRenderTarget(1, &format, &srgb, TF_D0, 1, 1, 1, 7);
}

void RasRenShadowMap::setLightMatrix(const ky::Mat4& m)
{
    lightMatrix = m;
    dirty = true;
}

void RasRenShadowMap::detach(std::vector<ky::Ref<ren::SceneViewport>>& viewports)
{
    environment = nullptr;
    renderTarget = nullptr;
    feedbackTarget = nullptr;
    viewports.push_back(std::move(viewport));
}

void RasRenShadowMap::bindShadowTextures(RasRenEffect& effect)
{
    RasRenTechnique* technique = effect.getCurrentTechnique();
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    if (!technique || !renderer)
        return;
    ras::HalTextureBlock* block = technique->getTextureBlock();
    if (!block)
        return;
    RasRenLightingShared& shared = renderer->getLighting();
    ky::Ref<Texture> region = feedbackTarget ? feedbackTarget->getColorTexture(0) : ky::Ref<Texture>();
    block->setTexture(shared.parameterIndex(RasRenLightingShared::LightShadowRegion),
                      region ? region.get() : shared.getDefaultShadowRegion());
    ky::Ref<Texture> depth = getTexture();
    block->setTexture(shared.parameterIndex(RasRenLightingShared::LightShadow),
                      depth ? depth.get() : shared.getDefaultShadowTexture());
}

void RasRenShadowMap::update()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenShadowMap::update");
    probe::ScopedZone scope(zone);
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    RasRenScene* scene = environment ? environment->getScene() : nullptr;
    if (!renderTarget || !viewport || !renderer)
        return;
    auto* view = static_cast<RasRenSceneViewport*>(viewport.get());
    view->setScene(scene);
    if (dirty) {
        lightFrustum.setFromViewProjection(lightMatrix);
        view->setProjection(lightMatrix);
        view->setFrustum(lightFrustum);
        dirty = false;
    }
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    ky::Ref<ras::RenderTarget> previous = rasterizer.setRenderTarget(renderTarget);
    const float color[4] = {0, 0, 0, 1};
    rasterizer.clear(ras::ClearDepth, color, 1.0f, 0);

    RasRenSceneInfo* entry = nullptr;
    for (const RasRenSceneInfo& e : view->getScenes())
        if (scene && e.scene.get() == scene)
            entry = const_cast<RasRenSceneInfo*>(&e);
    culled.clear();
    shadowLists.clear();
    if (entry)
        drawCasters(*view, *entry);
    culled.clear();
    rasterizer.setRenderTarget(previous);
    view->setScene(nullptr);
}

void RasRenShadowMap::drawCasters(RasRenSceneViewport& view, RasRenSceneInfo& entry)
{
    RasRenScene& scene = *entry.scene;
    RasRen& renderer = *environment->getRenderer();
    auto casts = [this](const RasRenEffect* effect, int32_t renderMode, const ren::LightingEnvironment* lighting) {
        return renderMode != 3 && effect && !effect->transparent && lighting == environment;
    };
    view.getCulledMeshes(culled, entry);
    for (const DrawRun& run : culled.geometry.runs)
        for (uint64_t i = run.first; i < run.first + run.count; ++i) {
            RasRenDrawCall* d = culled.geometry.items[i];
            if (casts(d->effect, d->renderMode, d->lighting))
                shadowLists.geometry.append(run.entry, d);
        }
    auto before = [](RasRenDrawCall* a, RasRenDrawCall* b) {
        auto addr = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
        if (a->effect != b->effect)
            return addr(a->effect) < addr(b->effect);
        if (a->vertexBuffer != b->vertexBuffer)
            return addr(a->vertexBuffer) < addr(b->vertexBuffer);
        if (a->indexBuffer != b->indexBuffer)
            return addr(a->indexBuffer) < addr(b->indexBuffer);
        if (a->parameters != b->parameters)
            return addr(a->parameters) < addr(b->parameters);
        return a->instanceCount < b->instanceCount;
    };
    std::vector<RasRenDrawCall*>& items = shadowLists.geometry.items;
    for (const DrawRun& run : shadowLists.geometry.runs)
        std::sort(items.begin() + int64_t(run.first), items.begin() + int64_t(run.first + run.count), before);

    // The groups as the scene lists them, held for the pass: loaders may
    // make or remove groups meanwhile.
    std::vector<ky::Ref<RasRenBatchedMeshGroup>> groups;
    {
        ky::CriticalSectionLock hold(scene.lock());
        groups = scene.batchedGroups;
    }
    for (const ky::Ref<RasRenBatchedMeshGroup>& g : groups)
        if (casts(g->effect(), g->renderMode(), g->getLighting()))
            shadowLists.batchedGroups.append(&entry, g.get());

    // Unsorted collections: the sorted ones are the transparent kinds.
    std::vector<ky::Ref<RasRenParticleGroupCollection>> collections;
    for (const ky::Ref<RasRenParticleSystem>& system : renderer.getParticleEngine().systemsOf(&scene))
        for (ky::Ref<RasRenParticleGroupCollection>& c : system->getCollections(true))
            if (casts(c->firstEffect(), 0, c->getLightingEnvironment())) {
                shadowLists.collections.append(&entry, c.get());
                collections.push_back(std::move(c));
            }

    RasRenTechnique* last = nullptr;
    RasRenSceneViewport::DrawCallHook hook = [this, &last](RasRenDrawCall& d) {
        RasRenTechnique* t = d.effect ? d.effect->getCurrentTechnique() : nullptr;
        if (t && t != last) {
            bindShadowTextures(*d.effect);
            last = t;
        }
    };
    for (const DrawRun& run : shadowLists.geometry.runs)
        view.renderMeshes(*run.entry, items.data() + run.first, items.data() + run.first + run.count, "ShadowMap", hook);
    std::vector<RasRenBatchedMeshGroup*>& batched = shadowLists.batchedGroups.items;
    for (const DrawRun& run : shadowLists.batchedGroups.runs)
        view.drawBatchedGroups(*run.entry, batched.data() + run.first, batched.data() + run.first + run.count,
                               "ShadowMap", hook);
    std::vector<RasRenParticleGroupCollection*>& lists = shadowLists.collections.items;
    for (const DrawRun& run : shadowLists.collections.runs)
        view.drawParticleCollections(*run.entry, lists.data() + run.first, lists.data() + run.first + run.count,
                                     "ShadowMap", hook);
}

}  // namespace vorl
