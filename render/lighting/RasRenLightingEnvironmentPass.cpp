// The lighting parameters of a viewport's pass: ambient, per light, per fog
// and for transparent geometry, and the technique each light is drawn with.
#include <cmath>

#include "ky/Hash.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightCollection.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/lighting/RasRenLightingShared.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenScene.h"
#include "vorl/profiler/Profiler.h"
#include "render/ras/Rasterizer.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/lighting/RasRenShadowMap.h"

namespace vorl {

namespace {

using P = RasRenLightingShared;

// v / (|v| + the least normal float): a zero vector stays zero.
ky::Vec3<float> normalised(const ky::Vec3<float>& v)
{
    float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A bare division would give infinity for a zero vector, and 0 times infinity is NaN. With the
    // term, s is about 8.5e37, still finite, and the products are 0. At ordinary lengths the term
    // rounds away: length 2 gives s = 0.5.
    float s = 1 / (length + 1.17549435e-38f);
    return {v.x * s, v.y * s, v.z * s};
}

// Whether `m` turns space inside out (its linear part has a negative
// determinant), as the inverse of a projection that flips z does.
bool mirrors(const ky::Mat4& m)
{
    // Elements 12 to 14, the translation, play no part. A scale of (-1, 1, 1) gives -1 and counts
    // as mirrored; (-1, -1, 1) gives 1 and does not, because two mirrors make a rotation.
    const float* a = m.m;
    const float det = a[0] * (a[5] * a[10] - a[6] * a[9]) - a[1] * (a[4] * a[10] - a[6] * a[8]) +
                      a[2] * (a[4] * a[9] - a[5] * a[8]);
    return det < 0;
}

// The light volumes are symmetric about x = 0: a mirrored placement of one
// covers the same space after one more mirror, with its faces turned back
// the way its technique culls them.
ky::Mat4 unmirrored(const ky::Mat4& m)
{
    ky::Mat4 flipX;
    flipX.m[0] = -1;
    // The flip stands on the right, so it acts first, in the volume's own space, and the placement
    // follows. It negates the determinant, so this is only for matrices for which mirrors() holds;
    // any other would come out mirrored.
    return m * flipX;
}

// The comparison is exact, and w must be 1: (0, 0, 0, 0) does not count. techniqueKey and
// getTechnique both ask here, so a light's key and its technique name agree on what counts as no
// specular.
bool isNoSpecular(const ky::Vec4<float>& c)
{
    return c.x == 0 && c.y == 0 && c.z == 0 && c.w == 1;
}

// Pairs the shared parameter indices with one technique's blocks. It holds references only, so it
// must not outlive either. A technique without the block in question is skipped silently, which
// lets callers write parameters without checking first.
struct Writer {
    RasRenLightingShared& shared;
    RasRenTechnique& technique;

    void float4(P::Parameter p, float x, float y, float z, float w)
    {
        const float v[4] = {x, y, z, w};
        if (ras::HalParameterBlock* block = technique.getParameterBlock())
            block->setFloat4(shared.parameterIndex(p), v);
    }
    void float4(P::Parameter p, const ky::Vec4<float>& c) { float4(p, c.x, c.y, c.z, c.w); }
    void matrix(P::Parameter p, const ky::Mat4& m)
    {
        if (ras::HalParameterBlock* block = technique.getParameterBlock())
            block->setMatrix4(shared.parameterIndex(p), m.m);
    }
    void texture(P::Parameter p, Texture* t)
    {
        if (ras::HalTextureBlock* block = technique.getTextureBlock())
            block->setTexture(shared.parameterIndex(p), t);
    }
};

// The viewport's entry for `scene`, or null.
RasRenSceneInfo* findEntry(const RasRenSceneViewport& viewport, const RasRenScene* scene)
{
    // The result points into the viewport's own list, so it holds only while that list is
    // unchanged. If a scene were listed twice, the first entry would win.
    for (const RasRenSceneInfo& entry : viewport.getScenes())
        if (entry.scene.get() == scene)
            return const_cast<RasRenSceneInfo*>(&entry);
    return nullptr;
}

}  // namespace

// Draws one light with the technique `name`: binds the G-buffer, writes the light's parameters in
// view space, then covers the light's proxy volume or, failing that, the whole target. The caller
// sets the stencil state and, for a shadowed light, updates the map beforehand.
void RasRenLightingEnvironment::drawLight(const LightRecord& r, RasRenEffect& effect, const char* name)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::drawLight");
    probe::ScopedZone scope(zone);
    // Selecting comes before getCurrentTechnique, which otherwise would return whatever was
    // selected last. The test is the last of the four, so no technique is changed when something
    // else is lacking.
    if (!renderer || !currentViewport || !name || !effect.selectTechnique(name))
        return;
    RasRenTechnique* technique = effect.getCurrentTechnique();
    renderer->getProfiler().addCounter("drawLight", 1);
    RasRenSceneInfo* entry = findEntry(*currentViewport, scene);
    auto* chain = static_cast<RasRenRenderChain*>(currentViewport->getRenderChain());
    if (!entry || !chain || !technique)
        return;
    RasRenLightingShared& shared = renderer->getLighting();
    shared.bindGBuffer(*technique, *currentViewport);
    applyLight(effect, r, shared.sceneViewMatrix, shared.inverseSceneViewMatrix);
    // The shaders rebuild view-space positions from the G-buffer's depth.
    ras::HalParameterBlock* block = technique->getParameterBlock();
    if (block)
        block->setMatrix4(currentViewport->parameterIndex(RasRenSceneViewport::ProjTransform),
                          currentViewport->projectionMatrix().m);
    // The parameters are already in the technique by now, so both ways of drawing use the same
    // values and differ only in the pixels they cover.
    if (drawProxy(r.volumeProxy.get(), effect, *technique, *entry, name))
        return;
    // Directional lights, and lights without a proxy: the whole target.
    chain->drawQuad(*technique, nullptr, nullptr, PassRect{});
}

bool RasRenLightingEnvironment::drawProxy(ren::MeshInstance* proxy, RasRenEffect& effect, RasRenTechnique& technique,
                                          RasRenSceneInfo& entry, const char* name)
{
    // The cast of a null proxy is null too, so a light without a volume and one whose volume has
    // another type both return false, and drawLight falls back to the quad.
    auto* instance = dynamic_cast<RasRenMeshInstance*>(proxy);
    if (!instance || instance->drawCalls.empty() || !currentViewport)
        return false;
    // The volume shaders place the proxy's mesh unless PosAndScale asks for
    // the whole target, as drawQuad's does.
    const float none[4] = {0, 0, 0, 0};
    if (ras::HalParameterBlock* block = technique.getParameterBlock())
        block->setFloat4(posAndScaleIndex, none);
    // A copy, so that the proxy's own draw call keeps its effect and transforms. Only the first
    // draw call is used; a proxy is expected to be a single mesh.
    RasRenDrawCall scratch = instance->drawCalls[0];
    scratch.effect = &effect;
    // Declared outside the branch because scratch.transforms may point at it until the draw below
    // is done. The matrix, the copy and the list all live on this stack frame, so none of their
    // addresses may be kept beyond the call.
    ky::Mat4 placement;
    if (scratch.transformCount > 0 && mirrors(scratch.transforms[0])) {
        placement = unmirrored(scratch.transforms[0]);
        scratch.transforms = &placement;
        scratch.transformCount = 1;
    }
    RasRenDrawCall* const list[1] = {&scratch};
    currentViewport->renderMeshesWithFilter(entry, list, list + 1, name, {});
    return true;
}

// Runs the pass in a fixed order: sort the lights into single and instanced ones, draw each
// enabled layer between its binder's beginLayer and endLayer, draw the fogs, then put back the
// default stencil and rasterizer states. A viewport that does not hold this scene gets nothing.
void RasRenLightingEnvironment::applyLighting()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::applyLighting");
    probe::ScopedZone scope(zone);
    if (!currentViewport || !scene || !renderer || !findEntry(*currentViewport, scene))
        return;
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    // Held by a reference for the whole pass, since it is set again after each layer that draws
    // and once more at the end.
    auto defaultStencil = ky::Ref<ras::HalStencilState>(
        static_cast<ras::HalStencilState*>(rasterizer.getDefaultState(3).get()));
    RasRenSceneInfo* entry = findEntry(*currentViewport, scene);
    // The entry's transform is folded in, so positions in the scene's own space go straight to
    // clip space. The frustum goes the opposite way on the next line, through the inverse
    // transform, so that lights can be culled without being moved.
    const ky::Mat4 viewProjection = currentViewport->viewProjectionMatrix() * entry->transform;
    // Must come before the layer loop, which reads the individualLights and the collection
    // instances filled here.
    prepareLightCollections(currentViewport->getFrustum().transformed(entry->inverseTransform));
    RasRenLightingShared& shared = renderer->getLighting();
    for (LayerEntry& layer : layers) {
        if (!layer.enabled)
            continue;
        RasRenEffect* effect = layer.binder ? layer.binder->beginLayer() : nullptr;
        if (!effect)
            effect = defaultEffect.get();
        if (effect) {
            // An environment without a stencil id of its own lights untested.
            rasterizer.setStencilState(testState ? testState.get() : defaultStencil.get());
            for (int32_t index : layer.individualLights) {
                const LightRecord& r = lightRecords[size_t(index)];
                if (!r.enabled || r.shape == LightShapeNone)
                    continue;
                if (auto* map = dynamic_cast<RasRenShadowMap*>(r.shadowMap.get())) {
                    // The matrix has to be current before prepare(), and the map updated before
                    // drawLight, whose applyLight binds the map's textures.
                    if (map->isDirty())
                        map->setLightMatrix(r.shapeParameters);
                    // A map that holds what its casters would draw keeps
                    // it, and the region it was drawn for.
                    if (map->prepare()) {
                        // The feedback draws this same light with another technique into the map's
                        // feedback target, and comes before update(). The lambda refers to the
                        // loop's locals, so it must be run before this iteration ends.
                        if (map->isFeedbackEnabled() && map->getFeedbackTarget())
                            renderer->getLighting().runShadowMapFeedback(
                                [&] { drawLight(r, *effect, "ShadowMapFeedback"); }, map->getFeedbackTarget());
                        map->update();
                    }
                }
                const char* name = getTechnique(r);
                if (!name)
                    continue;
                if (layer.binder) {
                    // beginLight is handed the current technique, so it has to be selected first;
                    // drawLight selects the same name again. When beginLight refuses, the light is
                    // skipped and endLight is not called.
                    effect->selectTechnique(name);
                    if (layer.binder->beginLight(effect->getCurrentTechnique())) {
                        drawLight(r, *effect, name);
                        layer.binder->endLight();
                    }
                } else {
                    drawLight(r, *effect, name);
                }
            }
            // Collections are tested against the stencil id too: untested,
            // an instanced light would reach the pixels of other environments
            // and of geometry lit by none.
            for (auto* table : {&layer.boxCollections, &layer.pointCollections, &layer.capsuleCollections})
                for (auto& [key, collection] : *table)
                    drawCollection(layer, *collection, shared, viewProjection);
            // Restored before endLayer, so that what the binder does there is not cut by this
            // environment's stencil test.
            rasterizer.setStencilState(defaultStencil.get());
        }
        if (layer.binder)
            layer.binder->endLayer();
    }
    drawFogs(*entry);
    rasterizer.setStencilState(defaultStencil.get());
    // The volumes' culling (front or back faces) ends with the pass, as the
    // stencil test does: what draws next without a state of its own starts
    // from the default.
    ky::Ref<ras::HalStateObject> defaultRasterizer = rasterizer.getDefaultState(1);
    rasterizer.setRasterizerState(static_cast<ras::HalRasterizerState*>(defaultRasterizer.get()));
}

// Draws the enabled fogs that have a proxy mesh. They share one technique, so it is selected and
// given the G-buffer once, ahead of the loop.
void RasRenLightingEnvironment::drawFogs(RasRenSceneInfo& entry)
{
    if (fogRecords.empty() || !defaultEffect || !defaultEffect->selectTechnique("Fog"))
        return;
    RasRenTechnique* technique = defaultEffect->getCurrentTechnique();
    if (!technique)
        return;
    RasRenLightingShared& shared = renderer->getLighting();
    shared.bindGBuffer(*technique, *currentViewport);
    // The proxies' draw calls keep their effect, the light volumes' "light",
    // which is the default effect.
    for (const FogRecord& r : fogRecords) {
        auto* proxy = dynamic_cast<RasRenMeshInstance*>(r.volumeProxy.get());
        if (!r.enabled || !proxy || proxy->drawCalls.empty() || !proxy->drawCalls[0].effect)
            continue;
        // Each fog overwrites the parameters of the one before in the same technique, so writing
        // and drawing must alternate; writing them all first would leave only the last fog's
        // values.
        applyFog(*defaultEffect, r, shared.sceneViewMatrix);
        drawProxy(proxy, *proxy->drawCalls[0].effect, *technique, entry, "Fog");
    }
}

void RasRenLightingEnvironment::drawCollection(LayerEntry& layer, RasRenLightCollection& collection,
                                               RasRenLightingShared& shared, const ky::Mat4& viewProjection)
{
    // A collection whose lights all went (off, or outside the frustum) is
    // not offered to the layer: a distance field would count it as drawn
    // and resolve an empty target.
    RasRenTechnique* technique = collection.getTechnique();
    // beginLight stands last, so the binder is asked only about a collection that will be drawn.
    // Once it has accepted, the matching endLight below must be reached, so no return may be added
    // in between.
    if (collection.instances.empty() || !technique || (layer.binder && !layer.binder->beginLight(technique)))
        return;
    shared.bindGBuffer(*technique, *currentViewport);
    collection.draw(viewProjection, shared.sceneViewMatrix, currentViewport->projectionMatrix());
    if (layer.binder)
        layer.binder->endLight();
}

// Splits the lights of each enabled layer between individualLights, drawn one by one, and
// collections keyed by technique, then fills the instance buffer. The frustum must be in the
// scene's space, as the lights' shape parameters are.
void RasRenLightingEnvironment::prepareLightCollections(const ky::Frustum& frustum)
{
    static const uint32_t zone =
        probe::registerZoneName("vorl::RasRenLightingEnvironment::prepareLightCollections");
    probe::ScopedZone scope(zone);
    if (!instanceBuffer || !renderer)
        return;
    RasRenLightingShared& shared = renderer->getLighting();
    const ky::Mat4& v = shared.sceneViewMatrix;
    const ky::Mat4& i = shared.inverseSceneViewMatrix;
    // Each light of a collection covers its volume: points and capsules the
    // capsule volume, projective boxes the cube.
    ky::Ref<Mesh> sphere(shared.getCapsuleMesh());
    ky::Ref<Mesh> cube(shared.getBoxMesh());
    // The uploads below must lie between beginUpdate and endUpdate. The early return stands above
    // this line, so the pair stays balanced.
    instanceBuffer->beginUpdate();
    for (LayerEntry& layer : layers) {
        if (!layer.enabled)
            continue;
        // Taken anew for each layer and held until its collections are uploaded.
        ky::CriticalSectionLock hold(environmentLock);
        // Only the instances go; the collections stay for reuse. One that gets no light this time
        // stays empty, and drawCollection passes over it.
        for (auto* table : {&layer.boxCollections, &layer.pointCollections, &layer.capsuleCollections})
            for (auto& [key, collection] : *table)
                collection->instances.clear();
        RasRenEffect* effect = layer.binder ? layer.binder->getEffect() : nullptr;
        if (!effect)
            effect = defaultEffect.get();
        for (int32_t index : layer.lights) {
            LightRecord& r = lightRecords[size_t(index)];
            // Worked out anew on each pass, so a light whose gobo, specular or debug flag has
            // changed moves to the fitting collection without further bookkeeping.
            r.techniqueKey = techniqueKey(r);
            // A disabled light keeps its place in individualLights if it has one; applyLighting
            // tests the flag again before drawing.
            if (!r.enabled)
                continue;
            bool instanceable = r.shape == LightShapePoint || r.shape == LightShapeCapsule ||
                                r.shape == LightShapeProjectiveBox;
            if (!r.instanced || !instanceable || r.shadowMap) {
                // -1 means the light is not in the list, which keeps it from being added twice.
                // The record has room for one position, so a light may belong to one layer only.
                if (r.individualPosition == -1) {
                    r.individualPosition = int32_t(layer.individualLights.size());
                    layer.individualLights.push_back(index);
                }
                continue;
            }
            // Removes the light by moving the last one into its slot, without shifting the rest.
            // From {4, 7, 9}, taking out light 4 at position 0 gives {9, 7}, and light 9's
            // position becomes 0. The order of the list is therefore not kept.
            if (r.individualPosition != -1) {
                int32_t last = layer.individualLights.back();
                if (last != index) {
                    layer.individualLights[size_t(r.individualPosition)] = last;
                    lightRecords[size_t(last)].individualPosition = r.individualPosition;
                }
                layer.individualLights.pop_back();
                r.individualPosition = -1;
            }
            const float* p = r.shapeParameters.m;
            if (r.shape != LightShapeProjectiveBox) {
                bool outside = false;
                // The plane normals point inwards, so a centre further than p[3] behind any one
                // plane is outside. For normal (1, 0, 0), d = 0 and p[3] = 2, x = -3 is dropped
                // and x = -1 stays. Projective boxes skip this test.
                for (const ky::Plane& plane : frustum.planes)
                    outside = outside || plane.normal.x * p[0] + plane.normal.y * p[1] + plane.normal.z * p[2] +
                                                 plane.d < -p[3];
                if (outside)
                    continue;
            }
            auto& table = r.shape == LightShapePoint     ? layer.pointCollections
                          : r.shape == LightShapeCapsule ? layer.capsuleCollections
                                                         : layer.boxCollections;
            // A reference to the table's slot: a new key inserts a null one, and the assignments
            // below store the collection in the table itself.
            ky::Ref<RasRenLightCollection>& collection = table[r.techniqueKey];
            if (!collection) {
                const char* name = getTechnique(r);
                if (r.shape == LightShapePoint) {
                    collection = new RasRenPointLightCollection(*renderer, effect, instanceBuffer.get(), name, sphere);
                } else if (r.shape == LightShapeCapsule) {
                    collection =
                        new RasRenCapsuleLightCollection(*renderer, effect, instanceBuffer.get(), name, sphere);
                } else {
                    collection = new RasRenBoxLightCollection(*renderer, effect, instanceBuffer.get(), name, cube);
                    // Set once, at creation. That is enough because a box's key includes its
                    // gobo's address, so a light with another gobo lands in another collection.
                    collection->setGobo(r.gobo);
                }
            }
            std::vector<ky::Vec4<float>>& out = collection->instances;
            // The number and order of the vectors are a contract with the collection's shader. A
            // point takes two; a projective box takes ten: four for each of two matrices, then the
            // direction and the diffuse colour.
            switch (r.shape) {
            case LightShapePoint:
                out.push_back({p[0], p[1], p[2], p[3]});
                out.push_back(r.diffuse);
                break;
            case LightShapeCapsule: {
                ky::Vec3<float> axis = normalised({p[4], p[5], p[6]});
                out.push_back({p[0], p[1], p[2], p[3]});
                out.push_back({axis.x, axis.y, axis.z, p[7]});
                break;
            }
            default: {
                // Column by column, as the shader rebuilds the matrices.
                const ky::Mat4 toLight = r.shapeParameters * i;
                // The same correction drawProxy makes for a box drawn singly, so that the faces
                // wind the same way in both paths.
                const ky::Mat4 volumeToView =
                    v * (mirrors(r.volumeTransform) ? unmirrored(r.volumeTransform) : r.volumeTransform);
                for (const ky::Mat4* m : {&toLight, &volumeToView})
                    for (int c = 0; c < 4; ++c)
                        out.push_back({m->m[4 * c], m->m[4 * c + 1], m->m[4 * c + 2], m->m[4 * c + 3]});
                // Elements 2, 6 and 10 are the third row of the matrix into light space: the
                // direction in which depth along the light grows.
                ky::Vec3<float> d = v.transformDir({p[2], p[6], p[10]});
                out.push_back({d.x, d.y, d.z, 0});
                out.push_back(r.diffuse);
                break;
            }
            }
        }
        for (auto* table : {&layer.boxCollections, &layer.pointCollections, &layer.capsuleCollections})
            for (auto& [key, collection] : *table)
                collection->upload();
    }
    instanceBuffer->endUpdate();
}

// Writes the ambient term into the effect's current technique, from either the view-space pair or
// the drawn pair of direction and centre. Without a lookup of its own the environment binds the
// shared default, so the slot is filled in both cases.
void RasRenLightingEnvironment::applyAmbient(RasRenEffect& effect, bool viewSpace)
{
    RasRenTechnique* technique = effect.getCurrentTechnique();
    if (!technique || !renderer)
        return;
    Writer w{renderer->getLighting(), *technique};
    const ky::Vec3<float>& d = viewSpace ? viewAmbientDirection : drawnAmbientDirection;
    const ky::Vec3<float>& c = viewSpace ? viewAmbientCentre : drawnAmbientCentre;
    w.float4(P::LightAmbientDir, d.x, d.y, d.z, 1.0f);
    w.float4(P::LightAmbientCenter, c.x, c.y, c.z, 1.0f);
    w.texture(P::LightAmbientLookup,
              drawnAmbientLookup ? drawnAmbientLookup.get() : w.shared.getDefaultAmbientLookup());
}

// `v` takes the scene's space to the space the shader lights in, and `i` must be its inverse.
// drawLight passes the view matrices; applyTransparent passes identity for both, which leaves the
// values in the scene's space. The technique must already be selected.
void RasRenLightingEnvironment::applyLight(RasRenEffect& effect, const LightRecord& r, const ky::Mat4& v,
                                           const ky::Mat4& i)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::applyLight");
    probe::ScopedZone scope(zone);
    RasRenTechnique* technique = effect.getCurrentTechnique();
    if (!technique || !renderer)
        return;
    RasRenLightingShared& shared = renderer->getLighting();
    Writer w{shared, *technique};
    const float* p = r.shapeParameters.m;
    switch (r.shape) {
    case LightShapeDirectional: {
        // Normalised after the transform, since a matrix with scale would change the length.
        ky::Vec3<float> n = normalised(v.transformDir({p[0], p[1], p[2]}));
        w.float4(P::LightDir, n.x, n.y, n.z, 1.0f);
        break;
    }
    case LightShapePoint:
    case LightShapeCapsule: {
        ky::Vec3<float> c = v.transformPoint({p[0], p[1], p[2]});
        // The centre is transformed but the radius p[3] goes through as it is, so `v` is expected
        // not to scale.
        w.float4(P::LightCenterRadius, c.x, c.y, c.z, p[3]);
        if (r.shape == LightShapeCapsule) {
            ky::Vec3<float> axis = v.transformDir({p[4], p[5], p[6]});
            w.float4(P::LightSweepAxis, axis.x, axis.y, axis.z, p[7]);
        } else {
            // Written out as zero because applyTransparent can send a point through a technique
            // that carried a capsule earlier, whose axis would otherwise remain.
            w.float4(P::LightSweepAxis, 0, 0, 0, 0);
        }
        break;
    }
    case LightShapeBox:
    case LightShapeProjectiveBox: {
        // View space to light space: I first, then the world-to-light matrix.
        w.matrix(P::LightTransform, r.shapeParameters * i);
        ky::Vec3<float> n = normalised(v.transformDir({p[2], p[6], p[10]}));
        w.float4(P::LightDir, n.x, n.y, n.z, 1.0f);
        break;
    }
    default:
        // Thrown here, the error would abandon the viewport's frame.
        if (!loggedBadShape) {
            // getTechnique shares this flag, so whichever of the two meets a bad shape first logs
            // it and the other stays quiet.
            loggedBadShape = true;
            KY_LOG(Error) << "Light shape not implemented";
        }
        shared.applyNoLight(*technique);
        return;
    }
    const ky::Vec4<float> none{0, 0, 0, 0};
    // A disabled light goes black, but its shape parameters are still written.
    w.float4(P::LightDiffuse, r.enabled ? r.diffuse : none);
    w.float4(P::LightSpecularColor, r.enabled ? r.specular : none);
    w.texture(P::LightGobo, r.gobo ? r.gobo.get() : shared.getDefaultGobo());
    if (auto* map = dynamic_cast<RasRenShadowMap*>(r.shadowMap.get())) {
        map->bindShadowTextures(effect);
    } else {
        // Without a shadow map the shared defaults are bound, so that the technique does not go on
        // reading the map of the light before it.
        w.texture(P::LightShadowRegion, shared.getDefaultShadowRegion());
        w.texture(P::LightShadow, shared.getDefaultShadowTexture());
    }
}

// Expects the fog technique, or a transparent effect's own, to be selected already. A disabled fog
// gets a zero colour; the centre moves with `v`, the radius does not.
void RasRenLightingEnvironment::applyFog(RasRenEffect& effect, const FogRecord& r, const ky::Mat4& v)
{
    RasRenTechnique* technique = effect.getCurrentTechnique();
    if (!technique || !renderer)
        return;
    Writer w{renderer->getLighting(), *technique};
    w.float4(P::LightFogColor, r.enabled ? r.color : ky::Vec4<float>{0, 0, 0, 0});
    w.float4(P::LightFogDensity, r.density, 0, 0, 0);
    ky::Vec3<float> c = v.transformPoint(r.center);
    w.float4(P::LightFogCenterRadius, c.x, c.y, c.z, r.radius);
}

void RasRenLightingEnvironment::applyTransparent(RasRenEffect* effect)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::applyTransparent");
    probe::ScopedZone scope(zone);
    if (!effect || !effect->lit || lightRecords.empty() || !renderer)
        return;
    RasRenTechnique* technique = effect->getCurrentTechnique();
    if (!technique)
        return;
    RasRenLightingShared& shared = renderer->getLighting();
    if (currentViewport)
        shared.bindGBuffer(*technique, *currentViewport);
    applyAmbient(*effect, false);
    const ky::Mat4 identity;
    // A primary light not yet given a shape lights nothing, like a disabled one.
    if (primaryLight >= 0 && size_t(primaryLight) < lightRecords.size() &&
        lightRecords[size_t(primaryLight)].enabled && lightRecords[size_t(primaryLight)].shape != LightShapeNone)
        applyLight(*effect, lightRecords[size_t(primaryLight)], identity, identity);
    else
        shared.applyNoLight(*technique);
    if (primaryFog >= 0 && size_t(primaryFog) < fogRecords.size() && fogRecords[size_t(primaryFog)].enabled)
        applyFog(*effect, fogRecords[size_t(primaryFog)], identity);
    else
        shared.applyNoFog(*technique);
    // Comes last, so that what a binder writes stands over the values above. Layers are not tested
    // for being enabled here.
    for (LayerEntry& e : layers)
        if (e.binder)
            e.binder->applyTransparent(technique);
}

// Lights with equal keys share one collection and so one technique. What getTechnique reads must
// therefore be folded in here: a field added there and not here would draw some lights with
// another light's technique.
uint64_t RasRenLightingEnvironment::techniqueKey(const LightRecord& r)
{
    uint64_t x = uint64_t(int64_t(r.shape));
    if (r.shape == LightShapeBox || r.shape == LightShapeProjectiveBox) {
        const void* shadow = r.shadowMap.get();
        const void* gobo = r.gobo.get();
        // Hashes the pointer, not what it points to: two lights using the same gobo object match,
        // while two equal copies do not. Null is folded in as well, so having none is a value of
        // its own.
        x = ky::hashFold(x, ky::fnv1a64(&shadow, sizeof shadow));
        x = ky::hashFold(x, ky::fnv1a64(&gobo, sizeof gobo));
    }
    uint8_t debug = r.debug ? 1 : 0;
    uint8_t noSpecular = isNoSpecular(r.specular) ? 1 : 0;
    x = ky::hashFold(x, ky::fnv1a64(&debug, 1));
    x = ky::hashFold(x, ky::fnv1a64(&noSpecular, 1));
    return x;
}

const char* RasRenLightingEnvironment::getTechnique(const LightRecord& r)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::getTechnique");
    probe::ScopedZone scope(zone);
    bool fast = isNoSpecular(r.specular);
    switch (r.shape) {
    case LightShapeDirectional:
        return "Directional";
    case LightShapePoint:
        // Debug wins over fast: a point light with debug set and specular (0, 0, 0, 1) is
        // "Point_Debug".
        return r.debug ? "Point_Debug" : fast ? "Point_Fast" : "Point";
    case LightShapeBox:
    case LightShapeProjectiveBox:
        if (r.debug)
            return "Box_Debug";
        // The tests narrow down to "Box", which takes the remaining cases. A gobo without shadow
        // gives "Box_Gobo_Fast" for specular (0, 0, 0, 1) but "Box" for (1, 1, 1, 1); a shadow
        // without gobo gives "Box" either way. For whatever is absent, applyLight binds the
        // defaults.
        if (!r.shadowMap && r.gobo && fast)
            return "Box_Gobo_Fast";
        if (!r.shadowMap && !r.gobo)
            return "Box_NoShadow";
        if (r.shadowMap && r.gobo && fast)
            return "Box_Gobo_Shadow_Fast";
        return "Box";
    case LightShapeCapsule:
        return r.debug ? "Capsule_Debug" : "Capsule";
    default:
        if (!loggedBadShape) {
            loggedBadShape = true;
            KY_LOG(Error) << "Light shape not supported yet";
        }
        // applyLighting skips a light without a name. prepareLightCollections asks only for
        // points, capsules and projective boxes, so it does not get here.
        return nullptr;
    }
}

}  // namespace vorl
