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
    viewport = renderer->createSceneViewport(0, 0, width, height, environment->getScene());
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
    if (dirty) {
        lightFrustum.setFromViewProjection(lightMatrix);
        view->setScene(scene);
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
    if (entry) {
        culled.clear();
        shadowDrawCalls.clear();
        view->getCulledMeshes(culled, *entry);
        for (const DrawRun& run : culled.geometry.runs)
            for (uint64_t i = run.first; i < run.first + run.count; ++i) {
                RasRenDrawCall* d = culled.geometry.items[i];
                if (d->renderMode != 3 && d->effect && !d->effect->transparent && d->lighting == environment)
                    shadowDrawCalls.append(run.entry, d);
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
        std::vector<RasRenDrawCall*>& items = shadowDrawCalls.items;
        for (const DrawRun& run : shadowDrawCalls.runs)
            std::sort(items.begin() + int64_t(run.first), items.begin() + int64_t(run.first + run.count), before);
        // Batched mesh groups and particle collections join the pass with
        // their lists once the viewport culls them (the batching and
        // particle layers).
        RasRenTechnique* last = nullptr;
        RasRenSceneViewport::DrawCallHook hook = [this, &last](RasRenDrawCall& d) {
            RasRenTechnique* t = d.effect ? d.effect->getCurrentTechnique() : nullptr;
            if (t && t != last) {
                bindShadowTextures(*d.effect);
                last = t;
            }
        };
        for (const DrawRun& run : shadowDrawCalls.runs)
            view->renderMeshes(*run.entry, items.data() + run.first, items.data() + run.first + run.count, "ShadowMap",
                               hook);
    }
    rasterizer.setRenderTarget(previous);
}

}  // namespace vorl
