#include "ky/AABB.h"
#include "ky/Mat4.h"
#include "ky/Vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using V3 = ky::Vec3<float>;

ky::Mat4 scaled(const V3& s, const V3& t) {
    ky::Mat4 m;
    m.m[0] = s.x;
    m.m[5] = s.y;
    m.m[10] = s.z;
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

struct TransformCase {
    const char* what;
    ky::AABB box;
    ky::Mat4 m;
    ky::AABB expect;
};

// Boxes placed on a planet go through rotations, translations and mirrors
// (negative scale); the result must enclose every corner, not just the two
// stored ones.
TEST(AABBTransformed, EnclosesTheEightTransformedCorners) {
    const float r2 = std::sqrt(2.0f);
    const TransformCase cases[] = {
        {"identity", {{-1, -2, -3}, {4, 5, 6}}, ky::Mat4{}, {{-1, -2, -3}, {4, 5, 6}}},
        {"translation", {{-1, -2, -3}, {4, 5, 6}}, ky::Mat4::fromTranslation({10, 20, 30}), {{9, 18, 27}, {14, 25, 36}}},
        {"45 degrees about z", {{-1, -1, 0}, {1, 1, 0}}, ky::Mat4::rotation({0, 0, 1}, 0.78539816f),
         {{-r2, -r2, 0}, {r2, r2, 0}}},
        {"mirror in z and shift", {{0, 0, 1}, {2, 3, 5}}, scaled({1, 1, -1}, {0, 0, 100}), {{0, 0, 95}, {2, 3, 99}}},
        {"scale", {{-1, -1, -1}, {1, 1, 1}}, scaled({2, 3, 4}, {}), {{-2, -3, -4}, {2, 3, 4}}},
    };
    for (const TransformCase& c : cases) {
        const ky::AABB before = c.box;
        const ky::AABB out = c.box.transformed(c.m);
        EXPECT_EQ(c.box, before) << c.what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(out.min[i], c.expect.min[i], 1e-5f) << c.what << " axis " << i;
            EXPECT_NEAR(out.max[i], c.expect.max[i], 1e-5f) << c.what << " axis " << i;
        }
    }
}

// The empty box's corners are infinite; the transform mixes them into NaN
// (inf * 0, inf - inf), which must leave the reset values in place rather
// than poison the box. Here every z is NaN, so the result meets no box.
TEST(AABBTransformed, NaNCornersOfTheEmptyBoxLeaveTheResetValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const ky::AABB rotated = ky::AABB::empty().transformed(ky::Mat4::rotation({0, 0, 1}, 0.5f));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(std::isnan(rotated.min[i])) << i;
        EXPECT_FALSE(std::isnan(rotated.max[i])) << i;
    }
    EXPECT_EQ(rotated.min.z, inf);
    EXPECT_EQ(rotated.max.z, -inf);
    EXPECT_FALSE(rotated.overlaps(ky::AABB{{-1, -1, -1}, {1, 1, 1}}));
}

}  // namespace
