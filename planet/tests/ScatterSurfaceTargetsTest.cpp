// The sim planet's scatter on the test sphere's real collision geometry: a
// tilted planet of radius 100 whose ground runs from 70 to 130, so that its
// high and low sides lie farther from the planet's radius than a small patch
// reaches. Points are scattered wherever the centre stands on the ground.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SphereNavWorld.h"
#include "physics/WorldLayer.h"
#include "planet/ScatterSurfaceTargets.h"

namespace {

using planet_fixture::SphereNavWorld;
using V3 = ky::Vec3<float>;

constexpr float kRadius = 100;
constexpr float kOrbit = kRadius + 400;
constexpr uint32_t kPlanet = 3;

struct HillWorld : SphereNavWorld {
    HillWorld() : SphereNavWorld({.radius = kRadius, .tilt = 30, .cells = 16}) {}
    float maxR() const { return sphere.maxGroundRadius(); }
    float minR() const { return sphere.minGroundRadius(); }
    std::vector<TargetMessage> scatter(uint32_t count, const V3& centre, float patch, int32_t layers = 15)
    {
        return qvent::scatterSurfaceTargets(*world, count, kOrbit, kRadius, maxR(), minR(), kPlanet, centre, {},
                                            patch, layers, 0, false);
    }
};

HillWorld& hills()
{
    static HillWorld w;  // read-only for every test here
    return w;
}

TEST(ScatterSurfaceTargets, AGroundCentreFarFromThePlanetRadiusStillGetsItsPoints)
{
    HillWorld& w = hills();
    struct Case {
        const char* name;
        V3 towards;
        float patch;
    };
    const Case cases[] = {
        {"on the crest, 30 above the radius", {1, 0, 0}, 10},
        {"in the trough, 30 below it", {-1, 0, 0}, 10},
        {"at the radius", {0, 1, 0}, 10},
        {"on the slope, a wider patch", {1, 1, 0.2f}, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const V3 centre = w.ground(c.towards);
        const uint32_t count = 25;  // a spread of 10: ceil(20^2 / 16)
        const std::vector<TargetMessage> points = w.scatter(count, centre, c.patch);
        ASSERT_GE(points.size(), count);
        size_t apart = 0;
        for (const TargetMessage& t : points) {
            EXPECT_EQ(t.planetId, kPlanet);
            EXPECT_LT(ky::length(t.position - centre), c.patch) << "inside the patch";
            apart += ky::length(t.position - centre) > 0.2f * c.patch;
        }
        EXPECT_GT(apart, points.size() / 2) << "spread over the patch, not heaped on its centre";
    }
}

TEST(ScatterSurfaceTargets, CentresOffTheGroundKeepThePlanetSphere)
{
    HillWorld& w = hills();
    // High above every hill: the patch does not reach the planet's sphere.
    EXPECT_TRUE(w.scatter(25, V3{0, 0, 300}, 10).empty());
    EXPECT_TRUE(w.scatter(25, V3{}, 10).empty()) << "the planet's centre has no direction";
    EXPECT_TRUE(w.scatter(0, w.ground({1, 0, 0}), 10).empty());
    // Orbital points lie on the orbit sphere, whatever the ground does.
    const std::vector<TargetMessage> orbital = w.scatter(6, V3{kOrbit, 0, 0}, 60, WL_Orbital);
    ASSERT_FALSE(orbital.empty());
    for (const TargetMessage& t : orbital)
        EXPECT_NEAR(ky::length(t.position), kOrbit, 1e-2f);
}

}  // namespace
