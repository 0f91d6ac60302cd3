#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/Plane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "ky/Random.h"

namespace {

using V3 = ky::Vec3<float>;
using V2 = ky::Vec2<float>;
using namespace vorl;

// The unit right triangle in z = 0, front side +z: a ray straight down at
// (x, y) meets it with u = x and v = y exactly.
const V3 kA{0, 0, 0}, kB{1, 0, 0}, kC{0, 1, 0};

TEST(RayIntersectsTriangle, StartMarginAndBarycentricMargins) {
    struct Case {
        float x, y, z;  // ray origin; the ray points down -z, start 0
        bool hits;
    };
    const Case kCases[] = {
        {0.2f, 0.2f, 1, true},
        {0.2f, 0.2f, 0.01f, true},     // t - start exactly 0.01
        {0.2f, 0.2f, 0.0099f, false},  // just inside the start margin
        {0, 0.5f, 1, true},            // on edge a-c: u = 0
        {-0.00005f, 0.5f, 1, true},    // u slightly negative, inside the margin
        {-0.0002f, 0.5f, 1, false},
        {0.5f, -0.00005f, 1, true},
        {0.5f, 0.5f, 1, true},         // u + v = 1 exactly
        {0.5f, 0.50001f, 1, false},    // u + v just above 1: no margin on the sum
        {0.2f, 0.2f, -1, false},       // triangle behind the origin
    };
    for (const Case& c : kCases) {
        TriangleHit hit;
        ky::Ray ray{{c.x, c.y, c.z}, {0, 0, -1}, 0};
        EXPECT_EQ(rayIntersectsTriangle(ray, kA, kB, kC, hit), c.hits) << c.x << "," << c.y << "," << c.z;
        if (c.hits) {
            EXPECT_EQ(hit.t, c.z);
            EXPECT_FLOAT_EQ(hit.u, c.x);
            EXPECT_FLOAT_EQ(hit.v, c.y);
            EXPECT_FALSE(hit.backFacing);
        }
    }
}

TEST(RayIntersectsTriangle, KeepsTheNearestHitAndReportsTheBack) {
    TriangleHit hit;
    ky::Ray down{{0.2f, 0.3f, 2}, {0, 0, -1}, 0};
    ASSERT_TRUE(rayIntersectsTriangle(down, kA, kB, kC, hit));
    EXPECT_EQ(hit.t, 2);
    // The same triangle again, or one farther away, does not replace it.
    EXPECT_FALSE(rayIntersectsTriangle(down, kA, kB, kC, hit));
    EXPECT_FALSE(rayIntersectsTriangle(down, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}, hit));
    // A nearer one does.
    EXPECT_TRUE(rayIntersectsTriangle(down, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, hit));
    EXPECT_EQ(hit.t, 1);

    // Start shifts the margin: a hit at t = 2 with start 1.995 is too close.
    TriangleHit fresh;
    EXPECT_FALSE(rayIntersectsTriangle({{0.2f, 0.3f, 2}, {0, 0, -1}, 1.995f}, kA, kB, kC, fresh));
    EXPECT_TRUE(rayIntersectsTriangle({{0.2f, 0.3f, 2}, {0, 0, -1}, 1.5f}, kA, kB, kC, fresh));

    TriangleHit back;
    ASSERT_TRUE(rayIntersectsTriangle({{0.2f, 0.3f, -3}, {0, 0, 1}, 0}, kA, kB, kC, back));
    EXPECT_TRUE(back.backFacing);
    EXPECT_EQ(back.t, 3);

    TriangleHit parallel;
    EXPECT_FALSE(rayIntersectsTriangle({{0.2f, 0.3f, 0}, {1, 0, 0}, -5}, kA, kB, kC, parallel));
}

TEST(RayIntersectsSphere, MarginsAndEntryDistance) {
    float t = 0;
    // Origin on the surface pointing out: c = 0 is not above the margin, so it
    // counts, with the entry point behind the origin at t = -2b.
    EXPECT_TRUE(rayIntersectsSphere({1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1, &t));
    EXPECT_EQ(t, -2);
    EXPECT_FALSE(rayIntersectsSphere({5, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1));  // outside, pointing away
    EXPECT_TRUE(rayIntersectsSphere({-5, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1, &t));
    EXPECT_EQ(t, 4);
    EXPECT_TRUE(rayIntersectsSphere({0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 2, &t));  // from inside
    EXPECT_EQ(t, -2);
    // A near miss within the discriminant margin grazes at t = -b.
    EXPECT_TRUE(rayIntersectsSphere({-5, std::sqrt(1.0005f), 0}, {1, 0, 0}, {0, 0, 0}, 1, &t));
    EXPECT_EQ(t, 5);
    EXPECT_FALSE(rayIntersectsSphere({-5, std::sqrt(1.002f), 0}, {1, 0, 0}, {0, 0, 0}, 1, &t));
    EXPECT_TRUE(rayIntersectsSphere({-5, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1));  // null out is fine
}

TEST(SegmentHitsTriangle, FrontSideOnly) {
    float f = -1;
    EXPECT_TRUE(segmentHitsTriangle({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, kA, kB, kC, &f));
    EXPECT_EQ(f, 0.5f);
    EXPECT_TRUE(segmentHitsTriangle({0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}, kA, kB, kC, &f));  // ends on it
    EXPECT_EQ(f, 1);
    EXPECT_FALSE(segmentHitsTriangle({0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, kA, kB, kC, &f));  // from the back
    EXPECT_FALSE(segmentHitsTriangle({0.2f, 0.2f, 3}, {0.2f, 0.2f, 1}, kA, kB, kC, &f));   // stops short
    EXPECT_FALSE(segmentHitsTriangle({0.8f, 0.8f, 1}, {0.8f, 0.8f, -1}, kA, kB, kC, &f));  // beside it
    EXPECT_FALSE(segmentHitsTriangle({0, 0, 1}, {1, 0, 1}, kA, kB, kC, &f));               // parallel
    EXPECT_TRUE(segmentHitsTriangle({0.5f, 0, 1}, {0.5f, 0, -1}, kA, kB, kC));              // on an edge
}

// A cube-sphere of radius 100 split along each quad's diagonal, as terrain
// is: radial segments through points in the planes y = z and x = y run
// through the edges neighbouring triangles share (the face diagonals and the
// cube's seams), where rounding at this scale put the hit just outside both
// triangles. Every such segment must hit one of them.
TEST(SegmentHitsTriangle, SharedEdgesOfASphereAreWatertight) {
    using Tri = std::array<V3, 3>;
    const int n = 16, h = n / 2;
    const float radius = 100;
    std::vector<Tri> triangles;
    auto vertex = [&](int x, int y, int z) { return V3{float(x), float(y), float(z)}.normalized() * radius; };
    for (int axis = 0; axis < 3; ++axis)
        for (int sign : {-1, 1})
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    auto at = [&](int di, int dj) {
                        int c[3];
                        c[axis] = sign * h;
                        c[(axis + 1) % 3] = i + di - h;
                        c[(axis + 2) % 3] = j + dj - h;
                        return vertex(c[0], c[1], c[2]);
                    };
                    V3 p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
                    for (Tri t : {Tri{p00, p10, p11}, Tri{p00, p11, p01}}) {
                        if (ky::dot(ky::cross(t[1] - t[0], t[2] - t[0]), t[0] + t[1] + t[2]) < 0)
                            std::swap(t[1], t[2]);
                        triangles.push_back(t);
                    }
                }
    int misses = 0;
    for (int a = -30; a <= 30; ++a)
        for (int b = -30; b <= 30; ++b)
            for (V3 p : {V3{2.0f + 4 * a, 2.0f + 4 * b, 2.0f + 4 * b}, V3{2.0f + 4 * a, 2.0f + 4 * a, 2.0f + 4 * b}}) {
                V3 d = p.normalized();
                bool hit = false;
                for (const Tri& t : triangles)
                    if (segmentHitsTriangle(d * (radius + 20), d * (radius - 20), t[0], t[1], t[2])) {
                        hit = true;
                        break;
                    }
                if (!hit && ++misses <= 5)
                    ADD_FAILURE() << "no triangle hit along (" << p.x << ", " << p.y << ", " << p.z << ")";
            }
    EXPECT_EQ(misses, 0);
}

TEST(SegmentOverlapsAabb, TouchingCounts) {
    const V3 mn{0, 0, 0}, mx{1, 1, 1};
    struct Case {
        V3 p0, p1;
        bool overlaps;
    };
    const Case kCases[] = {
        {{0.2f, 1, 0.2f}, {0.8f, 1, 0.8f}, true},          // lies on the top face
        {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, true},    // degenerate, inside
        {{1.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, false},   // degenerate, outside
        {{-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, true},         // through
        {{2, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, false},         // beyond, on the axis
        {{0.5f, 1.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, true},    // diagonal touching the edge x = y = 1
        {{0.6f, 1.6f, 0.5f}, {1.6f, 0.6f, 0.5f}, false},   // diagonal past that edge: a cross axis separates
    };
    for (const Case& c : kCases)
        EXPECT_EQ(segmentOverlapsAabb(c.p0, c.p1, mn, mx), c.overlaps) << c.p0.x << "," << c.p0.y << "->" << c.p1.x;
}

// The segment's terms are computed once and the axes tested side by side;
// the reference is the same separating-axis test one axis after another, as
// plain scalar code. Both must decide every box alike, ties on a face, edge
// or corner, flat boxes, points and non-finite values included.
TEST(SegmentOverlapsAabb, TheCastsTestDecidesAsTheAxisByAxisTest) {
    auto reference = [](const V3& p0, const V3& p1, const V3& mn, const V3& mx) {
        const V3 m = (p0 + p1) - (mn + mx);
        const V3 d = p1 - p0;
        const V3 e = mx - mn;
        for (int i = 0; i < 3; ++i)
            if (std::fabs(m[i]) > e[i] + std::fabs(d[i]))
                return false;
        const V3 ad{std::fabs(d.x) + 0.001f, std::fabs(d.y) + 0.001f, std::fabs(d.z) + 0.001f};
        if (std::fabs(m.y * d.z - m.z * d.y) > e.y * ad.z + e.z * ad.y)
            return false;
        if (std::fabs(m.z * d.x - m.x * d.z) > e.x * ad.z + e.z * ad.x)
            return false;
        if (std::fabs(m.x * d.y - m.y * d.x) > e.x * ad.y + e.y * ad.x)
            return false;
        return true;
    };
    ky::Random rng(3);
    // Coordinates on a coarse grid give exact touching; the others are
    // random at several scales.
    auto coordinate = [&](int kind) {
        if (kind == 0)
            return float(int(rng.next() % 9) - 4) * 0.5f;
        const float scale = std::ldexp(1.0f, int(rng.next() % 16) - 4);
        return (rng.uniform() * 2 - 1) * scale;
    };
    auto point = [&](int kind) { return V3{coordinate(kind), coordinate(kind), coordinate(kind)}; };
    int met = 0, missed = 0;
    for (int n = 0; n < 200000; ++n) {
        const int kind = int(n % 3 == 0 ? 0 : 1);
        V3 p0 = point(kind), p1 = point(kind), a = point(kind), b = point(kind);
        if (n % 11 == 0)
            p1 = p0;  // a point
        if (n % 13 == 0)
            p1[int(rng.next() % 3)] = p0[int(rng.next() % 3)];
        if (n % 17 == 0)
            b[int(rng.next() % 3)] = a[int(rng.next() % 3)];  // often a flat box
        const V3 mn{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
        const V3 mx{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
        const bool expected = reference(p0, p1, mn, mx);
        ASSERT_EQ(SegmentAabbTest(p0, p1).overlaps(ky::AABB{mn, mx}), expected) << n;
        ASSERT_EQ(segmentOverlapsAabb(p0, p1, mn, mx), expected) << n;
        (expected ? met : missed) += 1;
    }
    EXPECT_GT(met, 20000);
    EXPECT_GT(missed, 20000);

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const V3 kOdd[] = {{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}, {inf, 0, 0}, {0, -inf, 0}, {0, 0, inf}, {0, 0, 0}};
    for (const V3& odd : kOdd)
        for (int slot = 0; slot < 4; ++slot) {
            V3 v[4] = {{-1, -1, -1}, {1, 1, 1}, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
            v[slot] = odd;
            EXPECT_EQ(SegmentAabbTest(v[0], v[1]).overlaps(ky::AABB{v[2], v[3]}), reference(v[0], v[1], v[2], v[3])) << slot;
        }
}

TEST(TriangleOverlapsBox, SeparatingAxes) {
    const V3 centre{0, 0, 0}, half{1, 1, 1};
    auto test = [&](V3 a, V3 b, V3 c) { return triangleOverlapsBox(centre, half, a, b, c, ky::cross(b - a, c - a)); };
    EXPECT_TRUE(test({1, 1, 1}, {2, 1, 1}, {1, 2, 1}));           // touches at one vertex
    EXPECT_TRUE(test({-5, -5, 0}, {5, -5, 0}, {0, 5, 0}));        // cuts through, no vertex inside
    EXPECT_FALSE(test({3, 3, 3}, {4, 3, 3}, {3, 4, 3}));          // box axes separate
    EXPECT_FALSE(test({3.5f, 0, 0}, {0, 3.5f, 0}, {0, 0, 3.5f}));  // the plane separates
    // Bounds overlap and the plane z = 0 crosses the box, but the edge
    // x + y = 2.6 passes beyond the corner: only a cross axis separates.
    EXPECT_FALSE(test({0.6f, 2, 0}, {2, 0.6f, 0}, {2, 2, 0}));
    EXPECT_TRUE(test({0.4f, 1.5f, 0}, {1.5f, 0.4f, 0}, {2, 2, 0}));
    // The caller's normal is used as given, of any length.
    EXPECT_TRUE(triangleOverlapsBox(centre, half, {1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {0, 0, 7}));
}

TEST(CapsuleAndPointTests, MarginsAndClosedness) {
    // Segment along x from 0 to 10, point one unit off its middle.
    EXPECT_TRUE(pointNearSegment({5, 1, 0}, {0, 0, 0}, {10, 0, 0}, 1));
    EXPECT_TRUE(pointNearSegment({5, 1, 0}, {0, 0, 0}, {10, 0, 0}, 0.99996f));  // within the 0.0001 margin
    EXPECT_FALSE(pointNearSegment({5, 1, 0}, {0, 0, 0}, {10, 0, 0}, 0.9999f));
    EXPECT_TRUE(pointNearSegment({12, 0, 0}, {0, 0, 0}, {10, 0, 0}, 2));  // past the end: distance to b

    // Sphere against capsule is strict.
    EXPECT_FALSE(sphereOverlapsCapsule({0, 2, 0}, 1, {-1, 0, 0}, {1, 0, 0}, 1));
    EXPECT_TRUE(sphereOverlapsCapsule({0, 2, 0}, 1.01f, {-1, 0, 0}, {1, 0, 0}, 1));
    // Capsule against capsule is closed.
    EXPECT_TRUE(capsulesOverlap({0, 0, 0}, {1, 0, 0}, 0.5f, {0, 1, 0}, {1, 1, 0}, 0.5f));
    EXPECT_FALSE(capsulesOverlap({0, 0, 0}, {1, 0, 0}, 0.5f, {0, 1, 0}, {1, 1, 0}, 0.49f));
    EXPECT_TRUE(capsulesOverlap({0, -1, 0}, {0, 1, 0}, 0, {-1, 0, 0}, {1, 0, 0}, 0));  // crossing
}

TEST(CapsuleOverlapsAabb, Regions) {
    const ky::AABB box{{0, 0, 0}, {1, 1, 1}};
    struct Case {
        V3 p0, p1;
        float r;
        bool overlaps;
    };
    const Case kCases[] = {
        {{1, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, 0, true},         // end point on the surface
        {{0.5f, 0.5f, 0.5f}, {0.6f, 0.5f, 0.5f}, 0, true},   // inside
        {{2, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, 1, true},         // face region, touching
        {{2, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, 0.99f, false},
        {{4, 5, -3}, {4, 5, 3}, 5, true},                    // passes the edge x = y = 1 at exactly r
        {{4, 5, -3}, {4, 5, 3}, 4.99f, false},
        {{3, 3, 3}, {4, 4, 4}, 3.5f, true},                  // corner region: 2√3 from (1, 1, 1)
        {{3, 3, 3}, {4, 4, 4}, 3.4f, false},
        {{3, 3, 3}, {4, 4, 4}, 1, false},                    // grown box missed
        {{-2, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, 0.1f, true},     // through, both ends outside
        {{5, 0.5f, 3}, {5, 0.5f, 4}, 1, false},              // parallel to z, outside the x slab
        // Zero length: a sphere. Off a corner by √0.75 ≈ 0.866, inside the
        // box grown by r but not within r of it.
        {{1.5f, 1.5f, 1.5f}, {1.5f, 1.5f, 1.5f}, 0.8f, false},
        {{1.5f, 1.5f, 1.5f}, {1.5f, 1.5f, 1.5f}, 0.9f, true},
        {{2, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, 1, true},          // touching a face
    };
    for (const Case& c : kCases)
        EXPECT_EQ(capsuleOverlapsAabb({c.p0, c.p1, c.r}, box), c.overlaps)
            << c.p0.x << "," << c.p0.y << "," << c.p0.z << " r " << c.r;
}

// A capsule that meets a box meets every box holding it: tree queries
// prune by the boxes of their nodes. The answer is the distance of the
// segment to the box against the radius, sampled finely here.
TEST(CapsuleOverlapsAabb, AgreesWithTheDistanceAndGrowsWithTheBox) {
    ky::Random random(7);
    auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * float(random.next() % 100000) / 100000.0f; };
    auto distance = [](const V3& p0, const V3& p1, const ky::AABB& b) {
        float best = std::numeric_limits<float>::infinity();
        for (int k = 0; k <= 4000; ++k) {
            const V3 q = p0 + (p1 - p0) * (float(k) / 4000.0f);
            const V3 c{std::clamp(q.x, b.min.x, b.max.x), std::clamp(q.y, b.min.y, b.max.y),
                       std::clamp(q.z, b.min.z, b.max.z)};
            best = std::min(best, ky::length(q - c));
        }
        return best;
    };
    // The case a tree query lost: a radial capsule through a planet's
    // surface, a node's box and the box of one of its children.
    const ky::Capsule radial{{238.27977f, 262.667542f, -61.8749962f}, {529.51062f, 583.705688f, -137.499985f}, 200};
    const ky::AABB parent{{210.349136f, 43.7615509f, -9.07397461f}, {422.142303f, 365.566437f, 2.2699976f}};
    const ky::AABB child{{210.349136f, 131.928268f, -9.07397461f}, {402.04303f, 365.566437f, 2.2699976f}};
    EXPECT_TRUE(capsuleOverlapsAabb(radial, child));
    EXPECT_TRUE(capsuleOverlapsAabb(radial, parent));
    for (int i = 0; i < 3000; ++i) {
        const V3 lo{uniform(-10, 10), uniform(-10, 10), uniform(-10, 10)};
        const ky::AABB small{lo, lo + V3{uniform(0, 5), uniform(0, 5), uniform(0, 5)}};
        const ky::AABB big{small.min - V3{uniform(0, 3), uniform(0, 3), uniform(0, 3)},
                           small.max + V3{uniform(0, 3), uniform(0, 3), uniform(0, 3)}};
        const ky::Capsule c{{uniform(-30, 30), uniform(-30, 30), uniform(-30, 30)},
                            {uniform(-30, 30), uniform(-30, 30), uniform(-30, 30)}, uniform(0, 8)};
        const float dist = distance(c.p0, c.p1, small);
        const bool overlaps = capsuleOverlapsAabb(c, small);
        if (std::fabs(dist - c.radius) > 0.01f) {  // the sampling's own error near the boundary
            EXPECT_EQ(overlaps, dist <= c.radius) << "case " << i << ": distance " << dist << " r " << c.radius;
        }
        if (overlaps) {
            EXPECT_TRUE(capsuleOverlapsAabb(c, big)) << "case " << i;
        }
    }
}

TEST(CircleTouchesPolygon2d, EdgesAndCrossings) {
    const std::vector<V2> square{{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
    EXPECT_TRUE(circleTouchesPolygon2d({0, 0}, 1, square));       // inside, far from every edge
    EXPECT_FALSE(circleTouchesPolygon2d({6, 0}, 1, square));      // touching an edge is not enough
    EXPECT_TRUE(circleTouchesPolygon2d({6, 0}, 1.01f, square));
    EXPECT_TRUE(circleTouchesPolygon2d({6, 6}, 1.5f, square));    // reaches a corner
    EXPECT_FALSE(circleTouchesPolygon2d({6, 6}, 1.4f, square));
    EXPECT_FALSE(circleTouchesPolygon2d({20, 0}, 1, square));
    const std::vector<V2> two{{-5, -5}, {5, 5}};
    EXPECT_FALSE(circleTouchesPolygon2d({0, 0}, 10, two));
    // A concave L: the notch is outside.
    const std::vector<V2> ell{{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}};
    EXPECT_TRUE(circleTouchesPolygon2d({2, 8}, 0.5f, ell));
    EXPECT_FALSE(circleTouchesPolygon2d({8, 8}, 0.5f, ell));
}

TEST(ClosestPoints, SegmentTriangleAndPlane) {
    V3 out;
    closestPointOnSegment(out, {5, 3, 0}, {0, 0, 0}, {10, 0, 0});
    EXPECT_EQ(out, (V3{5, 0, 0}));
    closestPointOnSegment(out, {-5, 3, 0}, {0, 0, 0}, {10, 0, 0});
    EXPECT_EQ(out, (V3{0, 0, 0}));
    closestPointOnSegment(out, {15, 3, 0}, {0, 0, 0}, {10, 0, 0});
    EXPECT_EQ(out, (V3{10, 0, 0}));
    closestPointOnSegment(out, {15, 3, 0}, {2, 2, 2}, {2, 2, 2});
    EXPECT_EQ(out, (V3{2, 2, 2}));

    struct Case {
        V3 p, expected;
    };
    // Triangle a (0,0,0), b (4,0,0), c (0,4,0).
    const V3 a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
    const Case kCases[] = {
        {{-1, -1, 2}, a},           {{6, -1, 0}, b},          {{-1, 6, 1}, c},
        {{1, 1, 5}, {1, 1, 0}},     // above the face: its projection
        {{2, -3, 0}, {2, 0, 0}},    // beside edge ab
        {{-3, 2, 0}, {0, 2, 0}},    // beside edge ac
        {{3, 3, 1}, {2, 2, 0}},     // beyond edge bc
    };
    for (const Case& k : kCases) {
        closestPointOnTriangle(out, k.p, a, b, c);
        EXPECT_EQ(out, k.expected) << k.p.x << "," << k.p.y << "," << k.p.z;
    }

    closestPointOnPlane(out, {1, 2, 5}, {0, 0, 1}, 2);
    EXPECT_EQ(out, (V3{1, 2, 2}));
    EXPECT_EQ(distanceToLine({0, 3, 0}, {-1, 0, 0}, {5, 0, 0}), 3);
}

TEST(ClosestPointsOfSegments, CasesAndOutputs) {
    V3 c1, c2;
    float s = -1, t = -1;
    // Parallel and overlapping: den = 0 gives s = 0 and t from the projection.
    EXPECT_EQ(closestPointsOfSegments({0, 0, 0}, {2, 0, 0}, {-1, 1, 0}, {1, 1, 0}, &c1, &c2, &s, &t), 1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(t, 0.5f);
    EXPECT_EQ(c1, (V3{0, 0, 0}));
    EXPECT_EQ(c2, (V3{0, 1, 0}));

    // Crossing at right angles two units apart.
    EXPECT_EQ(closestPointsOfSegments({-1, 0, 0}, {1, 0, 0}, {0, -1, 2}, {0, 1, 2}, &c1, &c2, &s, &t), 4);
    EXPECT_EQ(s, 0.5f);
    EXPECT_EQ(t, 0.5f);

    // Both segments points (squared length at most 0.001).
    EXPECT_EQ(closestPointsOfSegments({0, 0, 0}, {0.03f, 0, 0}, {0, 3, 4}, {0, 3.01f, 4}, &c1, &c2, &s, &t), 25);
    EXPECT_EQ(c1, (V3{0, 0, 0}));
    EXPECT_EQ(c2, (V3{0, 3, 4}));
    EXPECT_EQ(s, 0);

    // The first a point: t is clamped to the second segment.
    EXPECT_EQ(closestPointsOfSegments({5, 1, 0}, {5, 1, 0}, {0, 0, 0}, {2, 0, 0}, &c1, &c2, &s, &t), 10);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(c2, (V3{2, 0, 0}));
    // The second a point.
    EXPECT_EQ(closestPointsOfSegments({0, 0, 0}, {4, 0, 0}, {1, 2, 0}, {1, 2, 0}, nullptr, nullptr, &s, &t), 4);
    EXPECT_EQ(s, 0.25f);
    EXPECT_EQ(t, 0);
    // Beyond both ends: t clamps to 0, then s is recomputed.
    EXPECT_EQ(closestPointsOfSegments({0, 0, 0}, {1, 0, 0}, {3, 0, 1}, {5, 0, 3}, nullptr, nullptr, &s, &t), 5);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(t, 0);
}

TEST(PlaneFromPoints, UnitNormalInnerSideAndDegenerate) {
    ky::Plane p = planeFromPoints({0, 0, 3}, {1, 0, 3}, {0, 1, 3});
    EXPECT_EQ(p.normal, (V3{0, 0, 1}));
    EXPECT_EQ(p.d, -3);
    EXPECT_GE(ky::dot(p.normal, V3{0, 0, 4}) + p.d, 0);
    EXPECT_LT(ky::dot(p.normal, V3{0, 0, 2}) + p.d, 0);

    // Bit for bit: the cross product divided by (its length + 2^-126).
    const V3 a{0.3f, -1.2f, 2}, b{4.1f, 0.7f, -0.5f}, c{-2, 3.3f, 1.1f};
    V3 n = ky::cross(b - a, c - a);
    float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) + 1.1754944e-38f;
    ky::Plane q = planeFromPoints(a, b, c);
    EXPECT_EQ(q.normal, (V3{n.x / len, n.y / len, n.z / len}));
    EXPECT_EQ(q.d, -ky::dot(q.normal, a));

    ky::Plane flat = planeFromPoints({1, 1, 1}, {2, 2, 2}, {3, 3, 3});
    EXPECT_EQ(flat.normal, (V3{0, 0, 0}));
    EXPECT_EQ(flat.d, 0);
}

}  // namespace
