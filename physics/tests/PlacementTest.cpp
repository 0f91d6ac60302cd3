// Placement of bodies after they move: ground snaps on the sphere planet,
// layer choice by height and water, lifting out of the ground, underwater
// bodies, and standing on structures.

#include <gtest/gtest.h>

#include <cmath>

#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/tests/TestPlanet.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

// A planet of radius 100 with water up to 120 unless a test says otherwise.
struct Planet : ::testing::Test {
    Planet()
    {
        ky::Ref<CollisionGeometry> g(new CollisionGeometry);
        g->addMesh(testplanet::sphere(100));
        world.collisionGeometry = g;
        world.planetRadius = 100;
        world.minGroundRadius = 99;
        world.maxGroundRadius = 100;
        flyer.ignoreGravity = true;
    }
    // Creating an active body runs chooseInitialLayer in its constructor, so a test must set
    // waterRadius before calling this. The orientation turns +z onto the radius through p, which
    // makes the body's up radial at first.
    DynamicObj* make(const PhysicsSpec& spec, const V3& p, bool align)
    {
        return world.createDynamicObj(spec, nextId++, p, Q::fromTo({0, 0, 1}, p), nullptr, align, true);
    }
    // The clock carries on between calls, so successive intervals join without a gap.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i, now += 100)
            world.tick(now, now + 100, 0.1f);
    }

    PhysicsWorld world{nullptr, 0.001f, nullptr};
    // A body stores a pointer to its spec, so these are members rather than temporaries.
    PhysicsSpec ground, flyer;
    uint32_t nextId = 1;
    int32_t now = 0;
};

TEST_F(Planet, InitialLayers)
{
    world.waterRadius = 0;
    DynamicObj* g = make(ground, V3{1, 2, 3}.normalized() * 104, true);
    EXPECT_EQ(g->worldLayer, WL_LandHorizontal);
    // The sphere's vertices lie at radius 100, but its flat facets dip to about 0.43 below that,
    // hence the tolerance.
    EXPECT_NEAR(ky::length(g->pos), 100, 0.5) << "snapped onto the ground";
    // Up started radial, so this holds only if alignment turned it to the facet's own normal.
    EXPECT_NEAR(ky::dot(g->up, g->groundTriangle->normal), 1, 1e-5) << "aligned to the ground";
    EXPECT_EQ(make(ground, {0, 0, 490}, true)->worldLayer, WL_Orbital) << "390 above the planet radius";
    // One unit lower than the body before, 489 - 100 = 389, and the choice falls to air.
    DynamicObj* high = make(ground, {0, 0, 489}, false);
    EXPECT_EQ(high->worldLayer, WL_Air);
    EXPECT_NEAR(high->heightAboveGround, 389, 0.5);

    world.waterRadius = 120;
    DynamicObj* wet = make(ground, {0, 110, 0}, false);
    EXPECT_EQ(wet->worldLayer, WL_Underwater);
    EXPECT_NEAR(wet->waterDepth, 10, 1e-4);
    EXPECT_EQ(make(ground, {0, 130, 0}, false)->worldLayer, WL_Air);
}

TEST_F(Planet, FreeBodiesChangeLayerAtTheWaterAndLeaveTheGround)
{
    world.waterRadius = 120;
    DynamicObj* a = make(flyer, {0, 0, 125}, false);
    ASSERT_EQ(a->worldLayer, WL_Air);
    // The layer passed is the one it already has, so setWorldLayer returns early and the change to
    // underwater must come from updateAltitude, through placeByLayer.
    a->warp({0, 0, 115}, a->orient, WL_Air);
    EXPECT_EQ(a->worldLayer, WL_Underwater) << "in the same placement";
    EXPECT_NEAR(a->waterDepth, 5, 1e-4);
    EXPECT_NEAR(a->getSurfacePosition().z, 120, 1e-4);
    a->warp({0, 0, 125}, a->orient, WL_Underwater);
    EXPECT_EQ(a->worldLayer, WL_Air);

    world.waterRadius = 0;
    DynamicObj* under = make(flyer, {98, 0, 0}, false);
    EXPECT_EQ(under->worldLayer, WL_Air);
    EXPECT_NEAR(ky::length(under->pos), 100, 0.1) << "lifted to just above the ground";
    // Warping to its own position only runs the placement again, now from just above the ground.
    under->warp(under->pos, under->orient, WL_Air);
    EXPECT_NEAR(under->heightAboveGround, 0.0001, 1e-3);
}

TEST_F(Planet, GroundBodiesFollowTheSurfaceAsTheyMove)
{
    DynamicObj* g = make(ground, {0, 0, 104}, true);
    for (int i = 0; i < 20; ++i) {
        // update() consumes the kick and clears the flag, so both are set again for each step.
        // With dt 0.1 a step moves (v + prevVelocity) * 0.05: 1.5 from rest, then 3.
        g->kickVelocity = {30, 0, 0};
        g->kickPending = true;
        tick();
        EXPECT_NEAR(ky::length(g->pos), 100, 0.5) << "step " << i;
    }
    // Twenty steps add up to 1.5 + 19 * 3 = 58.5 before snapping. Following the curve takes part
    // of that back, so the bound is loose.
    EXPECT_GT(g->pos.x, 20);
    EXPECT_EQ(g->worldLayer, WL_LandHorizontal);
}

TEST_F(Planet, UnderwaterBodiesRestBelowTheSurfaceAndStopAtTheLowestGround)
{
    world.waterRadius = 150;
    PhysicsSpec diver;
    diver.underwater = true;
    DynamicObj* d = make(diver, {0, 0, 100.5f}, false);
    ASSERT_EQ(d->worldLayer, WL_Underwater);
    tick(3);
    EXPECT_NEAR(ky::length(d->pos), 97, 0.6) << "3 below the surface it snapped to";

    // No surface below at all: the body sinks, but not through the planet.
    PhysicsWorld bare{nullptr, 0.001f, nullptr};
    bare.planetRadius = 100;
    bare.minGroundRadius = 90;
    bare.waterRadius = 150;
    DynamicObj* lost = bare.createDynamicObj(diver, 1, {0, 0, 110}, {}, nullptr, false, true);
    for (int i = 0; i < 30; ++i)
        bare.tick(i * 100, i * 100 + 100, 0.1f);
    // The stop is minGroundRadius, not planetRadius, and the depth follows from it: 150 - 90 = 60.
    EXPECT_FLOAT_EQ(ky::length(lost->pos), 90);
    EXPECT_FLOAT_EQ(lost->waterDepth, 60);
}

// Flat ground with a structure whose roof stands 5 above it at x = 10.
struct Pad : ::testing::Test {
    Pad()
    {
        ky::Ref<CollisionGeometry> g(new CollisionGeometry);
        g->addMesh(testplanet::square(500));
        // The roof spans x from 7 to 13 and y from -3 to 3. The reference is kept so that tests
        // can compare it and mark it removed.
        roof = g->addMeshInstance(*testplanet::roofTemplate(3, 5), {10, 0, 0}, {});
        world.collisionGeometry = g;
        world.planetRadius = 1000;
        world.maxGroundRadius = 10;
    }
    PhysicsWorld world{nullptr, 0.001f, nullptr};
    PhysicsSpec spec;
    ky::Ref<CollisionMesh> roof;
};

TEST_F(Pad, StructureSeekersStepOnAndOff)
{
    DynamicObj* u = world.createDynamicObj(spec, 1, {300, 0, 0}, {}, nullptr, true, true);
    ASSERT_EQ(u->worldLayer, WL_LandHorizontal);
    u->collisionLayers = WL_AnyGround;
    u->structureSeek = true;
    // The square lies under x = 300, yet a seeker does not settle for it: the call reports false
    // and leaves the position alone.
    EXPECT_FALSE(u->groundUpdatePlacement()) << "no structure anywhere near";
    EXPECT_EQ(u->pos, (V3{300, 0, 0}));
    EXPECT_FALSE(u->onStructure);

    // Both surfaces cross this vertical line, the square at 0 and the roof at 5. The warp places
    // the body itself, with structureSeek still set.
    u->warp({10, 0, 0}, {}, WL_LandHorizontal);
    EXPECT_TRUE(u->onStructure);
    EXPECT_FLOAT_EQ(u->pos.z, 5) << "on the roof, the higher surface";
    EXPECT_EQ(u->worldLayer, WL_Structure);
    EXPECT_EQ(u->groundMesh.get(), roof.get());

    // Off the roof's vertical line: it leaves and forgets structures.
    u->structureSeek = false;
    u->structurePlacement = true;
    // x = 20 is past the roof's edge at 13. Writing pos directly places nothing, so the next line
    // makes the call.
    u->pos = {20, 0, 5};
    EXPECT_TRUE(u->groundUpdatePlacement());
    EXPECT_FALSE(u->onStructure);
    EXPECT_EQ(u->collisionLayers & WL_Structure, 0);
    EXPECT_FLOAT_EQ(u->pos.z, 0);
}

TEST_F(Pad, WithoutStructureLayersTheFlagsDoNothing)
{
    DynamicObj* u = world.createDynamicObj(spec, 1, {10, 0, 1}, {}, nullptr, true, true);
    u->collisionLayers = WL_AnyLand;
    u->structureSeek = true;
    u->layersChanged = true;
    // The roof is overhead, but the mask holds land layers only, so the body goes to the square at
    // 0 and layersChanged is used up.
    EXPECT_TRUE(u->groundUpdatePlacement());
    EXPECT_FALSE(u->onStructure);
    EXPECT_FALSE(u->layersChanged);
    EXPECT_FLOAT_EQ(u->pos.z, 0);
}

TEST_F(Pad, BodiesLetGoOfARemovedMesh)
{
    DynamicObj* u = world.createDynamicObj(spec, 1, {10, 0, 6}, {}, nullptr, true, true);
    ASSERT_EQ(u->groundMesh.get(), roof.get()) << "a plain snap lands on the roof too";
    roof->removed = true;
    // Called directly rather than through a tick, so no placement follows that could find new
    // ground.
    u->update(0.1f);
    EXPECT_EQ(u->groundMesh.get(), nullptr);
    // The triangle points into the mesh's own array, so it must be dropped together with the mesh.
    EXPECT_EQ(u->groundTriangle, nullptr);
}

}  // namespace
