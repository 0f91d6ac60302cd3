/*
 * Loads models and animations into a spec, and drives the components that show them in a scene.
 * The world keeps a list of components and runs each pass over it in parallel chunks, holding its
 * lock throughout, so adding or removing a component waits for the pass to end. A frame goes seek
 * or advance, then update, then commit. Update computes skin matrices into the component and
 * stages Show or Hide; commit takes that staged state once and creates, moves or releases the mesh
 * instances. Calling commit without a new update changes nothing in the scene.
 */
#include "client/effects/AnimationWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "client/effects/RenderWorld.h"
#include "ky/AABB.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/StringUtil.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Scene.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

ky::Mat4 toMat4(const std::array<float, 16>& a)
{
    ky::Mat4 m;
    std::memcpy(m.m, a.data(), sizeof m.m);
    return m;
}

// Compares the last four characters without regard to case; loadModel uses it to pass over such
// models when a file holds several.
bool endsWithNav(const std::string& name)
{
    if (name.size() < 4)
        return false;
    return ky::toLower(name.substr(name.size() - 4)) == "_nav";
}

// Parents before their children, every parent inside the skeleton.
bool parentsInOrder(const AnimSkeleton& s)
{
    for (size_t i = 0; i < s.bones.size(); ++i) {
        const int32_t p = s.bones[i].parent;
        // -1 is the one accepted mark of a root. Any other negative parent, the bone itself or a
        // later bone fails the test.
        if (p != -1 && (p < 0 || size_t(p) >= i))
            return false;
    }
    return true;
}

// Gives a model without a skeleton one unmoving bone, so that its meshes go through the same
// skinning path as all others. Meshes with an empty bone map are tied to bone 0, which is this
// one.
ky::Ref<AnimSkeleton> rootSkeleton()
{
    ky::Ref<AnimSkeleton> s(new AnimSkeleton);
    AnimBone b;
    b.name = "root";
    b.parent = -1;
    b.rotation = {0, 0, 0, 1};
    b.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    b.matrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    s->bones.push_back(b);
    return s;
}

// A null mesh, or one without material groups, gives a default Material.
Material meshMaterial(Mesh* mesh)
{
    const std::vector<MeshMaterialGroup>* groups = mesh ? mesh->materialGroups() : nullptr;
    return groups && !groups->empty() ? groups->front().material : Material();
}

}  // namespace

// --- AnimationComponentSpec

AnimationComponentSpec::AnimationComponentSpec()
    : boundsMin{kInfinity, kInfinity, kInfinity}, boundsMax{-kInfinity, -kInfinity, -kInfinity}
{
}

// A sole model is used whatever its name; among several, the first whose name does not end in
// "_nav" is taken. A file that yields no model still supplies its first skeleton, or clears the
// current one if it has none. The skeleton has to be in place before loadAnimation is called,
// since animations are bound to it.
void AnimationComponentSpec::loadModel(const std::string& path, VexaMemo& memo, ResourceSystem& resources,
                                       ky::RefNoCount<ChangeWatcher> watcher)
{
    ky::Ref<VexaResource> file = resources.fetchBlocking<VexaResource>(path, watcher);
    if (!file)
        return;
    const VexaModel* model = nullptr;
    if (file->models.size() == 1) {
        model = file->models.front().get();
    } else {
        for (const auto& m : file->models)
            if (!endsWithNav(m->name)) {
                model = m.get();
                break;
            }
        if (!model && file->models.size() > 1)
            KY_LOG(Error) << "AnimationComponentSpec::loadModel - Could not find a model to use for vexa file [" << path
                          << "]";
    }
    if (!model) {
        skeleton = file->skeletons.empty() ? nullptr : file->skeletons.front();
        return;
    }
    ky::Ref<AnimSkeleton> chosen = model->skeleton ? ky::Ref<AnimSkeleton>(model->skeleton) : rootSkeleton();
    // The bone matrices are built parents first: a parent after its bone
    // would read a matrix not yet made.
    if (!parentsInOrder(*chosen)) {
        KY_LOG(Error) << "AnimationComponentSpec::loadModel - a bone's parent follows it in vexa file [" << path
                      << "]; the model is not loaded";
        return;
    }
    // addModelMeshes checks bone indices against the member skeleton, so the new one is installed
    // first and the previous one put back on failure.
    ky::Ref<AnimSkeleton> previous = skeleton;
    skeleton = chosen;
    if (!addModelMeshes(*model, 0, memo, ky::Mat4())) {
        KY_LOG(Error) << "AnimationComponentSpec::loadModel - a mesh names a bone outside the skeleton in vexa file ["
                      << path << "]; the model is not loaded";
        skeleton = previous;
    }
}

// Appends the model's meshes as entries of detail value v and grows the bounds by their vertices.
// Returns false before anything is appended, so a rejected model leaves the entries, the levels
// and the bounds as they were. A model without bindings counts as success.
bool AnimationComponentSpec::addModelMeshes(const VexaModel& model, float v, VexaMemo& memo, const ky::Mat4& parent)
{
    if (model.bindings.empty())
        return true;
    const size_t bones = skeleton ? skeleton->bones.size() : 0;
    // The whole model is checked before the first entry is made; this is what lets update() index
    // the bones directly.
    for (const VexaMeshBinding& b : model.bindings)
        for (int32_t bone : b.boneMap)
            if (bone < 0 || size_t(bone) >= bones)
                return false;
    // Empty bone maps pass the loop above but become bone 0 below, which a skeleton without bones
    // does not have.
    if (bones == 0)
        return false;
    // A NaN value differs from every value, its own included.
    if (lodStarts.empty() || !(meshEntries[size_t(lodStarts.back())].lodValue == v))
        lodStarts.push_back(meshEntries.size());
    for (const VexaMeshBinding& b : model.bindings) {
        MeshEntry e;
        e.matrix = parent * toMat4(b.transform);
        e.mesh = memo.getMesh(b.mesh);
        e.bones = b.boneMap.empty() ? std::vector<int32_t>{0} : b.boneMap;
        e.lodValue = v;
        e.lodSwitchSize = kInfinity;
        if (b.mesh) {
            // The bounds start inverted, from +infinity to -infinity, so the first mesh sets them
            // and later ones can only widen them.
            ky::AABB box{{boundsMin[0], boundsMin[1], boundsMin[2]}, {boundsMax[0], boundsMax[1], boundsMax[2]}};
            growByVertices(box, *b.mesh, e.matrix);
            for (int i = 0; i < 3; ++i) {
                boundsMin[i] = box.min[i];
                boundsMax[i] = box.max[i];
            }
        }
        meshEntries.push_back(std::move(e));
    }
    return true;
}

// Binds the file's first animation to the current skeleton and files it under the name. Without a
// skeleton nothing is loaded. A name already present keeps its earlier animation, as emplace does
// not replace.
void AnimationComponentSpec::loadAnimation(const std::string& name, const std::string& path,
                                           ResourceSystem& resources, ky::RefNoCount<ChangeWatcher> watcher)
{
    ky::Ref<VexaResource> file = resources.fetchBlocking<VexaResource>(path, watcher);
    if (!file || file->animations.empty() || !skeleton)
        return;
    const ky::Ref<Animation>& a = file->animations.front();
    const uint64_t tracks = a->boneNames.size();
    const float fps = a->rateDenominator != 0 ? float(a->rateNumerator) / float(a->rateDenominator) : NAN;
    // Dividing the key count avoids a product that could overflow. With 3 tracks and 10 frames, 29
    // keys give 9 whole frames and are refused; 30 pass. The divisor is at least 1, for an
    // animation without tracks.
    if (a->frameCount <= 0 || a->transforms.size() / std::max<uint64_t>(tracks, 1) < uint64_t(a->frameCount) ||
        !std::isfinite(fps)) {
        KY_LOG(Error) << "AnimationComponentSpec::loadAnimation - animation " << name << " of vexa file [" << path
                      << "] has no frames, fewer keys than its frames and tracks, or no frame rate; it is not loaded";
        return;
    }
    animations.emplace(name, ky::Ref<BoundAnimation>(new BoundAnimation(a, skeleton)));
}

// --- AnimationComponent

AnimationComponent::AnimationComponent(AnimationWorld* w, ky::Ref<ren::LightingEnvironment> lighting,
                                       const AnimationComponentSpec* s, const ky::Mat4& t)
    : transform(t), world(w), lightingEnvironment(std::move(lighting)), spec(s), tree(std::make_unique<AnimTree>())
{
    // Last in the constructor: once in the list, the component can be visited by a pass on another
    // thread, so its members must be ready.
    if (world)
        world->addComponent(this);
}

AnimationComponent::~AnimationComponent()
{
    // Out of the world first: a pass running now may still be updating this
    // component, and removal waits for it.
    if (world)
        world->removeComponent(this);
    world = nullptr;
    releaseInstances();
}

// The instances belong to the old world's scene, so they are dropped and made again by a later
// commit. Passing the current world again keeps the present lighting and ignores the argument.
void AnimationComponent::setWorld(AnimationWorld* w, ky::Ref<ren::LightingEnvironment> lighting)
{
    releaseInstances();
    if (world)
        world->removeComponent(this);
    if (w != world)
        lightingEnvironment = std::move(lighting);
    world = w;
    if (world)
        world->addComponent(this);
}

void AnimationComponent::setSpec(const AnimationComponentSpec* s)
{
    if (s == spec)
        return;
    releaseInstances();
    spec = s;
    if (!spec)
        return;
    // A tree already set is kept across a change of spec; only a null tree is replaced, by one
    // that shows the new skeleton's bind pose.
    if (!tree)
        tree = std::make_unique<AnimTree>(std::make_unique<AnimBindPoseNode>(spec->skeleton));
}

void AnimationComponent::setAnimTree(std::unique_ptr<AnimTree> t)
{
    tree = std::move(t);
}

void AnimationComponent::setMaterial(Material m)
{
    if (m.get() == material.get())
        return;
    // Equal contents count as no change only if at least one of the two is not frozen. Two frozen
    // materials with different pointers are taken as different without comparing them. Clearing
    // the material goes on to mark it dirty, and commit then falls back to each mesh's own.
    if (m && material && (!m.isFrozen() || !material.isFrozen()) && material->equals(*m.get()))
        return;
    material = std::move(m);
    materialDirty = true;
}

void AnimationComponent::seek(float seconds)
{
    if (!tree)
        return;
    if (tree->root)
        tree->root->seek(seconds);
    for (auto& c : tree->controls)
        c->seek(seconds);
}

void AnimationComponent::advance(float seconds)
{
    if (!tree)
        return;
    if (tree->root)
        tree->root->advance(seconds);
    for (auto& c : tree->controls)
        c->advance(seconds);
}

void AnimationComponent::releaseInstances()
{
    // A pose staged before the release must not bring the instances back.
    pending = Pending::None;
    // Slots can be null where the scene made no instance.
    for (auto& i : instances)
        if (i)
            i->removeFromScene();
    instances.clear();
    if (lodGroup) {
        lodGroup->removeFromScene();
        lodGroup = nullptr;
    }
}

// Makes one instance per mesh entry, in the same order, so that an index serves both lists; a
// failed creation leaves a null slot rather than shifting the rest. Does nothing while instances
// exist. They start at the identity, and commit places them right after.
void AnimationComponent::createInstances()
{
    if (!instances.empty() || !spec || spec->meshEntries.empty() || !world || !world->getScene())
        return;
    ren::Scene& scene = *world->getScene();
    lodGroup = scene.createLODGroup();
    instances.resize(spec->meshEntries.size());
    std::vector<float> thresholds;
    size_t level = 0;
    const ky::Mat4 identity;
    for (size_t i = 0; i < spec->meshEntries.size(); ++i) {
        const AnimationComponentSpec::MeshEntry& e = spec->meshEntries[i];
        // Entering the next level records one threshold, the switch size of its first entry.
        // Starts 0 and 3 give level 0 to entries 0 to 2, level 1 from entry 3 on, and a single
        // threshold.
        if (level + 1 < spec->lodStarts.size() && i == spec->lodStarts[level + 1]) {
            ++level;
            thresholds.push_back(e.lodSwitchSize);
        }
        ky::Ref<ren::MeshInstance> instance =
            scene.createMeshInstance(e.mesh.get(), lightingEnvironment.get(), &identity, 0);
        if (instance && lodGroup)
            instance->setLODGroup(lodGroup.get(), int32_t(level), int32_t(level));
        // New instances have not been given the component's material yet; the flag makes commit
        // hand it to them.
        if (material)
            materialDirty = true;
        // The first mesh serves as the reference of the whole group.
        if (i == 0 && instance && lodGroup)
            lodGroup->setReference(instance.get(), {0, 0, 0});
        instances[i] = std::move(instance);
    }
    if (lodGroup) {
        lodGroup->setCullThreshold(lodHidePixelSize);
        // A negative hide size turns culling off.
        lodGroup->setCullingEnabled(lodHidePixelSize >= 0);
        lodGroup->setThresholds(thresholds);
    }
}

// Computes the matrices for the next commit and touches no instance. The scratch pose is only
// working space: the results stay in the component's own boneMatrices, skinMatrices and
// skinStarts, so workers can update different components at the same time.
void AnimationComponent::update(AnimPose& scratch)
{
    static const uint32_t zone = probe::registerZoneName("vorl::AnimationComponent::update");
    probe::ScopedZone scope(zone);
    // Without a skeleton there are no bones to skin with: nothing shows.
    if (!visible || !spec || spec->meshEntries.empty() || !spec->skeleton || !tree || !tree->root) {
        pending = Pending::Hide;
        return;
    }
    const AnimSkeleton& skeleton = *spec->skeleton;
    const size_t meshes = spec->meshEntries.size();
    // One more start than meshes: mesh i owns the matrices from skinStarts[i] up to skinStarts[i +
    // 1]. Meshes with 2, 1 and 3 bones give 0, 2, 3, 6.
    skinStarts.resize(meshes + 1);
    if (animate) {
        tree->evaluate(scratch, spec->skeleton, transform, boneMatrices);
        size_t total = 0;
        for (size_t i = 0; i < meshes; ++i) {
            skinStarts[i] = uint32_t(total);
            total += spec->meshEntries[i].bones.size();
        }
        skinStarts[meshes] = uint32_t(total);
        skinMatrices.resize(total);
        for (size_t i = 0; i < meshes; ++i) {
            const AnimationComponentSpec::MeshEntry& e = spec->meshEntries[i];
            ky::Mat4* out = skinMatrices.data() + skinStarts[i];
            for (size_t j = 0; j < e.bones.size(); ++j) {
                const size_t b = size_t(e.bones[j]);
                // Bone lists are checked against the skeleton at load.
                if (b >= skeleton.bones.size() || b >= boneMatrices.size()) {
                    out[j] = transform * e.matrix;
                    continue;
                }
                // Read from the right: the mesh's own matrix applies first, then the bone's stored
                // matrix4, then the bone's current world matrix. The component's transform is
                // already in the last, through the parent passed to evaluate.
                out[j] = boneMatrices[b] * toMat4(skeleton.bones[b].matrix4) * e.matrix;
            }
        }
    } else {
        // Held still: every mesh of the model is placed by the one matrix
        // of the root bone and the first mesh.
        skinMatrices.resize(1);
        skinMatrices[0] = transform * toMat4(skeleton.bones[0].matrix4) * spec->meshEntries[0].matrix;
        std::fill(skinStarts.begin(), skinStarts.end(), 0u);
        skinStarts[meshes] = 1;
    }
    pending = Pending::Show;
}

// Applies what update staged. Hiding releases the instances instead of keeping them idle, so the
// next Show builds them anew.
void AnimationComponent::commit()
{
    const Pending what = pending;
    pending = Pending::None;
    if (what == Pending::None)
        return;
    // The ranges must match the spec's meshes one for one, or the loop below would read starts
    // that do not belong to them.
    if (what == Pending::Hide || !spec || skinStarts.size() != spec->meshEntries.size() + 1) {
        releaseInstances();
        return;
    }
    if (instances.empty())
        createInstances();
    const size_t n = std::min(spec->meshEntries.size(), instances.size());
    for (size_t i = 0; i < n; ++i) {
        if (!instances[i])
            continue;
        // An empty range (a model held still) takes the first matrix.
        const uint32_t first = skinStarts[i] < skinStarts[i + 1] ? skinStarts[i] : 0;
        const uint32_t count = skinStarts[i] < skinStarts[i + 1] ? skinStarts[i + 1] - skinStarts[i] : 1;
        // The range is checked against the matrices at hand; an instance whose range does not fit
        // keeps its last transforms.
        if (size_t(first) + count <= skinMatrices.size())
            instances[i]->setTransforms(skinMatrices.data() + first, int32_t(count));
    }
    if (materialDirty) {
        for (size_t i = 0; i < instances.size(); ++i) {
            if (!instances[i])
                continue;
            ky::Ref<ren::MeshInstance> hold = instances[i];
            hold->setMaterial(0, material ? material : meshMaterial(spec->meshEntries[i].mesh.get()));
        }
        materialDirty = false;
    }
}

// --- AnimationWorld

AnimationWorld::AnimationWorld(ky::Ref<ren::Scene> s, AsyncParallelForDriver* driver)
    : parallelFor(driver), scene(std::move(s))
{
}

// Components can outlive the world. Clearing their pointer keeps their own destructors from
// calling back into a world that is gone.
AnimationWorld::~AnimationWorld()
{
    ky::CriticalSectionLock hold(lock);
    while (!components.empty()) {
        components.back()->world = nullptr;
        components.pop_back();
    }
    scratchPoses.clear();
    scene = nullptr;
}

void AnimationWorld::addComponent(AnimationComponent* c)
{
    ky::CriticalSectionLock hold(lock);
    // The index lets removeComponent find its entry without a search, so it has to follow every
    // move within the list.
    c->worldIndex = int32_t(components.size());
    components.push_back(c);
}

void AnimationWorld::removeComponent(AnimationComponent* c)
{
    ky::CriticalSectionLock hold(lock);
    const int32_t at = c->worldIndex;
    // A component keeps its old index after removal. Comparing the entry with the component itself
    // turns a second removal into a no-op instead of taking out whichever component sits there
    // now.
    if (at < 0 || size_t(at) >= components.size() || components[size_t(at)] != c)
        return;
    // The last component fills the gap. Removing index 1 of 5 moves index 4 to 1, gives it the new
    // index and leaves 4 entries; the order of the list is not kept.
    components[size_t(at)] = components.back();
    components[size_t(at)]->worldIndex = at;
    components.pop_back();
}

size_t AnimationWorld::componentCount()
{
    ky::CriticalSectionLock hold(lock);
    return components.size();
}

// Splits the list into ranges and calls body(first, count, worker) for each. The caller must hold
// the lock, because the size and the entries are read without taking it here.
template <class Body>
void AnimationWorld::forEach(const char*, uint32_t, Body body)
{
    const uint64_t count = components.size();
    if (count == 0)
        return;
    const uint64_t threads = parallelFor ? uint64_t(std::max(1, parallelFor->threadCount())) : 0;
    if (count <= kMinimumChunk || !parallelFor) {
        // Run on the calling thread, with a worker number one past the driver's threads, or 0
        // without a driver. update() keeps a scratch pose for that number.
        body(0, count, threads);
        return;
    }
    // Aims at two chunks per thread, but none smaller than the minimum. Where that minimum does
    // not apply, 1001 components on 4 threads give chunks of 126 and 8 of them; the last starts at
    // 882 and is cut to 119.
    const uint64_t chunk = std::max<uint64_t>((count + 2 * threads - 1) / (2 * threads), kMinimumChunk);
    const uint64_t chunks = (count + chunk - 1) / chunk;
    parallelFor->parallel_for(chunks, 0, [&](uint64_t start, uint64_t n, uint64_t worker) {
        for (uint64_t c = start; c < start + n; ++c) {
            const uint64_t first = c * chunk;
            body(first, std::min(chunk, count - first), worker);
        }
    });
}

void AnimationWorld::seek(float seconds)
{
    // Held for the whole pass, which keeps the list and the components in it in place while
    // workers use them.
    ky::CriticalSectionLock hold(lock);
    forEach(nullptr, 0, [&](uint64_t first, uint64_t n, uint64_t) {
        static const uint32_t zone = probe::registerZoneName("vorl::AnimationComponent::seek");
        for (uint64_t i = first; i < first + n; ++i) {
            probe::ScopedZone scope(zone);
            components[size_t(i)]->seek(seconds);
        }
    });
}

void AnimationWorld::advance(float seconds)
{
    ky::CriticalSectionLock hold(lock);
    forEach(nullptr, 0, [&](uint64_t first, uint64_t n, uint64_t) {
        static const uint32_t zone = probe::registerZoneName("vorl::AnimationComponent::advance");
        for (uint64_t i = first; i < first + n; ++i) {
            probe::ScopedZone scope(zone);
            components[size_t(i)]->advance(seconds);
        }
    });
}

void AnimationWorld::update()
{
    static const uint32_t zone = probe::registerZoneName("vorl::AnimationWorld::update");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(lock);
    // One pose per driver thread and one more for a pass run on the calling thread: 4 threads need
    // 5, and the inline pass uses index 4. Without a driver there is a single pose at index 0.
    const size_t workers = parallelFor ? size_t(std::max(1, parallelFor->threadCount())) + 1 : 1;
    scratchPoses.resize(workers);
    forEach(nullptr, 0, [&](uint64_t first, uint64_t n, uint64_t worker) {
        // Chunks on one worker run one after another, so they can share its pose; sharing between
        // workers would mix the bones of two components.
        AnimPose& pose = scratchPoses[std::min<size_t>(size_t(worker), scratchPoses.size() - 1)];
        for (uint64_t i = first; i < first + n; ++i)
            components[size_t(i)]->update(pose);
    });
}

// Comes after update() in a frame. As that pass has ended by then, each component's staged
// matrices are complete when they are handed to the scene.
void AnimationWorld::commit()
{
    static const uint32_t zone = probe::registerZoneName("vorl::AnimationWorld::commit");
    probe::ScopedZone scope(zone);
    ky::CriticalSectionLock hold(lock);
    forEach(nullptr, 0, [&](uint64_t first, uint64_t n, uint64_t) {
        for (uint64_t i = first; i < first + n; ++i)
            components[size_t(i)]->commit();
    });
}

}  // namespace vorl
