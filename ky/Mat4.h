// ky::Mat4: a 4×4 float matrix, the engine's transform and projection type.
//
// Column-major: element (row r, column c) is m[4c + r], so a transform keeps
// its translation in m[12], m[13], m[14] and its last row (0, 0, 0, 1) in
// m[3], m[7], m[11], m[15]. Matrices act on column vectors (v' = M·v). A
// default-constructed matrix is the identity.
#pragma once

#include "ky/Mat3.h"
#include "ky/Vec.h"

namespace ky {

struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    constexpr float& operator()(int row, int col) { return m[4 * col + row]; }
    constexpr const float& operator()(int row, int col) const { return m[4 * col + row]; }
    constexpr bool operator==(const Mat4&) const = default;

    Mat4 operator*(const Mat4& b) const;
    Vec4<float> operator*(const Vec4<float>& v) const;

    // M·(p, 1) without the projective divide.
    Vec3<float> transformPoint(const Vec3<float>& p) const;
    // M·(d, 0): rotation and scale only.
    Vec3<float> transformDir(const Vec3<float>& d) const;

    Vec3<float> translation() const { return {m[12], m[13], m[14]}; }
    Mat3 upper3x3() const;

    static Mat4 fromTranslation(const Vec3<float>& t);
    static Mat4 fromMat3(const Mat3& r, const Vec3<float>& t = {});

    // General inverse by the adjugate. A singular matrix is not detected and
    // gives infinities or NaN.
    static Mat4 inverse(const Mat4& m);
    // Inverse of a rotation-scale-translation matrix; the last row of m is
    // ignored and comes back as (0, 0, 0, 1). Singular input as above.
    static Mat4 affineInverse(const Mat4& m);

    // Rotation by `angle` radians about `axis` (normalised here), no
    // translation.
    static Mat4 rotation(const Vec3<float>& axis, float angle);

    // The view from `eye` toward `target` (column vectors; the camera looks
    // along its -z, `up` as its vertical). Where the view runs along `up`
    // (within about 2.6 degrees), +y is the up instead. Eye and target must
    // differ.
    static Mat4 lookAt(const Vec3<float>& eye, const Vec3<float>& target, Vec3<float> up);

    // Orthographic projection. `convention` is the rasterizer's clip-space
    // depth range: 0 maps view depth -nearZ..-farZ to 0..1, 1 maps it to
    // -1..1. Any other value is a caller bug and stops the program. Screen
    // passes use (0, width, 0, height, -1, 1).
    static Mat4 orthographic(int convention, float left, float right, float bottom, float top, float nearZ,
                             float farZ);
};

}  // namespace ky
