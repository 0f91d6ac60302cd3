// The patrol and launcher layouts on the test sphere's real collision
// geometry and navigation world: a half-flooded planet whose ground tilts
// from 88 to 112 against water at 100.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SphereNavWorld.h"
#include "physics/WorldLayer.h"
#include "planet/SurfaceLayouts.h"

namespace {

using planet_fixture::SphereNavWorld;
using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr uint32_t kPlanet = 3;
// kLand goes both to the layout and to isPathableFor, so the voxel check asks about the same mover
// the points were laid out for.
constexpr uint32_t kLand = 0, kAmphibious = 1, kAir = 8;

struct LayoutWorld : SphereNavWorld {
    LayoutWorld() : SphereNavWorld({.radius = 100, .tilt = 12, .cells = 16, .waterRadius = 100}) {}
    float maxR() const { return sphere.maxGroundRadius(); }
    float minR() const { return sphere.minGroundRadius(); }
    // The base is fully built before this initializer runs, so ground() can already use the
    // sphere.
    V3 landCentre = ground({1, 0.2f, 0.1f});
};

// Built on the first call and shared by the tests after that, so the geometry and navigation world
// are made once per process. A test that changed it would affect those run later.
LayoutWorld& world()
{
    static LayoutWorld w;  // read-only for every test here
    return w;
}

// In radians. The dot product of two nearly parallel unit vectors can round to just above 1, where
// acos gives NaN and the EXPECT_LT checks would fail.
float angle(const V3& a, const V3& b) { return std::acos(std::fmin(1.0f, ky::dot(a.normalized(), b.normalized()))); }

TEST(SurfaceLayoutsTest, PatrolPointsCoverTheSphereOnGroundTheMoverMayUse)
{
    LayoutWorld& w = world();
    // Not the identity, so the orientation check below can tell a passed-on rotation from a
    // default one.
    const Q turn = Q::fromAxisAngle(V3{0, 0, 1}, 0.7f);
    // Orbital: every direction, at the orbit radius, evenly over the sphere.
    auto orbit = qvent::layoutPatrolPointsOnPlanet(*w.world, 24, 500, w.maxR(), w.minR(), kPlanet, w.landCentre, turn,
                                                   WL_Orbital, 9);
    ASSERT_EQ(orbit.size(), 24u);
    V3 sum{};
    for (const TargetMessage& t : orbit) {
        EXPECT_EQ(t.planetId, kPlanet);
        EXPECT_EQ(t.data.kind(), TargetType::Spot);
        EXPECT_NEAR(ky::length(t.position), 500.0f, 1e-2f);
        EXPECT_TRUE(t.orientation == turn);
        sum = sum + t.position;
    }
    // The length of the mean position: points spread evenly cancel out towards 0, 24 points in one
    // spot would give 500, and an evenly filled half sphere about 250.
    EXPECT_LT(ky::length(sum) / 24.0f, 60.0f) << "spread over the whole sphere, not bunched";

    // Land movers lose the points over the sea; amphibious movers keep more.
    auto land = qvent::layoutPatrolPointsOnPlanet(*w.world, 40, 500, w.maxR(), w.minR(), kPlanet, w.landCentre, {},
                                                  WL_LandHorizontal, kLand);
    auto amphibious = qvent::layoutPatrolPointsOnPlanet(*w.world, 40, 500, w.maxR(), w.minR(), kPlanet,
                                                        w.landCentre, {}, WL_LandHorizontal | WL_Seafloor, kAmphibious);
    // Bounded on both sides: of 40 points asked for, 6 to 34 must remain, so neither losing nearly
    // all nor filtering hardly any passes.
    EXPECT_GT(land.size(), 5u);
    EXPECT_LT(land.size(), 35u);
    EXPECT_GT(amphibious.size(), land.size());
    for (const TargetMessage& t : land) {
        const nav::Voxel* v = w.world->findVoxel(t.position);
        EXPECT_TRUE(v && v->isPathableFor(kLand));
        // One unit of slack below the water radius of 100.
        EXPECT_GT(ky::length(t.position), 99.0f);
    }
    // 0.01 radians is about one unit along the ground at radius 100.
    EXPECT_LT(angle(land[0].position, w.landCentre), 1e-2f) << "the first point lies below the area centre";
    // Air movers have no ground entries: nothing counts.
    EXPECT_TRUE(qvent::layoutPatrolPointsOnPlanet(*w.world, 40, 500, w.maxR(), w.minR(), kPlanet, w.landCentre, {},
                                                  WL_Air, kAir)
                    .empty());
}

TEST(SurfaceLayoutsTest, LaunchSpotsOnThePlanetAndInAnArea)
{
    LayoutWorld& w = world();
    auto planet = qvent::layoutLaunchSpotsOnPlanet(*w.world, 12, w.maxR(), w.minR(), w.landCentre);
    // Fatal on a wrong count, so planet[0] below exists.
    ASSERT_EQ(planet.size(), 12u) << "land or water under every direction";
    EXPECT_LT(angle(planet[0], w.landCentre), 1e-2f) << "centred on the area's direction";
    // Visits each pair once, 66 for twelve spots. Twelve points spread regularly at radius 100
    // could lie about 105 apart, so 20 only rules out clustering.
    for (size_t i = 0; i < planet.size(); ++i)
        for (size_t j = i + 1; j < planet.size(); ++j)
            EXPECT_GT(ky::length(planet[i] - planet[j]), 20.0f) << i << " " << j;

    const float area = 40;
    auto inArea = qvent::layoutLaunchSpotsInArea(*w.world, 7, 100, w.maxR(), area, w.landCentre);
    // Up to two of the seven spots asked for may be missing.
    EXPECT_GE(inArea.size(), 5u);
    for (const V3& p : inArea)
        EXPECT_LE(ky::length(p - w.landCentre), area);
    for (size_t i = 0; i < inArea.size(); ++i)
        for (size_t j = i + 1; j < inArea.size(); ++j)
            EXPECT_GT(ky::length(inArea[i] - inArea[j]), 5.0f) << "distinct spots " << i << " " << j;
}

TEST(SurfaceLayoutsTest, EmptyCountsAndBadRadiiGiveNothing)
{
    LayoutWorld& w = world();
    // Ordered comparisons with NaN are false, so a plain `radius <= 0` guard would let it through;
    // hence cases apart from the zero ones.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(qvent::layoutPatrolPointsOnPlanet(*w.world, 0, 500, w.maxR(), w.minR(), kPlanet, w.landCentre, {},
                                                  WL_Orbital, 9)
                    .empty());
    // The count is valid here, so the NaN orbit radius alone has to empty the result.
    EXPECT_TRUE(qvent::layoutPatrolPointsOnPlanet(*w.world, 5, nan, w.maxR(), w.minR(), kPlanet, w.landCentre, {},
                                                  WL_Orbital, 9)
                    .empty());
    EXPECT_TRUE(qvent::layoutLaunchSpotsOnPlanet(*w.world, 0, w.maxR(), w.minR(), w.landCentre).empty());
    EXPECT_TRUE(qvent::layoutLaunchSpotsOnPlanet(*w.world, 4, nan, w.minR(), w.landCentre).empty());
    EXPECT_TRUE(qvent::layoutLaunchSpotsInArea(*w.world, 4, 100, w.maxR(), nan, w.landCentre).empty());
    EXPECT_TRUE(qvent::layoutLaunchSpotsInArea(*w.world, 4, 0, w.maxR(), 30, w.landCentre).empty());
    // One NaN component is enough to spoil the centre's length and direction.
    EXPECT_TRUE(qvent::layoutLaunchSpotsInArea(*w.world, 4, 100, w.maxR(), 30, V3{nan, 0, 0}).empty());
}

}  // namespace
