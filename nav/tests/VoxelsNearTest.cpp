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

TEST(VoxelsNearTest, AMarkedVisitReachesTheMarkedVoxelsOfAVisitInItsOrder) {
    NavWorld& world = *planet().world;
    std::vector<uint8_t> marks(world.voxels.size(), 0);
    // Bit 1 on one voxel in every hundred, bit 4 on one in every seven (so
    // some voxels carry both); bit 2 on none.
    for (size_t i = 0; i < marks.size(); i += 100)
        marks[i] |= 1;
    for (size_t i = 3; i < marks.size(); i += 7)
        marks[i] |= 4;
    struct Case {
        float radius;
        uint8_t want;
    };
    const Case cases[] = {{10.0f, 1}, {10.0f, 2}, {10.0f, 5}, {6.0f, 4}, {2.0f, 4}, {0.0f, 5}};
    std::vector<uint32_t> scratch, all, marked;
    for (const Case& c : cases) {
        const nav::VoxelsNear near(c.radius);
        size_t reached = 0;
        for (uint32_t i = 0; i < world.voxels.size(); ++i) {
            all.clear();
            marked.clear();
            near.visit(world, i, scratch, [&](Voxel& v) {
                if (marks[world.voxelIndex(&v)] & c.want)
                    all.push_back(world.voxelIndex(&v));
            });
            near.visitMarked(world, i, scratch, marks.data(), c.want,
                             [&](Voxel& v) { marked.push_back(world.voxelIndex(&v)); });
            ASSERT_EQ(marked, all) << "radius " << c.radius << ", want " << int(c.want) << ", voxel "
                                   << world.voxels[i].pos;
            reached += marked.size();
        }
        if (c.want == 2)
            EXPECT_EQ(reached, 0u);
        else
            EXPECT_GT(reached, 0u) << c.radius;
    }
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
