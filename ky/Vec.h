// ky::Vec2, ky::Vec3, ky::Vec4: small fixed-size vectors of float or double.
//
// Plain aggregates with their components in declaration order and no padding,
// so a Vec3<float> is exactly 12 bytes and arrays of them can be copied as a
// block (wire codecs rely on this). Components start at zero.
//
// Normalising never divides by zero: it divides by (length + the smallest
// normal value of T), so a zero vector normalises to zeros. Keep that in mind
// when comparing results bit for bit; a plain v / length(v) differs. The free
// `normalize` divides each component by that sum; the member `normalized`
// multiplies by its reciprocal, which the geometry code's results are pinned
// to. The two may differ in the last bit.
#pragma once

#include <cmath>

namespace ky {

namespace detail {
// Smallest normal value of T, added to a length before dividing by it.
template <class T> constexpr T kNormalizeGuard = T(1.1754944e-38f);
template <> inline constexpr double kNormalizeGuard<double> = 2.2250738585072014e-308;
}  // namespace detail

template <class T> struct Vec2 {
    T x = 0, y = 0;

    constexpr Vec2 operator+(const Vec2& o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(const Vec2& o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator-() const { return {-x, -y}; }
    constexpr Vec2 operator*(T s) const { return {x * s, y * s}; }
    constexpr Vec2 operator/(T s) const { return {x / s, y / s}; }
    constexpr Vec2& operator+=(const Vec2& o) { x += o.x; y += o.y; return *this; }
    constexpr Vec2& operator-=(const Vec2& o) { x -= o.x; y -= o.y; return *this; }
    constexpr Vec2& operator*=(T s) { x *= s; y *= s; return *this; }
    constexpr bool operator==(const Vec2&) const = default;
    constexpr T& operator[](int i) { return i == 0 ? x : y; }
    constexpr const T& operator[](int i) const { return i == 0 ? x : y; }
};

template <class T> struct Vec3 {
    T x = 0, y = 0, z = 0;

    constexpr Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    constexpr Vec3 operator*(T s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator/(T s) const { return {x / s, y / s, z / s}; }
    constexpr Vec3& operator+=(const Vec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr Vec3& operator-=(const Vec3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr Vec3& operator*=(T s) { x *= s; y *= s; z *= s; return *this; }
    constexpr bool operator==(const Vec3&) const = default;
    constexpr T& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr const T& operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }

    // v × (1 / (|v| + smallest normal T)): zeros for a zero vector.
    Vec3 normalized() const {
        T k = T(1) / (std::sqrt(x * x + y * y + z * z) + detail::kNormalizeGuard<T>);
        return {x * k, y * k, z * k};
    }
};

template <class T> struct Vec4 {
    T x = 0, y = 0, z = 0, w = 0;

    constexpr Vec4 operator+(const Vec4& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    constexpr Vec4 operator-(const Vec4& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    constexpr Vec4 operator-() const { return {-x, -y, -z, -w}; }
    constexpr Vec4 operator*(T s) const { return {x * s, y * s, z * s, w * s}; }
    constexpr Vec4 operator/(T s) const { return {x / s, y / s, z / s, w / s}; }
    constexpr bool operator==(const Vec4&) const = default;
    constexpr T& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr const T& operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

template <class T> constexpr Vec2<T> operator*(T s, const Vec2<T>& v) { return v * s; }
template <class T> constexpr Vec3<T> operator*(T s, const Vec3<T>& v) { return v * s; }
template <class T> constexpr Vec4<T> operator*(T s, const Vec4<T>& v) { return v * s; }

template <class T> constexpr T dot(const Vec2<T>& a, const Vec2<T>& b) { return a.x * b.x + a.y * b.y; }
template <class T> constexpr T dot(const Vec3<T>& a, const Vec3<T>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
template <class T> constexpr T dot(const Vec4<T>& a, const Vec4<T>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

template <class T> constexpr Vec3<T> cross(const Vec3<T>& a, const Vec3<T>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Component-wise product.
template <class T> constexpr Vec3<T> mul(const Vec3<T>& a, const Vec3<T>& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

template <class V> constexpr auto lengthSquared(const V& v) { return dot(v, v); }
template <class V> auto length(const V& v) { return std::sqrt(dot(v, v)); }

// Unit vector in the direction of v; zeros for a zero vector (see the top).
template <class T> Vec2<T> normalize(const Vec2<T>& v) {
    T d = length(v) + detail::kNormalizeGuard<T>;
    return {v.x / d, v.y / d};
}
template <class T> Vec3<T> normalize(const Vec3<T>& v) {
    T d = length(v) + detail::kNormalizeGuard<T>;
    return {v.x / d, v.y / d, v.z / d};
}
template <class T> Vec4<T> normalize(const Vec4<T>& v) {
    T d = length(v) + detail::kNormalizeGuard<T>;
    return {v.x / d, v.y / d, v.z / d, v.w / d};
}

namespace detail {
// acos of c limited to [-1, 1]; a NaN stays NaN.
template <class T> T clampedAcos(T c) {
    if (c < T(-1))
        c = T(-1);
    else if (c > T(1))
        c = T(1);
    return std::acos(c);
}
}  // namespace detail

// Unsigned angle between two directions of any length, radians in [0, π].
// Rounding that pushes the cosine past ±1 is clamped away; a zero-length
// argument gives NaN.
template <class T> T angleBetween(const Vec3<T>& a, const Vec3<T>& b) {
    return detail::clampedAcos(dot(a, b) / (length(a) * length(b)));
}

// Signed angle in [-π, π] turning a into b about `axis`, positive when the
// turn is counter-clockwise seen from the axis' tip. Both are projected onto
// the plane normal to the axis first; one parallel to the axis projects to
// zero and the result is then π/2.
template <class T> T signedAngleAroundAxis(const Vec3<T>& a, const Vec3<T>& b, const Vec3<T>& axis) {
    Vec3<T> n = axis.normalized();
    Vec3<T> an = a.normalized();
    Vec3<T> bn = b.normalized();
    Vec3<T> p = (an - n * dot(an, n)).normalized();
    Vec3<T> q = (bn - n * dot(bn, n)).normalized();
    T angle = detail::clampedAcos(dot(p, q));
    return dot(cross(p, q), n) < T(0) ? -angle : angle;
}

using Vec2f = Vec2<float>;
using Vec3f = Vec3<float>;
using Vec4f = Vec4<float>;
using Vec3d = Vec3<double>;

}  // namespace ky
