// Start locations and metal spots of the unit test planet: the landing-zone
// rules, random zones for one and two armies, values a script cannot mean,
// and metal spots made into features.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ky/Json.h"
#include "planet/LandingZoneRules.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/tests/SimTestSupport.h"
#include "specs/FeatureSpec.h"
#include "planet/PlanetBuilder.h"

namespace {

using planetlife::PlanetLife;
using V = ky::Vec3<float>;
constexpr const char* kSplat = "/qv/effects/features/metal_splat_02.json";  // the archetype's default

// The bounds count only when both keys are present: {"min": 3} alone lets 1 player in. With both,
// a max of 0 means no upper limit, so min 3 and max 0 refuse 2 players but allow 3 and 8. A rule
// that is an array or null allows the player count too.
TEST(LandingZoneRules, MinAndMaxTogetherBoundThePlayers)
{
    struct Case {
        const char* rule;
        int players;
        bool allowed;
    } cases[] = {
        {R"({"min": 3, "max": 0})", 2, false}, {R"({"min": 3, "max": 0})", 3, true},
        {R"({"min": 3, "max": 0})", 8, true},  {R"({"min": 0, "max": 4})", 5, false},
        {R"({"min": 2, "max": 4})", 4, true},  {R"({"min": 3})", 1, true},
        {R"({"max": 2})", 9, true},            {R"([1, 2])", 1, true},
        {"null", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + std::to_string(c.players));
        EXPECT_EQ(qvent::landingZoneRuleAllows(c.players, ky::Json::parse(c.rule)), c.allowed);
    }
}

TEST(StartLocations, OneArmyGetsOneZoneAndTwoArmiesTheirShare)
{
    PlanetLife w;
    // The call takes the radius by reference and may change it, which is why it is set to 10 again
    // before the second layout.
    float zoneRadius = 10;
    std::vector<V> one = w.planet().generateMetalSpotsAndStartLocations(1, 3, 10, zoneRadius, true);
    EXPECT_EQ(one.size(), 1u);
    zoneRadius = 10;
    std::vector<V> two = w.planet().generateMetalSpotsAndStartLocations(2, 1, 10, zoneRadius, true);
    ASSERT_EQ(two.size(), 2u);
    // The layout may shrink the zones to fit, but must not hand back a larger radius than asked
    // for.
    EXPECT_LE(zoneRadius, 10.0f);
    for (const V& p : two)
        EXPECT_GT(ky::length(p), 50.0f);  // on the surface, not at the centre
}

TEST(StartLocations, ValuesNoLayoutCanMeetAreRefused)
{
    PlanetLife w;
    simtest::LogCapture log;
    const float inf = std::numeric_limits<float>::infinity();
    // Each row spoils one value: a count of zero or below, a zone radius that is infinite or NaN,
    // or an infinite spacing.
    struct Case {
        int32_t count;
        float spacing;
        float zoneRadius;
    } cases[] = {{0, 10, 10}, {-3, 10, 10}, {2, 10, inf}, {2, 10, std::nanf("")}, {2, inf, 10}};
    for (const Case& c : cases) {
        // A modifiable copy, since the case is const and the call wants a radius it can write to.
        float r = c.zoneRadius;
        EXPECT_TRUE(w.planet().generateMetalSpotsAndStartLocations(c.count, 2, c.spacing, r, true).empty());
    }
    // One refusal is logged per case, five in all.
    EXPECT_EQ(log.count("SimPlanet::generateMetalSpotsAndStartLocations refused"), int(std::size(cases)));
    EXPECT_EQ(w.planet().metalSpotCount, 0);

    // A huge radius still places every army.
    float huge = 1e30f;
    // 1e30 is absurd but finite, so it is not refused like infinity.
    EXPECT_EQ(w.planet().generateMetalSpotsAndStartLocations(2, 1, 10, huge, true).size(), 2u);
}

TEST(StartLocations, MetalSpotsBecomeFeatures)
{
    // The test planet with metal to place.
    SimHarnessOptions o = planetlife::planetWorld();
    planet_test::PlanetTestContent planet;
    std::string config = planet.configJson(100, 8, 42);
    // Splices two fields in at the front: substr(1) drops the opening brace and the new text
    // brings its own, so {"a": 1} becomes {"metal_density": 0.6, "metal_clusters": 0.5, "a": 1}.
    // This needs a config that starts with its brace and has at least one field.
    config = R"({"metal_density": 0.6, "metal_clusters": 0.5, )" + config.substr(1);
    o.planets.at(0).builder_data = PlanetBuilderEncodedConfig::encode(config);
    PlanetLife w(o);
    // The splat's spec has to be in place before generateMetalSpots makes features from it.
    w.h.content().write(kSplat, planetlife::featureJson(R"("feature_types": ["Metal_Spot"], "reclaimable": false)"));
    w.planet().generateMetalSpots();
    // Without this check a planet with no metal would pass the comparison below as 0 == 0.
    ASSERT_GT(w.planet().metalSpotCount, 0);
    int spots = 0;
    for (const auto& [id, e] : w.planet().entities)
        if (SimFeature* f = e->asFeature(); f && f->specPath() == kSplat)
            ++spots;
    EXPECT_EQ(spots, w.planet().metalSpotCount);
    EXPECT_GT(w.planet().metalSpotCoverage, 0.0f);
}

}  // namespace
