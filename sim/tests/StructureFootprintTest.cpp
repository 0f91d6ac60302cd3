// A structure's footprint in its planet's navigation world and the cost
// stamp of a unit under construction, on real units of the unit-test
// planet: the site blocks walkers while the structure stands and opens when
// it goes; a footprint that cannot be placed is logged once and the unit
// lives on without one.
#include <gtest/gtest.h>

#include <string>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/NavStructure.h"
#include "nav/path/Voxel.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/units/Buildable.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using unittest::ground;
using V3 = ky::Vec3<float>;

constexpr const char* kDepot = "/qv/units/footprint_test_depot.json";  // its stamp blocks walkers
constexpr const char* kPad = "/qv/units/footprint_test_pad.json";      // only its build site blocks
constexpr uint32_t kLand = 0;

constexpr const char* kBody = R"("max_health": 200, "build_metal_cost": 100, "wreckage_health_frac": 0,
    "mesh_bounds": [8, 8, 6], "placement_size": [8, 8], "physics": {"type": "Structure", "radius": 4})";
constexpr const char* kWall = R"({"shape": "box", "cost": 6, "type_data": [{"move_type": "land-small",
    "stamp_type": "wall"}]})";

struct FootprintWorld {
    FootprintWorld() : h(options())
    {
        red = h.addArmy("red");
        h.tick(1);
    }
    static SimHarnessOptions options()
    {
        SimHarnessOptions o = unittest::unitWorld();
        o.files.emplace_back(kDepot, std::string(R"({"unit_types": ["UNITTYPE_Structure"], )") + kBody +
                                         R"(, "structure": {"cost_stamp": )" + kWall + "}}");
        o.files.emplace_back(kPad, std::string(R"({"unit_types": ["UNITTYPE_Structure"], )") + kBody +
                                       R"(, "build_stamp": )" + kWall + "}");
        return o;
    }
    SimUnit* spawn(const char* path, V3 at, bool built = true)
    {
        SimUnit* u = h.spawnUnit(red, path, at, built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    nav::NavWorld& nav() { return *h.world().planets[0]->navWorld(); }
    // The ground voxel under a point.
    nav::Voxel* groundVoxel(V3 at)
    {
        EXPECT_TRUE(nav::snapPosToGround(nav(), at, kLand, 4));
        return nav().findVoxel(at);
    }
    // Walkers may pass the voxel once the navigation tick folded its stamps in.
    bool open(V3 at)
    {
        h.tick(3);
        const nav::Voxel* v = groundVoxel(at);
        EXPECT_NE(v, nullptr);
        return v && v->isPathableFor(kLand);
    }
    void kill(SimUnit* u)
    {
        u->adjustHealth(&h.world(), -10000.0f, h.world().now());
        h.tick(2);
    }

    SimHarness h;
    SimArmy* red = nullptr;
};

TEST(StructureFootprint, AStandingStructureBlocksItsSiteUntilItIsDestroyed)
{
    FootprintWorld w;
    ASSERT_TRUE(w.open(ground(0))) << "open ground before";
    SimUnit* depot = w.spawn(kDepot, ground(0));
    nav::NavStructure* s = depot->navStructure();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->entityId, int32_t(depot->id()));
    EXPECT_EQ(s->object, depot->dynamicObj());
    EXPECT_EQ(w.nav().state->structures.count(s), 1u) << "registered in the planet's navigation world";
    EXPECT_FLOAT_EQ(s->box.halfExtents.x, 4.0f);
    EXPECT_FLOAT_EQ(s->box.halfExtents.z, 3.0f);
    EXPECT_FALSE(w.open(ground(0))) << "the structure stands on its site";
    EXPECT_TRUE(w.open(ground(40))) << "the ground beside it stays open";

    w.kill(depot);
    ASSERT_TRUE(depot->isDestroyed());
    EXPECT_EQ(depot->navStructure(), nullptr);
    EXPECT_TRUE(w.nav().state->structures.empty());
    EXPECT_TRUE(w.open(ground(0))) << "the site opens when the structure goes";
}

TEST(StructureFootprint, AUnitUnderConstructionBlocksItsBuildSiteUntilItGoes)
{
    FootprintWorld w;
    SimUnit* built = w.spawn(kPad, ground(40), true);
    SimUnit* site = w.spawn(kPad, ground(0), false);
    ASSERT_NE(site->navStructure(), nullptr) << "an unbuilt structure stands in the world too";
    // A builder's slow share keeps the site under construction.
    BuildContribution share;
    share.node = std::make_unique<ArmyEconomy::Node>();
    share.node->effective.metal = 0.001f;
    site->addContribution(share);
    EXPECT_TRUE(w.open(ground(40))) << "a built unit has no build stamp";
    EXPECT_FALSE(w.open(ground(0))) << "the build site is stamped";

    ASSERT_FALSE(site->isDead());
    site->removeFromGame(w.h.world().now(), -1);
    if (share.isLinked())
        share.unlink();
    EXPECT_EQ(site->navStructure(), nullptr);
    EXPECT_TRUE(w.open(ground(0))) << "the stamp went with the unit";
    EXPECT_NE(built->navStructure(), nullptr);
}

TEST(StructureFootprint, AFootprintThatCannotBePlacedIsLoggedOnceAndTheUnitLivesOn)
{
    FootprintWorld w;
    simtest::LogCapture log;
    // Far above the planet, where no voxel lies.
    SimUnit* floating = w.spawn(kDepot, V3{0, 0, 1000});
    ASSERT_NE(floating, nullptr);
    ASSERT_NE(floating->dynamicObj(), nullptr);
    EXPECT_EQ(floating->navStructure(), nullptr);
    EXPECT_TRUE(w.nav().state->structures.empty());
    w.h.tick(3);
    EXPECT_EQ(log.count("Failed to create structure, probably has a bad pos/orient location"), 1);
    EXPECT_FALSE(floating->isDead());
    w.kill(floating);
    EXPECT_TRUE(floating->isDestroyed());
}

}  // namespace
