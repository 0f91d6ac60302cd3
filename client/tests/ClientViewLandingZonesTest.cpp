// Landing zones of a client view over a real built planet (radius 100, no
// scene: the markers' effects are drawn in ClientViewDrawGameTest): a zone
// is realised by the first post-update that finds its planet (one on a
// planet index beyond the list waits for it), sized by its radius or, with
// a negative one, by the planet's; the launch-site test accepts a point
// inside a zone of the current planet, on ground a land unit may stand on,
// and nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"

namespace {

using client::LandingZone;

class ClientViewLandingZones : public viewworldtest::ViewWorldFixture {
protected:
    ClientViewLandingZones() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        planet = finishedPlanet(3);
        view.update(0.01f);  // adopts it as the current planet
    }
    ~ClientViewLandingZones() override { view.clearLandingZones(); }
    static LandingZone zone(const ky::Vec3<float>& at, int32_t planetIndex, float radius)
    {
        LandingZone z;
        z.position = at;
        z.planetIndex = planetIndex;
        z.radius = radius;
        return z;
    }
    // Dry ground (a land unit may stand there) and the deepest point of the
    // sea floor, both on the planet's surface.
    void landAndSea(ky::Vec3<float>& land, ky::Vec3<float>& sea)
    {
        bool haveLand = false;
        sea = {0, 0, 1000};
        for (int i = 0; i < 400; ++i) {
            const float z = 1 - 2 * (float(i) + 0.5f) / 400, r = std::sqrt(1 - z * z), t = 2.3999632f * float(i);
            const ky::Vec3<float> p =
                planet->snapToSurface(ky::Vec3<float>{r * std::cos(t), r * std::sin(t), z} * 150.0f, 0);
            if (!haveLand && ky::length(p) > 104) {
                land = p;
                haveLand = true;
            }
            if (ky::length(p) < ky::length(sea))
                sea = p;
        }
        ASSERT_TRUE(haveLand);
        ASSERT_LT(ky::length(sea), 92.0f);
    }

    std::unique_ptr<client::ClientPlanet> planet;
};

TEST_F(ClientViewLandingZones, AZoneIsRealisedOnceItsPlanetExists)
{
    ASSERT_EQ(view.getCurrentPlanet(), planet.get());
    view.addLandingZone(zone({0, 0, 110}, 0, 40));
    view.addLandingZone(zone({0, 0, 110}, 0, -1));
    view.addLandingZone(zone({0, 0, 110}, 1, 40));  // no such planet yet
    EXPECT_FALSE(view.isLandingZoneRealised(0)) << "not before the post-update";
    view.postUpdate();
    EXPECT_TRUE(view.isLandingZoneRealised(0));
    EXPECT_EQ(view.getLandingZoneSize(0), 40.0f);
    EXPECT_TRUE(view.isLandingZoneRealised(1));
    EXPECT_EQ(view.getLandingZoneSize(1), (100.0f + 400.0f) * 2) << "a negative radius: the planet and its orbit";
    EXPECT_EQ(view.getLandingZoneEffectCount(1), 0u);
    EXPECT_FALSE(view.isLandingZoneRealised(2));

    auto second = finishedPlanet(4);
    states.back().config_index = 1;
    view.postUpdate();
    EXPECT_TRUE(view.isLandingZoneRealised(2));
    view.clearLandingZones();
    EXPECT_TRUE(view.getLandingZones().empty());
    EXPECT_FALSE(view.isLandingZoneRealised(0));
}

TEST_F(ClientViewLandingZones, ALaunchSiteMustLieInAZoneOnLandOfTheCurrentPlanet)
{
    ky::Vec3<float> land, sea;
    landAndSea(land, sea);
    const ky::Vec3<float> up = ky::normalize(land);
    const ky::Vec3<float> side = ky::normalize(ky::cross(up, std::fabs(up.x) < 0.9f ? ky::Vec3<float>{1, 0, 0}
                                                                                     : ky::Vec3<float>{0, 1, 0}));
    struct Case {
        const char* what;
        LandingZone zone;
        ky::Vec3<float> point;
        bool found;
    };
    const Case cases[] = {
        {"inside the zone, above the ground", zone(land, 0, 30), land + up * 20.0f, true},
        {"inside the zone, the ground itself", zone(land, 0, 30), land, true},
        {"outside its radius", zone(land + side * 60.0f, 0, 30), land, false},
        {"a zone of another planet", zone(land, 1, 30), land, false},
        {"a negative radius takes any point", zone(land + side * 60.0f, 0, -1), land, true},
        {"on the sea", zone(sea, 0, 30), sea, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.clearLandingZones();
        view.addLandingZone(c.zone);
        ky::Vec3<float> out{-1, -1, -1};
        EXPECT_EQ(view.findLandingPosition(out, c.point), c.found);
        if (c.found) {
            // The ground straight below the point.
            EXPECT_NEAR(ky::length(out), ky::length(land), 1.0f);
            EXPECT_GT(ky::dot(ky::normalize(out), up), 0.999f);
        }
    }
    view.clearLandingZones();
    ky::Vec3<float> out;
    EXPECT_FALSE(view.findLandingPosition(out, land)) << "no zones";
    // Without a scene the launch target shows nothing.
    view.showLaunchTarget(land, ky::Quat<float>());
    EXPECT_FALSE(view.isLaunchTargetShown());
}

}  // namespace
