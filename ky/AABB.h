// ky::AABB: an axis-aligned box given by its minimum and maximum corners.
//
// Six floats in the order min x, y, z, max x, y, z. A box with a minimum above
// its maximum on some axis contains nothing; `empty()` gives the box that
// `extend` grows from, so folding points into it yields their bounds.
#pragma once

#include "ky/Vec.h"

namespace ky {

struct AABB {
    Vec3<float> min;
    Vec3<float> max;

    constexpr bool operator==(const AABB&) const = default;

    // The inverted box: every `extend` replaces both corners.
    static constexpr AABB empty() {
        constexpr float big = 3.4028235e38f;
        return {{big, big, big}, {-big, -big, -big}};
    }

    constexpr bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }

    // Edges inclusive on both sides.
    constexpr bool contains(const Vec3<float>& p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }

    constexpr void extend(const Vec3<float>& p) {
        if (p.x < min.x) min.x = p.x;
        if (p.y < min.y) min.y = p.y;
        if (p.z < min.z) min.z = p.z;
        if (p.x > max.x) max.x = p.x;
        if (p.y > max.y) max.y = p.y;
        if (p.z > max.z) max.z = p.z;
    }

    constexpr Vec3<float> center() const { return (min + max) * 0.5f; }
    constexpr Vec3<float> size() const { return max - min; }
};

}  // namespace ky
