/*
 * Implements the renderer's interfaces without drawing anything, so that code written against them
 * runs unchanged. The renderer hands out scenes, render chains, viewports and particle systems,
 * and a scene hands out its instances and lighting environments; these create calls return a new
 * counted object, not null. Setters mostly discard their arguments. What is kept is the render
 * chain's size and the links that lead from an environment through its scene to the renderer,
 * whose texture factory supplies the textures. Those links are borrowed, so the renderer must
 * outlive its scenes, and a scene its environments, for as long as they are used.
 */
#include "vorl/render/NullRenderer.h"

#include <cstring>

#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/TextureFormat.h"

namespace vorl::ren {

namespace {

// The scene that creates an instance keeps no list of them, so removeFromScene has nothing to undo
// and the object's life depends on its references alone.
class NullMeshInstance : public MeshInstance {
public:
    void setTransform(const ky::Mat4&) override {}
    void setDrawOrder(int32_t) override {}
    void removeFromScene() override {}
    void setRenderMode(int32_t) override {}
    void setSortLayer(int32_t) override {}
    void setTransforms(const ky::Mat4*, int32_t) override {}
    void setInstanceTransforms(const ky::Mat4*, int32_t, int32_t) override {}
    void setMaterialByName(ky::StringRange, const Material&) override {}
    void setMaterial(int32_t, const Material&) override {}
    void setLODGroup(LODGroup*, int32_t, int32_t) override {}
    void setDepthSort(bool, float) override {}
};

// Neither the text range nor the font is stored, so the instance does not depend on them after a
// call.
class NullTextInstance : public TextInstance {
public:
    void setTransform(const ky::Mat4&) override {}
    void setDrawOrder(int32_t) override {}
    void removeFromScene() override {}
    void setBatchKey(int32_t) override {}
    void setOrigin(const ky::Vec3<float>&) override {}
    void setAdvanceAxis(const ky::Vec3<float>&) override {}
    void setUpAxis(const ky::Vec3<float>&) override {}
    void setText(ky::StringRange) override {}
    void setFont(Font*) override {}
    void setColor(const ky::Vec4<float>&) override {}
};

// The texture is not referenced: setting it here does not keep it alive.
class NullUIQuadInstance : public UIQuadInstance {
public:
    void setTransform(const ky::Mat4&) override {}
    void setDrawOrder(int32_t) override {}
    void removeFromScene() override {}
    void setBatchKey(int32_t) override {}
    void setCorners(const QuadCorner[4]) override {}
    void setTexture(Texture*) override {}
};

class NullBatchedMeshGroup : public BatchedMeshGroup {
public:
    void setTransform(const ky::Mat4&) override {}
    void setDrawOrder(int32_t) override {}
    void removeFromScene() override {}
    void setRenderMode(int32_t) override {}
    void setMaterial(const Material&) override {}
    // Each instance gets the same id, 0, so ids from this group cannot serve as unique keys.
    // removeInstance ignores the id it is given.
    int64_t addInstance(const ky::Mat4&) override { return 0; }
    void removeInstance(int64_t) override {}
    void clearInstances() override {}
};

class NullLODGroup : public LODGroup {
public:
    void setThresholds(const std::vector<float>&) override {}
    void setCullThreshold(float) override {}
    void setCullingEnabled(bool) override {}
    void setReference(MeshInstance*, const ky::Vec3<float>&) override {}
    void removeFromScene() override {}
    // `culled` is an output that the caller reads afterwards, so it has to be written even here.
    // The answer is level 0 and not culled whatever thresholds were set, which agrees with
    // isCulled.
    int32_t selectLevel(const LodViewParams&, bool& culled) override
    {
        culled = false;
        return 0;
    }
    bool isCulled(const LodViewParams&) override { return false; }
};

class NullOccluder : public Occluder {
public:
    void setSphere(float, float, float, float) override {}
    void removeFromScene() override {}
};

// Holds the texture factory directly and not the scene or environment it came from, so only the
// factory has to outlive it.
class NullShadowMap : public ShadowMap {
public:
    explicit NullShadowMap(TextureFactory* factory) : factory(factory) {}
    // A new depth texture on every call, owned by the caller.
    ky::Ref<Texture> getTexture() override
    {
        return factory->createTexture2D(TF_Shadow16, width, height, 1, kTextureUsageContent, false,
                                        kMemoryCategoryDefault);
    }
    void setFeedback(bool) override {}

private:
    TextureFactory* factory;  // borrowed
    int32_t width = 0;
    int32_t height = 0;
};

// The using-declaration keeps the two-argument setTransform visible, which the three-argument
// override would otherwise hide. That inherited form still computes the inverse matrix and
// forwards it to the override, which drops both matrices.
class NullLightInstance : public LightInstance {
public:
    using LightInstance::setTransform;
    // Does not touch the reference count. In dropLight the light is let go by the assignment of
    // null that follows this call.
    void releaseLight() override {}
    void setEnabled(bool) override {}
    void setDiffuse(const ky::Vec4<float>&) override {}
    void setSpecular(const ky::Vec4<float>&) override {}
    void setDirection(float, float, float) override {}
    void setPosition(float, float, float) override {}
    void setTransform(const ky::Mat4&, const ky::Mat4&, int32_t) override {}
    void setSweep(float, float, float) override {}
    void setRadius(float) override {}
    void setShadowMap(ShadowMap*) override {}
    void setGobo(Texture*) override {}
    void setInstanced(bool) override {}
    void setLayer(LightLayer*) override {}
    void setDebug(bool) override {}
};

// setLayerValue, setFlag and setSoftness are not overridden because the inherited versions already
// do nothing.
class NullLightDistanceField : public LightDistanceField {
public:
    void releaseLayer() override {}
    void setEnabled(bool) override {}
    void setSortKey(float) override {}
    void setResolution(float, bool) override {}
    void setPrecision(int32_t) override {}
    void setRange(float, float) override {}
    void setResolve(bool) override {}
    void setMaterial(Material) override {}
    void invalidate() override {}
    // The field is itself a LightLayer, so it stands in as its own resolver and callers get a
    // usable layer. The pointer adds no reference and is good only as long as the field lives.
    LightLayer* getResolver() override { return this; }
};

// The environment does not remember its fogs, not even the primary one, so releaseFog has nothing
// to detach.
class NullFogInstance : public FogInstance {
public:
    void releaseFog() override {}
    void setEnabled(bool) override {}
    void setDensity(float) override {}
    void setColor(const ky::Vec4<float>&) override {}
    void setCenter(float, float, float) override {}
    void setRadius(float) override {}
};

class NullScene;

// Only createAmbientLookup and createShadowMap go through the scene, to reach the renderer's
// texture factory. Both need the scene and its renderer to be alive; the other methods do not use
// them.
class NullLightingEnvironment : public LightingEnvironment {
public:
    explicit NullLightingEnvironment(Scene* scene) : scene(scene) {}
    // The colours are not read, but the caller still gets a texture from the factory, 2 by 2 in
    // size, that it can pass on like any other.
    ky::Ref<Texture> createAmbientLookup(const ky::Vec4<float>[4]) override
    {
        return scene->getRenderer()->getTextureFactory()->createTexture2D(TF_A8R8G8B8, 2, 2, 1, kTextureUsageContent,
                                                                           false, kMemoryCategoryDefault);
    }
    void setAmbient(const ky::Vec3<float>&, const ky::Vec3<float>&, Texture*) override {}
    ky::Ref<ShadowMap> createShadowMap(int32_t, int32_t, int32_t) override
    {
        return ky::Ref<ShadowMap>(new NullShadowMap(scene->getRenderer()->getTextureFactory()));
    }
    ky::Ref<LightDistanceField> createDistanceField(ky::StringRange) override
    {
        return ky::Ref<LightDistanceField>(new NullLightDistanceField);
    }
    ky::Ref<LightInstance> createLight() override { return ky::Ref<LightInstance>(new NullLightInstance); }
    ky::Ref<FogInstance> createFog() override { return ky::Ref<FogInstance>(new NullFogInstance); }
    void setPrimaryLight(LightInstance*) override {}
    void setPrimaryFog(FogInstance*) override {}

private:
    Scene* scene;  // borrowed
};

// Keeps no record of what it creates. Each object belongs to whoever holds the returned reference,
// and destroying the scene does not destroy its instances.
class NullScene : public Scene {
public:
    explicit NullScene(Renderer* renderer) : renderer(renderer) {}
    Renderer* getRenderer() override { return renderer; }
    ky::Ref<LightingEnvironment> createLightingEnvironment() override
    {
        // Passes a plain pointer, so an environment does not keep its scene alive.
        return ky::Ref<LightingEnvironment>(new NullLightingEnvironment(this));
    }
    // None of the arguments is read: the mesh, the environment and the matrices gain no reference
    // and may be null here.
    ky::Ref<MeshInstance> createMeshInstance(Mesh*, LightingEnvironment*, const ky::Mat4*, int32_t) override
    {
        return ky::Ref<MeshInstance>(new NullMeshInstance);
    }
    ky::Ref<BatchedMeshGroup> createBatchedMeshGroup(Mesh*, LightingEnvironment*, const ky::Mat4*, int32_t) override
    {
        return ky::Ref<BatchedMeshGroup>(new NullBatchedMeshGroup);
    }
    ky::Ref<TextInstance> createTextInstance(const ky::Vec3<float>&, const ky::Vec3<float>&, const ky::Vec3<float>&,
                                             ky::StringRange, Font*, const ky::Vec4<float>&, const ky::Mat4*,
                                             int32_t) override
    {
        return ky::Ref<TextInstance>(new NullTextInstance);
    }
    ky::Ref<UIQuadInstance> createUIQuadInstance(const QuadCorner&, const QuadCorner&, const QuadCorner&,
                                                 const QuadCorner&, Texture*, const ky::Mat4*, int32_t) override
    {
        return ky::Ref<UIQuadInstance>(new NullUIQuadInstance);
    }
    ky::Ref<LODGroup> createLODGroup() override { return ky::Ref<LODGroup>(new NullLODGroup); }
    ky::Ref<Occluder> createOccluder() override { return ky::Ref<Occluder>(new NullOccluder); }
    void setTime(double) override {}

private:
    Renderer* renderer;  // borrowed
};

// Scenes, render chain and textures given to the viewport are not referenced, so their owners must
// keep them alive by other means.
class NullSceneViewport : public SceneViewport {
public:
    void setRect(int32_t, int32_t, int32_t, int32_t) override {}
    void setRenderChain(RenderChain*) override {}
    void setColor(const ky::Vec4<float>&) override {}
    void setSkybox(Texture*, const ky::Vec4<float>&, const ky::Vec4<float>&) override {}
    void setScene(Scene*) override {}
    void setView(const ky::Mat4&) override {}
    void setScenes(const std::vector<SceneSpec>&) override {}
    void setFrustum(const ky::Frustum&) override {}
    void setProjection(const ky::Mat4&) override {}
    void setDebugView(int32_t) override {}
    void toggleVirtualTextureDebugView() override {}
    // Reports false on each call; the result does not alternate, because no overlay state is kept.
    bool toggleVirtualTextureOverlay() override { return false; }
    void flushVirtualTextures() override {}
    void setNormalFittingTexture(Texture*) override {}
};

class NullParticleGroup : public ParticleGroup {
public:
    // Goes together with allocate: the group never claims to be drawable and never has storage for
    // particles.
    bool isDrawable() override { return false; }
    // Null for any size, including 0, so a caller must test the result before writing particles
    // through it.
    void* allocate(uint64_t) override { return nullptr; }
    void setBounds(float, float, float, float) override {}
    void setOrientation(const ky::Mat3&) override {}
    void setFlipbook(float, float) override {}
    void setMesh(Mesh*) override {}
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
};

// A created group is not recorded, so computeBounds, preCommit and commit have nothing to walk,
// and the group lives only through the caller's reference.
class NullParticleGroupCollection : public ParticleGroupCollection {
public:
    ky::Ref<ParticleGroup> createGroup(uint64_t, Material, ky::StringRange, int32_t, float) override
    {
        return ky::Ref<ParticleGroup>(new NullParticleGroup);
    }
    void computeBounds() override {}
    void preCommit() override {}
    void commit(const ky::Vec3<float>&, const ky::Frustum&) override {}
    void setPassFlag(bool) override {}
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
};

class NullParticleSystem : public ParticleSystem {
public:
    ky::Ref<ParticleGroupCollection> createGroupCollection(bool) override
    {
        return ky::Ref<ParticleGroupCollection>(new NullParticleGroupCollection);
    }
    void setLightingEnvironment(LightingEnvironment*) override {}
    void endFrame() override {}
    void setParameter(ky::StringRange, const ky::Vec4<float>&) override {}
    // Each material gets the same class without being looked at.
    int32_t classifyMaterial(Material) override { return 3; }
};

// Owns its scene through a counted reference, unlike the environment, which only borrows one.
// getScene lends a plain pointer that lasts as long as some reference to the scene does.
class NullVirtualTexture : public VirtualTexture {
public:
    explicit NullVirtualTexture(ky::Ref<Scene> scene) : scene(std::move(scene)) {}
    void setPageMapper(VTPageMapper*) override {}
    // Hands the material back unchanged, so the caller can go on with the result as if it had been
    // prepared.
    Material prepareMaterial(Material material) override { return material; }
    void addDirtyRegions(const ky::Vec4<float>*, const ky::Vec4<float>*) override {}
    Scene* getScene() override { return scene.get(); }

private:
    ky::Ref<Scene> scene;
};

}  // namespace

// Each virtual texture gets a scene of its own, made here. The texture takes the first reference
// to it, so the scene goes away with the texture unless someone else has taken another. The three
// size arguments have no effect.
ky::Ref<VirtualTexture> NullVirtualTextureEngine::createVirtualTexture(int32_t, int32_t, int32_t)
{
    return ky::Ref<VirtualTexture>(new NullVirtualTexture(ky::Ref<Scene>(new NullScene(renderer))));
}

// The first argument is ignored. The other two are stored unchecked, zero and negative values
// included; readPixels deals with those.
void NullRenderChain::setSize(int32_t, int32_t width, int32_t height)
{
    w = width;
    h = height;
}

// Fills the buffer with one fixed colour and returns the number of pixels written. The caller must
// provide room for width times height values of the last setSize: 640 by 480 needs 307200. With a
// width or height of zero or less it returns 0 and does not touch the buffer.
int32_t NullRenderChain::readPixels(uint32_t* pixels)
{
    int32_t count = w > 0 && h > 0 ? w * h : 0;
    // Held as bytes and copied with memcpy, so the order in memory is that of the array whatever
    // the machine's byte order.
    const uint8_t red[4] = {0xFF, 0x00, 0x00, 0xFF};
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(pixels + i, red, 4);
    return count;
}

// The virtual texture engine receives this renderer while it is still being constructed, so its
// constructor may keep the reference but must not call back through it.
NullRenderer::NullRenderer() : virtualTextures(*this) {}

NullRenderer::~NullRenderer() = default;

ky::Ref<Scene> NullRenderer::createScene()
{
    return ky::Ref<Scene>(new NullScene(this));
}

// The two texture references are passed by value and end with the call, since the new chain takes
// neither.
ky::Ref<RenderChain> NullRenderer::createRenderChain(float, bool, ky::Ref<Texture>, ky::Ref<Texture>)
{
    return ky::Ref<RenderChain>(new NullRenderChain);
}

// The rectangle and scene are dropped, as the viewport's own setters would do.
ky::Ref<SceneViewport> NullRenderer::createSceneViewport(int32_t, int32_t, int32_t, int32_t, Scene*)
{
    return ky::Ref<SceneViewport>(new NullSceneViewport);
}

// The system is tied to neither the scene nor the environment, so it may outlive both.
ky::Ref<ParticleSystem> NullRenderer::createParticleSystem(Scene*, LightingEnvironment*)
{
    return ky::Ref<ParticleSystem>(new NullParticleSystem);
}

}  // namespace vorl::ren
