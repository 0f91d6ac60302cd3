#include "ky/AABB.h"
#include "ky/Mat3.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr float kPi = 3.14159265358979f;

void expectNear(const V3& a, const V3& b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

void expectNear(const Q& a, const Q& b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
    EXPECT_NEAR(a.w, b.w, eps);
}

void expectNear(const ky::Mat4& a, const ky::Mat4& b, float eps = 1e-5f) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
}

TEST(Vec, LayoutIsPackedForBlockCopies) {
    static_assert(sizeof(ky::Vec3<float>) == 12);
    static_assert(sizeof(ky::Vec4<float>) == 16);
    static_assert(sizeof(Q) == 16);
    static_assert(sizeof(ky::Mat4) == 64);
    static_assert(sizeof(ky::Mat3d) == 72);
    static_assert(sizeof(ky::AABB) == 24);
    static_assert(std::is_trivially_copyable_v<ky::Vec3<float>> && std::is_trivially_copyable_v<ky::Mat4>);
}

TEST(Vec, NormalizeGuardsAgainstZero) {
    EXPECT_EQ(ky::normalize(V3{}), V3{});
    EXPECT_EQ(ky::normalize(ky::Vec3<double>{}), ky::Vec3<double>{});
    expectNear(ky::normalize(V3{3, 4, 0}), {0.6f, 0.8f, 0});
    // The guard is the smallest normal float, added to the length: a vector
    // far below it does not come out at unit length.
    V3 tiny = ky::normalize(V3{1e-39f, 0, 0});
    EXPECT_GT(tiny.x, 0.0f);
    EXPECT_LT(tiny.x, 0.1f);
    EXPECT_EQ(ky::cross(V3{1, 0, 0}, V3{0, 1, 0}), (V3{0, 0, 1}));
}

TEST(Quat, AxisAngle) {
    // Half angle below 1e-5: exactly the identity, even about a real axis.
    EXPECT_EQ(Q::fromAxisAngle({0, 0, 1}, 1e-5f), Q{});
    EXPECT_EQ(Q::fromAxisAngle({0, 0, 1}, -1e-5f), Q{});
    // A zero axis keeps only the scalar part.
    Q zeroAxis = Q::fromAxisAngle({0, 0, 0}, 1.0f);
    EXPECT_EQ(zeroAxis.x, 0.0f);
    EXPECT_EQ(zeroAxis.y, 0.0f);
    EXPECT_EQ(zeroAxis.z, 0.0f);
    EXPECT_FLOAT_EQ(zeroAxis.w, std::cos(0.5f));
    // The axis may have any length; a quarter turn about +z takes +x to +y.
    Q quarterZ = Q::fromAxisAngle({0, 0, 5}, kPi / 2);
    expectNear(quarterZ, {0, 0, std::sin(kPi / 4), std::cos(kPi / 4)});
    expectNear(Q::rotate(quarterZ, {1, 0, 0}), {0, 1, 0});
}

TEST(Quat, FromToUnitOppositeDirectionsUseFallbackAxis) {
    EXPECT_EQ(Q::fromToUnit({0, 0, 1}, {0, 0, -1}), (Q{0, 1, 0, 0}));
    EXPECT_EQ(Q::fromToUnit({1, 0, 0}, {-1, 0, 0}), (Q{0, 0, 1, 0}));
    // The half turn really takes `from` to `to`.
    expectNear(Q::rotate(Q::fromToUnit({0, 0, 1}, {0, 0, -1}), {0, 0, 1}), {0, 0, -1});
}

TEST(Quat, FromToTakesFromOntoTo) {
    struct Case {
        V3 from, to;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}},     // equal: identity
        {{1, 0, 0}, {0, 3, 0}},     // lengths differ
        {{0, -2, 0}, {1, 1, 1}},
        {{1, 1, 0}, {-1, -1, 0}},      // opposite, off the coordinate axes
        {{1, 1, 0}, {-1, -1, 1e-4f}},  // nearly opposite: still the half-turn fallback
        {{0.3f, -0.2f, 0.9f}, {-0.3f, 0.2f, -0.9f}},
    };
    for (const Case& c : cases) {
        Q q = Q::fromTo(c.from, c.to);
        expectNear(Q::rotate(q, ky::normalize(c.from)), ky::normalize(c.to), 1e-3f);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f);
    }
    expectNear(Q::fromTo({1, 2, 3}, {2, 4, 6}), Q{});
}

TEST(Quat, MatrixRoundTrips) {
    Q q{0, 0, std::sin(kPi / 4), std::cos(kPi / 4)};
    ky::Mat4 m = Q::toMat4(q);
    expectNear(m.transformPoint({1, 0, 0}), {0, 1, 0});
    EXPECT_EQ(m.m[3], 0.0f);
    EXPECT_EQ(m.m[15], 1.0f);
    expectNear(Q::fromMatrix(m), q);

    // Half turns have trace -1 and exercise the three non-trace branches;
    // the rest are general rotations. fromMatrix may flip the sign.
    Q cases[] = {
        {1, 0, 0, 0},
        {0, 1, 0, 0},
        {0, 0, 1, 0},
        Q::fromAxisAngle({1, 2, 3}, 2.5f),
        Q::fromAxisAngle({-3, 1, 0.5f}, 3.0f),
        Q::fromAxisAngle({0, 1, -1}, 0.3f),
    };
    for (const Q& c : cases) {
        Q back = Q::fromMatrix(Q::toMat3(c));
        float sign = (back.x * c.x + back.y * c.y + back.z * c.z + back.w * c.w) < 0 ? -1.0f : 1.0f;
        expectNear({back.x * sign, back.y * sign, back.z * sign, back.w * sign}, c);
    }
    // The translation lands in elements 12 to 14.
    ky::Mat4 t = Q::toMat4(Q{}, {5, 6, 7});
    EXPECT_EQ(t.m[12], 5.0f);
    EXPECT_EQ(t.m[13], 6.0f);
    EXPECT_EQ(t.m[14], 7.0f);
}

TEST(Quat, ProductAppliesRightOperandFirst) {
    Q aboutZ = Q::fromAxisAngle({0, 0, 1}, kPi / 2);
    Q aboutX = Q::fromAxisAngle({1, 0, 0}, kPi / 2);
    // x-turn takes +y to +z; the z-turn then leaves +z alone.
    expectNear(Q::rotate(aboutZ * aboutX, {0, 1, 0}), {0, 0, 1});
    // The product's matrix is the matrix product.
    expectNear(Q::toMat4(aboutZ * aboutX), Q::toMat4(aboutZ) * Q::toMat4(aboutX));
    expectNear(aboutZ * aboutZ.conjugate(), Q{});
}

TEST(Mat4, RotationAgreesWithQuaternion) {
    V3 axis{1, -2, 0.5f};
    expectNear(ky::Mat4::rotation(axis, 1.2f), Q::toMat4(Q::fromAxisAngle(axis, 1.2f)));
    ky::Mat3d r = ky::Mat3d::rotation({0, 0, 2}, 3.14159265358979323846 / 2);
    ky::Vec3<double> y = r * ky::Vec3<double>{1, 0, 0};
    EXPECT_NEAR(y.x, 0.0, 1e-15);
    EXPECT_NEAR(y.y, 1.0, 1e-15);
}

TEST(Mat4, Inverses) {
    ky::Mat4 general;
    const float e[16] = {2, 1, 0, 0.5f, -1, 3, 1, 0, 0, 2, 4, 1, 3, -2, 1, 2};
    for (int i = 0; i < 16; ++i)
        general.m[i] = e[i];
    expectNear(ky::Mat4::inverse(general) * general, ky::Mat4{});
    expectNear(general * ky::Mat4::inverse(general), ky::Mat4{});

    EXPECT_EQ(ky::Mat4::affineInverse(ky::Mat4::fromTranslation({1, 2, 3})),
              ky::Mat4::fromTranslation({-1, -2, -3}));

    // Rotation, non-uniform scale and translation.
    ky::Mat3 rs = ky::Mat3::rotation({1, 1, 0}, 0.7f) * ky::Mat3{{2, 0, 0, 0, 3, 0, 0, 0, 0.5f}};
    ky::Mat4 affine = ky::Mat4::fromMat3(rs, {4, -5, 6});
    expectNear(ky::Mat4::affineInverse(affine) * affine, ky::Mat4{});
    expectNear(ky::Mat4::affineInverse(affine), ky::Mat4::inverse(affine));

    // A singular matrix is not caught: the result is not finite.
    ky::Mat4 zero;
    zero.m[0] = zero.m[5] = zero.m[10] = zero.m[15] = 0;
    EXPECT_FALSE(std::isfinite(ky::Mat4::inverse(zero).m[0]));
}

TEST(Mat4, ProductAndColumnMajorLayout) {
    ky::Mat4 t = ky::Mat4::fromTranslation({1, 2, 3});
    ky::Mat4 r = ky::Mat4::rotation({0, 0, 1}, kPi / 2);
    // Translate after rotating: (1, 0, 0) -> (0, 1, 0) -> (1, 3, 3).
    expectNear((t * r).transformPoint({1, 0, 0}), {1, 3, 3});
    expectNear((r * t).transformPoint({1, 0, 0}), {-2, 2, 3});
    EXPECT_EQ(t(0, 3), 1.0f);
    EXPECT_EQ(&t(1, 3), &t.m[13]);
    ky::Vec4<float> v = t * ky::Vec4<float>{1, 1, 1, 0};
    EXPECT_EQ(v, (ky::Vec4<float>{1, 1, 1, 0}));
}

TEST(Mat4, OrthographicMapsTheBoxToClipSpace) {
    struct Case {
        int convention;
        float nearZ, farZ, depthAtNear, depthAtFar;
    } cases[] = {
        {0, -1, 1, 0, 1},
        {1, -1, 1, -1, 1},
        {0, 0, -1, 0, 1},  // the one pass that looks the other way
        {1, 2, 10, -1, 1},
    };
    for (const Case& c : cases) {
        ky::Mat4 p = ky::Mat4::orthographic(c.convention, 0, 640, 0, 480, c.nearZ, c.farZ);
        expectNear(p.transformPoint({0, 0, -c.nearZ}), {-1, -1, c.depthAtNear});
        expectNear(p.transformPoint({640, 480, -c.farZ}), {1, 1, c.depthAtFar});
        expectNear(p.transformPoint({320, 120, -c.nearZ}), {0, -0.5f, c.depthAtNear});
        // Orthographic: w stays 1 and the last row is (0, 0, 0, 1).
        EXPECT_EQ(p.m[3], 0.0f);
        EXPECT_EQ(p.m[7], 0.0f);
        EXPECT_EQ(p.m[11], 0.0f);
        EXPECT_EQ(p.m[15], 1.0f);
    }
}

TEST(Mat4DeathTest, OrthographicRejectsUnknownConvention) {
    EXPECT_DEATH(ky::Mat4::orthographic(2, 0, 1, 0, 1, -1, 1), "invalid clip space convention");
    EXPECT_DEATH(ky::Mat4::orthographic(-1, 0, 1, 0, 1, -1, 1), "invalid clip space convention");
}

TEST(AABB, ExtendFromEmpty) {
    ky::AABB box = ky::AABB::empty();
    EXPECT_TRUE(box.isEmpty());
    box.extend({1, -2, 3});
    box.extend({-1, 4, 0});
    EXPECT_EQ(box, (ky::AABB{{-1, -2, 0}, {1, 4, 3}}));
    EXPECT_TRUE(box.contains({1, 4, 3}));
    EXPECT_FALSE(box.contains({1.5f, 0, 1}));
    EXPECT_EQ(box.center(), (V3{0, 1, 1.5f}));
}

}  // namespace

TEST(Mat4, LookAtPutsTheTargetAheadAndUpUp) {
    struct Case {
        const char* name;
        V3 eye, target, up, upSeen;  // upSeen: the world direction that comes out as the view's +y
    };
    const Case cases[] = {
        {"from +z", {0, 0, 10}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}},
        {"from the side, off the origin", {3, 4, 5}, {3, -6, 5}, {0, 0, 1}, {0, 0, 1}},
        {"along up: +y instead", {0, 0, 7}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        const ky::Mat4 v = ky::Mat4::lookAt(c.eye, c.target, c.up);
        const V3 eye = v.transformPoint(c.eye);
        EXPECT_NEAR(ky::length(eye), 0, 1e-5f) << c.name << ": the eye at the origin";
        const V3 ahead = v.transformPoint(c.target);
        EXPECT_NEAR(ahead.x, 0, 1e-5f) << c.name;
        EXPECT_NEAR(ahead.y, 0, 1e-5f) << c.name;
        EXPECT_NEAR(ahead.z, -ky::length(c.target - c.eye), 1e-4f) << c.name << ": along -z";
        const V3 up = v.transformDir(c.upSeen);
        EXPECT_GT(up.y, 0.99f) << c.name;
        expectNear(ky::Mat4::affineInverse(ky::Mat4::affineInverse(v)), v);
    }
}
