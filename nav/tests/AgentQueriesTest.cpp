// Queries for one agent on the sphere planet with the real physics world:
// the spot a builder standing on a footprint steps off to, with and
// without a structure in the way, and whether an agent can reach a point.
#include <gtest/gtest.h>

#include <cmath>

#include "AgentSphere.h"
#include "nav/AgentQueries.h"
#include "nav/path/StructureQueries.h"
#include "nav/path/Voxel.h"
#include "physics/PhysicsSpec.h"
#include "vorl/geometry/OBB.h"

namespace {

using nav_agents::AgentSphere;
using V3 = ky::Vec3<float>;

// A 12 x 12 footprint centred on the ground at `centre`, its third axis up,
// its first along the surface toward +x (roughly).
ky::OBB footprintAt(const V3& centre)
{
    ky::OBB box;
    const V3 up = ky::normalize(centre);
    box.axes[2] = up;
    box.axes[1] = ky::normalize(ky::cross(up, V3{1, 0, 0}));
    box.axes[0] = ky::cross(box.axes[1], up);
    box.center = centre;
    box.halfExtents = {6, 6, 3};
    return box;
}

// The builder stands just off the footprint's centre toward +X, so the
// nearest rim edge is the +X one. Open ground: the spot is the rim point
// right beside it (the footprint grown by body radius, a voxel face
// diagonal and the default goal radius). A structure on that point: the
// rim is probed and the nearest clear ground is taken instead.
TEST(AgentQueriesTest, ABuilderOnAFootprintGetsTheNearestClearSpotOnItsGrownRim)
{
    AgentSphere s;
    const V3 centre = s.ground({1, 0.1f, 0.2f});
    const ky::OBB box = footprintAt(centre);
    nav::Agent* a = s.addAgent(s.ground(centre + box.axes[0] * 1.5f));
    ASSERT_TRUE(a && a->mVoxel);
    const float grow = a->body().radius + 4 * 1.41421356f + s.spec.goal_default_radius;
    const float rim = box.halfExtents.x + grow;

    V3 open;
    ASSERT_TRUE(nav::goalFixupTowardAgentOutsideOBB(*s.world, *a, open, box, 10));
    EXPECT_NEAR(ky::dot(open - centre, box.axes[0]), rim, 0.5f) << "on the +X edge";
    EXPECT_NEAR(ky::dot(open - centre, box.axes[1]), 0, 0.5f) << "beside the builder";
    const nav::Voxel* v = s.world->findVoxel(open);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->isPathableFor(0));

    // A tower standing on that spot.
    PhysicsSpec tower;
    tower.type = PT_Structure;
    tower.allowPushing = false;
    DynamicObj* t = s.physics->createDynamicObj(tower, 900, s.ground(open), nav_agents::frameAt(open, box.axes[1]),
                                                nullptr, true, true);
    t->setExtents({8, 8, 10});
    t->isStructure = true;
    s.step();
    ASSERT_TRUE(nav::sphereTouchesStructure(*s.physics, open, a->body().radius));

    V3 clear;
    ASSERT_TRUE(nav::goalFixupTowardAgentOutsideOBB(*s.world, *a, clear, box, 10));
    EXPECT_FALSE(nav::sphereTouchesStructure(*s.physics, clear, a->body().radius)) << "clear of the tower";
    EXPECT_GT(ky::length(clear - open), 4.0f + a->body().radius - 0.5f) << "past the tower's side";
    const float across = std::max(std::fabs(ky::dot(clear - centre, box.axes[0])),
                                  std::fabs(ky::dot(clear - centre, box.axes[1])));
    EXPECT_NEAR(across, rim, 2.5f) << "still on the grown rim, within a probe's voxel";
    EXPECT_LT(ky::length(clear - a->body().pos), 2 * rim) << "the near side of the footprint, not the far one";

    // Without a voxel the agent cannot ask.
    a->mVoxel = nullptr;
    V3 none;
    EXPECT_FALSE(nav::goalFixupTowardAgentOutsideOBB(*s.world, *a, none, box, 10));
}

TEST(AgentQueriesTest, ReachFromTheAgentsVoxel)
{
    AgentSphere s;
    nav::Agent* walker = s.addAgent(s.ground({1, 0, 0.2f}));
    nav::AgentSpec flyerSpec;
    flyerSpec.type = MoveType::Air;
    nav::Agent* flyer = s.addAgent(s.ground({1, 0.1f, 0.2f}), &flyerSpec);
    ASSERT_TRUE(walker && flyer && walker->mVoxel);

    V3 there = s.ground({0, 1, 0.2f}) + V3{0, 0, 0.5f};
    EXPECT_TRUE(nav::canPathToDestinationWithFixup(*s.world, *walker, there, 5));
    EXPECT_NEAR(ky::length(there), ky::length(s.ground({0, 1, 0.2f})), 0.5f) << "moved onto the ground";

    V3 sky = V3{0, 0, 5000};
    EXPECT_TRUE(nav::canPathToDestinationWithFixup(*s.world, *flyer, sky, 5)) << "flyers reach anything";

    walker->mVoxel = nullptr;
    V3 again = s.ground({0, 1, 0.2f});
    EXPECT_FALSE(nav::canPathToDestinationWithFixup(*s.world, *walker, again, 5)) << "no voxel, no path";
}

}  // namespace
