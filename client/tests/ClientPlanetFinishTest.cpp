// The client planet's finishing stages over a real built planet, the real
// "BGTaskQueue" pool and the server's stock nav spec: build complete on the
// main-thread queue, the physics world and nav world made on the pool and
// installed by the cost stamps, the ready state; a missing nav spec, a
// planet destroyed with its finishing queued or running, a planet index
// without a builder, and the asteroid archetype's one belt.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "PlanetBuildSupport.h"
#include "ViewpointSupport.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "nav/NavWorld.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBuilder.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using namespace viewpointtest;

std::string stockNavSpec()
{
    std::ifstream in(qvtest::sourceDir() + "/server/media/qv/specs/nav.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ClientPlanetFinishTest : public spec_test::SpecFixture {
protected:
    static void TearDownTestSuite() { planettest::releaseSmallPlanet(); }
    ClientPlanetFinishTest()
    {
        builder = planettest::smallBuiltPlanet();
        world.planetBuilders = {builder};
        world.mainQueue = &main;
        world.backgroundQueue = &background;
        world.specLib = lib.get();
    }
    ~ClientPlanetFinishTest() override { main.run(); }
    // Everything the stages post, until the planet is ready.
    void finish(client::ClientPlanet& planet)
    {
        main.run();  // build complete: the long stage goes to the pool
        planet.finishEvent().wait();
        main.run();  // cost stamps
    }

    PlanetBuilder* builder = nullptr;
    ky::ThreadSafeTaskQueue main;
    vorl::ThreadPool background{2, "BGTaskQueue"};
    client::ClientWorld world{nullptr, nullptr};
};

TEST_F(ClientPlanetFinishTest, ThePlanetGetsItsPhysicsAndNavWorldAndIsReady)
{
    write("/qv/specs/nav.json", stockNavSpec());
    client::PlanetState s;
    s.id = 5;
    s.min_ground_height = 90;
    s.max_ground_height = 120;
    client::ClientPlanet planet(world, s, at(0));
    EXPECT_TRUE(planet.busy);
    EXPECT_EQ(planet.getPhysicsWorld(), nullptr);
    EXPECT_EQ(planet.getOuterRadius(), 500.0f) << "the builder's radius before physics";
    finish(planet);
    EXPECT_FALSE(planet.busy);
    ASSERT_NE(planet.getPhysicsWorld(), nullptr);
    EXPECT_NE(planet.getNavWorld(), nullptr);
    EXPECT_EQ(planet.getPhysicsWorld()->planetRadius, 100.0f);
    EXPECT_EQ(planet.getPhysicsWorld()->minGroundRadius, 90.0f);
    EXPECT_NE(planet.getPhysicsWorld()->collisionGeometry, nullptr);
    EXPECT_EQ(planet.getOuterRadius(), 500.0f);
    planet.readyEvent().wait();  // set: returns at once
    // The stage lines in their order, each with its seconds.
    std::vector<std::string> stages;
    for (const std::string& line : log.lines)
        if (line.find("ClientPlanet::finishPlanet - ") != std::string::npos)
            stages.push_back(line.substr(line.find("ClientPlanet::finishPlanet - ")));
    ASSERT_EQ(stages.size(), 4u) << log.all();
    const char* names[] = {"Nav Geom: ", "Physics: ", "Nav Init: ", "Cost stamps: "};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(stages[i].find(std::string("ClientPlanet::finishPlanet - ") + names[i]), 0u) << stages[i];

    // Ground heights follow the state once the physics world is in.
    s.max_ground_height = 130;
    planet.stateChanged(client::ClientPlanet::kGroundBits, at(0));
    EXPECT_EQ(planet.getPhysicsWorld()->maxGroundRadius, 130.0f);
    planet.frameUpdate(0, 0, false, false);  // ticks the nav world
    EXPECT_FALSE(world.asteroidBeltStarted);
}

TEST_F(ClientPlanetFinishTest, SurfaceQueriesAnswerFromTheCollisionGeometry)
{
    write("/qv/specs/nav.json", stockNavSpec());
    client::PlanetState s;
    s.id = 5;
    s.min_ground_height = 80;
    s.max_ground_height = 120;
    client::ClientPlanet planet(world, s, at(0));
    const ky::Vec3<float> above{0, 0, 1000};
    EXPECT_EQ(planet.snapToSurface(above, 2), above) << "no nav world yet: the point itself";
    EXPECT_EQ(planet.getNavFlagsAt({0, 0, 100}, ~0u), 0u);
    finish(planet);
    ASSERT_NE(planet.getNavWorld(), nullptr);

    // The ground under a point far above, moved outward by the offset.
    const ky::Vec3<float> snapped = planet.snapToSurface(above, 2);
    EXPECT_EQ(snapped.x, 0.0f);
    EXPECT_EQ(snapped.y, 0.0f);
    EXPECT_GT(snapped.z, 80.0f);
    EXPECT_LT(snapped.z, 122.5f);
    ky::Vec3<float> hit, hit96;
    float t = 0, t96 = 0;
    const ky::Vec3<float> down{0, 0, -1};
    EXPECT_EQ(planet.rayHitTest(hit, t, above, down, -1) != nullptr, true);
    EXPECT_NEAR(hit.z + 2, snapped.z, 1e-3);
    EXPECT_NEAR(t, 1000 - hit.z, 1e-2);
    // DeepWater asks for the water surface too; no flags: a warning, no hit.
    const CollisionMesh* m32 = planet.rayHitTest(hit, t, above, down, 32);
    const CollisionMesh* m96 = planet.rayHitTest(hit96, t96, above, down, 96);
    EXPECT_EQ(m32, m96);
    if (m32) {
        EXPECT_EQ(hit, hit96);
    }
    log.lines.clear();
    EXPECT_EQ(planet.rayHitTest(hit, t, above, down, 0), nullptr);
    EXPECT_EQ(log.count("CollisionGeometry::rayHitTest called with empty flags"), 1);
    EXPECT_EQ(planet.getNavFlagsAt(snapped, 0), 0u);
    EXPECT_EQ(planet.getNavFlagsAt({0, 0, 5000}, ~0u), 0u) << "no voxel up there";

    // Spread points lie on the surface, the first under the anchor.
    std::vector<ky::Vec3<float>> points;
    planet.sampleSurfaceSphere(points, 64, {1, 0, 0}, ky::Quat<float>{0, 0, 0, 1});
    ASSERT_GT(points.size(), 32u);
    for (const auto& p : points) {
        EXPECT_GT(ky::length(p), 64.0f);
        EXPECT_LT(ky::length(p), 136.0f);
    }
    // Anchored on a direction known to meet land, the first point lies
    // under it (directions over the sea meet no sampled layer).
    const ky::Vec3<float> anchor = points[points.size() / 2];
    std::vector<ky::Vec3<float>> anchored;
    planet.sampleSurfaceSphere(anchored, 64, anchor, ky::Quat<float>{0, 0, 0, 1});
    ASSERT_FALSE(anchored.empty());
    EXPECT_GT(ky::dot(anchored[0], anchor) / (ky::length(anchored[0]) * ky::length(anchor)), 0.9999f);

    // A cap: exactly `want` points, inside the sphere or the centre's
    // ground; nothing for a cap the surface does not meet or a centre at
    // the origin.
    EXPECT_NEAR(planet.sphereCapArea({0, 0, 100}, 100), 50 * 2 * M_PI * 100, 1);
    for (int32_t want : {3, 5, 40}) {
        points.clear();
        planet.sampleSurfaceCap(points, want, {0, 0, 110}, 40, ky::Quat<float>{0, 0, 0, 1});
        ASSERT_EQ(points.size(), size_t(want));
        for (const auto& p : points)
            EXPECT_LT(ky::length(p - ky::Vec3<float>{0, 0, 110}), 60.0f);
    }
    for (ky::Vec3<float> centre : {ky::Vec3<float>{0, 0, 0}, ky::Vec3<float>{0, 0, 5000}}) {
        points.clear();
        planet.sampleSurfaceCap(points, 10, centre, 40, ky::Quat<float>{0, 0, 0, 1});
        EXPECT_TRUE(points.empty()) << centre.z;
    }
}

TEST_F(ClientPlanetFinishTest, WithoutTheNavSpecThePlanetIsReadyWithoutNavigation)
{
    client::PlanetState s;
    s.id = 5;
    client::ClientPlanet planet(world, s, at(0));
    finish(planet);
    EXPECT_EQ(log.count("Unable to load nav spec at [/qv/specs/nav.json]."), 1) << log.all();
    EXPECT_EQ(planet.getNavWorld(), nullptr);
    EXPECT_NE(planet.getPhysicsWorld(), nullptr);
    EXPECT_FALSE(planet.busy);
    planet.frameUpdate(0, 0, false, false);
}

TEST_F(ClientPlanetFinishTest, APlanetDestroyedWhileFinishingWaitsAndIsNeverCalledBack)
{
    write("/qv/specs/nav.json", stockNavSpec());
    for (int round = 0; round < 3; ++round) {
        client::PlanetState s;
        s.id = 5;
        auto planet = std::make_unique<client::ClientPlanet>(world, s, at(0));
        main.run();  // the long stage is queued or running now
        planet.reset();  // waits for it
        main.run();  // its cost stamps: cancelled
    }
    // A planet gone before its build completed is never called either.
    client::PlanetState s;
    s.id = 6;
    auto early = std::make_unique<client::ClientPlanet>(world, s, at(0));
    early.reset();
    main.run();
    EXPECT_EQ(log.count("ClientPlanet::finishPlanet - Cost stamps: "), 0);
}

TEST_F(ClientPlanetFinishTest, AnIndexWithoutBuilderHasNoTerrain)
{
    client::PlanetState s;
    s.id = 5;
    s.config_index = 3;
    client::ClientPlanet planet(world, s, at(0));
    main.run();
    EXPECT_EQ(log.count("ClientPlanet - planet 5 has no planet builder for planet index 3; it has no terrain"), 1)
        << log.all();
    EXPECT_TRUE(planet.busy);
    EXPECT_FALSE(planet.hasTerrain());
}

TEST_F(ClientPlanetFinishTest, OnlyTheArchetypeNamedAsteroidStartsTheBelt)
{
    const std::pair<const char*, bool> cases[] = {{"asteroids", false}, {"Asteroid", false}, {"asteroid", true}};
    for (auto [name, starts] : cases) {
        planettest::setArchetypeName(name);
        world.asteroidBeltStarted = false;
        client::PlanetState s;
        s.id = 5;
        client::ClientPlanet planet(world, s, at(0));
        finish(planet);
        EXPECT_EQ(world.asteroidBeltStarted, starts) << name;
    }
    planettest::setArchetypeName("");
}

}  // namespace
