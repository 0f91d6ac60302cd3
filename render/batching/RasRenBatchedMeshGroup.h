// vorl::RasRenBatchedMeshGroup: many copies of one small mesh around the
// group's origin, drawn in one instanced call for the near copies.
//
// Instances are filed into 400 cells by the latitude and longitude of their
// direction from the origin; each viewport pass culls whole cells against
// its frustum, marks each visible cell near or far by the distance of its
// box centre from the camera, and writes two RGBA32F texels per visible
// instance (translation and scale, then the rotation quaternion) into a
// near and a far texture buffer that the "BatchAdv" techniques read as
// "BatchTransforms"; near copies draw as the mesh, far ones as impostors.
// Buffers go round: a pass's buffers are retired with the
// frame's fence and reused once the GPU has passed it.
//
// A handle is cell × 65536 + slot. Removal marks the slot free and addition
// reuses it, so a cell holds at most 65536 live and dead records together:
// beyond that addInstance refuses with -1. Buffers are sized by the live
// instances, so churn does not grow them.
//
// Threads: created and removed under the scene's lock; instances added,
// removed and cleared on any thread (they take the scene's lock, which the
// viewport's culling holds); the rest on the render thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ky/AABB.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "vorl/geometry/Frustum.h"
#include "render/ras/HalObjects.h"
#include "vorl/render/LightingEnvironment.h"
#include "render/viewport/RasRenDrawCall.h"
#include "render/scene/RasRenEffect.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/Scene.h"
#include "vorl/render/TextureBuffer.h"
#include "vorl/resources/BoundParameterBlock.h"
#include "vorl/resources/Material.h"

namespace vorl {

class Mesh;
class MeshFactory;
class RasRenScene;

class RasRenBatchedMeshGroup : public ren::BatchedMeshGroup {
public:
    static constexpr int32_t kCellCount = 400;
    static constexpr int32_t kSlotsPerCell = 65536;

    // 12 floats: the last eight are the instance's two texels.
    struct Record {
        float centre[3];
        float radius;  // negative: a removed instance
        float translation[3];
        float scale;
        float rotation[4];
    };
    struct Cell {
        ky::AABB box = ky::AABB::empty();
        std::vector<Record> records;
        int32_t freeSlots = 0;
        int32_t first = 0;
        int32_t live = 0;
        bool far = false;
    };
    struct TransformBuffer {
        ky::Ref<TextureBuffer> buffer;
        ky::Ref<ras::Fence> fence;
        int32_t capacity = 0;
    };

    RasRenBatchedMeshGroup(RasRenScene* scene, Mesh* mesh, ren::LightingEnvironment* lighting,
                           const ky::Mat4* transform, int32_t renderMode);

    void setTransform(const ky::Mat4& transform) override
    {
        if (!(transform == groupTransform))
            ++changes;
        groupTransform = transform;
    }
    void setDrawOrder(int32_t) override {}
    void removeFromScene() override;
    void setRenderMode(int32_t mode) override;
    void setMaterial(const Material& material) override;
    int64_t addInstance(const ky::Mat4& transform) override;
    void removeInstance(int64_t handle) override;
    void clearInstances() override;

    // The cell of an instance whose sphere centre is `c`, 0 to 399.
    static int32_t cellOf(const ky::Vec3<float>& c);

    // One viewport pass: culls the cells and fills the pass's buffers.
    void doRenderCulling(const ky::Vec3<float>& camera, const std::vector<ky::Plane>& planes);
    // The near copies with `technique` (the caller set its view state);
    // the result counts draws.
    int64_t drawFull(RasRenTechnique* technique, const ky::Mat4& viewProjection,
                     const std::function<void(RasRenDrawCall&)>& hook);
    // The far copies as impostors: a cross of three quads textured with
    // pictures of the mesh from above and two sides, taken on the first
    // call.
    int64_t drawImpostors(RasRenTechnique* technique, const ky::Mat4& viewProjection,
                          const std::function<void(RasRenDrawCall&)>& hook);

    RasRenEffect* effect() const { return drawCalls.empty() ? nullptr : drawCalls[0].effect; }
    BoundParameterBlock* parameters() const { return drawCalls.empty() ? nullptr : drawCalls[0].parameters; }
    RasRenEffect* impostorEffect() const { return impostorCall().effect; }
    ren::LightingEnvironment* getLighting() const { return lighting.get(); }
    const RasRenDrawCall& impostorCall() const { return drawCalls[size_t(groupCount)]; }
    ras::RenderTarget* impostorTarget() const { return impostorTarget_.get(); }
    bool impostorsTaken() const { return impostorsRendered; }
    int32_t nearInstances() const { return nearCount; }
    int32_t farInstances() const { return farCount; }
    int32_t liveInstances() const { return liveCount; }
    int32_t renderMode() const { return mode; }
    // Counts the changes to what the copies show: the transform, the render
    // mode, the material and every addition and removal.
    uint64_t changeCount() const { return changes; }
    size_t retiredBuffers() const { return retired.size(); }
    const TransformBuffer& nearTransforms() const { return nearBuffer; }
    const Cell& cell(int32_t i) const { return cells[size_t(i)]; }

    RasRenScene* scene;  // not counted; cleared by the scene's end
    // The viewport's scratch for technique names.
    std::string techniqueName;
    float impostorDistance = 1000;

protected:
    ~RasRenBatchedMeshGroup() override;

private:
    void rebuildBatchInfo();
    void bindMaterial();
    // Makes `slot` current: a retired buffer whose fence has passed, or a
    // new record, with room for the live instances.
    void takeBuffer(TransformBuffer& slot);
    // The impostor target, material, mesh and draw call.
    void buildImpostor();
    void renderImpostors();
    void doBatchDraws(size_t call, RasRenTechnique* technique, int32_t count, TextureBuffer* buffer);

    std::vector<Record> instances;  // the live ones in cell order
    std::vector<Cell*> visibleCells;  // the non-empty cells
    ky::Ref<Mesh> mesh;
    ky::Ref<ren::LightingEnvironment> lighting;
    Material material;
    ky::Ref<RasRenEffect> fullEffect;
    ky::Ref<BoundParameterBlock> fullParameters;
    int32_t mode;
    ky::Mat4 groupTransform;
    std::vector<RasRenDrawCall> drawCalls;  // one per material group
    bool batchInfoDirty = true;
    uint64_t changes = 0;
    int32_t liveCount = 0;
    std::array<Cell, kCellCount> cells;
    int32_t groupCount = 0;
    ky::Ref<ras::RenderTarget> impostorTarget_;
    Material impostorMaterial;
    ky::Ref<Mesh> impostorMesh;
    ky::Ref<RasRenEffect> impostorEffect_;
    ky::Ref<BoundParameterBlock> impostorParameters;
    bool impostorsRendered = false;
    int32_t worldViewIndex = -1;
    int32_t cameraPosIndex = -1;
    int32_t worldViewProjIndex = -1;
    int32_t worldIndex = -1;
    int32_t batchTransformsIndex = -1;
    std::deque<TransformBuffer> retired;
    TransformBuffer nearBuffer;
    TransformBuffer farBuffer;
    TextureBufferFactory* textureBuffers = nullptr;
    int32_t nearCount = 0;
    int32_t farCount = 0;
};

}  // namespace vorl
