// ky::Mat3 and ky::Mat3d: 3×3 matrices of float and double.
//
// Column-major: element (row r, column c) is m[3c + r]. Matrices act on column
// vectors (v' = M·v). A default-constructed matrix is the identity.
#pragma once

#include "ky/Vec.h"

namespace ky {

template <class T> struct Mat3T {
    T m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    constexpr T& operator()(int row, int col) { return m[3 * col + row]; }
    constexpr const T& operator()(int row, int col) const { return m[3 * col + row]; }
    constexpr bool operator==(const Mat3T&) const = default;

    constexpr Vec3<T> operator*(const Vec3<T>& v) const {
        return {m[0] * v.x + m[3] * v.y + m[6] * v.z,
                m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z};
    }

    constexpr Mat3T operator*(const Mat3T& b) const {
        Mat3T r;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 3; ++i)
                r.m[3 * c + i] = m[i] * b.m[3 * c] + m[3 + i] * b.m[3 * c + 1] + m[6 + i] * b.m[3 * c + 2];
        return r;
    }

    constexpr Mat3T transposed() const {
        return {{m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}};
    }

    // Rotation by `angle` radians about `axis` (any non-zero length; it is
    // normalised), counter-clockwise looking down the axis.
    static Mat3T rotation(const Vec3<T>& axis, T angle);
};

using Mat3 = Mat3T<float>;
using Mat3d = Mat3T<double>;

extern template struct Mat3T<float>;
extern template struct Mat3T<double>;

}  // namespace ky
