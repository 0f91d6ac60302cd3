// Build tasks on real units of a harness world (one small planet): fabbers
// with a build arm place a pad, assist each other through the order's target,
// step off their own site, wait without power, clear wreckage from the site,
// lay out and work through an area, and refuse what they may not build.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "OrderTestSupport.h"
#include "SimTestSupport.h"
#include "history/UnitHistory.h"
#include "nav/Agent.h"
#include "physics/world/DynamicObj.h"
#include "sim/features/SimFeature.h"
#include "sim/orders/BuildTask.h"
#include "sim/tools/SimBuildArm.h"
#include "specs/UnitSpec.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using namespace ordertest;
using unittest::ground;

// These paths get their JSON from buildWorld, except kSpotModel: a test that creates features has
// to write that model itself before the first feature.
constexpr const char* kFabber = "/qv/units/build_test_fabber.json";
constexpr const char* kHelper = "/qv/units/build_test_helper.json";  // assists only
constexpr const char* kNoReclaim = "/qv/units/build_test_no_reclaim.json";  // builds, may not reclaim
constexpr const char* kBody = "/qv/units/build_test_body.json";  // a tank with a body that leaves a wreck
constexpr const char* kArm = "/qv/tools/build_test_arm.json";
constexpr const char* kReclaimArm = "/qv/tools/build_test_reclaim_arm.json";
constexpr const char* kReclaimer = "/qv/units/build_test_reclaimer.json";  // builds and reclaims wrecks
constexpr const char* kAssistArm = "/qv/tools/build_test_assist_arm.json";
constexpr const char* kPad = "/qv/units/build_test_pad.json";
constexpr const char* kWall = "/qv/units/build_test_wall.json";
constexpr const char* kExtractor = "/qv/units/build_test_extractor.json";  // stands on metal spots
constexpr const char* kSpotModel = "/qv/features/build_test_model.vexa";
constexpr const char* kMetalSpot = "/qv/features/build_test_metal_spot.json";
constexpr const char* kRockSpot = "/qv/features/build_test_rock.json";
constexpr const char* kSatellite = "/qv/units/build_test_satellite.json";  // built in orbit

// Adds the specs used here to the files of orderWorld. The numbers fit together: an arm asks for
// 10 metal per second and a pad costs 40, so one builder needs about 4 s, or 40 ticks of 100 ms,
// and two need about half. Each fabber produces 15 metal per second, more than its arm draws, so
// the economy does not stall the work.
SimHarnessOptions buildWorld(int threads = 1)
{
    SimHarnessOptions o = orderWorld(threads);
    o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 12, "yaw_rate": 720,
        "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90, "construction_demand": {"energy": 0, "metal": 10}})");
    o.files.emplace_back(kAssistArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 12, "yaw_rate": 720,
        "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90, "construction_demand": {"energy": 0, "metal": 10},
        "can_only_assist_with_buildable_items": true})");
    // Shared by the builder specs. It has no opening brace and ends in a comma, so each unit must
    // add its own buildable_types and tools after it.
    const std::string body = R"("unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Construction"],
        "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2},
        "navigation": {"type": "land_small", "move_speed": 15},
        "production": {"energy": 50, "metal": 15}, "storage": {"energy": 500, "metal": 100},
        "command_caps": ["ORDER_Move", "ORDER_Build", "ORDER_Reclaim", "ORDER_Assist", "ORDER_Repair"],)";
    o.files.emplace_back(kFabber, "{" + body + R"("buildable_types": "Structure",
        "tools": [{"spec_id": ")" + kArm + R"("}]})");
    // kHelper can build Tank types alone, and its arm assists only with things the unit could
    // build, so it has no way to work on a pad.
    o.files.emplace_back(kHelper, "{" + body + R"("buildable_types": "Tank",
        "tools": [{"spec_id": ")" + kAssistArm + R"("}]})");
    o.files.emplace_back(kReclaimArm, R"({"tool_type": "TOOL_BuildArm", "max_range": 12, "yaw_rate": 720,
        "pitch_rate": 720, "yaw_range": 360, "pitch_range": 90, "construction_demand": {"energy": 0, "metal": 10},
        "reclaim_types": ["RET_Unit", "RET_Wreckage", "RET_Feature"], "reclaim_layers": ["WL_AnyGround"]})");
    o.files.emplace_back(kReclaimer, "{" + body + R"("buildable_types": "Structure",
        "tools": [{"spec_id": ")" + kReclaimArm + R"("}]})");
    // The 17 characters are the quoted name, its comma and the space after it. If the caps in body
    // are reworded so that the text is not found, replace throws std::out_of_range and the tests
    // fail at once instead of running with reclaim still allowed.
    std::string noReclaim = body;
    noReclaim.replace(noReclaim.find(R"("ORDER_Reclaim", )"), 17, "");
    o.files.emplace_back(kNoReclaim, "{" + noReclaim + R"("buildable_types": "Structure",
        "tools": [{"spec_id": ")" + kArm + R"("}]})");
    // Dies into a wreck: wreckage_health_frac is above 0, which the wreck cases rely on after they
    // take all its health.
    o.files.emplace_back(kBody, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 50, "wreckage_health_frac": 0.5, "physics": {"radius": 2}, "mesh_bounds": [3, 3, 3]})");
    o.files.emplace_back(kPad, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 200, "build_metal_cost": 40,
        "mesh_bounds": [6, 6, 4], "placement_size": [6, 6], "physics": {"type": "Structure", "radius": 3}})");
    o.files.emplace_back(kWall, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Wall"], "max_health": 200,
        "build_metal_cost": 40, "mesh_bounds": [6, 6, 4], "placement_size": [6, 6],
        "physics": {"type": "Structure", "radius": 3}})");
    o.files.emplace_back(kSatellite, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Orbital"], "max_health": 50,
        "build_metal_cost": 40, "spawn_layers": "WL_Orbital", "mesh_bounds": [4, 4, 4]})");
    // The requirement Metal_Spot matches the feature_types of kMetalSpot below. kRockSpot has the
    // same model and size but another type, so only the type decides whether an extractor may
    // stand there.
    o.files.emplace_back(kExtractor, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_MetalProduction"],
        "max_health": 100, "build_metal_cost": 40, "mesh_bounds": [4, 4, 4], "placement_size": [4, 4],
        "feature_requirements": ["Metal_Spot"], "physics": {"type": "Structure", "radius": 2}})");
    o.files.emplace_back(kMetalSpot, std::string(R"({"model": {"filename": ")") + kSpotModel +
                                         R"("}, "feature_types": ["Metal_Spot"], "placement_size": [4, 4, 2]})");
    o.files.emplace_back(kRockSpot, std::string(R"({"model": {"filename": ")") + kSpotModel +
                                        R"("}, "feature_types": ["Reclaimable"], "placement_size": [4, 4, 2]})");
    o.files.emplace_back("/qv/units/unit_list.json",
                         std::string(R"({"units": [")") + kFabber + R"(", ")" + kHelper + R"(", ")" + kPad +
                             R"(", ")" + unittest::kTank + R"(", ")" + kRover + R"(", ")" + kExtractor + R"("]})");
    return o;
}

// A harness world with two armies, already one tick old when a test spawns its first unit.
struct BuildWorld {
    explicit BuildWorld(int threads = 1) : h(buildWorld(threads))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        h.tick(1);
    }
    // A null army means red. ASSERT_NE cannot be used in a function that returns a value, so after
    // a failed spawn the null pointer is still returned.
    SimUnit* spawn(const char* path, ky::Vec3<float> at, bool built = true, SimArmy* army = nullptr)
    {
        SimUnit* u = h.spawnUnit(army ? army : red, path, at, built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    SimWorld& world() { return h.world(); }
    uint32_t planetId() { return h.world().planets[0]->id(); }
    TargetMessage spot(float x, float y = 0) { return OrderWorld::spotOn(planetId(), x, y); }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

// The pads (any unit of `path`) in the world, by id.
std::vector<SimUnit*> unitsOf(SimWorld& world, const char* path)
{
    // Walks the first planet only and compares spec ids, so unbuilt sites count as well as
    // finished ones. The pointers are plain and must not be used once a unit may have left the
    // world.
    std::vector<SimUnit*> out;
    for (const auto& [id, u] : world.planets[0]->units)
        if (u->spec() && u->spec()->id == path)
            out.push_back(u);
    return out;
}

// Null when the unit has no task or when another kind, such as a reclaim child, is on top, so
// callers check it before use.
BuildTask* buildTaskOf(SimUnit* u) { return dynamic_cast<BuildTask*>(topTask(u)); }

// Runs a task that sits on no stack until it is done or `limit` plans went by.
int32_t planUntilDone(SimHarness& h, SimTask& task, int limit = 50)
{
    // A plan ends the task by returning -1 or by setting a result other than 0; the tests expect 1
    // for failure and 2 for success. The world is not ticked in between, so each plan gets the
    // same 100 ms span. A return of 0 means the limit ran out first.
    for (int i = 0; i < limit; ++i) {
        const int32_t now = h.world().now();
        if (task.runPlan(now, now + 100) == -1 || *task.result != 0)
            break;
    }
    return *task.result;
}

// What one run of twoBuildersOneSite saw. The defaults are the failing values, so a run that
// returns early fails the checks instead of passing by chance.
struct TwoBuilders {
    std::string dump;
    bool onePad = false;
    bool built = false;
    int builders = 0;
    float fracMidway = 0;
    float metalDemand = 0;
    bool bothIdle = false;
    bool flagsCleared = false;
};

// Two fabbers given one Build order at a site both reach from where they stand.
TwoBuilders twoBuildersOneSite(int threads)
{
    BuildWorld w(threads);
    SimUnit* a = w.spawn(kFabber, ground(0, 0));
    SimUnit* b = w.spawn(kFabber, ground(0, 6));
    w.h.tick(2);
    // Both builders stand sqrt(144 + 9), about 12.4, from the site, so neither has a head start.
    ky::Ref<SimOrder> order = w.world().issueBuild({a, b}, kPad, w.spot(12, 3), false);
    TwoBuilders out;
    if (!order)
        return out;
    // After 12 ticks two arms have put in at most 20 * 1.2 = 24 of the pad's 40 metal, so the
    // fraction is read in mid-work, at no more than about 0.6. The 40 ticks further down are
    // enough for the rest.
    w.h.tick(12);
    std::vector<SimUnit*> pads = unitsOf(w.world(), kPad);
    out.onePad = pads.size() == 1;
    if (!out.onePad)
        return out;
    SimUnit* pad = pads[0];
    // builders is a circular linked list whose head sits in the pad, so the walk stops when it
    // comes back to that head; with no builders it stops at once.
    for (auto* i = pad->builders.nextItem(); i != &pad->builders; i = i->nextItem())
        ++out.builders;
    out.fracMidway = pad->builtFrac.curve->sample(float(w.world().now()));
    out.metalDemand = w.red->economy().demand.metal;
    w.h.tick(40);
    out.built = pad->isFullyBuilt();
    // Idle needs both parts: no order left in the queue and no task left on the stack.
    out.bothIdle = a->orderHandler->orders.empty() && b->orderHandler->orders.empty() && !topTask(a) && !topTask(b);
    out.flagsCleared = !(a->status & SimUnit::kBusyBuilding) && !(b->status & SimUnit::kBusyBuilding) &&
                       a->getBuildArmTarget() == TargetMessage{};
    // Taken after a fixed number of ticks, since two runs can be compared only at the same world
    // time.
    out.dump = w.h.dump();
    return out;
}

TEST(BuildTask, TwoBuildersShareOneStructureBuiltThroughTheEconomy)
{
    const TwoBuilders one = twoBuildersOneSite(1);
    ASSERT_TRUE(one.onePad) << "the second builder assists instead of placing a second pad";
    EXPECT_EQ(one.builders, 2) << "both builders feed the one pad";
    EXPECT_GT(one.fracMidway, 0.0f);
    EXPECT_LT(one.fracMidway, 1.0f) << "placed unbuilt and built up over time";
    EXPECT_GT(one.metalDemand, 0.0f) << "the economy pays for the work";
    EXPECT_TRUE(one.built);
    EXPECT_TRUE(one.bothIdle) << "both tasks end and the order with them";
    EXPECT_TRUE(one.flagsCleared) << "the busy flag and the arm's target go with the task";
    // The dumps are compared as whole strings, so any difference that thread scheduling makes to
    // the dumped state fails here.
    EXPECT_EQ(twoBuildersOneSite(8).dump, one.dump) << "the same histories at 8 threads";
}

TEST(BuildTask, TheSecondBuilderFindsTheBuildingThroughTheOrder)
{
    BuildWorld w;
    SimUnit* a = w.spawn(kFabber, ground(0, 0));
    SimUnit* b = w.spawn(kFabber, ground(0, 6));
    w.h.tick(2);
    ky::Ref<SimOrder> order = w.world().issueBuild({a, b}, kPad, w.spot(12, 3), false);
    ASSERT_TRUE(order);
    // The order starts as a bare position. Once the pad is placed, the order's target is changed
    // to that entity, and this is how the second builder knows to assist; without the change it
    // would have only the position to go by.
    EXPECT_EQ(order->target.data.kind(), TargetType::Spot);
    w.h.tick(3);
    std::vector<SimUnit*> pads = unitsOf(w.world(), kPad);
    ASSERT_EQ(pads.size(), 1u);
    ASSERT_EQ(order->target.data.kind(), TargetType::Entity) << "the order names the building it started";
    EXPECT_EQ(order->target.data.entityId(), pads[0]->id());
    for (SimUnit* u : {a, b}) {
        BuildTask* t = buildTaskOf(u);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->state, BuildTask::Building);
        EXPECT_EQ(t->building.get(), pads[0]);
        EXPECT_TRUE(u->status & SimUnit::kBusyBuilding);
        EXPECT_EQ(u->getBuildArmTarget().data.entityId(), pads[0]->id());
    }
    EXPECT_TRUE(buildTaskOf(a)->canBuild);
}

TEST(BuildTask, ABuilderOnItsOwnSiteStepsOffFirst)
{
    BuildWorld w;
    SimUnit* a = w.spawn(kFabber, ground(10, 0));
    w.h.tick(2);
    const ky::Vec3<float> at = a->getCurrentPosition();
    // The builder's own position becomes the site, so it stands exactly at the centre and has the
    // full way to go to any side.
    TargetMessage site;
    site.planetId = w.planetId();
    site.position = at;
    ky::Ref<SimOrder> order = w.world().issueBuild({a}, kPad, site, false);
    ASSERT_TRUE(order);
    w.h.tick(2);
    BuildTask* t = buildTaskOf(a);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->state, BuildTask::Aim) << "held in Aim while it stands on the footprint";
    EXPECT_TRUE(unitsOf(w.world(), kPad).empty()) << "nothing is placed on top of the builder";
    ASSERT_NE(a->navAgent(), nullptr);
    EXPECT_NE(a->navAgent()->state(), nav::AgentState::Stopped) << "it walks off";
    const ky::Vec3<float> goal = a->navAgent()->mGoal.getPosition();
    // To the nearest point of the footprint's rim (half size 3) grown by the
    // builder's body radius (its 4 x 4 box: 2 x sqrt 2), a voxel face
    // diagonal (4 x sqrt 2) and the default goal radius (2.5): the builder
    // stands at the site's centre.
    EXPECT_NEAR(ky::length(goal - site.position), 3.0f + 6.0f * 1.41421356f + 2.5f, 0.5f);
    w.h.tick(60);
    std::vector<SimUnit*> pads = unitsOf(w.world(), kPad);
    ASSERT_EQ(pads.size(), 1u) << "placed once the builder stood clear";
    // Clear of the footprint's corners with its whole body (radius 2).
    EXPECT_GT(ky::length(a->getCurrentPosition() - at), 3.0f * 1.41421356f + 2.0f) << "off the footprint";
    w.h.tick(40);
    EXPECT_TRUE(pads[0]->isFullyBuilt());
}

TEST(BuildTask, WithoutPowerItPausesAndLetsGoOfTheBuilding)
{
    BuildWorld w;
    SimUnit* a = w.spawn(kFabber, ground(0, 0));
    w.h.tick(2);
    ASSERT_TRUE(w.world().issueBuild({a}, kPad, w.spot(10, 0), false));
    w.h.tick(4);
    std::vector<SimUnit*> pads = unitsOf(w.world(), kPad);
    ASSERT_EQ(pads.size(), 1u);
    SimUnit* pad = pads[0];
    ASSERT_TRUE(pad->hasBuilders());

    // The arm draws no energy, so it is the stance and not a shortage that stops the work here.
    a->setEnergyStance(EnergyStance::Conserve);
    w.h.tick(1);
    BuildTask* t = buildTaskOf(a);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->state, BuildTask::Paused);
    EXPECT_FALSE(pad->hasBuilders()) << "the contribution is dropped";
    EXPECT_FALSE(a->status & SimUnit::kBusyBuilding);
    EXPECT_EQ(t->contribution, nullptr);
    // A baseline for the exact comparison five ticks later. It holds because a pad left alone
    // neither gains nor loses progress: its spec sets no decay.
    const float held = pad->builtFrac.curve->sample(float(w.world().now()));
    w.h.tick(5);
    EXPECT_EQ(pad->builtFrac.curve->sample(float(w.world().now())), held) << "nobody builds while paused";
    EXPECT_FALSE(pad->isDead()) << "a paused build is not a failed one";

    a->setEnergyStance(EnergyStance::Consume);
    w.h.tick(60);
    EXPECT_TRUE(pad->isFullyBuilt()) << "it resumes on the same building";
    // One pad in the world shows that the task kept its building over the pause and did not place
    // another.
    EXPECT_EQ(unitsOf(w.world(), kPad).size(), 1u);
}

TEST(BuildTask, WhatStandsOnTheSiteBlocksIt)
{
    // What verifyBuildPlacement reports for a site at (10, 0) with one thing on it.
    enum What { Nothing, Wreck, LivingTank, TheBuilder, Structure };
    // free is the expected return value, and reported says whether the blocker is handed back. The
    // built structure stands apart: the site is refused but no blocker is named, so the task gets
    // nothing to clear or wait for. The builder itself does not count as an obstacle, because the
    // task deals with that by stepping off in Aim.
    struct Case {
        const char* name;
        What what;
        bool free;
        bool reported;  // the thing is reported as the blocker
    } cases[] = {
        {"an empty site", Nothing, true, false},
        {"a wreck", Wreck, false, true},
        {"another army's living tank", LivingTank, false, true},
        {"the builder itself", TheBuilder, true, false},
        {"a built structure", Structure, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildWorld w;
        SimUnit* u = w.spawn(kFabber, c.what == TheBuilder ? ground(10, 0) : ground(-10, 0));
        SimUnit* thing = nullptr;
        if (c.what == Wreck || c.what == LivingTank)
            thing = w.spawn(kBody, ground(10, 0), true, w.blue);
        else if (c.what == Structure)
            thing = w.spawn(kPad, ground(10, 0), true, w.blue);
        w.h.tick(2);
        if (c.what == Wreck) {
            // Taking the whole max_health kills the tank. It is then dead but not destroyed, and
            // in that state it lies on the site as wreckage.
            thing->adjustHealth(&w.world(), -thing->spec()->max_health, w.world().now());
            w.h.tick(2);
            ASSERT_TRUE(thing->isDead());
            ASSERT_FALSE(thing->isDestroyed()) << "the wreck stays";
        }
        // The order is made directly and not issued through the world, so the task sits on no
        // stack and the test can call its method alone. The test therefore adds the unit by hand
        // and removes it again at the end.
        ky::Ref<SimOrder> order = SimOrder::create(&w.world(), OrderKind::Build, w.spot(10, 0), kPad,
                                                   OrderFlags::Single);
        order->addUnit(u);
        std::unique_ptr<UnitTask> task = createBuildTask(&w.world(), order.get(), u, order->target);
        auto* build = dynamic_cast<BuildTask*>(task.get());
        ASSERT_NE(build, nullptr);
        SimEntity* blocker = nullptr;
        EXPECT_EQ(build->verifyBuildPlacement(blocker, w.world().now()), c.free);
        EXPECT_EQ(blocker, c.reported ? thing : nullptr);
        order->removeUnit(u);
    }
}

TEST(BuildTask, AWreckOnTheSiteIsReclaimedFirst)
{
    BuildWorld w;
    SimUnit* u = w.spawn(kReclaimer, ground(-5, 0));
    SimUnit* wreck = w.spawn(kBody, ground(10, 0), true, w.blue);
    // The id is kept because the wreck pointer may not be used once the wreck is gone; the loop
    // below asks the world by id instead.
    const uint32_t wreckId = wreck->id();
    w.h.tick(2);
    wreck->adjustHealth(&w.world(), -wreck->spec()->max_health, w.world().now());
    w.h.tick(2);
    ASSERT_TRUE(wreck->isDead() && !wreck->isDestroyed());
    ASSERT_TRUE(w.world().issueBuild({u}, kPad, w.spot(10, 0), false));
    w.h.tick(2);
    // The build task stays underneath the child and goes on by itself once the site is clear; no
    // second order is given.
    EXPECT_FALSE(isBuildTask(topTask(u))) << "a reclaim child runs above the build task";
    EXPECT_TRUE(unitsOf(w.world(), kPad).empty()) << "nothing is placed on the wreck";
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        w.h.tick(1);
        gone = w.world().getEntity(wreckId) == nullptr;
    }
    EXPECT_TRUE(gone) << "the wreck was reclaimed";
    w.h.tick(80);
    std::vector<SimUnit*> pads = unitsOf(w.world(), kPad);
    ASSERT_EQ(pads.size(), 1u) << "then the pad goes up on the cleared site";
    EXPECT_TRUE(pads[0]->isFullyBuilt());
    EXPECT_TRUE(u->orderHandler->orders.empty());
}

TEST(BuildTask, ABlockedSiteWaitsForWhoeverMayClearIt)
{
    // An enemy tank stands on the site, alive, and nobody can take it away.
    struct Case {
        const char* name;
        const char* builder;
        const char* other;  // a second unit of the order, or null
        bool waits;         // false: the order fails and leaves the queue
    } cases[] = {
        {"the builder may reclaim: it waits", kFabber, nullptr, true},
        {"nobody of the order may reclaim: it fails", kNoReclaim, nullptr, false},
        {"another unit of the order may reclaim: it waits", kNoReclaim, kFabber, true},
    };
    // Waiting depends on the command caps of the order's units. kFabber has ORDER_Reclaim but its
    // arm lists no reclaim types, and still the order waits for it. kNoReclaim differs from
    // kFabber only in that one missing cap.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildWorld w;
        SimUnit* u = w.spawn(c.builder, ground(-5, 0));
        SimUnit* tank = w.spawn(kBody, ground(10, 0), true, w.blue);
        std::vector<SimUnit*> units{u};
        if (c.other)
            units.push_back(w.spawn(c.other, ground(-5, 8)));
        w.h.tick(2);
        ASSERT_TRUE(w.world().issueBuild(units, kPad, w.spot(10, 0), false));
        w.h.tick(10);
        EXPECT_EQ(!u->orderHandler->orders.empty(), c.waits);
        if (c.waits) {
            // A waiting builder stays marked as busy; a failed one has to give the mark back.
            EXPECT_TRUE(u->status & SimUnit::kBusyBuilding);
        } else {
            EXPECT_FALSE(u->status & SimUnit::kBusyBuilding);
        }
        EXPECT_FALSE(tank->isDead());
        EXPECT_TRUE(unitsOf(w.world(), kPad).empty());
    }
}

TEST(BuildTask, RefusalsEndWithResultOne)
{
    // Each case gives one builder one Build order; the task is planned off
    // the stack until it ends.
    struct Case {
        const char* name;
        const char* builder;
        const char* spec;
        const char* log;  // a line the case logs, or null
        bool occupy;      // a built pad stands on the site
    } cases[] = {
        {"no such spec", kFabber, "/qv/units/none.json", "No spec or spec incomplete!", false},
        {"no build arm", kRover, kPad, "No buildArm!", false},
        {"may only assist, nothing to assist", kHelper, kPad, nullptr, false},
        {"the site is taken by a structure", kFabber, kPad, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildWorld w;
        // Set up before the task is created and planned, so it catches the lines logged by either
        // step.
        simtest::LogCapture log;
        SimUnit* u = w.spawn(c.builder, ground(0, 0));
        if (c.occupy)
            w.spawn(kPad, ground(10, 0), true, w.blue);
        w.h.tick(2);
        ky::Ref<SimOrder> order = SimOrder::create(&w.world(), OrderKind::Build, w.spot(10, 0), c.spec,
                                                   OrderFlags::Single);
        order->addUnit(u);
        std::unique_ptr<UnitTask> task = createBuildTask(&w.world(), order.get(), u, order->target);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(planUntilDone(w.h, *task), 1);
        // A static cast is enough because each case gives a spot target and no pending sites,
        // which createBuildTask answers with a build task.
        EXPECT_EQ(static_cast<BuildTask*>(task.get())->state, BuildTask::Done);
        EXPECT_FALSE(u->status & SimUnit::kBusyBuilding);
        if (c.log) {
            EXPECT_GE(log.count(c.log), 1);
        }
        // With occupy, the one unit counted is the blue pad that was there from the start.
        EXPECT_EQ(unitsOf(w.world(), c.spec).size(), c.occupy ? 1u : 0u) << "nothing new is placed";
        order->removeUnit(u);
    }
}

TEST(BuildTask, AnExtractorGoesUpOnlyOverAMetalSpot)
{
    struct Case {
        const char* name;
        const char* feature;  // standing at the site, or null
        bool built;
    } cases[] = {
        {"bare ground", nullptr, false},
        {"a feature of another kind", kRockSpot, false},
        {"a metal spot", kMetalSpot, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildWorld w;
        // Must come before SimFeature::create, because both feature specs name this model file.
        w.h.content().writeSkeletonModel(kSpotModel, {});
        SimUnit* u = w.spawn(kFabber, ground(0, 0));
        if (c.feature) {
            ASSERT_NE(SimFeature::create(&w.world(), c.feature, w.world().now(), w.world().planets[0].get(),
                                         ground(10, 0), ky::Quat<float>{}),
                      nullptr);
        }
        w.h.tick(2);
        ky::Ref<SimOrder> order = w.world().issueBuild({u}, kExtractor, w.spot(10, 0), false);
        ASSERT_TRUE(order);
        // Stops as soon as the queue is empty, or after 200 ticks; the check after the loop tells
        // the two apart.
        for (int i = 0; i < 200 && !u->orderHandler->orders.empty(); ++i)
            w.h.tick(1);
        EXPECT_TRUE(u->orderHandler->orders.empty()) << "the order ends either way";
        const std::vector<SimUnit*> extractors = unitsOf(w.world(), kExtractor);
        if (!c.built) {
            EXPECT_TRUE(extractors.empty()) << "nothing stands where the extractor cannot";
            continue;
        }
        ASSERT_EQ(extractors.size(), 1u);
        EXPECT_TRUE(extractors[0]->isFullyBuilt());
        // On the ground straight below the spot (which floats at the test height).
        const ky::Vec3<float> spotAt = ground(10, 0);
        // Only the direction counts. The extractor's position is scaled to the spot's distance
        // from the planet's centre, which takes the height difference out, and the sideways error
        // left must be under 0.5.
        EXPECT_NEAR(ky::length(ky::normalize(extractors[0]->getCurrentPosition()) * ky::length(spotAt) - spotAt), 0.0f,
                    0.5f);
    }
}

TEST(BuildTask, TargetKindsChooseTheTask)
{
    BuildWorld w;
    simtest::LogCapture log;
    SimUnit* u = w.spawn(kFabber, ground(0, 0));
    w.h.tick(1);
    struct Case {
        TargetType kind;
        bool pending;  // the order already holds pending sites
        const char* made;  // "build", "area" or "none"
    } cases[] = {
        {TargetType::Spot, false, "build"},   {TargetType::Entity, false, "build"},
        {TargetType::Spot, true, "area"},     {TargetType::Sphere, false, "area"},
        {TargetType::Line, false, "area"},    {TargetType::MultiPos, false, "area"},
        {TargetType::Rect, false, "none"},
    };
    // A target with one place gives a build task; shapes and lists give an area task. A spot also
    // becomes an area once the order holds pending sites, because a single build task covers just
    // one place. A rectangle is not handled and gives null with a log line.
    for (const Case& c : cases) {
        TargetMessage t = w.spot(10, 0);
        switch (c.kind) {
        case TargetType::Entity: t.data.setEntity(u->id()); break;
        case TargetType::Sphere: t.data.setSphere(10); break;
        case TargetType::Line: t.data.setLine(ground(20, 0)); break;
        case TargetType::MultiPos: t.data.setPositions({ground(10, 0)}); break;
        case TargetType::Rect: t.data.setRect({5, 5, 5}); break;
        default: break;
        }
        SCOPED_TRACE(int(c.kind));
        ky::Ref<SimOrder> order = SimOrder::create(&w.world(), OrderKind::Build, t, kPad, OrderFlags::Single);
        if (c.pending)
            order->targetList.push_back(w.spot(20, 0));
        std::unique_ptr<UnitTask> task = createBuildTask(&w.world(), order.get(), u, t);
        const std::string made = !task ? "none" : isBuildTask(task.get()) ? "build" : "area";
        EXPECT_EQ(made, c.made);
    }
    EXPECT_GE(log.count("Invalid target type while creating build task"), 1);
}

TEST(AreaBuildTask, BuildsEverySiteOfACircleAndSucceeds)
{
    BuildWorld w;
    SimUnit* a = w.spawn(kFabber, ground(-12, 0));
    SimUnit* b = w.spawn(kFabber, ground(-12, 6));
    w.h.tick(2);
    // A 3 x 3 grid 10 apart (pad 6 + twice the separation of 2), partly out of reach.
    TargetMessage area = w.spot(10, 0);
    area.data.setSphere(12);
    // The Ref keeps the order alive after both builders have finished it, so its list can still be
    // read at the end.
    ky::Ref<SimOrder> order = w.world().issueBuild({a, b}, kPad, area, false);
    ASSERT_TRUE(order);
    w.h.tick(1);
    // The layout is made once for the order and consumed by both builders.
    const size_t sites = order->targetList.size() + 1;
    ASSERT_GE(sites, 2u);
    // Even nine pads are 9 * 4 = 36 s of work for a single builder, less than these 50 s.
    w.h.tick(500);
    std::vector<SimUnit*> pads = unitsOf(w.world(), kPad);
    EXPECT_EQ(pads.size(), sites) << "one pad per site, however many builders";
    for (SimUnit* p : pads)
        EXPECT_TRUE(p->isFullyBuilt());
    EXPECT_TRUE(order->targetList.empty());
    EXPECT_TRUE(a->orderHandler->orders.empty()) << "the area build succeeded and the order ended";
    EXPECT_TRUE(b->orderHandler->orders.empty());
}

TEST(AreaBuildTask, LayoutsTakeTheirSitesInOrder)
{
    BuildWorld w;
    SimUnit* u = w.spawn(kFabber, ground(-12, 0));
    w.h.tick(1);
    // createBuildTask lays the sites out as soon as it is called; the task is not planned here.
    // Sites are taken from the back of targetList, so the list is read in reverse to get the order
    // in which they would be built.
    auto layout = [&](const TargetMessage& area, const char* spec) {
        ky::Ref<SimOrder> order = SimOrder::create(&w.world(), OrderKind::Build, area, spec, OrderFlags::Single);
        std::unique_ptr<UnitTask> task = createBuildTask(&w.world(), order.get(), u, area);
        EXPECT_NE(task, nullptr);
        std::vector<TargetMessage> taken(order->targetList.rbegin(), order->targetList.rend());
        return taken;
    };
    const float r = w.world().planets[0]->getRadius();

    // Listed positions, on the ground in the listed order; in orbit 400
    // above the planet's radius along each direction.
    TargetMessage points = w.spot(0, 0);
    points.data.setPositions({ground(10, 0), ground(-10, 10), ground(0, 20)});
    std::vector<TargetMessage> onGround = layout(points, kPad);
    ASSERT_EQ(onGround.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // A dot product above 0.9999 keeps the site within about 0.8 degrees of the listed
        // direction, while its height may change: the listed points float at the test height and
        // the sites must come down to the surface.
        const ky::Vec3<float> d = ky::normalize(points.data.positions()[i]);
        EXPECT_GT(ky::dot(ky::normalize(onGround[i].position), d), 0.9999f) << i;
        EXPECT_LT(ky::length(onGround[i].position), w.world().planets[0]->getMaxSurfaceRadius() + 0.01f);
    }
    std::vector<TargetMessage> inOrbit = layout(points, kSatellite);
    ASSERT_EQ(inOrbit.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(ky::length(inOrbit[i].position), r + 400.0f, 0.01f);
        EXPECT_GT(ky::dot(ky::normalize(inOrbit[i].position), ky::normalize(points.data.positions()[i])), 0.9999f);
    }

    // A circle: a chain of nearest neighbours starting at the builder.
    TargetMessage circle = w.spot(10, 0);
    circle.data.setSphere(12);
    std::vector<TargetMessage> chain = layout(circle, kPad);
    ASSERT_GE(chain.size(), 3u);
    // Replays the chain: from the builder, then from each site taken, no remaining site may be
    // nearer than the next one. The small tolerance is for ties, which a regular grid has many of.
    ky::Vec3<float> from = u->getCurrentPosition();
    for (size_t i = 0; i < chain.size(); ++i) {
        const float d = ky::length(chain[i].position - from);
        for (size_t j = i + 1; j < chain.size(); ++j)
            EXPECT_LE(d, ky::length(chain[j].position - from) + 1e-3f) << "site " << i << " is the nearest left";
        from = chain[i].position;
    }
}

TEST(AreaBuildTask, StructuresOnFeaturesGoOnTheFeaturesOfTheirKind)
{
    BuildWorld w;
    w.h.content().writeSkeletonModel(kSpotModel, {});
    SimUnit* u = w.spawn(kFabber, ground(-12, 0));
    w.h.tick(1);
    SimPlanet* planet = w.world().planets[0].get();
    auto spot = [&](const char* path, float x, float y) {
        return SimFeature::create(&w.world(), path, w.world().now(), planet, ground(x, y), ky::Quat<float>{}).get();
    };
    // From the circle's centre at (10, 0) this spot is 6 away and the next about 7.2, both within
    // 12, while the third is 50 away. The rock, also 6 away, is inside and has to be left out for
    // its type.
    SimFeature* near = spot(kMetalSpot, 4, 0);
    SimFeature* far = spot(kMetalSpot, 16, 4);
    spot(kMetalSpot, 60, 0);  // outside the circle
    spot(kRockSpot, 10, -6);  // inside, of another kind
    w.h.tick(1);
    TargetMessage circle = w.spot(10, 0);
    circle.data.setSphere(12);
    ky::Ref<SimOrder> order = SimOrder::create(&w.world(), OrderKind::Build, circle, kExtractor, OrderFlags::Single);
    std::unique_ptr<UnitTask> task = createBuildTask(&w.world(), order.get(), u, circle);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(order->targetList.size(), 2u) << "one site on each metal spot inside the circle";
    // Taken from the back: the spot nearest the builder first.
    EXPECT_EQ(order->targetList[1].position, near->position());
    EXPECT_EQ(order->targetList[0].position, far->position());
}

// A fabber ordered to build extractors over a circle puts one on each metal
// spot inside it and nothing elsewhere, the same at one and eight threads.
struct SpotField {
    std::string dump;
    size_t extractors = 0;
    size_t built = 0;
};

SpotField extractorsOverACircle(int threads)
{
    BuildWorld w(threads);
    w.h.content().writeSkeletonModel(kSpotModel, {});
    SimUnit* u = w.spawn(kFabber, ground(-12, 0));
    SimPlanet* planet = w.world().planets[0].get();
    // The braced list needs tuples of one type, so the coordinates are all written as floats.
    for (auto [path, x, y] : {std::tuple{kMetalSpot, 4.0f, 0.0f}, std::tuple{kMetalSpot, 16.0f, 4.0f},
                              std::tuple{kRockSpot, 10.0f, -6.0f}, std::tuple{kMetalSpot, 60.0f, 0.0f}})
        SimFeature::create(&w.world(), path, w.world().now(), planet, ground(x, y), ky::Quat<float>{});
    w.h.tick(1);
    TargetMessage circle = w.spot(10, 0);
    circle.data.setSphere(12);
    // A run whose order is refused returns zero extractors and an empty dump. The dumps of two
    // such runs would be equal, which is why the test checks the counts as well.
    SpotField r;
    if (!w.world().issueBuild({u}, kExtractor, circle, false))
        return r;
    for (int i = 0; i < 400 && !u->orderHandler->orders.empty(); ++i)
        w.h.tick(1);
    for (SimUnit* e : unitsOf(w.world(), kExtractor)) {
        ++r.extractors;
        r.built += e->isFullyBuilt();
    }
    r.dump = w.h.dump();
    return r;
}

TEST(AreaBuildTask, ExtractorsGoOnTheSpotsOfTheAreaAlikeAtOneAndEightThreads)
{
    const SpotField one = extractorsOverACircle(1);
    EXPECT_EQ(one.extractors, 2u) << "the two metal spots inside the circle";
    EXPECT_EQ(one.built, 2u);
    EXPECT_EQ(extractorsOverACircle(8).dump, one.dump);
}

TEST(AreaBuildTask, ANextSiteWithNothingLeftSucceeds)
{
    BuildWorld w;
    SimUnit* u = w.spawn(kFabber, ground(0, 0));
    SimUnit* done = w.spawn(kPad, ground(10, 0), true);
    w.h.tick(1);
    // Pending sites only of finished buildings: the walk skips them all.
    TargetMessage t = done->getTarget();
    ky::Ref<SimOrder> order = SimOrder::create(&w.world(), OrderKind::Build, t, kPad, OrderFlags::Single);
    order->addUnit(u);
    // Two pending entries that name the same finished pad. Having a pending list is also what
    // turns this entity target into an area task.
    order->targetList = {done->getTarget(), done->getTarget()};
    std::unique_ptr<UnitTask> task = createBuildTask(&w.world(), order.get(), u, t);
    ASSERT_NE(task, nullptr);
    ASSERT_FALSE(isBuildTask(task.get()));
    EXPECT_EQ(planUntilDone(w.h, *task), 2);
    EXPECT_TRUE(order->targetList.empty());
    EXPECT_TRUE(unitsOf(w.world(), kPad).size() == 1u) << "nothing else is placed";
    order->removeUnit(u);

    // An area whose layout came out empty fails instead.
    TargetMessage nowhere = w.spot(10, 0);
    nowhere.data.setPositions({});
    ky::Ref<SimOrder> empty = SimOrder::create(&w.world(), OrderKind::Build, nowhere, kPad, OrderFlags::Single);
    empty->addUnit(u);
    std::unique_ptr<UnitTask> none = createBuildTask(&w.world(), empty.get(), u, nowhere);
    ASSERT_NE(none, nullptr);
    // Two empty lists end differently: sites skipped because they were finished give 2, while a
    // layout that never had a site gives 1.
    EXPECT_EQ(planUntilDone(w.h, *none), 1);
    empty->removeUnit(u);
}

}  // namespace
