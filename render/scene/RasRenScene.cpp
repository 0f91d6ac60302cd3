/*
 * Keeps the lists of what a scene holds and puts off changes to them while a frame is being drawn.
 * Between beginFrame and endFrame, new meshes, texts, UI quads, LOD groups and occluders go to
 * pending lists, removals to removed lists and LOD moves to lodChanges; endFrame then applies
 * additions, LOD moves and removals in that order. Batched groups, lighting environments and
 * particle systems enter their lists at once. The same thread must be able to take sceneLock
 * again, as endFrame calls removeMesh while holding it. The renderer's lock comes before
 * sceneLock.
 */
#include "render/scene/RasRenScene.h"

#include <algorithm>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/scene/RasRen.h"
#include "render/batching/RasRenBatchedMeshGroup.h"
#include "render/scene/RasRenLODGroup.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenOccluder.h"
#include "render/scene/RasRenTextInstance.h"
#include "render/batching/RasRenUIQuadInstance.h"
#include "render/particles/RasRenParticleEngine.h"

namespace vorl {

namespace {

// Erases the first live entry that is `object`; the others keep their order.
template <class T>
void eraseFirst(std::vector<ky::Ref<T>>& list, T* object)
{
    auto it = std::find(list.begin(), list.end(), object);
    if (it != list.end())
        list.erase(it);
}

template <class T>
void appendAll(std::vector<ky::Ref<T>>& to, std::vector<ky::Ref<T>>& from)
{
    for (ky::Ref<T>& r : from)
        to.push_back(std::move(r));
    from.clear();
}

}  // namespace

RasRenScene::RasRenScene(RasRen* renderer, std::shared_ptr<ky::CriticalSection> rendererLock)
    : owner(renderer), rendererLock(std::move(rendererLock))
{
    ky::CriticalSectionLock hold(sceneLock);
    // The default group is the first entry, the position by which removeLODGroup recognises and
    // refuses it.
    lodGroups.push_back(ky::Ref<RasRenLODGroup>(new RasRenLODGroup(this)));
}

RasRenScene::~RasRenScene()
{
    // The lock object is shared, so it stays valid here even if the renderer that passed it in is
    // gone. It is given back before sceneLock is taken below.
    if (rendererLock) {
        ky::CriticalSectionLock hold(*rendererLock);
        unlink();
    } else {
        unlink();
    }
    // The instances' lighting environments are let go of only once nothing
    // points here any more: an environment that dies with its last
    // instance removes its fog and light volumes from their scene, which
    // would be this one, its lists still being walked.
    std::vector<ky::Ref<ren::LightingEnvironment>> lightings;
    // Likewise the environments' shadow viewports: dropping one takes the
    // renderer's lock, which comes before ours.
    std::vector<ky::Ref<ren::SceneViewport>> shadowViewports;
    // Declared after the two vectors, so it is released before they are destroyed and their
    // references drop with sceneLock free.
    ky::CriticalSectionLock hold(sceneLock);
    // The reference moves out first, which leaves releaseLighting only the draw calls' pointers to
    // clear. With scene null, an instance that lives on no longer calls back here.
    auto detachMesh = [&lightings](RasRenMeshInstance* m) {
        if (m->lighting)
            lightings.push_back(std::move(m->lighting));
        m->releaseLighting();
        m->scene = nullptr;
    };
    for (auto& m : meshInstances)
        detachMesh(m.get());
    for (auto& m : pendingMeshes)
        detachMesh(m.get());
    // A group that someone still holds outlives the scene; with scene null its removeFromScene
    // does nothing.
    for (auto& g : lodGroups)
        g->scene = nullptr;
    for (auto& g : pendingLODGroups)
        g->scene = nullptr;
    for (auto& o : occluders)
        o->scene = nullptr;
    for (auto& g : batchedGroups)
        g->scene = nullptr;
    for (auto& o : pendingOccluders)
        o->scene = nullptr;
    for (RasRenLightingEnvironment* e : lightingEnvironments)
        e->detachScene(shadowViewports);
    lightingEnvironments.clear();
    for (auto& t : textInstances)
        t->scene = nullptr;
    for (auto& t : pendingTextInstances)
        t->scene = nullptr;
    for (auto& q : uiQuadInstances)
        q->scene = nullptr;
    for (auto& q : pendingUIQuadInstances)
        q->scene = nullptr;
    for (auto& system : particleSystems)
        system->detachScene();
    particleSystems.clear();
}

void RasRenScene::addParticleSystem(RasRenParticleSystem* system)
{
    ky::CriticalSectionLock hold(sceneLock);
    particleSystems.emplace_back(system);
}

ren::Renderer* RasRenScene::getRenderer()
{
    return owner;
}

void RasRenScene::detachRenderer()
{
    ky::CriticalSectionLock hold(sceneLock);
    owner = nullptr;
    for (RasRenLightingEnvironment* e : lightingEnvironments)
        e->detachRenderer();
}

ky::Ref<ren::MeshInstance> RasRenScene::createMeshInstance(Mesh* mesh, ren::LightingEnvironment* lighting,
                                                           const ky::Mat4* transform, int32_t renderMode)
{
    // Made before the lock: resolving materials takes the material
    // registry's lock, under which a dying renderer texture takes the
    // renderer's, which the frame holds while it takes this scene's.
    ky::Ref<RasRenMeshInstance> instance(new RasRenMeshInstance(this, -1, mesh, lighting, transform, renderMode));
    ky::CriticalSectionLock hold(sceneLock);
    if (inFrame) {
        pendingMeshes.push_back(instance);
    } else {
        // sceneIndex is the slot in meshInstances; removeMesh relies on it to find the instance
        // without a search.
        instance->sceneIndex = int64_t(meshInstances.size());
        meshInstances.push_back(instance);
        joinDefaultGroup(instance.get());
    }
    return instance;
}

ky::Ref<ren::LightingEnvironment> RasRenScene::createLightingEnvironment()
{
    if (!owner)
        return nullptr;
    return ky::Ref<ren::LightingEnvironment>(new RasRenLightingEnvironment(this));
}

// The list holds plain pointers and keeps no environment alive, so an environment must be taken
// out before it dies.
void RasRenScene::addLightingEnvironment(RasRenLightingEnvironment* environment)
{
    ky::CriticalSectionLock hold(sceneLock);
    lightingEnvironments.push_back(environment);
}

void RasRenScene::removeLightingEnvironment(RasRenLightingEnvironment* environment)
{
    ky::CriticalSectionLock hold(sceneLock);
    auto it = std::find(lightingEnvironments.begin(), lightingEnvironments.end(), environment);
    if (it != lightingEnvironments.end())
        lightingEnvironments.erase(it);
}

ky::Ref<ren::TextInstance> RasRenScene::createTextInstance(const ky::Vec3<float>& origin,
                                                           const ky::Vec3<float>& advanceAxis,
                                                           const ky::Vec3<float>& upAxis, ky::StringRange text,
                                                           Font* font, const ky::Vec4<float>& color,
                                                           const ky::Mat4* transform, int32_t batchKey)
{
    ky::Ref<RasRenTextInstance> instance(
        new RasRenTextInstance(this, origin, advanceAxis, upAxis, text, font, color, transform, batchKey));
    ky::CriticalSectionLock hold(sceneLock);
    (inFrame ? pendingTextInstances : textInstances).push_back(instance);
    return instance;
}

ky::Ref<ren::UIQuadInstance> RasRenScene::createUIQuadInstance(const ren::QuadCorner& c0, const ren::QuadCorner& c1,
                                                               const ren::QuadCorner& c2, const ren::QuadCorner& c3,
                                                               Texture* texture, const ky::Mat4* transform,
                                                               int32_t batchKey)
{
    // Made before the lock, as mesh instances are: the material is interned
    // under the material registry's lock.
    ky::Ref<RasRenUIQuadInstance> instance(
        new RasRenUIQuadInstance(this, c0, c1, c2, c3, texture, transform, batchKey));
    ky::CriticalSectionLock hold(sceneLock);
    (inFrame ? pendingUIQuadInstances : uiQuadInstances).push_back(instance);
    return instance;
}

ky::Ref<ren::LODGroup> RasRenScene::createLODGroup()
{
    ky::CriticalSectionLock hold(sceneLock);
    ky::Ref<RasRenLODGroup> group(new RasRenLODGroup(this));
    (inFrame ? pendingLODGroups : lodGroups).push_back(group);
    return group;
}

ky::Ref<ren::BatchedMeshGroup> RasRenScene::createBatchedMeshGroup(Mesh* mesh, ren::LightingEnvironment* lighting,
                                                                   const ky::Mat4* transform, int32_t renderMode)
{
    ky::CriticalSectionLock hold(sceneLock);
    ky::Ref<RasRenBatchedMeshGroup> group(new RasRenBatchedMeshGroup(this, mesh, lighting, transform, renderMode));
    batchedGroups.push_back(group);
    // Sorting by the effect's address puts groups with the same effect next to each other, and the
    // stable sort leaves those in their present order. The order between different effects carries
    // no meaning.
    std::stable_sort(batchedGroups.begin(), batchedGroups.end(), [](const auto& a, const auto& b) {
        return reinterpret_cast<uintptr_t>(a->effect()) < reinterpret_cast<uintptr_t>(b->effect());
    });
    return group;
}

void RasRenScene::removeBatchedMeshGroup(RasRenBatchedMeshGroup* group)
{
    ky::CriticalSectionLock hold(sceneLock);
    if (inFrame)
        removedBatchedGroups.push_back(ky::Ref<RasRenBatchedMeshGroup>(group));
    else
        eraseFirst(batchedGroups, group);
}

ky::Ref<ren::Occluder> RasRenScene::createOccluder()
{
    ky::CriticalSectionLock hold(sceneLock);
    ky::Ref<RasRenOccluder> occluder(new RasRenOccluder(this));
    (inFrame ? pendingOccluders : occluders).push_back(occluder);
    return occluder;
}

void RasRenScene::joinDefaultGroup(RasRenMeshInstance* instance)
{
    // An instance that already names a group keeps it, with its level range.
    if (instance->lodGroup)
        return;
    instance->lodGroup = defaultLODGroup();
    instance->lodGroupIndex = -1;
    instance->lowestLevel = 0;
    instance->highestLevel = 0;
    joinLODGroup(instance);
}

void RasRenScene::beginFrame()
{
    ky::CriticalSectionLock hold(sceneLock);
    for (RasRenLightingEnvironment* e : lightingEnvironments)
        e->beginFrame();
    inFrame = true;
}

void RasRenScene::endFrame()
{
    // Destroyed after the call below has returned and given up its lock, so the last references
    // drop outside it.
    std::vector<ky::Ref<ren::SceneInstance>> released;
    endFrame(released);
}

void RasRenScene::endFrame(std::vector<ky::Ref<ren::SceneInstance>>& released)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenScene::endFrame");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(sceneLock);
    // Cleared first, or the removal calls below would queue their work again instead of doing it.
    inFrame = false;
    // Additions come before removals, so an object made and removed within one frame is in its
    // list when its removal looks for it.
    appendAll(lodGroups, pendingLODGroups);
    for (ky::Ref<RasRenMeshInstance>& m : pendingMeshes) {
        m->sceneIndex = int64_t(meshInstances.size());
        meshInstances.push_back(m);
        // A group picked during the frame that made the instance wins over
        // the default; its queued join follows below.
        joinDefaultGroup(m.get());
    }
    pendingMeshes.clear();
    appendAll(textInstances, pendingTextInstances);
    appendAll(uiQuadInstances, pendingUIQuadInstances);
    appendAll(occluders, pendingOccluders);
    // Applied in the order they were asked for. An instance moved from G to H and back to G in one
    // frame queues leave G, join H, leave H, join G: the join to H is skipped because the instance
    // names G by now, and it ends up listed in G once.
    for (LODMembershipChange& c : lodChanges) {
        RasRenMeshInstance* m = c.instance.get();
        RasRenLODGroup* g = c.group.get();
        if (c.join) {
            // Only while the instance still names the group and is not
            // listed there yet: the last request wins.
            if (m->lodGroup == g && !g->lists(m)) {
                m->lodGroupIndex = int64_t(g->instances.size());
                g->instances.push_back(m);
            }
        } else {
            // c.index was noted at the request and may be out of date. If A and C leave [A, B, C]
            // with indices 0 and 2, A's removal moves C to slot 0, so removeInstance finds C by
            // its search.
            g->removeInstance(m, c.index);
        }
    }
    lodChanges.clear();
    std::vector<ky::Ref<RasRenMeshInstance>> removals;
    removals.swap(removedMeshes);
    for (ky::Ref<RasRenMeshInstance>& m : removals) {
        removeMesh(m.get());
        // The caller lets go of them after its locks: an instance's end may
        // free materials and textures, which take locks of their own.
        released.push_back(std::move(m));
    }
    for (ky::Ref<RasRenTextInstance>& t : removedTextInstances)
        eraseFirst(textInstances, t.get());
    removedTextInstances.clear();
    // A UI quad's end frees its material and texture: the caller lets go of
    // them, as of the meshes.
    for (ky::Ref<RasRenUIQuadInstance>& q : removedUIQuadInstances) {
        // Both references, the list's and the queue's, go to the caller, so neither can be the
        // last one dropped under this lock.
        auto it = std::find(uiQuadInstances.begin(), uiQuadInstances.end(), q.get());
        if (it != uiQuadInstances.end()) {
            released.push_back(std::move(*it));
            uiQuadInstances.erase(it);
        }
        released.push_back(std::move(q));
    }
    removedUIQuadInstances.clear();
    for (ky::Ref<RasRenBatchedMeshGroup>& g : removedBatchedGroups)
        eraseFirst(batchedGroups, g.get());
    removedBatchedGroups.clear();
    // Comes after the LOD changes, so that an instance whose join was queued this frame is listed
    // by now and has its pointer cleared with the other members. The other way round it would join
    // a group that has left the scene.
    for (ky::Ref<RasRenLODGroup>& g : removedLODGroups)
        removeLODGroup(g.get());
    removedLODGroups.clear();
    for (ky::Ref<RasRenOccluder>& o : removedOccluders)
        eraseFirst(occluders, o.get());
    removedOccluders.clear();
}

void RasRenScene::removeMesh(RasRenMeshInstance* instance)
{
    ky::CriticalSectionLock hold(sceneLock);
    // During a frame the viewports may still draw the instance, so it stays listed and keeps its
    // group and lighting until endFrame.
    if (inFrame) {
        removedMeshes.push_back(ky::Ref<RasRenMeshInstance>(instance));
        return;
    }
    leaveLODGroup(instance);
    instance->releaseLighting();
    int64_t i = instance->sceneIndex;
    size_t n = meshInstances.size();
    if (i >= 0 && size_t(i) < n && meshInstances[size_t(i)] == instance) {
        // Holds the scene's reference to the end of the block, since the instance is still written
        // to after its slot is given away.
        ky::Ref<RasRenMeshInstance> gone(std::move(meshInstances[size_t(i)]));
        // The last instance fills the gap, so the list's order is not kept. Removing index 1 of 5
        // moves index 4 to slot 1, sets its sceneIndex to 1 and shrinks the list to 4.
        if (size_t(i) + 1 != n) {
            meshInstances[size_t(i)] = std::move(meshInstances.back());
            meshInstances[size_t(i)]->sceneIndex = i;
        }
        instance->sceneIndex = -1;
        meshInstances.pop_back();
        return;
    }
    KY_LOG(Error) << "RasRenScene::removeMesh - Invalid scene index encountered.";
    // The erase may drop the scene's reference, and sceneIndex is written afterwards. The whole
    // list is renumbered, because erasing shifts the later entries.
    ky::Ref<RasRenMeshInstance> keep(instance);
    std::erase_if(meshInstances, [&](const ky::Ref<RasRenMeshInstance>& m) { return m.get() == instance; });
    for (size_t k = 0; k < meshInstances.size(); ++k)
        meshInstances[k]->sceneIndex = int64_t(k);
    instance->sceneIndex = -1;
}

void RasRenScene::removeLODGroup(RasRenLODGroup* group)
{
    ky::CriticalSectionLock hold(sceneLock);
    if (inFrame) {
        removedLODGroups.push_back(ky::Ref<RasRenLODGroup>(group));
        return;
    }
    auto it = std::find(lodGroups.begin(), lodGroups.end(), group);
    // The default group belongs to the scene.
    if (it == lodGroups.end() || it == lodGroups.begin())
        return;
    // A copy, because removeInstance changes group->instances during the walk. Going backwards,
    // each removal takes the last entry, so no other member has to move.
    std::vector<RasRenMeshInstance*> members = group->instances;
    for (size_t k = members.size(); k-- > 0;) {
        group->removeInstance(members[k], members[k]->lodGroupIndex);
        // Nothing may keep pointing at a group that can die now.
        members[k]->lodGroup = nullptr;
        members[k]->lodGroupIndex = -1;
    }
    // Set before the erase, which may destroy the group. The members end up in no group, not in
    // the default one.
    group->scene = nullptr;
    lodGroups.erase(it);
}

void RasRenScene::removeOccluder(RasRenOccluder* occluder)
{
    ky::CriticalSectionLock hold(sceneLock);
    if (inFrame)
        removedOccluders.push_back(ky::Ref<RasRenOccluder>(occluder));
    else
        eraseFirst(occluders, occluder);
}

void RasRenScene::removeTextInstance(RasRenTextInstance* instance)
{
    ky::CriticalSectionLock hold(sceneLock);
    if (inFrame)
        removedTextInstances.push_back(ky::Ref<RasRenTextInstance>(instance));
    else
        eraseFirst(textInstances, instance);
}

void RasRenScene::removeUIQuadInstance(RasRenUIQuadInstance* instance)
{
    // Declared before the lock, so it is let go after it: if this is the last reference, the quad
    // ends with sceneLock free.
    ky::Ref<RasRenUIQuadInstance> keep(instance);
    ky::CriticalSectionLock hold(sceneLock);
    if (inFrame)
        removedUIQuadInstances.push_back(std::move(keep));
    else
        eraseFirst(uiQuadInstances, instance);
}

void RasRenScene::joinLODGroup(RasRenMeshInstance* instance)
{
    ky::CriticalSectionLock hold(sceneLock);
    RasRenLODGroup* g = instance->lodGroup;
    if (!g || instance->lodGroupIndex != -1)
        return;
    if (inFrame) {
        // The index stays -1 until endFrame, so a second request is queued too; the lists check
        // there keeps the instance from being listed twice.
        lodChanges.push_back({ky::Ref<RasRenMeshInstance>(instance), ky::Ref<RasRenLODGroup>(g), -1, true});
        return;
    }
    instance->lodGroupIndex = int64_t(g->instances.size());
    g->instances.push_back(instance);
}

void RasRenScene::leaveLODGroup(RasRenMeshInstance* instance)
{
    ky::CriticalSectionLock hold(sceneLock);
    RasRenLODGroup* g = instance->lodGroup;
    if (!g)
        return;
    if (inFrame) {
        lodChanges.push_back(
            {ky::Ref<RasRenMeshInstance>(instance), ky::Ref<RasRenLODGroup>(g), instance->lodGroupIndex, false});
        return;
    }
    // The instance keeps its lodGroup and old index here; setLODGroup overwrites both after this
    // call.
    g->removeInstance(instance, instance->lodGroupIndex);
}

}  // namespace vorl
