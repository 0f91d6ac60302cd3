#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "GeometryTestUtil.h"
#include "ky/Mat4.h"
#include "ky/Random.h"
#include "vorl/geometry/CsgPolygon.h"
#include "vorl/geometry/CsgTree.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/profiler/Profiler.h"

namespace {

using vorl::CsgPolygon;
using vorl::CsgPolygonSet;
using vorl::CsgTree;
using vorl::ManifoldGeometry;
using vorl::test::addTriangle;
using vorl::test::vertexAt;
using V3 = ky::Vec3<float>;

// A flat or gently rolling patch of n × n quads over [0, size]², two triangles each.
void addTerrain(ManifoldGeometry& g, int n, float size, float x0, float y0, float wave) {
    const int32_t base = int32_t(g.vertices.size());
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            float x = x0 + size * float(i) / float(n), y = y0 + size * float(j) / float(n);
            g.vertices.push_back(vertexAt({x, y, wave * std::sin(x * 0.3f) * std::cos(y * 0.21f)}));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            int32_t a = base + j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            addTriangle(g, a, b, d);
            addTriangle(g, a, d, c);
        }
}

// A closed, star-shaped brush: a latitude-longitude sphere whose vertex radii
// are jittered, squashed like a crater bowl, placed at `centre`.
void addRandomSphere(ManifoldGeometry& g, ky::Random& r, V3 centre, float radius, int rings, int segments) {
    const int32_t base = int32_t(g.vertices.size());
    const float squash = 0.4f + r.uniform() * 0.8f;
    g.vertices.push_back(vertexAt(centre + V3{0, 0, -radius * squash}));
    for (int k = 1; k < rings; ++k) {
        float theta = 3.1415927f * float(k) / float(rings);
        for (int s = 0; s < segments; ++s) {
            float phi = 6.2831855f * float(s) / float(segments);
            float rr = radius * (0.8f + 0.4f * r.uniform());
            g.vertices.push_back(vertexAt(centre + V3{rr * std::sin(theta) * std::cos(phi),
                                                      rr * std::sin(theta) * std::sin(phi),
                                                      -rr * squash * std::cos(theta)}));
        }
    }
    g.vertices.push_back(vertexAt(centre + V3{0, 0, radius * squash}));
    const int32_t top = int32_t(g.vertices.size()) - 1;
    auto ring = [&](int k, int s) { return base + 1 + (k - 1) * segments + (s % segments); };
    for (int s = 0; s < segments; ++s)
        addTriangle(g, base, ring(1, s + 1), ring(1, s));
    for (int k = 1; k + 1 < rings; ++k)
        for (int s = 0; s < segments; ++s) {
            addTriangle(g, ring(k, s), ring(k, s + 1), ring(k + 1, s + 1));
            addTriangle(g, ring(k, s), ring(k + 1, s + 1), ring(k + 1, s));
        }
    for (int s = 0; s < segments; ++s)
        addTriangle(g, top, ring(rings - 1, s), ring(rings - 1, s + 1));
}

// A box turned about a random axis.
void addRandomBox(ManifoldGeometry& g, ky::Random& r, V3 centre) {
    ManifoldGeometry box(1);
    V3 half = {2 + r.uniform() * 8, 2 + r.uniform() * 8, 2 + r.uniform() * 6};
    vorl::test::addBox(box, -half, half, r.uniform() < 0.5f);
    V3 axis = ky::normalize(V3{r.uniform() - 0.5f, r.uniform() - 0.5f, r.uniform() - 0.5f});
    ky::Mat4 m = ky::Mat4::rotation(axis, r.uniform() * 6.2831855f);
    m.m[12] = centre.x;
    m.m[13] = centre.y;
    m.m[14] = centre.z;
    g.appendTransformed(box, m);
}

double area(const CsgPolygon& p) {
    double ax = p.vertex[1].x - p.vertex[0].x, ay = p.vertex[1].y - p.vertex[0].y, az = p.vertex[1].z - p.vertex[0].z;
    double bx = p.vertex[2].x - p.vertex[0].x, by = p.vertex[2].y - p.vertex[0].y, bz = p.vertex[2].z - p.vertex[0].z;
    double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    return 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
}

// Independent inside test: parity of crossings of a fixed, skewed ray with the
// brush's triangles, in double precision. Returns -1 when the point is too
// close to the surface to call.
int insideByParity(const ManifoldGeometry& brush, const V3& p, const double* dir = nullptr) {
    static const double kDir[3] = {0.5773, 0.5779, 0.5767};
    const double* d = dir ? dir : kDir;
    int crossings = 0;
    for (const vorl::ManifoldTriangle& t : brush.triangles) {
        double v[3][3];
        for (int c = 0; c < 3; ++c) {
            const V3& q = brush.vertices[size_t(t.index[c])].position;
            v[c][0] = q.x;
            v[c][1] = q.y;
            v[c][2] = q.z;
        }
        double e1[3], e2[3], s[3];
        for (int a = 0; a < 3; ++a) {
            e1[a] = v[1][a] - v[0][a];
            e2[a] = v[2][a] - v[0][a];
            s[a] = double(p[a]) - v[0][a];
        }
        // Distance of p to the triangle's plane: too close means undecidable here.
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        double h[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
        double det = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
        if (std::fabs(det) < 1e-12)
            continue;
        double u = (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]) / det;
        double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
        double w = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
        double tt = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
        double planeDist = std::fabs(s[0] * n[0] + s[1] * n[1] + s[2] * n[2]) / nl;
        bool onFace = planeDist < 0.01 && u > -0.01 && w > -0.01 && u + w < 1.01;
        if (onFace)
            return -1;
        if (u < 0 || w < 0 || u + w > 1 || tt <= 0)
            continue;
        if (u < 1e-7 || w < 1e-7 || u + w > 1 - 1e-7)
            return -1;  // through an edge: parity unreliable
        ++crossings;
    }
    return crossings & 1;
}

struct CutResult {
    CsgPolygonSet input, inside, outside, untouched;
    bool cut = false;
};

CutResult cut(ManifoldGeometry& brush, const ManifoldGeometry& terrain) {
    vorl::Profiler profiler;
    CutResult r;
    r.input.fromGeometry(terrain);
    brush.computeBounds();
    brush.buildCsgTree();
    r.cut = brush.filterGeometry(profiler, r.input, r.inside, r.outside, r.untouched, 0, 0);
    return r;
}

void checkCut(const ManifoldGeometry& brush, const CutResult& r, const char* what) {
    const CsgTree& tree = *brush.getCsgTree();
    std::map<uint64_t, double> pieceArea;
    int wrongSide = 0, crossing = 0, offPlane = 0, relabelled = 0;
    auto visit = [&](const CsgPolygonSet& set, int expectInside) {
        for (const CsgPolygon& p : set.polygons) {
            pieceArea[p.sourceTriangle] += area(p);
            const CsgPolygon& source = r.input.polygons[p.sourceTriangle];
            if (!(p.normal == source.normal && p.d == source.d && p.label == source.label))
                ++relabelled;
            for (const V3& v : p.vertex)
                if (std::fabs(ky::dot(source.normal, v) + source.d) > 1e-3f)
                    ++offPlane;
            // No piece crosses a brush face that its triangle meets.
            for (const CsgPolygon& face : tree.polygons.polygons) {
                if (!vorl::edgesHitTriangle(p, face) && !vorl::edgesHitTriangle(face, p))
                    continue;
                vorl::CsgPolygonSplitter splitter;
                float plane[4] = {face.normal.x, face.normal.y, face.normal.z, face.d};
                splitter.split(plane, p);
                if (!splitter.pieces.empty())
                    ++crossing;
            }
            if (expectInside >= 0) {
                V3 m = (p.vertex[0] + p.vertex[1] + p.vertex[2]) * 0.33333334f;
                int in = area(p) > 1e-4 ? insideByParity(brush, m) : -1;
                if (in >= 0 && in != expectInside)
                    ++wrongSide;
            }
        }
    };
    visit(r.inside, 1);
    visit(r.outside, 0);
    visit(r.untouched, 0);
    int areaMismatch = 0;
    double total = 0, totalPieces = 0;
    for (size_t i = 0; i < r.input.polygons.size(); ++i) {
        double a = area(r.input.polygons[i]);
        total += a;
        totalPieces += pieceArea[i];
        if (std::fabs(pieceArea[i] - a) > 1e-4 * a + 1e-5)
            ++areaMismatch;
    }
    EXPECT_NEAR(totalPieces, total, 1e-5 * total) << what;
    EXPECT_EQ(areaMismatch, 0) << what;
    EXPECT_EQ(relabelled, 0) << what;
    EXPECT_EQ(offPlane, 0) << what;
    EXPECT_EQ(crossing, 0) << what;
    EXPECT_EQ(wrongSide, 0) << what;
}

// Random closed brushes against a terrain patch: the pieces cover the input,
// none crosses a brush face, each keeps its source's plane and labels, and
// each lands on the side an independent inside test gives its centroid. Seed 2
// makes a BSP fragment lie within 0.001 of a steeper face's plane; dropped as
// coplanar, it used to send two pieces inside the brush to outside.
TEST(CsgFilter, RandomBrushesCutTerrainIntoCoveringPieces) {
    ManifoldGeometry terrain(1);
    addTerrain(terrain, 12, 48, 0, 0, 1.5f);
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        ky::Random r(seed);
        ManifoldGeometry brush(seed);
        V3 centre = {8 + r.uniform() * 32, 8 + r.uniform() * 32, r.uniform() * 4 - 2};
        if (seed % 3 == 0)
            addRandomBox(brush, r, centre);
        else
            addRandomSphere(brush, r, centre, 4 + r.uniform() * 9, 5 + int(r.next() % 6), 6 + int(r.next() % 10));
        CutResult result = cut(brush, terrain);
        ASSERT_TRUE(result.cut);
        EXPECT_FALSE(result.inside.polygons.empty()) << "seed " << seed;
        EXPECT_FALSE(result.untouched.polygons.empty()) << "seed " << seed;
        std::string what = "seed " + std::to_string(seed);
        checkCut(brush, result, what.c_str());
    }
}

// Far from the origin the rounding of corners and cut points passes the 0.001
// side margin: pieces of a face looked as if they spanned its own plane (the
// BSP build never ended), and slivers spanned the faces that had cut them
// (the clip doubled its pieces every pass). Both cuts now end and still cover
// the input.
TEST(CsgFilter, CutsFarFromTheOriginEnd) {
    for (float offset : {1e5f, 1e6f}) {
        ky::Random r(3);
        ManifoldGeometry brush(1);
        addRandomSphere(brush, r, {offset + 20, offset + 20, 0}, 6, 8, 12);
        ManifoldGeometry terrain(1);
        addTerrain(terrain, 10, 40, offset, offset, 0.3f);
        CutResult result = cut(brush, terrain);
        ASSERT_TRUE(result.cut);
        EXPECT_FALSE(result.inside.polygons.empty()) << offset;
        double total = 0, pieces = 0;
        for (const CsgPolygon& p : result.input.polygons)
            total += area(p);
        for (const auto* set : {&result.inside, &result.outside, &result.untouched})
            for (const CsgPolygon& p : set->polygons)
                pieces += area(p);
        EXPECT_NEAR(pieces, total, 0.01 * total) << offset;
    }
}

TEST(CsgFilter, OneFaceSplitsALargeTriangleAndPiecesAreSplitAgainNextPass) {
    ManifoldGeometry brush(1);
    vorl::test::addBox(brush, {0, 0, -1}, {4, 4, 1}, true);
    ManifoldGeometry terrain(1);
    // One big triangle at z = 0 crossing only the box's +x face.
    terrain.vertices = {vertexAt({2, 1, 0}), vertexAt({10, 2, 0}), vertexAt({2, 3, 0})};
    addTriangle(terrain, 0, 1, 2);
    CutResult r = cut(brush, terrain);
    ASSERT_TRUE(r.cut);
    ASSERT_EQ(r.inside.polygons.size(), 2u);   // the part with x < 4, a quad fanned into two
    ASSERT_EQ(r.outside.polygons.size(), 1u);  // the tip beyond the face
    for (const CsgPolygon& p : r.inside.polygons)
        for (const V3& v : p.vertex)
            EXPECT_LE(v.x, 4.0f + 1e-5f);
    checkCut(brush, r, "one face");
    EXPECT_EQ(r.inside.bounds.max.x, 4.0f);

    // A triangle crossing a corner of the box meets two faces: its pieces from
    // the first face are queued and split by the second in the next pass.
    ManifoldGeometry corner(1);
    corner.vertices = {vertexAt({3, 3, 0}), vertexAt({7, 3.5f, 0}), vertexAt({3.5f, 7, 0})};
    addTriangle(corner, 0, 1, 2);
    CutResult c = cut(brush, corner);
    EXPECT_GE(c.inside.polygons.size(), 1u);
    EXPECT_GE(c.outside.polygons.size(), 3u);
    checkCut(brush, c, "corner");
}

TEST(CsgFilter, TouchingAndCoplanarTrianglesAreNotSplit) {
    ManifoldGeometry brush(1);
    vorl::test::addBox(brush, {0, 0, 0}, {4, 4, 4}, true);
    struct Case {
        const char* what;
        V3 a, b, c;
        size_t inside, outside;
    };
    const Case cases[] = {
        // Reaches 0.0005 into the box through the +x face: within 0.001, no split;
        // its centroid is outside.
        {"touching", {3.9995f, 1, 1}, {8, 1, 2}, {8, 2, 1}, 0, 1},
        // In the plane of the top face: not split; centroid value exactly 0
        // counts as in front of that face, so outside.
        {"coplanar", {1, 1, 4}, {3, 1, 4}, {1, 3, 4}, 0, 1},
        // Strictly inside: untouched by the clip, classified inside.
        {"inside", {1, 1, 1}, {3, 1, 1}, {1, 3, 1}, 1, 0},
    };
    for (const Case& k : cases) {
        ManifoldGeometry t(1);
        t.vertices = {vertexAt(k.a), vertexAt(k.b), vertexAt(k.c)};
        addTriangle(t, 0, 1, 2);
        CutResult r = cut(brush, t);
        EXPECT_EQ(r.inside.polygons.size(), k.inside) << k.what;
        EXPECT_EQ(r.outside.polygons.size(), k.outside) << k.what;
        for (const auto* set : {&r.inside, &r.outside})
            for (const CsgPolygon& p : set->polygons)
                for (int v = 0; v < 3; ++v)
                    EXPECT_EQ(p.vertex[v], r.input.polygons[0].vertex[v]) << k.what;
    }
}

TEST(CsgFilter, FarPolygonsStayUntouchedAndEmptyTreesCutNothing) {
    vorl::Profiler profiler;
    ManifoldGeometry brush(1);
    vorl::test::addBox(brush, {0, 0, 0}, {4, 4, 4}, true);
    brush.computeBounds();
    brush.buildCsgTree();
    ManifoldGeometry terrain(1);
    addTerrain(terrain, 4, 40, 0, 0, 0);
    CsgPolygonSet input;
    input.fromGeometry(terrain);
    for (CsgPolygon& p : input.polygons)
        for (V3& v : p.vertex)
            v.z += 10;  // lifted clear of the box
    input.computeBounds();

    // Overlapping geometry bounds are needed for the geometry's filter at all.
    CsgPolygonSet inside, outside, untouched;
    CsgPolygonSet farSet = input;
    for (CsgPolygon& p : farSet.polygons)
        for (V3& v : p.vertex)
            v.x += 1000;
    farSet.computeBounds();
    EXPECT_FALSE(brush.filterGeometry(profiler, farSet, inside, outside, untouched, 0, 0));
    EXPECT_TRUE(inside.polygons.empty() && outside.polygons.empty() && untouched.polygons.empty());

    // Through the tree: polygons whose boxes miss the brush go to untouched as they are.
    CsgTree& tree = *brush.getCsgTree();
    EXPECT_TRUE(tree.filterGeometry(profiler, brush.bounds, input, inside, outside, untouched, 7, 0));
    EXPECT_EQ(tree.mode, 7);
    EXPECT_TRUE(inside.polygons.empty() && outside.polygons.empty());
    EXPECT_EQ(untouched.polygons.size(), input.polygons.size());
    EXPECT_EQ(untouched.bounds, input.bounds);

    // skipBoundsFilter sends everything through the clip and the BSP.
    CsgPolygonSet in2, out2, untouched2;
    EXPECT_TRUE(tree.filterGeometry(profiler, brush.bounds, input, in2, out2, untouched2, 0, 1));
    EXPECT_EQ(out2.polygons.size(), input.polygons.size());
    EXPECT_TRUE(untouched2.polygons.empty());

    CsgTree empty;
    CsgPolygonSet a, b, c;
    c.polygons.push_back(input.polygons[0]);
    EXPECT_FALSE(empty.filterGeometry(profiler, brush.bounds, input, a, b, c, 0, 0));
    EXPECT_EQ(c.polygons.size(), 1u);
}

}  // namespace
