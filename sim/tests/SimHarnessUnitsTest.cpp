// Units living and dying in the harness world: a commander, tanks, factories
// and a structure of two armies, spawned built and unbuilt, one built up by a
// builder's share, one carried and set down again, one killed leaving a wreck
// and one killed without. The history dump is the same at 1 and 8 threads of
// the multithreaded tick and in the serial tick, and matches the golden dump.
//
// To regenerate the golden dump on purpose, run from the build directory:
//   QV_SIM_REGENERATE_GOLDEN=1 sim/sim_tests --gtest_filter='SimHarnessUnits.*'
// and review the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cmake/TestPaths.h"
#include "UnitTestSupport.h"
#include "history/UnitHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using unittest::ground;

constexpr const char* kCarrierModel = "/qv/units/harness_carrier.vexa";
constexpr const char* kCarrier = "/qv/units/harness_carrier.json";
constexpr const char* kRider = "/qv/units/harness_rider.json";

struct Outcome {
    std::string dump;
    bool wreckStands = false;
    bool structureGone = false;
    bool factoryBuilt = false;
    bool unbuiltGone = false;
};

Outcome run(int threads, bool multithreaded)
{
    SimHarnessOptions o = unittest::unitWorld(threads, 5);
    o.multithreaded = multithreaded;
    o.files.emplace_back(kCarrier, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Transport"],
        "max_health": 300, "build_metal_cost": 120, "attachable": {}, "model": {"filename": ")") +
                                       kCarrierModel + R"("}})");
    o.files.emplace_back(kRider, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "max_health": 80, "build_metal_cost": 40, "attachable": {}, "wreckage_health_frac": 0.5})");
    SimHarness h(o);
    vorl::AnimBone root, cargo;
    root.name = "bone_root";
    root.rotation = {0, 0, 0, 1};
    cargo.name = "bone_cargo";
    cargo.parent = 0;
    cargo.translation = {0, 0, 4};
    cargo.rotation = {0, 0, 0, 1};
    h.content().writeSkeletonModel(kCarrierModel, {root, cargo});
    SimArmy* red = h.addArmy("red");
    SimArmy* blue = h.addArmy("blue");
    h.tick(1);

    h.spawnUnit(red, unittest::kCommander, ground(0, 0), true);
    SimUnit* tank = h.spawnUnit(red, unittest::kTank, ground(10, 0), true);
    h.spawnUnit(red, unittest::kFactory, ground(-20, 0), true);
    SimUnit* carrier = h.spawnUnit(red, kCarrier, ground(0, 15), true);
    SimUnit* rider = h.spawnUnit(red, kRider, ground(5, 15), true);
    SimUnit* structure = h.spawnUnit(blue, unittest::kStructure, ground(0, -30), true);
    SimUnit* building = h.spawnUnit(blue, unittest::kFactory, ground(20, -30), false);
    SimUnit* unbuilt = h.spawnUnit(blue, unittest::kTank, ground(30, -30), false);
    // Ids kept now: a unit that leaves the game is freed, so its pointer is
    // only compared, never followed, once it may be gone.
    const uint32_t tankId = tank->id(), structureId = structure->id(), unbuiltId = unbuilt->id();
    // A builder's share of 100 metal per second: the factory (200 metal) is
    // done two seconds on.
    BuildContribution share;
    share.node = std::make_unique<ArmyEconomy::Node>();
    share.node->effective.metal = 100;
    building->addContribution(share);
    h.tick(3);

    const int32_t pickUp = h.world().now();
    rider->attachable()->attachTo(pickUp, carrier->attachable(), "bone_cargo", {1, 0, 0});
    h.tick(2);
    tank->adjustHealth(&h.world(), -100, h.world().now());  // to 0: the wreck stays
    structure->adjustHealth(&h.world(), -1000, h.world().now());
    h.tick(2);
    rider->attachable()->detach(h.world().now());
    h.tick(20);

    Outcome out;
    out.wreckStands = h.world().getEntity(tankId) == tank && tank->isDead() && !tank->isDestroyed();
    out.structureGone = h.world().getEntity(structureId) == nullptr;
    out.factoryBuilt = building->isFullyBuilt();
    out.unbuiltGone = h.world().getEntity(unbuiltId) == nullptr;
    if (share.isLinked())
        share.unlink();  // the share goes before the world
    out.dump = h.dump();
    return out;
}

std::string goldenPath() { return qvtest::testData() + "/harness_units_seed5.txt"; }

TEST(SimHarnessUnits, UnitsLiveAndDieAlikeAtEveryThreadCount)
{
    const Outcome one = run(1, true);
    EXPECT_TRUE(one.wreckStands) << "a built tank with a wreck fraction stays as a wreck";
    EXPECT_TRUE(one.structureGone) << "a structure without a wreck is destroyed and retired";
    EXPECT_TRUE(one.factoryBuilt) << "built up by the builder's share";
    EXPECT_FALSE(one.unbuiltGone) << "an unbuilt unit nobody builds waits for a builder";
    EXPECT_NE(one.dump.find("events: ChildAttached"), std::string::npos) << "the carrier's ChildAttached";
    EXPECT_EQ(run(8, true).dump, one.dump);
    EXPECT_EQ(run(1, false).dump, one.dump);

    if (std::getenv("QV_SIM_REGENERATE_GOLDEN")) {
        std::ofstream(goldenPath(), std::ios::binary | std::ios::trunc) << one.dump;
        GTEST_SKIP() << "wrote " << goldenPath();
    }
    std::ifstream in(goldenPath(), std::ios::binary);
    ASSERT_TRUE(in) << goldenPath() << " is missing; see the top of this file";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(one.dump, golden.str()) << "the sim's output changed; see the top of this file to regenerate";
}

}  // namespace
