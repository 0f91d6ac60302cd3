// The nearest-point walks pass over a subtree only when its box lies further
// from the query point than the best found by more than the rounding of the
// closest points its triangles could give (CollisionMesh::closestPointStray).
// That bound is what keeps their answers the same as a walk over every
// triangle, so it is checked here against closest points worked out in long
// double, on fair triangles, slivers and needles, near the origin and far
// from it, with query points from beside the triangle to ten thousand edges
// away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ky/Random.h"
#include "physics/collision/CollisionMesh.h"
#include "vorl/geometry/GeometricTests.h"

namespace {

using V3 = ky::Vec3<float>;
using Real = long double;

struct R3 {
    Real x, y, z;
};

R3 widen(const V3& v) { return {v.x, v.y, v.z}; }
R3 operator-(const R3& a, const R3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
R3 operator+(const R3& a, const R3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
R3 operator*(const R3& a, Real s) { return {a.x * s, a.y * s, a.z * s}; }
Real dot(const R3& a, const R3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
R3 cross(const R3& a, const R3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

Real segmentDistanceSq(const R3& p, const R3& a, const R3& b)
{
    const R3 ab = b - a;
    const Real length = dot(ab, ab);
    Real t = length > 0 ? dot(p - a, ab) / length : 0;
    t = std::clamp<Real>(t, 0, 1);
    const R3 d = p - (a + ab * t);
    return dot(d, d);
}

// The distance from p to the triangle: to its plane where p's foot falls
// inside, else to the nearest edge.
Real triangleDistance(const V3& point, const V3& va, const V3& vb, const V3& vc)
{
    const R3 p = widen(point), a = widen(va), b = widen(vb), c = widen(vc);
    Real best = std::min({segmentDistanceSq(p, a, b), segmentDistanceSq(p, b, c), segmentDistanceSq(p, c, a)});
    const R3 n = cross(b - a, c - a);
    const Real nn = dot(n, n);
    if (nn > 0) {
        const R3 foot = p - n * (dot(p - a, n) / nn);
        if (dot(cross(b - a, foot - a), n) >= 0 && dot(cross(c - b, foot - b), n) >= 0 &&
            dot(cross(a - c, foot - c), n) >= 0) {
            const R3 d = p - foot;
            best = std::min(best, dot(d, d));
        }
    }
    return std::sqrt(best);
}

float logUniform(ky::Random& rng, float lowExp, float highExp)
{
    return std::pow(10.0f, lowExp + (highExp - lowExp) * rng.uniform());
}

float signedUnit(ky::Random& rng) { return 2 * rng.uniform() - 1; }

V3 around(ky::Random& rng, const V3& centre, float reach)
{
    return centre + V3{signedUnit(rng), signedUnit(rng), signedUnit(rng)} * reach;
}

}  // namespace

TEST(ClosestPointStray, BoundsHowFarRoundingCarriesTheClosestPoint)
{
    struct Case {
        const char* name;
        float originExp;        // the triangle's distance from the origin, a power of ten
        float thinLo, thinHi;   // the third corner's height off the first edge, in edges
        float awayLo, awayHi;   // the query point's distance, in edges
        bool above = false;     // straight above a point of the face, not anywhere around
    };
    const Case cases[] = {
        {"fair, near the origin", -3, -0.5f, 0, 0, 2},
        {"fair, far from the origin", 3, -0.5f, 0, 0, 4},
        {"slivers", 0, -5, -1, 0, 3},
        {"slivers far from the origin", 3, -5, -1, 0, 4},
        {"above slivers, where the face gives the point", 0, -4, -1, -2, 3, true},
        {"above slivers far from the origin", 3, -4, -1, -2, 3, true},
    };
    ky::Random rng(29);
    for (const Case& test : cases) {
        float worst = 0;
        for (int n = 0; n < 40000; ++n) {
            const float edge = logUniform(rng, -2, 2);
            const V3 origin = around(rng, {0, 0, 0}, std::pow(10.0f, test.originExp));
            const V3 a = around(rng, origin, edge), b = around(rng, origin, edge);
            const float along = rng.uniform();
            const V3 corner = around(rng, a + (b - a) * along, edge * logUniform(rng, test.thinLo, test.thinHi));
            const CollisionTriangle t = CollisionTriangle::make(a, b, corner);
            V3 p = around(rng, origin, edge * logUniform(rng, test.awayLo, test.awayHi));
            if (test.above) {
                const float u = rng.uniform(), v = rng.uniform() * (1 - u);
                p = t.a + (t.b - t.a) * u + (t.c - t.a) * v +
                    t.normal * (edge * logUniform(rng, test.awayLo, test.awayHi));
            }

            V3 q;
            vorl::closestPointOnTriangle(q, p, t.a, t.b, t.c);
            const Real got = std::sqrt(dot(widen(q) - widen(p), widen(q) - widen(p)));
            const Real stray = std::fabs(got - triangleDistance(p, t.a, t.b, t.c));

            float farSq = 0, size = 0;
            for (const V3& v : {t.a, t.b, t.c}) {
                farSq = std::max(farSq, ky::lengthSquared(v - p));
                size = std::max({size, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
            }
            size = std::max({size, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
            const float bound = CollisionMesh::closestPointStray(farSq, CollisionMesh::shapeSlackOf(t), size);
            ASSERT_LE(stray, bound) << test.name << ", triangle " << n;
            if (bound > 0 && std::isfinite(bound))
                worst = std::max(worst, float(stray / bound));
        }
        // The fixture must reach the bound's own scale somewhere, or it
        // checks nothing.
        EXPECT_GT(worst, 1e-4f) << test.name;
    }
}
