/*
 * These tests check the procedural shape generators on three levels: raw triangles or segments,
 * indexed data, and finished meshes built through a NullMeshFactory. Geometry is judged by
 * properties such as winding, distance from the centre and shared edges, with a few exact
 * positions pinned to fix the output order. Shared corners are counted by putting raw float
 * coordinates in sets and maps, so a corner computed with different rounding by two faces would
 * count twice. Mesh checks then compare a material group's primitive count with the number of
 * triangles or lines generated.
 */
#include "vorl/geometry/ProceduralMeshes.h"

#include "vorl/render/NullResources.h"
#include "vorl/resources/Material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace {

using V3 = ky::Vec3<float>;
using namespace vorl;

// The shapes tested with this are centred on the origin, so the centroid doubles as an outward
// direction: a face normal with a positive dot product against it points out, a negative one in.
V3 centroid(const V3& a, const V3& b, const V3& c) { return (a + b + c) * (1.0f / 3.0f); }

TEST(ProceduralMeshes, BoxVertices) {
    const ky::AABB box{{0, 0, 0}, {2, 3, 4}};
    const auto v = boxVertices(box);
    const V3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    EXPECT_EQ(v[0].position, (V3{2, 0, 0}));  // +x face first
    EXPECT_EQ(v[6].position, (V3{0, 0, 4}));  // -x face first
    // Two triangles share the quad's diagonal, so entries 0 and 3 repeat (0, 0) and entries 2 and
    // 4 repeat (1, 1).
    const ky::Vec2<float> uvs[6] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int f = 0; f < 6; ++f) {
        // Faces come in pairs per axis, the max side first. Face 3 gives a = 1 and an odd f, so
        // its plane is y = box.min.y = 0 and its normal is (0, -1, 0).
        const int a = f / 2;
        const float plane = f % 2 == 0 ? box.max[a] : box.min[a];
        for (int i = 0; i < 6; ++i) {
            const BoxVertex& bv = v[6 * f + i];
            EXPECT_EQ(bv.normal, normals[f]) << f;
            EXPECT_EQ(bv.position[a], plane) << "face " << f << " vertex " << i;
            EXPECT_EQ(bv.uv, uvs[i]);
            EXPECT_TRUE(box.contains(bv.position));
        }
        // Both triangles counter-clockwise seen from outside.
        for (int t = 0; t < 2; ++t) {
            const V3 &p0 = v[6 * f + 3 * t].position, &p1 = v[6 * f + 3 * t + 1].position,
                     &p2 = v[6 * f + 3 * t + 2].position;
            EXPECT_GT(ky::dot(ky::cross(p1 - p0, p2 - p0), normals[f]), 0) << "face " << f;
        }
    }
    NullMeshFactory factory;
    EXPECT_TRUE(buildBoxVertexBuffer(factory, box));
}

TEST(ProceduralMeshes, WireSphereSegmentCounts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float radius;
        int32_t count;
    };
    // The positive cases follow the whole part of the radius plus 3, capped at 12: 5.5 gives 8,
    // 8.99 gives 11, 9 reaches the cap. 3e9 and 1e20 do not fit an int32_t, so the cap must apply
    // before any conversion to integer. -0.5 would truncate to 0 and yield 3, so the sign has to
    // be tested on the radius itself, while -0.0 still counts as zero.
    const Case kCases[] = {
        {0, 3},    {-0.0f, 3}, {0.9f, 3}, {5.5f, 8}, {8.99f, 11}, {9, 12}, {1000, 12}, {3e9f, 12}, {1e20f, 12},
        // No sphere: no segments, rather than circles of one or two segments
        // folded onto themselves or a division by zero.
        {-0.5f, 0}, {-1, 0}, {-2.5f, 0}, {-3, 0}, {-3.5f, 0}, {-1e20f, 0}, {-inf, 0}, {nan, 0}, {inf, 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(wireSphereSegmentCount(c.radius), c.count) << c.radius;
}

TEST(ProceduralMeshes, WireSphereCircles) {
    const float r = 5.5f;
    const auto segments = wireSphereSegments(r);
    ASSERT_EQ(segments.size(), 24u);  // three circles of 8
    for (int c = 0; c < 3; ++c) {
        // Each circle is closed: consecutive segments join, the last ends
        // where the first began.
        for (int i = 0; i < 8; ++i) {
            const auto& s = segments[8 * c + i];
            EXPECT_NEAR(ky::length(s[0]), r, 1e-5f);
            EXPECT_NEAR(ky::length(s[1]), r, 1e-5f);
            if (i > 0) {
                // Exact equality, not EXPECT_NEAR: neighbouring segments must hold the very same
                // point.
                EXPECT_EQ(s[0], segments[8 * c + i - 1][1]);
            }
        }
        // The closing point must equal the first one exactly; a point recomputed at a full turn
        // could differ by rounding and leave a gap.
        EXPECT_EQ(segments[8 * c + 7][1], segments[8 * c][0]);
    }
    EXPECT_EQ(segments[0][0], (V3{r, 0, 0}));
    EXPECT_EQ(segments[8][0], (V3{0, r, 0}));
    EXPECT_EQ(segments[16][0], (V3{0, 0, r}));
    for (float none : {-1.0f, -2.5f, -50.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(none);
        EXPECT_TRUE(wireSphereSegments(none).empty());
        NullMeshFactory factory;
        // An unusable radius still yields a mesh with one material group, whose primitive count is
        // zero.
        ky::Ref<Mesh> empty = buildWireSphereMesh(factory, Material{}, none);
        ASSERT_TRUE(empty) << "an empty mesh, not none";
        ASSERT_EQ(empty->materialGroups()->size(), 1u);
        EXPECT_EQ((*empty->materialGroups())[0].primitiveCount, 0);
    }

    NullMeshFactory factory;
    ky::Ref<Mesh> mesh = buildWireSphereMesh(factory, Material{}, r);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->materialGroups()->size(), 1u);
    // Primitives are lines here, so the count is 3 circles × 8 segments = 24, not the 48 end
    // points.
    EXPECT_EQ((*mesh->materialGroups())[0].primitiveCount, 24);
    EXPECT_EQ((*mesh->materialGroups())[0].primitiveType, PrimitiveLines);
}

TEST(ProceduralMeshes, SphereEnclosesTheUnitSphere) {
    // Flat faces cut inside the sphere their corners lie on, so the corners need a radius above 1
    // for the faces to stay outside the unit sphere.
    const float radius = 1.0704663f;
    const auto tris = subdividedIcosahedron(radius);
    std::set<std::array<float, 3>> distinct;
    float nearest = 1e9f;
    for (const Triangle& t : tris) {
        for (const V3& p : t) {
            EXPECT_NEAR(ky::length(p), radius, 1e-5f);
            distinct.insert({p.x, p.y, p.z});
        }
        const V3 n = ky::cross(t[1] - t[0], t[2] - t[0]).normalized();
        EXPECT_GT(ky::dot(n, centroid(t[0], t[1], t[2])), 0);  // faces outward
        // For a unit normal, the dot product with any point of the face is the plane's distance
        // from the origin, so one corner is enough.
        nearest = std::min(nearest, ky::dot(n, t[0]));
    }
    // The 12 icosahedron corners plus one midpoint for each of its 30 edges make 42.
    EXPECT_EQ(distinct.size(), 42u);
    EXPECT_GE(nearest, 1 - 1e-5f);  // every face plane at least 1 from the centre...
    EXPECT_LE(nearest, 1 + 1e-5f);  // ...the nearest ones exactly 1

    NullMeshFactory factory;
    ky::Ref<Mesh> mesh = buildSphereMesh(factory, Material{}, radius);
    ASSERT_TRUE(mesh);
    EXPECT_EQ((*mesh->materialGroups())[0].primitiveCount, 80);
    EXPECT_EQ((*mesh->materialGroups())[0].primitiveType, PrimitiveTriangles);

    // The template form hands the same triangles to any builder.
    struct Collect {
        // The template needs nothing from its builder here but addTriangle, called once per
        // triangle in the same order as the returned list.
        std::vector<Triangle> tris;
        void addTriangle(const V3& a, const V3& b, const V3& c) { tris.push_back({a, b, c}); }
    } collect;
    subdivideIcosahedron(collect, radius);
    ASSERT_EQ(collect.tris.size(), 80u);
    EXPECT_EQ(collect.tris[17][2], tris[17][2]);
}

TEST(ProceduralMeshes, IndexedSphereIsClosed) {
    std::vector<uint16_t> indices;
    PositionIndexMap map;
    subdivideIcosahedronIndexed(indices, map, 2);
    EXPECT_EQ(map.size(), 42u);
    ASSERT_EQ(indices.size(), 240u);
    // Indices number positions in order of first use.
    uint16_t highest = 0;
    for (uint16_t i : indices) {
        // A new position may only take the next free number, so no index is skipped.
        EXPECT_LE(i, highest + 1);
        highest = std::max(highest, i);
    }
    // Every directed edge once, and its reverse once: a closed manifold.
    std::map<std::pair<int, int>, int> edges;
    for (size_t t = 0; t < 80; ++t)
        for (int e = 0; e < 3; ++e)
            ++edges[{indices[3 * t + e], indices[3 * t + (e + 1) % 3]}];
    // 80 triangles × 3 directed edges = 240, which is 120 edges walked once in each direction. A
    // flipped triangle would repeat a direction and lower this count.
    EXPECT_EQ(edges.size(), 240u);
    for (const auto& [edge, count] : edges) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
    }
}

TEST(ProceduralMeshes, FinnedSphere) {
    const FinnedSphere s = finnedSphere(1.0704663f);
    // Three vertices for each of the 80 faces. The fins reuse these, so they add indices but no
    // vertices.
    EXPECT_EQ(s.vertices.size(), 240u);
    ASSERT_EQ(s.indices.size(), 960u);

    // Faces: three distinct positions sharing one normal. Fins: two corners
    // share a position. Every sphere edge gets two fins, one from each side,
    // and a fin's odd vertex carries the other side's face normal.
    std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> finsPerEdge;
    int faces = 0;
    // Triangles come in groups of four, a face followed by its three fins: 80 × 4 = 320.
    for (size_t t = 0; t < 320; ++t) {
        const PositionNormalVertex& a = s.vertices[s.indices[3 * t]];
        const PositionNormalVertex& b = s.vertices[s.indices[3 * t + 1]];
        const PositionNormalVertex& c = s.vertices[s.indices[3 * t + 2]];
        if (t % 4 == 0) {
            EXPECT_TRUE(a.normal == b.normal && b.normal == c.normal);
            EXPECT_GT(ky::dot(ky::cross(b.position - a.position, c.position - a.position), a.normal), 0);
            ++faces;
            continue;
        }
        // Two corners coincide, so a fin has no area as stored; it opens only when vertices are
        // displaced along their differing normals.
        ASSERT_EQ(a.position, c.position) << t;  // (B·N, A·N, B·Nab)
        EXPECT_EQ(a.normal, b.normal);
        EXPECT_NE(c.normal, a.normal);
        std::array<float, 3> p{a.position.x, a.position.y, a.position.z};
        std::array<float, 3> q{b.position.x, b.position.y, b.position.z};
        // Ordering the end points gives both fins of an edge the same key, whichever way each one
        // runs.
        if (q < p)
            std::swap(p, q);
        ++finsPerEdge[{p, q}];
    }
    EXPECT_EQ(faces, 80);
    EXPECT_EQ(finsPerEdge.size(), 120u);
    for (const auto& [edge, count] : finsPerEdge)
        EXPECT_EQ(count, 2);

    NullMeshFactory factory;
    ky::Ref<Mesh> mesh = buildFinnedSphereMesh(factory, Material{}, 1);
    ASSERT_TRUE(mesh);
    EXPECT_EQ((*mesh->materialGroups())[0].primitiveCount, 320);
}

TEST(ProceduralMeshes, CubeFacesInward) {
    const auto tris = cubeTriangles();
    std::set<std::array<float, 3>> distinct;
    for (const Triangle& t : tris) {
        for (const V3& p : t) {
            distinct.insert({p.x, p.y, p.z});
            EXPECT_EQ(std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z), 3);
        }
        // The sign is the reverse of the sphere tests: these faces are wound to be seen from
        // inside the cube.
        EXPECT_LT(ky::dot(ky::cross(t[1] - t[0], t[2] - t[0]), centroid(t[0], t[1], t[2])), 0);
    }
    EXPECT_EQ(distinct.size(), 8u);
    EXPECT_EQ(tris[0][0], (V3{1, -1, 1}));
    EXPECT_EQ(tris[1][0], (V3{-1, 1, 1}));  // (R, S, P)

    NullMeshFactory factory;
    ky::Ref<Mesh> mesh = buildCubeMesh(factory, Material{});
    ASSERT_TRUE(mesh);
    EXPECT_EQ((*mesh->materialGroups())[0].primitiveCount, 12);
}

}  // namespace

TEST(ProceduralMeshes, FinerSpheresSplitEveryLevelAndFitTheirIndices) {
    // Level 1 is the 80-triangle sphere, triangle for triangle.
    const auto once = subdividedIcosahedron(2.0f);
    const std::vector<Triangle> level1 = subdividedIcosahedron(2.0f, 1);
    ASSERT_EQ(level1.size(), once.size());
    for (size_t i = 0; i < once.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(level1[i][k], once[i][k]) << i;

    struct Case {
        int levels, used;
    };
    // Out-of-range levels are clamped, not rejected: -3 behaves as 0 and 99 as kMaxSphereLevels.
    for (const Case c : {Case{0, 0}, Case{2, 2}, Case{kSmoothSphereLevels, kSmoothSphereLevels}, Case{-3, 0},
                         Case{99, kMaxSphereLevels}}) {
        const std::vector<Triangle> tris = subdividedIcosahedron(3.0f, c.levels);
        // Each level splits a triangle into four, hence two bits of shift per level: 20 at level
        // 0, 80 at level 1, 320 at level 2.
        const size_t faces = size_t(20) << (2 * c.used);
        ASSERT_EQ(tris.size(), faces) << c.levels;
        std::set<std::array<float, 3>> distinct;
        float worst = 0;
        for (const Triangle& t : tris) {
            for (const V3& p : t) {
                worst = std::max(worst, std::abs(ky::length(p) - 3.0f));
                distinct.insert({p.x, p.y, p.z});
            }
            // The corner sum is three times the centroid; only the sign matters, so the division
            // is left out.
            EXPECT_GT(ky::dot(ky::cross(t[1] - t[0], t[2] - t[0]), t[0] + t[1] + t[2]), 0) << "faces outward";
        }
        EXPECT_LT(worst, 1e-5f) << c.levels;
        // Shared corners come out bit for bit equal from both faces, so the
        // mesh's positions are those of a closed sphere: V = F / 2 + 2.
        EXPECT_EQ(distinct.size(), faces / 2 + 2) << c.levels;
        // This bounds kMaxSphereLevels: level 6 needs 40962 positions, level 7 would need 163842.
        EXPECT_LE(distinct.size(), 65536u) << "16-bit indices";

        NullMeshFactory factory;
        // The requested level is passed, not the clamped one, so the mesh builder must clamp the
        // same way.
        ky::Ref<Mesh> mesh = buildSphereMesh(factory, Material{}, 3.0f, c.levels);
        ASSERT_TRUE(mesh);
        EXPECT_EQ((*mesh->materialGroups())[0].primitiveCount, int32_t(faces)) << c.levels;
    }
}
