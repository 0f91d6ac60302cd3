// vorl::RasRenLightingEnvironment: the lights, fogs and light layers of one
// scene, as records the lighting pass reads. Game code changes light and fog
// instances; the scene's beginFrame copies what changed into the records
// (beginFrame here), so a viewport's lighting pass never reads data a game
// thread is writing. Records are only added, moved and removed in beginFrame,
// setPrimaryLight and setPrimaryFog.
//
// Records: a light's or fog's record index is its slot; a removal moves the
// last record into the freed slot (removals run highest index first, each
// index once however often it was released). Layers: entry 0 of a new
// environment is the default layer (no binder), where lights without a layer
// of their own live; other layers stand for a vorl::RasRenLightLayerBinder.
// A released layer's lights move to the default layer.
//
// Stencil: the environment's id (1 to 255, vorl::RasRenLightingShared) is
// stamped by its opaque geometry and tested by its lights, so the lights of
// one environment never reach another's pixels. Id 0 (all ids in use) has no
// stencil states: its geometry stamps nothing.
//
// Lock order: scene, then environment. The one operation that would reach
// the scene from under the environment's lock, the fog volume made by
// setPrimaryFog, makes it after the lock is released.
//
// Threads: creation, release and the setters on any thread that owns the
// scene; beginFrame and the viewport operations on the frame's thread.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/geometry/Frustum.h"
#include "vorl/render/LightingEnvironment.h"
#include "render/lighting/RasRenLightCollection.h"
#include "vorl/render/Scene.h"

namespace vorl {

class RasRen;
class RasRenEffect;
class RasRenFogInstance;
class RasRenLightingEnvironment;
class RasRenLightingShared;
class RasRenLightInstance;
class RasRenPagedBuffer;
class RasRenScene;
class RasRenSceneViewport;
class RasRenShadowMap;
class RasRenTechnique;
struct RasRenSceneInfo;
namespace ras {
class HalStencilState;
}
namespace ren {
class SceneViewport;
}

enum LightShape : int32_t {
    LightShapeNone = 0,  // never drawn
    LightShapeDirectional = 1,
    LightShapePoint = 2,
    LightShapeBox = 3,
    LightShapeProjectiveBox = 4,
    LightShapeCapsule = 5,
};

// The environment-side agent of a light layer other than the default one.
// Subclasses (the light distance fields) give getLayer and the per-viewport
// steps; releaseLayer, setEnabled and setSortKey do nothing once detached.
// The layer's removal is releaseLayer, so as not to hide the reference
// count's release.
class RasRenLightLayerBinder : public ky::Counted {
public:
    explicit RasRenLightLayerBinder(RasRenLightingEnvironment* environment) : environment(environment) {}

    virtual ren::LightLayer* getLayer() = 0;
    virtual void detach() { environment = nullptr; }
    virtual void setIndex(int32_t i) { index = i; }
    virtual float defaultSortKey() { return 0.0f; }
    virtual void beginViewport(RasRenSceneViewport*) {}
    virtual void endViewport() {}
    // Null: the environment's default light effect.
    virtual RasRenEffect* beginLayer() { return nullptr; }
    virtual RasRenEffect* getEffect() { return nullptr; }
    virtual void endLayer() {}
    // False skips the light.
    virtual bool beginLight(RasRenTechnique*) { return true; }
    virtual void endLight() {}
    virtual void applyTransparent(RasRenTechnique*) {}
    // Removes the layer from its environment.
    virtual void releaseLayer();
    virtual void setEnabled(bool enabled);
    virtual void setSortKey(float key);

    RasRenLightingEnvironment* getEnvironment() const { return environment; }
    int32_t getIndex() const { return index; }

protected:
    ~RasRenLightLayerBinder() override;

    RasRenLightingEnvironment* environment;
    int32_t index = -1;
};

class RasRenLightingEnvironment : public ren::LightingEnvironment {
public:
    struct LightRecord {
        ky::Ref<RasRenLightInstance> light;
        int32_t shape = LightShapeNone;
        ky::Vec4<float> diffuse{0, 0, 0, 1};
        ky::Vec4<float> specular{0, 0, 0, 1};
        ky::Mat4 shapeParameters;  // see vorl::RasRenLightInstance
        ky::Mat4 volumeTransform;
        ky::Ref<ren::ShadowMap> shadowMap;
        ky::Ref<Texture> gobo;
        ky::Ref<ren::MeshInstance> volumeProxy;
        int32_t layer = 0;
        int32_t layerPosition = 0;
        int32_t individualPosition = -1;
        bool enabled = true;
        bool debug = false;
        bool instanced = true;
        uint64_t techniqueKey = 0;
    };
    struct FogRecord {
        ky::Ref<RasRenFogInstance> fog;
        ky::Vec4<float> color{0, 0, 0, 1};
        ky::Vec3<float> center;
        float radius = 0;
        float density = 0;
        ky::Ref<ren::MeshInstance> volumeProxy;
        bool enabled = true;
    };
    struct LayerEntry {
        ky::Ref<RasRenLightLayerBinder> binder;  // null for the default layer
        std::vector<int32_t> lights;             // record indices
        std::vector<int32_t> individualLights;   // drawn one by one
        // Instanced lights by technique key; kept from viewport to viewport.
        std::unordered_map<uint64_t, ky::Ref<RasRenLightCollection>> boxCollections;
        std::unordered_map<uint64_t, ky::Ref<RasRenLightCollection>> pointCollections;
        std::unordered_map<uint64_t, ky::Ref<RasRenLightCollection>> capsuleCollections;
        float sortKey = 0;
        bool enabled = true;
    };

    // Registers with the scene (which must have a renderer).
    explicit RasRenLightingEnvironment(RasRenScene* scene);

    // vorl::ren::LightingEnvironment
    ky::Ref<Texture> createAmbientLookup(const ky::Vec4<float> colors[4]) override;
    void setAmbient(const ky::Vec3<float>& direction, const ky::Vec3<float>& centre, Texture* lookup) override;
    // Throws for depth bits other than 16, 24 and 32 (RasRenShadowMap).
    // Under the lock, like the other makers.
    ky::Ref<ren::ShadowMap> createShadowMap(int32_t depthBits, int32_t width, int32_t height) override;
    // The field's layer, then its resolve layer, each enabled at its
    // binder's default sort key (the layer order is left as it is).
    ky::Ref<ren::LightDistanceField> createDistanceField(ky::StringRange name) override;
    ky::Ref<ren::LightInstance> createLight() override;
    ky::Ref<ren::FogInstance> createFog() override;
    void setPrimaryLight(ren::LightInstance* light) override;
    void setPrimaryFog(ren::FogInstance* fog) override;

    // Records and layers, under the lock.
    int32_t addLightRecord(RasRenLightInstance* light);
    int32_t addFogRecord(RasRenFogInstance* fog);
    void addLightToLayer(int32_t index, int32_t layer);
    void removeLightFromLayer(int32_t index);
    // The binder's index becomes the number of layers; null: the default layer.
    void addLayer(RasRenLightLayerBinder* binder);
    void releaseLayer(RasRenLightLayerBinder* binder);
    void setLayerEnabled(RasRenLightLayerBinder* binder, bool enabled);
    void setLayerSortKey(RasRenLightLayerBinder* binder, float key);
    // The index of the layer whose binder stands for `layer`; the default
    // layer for null; -1 for a layer of no binder here.
    int32_t findLayer(ren::LightLayer* layer);
    void sortLayers();
    void queueLightRemoval(int32_t index);
    void queueFogRemoval(int32_t index);

    // The scene's frame step: updates, registrations, removals.
    void beginFrame();
    // Forgets every record and layer and starts over with a default layer.
    void clear();
    // A dying shadow map leaves the set.
    void removeShadowMap(RasRenShadowMap* map);
    // Every shadow map forgets this environment and drops its target and
    // viewport; the set empties.
    void detachShadowMaps();
    void detachShadowMaps(std::vector<ky::Ref<ren::SceneViewport>>& released);
    // The scene is going: forget it and drop what reaches its renderer.
    // The shadow viewports come out in `released`, for the caller to drop
    // once it holds no scene lock: dropping one takes the renderer's lock.
    void detachScene(std::vector<ky::Ref<ren::SceneViewport>>& released);
    // The renderer is going: give back the stencil id and forget it.
    void detachRenderer();

    // The per-viewport step (view-space ambient, layer order, binders).
    void beginViewport(RasRenSceneViewport* viewport);
    // The end of a viewport for every environment the viewport met; called
    // once at the end of the viewport's render.
    static void endViewport(RasRenLightingShared& shared);

    // The lighting parameters of the viewport's pass, written into the
    // effect's current technique. The viewport's lighting hooks (ambient,
    // transparent) and its lighting stage (lights, fogs) are the callers.
    // Lighting is in view space: V is scene to view space,
    // I its inverse; transparent lighting passes identities (world space).
    void applyAmbient(RasRenEffect& effect, bool viewSpace);
    // A shape this renderer cannot light is logged once and lit by the
    // neutral light.
    void applyLight(RasRenEffect& effect, const LightRecord& record, const ky::Mat4& v, const ky::Mat4& i);
    void applyFog(RasRenEffect& effect, const FogRecord& record, const ky::Mat4& v);
    // Ambient, primary light and primary fog for a lit transparent effect; a
    // primary light that is disabled or not yet shaped gives the neutral one.
    void applyTransparent(RasRenEffect* effect);
    // Draws one light with the effect's technique `name` over the viewport's
    // G-buffer into the bound target: over its volume proxy, or without one
    // (directional lights) over the whole target; nothing without that
    // technique or without the viewport's entry for this scene.
    void drawLight(const LightRecord& record, RasRenEffect& effect, const char* name);
    // Sorts the lights of every enabled layer into instanced collections
    // (point, capsule and projective-box lights without a shadow map, marked
    // instanced, inside the frustum given in scene space) and the layer's
    // list of lights drawn one by one, and streams the collections' instances.
    void prepareLightCollections(const ky::Frustum& frustum);
    // The lighting stage of the current viewport: every enabled light of
    // every enabled layer, one by one or in collections, tested against this
    // environment's stencil id.
    void applyLighting();
    // Records of equal keys light with the same technique and resources.
    static uint64_t techniqueKey(const LightRecord& record);
    // Null for a shape without a technique (logged once).
    const char* getTechnique(const LightRecord& record);

    RasRenScene* getScene() const { return scene; }
    RasRen* getRenderer() const { return renderer; }
    ky::CriticalSection& lock() { return environmentLock; }
    int32_t getStencilId() const { return stencilId; }
    ras::HalStencilState* getStampStencilState() const { return stampState.get(); }
    ras::HalStencilState* getTestStencilState() const { return testState.get(); }
    int32_t getPrimaryLight() const { return primaryLight; }
    int32_t getPrimaryFog() const { return primaryFog; }
    int32_t getDefaultLayer() const { return defaultLayer; }
    bool isLayerOrderDirty() const { return layerOrderDirty; }
    RasRenSceneViewport* getCurrentViewport() const { return currentViewport; }
    RasRenPagedBuffer* getInstanceBuffer() const { return instanceBuffer.get(); }
    Texture* getAmbientLookup()
    {
        ky::CriticalSectionLock hold(environmentLock);
        return ambientLookup.get();
    }

    // The frame's view of the tables: read on the frame's thread between
    // beginFrame calls.
    std::vector<LightRecord> lightRecords;
    std::vector<FogRecord> fogRecords;
    std::vector<LayerEntry> layers;
    // The ambient as set (setAmbient, under the lock, from any thread: a
    // planet's frame aims it beside the present) and as this viewport draws
    // it: beginViewport copies it under the lock, so the draws never read
    // what a setter is writing, and holds the lookup it draws with.
    ky::Vec3<float> ambientDirection;
    ky::Vec3<float> ambientCentre;
    ky::Vec3<float> drawnAmbientDirection;
    ky::Vec3<float> drawnAmbientCentre;
    ky::Vec3<float> viewAmbientDirection;
    ky::Vec3<float> viewAmbientCentre;

protected:
    ~RasRenLightingEnvironment() override;

private:
    friend class RasRenLightInstance;
    friend class RasRenFogInstance;

    void drawCollection(LayerEntry& layer, RasRenLightCollection& collection, RasRenLightingShared& shared,
                        const ky::Mat4& viewProjection);
    // Renders the proxy's draw call with `effect`'s technique `name` (which
    // `technique` is) through the viewport's filtered mesh drawing: the
    // pixels of the volume alone. False, drawing nothing, without a proxy.
    bool drawProxy(ren::MeshInstance* proxy, RasRenEffect& effect, RasRenTechnique& technique,
                   RasRenSceneInfo& entry, const char* name);
    // Every enabled fog volume over its proxy, technique "Fog" of the
    // default light effect.
    void drawFogs(RasRenSceneInfo& entry);
    void processLightRemovals();
    void processFogRemovals();
    void removeLayerAt(int32_t index);

    RasRenScene* scene;
    RasRen* renderer;
    ky::Ref<Texture> ambientLookup;
    ky::Ref<Texture> drawnAmbientLookup;  // the frame's thread's; see drawnAmbientDirection
    std::vector<ky::Ref<RasRenLightInstance>> newLights;
    std::vector<ky::Ref<RasRenFogInstance>> newFogs;
    int32_t primaryLight = -1;
    int32_t primaryFog = -1;
    ky::Ref<RasRenEffect> defaultEffect;
    RasRenSceneViewport* currentViewport = nullptr;
    ky::Ref<RasRenPagedBuffer> instanceBuffer;
    int32_t defaultLayer = 0;
    bool layerOrderDirty = false;
    ky::CriticalSection environmentLock;
    std::vector<int32_t> pendingLightRemovals;
    std::vector<int32_t> pendingFogRemovals;
    int32_t stencilId = 0;
    int32_t posAndScaleIndex = -1;  // "PosAndScale", which the volume shaders read
    bool loggedBadShape = false;
    ky::Ref<ras::HalStencilState> stampState;
    ky::Ref<ras::HalStencilState> testState;
    std::unordered_set<RasRenShadowMap*> shadowMaps;
};

}  // namespace vorl
