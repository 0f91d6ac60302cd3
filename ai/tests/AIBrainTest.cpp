// The brain: its construction, the handling of its army's AI events, the
// cadence of its planet managers, the unit cap, its data and its log.
#include <gtest/gtest.h>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/BuildItem.h"
#include "ai/NeuralNetworkCollective.h"
#include "ai/PlanetManager.h"
#include "AITestSupport.h"
#include "history/ArmyHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"
#include "sim/world/SimWorld.h"
#include "specs/tests/LogCapture.h"

namespace {

using aitest::aiWorld;
using aitest::FlagOn;
using unittest::ground;

// Each brain runs its full planet update on one tick in ten, shifted by its army's place: army 0
// at 0 ms and army 1 at 100 ms into the second. The shift keeps the heavy updates of several
// armies off the same tick.
TEST(AIBrain, EachPlanetManagerGetsOneFullUpdateASecondOnItsArmysSlot)
{
    AIHarness h(aiWorld(2));
    ASSERT_EQ(h.brains().size(), 2u);
    for (const auto& brain : h.brains())
        ASSERT_EQ(brain->planetManagers().size(), 1u);
    std::vector<int32_t> fullAt[2];
    // Thirty ticks span three seconds of world time, so each army must show exactly three full
    // updates.
    for (int t = 0; t < 30; ++t) {
        int64_t before[2];
        // Both counters are copied before the tick, because one tick steps both brains. A counter
        // that has moved afterwards marks this tick as a full update for that brain.
        for (int b = 0; b < 2; ++b)
            before[b] = h.brains()[size_t(b)]->planetManagers()[0]->fullUpdates;
        h.tick();
        for (int b = 0; b < 2; ++b) {
            if (h.brains()[size_t(b)]->planetManagers()[0]->fullUpdates != before[b])
                fullAt[b].push_back(h.sim().world().now() % 1000);
        }
    }
    // The time is taken modulo 1000, so equal entries mean the slot does not drift from one second
    // to the next.
    EXPECT_EQ(fullAt[0], (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(fullAt[1], (std::vector<int32_t>{100, 100, 100}));
    // The light update still runs on every tick. Only the full one is spread out.
    EXPECT_EQ(h.brains()[0]->planetManagers()[0]->ticks, 30);
}

// isFullUpdate takes a manager's index, the number of managers and the slot k counted from the
// army's own. The batch size is the count divided by ten, rounded up, so 25 managers give 3.
TEST(AIBrain, PlanetManagersAreSplitIntoTenBatches)
{
    // 25 managers: batches of 3 from the army's own slot, the last one alone on k = 8.
    std::vector<std::vector<int32_t>> expected(10);
    // Index 24 lands in 24 / 3 = 8, which leaves expected[9] empty: with this count the last slot
    // has no work.
    for (int32_t i = 0; i < 25; ++i)
        expected[size_t(i / 3)].push_back(i);
    // Comparing whole lists proves both that each manager comes up in its slot and that it comes
    // up in no other.
    for (int32_t k = 0; k < 10; ++k) {
        std::vector<int32_t> got;
        for (int32_t i = 0; i < 25; ++i) {
            if (AIBrain::isFullUpdate(i, 25, k))
                got.push_back(i);
        }
        EXPECT_EQ(got, expected[size_t(k)]) << "k = " << k;
    }
    // A single manager makes a batch of one, so it is due at k = 0 and the other nine slots stay
    // idle.
    for (int32_t k = 0; k < 10; ++k)
        EXPECT_EQ(AIBrain::isFullUpdate(0, 1, k), k == 0);
}

// With the option set, a brain object still exists for the army, but it has no managers, takes in
// no units and leaves the army's event queueing off.
TEST(AIBrain, NoAIBuildsAnInertBrain)
{
    // The flag and the log capture come before the harness, so both already hold while the brain
    // is built.
    FlagOn noAI("--no-ai");
    spectest::LogCapture log;
    AIHarnessOptions o = aiWorld(1);
    // A tank that exists before the brain gives it something to take in. Without it, the unit
    // count of 0 below would prove nothing.
    o.beforeBrains = [](SimHarness& h) { h.spawnUnit(h.world().armies[0].get(), unittest::kTank, ground(), true); };
    AIHarness h(o);
    AIBrain& brain = *h.brains()[0];
    EXPECT_FALSE(brain.enabled());
    EXPECT_TRUE(brain.planetManagers().empty());
    EXPECT_EQ(brain.economyManager(), nullptr);
    EXPECT_FALSE(h.sim().world().armies[0]->aiEvents);
    EXPECT_EQ(brain.unitInfoCount(), 0u);
    // Stepping must not create the managers late either.
    h.tick(3);
    EXPECT_TRUE(brain.planetManagers().empty());
    EXPECT_FALSE(log.contains("ai_config"));
}

// An idle personality and an economy handicap of 0 both stop the brain's step before it reads the
// queues. The events are kept, not dropped.
TEST(AIBrain, IdleOrStoppedEconomyLeavesTheEventsQueued)
{
    for (int variant = 0; variant < 2; ++variant) {
        AIHarnessOptions o = aiWorld(1);
        if (variant == 0)
            o.personalities[0] = aitest::personality(R"(, "idle": "no")");  // any non-empty text is true
        AIHarness h(o);
        SimArmy* army = h.sim().world().armies[0].get();
        // The brain already exists here, so the handicap has to be looked at in each step and not
        // just at construction.
        if (variant == 1)
            army->econHandicap = 0;
        h.sim().spawnUnit(army, unittest::kTank, ground(), true);
        h.aiStep();
        // The tank is still queued, has no unit info, and the planet manager was not ticked: the
        // step ended before all three.
        EXPECT_EQ(army->completedUnits.size(), 1u) << variant;
        EXPECT_EQ(h.brains()[0]->unitInfoCount(), 0u) << variant;
        EXPECT_EQ(h.brains()[0]->planetManagers()[0]->ticks, 0) << variant;
    }
}

// Follows units from the completed queue into a planet manager and out again through the lost
// queue. The manager's list and the brain's unit info must change together.
TEST(AIBrain, UnitsAreAssignedOnceAndForgottenWhenLost)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    AIHarnessOptions o = aiWorld(1);
    o.beforeBrains = [](SimHarness& h) { h.spawnUnit(h.world().armies[0].get(), unittest::kTank, ground(), true); };
    AIHarness h(o);
    AIBrain& brain = *h.brains()[0];
    SimArmy* army = h.sim().world().armies[0].get();
    PlanetManager& pm = *brain.planetManagers()[0];
    // The unit made before the brain is taken as if just completed.
    ASSERT_EQ(pm.units().size(), 1u);
    // The id is copied because the list grows and shrinks in the steps below.
    const uint32_t first = pm.units()[0];

    SimUnit* second = h.sim().spawnUnit(army, unittest::kTank, ground(10, 0), true);
    ASSERT_EQ(army->completedUnits.size(), 1u);
    // With the same unit queued twice, the first entry assigns it and the second is only logged.
    // The manager must not list the unit twice, or one loss would leave a stale id behind.
    army->completedUnits.push_back(army->completedUnits.front());  // reported twice
    h.aiStep();
    EXPECT_EQ(pm.units(), (std::vector<uint32_t>{first, second->id()}));
    EXPECT_EQ(log.count("processNewUnitMessages encountered a unit it has already assigned to a planet: "
                        "[/qv/units/unit_test_tank.json]. Ignoring."),
              1);
    // The queue is emptied although one of its entries was refused, so the duplicate is not
    // reported again on the next step.
    EXPECT_TRUE(army->completedUnits.empty());
    EXPECT_EQ(brain.getUnitInfo(second).planetManager, &pm);

    // The loss is queued by hand while the unit itself still exists, so its removal can only come
    // from the event.
    army->lostUnits.push_back(second);
    h.aiStep();
    EXPECT_EQ(pm.units(), (std::vector<uint32_t>{first}));
    EXPECT_EQ(brain.unitInfoCount(), 1u);
}

// On the first step after its defeat is recorded, the army's brain drops the waiting events, turns
// off further queueing and lets go of its managers and unit infos.
TEST(AIBrain, DefeatEmptiesTheEventsStopsCollectingAndReleasesThePlanets)
{
    AIHarnessOptions o = aiWorld(1);
    o.beforeBrains = [](SimHarness& h) { h.spawnUnit(h.world().armies[0].get(), unittest::kTank, ground(), true); };
    AIHarness h(o);
    AIBrain& brain = *h.brains()[0];
    SimArmy* army = h.sim().world().armies[0].get();
    ASSERT_EQ(brain.unitInfoCount(), 1u);
    // This extra reference keeps the manager alive once the brain has released it. Without it, the
    // isGone() check below would read a freed object.
    ky::Ref<PlanetManager> pm = brain.planetManagers()[0];
    // This leaves one completed unit waiting, so the empty queue after the step shows that defeat
    // clears it.
    h.sim().spawnUnit(army, unittest::kTank, ground(10, 0), true);
    ArmyHistory& history = army->armyHistory();
    // Defeat is written as a step in the army's history at the current time, and the brain finds
    // it there on its next step.
    history.defeated.appendStep(&history, SimArmy::kDefeatedMask, h.sim().world().now(), true);
    h.aiStep();
    EXPECT_FALSE(army->aiEvents);
    EXPECT_TRUE(army->completedUnits.empty());
    EXPECT_TRUE(brain.planetManagers().empty());
    EXPECT_EQ(brain.unitInfoCount(), 0u);
    EXPECT_TRUE(pm->isGone());
    h.sim().spawnUnit(army, unittest::kTank, ground(20, 0), true);
    EXPECT_TRUE(army->completedUnits.empty());  // the army queues nothing more
    // A later step must still run through with no managers left.
    h.aiStep();
}

// A step resets the threatened and smashing states when nothing is aimed at the planet, and leaves
// other values alone.
TEST(AIBrain, ThreatStatesOfPlanetsNotAimedAtAreCleared)
{
    AIHarness h(aiWorld(1));
    PlanetManager& pm = *h.brains()[0]->planetManagers()[0];
    struct Case {
        int32_t before, after;
    } cases[] = {
        {PlanetManager::kStateThreatened, PlanetManager::kStateNone},
        {PlanetManager::kStateSmashing, PlanetManager::kStateNone},
        {1, 1},  // the planet's own escape states are not this step's to clear
        {2, 2},
    };
    // One manager serves all cases, so each sets its own starting state instead of relying on the
    // last result.
    for (const Case& c : cases) {
        pm.state = c.before;
        h.aiStep();
        EXPECT_EQ(pm.state, c.after) << c.before;
    }
}

// Here the brain is built by hand on a plain simulation, so that its lifetime can end while the
// army lives on.
TEST(AIBrain, ADestroyedBrainStopsItsArmyQueueing)
{
    SimHarness h(unittest::unitWorld());
    SimArmy* army = h.addArmy("red");
    {
        // The reference is the only owner, so leaving the block destroys the brain. Its destructor
        // must switch the army's flag off, since nobody would empty the queues any more.
        ky::Ref<AIBrain> brain = new AIBrain(&h.world(), army, nullptr, aitest::personality(), true);
        EXPECT_TRUE(army->aiEvents);
    }
    EXPECT_FALSE(army->aiEvents);
    h.spawnUnit(army, unittest::kTank, ground(), true);
    EXPECT_TRUE(army->completedUnits.empty());
}

// The brain is over the cap only when it has more mobile units than the cap: 3 tanks exceed a cap
// of 2 but not a cap of 3. A cap of 0 means no limit.
TEST(AIBrain, UnitCapCountsMobileUnits)
{
    struct Case {
        const char* config;
        int tanks;
        bool over;
    } cases[] = {
        {R"({"unit_cap": 0})", 3, false},
        {R"({"unit_cap": 2})", 3, true},
        {R"({"unit_cap": 3})", 3, false},
        {R"({"unit_cap": -5})", 3, false},  // no cap, not 4294967291
        {R"({"unit_cap": 1e300})", 3, false},
    };
    for (const Case& c : cases) {
        // The cap counts the units of the Mobile specs of the army's unit list.
        const std::string list = std::string(R"({"units": [")") + unittest::kTank + R"(", ")" + unittest::kStructure +
                                 R"("]})";
        // Each case gets a fresh world, with its config and unit list supplied as in-memory files.
        AIHarness h(aiWorld(1, 1, {{"/qv/ai/ai_config.json", c.config}, {"/qv/units/unit_list.json", list}}));
        SimArmy* army = h.sim().world().armies[0].get();
        for (int i = 0; i < c.tanks; ++i)
            h.sim().spawnUnit(army, unittest::kTank, ground(float(i) * 8, 0), true);
        // If the structure counted, the case with a cap of 3 would see 4 units and wrongly report
        // being over.
        h.sim().spawnUnit(army, unittest::kStructure, ground(0, 30), true);  // not Mobile
        h.aiStep();
        EXPECT_EQ(h.brains()[0]->overUnitCap(), c.over) << c.config;
    }
}

// Without the option, the brain's messages are held back and any number of errors yields a single
// general notice. With it, each message is written with the army's name in front.
TEST(AIBrain, LogWritesArmyLinesOnlyWithTheOptionAndOneNoticeWithout)
{
    {
        spectest::LogCapture log;
        AIHarness h(aiWorld(1));
        AIBrain& brain = *h.brains()[0];
        EXPECT_FALSE(log.contains("Failed to load AI Config file!"));
        brain.log("some info");
        brain.log("first error", true);
        brain.log("second error", true);
        // Two errors were logged, yet the notice appears once. The plain info line does not
        // trigger it.
        EXPECT_EQ(log.count(AIBrain::kErrorNotice), 1);
        EXPECT_FALSE(log.contains("first error"));
        EXPECT_FALSE(log.contains("some info"));
    }
    {
        // The flag must be set before the harness, because the config failure checked below is
        // logged while the brain is being built.
        FlagOn aiLog("--ai-log");
        spectest::LogCapture log;
        AIHarness h(aiWorld(1));
        AIBrain& brain = *h.brains()[0];
        EXPECT_EQ(log.count("Army: army 0 - Failed to load AI Config file!"), 1);
        // With no config loaded the cap stays 0, which means unlimited.
        EXPECT_EQ(brain.unitCap(), 0u);
        brain.log("first error", true);
        EXPECT_EQ(log.count("Army: army 0 - first error"), 1);
        EXPECT_FALSE(log.contains(AIBrain::kErrorNotice));
    }
}

// A respawn is accepted only for a planet without a manager. For a managed one it is logged and
// the existing manager stays.
TEST(AIBrain, RespawnOfAManagedPlanetIsAnError)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    AIHarness h(aiWorld(1));
    SimArmy* army = h.sim().world().armies[0].get();
    army->respawnedPlanets.push_back(h.sim().world().planets[0]);
    h.aiStep();
    EXPECT_EQ(log.count("Army: army 0 - Got a planet respawn message for a planet we have a manager for!"), 1);
    EXPECT_EQ(h.brains()[0]->planetManagers().size(), 1u);

    // The destroyed event removes the manager, so the same respawn message is valid afterwards.
    army->destroyedPlanets.push_back(h.sim().world().planets[0]);
    h.aiStep();
    EXPECT_TRUE(h.brains()[0]->planetManagers().empty());
    army->respawnedPlanets.push_back(h.sim().world().planets[0]);
    h.aiStep();
    ASSERT_EQ(h.brains()[0]->planetManagers().size(), 1u);
    EXPECT_EQ(h.brains()[0]->planetManagers()[0]->id(), 1);  // a new manager, a new id
}

// Unit maps are merged in path order, so "Tank" keeps the spec from a.json and b.json only adds
// "Factory".
TEST(AIBrain, UnitMapsResolveFriendlyNamesFirstDefinitionWins)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    AIHarness h(aiWorld(1, 1,
                        {{"/qv/ai/unit_maps/a.json", std::string(R"({"unit_map": {
                              "Tank": {"spec_id": ")") + unittest::kTank + R"("},
                              "Ground": {"unit_types": "Mobile | Structure"},
                              "Ghost": {"unit_types": "Mobile", "spec_id": "/qv/units/missing.json"}}})"},
                         {"/qv/ai/unit_maps/b.json", std::string(R"({"unit_map": {
                              "Tank": {"spec_id": ")") + unittest::kStructure + R"("},
                              "Factory": {"spec_id": ")" + unittest::kFactory + R"("}}})"}}));
    AIBrain& brain = *h.brains()[0];
    EXPECT_EQ(log.count("Army: army 0 - Loading unit map /qv/ai/unit_maps/a.json"), 1);
    const UnitSpec* tank = brain.specForFriendlyName("Tank");
    ASSERT_NE(tank, nullptr);
    EXPECT_EQ(tank->id, unittest::kTank);
    ASSERT_NE(brain.specForFriendlyName("Factory"), nullptr);
    EXPECT_EQ(brain.specForFriendlyName("Factory")->id, unittest::kFactory);
    // The unit types given for "Ghost" do not save it: a spec id that cannot be found drops the
    // whole entry.
    EXPECT_EQ(brain.specForFriendlyName("Ghost"), nullptr);  // dropped with its missing spec
    EXPECT_FALSE(brain.specsForFriendlyName("Ghost").any());
    EXPECT_EQ(brain.specForFriendlyName("Nobody"), nullptr);
    // An unknown name returns null silently, while a name that matches several specs returns null
    // and is logged.
    EXPECT_FALSE(log.contains("Friendly name Nobody"));
    // The type expression matches at least the tank and the structure, so asking for a single spec
    // must fail.
    EXPECT_GE(brain.specsForFriendlyName("Ground").count(), 2);
    EXPECT_EQ(brain.specForFriendlyName("Ground"), nullptr);
    EXPECT_EQ(log.count("Army: army 0 - Friendly name Ground did not resolve to a singlular spec."), 1);
}

// Priorities are unsigned, so -1 wraps to 4294967295 and puts "top" first. The disabled item is
// left out despite its 99, and notes.txt is skipped for its extension.
TEST(AIBrain, BuildListsHoldTheEnabledItemsHighestPriorityFirst)
{
    // b.json is listed before a.json on purpose: "tie1" can only come before "tie2" if the files
    // are sorted by path.
    AIHarness h(aiWorld(1, 1,
                        {{"/qv/ai/fabber_builds/b.json", R"({"build_list": [
                              {"name": "low", "priority": 10}, {"name": "off", "priority": 99, "enabled": false},
                              {"name": "top", "priority": -1}, {"name": "tie2", "priority": 50}]})"},
                         {"/qv/ai/fabber_builds/a.json", R"({"build_list": [{"name": "tie1", "priority": 50}]})"},
                         {"/qv/ai/fabber_builds/notes.txt", R"({"build_list": [{"name": "text", "priority": 70}]})"},
                         {"/qv/ai/factory_builds/f.json", R"({"build_list": [{"name": "factory", "priority": 1}]})"}}));
    AIBrain& brain = *h.brains()[0];
    std::vector<std::string> names;
    for (const auto& item : brain.fabberBuilds())
        names.push_back(item->spec().name);
    // Equal priorities keep the order of the files (by path) and of their entries.
    EXPECT_EQ(names, (std::vector<std::string>{"top", "tie1", "tie2", "low"}));
    ASSERT_EQ(brain.factoryBuilds().size(), 1u);
    EXPECT_TRUE(brain.platoonBuilds().empty());
}

// "Raid" keeps the count of 3 from a.json, not the 9 from b.JSON. The extension matches in any
// case, but other extensions and a file named just ".json" are ignored.
TEST(AIBrain, PlatoonTemplatesKeepTheirFirstDefinition)
{
    AIHarness h(aiWorld(1, 1,
                        {{"/qv/ai/platoon_templates/a.json",
                          R"({"platoon_templates": {"Raid": {"units": [{"max_count": 3}]}}})"},
                         {"/qv/ai/platoon_templates/b.JSON",
                          R"({"platoon_templates": {"Raid": {"units": [{"max_count": 9}]},
                                                    "Guard": {"units": []}}})"},
                         {"/qv/ai/platoon_templates/c.txt", R"({"platoon_templates": {"Text": {"units": []}}})"},
                         {"/qv/ai/platoon_templates/.json", R"({"platoon_templates": {"Dot": {"units": []}}})"}}));
    const auto& templates = h.brains()[0]->platoonTemplates();
    ASSERT_EQ(templates.size(), 2u);
    ASSERT_EQ(templates.at("Raid").units.size(), 1u);
    EXPECT_EQ(templates.at("Raid").units[0].max_count, 3);
    // An empty units array still makes a valid template.
    EXPECT_TRUE(templates.count("Guard"));
}

}  // namespace
