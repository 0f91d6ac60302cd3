/*
 * Keeps a viewport's rectangle, camera, scene list and render chain consistent with the targets
 * they are drawn through. Rectangle and chain changes both end in updateOutputTarget, which picks
 * the back buffer or a target of the viewport's own and hands it to the chain. Camera setters
 * store their matrix and rebuild the view-projection and culling frustum from it. Pooled targets
 * are shared with the virtual texture engine's feedback, so the feedback is flushed before the
 * pool, and the pool before it gets a new area or scale. After detach the renderer pointer is
 * null, and the methods that use it check for that.
 */
#include "render/viewport/RasRenSceneViewport.h"

#include <cmath>

#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenScene.h"
#include "render/scene/RasRenTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/Texture.h"
#include "vorl/render/VirtualTexture.h"

namespace vorl {

namespace {

// Indexed by the Parameter enum: the constructor looks up entry i for parameter i, so names and
// enumerators must keep the same order and be added in pairs.
const char* const kParameterNames[RasRenSceneViewport::ParameterCount] = {
    "WorldTransform",     "WorldViewTransform", "WorldViewProjTransform", "ViewTransform", "ViewProjTransform",
    "ProjTransform",      "SkyboxTransform",    "SkyboxTexture",          "WorldTransformArray",
    "BatchTransforms",    "BatchIndices",       "cameraPos",              "Time",
    "PostSourceTexture",  "lightPositionOnScreen", "Color",               "NormalFittingTexture",
};

// Used on computed inverses: a matrix that cannot be inverted shows up as infinities or NaNs.
bool finite(const ky::Mat4& m)
{
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

void RasRenViewport::destroy()
{
    // The local copy keeps the critical section alive past the deletion of the member that also
    // holds it. The inner scope ends the hold before delete runs.
    std::shared_ptr<ky::CriticalSection> lock = rendererLock;
    if (lock) {
        ky::CriticalSectionLock hold(*lock);
        unlink();
    } else {
        unlink();
    }
    delete this;
}

RasRenSceneViewport::RasRenSceneViewport(RasRen& owner, std::shared_ptr<ky::CriticalSection> lock)
    : RasRenViewport(std::move(lock)), renderer(&owner)
{
    prelightOverlay = owner.getPrelightOverlay();
    ras::ShaderParameterRegistry& registry = owner.getRasterizer().getShaderParameterRegistry();
    for (int32_t i = 0; i < ParameterCount; ++i)
        parameters[size_t(i)] = registry.getIndex(kParameterNames[i]);
    pool = std::make_unique<RasRenTargetPool>(owner.getRasterizer());
    // The three hooks capture a raw this; as members they are destroyed together with the viewport
    // they call.
    sceneSetupHook = [this](SceneInfo& entry) { setupSceneLighting(entry); };
    opaqueLightingHook = [this](RasRenDrawCall& d) { bindOpaqueLighting(d); };
    transparentLightingHook = [this](RasRenDrawCall& d) { bindTransparentLighting(d); };
}

RasRenSceneViewport::~RasRenSceneViewport()
{
    // The engine's feedback state points into this viewport's pool.
    flushFeedback();
    pool->flush();
}

void RasRenSceneViewport::flushFeedback()
{
    if (renderer)
        renderer->getVirtualTextureEngineImpl().flushDownloads(this);
}

ky::Ref<ras::RenderTarget> RasRenSceneViewport::acquireRenderTarget(const RenderTargetKey& key)
{
    return pool->acquire(key);
}

void RasRenSceneViewport::releaseRenderTarget(const RenderTargetKey& key, ky::Ref<ras::RenderTarget> target)
{
    pool->release(key, std::move(target));
}

// The size counts as unchanged only if both the old and new rectangles have pixels; an empty one
// on either side takes the full path.
void RasRenSceneViewport::setRect(int32_t l, int32_t t, int32_t r, int32_t b)
{
    bool oldFilled = left < right && top < bottom;
    bool newFilled = l < r && t < b;
    bool sizeChanged = !(oldFilled && newFilled && right - left == r - l && bottom - top == b - t);
    left = l;
    top = t;
    right = r;
    bottom = b;
    // A pure move can keep the current target if the viewport has its own, or if it stays at the
    // origin. Moving from (0, 0, 800, 600) to (100, 0, 900, 600) without an own target goes on,
    // because the back buffer no longer fits the rectangle.
    if (!sizeChanged && (outputTarget || (l == 0 && t == 0)))
        return;
    flushFeedback();
    pool->flush();
    pool->setArea(l, t, r, b, resolutionScale);
    updateOutputTarget();
}

void RasRenSceneViewport::setRenderChain(ren::RenderChain* newChain)
{
    if (newChain != chain.get())
        chain = newChain;
    // The scale comes first, so that the pool already has the new chain's scale when the output is
    // chosen.
    checkResolutionScale();
    updateOutputTarget();
}

void RasRenSceneViewport::setSkybox(Texture* texture, const ky::Vec4<float>& orientation, const ky::Vec4<float>& rgba)
{
    if (texture != skyboxTexture.get())
        skyboxTexture = texture;
    skyboxOrientation = orientation;
    skyboxColor = rgba;
}

void RasRenSceneViewport::setScene(ren::Scene* scene)
{
    std::vector<ren::SceneSpec> specs;
    if (scene)
        specs.push_back({ky::Ref<ren::Scene>(scene), ky::Mat4(), false});
    setScenes(specs);
}

void RasRenSceneViewport::setScenes(const std::vector<ren::SceneSpec>& specs)
{
    std::vector<SceneInfo> list;
    list.reserve(specs.size());
    for (const ren::SceneSpec& s : specs) {
        // A scene of another renderer (or none) has nothing this viewport
        // can draw.
        auto* scene = dynamic_cast<RasRenScene*>(s.scene.get());
        if (!scene || (renderer && scene->renderer() != renderer))
            continue;
        // The inverse is computed once here and stored with the entry.
        list.push_back({ky::Ref<RasRenScene>(scene), s.transform, ky::Mat4::affineInverse(s.transform),
                        s.cullDistantGroups});
    }
    {
        // Only the swap is locked. The previous scenes end up in list, whose references are
        // dropped after the mutex is released.
        std::lock_guard<std::mutex> hold(sceneMutex);
        scenes.swap(list);
    }
}

void RasRenSceneViewport::setView(const ky::Mat4& matrix)
{
    view = matrix;
    updateViewProjection();
    cameraDirty = true;
}

// Holds until the next setView or setProjection, which rebuild the frustum from the matrices.
void RasRenSceneViewport::setFrustum(const ky::Frustum& f)
{
    if (&f != &frustum)
        frustum = f;
}

void RasRenSceneViewport::setProjection(const ky::Mat4& matrix)
{
    projection = matrix;
    const ky::Mat4 inv = ky::Mat4::inverse(matrix);
    const float* i = inv.m;
    // Unprojects depths 1 and -1 on the view axis and divides z by w. With near 1 and far 100,
    // i[10] is 0, i[14] -1, i[11] -0.495 and i[15] 0.505: far is 1 / 0.01 = 100 and near 1 / 1 =
    // 1.
    float farD = std::fabs((i[14] + i[10]) / (i[15] + i[11]));
    float nearD = std::fabs((i[14] - i[10]) / (i[15] - i[11]));
    // A singular projection has no depth range: keep the last one.
    if (finite(inv) && std::isfinite(farD) && std::isfinite(nearD)) {
        farDistance = farD;
        nearDistance = nearD;
    }
    const float* p = matrix.m;
    // Tests whether the bottom row is (0, 0, 0, 1), which leaves w at 1. A perspective matrix with
    // bottom row (0, 0, -1, 0) sums to 2.
    orthographic = p[3] * p[3] + p[7] * p[7] + p[11] * p[11] + (p[15] - 1) * (p[15] - 1) < 0.0001f;
    updateViewProjection();
}

void RasRenSceneViewport::updateViewProjection()
{
    ky::Mat4 p = projection;
    // Device coordinates span 2, so 1 / width is half a pixel: 0.00125 for 800 pixels. Multiplying
    // from the left scales the shift by w, so it survives the perspective divide. The stored
    // projection stays unshifted.
    if (renderer && renderer->getRasterizer().needsHalfPixelOffset() && right > left && bottom > top)
        p = ky::Mat4::fromTranslation({-1.0f / float(right - left), 1.0f / float(bottom - top), 0}) * p;
    viewProjection = p * view;
    if (finite(ky::Mat4::inverse(viewProjection))) {
        frustum.setFromViewProjection(viewProjection);
    } else {
        // A singular camera sees no volume to cull against: cull nothing.
        frustum.corners.clear();
        frustum.planes.clear();
    }
}

// The inverse of the view is taken on first use after setView and cached until the next one.
ky::Vec3<float> RasRenSceneViewport::cameraPosition()
{
    if (cameraDirty) {
        camera = ky::Mat4::inverse(view).translation();
        cameraDirty = false;
    }
    return camera;
}

void RasRenSceneViewport::setDebugView(int32_t mode)
{
    debugView = mode;
    if (chain)
        chain->setDebugView(mode);
    // The flag is static, so it reaches techniques drawn for other viewports too.
    RasRenTechnique::wireframe = mode == 1;
}

void RasRenSceneViewport::toggleVirtualTextureDebugView()
{
    if (!chain || !renderer || !renderer->getVirtualTextureEngine())
        return;
    // The first id stands for all three: -1 means the view is off.
    if (debugOverlayIds[0] != -1) {
        for (int32_t& id : debugOverlayIds) {
            chain->removeDebugQuad(id);
            id = -1;
        }
        return;
    }
    // The feedback target, queued for download as a page-mapping pass's is,
    // shown three ways down the viewport's left edge.
    ky::Ref<ras::RenderTarget> target = renderer->getVirtualTextureEngineImpl().beginFeedback(
        this, left, top, right, bottom, resolutionScale, *pool);
    // The ids are still -1 here, so the next toggle tries to switch on again.
    if (!target)
        return;
    ky::Ref<Texture> texture = target->getColorTexture(0);
    int32_t boxLeft = left, boxTop = top;
    int32_t boxRight = left + 2 * (right - left) / 7, boxBottom = top + 2 * (bottom - top) / 7;
    // For a 700 by 700 viewport at the origin the boxes are 200 pixels square and the step is 225,
    // giving tops of 0, 225 and 450.
    const int32_t step = boxBottom + 25;
    static constexpr const char* kTechniques[] = {"Default", "PostCopyAlpha", "FBBMip"};
    for (int32_t i = 0; i < 3; ++i) {
        debugOverlayIds[size_t(i)] =
            chain->addDebugQuad(boxLeft, boxTop, boxRight, boxBottom, texture.get(), kTechniques[i]);
        boxTop += step;
        boxBottom += step;
    }
}

bool RasRenSceneViewport::toggleVirtualTextureOverlay()
{
    ren::VirtualTextureEngine* engine = renderer ? renderer->getVirtualTextureEngine() : nullptr;
    return engine && engine->toggleDebugOverlay();
}

void RasRenSceneViewport::flushVirtualTextures()
{
    if (ren::VirtualTextureEngine* engine = renderer ? renderer->getVirtualTextureEngine() : nullptr)
        engine->invalidateCache();
}

void RasRenSceneViewport::setNormalFittingTexture(Texture* texture)
{
    // A texture of this renderer is drawn through its rasterizer texture.
    auto* own = dynamic_cast<RasRenTexture*>(texture);
    // The cast to the base class makes both sides the same pointer type for the identity test. A
    // null texture fails it and clears the member through the else branch.
    if (own && renderer && own->factory() == static_cast<TextureFactory*>(renderer))
        normalFittingTexture = own->getRasterizerTexture();
    else
        normalFittingTexture = texture;
}

// A missing chain, or one of another class, counts as scale 1. Pooled targets were sized for the
// old scale, so they are dropped before the new one is set.
void RasRenSceneViewport::checkResolutionScale()
{
    auto* c = dynamic_cast<RasRenRenderChain*>(chain.get());
    const float s = c ? c->getResolutionScale() : 1.0f;
    if (s == resolutionScale)
        return;
    flushFeedback();
    pool->flush();
    resolutionScale = s;
    pool->setArea(left, top, right, bottom, s);
}

void RasRenSceneViewport::updateOutputTarget()
{
    auto* c = dynamic_cast<RasRenRenderChain*>(chain.get());
    if (!c || !renderer) {
        outputTarget = nullptr;
        return;
    }
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    ky::Ref<ras::RenderTarget> back = rasterizer.getBackBuffer();
    if (!back) {
        outputTarget = nullptr;
        return;
    }
    ky::Ref<ras::RenderTarget> chosen;
    // Only an exact cover of the back buffer is drawn straight into it; the viewport's own target
    // is then released.
    if (left == 0 && top == 0 && right == back->getWidth() && bottom == back->getHeight()) {
        outputTarget = nullptr;
        chosen = back;
    } else {
        const int32_t w = right - left;
        const int32_t h = bottom - top;
        // An existing target is reused while its size matches, so repeated calls do not allocate.
        if (w > 0 && h > 0 && (!outputTarget || outputTarget->getWidth() != w || outputTarget->getHeight() != h)) {
            const int32_t format = TF_X8R8G8B8;
            const bool srgb = rasterizer.isGammaCorrectPipeline();
            outputTarget = rasterizer.createRenderTarget(1, &format, &srgb, back->getDepthFormat(), w, h, 1, 7);
        } else if (w <= 0 || h <= 0) {
            // An empty rectangle has no picture of its own: the chain makes
            // no targets and draws nothing.
            outputTarget = nullptr;
        }
        chosen = outputTarget;
    }
    // Comparing pointers is enough: the chain holds a reference to its old output, so a newly made
    // target cannot have the same address.
    if (c->getOutputTarget() != chosen.get()) {
        c->setOutputTarget(chosen);
        c->updateTargets();
    }
}

void RasRenSceneViewport::renderPageMapping()
{
    if (scenes.empty())
        return;
    // Wireframe debug mode must not reach the page-mapping pass, which would then record only the
    // pages under the lines. Afterwards the flag takes savedWireframe, not the value it had on
    // entry.
    RasRenTechnique::wireframe = false;
    renderVirtualPageMapping(buckets[BucketPageMapping], renderer ? &renderer->getVirtualTextureEngineImpl() : nullptr);
    RasRenTechnique::wireframe = savedWireframe;
}

}  // namespace vorl
