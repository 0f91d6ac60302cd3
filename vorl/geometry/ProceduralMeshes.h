// Primitive meshes built in code: a box vertex buffer and a wire sphere for
// debug drawing, and a sphere, a sphere with edge fins and a cube that the
// renderer's lighting uses as light volumes.
//
// Each build* function fills buffers through the renderer's mesh factory and
// returns one mesh (or buffer) the caller owns through its reference. The
// vertex data comes from the pure functions beside them, which tests and
// other callers may use directly. Positions are deduplicated on their exact
// bytes and numbered in order of first use; all meshes stay far below the
// 16-bit index range. No shared state: any thread may call these.
//
// The spheres face outward; the cube's triangles face inward (clockwise
// seen from outside). A radius of 1.0704663 puts every face plane of the
// 80-face sphere at least 1 from the centre, so it encloses the unit sphere.
#pragma once

#include "ky/AABB.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/Mesh.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace vorl {

class Material;

// One vertex of the box buffer ("Position3Normal3TexCoord2", 32 bytes).
struct BoxVertex {
    ky::Vec3<float> position;
    ky::Vec3<float> normal;
    ky::Vec2<float> uv;
};

// One vertex of the finned sphere ("Position3Normal3", 24 bytes).
struct PositionNormalVertex {
    ky::Vec3<float> position;
    ky::Vec3<float> normal;
};

using Triangle = std::array<ky::Vec3<float>, 3>;

// Positions compared by exact float equality, for subdivideIcosahedronIndexed.
struct PositionLess {
    bool operator()(const ky::Vec3<float>& a, const ky::Vec3<float>& b) const {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        return a.z < b.z;
    }
};
using PositionIndexMap = std::map<ky::Vec3<float>, uint16_t, PositionLess>;

// Six faces +x, -x, +y, -y, +z, -z of six vertices each, counter-clockwise
// seen from outside, with texture coordinates 0..1 across each face.
std::array<BoxVertex, 36> boxVertices(const ky::AABB& box);

// Segments per circle of the wire sphere: truncate(radius) + 3, at most 12,
// so at least 3 for every radius from 0 up. A negative, NaN or infinite
// radius describes no sphere: 0, and the sphere has no segments (an empty
// mesh), never a circle of one or two segments folded onto itself.
int32_t wireSphereSegmentCount(float radius);
// Three circles of that many segments each, in the xy, yz and zx planes.
std::vector<std::array<ky::Vec3<float>, 2>> wireSphereSegments(float radius);

// The 80 triangles of the icosahedron split once, corners at `radius`.
std::array<Triangle, 80> subdividedIcosahedron(float radius);

// Adds the split icosahedron to any builder with addTriangle(a, b, c).
template <class Builder> void subdivideIcosahedron(Builder& builder, float radius) {
    for (const Triangle& t : subdividedIcosahedron(radius))
        builder.addTriangle(t[0], t[1], t[2]);
}

// The same split as indices: each corner is looked up in `positionMap` (a new
// position gets the next index) and its index appended to `indices`. Shared
// midpoints come out identical from both faces: 42 positions, 240 indices.
void subdivideIcosahedronIndexed(std::vector<uint16_t>& indices, PositionIndexMap& positionMap, float radius);

// The split sphere with a fin along every edge: each triangle with its own
// face normal, then per edge a degenerate triangle whose third vertex is the
// neighbour's corner, so normals can be blended across the edge.
// 240 vertices, 320 triangles.
struct FinnedSphere {
    std::vector<PositionNormalVertex> vertices;
    std::vector<uint16_t> indices;
};
FinnedSphere finnedSphere(float radius);

// The 12 triangles of the cube [-1, 1]³, faces z = +1, x = -1, x = +1,
// y = +1, y = -1, z = -1, each facing inward.
std::array<Triangle, 12> cubeTriangles();

ky::Ref<VertexBuffer> buildBoxVertexBuffer(MeshFactory& meshFactory, const ky::AABB& box);
// A radius with no sphere (see wireSphereSegmentCount) gives a mesh without primitives.
ky::Ref<Mesh> buildWireSphereMesh(MeshFactory& meshFactory, const Material& material, float radius);
ky::Ref<Mesh> buildSphereMesh(MeshFactory& meshFactory, const Material& material, float radius);
// The icosahedron split `levels` times (20·4^levels triangles, corners at
// `radius`; levels is clamped to 0..kMaxSphereLevels so the positions fit
// 16-bit indices). The 80-triangle sphere above is level 1: coarse enough
// for light volumes, but its outline shows its facets where the sphere
// itself is seen, so drawn shells use kSmoothSphereLevels.
constexpr int kMaxSphereLevels = 6;
constexpr int kSmoothSphereLevels = 4;
std::vector<Triangle> subdividedIcosahedron(float radius, int levels);
ky::Ref<Mesh> buildSphereMesh(MeshFactory& meshFactory, const Material& material, float radius, int levels);
ky::Ref<Mesh> buildFinnedSphereMesh(MeshFactory& meshFactory, const Material& material, float radius);
ky::Ref<Mesh> buildCubeMesh(MeshFactory& meshFactory, const Material& material);

}  // namespace vorl
