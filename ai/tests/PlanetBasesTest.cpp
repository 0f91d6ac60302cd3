// Planet managers and their bases: founding bases and the main base, the
// base a new unit belongs to, reviving dead bases, the spatial queries and
// their per-tick caches, and the planet tick's round robins.
#include <gtest/gtest.h>

#include <cmath>

#include "AIBaseWorld.h"
#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "history/PlanetHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/tests/LogCapture.h"

namespace {

using aitest::FlagOn;
using basetest::baseWorld;
using basetest::BaseWorldOptions;
using unittest::ground;

struct World {
    explicit World(const BaseWorldOptions& b = {}) : h(baseWorld(b)), brain(*h.brains()[0]), pm(*brain.planetManagers()[0])
    {
    }
    SimArmy* army() { return h.sim().world().armies[0].get(); }
    SimUnit* spawn(const char* spec, const ky::Vec3<float>& at)
    {
        SimUnit* u = h.sim().spawnUnit(army(), spec, at, true);
        EXPECT_TRUE(u) << spec;
        return u;
    }
    AIHarness h;
    AIBrain& brain;
    PlanetManager& pm;
};

TEST(PlanetBases, TheFirstUnitFoundsTheMainBaseAndAFarUnitAnother)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    BaseWorldOptions b;
    b.spots = {ground(0, 20)};
    World w(b);
    PlanetManager& pm = w.pm;
    // A small planet: 0.0325 of its circumference is below the smallest base.
    EXPECT_FLOAT_EQ(pm.baseRadius(), 100.0f);
    EXPECT_FLOAT_EQ(pm.outerBaseRadius(), 100.0f * 1.4142135f);
    EXPECT_TRUE(pm.bases().empty());
    EXPECT_EQ(pm.findClosestBase(ground()), nullptr);

    w.spawn(unittest::kTank, ground());
    w.h.tick();
    ASSERT_EQ(pm.bases().size(), 1u);
    BaseManager* first = pm.bases()[0].get();
    EXPECT_EQ(first->baseId, 0);
    EXPECT_EQ(pm.mainBase(), first);
    EXPECT_EQ(pm.mostValuableBase(), first);
    const std::vector<std::string> lines = log.all();
    const std::string created = "Army: army 0 - Creating a new base with id 0 on planet 0 (unit test planet)";
    const std::string main = "Army: army 0 - Base id 0 is now the main base";
    auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }) -
               lines.begin();
    };
    ASSERT_LT(at(created), std::ptrdiff_t(lines.size()));
    EXPECT_LT(at(created), at(main));
    EXPECT_LT(at(main), std::ptrdiff_t(lines.size()));

    ASSERT_EQ(first->metalSpots().size(), 1u);
    EXPECT_TRUE(first->hasAvailableMetalSpot(true));

    // Near the first base: no new base. On the far side (a half circumference,
    // beyond two base radii): a second one, at the strategic manager's
    // expansion site for it, which does not take the main base from one with
    // a free metal spot.
    w.spawn(unittest::kTank, ground(30, 0));
    w.h.tick();
    EXPECT_EQ(pm.bases().size(), 1u);
    w.spawn(unittest::kTank, ky::Vec3<float>{0, 0, -120});
    w.h.tick();
    ASSERT_EQ(pm.bases().size(), 2u);
    EXPECT_EQ(pm.bases()[1]->baseId, 1);
    EXPECT_EQ(pm.mainBase(), first);
    const ky::Vec3<float> second = pm.bases()[1]->center();
    EXPECT_GE(pm.surfaceDistanceTo(second, first->center()), pm.baseRadius());
    EXPECT_EQ(pm.findClosestBase(second), pm.bases()[1].get());

    // A unit near a dead base revives it instead of founding another.
    pm.bases()[1]->activityState = BaseManager::kDeactivated;
    EXPECT_EQ(pm.findClosestBase(second), pm.bases()[1].get());  // dead ones too
    EXPECT_EQ(pm.findBaseContaining(second), nullptr);           // never a dead one
    w.spawn(unittest::kTank, second);
    w.h.tick();
    EXPECT_EQ(pm.bases().size(), 2u);
    EXPECT_EQ(pm.bases()[1]->activityState, BaseManager::kActive);
}

// Without a free metal spot (or any factory kind) at the main base and no
// factory yet, the new base becomes the main base; a factory on the planet
// keeps the old one.
TEST(PlanetBases, ANewBaseTakesTheMainBaseFromOneWithoutMetal)
{
    World w;
    PlanetManager& pm = w.pm;
    BaseManager* first = pm.createAIBase(ground(), 100);
    EXPECT_EQ(pm.mainBase(), first);
    EXPECT_FALSE(first->hasAvailableMetalSpot(true));
    BaseManager* second = pm.createAIBase(ky::Vec3<float>{0, 0, -120}, 100);
    EXPECT_EQ(pm.mainBase(), second);
    EXPECT_EQ(pm.mostValuableBase(), first);  // set with the first base only

    w.spawn(basetest::kFactory, ground(20, 0));
    pm.createAIBase(ky::Vec3<float>{120, 0, 0}, 100);
    EXPECT_EQ(pm.mainBase(), second);
}

TEST(PlanetBases, BaseContainingIsStrictAndTakesTheNearestLiveBase)
{
    World w;
    PlanetManager& pm = w.pm;
    BaseManager* a = pm.createAIBase(ground(), 50);
    BaseManager* b = pm.createAIBase(ground(40, 0), 50);
    const ky::Vec3<float> c = a->center();
    EXPECT_EQ(pm.findBaseContaining(c), a);
    EXPECT_EQ(pm.findBaseContaining(ground(35, 0)), b);
    // Exactly on a's radius (straight-line, away from b): outside.
    const ky::Vec3<float> farRim = c + ky::Vec3<float>{-50, 0, 0};
    EXPECT_EQ(pm.findBaseContaining(farRim), nullptr);
    EXPECT_EQ(pm.findBaseContaining(c + ky::Vec3<float>{-49.9f, 0, 0}), a);
    a->activityState = BaseManager::kDeactivated;
    EXPECT_EQ(pm.findBaseContaining(c), b);
}

TEST(PlanetBases, QueriesAreCachedForTheTickByExactPointAndRadius)
{
    World w;
    PlanetManager& pm = w.pm;
    SimUnit* near = w.spawn(planetlife::kWall, ground());
    w.spawn(planetlife::kWall, ground(40, 0));
    w.h.tick();
    const std::vector<DynamicObj*>& zero = pm.findObjectsSphere(ky::Vec3<float>{0.0f, 0.0f, 120.0f}, 10);
    const std::vector<DynamicObj*>& negativeZero = pm.findObjectsSphere(ky::Vec3<float>{-0.0f, -0.0f, 120.0f}, 10);
    EXPECT_EQ(&zero, &negativeZero);  // one entry for both signs of zero
    ASSERT_EQ(zero.size(), 1u);
    // Another radius is another question, never a collision's answer.
    const std::vector<DynamicObj*>& wide = pm.findObjectsSphere(ky::Vec3<float>{0.0f, 0.0f, 120.0f}, 60);
    EXPECT_NE(&zero, &wide);
    EXPECT_EQ(wide.size(), 2u);

    // The cache holds for the tick: a unit that arrives is seen after the next one.
    w.spawn(planetlife::kWall, ground(5, 0));
    EXPECT_EQ(pm.findObjectsSphere(ground(), 10).size(), 1u);
    w.h.tick();
    EXPECT_EQ(pm.findObjectsSphere(ground(), 10).size(), 2u);

    // Enumeration stops at the first false, and a factory product counts
    // only once it is complete.
    int seen = 0;
    pm.enumUnitsAroundPoint(ground(), 60, 1, [&](SimUnit*) { return ++seen < 1; });
    EXPECT_EQ(seen, 1);
    std::vector<SimUnit*> units;
    pm.enumUnitsAroundPoint(ground(), 60, 1, [&](SimUnit* u) {
        units.push_back(u);
        return true;
    });
    EXPECT_EQ(units.size(), 3u);
    EXPECT_NE(std::find(units.begin(), units.end(), near), units.end());
}

}  // namespace
