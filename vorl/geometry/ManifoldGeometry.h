// vorl::ManifoldGeometry: the engine's editable triangle mesh, used for
// terrain chunks, brushes and CSG results while a planet is built.
//
// Fat vertices, indexed triangles that each carry a 64-bit tag, the mesh's box,
// a bounding-volume tree over the triangles and, on demand, a CSG tree. Bounds,
// triangle tree, neighbours and CSG tree are derived data that nothing keeps in
// step with the vertices and triangles: after a change the caller rebuilds what
// it needs, usually computeBounds, buildTriangleTree, computeEdgeNeighbors in
// that order. buildCsgTree builds once and never again; clear drops it.
//
// Triangles are wound so that cross(b - a, c - a) points outward. Indices are
// not validated: triangles must index existing vertices.
//
// Threads: no locks; one thread at a time (the planet builder's during a build).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/AABB.h"
#include "ky/Mat3.h"
#include "ky/Mat4.h"
#include "ky/Random.h"
#include "ky/Vec.h"
#include "vorl/geometry/BVHTree.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/Ray.h"
#include "vorl/resources/Material.h"

namespace vorl {

class CsgTree;
struct CsgPolygonSet;
class ManifoldMeshData;
class Profiler;

// One vertex of the renderer's "Position3Normal3Tan3Bin3Color4TexCoord4" format
// (68 bytes). Deduplication compares the raw bytes, so -0.0 and 0.0 differ.
struct VertexP3N3G3B3C4T4 {
    ky::Vec3<float> position;  // object or planet space
    ky::Vec3<float> normal;    // unit length when produced here
    ky::Vec3<float> tangent;
    ky::Vec3<float> binormal;
    uint8_t colour[4] = {0, 0, 0, 0};  // RGBA
    ky::Vec2<float> texcoord0;
    ky::Vec2<float> texcoord1;
};
static_assert(sizeof(VertexP3N3G3B3C4T4) == 68);

struct ManifoldTriangle {
    int32_t index[3] = {0, 0, 0};  // corners a, b, c
    // Neighbour k shares edge (index[k], index[(k+1) % 3]) in the opposite
    // direction; -1 when open or not computed.
    int32_t neighbour[3] = {-1, -1, -1};
    Material material;  // may be empty: such triangles stay out of renderer meshes
    uint64_t tag = 0;  // caller's label of the triangle's origin (brush identity); 0 when unset
};

class ManifoldGeometry {
public:
    // Seeds `random` from the calendar clock; nothing here draws from it.
    ManifoldGeometry();
    // The same with a seed of the caller's (tests, replays).
    explicit ManifoldGeometry(uint32_t seed);
    ~ManifoldGeometry();
    ManifoldGeometry(const ManifoldGeometry&) = delete;
    ManifoldGeometry& operator=(const ManifoldGeometry&) = delete;

    // Drops the CSG tree, all triangles and vertices, and empties the bounds.
    // The triangle tree stays as it was; callers rebuild it.
    void clear();
    // Appends other's vertices and triangles (indices shifted, tag set to `tag`,
    // neighbours copied unchanged) and merges other's bounds into ours.
    void append(const ManifoldGeometry& other, uint64_t tag);
    // Becomes a copy of other's vertices and triangles (tags 0) and bounds:
    // clear, then append with tag 0. Assigning itself only zeroes the tags.
    void assign(const ManifoldGeometry& other);
    // As append with every appended vertex transformed by m (column-major);
    // normals, tangents and binormals by the transpose of m's inverse,
    // renormalised. The appended triangles get tag 0; our bounds grow by each
    // transformed position.
    void appendTransformed(const ManifoldGeometry& other, const ky::Mat4& m);
    void flipWinding();
    // Appends one triangle with corners (a, b, c) and three vertices of its
    // own, stored in the order c, b, a; the bounds grow by each. The material
    // is frozen first (an empty one stays empty); neighbours stay open.
    void addTriangle(const VertexP3N3G3B3C4T4& a, const VertexP3N3G3B3C4T4& b, const VertexP3N3G3B3C4T4& c,
                     Material material, uint64_t tag);
    void computeBounds();
    // The BVH over the triangles' boxes, each grown by 0.1 on every side;
    // the tree keeps its nodes only (its boxes array stays empty).
    void buildTriangleTree();
    // Links each triangle edge to the triangle that has it reversed, comparing
    // corner positions within 0.001. Needs an up-to-date triangle tree.
    void computeEdgeNeighbors();

    // Collects the vertices, groups the triangles by material and flushes them
    // into one mesh appended to out.meshes (see vorl::ManifoldMeshData).
    void buildMeshes(ManifoldMeshData& out) const;

    // Builds the CSG tree from the current triangles unless one exists.
    void buildCsgTree();
    CsgTree* getCsgTree() const { return csgTree.get(); }

    // Cuts `input` with this geometry's CSG tree (which must have been built)
    // when the bounds of the two overlap (closed); false, with no set touched,
    // when they do not.
    bool filterGeometry(Profiler& profiler, const CsgPolygonSet& input, CsgPolygonSet& inside, CsgPolygonSet& outside,
                        CsgPolygonSet& untouched, uint8_t mode, uint8_t skipBoundsFilter);

    std::vector<VertexP3N3G3B3C4T4> vertices;
    std::vector<ManifoldTriangle> triangles;
    std::unique_ptr<CsgTree> csgTree;
    ky::AABB bounds;  // empty: min +inf, max -inf
    BVHTree triangleTree;  // primitive i is triangle i
    ky::Random random;
};

// A ray hit on a geometry's triangle: the ray test's record and the tag of the
// triangle it hit.
struct TaggedTriangleHit {
    TriangleHit hit;
    uint64_t tag = 0;
};

// Appends every triangle of `geometry` that the ray hits, walking its triangle
// tree from `node` (callers pass 0) in pre-order: hits come unsorted. Always true.
bool rayCastTriangleTree(const BVHTree& tree, int32_t node, const ky::Ray& ray, const ManifoldGeometry& geometry,
                         std::vector<TaggedTriangleHit>& hits);
// Appends the point where segment a-b crosses each triangle it hits (front
// sides only, as segmentHitsTriangle), in tree pre-order. Always true.
bool segmentCastTriangleTree(const BVHTree& tree, int32_t node, const ky::Vec3<float>& a, const ky::Vec3<float>& b,
                             const ManifoldGeometry& geometry, std::vector<ky::Vec3<float>>& points);

// Tangent frames at the four corners of a quad (C0 C1 on one edge, C2 C3 on the
// opposite): frame[k]'s columns are tangent, bitangent and the unchanged normal.
void computeQuadTangentFrames(const ky::Vec3<float> corners[4], const ky::Vec3<float> normals[4], ky::Mat3 frames[4]);

}  // namespace vorl
