// The scene viewport's passes beside its mesh drawing: text and UI quads
// turned into draw calls through the quad batcher, the skybox behind all
// geometry, and the page-mapping pass that tells the virtual texture engine
// which pages the camera sees.
#include <string>

#include "ky/Probe.h"
#include "ky/Quat.h"
#include "render/batching/CharBitmapCache.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/batching/RasRenQuadBatcher.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/scene/RasRenTextInstance.h"
#include "render/scene/RasRenTexture.h"
#include "render/batching/RasRenUIQuadInstance.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/Texture.h"

namespace vorl {

void RasRenSceneViewport::genQuadDrawCalls(RasRenScene& scene, std::vector<RasRenDrawCall>& out,
                                           QuadMaterialSet& materials)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::genQuadDrawCalls");
    probe::ScopedZone scope(zone);
    // A scene of meshes alone makes no quads: no batcher for it.
    if (!renderer || (scene.textInstances.empty() && scene.uiQuadInstances.empty()))
        return;
    RasRenQuadBatcher batcher(*renderer, out, materials);
    // Copies: what the frame removes stays listed until the frame's end, but
    // the references keep every instance alive while its quads are made. The
    // draw calls point at the instances' transforms, which the scene keeps
    // until the frame is drawn.
    std::vector<ky::Ref<RasRenTextInstance>> texts = scene.textInstances;
    std::vector<ky::Ref<RasRenUIQuadInstance>> quads = scene.uiQuadInstances;
    CharBitmapCache& glyphs = renderer->getCharBitmapCache();
    for (const ky::Ref<RasRenTextInstance>& t : texts)
        t->layout(glyphs, [&](const CharBitmap& g, const ky::Vec3<float>& pen) {
            batcher.selectKey(g.material, &t->transform, t->batchKey, t->drawOrder);
            batcher.addQuad(g, pen, t->advanceAxis, t->upAxis, t->color);
        });
    for (const ky::Ref<RasRenUIQuadInstance>& q : quads) {
        if (!q->material)
            continue;
        batcher.selectKey(q->material, &q->transform, q->batchKey, q->drawOrder);
        batcher.addQuadVertices(q->corners);
    }
    quads.clear();
    texts.clear();
    batcher.flush();
}

ky::Mat4 RasRenSceneViewport::skyboxTransform() const
{
    // Products in the engine's order: X * Y applies Y first. The background
    // turns a view direction (y scaled by the aspect) back into the world,
    // then into the skybox's orientation, then from y-up to z-up.
    ky::Mat4 aspect;
    if (projection.m[5] != 0)
        aspect.m[5] = projection.m[0] / projection.m[5];
    ky::Mat4 unview;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            unview.m[4 * r + c] = view.m[4 * c + r];
    const ky::Quat<float> q{skyboxOrientation.x, skyboxOrientation.y, skyboxOrientation.z, skyboxOrientation.w};
    const ky::Mat4 orient = ky::Quat<float>::toMat4(q.conjugate());
    ky::Mat4 axes;
    axes.m[5] = 0;
    axes.m[6] = 1;
    axes.m[9] = -1;
    axes.m[10] = 0;
    return axes * orient * unview * aspect;
}

void RasRenSceneViewport::renderBackgroundSkybox()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::renderBackgroundSkybox");
    probe::ScopedZone scope(zone);
    auto* c = dynamic_cast<RasRenRenderChain*>(chain.get());
    if (!renderer || !c || !skyboxTexture)
        return;
    ky::Ref<RasRenEffect> effect = renderer->findEffect("skybox", false);
    if (!effect || !effect->selectTechnique("Background"))
        return;
    RasRenTechnique* technique = effect->getCurrentTechnique();
    if (!technique)
        return;
    const ky::Mat4 transform = skyboxTransform();
    // A texture of this renderer draws through its rasterizer texture, held
    // while the quad is drawn.
    ky::Ref<Texture> texture = skyboxTexture;
    auto* own = dynamic_cast<RasRenTexture*>(skyboxTexture.get());
    if (own && own->factory() == static_cast<TextureFactory*>(renderer))
        texture = own->getRasterizerTexture();
    auto hook = [this, &transform, &texture](RasRenTechnique& t) {
        const float s = resolutionScale;
        const float w = float(int32_t(float(right) * s) - int32_t(float(left) * s));
        const float h = float(int32_t(float(bottom) * s) - int32_t(float(top) * s));
        const ky::Mat4 ortho = ky::Mat4::orthographic(renderer->queryCapability(0, 0, 0), 0, w, 0, h, 0, -1);
        ky::Mat4 size;
        size.m[0] = w;
        size.m[5] = h;
        if (ras::HalParameterBlock* p = t.getParameterBlock()) {
            p->setMatrix4(parameters[WorldTransform], size.m);
            p->setMatrix4(parameters[ViewProjTransform], ortho.m);
            p->setMatrix4(parameters[WorldViewProjTransform], (ortho * size).m);
        }
        if (ras::HalTextureBlock* textures = t.getTextureBlock())
            textures->setTexture(parameters[SkyboxTexture], texture.get());
        if (ras::HalParameterBlock* p = t.getParameterBlock()) {
            p->setMatrix4(parameters[SkyboxTransform], transform.m);
            const float rgba[4] = {skyboxColor.x, skyboxColor.y, skyboxColor.z, skyboxColor.w};
            p->setFloat4(parameters[Color], rgba);
        }
    };
    c->drawQuad(*technique, nullptr, nullptr, PassRect{-1, -1, 2, 2}, hook);
}

void RasRenSceneViewport::renderVirtualPageMapping(DrawBucket& bucket, RasRenVirtualTextureEngine* engine)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::renderVirtualPageMapping");
    probe::ScopedZone scope(zone);
    if (!engine || !renderer || bucket.geometry.empty())
        return;
    ky::Ref<ras::RenderTarget> feedback =
        engine->beginFeedback(this, left, top, right, bottom, resolutionScale, *pool);
    if (!feedback)
        return;
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    ky::Ref<ras::RenderTarget> previous = rasterizer.setRenderTarget(feedback);
    const float none[4] = {1, 1, 1, 1};
    rasterizer.clear(ras::ClearColor | ras::ClearDepth, none, 1.0f, 0);
    DrawCallHook note;
    if (!engine->getNewIds().empty())
        note = [engine](RasRenDrawCall& d) { engine->notePageMappingDraw(d); };
    const int64_t drawn = drawGeometryLists(bucket, "PageMapping", note, {});
    if (drawn != 0)
        engine->downloadFeedbackBuffer(this);
    else
        engine->flushDownloads(this);
    rasterizer.setRenderTarget(previous);
    engine->updatePages(this);
}

}  // namespace vorl
