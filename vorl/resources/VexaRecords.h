// The records a Vexa packed asset file holds once parsed (vorl::parseVexa):
// textures with their pixels, vertex and index buffers, materials, meshes,
// skeletons, models and animations.
//
// References between records are plain pointers into records that the same
// vorl::VexaResource owns; they stay valid while the resource keeps its lists.
// Skeletons and animations are counted and may outlive the resource.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "vorl/resources/TextureData.h"

namespace vorl {

struct VexaTexture {
    std::string name;  // for format Invalid: the path of the asset to take the texture from
    TextureData data;  // exactly the entry's bytes; may be shorter than its chain
};

struct VexaVertexBuffer {
    int32_t format = 0;  // a vorl::VertexFormat, unchecked
    uint32_t count = 0;  // vertices
    std::vector<uint8_t> data;
};

struct VexaIndexBuffer {
    int32_t format = 0;  // a vorl::IndexFormat, unchecked
    uint32_t count = 0;  // indices
    std::vector<uint8_t> data;
};

struct VexaVectorParameter {
    std::string name;
    std::array<float, 4> value{};
};

struct VexaTextureParameter {
    std::string name;
    VexaTexture* texture = nullptr;
};

struct VexaMatrixParameter {
    std::string name;
    std::array<float, 16> value{};
};

struct VexaMaterial {
    std::string shaderName;
    std::vector<VexaVectorParameter> vectors;
    std::vector<VexaTextureParameter> textures;
    std::vector<VexaMatrixParameter> matrices;
};

struct VexaMeshGroup {
    std::string name;
    VexaMaterial* material = nullptr;
    uint32_t firstIndex = 0;
    uint32_t primitiveCount = 0;  // primitives, not indices
    uint32_t primitiveType = 0;   // 0 points, 1 lines, 2 triangles
};

struct VexaMesh {
    VexaVertexBuffer* vertexBuffer = nullptr;
    VexaIndexBuffer* indexBuffer = nullptr;
    std::vector<VexaMeshGroup> groups;
};

struct AnimBone {
    std::string name;
    int32_t parent = -1;  // index into the skeleton's bones; -1 for a root
    std::array<float, 3> translation{};  // relative to the parent
    std::array<float, 4> rotation{};     // quaternion x, y, z, w
    std::array<float, 9> matrix3{};
    std::array<float, 16> matrix4{};
};

class AnimSkeleton : public ky::Counted {
public:
    // The first bone whose name is byte for byte equal, or -1.
    int32_t findBone(const std::string& name) const;

    std::vector<AnimBone> bones;

protected:
    ~AnimSkeleton() override = default;
};

struct VexaMeshBinding {
    std::string name;
    VexaMesh* mesh = nullptr;
    std::array<float, 16> transform{};
    std::vector<int32_t> boneMap;  // skeleton bone indices, widened without sign
};

struct VexaModel {
    std::string name;
    std::array<float, 16> transform{};
    AnimSkeleton* skeleton = nullptr;  // held by the resource's skeleton list
    std::vector<VexaMeshBinding> bindings;
};

struct AnimTransform {
    std::array<float, 3> translation{};
    std::array<float, 4> rotation{};  // quaternion x, y, z, w
};

// Frames per second = rateNumerator / rateDenominator, in floating point; the
// transform of frame f for bone b is transforms[f × boneNames.size() + b].
// Bones match a skeleton's by exact name; a skeleton bone the animation does
// not name keeps its own local translation and rotation.
class Animation : public ky::Counted {
public:
    std::string name;
    std::vector<std::string> boneNames;
    int32_t frameCount = 0;
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 0;
    std::vector<AnimTransform> transforms;

protected:
    ~Animation() override = default;
};

}  // namespace vorl
