/*
 * Answers overlap, containment, ray and nearest-point queries on oriented boxes. The
 * box-against-box queries all end in boxesOverlap, and boxCornersFromHalfAxes fixes the corner
 * order that the rim search walks. The point and ray queries project onto the box's axes and treat
 * each axis separately, which works because the axes are unit length and perpendicular.
 * transformedBoxBounds stands apart, reading size and rotation from the columns of a matrix.
 */
#include "vorl/geometry/OBB.h"

#include "vorl/geometry/GeometricTests.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {

using V3 = ky::Vec3<float>;

constexpr float kSatMargin = 0.001f;
constexpr float kFloatMinNormal = 1.1754944e-38f;

// The 15-axis separating-axis test of two oriented boxes A and B: three face
// normals of each and the nine edge-edge cross products. The margin on every
// |R_ij| keeps near-parallel edge pairs, whose cross product is nearly zero,
// from reporting a separation that rounding invented.
bool boxesOverlap(const V3& aCenter, const V3 aAxes[3], const V3& aHalf, const V3& bCenter, const V3 bAxes[3],
                  const V3& bHalf) {
    float r[3][3];
    float absR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r[i][j] = ky::dot(aAxes[i], bAxes[j]);
            absR[i][j] = std::fabs(r[i][j]) + kSatMargin;
        }
    const V3 d = bCenter - aCenter;
    const float t[3] = {ky::dot(d, aAxes[0]), ky::dot(d, aAxes[1]), ky::dot(d, aAxes[2])};
    const float a[3] = {aHalf.x, aHalf.y, aHalf.z};
    const float b[3] = {bHalf.x, bHalf.y, bHalf.z};

    for (int i = 0; i < 3; ++i)
        if (std::fabs(t[i]) > a[i] + (b[0] * absR[i][0] + b[1] * absR[i][1] + b[2] * absR[i][2]))
            return false;
    // B's face normals: column j of r turns t into B's frame, so now A's extents are the ones
    // scaled by absR.
    for (int j = 0; j < 3; ++j) {
        float proj = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
        if (std::fabs(proj) > (a[0] * absR[0][j] + a[1] * absR[1][j] + a[2] * absR[2][j]) + b[j])
            return false;
    }
    static constexpr int kOther[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        const int i1 = kOther[i][0], i2 = kOther[i][1];
        for (int j = 0; j < 3; ++j) {
            const int j1 = kOther[j][0], j2 = kOther[j][1];
            // The axis is A's edge i crossed with B's edge j. It is perpendicular to both edges,
            // so only the other two half extents of each box count. It is not unit length, but
            // both sides carry the same factor, and fabs makes the order of i1 and i2 irrelevant.
            float lhs = std::fabs(t[i2] * r[i1][j] - t[i1] * r[i2][j]);
            float rhs = a[i1] * absR[i2][j] + a[i2] * absR[i1][j] + b[j1] * absR[i][j2] + b[j2] * absR[i][j1];
            if (lhs > rhs)
                return false;
        }
    }
    return true;
}

const V3 kWorldAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

}  // namespace

namespace ky {

void OBB::corners(Vec3<float> out[8]) const {
    vorl::boxCornersFromHalfAxes(center, axes[0] * halfExtents.x, axes[1] * halfExtents.y, axes[2] * halfExtents.z,
                                 out);
}

namespace {

AABB boundsOfCorners(const OBB& b) {
    Vec3<float> c[8];
    b.corners(c);
    AABB box = AABB::empty();
    for (const Vec3<float>& p : c)
        box.extend(p);
    return box;
}

}  // namespace

AABB OBB::bounds() const {
    // On each axis the least corner adds -|k0|, -|k1| and -|k2| to the centre
    // in the corners' own order, and the greatest +|k0|, +|k1|, +|k2|.
    // Rounded addition is monotonic in each operand, so these are the values
    // of two of the eight corners, the ones boundsOfCorners keeps. A zero
    // (whose sign the loop takes from the first corner it meets) or a
    // non-finite value takes the loop.
    const Vec3<float> k[3] = {axes[0] * halfExtents.x, axes[1] * halfExtents.y, axes[2] * halfExtents.z};
    AABB box;
    for (int i = 0; i < 3; ++i) {
        const float a0 = std::fabs(k[0][i]), a1 = std::fabs(k[1][i]), a2 = std::fabs(k[2][i]);
        const float lo = center[i] - a0 - a1 - a2;
        const float hi = center[i] + a0 + a1 + a2;
        // Centre 5 with half-axis parts 1, 2 and 0.5 gives 1.5 and 8.5. Centre 3 with 2, 1 and 0
        // gives a low of exactly 0, so the loop redoes all three axes.
        if (!std::isfinite(lo) || !std::isfinite(hi) || lo == 0 || hi == 0)
            return boundsOfCorners(*this);
        box.min[i] = lo;
        box.max[i] = hi;
    }
    return box;
}

bool OBB::contains(const Vec3<float>& p) const {
    const Vec3<float> q = p - center;
    for (int i = 0; i < 3; ++i) {
        float s = dot(q, axes[i]);
        if (s < -halfExtents[i] || s > halfExtents[i])
            return false;
    }
    return true;
}

bool OBB::overlaps(const OBB& other) const {
    return boxesOverlap(center, axes, halfExtents, other.center, other.axes, other.halfExtents);
}

bool AABB::overlapsObb(const OBB& box) const {
    return vorl::boxOverlapsObb((min + max) * 0.5f, (max - min) * 0.5f, box);
}

}  // namespace ky

namespace vorl {

void boxCornersFromHalfAxes(const V3& c, const V3& k0, const V3& k1, const V3& k2, V3 out[8]) {
    out[0] = c + k0 + k1 - k2;
    out[1] = c - k0 + k1 - k2;
    out[2] = c - k0 - k1 - k2;
    out[3] = c + k0 - k1 - k2;
    out[4] = c + k0 + k1 + k2;
    out[5] = c - k0 + k1 + k2;
    out[6] = c - k0 - k1 + k2;
    out[7] = c + k0 - k1 + k2;
}

bool boxOverlapsObb(const V3& center, const V3& half, const ky::OBB& box) {
    return boxesOverlap(center, kWorldAxes, half, box.center, box.axes, box.halfExtents);
}

bool sphereOverlapsObb(const V3& center, float radius, const ky::OBB& box) {
    V3 q;
    closestPointOnObb(q, center, box);
    // Comparing squares avoids a root. A radius of 2 at distance 2 gives 4 > 4, so no overlap.
    return radius * radius > ky::lengthSquared(q - center);
}

bool rayIntersectsObb(const V3& origin, const V3& direction, const ky::OBB& box, float* tEnter, float* tExit) {
    const V3 rel = origin - box.center;
    float tmin = -std::numeric_limits<float>::infinity();
    float tmax = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        const float o = ky::dot(rel, box.axes[i]);
        const float d = ky::dot(direction, box.axes[i]);
        const float h = box.halfExtents[i];
        // A ray parallel to this slab never crosses its faces, and dividing would give infinities
        // or NaN. Inside the slab it leaves the range unchanged, so a zero direction from inside
        // the box hits with an infinite range.
        if (d == 0) {
            if (o < -h || o > h)
                return false;
            continue;
        }
        // t counts in lengths of direction, which need not be unit: o = -3, d = 2 and h = 1 give 1
        // and 2. A negative d yields them reversed, hence the swap.
        float t1 = (-h - o) / d;
        float t2 = (h - o) / d;
        if (t1 > t2)
            std::swap(t1, t2);
        if (t1 > tmin)
            tmin = t1;
        if (t2 < tmax)
            tmax = t2;
        // The range only shrinks, so later axes can't undo a miss. The outputs are left unwritten
        // on a miss.
        if (tmin > tmax || tmax < 0)
            return false;
    }
    if (tEnter)
        *tEnter = tmin;
    if (tExit)
        *tExit = tmax;
    return true;
}

void closestPointOnObb(V3& out, const V3& p, const ky::OBB& box) {
    const V3 d = p - box.center;
    // p is not read after this point, so out may be the same object as p.
    out = box.center;
    for (int i = 0; i < 3; ++i) {
        float dist = ky::dot(d, box.axes[i]);
        const float h = box.halfExtents[i];
        if (dist > h)
            dist = h;
        if (dist < -h)
            dist = -h;
        out += box.axes[i] * dist;
    }
}

void closestPointOnObbRim(V3& out, const V3& p, const ky::OBB& box) {
    V3 c[8];
    box.corners(c);
    float best = std::numeric_limits<float>::infinity();
    for (int e = 0; e < 4; ++e) {
        V3 q;
        closestPointOnSegment(q, p, c[e], c[(e + 1) & 3]);
        const float d2 = ky::lengthSquared(q - p);
        // Edge 0 is taken unconditionally, so out gets a value even when its distance is infinite
        // or NaN. p is read again for later edges, so out must be a separate object here.
        if (e == 0 || d2 < best) {
            best = d2;
            out = q;
        }
    }
}

OrientedBounds transformedBoxBounds(const ky::AABB& box, const ky::Mat4& m) {
    OrientedBounds out;
    if (m.m[3] != 0 || m.m[7] != 0 || m.m[11] != 0 || m.m[15] != 1) {
        ky::AABB projected = ky::AABB::empty();
        for (int n = 0; n < 8; ++n) {
            // The bits of n pick min or max per axis: n = 5 is max x, min y, max z.
            const V3 c{(n & 1) ? box.max.x : box.min.x, (n & 2) ? box.max.y : box.min.y,
                       (n & 4) ? box.max.z : box.min.z};
            const ky::Vec4<float> h = m * ky::Vec4<float>{c.x, c.y, c.z, 1};
            projected.extend({h.x / h.w, h.y / h.w, h.z / h.w});
        }
        out.center = (projected.max + projected.min) * 0.5f;
        out.size = projected.max - projected.min;
        return out;
    }
    out.center = m.transformPoint((box.min + box.max) * 0.5f);
    for (int j = 0; j < 3; ++j) {
        // The column is where the matrix sends a unit step along axis j: (0, 3, 0) on an extent of
        // 2 gives size 6 and axis (0, 1, 0). Columns are normalised one by one, so a shear leaves
        // the axes non-perpendicular and a mirroring matrix leaves a reflection in rotation.
        const V3 column{m(0, j), m(1, j), m(2, j)};
        const float len = ky::length(column);
        out.size[j] = (box.max[j] - box.min[j]) * len;
        // For ordinary lengths the addition rounds away; it matters only near zero, where it
        // prevents 0 / 0.
        const float guarded = len + kFloatMinNormal;
        for (int i = 0; i < 3; ++i)
            out.rotation[3 * i + j] = m(i, j) / guarded;
    }
    return out;
}

}  // namespace vorl
