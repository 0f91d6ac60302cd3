// The shadow map's depth pass and its textures.
#include "render/lighting/RasRenShadowMap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ky/Probe.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasMesh.h"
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

// Without an environment or a renderer the map is left with no target and no viewport. getTexture
// then returns an empty reference and choose gives up, so the other methods need no separate
// "failed" state.
RasRenShadowMap::RasRenShadowMap(RasRenLightingEnvironment* environment, int32_t depthFormat, int32_t width,
                                 int32_t height)
    : environment(environment)
{
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    if (!renderer)
        return;
    // No colour formats are passed: the target holds depth alone, and lights read it through
    // getDepthTexture.
    renderTarget = renderer->getRasterizer().createRenderTarget(0, nullptr, nullptr, depthFormat, width, height, 1, 7);
    if (renderTarget)
        if (ky::Ref<Texture> depth = renderTarget->getDepthTexture())
            depth->setAddressMode(1, 1);
    viewport = renderer->createSceneViewport(0, 0, width, height, nullptr);
}

RasRenShadowMap::~RasRenShadowMap()
{
    // detach has already cleared the pointer when the environment goes first, so the map unlists
    // itself just while there is a list to leave.
    if (RasRenLightingEnvironment* e = environment)
        e->removeShadowMap(this);
}

ky::Ref<Texture> RasRenShadowMap::getTexture()
{
    return renderTarget ? renderTarget->getDepthTexture() : ky::Ref<Texture>();
}

void RasRenShadowMap::setFeedback(bool enabled)
{
    // A repeated call must not replace a target that is already in use.
    if (enabled == feedbackEnabled)
        return;
    // The flag records what was asked for. Without a renderer no target follows, which is why
    // bindShadowTextures tests the target and not the flag.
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
    // The frustum and the viewport's projection are rebuilt in choose, so several matrix changes
    // between two passes cost one rebuild.
    dirty = true;
}

void RasRenShadowMap::detach(std::vector<ky::Ref<ren::SceneViewport>>& viewports)
{
    environment = nullptr;
    renderTarget = nullptr;
    feedbackTarget = nullptr;
    // Pushed even when it is null, as it is for a map whose constructor found no renderer.
    viewports.push_back(std::move(viewport));
}

void RasRenShadowMap::bindShadowTextures(RasRenEffect& effect)
{
    // The textures go into the technique that is current at the call, so the caller must have
    // selected the technique it will draw with.
    RasRenTechnique* technique = effect.getCurrentTechnique();
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    if (!technique || !renderer)
        return;
    ras::HalTextureBlock* block = technique->getTextureBlock();
    if (!block)
        return;
    RasRenLightingShared& shared = renderer->getLighting();
    ky::Ref<Texture> region = feedbackTarget ? feedbackTarget->getColorTexture(0) : ky::Ref<Texture>();
    // The slot is written in either case. Skipping it without a feedback target would leave the
    // region of whichever map bound this technique before.
    block->setTexture(shared.parameterIndex(RasRenLightingShared::LightShadowRegion),
                      region ? region.get() : shared.getDefaultShadowRegion());
    ky::Ref<Texture> depth = getTexture();
    block->setTexture(shared.parameterIndex(RasRenLightingShared::LightShadow),
                      depth ? depth.get() : shared.getDefaultShadowTexture());
}

bool RasRenShadowMap::prepare()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenShadowMap::prepare");
    probe::ScopedZone scope(zone);
    if (!choose())
        return false;
    // The key reads the shadow lists, so it can be built only after choose has filled them. A true
    // result from choose also means the environment and renderer exist.
    std::vector<uint64_t> key = castersKey(environment->getRenderer()->getLighting().currentViewport);
    // Collections' records are not tracked: a map with any draws again.
    const bool same = drawn && shadowLists.collections.items.empty() && key == drawnKey;
    drawnKey = std::move(key);
    // An unchanged map closes its pass here, since the caller is not expected to call update. If
    // it does so anyway, prepared is false and update chooses and draws again.
    if (same)
        endPass();
    return !same;
}

bool RasRenShadowMap::choose()
{
    RasRen* renderer = environment ? environment->getRenderer() : nullptr;
    RasRenScene* scene = environment ? environment->getScene() : nullptr;
    // A pass that was prepared but never drawn may still hold groups, collections and the scene.
    // They are dropped before a new choice, and the lists are emptied even if this attempt then
    // fails.
    endPass();
    shadowLists.clear();
    if (!renderTarget || !viewport || !renderer)
        return false;
    auto* view = static_cast<RasRenSceneViewport*>(viewport.get());
    view->setScene(scene);
    if (dirty) {
        lightFrustum.setFromViewProjection(lightMatrix);
        view->setProjection(lightMatrix);
        view->setFrustum(lightFrustum);
        dirty = false;
    }
    // The casters need the viewport's own entry for the scene, because the entry carries the
    // transform. With no scene, entry stays null and the pass still counts as prepared: update
    // then just clears the depth.
    for (const RasRenSceneInfo& e : view->getScenes())
        if (scene && e.scene.get() == scene)
            entry = const_cast<RasRenSceneInfo*>(&e);
    if (entry)
        chooseCasters(*view, *entry);
    prepared = true;
    return true;
}

void RasRenShadowMap::update()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenShadowMap::update");
    probe::ScopedZone scope(zone);
    // Unprepared, it chooses and draws whatever the map holds.
    if (!prepared) {
        if (!choose())
            return;
        // Recorded here as well, so that the next prepare compares with what this unprepared pass
        // drew.
        drawnKey = castersKey(environment->getRenderer()->getLighting().currentViewport);
    }
    RasRen* renderer = environment->getRenderer();
    auto* view = static_cast<RasRenSceneViewport*>(viewport.get());
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    ky::Ref<ras::RenderTarget> previous = rasterizer.setRenderTarget(renderTarget);
    const float color[4] = {0, 0, 0, 1};
    // Depth 1 is the far end of the range. Texels that no caster covers keep it, and a receiver
    // nearer than that compares as lit.
    rasterizer.clear(ras::ClearDepth, color, 1.0f, 0);
    if (entry)
        drawCasters(*view);
    rasterizer.setRenderTarget(previous);
    // Until the first update the target holds no depth of ours, so prepare must not accept a
    // matching key before this is set.
    drawn = true;
    endPass();
}

void RasRenShadowMap::endPass()
{
    culled.clear();
    heldGroups.clear();
    heldCollections.clear();
    // entry points into the viewport's scene list, so it is forgotten before setScene changes that
    // list.
    entry = nullptr;
    if (prepared && viewport)
        static_cast<RasRenSceneViewport*>(viewport.get())->setScene(nullptr);
    prepared = false;
}

std::vector<uint64_t> RasRenShadowMap::castersKey(const RasRenSceneViewport* camera) const
{
    // Every word the depth pass reads, in drawing order; floats by their
    // bits. Compared whole, not hashed: no collision can keep a stale map.
    std::vector<uint64_t> key;
    auto word = [&key](uint64_t v) { key.push_back(v); };
    auto pointer = [&word](const void* p) { word(uint64_t(reinterpret_cast<uintptr_t>(p))); };
    // Rounds up to whole words with zeroed padding, so equal input gives equal words: 12 bytes
    // take (12 + 7) / 8 = 2 words, and the last 4 bytes stay zero.
    auto bytes = [&key](const void* p, size_t n) {
        const size_t at = key.size();
        key.resize(at + (n + 7) / 8, 0);
        std::memcpy(key.data() + at, p, n);
    };
    auto matrix = [&bytes](const ky::Mat4& m) { bytes(m.m, sizeof m.m); };
    pointer(renderTarget.get());
    matrix(lightMatrix);
    // A map drawn with collections holds their depth: once they are gone
    // it must draw again, so their count is part of the key.
    word(shadowLists.collections.items.size());
    // The camera whose receivers the map's region was zoomed onto; its pass
    // also culled the groups' copies the map casts.
    pointer(camera);
    if (camera) {
        matrix(camera->viewProjectionMatrix());
        word(uint64_t(uint32_t(camera->left)) << 32 | uint32_t(camera->top));
        word(uint64_t(uint32_t(camera->right)) << 32 | uint32_t(camera->bottom));
    }
    for (const DrawRun& run : shadowLists.geometry.runs) {
        matrix(run.entry->transform);
        for (uint64_t i = run.first; i < run.first + run.count; ++i) {
            const RasRenDrawCall& d = *shadowLists.geometry.items[i];
            pointer(&d);
            pointer(d.effect);
            pointer(d.vertexBuffer);
            // A buffer rewritten in place keeps its address; the write count is what tells the old
            // contents from the new.
            word(d.vertexBuffer ? d.vertexBuffer->writeCount() : 0);
            pointer(d.indexBuffer);
            // An index buffer of another class has no count to read here and adds 0, so it is
            // compared by address alone.
            const auto* indices = dynamic_cast<const RasMeshIndexBuffer*>(d.indexBuffer);
            word(indices ? indices->writeCount() : 0);
            word(uint64_t(d.firstIndex) << 32 | d.primitiveCount);
            word(uint64_t(d.primitiveType) << 32 | uint32_t(d.renderMode));
            // The casts through uint32_t keep a negative low half from sign-extending over the
            // high half.
            word(uint64_t(uint32_t(d.instanceCount)) << 32 | uint32_t(d.transformsPerInstance));
            word(d.instanceData.size());
            pointer(d.parameters);
            word(parameterContentKey(d.parameters));
            // The draw's own matrices plus those of its instances: 2 own, 3 instances and 4 per
            // instance give 2 + 3 * 4 = 14. A negative instance count adds nothing, and the 64-bit
            // product cannot wrap.
            const int64_t transforms =
                int64_t(d.transformCount) + int64_t(std::max(d.instanceCount, 0)) * int64_t(d.transformsPerInstance);
            // The count goes before the matrices because their number varies; it marks where this
            // draw's words end.
            word(uint64_t(transforms));
            if (d.transforms && transforms > 0)
                bytes(d.transforms, size_t(transforms) * sizeof(ky::Mat4));
        }
    }
    for (const DrawRun& run : shadowLists.batchedGroups.runs) {
        matrix(run.entry->transform);
        for (uint64_t i = run.first; i < run.first + run.count; ++i) {
            const RasRenBatchedMeshGroup& g = *shadowLists.batchedGroups.items[i];
            pointer(&g);
            word(g.changeCount());
            word(uint64_t(uint32_t(g.nearInstances())) << 32 | uint32_t(g.farInstances()));
            pointer(g.parameters());
            word(parameterContentKey(g.parameters()));
        }
    }
    return key;
}

void RasRenShadowMap::chooseCasters(RasRenSceneViewport& view, RasRenSceneInfo& at)
{
    RasRenScene& scene = *at.scene;
    RasRen& renderer = *environment->getRenderer();
    // A caster must be lit by this very environment: the pointers are compared, so objects lit by
    // another one cast nothing here.
    auto casts = [this](const RasRenEffect* effect, int32_t renderMode, const ren::LightingEnvironment* lighting) {
        return renderMode != 3 && effect && !effect->transparent && lighting == environment;
    };
    // Uses the light's frustum and projection that choose gave the viewport, not the camera's.
    view.getCulledMeshes(culled, at);
    for (const DrawRun& run : culled.geometry.runs)
        for (uint64_t i = run.first; i < run.first + run.count; ++i) {
            RasRenDrawCall* d = culled.geometry.items[i];
            if (casts(d->effect, d->renderMode, d->lighting))
                shadowLists.geometry.append(run.entry, d);
        }
    // Draws that share an effect and buffers end up side by side, which spares state changes.
    // Addresses are compared as integers because the language gives no order to < on unrelated
    // pointers.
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
    // Each run is sorted by itself. A run belongs to one scene entry and is drawn with its
    // transform, so draws must not cross from one run to another.
    for (const DrawRun& run : shadowLists.geometry.runs)
        std::sort(items.begin() + int64_t(run.first), items.begin() + int64_t(run.first + run.count), before);

    // The groups as the scene lists them, held for the pass: loaders may
    // make or remove groups meanwhile.
    {
        // The lock covers just the copy; the references in heldGroups keep the groups alive after
        // it is released.
        ky::CriticalSectionLock hold(scene.lock());
        heldGroups = scene.batchedGroups;
    }
    for (const ky::Ref<RasRenBatchedMeshGroup>& g : heldGroups)
        if (casts(g->effect(), g->renderMode(), g->getLighting()))
            shadowLists.batchedGroups.append(&at, g.get());

    // Unsorted collections: the sorted ones are the transparent kinds.
    for (const ky::Ref<RasRenParticleSystem>& system : renderer.getParticleEngine().systemsOf(&scene))
        for (ky::Ref<RasRenParticleGroupCollection>& c : system->getCollections(true))
            if (casts(c->firstEffect(), 0, c->getLightingEnvironment())) {
                // The plain pointer is taken before the reference is moved away; the other order
                // would append an emptied one.
                shadowLists.collections.append(&at, c.get());
                heldCollections.push_back(std::move(c));
            }
}

void RasRenShadowMap::drawCasters(RasRenSceneViewport& view)
{
    std::vector<RasRenDrawCall*>& items = shadowLists.geometry.items;
    RasRenTechnique* last = nullptr;
    // Binds the shadow textures when the technique changes, not for every draw. last lives outside
    // the hook, so it carries over between runs and between the three kinds of caster.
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
