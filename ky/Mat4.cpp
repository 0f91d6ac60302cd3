/*
 * Implements products and inverses for Mat4 and builds translation, rotation, view and
 * orthographic matrices. Each function returns a new value and shares no state. Transforms compose
 * right to left: in projection times view times model, the model matrix acts first. The point and
 * direction transforms leave out the last row, so a result that needs w has to go through the Vec4
 * product.
 */
#include "ky/Mat4.h"

#include "ky/Fatal.h"

#include <cmath>

namespace ky {

Mat4 Mat4::operator*(const Mat4& b) const {
    Mat4 r;
    // Column c of the product is this matrix applied to column c of b, so (A·B)·v equals A·(B·v)
    // and b acts first.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i)
            r.m[4 * c + i] = m[i] * b.m[4 * c] + m[4 + i] * b.m[4 * c + 1] + m[8 + i] * b.m[4 * c + 2] +
                             m[12 + i] * b.m[4 * c + 3];
    return r;
}

Vec4<float> Mat4::operator*(const Vec4<float>& v) const {
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
            m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
            m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
            m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w};
}

Vec3<float> Mat4::transformPoint(const Vec3<float>& p) const {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
            m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Vec3<float> Mat4::transformDir(const Vec3<float>& d) const {
    return {m[0] * d.x + m[4] * d.y + m[8] * d.z,
            m[1] * d.x + m[5] * d.y + m[9] * d.z,
            m[2] * d.x + m[6] * d.y + m[10] * d.z};
}

Mat3 Mat4::upper3x3() const {
    // Skips the fourth entry of each column; any scale stays in, so the result need not be a pure
    // rotation.
    return {{m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]}};
}

Mat4 Mat4::fromTranslation(const Vec3<float>& t) {
    Mat4 r;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

Mat4 Mat4::fromMat3(const Mat3& a, const Vec3<float>& t) {
    return {{a.m[0], a.m[1], a.m[2], 0, a.m[3], a.m[4], a.m[5], 0, a.m[6], a.m[7], a.m[8], 0, t.x, t.y, t.z, 1}};
}

Mat4 Mat4::inverse(const Mat4& a) {
    const float* s = a.m;
    float inv[16];
    // Cofactors of the transpose (the adjugate), laid out column-major.
    inv[0] = s[5] * s[10] * s[15] - s[5] * s[11] * s[14] - s[9] * s[6] * s[15] + s[9] * s[7] * s[14] +
             s[13] * s[6] * s[11] - s[13] * s[7] * s[10];
    inv[4] = -s[4] * s[10] * s[15] + s[4] * s[11] * s[14] + s[8] * s[6] * s[15] - s[8] * s[7] * s[14] -
             s[12] * s[6] * s[11] + s[12] * s[7] * s[10];
    inv[8] = s[4] * s[9] * s[15] - s[4] * s[11] * s[13] - s[8] * s[5] * s[15] + s[8] * s[7] * s[13] +
             s[12] * s[5] * s[11] - s[12] * s[7] * s[9];
    inv[12] = -s[4] * s[9] * s[14] + s[4] * s[10] * s[13] + s[8] * s[5] * s[14] - s[8] * s[6] * s[13] -
              s[12] * s[5] * s[10] + s[12] * s[6] * s[9];
    inv[1] = -s[1] * s[10] * s[15] + s[1] * s[11] * s[14] + s[9] * s[2] * s[15] - s[9] * s[3] * s[14] -
             s[13] * s[2] * s[11] + s[13] * s[3] * s[10];
    inv[5] = s[0] * s[10] * s[15] - s[0] * s[11] * s[14] - s[8] * s[2] * s[15] + s[8] * s[3] * s[14] +
             s[12] * s[2] * s[11] - s[12] * s[3] * s[10];
    inv[9] = -s[0] * s[9] * s[15] + s[0] * s[11] * s[13] + s[8] * s[1] * s[15] - s[8] * s[3] * s[13] -
             s[12] * s[1] * s[11] + s[12] * s[3] * s[9];
    inv[13] = s[0] * s[9] * s[14] - s[0] * s[10] * s[13] - s[8] * s[1] * s[14] + s[8] * s[2] * s[13] +
              s[12] * s[1] * s[10] - s[12] * s[2] * s[9];
    inv[2] = s[1] * s[6] * s[15] - s[1] * s[7] * s[14] - s[5] * s[2] * s[15] + s[5] * s[3] * s[14] +
             s[13] * s[2] * s[7] - s[13] * s[3] * s[6];
    inv[6] = -s[0] * s[6] * s[15] + s[0] * s[7] * s[14] + s[4] * s[2] * s[15] - s[4] * s[3] * s[14] -
             s[12] * s[2] * s[7] + s[12] * s[3] * s[6];
    inv[10] = s[0] * s[5] * s[15] - s[0] * s[7] * s[13] - s[4] * s[1] * s[15] + s[4] * s[3] * s[13] +
              s[12] * s[1] * s[7] - s[12] * s[3] * s[5];
    inv[14] = -s[0] * s[5] * s[14] + s[0] * s[6] * s[13] + s[4] * s[1] * s[14] - s[4] * s[2] * s[13] -
              s[12] * s[1] * s[6] + s[12] * s[2] * s[5];
    inv[3] = -s[1] * s[6] * s[11] + s[1] * s[7] * s[10] + s[5] * s[2] * s[11] - s[5] * s[3] * s[10] -
             s[9] * s[2] * s[7] + s[9] * s[3] * s[6];
    inv[7] = s[0] * s[6] * s[11] - s[0] * s[7] * s[10] - s[4] * s[2] * s[11] + s[4] * s[3] * s[10] +
             s[8] * s[2] * s[7] - s[8] * s[3] * s[6];
    inv[11] = -s[0] * s[5] * s[11] + s[0] * s[7] * s[9] + s[4] * s[1] * s[11] - s[4] * s[3] * s[9] -
              s[8] * s[1] * s[7] + s[8] * s[3] * s[5];
    inv[15] = s[0] * s[5] * s[10] - s[0] * s[6] * s[9] - s[4] * s[1] * s[10] + s[4] * s[2] * s[9] +
              s[8] * s[1] * s[6] - s[8] * s[2] * s[5];

    // Row 0 of the adjugate times column 0 of the input is the determinant, so cofactors already
    // computed are reused. For a uniform scale by 2, inv[0] is 4 and det is 2 · 4 = 8, which makes
    // r.m[0] 0.5.
    float det = s[0] * inv[0] + s[1] * inv[4] + s[2] * inv[8] + s[3] * inv[12];
    Mat4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = inv[i] / det;
    return r;
}

Mat4 Mat4::affineInverse(const Mat4& m4) {
    const float* s = m4.m;
    // The upper-left 3×3, row by row.
    float a = s[0], b = s[4], c = s[8];
    float d = s[1], e = s[5], f = s[9];
    float g = s[2], h = s[6], i = s[10];
    float det = a * (e * i - f * h) + b * (f * g - d * i) + c * (d * h - e * g);
    Mat3 inv;
    inv(0, 0) = (e * i - f * h) / det;
    inv(0, 1) = (c * h - b * i) / det;
    inv(0, 2) = (b * f - c * e) / det;
    inv(1, 0) = (f * g - d * i) / det;
    inv(1, 1) = (a * i - c * g) / det;
    inv(1, 2) = (c * d - a * f) / det;
    inv(2, 0) = (d * h - e * g) / det;
    inv(2, 1) = (b * g - a * h) / det;
    inv(2, 2) = (a * e - b * d) / det;
    // From p' = A·p + t follows p = A⁻¹·p' - A⁻¹·t, hence the negated product. With scale 2 and
    // translation (4, 0, 0), the result scales by 0.5 and translates by (-2, 0, 0).
    return fromMat3(inv, -(inv * m4.translation()));
}

Mat4 Mat4::rotation(const Vec3<float>& axis, float angle) {
    return fromMat3(Mat3::rotation(axis, angle));
}

Mat4 Mat4::lookAt(const Vec3<float>& eye, const Vec3<float>& target, Vec3<float> up) {
    const Vec3<float> f = normalize(target - eye);
    if (std::fabs(dot(f, up)) > 0.999f)
        up = {0, 1, 0};
    const Vec3<float> s = normalize(cross(f, up));
    // s and f are perpendicular unit vectors, so u has length 1 without normalising; it replaces
    // up, which may lean toward the view.
    const Vec3<float> u = cross(s, f);
    Mat4 r;
    // The camera axes become the rows, and the dot products bring the eye to the origin. From eye
    // (0, 0, 5) toward (0, 0, 0) with +y up, f is (0, 0, -1), s is (1, 0, 0) and u is (0, 1, 0);
    // m[14] is -5, so the target lands at z = -5.
    r.m[0] = s.x, r.m[4] = s.y, r.m[8] = s.z;
    r.m[1] = u.x, r.m[5] = u.y, r.m[9] = u.z;
    r.m[2] = -f.x, r.m[6] = -f.y, r.m[10] = -f.z;
    r.m[12] = -dot(s, eye);
    r.m[13] = -dot(u, eye);
    r.m[14] = dot(f, eye);
    return r;
}

Mat4 Mat4::orthographic(int convention, float left, float right, float bottom, float top, float nearZ,
                        float farZ) {
    if (convention != 0 && convention != 1)
        fatal("invalid clip space convention");
    // The bounds of each pair must differ, or the reciprocal is infinite. With left 0 and right
    // 800 the x scale is 0.0025 and the offset -1, so 0 maps to -1 and 800 to 1.
    float rl = 1 / (right - left);
    float tb = 1 / (top - bottom);
    float nf = 1 / (nearZ - farZ);
    Mat4 r;
    r(0, 0) = 2 * rl;
    r(1, 1) = 2 * tb;
    r(0, 3) = -(left + right) * rl;
    r(1, 3) = -(bottom + top) * tb;
    // nf is negative when farZ exceeds nearZ, which turns the negative view depth into one that
    // grows with distance. With nearZ 1 and farZ 3, nf is -0.5: convention 0 takes z = -1 to 0.5 -
    // 0.5 = 0 and z = -3 to 1.5 - 0.5 = 1.
    if (convention == 0) {
        r(2, 2) = nf;
        r(2, 3) = nearZ * nf;
    } else {
        r(2, 2) = 2 * nf;
        r(2, 3) = (nearZ + farZ) * nf;
    }
    r(3, 3) = 1;
    return r;
}

}  // namespace ky
