// vorl::RasRenDrawCall: the one unit of drawing. Mesh instances own one per
// material group; the scene viewport culls, buckets, sorts and submits them
// (RasRenSceneViewport::renderMeshes).
//
// Every pointer borrows from the draw call's owner, which keeps the effect,
// the transforms, the parameter block and the buffers alive while the draw
// call is listed. A draw call without an effect is never bucketed.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "vorl/render/Texture.h"

namespace vorl {

class BoundParameterBlock;
class IndexBuffer;
class RasMeshVertexBuffer;
class RasRenEffect;
namespace ren {
class LightingEnvironment;
}

struct RasRenDrawCall {
    RasRenEffect* effect = nullptr;
    // Base transforms, then per-instance transforms.
    const ky::Mat4* transforms = nullptr;
    BoundParameterBlock* parameters = nullptr;
    RasMeshVertexBuffer* vertexBuffer = nullptr;
    IndexBuffer* indexBuffer = nullptr;  // null: non-indexed draw
    int32_t transformCount = 0;          // base transforms
    int32_t renderMode = 0;              // 3: never bucketed
    uint32_t firstIndex = 0;
    uint32_t primitiveCount = 0;
    uint32_t primitiveType = 0;
    int32_t sortLayer = 0;
    float sortDepth = std::numeric_limits<float>::infinity();  // written by culling
    ren::LightingEnvironment* lighting = nullptr;
    // One per 4096 instances.
    std::vector<ky::Ref<Texture>> instanceData;
    int32_t instanceCount = 0;  // > 0: a batch of instances
    int32_t transformsPerInstance = 0;
    bool postOverlay = false;  // drawn after post-processing
    // A digest of the parameter block's values (0: none computed): draws of
    // equal materials sort together and batch, whichever block they use.
    uint64_t parameterKey = 0;
};

// The digest of a block's values: its vectors, matrices and textures (by
// identity), slot by slot.
uint64_t parameterContentKey(const BoundParameterBlock* block);
// Whether two blocks bind the same values (the same block, or equal entries).
bool sameParameterContent(const BoundParameterBlock* a, const BoundParameterBlock* b);

}  // namespace vorl
