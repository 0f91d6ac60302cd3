// The determinism check (DeterminismCheck.h) on small busy worlds: one storage
// hash for one seed and order stream whatever the tick path and the thread
// count, and a game saved, rebuilt and played on that equals the game that
// never stopped. bench_SimDeterminism runs the same check on large worlds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeterminismCheck.h"
#include "ky/LogSink.h"
#include "nav/Agent.h"
#include "nav/NavWorld.h"
#include "nav/path/CostIntegrator.h"
#include "nav/path/Path.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"

namespace {

using determinism::Path;
using determinism::TickPath;

const Path kSerial{TickPath::Serial, 1, true};
const Path kSerialNoCarry{TickPath::Serial, 1, false};
const Path kNoDriver{TickPath::ParallelNoDriver, 1, true};
const Path kThreads2{TickPath::Parallel, 2, true};
const Path kThreads4{TickPath::Parallel, 4, true};

// A battle of `units` on planets of `radius`, fighting from the first tick.
busyworld::BusyWorldOptions battle(int64_t units, int planets, float radius)
{
    busyworld::BusyWorldOptions world;
    world.units = units;
    world.planets = planets;
    world.lethal = true;
    world.warmUpTicks = 0;
    world.radius = radius;
    return world;
}

// One planet has no navigation carry, so every path plays the same game. A
// battle: gunners kill each other, so attack orders end while the weapons
// are choosing targets. (In this world a serial tick that planned each
// unit's weapons before its orders parted from the multithreaded one
// within 15 ticks.)
TEST(SimDeterminism, EveryTickPathPlaysOneGameOnOnePlanet)
{
    const busyworld::BusyWorldOptions world = battle(150, 1, 150);
    const determinism::Run reference = determinism::play(world, kSerial, 20);
    for (const Path& p : {kNoDriver, kThreads2, kThreads4}) {
        SCOPED_TRACE(p.name());
        const determinism::Run run = determinism::play(world, p, 20);
        EXPECT_EQ(run.hash, reference.hash)
            << "first history that differs: " << determinism::firstDifference(reference.histories, run.histories);
    }
}

// Hundreds of units on one planet: the recon, record and background-plan
// passes cut their lists into several fixed chunks each, which the threads
// share out as they come; the chunks' results join in chunk order, so every
// thread count plays the serial game. The lone planet's navigation and
// physics run on the sim thread itself at every count.
TEST(SimDeterminism, PhasesSplitInChunksPlayOneGameAtEveryThreadCount)
{
    const busyworld::BusyWorldOptions world = battle(700, 1, 300);
    const determinism::Run reference = determinism::play(world, kSerial, 12);
    const Path threads8{TickPath::Parallel, 8, true};
    for (const Path& p : {kNoDriver, kThreads2, threads8}) {
        SCOPED_TRACE(p.name());
        const determinism::Run run = determinism::play(world, p, 12);
        EXPECT_EQ(run.hash, reference.hash)
            << "first history that differs: " << determinism::firstDifference(reference.histories, run.histories);
    }
}

// Several planets: the multithreaded tick gives each planet its own
// navigation share, the serial tick carries what one planet left to the
// next. Without the carry the serial tick plays the multithreaded game,
// whether the planets' steps share two threads or have more than they take.
TEST(SimDeterminism, WithoutTheNavigationCarryTheSerialTickPlaysTheMultithreadedGameOnThreePlanets)
{
    const busyworld::BusyWorldOptions world = battle(60, 3, 150);
    const determinism::Run reference = determinism::play(world, kThreads2, 20);
    const Path threads8{TickPath::Parallel, 8, true};
    for (const Path& p : {kSerialNoCarry, kNoDriver, threads8}) {
        SCOPED_TRACE(p.name());
        const determinism::Run run = determinism::play(world, p, 20);
        EXPECT_EQ(run.hash, reference.hash)
            << "first history that differs: " << determinism::firstDifference(reference.histories, run.histories);
    }
}

// Several planets stepping side by side: what a planet's step hands the sim
// (a body that comes to rest or wakes drops or takes its unit's execute
// tick; an agent's arrival posted to the update queue) reaches it in planet
// order, so the execute list, which orders the units' steps, comes out the
// same at every thread count, and a game rebuilt from a save holds the one
// the saved game holds a tick later. (The planets' threads requested the
// ticks as they ran, and the list took the units of the three planets in
// whichever order the threads reached it: a rebuilt game's list parted from
// the saved game's one tick after the load, by a few units.)
TEST(SimDeterminism, ThePlanetsStepsHandTheSimTheirChangesInPlanetOrder)
{
    const busyworld::BusyWorldOptions world = battle(1500, 3, 300);
    const auto executeOrder = [](std::vector<uint32_t>& out) {
        return [&out](SimHarness& h, bool resumed) {
            if (resumed)
                return;
            out.clear();
            for (const SimEntity* e : h.world().tickLists[int(TickPhase::Execute)])
                if (e)
                    out.push_back(e->id());
        };
    };
    const auto firstApart = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        return i == a.size() && i == b.size() ? std::string("none") : "at " + std::to_string(i);
    };
    std::vector<uint32_t> reference;
    for (const Path& p : {kThreads2, kNoDriver}) {
        SCOPED_TRACE(p.name());
        std::vector<uint32_t> order;
        const determinism::Run run = determinism::play(world, p, 12, 10, executeOrder(order));
        ASSERT_TRUE(run.loaded);
        EXPECT_EQ(firstApart(run.savedNextResume.execute_order, run.rebuiltNextResume.execute_order), "none");
        if (reference.empty())
            reference = order;
        EXPECT_EQ(firstApart(order, reference), "none");
    }
}

// Saved mid-battle, with shots in flight and orders under way: the save
// rebuilds into the world as saved.
TEST(SimDeterminism, ASaveRebuildsIntoTheWorldAsSaved)
{
    const busyworld::BusyWorldOptions world = battle(150, 1, 150);
    for (const Path& p : {kSerial, kThreads2}) {
        SCOPED_TRACE(p.name());
        const determinism::Run run = determinism::play(world, p, 20, 10);
        ASSERT_TRUE(run.loaded);
        EXPECT_EQ(run.rebuiltHash, run.savedHash)
            << "first history that differs: "
            << determinism::firstDifference(run.savedHistories, run.rebuiltHistories);
    }
}

// A battle of walkers on patrol, gunners that kill each other, factories
// and fabbers at work plays on to the hash of the game that never stopped,
// on every tick path, saved in the tick its factories' first units came
// out (tick 1), while the paths' searches are still flooding and
// integrating (ticks 2 to 5) and once they have settled. (A new unit holds
// the stance it took before its history shows it: the load read the spawn
// stance from the history, and the loaded units stood their ground. A moving
// agent senses its neighbours farther than a standing one: without its
// body's saved reach the rebuilt walkers dodged nobody for a tick. A search
// in flight that the load started over parted the games from the first
// history written after the load.)
TEST(SimDeterminism, ASavedBattlePlaysOnAsTheOneThatNeverStopped)
{
    const busyworld::BusyWorldOptions world = battle(42, 1, 100);
    struct Case {
        int saveAt;
        Path path;
    } cases[] = {{1, kThreads2},  {2, kSerial},     {3, kThreads2},  {5, kNoDriver},
                 {15, kSerial},   {15, kThreads4},  {22, kNoDriver}, {22, kThreads2}};
    // Each path's game plays once, saved at each of its cases' ticks.
    std::vector<std::string> played;
    for (const Case& first : cases) {
        if (std::find(played.begin(), played.end(), first.path.name()) != played.end())
            continue;
        played.push_back(first.path.name());
        std::vector<const Case*> alike;
        std::vector<int> saveAts;
        for (const Case& c : cases)
            if (c.path.name() == first.path.name()) {
                alike.push_back(&c);
                saveAts.push_back(c.saveAt);
            }
        const std::vector<determinism::Run> runs = determinism::playSaves(world, first.path, 30, saveAts);
        for (size_t i = 0; i < alike.size(); ++i) {
            const Case& c = *alike[i];
            const determinism::Run& run = runs[i];
            SCOPED_TRACE("saved after tick " + std::to_string(c.saveAt) + ", " + c.path.name());
            ASSERT_TRUE(run.loaded);
            EXPECT_EQ(run.rebuiltHash, run.savedHash);
            EXPECT_EQ(run.resumedHash, run.hash)
                << "first history that differs: " << determinism::firstDifference(run.histories, run.resumedHistories)
                << "; one tick after the load the sims part in "
                << determinism::firstResumeDifference(run.savedNextResume, run.rebuiltNextResume);
        }
    }
}

// A battle long enough for factories to have lost structures and made
// others: the rebuilt sim holds what the saved one held beyond its
// histories, part by part, and plays on as the one that never stopped.
// (The load placed the structures in id order and numbered their collision
// meshes so, while the game had numbered them as they were built: bodies
// standing on a structure named another mesh than the one under them. A
// walker resting on land where the sea floor's mesh lies too came back on
// the sea floor's layer, in another collision grid, and the walkers passing
// it no longer dodged it. A patrol saved on the tick its walker arrived
// stayed on its way for good: the walker's agent had posted the finish to
// the sim's update queue, which the next tick runs first and the save did
// not hold.)
TEST(SimDeterminism, ALongerBattleRebuildsIntoTheSimAsSavedAndPlaysOnAlike)
{
    const determinism::Run run = determinism::play(battle(500, 1, 300), kThreads2, 60, 40);
    ASSERT_TRUE(run.loaded);
    EXPECT_EQ(run.rebuiltHash, run.savedHash);
    EXPECT_EQ(determinism::firstResumeDifference(run.savedResume, run.rebuiltResume), "");
    EXPECT_EQ(determinism::firstResumeDifference(run.savedNextResume, run.rebuiltNextResume), "")
        << "one tick after the load";
    EXPECT_EQ(run.resumedHash, run.hash)
        << "first history that differs: " << determinism::firstDifference(run.histories, run.resumedHistories);
}

// A battle saved 3 ticks in, its searches in flight, and rebuilt from the
// save after `damage` was done to the resume state it read: both games and
// the lines the load logged.
struct DamagedLoad {
    std::unique_ptr<busyworld::BusyWorld> saved;
    std::unique_ptr<SimHarness> rebuilt;
    std::string log;
};

DamagedLoad loadDamaged(const std::function<void(SimResumeState&)>& damage)
{
    busyworld::BusyWorldOptions world = battle(42, 1, 100);
    kThreads2.applyTo(world);
    world.builderShares = false;
    DamagedLoad d;
    d.saved = std::make_unique<busyworld::BusyWorld>(world);
    d.saved->h.tick(3);
    const std::string save = savegame::toBytes(d.saved->h.historyWorld());
    SimHarnessOptions o = busyworld::harnessOptions(world);
    o.loadHistories = [save, damage](HistoryWorld& hw) {
        ASSERT_TRUE(savegame::fromBytes(save, hw));
        damage(hw.loadedResumeState);
    };
    std::ostringstream log;
    {
        ky::LogSinkStream sink(log);
        d.rebuilt = std::make_unique<SimHarness>(o);
    }
    d.log = log.str();
    return d;
}

// Damaged search and path records load all the same: a search whose
// voxels, cells, borders, sectors, target or number cannot be its world's
// is dropped and the paths that followed it ask again; a path whose values
// cannot be a path's is asked for again.
TEST(SimDeterminism, DamagedSearchAndPathRecordsLoadAndPlayOn)
{
    DamagedLoad d = loadDamaged([](SimResumeState& s) {
        ASSERT_GE(s.searches.size(), 6u) << "the battle's searches were in flight";
        const auto withCells = std::find_if(s.searches.begin(), s.searches.end(),
                                            [](const NavSearchResume& r) { return !r.cell_slots.empty(); });
        const auto withBorder = std::find_if(s.searches.begin(), s.searches.end(), [](const NavSearchResume& r) {
            return r.route_borders.size() >= 5 && r.route_borders[0] != -1;
        });
        const auto withFlood = std::find_if(s.searches.begin(), s.searches.end(),
                                            [](const NavSearchResume& r) { return !r.flood_visited.empty(); });
        ASSERT_NE(withCells, s.searches.end());
        ASSERT_NE(withBorder, s.searches.end());
        ASSERT_NE(withFlood, s.searches.end());
        withCells->cell_slots[1] = 0xFFFFFF;     // past its sector's cells
        withBorder->route_borders[1] = 12345678;  // no such border
        s.searches[0].goal_voxel = 1 << 30;
        s.searches[1].marked_sectors.push_back(7);  // no such sector
        s.searches[2].target = 9999;
        s.searches[3].number += 1;
        withFlood->flood_visited.pop_back();
        s.searches[5].cell_values.assign(s.searches[5].cell_values.size(), std::numeric_limits<float>::quiet_NaN());
        NavSearchResume stray = s.searches.back();
        stray.planet = 9999;
        s.searches.push_back(stray);
        ASSERT_FALSE(s.agents.empty());
        s.agents[0].path_kept = 2;
        s.agents[0].path_locations.clear();
        for (NavAgentResume& a : s.agents)
            if (a.path_search >= 0) {
                a.path_search = 100000;
                break;
            }
    });
    EXPECT_NE(d.log.find("navigation search records name no navigation world or do not fit it"), std::string::npos)
        << d.log;
    d.rebuilt->tick(10);
    EXPECT_EQ(d.rebuilt->world().now(), d.saved->h.world().now() + 1000);
}

// Body records of older builds load as they did, without the world layer
// and the bounds; a record whose layer is no layer a body can stand in, or
// whose bounds are turned inside out, is refused and its body stands as its
// curves say.
TEST(SimDeterminism, OlderAndDamagedBodyRecordsLoadAndPlayOn)
{
    uint32_t older = 0;
    DamagedLoad d = loadDamaged([&older](SimResumeState& s) {
        std::vector<ResumeValues>& bodies = s.bodies;
        ASSERT_GE(bodies.size(), 4u);
        for (const ResumeValues& b : bodies)
            ASSERT_EQ(b.ints.size(), 13u);
        bodies[0].ints.resize(12);  // before the world layer
        bodies[0].floats.resize(25);  // and the bounds
        older = bodies[0].unit;
        bodies[1].ints[12] = 3;  // two layers at once
        bodies[2].ints[12] = 1024;  // no body's layer
        std::swap(bodies[3].floats[25], bodies[3].floats[28]);  // min past max
        if (bodies[3].floats[25] == bodies[3].floats[28])
            bodies[3].floats[25] += 1;
    });
    EXPECT_NE(d.log.find("Sim: 3 of the loaded game's"), std::string::npos) << d.log;
    const SimResumeState loaded = d.rebuilt->historyWorld().resumeState();
    const auto body = std::find_if(loaded.bodies.begin(), loaded.bodies.end(),
                                   [&](const ResumeValues& b) { return b.unit == older; });
    ASSERT_NE(body, loaded.bodies.end());
    EXPECT_GT(body->ints[12], 0) << "the older record's body stands in the layer the load chose";
    d.rebuilt->tick(10);
    EXPECT_EQ(d.rebuilt->world().now(), d.saved->h.world().now() + 1000);
}

// The rounds in flight and the bodies of a resume state: what the first
// tick after a load must leave as the game that never stopped left it.
SimResumeState roundsAndBodies(const SimResumeState& s)
{
    SimResumeState out;
    out.projectiles = s.projectiles;
    out.bodies = s.bodies;
    return out;
}

// Busier battles saved mid-fight, walkers crossing the factories' pads and
// gunners firing in every tick. (A walker that left a pad kept the pad's
// collision layers, which the load judged again from where it stood, so it
// pushed and was pushed otherwise; and the rebuilt passes visited their
// entities in load order, so two shots of one tick took each other's ids.
// A body's bounds follow its position only in a tick that sees it move:
// bounds the load made anew from where a pushed body stood put a shot of
// the first tick after the load a little off. The first refresh of the
// lists of nearby targets after the load put them in another order: the
// pairs came in an order of the planet's trees' shapes, which the rebuilt
// trees do not share, and a weapon's choice follows its list's order.)
TEST(SimDeterminism, ABusierBattleSavedMidFightPlaysOnAsTheOneThatNeverStopped)
{
    struct Case {
        busyworld::BusyWorldOptions world;
        int ticks;
        int saveAt;
        Path path;
    } cases[] = {{battle(100, 1, 100), 30, 10, kSerial},
                 {battle(100, 1, 100), 30, 20, kThreads2},
                 {battle(150, 1, 150), 20, 10, kThreads4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.world.units) + " units, saved after tick " + std::to_string(c.saveAt) + ", " +
                     c.path.name());
        const determinism::Run run = determinism::play(c.world, c.path, c.ticks, c.saveAt);
        ASSERT_TRUE(run.loaded);
        EXPECT_EQ(run.resumedHash, run.hash)
            << "first history that differs: " << determinism::firstDifference(run.histories, run.resumedHistories);
        EXPECT_EQ(determinism::firstResumeDifference(roundsAndBodies(run.savedNextResume),
                                                     roundsAndBodies(run.rebuiltNextResume)),
                  "")
            << "one tick after the load";
        EXPECT_EQ(run.rebuiltNextResume.nearby_list_units, run.savedNextResume.nearby_list_units);
        EXPECT_EQ(run.rebuiltNextResume.nearby_list_targets, run.savedNextResume.nearby_list_targets)
            << "one tick after the load, every list of nearby targets in the order a weapon's choice reads it";
    }
}

// Where a check first holds: the tick (-1 never) and, for a path, its unit
// and the last flow it followed.
struct Found {
    int tick = -1;
    uint32_t unit = 0xFFFFFFFFu;
    ky::Vec3<float> lastFlow{};
};

// The first tick of `w` (played on from its construction, up to `ticks`)
// after which `pathHolds` says yes of one of its agents' paths or
// `searchHolds` of a search of its navigation worlds; `w` stays there.
Found firstTickWith(busyworld::BusyWorld& w, int ticks, const std::function<bool(const nav::Path&)>& pathHolds,
                    const std::function<bool(const nav::SearchSpace&)>& searchHolds)
{
    for (int t = 1; t <= ticks; ++t) {
        w.h.tick(1);
        std::set<nav::NavWorld*> worlds;
        for (const NavAgentResume& r : w.h.historyWorld().resumeState().agents) {
            SimUnit* u = w.h.world().getUnit(r.unit);
            nav::Agent* a = u ? u->navAgent() : nullptr;
            if (!a)
                continue;
            worlds.insert(a->mWorld);
            if (a->mPath && pathHolds && pathHolds(*a->mPath))
                return {t, r.unit, a->mPath->lastFlowDirection};
        }
        for (nav::NavWorld* nw : worlds) {
            if (!searchHolds || !nw || !nw->state)
                continue;
            const nav::SearchSpaceRegistry& reg = nw->state->searchSpaces;
            for (const auto& m : reg.positionSpaces)
                for (const auto& e : m.second)
                    if (searchHolds(*e.second))
                        return {t};
            for (const auto& e : reg.agentSpaces)
                if (searchHolds(*e.second))
                    return {t};
        }
    }
    return {};
}

// Saved with a path between two searches (its target's search went with the
// target; the next request has not come yet) and with a released search
// that still holds the wave it had: the rebuilt game holds both as saved,
// and one tick later still agrees. (The record kept a path's directions
// only while it had a search, and the path came back with no last flow:
// where its next search's first cell had no direction yet, the game that
// never stopped still held the old flow. The load made a cell for each
// entry of a released search's wave, where the saved search had given its
// cells up at its release.)
TEST(SimDeterminism, APathBetweenSearchesAndAReleasedSearchComeBackAsSaved)
{
    const busyworld::BusyWorldOptions world = battle(300, 1, 150);
    const auto betweenSearches = [](const nav::Path& p) {
        return !p.searchSpace && !(p.lastFlowDirection == ky::Vec3<float>{0, 0, 0});
    };
    const auto releasedWithWave = [](const nav::SearchSpace& s) {
        return s.released() && s.flowCells.empty() && s.integrator->waveSize() > 0;
    };
    struct Case {
        const char* what;
        std::function<bool(const nav::Path&)> pathHolds;
        std::function<bool(const nav::SearchSpace&)> searchHolds;
    } cases[] = {{"a path between two searches", betweenSearches, nullptr},
                 {"a released search with a wave", nullptr, releasedWithWave}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The game that found it is the one saved there.
        busyworld::BusyWorldOptions options = world;
        kSerial.applyTo(options);
        options.builderShares = false;  // not in the histories: the rebuilt game could not have them
        busyworld::BusyWorld w(options);
        const Found found = firstTickWith(w, 40, c.pathHolds, c.searchHolds);
        const int saveAt = found.tick;
        ASSERT_GT(saveAt, 0) << "the battle holds one within 40 ticks";
        const determinism::Run run = determinism::playOn(w, options, saveAt, saveAt + 4, {saveAt}).front();
        ASSERT_TRUE(run.loaded);
        if (found.unit != 0xFFFFFFFFu) {
            const auto agent = std::find_if(run.savedResume.agents.begin(), run.savedResume.agents.end(),
                                            [&](const NavAgentResume& r) { return r.unit == found.unit; });
            ASSERT_NE(agent, run.savedResume.agents.end());
            EXPECT_EQ(agent->path_last_flow, found.lastFlow) << "the save holds the path's last flow";
        }
        EXPECT_EQ(determinism::firstResumeDifference(run.savedResume, run.rebuiltResume), "")
            << "saved after tick " << saveAt;
        EXPECT_EQ(determinism::firstResumeDifference(run.savedNextResume, run.rebuiltNextResume), "")
            << "one tick after the load, saved after tick " << saveAt;
        EXPECT_EQ(run.resumedHash, run.hash)
            << "first history that differs: " << determinism::firstDifference(run.histories, run.resumedHistories);
    }
}

// A unit at rest keeps the recon layer it last moved in, which its body may
// since have left (a unit that came up out of the water): the rebuilt
// record keeps the saved layer and shape. (The load took the layer from the
// body, and in a 10,000-unit battle the other army saw such units a tick
// early.)
TEST(SimDeterminism, AReconRecordsLayerAndShapeComeBackAsSaved)
{
    busyworld::BusyWorldOptions world = battle(150, 1, 150);
    kSerial.applyTo(world);
    world.builderShares = false;
    busyworld::BusyWorld w(world);
    w.h.tick(3);
    SimUnit* unit = nullptr;
    for (const ky::Ref<SimEntity>& e : w.h.world().liveEntities)
        if (SimUnit* u = e->asUnit(); u && !u->isDead() && u->reconRecord() &&
                                      u->reconRecord()->layer() == ReconItemLayer::SurfaceAndAir) {
            unit = u;
            break;
        }
    ASSERT_NE(unit, nullptr);
    const uint32_t id = unit->id();
    // As a unit that stopped in the water and was then lifted out leaves it.
    const ky::Vec3<float> start = unit->reconRecord()->segmentStart() + ky::Vec3<float>{0.25f, 0, 0};
    unit->reconRecord()->setLayer(ReconItemLayer::Underwater);
    unit->reconRecord()->setSegment(start, start);
    const std::string save = savegame::toBytes(w.h.historyWorld());

    SimHarnessOptions o = busyworld::harnessOptions(world);
    bool loaded = false;
    o.loadHistories = [&](HistoryWorld& hw) { loaded = savegame::fromBytes(save, hw); };
    SimHarness rebuilt(o);
    ASSERT_TRUE(loaded);
    SimUnit* back = rebuilt.world().getUnit(id);
    ASSERT_TRUE(back && back->reconRecord());
    EXPECT_EQ(back->reconRecord()->layer(), ReconItemLayer::Underwater);
    EXPECT_EQ(back->reconRecord()->segmentStart(), start);
    EXPECT_EQ(back->reconRecord()->segmentEnd(), start);
}

}  // namespace
