// vorl::RasRenMeshInstance: one mesh placed in a scene with its own
// transforms, materials and draw settings. It resolves each material group's
// material against the renderer and keeps one draw call per material group
// (a group without primitives keeps an undrawn slot, so group i is always
// draw call i); the scene viewport culls instances through their LOD group
// and submits the prepared draw calls.
//
// The transform list holds the base transforms (one world transform, or one
// matrix per bone of a skinned mesh) and after them the per-instance
// transforms of hardware instancing, which are also uploaded into RGBA32F
// textures of up to 4096 rows, one row of four texels per instance and
// matrix.
//
// Threads: created under the scene's lock (resource loaders may create
// instances mid-frame); the setters on the owner's thread; setLODGroup takes
// the scene's lock. The viewport reads the draw calls during its frame.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/AABB.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "vorl/geometry/OBB.h"
#include "vorl/render/LightingEnvironment.h"
#include "render/viewport/RasRenDrawCall.h"
#include "render/scene/RasRenEffect.h"
#include "vorl/resources/BoundParameterBlock.h"
#include "vorl/render/Scene.h"

namespace vorl {

class Mesh;
class RasRenLODGroup;
class RasRenScene;

class RasRenMeshInstance : public ren::MeshInstance {
public:
    RasRenMeshInstance(RasRenScene* scene, int64_t sceneIndex, Mesh* mesh, ren::LightingEnvironment* lighting,
                       const ky::Mat4* transform, int32_t renderMode);

    void setTransform(const ky::Mat4& transform) override { setTransforms(&transform, 1); }
    // The draw order is the sort layer.
    void setDrawOrder(int32_t order) override { setSortLayer(order); }
    void removeFromScene() override;
    void setRenderMode(int32_t mode) override;
    void setSortLayer(int32_t layer) override;
    void setTransforms(const ky::Mat4* transforms, int32_t count) override;
    void setInstanceTransforms(const ky::Mat4* transforms, int32_t transformsPerInstance,
                               int32_t instanceCount) override;
    void setMaterialByName(ky::StringRange groupName, const Material& material) override;
    void setMaterial(int32_t groupIndex, const Material& material) override;
    // Queued through the scene; a group of another scene counts as none.
    void setLODGroup(ren::LODGroup* group, int32_t lowestLevel, int32_t highestLevel) override;
    void setDepthSort(bool enabled, float bias) override
    {
        depthSort = enabled;
        depthBias = bias;
    }

    // Drops the lighting environment and the draw calls' pointers to it.
    void releaseLighting();
    // Refreshes the world bounds when they are dirty.
    void updateWorldBounds();

    // What culling reads of every instance each pass, together.
    int32_t lowestLevel = 0;
    int32_t highestLevel = 0;
    int32_t renderMode;
    bool boundsDirty = true;
    bool instanceBoundsDirty = false;
    bool depthSort = false;
    // Set the first time culling meets the instance in a second LOD group.
    bool loggedDuplicateCull = false;
    int64_t cullStamp = 0;
    float depthBias = 0;
    ky::OBB worldBounds;
    std::vector<RasRenDrawCall> drawCalls;  // one per material group

    RasRenScene* scene;  // not counted; cleared by removal and by the scene's end
    int64_t sceneIndex;  // -1 while pending and after removal
    ky::Ref<Mesh> mesh;
    ky::Ref<ren::LightingEnvironment> lighting;
    std::vector<Material> materials;  // resolved, one per material group
    std::vector<ky::Mat4> transforms;
    RasRenLODGroup* lodGroup = nullptr;
    int64_t lodGroupIndex = -1;
    int32_t baseTransformCount = 1;
    std::vector<ky::Ref<Texture>> instanceData;
    int32_t instanceCount = 0;
    int32_t transformsPerInstance = 0;
    ky::AABB instanceBounds = ky::AABB::empty();

protected:
    ~RasRenMeshInstance() override;

private:
    // The skinned flag of effect look-ups: the vertex format has bones.
    bool skinned() const;
    // Effect and parameter block of draw call i from materials[i].
    void bindMaterial(size_t i);
    // Transform pointer, counts and instance data of every draw call.
    void refreshDrawCalls();
    // What the draw calls point at.
    std::vector<ky::Ref<BoundParameterBlock>> parameterBlocks;
    std::vector<ky::Ref<RasRenEffect>> effects;
};

}  // namespace vorl
