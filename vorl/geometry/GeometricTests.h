// Stateless intersection, distance and closest-point tests on rays, segments,
// capsules, spheres, triangles, axis-aligned boxes and 2-D polygons.
//
// Everything is single precision except closestPointsOfSegments, which works
// in double on its float inputs. The margins and the closed (>=, <=) or strict
// (>, <) comparisons are part of each function's contract: collision, CSG,
// placement and navigation results depend on them bit for bit, so do not
// "tidy" a comparison or fold a margin. The fixed margins are
//   0.01   on ray start distances (rayIntersectsTriangle),
//   0.001  in separating-axis and triangle tests and as the degeneracy limit
//          of closestPointsOfSegments,
//   0.0001 in barycentric and point-to-segment tests.
//
// Triangles face the side (b - a) × (c - a) points to. Optional outputs are
// pointers that may be null. None of the tests checks for non-finite input.
// Pure functions: any thread may call them.
#pragma once

#include "ky/AABB.h"
#include "ky/Vec.h"
#include "vorl/geometry/Capsule.h"
#include "vorl/geometry/Ray.h"

#include <cstdint>
#include <limits>
#include <span>

namespace vorl {

// The nearest hit so far of a ray against a run of triangles. Reuse one
// record across the triangles: a hit replaces it only when strictly nearer.
struct TriangleHit {
    float t = std::numeric_limits<float>::infinity();  // in units of the ray direction
    float u = 0;                                        // weight of b: the point is a + u(b - a) + v(c - a)
    float v = 0;                                        // weight of c
    bool backFacing = false;                            // met from the back side
};

// Both sides count. A hit needs t - ray.start >= 0.01 and t < hit.t; u and v
// may each be as low as -0.0001, u + v at most 1 with no margin.
bool rayIntersectsTriangle(const ky::Ray& ray, const ky::Vec3<float>& a, const ky::Vec3<float>& b,
                           const ky::Vec3<float>& c, TriangleHit& hit);

// `direction` must be unit length. tOut gets the entry distance, negative
// when the origin is inside (or just behind it when the ray only grazes).
bool rayIntersectsSphere(const ky::Vec3<float>& origin, const ky::Vec3<float>& direction,
                         const ky::Vec3<float>& center, float radius, float* tOut = nullptr);

// Segment p-q against the front side of triangle a, b, c only (0.001 margin
// on unnormalised triple products). fraction: the hit is p + fraction(q - p).
bool segmentHitsTriangle(const ky::Vec3<float>& p, const ky::Vec3<float>& q, const ky::Vec3<float>& a,
                         const ky::Vec3<float>& b, const ky::Vec3<float>& c, float* fraction = nullptr);

// Separating-axis test; touching counts as overlap.
bool segmentOverlapsAabb(const ky::Vec3<float>& p0, const ky::Vec3<float>& p1, const ky::Vec3<float>& min,
                         const ky::Vec3<float>& max);

// The same test with the segment's own terms computed once, for a walk that
// tests one segment against many boxes: overlaps(box) answers exactly as
// segmentOverlapsAabb(p0, p1, box.min, box.max) does. The three axes go side
// by side in the lanes of one vector: each lane makes the same IEEE
// operations as that axis's own test, and a box is met when no axis
// separates it.
struct SegmentAabbTest {
    SegmentAabbTest(const ky::Vec3<float>& p0, const ky::Vec3<float>& p1);

    bool overlaps(const ky::AABB& box) const
    {
        // The box's six floats in two loads that stay inside it: min x y z
        // with max x, and min z with max x y z. The fourth lane is 0 in every
        // term and never separates.
        static_assert(sizeof(ky::AABB) == 6 * sizeof(float));
        Lanes first, second;
        __builtin_memcpy(&first, &box.min.x, sizeof(Lanes));
        __builtin_memcpy(&second, &box.min.z, sizeof(Lanes));
        const Lanes zero = {0, 0, 0, 0};
        const Lanes lo = __builtin_shufflevector(first, zero, 0, 1, 2, 4);
        const Lanes hi = __builtin_shufflevector(second, zero, 1, 2, 3, 4);
        // Doubled coordinates: m is twice the segment midpoint relative to
        // the box centre, d and e twice the half-lengths.
        const Lanes m = sum - (lo + hi);
        const Lanes e = hi - lo;
        // The box's axes, then the cross products of each axis with d:
        // lane i of the second test is axis i, from the other two lanes.
        const Lanes m1 = turn1(m), m2 = turn2(m), e1 = turn1(e), e2 = turn2(e);
        const Mask apart = (abs(m) > e + absD) | (abs(m1 * d2 - m2 * d1) > e1 * ad2 + e2 * ad1);
        const Halves h = Halves(apart);
        return (h[0] | h[1]) == 0;
    }

private:
    typedef float Lanes __attribute__((vector_size(16)));
    typedef int32_t Mask __attribute__((vector_size(16)));
    typedef uint64_t Halves __attribute__((vector_size(16)));

    static Lanes abs(Lanes v) { return Lanes(Mask(v) & 0x7fffffff); }
    static Lanes turn1(Lanes v) { return __builtin_shufflevector(v, v, 1, 2, 0, 3); }  // y z x
    static Lanes turn2(Lanes v) { return __builtin_shufflevector(v, v, 2, 0, 1, 3); }  // z x y

    Lanes sum;   // p0 + p1
    Lanes absD;  // |p1 - p0| per axis
    // d = p1 - p0 and |d| + 0.001 per axis, each turned by one and by two
    // lanes. The margin keeps a segment nearly parallel to an axis from
    // slipping through on rounding.
    Lanes d1, d2, ad1, ad2;
};

// Separating-axis test of a triangle against a box given by centre and half
// extents. `normal` is the triangle's normal, of any length.
bool triangleOverlapsBox(const ky::Vec3<float>& center, const ky::Vec3<float>& half, const ky::Vec3<float>& a,
                         const ky::Vec3<float>& b, const ky::Vec3<float>& c, const ky::Vec3<float>& normal);

// True when r² >= (squared distance from p to segment a-b) - 0.0001.
bool pointNearSegment(const ky::Vec3<float>& p, const ky::Vec3<float>& a, const ky::Vec3<float>& b, float radius);

// Strict: a sphere touching the capsule does not overlap it.
bool sphereOverlapsCapsule(const ky::Vec3<float>& center, float r1, const ky::Vec3<float>& a,
                           const ky::Vec3<float>& b, float r2);

// Closed: capsules touching each other overlap.
bool capsulesOverlap(const ky::Vec3<float>& a0, const ky::Vec3<float>& a1, float ra, const ky::Vec3<float>& b0,
                     const ky::Vec3<float>& b1, float rb);

// Closed: an end point on the box surface, or a capsule passing a corner at
// exactly its radius, overlaps. A zero-length capsule is tested as a sphere.
bool capsuleOverlapsAabb(const ky::Capsule& capsule, const ky::AABB& box);

// A circle against a closed polygon (its points in order, either turn): true
// when the circle strictly reaches an edge or its centre is inside. Fewer than
// three points: false.
bool circleTouchesPolygon2d(const ky::Vec2<float>& p, float radius, std::span<const ky::Vec2<float>> polygon);

// A zero-length segment gives a.
void closestPointOnSegment(ky::Vec3<float>& out, const ky::Vec3<float>& p, const ky::Vec3<float>& a,
                           const ky::Vec3<float>& b);

void closestPointOnTriangle(ky::Vec3<float>& out, const ky::Vec3<float>& p, const ky::Vec3<float>& a,
                            const ky::Vec3<float>& b, const ky::Vec3<float>& c);

// The plane n·x = d with unit n.
void closestPointOnPlane(ky::Vec3<float>& out, const ky::Vec3<float>& p, const ky::Vec3<float>& n, float d);

// Squared distance between segments p1-q1 and p2-q2, computed in double;
// segments with squared length <= 0.001 are treated as points. c1 = p1 +
// s(q1 - p1) and c2 = p2 + t(q2 - p2) are the closest points.
float closestPointsOfSegments(const ky::Vec3<float>& p1, const ky::Vec3<float>& q1, const ky::Vec3<float>& p2,
                              const ky::Vec3<float>& q2, ky::Vec3<float>* c1 = nullptr,
                              ky::Vec3<float>* c2 = nullptr, float* s = nullptr, float* t = nullptr);

// Distance from p to the line through a and b; a and b must differ.
float distanceToLine(const ky::Vec3<float>& p, const ky::Vec3<float>& a, const ky::Vec3<float>& b);

}  // namespace vorl
