// ky::OBB: the oriented box of unit bodies, structures and footprints, with
// its corners, bounds, overlap tests against boxes, spheres, points and rays,
// closest points, and the oriented bounds of a box under a 4×4 matrix.
//
// A point of the box is centre + s0·h0·axis0 + s1·h1·axis1 + s2·h2·axis2 with
// every s in [-1, 1]. Corner order, used by everything that lists corners
// (k_i = h_i·axis_i):
//   0: c + k0 + k1 - k2    4: c + k0 + k1 + k2
//   1: c - k0 + k1 - k2    5: c - k0 + k1 + k2
//   2: c - k0 - k1 - k2    6: c - k0 - k1 + k2
//   3: c + k0 - k1 - k2    7: c + k0 - k1 + k2
// Corners 0 to 3 go around the face at the negative end of axis 2, 4 to 7
// around the opposite face, in the same turn.
//
// Box-against-box tests are separating-axis tests with a fixed margin of
// 0.001 on every projected extent, so touching boxes overlap and a gap of up
// to about 0.003 still does. Degenerate boxes (a zero half extent) work in
// every test. Pure functions; any thread.
#pragma once

#include "ky/AABB.h"
#include "ky/Mat4.h"
#include "ky/Vec.h"

namespace ky {

struct OBB {
    Vec3<float> center;
    Vec3<float> halfExtents;                          // >= 0 on each axis
    Vec3<float> axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // unit, mutually perpendicular, world space

    void corners(Vec3<float> out[8]) const;
    // The axis-aligned bounds of the eight corners: bit for bit what
    // extending an empty box by each corner in order gives.
    AABB bounds() const;
    // Closed on every face.
    bool contains(const Vec3<float>& p) const;
    bool overlaps(const OBB& other) const;
};

}  // namespace ky

namespace vorl {

// The box's oriented bounds in the transformed space: centre, full size per
// axis (not half), and the rotation whose columns are the box's axes, stored
// row by row.
struct OrientedBounds {
    ky::Vec3<float> center;
    ky::Vec3<float> size;
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// The eight corners, in the order above, of the box with centre `center` and
// half-axis vectors k0, k1, k2.
void boxCornersFromHalfAxes(const ky::Vec3<float>& center, const ky::Vec3<float>& k0, const ky::Vec3<float>& k1,
                            const ky::Vec3<float>& k2, ky::Vec3<float> out[8]);

// A world-aligned box given by centre and half extents against an oriented
// box; same test as ky::OBB::overlaps.
bool boxOverlapsObb(const ky::Vec3<float>& center, const ky::Vec3<float>& half, const ky::OBB& box);

// Strict: a sphere that only touches the box does not overlap it.
bool sphereOverlapsObb(const ky::Vec3<float>& center, float radius, const ky::OBB& box);

// Slab test of the unbounded ray origin + t·direction. tEnter is negative when
// the origin is inside; a box wholly behind the origin is missed.
bool rayIntersectsObb(const ky::Vec3<float>& origin, const ky::Vec3<float>& direction, const ky::OBB& box,
                      float* tEnter = nullptr, float* tExit = nullptr);

// The point of the box nearest p (p itself when inside).
void closestPointOnObb(ky::Vec3<float>& out, const ky::Vec3<float>& p, const ky::OBB& box);

// The point nearest p on the outline of the face at the negative end of
// axis 2 (edges 0-1, 1-2, 2-3, 3-0; the earlier edge wins ties): the nearest
// point of a footprint's rim, never its interior.
void closestPointOnObbRim(ky::Vec3<float>& out, const ky::Vec3<float>& p, const ky::OBB& box);

// Oriented bounds of `box` under M (column-major). A matrix whose last row is
// not exactly (0, 0, 0, 1) is projective: the corners are divided by w and
// the result is their axis-aligned bounds with the identity rotation.
// Otherwise the axes are M's first three columns normalised (by length +
// 2^-126, so a zero column gives a zero size and a zero axis).
OrientedBounds transformedBoxBounds(const ky::AABB& box, const ky::Mat4& m);

}  // namespace vorl
