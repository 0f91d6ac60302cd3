// ky::AABB: an axis-aligned box given by its minimum and maximum corners.
//
// Six floats in the order min x, y, z, max x, y, z. Boxes are closed: two
// boxes that share only a face, an edge or a corner overlap.
//
// The empty box is min (+inf, +inf, +inf), max (-inf, -inf, -inf): growing it
// by a point or merging a box into it yields exactly that point's or box's
// bounds, and it overlaps no finite box. `isEmpty` recognises that state
// alone; a box whose finite minimum lies above its maximum is not "empty" and
// callers that need to skip such boxes test them themselves.
#pragma once

#include "ky/Vec.h"

#include <limits>

namespace ky {

struct Mat4;
struct OBB;

struct AABB {
    Vec3<float> min;
    Vec3<float> max;

    constexpr bool operator==(const AABB&) const = default;

    // The reset state: every `extend` or `merge` replaces both corners.
    static constexpr AABB empty() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return {{inf, inf, inf}, {-inf, -inf, -inf}};
    }

    // True only for the exact reset state of `empty()`.
    constexpr bool isEmpty() const {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return min.x == inf && min.y == inf && min.z == inf && max.x == -inf && max.y == -inf && max.z == -inf;
    }

    // Edges inclusive on both sides.
    constexpr bool contains(const Vec3<float>& p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }

    // Grows the box to include p: component-wise minimum into min, maximum
    // into max.
    constexpr void extend(const Vec3<float>& p) {
        if (p.x < min.x) min.x = p.x;
        if (p.y < min.y) min.y = p.y;
        if (p.z < min.z) min.z = p.z;
        if (p.x > max.x) max.x = p.x;
        if (p.y > max.y) max.y = p.y;
        if (p.z > max.z) max.z = p.z;
    }

    // Grows the box to include `other`; merging the empty box changes nothing.
    constexpr void merge(const AABB& other) {
        if (other.min.x < min.x) min.x = other.min.x;
        if (other.min.y < min.y) min.y = other.min.y;
        if (other.min.z < min.z) min.z = other.min.z;
        if (other.max.x > max.x) max.x = other.max.x;
        if (other.max.y > max.y) max.y = other.max.y;
        if (other.max.z > max.z) max.z = other.max.z;
    }

    // Closed on every axis: touching counts.
    constexpr bool overlaps(const AABB& b) const {
        return max.x >= b.min.x && b.max.x >= min.x && max.y >= b.min.y && b.max.y >= min.y && max.z >= b.min.z &&
               b.max.z >= min.z;
    }

    // True when the squared distance from `centre` to the box (0 inside) is
    // at most radius²: a sphere touching a corner overlaps.
    constexpr bool overlapsSphere(const Vec3<float>& centre, float radius) const {
        float d = 0;
        for (int i = 0; i < 3; ++i) {
            float c = centre[i];
            if (c < min[i]) {
                float e = min[i] - c;
                d += e * e;
            } else if (c > max[i]) {
                float e = c - max[i];
                d += e * e;
            }
        }
        return d <= radius * radius;
    }

    // The box against one bounding-volume tree node, given by the node's
    // subtree bounds and the box of the node's own primitive:
    //   0: the bounds are missed; nothing below the node can meet this box;
    //   1: the bounds and the primitive box are both met;
    //   2: only the bounds are met; skip the primitive, visit the children.
    constexpr int classifyAgainstNode(const AABB& nodeBounds, const AABB& primitiveBox) const {
        if (!overlaps(nodeBounds))
            return 0;
        return overlaps(primitiveBox) ? 1 : 2;
    }

    // Separating-axis test against an oriented box, as ky::OBB::overlaps
    // with this box's centre and half extents. Defined with ky::OBB in
    // vorl/geometry/OBB.h: callers link the vorl library.
    bool overlapsObb(const OBB& box) const;

    // The box around the eight corners transformed as points by m (column
    // vectors, translation in m[12..14]); this box is left as it is. A NaN
    // corner component is passed over, so the empty box, whose corners are
    // infinite or NaN after most transforms, may come back empty on some axes.
    AABB transformed(const Mat4& m) const;

    constexpr Vec3<float> center() const { return (min + max) * 0.5f; }
    constexpr Vec3<float> size() const { return max - min; }
};

}  // namespace ky
