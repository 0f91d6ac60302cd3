/*
 * Checks the points of the Fibonacci sphere against their height and angle formulas, and the
 * navigation constants against values worked out from a voxel size of 4.
 */
#include "ky/FibonacciSphere.h"
#include "ky/NavConstants.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FibonacciSphere, EvenHeightsOnTheUnitSphere) {
    const int n = 64;
    const float step = 2.0f / n;
    // Heights sit in the middle of equal slices: for 64 points the first is at -1 + 1/64 =
    // -0.984375, not at the pole.
    EXPECT_FLOAT_EQ(ky::fibonacciSpherePoint(0, step).y, -1 + 1.0f / n);
    for (int i = 0; i < n; ++i) {
        ky::Vec3<float> p = ky::fibonacciSpherePoint(i, step);
        EXPECT_NEAR(ky::length(p), 1.0f, 1e-6f) << i;
        EXPECT_NEAR(p.y, -1 + (i + 0.5f) * step, 1e-5f) << i;
    }
    // Point 1 is turned by the golden angle (stored as the float 2.39996337890625).
    ky::Vec3<float> p1 = ky::fibonacciSpherePoint(1, step);
    // Direct comparison works for point 1 because its angle is below pi, where atan2 does not
    // wrap.
    EXPECT_NEAR(std::atan2(p1.z, p1.x), 2.39996337890625, 1e-5);
}

TEST(NavConstants, DerivedFromTheInitialVoxelSize) {
    EXPECT_EQ(ky::navVoxelSizeInv, 0.25f);
    EXPECT_EQ(ky::navVoxelHalfSize, 2.0f);
    EXPECT_EQ(ky::navVoxelDiagonal, std::sqrt(2 * 4.0f * 4.0f));
    EXPECT_EQ(ky::navTwentyVoxels, 80.0f);
    EXPECT_EQ(ky::navTwentyVoxelsInv, 0.0125f);
}

TEST(NavConstants, NeighbourDirectionsAreNormalisedOffsets) {
    auto sign = [](float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; };
    for (int i = 0; i < 26; ++i) {
        const ky::Vec3<float>& d = ky::navNeighbourDirections[i];
        ky::Vec3<float> offset{sign(d.x), sign(d.y), sign(d.z)};
        EXPECT_EQ(ky::normalize(offset), d) << i;
        int nonZero = (offset.x != 0) + (offset.y != 0) + (offset.z != 0);
        // The order is part of the contract: 6 face neighbours, then 12 across edges, then 8
        // across corners. With no repeats, these are all 26.
        EXPECT_EQ(nonZero, i < 6 ? 1 : i < 18 ? 2 : 3) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(ky::navNeighbourDirections[j], d) << i << " repeats " << j;
    }
}

}  // namespace
