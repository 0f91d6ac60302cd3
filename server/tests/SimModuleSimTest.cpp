// The sim module's arrays bound to a running sim: elements made at creation
// and while the sim runs, the armies' alliances, the saved script state, and
// binding again after a save or a history restart.
#include "net/TrelProtoPipe.h"
#include "vorl/threads/WorkerThread.h"
#include "server/tests/GameServerFixture.h"
#include "server/tests/SimModuleTestSupport.h"

namespace {

using simmodule_test::MemoryPipe;
using simmodule_test::SimModuleFixture;

// The spec every unit() snippet pushes unless the caller names another; SetUp writes the file and
// the unit list that names it.
constexpr const char* kTank = "/qv/units/sim_module_tank.json";

// Tests join the army() and unit() snippets into one string, which createSim runs between the
// planets and sim.create(). The elements are therefore already in the arrays when the sim is made.
// The same snippets can be run later through script() to push into a running sim.
class SimModuleSim : public SimModuleFixture {
protected:
    void SetUp() override
    {
        SimModuleFixture::SetUp();
        // The file spells its types with the UNITTYPE_ prefix, while a script asks without it, as
        // in isUnitType('Mobile').
        content.write(kTank, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"],
                                 "max_health": 100})");
        // The list holds this one path, so any other spec, such as no_such_unit.json, is one the
        // sim does not have.
        content.write("/qv/units/unit_list.json", std::string(R"({"units": [")") + kTank + R"("]})");
    }

    // Two small planets and the sim made from them; `before` runs first, in
    // the setup script.
    void createSim(const std::string& before)
    {
        // Low hills and no sea on planet a, where the units stand.
        ASSERT_TRUE(script("sim.planets = [{name: 'a', generator: {biome: 'earth', radius: 100, heightRange: 0,"
                           "                                      waterHeight: 0}},"
                           "               {name: 'b', position: [-10000, 0, 0], velocity: [0, -75, 0],"
                           "                generator: {biome: 'earth', radius: 110}}];" +
                           before + " sim.create();"));
        // sim.create() returns before the sim is ready, so the arrays' handles may be read only
        // after this wait.
        pumpUntil([&] { return module().isSimReady(); });
    }
    // `members` is pasted straight after the last colour, so it must start with a comma, as in ",
    // alliance_group: 1". The name goes between single quotes unescaped and must hold none itself.
    static std::string army(const std::string& name, const std::string& members = "")
    {
        return "sim.armies.push({name: '" + name + "', primary_color: [255, 0, 0], secondary_color: [0, 0, 255]" +
               members + "});";
    }
    // sim.armies[armyIndex] is evaluated when the snippet runs, so the army's own snippet must
    // come earlier in the string.
    static std::string unit(int armyIndex, const std::string& spec = kTank)
    {
        return "sim.units.push({army: sim.armies[" + std::to_string(armyIndex) + "], spec: '" + spec +
               "', planet: sim.planets[0], position: [0, 0, 100]});";
    }
    // n ticks of the paused sim, done when this returns.
    void step(int n)
    {
        stepSim(*server, *simClock, n);
        server->updateThread().waitUntilIdle();  // the served copy, which "time" reads, has caught up
    }
};

TEST_F(SimModuleSim, ElementsPushedBeforeCreationAreMadeWithTheSim)
{
    // The first unit goes to army 1, not army 0, so the check on its army's name can't pass by
    // always taking the first army.
    createSim(army("red") + army("blue") + unit(1) + unit(0, "/qv/units/no_such_unit.json") +
              "sim.effects.push({spec: '/qv/effects/none.json', planet: sim.planets[1], position: [0, 0, 110]});");
    const ArmyElement& red = module().armyArray()[0];
    ASSERT_TRUE(red.handle);
    EXPECT_EQ(red.id, red.handle->getId());
    EXPECT_EQ(eval("[sim.armies[0].index, sim.armies[1].index, sim.armies[1].name, sim.armies[0].defeated]"),
              R"([0,1,"blue",false])");
    EXPECT_EQ(eval("sim.armies.getArmy(sim.armies[1].id).name"), R"("blue")");
    // An id that belongs to no army gives undefined, not an exception.
    EXPECT_EQ(eval("sim.armies.getArmy(-5)"), "undefined");
    EXPECT_TRUE(module().planetArray()[0].handle);
    EXPECT_NE(module().planetArray()[0].id, module().planetArray()[1].id);

    ASSERT_TRUE(module().unitArray()[0].handle);
    EXPECT_EQ(eval("[sim.units[0].dead, sim.units[0].isUnitType('Mobile'), sim.units[0].army.name]"),
              R"([false,true,"blue"])");
    EXPECT_FALSE(module().unitArray()[1].handle);  // no such spec
    // The element stays in the array without a handle. C++ sees kNoUnit as its id, and the script
    // sees undefined.
    EXPECT_EQ(module().unitArray()[1].id, UnitElement::kNoUnit);
    EXPECT_EQ(eval("sim.units[1].id"), "undefined");
    // The counters are read after two ticks. Blue's units_created is 1 for the tank pushed before
    // creation.
    step(2);
    EXPECT_EQ(eval("sim.armies[1].stats"),
              R"({"units_created":1,"units_lost":0,"enemy_units_destroyed":0,"commands_given":0})");
}

TEST_F(SimModuleSim, ElementsPushedWhileTheSimRunsAreMadeAtOnce)
{
    createSim(army("red"));
    // Moves the sim's clock off 0 first; without these ticks a spawn time taken from the clock
    // would look the same as a default of 0.
    step(3);
    // unit(1) names the army pushed just before it in the same script, so that army must be usable
    // as soon as its push returns.
    ASSERT_TRUE(script(army("late") + unit(1) +
                       "sim.effects.push({spec: '/qv/effects/none.json', planet: sim.planets[0],"
                       "                  position: [0, 0, 100], retire: 0.1});"));
    EXPECT_TRUE(module().armyArray()[1].handle);
    EXPECT_TRUE(module().unitArray()[0].handle);
    const EffectElement& effect = module().effectArray()[0];
    EXPECT_EQ(effect.spawn, int32_t(server->currentTime()));  // the sim's time, not 0
    EXPECT_GT(effect.spawn, 0);
    // Built from the spawn time the element took, so the check holds whatever tick the push falls
    // on.
    EXPECT_EQ(effect.retire, effect.spawn + EffectElement::kMinLifeMs);
    EXPECT_EQ(eval("sim.effects[0].expired"), "false");
    // These ticks must cover more than kMinLifeMs; a longer minimum life needs more of them here.
    step(3);
    EXPECT_EQ(eval("sim.effects[0].expired"), "true");  // the sim's time passed its retire time
}

TEST_F(SimModuleSim, AlliancesAreSetBetweenEveryPairOfAGroup)
{
    // Indices 0 to 2 share group 1, index 3 gives no group, and index 4 gives one just past the
    // upper bound of 16.
    createSim(army("a", ", alliance_group: 1") + army("b", ", alliance_group: 1") + army("c", ", alliance_group: 1") +
              army("loner") + army("stray", ", alliance_group: 17"));
    ASSERT_TRUE(script("sim.initAlliances();"));
    // The bad group is reported once and then counts as none: stray ends up hostile to everyone,
    // just like loner.
    EXPECT_EQ(errorLines("army \"stray\" has alliance_group 17, outside 0 to 16"), 1);
    // Every ordered pair of the group, both ways; the others stay hostile.
    std::string states;
    // Row i asks army i about each army j and puts '-' where j equals i, so an army's state
    // towards itself is not tested. The 5 and the list 0 to 4 must both match the number of armies
    // made above.
    for (int i = 0; i < 5; ++i)
        states += eval("[0, 1, 2, 3, 4].map(j => j == " + std::to_string(i) +
                       " ? '-' : sim.armies[" + std::to_string(i) + "].getDiplomaticState(sim.armies[j].id))") +
                  "\n";
    EXPECT_EQ(states, R"(["-","allied_eco","allied_eco","hostile","hostile"]
["allied_eco","-","allied_eco","hostile","hostile"]
["allied_eco","allied_eco","-","hostile","hostile"]
["hostile","hostile","hostile","-","hostile"]
["hostile","hostile","hostile","hostile","-"]
)");

    // Three cases in one script: a state name in capitals is accepted, an unknown name changes
    // nothing, and an id without an army is ignored without making the script fail.
    ASSERT_TRUE(script("sim.setDiplomaticState(sim.armies[3].id, sim.armies[4].id, 'ALLIED');"
                       "sim.setDiplomaticState(sim.armies[4].id, sim.armies[3].id, 'friendly');"
                       "sim.setDiplomaticState(sim.armies[4].id, 12345, 'allied');"));
    // A state is set one way only: army 3 is now allied to army 4, while army 4 is still hostile
    // to army 3.
    EXPECT_EQ(eval("[sim.armies[3].getDiplomaticState(sim.armies[4].id),"
                   " sim.armies[4].getDiplomaticState(sim.armies[3].id),"
                   " sim.armies[4].getDiplomaticState(12345)]"),
              R"(["allied","hostile",null])");
}

TEST_F(SimModuleSim, DefeatIsForGoodAndDeadSelfDestructs)
{
    createSim(army("red") + unit(0));
    step(2);
    // Writing a falsy value, be it 0 or false, to a living unit or an undefeated army does
    // nothing.
    ASSERT_TRUE(script("sim.armies[0].defeated = 0; sim.units[0].dead = false;"));
    EXPECT_EQ(eval("[sim.armies[0].defeated, sim.units[0].dead]"), "[false,false]");
    // Any truthy value will do, hence the 1 for dead. The ticks that follow let the sim act on it
    // before the flags are read.
    ASSERT_TRUE(script("sim.armies[0].defeated = true; sim.units[0].dead = 1;"));
    step(3);
    EXPECT_EQ(eval("[sim.armies[0].defeated, sim.units[0].dead]"), "[true,true]");
    ASSERT_TRUE(script("sim.armies[0].defeated = false;"));
    EXPECT_EQ(eval("sim.armies[0].defeated"), "true");
}

TEST_F(SimModuleSim, TheSavedScriptStateNamesTheBoundElements)
{
    // The second unit has no spec and so no handle, which makes it the one element the saved state
    // has to leave out.
    createSim(army("c") + army("d") + army("e") + unit(0) + unit(1, "/qv/units/no_such_unit.json"));
    MemoryPipe memory;
    netutil::TrelProtoPipe pipe(memory);
    ASSERT_TRUE(module().saveScriptState(pipe));
    SimScriptState state;
    MemoryPipe copy;
    copy.messages = memory.messages;
    netutil::TrelProtoPipe reader(copy);
    ASSERT_TRUE(reader.recv(state));
    // Reads the id through the handle, so it may be used only for elements that are bound; unit 1
    // here is not.
    const auto id = [&](auto& array, uint32_t i) { return array[i].handle->getId(); };
    // Each list holds entity ids in the order of its array.
    EXPECT_EQ(state.planets, (std::vector<uint32_t>{id(module().planetArray(), 0), id(module().planetArray(), 1)}));
    EXPECT_EQ(state.armies, (std::vector<uint32_t>{id(module().armyArray(), 0), id(module().armyArray(), 1),
                                                   id(module().armyArray(), 2)}));
    EXPECT_TRUE(state.players.empty());
    // One id for two array elements: the unbound unit is dropped and leaves no placeholder.
    EXPECT_EQ(state.units, (std::vector<uint32_t>{id(module().unitArray(), 0)}));
    EXPECT_TRUE(state.effects.empty());
    // No script set a time range, so both ends are saved as -1.
    EXPECT_EQ(state.min_load_time, -1);
    EXPECT_EQ(state.max_load_time, -1);

    // Restored before a sim is made, the record rebuilds the arrays from the
    // entities it names; an id the sim lacks is skipped.
    state.armies.push_back(999999);
    state.min_load_time = 100;
    MemoryPipe restored;
    netutil::TrelProtoPipe writer(restored);
    ASSERT_TRUE(writer.send(state));
    netutil::TrelProtoPipe load(restored);
    ASSERT_TRUE(module().loadScriptState(load));
    // Must follow loadScriptState, whose record it turns into elements. False means this is not a
    // history restart, the case the next test covers.
    module().onSimCreated(false);
    // The arrays still hold their first elements and the restored ones come after them: 2 + 2
    // planets, 3 + 3 armies with 999999 skipped, and 2 + 1 units, since the unbound one was never
    // saved.
    EXPECT_EQ(module().planetArray().length(), 4u);
    EXPECT_EQ(module().armyArray().length(), 6u);
    EXPECT_EQ(module().unitArray().length(), 3u);
    EXPECT_EQ(module().armyArray()[3].name, "c");  // filled in by the handle
    // Original and restored element stand for the same army, each with a handle giving the same
    // id.
    EXPECT_EQ(module().armyArray()[5].handle->getId(), id(module().armyArray(), 2));
    EXPECT_EQ(module().unitArray()[2].specPath, kTank);
    // The record counts in milliseconds and the script in seconds: 100 becomes 0.1 as a float,
    // which prints these digits once widened to a double. The unset end stays -1 and is not
    // scaled.
    EXPECT_EQ(eval("sim.getValidTimeRange()"), R"({"min":0.10000000149011612,"max":-1})");
}

TEST_F(SimModuleSim, AHistoryRestartKeepsTheIdsAndFetchesNewHandles)
{
    createSim(army("red", ", econ_rate: 2") + unit(0));
    const uint32_t armyId = module().armyArray()[0].id, unitId = module().unitArray()[0].id;
    // Kept only to compare addresses. The restart replaces the handle that owns the object, so
    // this pointer must not be dereferenced afterwards.
    const ArmyHandle* oldArmy = module().armyArray()[0].handle.get();
    // True marks a history restart: the elements stay in place, and each looks up a new handle by
    // the id it already has.
    module().onSimCreated(true);
    EXPECT_EQ(module().armyArray()[0].id, armyId);
    EXPECT_EQ(module().armyArray()[0].handle->getId(), armyId);
    EXPECT_NE(module().armyArray()[0].handle.get(), oldArmy);
    EXPECT_EQ(module().unitArray()[0].handle->getId(), unitId);
    EXPECT_EQ(eval("sim.ready"), "true");
}

TEST_F(SimModuleSim, PlanetFunctionsNeedTheSim)
{
    ASSERT_TRUE(script("sim.planets = [{name: 'a', generator: {biome: 'earth', radius: 100}}];"));
    // Called straight after the planets are assigned, with no sim made, so there is nothing to
    // answer with.
    EXPECT_EQ(eval("sim.planets[0].genMetalAndLandingSpots(2, 20, 30, 1)"), "undefined");
    pumpUntil([&] { return module().arePlanetsReady(); });
    ASSERT_TRUE(script("sim.create();"));
    pumpUntil([&] { return module().isSimReady(); });
    EXPECT_EQ(eval("sim.planets[0].genMetalAndLandingSpots(0, 20, 30, 1)"), "undefined");  // no army
    // Only the keys are compared, so the test does not depend on where the terrain puts the spots.
    EXPECT_EQ(eval("Object.keys(sim.planets[0].genMetalAndLandingSpots(2, 20, 30, 1, true))"),
              R"(["radius","positions"])");
    // Called without arguments it gives undefined even though the sim is ready.
    EXPECT_EQ(eval("sim.planets[0].genMetalSpots()"), "undefined");
}

}  // namespace

namespace {

using simmodule_test::SimModuleFixture;

// Writes no unit content, as these tests need only an army and its brain.
class SimModuleBrains : public SimModuleFixture {};

TEST_F(SimModuleBrains, ASecondBrainIsRefusedAndTheFirstStays)
{
    // createAIBrain before sim.create() must neither throw nor be remembered: `ai` is still false
    // once the sim is ready.
    ASSERT_TRUE(script("sim.planets = [{name: 'a', generator: {biome: 'earth', radius: 100}}];"
                       "sim.armies.push({name: 'red', primary_color: [255, 0, 0], secondary_color: [0, 0, 255]});"
                       "sim.armies[0].createAIBrain({});"  // no sim yet: nothing
                       "sim.create();"));
    pumpUntil([&] { return module().isSimReady(); });
    EXPECT_EQ(eval("sim.armies[0].ai"), "false");
    ASSERT_TRUE(script("sim.armies[0].createAIBrain({name: 'first'});"));
    const ArmyElement& army = module().armyArray()[0];
    ASSERT_TRUE(army.aiHandle);
    AIHandle* first = army.aiHandle.get();
    EXPECT_EQ(first->getArmyId(), army.id);
    EXPECT_EQ(eval("sim.armies[0].ai"), "true");
    ASSERT_TRUE(script("sim.armies[0].createAIBrain({name: 'second'});"));
    EXPECT_EQ(army.aiHandle.get(), first);
    // The refused call must not touch the personality either, or the army would describe a brain
    // it does not have.
    EXPECT_EQ(army.personality.get("name").toString(), "first");
    EXPECT_TRUE(log.contains(
        " WARN SimModule::js_army_createAIBrain tried to create an AI Brain when one already existed."));
    // The brain's pick of a spawn zone: one candidate, so that one.
    EXPECT_EQ(eval("sim.armies[0].aiSpawnLocation([{planet_index: 0, position: [0, 0, 100], radius: 20},"
                   " {position: 5}, 7])"),
              R"({"location":[0,0,100],"planet_index":0})");
    // An entry without a usable position is skipped, so nothing is left to pick from.
    EXPECT_EQ(eval("sim.armies[0].aiSpawnLocation([{position: 5}])"), "undefined");
}

}  // namespace
