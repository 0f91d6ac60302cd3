// vorl::RenderWorld, the static (not animated) models of one render-domain
// aspect: vorl::RenderComponent shows one RenderComponentSpec (mesh parts in
// levels of detail) at a transform, vorl::BatchedMeshHolder one batched mesh
// group. Owners (beams, planets, projectiles, markers) make components and
// move them; the view updates the world once a frame.
//
// Levels of detail: each part belongs to the level its appendModel call
// opened, and each level has a switch size (`lodSwitchValue`, the level's
// LOD value): the renderer's LOD group draws the first level whose switch
// size the model's projected size (in pixels) exceeds. Levels are listed
// largest first; the last one should switch at 0 so that it takes every
// smaller size. A spec of one level draws it at every size.
//
// Threads: the main thread, and the owners' thread (the client views'
// step) making, moving and releasing components while the world's update
// does not run; the scene locks its own creation and removal.
//
// Each render-domain aspect makes its world on first use; the client world
// updates them every frame. Owners: planets, the sun, projectiles and beams
// (in the aspect their effects run in, moved with a projectile that changes
// planet).
#pragma once

#include <cstdint>
#include <vector>

#include "ky/AABB.h"
#include "ky/DListItem.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "vorl/resources/Material.h"

namespace ky {
struct OBB;
}

namespace vorl {

class Mesh;
class MeshFactory;
class VexaMemo;
class VexaResource;
struct VexaModel;
namespace ren {
class BatchedMeshGroup;
class LightingEnvironment;
class LODGroup;
class MeshInstance;
class Scene;
}  // namespace ren

struct RenderComponentSpec {
    struct Part {
        ky::Ref<Mesh> mesh;
        std::vector<ky::Mat4> instanceMatrices;  // extra per-instance matrices; none as built here
        ky::Mat4 matrix;                         // placement in the spec's space
        float lodDistance = 0;                   // the level's LOD value (its switch size)
        float lodSwitchValue = 0;                // the LOD group's threshold for the level
        int32_t drawValue = 0;                   // the instance's render mode
    };

    // Appends the model's meshes as one level of detail (a new one when `d`
    // differs from the last level's), each placed by its binding, then by
    // `transform`; keeps the resource alive.
    void appendModel(const ky::Ref<VexaResource>& resource, const VexaModel& model, float d, VexaMemo& memo,
                     const ky::Mat4& transform);

    ky::Ref<VexaResource> keepAlive;
    std::vector<Part> parts;           // level by level
    std::vector<uint64_t> lodStarts;   // index of each level's first part
    ky::AABB bounds = ky::AABB::empty();  // every vertex of every part, in the spec's space
};

class RenderWorld;

class RenderComponent : public ky::DListItem<RenderComponent> {
public:
    // Registered with the world (which may be null).
    RenderComponent(RenderWorld* world, const ky::Mat4& transform);
    ~RenderComponent();
    RenderComponent(const RenderComponent&) = delete;
    RenderComponent& operator=(const RenderComponent&) = delete;

    void setSpec(const RenderComponentSpec* spec);
    // Pushed to the instances at the next update; an empty material restores
    // each mesh's own.
    void setMaterial(Material material);
    void setLightingEnvironment(ren::LightingEnvironment* environment);
    // Into another world (its owner changed planet: the new planet's aspect,
    // or the world's), lit by that aspect's environment. It shows there when
    // it showed here: instances it had are made again in the new scene.
    void moveTo(RenderWorld* world, ren::LightingEnvironment* environment);
    void releaseInstances();
    // One instance per part, each in its level of a new LOD group, in place
    // of any the component held; nothing without a spec or world, or while
    // disabled.
    void createInstances();
    void update();

    const std::vector<ky::Ref<ren::MeshInstance>>& getInstances() const { return instances; }
    ren::LODGroup* getLodGroup() const { return lodGroup.get(); }
    bool isMaterialDirty() const { return materialDirty; }
    RenderWorld* getWorld() const { return world; }

    ky::Mat4 transform;  // written by the owner
    bool enabled = true;

private:
    friend class RenderWorld;

    RenderWorld* world;  // null once the world is gone
    const RenderComponentSpec* spec = nullptr;
    Material material;
    bool materialDirty = false;
    std::vector<ky::Ref<ren::MeshInstance>> instances;
    ky::Ref<ren::LODGroup> lodGroup;
    ky::Ref<ren::LightingEnvironment> lightingEnvironment;
};

class BatchedMeshHolder : public ky::DListItem<BatchedMeshHolder> {
public:
    explicit BatchedMeshHolder(RenderWorld* world);
    ~BatchedMeshHolder();
    BatchedMeshHolder(const BatchedMeshHolder&) = delete;
    BatchedMeshHolder& operator=(const BatchedMeshHolder&) = delete;

    // A new batched group of `mesh` in the world's scene, replacing the old.
    void setMesh(Mesh* mesh, ren::LightingEnvironment* environment);

    ky::Mat4 transform;  // written by the owner
    ky::Ref<ren::BatchedMeshGroup> group;

private:
    friend class RenderWorld;
    // Empties the group and takes it out of its scene.
    void dropGroup();
    RenderWorld* world;
    ky::Ref<ren::LightingEnvironment> lightingEnvironment;
};

class RenderWorld {
public:
    explicit RenderWorld(ky::Ref<ren::Scene> scene);
    // Components and holders outlive it: they lose their instances and
    // their world.
    ~RenderWorld();
    RenderWorld(const RenderWorld&) = delete;
    RenderWorld& operator=(const RenderWorld&) = delete;

    void update();
    ren::Scene* getScene() const { return scene.get(); }

private:
    friend class RenderComponent;
    friend class BatchedMeshHolder;

    ky::Ref<ren::Scene> scene;
    ky::DListItem<RenderComponent> components;      // registration order
    ky::DListItem<BatchedMeshHolder> batchedHolders;
};

// The twelve edges of the box as a line mesh with the material.
ky::Ref<Mesh> buildWireBoxMesh(MeshFactory* factory, Material material, const ky::OBB& box);

// The box of a Vexa mesh's vertex positions under `m`, merged into `box`
// (buffers that do not hold what they claim add nothing).
void growByVertices(ky::AABB& box, const struct VexaMesh& mesh, const ky::Mat4& m);

}  // namespace vorl
