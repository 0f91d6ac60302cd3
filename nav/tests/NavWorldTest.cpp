// The navigation world's voxel store: coordinate lookup, the voxel octree's
// leaf order, the shape walks and nearest-voxel searches, and the planet's
// set-up of its world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "LaidWorld.h"
#include "NavTestUtil.h"
#include "ky/Random.h"
#include "nav/CostStampSet.h"
#include "nav/MoveType.h"
#include "nav/NavWorld.h"
#include "nav/VoxelOctree.h"

namespace {

using nav::NavWorld;
using nav::Voxel;
using nav::VoxelFlags;
using nav::VoxelPos;
using nav_fixture::LaidWorld;

using Pos = std::tuple<int, int, int>;

// The tuple gives positions the ordering that std::set needs, and lets whole sets be compared with
// one EXPECT_EQ.
Pos key(const VoxelPos& p) { return {p.x, p.y, p.z}; }

// About 2000 scattered voxels in a 60-voxel cube around the origin plus a
// dense slab, so the tree has several levels, rank splits and sparse leaves.
void layScatter(LaidWorld& w) {
    ky::Random rnd(7);
    // The three draws are arguments of one call, and C++ leaves their evaluation order open, so
    // which draw lands on which axis can differ between builds. Tests on this layout therefore
    // take their expected positions from the laid voxels, not from literals. Coordinates run from
    // -30 to 29.
    for (int i = 0; i < 1500; ++i)
        w.add(int(rnd.next() % 60) - 30, int(rnd.next() % 60) - 30, int(rnd.next() % 60) - 30, VoxelFlags::Land);
    // The upper corner is exclusive: 22 x 22 x 2 = 968 positions. Some may already hold a
    // scattered voxel; the leaf-order test expects a position laid twice to be stored once after
    // the build.
    w.addBox(-10, -10, 0, 12, 12, 2, VoxelFlags::Land);
}

// What a walk with `shape` reaches, against every voxel tested by hand.
template <class Shape> void expectWalkMeetsExactly(NavWorld& world, const Shape& shape, const std::string& what) {
    std::set<Pos> walked, expected;
    // A failed insert means the walk handed over the same voxel twice, which comparing the sets
    // alone would not show.
    world.visitVoxels(shape, [&](Voxel& v) { EXPECT_TRUE(walked.insert(key(v.pos)).second) << what; });
    for (const Voxel& v : world.voxels)
        if (shape.test(nav::voxelBox(v.pos)))
            expected.insert(key(v.pos));
    // Both sides rest on the shape's own test, so equality shows that the walk neither prunes a
    // voxel that meets the shape nor hands over one that does not. It says nothing about the
    // geometry of the test itself.
    EXPECT_EQ(walked, expected) << what;
}

void expectEveryShapeCase(NavWorld& world, const std::string& label) {
    // Voxel size 4: voxel (0, 0, 0) spans [0, 4] on each axis.
    expectWalkMeetsExactly(world, nav::SphereShape{{2, 2, 2}, 0.5f}, label + " sphere inside one voxel");
    // The distance from the centre to the origin is sqrt(3), equal to the radius, so the sphere
    // just touches voxel (0, 0, 0) at its corner. Rounding may tip the verdict, but it tips the
    // walk and the hand count alike.
    expectWalkMeetsExactly(world, nav::SphereShape{{-1, -1, -1}, std::sqrt(3.0f)}, label + " sphere reaching a corner");
    expectWalkMeetsExactly(world, nav::SphereShape{{10, -20, 3}, 37.0f}, label + " large sphere");
    expectWalkMeetsExactly(world, nav::SegmentShape{{-120, -117, -3}, {118, 121, 5}}, label + " long diagonal segment");
    // The line y = 4, z = 4 is the common edge of four rows of voxels, those with y and z of 0 or
    // 1.
    expectWalkMeetsExactly(world, nav::SegmentShape{{-50, 4, 4}, {50, 4, 4}}, label + " segment along voxel edges");
    // Start and end coincide, so the segment has no direction; it lies inside voxel (1, 1, 1),
    // which spans [4, 8].
    expectWalkMeetsExactly(world, nav::SegmentShape{{7, 7, 7}, {7, 7, 7}}, label + " point segment");
    expectWalkMeetsExactly(world, nav::BoxShape{{{-16, -16, -4}, {16, 16, 4}}}, label + " box");
    // The box has no thickness: x = 8 is the face shared by voxels 1 and 2.
    expectWalkMeetsExactly(world, nav::BoxShape{{{8, -40, -40}, {8, 40, 40}}}, label + " flat box on voxel faces");
    ky::OBB turned{{5, -3, 1}, {20, 3, 6}};
    float c = std::cos(0.5f), s = std::sin(0.5f);
    // A turn of 0.5 radians about z: the first two axes stay unit length and perpendicular, and
    // the third keeps its default.
    turned.axes[0] = {c, s, 0};
    turned.axes[1] = {-s, c, 0};
    expectWalkMeetsExactly(world, nav::ObbShape{turned}, label + " turned box");
}

TEST(VoxelOctreeTest, AWorldWithoutVoxelsHasNoTreeAndFindsNothing) {
    LaidWorld w;
    w.build();
    EXPECT_TRUE(w.world->voxelTree.empty());
    EXPECT_EQ(w.world->voxelTree.depth(), 0u);
    EXPECT_TRUE(w.world->voxelBounds().isEmpty());
    int visited = 0;
    w.world->visitVoxels(nav::BoxShape{{{-1e9f, -1e9f, -1e9f}, {1e9f, 1e9f, 1e9f}}}, [&](Voxel&) { ++visited; });
    EXPECT_EQ(visited, 0);
    // The predicate accepts anything and the limit is huge, so null can only come from there being
    // no candidates.
    EXPECT_EQ(w.world->nearestVoxel(nav::SphereShape{{0, 0, 0}, 1e6f}, {0, 0, 0}, 1e30f, NavWorld::Ties::KeepEarlier,
                                    [](const Voxel&) { return true; }),
              nullptr);
    EXPECT_EQ(w.world->getVoxel({0, 0, 0}), nullptr);
}

TEST(VoxelOctreeTest, VoxelsAreStoredInLeafOrderAndEveryLeafBoxHoldsItsVoxels) {
    LaidWorld w;
    layScatter(w);
    // Positions are recorded before the build, which rearranges the voxel array into leaf order.
    std::set<Pos> laid;
    for (const Voxel& v : w.world->voxels)
        laid.insert(key(v.pos));
    w.build();
    NavWorld& world = *w.world;
    ASSERT_EQ(world.voxels.size(), laid.size());
    // With the voxels themselves stored in leaf order, the tree keeps no separate permutation.
    EXPECT_TRUE(world.voxelTree.order().empty());
    EXPECT_GE(world.voxelTree.depth(), 2u);

    // The last box a walk tests before it hands over a leaf is that leaf's.
    struct RecordingShape {
        // Mutable because test() is const. It starts as the bounds of the whole world, so it holds
        // a usable box even before the first test.
        mutable ky::AABB last;
        bool test(const ky::AABB& b) const {
            last = b;
            return true;
        }
    } shape{world.voxelBounds()};
    uint64_t next = 0;
    world.voxelTree.visit(shape, [&](const vorl::CornerLeaf& leaf) {
        EXPECT_GE(leaf.count, 1u);
        EXPECT_LE(leaf.count, nav::VoxelOctree::kMaxLeafItems);
        for (uint64_t k = 0; k < leaf.count; ++k) {
            // The counter runs on across leaves, so together with the final check against the
            // array size it proves that the leaves cover the array once, without gaps or overlaps.
            EXPECT_EQ(leaf[k], next++) << "leaves are consecutive runs of the voxel array";
            ky::AABB b = nav::voxelBox(world.voxels[leaf[k]].pos);
            EXPECT_TRUE(shape.last.contains(b.min) && shape.last.contains(b.max));
        }
    });
    EXPECT_EQ(next, world.voxels.size());

    std::set<Pos> stored;
    for (uint32_t i = 0; i < world.voxels.size(); ++i) {
        const Voxel& v = world.voxels[i];
        stored.insert(key(v.pos));
        EXPECT_EQ(world.getVoxel(v.pos), &v);
        EXPECT_EQ(world.voxelIndex(&v), i);
        EXPECT_TRUE(world.voxelBounds().contains(nav::voxelBox(v.pos).min));
        EXPECT_TRUE(world.voxelBounds().contains(nav::voxelBox(v.pos).max));
    }
    EXPECT_EQ(stored, laid);
}

TEST(VoxelOctreeTest, WalksMeetExactlyTheVoxelsTheirShapeMeets) {
    LaidWorld deep;
    layScatter(deep);
    deep.build();
    expectEveryShapeCase(*deep.world, "deep tree");

    // 64 voxels or fewer: the root is the only node, a leaf, and every voxel
    // is tested by the step.
    LaidWorld small;
    // 4 x 4 x 4 voxels, exactly the largest count that still fits in a root leaf.
    small.addBox(-2, -2, 0, 2, 2, 4, VoxelFlags::Land);
    small.build();
    ASSERT_EQ(small.world->voxels.size(), 64u);
    EXPECT_EQ(small.world->voxelTree.nodes().size(), 1u);
    expectEveryShapeCase(*small.world, "root leaf");
}

TEST(VoxelOctreeTest, NearestVoxelKeepsTheEarlierOrTheLaterOfEqualDistances) {
    LaidWorld w;
    // Two land voxels 2 voxels either side of voxel (0, 0, 0)'s centre, one
    // seafloor voxel nearer than both.
    w.add(-2, 0, 0, VoxelFlags::Land);
    w.add(2, 0, 0, VoxelFlags::Land);
    w.add(0, 1, 0, VoxelFlags::Seafloor);
    w.build();
    NavWorld& world = *w.world;
    // The centre is (2, 2, 2). The land voxels' centres are (-6, 2, 2) and (10, 2, 2), both 8
    // away; the seafloor voxel's is (2, 6, 2), 4 away.
    const ky::Vec3<float> centre = nav::voxelCentre({0, 0, 0});
    const nav::SphereShape everywhere{centre, 100};
    auto land = [](const Voxel& v) { return (v.flags & VoxelFlags::Land) != 0; };
    // Earlier and later refer to places in the voxel array, which the build reorders, so the
    // addresses decide which voxel is first and not the order of the add calls.
    Voxel* first = &w.at(-2, 0, 0) < &w.at(2, 0, 0) ? &w.at(-2, 0, 0) : &w.at(2, 0, 0);
    Voxel* second = first == &w.at(-2, 0, 0) ? &w.at(2, 0, 0) : &w.at(-2, 0, 0);

    EXPECT_EQ(world.nearestVoxel(everywhere, centre, 1e30f, NavWorld::Ties::KeepEarlier, land), first);
    EXPECT_EQ(world.nearestVoxel(everywhere, centre, 1e30f, NavWorld::Ties::TakeLater, land), second);
    auto any = [](const Voxel&) { return true; };
    EXPECT_EQ(world.nearestVoxel(everywhere, centre, 1e30f, NavWorld::Ties::KeepEarlier, any), &w.at(0, 1, 0));
    // The limit is squared distance: 8 world units away is 64.
    EXPECT_EQ(world.nearestVoxel(everywhere, centre, 63.9f, NavWorld::Ties::TakeLater, land), nullptr);
    // A distance equal to the limit is accepted under TakeLater; KeepEarlier is not tried at the
    // limit here.
    EXPECT_EQ(world.nearestVoxel(everywhere, centre, 64.0f, NavWorld::Ties::TakeLater, land), second);
    // Only voxels the shape meets are candidates.
    EXPECT_EQ(world.nearestVoxel(nav::SegmentShape{{9, 2, 2}, {20, 2, 2}}, centre, 1e30f, NavWorld::Ties::KeepEarlier,
                                 any),
              &w.at(2, 0, 0));
}

TEST(NavWorldTest, FindsVoxelsByCoordinatesAndByPosition) {
    LaidWorld w;
    // Voxels -1 to 1 on each axis, covering positions from -4 up to but not including 8.
    w.addBox(-1, -1, -1, 2, 2, 2, VoxelFlags::Land);
    w.build();
    NavWorld& world = *w.world;
    struct Case {
        ky::Vec3<float> position;
        bool found;
        VoxelPos voxel;
    };
    // Coordinates are the position divided by 4 and rounded down: -0.5 / 4 = -0.125 gives -1,
    // where truncation would give 0, and -4.01 / 4 gives -2, which was not laid.
    const Case cases[] = {
        {{-0.5f, 1.0f, 1.0f}, true, {-1, 0, 0}},  // the voxel below zero is [-4, 0)
        {{4.0f, 0.0f, 0.0f}, true, {1, 0, 0}},    // a point on a face belongs to the voxel above it
        {{-4.0f, -4.0f, -4.0f}, true, {-1, -1, -1}},
        {{7.99f, 7.99f, 7.99f}, true, {1, 1, 1}},
        {{8.0f, 0.0f, 0.0f}, false, {}},
        {{-4.01f, 0.0f, 0.0f}, false, {}},
    };
    for (const Case& c : cases) {
        Voxel* v = world.findVoxel(c.position);
        ASSERT_EQ(v != nullptr, c.found) << c.position.x << "," << c.position.y << "," << c.position.z;
        if (v) {
            EXPECT_EQ(v->pos, c.voxel);
            EXPECT_EQ(world.getVoxel(c.voxel), v);
        }
    }
    // Ownership goes by address within the world's array, so a voxel on the stack has no index
    // whatever its position.
    Voxel stray;
    EXPECT_EQ(world.voxelIndex(&stray), nav::kNoVoxel);
    EXPECT_FALSE(world.ownsVoxel(&stray));
    EXPECT_FALSE(world.ownsVoxel(nullptr));
    EXPECT_TRUE(world.ownsVoxel(&world.voxels.back()));
}

TEST(NavWorldTest, APlanetWithoutASpecGetsNoWorldAndASpecReloadOnlySwapsThePointer) {
    nav_test::LogCapture log;
    // Declared before the slot, so they are destroyed after the world that points at them.
    nav::NavSpec first, second;
    std::unique_ptr<NavWorld> slot;

    // Without a spec and with an empty slot nothing is made, and the init time is not logged
    // either.
    EXPECT_EQ(nav::setUpNavWorld(slot, 7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(log.contains("Nav Init time"));

    NavWorld* made = nav::setUpNavWorld(slot, 7, &first, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, slot.get());
    EXPECT_EQ(made->state->spec, &first);
    EXPECT_EQ(log.count("Planet[7] Nav Init time["), 1);
    EXPECT_TRUE(log.contains("s]"));

    // A failed reload keeps the world with its spec; a good one replaces the
    // spec and builds nothing.
    EXPECT_EQ(nav::setUpNavWorld(slot, 7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), made);
    EXPECT_EQ(made->state->spec, &first);
    EXPECT_EQ(nav::setUpNavWorld(slot, 7, &second, nullptr, nullptr, nullptr, nullptr, nullptr), made);
    EXPECT_EQ(made->state->spec, &second);
    // The count is still one after both reloads, which shows that neither of them ran the set-up
    // again.
    EXPECT_EQ(log.count("Nav Init time"), 1);
}

TEST(NavWorldTest, MoveTypeRadiusComesFromTheSpecsFormationData) {
    LaidWorld w;
    // Set after the world was constructed and without a build: the radius is looked up through the
    // spec when asked for.
    w.spec.formation_move_type_data[size_t(MoveType::HoverLarge)] = nav::FormationMoveTypeData{5, 2, 7.5f};
    EXPECT_EQ(w.world->getMoveTypeRadius(uint8_t(MoveType::HoverLarge)), 7.5f);
    EXPECT_EQ(w.world->getMoveTypeRadius(uint8_t(MoveType::LandSmall)), 0.0f);
    // A type number as high as 200 also gives 0, like a type whose data was left unset.
    EXPECT_EQ(w.world->getMoveTypeRadius(200), 0.0f);
}

}  // namespace

namespace {

TEST(NavWorldTest, ATickFoldsCostRecordsIntoTheVoxelsAndAZeroTickDoesNothing) {
    LaidWorld w;
    // Sixteen joined voxels, well above the three or fewer at which the graph build removes an
    // island and its move entries.
    w.addBox(0, 0, 0, 4, 4, 1, VoxelFlags::Land);
    w.build();
    Voxel& v = w.at(1, 1, 0);
    const uint8_t landSmall[] = {0};
    // The stamp only records the cost and marks the voxel dirty; getCost changes when a tick folds
    // the record in.
    nav::addCostStamp(*w.world, v, landSmall, 0, 5);
    // Both budgets are passed by reference, and their different values would reveal a swap.
    int32_t voxels = 500, borders = 7;

    w.world->tick(0.0f, voxels, borders);
    EXPECT_EQ(v.getCost(0), 1);
    EXPECT_FALSE(w.graph().dirtyVoxels.empty());

    w.world->tick(0.1f, voxels, borders);
    // Base cost 1 plus the stamped 5.
    EXPECT_EQ(v.getCost(0), 6);
    EXPECT_TRUE(w.graph().dirtyVoxels.empty());
    // Nothing runs under the budgets yet: they come back whole.
    EXPECT_EQ(voxels, 500);
    EXPECT_EQ(borders, 7);
}

}  // namespace
