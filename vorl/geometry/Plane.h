// ky::Plane: the plane normal·p + d = 0; p is on its inner side when
// normal·p + d >= 0. vorl::planeFromPoints makes one through three points.
#pragma once

#include "ky/Vec.h"

namespace ky {

struct Plane {
    Vec3<float> normal;  // unit length, or zero for a degenerate plane
    float d = 0;

    constexpr bool operator==(const Plane&) const = default;
};

}  // namespace ky

namespace vorl {

// The plane through a, b and c whose normal is (b - a) × (c - a) divided by
// (its length + 2^-126), d = -normal·a: the side the triangle a, b, c faces
// is the inner side. Collinear points give a zero normal and d = 0, a plane
// every point is inside of.
inline ky::Plane planeFromPoints(const ky::Vec3<float>& a, const ky::Vec3<float>& b, const ky::Vec3<float>& c) {
    ky::Vec3<float> n = ky::cross(b - a, c - a);
    float len = ky::length(n) + 1.1754944e-38f;
    ky::Vec3<float> normal{n.x / len, n.y / len, n.z / len};
    return {normal, -ky::dot(normal, a)};
}

}  // namespace vorl
