#include "ky/Quat.h"

#include "ky/Mat3.h"
#include "ky/Mat4.h"

namespace ky {

template <class T> Quat<T> Quat<T>::fromMatrix(const Mat4& m) { return fromMatrix(m.upper3x3()); }

template <class T> Quat<T> Quat<T>::fromMatrix(const Mat3& m) {
    float m00 = m(0, 0), m01 = m(0, 1), m02 = m(0, 2);
    float m10 = m(1, 0), m11 = m(1, 1), m12 = m(1, 2);
    float m20 = m(2, 0), m21 = m(2, 1), m22 = m(2, 2);
    Quat q;
    float t = m00 + m11 + m22;
    if (t > 0) {
        float s = std::sqrt(t + 1) * 0.5f;
        float f = 0.25f / s;
        q.w = s;
        q.x = (m21 - m12) * f;
        q.y = (m02 - m20) * f;
        q.z = (m10 - m01) * f;
    } else if (m00 > m11 && m00 > m22) {
        float d2 = 2 * std::sqrt(m00 + 1 - m11 - m22);
        float f = 1 / d2;
        q.x = d2 * 0.25f;
        q.w = (m21 - m12) * f;
        q.y = (m10 + m01) * f;
        q.z = (m02 + m20) * f;
    } else if (m11 > m22) {
        float d2 = 2 * std::sqrt(m11 + 1 - m00 - m22);
        float f = 1 / d2;
        q.y = d2 * 0.25f;
        q.w = (m02 - m20) * f;
        q.x = (m10 + m01) * f;
        q.z = (m21 + m12) * f;
    } else {
        float d2 = 2 * std::sqrt(m22 + 1 - m00 - m11);
        float f = 1 / d2;
        q.z = d2 * 0.25f;
        q.w = (m10 - m01) * f;
        q.x = (m02 + m20) * f;
        q.y = (m21 + m12) * f;
    }
    return q;
}

template <class T> Quat<T> Quat<T>::fromAxisAngle(const Vec3<T>& axis, T angle) {
    T h = angle * T(0.5);
    if (std::abs(h) < T(1e-5))
        return {};
    Vec3<T> a = normalize(axis);
    T s = std::sin(h);
    return {a.x * s, a.y * s, a.z * s, std::cos(h)};
}

template <class T> Quat<T> Quat<T>::fromToUnit(const Vec3<T>& from, const Vec3<T>& to) {
    Vec3<T> sum = from + to;
    Vec3<T> half;
    if (lengthSquared(sum) < T(1e-6)) {
        // Opposite directions: turn half-way about an axis perpendicular to
        // `from`. Start from a coordinate axis that cannot be parallel to a
        // unit `from` and remove its component along `from`; without that
        // step a `from` off the coordinate axes would be turned by less than
        // a half turn and miss `to`. For `from` on an axis nothing changes.
        half = from.x < T(0.6) ? Vec3<T>{1, 0, 0} : Vec3<T>{0, 1, 0};
        half = normalize(half - from * dot(from, half));
    } else {
        half = normalize(sum);
    }
    Vec3<T> v = cross(from, half);
    return {v.x, v.y, v.z, dot(from, half)};
}

template <class T> Quat<T> Quat<T>::fromTo(const Vec3<T>& from, const Vec3<T>& to) {
    return fromToUnit(normalize(from), normalize(to));
}

template <class T> Mat3 Quat<T>::toMat3(const Quat& q) {
    float x = q.x, y = q.y, z = q.z, w = q.w;
    Mat3 r;
    r(0, 0) = 1 - 2 * (y * y + z * z);
    r(0, 1) = 2 * (x * y - w * z);
    r(0, 2) = 2 * (x * z + w * y);
    r(1, 0) = 2 * (x * y + w * z);
    r(1, 1) = 1 - 2 * (x * x + z * z);
    r(1, 2) = 2 * (y * z - w * x);
    r(2, 0) = 2 * (x * z - w * y);
    r(2, 1) = 2 * (y * z + w * x);
    r(2, 2) = 1 - 2 * (x * x + y * y);
    return r;
}

template <class T> Mat4 Quat<T>::toMat4(const Quat& q, const Vec3<float>& t) {
    return Mat4::fromMat3(toMat3(q), t);
}

template <class T> Vec3<T> Quat<T>::rotate(const Quat& q, const Vec3<T>& v) { return toMat3(q) * v; }

template struct Quat<float>;

}  // namespace ky
