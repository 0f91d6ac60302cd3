// Structure queries on a real physics world on flat ground: which bodies
// count as standing structures, overlap with and without a filter, the
// nearest-within-radius and sphere tests, and the placement footprint.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nav/path/StructurePlacement.h"
#include "nav/path/StructureQueries.h"
#include "physics/PhysicsSpec.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/tests/TestPlanet.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace {

using V3 = ky::Vec3<float>;

// Flat ground z = 0; bodies stand on it with their boxes from z = 0 up.
struct FlatGround {
    FlatGround() : world(nullptr, 0.001f, nullptr)
    {
        ky::Ref<CollisionGeometry> g(new CollisionGeometry);
        g->addMesh(testplanet::square(1000));
        world.collisionGeometry = g;
        world.planetRadius = 1000;
        world.maxGroundRadius = 10;
        mobile.radius = 1;
        structure.type = PT_Structure;
        structure.allowPushing = false;
    }
    // A body of the given full box size standing at (x, y).
    DynamicObj* body(uint32_t id, const PhysicsSpec& spec, float x, float y, const V3& size)
    {
        DynamicObj* d = world.createDynamicObj(spec, id, {x, y, 0}, {}, &owners[id], false, true);
        d->setExtents(size);
        return d;
    }

    PhysicsSpec mobile, structure;  // outlive the bodies made from them
    int owners[16] = {};
    PhysicsWorld world;
};

ky::OBB boxAt(const V3& centre, const V3& half)
{
    ky::OBB b;
    b.center = centre;
    b.halfExtents = half;
    return b;
}

TEST(StructureQueriesTest, OverlapListsFlaggedBodiesOnly)
{
    FlatGround g;
    DynamicObj* tower = g.body(1, g.structure, 0, 0, {4, 4, 4});
    DynamicObj* unit = g.body(2, g.mobile, 4, 4, {2, 2, 2});
    // A unit marked as a structure whose physics says mobile is an obstacle
    // like any other once its navigation structure sets the flag.
    DynamicObj* mobileStructure = g.body(3, g.mobile, -3, 0, {2, 2, 2});
    mobileStructure->isStructure = true;
    g.body(4, g.structure, 30, 0, {4, 4, 4});  // far away

    std::vector<DynamicObj*> out{unit};  // emptied first
    ASSERT_TRUE(nav::findOverlappingStructures(g.world, out, boxAt({0, 0, 1}, {5, 5, 1})));
    std::vector<DynamicObj*> expected{tower, mobileStructure};
    std::sort(out.begin(), out.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(out, expected);

    // Over the unit alone.
    EXPECT_FALSE(nav::findOverlappingStructures(g.world, out, boxAt({4.5f, 4.5f, 1}, {0.4f, 0.4f, 0.5f})));
    EXPECT_TRUE(out.empty());
    // A structure's box under a turned footprint whose bounds reach it, while
    // the footprint itself passes beside it.
    ky::OBB diagonal = boxAt({24, 4, 1}, {6, 0.5f, 1});
    const float r = std::sqrt(0.5f);
    diagonal.axes[0] = {r, r, 0};
    diagonal.axes[1] = {-r, r, 0};
    EXPECT_FALSE(nav::findOverlappingStructures(g.world, out, diagonal));
}

TEST(StructureQueriesTest, FilterSeesOwnersAndCanStopTheQuery)
{
    FlatGround g;
    g.body(1, g.structure, 0, 0, {4, 4, 4});
    g.body(2, g.structure, 5, 0, {4, 4, 4});
    ky::OBB both = boxAt({2.5f, 0, 1}, {6, 2, 1});

    std::vector<void*> seen;
    std::vector<DynamicObj*> out;
    auto all = [&](void* entity) {
        seen.push_back(entity);
        return true;
    };
    ASSERT_TRUE(nav::findStructuresOverlappingObb(g.world, out, both, all));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], out[0]->owner());
    EXPECT_EQ(seen[1], out[1]->owner());

    // A false answer on the first stops before the second: the first stays
    // listed.
    seen.clear();
    auto first = [&](void* entity) {
        seen.push_back(entity);
        return false;
    };
    ASSERT_TRUE(nav::findStructuresOverlappingObb(g.world, out, both, first));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(StructureQueriesTest, NearAndTouchTestsAreStrict)
{
    FlatGround g;
    // Units stand between the point and the structure; they never count.
    g.body(1, g.mobile, 4, 0, {2, 2, 2});
    g.body(2, g.mobile, 5, 1, {2, 2, 2});
    DynamicObj* tower = g.body(3, g.structure, 0, 0, {4, 4, 4});  // box [-2, 2]² x [0, 4]
    const V3 point{5, 0, 1};  // 3 from the box's face x = 2

    struct Case {
        float radius;
        bool found;
    };
    for (Case c : {Case{2.99f, false}, Case{3.0f, false}, Case{3.01f, true}}) {
        EXPECT_EQ(nav::findStructureNear(g.world, point, c.radius), c.found ? tower : nullptr) << c.radius;
        EXPECT_EQ(nav::sphereTouchesStructure(g.world, point, c.radius), c.found) << c.radius;
    }
    EXPECT_EQ(nav::findStructureInBox(g.world, {{3, -1, 0}, {6, 1, 2}}), nullptr);
    EXPECT_EQ(nav::findStructureInBox(g.world, {{1, -1, 0}, {6, 1, 2}}), tower);
}

TEST(StructureQueriesTest, PlacementFootprint)
{
    // A box 6 tall (h3 = 3) with h1 = 2, h2 = 4: centre 1.5 further along its
    // third axis, h3 = 1.5 + 0.333 x 4.
    ky::OBB tall = boxAt({10, 20, 30}, {2, 4, 3});
    ky::OBB f = nav::makePlacementFootprint(tall);
    EXPECT_EQ(f.center, (V3{10, 20, 31.5f}));
    EXPECT_FLOAT_EQ(f.halfExtents.z, 2.832f);
    EXPECT_EQ(f.halfExtents.x, 2);
    EXPECT_EQ(f.halfExtents.y, 4);

    // The third axis is the box's own, not the world's z.
    ky::OBB turned = tall;
    turned.axes[0] = {0, 0, 1};
    turned.axes[1] = {0, 1, 0};
    turned.axes[2] = {-1, 0, 0};
    f = nav::makePlacementFootprint(turned);
    EXPECT_EQ(f.center, (V3{8.5f, 20, 30}));
    EXPECT_EQ(f.axes[2], (V3{-1, 0, 0}));

    // h3 = 2 or less: unchanged.
    ky::OBB flat = boxAt({1, 2, 3}, {5, 1, 2});
    f = nav::makePlacementFootprint(flat);
    EXPECT_EQ(f.center, flat.center);
    EXPECT_EQ(f.halfExtents, flat.halfExtents);
}

}  // namespace
