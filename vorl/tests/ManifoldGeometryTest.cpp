/*
 * Builds small meshes by hand, runs geometry operations on them and compares the results with
 * values worked out from the input. The first tests join meshes, with and without a matrix, and
 * follow what happens to indices, tags, directions and bounds. The later ones depend on the
 * triangle tree: buildTriangleTree has to run after the last change to the triangles and before
 * neighbours are computed or rays and segments are cast. The last test works on a bare quad and
 * needs no mesh.
 */
#include "vorl/geometry/ManifoldGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "GeometryTestUtil.h"
#include "ky/Mat4.h"

namespace {

using vorl::ManifoldGeometry;
using vorl::test::addBox;
using vorl::test::addTriangle;
using vorl::test::vertexAt;

TEST(ManifoldGeometry, AppendShiftsIndicesSetsTagsAndMergesBounds) {
    ManifoldGeometry g(1), other(1);
    for (int i = 0; i < 10; ++i)
        g.vertices.push_back(vertexAt({float(i), 0, 0}));
    addTriangle(g, 0, 1, 2, 7);
    g.computeBounds();
    for (int i = 0; i < 4; ++i)
        other.vertices.push_back(vertexAt({0, float(i) - 5, 1}));
    addTriangle(other, 0, 1, 2);
    addTriangle(other, 1, 3, 2);
    // A neighbour value set by hand shows whether append shifts it along with the vertex indices.
    other.triangles[1].neighbour[0] = 0;
    other.computeBounds();

    // Indices of the appended triangles grow by the 10 vertices already in g: corner 0 becomes 10
    // and corner 3 becomes 13. The tag 42 goes to the new triangles only. The merged box takes y =
    // -5 and z = 1 from other and x = 9 from g, with no further computeBounds.
    g.append(other, 42);
    ASSERT_EQ(g.triangles.size(), 3u);
    EXPECT_EQ(g.triangles[0].tag, 7u);
    EXPECT_EQ(g.triangles[1].index[0], 10);
    EXPECT_EQ(g.triangles[2].index[1], 13);
    EXPECT_EQ(g.triangles[2].tag, 42u);
    EXPECT_EQ(g.triangles[2].neighbour[0], 0);  // copied unchanged
    EXPECT_EQ(g.bounds.min, (ky::Vec3<float>{0, -5, 0}));
    EXPECT_EQ(g.bounds.max, (ky::Vec3<float>{9, 0, 1}));

    // Appending an empty geometry leaves the bounds alone.
    ManifoldGeometry empty(1);
    g.append(empty, 1);
    EXPECT_EQ(g.bounds.max, (ky::Vec3<float>{9, 0, 1}));

    // Triangle 1 was (10, 11, 12) after the append; flipping exchanges its first and last corners.
    g.flipWinding();
    EXPECT_EQ(g.triangles[1].index[0], 12);
    EXPECT_EQ(g.triangles[1].index[2], 10);

    // The tree has to exist before clear, or the null check after it would prove nothing.
    g.buildCsgTree();
    EXPECT_NE(g.getCsgTree(), nullptr);
    g.clear();
    EXPECT_TRUE(g.vertices.empty() && g.triangles.empty());
    EXPECT_EQ(g.getCsgTree(), nullptr);
    // The cleared box is inside out, min at +infinity and max at -infinity, so the first point
    // merged into it sets both ends.
    EXPECT_TRUE(std::isinf(g.bounds.min.x) && g.bounds.min.x > 0 && std::isinf(g.bounds.max.z) && g.bounds.max.z < 0);
}

TEST(ManifoldGeometry, AppendTransformedMovesPointsAndKeepsNormalsNormal) {
    ManifoldGeometry brush(1);
    auto v = vertexAt({1, 1, 1});
    v.normal = ky::normalize(ky::Vec3<float>{1, 1, 0});
    v.tangent = ky::normalize(ky::Vec3<float>{1, -1, 0});
    v.colour[2] = 200;
    v.texcoord1 = {0.5f, 0.25f};
    brush.vertices = {v, vertexAt({-1, 0, 2})};
    addTriangle(brush, 0, 1, 0, 9);

    // Elements 12 to 14 hold the translation. Vertex (1, 1, 1) goes to (2 + 10, 2 + 0, 2 - 1) =
    // (12, 2, 1), and (-1, 0, 2) goes to (8, 0, 3).
    ky::Mat4 m;  // uniform scale 2, then move by (10, 0, -1)
    m.m[0] = m.m[5] = m.m[10] = 2;
    m.m[12] = 10;
    m.m[14] = -1;
    ManifoldGeometry g(1);
    g.appendTransformed(brush, m);
    ASSERT_EQ(g.vertices.size(), 2u);
    EXPECT_EQ(g.vertices[0].position, (ky::Vec3<float>{12, 2, 1}));
    EXPECT_EQ(g.vertices[1].position, (ky::Vec3<float>{8, 0, 3}));
    // Neither the scale nor the move may show in a direction: the normal keeps length 1 and x =
    // 1/sqrt(2).
    EXPECT_NEAR(ky::length(g.vertices[0].normal), 1.0f, 1e-6f);
    EXPECT_NEAR(g.vertices[0].normal.x, 0.70710677f, 1e-6f);
    EXPECT_EQ(g.vertices[0].colour[2], 200);
    EXPECT_EQ(g.vertices[0].texcoord1.y, 0.25f);
    // The brush triangle carried tag 9, but a call without a tag gives 0 instead of copying it.
    EXPECT_EQ(g.triangles[0].tag, 0u);
    EXPECT_EQ(g.bounds.min, (ky::Vec3<float>{8, 0, 1}));
    EXPECT_EQ(g.bounds.max, (ky::Vec3<float>{12, 2, 3}));

    // Squashing z by 4 tilts a 45° normal towards z: it stays perpendicular to
    // the transformed surface, which a plain transform of the normal would not.
    ManifoldGeometry slope(1);
    auto s = vertexAt({0, 0, 0});
    s.normal = ky::normalize(ky::Vec3<float>{1, 0, 1});
    slope.vertices = {s};
    ky::Mat4 squash;
    // The inverse of the squash multiplies z by 4, so the normal becomes (1, 0, 4) before
    // normalizing, and its product with (1, 0, -0.25) is 1 - 1 = 0. Transforming the normal like a
    // point would give (1, 0, 0.25) and a product of 0.9375.
    squash.m[10] = 0.25f;
    ManifoldGeometry out(1);
    out.appendTransformed(slope, squash);
    ky::Vec3<float> surfaceDir = {1 * 1.0f, 0, -1 * 0.25f};  // (1, 0, -1) squashed
    EXPECT_NEAR(ky::dot(out.vertices[0].normal, surfaceDir), 0.0f, 1e-6f);
    EXPECT_NEAR(ky::length(out.vertices[0].normal), 1.0f, 1e-6f);
}

// Each direction comes out as the scalar product with the inverse's rows
// followed by ky::normalize, bit for bit: the geometry's hashes and the CSG
// downstream rely on those bits. Zero, tiny and huge directions included.
TEST(ManifoldGeometry, AppendTransformedDirectionsAreNormalizeBitForBit) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(-1, 1);
    // Squaring 1e-30 underflows to zero in float and squaring 1e30 overflows, so both upset a
    // length computed from squares; -3e-39 is already subnormal.
    const float specials[] = {0.0f, -0.0f, 1e-30f, -3e-39f, 1e30f};
    ManifoldGeometry source(1);
    for (int i = 0; i < 400; ++i) {
        auto v = vertexAt({unit(rng), unit(rng), unit(rng)});
        v.normal = {unit(rng), unit(rng), unit(rng)};
        v.tangent = {unit(rng), unit(rng), unit(rng)};
        v.binormal = {unit(rng), unit(rng), unit(rng)};
        // The three indices are the low base-5 digits of i, which mixes the specials. For i = 9
        // they are 4, 1 and 0, giving (1e30, -0.0, 0.0).
        if (i % 9 == 0)
            v.tangent = {specials[i % 5], specials[(i / 5) % 5], specials[(i / 25) % 5]};
        if (i % 13 == 0)
            v.normal = {0, 0, 0};
        source.vertices.push_back(v);
    }
    // Unequal scales plus off-diagonal terms make the inverse differ from its transpose, so mixing
    // up the two shows. The move by 40 must not reach the directions.
    ky::Mat4 skew;
    skew.m[0] = 3;
    skew.m[4] = 0.5f;
    skew.m[5] = 0.125f;
    skew.m[9] = -2;
    skew.m[10] = 7;
    skew.m[12] = 40;
    // The identity is tried too: the source directions are not unit length, so copying them
    // through unchanged would fail.
    for (const ky::Mat4& m : {ky::Mat4(), skew}) {
        ManifoldGeometry out(1);
        out.appendTransformed(source, m);
        const ky::Mat4 inv = ky::Mat4::inverse(m);
        const float* i = inv.m;
        // Keep the order of these sums. Float addition is not associative, so regrouping the terms
        // can change the last bit, which the comparison below sees.
        auto expected = [i](const ky::Vec3<float>& v) {
            return ky::normalize(ky::Vec3<float>{i[0] * v.x + i[1] * v.y + i[2] * v.z,
                                                 i[4] * v.x + i[5] * v.y + i[6] * v.z,
                                                 i[8] * v.x + i[9] * v.y + i[10] * v.z});
        };
        ASSERT_EQ(out.vertices.size(), source.vertices.size());
        for (size_t k = 0; k < source.vertices.size(); ++k) {
            const auto& a = out.vertices[k];
            const auto& b = source.vertices[k];
            // memcmp is stricter than ==, since it tells -0.0 from 0.0, and it also accepts a NaN
            // that has the same bits on both sides.
            for (const auto& [got, want] : {std::pair{a.normal, expected(b.normal)},
                                            std::pair{a.tangent, expected(b.tangent)},
                                            std::pair{a.binormal, expected(b.binormal)}})
                ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "vertex " << k;
        }
    }
}

// Counts triangle sides without a partner, marked by -1. A side shared by two triangles has a slot
// in each, so losing one link can add two to the count.
int openEdges(const ManifoldGeometry& g) {
    int open = 0;
    for (const vorl::ManifoldTriangle& t : g.triangles)
        for (int32_t n : t.neighbour)
            open += n == -1;
    return open;
}

TEST(ManifoldGeometry, EdgeNeighboursCloseABoxAndNeedReversedEdges) {
    for (bool shared : {true, false}) {
        ManifoldGeometry g(1);
        vorl::test::addBox(g, {0, 0, 0}, {1, 2, 3}, shared);
        // The box has 12 triangles with 3 sides each, hence 36 open sides.
        g.computeEdgeNeighbors();  // no tree yet: finds nothing
        EXPECT_EQ(openEdges(g), 36);
        g.buildTriangleTree();
        g.computeEdgeNeighbors();
        EXPECT_EQ(openEdges(g), 0);
        for (size_t i = 0; i < g.triangles.size(); ++i)
            for (int32_t n : g.triangles[i].neighbour) {
                // Links must be mutual: if triangle i names n, one of n's three slots has to name
                // i.
                bool back = false;
                for (int32_t m : g.triangles[size_t(n)].neighbour)
                    back |= m == int32_t(i);
                EXPECT_TRUE(back);
            }
        // Erasing moves the later triangles down by one, so both the tree and the links are out of
        // date. After the rebuild the three former partners of the erased triangle have one open
        // side each; links left from before would keep the count at 0.
        g.triangles.erase(g.triangles.begin() + 4);
        g.buildTriangleTree();
        g.computeEdgeNeighbors();
        EXPECT_EQ(openEdges(g), 3);
    }
    ManifoldGeometry same(1);
    same.vertices = {vertexAt({0, 0, 0}), vertexAt({1, 0, 0}), vertexAt({0, 1, 0}), vertexAt({1, 1, 0})};
    addTriangle(same, 0, 1, 2);
    addTriangle(same, 1, 2, 3);  // shares 1 -> 2 in the same direction
    same.buildTriangleTree();
    same.computeEdgeNeighbors();
    EXPECT_EQ(openEdges(same), 6);

    ManifoldGeometry empty(1);
    empty.buildTriangleTree();
    empty.computeEdgeNeighbors();
    EXPECT_TRUE(empty.triangleTree.nodes.empty());
}

TEST(ManifoldGeometry, RaysAndSegmentsFindEveryCrossedTriangleOfTheTree) {
    // Three stacked squares facing +z at z = 0, 1, 2, tagged by height, and one
    // far off to the side.
    ManifoldGeometry g(1);
    for (int level = 0; level < 4; ++level) {
        float z = float(level), x = level == 3 ? 50.0f : 0.0f;
        // Index of this square's first corner, read before its four vertices are added.
        int32_t b = int32_t(g.vertices.size());
        g.vertices.push_back(vertexAt({x, 0, z}));
        g.vertices.push_back(vertexAt({x + 4, 0, z}));
        g.vertices.push_back(vertexAt({x + 4, 4, z}));
        g.vertices.push_back(vertexAt({x, 4, z}));
        addTriangle(g, b, b + 1, b + 2, 10 + uint64_t(level));
        addTriangle(g, b, b + 2, b + 3, 10 + uint64_t(level));
    }
    g.buildTriangleTree();

    std::vector<vorl::TaggedTriangleHit> hits;
    // At (1, 2.5) the ray passes beside the diagonal x = y, so it meets one triangle of each
    // square, not both. Starting at z = -5 with unit direction, it reaches level k at t = 5 + k,
    // and the tag is 10 + k.
    EXPECT_TRUE(vorl::rayCastTriangleTree(g.triangleTree, 0, ky::Ray{{1, 2.5f, -5}, {0, 0, 1}, 0}, g, hits));
    ASSERT_EQ(hits.size(), 3u);
    std::vector<uint64_t> tags;
    for (const auto& h : hits) {
        tags.push_back(h.tag);
        EXPECT_NEAR(h.hit.t, 5.0f + float(h.tag - 10), 1e-5f);
        EXPECT_TRUE(h.hit.backFacing);  // met from below
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<uint64_t>{10, 11, 12}));
    hits.clear();
    // x = 20 lies between the stack, which ends at 4, and the far square, which starts at 50:
    // within the mesh's overall extent but over no triangle.
    vorl::rayCastTriangleTree(g.triangleTree, 0, ky::Ray{{20, 2, -5}, {0, 0, 1}, 0}, g, hits);
    EXPECT_TRUE(hits.empty());

    // Segments see front sides only: downwards through z = 2 and 1, upwards nothing.
    std::vector<ky::Vec3<float>> points;
    // The segment stops at z = 0.5, so the square at z = 0 is out of reach and two points remain.
    EXPECT_TRUE(vorl::segmentCastTriangleTree(g.triangleTree, 0, {1, 2.5f, 2.5f}, {1, 2.5f, 0.5f}, g, points));
    ASSERT_EQ(points.size(), 2u);
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.z < b.z; });
    EXPECT_NEAR(points[0].z, 1.0f, 1e-5f);
    EXPECT_NEAR(points[1].z, 2.0f, 1e-5f);
    points.clear();
    vorl::segmentCastTriangleTree(g.triangleTree, 0, {1, 2.5f, 0.5f}, {1, 2.5f, 2.5f}, g, points);
    EXPECT_TRUE(points.empty());
}

TEST(ManifoldGeometry, QuadTangentFramesFollowTheEdgesAndKeepTheNormals) {
    const ky::Vec3<float> corners[4] = {{0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}};
    const ky::Vec3<float> up = {0, 0, 1};
    const ky::Vec3<float> tilted = ky::normalize(ky::Vec3<float>{0.2f, 0, 1});
    // Only corner 3 has a normal that is not perpendicular to the quad's edges, so only there must
    // the tangent be turned away from its edge.
    const ky::Vec3<float> normals[4] = {up, up, up, tilted};
    ky::Mat3 frames[4];
    vorl::computeQuadTangentFrames(corners, normals, frames);
    for (int r = 0; r < 3; ++r) {
        EXPECT_FLOAT_EQ(frames[0](r, 0), r == 0 ? 1.0f : 0.0f);  // tangent along C0 -> C1
        EXPECT_FLOAT_EQ(frames[0](r, 1), r == 1 ? 1.0f : 0.0f);  // bitangent along C2 -> C0
        EXPECT_EQ(frames[3](r, 2), tilted[r]);                   // normal unchanged
    }
    // Tangent, bitangent and normal are the columns 0, 1 and 2 of a frame. The edge (1, 0, 0) has
    // a product of about 0.196 with the tilted normal, so an uncorrected tangent would fail the
    // next check.
    ky::Vec3<float> t3 = {frames[3](0, 0), frames[3](1, 0), frames[3](2, 0)};
    ky::Vec3<float> b3 = {frames[3](0, 1), frames[3](1, 1), frames[3](2, 1)};
    EXPECT_NEAR(ky::dot(t3, tilted), 0.0f, 1e-6f);
    EXPECT_NEAR(ky::dot(b3, t3), 0.0f, 1e-6f);
    EXPECT_NEAR(ky::length(b3), 1.0f, 1e-6f);
}

}  // namespace
