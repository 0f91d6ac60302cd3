// The placement geometry the ghost and the build-location fix-up share.
#include <gtest/gtest.h>

#include <cmath>

#include "client/view/PlacementGeometry.h"
#include "ky/Quat.h"

namespace {

using client::placement::boxAt;
using client::placement::orientationOf;

// The box's axes are its orientation's, whatever the orientation's length
// (pages send orientations of any length; the ghost's are unit ones and
// come out within rounding of the rotation itself), and the box gives its
// orientation back up to sign.
TEST(PlacementGeometry, ABoxTakesItsOrientationsRotationAtAnyLength)
{
    const ky::Quat<float> turns[] = {
        {0, 0, 0, 1},
        ky::Quat<float>::fromAxisAngle(ky::normalize(ky::Vec3<float>{1, 2, 3}), 0.7f),
        ky::Quat<float>::fromAxisAngle({0, 0, 1}, 3.0f),
        ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(ky::Vec3<float>{-4, 1, 9})),
    };
    const ky::Vec3<float> unit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const ky::Quat<float>& q : turns)
        for (float scale : {1.0f, 2.5f, 0.3f}) {
            const ky::Quat<float> given{q.x * scale, q.y * scale, q.z * scale, q.w * scale};
            const ky::OBB box = boxAt({1, 2, 3}, {4, 5, 6}, given);
            EXPECT_EQ(box.center, (ky::Vec3<float>{1, 2, 3}));
            EXPECT_EQ(box.halfExtents, (ky::Vec3<float>{4, 5, 6}));
            for (int i = 0; i < 3; ++i) {
                const ky::Vec3<float> want = ky::Quat<float>::rotate(q, unit[i]);
                EXPECT_LT(ky::length(box.axes[i] - want), 1e-6f) << "axis " << i << " at scale " << scale;
            }
            const ky::Quat<float> back = orientationOf(box);
            const float d = std::fabs(back.x * q.x + back.y * q.y + back.z * q.z + back.w * q.w);
            EXPECT_NEAR(d, 1.0f, 1e-5f) << "scale " << scale;
        }
}

}  // namespace
