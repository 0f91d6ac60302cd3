// The tick of a real Sim, serial and multithreaded: the phase order and the
// profiler scopes, the time step, entity passes with entities made, dropped
// and re-requested mid-pass, retirement, the parallel record section's
// refusals, the console command and variable across a replacing Sim, and
// the unit-type databases.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "history/UnitHistory.h"
#include "physics/celestial/CelestialSystem.h"
#include "sim/testing/SimHarness.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "specs/SpecCallbacks.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/console/ConsoleRegistry.h"

namespace {

// No armies, so the tests below see just the entities they add themselves. `threads` matters to
// the multithreaded variants; the serial callers leave it at 1.
SimHarnessOptions emptyWorld(bool multithreaded, int threads = 1)
{
    SimHarnessOptions o;
    o.armies = 0;
    o.multithreaded = multithreaded;
    o.threads = threads;
    return o;
}

// Writes each pass it gets into a shared log, with the time it saw.
class LoggingEntity final : public SimEntity {
public:
    // Builds its own history from the world's next id and current time, then asks for every phase
    // once. An entity gets a pass only for a phase it has requested, so a phase missing from the
    // log means the tick skipped it.
    LoggingEntity(SimWorld* w, std::vector<std::string>* log)
        : SimEntity(w, std::make_unique<UnitHistory>(w->historyWorld, w->nextEntityId(), w->now(), "", 0)), log(log)
    {
        for (int p = 0; p < kTickPhaseCount; ++p)
            requestTick(TickPhase(p));
    }
    void plan(int32_t from, int32_t) override { log->push_back("entity plan " + std::to_string(from)); }
    void execute(int32_t, int32_t to) override { log->push_back("entity execute " + std::to_string(to)); }
    void record(int32_t, int32_t) override { log->push_back("entity record"); }
    // Gives back the one request per phase made in the constructor, before the base class
    // detaches, so the tick lists keep no request of an entity that has left the world.
    void detachFromWorld() override
    {
        for (int p = 0; p < kTickPhaseCount; ++p)
            unrequestTick(TickPhase(p));
        SimEntity::detachFromWorld();
    }
    // Borrowed from the test and touched only inside the three passes, not while the entity
    // detaches or is destroyed.
    std::vector<std::string>* log;
};

// Takes just the top-level scopes of the last finished frame; scopes nested below them are not
// seen. A set loses the order, which the tests check through the log instead.
std::set<std::string> scopeNames(vorl::Profiler& p)
{
    std::set<std::string> out;
    for (auto& [name, node] : p.lastFrame()->children)
        out.insert(name);
    return out;
}

struct TickVariant {
    bool multithreaded;
    int threads;
};

class SimTick : public ::testing::TestWithParam<TickVariant> {};

TEST_P(SimTick, PhasesRunInOrderInTheirScopes)
{
    SimHarness h(emptyWorld(GetParam().multithreaded, GetParam().threads));
    std::vector<std::string> log;
    Sim& sim = h.sim();
    HistoryWorld& hw = h.historyWorld();
    // Makes a callback that logs its name and the time step it was given, such as "recon 0-100".
    // The log is held by reference and the name as a pointer, which is fine for the string
    // literals passed here.
    auto phase = [&](const char* name) {
        return [&log, name](int32_t from, int32_t to) {
            log.push_back(std::string(name) + " " + std::to_string(from) + "-" + std::to_string(to));
        };
    };
    sim.tickWork.dynamicBrushes = phase("dynamic brushes");
    sim.tickWork.taskPrepare = phase("task prepare");
    sim.tickWork.taskPlan = phase("task plan");
    sim.tickWork.economies = phase("economies");
    sim.tickWork.taskExecute = phase("task execute");
    // The callback reads this by reference on each tick, so setting it later in the test switches
    // the damageables pass on without installing the work again.
    bool pending = false;
    sim.tickWork.damagePending = [&] { return pending; };
    sim.tickWork.damageables = phase("damageables");
    sim.tickWork.recon = phase("recon");
    ky::Ref<LoggingEntity> e(new LoggingEntity(&h.world(), &log));

    // The queue runs before the clock moves: its task still sees an end of time of 0, while the
    // phases after it are handed the step 0-100.
    sim.updateQueue().enqueue([&] { log.push_back("update queue " + std::to_string(hw.endOfTime)); });
    float celestialBefore = h.world().starSystem->mTime;
    h.tick();
    // Each entity pass follows the task pass of the same name, and economies sit between planning
    // and executing. The entity's plan logs the start of the step (0) and its execute the end
    // (100). No damageables line appears, because nothing is pending yet.
    const std::vector<std::string> first = {
        "update queue 0",     "dynamic brushes 0-100", "task prepare 0-100", "task plan 0-100",
        "entity plan 0",      "economies 0-100",       "task execute 0-100", "entity execute 100",
        "recon 0-100",        "entity record",
    };
    EXPECT_EQ(log, first);
    EXPECT_EQ(hw.endOfTime, 100);
    // The star system runs on a clock of its own: a tick of 100 ms advances it by 0.08, not by
    // 0.1.
    EXPECT_FLOAT_EQ(h.world().starSystem->mTime - celestialBefore, 0.08f);

    std::set<std::string> scopes = {"update queue", "dynamic brushes", "starSystem",     "task prepare",
                                    "task plan",    "entity plan",     "economies",      "task execute",
                                    "entity execute", "recon",         "entity record"};
    // With threads, navigation and physics have no top-level scope of their own; the frame shows
    // the wait for them instead.
    if (GetParam().multithreaded)
        scopes.insert("nav/physics wait");
    else
        scopes.insert({"navigation", "physics"});
    EXPECT_EQ(scopeNames(h.profiler()), scopes);
    const auto& counters = h.profiler().lastFrame()->counters;
    ASSERT_EQ(counters.size(), 2u);
    for (auto& [name, value] : counters)
        EXPECT_EQ(value, 1) << name;  // "live entities", "all entities"

    log.clear();
    pending = true;
    h.tick();
    // The count stays at ten because one line goes and one comes: the queued task ran once and is
    // gone, and damageables now runs. Everything after the queue line moves up by one, so entity
    // execute is at index 6, and damageables falls between it and recon.
    ASSERT_EQ(log.size(), first.size()) << "no update queue task, one damageables pass";
    EXPECT_EQ(log[6], "entity execute 200");
    EXPECT_EQ(log[7], "damageables 100-200");
    EXPECT_EQ(log[8], "recon 100-200");
    // The scope "update queue" stays in the set although no task was queued this time: scopes are
    // opened whether or not there is work in them.
    scopes.insert("damageables");
    EXPECT_EQ(scopeNames(h.profiler()), scopes);
}

TEST_P(SimTick, AnEntityMadeInTaskPlanExecutesNextTick)
{
    SimHarness h(emptyWorld(GetParam().multithreaded, GetParam().threads));
    SimTestEntity* made = nullptr;
    h.sim().tickWork.taskPlan = [&](int32_t, int32_t) {
        // The callback runs on every tick, so without this check the second tick would make
        // another entity and replace the pointer. The raw pointer stays usable because the world
        // holds a reference to the entity.
        if (!made)
            made = SimTestEntity::create(&h.world(), {0, 0, 0}, {}).get();
    };
    h.tick();
    ASSERT_NE(made, nullptr);
    for (int p = 0; p < kTickPhaseCount; ++p)
        EXPECT_EQ(made->calls(TickPhase(p)), 0) << p;
    // The entity plan, execute and record passes still lay ahead when it was made, yet none
    // reached it. It spawns at 100, the end of the step that made it, so its first full step is
    // 100-200.
    EXPECT_EQ(made->history()->spawnTime(), 100);
    h.tick();
    for (int p = 0; p < kTickPhaseCount; ++p)
        EXPECT_EQ(made->calls(TickPhase(p)), 1) << p;
    // Sampled at the end of its first step. It spawned at the origin, so the squared distance is
    // that of a single step: above 0, and at most 2.
    ky::Vec3<float> p = made->unitHistory().pos.sample(200);
    EXPECT_NE(p.x * p.x + p.y * p.y, 0.0f) << "one step recorded";
    EXPECT_LE(p.x * p.x + p.y * p.y, 2.0f);
}

TEST_P(SimTick, EntityPassesSeeChangesMadeDuringThem)
{
    SimHarness h(emptyWorld(GetParam().multithreaded, GetParam().threads));
    std::vector<std::string> order;
    // In the execute pass: a drops c's request, b re-requests d (which had
    // dropped its own), and b makes a child that must wait a tick.
    struct Actor final : SimEntity {
        Actor(SimWorld* w, std::string name, std::vector<std::string>* order)
            : SimEntity(w, std::make_unique<UnitHistory>(w->historyWorld, w->nextEntityId(), w->now(), "", 0)),
              name(std::move(name)), order(order)
        {
            requestTick(TickPhase::Execute);
        }
        // The action is cleared after its first run, so the second tick logs names and changes
        // nothing more.
        void execute(int32_t, int32_t) override
        {
            order->push_back(name);
            if (onExecute)
                onExecute();
            onExecute = nullptr;
        }
        void detachFromWorld() override
        {
            // Another actor may already have dropped this request, as a does to c, so it is given
            // back only if it is still held.
            if (tickRequests(TickPhase::Execute) > 0)
                unrequestTick(TickPhase::Execute);
            SimEntity::detachFromWorld();
        }
        std::string name;
        std::vector<std::string>* order;
        std::function<void()> onExecute;
    };
    SimWorld& w = h.world();
    ky::Ref<Actor> a(new Actor(&w, "a", &order)), b(new Actor(&w, "b", &order)), c(new Actor(&w, "c", &order)),
        d(new Actor(&w, "d", &order));
    d->unrequestTick(TickPhase::Execute);
    ky::Ref<Actor> child;
    a->onExecute = [&] { c->unrequestTick(TickPhase::Execute); };
    b->onExecute = [&] {
        d->requestTick(TickPhase::Execute);
        child = new Actor(&w, "child", &order);
    };
    // Traced: a runs and drops c; b runs, asks again for d and makes the child; c is passed over;
    // d runs, since its request came before the pass ended. The child asked during the same pass
    // but is new, so it waits.
    h.tick();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "d"}));
    // The child is already in the list after the first tick though it has not run, and c has left
    // no gap behind.
    auto& list = w.tickLists[int(TickPhase::Execute)];
    EXPECT_EQ(list, (std::vector<SimEntity*>{a.get(), b.get(), d.get(), child.get()})) << "compacted in order";
    order.clear();
    h.tick();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "d", "child"}));
}

TEST_P(SimTick, RetirementAtTheEndOfTimeWritesNoHistory)
{
    SimHarness h(emptyWorld(GetParam().multithreaded, GetParam().threads));
    SimTestEntityOptions shortLived;
    shortLived.lifetimeMs = 200;
    SimTestEntity* due = h.addEntity(0, shortLived);
    SimTestEntityOptions longer;
    longer.lifetimeMs = 300;
    SimTestEntity* later = h.addEntity(0, longer);
    SimTestEntity* forever = h.addEntity(0);
    h.tick(2);  // the second tick's execute sets due's retire time to 200, == now
    ASSERT_EQ(h.world().liveEntities.size(), 2u);
    EXPECT_EQ(h.world().liveEntities[0].get(), later);
    EXPECT_EQ(h.world().liveEntities[1].get(), forever);
    EXPECT_EQ(h.world().getEntity(0), nullptr) << "destroyed with the live list's reference";
    (void)due;
    // Retiring again at the same time must be a no-op: `due` is already gone and `later` is not
    // due before 300, so the change counter may not move.
    uint32_t changes = h.historyWorld().changeCounter();
    h.sim().retireEntities(h.historyWorld().endOfTime);
    EXPECT_EQ(h.historyWorld().changeCounter(), changes);
    h.tick();
    EXPECT_EQ(h.world().liveEntities.size(), 1u);
    // A reference to the live list, so both checks below see its current state. The gap left by
    // `due` was closed by the record pass of the third tick; `later` then retired at 300, after
    // that pass, and left the null in front of `forever`. The fourth tick's pass closes it in
    // turn.
    auto& records = h.world().tickLists[int(TickPhase::Record)];
    EXPECT_EQ(records, (std::vector<SimEntity*>{nullptr, forever})) << "nulled by the clean-up";
    h.tick();
    EXPECT_EQ(records, (std::vector<SimEntity*>{forever})) << "dropped by the next pass";
}

INSTANTIATE_TEST_SUITE_P(Variants, SimTick,
                         ::testing::Values(TickVariant{false, 1}, TickVariant{true, 1}, TickVariant{true, 4}),
                         [](const auto& info) {
                             return std::string(info.param.multithreaded ? "Parallel" : "Serial") +
                                    std::to_string(info.param.threads);
                         });

// A due entity whose clean-up reaches another due entity earlier in the live
// list: the earlier one must still exist, though only the live list held it.
TEST(SimRetire, DueEntitiesLiveUntilThePassEnds)
{
    // Declared before the harness: the world still frees `kept` as it goes.
    bool firstGone = false, keptGone = false, lastGone = false;
    SimHarness h(emptyWorld(false));
    // Reports its destruction through a flag outside itself, which can still be read once the
    // object is gone.
    struct Probe final : SimEntity {
        Probe(SimWorld* w, bool* destroyed)
            : SimEntity(w, std::make_unique<UnitHistory>(w->historyWorld, w->nextEntityId(), w->now(), "", 0)),
              destroyed(destroyed)
        {
        }
        ~Probe() override { *destroyed = true; }
        void postRetireCleanup() override
        {
            // The flag is tested first: if the other entity had already been freed, the short
            // circuit keeps its history from being touched. The check also wants that history
            // frozen, so the other's retirement must have been done by then.
            if (other)
                otherAliveAtCleanup = !*otherDestroyed && other->history()->frozen();
            SimEntity::postRetireCleanup();
        }
        bool* destroyed;
        Probe* other = nullptr;
        bool* otherDestroyed = nullptr;
        bool otherAliveAtCleanup = false;
    };
    SimWorld& w = h.world();
    // The live list holds the only reference to `first` and `kept`. `last` has a Ref here as well,
    // so its result can be read after it retires.
    Probe* first = new Probe(&w, &firstGone);
    Probe* kept = new Probe(&w, &keptGone);
    ky::Ref<Probe> last(new Probe(&w, &lastGone));
    last->other = first;
    last->otherDestroyed = &firstGone;
    // No tick runs in this test, so the retire time is written by hand, marked changed and noted
    // as a mutation from 0 on. Both entities are then due at the time 0 passed to retireEntities,
    // while `kept` has no retire time and survives.
    for (Probe* p : {first, last.get()}) {
        p->history()->setRetireTime(0);
        p->history()->markChanged();
        p->history()->noteMutation(0, kHistoryEndOfTime, kRetireTimeBit);
    }
    h.sim().retireEntities(0);
    EXPECT_TRUE(last->otherAliveAtCleanup);
    EXPECT_TRUE(firstGone) << "freed once the pass is over";
    EXPECT_FALSE(keptGone);
    ASSERT_EQ(w.liveEntities.size(), 1u);
    EXPECT_EQ(w.liveEntities[0].get(), kept);
}

// Records run beside each other: a record that asks for ticks or makes
// entities would race the workers reading the list and the map.
TEST(SimParallelRecordDeathTest, RefusesTickRequestsAndEntityCreation)
{
    // The threadsafe style runs the test binary afresh for each death test instead of continuing
    // from a plain fork, which matters as the harness starts worker threads. The harness is built
    // inside the statement for the same reason.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Rogue final : SimEntity {
        Rogue(SimWorld* w, bool create)
            : SimEntity(w, std::make_unique<UnitHistory>(w->historyWorld, w->nextEntityId(), w->now(), "", 0)),
              create(create)
        {
            // Asking is allowed here, as no pass is running yet. The same call from within
            // record() is what must be refused.
            requestTick(TickPhase::Record);
        }
        void record(int32_t, int32_t) override
        {
            if (create)
                SimTestEntity::create(world(), {0, 0, 0}, {});
            else
                requestTick(TickPhase::Execute);
        }
        bool create;
    };
    // One process per case, since each ends at its first refusal. The expected text differs, so
    // one check cannot stand in for the other.
    for (bool create : {false, true}) {
        EXPECT_DEATH(
            {
                SimHarness h(emptyWorld(true, 2));
                new Rogue(&h.world(), create);
                h.tick();
            },
            create ? "entity creation during a parallel section" : "a tick request during a parallel section");
    }
}

TEST(SimConsole, AReplacingSimKeepsItsCommandAndVariable)
{
    simtest::LogCapture log;
    vorl::ConsoleRegistry& reg = vorl::ConsoleRegistry::instance();
    auto older = std::make_unique<SimHarness>(emptyWorld(false));
    auto newer = std::make_unique<SimHarness>(emptyWorld(false));
    vorl::ConsoleVarBase* var = reg.findVariable(SimWorld::kWeaponDamageLoggingVar);
    // The newer Sim has taken over both names by now. Destroying the older one must not unregister
    // what it no longer owns, so the lookup has to give the same object as before.
    older.reset();
    EXPECT_EQ(reg.findVariable(SimWorld::kWeaponDamageLoggingVar), var);
    log.clear();
    reg.runCommand("sim", {"createunit"});
    EXPECT_EQ(log.count("console handler sim not found"), 0) << "the newer Sim's command stays";

    // Of these texts, "0" and "false" in any of the spellings tried turn logging off; "no" and
    // even the empty text turn it on. The expected values alternate, so a `set` that did nothing
    // would leave the previous value and fail.
    const struct {
        const char* text;
        bool value;
    } cases[] = {{"true", true}, {"False", false}, {"no", true}, {"0", false}, {"", true}, {"FALSE", false}};
    for (const auto& c : cases) {
        reg.runCommand("set", {SimWorld::kWeaponDamageLoggingVar, c.text});
        EXPECT_EQ(newer->world().EnableWeaponDamageLogging, c.value) << '"' << c.text << '"';
    }

    // With the last Sim gone its names go too: the variable is no longer found, and the command
    // logs the missing handler once.
    newer.reset();
    EXPECT_EQ(reg.findVariable(SimWorld::kWeaponDamageLoggingVar), nullptr);
    log.clear();
    reg.runCommand("sim", {"createunit"});
    EXPECT_EQ(log.count("console handler sim not found"), 1);
}

TEST(SimWorldUnitTypes, CachedByTagAndSharedAcrossTags)
{
    SimHarness h(emptyWorld(false));
    SimWorld& w = h.world();
    vorl::SpecLib& lib = h.content().specLib();
    const UnitSpec* mover = loadSpec<UnitSpec>(lib, SimTestContent::kMoverSpec, nullptr);
    const UnitSpec* structure = loadSpec<UnitSpec>(lib, SimTestContent::kStructureSpec, nullptr);
    const UnitSpec* extra = loadSpec<UnitSpec>(lib, SimTestContent::kExtraSpec, nullptr);
    ASSERT_TRUE(mover && structure && extra);

    UnitTypeDB* plain = w.getUnitTypeDB("");
    EXPECT_EQ(w.getUnitTypeDB(""), plain);
    // Asking twice for the same tag gave one database, and the shared one holds the two specs of
    // the plain list.
    EXPECT_EQ(w.sharedUnitTypes().allSpecs().count(), 2);
    UnitTypeDB* tagged = w.getUnitTypeDB(".extra");
    EXPECT_NE(tagged, plain);
    EXPECT_TRUE(tagged->allSpecs().contains(extra));
    EXPECT_FALSE(tagged->allSpecs().contains(structure));
    // The shared set is a union over the tags asked for so far: two specs from the plain list, and
    // the tagged list adds `extra`, which makes three.
    UnitSpecSet shared = w.sharedUnitTypes().allSpecs();
    EXPECT_EQ(shared.count(), 3);
    EXPECT_TRUE(shared.contains(mover) && shared.contains(structure) && shared.contains(extra));

    // A tag that climbs out of the unit folder reads the plain list.
    h.content().write("/qv/evil.json", std::string(R"({"units": [")") + SimTestContent::kExtraSpec + "\"]}");
    simtest::LogCapture log;
    // Tried with both kinds of slash. Each falls back to the plain database itself, not to a copy,
    // and logs one line, hence the count of 2.
    for (const char* tag : {"/../../evil.json", "\\..\\..\\evil.json"}) {
        EXPECT_EQ(w.getUnitTypeDB(tag), plain) << tag;
    }
    EXPECT_EQ(log.count("names another file; using the plain unit list"), 2);
}

// A changed unit list reaches the sim at the start of the next tick, and the
// shared database then holds the specs of every list again.
TEST(SimWorldUnitTypes, AChangedListReloadsAtTheNextTick)
{
    SimHarness h(emptyWorld(false));
    SimWorld& w = h.world();
    vorl::SpecLib& lib = h.content().specLib();
    const UnitSpec* extra = loadSpec<UnitSpec>(lib, SimTestContent::kExtraSpec, nullptr);
    UnitTypeDB* plain = w.getUnitTypeDB("");
    ASSERT_FALSE(w.sharedUnitTypes().allSpecs().contains(extra));

    // The new list swaps the structure for `extra`, so finding `extra` in a database shows that it
    // has read the new text.
    h.content().write(SimWorld::kUnitListPath, std::string(R"({"units": [")") + SimTestContent::kMoverSpec +
                                                   R"(", ")" + SimTestContent::kExtraSpec + "\"]}");
    lib.notifyPathChanged(SimWorld::kUnitListPath);
    // Lets the pool do its pending work, so the checks that follow show the database waiting for
    // the tick, not merely for the load.
    h.content().pool().run();
    EXPECT_FALSE(plain->allSpecs().contains(extra)) << "nothing reloads outside the tick";
    EXPECT_FALSE(w.sharedUnitTypes().allSpecs().contains(extra));
    h.tick();
    EXPECT_TRUE(plain->allSpecs().contains(extra));
    EXPECT_TRUE(w.sharedUnitTypes().allSpecs().contains(extra));
    // The states the reload replaced are freed with it, not kept for the session.
    EXPECT_EQ(plain->retiredStateCount(), 0u);
    EXPECT_EQ(w.sharedUnitTypes().retiredStateCount(), 0u);
}

}  // namespace
