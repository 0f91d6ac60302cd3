// The landing tests on real ground: a laid patch with a standing structure
// (its roof in the collision geometry and its stamp in the voxels), and the
// code-made sphere half under water, whose land, seafloor and water surface
// each take their own movement types.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "NavTestSphere.h"
#include "PatchWorld.h"
#include "SpherePlanet.h"
#include "nav/CostStampSpec.h"
#include "nav/NavGeom.h"
#include "nav/NavLanding.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/StructureSpec.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/NavStructure.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "vorl/tests/LogCapture.h"

namespace {

using V3 = ky::Vec3<float>;
using nav_test::kGroundZ;

constexpr uint32_t kLandSmall = 0, kAmphibious = 1, kHover = 3, kHoverLarge = 4, kWaterHover = 5, kDeepwater = 6,
                   kUnderwater = 7, kAir = 8, kOrbital = 9;

// Ground voxels x, y in [0, 16) and a structure standing over (26, 26): its
// box [22, 30]² blocks voxel (6, 6) for land-small and makes (5, 6) its
// passable edge; its roof, 10 above the ground, is a Structure mesh.
struct NavLandingPatch : testing::Test {
    NavLandingPatch()
    {
        patch.ground(0, 0, 16, 16);
        patch.build();
        body.type = PT_Structure;
        body.allowPushing = false;
        stamp.shape = 1;
        stamp.cost = 4;
        stamp.type_data = {{uint8_t(kLandSmall), 1}};
        spec.cost_stamp = &stamp;
        roof = testplanet::roofTemplate(4, 10);
        DynamicObj* d = patch.physics.createDynamicObj(body, 1, {26, 26, kGroundZ}, {}, &owner, false, true);
        d->setExtents({8, 8, 6});
        structure = std::make_unique<nav::NavStructure>(patch.world().state->pathGraph.get(), d, V3{4, 4, 3}, 1,
                                                        roof.get(), &spec);
        nav::cleanDirtyVoxels(patch.world());
    }

    PhysicsSpec body;
    nav::CostStampSpec stamp;
    nav::StructureSpec spec;
    ky::Ref<CollisionMesh> roof;
    int owner = 0;
    nav_test::PatchWorld patch;
    std::unique_ptr<nav::NavStructure> structure;
};

TEST_F(NavLandingPatch, OnlyOpenVoxelsOfAGroundTypeTakeALanding)
{
    ASSERT_TRUE(patch.at(6, 6).isBlockedFor(kLandSmall));
    ASSERT_EQ(patch.at(5, 6).moveEntries[kLandSmall].flags, nav::VoxelMoveFlags::Edge);

    struct Case {
        const char* what;
        float x, y;
        uint32_t moveType;
        float lift;       // the landing target's height above the ground
        bool lands;       // findLandingPoint from the target
        bool raySees;     // rayTestForMoveType from high above, straight down
    };
    const Case cases[] = {
        {"open ground", 10, 42, kLandSmall, 0, true, true},
        {"target a little above the ground", 10, 42, kLandSmall, 4, true, true},
        {"target beyond the 5 of the segment", 10, 42, kLandSmall, 6, false, true},
        {"hover over land", 10, 42, kHover, 0, true, true},
        {"under the structure: blocked for land-small", 26, 26, kLandSmall, 0, false, false},
        {"the structure's edge is still passable", 22.5f, 26, kLandSmall, 0, true, true},
        {"the stamp spares other movement types", 26, 26, kHoverLarge, 0, true, true},
        {"ground without voxels", 100, 42, kLandSmall, 0, false, false},
        {"no mesh of water-hover's layer", 10, 42, kWaterHover, 0, false, false},
        {"air never lands", 10, 42, kAir, 0, false, false},
        {"orbital never lands", 10, 42, kOrbital, 0, false, false},
    };
    for (const Case& c : cases) {
        std::optional<V3> landing = nav::findLandingPoint(patch.world(), {c.x, c.y, kGroundZ + c.lift}, {0, 0, 1},
                                                          c.moveType);
        ASSERT_EQ(landing.has_value(), c.lands) << c.what;
        if (landing) {
            // On the ground, under the roof where there is one.
            EXPECT_NEAR(landing->x, c.x, 1e-3) << c.what;
            EXPECT_NEAR(landing->z, kGroundZ, 1e-3) << c.what;
        }
        const V3 untouched{-1, -1, -1};
        V3 hit = untouched;
        ASSERT_EQ(nav::rayTestForMoveType(patch.world(), hit, {c.x, c.y, kGroundZ + 300}, {0, 0, -1}, c.moveType),
                  c.raySees)
            << c.what;
        if (c.raySees)
            EXPECT_EQ(hit, (V3{c.x, c.y, kGroundZ})) << c.what;
        else
            EXPECT_EQ(hit, untouched) << c.what;
    }
}

TEST_F(NavLandingPatch, AMoveTypeWithoutLayersWarnsAndFails)
{
    vorl::test::LogCapture log;
    V3 hit{};
    EXPECT_FALSE(nav::rayTestForMoveType(patch.world(), hit, {10, 42, kGroundZ + 300}, {0, 0, -1}, 10));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("CollisionGeometry::rayHitTest called with empty flags"), std::string::npos);
    EXPECT_NE(log.lines[0].find("WARN"), std::string::npos);
    EXPECT_FALSE(nav::findLandingPoint(patch.world(), {10, 42, kGroundZ}, {0, 0, 1}, 10));
}

TEST(NavLandingTest, AWorldWithoutCollisionGeometryFindsNothing)
{
    nav_fixture::LaidWorld laid;
    laid.addBox(0, 0, 250, 4, 4, 251, nav::VoxelFlags::Land);
    laid.build();
    V3 hit{};
    EXPECT_FALSE(nav::rayTestForMoveType(*laid.world, hit, {8, 8, 1100}, {0, 0, -1}, kLandSmall));
    EXPECT_FALSE(nav::findLandingPoint(*laid.world, {8, 8, 1002}, {0, 0, 1}, kLandSmall));
}

// A sphere of ground radius 100 tilted by 14 (114 on +x, 86 on -x) under a
// water shell of radius 100: its +x side is dry land, its -x side deep sea.
using WaterPlanet = nav_fixture::SpherePlanet;

TEST(NavLandingTest, EachMoveTypeLandsOnItsOwnSurface)
{
    WaterPlanet p;
    const V3 land = V3{1, 0.1f, 0.05f}.normalized(), sea = V3{-1, 0.1f, 0.05f}.normalized();
    const float none = 0;
    struct Case {
        const char* what;
        V3 direction;
        uint32_t moveType;
        float radius;  // of the landing point from the centre; 0 none
    };
    const Case cases[] = {
        {"land-small on land", land, kLandSmall, 114},
        {"amphibious on land", land, kAmphibious, 114},
        {"hover on land", land, kHover, 114},
        {"water-hover passes the land and finds only the shell under it", land, kWaterHover, none},
        {"deepwater under land", land, kDeepwater, none},
        {"land-small finds no ground of its layer at sea", sea, kLandSmall, none},
        {"amphibious on the seafloor", sea, kAmphibious, 86},
        {"hover on the water", sea, kHover, 100},
        {"water-hover on the water", sea, kWaterHover, 100},
        {"deepwater sees the water surface", sea, kDeepwater, 100},
        {"underwater sees the water surface", sea, kUnderwater, 100},
        {"air at sea", sea, kAir, none},
    };
    for (const Case& c : cases) {
        V3 hit{};
        bool found = nav::rayTestForMoveType(*p.world, hit, c.direction * 300, -c.direction, c.moveType);
        ASSERT_EQ(found, c.radius != none) << c.what;
        if (!found)
            continue;
        EXPECT_NEAR(ky::length(hit), c.radius, 0.5f) << c.what;
        // The short radial segment about the same spot agrees.
        std::optional<V3> landing = nav::findLandingPoint(*p.world, c.direction * c.radius, c.direction, c.moveType);
        ASSERT_TRUE(landing) << c.what;
        EXPECT_NEAR(ky::length(*landing - hit), 0, 1e-3) << c.what;
    }
}

}  // namespace
