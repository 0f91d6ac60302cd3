// The surface samplers on the test sphere's real collision geometry and
// navigation world: a half-flooded planet (its ground tilts from 88 to 112
// against water at 100), spiral sizes told by Orbital points, which layers
// each member's casts and pathable test keep, the "Near" scan and the
// fill-ups, and casts that find nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "SphereNavWorld.h"
#include "physics/WorldLayer.h"
#include "planet/SurfaceSampling.h"

namespace {

using planet_fixture::SphereNavWorld;
using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr float kOrbit = 500;
constexpr uint32_t kPlanet = 7;
constexpr uint32_t kLand = 0, kAmphibious = 1;

struct WaterWorld : SphereNavWorld {
    WaterWorld() : SphereNavWorld({.radius = 100, .tilt = 12, .cells = 16, .waterRadius = 100}) {}
    float maxR() const { return sphere.maxGroundRadius(); }
    float minR() const { return sphere.minGroundRadius(); }
    V3 landCentre = ground({1, 0.2f, 0.1f});  // on the high side
};

WaterWorld& world()
{
    static WaterWorld w;  // read-only for every test here
    return w;
}

float angle(const V3& a, const V3& b) { return std::acos(std::fmin(1.0f, ky::dot(a.normalized(), b.normalized()))); }

TEST(SurfaceSamplingTest, OrbitalMasksPlaceTheWholeSpiralAtTheOrbitRadius)
{
    WaterWorld& w = world();
    const V3 centre{0, 3, 4};
    struct Case {
        const char* name;
        std::function<std::vector<V3>()> sample;
        size_t size;
    };
    auto targetPoints = [](const std::vector<TargetMessage>& t) {
        std::vector<V3> p;
        for (const TargetMessage& m : t) {
            EXPECT_EQ(m.planetId, kPlanet);
            EXPECT_EQ(m.data.kind(), TargetType::Spot);
            // Up follows the direction out from the planet.
            EXPECT_LT(angle(Q::rotate(m.orientation, V3{0, 0, 1}), m.position), 1e-3f);
            p.push_back(m.position);
        }
        return p;
    };
    const Case cases[] = {
        {"points, spacing = orbit radius: ceil(4 pi)",
         [&] {
             return qvent::sampleSurfacePoints(*w.world, kOrbit, kOrbit, 100, w.maxR(), w.minR(), centre, {},
                                               WL_Orbital, kLand);
         },
         13},
        {"points, half that spacing: ceil(16 pi)",
         [&] {
             return qvent::sampleSurfacePoints(*w.world, kOrbit / 2, kOrbit, 100, w.maxR(), w.minR(), centre, {},
                                               WL_Orbital | WL_LandHorizontal, kLand);
         },
         51},
        {"targets, spacing = orbit radius",
         [&] {
             return targetPoints(qvent::sampleSurfaceTargets(*w.world, kOrbit, kOrbit, 100, w.maxR(), w.minR(),
                                                             kPlanet, centre, {}, WL_Orbital));
         },
         13},
        {"targets by count",
         [&] {
             return targetPoints(qvent::sampleSurfaceTargetsByCount(*w.world, 9, kOrbit, w.maxR(), w.minR(), kPlanet,
                                                                    centre, {}, WL_Orbital, kLand));
         },
         9},
        {"spacing 0", [&] {
             return qvent::sampleSurfacePoints(*w.world, 0, kOrbit, 100, w.maxR(), w.minR(), centre, {}, WL_Orbital,
                                               kLand);
         }, 0},
        {"spacing NaN", [&] {
             return qvent::sampleSurfacePoints(*w.world, std::nanf(""), kOrbit, 100, w.maxR(), w.minR(), centre, {},
                                               WL_Orbital, kLand);
         }, 0},
        {"count 0", [&] {
             return targetPoints(qvent::sampleSurfaceTargetsByCount(*w.world, 0, kOrbit, w.maxR(), w.minR(), kPlanet,
                                                                    centre, {}, WL_Orbital, kLand));
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<V3> points = c.sample();
        ASSERT_EQ(points.size(), c.size);
        for (const V3& p : points)
            EXPECT_NEAR(ky::length(p), kOrbit, 1e-2f);
        if (!points.empty()) {
            EXPECT_LT(angle(points[0], centre), 1e-4f) << "direction 0 points at the centre";
        }
    }
}

TEST(SurfaceSamplingTest, LandAndAmphibiousPointsOnAHalfFloodedPlanet)
{
    WaterWorld& w = world();
    const float spacing = 5 * std::sqrt(100.0f);
    auto land = qvent::sampleSurfacePoints(*w.world, spacing, kOrbit, 100, w.maxR(), w.minR(), w.landCentre, {},
                                           WL_LandHorizontal, kLand);
    auto amphibious = qvent::sampleSurfacePoints(*w.world, spacing, kOrbit, 100, w.maxR(), w.minR(), w.landCentre,
                                                 {}, WL_LandHorizontal | WL_Seafloor, kAmphibious);
    ASSERT_FALSE(land.empty());
    EXPECT_LT(ky::length(land[0] - w.landCentre), 0.5f) << "the first point lies straight below the centre";
    int sea = 0;
    for (const V3& p : land) {
        EXPECT_GT(ky::length(p), 99.0f) << "land only";
        const nav::Voxel* v = w.world->findVoxel(p);
        EXPECT_TRUE(v && v->isPathableFor(kLand));
    }
    for (const V3& p : amphibious) {
        sea += ky::length(p) < 99.0f;
        const nav::Voxel* v = w.world->findVoxel(p);
        EXPECT_TRUE(v && v->isPathableFor(kAmphibious));
    }
    EXPECT_GT(sea, 0) << "the sea floor too";

    // Air casts for the land and water surfaces: all 13 directions of
    // spacing = radius find the ground above the water, or the water.
    auto air = qvent::sampleSurfaceTargets(*w.world, 100, kOrbit, 100, w.maxR(), w.minR(), kPlanet, w.landCentre, {},
                                           WL_Air);
    ASSERT_EQ(air.size(), 13u);
    for (const TargetMessage& t : air) {
        float expected = std::fmax(w.sphere.groundRadius(t.position.normalized()), 100.0f);
        EXPECT_NEAR(ky::length(t.position), expected, 0.6f);  // flat triangles sag a little
        EXPECT_LT(angle(Q::rotate(t.orientation, V3{0, 0, 1}), t.position), 0.25f) << "up follows the ground";
    }
    // By count over the whole sphere the casts take water surfaces as well.
    auto byCount = qvent::sampleSurfacePointsByCount(*w.world, 40, w.maxR(), w.minR(), w.landCentre, {});
    EXPECT_EQ(byCount.size(), 40u);
}

TEST(SurfaceSamplingTest, NearScansSkipTheCentreBelowFiveAndStayInThePatch)
{
    WaterWorld& w = world();
    const float patch = 30;
    for (uint32_t count : {3u, 5u, 8u}) {
        SCOPED_TRACE("count " + std::to_string(count));
        auto points = qvent::sampleSurfacePointsNear(*w.world, count, 100, w.maxR(), w.minR(), w.landCentre, patch, {});
        ASSERT_GE(points.size(), count);
        bool atCentre = false;
        for (const V3& p : points) {
            EXPECT_LT(ky::length(p - w.landCentre), patch);
            atCentre = atCentre || ky::length(p - w.landCentre) < 0.5f;
        }
        EXPECT_EQ(atCentre, count >= 5);
        auto targets = qvent::sampleSurfaceTargetsNear(*w.world, count, kOrbit, 100, w.maxR(), w.minR(), kPlanet,
                                                       w.landCentre, patch, {}, WL_AnyGround, kLand, true);
        ASSERT_GE(targets.size(), count);
        for (const TargetMessage& t : targets)
            EXPECT_LT(ky::length(t.position - w.landCentre), patch);
    }
    // In radius: about patch area / spacing^2 directions, all inside.
    auto inRadius = qvent::sampleSurfaceTargetsInRadius(*w.world, 5, kOrbit, 100, w.maxR(), w.minR(), kPlanet,
                                                        w.landCentre, patch, {}, WL_LandHorizontal);
    EXPECT_GT(inRadius.size(), 20u);
    for (const TargetMessage& t : inRadius)
        EXPECT_LT(ky::length(t.position - w.landCentre), patch);
}

TEST(SurfaceSamplingTest, NearPointsAroundAHillOrAValleyFarFromTheSurfaceRadius)
{
    // Ground from 70 to 130 about a radius of 100: a patch of 10 about the
    // crest or the trough does not reach the sphere of radius 100, so the
    // spiral is sized on the sphere through the centre.
    SphereNavWorld w({.radius = 100, .tilt = 30, .cells = 16});
    const float maxR = w.sphere.maxGroundRadius(), minR = w.sphere.minGroundRadius();
    ASSERT_GT(maxR, 125.0f);
    ASSERT_LT(minR, 75.0f);
    struct Case {
        const char* name;
        V3 towards;
        float patch;
    };
    const Case cases[] = {
        {"on the crest", {1, 0, 0}, 10},
        {"in the trough", {-1, 0, 0}, 10},
        {"at the radius", {0, 1, 0}, 10},
        {"on the slope, a wider patch", {1, 1, 0.2f}, 25},
    };
    for (const Case& c : cases) {
        const V3 centre = w.ground(c.towards);
        for (uint32_t count : {3u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", count " + std::to_string(count));
            auto points = qvent::sampleSurfacePointsNear(*w.world, count, 100, maxR, minR, centre, c.patch, {});
            ASSERT_GE(points.size(), count);
            size_t apart = 0;
            for (const V3& p : points) {
                EXPECT_LT(ky::length(p - centre), c.patch) << "inside the patch";
                apart += ky::length(p - centre) > 0.2f * c.patch;
            }
            EXPECT_GT(apart, points.size() / 2) << "spread over the patch, not the fill point heaped on its centre";
        }
    }
}

TEST(SurfaceSamplingTest, TargetsByCountFillUpWithTheTargetBelowTheCentre)
{
    WaterWorld& w = world();
    // Land movers find no ground over the sea: the count is made up with
    // the target below the centre.
    auto targets = qvent::sampleSurfaceTargetsByCount(*w.world, 30, kOrbit, w.maxR(), w.minR(), kPlanet,
                                                      w.landCentre, {}, WL_LandHorizontal, kLand);
    ASSERT_EQ(targets.size(), 30u);
    const TargetMessage& fill = targets.back();
    EXPECT_LT(ky::length(fill.position - w.landCentre), 0.5f);
    size_t kept = 0;
    while (kept < targets.size() && !(targets[kept] == fill))
        ++kept;
    EXPECT_GT(kept, 5u);
    EXPECT_LT(kept, 25u);
    for (size_t i = kept; i < targets.size(); ++i)
        EXPECT_TRUE(targets[i] == fill) << i;
    for (size_t i = 1; i < kept; ++i) {
        const nav::Voxel* v = w.world->findVoxel(targets[i].position);
        EXPECT_TRUE(v && v->isPathableFor(kLand)) << i;
    }
}

TEST(SurfaceSamplingTest, APathableTestDropsAHitOnBlockedGround)
{
    // A structure walls off the ground below the centre: the members with
    // the pathable test drop that hit, the others keep it.
    SphereNavWorld w({.radius = 100, .cells = 16});
    const float maxR = w.sphere.maxGroundRadius(), minR = w.sphere.minGroundRadius();
    const V3 centre = w.ground({0, 0, 1});
    planet_fixture::Owner owner;
    w.raise(centre, &owner);
    const nav::Voxel* under = w.world->findVoxel(centre);
    ASSERT_TRUE(under && under->isBlockedFor(kLand));
    auto nearCentre = [&](const V3& p) { return ky::length(p - centre) < 0.5f; };

    auto points = qvent::sampleSurfacePoints(*w.world, 10, kOrbit, 100, maxR, minR, centre, {}, WL_LandHorizontal,
                                             kLand);
    ASSERT_FALSE(points.empty());
    EXPECT_FALSE(nearCentre(points[0]));
    auto byCount = qvent::sampleSurfacePointsByCount(*w.world, 20, maxR, minR, centre, {});
    ASSERT_FALSE(byCount.empty());
    EXPECT_TRUE(nearCentre(byCount[0]));
    for (bool ground : {true, false}) {
        auto near = qvent::sampleSurfaceTargetsNear(*w.world, 6, kOrbit, 100, maxR, minR, kPlanet, centre, 40, {},
                                                    WL_LandHorizontal, kLand, ground);
        ASSERT_FALSE(near.empty());
        EXPECT_EQ(nearCentre(near[0].position), !ground) << (ground ? "ground test" : "no ground test");
    }
}

TEST(SurfaceSamplingTest, NoGroundPointWhereEveryCastMisses)
{
    // Casts from 215 to 145 pass high over the planet: nothing is found, the
    // fill-ups included, so no member answers a point one unit from the
    // planet's centre.
    WaterWorld& w = world();
    const float maxR = 200, minR = 160;
    EXPECT_TRUE(qvent::sampleSurfacePointsNear(*w.world, 3, 100, maxR, minR, w.landCentre, 30, {}).empty());
    EXPECT_TRUE(qvent::sampleSurfaceTargetsByCount(*w.world, 4, kOrbit, maxR, minR, kPlanet, w.landCentre, {},
                                                   WL_LandHorizontal, kLand)
                    .empty());
    EXPECT_TRUE(qvent::sampleSurfaceTargetsNear(*w.world, 6, kOrbit, 100, maxR, minR, kPlanet, w.landCentre, 30, {},
                                                WL_LandHorizontal, kLand, false)
                    .empty());
    EXPECT_TRUE(
        qvent::sampleSurfacePoints(*w.world, 10, kOrbit, 100, maxR, minR, w.landCentre, {}, WL_LandHorizontal, kLand)
            .empty());
    // A centre high above the ground, whose patch does not reach the
    // sphere, and a centre at the planet's centre have no spiral.
    EXPECT_TRUE(qvent::sampleSurfacePointsNear(*w.world, 3, 100, w.maxR(), w.minR(), {0, 0, 300}, 30, {}).empty());
    EXPECT_TRUE(qvent::sampleSurfacePointsNear(*w.world, 3, 100, w.maxR(), w.minR(), {0, 0, 0}, 30, {}).empty());
}

}  // namespace
