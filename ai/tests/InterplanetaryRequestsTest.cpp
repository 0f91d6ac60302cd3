// The planets' calls for help to each other: which request a helper takes,
// the platoons listed as heading for a planet, and when a planet asks for
// orbital recon.
#include <gtest/gtest.h>

#include "ai/InterplanetaryRequests.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "StrategyTestSupport.h"

namespace {

using strattest::World;
using unittest::ground;

constexpr const char* kOrbitalScout = "/qv/units/requests_test_orbital_scout.json";
constexpr const char* kOrbitalFactory = "/qv/units/requests_test_orbital_factory.json";

World::Options requestsWorld()
{
    World::Options o = World::withGasGiant();
    o.files = {
        {kOrbitalScout, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Orbital", "UNITTYPE_Recon"], "max_health": 100})"},
        {kOrbitalFactory, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Orbital", "UNITTYPE_Factory"],
            "max_health": 100})"},
        {"/qv/units/unit_list.json",
         std::string(R"({"units": [")") + kOrbitalScout + R"(", ")" + kOrbitalFactory + R"("]})"},
    };
    return o;
}

TEST(InterplanetaryRequests, AHelperTakesAnotherPlanetsOpenActiveRequestAboveItsOwnBar)
{
    World w(requestsWorld());
    InterplanetaryRequests& r = w.brain().interplanetaryRequests();
    PlanetManager& small = w.manager(0);
    PlanetManager& gas = w.manager(1);
    // Both planets' levels are 0 here.
    ky::Ref<LandUnitRequest> fromGas = new LandUnitRequest(&gas);
    fromGas->insertBefore(r.landRequests.nextItem());
    EXPECT_EQ(r.pickLandRequest(&small).get(), fromGas.get());
    EXPECT_EQ(r.pickLandRequest(&gas), nullptr);  // never its own
    fromGas->satisfied = true;
    EXPECT_EQ(r.pickLandRequest(&small), nullptr);
    fromGas->satisfied = false;
    fromGas->cancelled = true;
    EXPECT_EQ(r.pickLandRequest(&small), nullptr);
    EXPECT_EQ(fromGas->requester(), nullptr);  // nothing reads a cancelled requester
    fromGas->cancelled = false;

    // Equal levels: the newer request, nearer the front.
    ky::Ref<LandUnitRequest> newer = new LandUnitRequest(&gas);
    newer->insertBefore(r.landRequests.nextItem());
    EXPECT_EQ(r.pickLandRequest(&small).get(), newer.get());

    // A helper with a request of its own takes only higher ones: level 0 is
    // not above its own 0.
    small.evaluateLandUnitNeed();  // nothing threatens it: no request
    EXPECT_FALSE(small.hasOpenLandRequest());
    // Dropping the last reference unlinks a request.
    newer = nullptr;
    fromGas = nullptr;
    EXPECT_TRUE(r.landRequests.empty());
}

TEST(InterplanetaryRequests, PlatoonsHeadingForAPlanet)
{
    World w(requestsWorld());
    EntityPlatoonList list;
    ky::Ref<Platoon> a = w.manager().platoonManager()->createPlatoon();
    ky::Ref<Platoon> b = w.manager().platoonManager()->createPlatoon();
    list.add(a.get(), 7);
    list.add(b.get(), 7);
    list.add(a.get(), 7);
    list.remove(a.get(), 7);  // the first entry only
    ASSERT_NE(list.find(7), nullptr);
    ASSERT_EQ(list.find(7)->size(), 2u);
    EXPECT_EQ((*list.find(7))[0].get(), b.get());
    EXPECT_EQ((*list.find(7))[1].get(), a.get());
    list.remove(a.get(), 9);  // not listed: nothing happens
    EXPECT_EQ(list.find(9), nullptr);
    list.removePlatoonsOf(w.manager().platoonManager());
    EXPECT_TRUE(list.find(7)->empty());
}

TEST(InterplanetaryRequests, APlanetAsksForReconUntilScoutsOrAnOrbitalFactoryAreThere)
{
    World w(requestsWorld());
    PlanetManager& pm = w.manager(0);
    pm.evaluateReconNeed();
    ASSERT_TRUE(pm.hasOpenReconRequest());
    // Another planet can take it; the asker cannot.
    InterplanetaryRequests& r = w.brain().interplanetaryRequests();
    EXPECT_EQ(r.firstActiveReconRequest(&w.manager(1)).get(), pm.reconRequest());
    EXPECT_EQ(r.firstActiveReconRequest(&pm), nullptr);
    // A satisfied request is dropped at the next evaluation, then raised anew.
    OrbitalReconRequest* first = pm.reconRequest();
    first->satisfied = true;
    EXPECT_FALSE(pm.hasOpenReconRequest());
    pm.evaluateReconNeed();
    EXPECT_TRUE(pm.hasOpenReconRequest());
    // Radius 100 over one scout is below 350: enough recon.
    w.spawn(w.own(), kOrbitalScout, ground(0, 0));
    pm.evaluateReconNeed();
    EXPECT_FALSE(pm.reconRequest());
    // The gas giant has no terrain: it never asks.
    w.manager(1).evaluateReconNeed();
    EXPECT_FALSE(w.manager(1).reconRequest());
}

TEST(InterplanetaryRequests, AShutDownPlanetCancelsItsRequests)
{
    World w(requestsWorld());
    PlanetManager& pm = w.manager(0);
    pm.evaluateReconNeed();
    ky::Ref<OrbitalReconRequest> held(pm.reconRequest());
    ASSERT_TRUE(held);
    pm.shutdown();
    EXPECT_TRUE(held->cancelled);
    EXPECT_EQ(w.brain().interplanetaryRequests().firstActiveReconRequest(&w.manager(1)), nullptr);
}

}  // namespace
