// Animated models: vorl::AnimationComponentSpec, the shared description of
// one model (skeleton, meshes with their bone lists in levels of detail,
// animations bound by name, bounds); vorl::AnimationComponent, one model on
// screen with its tree, transform and renderer instances; and
// vorl::AnimationWorld, the components of one render-domain aspect.
//
// Each frame the client's animation step seeks or advances every component
// of a world, then updates the world: each visible component evaluates its
// tree into world-space bone matrices and turns them into per-mesh skinning
// matrices (the mesh's placement, then the bone's inverse bind, then the
// bone), which it keeps. The world's commit then hands them to the
// components' mesh instances, making the instances of components that came
// into view and releasing those of components that left it.
//
// Model files are refused at load, with an ERROR line naming the path, when
// a bone's parent does not come before it, or a mesh's bone list names a
// bone outside the skeleton; animation files when they have no frames, fewer
// keys than frames × tracks, or no finite frame rate.
//
// Threads: seek, advance, update and commit hold the world's lock for the
// whole parallel pass (chunks of at least 10 components), so components
// built, destroyed or moved on other threads wait for it. Within a pass each
// component belongs to one worker. Owners write a component's fields and
// call its setters outside the passes. Update touches no renderer object,
// so it may run beside the renderer's present; commit writes the mesh
// instances the present reads, so it runs where the present cannot (the
// client's main thread between presents). Releasing instances (a setter,
// releaseInstances, the destructor) only asks the scene to drop them at the
// frame's end, which is safe beside a present. Specs are filled while unit
// specs load and read without locks afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/effects/AnimTree.h"
#include "ky/CriticalSection.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "vorl/resources/Material.h"

namespace vorl {

class AsyncParallelForDriver;
class ChangeWatcher;
class Mesh;
class ResourceSystem;
class VexaMemo;
struct VexaModel;
namespace ren {
class LightingEnvironment;
class LODGroup;
class MeshInstance;
class Scene;
}  // namespace ren

struct AnimationComponentSpec {
    struct MeshEntry {
        ky::Ref<Mesh> mesh;
        ky::Mat4 matrix;             // placement in model space
        std::vector<int32_t> bones;  // skeleton bone per bone slot of the mesh; never empty
        float lodValue = 0;
        float lodSwitchSize;         // +infinity; the threshold of a level it starts
    };

    AnimationComponentSpec();

    // The model of a Vexa file (the only one, or the first whose name does
    // not end in "_nav"), with its skeleton (or a one-bone "root"), at LOD
    // value 0. A file that cannot be fetched, or is refused, leaves the spec
    // unchanged.
    void loadModel(const std::string& path, VexaMemo& memo, ResourceSystem& resources,
                   ky::RefNoCount<ChangeWatcher> watcher = nullptr);
    // The model's meshes as entries at LOD value v, placed by `parent`.
    // False (nothing added) when a bone list names a bone outside the
    // skeleton.
    bool addModelMeshes(const VexaModel& model, float v, VexaMemo& memo, const ky::Mat4& parent);
    // The file's first animation bound to the skeleton under `name`; the
    // first one stored under a name stays.
    void loadAnimation(const std::string& name, const std::string& path, ResourceSystem& resources,
                       ky::RefNoCount<ChangeWatcher> watcher = nullptr);

    ky::Ref<AnimSkeleton> skeleton;
    std::vector<MeshEntry> meshEntries;
    std::vector<uint64_t> lodStarts;
    std::map<std::string, ky::Ref<BoundAnimation>> animations;
    float walkSpeed = 10;
    float lodNear = 1000;  // kept for the unit specs; not read here
    float lodFar = 5000;
    float boundsMin[3];
    float boundsMax[3];
};

class AnimationWorld;

class AnimationComponent {
public:
    // Registered with `world`, or with none when it is null: owners on other
    // threads set a component up first and then hand it over with setWorld,
    // as the world's pass may be running. An empty tree.
    AnimationComponent(AnimationWorld* world, ky::Ref<ren::LightingEnvironment> lighting,
                       const AnimationComponentSpec* spec, const ky::Mat4& transform);
    // Leaves the world first (waiting for a pass that runs), then releases
    // its instances.
    ~AnimationComponent();
    AnimationComponent(const AnimationComponent&) = delete;
    AnimationComponent& operator=(const AnimationComponent&) = delete;

    void setWorld(AnimationWorld* world, ky::Ref<ren::LightingEnvironment> lighting);
    // A component without a tree gets one rooted in the bind pose.
    void setSpec(const AnimationComponentSpec* spec);
    void setAnimTree(std::unique_ptr<AnimTree> tree);
    void setMaterial(Material material);
    void seek(float seconds);
    void advance(float seconds);
    // The pass's step, with the worker's scratch pose: poses the model and
    // keeps its skinning matrices (or notes that it is hidden).
    void update(AnimPose& scratch);
    // Hands the last update's matrices to the mesh instances, making them
    // first; a hidden component releases its instances. Once per update.
    void commit();
    // Also drops a pose the last update staged.
    void releaseInstances();

    const std::vector<ky::Mat4>& getBoneMatrices() const { return boneMatrices; }
    const std::vector<ky::Ref<ren::MeshInstance>>& getInstances() const { return instances; }
    ren::LODGroup* getLodGroup() const { return lodGroup.get(); }
    AnimationWorld* getWorld() const { return world; }
    AnimTree* getTree() const { return tree.get(); }
    bool isMaterialDirty() const { return materialDirty; }
    // The owner's material over the model's own (null: the model's).
    const Material& getMaterial() const { return material; }

    // Written by the owner outside the passes.
    ky::Mat4 transform;
    bool visible = false;
    bool animate = true;
    float lodHidePixelSize = 32;  // below this projected size the model is hidden; -1 never

private:
    friend class AnimationWorld;
    void createInstances();

    AnimationWorld* world;
    ky::Ref<ren::LightingEnvironment> lightingEnvironment;
    const AnimationComponentSpec* spec;
    Material material;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
    ky::Ref<ren::LODGroup> lodGroup;
    std::unique_ptr<AnimTree> tree;
    std::vector<ky::Mat4> boneMatrices;
    // What update staged for commit: every mesh's skinning matrices in one
    // run, mesh i's at [skinStarts[i], skinStarts[i + 1]).
    enum class Pending : uint8_t { None, Show, Hide };
    std::vector<ky::Mat4> skinMatrices;
    std::vector<uint32_t> skinStarts;
    Pending pending = Pending::None;
    int32_t worldIndex = -1;
    bool materialDirty = false;
};

class AnimationWorld {
public:
    AnimationWorld(ky::Ref<ren::Scene> scene, AsyncParallelForDriver* parallelFor);
    // Leaves its components with no world.
    ~AnimationWorld();
    AnimationWorld(const AnimationWorld&) = delete;
    AnimationWorld& operator=(const AnimationWorld&) = delete;

    void addComponent(AnimationComponent* component);
    void removeComponent(AnimationComponent* component);
    void seek(float seconds);
    void advance(float seconds);
    void update();
    // The components' staged poses into their mesh instances.
    void commit();

    ren::Scene* getScene() const { return scene.get(); }
    size_t componentCount();

    static constexpr uint64_t kMinimumChunk = 10;

private:
    template <class Body>
    void forEach(const char* zoneName, uint32_t zone, Body body);

    AsyncParallelForDriver* parallelFor;
    ky::Ref<ren::Scene> scene;
    std::vector<AnimationComponent*> components;
    std::vector<AnimPose> scratchPoses;  // one per driver thread, and one for the caller
    ky::CriticalSection lock;
};

}  // namespace vorl
