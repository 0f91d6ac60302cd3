// Finding the voxels near a voxel from the grid: the same voxels, in the
// same order, as the world's octree walk with a sphere.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "SpherePlanet.h"
#include "nav/NavWorld.h"
#include "nav/path/VoxelsNear.h"

namespace {

using nav::NavWorld;
using nav::Voxel;
using nav_fixture::SpherePlanet;

// The sphere's voxels lie in shells several voxels thick, with edges and
// steps on every side.
SpherePlanet& planet() {
    static SpherePlanet p;
    return p;
}

TEST(VoxelsNearTest, EveryVoxelFindsWhatTheSphereWalkFindsInItsOrder) {
    NavWorld& world = *planet().world;
    ASSERT_GT(world.voxels.size(), 1000u);
    // Radii on and beside the voxel grid's steps (voxels of 4): the closed
    // box test's ties at 2, 6 and 10, offsets two and three voxels out, and
    // the largest the grid takes.
    const float radii[] = {0.0f, 1.0f, 2.0f, 2.01f, 4.0f, 5.99f, 6.0f, 6.01f, 8.5f, 10.0f, 12.0f};
    std::vector<uint32_t> scratch, byGrid, byWalk;
    for (float r : radii) {
        const nav::VoxelsNear near(r);
        ASSERT_TRUE(near.usable(world)) << r;
        size_t reached = 0;
        for (uint32_t i = 0; i < world.voxels.size(); ++i) {
            byGrid.clear();
            byWalk.clear();
            near.visit(world, i, scratch, [&](Voxel& v) { byGrid.push_back(world.voxelIndex(&v)); });
            world.visitVoxels(nav::SphereShape{nav::voxelCentre(world.voxels[i].pos), r},
                              [&](Voxel& v) { byWalk.push_back(world.voxelIndex(&v)); });
            ASSERT_EQ(byGrid, byWalk) << "radius " << r << ", voxel " << world.voxels[i].pos;
            reached += byGrid.size();
        }
        // Neighbours' boxes lie 2 from a centre: below that a voxel reaches
        // itself alone.
        if (r < 2.0f)
            EXPECT_EQ(reached, world.voxels.size()) << r;
        else
            EXPECT_GT(reached, world.voxels.size()) << r;
    }
}

TEST(VoxelsNearTest, TheQuickTestSeesEveryMarkAVisitCouldReach) {
    NavWorld& world = *planet().world;
    const nav::VoxelsNear near(10.0f);
    std::vector<uint8_t> marks(world.voxels.size(), 0);
    // One marked voxel in every hundred; another bit that nothing carries.
    for (size_t i = 0; i < marks.size(); i += 100)
        marks[i] = 1;
    std::vector<uint32_t> scratch;
    size_t near_ = 0;
    for (uint32_t i = 0; i < world.voxels.size(); ++i) {
        bool reaches = false;
        near.visit(world, i, scratch, [&](Voxel& v) { reaches = reaches || marks[world.voxelIndex(&v)]; });
        const bool quick = near.anyNear(world, i, marks.data(), 1);
        if (reaches) {
            ASSERT_TRUE(quick) << world.voxels[i].pos;
        }
        near_ += quick;
        EXPECT_FALSE(near.anyNear(world, i, marks.data(), 2));
    }
    EXPECT_LT(near_, world.voxels.size());
}

TEST(VoxelsNearTest, LargeOrNonsenseRadiiAndWorldsWithoutATreeAreLeftToTheWalk) {
    NavWorld& world = *planet().world;
    const float refused[] = {12.5f, 100.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    for (float r : refused)
        EXPECT_FALSE(nav::VoxelsNear(r).usable(world)) << r;
    nav::NavSpec spec;
    NavWorld empty(nullptr, nullptr, nullptr, &spec, nullptr, nullptr);
    EXPECT_FALSE(nav::VoxelsNear(6.0f).usable(empty));
}

}  // namespace
