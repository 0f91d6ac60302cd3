// ky::Quat: rotation quaternions.
//
// Components x, y, z (the vector part) and w (the scalar part), in that order;
// the default is the identity (0, 0, 0, 1). Nothing here normalises a
// quaternion: the rotation operations assume unit length and callers that
// accumulate products renormalise themselves.
//
// `normalized` and `nlerp` are the exceptions: both scale by
// 1 / (length + 2^-126), so a zero quaternion stays zero instead of NaN.
//
// Conventions: a positive angle turns counter-clockwise about its axis (a
// quarter turn about +z takes +x to +y), and a * b applies b first, then a.
#pragma once

#include "ky/Vec.h"

namespace ky {

struct Mat4;
template <class T> struct Mat3T;

template <class T> struct Quat {
    T x = 0, y = 0, z = 0, w = 1;

    // Component-wise; a NaN component never compares equal.
    constexpr bool operator==(const Quat&) const = default;

    // Hamilton product.
    constexpr Quat operator*(const Quat& b) const {
        return {w * b.x + x * b.w + y * b.z - z * b.y,
                w * b.y + y * b.w + z * b.x - x * b.z,
                w * b.z + z * b.w + x * b.y - y * b.x,
                w * b.w - (x * b.x + y * b.y + z * b.z)};
    }

    // q × (1 / (|q| + smallest normal T)) over all four components.
    Quat normalized() const {
        T k = T(1) / (std::sqrt(x * x + y * y + z * z + w * w) + detail::kNormalizeGuard<T>);
        return {x * k, y * k, z * k, w * k};
    }

    // Normalised linear blend from a (t = 0) to b (t = 1) along the shorter
    // arc: b is negated when the two lie in opposite hemispheres, so q and -q
    // blend to q rather than to zero. t is not limited to [0, 1].
    static Quat nlerp(const Quat& a, const Quat& b, T t) {
        T s = T(1) - t;
        Quat r = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < T(0)
                     ? Quat{a.x * s - b.x * t, a.y * s - b.y * t, a.z * s - b.z * t, a.w * s - b.w * t}
                     : Quat{a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t, a.w * s + b.w * t};
        return r.normalized();
    }

    // The inverse rotation of a unit quaternion.
    constexpr Quat conjugate() const { return {-x, -y, -z, w}; }

    // Unit quaternion of the rotation in the upper-left 3×3 (trace method).
    static Quat fromMatrix(const Mat4& m);
    static Quat fromMatrix(const Mat3T<float>& m);
    // Rotation by `angle` radians about `axis` (any length). A half angle
    // below 1e-5 in magnitude gives exactly the identity.
    static Quat fromAxisAngle(const Vec3<T>& axis, T angle);
    // Shortest rotation taking direction `from` to direction `to` (any
    // lengths). Opposite directions turn half-way about a fixed fallback axis.
    static Quat fromTo(const Vec3<T>& from, const Vec3<T>& to);
    // The same for vectors already of unit length.
    static Quat fromToUnit(const Vec3<T>& from, const Vec3<T>& to);

    static Mat3T<float> toMat3(const Quat& q);
    // Rotation of q with translation t; last row (0, 0, 0, 1).
    static Mat4 toMat4(const Quat& q, const Vec3<float>& t = {});
    // toMat3(q)·v, so that it agrees bit for bit with the matrix path.
    static Vec3<T> rotate(const Quat& q, const Vec3<T>& v);
};

extern template struct Quat<float>;

}  // namespace ky
