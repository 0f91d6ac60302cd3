// The oriented-box shape of the voxel walks: its cheap bounds test in front
// of the separating-axis test never changes a verdict, for voxel boxes far
// from, beside (within the separating-axis margin) and inside turned boxes
// at planet distances from the origin.
#include <gtest/gtest.h>

#include <cmath>

#include "ky/Quat.h"
#include "ky/Random.h"
#include "nav/VoxelOctree.h"

namespace {

using V3 = ky::Vec3<float>;

TEST(ObbShapeTest, BoundsTestNeverChangesTheSeparatingAxisVerdict)
{
    ky::Random random(5);
    auto in = [&](float a, float b) { return a + random.uniform() * (b - a); };
    int accepted = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        ky::OBB box;
        box.center = V3{in(-400, 400), in(-400, 400), in(-400, 400)};
        box.halfExtents = V3{in(0.1f, 12), in(0.1f, 12), in(0, 6)};
        const V3 axis = ky::normalize(V3{in(-1, 1), in(-1, 1), in(-1, 1)} + V3{0, 0, 0.01f});
        const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle(axis, in(0, 6.2831855f));
        for (int k = 0; k < 3; ++k)
            box.axes[k] = ky::Quat<float>::rotate(q, box.axes[k]);
        const nav::ObbShape shape{box};
        // A voxel box about a point near the box's surface: along one of its
        // axes, just inside, on or just outside a face.
        const int k = int(random.next() % 3);
        const float h = k == 0 ? box.halfExtents.x : k == 1 ? box.halfExtents.y : box.halfExtents.z;
        const float reach = h + 2 * std::sqrt(3.0f) * in(0.9f, 1.1f);
        const V3 c = box.center + box.axes[k] * (reach * (random.next() % 2 ? 1.0f : -1.0f));
        const ky::AABB voxel{c - V3{2, 2, 2}, c + V3{2, 2, 2}};
        const bool full = voxel.overlapsObb(box);
        ASSERT_EQ(shape.test(voxel), full) << i;
        (full ? accepted : refused) += 1;
        // Far away: refused by both.
        const ky::AABB far{box.center + V3{40, 40, 40}, box.center + V3{44, 44, 44}};
        ASSERT_FALSE(shape.test(far)) << i;
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

// The separating-axis test accepts a box a little beyond a face (its margin
// of 0.001 on every axis term; here 0.001 x the voxel box's half extents
// decides); so does the shape, whose bounds test would refuse such a box if
// it took the bounds as they are.
TEST(ObbShapeTest, BoxesWithinTheMarginBeyondAFaceAreAccepted)
{
    ky::OBB box;
    box.center = V3{300, -120, 210};
    box.halfExtents = V3{6, 4, 10};
    const float margin = 0.001f * (2 + 2 + 2);
    const nav::ObbShape shape{box};
    const struct {
        float gap;  // from the box's +x face to the voxel box
        bool meets;
    } cases[] = {{-1, true}, {0, true}, {0.5f * margin, true}, {3 * margin, false}, {1, false}};
    for (const auto& c : cases) {
        const float x = box.center.x + 6 + c.gap;
        const ky::AABB voxel{V3{x, -122, 208}, V3{x + 4, -118, 212}};
        EXPECT_EQ(voxel.overlapsObb(box), c.meets) << c.gap;
        EXPECT_EQ(shape.test(voxel), c.meets) << c.gap;
    }
}

}  // namespace
