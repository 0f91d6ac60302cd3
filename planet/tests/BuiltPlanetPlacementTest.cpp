// The sampling, metal spot and area target layouts on a planet the builder
// made (radius 100 with hills and sea) and the navigation world built from
// its CSG result, as the sim sets them up.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/Voxel.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/AreaTargetPositions.h"
#include "planet/MetalSpots.h"
#include "planet/PlanetBuilder.h"
#include "planet/SurfaceSampling.h"
#include "planet/tests/BuilderTestUtil.h"
#include "specs/tests/FeatureModel.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

// The same constant goes to samples() and to isPathableFor(), so a point is checked against the
// movement type it was sampled for.
constexpr uint32_t kLand = 0, kAmphibious = 1;

struct Owner {
    bool dead = false;
};
// The cast is unchecked, so whatever is handed to createDynamicObj as an owner in these tests has
// to be an Owner. A null owner is refused, as is a living one.
bool acceptsWreckage(void* owner) { return owner && static_cast<Owner*>(owner)->dead; }

// SetUp runs the chain from feature files to builder, navigation geometry, physics and navigation
// world, each step reading results of the one before. Member order matters too: world is given raw
// pointers to physics, geom and navSpec, and being declared last it is destroyed first.
struct BuiltPlanetPlacementTest : spec_test::SpecFixture {
    void SetUp() override
    {
        spec_test::TestMesh m;
        m.vertices = spec_test::triangleVertices(m.vertexFormat, 0);
        m.indices = {0, 1, 2};
        m.groups = {{0, 0, 1}};
        // The spec names the model by path, so both files are written before the builder or
        // placeMetalSpots uses the library.
        write("/qv/features/metal.vexa", spec_test::featureModelFile({m}));
        write("/qv/features/metal.json",
              R"({"model": {"filename": "/qv/features/metal.vexa"}, "placement_size": [3, 3, 2]})");
        archetype.spec.metalSpotSpec = "/qv/features/metal.json";
        config = builder_test::smallConfig(&archetype.spec);
        config->metal_density = 0.6f;
        config->metal_clusters = 0.5f;
        builder = PlanetBuilder::create(config, {.specLibrary = lib.get(), .taskQueue = &threads});
        ASSERT_TRUE(builder);
        // The build runs on the pool, so its success, geometry and radii are read only after this
        // wait.
        builder->doneEvent().wait();
        ASSERT_TRUE(builder->succeeded());
        builder->buildNavMesh([&](const vorl::ManifoldGeometry& g,
                                  const vorl::GeometryFlags& f) { geom.addLandGeometry(g, f); },
                              [&](const vorl::ManifoldGeometry& g,
                                  const vorl::GeometryFlags& f) { geom.addWaterGeometry(g, f); },
                              [&](const vorl::ManifoldGeometry& g,
                                  const vorl::GeometryFlags& f) { geom.addSeafloorGeometry(g, f); },
                              -1.0f);
        // Runs once land, water and sea floor have all been added, and before physics takes the
        // collision geometry below.
        geom.buildCollisionGeometry();
        physics = std::make_unique<PhysicsWorld>(nullptr, 0.001f, nullptr);
        physics->planetRadius = config->radius;
        physics->minGroundRadius = builder->minRadius;
        physics->maxGroundRadius = builder->maxRadius;
        physics->waterRadius = builder->waterRadius;
        physics->collisionGeometry = geom.collisionGeometry();
        world = std::make_unique<nav::NavWorld>(nullptr, physics.get(), &geom, &navSpec, nullptr, nullptr);
        // Without sea the underwater count in the first test could not rise above zero, so a dry
        // planet stops the test here.
        ASSERT_GT(builder->waterRadius, builder->minRadius) << "the planet has sea";
    }

    float radius() const { return config->radius; }
    // A spacing of zero or less selects the default, 5 * sqrt(100) = 50 units on this planet.
    std::vector<V3> samples(int32_t mask, uint32_t moveType, float spacing = 0) const
    {
        return qvent::sampleSurfacePoints(*world, spacing > 0 ? spacing : 5 * std::sqrt(radius()), radius() + 400,
                                          radius(),
                                          builder->maxRadius, builder->minRadius, {0, 1, 0}, {}, mask, moveType);
    }
    // Reads config afresh on each call, so a test can change the seed between calls without
    // building the planet again. The boxes come back in the order the callback received them.
    std::vector<ky::OBB> metalSpots(const std::vector<V3>& points)
    {
        qvent::MetalSpotParams params{.config = config.get(),
                                      .spacing = 5 * std::sqrt(radius()),
                                      .planetRadius = radius(),
                                      .minRadius = builder->minRadius,
                                      .maxSurfaceRadius = builder->maxRadius,
                                      .waterRadius = builder->waterRadius,
                                      .surfaceArea = 4 * 3.14159265f * radius() * radius()};
        std::vector<ky::OBB> boxes;
        qvent::placeMetalSpots(*lib, *world, params, points, {}, [&](ky::OBB b) { boxes.push_back(b); });
        return boxes;
    }

    builder_test::TestArchetype archetype;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    std::shared_ptr<PlanetBP> config;
    std::unique_ptr<PlanetBuilder> builder;
    nav::NavSpec navSpec;
    nav::NavGeom geom;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;
};

TEST_F(BuiltPlanetPlacementTest, SamplesAndMetalSpotsOnLandAndSeaFloor)
{
    const std::vector<V3> land = samples(WL_LandHorizontal, kLand);
    const std::vector<V3> amphibious = samples(WL_LandHorizontal | WL_Seafloor, kAmphibious);
    ASSERT_FALSE(land.empty());
    int underWater = 0;
    for (const V3& p : land) {
        // findVoxel can give null, so the pointer is tested before the voxel is asked anything.
        const nav::Voxel* v = world->findVoxel(p);
        EXPECT_TRUE(v && v->isPathableFor(kLand));
        EXPECT_GT(ky::length(p), builder->waterRadius - 1) << "land points stand above the sea";
    }
    for (const V3& p : amphibious) {
        const nav::Voxel* v = world->findVoxel(p);
        EXPECT_TRUE(v && v->isPathableFor(kAmphibious));
        // Uses the same limit as the land check above, one unit below the water radius, so no
        // point that counts here could have passed as land.
        underWater += ky::length(p) < builder->waterRadius - 1;
    }
    EXPECT_GT(amphibious.size(), land.size());
    EXPECT_GT(underWater, 0);

    // One seed, one placement; the spots stand apart on usable ground.
    const std::vector<ky::OBB> first = metalSpots(amphibious), again = metalSpots(amphibious);
    ASSERT_GT(first.size(), 5u);
    // Equal sizes are asserted, not just expected, because the loop indexes both lists by i.
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].center, again[i].center) << i;
        const nav::Voxel* v = world->findVoxel(first[i].center);
        EXPECT_TRUE(v && v->isPathableFor(kAmphibious)) << i;
        // Stopping at i compares each pair once and never a box with itself.
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(first[i].overlaps(first[j])) << i << " and " << j;
    }
    // Only the placement sees the new seed: the planet, the navigation world and the sample points
    // stay as they were.
    config->random_seed = 8;
    const std::vector<ky::OBB> other = metalSpots(amphibious);
    // other[0] is read only when the sizes match, and first is known to hold more than five boxes,
    // so the index is valid.
    EXPECT_TRUE(other.size() != first.size() || other[0].center != first[0].center);
}

TEST_F(BuiltPlanetPlacementTest, AnAreaBuildAlongALineOverTheHills)
{
    // A line between two land points 20 to 40 units apart.
    const std::vector<V3> land = samples(WL_LandHorizontal, kLand, 10);
    V3 start{}, end{};
    bool found = false;
    for (size_t i = 0; i < land.size() && !found; ++i)
        for (size_t j = 0; j < land.size() && !found; ++j) {
            float d = ky::length(land[i] - land[j]);
            // The lower bound also rules out i == j, where the distance is 0. The distance is the
            // straight chord, not a path over the ground.
            if (d > 20 && d < 40) {
                start = land[i];
                end = land[j];
                found = true;
            }
        }
    ASSERT_TRUE(found);
    TargetMessage line;
    line.position = start;
    // The planet's centre is the origin, so start itself serves as the up direction that local z
    // is turned to.
    line.orientation = Q::fromTo(V3{0, 0, 1}, start);
    line.data.setLine(end);
    const V3 half{2, 2, 2};
    // Both calls lay the same line with the same arguments, so a different outcome can come only
    // from the bodies added in between.
    auto lay = [&](std::vector<TargetMessage>& accepted, std::vector<TargetMessage>& rejected) {
        qvent::sampleAreaTargetPositions(*world, line, half, WL_LandHorizontal, 1, radius() + 400, radius(),
                                         builder->maxRadius, builder->minRadius, 5, acceptsWreckage, accepted,
                                         rejected, true);
    };
    std::vector<TargetMessage> accepted, rejected;
    lay(accepted, rejected);
    // Three is the least that lets accepted[1] and accepted[2] be used below.
    ASSERT_GE(accepted.size(), 3u);
    EXPECT_TRUE(rejected.empty());
    for (const TargetMessage& t : accepted) {
        EXPECT_EQ(t.planetId, 5u);
        EXPECT_GE(ky::length(t.position), builder->minRadius - 0.01f);
        EXPECT_LE(ky::length(t.position), builder->maxRadius + 0.01f);
    }
    // A live structure on the second position is refused; a wreck on the
    // third is built over.
    PhysicsSpec body;
    body.type = PT_Structure;
    // Physics is given the addresses of these locals, and acceptsWreckage reads through them
    // during the second lay, so they must live until it returns.
    Owner live{false}, wreck{true};
    physics->createDynamicObj(body, 1, accepted[1].position, Q::fromTo(V3{0, 0, 1}, accepted[1].position), &live,
                              false, true)
        ->setExtents({3, 3, 3});
    physics->createDynamicObj(body, 2, accepted[2].position, Q::fromTo(V3{0, 0, 1}, accepted[2].position), &wreck,
                              false, true)
        ->setExtents({3, 3, 3});
    std::vector<TargetMessage> accepted2, rejected2;
    lay(accepted2, rejected2);
    ASSERT_EQ(rejected2.size(), 1u);
    // The refused position equals the one from the first run, so the obstacles did not shift the
    // layout. Had the wreck been refused as well, rejected2 would hold two entries.
    EXPECT_EQ(rejected2[0].position, accepted[1].position);
    EXPECT_EQ(accepted2.size(), accepted.size() - 1);
}

}  // namespace
