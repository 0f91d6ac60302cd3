// vorl::RasRenViewport, a part of the window the renderer draws each frame,
// and vorl::RasRenSceneViewport, the one that draws scenes through a camera.
// The renderer makes scene viewports (createSceneViewport), lists them and
// draws the visible ones each frame: beginFrame (culling into draw buckets),
// renderPageMapping, then render.
//
// Camera: the view and projection matrices (ky::Mat4, column vectors), their
// product and the frustum made from it. setProjection reads near, far and
// whether the projection is orthographic from the matrix; a singular
// projection keeps the last near and far and a frustum that culls nothing.
//
// Frame: beginFrame culls every scene's mesh instances through their LOD
// groups against the frustum and sorts the surviving draw calls into eight
// buckets (RasRenDrawBucket.h); render draws them with renderMeshes, which
// selects techniques by name and re-binds only state that changed.
//
// Threads: the frame's thread. The two particle jobs of queueJobs run on the
// renderer's parallel-for driver and are waited for before render returns.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/DListItem.h"
#include "ky/Event.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/geometry/Frustum.h"
#include "render/viewport/RasRenDrawBucket.h"
#include "render/batching/RasRenQuadBatcher.h"
#include "render/viewport/RasRenTargetPool.h"
#include "render/particles/RasRenParticleEngine.h"
#include "vorl/render/RenderChain.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/SceneViewport.h"

namespace vorl {

class RasRen;
class RasRenScene;
class RasRenVirtualTextureEngine;

class RasRenViewport : public virtual ren::Viewport, public ky::DListItem<RasRenViewport> {
public:
    explicit RasRenViewport(std::shared_ptr<ky::CriticalSection> rendererLock)
        : rendererLock(std::move(rendererLock))
    {
    }

    virtual bool isOpaque() = 0;
    virtual void beginFrame() = 0;
    virtual void renderPageMapping() = 0;
    virtual void render() = 0;
    virtual void queueJobs() = 0;
    // The renderer is going.
    virtual void detach() = 0;

    // Pixels, origin top left; right and bottom exclusive.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

protected:
    ~RasRenViewport() override = default;
    // Unlinks from the renderer's list under the renderer's lock (a shared
    // copy, so this works after the renderer is gone), then deletes.
    void destroy() override;

    std::shared_ptr<ky::CriticalSection> rendererLock;
};

class RasRenSceneViewport : public RasRenViewport, public ren::SceneViewport {
public:
    using SceneInfo = RasRenSceneInfo;
    // Called with a draw call just before it is drawn.
    using DrawCallHook = std::function<void(RasRenDrawCall&)>;
    using SceneHook = std::function<void(SceneInfo&)>;

    // Shader parameters the viewport writes, registered in this order.
    enum Parameter : int32_t {
        WorldTransform,
        WorldViewTransform,
        WorldViewProjTransform,
        ViewTransform,
        ViewProjTransform,
        ProjTransform,
        SkyboxTransform,
        SkyboxTexture,
        WorldTransformArray,
        BatchTransforms,
        BatchIndices,
        CameraPos,
        Time,
        PostSourceTexture,
        LightPositionOnScreen,
        Color,
        NormalFittingTexture,
        ParameterCount,
    };

    RasRenSceneViewport(RasRen& renderer, std::shared_ptr<ky::CriticalSection> rendererLock);

    void setRect(int32_t l, int32_t t, int32_t r, int32_t b) override;
    void setRenderChain(ren::RenderChain* chain) override;
    void setColor(const ky::Vec4<float>& rgba) override { color = rgba; }
    void setSkybox(Texture* texture, const ky::Vec4<float>& orientation, const ky::Vec4<float>& color) override;
    void setScene(ren::Scene* scene) override;
    void setView(const ky::Mat4& view) override;
    void setScenes(const std::vector<ren::SceneSpec>& specs) override;
    void setFrustum(const ky::Frustum& f) override;
    void setProjection(const ky::Mat4& projection) override;
    void setDebugView(int32_t mode) override;
    void toggleVirtualTextureDebugView() override;
    bool toggleVirtualTextureOverlay() override;
    void flushVirtualTextures() override;
    void setNormalFittingTexture(Texture* texture) override;
    Texture* getNormalFittingTexture() const { return normalFittingTexture.get(); }

    bool isOpaque() override { return color.w >= 1.0f; }
    void beginFrame() override;
    void renderPageMapping() override;
    void render() override;
    void queueJobs() override;
    void detach() override { renderer = nullptr; }

    // Culls one scene entry's mesh instances into out's geometry list.
    void getCulledMeshes(DrawBucket& out, SceneInfo& entry);
    // Draws [first, last) of a run; the count is positive when something was
    // drawn. An empty technique name selects each effect's default.
    int64_t renderMeshes(SceneInfo& entry, RasRenDrawCall* const* first, RasRenDrawCall* const* last,
                         std::string_view technique, const DrawCallHook& hook);
    // One run of particle collections: each group from the last to the
    // first, a transparent one with its own technique, any other with
    // `technique` selected in its effect; the hook sees each group's draw
    // call first. Takes each collection's lock; the commits are done.
    int64_t drawParticleCollections(SceneInfo& entry, RasRenParticleGroupCollection* const* first,
                                    RasRenParticleGroupCollection* const* last, std::string_view technique,
                                    const DrawCallHook& hook);
    // Every run of the bucket's collection list through
    // drawParticleCollections, after the scene hook. It ends the update of
    // the record buffer the bucket's collections write: the small one for
    // the opaque buckets, the other for the rest; call it only after the
    // matching collections-done event.
    int64_t drawCollectionList(DrawBucket& bucket, std::string_view technique, const DrawCallHook& hook,
                               const SceneHook& sceneHook);
    // Every run of the bucket's geometry list through renderMeshes, each
    // after the scene hook with its entry.
    int64_t drawGeometryLists(DrawBucket& bucket, std::string_view technique, const DrawCallHook& hook,
                              const SceneHook& sceneHook);
    // Culls every scene entry's batched mesh groups and lists them in the
    // buckets of their effects.
    void cullBatchedGroups();
    // Near copies of each group, then their far copies.
    int64_t drawBatchedGroups(SceneInfo& entry, RasRenBatchedMeshGroup* const* first,
                              RasRenBatchedMeshGroup* const* last, std::string_view technique,
                              const DrawCallHook& hook);
    // renderMeshes with a copy of the hook, for the lights of a lighting
    // environment.
    int64_t renderMeshesWithFilter(SceneInfo& entry, RasRenDrawCall* const* first, RasRenDrawCall* const* last,
                                   std::string_view technique, DrawCallHook hook);

    // The scene's text and UI quads (those with a material) appended to out
    // as quad draw calls; `materials` keeps what they draw alive.
    void genQuadDrawCalls(RasRenScene& scene, std::vector<RasRenDrawCall>& out, QuadMaterialSet& materials);
    // The skybox into the bound G-buffer behind all geometry: effect
    // "skybox", technique "Background"; nothing without either.
    void renderBackgroundSkybox();
    // The view direction to skybox direction matrix of the background.
    ky::Mat4 skyboxTransform() const;
    // The bucket's draw calls, technique "PageMapping", into the engine's
    // feedback target; then the feedback's download, or its flush when
    // nothing was drawn. Nothing without an engine or draw calls.
    void renderVirtualPageMapping(DrawBucket& bucket, RasRenVirtualTextureEngine* engine);

    // Quad draw calls made per scene entry by the last beginFrame.
    const std::vector<uint64_t>& getQuadCounts() const { return quadCounts; }

    // The temporary targets of passes drawing for this viewport.
    ky::Ref<ras::RenderTarget> acquireRenderTarget(const RenderTargetKey& key);
    void releaseRenderTarget(const RenderTargetKey& key, ky::Ref<ras::RenderTarget> target);
    RasRenTargetPool* getTargetPool() { return pool.get(); }
    // The chain's debug quad ids of the virtual texture debug view; -1 while
    // it is off.
    const std::array<int32_t, 3>& getVirtualTextureDebugQuads() const { return debugOverlayIds; }
    // The viewport's own picture when it does not cover the back buffer.
    ras::RenderTarget* getOutputTarget() const { return outputTarget.get(); }

    ky::Vec3<float> cameraPosition();
    void updateViewProjection();
    void checkResolutionScale();
    // Drops the virtual texture engine's feedback of this viewport, whose
    // targets come from the pool about to be flushed.
    void flushFeedback();
    void updateOutputTarget();

    // Copies of one mesh part drawn one after another with the same effect,
    // material values and lighting go as instanced draws of up to 4,096
    // (on by default); off, each is drawn on its own. The pictures agree.
    // Skinned parts batch too, each copy with its palette, through their
    // effect's "Batch" form (u_BatchTransforms row = copy, 4 texels a bone).
    void setInstancedBatching(bool on) { instancedBatching = on; }
    bool instancedBatchingOn() const { return instancedBatching; }

    // Read by tests and the lighting layer.
    const ky::Mat4& viewMatrix() const { return view; }
    const ky::Mat4& projectionMatrix() const { return projection; }
    const ky::Mat4& viewProjectionMatrix() const { return viewProjection; }
    const ky::Frustum& getFrustum() const { return frustum; }
    float getNear() const { return nearDistance; }
    ren::RenderChain* getRenderChain() const { return chain.get(); }
    float getFar() const { return farDistance; }
    bool isOrthographic() const { return orthographic; }
    int32_t getDebugView() const { return debugView; }
    float getResolutionScale() const { return resolutionScale; }
    const std::vector<SceneInfo>& getScenes() const { return scenes; }
    int32_t parameterIndex(Parameter p) const { return parameters[size_t(p)]; }

    enum BucketIndex : int32_t {
        BucketScratch,
        BucketPageMapping,
        BucketHorizonOcclusion,
        BucketOpaqueLit,
        BucketUnlit,
        BucketTransparentLit,
        BucketTransparentUnlit,
        BucketPostOverlay,
        BucketCount,
    };
    std::array<DrawBucket, BucketCount> buckets;

protected:
    ~RasRenSceneViewport() override;

private:
    // Sorts one draw call of the scratch list into its buckets.
    void bucketDrawCall(SceneInfo& entry, RasRenDrawCall* d);
    // The lighting hooks of render: the scene's matrices for the lighting
    // state, and per draw call its environment's ambient or transparent
    // lighting and, for opaque geometry, its stencil stamp.
    void setupSceneLighting(SceneInfo& entry);
    void bindOpaqueLighting(RasRenDrawCall& d);
    void bindTransparentLighting(RasRenDrawCall& d);
    // Steps 1 to 3 shared by both: false when the draw call has no
    // environment or the effect has no current technique.
    bool meetLighting(RasRenDrawCall& d, bool opaque);
    // Waits for both particle jobs and closes the frame's particle updates;
    // every way out of render passes here.
    void finishJobs();
    // The render pass with a render chain that has its targets.
    void renderDeferred(class RasRenRenderChain& chain, ras::RenderTarget& gBuffer);
    // Decrements a pending counter and sets its event at 0.
    static void finishCollections(std::atomic<int64_t>& pending, ky::Event& done, int64_t count);

    RasRen* renderer;
    ky::Vec4<float> color{0, 0, 0, 0};
    std::vector<SceneInfo> scenes;
    ky::Mat4 view;
    ky::Mat4 projection;
    ky::Mat4 viewProjection;
    ky::Frustum frustum;
    ky::Vec3<float> camera;
    bool cameraDirty = true;
    float nearDistance = 0;
    float farDistance = 1.0f;
    bool orthographic = true;
    ky::Ref<Texture> skyboxTexture;
    ky::Vec4<float> skyboxOrientation{0, 0, 0, 1};
    ky::Vec4<float> skyboxColor{1, 1, 1, 1};
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ras::RenderTarget> outputTarget;
    std::array<int32_t, ParameterCount> parameters{};
    int32_t debugView = 0;
    // The virtual texture debug view's three debug quads on the chain; -1
    // while the view is off.
    std::array<int32_t, 3> debugOverlayIds{-1, -1, -1};
    float resolutionScale = 1.0f;
    // The particle collections of this frame's scenes, held from queueJobs to
    // the next one; the buckets list them by pointer.
    std::vector<ky::Ref<RasRenParticleGroupCollection>> particleCollections[2];  // sorted, unsorted
    std::atomic<int64_t> pendingTransparentCollections{0};
    std::atomic<int64_t> pendingOpaqueCollections{0};
    ky::Event transparentCollectionsDone{false};
    ky::Event opaqueCollectionsDone{false};
    // Set once jobs were queued this frame: render waits for them.
    bool jobsQueued = false;
    ky::Ref<Texture> normalFittingTexture;
    std::mutex sceneMutex;
    bool savedWireframe = false;
    bool prelightOverlay = false;
    // The frame's text and UI quads: draw calls per scene entry, counted in
    // quadCounts, and the materials they draw, all kept until the next
    // beginFrame.
    std::vector<RasRenDrawCall> quadDrawCalls;
    std::vector<uint64_t> quadCounts;
    QuadMaterialSet quadMaterials;
    // Scratch of beginFrame's sorts.
    std::vector<DrawSortKey> sortKeys;
    // Palette of skinned draws whose transforms are fewer than the bones.
    std::vector<ky::Mat4> palette;
    // The draws renderMeshes batches: how many calls from `it` on join the
    // draw call there (1: none); and such a run as instanced draws, each
    // counted in `draws`, returning the copies drawn.
    int64_t batchRunLength(RasRenDrawCall* const* it, RasRenDrawCall* const* last, const std::string& batchName);
    int64_t drawBatchRun(RasRenDrawCall* const* first, int64_t count, const std::string& batchName,
                         const ky::Mat4& sceneView, const ky::Mat4& sceneViewProj, const ky::Vec3<float>& localCamera,
                         float time, const DrawCallHook& hook, int64_t& draws);
    bool instancedBatching = true;
    // Instance matrices of batched runs: a staging copy, and the textures
    // the runs of a frame take in turn (a row per copy of four RGBA32F
    // texels per matrix, the matrix's rows; a skinned copy's row holds its
    // palette); the turn restarts each beginFrame.
    std::vector<ky::Mat4> batchRows;
    std::vector<ky::Ref<Texture>> batchTextures;
    size_t nextBatchTexture = 0;
    std::unique_ptr<RasRenTargetPool> pool;
    SceneHook sceneSetupHook;
    DrawCallHook opaqueLightingHook;
    DrawCallHook transparentLightingHook;
};

}  // namespace vorl
