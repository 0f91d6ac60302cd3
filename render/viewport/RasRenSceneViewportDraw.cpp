// The scene viewport's drawing: render's pass order and renderMeshes, which
// turns one run of draw calls into draws.
#include <algorithm>
#include <string>

#include "ky/Probe.h"
#include "vorl/profiler/Profiler.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasMesh.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/lighting/RasRenLightingShared.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/particles/RasRenParticleEngine.h"
#include "render/scene/RasRenScene.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/BoundParameterBlock.h"

namespace vorl {

namespace {

// Draws one frame of the viewport from its sorted buckets. render queues the jobs behind the
// particle collection lists, runs the deferred passes if the chain has targets, then draws the
// unlit transparent bucket, the final stage and the overlays. A bucket's items lie in runs of one
// scene each, and the list functions hand each run to mesh, batched group or particle drawing with
// a technique name and optional hooks. RasRenLightingShared carries the lighting state between
// draws: environments met by the opaque draws light their pixels afterwards. A collection list may
// be read once its job's event has been waited for.
constexpr int32_t kInstancesPerTexture = 4096;
// Skinned parts of more bones draw one by one: their rows (4 texels a bone)
// would pass the textures' width limit.
constexpr int32_t kMaxBatchedBones = 256;

}  // namespace

// A run indexes into the list's flat items array: first 3 and count 2 cover items 3 and 4. The
// scene hook comes before the run's draws, so what it sets for the scene is in place for them.
// Returns the counts of meshes and batched groups together.
int64_t RasRenSceneViewport::drawGeometryLists(DrawBucket& bucket, std::string_view technique,
                                               const DrawCallHook& hook, const SceneHook& sceneHook)
{
    int64_t count = 0;
    DrawList<RasRenDrawCall>& list = bucket.geometry;
    for (const DrawRun& run : list.runs) {
        if (sceneHook)
            sceneHook(*run.entry);
        RasRenDrawCall* const* first = list.items.data() + run.first;
        count += renderMeshes(*run.entry, first, first + run.count, technique, hook);
    }
    DrawList<RasRenBatchedMeshGroup>& groups = bucket.batchedGroups;
    for (const DrawRun& run : groups.runs) {
        if (sceneHook)
            sceneHook(*run.entry);
        RasRenBatchedMeshGroup* const* first = groups.items.data() + run.first;
        count += drawBatchedGroups(*run.entry, first, first + run.count, technique, hook);
    }
    return count;
}

// The hook is taken by value and lent to renderMeshes by reference, so this copy lives as long as
// the drawing does.
int64_t RasRenSceneViewport::renderMeshesWithFilter(SceneInfo& entry, RasRenDrawCall* const* first,
                                                    RasRenDrawCall* const* last, std::string_view technique,
                                                    DrawCallHook hook)
{
    return renderMeshes(entry, first, last, technique, hook);
}

// Expects renderer to be set and the lighting's camera matrices to be those of this viewport;
// renderDeferred writes them before its first draw.
void RasRenSceneViewport::setupSceneLighting(SceneInfo& entry)
{
    RasRenLightingShared& l = renderer->getLighting();
    l.currentScene = entry.scene.get();
    // Scene space to the camera's: the scene's placement first (column
    // vectors), as the geometry's own sceneView is made.
    l.sceneViewMatrix = l.cameraMatrix * entry.transform;
    // The inverse of a product is the product of the inverses in reverse order: back through the
    // camera first, then through the scene's placement.
    l.inverseSceneViewMatrix = entry.inverseTransform * l.inverseCameraMatrix;
}

// Returns true when the draw has a RasRenLightingEnvironment and its effect has a current
// technique. That technique must be selected before the call, because it is the one that receives
// the lighting parameters.
bool RasRenSceneViewport::meetLighting(RasRenDrawCall& d, bool opaque)
{
    auto* env = dynamic_cast<RasRenLightingEnvironment*>(d.lighting);
    if (!env || !d.effect)
        return false;
    RasRenLightingShared& l = renderer->getLighting();
    // Called for each draw with an environment, ahead of the cached test below, so a change of
    // environment is passed on even while effect and technique stay the same.
    l.meetEnvironment(env);
    RasRenTechnique* technique = d.effect->getCurrentTechnique();
    if (!technique)
        return false;
    // The parameters are applied when the effect or the technique differs from the last pair. To
    // have them applied afresh, clear the pair, as renderDeferred does between its opaque and
    // transparent passes.
    if (l.boundEffect != d.effect || l.boundTechnique != technique) {
        if (opaque)
            env->applyAmbient(*d.effect, true);
        else
            env->applyTransparent(d.effect);
        l.setDepthRange(*technique, *this);
        l.boundEffect = d.effect;
        l.boundTechnique = technique;
    }
    return true;
}

void RasRenSceneViewport::bindOpaqueLighting(RasRenDrawCall& d)
{
    // The G-buffer pixels of the draw carry its environment's stencil id for
    // the lights. A draw without an environment (or of one without an id)
    // stamps nothing: it kept the last draw's stamp, and that environment's
    // lights lit it.
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    ras::HalStencilState* stamp = nullptr;
    // A true result means that a dynamic_cast of the same pointer succeeded, which the static_cast
    // below relies on.
    if (meetLighting(d, true))
        stamp = static_cast<RasRenLightingEnvironment*>(d.lighting)->getStampStencilState();
    if (stamp) {
        rasterizer.setStencilState(stamp);
    } else {
        ky::Ref<ras::HalStateObject> none = rasterizer.getDefaultState(3);
        rasterizer.setStencilState(static_cast<ras::HalStencilState*>(none.get()));
    }
}

void RasRenSceneViewport::bindTransparentLighting(RasRenDrawCall& d)
{
    // Transparent draws stamp no stencil id, so the result makes no difference here.
    meetLighting(d, false);
}

// Clears jobsQueued after both waits, so a second call returns at once.
void RasRenSceneViewport::finishJobs()
{
    if (!jobsQueued)
        return;
    opaqueCollectionsDone.wait();
    // The particle engine's small record buffer ends its update here, and its
    // record buffer below, once the particle stack makes them.
    transparentCollectionsDone.wait();
    jobsQueued = false;
}

// The order of the passes matters: clear, opaque geometry, ambient, lights, unlit, lit
// transparent, then the HDR stage. The particle events are waited for at several points of a
// frame, here and in finishJobs, so an event has to stay set after a wait.
void RasRenSceneViewport::renderDeferred(RasRenRenderChain& c, ras::RenderTarget& g)
{
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    RasRenLightingShared& l = renderer->getLighting();
    rasterizer.setRenderTarget(ky::Ref<ras::RenderTarget>(&g));
    const float clearBlack[4] = {0, 0, 0, 0};
    const float clearOpaque[4] = {0, 0, 0, 1};
    const float clearWhite[4] = {1, 1, 1, 1};
    // Lit colour, depth and stencil; albedo to opaque black.
    g.setDrawBufferMask(1);
    rasterizer.clear(ras::ClearColor | ras::ClearDepth | ras::ClearStencil, clearBlack, 1.0f, 0);
    g.setDrawBufferMask(2);
    rasterizer.clear(ras::ClearColor, clearOpaque, 1.0f, 0);
    g.setDrawBufferMask(-1);
    g.setDrawBufferMask(1);
    // With the mask at 1 the skybox goes to the lit colour, and the albedo behind it keeps its
    // clear value.
    if (skyboxTexture)
        renderBackgroundSkybox();
    g.setDrawBufferMask(-1);

    static const uint32_t lightingZone = probe::registerZoneName("vorl::RasRenSceneViewport::render Lighting");
    {
        probe::ScopedZone lightingScope(lightingZone);
        l.currentViewport = this;
        // These must be in place before the first scene is set up, since setupSceneLighting
        // multiplies each scene's placement onto them.
        l.cameraMatrix = view;
        l.inverseCameraMatrix = ky::Mat4::inverse(view);
        DrawBucket& opaque = buckets[BucketOpaqueLit];
        // Collections alone are work too: skipping the step left them undrawn
        // and the small record buffer's update open. Their list is filled by
        // the classify job, so it is read only once that job is done; with
        // no geometry to draw meanwhile, the wait loses nothing.
        auto opaqueCollections = [&] {
            if (particleCollections[1].empty())
                return false;
            opaqueCollectionsDone.wait();
            return !opaque.collections.empty();
        };
        // The order of the tests matters: opaqueCollections may wait for the job, and the short
        // circuit reaches it only when there is neither geometry nor a batched group.
        if (!opaque.geometry.empty() || !opaque.batchedGroups.empty() || opaqueCollections()) {
            static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::render Opaque");
            probe::ScopedZone scope(zone);
            // Depth as far as the far plane where nothing is drawn.
            g.setDrawBufferMask(4);
            rasterizer.clear(ras::ClearColor, clearWhite, 1.0f, 0);
            g.setDrawBufferMask(-1);
            // A debugView of 2 or 3 swaps the technique of the whole opaque pass. The batched
            // paths build their own names from this one, such as "PrelightBatch".
            const char* technique = debugView == 2 ? "PrelightVizMip" : debugView == 3 ? "PrelightVizPage" : "Prelight";
            drawGeometryLists(opaque, technique, opaqueLightingHook, sceneSetupHook);
            // The meshes are drawn first, which gives the job time to finish. Its list must not be
            // read before this wait.
            opaqueCollectionsDone.wait();
            drawCollectionList(opaque, technique, opaqueLightingHook, sceneSetupHook);
            // The ambient stage and the lights write to the lit colour, and the other targets stay
            // as the geometry left them.
            g.setDrawBufferMask(1);
            c.runAmbientStage(this);
            // Wireframe is meant for geometry. Light shapes drawn as lines would light just the
            // pixels under those lines.
            RasRenTechnique::wireframe = false;
            // Each environment met above lights the pixels it stamped.
            for (auto& [environment, entry] : l.viewportRegistry) {
                // The shared matrices still belong to the last scene drawn, so each environment
                // gets back the ones registered with it.
                l.sceneViewMatrix = entry.sceneView;
                l.inverseSceneViewMatrix = entry.inverseSceneView;
                environment->applyLighting();
            }
            // A transparent draw may come with the same effect and technique that the opaque pass
            // bound last. With the pair cleared, meetLighting applies the transparent parameters
            // instead of taking them as already set.
            l.boundEnvironment = nullptr;
            l.boundEffect = nullptr;
            l.boundTechnique = nullptr;
            RasRenTechnique::wireframe = savedWireframe;
        }
        {
            static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::render Unlit");
            probe::ScopedZone scope(zone);
            // The opaque block can be skipped without any wait, so this one is needed before the
            // unlit collections are read.
            opaqueCollectionsDone.wait();
            // No hooks and no name: unlit draws use "Default" and leave the shared lighting alone.
            drawGeometryLists(buckets[BucketUnlit], {}, {}, {});
            drawCollectionList(buckets[BucketUnlit], {}, {}, {});
        }
        {
            static const uint32_t zone =
                probe::registerZoneName("vorl::RasRenSceneViewport::render Stall on transparent particle commit");
            probe::ScopedZone scope(zone);
            // The lit transparent collections below and the unlit ones drawn later by render both
            // depend on this wait.
            transparentCollectionsDone.wait();
        }
        {
            // The transparent collection lists are sorted by collection order
            // here once particle collections exist.
            static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::render Particle Group Sort");
            probe::ScopedZone scope(zone);
        }
        {
            static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::render TransparentLit");
            probe::ScopedZone scope(zone);
            drawGeometryLists(buckets[BucketTransparentLit], {}, transparentLightingHook, sceneSetupHook);
            drawCollectionList(buckets[BucketTransparentLit], {}, transparentLightingHook, sceneSetupHook);
        }
        // Comes after the last draw with a lighting hook; what render draws later passes no hooks.
        RasRenLightingEnvironment::endViewport(l);
    }
    // Not restored in this method: render puts savedWireframe back at its end.
    RasRenTechnique::wireframe = false;
    c.runHdrStage(this);
}

// The engine's buffer update is ended even if the list is empty, so no update stays open because
// there was nothing to draw. The bucket is recognised by its address, so pass an element of
// buckets and not a copy.
int64_t RasRenSceneViewport::drawCollectionList(DrawBucket& bucket, std::string_view technique,
                                                const DrawCallHook& hook, const SceneHook& sceneHook)
{
    DrawList<RasRenParticleGroupCollection>& list = bucket.collections;
    if (!renderer)
        return 0;
    RasRenParticleEngine& engine = renderer->getParticleEngine();
    // Opaque and unlit collections go with the small record buffer, the other buckets with the
    // other one. A frame comes here several times, so ending an update again has to be harmless.
    if (&bucket == &buckets[BucketOpaqueLit] || &bucket == &buckets[BucketUnlit])
        engine.endSmallUpdate();
    else
        engine.endUpdate();
    int64_t count = 0;
    for (const DrawRun& run : list.runs) {
        if (sceneHook)
            sceneHook(*run.entry);
        RasRenParticleGroupCollection* const* first = list.items.data() + run.first;
        count += drawParticleCollections(*run.entry, first, first + run.count, technique, hook);
    }
    return count;
}

// Draws the groups that have both an effect and a technique, and returns how many of them reported
// a draw.
int64_t RasRenSceneViewport::drawParticleCollections(SceneInfo& entry, RasRenParticleGroupCollection* const* first,
                                                     RasRenParticleGroupCollection* const* last,
                                                     std::string_view technique, const DrawCallHook& hook)
{
    if (first == last || !renderer)
        return 0;
    const ky::Mat4 sceneView = view * entry.transform;
    // An affine inverse relies on a matrix without projection, which view and placement are; the
    // projection is passed to the groups separately.
    const ky::Mat4 inverseSceneView = ky::Mat4::affineInverse(sceneView);
    const ky::Mat4 sceneViewProj = viewProjection * entry.transform;
    const ky::Vec3<float> localCamera = entry.inverseTransform.transformPoint(cameraPosition());
    const float time = float(entry.scene->getTime());
    const std::string name(technique.empty() ? std::string_view("Default") : technique);
    int64_t count = 0;
    for (auto it = first; it != last; ++it) {
        // The vector holds a reference to each group, which keeps the groups alive through the
        // loop.
        std::vector<ky::Ref<RasRenParticleGroup>> groups = (*it)->getGroups();
        // Groups go from last to first inside a collection, while the collections themselves go
        // forward.
        for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
            RasRenParticleGroup& group = **g;
            RasRenEffect* effect = group.getEffect();
            if (!effect || !group.getTechnique())
                continue;
            // A transparent group keeps its own technique. If lit, that technique is selected on
            // the effect again, because groups can share an effect and meetLighting reads the
            // effect's current technique. An opaque group takes the technique of the pass instead.
            if (effect->transparent) {
                if (effect->lit)
                    effect->selectTechnique(group.getTechnique()->getName());
            } else {
                effect->selectTechnique(name);
                group.setTechnique(effect->getCurrentTechnique());
                if (ras::HalTextureBlock* textures = group.getTechnique()->getTextureBlock())
                    textures->setTexture(parameters[NormalFittingTexture], normalFittingTexture.get());
            }
            // Must follow the choice of technique and precede the group's draw, so that the
            // lighting reaches the right technique in time.
            if (hook)
                hook(group.getDrawCall());
            if (group.render(sceneView, inverseSceneView, sceneViewProj, localCamera, projection, float(right - left),
                             float(bottom - top), resolutionScale, time))
                ++count;
        }
    }
    return count;
}

// Without scenes or a renderer it returns before any job is queued and before the pool rotates.
void RasRenSceneViewport::render()
{
    if (scenes.empty() || !renderer)
        return;
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    auto* c = dynamic_cast<RasRenRenderChain*>(chain.get());
    ras::RenderTarget* g = c ? c->getGBuffer() : nullptr;
    // A chain without targets (an output of no pixels) draws as no chain.
    if (!g)
        c = nullptr;
    if (!c)
        if (ky::Ref<ras::RenderTarget> back = rasterizer.getBackBuffer())
            back->setViewportRect(left, top, right, bottom);
    queueJobs();
    // Whatever happens below, the jobs end before render does: they write
    // this viewport's counters and events.
    struct JobsGuard {
        RasRenSceneViewport* v;
        // The guard is made after the jobs are queued, so its destructor runs on each later way
        // out, exceptions included.
        ~JobsGuard() { v->finishJobs(); }
    } guard{this};
    if (c) {
        renderDeferred(*c, *g);
    } else {
        // Without a chain the lit buckets are not drawn. The unlit collections still come from the
        // job, so the wait is needed here too.
        opaqueCollectionsDone.wait();
        drawGeometryLists(buckets[BucketUnlit], {}, {}, {});
        drawCollectionList(buckets[BucketUnlit], {}, {}, {});
        // Needed by the transparent bucket below, which both branches share.
        transparentCollectionsDone.wait();
    }
    {
        static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::render TransparentNonHdr");
        probe::ScopedZone scope(zone);
        drawGeometryLists(buckets[BucketTransparentUnlit], {}, {}, {});
        drawCollectionList(buckets[BucketTransparentUnlit], {}, {}, {});
    }
    // The unlit transparent draws come before the final stage, and the overlay bucket is drawn
    // over its result.
    if (c)
        c->runFinalStage(this);
    drawGeometryLists(buckets[BucketPostOverlay], {}, {}, {});
    drawCollectionList(buckets[BucketPostOverlay], {}, {}, {});
    if (prelightOverlay) {
        const float black[4] = {0, 0, 0, 1};
        // Depth alone is cleared, so the colour has no effect. The two buckets below are then
        // tested against each other and not against the scene.
        rasterizer.clear(ras::ClearDepth, black, 1.0f, 0);
        // The flag is shared by all techniques, so it must be off again before the next ordinary
        // draw. State is invalidated at both changes so that nothing set under the other value is
        // kept.
        RasRenTechnique::depthOnlyPass = true;
        rasterizer.invalidateState(1);
        drawGeometryLists(buckets[BucketPageMapping], "Prelight", {}, {});
        drawGeometryLists(buckets[BucketHorizonOcclusion], "Prelight", {}, {});
        RasRenTechnique::depthOnlyPass = false;
        rasterizer.invalidateState(1);
    }
    drawCollectionList(buckets[BucketPostOverlay], {}, {}, {});
    if (c) {
        c->drawDebugViews();
        if (outputTarget) {
            if (ky::Ref<ras::RenderTarget> back = rasterizer.getBackBuffer()) {
                back->setViewportRect(left, top, right, bottom);
                rasterizer.setRenderTarget(back);
                // The size comes from the viewport's edges: left 100 and right 740 copy a width of
                // 640, placed at left and top in the back buffer.
                outputTarget->blitTo(0, back.get(), 0, ras::ClearColor, 0, 0, left, top, right - left,
                                     bottom - top, 7);
            }
        }
    }
    RasRenTechnique::wireframe = savedWireframe;
    pool->rotate();
    // Made after the last draw of the frame, so the fence covers all of them.
    renderer->setFrameFence(rasterizer.createFence());
}

// Walks the calls once and binds what differs from the previous call, so calls ordered by effect,
// buffers and parameters bind least. Matching neighbours go together through drawBatchRun, batches
// with instance textures are drawn instanced, and the rest are drawn copy by copy.
int64_t RasRenSceneViewport::renderMeshes(SceneInfo& entry, RasRenDrawCall* const* first,
                                          RasRenDrawCall* const* last, std::string_view technique,
                                          const DrawCallHook& hook)
{
    if (first == last || !renderer)
        return 0;
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::renderMeshes");
    probe::ScopedZone scope(zone);
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    const std::string name(technique.empty() ? std::string_view("Default") : technique);
    // An empty technique gives the names "Default" and "DefaultBatch".
    const std::string batchName = name + "Batch";
    const ky::Mat4 sceneView = view * entry.transform;
    const ky::Mat4 sceneViewProj = viewProjection * entry.transform;
    const ky::Vec3<float> localCamera = entry.inverseTransform.transformPoint(cameraPosition());
    const float time = float(entry.scene->getTime());
    const ky::Mat4 identity;

    const RasRenEffect* cachedEffect = nullptr;
    bool batched = false;
    // Remembers the outcome for the cached effect: if no technique fits, the calls that follow
    // with that effect are passed over without selecting again.
    bool found = false;
    bool instanced = false;
    const IndexBuffer* cachedIndices = nullptr;
    const RasMeshVertexBuffer* cachedVertices = nullptr;
    const BoundParameterBlock* cachedParameters = nullptr;
    RasRenTechnique* t = nullptr;
    ras::HalParameterBlock* block = nullptr;
    int64_t result = 0;
    int64_t calls = 0;
    int64_t unrolledBatches = 0;
    int64_t unrolledCount = 0;
    int64_t batchRuns = 0;
    int64_t batchInstances = 0;
    auto setMatrix = [&](Parameter p, const ky::Mat4& m) { block->setMatrix4(parameters[size_t(p)], m.m); };

    for (RasRenDrawCall* const* it = first; it != last; ++it) {
        // Draw calls live in their instances, apart on the heap: ask for the
        // next ones, and for a nearer one's transforms, ahead of use.
        if (last - it > 8) {
            // With 9 calls left, it[8] is the last of them; with 8 it would lie past the end,
            // hence the test above.
            const char* ahead = reinterpret_cast<const char*>(it[8]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        // Reading it[4] touches a call that was itself asked for four steps earlier, so its
        // transforms pointer is likely in the cache by now.
        if (last - it > 4)
            __builtin_prefetch(it[4]->transforms);
        if (instancedBatching && last - it > 1) {
            // A result of 1 means that the call has no partner or cannot be batched, and it then
            // takes the ordinary path below.
            const int64_t n = batchRunLength(it, last, batchName);
            if (n > 1) {
                result += drawBatchRun(it, n, batchName, sceneView, sceneViewProj, localCamera, time, hook, calls);
                ++batchRuns;
                batchInstances += n;
                // The run selected its own technique and bound its own
                // buffers and parameters: the next draw binds afresh.
                cachedEffect = nullptr;
                cachedParameters = nullptr;
                cachedIndices = nullptr;
                cachedVertices = nullptr;
                // The loop's own step adds the last one: a run of 5 at index 3 moves to 7 here and
                // to 8 in the loop.
                it += n - 1;
                continue;
            }
        }
        RasRenDrawCall& d = **it;
        // Counts each call that reaches the ordinary path, even one without an effect. A batch run
        // adds one per instanced draw through the same counter.
        ++calls;
        RasRenEffect* effect = d.effect;
        if (!effect)
            continue;
        // Single and batched calls of one effect need different techniques, so a change between
        // them selects again just as a new effect does.
        if (effect != cachedEffect || (d.instanceCount > 0) != batched) {
            cachedEffect = effect;
            batched = d.instanceCount > 0;
            // Parameters are bound to a technique, so a newly selected one must receive them even
            // if the next call brings the same block.
            cachedParameters = nullptr;
            instanced = !d.instanceData.empty();
            found = false;
            // A batched call prefers the batch technique. If the effect has none, instanced
            // becomes false, the plain technique is used, and the copies are drawn one at a time
            // further down.
            if (batched)
                instanced = found = effect->selectTechnique(batchName);
            if (!batched || !found)
                found = effect->selectTechnique(name);
            t = found ? effect->getCurrentTechnique() : nullptr;
            block = t ? t->getParameterBlock() : nullptr;
            if (!t || !block) {
                found = false;
            } else {
                float camera[4] = {localCamera.x, localCamera.y, localCamera.z, 1};
                block->setFloat4(parameters[CameraPos], camera);
                setMatrix(ViewTransform, sceneView);
                setMatrix(ViewProjTransform, sceneViewProj);
                setMatrix(ProjTransform, projection);
                float timeValue[4] = {time, 0, 0, 0};
                block->setFloat4(parameters[Time], timeValue);
                if (ras::HalTextureBlock* textures = t->getTextureBlock())
                    textures->setTexture(parameters[NormalFittingTexture], normalFittingTexture.get());
                if (effect->virtual_textured)
                    renderer->getVirtualTextureEngineImpl().bindCacheParameters(this, *t);
            }
        }
        if (!found || !d.vertexBuffer)
            continue;
        if (d.indexBuffer && d.indexBuffer != cachedIndices) {
            rasterizer.setIndexBuffer(d.indexBuffer);
            cachedIndices = d.indexBuffer;
        }
        if (d.vertexBuffer != cachedVertices) {
            rasterizer.setVertexBuffer(d.vertexBuffer);
            cachedVertices = d.vertexBuffer;
        }
        // Compared by address, so two blocks of equal content are bound twice. Run matching in
        // batchRunLength compares the content.
        if (d.parameters != cachedParameters) {
            t->bindParameters(d.parameters, true, true);
            cachedParameters = d.parameters;
        }
        const VertexFormatInfo* row = d.vertexBuffer->formatRow();
        // A format with bones of 0 or more gets an array of matrices, a negative one a single
        // placement.
        if (row && row->bones >= 0) {
            const int32_t bones = d.vertexBuffer->boneCount();
            if (d.transformCount >= bones) {
                block->setMatrix4Array(parameters[WorldTransformArray], d.transforms[0].m, d.transformCount);
            } else {
                // The array has to cover each bone of the buffer, so missing entries repeat the
                // first transform: 4 bones with the transforms T0 and T1 become T0, T1, T0, T0.
                // Without any transform they are all identity.
                palette.assign(size_t(bones), d.transformCount > 0 ? d.transforms[0] : identity);
                std::copy(d.transforms, d.transforms + d.transformCount, palette.begin());
                block->setMatrix4Array(parameters[WorldTransformArray], palette[0].m, bones);
            }
        } else if (d.transformCount > 0) {
            const ky::Mat4& w = d.transforms[0];
            setMatrix(WorldTransform, w);
            setMatrix(WorldViewProjTransform, sceneViewProj * w);
            setMatrix(WorldViewTransform, sceneView * w);
        } else if (!(batched && !instanced)) {
            // For single and instanced draws that have no transform of their own. Batches drawn
            // copy by copy are left out, because their loop below writes the matrices for each
            // copy.
            setMatrix(WorldTransform, identity);
            setMatrix(WorldViewProjTransform, sceneViewProj);
            setMatrix(WorldViewTransform, sceneView);
        }
        // Comes after the technique is selected, since meetLighting reads the effect's current
        // one, and before apply, so that what the hook sets takes part in this draw.
        if (hook)
            hook(d);
        const int32_t vertexCount = d.vertexBuffer->vertexCount();
        if (instanced) {
            ras::HalTextureBlock* textures = t->getTextureBlock();
            const size_t n = d.instanceData.size();
            for (size_t k = 0; k < n; ++k) {
                if (textures)
                    textures->setTexture(parameters[BatchTransforms], d.instanceData[k].get());
                t->apply();
                // Each texture but the last is taken as full: 10000 copies in 3 textures are drawn
                // as 4096, 4096 and 1808.
                const int32_t count =
                    k + 1 < n ? kInstancesPerTexture : d.instanceCount - kInstancesPerTexture * int32_t(n - 1);
                if (d.indexBuffer)
                    rasterizer.drawIndexedPrimitiveInstanced(int32_t(d.primitiveType), 0, 0, vertexCount,
                                                             int32_t(d.firstIndex), int32_t(d.primitiveCount), count);
                else
                    rasterizer.drawPrimitiveInstanced(int32_t(d.primitiveType), int32_t(d.firstIndex),
                                                      int32_t(d.primitiveCount), count);
                result += d.instanceCount;
            }
            continue;
        }
        // A plain call has an instanceCount of 0 and is still drawn once.
        const int32_t c = std::max(d.instanceCount, 1);
        if (batched) {
            ++unrolledBatches;
            unrolledCount += c;
        }
        for (int32_t i = 0; i < c; ++i) {
            if (batched) {
                // The copies' transforms follow the call's own in one array. With a transformCount
                // of 1 and 2 transforms per instance, copy 3 is placed by index 1 + 3 * 2 = 7.
                const ky::Mat4& instance = d.transforms[d.transformCount + i * d.transformsPerInstance];
                // The copy's matrix is applied first and the call's own transform on top, which
                // moves the whole batch.
                const ky::Mat4 w = d.transformCount != 0 ? d.transforms[0] * instance : instance;
                setMatrix(WorldTransform, w);
                setMatrix(WorldViewProjTransform, sceneViewProj * w);
                setMatrix(WorldViewTransform, sceneView * w);
            }
            // Repeated for each copy, after its matrices are written; otherwise the copies would
            // all be drawn in one place.
            t->apply();
            if (d.indexBuffer)
                rasterizer.drawIndexedPrimitive(int32_t(d.primitiveType), 0, 0, vertexCount, int32_t(d.firstIndex),
                                                int32_t(d.primitiveCount));
            else
                rasterizer.drawPrimitive(int32_t(d.primitiveType), int32_t(d.firstIndex), int32_t(d.primitiveCount));
        }
        result += c;
    }
    Profiler& profiler = renderer->getProfiler();
    profiler.addCounter("callCount", calls);
    // Left out when there were none, unlike callCount, which is reported even as zero.
    if (unrolledBatches) {
        profiler.addCounter("unrolled batches", unrolledBatches);
        profiler.addCounter("unrolled batch count", unrolledCount);
    }
    if (batchRuns) {
        profiler.addCounter("batched runs", batchRuns);
        profiler.addCounter("batched instances", batchInstances);
    }
    return result;
}

// Returns how many calls from it onward can be drawn as one, itself included, so at least 1.
// Neighbours alone are joined: in A, A, B, A the first run has 2.
int64_t RasRenSceneViewport::batchRunLength(RasRenDrawCall* const* it, RasRenDrawCall* const* last,
                                            const std::string& batchName)
{
    // One placed copy of a static mesh part, or one skinned part with its
    // palette, joins a run; batches and virtual-textured draws (page
    // feedback notes each) keep their own ways. All of a run share the
    // vertex buffer, so their palettes are of one bone count.
    auto alone = [](const RasRenDrawCall& c) {
        if (!c.effect || !c.vertexBuffer || c.instanceCount > 0 || !c.instanceData.empty() ||
            c.effect->virtual_textured)
            return true;
        const VertexFormatInfo* row = c.vertexBuffer->formatRow();
        if (!row)
            return true;
        // A skinned part needs at least one transform, because drawBatchRun fills missing bones
        // from the first. At the limit of 256 bones a row is 1024 texels wide.
        if (row->bones >= 0)
            return c.transformCount < 1 || c.vertexBuffer->boneCount() > kMaxBatchedBones;
        // A static part's row holds a single matrix, so exactly one transform is accepted.
        return c.transformCount != 1;
    };
    const RasRenDrawCall& d = **it;
    if (alone(d))
        return 1;
    int64_t n = 1;
    for (RasRenDrawCall* const* next = it + 1; next != last; ++next, ++n) {
        const RasRenDrawCall& e = **next;
        // Whatever drawBatchRun takes from the first call alone must match here; add a test when
        // it starts to use another field. Equal parameter keys are not trusted to mean equal
        // content, which is compared last. Transform counts may differ between skinned parts.
        if (e.effect != d.effect || e.vertexBuffer != d.vertexBuffer || e.indexBuffer != d.indexBuffer ||
            e.firstIndex != d.firstIndex || e.primitiveCount != d.primitiveCount ||
            e.primitiveType != d.primitiveType || e.lighting != d.lighting || e.parameterKey != d.parameterKey ||
            alone(e) || !sameParameterContent(e.parameters, d.parameters))
            break;
    }
    // Looked up after a run was found, so single draws skip the lookup. Without the batch
    // technique the calls are drawn one by one.
    if (n > 1 && !d.effect->findTechnique(batchName))
        return 1;
    return n;
}

// Draws neighbours matched by batchRunLength, with the matrices of each as one row of a texture.
// Effect, buffers and parameters come from the first call. Returns the copies drawn and raises
// draws by one for each instanced draw.
int64_t RasRenSceneViewport::drawBatchRun(RasRenDrawCall* const* first, int64_t count, const std::string& batchName,
                                          const ky::Mat4& sceneView, const ky::Mat4& sceneViewProj,
                                          const ky::Vec3<float>& localCamera, float time, const DrawCallHook& hook,
                                          int64_t& draws)
{
    RasRenDrawCall& d = **first;
    RasRenEffect* effect = d.effect;
    if (!effect->selectTechnique(batchName))
        return 0;
    RasRenTechnique* t = effect->getCurrentTechnique();
    ras::HalParameterBlock* block = t ? t->getParameterBlock() : nullptr;
    if (!t || !block)
        return 0;
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    TextureFactory* factory = rasterizer.getTextureFactory();
    ras::HalTextureBlock* textures = t->getTextureBlock();
    // Tested before any buffer is bound: the factory makes the row textures and the texture block
    // hands them to the technique.
    if (!factory || !textures)
        return 0;
    auto setMatrix = [&](Parameter p, const ky::Mat4& m) { block->setMatrix4(parameters[size_t(p)], m.m); };
    float camera[4] = {localCamera.x, localCamera.y, localCamera.z, 1};
    block->setFloat4(parameters[CameraPos], camera);
    setMatrix(ViewTransform, sceneView);
    setMatrix(ViewProjTransform, sceneViewProj);
    setMatrix(ProjTransform, projection);
    float timeValue[4] = {time, 0, 0, 0};
    block->setFloat4(parameters[Time], timeValue);
    textures->setTexture(parameters[NormalFittingTexture], normalFittingTexture.get());
    if (d.indexBuffer)
        rasterizer.setIndexBuffer(d.indexBuffer);
    rasterizer.setVertexBuffer(d.vertexBuffer);
    t->bindParameters(d.parameters, true, true);
    // Each copy's matrix comes from its row of BatchTransforms, applied
    // before these.
    const ky::Mat4 identity;
    setMatrix(WorldTransform, identity);
    setMatrix(WorldViewProjTransform, sceneViewProj);
    setMatrix(WorldViewTransform, sceneView);
    // Runs for each call of the run ahead of the first draw, so the state left by the last call
    // holds for all. That fits because a run shares its effect and lighting.
    if (hook)
        for (int64_t i = 0; i < count; ++i)
            hook(*first[i]);
    const int32_t vertexCount = d.vertexBuffer->vertexCount();
    // A skinned part's row holds its whole palette, bone after bone, as the
    // unbatched draw fills WorldTransformArray: its transforms, and where
    // they are fewer than the bones the first one for the rest.
    const VertexFormatInfo* format = d.vertexBuffer->formatRow();
    // Unskinned parts count as one bone, so one row layout serves both kinds.
    const int32_t bones = format && format->bones >= 0 ? std::max(d.vertexBuffer->boneCount(), 1) : 1;
    int64_t drawn = 0;
    for (int64_t start = 0; start < count; start += kInstancesPerTexture) {
        // 5000 copies are drawn as 4096 and then 904.
        const int32_t n = int32_t(std::min<int64_t>(count - start, kInstancesPerTexture));
        batchRows.resize(size_t(n) * size_t(bones));
        for (int32_t i = 0; i < n; ++i) {
            const RasRenDrawCall& c = *first[start + i];
            // Rows are packed without gaps: with 3 bones, copy 2 starts at matrix 6.
            ky::Mat4* row = batchRows.data() + size_t(i) * size_t(bones);
            for (int32_t b = 0; b < bones; ++b)
                row[b] = c.transforms[b < c.transformCount ? b : 0];
        }
        // The frame's next texture, grown to the run (whole powers of two
        // from 64 rows, so that a few sizes serve every frame), four texels
        // a matrix across.
        if (nextBatchTexture == batchTextures.size())
            batchTextures.emplace_back();
        // The slot is added before this reference is taken, because emplace_back may move the
        // elements. Each chunk takes the next slot, so its upload does not overwrite the rows of
        // the chunk before it.
        ky::Ref<Texture>& texture = batchTextures[nextBatchTexture++];
        // The width must match the bone count exactly, while a taller texture will do, as the
        // first n rows are the ones filled.
        if (!texture || texture->height() < n || texture->width() != 4 * bones) {
            int32_t rows = 64;
            // 100 copies give 128 rows, and a full chunk gives 4096.
            while (rows < n)
                rows *= 2;
            texture = factory->createTexture2D(TF_RGBA32F, 4 * bones, rows, 1, 0, false, 12);
            // Chunks already drawn stay counted. The slot is left empty, so its next user tries to
            // create the texture again.
            if (!texture)
                return drawn;
        }
        // A matrix is 16 floats, which is four RGBA32F texels, so batchRows already has the layout
        // of the texture's first n rows.
        texture->updateBits(0, 0, 0, 4 * bones, n, batchRows.data(), 0);
        textures->setTexture(parameters[BatchTransforms], texture.get());
        t->apply();
        if (d.indexBuffer)
            rasterizer.drawIndexedPrimitiveInstanced(int32_t(d.primitiveType), 0, 0, vertexCount, int32_t(d.firstIndex),
                                                     int32_t(d.primitiveCount), n);
        else
            rasterizer.drawPrimitiveInstanced(int32_t(d.primitiveType), int32_t(d.firstIndex),
                                              int32_t(d.primitiveCount), n);
        ++draws;
        drawn += n;
    }
    return drawn;
}

}  // namespace vorl
