#include "vorl/geometry/Frustum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using V3 = ky::Vec3<float>;

// The camera at the origin looking down -z, edges at 45° (slopes ±1), near
// 1 and far 10.
ky::Frustum cameraFrustum() {
    ky::Frustum f;
    f.tanLeft = -1;
    f.tanRight = 1;
    f.tanBottom = -1;
    f.tanTop = 1;
    f.nearDistance = 1;
    f.farDistance = 10;
    f.setCornersFromCamera();
    f.planes.clear();
    f.reservePlanes();
    f.computePlanes();
    return f;
}

bool inside(const ky::Frustum& f, V3 p) {
    for (const ky::Plane& pl : f.planes)
        if (ky::dot(pl.normal, p) + pl.d < 0)
            return false;
    return true;
}

TEST(Frustum, CameraCornersAndPlanes) {
    const ky::Frustum f = cameraFrustum();
    ASSERT_EQ(f.corners.size(), 8u);
    const V3 expected[8] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                            {-10, -10, -10}, {-10, 10, -10}, {10, 10, -10}, {10, -10, -10}};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f.corners[i], expected[i]) << i;
    ASSERT_EQ(f.planes.size(), 6u);
    EXPECT_EQ(f.planes[0].normal, (V3{0, 0, -1}));  // near
    EXPECT_EQ(f.planes[0].d, -1);
    EXPECT_EQ(f.planes[1].normal, (V3{0, 0, 1}));   // far
    EXPECT_EQ(f.planes[1].d, 10);
    // Every plane faces inward: the centre of the volume is inside all six,
    // points beyond each face are outside one.
    EXPECT_TRUE(inside(f, {0, 0, -5}));
    for (V3 p : {V3{0, 0, -0.5f}, V3{0, 0, -11}, V3{-6, 0, -5}, V3{6, 0, -5}, V3{0, 6, -5}, V3{0, -6, -5}})
        EXPECT_FALSE(inside(f, p)) << p.x << "," << p.y << "," << p.z;

    // computePlanes appends, and does nothing without eight corners.
    ky::Frustum g = f;
    g.computePlanes();
    EXPECT_EQ(g.planes.size(), 12u);
    ky::Frustum empty;
    empty.computePlanes();
    EXPECT_TRUE(empty.planes.empty());
}

TEST(Frustum, OrientationTurnsTheCamera) {
    ky::Frustum f;
    f.orientation = ky::Quat<float>::fromAxisAngle({0, 1, 0}, 1.5707964f);  // -z turns to -x
    f.position = {5, 0, 0};
    f.tanLeft = f.tanBottom = -1;
    f.tanRight = f.tanTop = 1;
    f.nearDistance = 1;
    f.farDistance = 2;
    f.setCornersFromCamera();
    // Near-left-bottom: 1 ahead (-x), left is +z after the turn, down -y.
    EXPECT_NEAR(f.corners[0].x, 4, 1e-6f);
    EXPECT_NEAR(f.corners[0].y, -1, 1e-6f);
    EXPECT_NEAR(f.corners[0].z, 1, 1e-6f);
}

TEST(Frustum, SphereAndBoxTests) {
    const ky::Frustum f = cameraFrustum();
    EXPECT_TRUE(f.intersectsSphere({{0, 0, 0}, 1}));     // touches the near plane
    EXPECT_FALSE(f.intersectsSphere({{0, 0, 0}, 0.5f}));
    EXPECT_TRUE(f.intersectsSphere({{0, 0, -5}, 0.1f}));
    EXPECT_FALSE(f.intersectsSphere({{0, 0, -20}, 5}));
    EXPECT_TRUE(f.intersectsSphere({{0, 0, -20}, 10}));

    EXPECT_TRUE(f.intersectsAabb({{-1, -1, -6}, {1, 1, -4}}));      // wholly inside: the centre test
    EXPECT_TRUE(f.intersectsAabb({{4, -1, -6}, {8, 1, -4}}));       // straddles the right plane
    EXPECT_FALSE(f.intersectsAabb({{-1, -1, -0.9f}, {1, 1, 5}}));   // wholly behind the near plane
    EXPECT_FALSE(f.intersectsAabb({{-1, -1, -30}, {1, 1, -11}}));   // beyond the far plane
    EXPECT_FALSE(f.intersectsAabb({{7, -1, -6}, {8, 1, -5}}));      // right of the volume

    // No planes: everything is accepted.
    ky::Frustum none;
    EXPECT_TRUE(none.intersectsSphere({{1e9f, 0, 0}, 0}));
    EXPECT_TRUE(none.intersectsAabb({{1e9f, 0, 0}, {1e9f, 1, 1}}));
}

TEST(Frustum, FromViewProjection) {
    ky::Frustum f;
    f.setFromViewProjection(ky::Mat4{});
    const V3 cube[8] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                        {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
    ASSERT_EQ(f.corners.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f.corners[i], cube[i]) << i;
    // x >= -1, x <= 1, y <= 1, y >= -1, z >= -1, z <= 1.
    const ky::Plane expected[6] = {{{1, 0, 0}, 1},  {{-1, 0, 0}, 1}, {{0, -1, 0}, 1},
                                   {{0, 1, 0}, 1},  {{0, 0, 1}, 1},  {{0, 0, -1}, 1}};
    ASSERT_EQ(f.planes.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f.planes[i], expected[i]) << i;

    // A scaled matrix: the clip cube maps back to a box twice as small, and
    // the planes are normalised.
    ky::Mat4 s;
    s(0, 0) = s(1, 1) = s(2, 2) = 2;
    f.setFromViewProjection(s);
    EXPECT_EQ(f.corners[6], (V3{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(f.planes[0], (ky::Plane{{1, 0, 0}, 0.5f}));
    EXPECT_TRUE(f.intersectsAabb({{0.4f, 0.4f, 0.4f}, {0.6f, 0.6f, 0.6f}}));
    EXPECT_FALSE(f.intersectsAabb({{0.6f, 0, 0}, {0.7f, 0.1f, 0.1f}}));

    // A degenerate matrix row gives non-finite left and right planes, which
    // reject nothing: x is then unbounded.
    ky::Mat4 flat;
    flat(0, 0) = 0;
    f.setFromViewProjection(flat);
    EXPECT_TRUE(std::isnan(f.planes[0].normal.x));
    EXPECT_TRUE(f.intersectsSphere({{100, 0, 0}, 0}));
    EXPECT_TRUE(f.intersectsAabb({{100, 0, 0}, {101, 0.5f, 0.5f}}));
    EXPECT_FALSE(f.intersectsSphere({{0, 5, 0}, 0}));
}

TEST(Frustum, TransformedMovesPositionCornersAndPlanes) {
    const ky::Frustum f = cameraFrustum();
    const ky::Frustum t = f.transformed(ky::Mat4::fromTranslation({0, 0, -100}));
    EXPECT_EQ(t.position, (V3{0, 0, -100}));
    EXPECT_EQ(t.orientation, f.orientation);
    EXPECT_EQ(t.nearDistance, 1);
    EXPECT_EQ(t.farDistance, 10);
    EXPECT_EQ(t.tanLeft, -1);
    ASSERT_EQ(t.corners.size(), 8u);
    EXPECT_EQ(t.corners[6], (V3{10, 10, -110}));
    ASSERT_EQ(t.planes.size(), 6u);
    EXPECT_TRUE(t.intersectsSphere({{0, 0, -105}, 0.1f}));
    EXPECT_FALSE(t.intersectsSphere({{0, 0, -5}, 0.1f}));

    // A copy is deep.
    ky::Frustum copy = f;
    copy.corners[0] = {99, 99, 99};
    EXPECT_EQ(f.corners[0], (V3{-1, -1, -1}));

    // A turn composes M's rotation onto the orientation.
    const ky::Frustum r = f.transformed(ky::Mat4::rotation({0, 1, 0}, 1.5707964f));
    const auto q = ky::Quat<float>::fromMatrix(ky::Mat4::rotation({0, 1, 0}, 1.5707964f));
    EXPECT_EQ(r.orientation, q * f.orientation);
    EXPECT_TRUE(r.intersectsSphere({{-5, 0, 0}, 0.1f}));
    EXPECT_FALSE(r.intersectsSphere({{0, 0, -5}, 0.1f}));
}

}  // namespace
