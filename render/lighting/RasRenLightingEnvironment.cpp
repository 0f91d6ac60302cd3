/*
 * Keeps the tables of lights, fogs and layers that the lighting pass draws from, and the
 * bookkeeping that ties them to each other by index. A light record names its layer and its place
 * in that layer's list, and the layer lists name records, so whatever moves an entry must repair
 * both sides. Releases are queued and carried out in beginFrame, after changed and new instances
 * have been written into records. beginViewport then snapshots the ambient, sorts the layers if
 * needed and starts the binders, and endViewport undoes this for each environment in the shared
 * registry. Calls that take the scene's or the renderer's lock are mostly kept outside the
 * environment's own.
 */
#include "render/lighting/RasRenLightingEnvironment.h"

#include <algorithm>
#include <numeric>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightDistanceField.h"
#include "render/lighting/RasRenLightInstance.h"
#include "render/lighting/RasRenLightingShared.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/lighting/RasRenShadowMap.h"
#include "render/particles/RasRenParticleEngine.h"
#include "render/ras/Rasterizer.h"

namespace vorl {

namespace {

// Callers release the environment's lock first, since removeFromScene goes through the scene,
// whose lock has to be taken before ours.
void removeProxies(std::vector<ky::Ref<ren::MeshInstance>>& proxies)
{
    for (ky::Ref<ren::MeshInstance>& p : proxies)
        p->removeFromScene();
    proxies.clear();
}

// Removals run highest index first, so the last record never is one still
// to remove; each index once, since a second removal of a light or fog
// released twice would take the record moved into its freed slot.
void highestFirstOnce(std::vector<int32_t>& indices)
{
    std::sort(indices.begin(), indices.end(), std::greater<>());
    // std::unique drops neighbouring repeats alone, so it relies on the sort before it: {2, 5, 2,
    // 3} becomes {5, 3, 2, 2}, then {5, 3, 2}.
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
}

// Builds both states of an environment. With id 3, Always and Replace write 3 wherever the depth
// test passes, while Equal and Keep let through the pixels that already hold 3 and change nothing.
// A pixel that fails on depth or stencil keeps its old value in both.
ky::Ref<ras::HalStencilState> makeStencilState(ras::Rasterizer& rasterizer, int32_t func, int32_t passOp,
                                               int32_t id)
{
    ras::StencilStateDesc desc;
    desc.enabled = true;
    desc.front.func = func;
    desc.front.failOp = ras::StencilKeep;
    desc.front.passOp = passOp;
    desc.front.depthFailOp = ras::StencilKeep;
    desc.front.ref = id;
    desc.front.mask = 0xFFFFFFFFu;
    // Both faces share one setting, so the result does not depend on which side of a mesh is
    // drawn.
    desc.back = desc.front;
    return rasterizer.createStencilState(desc);
}

}  // namespace

// --- Layer binders ---------------------------------------------------------

RasRenLightLayerBinder::~RasRenLightLayerBinder()
{
    // The environment holds its binders, so one that dies is already detached.
    environment = nullptr;
}

// The environment may drop the last reference to this binder during the call, so nothing here may
// touch the object afterwards. The base detach clears the pointer, which turns a second release
// into a no-op.
void RasRenLightLayerBinder::releaseLayer()
{
    if (environment)
        environment->releaseLayer(this);
}

void RasRenLightLayerBinder::setEnabled(bool enabled)
{
    if (environment)
        environment->setLayerEnabled(this, enabled);
}

void RasRenLightLayerBinder::setSortKey(float key)
{
    if (environment)
        environment->setLayerSortKey(this, key);
}

// --- The environment -------------------------------------------------------

RasRenLightingEnvironment::RasRenLightingEnvironment(RasRenScene* scene)
    : scene(scene), renderer(scene ? scene->renderer() : nullptr)
{
    // Registration takes the scene's lock while ours is free, which keeps the lock order. A null
    // scene is accepted and leaves the renderer null too.
    if (scene) {
        ky::CriticalSectionLock hold(scene->lock());
        scene->addLightingEnvironment(this);
    }
    if (renderer)
        defaultEffect = renderer->findEffect("light", false);
    // Comes before the early return, so a default layer exists even without a renderer;
    // addLightRecord indexes it without a check.
    addLayer(nullptr);
    if (!renderer)
        return;
    instanceBuffer = ky::Ref<RasRenPagedBuffer>(new RasRenPagedBuffer(*renderer, 1024, 14));
    posAndScaleIndex = renderer->getRasterizer().getShaderParameterRegistry().getIndex("PosAndScale");
    stencilId = renderer->getLighting().allocateEnvironmentId();
    // With id 0 both states stay null, and the stencil getters return null.
    if (stencilId != 0) {
        ras::Rasterizer& rasterizer = renderer->getRasterizer();
        stampState = makeStencilState(rasterizer, ras::StencilAlways, ras::StencilReplace, stencilId);
        testState = makeStencilState(rasterizer, ras::StencilEqual, ras::StencilKeep, stencilId);
    }
}

// Copes with an environment that was detached earlier: detachScene leaves the scene null and
// detachRenderer leaves the renderer null, so neither the unregistering nor the return of the
// stencil id is done twice.
RasRenLightingEnvironment::~RasRenLightingEnvironment()
{
    // Unregistered first, so the scene's frame never meets a half-destroyed
    // environment.
    if (RasRenScene* s = scene) {
        ky::CriticalSectionLock hold(s->lock());
        s->removeLightingEnvironment(this);
    }
    if (renderer) {
        renderer->getLighting().releaseEnvironmentId(stencilId);
        // Particle systems point at their environment without holding it.
        renderer->getParticleEngine().forgetLightingEnvironment(this);
    }
    clear();
    // Runs after clear, which has let go of the records' own references to shadow maps. Maps still
    // held elsewhere are told here to forget this environment.
    detachShadowMaps();
    ky::CriticalSectionLock hold(environmentLock);
    ambientLookup = nullptr;
    drawnAmbientLookup = nullptr;
}

void RasRenLightingEnvironment::detachScene(std::vector<ky::Ref<ren::SceneViewport>>& released)
{
    ky::CriticalSectionLock hold(environmentLock);
    // The light records themselves stay; just the textures they hold are let go, along with both
    // ambient lookups.
    for (LightRecord& r : lightRecords)
        r.gobo = nullptr;
    ambientLookup = nullptr;
    drawnAmbientLookup = nullptr;
    detachShadowMaps(released);
    // Cleared last. From here on setAmbient and createAmbientLookup do nothing, so no new texture
    // can be taken in after the ones above were dropped.
    scene = nullptr;
}

void RasRenLightingEnvironment::detachRenderer()
{
    ky::CriticalSectionLock hold(environmentLock);
    if (renderer)
        renderer->getLighting().releaseEnvironmentId(stencilId);
    // Zeroed along with the renderer pointer, so the destructor has no id left to give back.
    stencilId = 0;
    stampState = nullptr;
    testState = nullptr;
    detachShadowMaps();
    instanceBuffer = nullptr;
    defaultEffect = nullptr;
    renderer = nullptr;
}

ky::Ref<ren::ShadowMap> RasRenLightingEnvironment::createShadowMap(int32_t depthBits, int32_t width, int32_t height)
{
    // Worked out before anything is made, so an unsupported depth throws with no map created or
    // listed.
    const int32_t format = RasRenShadowMap::formatOfDepthBits(depthBits);
    // Made outside the lock (its viewport takes the renderer's lock, which
    // comes first), listed under it: detachShadowMaps reads the set on
    // whichever thread ends the scene or the environment.
    ky::Ref<RasRenShadowMap> map(new RasRenShadowMap(renderer ? this : nullptr, format, width, height));
    // Without a renderer the map gets a null environment and stays out of the set, as there is
    // nothing to detach it from later.
    if (renderer) {
        ky::CriticalSectionLock hold(environmentLock);
        // The set holds plain pointers and keeps no map alive, so a map has to leave through
        // removeShadowMap before its memory goes.
        shadowMaps.insert(map.get());
    }
    return map;
}

ky::Ref<ren::LightDistanceField> RasRenLightingEnvironment::createDistanceField(ky::StringRange name)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::createDistanceField");
    probe::ScopedZone scope(zone);
    ky::Ref<RasRenLightDistanceField> field(new RasRenLightDistanceField(this, name));
    addLayer(field->getBinder());
    // Added second on purpose: in an environment with just its default layer the two get indices 1
    // and 2, and because sortLayers is stable they keep that order if their keys are equal.
    addLayer(field->getResolverObject()->getBinder());
    return field;
}

void RasRenLightingEnvironment::removeShadowMap(RasRenShadowMap* map)
{
    ky::CriticalSectionLock hold(environmentLock);
    // Erasing a map that is not in the set does nothing, which covers maps that detachShadowMaps
    // has already dropped from it.
    shadowMaps.erase(map);
}

void RasRenLightingEnvironment::detachShadowMaps()
{
    // The viewports go after the lock: dropping one takes the renderer's
    // lock, which comes before ours.
    std::vector<ky::Ref<ren::SceneViewport>> viewports;
    detachShadowMaps(viewports);
}

void RasRenLightingEnvironment::detachShadowMaps(std::vector<ky::Ref<ren::SceneViewport>>& released)
{
    ky::CriticalSectionLock hold(environmentLock);
    // Each map hands its viewport to the caller's list, so the caller decides when it is destroyed
    // and which locks are held then.
    for (RasRenShadowMap* map : shadowMaps)
        map->detach(released);
    shadowMaps.clear();
}

ky::Ref<Texture> RasRenLightingEnvironment::createAmbientLookup(const ky::Vec4<float> colors[4])
{
    // The lock covers just the check and the copy of the pointer. The result is null once the
    // scene or the renderer is gone, so callers must test it.
    RasRen* owner = nullptr;
    {
        ky::CriticalSectionLock hold(environmentLock);
        if (!scene || !renderer || !scene->renderer())
            return nullptr;
        owner = renderer;
    }
    // Made outside the environment's lock: the renderer's registry lock,
    // which making a texture takes, comes before it.
    return owner->getLighting().createAmbientLookup(colors);
}

void RasRenLightingEnvironment::setAmbient(const ky::Vec3<float>& direction, const ky::Vec3<float>& centre,
                                           Texture* lookup)
{
    ky::CriticalSectionLock hold(environmentLock);
    if (!scene || !renderer)
        return;
    ambientDirection = direction;
    ambientCentre = centre;
    // Takes effect at the next beginViewport, which copies it; a viewport already being drawn goes
    // on with the lookup it holds.
    ambientLookup = renderer->getLighting().rasterizerTexture(lookup);
}

ky::Ref<ren::LightInstance> RasRenLightingEnvironment::createLight()
{
    return ky::Ref<ren::LightInstance>(new RasRenLightInstance(this));
}

ky::Ref<ren::FogInstance> RasRenLightingEnvironment::createFog()
{
    return ky::Ref<ren::FogInstance>(new RasRenFogInstance(this));
}

void RasRenLightingEnvironment::setPrimaryLight(ren::LightInstance* light)
{
    ky::CriticalSectionLock hold(environmentLock);
    if (!light) {
        primaryLight = -1;
        return;
    }
    auto* l = static_cast<RasRenLightInstance*>(light);
    if (l->environment != this) {
        KY_LOG(Error) << "A light of another lighting environment cannot be its primary light";
        return;
    }
    // A new light has index -1 until its update registers it, so the update has to come before the
    // index is read. Otherwise the primary light would be stored as none.
    l->update();
    primaryLight = l->index;
}

void RasRenLightingEnvironment::setPrimaryFog(ren::FogInstance* fog)
{
    ky::CriticalSectionLock hold(environmentLock);
    if (!fog) {
        primaryFog = -1;
        return;
    }
    auto* f = static_cast<RasRenFogInstance*>(fog);
    if (f->environment != this) {
        KY_LOG(Error) << "A fog of another lighting environment cannot be its primary fog";
        return;
    }
    f->update();
    primaryFog = f->index;
    // The volume goes through the scene, whose lock comes before ours.
    hold.unlock();
    f->makeMissingProxy();
}

// Appends a record, holding a reference to the light, and returns its slot; the instance's own
// index is left for the caller to set. Every new light starts in the default layer.
int32_t RasRenLightingEnvironment::addLightRecord(RasRenLightInstance* light)
{
    ky::CriticalSectionLock hold(environmentLock);
    int32_t index = int32_t(lightRecords.size());
    LightRecord& r = lightRecords.emplace_back();
    r.light = ky::Ref<RasRenLightInstance>(light);
    // addLightToLayer takes the lock again on the same thread, so the environment's lock must be
    // one that its owner can re-enter. Several methods here depend on that.
    addLightToLayer(index, defaultLayer);
    return index;
}

int32_t RasRenLightingEnvironment::addFogRecord(RasRenFogInstance* fog)
{
    ky::CriticalSectionLock hold(environmentLock);
    int32_t index = int32_t(fogRecords.size());
    fogRecords.emplace_back().fog = ky::Ref<RasRenFogInstance>(fog);
    return index;
}

// Does not take the light out of the layer it was in. Call removeLightFromLayer first when moving
// one, or the old list keeps a stale entry.
void RasRenLightingEnvironment::addLightToLayer(int32_t index, int32_t layer)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::addLightToLayer");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(environmentLock);
    LightRecord& r = lightRecords[size_t(index)];
    LayerEntry& entry = layers[size_t(layer)];
    r.layer = layer;
    r.layerPosition = int32_t(entry.lights.size());
    // Membership in the list of lights drawn one by one is not carried over; -1 means the light is
    // not in it.
    r.individualPosition = -1;
    entry.lights.push_back(index);
}

// Removes in constant time by putting the list's last light in the gap. With lights {4, 7, 9},
// removing 4 gives {9, 7} and sets light 9's layerPosition to 0. The record's own layer and
// positions are left stale, so the caller must add it to a layer again or delete the record.
void RasRenLightingEnvironment::removeLightFromLayer(int32_t index)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::removeLightFromLayer");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(environmentLock);
    LightRecord& r = lightRecords[size_t(index)];
    LayerEntry& entry = layers[size_t(r.layer)];
    // The list of lights drawn one by one has its own positions and gets the same swap. The last
    // light must learn its new place, or its own later removal would overwrite the wrong entry.
    if (r.individualPosition != -1 && !entry.individualLights.empty()) {
        int32_t last = entry.individualLights.back();
        if (last != index) {
            entry.individualLights[size_t(r.individualPosition)] = last;
            lightRecords[size_t(last)].individualPosition = r.individualPosition;
        }
        entry.individualLights.pop_back();
    }
    if (!entry.lights.empty()) {
        int32_t last = entry.lights.back();
        if (last != index) {
            entry.lights[size_t(r.layerPosition)] = last;
            lightRecords[size_t(last)].layerPosition = r.layerPosition;
        }
        entry.lights.pop_back();
    }
}

// Appends at the end without marking the order dirty, so a new layer stays last, whatever its key,
// until something else asks for a sort.
void RasRenLightingEnvironment::addLayer(RasRenLightLayerBinder* binder)
{
    ky::CriticalSectionLock hold(environmentLock);
    int32_t index = int32_t(layers.size());
    if (binder)
        binder->setIndex(index);
    LayerEntry& entry = layers.emplace_back();
    entry.binder = ky::Ref<RasRenLightLayerBinder>(binder);
    entry.sortKey = binder ? binder->defaultSortKey() : 0.0f;
    entry.enabled = true;
    if (!binder)
        defaultLayer = index;
}

void RasRenLightingEnvironment::releaseLayer(RasRenLightLayerBinder* binder)
{
    ky::CriticalSectionLock hold(environmentLock);
    int32_t a = binder->getIndex();
    // Index and pointer are both checked, so a binder with a stale index cannot remove another's
    // layer. The default layer has a null binder and cannot match, so it is not removable this
    // way.
    if (a < 0 || size_t(a) >= layers.size() || layers[size_t(a)].binder.get() != binder)
        return;
    removeLayerAt(a);
}

void RasRenLightingEnvironment::removeLayerAt(int32_t a)
{
    // The layer's lights live on in the default layer, where lights without a
    // layer of their own are lit.
    std::vector<int32_t> orphans = layers[size_t(a)].lights;
    for (int32_t i : orphans) {
        removeLightFromLayer(i);
        addLightToLayer(i, defaultLayer);
    }
    // This reference keeps the binder alive once its entry is overwritten or popped, so that it
    // can still be detached at the end.
    ky::Ref<RasRenLightLayerBinder> binder = layers[size_t(a)].binder;
    size_t last = layers.size() - 1;
    if (size_t(a) != last) {
        // The last layer fills the gap, and everything that knew it by number is corrected: its
        // lights, then its binder or defaultLayer. With four layers, removing 1 turns layer 3 into
        // layer 1. Positions within the layer's lists stay valid, as the lists move whole.
        layers[size_t(a)] = std::move(layers[last]);
        LayerEntry& moved = layers[size_t(a)];
        for (int32_t i : moved.lights)
            lightRecords[size_t(i)].layer = a;
        if (moved.binder)
            moved.binder->setIndex(a);
        else
            defaultLayer = a;
        // The moved layer may now stand ahead of layers with smaller keys. Removing the last layer
        // leaves the order of the rest intact, so it sets no flag.
        layerOrderDirty = true;
    }
    layers.pop_back();
    if (binder)
        binder->detach();
}

void RasRenLightingEnvironment::setLayerEnabled(RasRenLightLayerBinder* binder, bool enabled)
{
    ky::CriticalSectionLock hold(environmentLock);
    int32_t a = binder->getIndex();
    if (a >= 0 && size_t(a) < layers.size() && layers[size_t(a)].binder.get() == binder)
        layers[size_t(a)].enabled = enabled;
}

void RasRenLightingEnvironment::setLayerSortKey(RasRenLightLayerBinder* binder, float key)
{
    ky::CriticalSectionLock hold(environmentLock);
    int32_t a = binder->getIndex();
    if (a >= 0 && size_t(a) < layers.size() && layers[size_t(a)].binder.get() == binder) {
        layers[size_t(a)].sortKey = key;
        // Sorting waits for beginViewport, so several key changes cost one sort and layer indices
        // do not shift under the caller.
        layerOrderDirty = true;
    }
}

int32_t RasRenLightingEnvironment::findLayer(ren::LightLayer* layer)
{
    ky::CriticalSectionLock hold(environmentLock);
    if (!layer)
        return defaultLayer;
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].binder && layers[i].binder->getLayer() == layer)
            return int32_t(i);
    return -1;
}

// Sorts by ascending key, with equal keys keeping their order, then renumbers binders, the default
// layer and the light records to match.
void RasRenLightingEnvironment::sortLayers()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::sortLayers");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(environmentLock);
    size_t n = layers.size();
    if (n > 1) {
        std::vector<int32_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return layers[size_t(a)].sortKey < layers[size_t(b)].sortKey; });
        // When the order already holds, nothing is moved or renumbered.
        bool unchanged = true;
        for (size_t i = 0; i < n; ++i)
            unchanged = unchanged && order[i] == int32_t(i);
        if (!unchanged) {
            std::vector<int32_t> newIndex(n);
            std::vector<LayerEntry> sorted;
            sorted.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                // order maps new places to old ones, and newIndex is its inverse. Keys {0, 2, -1}
                // give order {2, 0, 1} and newIndex {1, 2, 0}, so lights of old layer 0 end up in
                // layer 1.
                newIndex[size_t(order[i])] = int32_t(i);
                sorted.push_back(std::move(layers[size_t(order[i])]));
            }
            layers = std::move(sorted);
            for (size_t i = 0; i < n; ++i) {
                if (layers[i].binder)
                    layers[i].binder->setIndex(int32_t(i));
                else
                    defaultLayer = int32_t(i);
            }
            // Must cover every record, since each stores its layer as a number; one left out would
            // point into another layer's lists.
            for (LightRecord& r : lightRecords)
                r.layer = newIndex[size_t(r.layer)];
        }
    }
    layerOrderDirty = false;
}

// Stores just the slot number. It stays good until processLightRemovals because records are
// otherwise only appended, or cleared together with this queue.
void RasRenLightingEnvironment::queueLightRemoval(int32_t index)
{
    ky::CriticalSectionLock hold(environmentLock);
    pendingLightRemovals.push_back(index);
}

void RasRenLightingEnvironment::queueFogRemoval(int32_t index)
{
    ky::CriticalSectionLock hold(environmentLock);
    pendingFogRemovals.push_back(index);
}

void RasRenLightingEnvironment::processLightRemovals()
{
    ky::CriticalSectionLock hold(environmentLock);
    if (pendingLightRemovals.empty())
        return;
    // With five records and removals 1 and 4, slot 4 is popped first and then 3 moves into 1. The
    // other way round, 4 would move into slot 1 and survive, and index 4 would be out of range.
    highestFirstOnce(pendingLightRemovals);
    std::vector<ky::Ref<ren::MeshInstance>> proxies;
    for (int32_t i : pendingLightRemovals) {
        if (i < 0 || size_t(i) >= lightRecords.size())
            continue;
        LightRecord& r = lightRecords[size_t(i)];
        if (r.light) {
            // Game code may still hold the instance, so it is cut off before the record's
            // reference goes.
            r.light->environment = nullptr;
            r.light->index = -1;
            r.light = nullptr;
        }
        // Has to run while the record still has its layer and positions, and before another record
        // takes this number.
        removeLightFromLayer(i);
        // Cleared before the test for the last record below. In the reverse order, a primary light
        // moved into slot i would be taken for the removed one and lost.
        if (primaryLight == i)
            primaryLight = -1;
        if (r.volumeProxy)
            proxies.push_back(std::move(r.volumeProxy));
        int32_t last = int32_t(lightRecords.size()) - 1;
        if (i != last) {
            if (primaryLight == last)
                primaryLight = i;
            // The layer's list knows the moved light by its old number, so that entry is taken out
            // before the move and a new one is added for i after it. The light thereby goes to the
            // end of its layer's list.
            removeLightFromLayer(last);
            lightRecords[size_t(i)] = std::move(lightRecords[size_t(last)]);
            if (RasRenLightInstance* moved = lightRecords[size_t(i)].light.get())
                moved->index = i;
            addLightToLayer(i, lightRecords[size_t(i)].layer);
        }
        lightRecords.pop_back();
    }
    pendingLightRemovals.clear();
    // The collected proxies leave the scene only now, with our lock free.
    hold.unlock();
    removeProxies(proxies);
}

// The same swap as for lights, without layer lists to repair. With three fogs and fog 2 primary,
// removing 0 moves record 2 into slot 0, gives its instance index 0 and makes 0 the primary.
void RasRenLightingEnvironment::processFogRemovals()
{
    ky::CriticalSectionLock hold(environmentLock);
    if (pendingFogRemovals.empty())
        return;
    highestFirstOnce(pendingFogRemovals);
    std::vector<ky::Ref<ren::MeshInstance>> proxies;
    for (int32_t i : pendingFogRemovals) {
        if (i < 0 || size_t(i) >= fogRecords.size())
            continue;
        FogRecord& r = fogRecords[size_t(i)];
        if (r.fog) {
            r.fog->environment = nullptr;
            r.fog->index = -1;
            r.fog = nullptr;
        }
        if (primaryFog == i)
            primaryFog = -1;
        if (r.volumeProxy)
            proxies.push_back(std::move(r.volumeProxy));
        int32_t last = int32_t(fogRecords.size()) - 1;
        if (i != last) {
            if (primaryFog == last)
                primaryFog = i;
            fogRecords[size_t(i)] = std::move(fogRecords[size_t(last)]);
            if (RasRenFogInstance* moved = fogRecords[size_t(i)].fog.get())
                moved->index = i;
        }
        fogRecords.pop_back();
    }
    pendingFogRemovals.clear();
    hold.unlock();
    removeProxies(proxies);
}

void RasRenLightingEnvironment::beginFrame()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::beginFrame");
    probe::ScopedZone scope(zone);
    // Holds references, so these fogs survive from the end of the locked block until their proxies
    // are made.
    std::vector<ky::Ref<RasRenFogInstance>> updatedFogs;
    {
        ky::CriticalSectionLock hold(environmentLock);
        for (size_t i = 0; i < lightRecords.size(); ++i)
            if (RasRenLightInstance* l = lightRecords[i].light.get(); l && l->hasChanges())
                l->update();
        // The list is taken over before the loop, so the update calls iterate over a local copy
        // that no registration can alter.
        std::vector<ky::Ref<RasRenLightInstance>> lights = std::move(newLights);
        newLights.clear();
        for (ky::Ref<RasRenLightInstance>& l : lights)
            if (l->index == -1)
                l->update();
        for (size_t i = 0; i < fogRecords.size(); ++i)
            if (RasRenFogInstance* f = fogRecords[i].fog.get(); f && f->hasChanges()) {
                f->update();
                updatedFogs.push_back(fogRecords[i].fog);
            }
        std::vector<ky::Ref<RasRenFogInstance>> fogs = std::move(newFogs);
        newFogs.clear();
        for (ky::Ref<RasRenFogInstance>& f : fogs)
            if (f->index == -1 && f->environment) {
                f->update();
                updatedFogs.push_back(f);
            }
    }
    // Fog volumes are made through the scene, outside our lock.
    for (ky::Ref<RasRenFogInstance>& f : updatedFogs)
        f->makeMissingProxy();
    // Removals follow the updates: registering appends at the end and leaves the queued slot
    // numbers valid, whereas removing first would move records.
    processLightRemovals();
    processFogRemovals();
}

void RasRenLightingEnvironment::clear()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::clear");
    probe::ScopedZone scope(zone);
    std::vector<ky::Ref<ren::MeshInstance>> proxies;
    // Let go of after the lock: a light's shadow map that goes drops its
    // viewport, which takes the renderer's lock, and that comes first.
    std::vector<LightRecord> oldLightRecords;
    std::vector<FogRecord> oldFogRecords;
    std::vector<ky::Ref<RasRenLightInstance>> oldNewLights;
    std::vector<ky::Ref<RasRenFogInstance>> oldNewFogs;
    {
        ky::CriticalSectionLock hold(environmentLock);
        for (LightRecord& r : lightRecords) {
            if (r.light) {
                r.light->environment = nullptr;
                r.light->index = -1;
            }
            if (r.volumeProxy)
                proxies.push_back(std::move(r.volumeProxy));
        }
        // Swapping leaves the member table empty at once, while the old records live on in the
        // local until the method returns.
        oldLightRecords.swap(lightRecords);
        for (FogRecord& r : fogRecords) {
            if (r.fog) {
                r.fog->environment = nullptr;
                r.fog->index = -1;
            }
            if (r.volumeProxy)
                proxies.push_back(std::move(r.volumeProxy));
        }
        oldFogRecords.swap(fogRecords);
        // Lights and fogs made but never registered forget us too.
        for (ky::Ref<RasRenLightInstance>& l : newLights)
            l->environment = nullptr;
        oldNewLights.swap(newLights);
        for (ky::Ref<RasRenFogInstance>& f : newFogs)
            f->environment = nullptr;
        oldNewFogs.swap(newFogs);
        // Queued slot numbers mean nothing once the tables are empty; kept, they would later
        // remove unrelated new records.
        pendingLightRemovals.clear();
        pendingFogRemovals.clear();
        primaryLight = -1;
        primaryFog = -1;
        for (LayerEntry& e : layers)
            if (e.binder)
                e.binder->detach();
        layers.clear();
        // The list is empty here, so the new default layer gets index 0 and defaultLayer is reset
        // with it.
        addLayer(nullptr);
    }
    removeProxies(proxies);
}

// The shared scene view matrix must already be that of this environment's scene, because the
// ambient is turned into view space with it here.
void RasRenLightingEnvironment::beginViewport(RasRenSceneViewport* viewport)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::beginViewport");
    probe::ScopedZone scope(zone);
    currentViewport = viewport;
    {
        // The lock is the innermost one: nothing is called under it.
        ky::CriticalSectionLock hold(environmentLock);
        drawnAmbientDirection = ambientDirection;
        drawnAmbientCentre = ambientCentre;
        drawnAmbientLookup = ambientLookup;
    }
    if (renderer) {
        const ky::Mat4& v = renderer->getLighting().sceneViewMatrix;
        viewAmbientDirection = v.transformDir(drawnAmbientDirection);
        viewAmbientCentre = v.transformPoint(drawnAmbientCentre);
    }
    // Sorted before the binders start, so each binder has its final index for this viewport.
    if (layerOrderDirty)
        sortLayers();
    for (LayerEntry& e : layers)
        if (e.binder)
            e.binder->beginViewport(viewport);
}

void RasRenLightingEnvironment::endViewport(RasRenLightingShared& shared)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingEnvironment::endViewport");
    // Cleared first, so the next viewport does not take an environment, effect or technique for
    // one still bound.
    shared.boundEnvironment = nullptr;
    shared.boundEffect = nullptr;
    shared.boundTechnique = nullptr;
    for (auto& [environment, entry] : shared.viewportRegistry) {
        probe::ScopedZone scope(zone);
        // The matrices are set back to those of each environment's own scene before its binders
        // run, since a viewport may have met several scenes and the shared ones would still be
        // those of whichever came last.
        shared.sceneViewMatrix = entry.sceneView;
        shared.inverseSceneViewMatrix = entry.inverseSceneView;
        for (LayerEntry& e : environment->layers)
            if (e.binder)
                e.binder->endViewport();
        environment->currentViewport = nullptr;
    }
    // Emptied after the loop, which walks it, so the next viewport starts with no environments
    // registered.
    shared.viewportRegistry.clear();
    shared.currentViewport = nullptr;
}

}  // namespace vorl
