// ky::Quat: rotation quaternions.
//
// Components x, y, z (the vector part) and w (the scalar part), in that order;
// the default is the identity (0, 0, 0, 1). Nothing here normalises a
// quaternion: the rotation operations assume unit length and callers that
// accumulate products renormalise themselves.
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

    constexpr bool operator==(const Quat&) const = default;

    // Hamilton product.
    constexpr Quat operator*(const Quat& b) const {
        return {w * b.x + x * b.w + y * b.z - z * b.y,
                w * b.y + y * b.w + z * b.x - x * b.z,
                w * b.z + z * b.w + x * b.y - y * b.x,
                w * b.w - (x * b.x + y * b.y + z * b.z)};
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
