// The sim module's life with a real game server: creation, pause and speed,
// shutdown (also while the sim is being made), the valid save range and the
// script state a save carries.
#include <cmath>

#include "net/TrelProtoPipe.h"
#include "server/tests/SimModuleTestSupport.h"

namespace {

using simmodule_test::MemoryPipe;
using simmodule_test::SimModuleFixture;

// Runs the sim module against a real game server from creation to shutdown and save. SetUp
// installs script handlers that append to one `events` array and waits for a small planet, so each
// test starts with planets ready and no sim. A test then runs a script, which changes the module's
// flags at once, and pumps until the server's notices have arrived. The flags checked before a
// pump are therefore the module's own, and those after it reflect what the server did. SetUp's
// script has to run first, because the first script becomes the module "setup" that events()
// reads.
class SimModuleLifecycle : public SimModuleFixture {
protected:
    void SetUp() override
    {
        SimModuleFixture::SetUp();
        ASSERT_TRUE(script("exports.events = [];"
                           "sim.onReady = function() { exports.events.push('ready'); };"
                           "sim.onShutdown = function() { exports.events.push('shutdown'); };"
                           "sim.planets = [{name: 'p', generator: {biome: 'earth', radius: 100}}];"));
        // With the planets ready here, a later sim.create() goes straight to asking for the sim,
        // which is why isCreating() can be checked without a pump.
        pumpUntil([&] { return module().arePlanetsReady(); });
    }
    // The array comes back as one JSON text, so a single comparison covers order, missing notices
    // and duplicates.
    std::string events() { return eval("require('setup').events"); }
    void createAndWait()
    {
        ASSERT_TRUE(script("sim.create();"));
        pumpUntil([&] { return module().isSimReady(); });
    }
};

TEST_F(SimModuleLifecycle, ANewSimStartsPausedAtTheScriptsSpeed)
{
    // Only the 2 sticks: zero, negative and non-finite speeds are ignored without throwing, so the
    // script still succeeds.
    ASSERT_TRUE(script("sim.speed = 2; sim.speed = 0; sim.speed = -1; sim.speed = NaN; sim.speed = Infinity;"));
    EXPECT_EQ(eval("[sim.speed, sim.paused, sim.ready]"), "[2,true,false]");
    createAndWait();
    EXPECT_EQ(events(), R"(["ready"])");
    EXPECT_TRUE(server->isPaused());
    // The speed was set before any sim existed, so the module has to keep it and hand it over at
    // creation.
    EXPECT_EQ(server->getSimSpeed(), 2);
    EXPECT_EQ(eval("[sim.ready, sim.time]"), "[true,0]");

    ASSERT_TRUE(script("sim.speed = 0.5; sim.paused = false;"));
    EXPECT_EQ(server->getSimSpeed(), 0.5f);
    EXPECT_FALSE(server->isPaused());
    ASSERT_TRUE(script("sim.step();"));  // pauses, then one tick
    EXPECT_TRUE(server->isPaused());
}

TEST_F(SimModuleLifecycle, PausedFalseBeforeCreateRunsTheNewSim)
{
    ASSERT_TRUE(script("sim.paused = false;"));
    createAndWait();
    EXPECT_FALSE(server->isPaused());
}

TEST_F(SimModuleLifecycle, ShutdownStopsTheSimAndTheHistoryServer)
{
    createAndWait();
    ASSERT_TRUE(script("sim.shutdown();"));
    // No report has been drained yet: the module stops being ready as soon as the script asks, and
    // stays in shutdown until the server's notice comes.
    EXPECT_FALSE(module().isSimReady());
    EXPECT_TRUE(module().isShuttingDown());
    pumpUntil([&] { return !module().isShuttingDown(); });
    EXPECT_EQ(events(), R"(["ready","shutdown"])");
    EXPECT_FALSE(server->hasSim());
    EXPECT_EQ(historyShutdowns, 1);
    EXPECT_FALSE(server->hasHistoryServer());
    EXPECT_EQ(eval("sim.ready"), "false");
    // The planets may be changed again.
    ASSERT_TRUE(script("sim.planets = [];"));
    EXPECT_EQ(eval("sim.planets.length"), "0");
}

TEST_F(SimModuleLifecycle, ShutdownWithFalseKeepsTheHistoryServer)
{
    createAndWait();
    ASSERT_TRUE(script("sim.shutdown(true, false);"));
    pumpUntil([&] { return !module().isShuttingDown(); });
    EXPECT_EQ(historyShutdowns, 0);
    EXPECT_TRUE(server->hasHistoryServer());
}

TEST_F(SimModuleLifecycle, ShutdownWhileTheSimIsBeingMadeWaitsForIt)
{
    // Both calls sit in one script, so no report can arrive between them and the shutdown meets a
    // creation still under way.
    ASSERT_TRUE(script("sim.create(); sim.shutdown(true, false);"));
    EXPECT_TRUE(module().isCreating());
    EXPECT_TRUE(module().isShuttingDown());
    pumpUntil([&] { return !module().isCreating() && !module().isShuttingDown(); });
    EXPECT_EQ(events(), R"(["shutdown"])");  // never ready
    EXPECT_FALSE(server->hasSim());
    EXPECT_EQ(historyShutdowns, 1);  // whatever the script passed
}

TEST_F(SimModuleLifecycle, CreateDuringAShutdownAsksOnceTheShutdownIsDone)
{
    createAndWait();
    ASSERT_TRUE(script("sim.shutdown(); sim.create();"));
    // The create is remembered, not started, while the old sim is going. The pump below passes the
    // shutdown notice first and then the new sim's ready notice.
    EXPECT_FALSE(module().isCreating());
    pumpUntil([&] { return module().isSimReady(); });
    EXPECT_EQ(events(), R"(["ready","shutdown","ready"])");
    EXPECT_TRUE(server->hasSim());
}

TEST_F(SimModuleLifecycle, TheSaveRangeIsSetOnce)
{
    EXPECT_EQ(eval("sim.getValidTimeRange()"), R"({"min":-1,"max":-1})");
    ASSERT_TRUE(script("sim.enableSave();"));  // no history yet: stays unset
    EXPECT_EQ(eval("sim.getValidTimeRange()"), R"({"min":-1,"max":-1})");
    EXPECT_EQ(errorLines("called more than once"), 0);
    createAndWait();
    // The sim is paused at time 0, so enabling sets min to 0 and disabling sets max to 0. The
    // second enable changes nothing and logs the one error.
    ASSERT_TRUE(script("sim.enableSave(); sim.enableSave(); sim.disableSave();"));
    // A count of one also shows that the early call without a history did not use up the single
    // toggle.
    EXPECT_EQ(errorLines("SimModule::enableSave called more than once. Can only be toggled on/off once"), 1);
    EXPECT_EQ(eval("sim.getValidTimeRange()"), R"({"min":0,"max":0})");
    ASSERT_TRUE(script("sim.disableSave();"));
    EXPECT_EQ(errorLines("SimModule::disableSave called more than once. Can only be toggled on/off once"), 1);

    const ky::Json range = module().describeValidRange();
    EXPECT_EQ(range.get("valid_range").toString(), "[0,0]");
    // The bound tells a wall-clock time in seconds from sim time, which is still 0 here.
    EXPECT_GT(range.get("utc_timestamp").toNumber(), 1.7e9);
}

TEST_F(SimModuleLifecycle, TheScriptStateGoesThroughAPipe)
{
    createAndWait();
    ASSERT_TRUE(script("sim.enableSave();"));
    MemoryPipe memory;
    netutil::TrelProtoPipe pipe(memory);
    ASSERT_TRUE(module().saveScriptState(pipe));
    ASSERT_EQ(memory.messages.size(), 1u);

    SimScriptState state;
    MemoryPipe copy;
    // recv() takes messages off the queue, so the record is checked on a copy and the original
    // stays for the module to load.
    copy.messages = memory.messages;
    netutil::TrelProtoPipe reader(copy);
    ASSERT_TRUE(reader.recv(state));
    EXPECT_EQ(state.min_load_time, 0);
    // Saving was enabled but not disabled, so the end of the range is still the unset -1.
    EXPECT_EQ(state.max_load_time, -1);
    EXPECT_TRUE(state.players.empty());

    // Read back by the module; an ended pipe, or a message that is no record,
    // reads nothing and keeps what it had.
    netutil::TrelProtoPipe load(memory);
    EXPECT_TRUE(module().loadScriptState(load));
    EXPECT_FALSE(module().loadScriptState(load));
    MemoryPipe junk;
    junk.messages.push_back({0xff, 0xff, 0xff});
    netutil::TrelProtoPipe bad(junk);
    EXPECT_FALSE(module().loadScriptState(bad));
    // One error for two failed loads: the ended pipe is silent and the unreadable message is
    // logged.
    EXPECT_EQ(errorLines("the saved script state does not read"), 1);
}

}  // namespace
