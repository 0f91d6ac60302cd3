// The navigation world's queries on a laid strip of ground with a gap: an
// island B (x from -20 to -15) cut off from the main strip A (x from -2 to
// 19), both two voxels wide, on ground that continues under the gap.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "PatchWorld.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"
#include "physics/collision/CollisionMesh.h"
#include "vorl/tests/LogCapture.h"

namespace {

using V3 = ky::Vec3<float>;
using nav_test::kGroundZ;
using nav_test::PatchWorld;

constexpr uint32_t kLand = 0, kWaterHover = 5, kAir = 8, kOrbital = 9;

struct Gap : testing::Test {
    Gap()
    {
        patch.ground(-20, 0, -14, 2);  // B
        patch.ground(-2, 0, 20, 2);    // A
        patch.build();
    }
    nav::NavWorld& world() { return patch.world(); }
    nav::Voxel* voxel(int x, int y) { return &patch.at(x, y); }
    PatchWorld patch;
};

TEST_F(Gap, SnapToGround)
{
    vorl::test::LogCapture log;
    V3 zero{0, 0, 0.0005f};
    EXPECT_FALSE(nav::snapPosToGround(world(), zero, kLand, 4));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("NavWorld::snapPosToGround() recieved zero pos!"), std::string::npos);
    EXPECT_NE(log.lines[0].find("ERROR"), std::string::npos);

    // Above the ground: the first cast. Below it: the first cast starts
    // under the plane and misses, the second comes down from the outer
    // radius.
    for (float z : {kGroundZ + 3, kGroundZ - 6}) {
        V3 p{10, 6, z};
        V3 normal{};
        ASSERT_TRUE(nav::snapPosToGround(world(), p, kLand, 4, &normal)) << z;
        EXPECT_NEAR(p.z, kGroundZ, 1e-3) << z;
        EXPECT_NEAR(p.x, 10 * kGroundZ / z, 1e-3) << z;
        EXPECT_EQ(normal, (V3{0, 0, 1})) << z;
    }
    // No mesh of water-hover's layer: nothing moves.
    V3 p{10, 6, kGroundZ + 3};
    EXPECT_FALSE(nav::snapPosToGround(world(), p, kWaterHover, 4));
    EXPECT_EQ(p, (V3{10, 6, kGroundZ + 3}));
}

TEST_F(Gap, RaycastsCountOnlyOpenVoxels)
{
    V3 hit{};
    const CollisionTriangle* triangle = nullptr;
    V3 above = PatchWorld::onGround(5, 1) + V3{0, 0, 5};
    V3 below = PatchWorld::onGround(5, 1) - V3{0, 0, 5};
    EXPECT_TRUE(nav::raycastPathable(world(), hit, triangle, above, below, kLand, false));
    EXPECT_NEAR(hit.z, kGroundZ, 1e-3);
    EXPECT_TRUE(triangle);
    for (uint32_t m : {kAir, kOrbital})
        EXPECT_FALSE(nav::raycastPathable(world(), hit, triangle, above, below, m, false)) << m;
    // Over the gap the ground is hit but has no voxel.
    V3 gap = PatchWorld::onGround(-8, 1);
    EXPECT_FALSE(nav::raycastPathableThrough(world(), hit, gap, {0, 0, 1}, kLand));
    EXPECT_TRUE(nav::raycastPathableThrough(world(), hit, PatchWorld::onGround(5, 1), {0, 0, 1}, kLand));
    EXPECT_FALSE(nav::raycastPathableThrough(world(), hit, PatchWorld::onGround(5, 1), {0, 0, 1}, kOrbital));
}

TEST_F(Gap, FixupTowardSourceRadii)
{
    nav::Voxel* source = voxel(19, 0);
    struct Case {
        const char* what;
        float goalX, radius;
        bool bounded;
        bool found;
        float landedX;  // the goal's new x when found
    };
    // From x = -72.5 the walk's twelfth step of a 65 radius ends at -7.5, in
    // A's first voxel [-8, -4); the eleventh, at -10.27, is over the gap.
    // From -73.5 the twelfth step ends at -8.5, still over the gap, and a
    // thirteenth (at -5.6) is never taken.
    const Case cases[] = {
        {"bounded 65: found at the twelfth step", -72.5f, 65, true, true, -7.5f},
        {"bounded 65: the step is held at the radius", -73.5f, 65, true, false, 0},
        {"bounded 64: the sphere about the goal reaches no connected voxel", -72.5f, 64, true, false, 0},
        {"unbounded: walks in double steps up to the source", -72.5f, 65, false, true, -72.5f + 6 * 2 * 5.656854f},
        {"negative radius: unbounded", -73.5f, -1, true, true, -73.5f + 6 * 2 * 5.656854f},
    };
    for (const Case& c : cases) {
        V3 goal{c.goalX, 2, kGroundZ};
        nav::Voxel* v = nav::goalFixupTowardSource(world(), source, kLand, goal, c.radius, c.bounded);
        if (!c.found) {
            EXPECT_FALSE(v) << c.what;
            continue;
        }
        ASSERT_TRUE(v) << c.what;
        EXPECT_TRUE(patch.graph().areVoxelsConnected(*v, *source, kLand)) << c.what;
        EXPECT_NEAR(goal.x, c.landedX, 1e-3) << c.what;
        EXPECT_NEAR(goal.z, kGroundZ, 1e-3) << c.what;
        EXPECT_EQ(v, world().findVoxel(goal)) << c.what;
    }

    // A goal that is open and connected already stays where it is.
    V3 goal = PatchWorld::onGround(3, 1);
    EXPECT_EQ(nav::goalFixupTowardSource(world(), source, kLand, goal, 10, true), voxel(3, 1));
    EXPECT_EQ(goal, PatchWorld::onGround(3, 1));
    // A source that nothing can stand on, and no source at all.
    EXPECT_FALSE(nav::goalFixupTowardSource(world(), source, kAir, goal, 10, true));
    EXPECT_FALSE(nav::goalFixupTowardSource(world(), nullptr, kLand, goal, 10, true));
}

TEST_F(Gap, NearestVoxels)
{
    V3 west{-100, 2, kGroundZ}, east{100, 2, kGroundZ};
    EXPECT_EQ(nav::findNearestVoxel(world(), west, east, kLand), voxel(-20, 0));
    EXPECT_EQ(nav::findNearestVoxel(world(), east, west, kLand), voxel(19, 0));
    EXPECT_EQ(nav::findNearestVoxel(world(), east, west, kAir), voxel(19, 0));
    EXPECT_EQ(nav::findNearestVoxelAnyLayer(world(), west, east), voxel(-20, 0));
    EXPECT_FALSE(nav::findNearestVoxel(world(), west, east, kWaterHover));

    V3 point{};
    EXPECT_EQ(nav::findIslandVoxelOnSegment(world(), point, {-50, 2, kGroundZ}, east, kLand), voxel(-2, 0));
    EXPECT_NEAR(point.x, -6, 1e-3);
    EXPECT_NEAR(point.z, kGroundZ, 1e-3);

    // Above the gap, 18 from B's nearest voxel centre and 34 from A's.
    V3 p{-40, 2, kGroundZ + 8};
    V3 normal{};
    EXPECT_EQ(nav::findNearestPathableVoxel(world(), p, kLand, &normal, 20), voxel(-15, 0));
    EXPECT_NEAR(p.x, -58, 1e-3);
    EXPECT_EQ(normal, (V3{0, 0, 1}));
    p = {-40, 2, kGroundZ + 8};
    EXPECT_FALSE(nav::findNearestPathableVoxel(world(), p, kLand, nullptr, 10));
    p = {-40, 2, kGroundZ + 8};
    EXPECT_FALSE(nav::findNearestPathableVoxel(world(), p, kLand, nullptr, 0));
    // On a voxel: that voxel.
    p = PatchWorld::onGround(4, 1) + V3{0, 0, 1};
    EXPECT_EQ(nav::findNearestPathableVoxel(world(), p, kLand, nullptr, 0), voxel(4, 1));

    // Around a point: its own voxel, else the nearest in growing boxes.
    EXPECT_EQ(nav::findPathableVoxelAround(world(), PatchWorld::onGround(7, 1), kLand), voxel(7, 1));
    EXPECT_EQ(nav::findPathableVoxelAround(world(), {150, 2, kGroundZ}, kLand), voxel(19, 0));
    EXPECT_FALSE(nav::findPathableVoxelAround(world(), {300, 2, kGroundZ}, kLand));

    // Over the gap, 12 from A's nearest voxel centre: one voxel of search
    // radius at least, and connectivity is not asked.
    V3 q = PatchWorld::onGround(-5, 1);
    EXPECT_FALSE(nav::findPathableNearVoxel(world(), nullptr, q, kLand, 30));
    EXPECT_EQ(nav::findPathableNearVoxel(world(), voxel(0, 0), q, kLand, 0), nullptr);
    q = PatchWorld::onGround(-5, 1);
    EXPECT_EQ(nav::findPathableNearVoxel(world(), voxel(0, 0), q, kLand, 30), voxel(-2, 1));
}

TEST_F(Gap, Reachability)
{
    V3 a1 = PatchWorld::onGround(0, 0), a2 = PatchWorld::onGround(19, 1), b = PatchWorld::onGround(-17, 1);
    V3 nowhere{0, 0, 500};
    EXPECT_TRUE(nav::arePositionsConnected(world(), a1, a2, kLand));
    EXPECT_TRUE(nav::arePositionsConnected(world(), a2, a1, kLand));
    EXPECT_FALSE(nav::arePositionsConnected(world(), a1, b, kLand));
    EXPECT_TRUE(nav::arePositionsConnected(world(), nowhere, b, kOrbital));
    EXPECT_TRUE(nav::isVoxelConnectedToPosition(world(), voxel(0, 0), a2 + V3{0, 0, 3}, kLand));
    EXPECT_FALSE(nav::isVoxelConnectedToPosition(world(), voxel(0, 0), b, kLand));
    EXPECT_FALSE(nav::isVoxelConnectedToPosition(world(), nullptr, a2, kLand));
    EXPECT_TRUE(nav::isVoxelConnectedToPosition(world(), voxel(0, 0), nowhere, kAir));

    V3 p = a2;
    EXPECT_TRUE(nav::canPathFromVoxel(world(), voxel(0, 0), p, kLand, 0));
    p = b;
    EXPECT_FALSE(nav::canPathFromVoxel(world(), voxel(0, 0), p, kLand, 0));
    p = nowhere;
    EXPECT_TRUE(nav::canPathFromVoxel(world(), nullptr, p, kOrbital, 0));
    EXPECT_FALSE(nav::canPathFromVoxel(world(), nullptr, p, kLand, 0));

    p = a2;
    EXPECT_TRUE(nav::canPathToDestinationWithFixup(world(), a1, p, kLand, 0));
    p = b;
    EXPECT_FALSE(nav::canPathToDestinationWithFixup(world(), a1, p, kLand, 0));
    // No voxel is pathable for orbital movers: false between positions.
    p = a2;
    EXPECT_FALSE(nav::canPathToDestinationWithFixup(world(), a1, p, kOrbital, 0));
}

}  // namespace
