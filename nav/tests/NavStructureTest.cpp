// Structures as obstacles and the placement tests, on a laid patch of
// ground with real bodies: a structure fixes its body, joins the collision
// geometry and stamps its box; destroying it takes both back; placements
// answer 0 to 3.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PatchWorld.h"
#include "nav/CostStampSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/StructureSpec.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/NavStructure.h"
#include "nav/path/PathGraph.h"
#include "nav/path/StructurePlacement.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "vorl/tests/LogCapture.h"

namespace {

using nav::VoxelFlags;
using V3 = ky::Vec3<float>;
using nav_test::kGroundZ;

constexpr uint8_t kLand = 0;
const char* kIncompatible =
    "'Structure' component was created (due to UNITTYPE_Structure flag) and found a physics:type that is "
    "incompatable. Please set physics:type = 'Structure' for this unit.";

struct StructureWorld : testing::Test {
    StructureWorld()
    {
        patch.ground(0, 0, 16, 16);
        patch.build();
        structureBody.type = PT_Structure;
        structureBody.allowPushing = false;
        structureBody.collisionLayers = WL_LandHorizontal | WL_Structure;
        mobileBody.collisionLayers = WL_LandHorizontal | WL_Structure;
        stamp.shape = 1;
        stamp.cost = 4;
        stamp.type_data = {{kLand, 1}};
        spec.cost_stamp = &stamp;
    }
    // A body of full size (8, 8, 6) standing on the ground at (x, y).
    DynamicObj* body(uint32_t id, const PhysicsSpec& s, float x, float y)
    {
        DynamicObj* d = patch.physics.createDynamicObj(s, id, {x, y, kGroundZ}, {}, &owners[id], false, true);
        d->setExtents({8, 8, 6});
        return d;
    }
    std::unique_ptr<nav::NavStructure> structure(DynamicObj* d, const CollisionMesh* mesh, const nav::StructureSpec* s)
    {
        return std::make_unique<nav::NavStructure>(patch.world().state->pathGraph.get(), d, V3{4, 4, 3}, int32_t(d->id),
                                                   mesh, s);
    }
    bool blocked(int x, int y) { return patch.at(x, y).isBlockedFor(kLand); }

    // The specs outlive the bodies and structures made from them.
    PhysicsSpec structureBody, mobileBody;
    nav::CostStampSpec stamp;
    nav::StructureSpec spec;
    int owners[8] = {};
    nav_test::PatchWorld patch;
};

TEST_F(StructureWorld, FixesItsBodyWhateverItsPhysicsType)
{
    struct Case {
        bool mobile;
    };
    for (Case c : {Case{false}, Case{true}}) {
        vorl::test::LogCapture log;
        DynamicObj* d = body(c.mobile ? 2 : 1, c.mobile ? mobileBody : structureBody, 20, 20);
        d->layersChanged = false;
        auto s = structure(d, nullptr, nullptr);
        EXPECT_TRUE(d->isStructure);
        EXPECT_EQ(d->pushRank, 255);
        EXPECT_FALSE(d->allowPushing);
        EXPECT_EQ(d->collideWithTypes, PT_Mobile | PT_Projectile);
        EXPECT_EQ(d->collisionLayers, WL_LandHorizontal);
        EXPECT_TRUE(d->layersChanged);
        EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                                [](const std::string& l) { return l.find(kIncompatible) != std::string::npos; }),
                  c.mobile ? 1 : 0);
        // The box stands on the body's position, the bounds enclose it.
        EXPECT_EQ(s->box.center, d->pos);
        EXPECT_EQ(s->bounds.min, (d->pos - V3{4, 4, 3}));
        EXPECT_FALSE(s->mesh);
        EXPECT_FALSE(s->costStamp);
        s.reset();
        // The body keeps its fixed settings.
        EXPECT_TRUE(d->isStructure);
        patch.physics.destroyDynamicObj(d);
    }
}

TEST_F(StructureWorld, MeshAndStampComeAndGo)
{
    CollisionGeometry& g = *patch.geometry;
    ky::Ref<CollisionMesh> roof = testplanet::roofTemplate(4, 10);
    DynamicObj* d = body(1, structureBody, 26, 26);  // voxels 5 and 6 lie under its box [22, 30]
    auto s = structure(d, roof.get(), &spec);
    ASSERT_TRUE(s->mesh);
    ASSERT_TRUE(s->costStamp);
    ASSERT_EQ(g.meshCount(), 2u);
    EXPECT_EQ(g.mesh(1).get(), s->mesh.get());
    EXPECT_EQ(s->mesh->mLayers, WL_Structure);

    // A cast from above now meets the roof first.
    SegmentHitResult hit = g.segmentHitTest({{26, 26, kGroundZ + 50}, {26, 26, kGroundZ - 5}}, WL_AnyLayer, false, false);
    EXPECT_EQ(hit.mesh, s->mesh.get());
    EXPECT_NEAR(hit.point.z, kGroundZ + 10, 1e-3);

    // The stamp takes effect at the next pass: the voxel wholly under the
    // box [22, 30]² is blocked, those it cuts are its passable edge.
    EXPECT_FALSE(blocked(6, 6));
    nav::cleanDirtyVoxels(patch.world());
    EXPECT_TRUE(blocked(6, 6));
    EXPECT_FALSE(blocked(5, 6));
    EXPECT_EQ(patch.at(5, 6).moveEntries[kLand].flags, nav::VoxelMoveFlags::Edge);
    EXPECT_EQ(patch.at(7, 7).moveEntries[kLand].cost, 1 + 4 + 3);
    EXPECT_FALSE(blocked(4, 6));
    EXPECT_TRUE(patch.at(6, 6).getWorldLayerMask() & WL_Structure);

    // A second structure's mesh after it; destroying the first keeps the
    // others in order.
    DynamicObj* d2 = body(2, structureBody, 50, 50);
    auto s2 = structure(d2, roof.get(), nullptr);
    ky::Ref<CollisionMesh> first = s->mesh;
    s.reset();
    EXPECT_TRUE(first->removed.load());
    ASSERT_EQ(g.meshCount(), 2u);
    EXPECT_EQ(g.mesh(1).get(), s2->mesh.get());
    hit = g.segmentHitTest({{26, 26, kGroundZ + 50}, {26, 26, kGroundZ - 5}}, WL_AnyLayer, false, false);
    EXPECT_NE(hit.mesh, first.get());
    nav::cleanDirtyVoxels(patch.world());
    EXPECT_FALSE(blocked(6, 6));
    EXPECT_EQ(patch.at(6, 6).moveEntries[kLand].cost, 1);
}

TEST(StructureRegistryTest, TheWorldOwnsAndDestroysItsStructures)
{
    ky::Ref<CollisionMesh> roof = testplanet::roofTemplate(4, 10);
    PhysicsSpec body;
    body.type = PT_Structure;
    auto patch = std::make_unique<nav_test::PatchWorld>();
    patch->ground(0, 0, 4, 4);
    patch->build();
    auto make = [&](uint32_t id, float x) {
        DynamicObj* d = patch->physics.createDynamicObj(body, id, {x, 8, kGroundZ}, {}, nullptr, false, true);
        return nav::addStructure(patch->world(), std::make_unique<nav::NavStructure>(
                                                     patch->world().state->pathGraph.get(), d, V3{2, 2, 2}, int32_t(id),
                                                     roof.get(), nullptr));
    };
    nav::NavStructure* a = make(1, 4);
    nav::NavStructure* b = make(2, 12);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(patch->world().state->structures.size(), 2u);
    EXPECT_EQ(patch->geometry->meshCount(), 3u);

    EXPECT_TRUE(nav::destroyStructure(patch->world(), a));
    EXPECT_FALSE(nav::destroyStructure(patch->world(), a));
    EXPECT_FALSE(nav::destroyStructure(patch->world(), nullptr));
    EXPECT_EQ(patch->geometry->meshCount(), 2u);

    // The world's destruction takes the rest back from the geometry, which
    // outlives it.
    ky::Ref<CollisionGeometry> geometry = patch->geometry;
    ky::Ref<CollisionMesh> mesh = b->mesh;
    patch->laid.world.reset();
    EXPECT_EQ(geometry->meshCount(), 1u);
    EXPECT_TRUE(mesh->removed.load());
}

TEST_F(StructureWorld, StampWithoutMeshBlocksVoxelsOnly)
{
    DynamicObj* d = body(1, structureBody, 26, 26);
    auto s = structure(d, nullptr, &spec);
    nav::cleanDirtyVoxels(patch.world());
    EXPECT_TRUE(blocked(6, 6));
    EXPECT_EQ(patch.geometry->meshCount(), 1u);
    SegmentHitResult hit =
        patch.geometry->segmentHitTest({{26, 26, kGroundZ + 50}, {26, 26, kGroundZ - 5}}, WL_AnyLayer, false, false);
    EXPECT_NEAR(hit.point.z, kGroundZ, 1e-3);
}

TEST_F(StructureWorld, GoalsMoveOutOfStructures)
{
    DynamicObj* d = body(1, structureBody, 26, 26);  // box [22, 30]², voxel (6, 6) blocked under it
    auto s = structure(d, nullptr, &spec);
    nav::cleanDirtyVoxels(patch.world());
    ASSERT_TRUE(blocked(6, 6));

    // To the rim of the box's base nearest the source, on the ground.
    V3 goal{26, 26, kGroundZ};
    nav::fixupGoalOutsideStructure(patch.world(), {10, 26, kGroundZ}, kLand, goal);
    EXPECT_NEAR(goal.x, 22, 1e-3);
    EXPECT_NEAR(goal.y, 26, 1e-3);
    EXPECT_NEAR(goal.z, kGroundZ, 1e-3);
    goal = {26, 26, kGroundZ};
    nav::fixupGoalOutsideStructure(patch.world(), {26, 50, kGroundZ}, kLand, goal);
    EXPECT_NEAR(goal.y, 30, 1e-3);

    // A goal on a voxel open for the mover (amphibious: no record under the
    // stamp) stays.
    for (V3 g : {V3{10, 10, kGroundZ}, V3{26, 26, kGroundZ}}) {
        V3 before = g;
        nav::fixupGoalOutsideStructure(patch.world(), {10, 26, kGroundZ}, g.x == 26 ? 1u : kLand, g);
        EXPECT_EQ(g, before);
    }
}

TEST_F(StructureWorld, PlacementResults)
{
    // Land everywhere laid, then the odd voxels: water at (10..11, 2), lava
    // at (12, 12), blocked at (2, 12). Voxel layers are set after the build
    // so the test chooses exactly what lies under each footprint.
    patch.at(10, 2).flags = VoxelFlags::WaterSurface;
    patch.at(11, 2).flags = VoxelFlags::Seafloor;
    patch.at(12, 12).flags = VoxelFlags::Lava;
    patch.at(2, 12).flags = VoxelFlags::Blocked;
    DynamicObj* standing = body(1, structureBody, 26, 26);
    DynamicObj* unit = body(2, mobileBody, 42, 26);
    auto s = structure(standing, nullptr, nullptr);

    // A 2-tall box (half extents 1.5, 1.5, 1) resting on the ground over one
    // voxel column.
    auto over = [](float x, float y) {
        ky::OBB b;
        b.center = {x, y, kGroundZ + 1};
        b.halfExtents = {1.5f, 1.5f, 1};
        return b;
    };
    struct Case {
        const char* what;
        ky::OBB box;
        int32_t mask;
        bool allowMissing;
        uint8_t expected;
    };
    const Case cases[] = {
        {"open land", over(18, 10), WL_LandHorizontal, false, nav::kPlacementOk},
        {"over the standing structure", over(26, 26), WL_LandHorizontal, false, nav::kPlacementOverlap},
        {"over a mobile unit only", over(42, 26), WL_LandHorizontal, false, nav::kPlacementOk},
        {"water mask over land", over(18, 10), WL_WaterSurface, false, nav::kPlacementMissingLayer},
        {"water mask over land, allowed", over(18, 10), WL_WaterSurface, true, nav::kPlacementOk},
        {"water mask over water", over(42, 10), WL_WaterSurface, false, nav::kPlacementOk},
        {"water mask over the seafloor", over(46, 10), WL_WaterSurface, false, nav::kPlacementOk},
        {"land mask over water", over(42, 10), WL_LandHorizontal, false, nav::kPlacementMissingLayer},
        {"lava", over(50, 50), WL_LandHorizontal, false, nav::kPlacementBlocked},
        {"lava, allowed missing layers", over(50, 50), WL_LandHorizontal, true, nav::kPlacementBlocked},
        {"lava in the mask", over(50, 50), WL_LandHorizontal | WL_Lava, false, nav::kPlacementOk},
        {"blocked", over(10, 50), WL_LandHorizontal, true, nav::kPlacementBlocked},
        {"air over lava", over(50, 50), WL_Air, false, nav::kPlacementOk},
        {"orbital over the structure's ground", over(10, 50), WL_Orbital, false, nav::kPlacementOk},
    };
    std::vector<DynamicObj*> out;
    for (const Case& c : cases) {
        out.assign(1, unit);
        EXPECT_EQ(nav::testStructurePlacement(patch.world(), out, c.mask, c.box, c.allowMissing), c.expected) << c.what;
        if (c.expected == nav::kPlacementOverlap)
            EXPECT_EQ(out, std::vector<DynamicObj*>{standing}) << c.what;
        else
            EXPECT_TRUE(out.empty()) << c.what;
    }
    // The footprint's own verdict, without the structure test.
    EXPECT_EQ(nav::getFootprintLayers(patch.world(), over(26, 26), WL_LandHorizontal, false), nav::kPlacementOk);
}

}  // namespace
