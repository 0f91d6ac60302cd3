/*
 * Edits an indexed triangle mesh, derives search data from it, and casts rays and segments through
 * it. The appending methods shift incoming indices by the vertex count they start from and grow
 * the bounds as they go. buildTriangleTree boxes the triangles in array order, and
 * computeEdgeNeighbors and both casts use the tree's primitive numbers directly as indices into
 * the triangles, so the tree has to be rebuilt after the triangles change and before any of those
 * run. The two casts share one stack-based walk and differ in how they prune it. The quad tangent
 * frames at the end work on bare corners and normals and touch no geometry.
 */
#include "vorl/geometry/ManifoldGeometry.h"

#include <ctime>

#include "ky/Heap.h"

#include "vorl/geometry/CsgPolygon.h"
#include "vorl/geometry/CsgTree.h"

namespace vorl {
namespace {

uint32_t clockSeed() {
    // Whole seconds cut to 32 bits: geometries built within the same second start with the same
    // seed.
    return uint32_t(uint64_t(std::time(nullptr)));
}

// v / (|v| + 2^-126): a zero vector stays zero.
ky::Vec3<float> renormalised(const ky::Vec3<float>& v) {
    return ky::normalize(v);
}

}  // namespace

ManifoldGeometry::ManifoldGeometry() : ManifoldGeometry(clockSeed()) {}

ManifoldGeometry::ManifoldGeometry(uint32_t seed) : bounds(ky::AABB::empty()), random(seed) {}

// Defined here because the header only forward-declares CsgTree, and unique_ptr needs the complete
// type to delete it.
ManifoldGeometry::~ManifoldGeometry() = default;

void ManifoldGeometry::clear() {
    csgTree.reset();
    triangles.clear();
    vertices.clear();
    bounds = ky::AABB::empty();
}

void ManifoldGeometry::append(const ManifoldGeometry& other, uint64_t tag) {
    // Taken before the insert, so it is the slot of other's first vertex: with 100 vertices
    // already here, other's index 5 becomes 105.
    const int32_t base = int32_t(vertices.size());
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
    bounds.merge(other.bounds);
    triangles.reserve(triangles.size() + other.triangles.size());
    for (ManifoldTriangle t : other.triangles) {
        for (int32_t& i : t.index)
            i += base;
        t.tag = tag;
        triangles.push_back(t);
    }
}

void ManifoldGeometry::assign(const ManifoldGeometry& other) {
    // Clearing first would empty the very arrays that append is about to read.
    if (&other == this) {
        for (ManifoldTriangle& t : triangles)
            t.tag = 0;
        return;
    }
    clear();
    append(other, 0);
}

void ManifoldGeometry::appendTransformed(const ManifoldGeometry& other, const ky::Mat4& m) {
    const int32_t base = int32_t(vertices.size());
    const ky::Mat4 inv = ky::Mat4::inverse(m);
    const float* a = m.m;
    const float* i = inv.m;
    // Directions go through the transpose of the inverse, so normals stay
    // normal to the surface under non-uniform scale. A vertex's normal,
    // tangent and binormal share the lanes of one register per component:
    // each lane does the scalar sum, square root and quotients of
    // renormalised in the same order, so the results are the same bits.
    typedef float Float4 __attribute__((vector_size(16)));
    auto lanes = [](float v) { return Float4{v, v, v, v}; };
    // The inverse is column-major, so i[0], i[1], i[2] are its first column; using them as a row
    // gives the transpose. For a scale of (2, 1, 1) the normal direction (1, 1, 0) becomes (0.5,
    // 1, 0), then about (0.447, 0.894, 0) once normalised.
    const Float4 r00 = lanes(i[0]), r01 = lanes(i[1]), r02 = lanes(i[2]);
    const Float4 r10 = lanes(i[4]), r11 = lanes(i[5]), r12 = lanes(i[6]);
    const Float4 r20 = lanes(i[8]), r21 = lanes(i[9]), r22 = lanes(i[10]);
    const Float4 guard = lanes(ky::detail::kNormalizeGuard<float>);
    vertices.reserve(vertices.size() + other.vertices.size());
    ky::adviseHugePages(vertices);
    for (VertexP3N3G3B3C4T4 v : other.vertices) {
        const ky::Vec3<float> p = v.position;
        // Only the upper three rows of m are used, with a[12] to a[14] as the translation, so m is
        // taken to be affine and no divide by w happens.
        v.position = {a[0] * p.x + a[4] * p.y + a[8] * p.z + a[12], a[1] * p.x + a[5] * p.y + a[9] * p.z + a[13],
                      a[2] * p.x + a[6] * p.y + a[10] * p.z + a[14]};
        const Float4 x = {v.normal.x, v.tangent.x, v.binormal.x, 0.0f};
        const Float4 y = {v.normal.y, v.tangent.y, v.binormal.y, 0.0f};
        const Float4 z = {v.normal.z, v.tangent.z, v.binormal.z, 0.0f};
        const Float4 tx = r00 * x + r01 * y + r02 * z;
        const Float4 ty = r10 * x + r11 * y + r12 * z;
        const Float4 tz = r20 * x + r21 * y + r22 * z;
        const Float4 squared = tx * tx + ty * ty + tz * tz;
        // The guard keeps the divisor of a zero vector above zero, so it stays zero instead of
        // turning into NaN. The fourth lane is padding: its root is replaced by 1 and its result
        // is never read.
        const Float4 d = Float4{std::sqrt(squared[0]), std::sqrt(squared[1]), std::sqrt(squared[2]), 1.0f} + guard;
        const Float4 nx = tx / d, ny = ty / d, nz = tz / d;
        v.normal = {nx[0], ny[0], nz[0]};
        v.tangent = {nx[1], ny[1], nz[1]};
        v.binormal = {nx[2], ny[2], nz[2]};
        bounds.extend(v.position);
        vertices.push_back(v);
    }
    triangles.reserve(triangles.size() + other.triangles.size());
    ky::adviseHugePages(triangles);
    for (ManifoldTriangle t : other.triangles) {
        for (int32_t& k : t.index)
            k += base;
        t.tag = 0;
        triangles.push_back(t);
    }
}

void ManifoldGeometry::flipWinding() {
    // The vertices, and so their normals, keep their values. Edge 0 is now the old edge 1 reversed
    // and edge 1 the old edge 0, so neighbour links computed earlier no longer match their slots.
    for (ManifoldTriangle& t : triangles)
        std::swap(t.index[0], t.index[2]);
}

void ManifoldGeometry::addTriangle(const VertexP3N3G3B3C4T4& a, const VertexP3N3G3B3C4T4& b,
                                   const VertexP3N3G3B3C4T4& c, Material material, uint64_t tag) {
    material.freeze();
    const int32_t base = int32_t(vertices.size());
    // Copied first: the corners may be vertices of this geometry, which the
    // appends can move.
    const VertexP3N3G3B3C4T4 corners[3] = {c, b, a};
    for (const VertexP3N3G3B3C4T4& v : corners) {
        vertices.push_back(v);
        bounds.extend(v.position);
    }
    ManifoldTriangle t;
    // The corners were stored in reverse, so the indices count down: with base 10, c, b, a sit at
    // 10, 11, 12 and the triangle is (12, 11, 10).
    t.index[0] = base + 2;
    t.index[1] = base + 1;
    t.index[2] = base;
    t.material = std::move(material);
    t.tag = tag;
    triangles.push_back(std::move(t));
}

void ManifoldGeometry::computeBounds() {
    // Every stored vertex counts, whether or not a triangle uses it; with no vertices the box
    // stays empty.
    bounds = ky::AABB::empty();
    for (const VertexP3N3G3B3C4T4& v : vertices)
        bounds.extend(v.position);
}

void ManifoldGeometry::buildTriangleTree() {
    std::vector<ky::AABB> boxes;
    boxes.reserve(triangles.size());
    for (const ManifoldTriangle& t : triangles) {
        ky::AABB b = ky::AABB::empty();
        for (int32_t i : t.index)
            b.extend(vertices[size_t(i)].position);
        // Gives flat triangles some thickness: one lying in the plane z = 5 gets a box from 4.9 to
        // 5.1.
        b.min -= {0.1f, 0.1f, 0.1f};
        b.max += {0.1f, 0.1f, 0.1f};
        boxes.push_back(b);
    }
    // Every box a walk reads is in the nodes; the tree's array of its input
    // would hold a fourth as much again.
    triangleTree.buildAndRelease(std::move(boxes));
}

void ManifoldGeometry::computeEdgeNeighbors() {
    std::vector<uint64_t> candidates;
    // Positions are compared rather than indices, because addTriangle gives each triangle its own
    // vertices and touching triangles then share no index.
    auto near = [](const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return ky::length(a - b) < 0.001f; };
    for (size_t i = 0; i < triangles.size(); ++i) {
        ManifoldTriangle& t = triangles[i];
        const ky::Vec3<float> p[3] = {vertices[size_t(t.index[0])].position, vertices[size_t(t.index[1])].position,
                                      vertices[size_t(t.index[2])].position};
        t.neighbour[0] = t.neighbour[1] = t.neighbour[2] = -1;
        ky::AABB box = ky::AABB::empty();
        for (const ky::Vec3<float>& q : p)
            box.extend(q);
        // This margin is far wider than the 0.001 matching tolerance, so a triangle sharing an
        // edge always has an overlapping box.
        box.min -= {0.1f, 0.1f, 0.1f};
        box.max += {0.1f, 0.1f, 0.1f};
        triangleTree.queryBox(box, candidates);
        for (uint64_t r : candidates) {
            // Ends the search once all three edges are linked, so overwriting by later matches
            // stops there and the candidate order decides which link remains.
            if (t.neighbour[0] != -1 && t.neighbour[1] != -1 && t.neighbour[2] != -1)
                break;
            // A triangle with two coinciding corners would otherwise match its own collapsed edge.
            if (r == i)
                continue;
            const ManifoldTriangle& o = triangles[r];
            const ky::Vec3<float> q[3] = {vertices[size_t(o.index[0])].position,
                                          vertices[size_t(o.index[1])].position,
                                          vertices[size_t(o.index[2])].position};
            // Edge e of t runs p[e] -> p[e+1]; R's edge k matches when it runs
            // the other way. A later match overwrites (non-manifold edges).
            for (int e = 0; e < 3; ++e) {
                for (int k = 0; k < 3; ++k) {
                    // If t's edge 0 runs P to Q, a triangle with corners (Q, P, S) matches at k =
                    // 0. Two triangles running the shared edge the same way are wound
                    // inconsistently and stay unlinked.
                    if (near(q[(k + 1) % 3], p[e]) && near(q[k], p[(e + 1) % 3])) {
                        t.neighbour[e] = int32_t(r);
                        break;
                    }
                }
            }
        }
    }
}

void ManifoldGeometry::buildCsgTree() {
    if (!csgTree)
        csgTree = std::make_unique<CsgTree>(*this);
}

namespace {

// Pre-order over the subtree of `start`, children first then second; `visit`
// returns whether to descend below a node.
template <class Visit> void walkTree(const BVHTree& tree, int32_t start, Visit&& visit) {
    // Callers start at node 0, which does not exist in an empty tree.
    if (tree.nodes.empty())
        return;
    std::vector<int32_t> stack{start};
    while (!stack.empty()) {
        const BVHTree::Node& n = tree.nodes[size_t(stack.back())];
        stack.pop_back();
        if (!visit(n))
            continue;
        // Zero means no child, as node 0 is the root. The right child is pushed first so that the
        // left one is popped first.
        if (n.right != 0)
            stack.push_back(n.right);
        if (n.left != 0)
            stack.push_back(n.left);
    }
}

}  // namespace

bool rayCastTriangleTree(const BVHTree& tree, int32_t node, const ky::Ray& ray, const ManifoldGeometry& geometry,
                         std::vector<TaggedTriangleHit>& hits) {
    const RayNodeTest test(ray.origin, ray.direction);
    walkTree(tree, node, [&](const BVHTree::Node& n) {
        // 0 prunes the subtree, 1 tests this node's own triangle and descends, and any other value
        // only descends.
        int c = test.classify(n);
        if (c == 0)
            return false;
        if (c == 1) {
            const ManifoldTriangle& t = geometry.triangles[n.primitive];
            TriangleHit hit;  // t starts at +inf: every hit counts
            if (rayIntersectsTriangle(ray, geometry.vertices[size_t(t.index[0])].position,
                                      geometry.vertices[size_t(t.index[1])].position,
                                      geometry.vertices[size_t(t.index[2])].position, hit))
                hits.push_back({hit, t.tag});
        }
        // Inner nodes carry a triangle as well as children, so the walk goes on below a node whose
        // triangle was tested.
        return true;
    });
    return true;
}

bool segmentCastTriangleTree(const BVHTree& tree, int32_t node, const ky::Vec3<float>& a, const ky::Vec3<float>& b,
                             const ManifoldGeometry& geometry, std::vector<ky::Vec3<float>>& points) {
    const SegmentAabbTest segment(a, b);
    walkTree(tree, node, [&](const BVHTree::Node& n) {
        if (!segment.overlaps(n.box))
            return false;
        // A leaf's box is its primitive's.
        const bool leaf = n.left == 0 && n.right == 0;
        if (leaf || segment.overlaps(n.primitiveBox)) {
            const ManifoldTriangle& t = geometry.triangles[n.primitive];
            // The fraction of the way from a to b: 0.25 on a segment from (0, 0, 0) to (8, 0, 0)
            // gives the point (2, 0, 0).
            float f = 0;
            if (segmentHitsTriangle(a, b, geometry.vertices[size_t(t.index[0])].position,
                                    geometry.vertices[size_t(t.index[1])].position,
                                    geometry.vertices[size_t(t.index[2])].position, &f))
                points.push_back(a + (b - a) * f);
        }
        return true;
    });
    return true;
}

void computeQuadTangentFrames(const ky::Vec3<float> corners[4], const ky::Vec3<float> normals[4], ky::Mat3 frames[4]) {
    const ky::Vec3<float> u01 = renormalised(corners[1] - corners[0]);
    const ky::Vec3<float> u23 = renormalised(corners[3] - corners[2]);
    const ky::Vec3<float> v02 = renormalised(corners[0] - corners[2]);
    const ky::Vec3<float> v13 = renormalised(corners[1] - corners[3]);
    for (int k = 0; k < 4; ++k) {
        // Corners 0 and 1 share one u edge, 2 and 3 the other; even corners take the v edge from
        // C2 to C0, odd ones that from C3 to C1. Corner 3 thus gets u23 and v13.
        const ky::Vec3<float> u = k < 2 ? u01 : u23;
        const ky::Vec3<float> v = (k & 1) ? v13 : v02;
        const ky::Vec3<float> n = normals[k];
        // Removes the part of u along n, which needs a unit normal: n = (0, 0, 1) and u = (0.6, 0,
        // 0.8) leave (0.6, 0, 0), hence t = (1, 0, 0).
        const ky::Vec3<float> t = renormalised(u - n * ky::dot(n, u));
        const ky::Vec3<float> vp = renormalised(v - n * ky::dot(n, v));
        // Taking b from v instead of a cross product keeps it on the side the quad's v edge points
        // to, so mirrored quads give mirrored frames.
        const ky::Vec3<float> b = renormalised(vp - t * ky::dot(t, vp));
        ky::Mat3& f = frames[k];
        for (int r = 0; r < 3; ++r) {
            f(r, 0) = t[r];
            f(r, 1) = b[r];
            f(r, 2) = n[r];
        }
    }
}

}  // namespace vorl
