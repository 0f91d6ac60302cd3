// Formations and fliers' spread goals through save and load: a grouped move
// of walkers and fliers saved mid-move, and a flight of fliers sent to one
// point saved while their goals part, each rebuilt from its save and played
// on beside the game that never stopped; records of older builds and
// damaged ones load and play on.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AreaOrderTestSupport.h"
#include "DeterminismCheck.h"
#include "LoadedGameSupport.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "specs/tests/LogCapture.h"

namespace {

using areatest::ground;
using namespace savetest;

constexpr const char* kFlier = "/qv/units/formation_save_flier.json";

// The area test world with a flier; `farPlanet` adds a second planet across
// the sun.
SimHarnessOptions formationWorld(int threads, bool farPlanet = false)
{
    SimHarnessOptions o = areatest::areaWorld(threads, 5);
    if (farPlanet) {
        PlanetConfig far = o.planets.front();
        far.name = "far";
        far.position = ky::Vec3<float>{-20000, 0, 0};
        far.velocity = ky::Vec3<float>{0, -100, 0};
        o.planets.push_back(far);
    }
    o.files.emplace_back(kFlier, areatest::unitSpec(R"("UNITTYPE_Mobile", "UNITTYPE_Air")",
                                                    R"("command_caps": ["ORDER_Move"], "mesh_bounds": [2, 2, 2],
        "physics": {"radius": 1}, "navigation": {"type": "air", "move_speed": 30, "acceleration": 60, "brake": 60})"));
    return o;
}

TargetMessage spotOn(SimHarness& h, float x, float y) { return ordertest::OrderWorld::spotOn(h.world().planets[0]->id(), x, y); }

// Six walkers in two rows and three fliers beside them, sent together as
// one grouped move across the planet; `drawn`: onto a line the player
// drew, which the formations lay out along.
std::vector<SimUnit*> groupedMove(SimHarness& h, bool drawn = false)
{
    SimArmy* red = h.addArmy("red");
    h.addArmy("blue");
    std::vector<SimUnit*> units;
    for (int i = 0; i < 6; ++i)
        units.push_back(h.spawnUnit(red, areatest::kMover, ground(-40 + 4.0f * float(i % 3), 4.0f * float(i / 3)), true));
    for (int i = 0; i < 3; ++i)
        units.push_back(h.spawnUnit(red, kFlier, ground(-40 + 5.0f * float(i), -10), true));
    for (SimUnit* u : units)
        EXPECT_NE(u, nullptr);
    h.tick(2);
    TargetMessage target = spotOn(h, 45, 15);
    if (drawn)
        target.data.setPositions({ground(45, 3), ground(45, 9), ground(45, 15), ground(45, 21), ground(45, 27)});
    EXPECT_TRUE(h.world().issueMove(units, target, false, true));
    return units;
}

// Five fliers side by side sent, each on its own, to one point: their
// goals are filed in the goal grid as they near it, and pushed apart.
std::vector<SimUnit*> fliersToOnePoint(SimHarness& h)
{
    SimArmy* red = h.addArmy("red");
    h.addArmy("blue");
    std::vector<SimUnit*> fliers;
    for (int i = 0; i < 5; ++i)
        fliers.push_back(h.spawnUnit(red, kFlier, ground(-12 + 6.0f * float(i), 0), true));
    for (SimUnit* f : fliers)
        EXPECT_NE(f, nullptr);
    h.tick(2);
    EXPECT_TRUE(h.world().issueMove(fliers, spotOn(h, 15, 5), false, false));
    return fliers;
}

// The two games wrote one history: the first history that differs, and
// the first line of the timelines where they part.
void expectOneGame(SimHarness& original, SimHarness& rebuilt)
{
    const int64_t at = determinism::firstDifference(determinism::historyHashes(original.historyWorld()),
                                                    determinism::historyHashes(rebuilt.historyWorld()));
    EXPECT_EQ(at, -1) << "history " << at << " parts first";
    if (at == -1)
        return;
    const std::string a = original.dump(), b = rebuilt.dump();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const size_t line = a.rfind('\n', i);
    const size_t from = line == std::string::npos ? 0 : line;
    ADD_FAILURE() << "never stopped:" << a.substr(from, 300) << "\n---- rebuilt:" << b.substr(from, 300);
}

// Plays `original` on, saving it after each of `saveAts` ticks from now
// (rising), once `atSave` (when set) has seen it there: each save is rebuilt
// at once and the rebuilt sim checked to hold what the saved one held beyond
// its histories. Then `original` plays on to `end` ticks from now and each
// rebuilt game to the same tick: one game with the one that never stopped.
// Saving reads the game only, so each save is the one a game saved once
// makes.
void playOnFromSaves(SimHarness& original, int threads, const std::vector<int>& saveAts, int end, const char* name,
                     const std::function<void(int saveAt)>& atSave = {})
{
    std::vector<std::unique_ptr<SimHarness>> rebuilt;
    int now = 0;
    for (int saveAt : saveAts) {
        SCOPED_TRACE("saved after " + std::to_string(saveAt) + " ticks");
        ASSERT_GE(saveAt, now) << "saves in rising order";
        original.tick(saveAt - now);
        now = saveAt;
        if (atSave)
            atSave(saveAt);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const SimResumeState saved = original.historyWorld().resumeState();
        SavedGame save(original, name);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        rebuilt.push_back(std::make_unique<SimHarness>(loadedFrom(formationWorld(threads), save.path)));
        EXPECT_EQ(determinism::firstResumeDifference(saved, rebuilt.back()->historyWorld().resumeState()), "");
    }
    original.tick(end - now);
    for (size_t i = 0; i < saveAts.size(); ++i) {
        SCOPED_TRACE("saved after " + std::to_string(saveAts[i]) + " ticks");
        rebuilt[i]->tick(end - saveAts[i]);
        expectOneGame(original, *rebuilt[i]);
    }
}

size_t formedSubGroups(const SimResumeState& s)
{
    size_t n = 0;
    for (const FormationGroupResume& g : s.formations)
        for (const FormationSubGroupResume& sub : g.sub_groups)
            n += sub.members.size() >= 2;
    return n;
}

// Saved at the first tick of the move (the sub-groups still planning), on
// the way (the walkers' anchor on its path, the fliers' on their line) and
// near the end, at one and two threads, onto a point and onto a drawn line.
// Without the formation records the rebuilt orders made new sub-groups that
// planned again from where their members stood, and the members turned
// otherwise at the first tick.
TEST(FormationSave, AGroupedMoveSavedMidMovePlaysOnAsTheOneThatNeverStopped)
{
    struct Case {
        int saveAt;  // ticks after the order
        int threads;
        bool drawn;
    } cases[] = {{1, 1, false},  {4, 2, false},  {12, 1, false}, {12, 2, false},
                 {30, 1, false}, {30, 2, false}, {12, 1, true},  {30, 2, true}};
    constexpr int kEnd = 60;
    // One game per thread count and target, saved at each of its cases' ticks.
    for (int threads : {1, 2})
        for (bool drawn : {false, true}) {
            std::vector<int> saveAts;
            for (const Case& c : cases)
                if (c.threads == threads && c.drawn == drawn)
                    saveAts.push_back(c.saveAt);
            if (saveAts.empty())
                continue;
            SCOPED_TRACE(std::to_string(threads) + " threads" + (drawn ? ", onto a drawn line" : ""));
            SimHarness original(formationWorld(threads));
            const std::vector<SimUnit*> units = groupedMove(original, drawn);
            ASSERT_FALSE(HasFatalFailure());
            playOnFromSaves(original, threads, saveAts, kEnd, "formation_save_move", [&](int) {
                const SimResumeState s = original.historyWorld().resumeState();
                ASSERT_EQ(s.formations.size(), 1u);
                EXPECT_EQ(formedSubGroups(s), 2u) << "the walkers and the fliers in formations of their own";
                ASSERT_FALSE(units[0]->orderHandler->orders.empty());
                EXPECT_EQ(s.formations[0].order, units[0]->orderHandler->orders[0]->id()) << "held by its order";
                EXPECT_EQ(s.formations[0].shape_flags != 0, drawn);
                bool shapedGrid = false;
                for (const FormationSubGroupResume& sub : s.formations[0].sub_groups)
                    shapedGrid = shapedGrid || sub.grid_kind == nav::FormationGrid::Shaped;
                EXPECT_EQ(shapedGrid, drawn) << "laid out along the line";
            });
        }
}

// A record of an older build, without formation records, plans its
// formations again from where the members stand, with one line; a damaged
// record is refused with one ERROR line and its members move on their own;
// each game plays on and its walkers get on toward the target.
TEST(FormationSave, OlderAndDamagedFormationRecordsLoadAndPlayOn)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        void (*damage)(SimResumeState& s, uint32_t farPlanet);
        const char* line;
        bool inFormation;  // the walkers, once loaded
    } cases[] = {
        {"an older record",
         [](SimResumeState& s, uint32_t) {
             s.formations_kept.clear();
             s.formations.clear();
         },
         "holds no formation records; its 1 formations plan again", true},
        {"a member that is no unit",
         [](SimResumeState& s, uint32_t) { s.formations[0].sub_groups[0].members.back() = 99999; },
         "formation records name no navigation world, order or member", false},
        {"a grid that does not fit",
         [](SimResumeState& s, uint32_t) { s.formations[0].sub_groups[0].grid_offsets.pop_back(); },
         "formation records name no navigation world, order or member", false},
        {"a grid cell beyond its grid's rows",
         [](SimResumeState& s, uint32_t) {
             FormationSubGroupResume& walkers = s.formations[0].sub_groups[0];
             ASSERT_FALSE(walkers.grid_cells.empty());
             walkers.grid_cells[1] = int32_t(walkers.grid_rows);
         },
         "formation records name no navigation world, order or member", false},
        {"a NaN anchor", [](SimResumeState& s, uint32_t) { s.formations[0].sub_groups[0].anchor.x = kNaN; },
         "formation records name no navigation world, order or member", false},
        {"an order's group on another world",
         [](SimResumeState& s, uint32_t far) { s.formations[0].planet = far; },
         "formation records name no navigation world, order or member", false},
    };
    // One game saved once; each case damages what it loads.
    SimHarness original(formationWorld(1, true));
    const std::vector<SimUnit*> units = groupedMove(original);
    ASSERT_FALSE(HasFatalFailure());
    original.tick(12);
    const uint32_t far = original.world().planets[1]->id();
    const ky::Vec3<float> target = spotOn(original, 45, 15).position;
    std::vector<uint32_t> walkers;
    float before = 0;
    for (size_t i = 0; i < 6; ++i) {
        walkers.push_back(units[i]->id());
        before += ky::length(units[i]->getCurrentPosition() - target);
    }
    SavedGame save(original, "formation_save_damaged");
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = save.path;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimHarnessOptions o = formationWorld(1, true);
        o.loadHistories = [&c, path, far](HistoryWorld& world) {
            loadGame(path, world);
            ASSERT_EQ(world.loadedResumeState.formations.size(), 1u);
            ASSERT_EQ(world.loadedResumeState.formations[0].sub_groups.size(), 2u);
            ASSERT_EQ(world.loadedResumeState.formations[0].sub_groups[0].members.size(), 6u) << "the walkers'";
            c.damage(world.loadedResumeState, far);
        };
        spectest::LogCapture log;
        SimHarness rebuilt(o);
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_EQ(log.count("formation"), 1) << "one line, nothing else about formations";
        float after = 0;
        for (uint32_t id : walkers) {
            SimUnit* u = rebuilt.world().getUnit(id);
            ASSERT_TRUE(u && u->navAgent());
            EXPECT_EQ(u->navAgent()->mSubGroup != nullptr, c.inFormation) << id;
        }
        rebuilt.tick(50);
        for (uint32_t id : walkers)
            after += ky::length(rebuilt.world().getUnit(id)->getCurrentPosition() - target);
        EXPECT_LT(after, before * 0.5f) << "the walkers got on toward the target";
    }
}

// The goal spread of fliers sent to one point, saved before any goal is
// filed, as the first are filed, while they are pushed apart and once they
// hover apart. Without the entries the first goal-collision step after the
// load pushed none apart, and the fliers filed their goals again where they
// then stood.
TEST(FormationSave, FliersSpreadingTheirGoalsPlayOnAsTheOnesThatNeverStopped)
{
    constexpr int kEnd = 50;
    size_t filedAtSomeSave = 0;
    // One game, saved at each tick.
    SimHarness original(formationWorld(1));
    fliersToOnePoint(original);
    ASSERT_FALSE(HasFatalFailure());
    playOnFromSaves(original, 1, {8, 12, 18, 30}, kEnd, "formation_save_goals", [&](int) {
        for (const NavAgentResume& a : original.historyWorld().resumeState().agents)
            filedAtSomeSave += !a.goal_grid.empty();
    });
    EXPECT_GT(filedAtSomeSave, 0u);
}

// The least distance between two fliers' goals.
float closestGoals(SimHarness& h, const std::vector<uint32_t>& fliers)
{
    float closest = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < fliers.size(); ++i)
        for (size_t j = i + 1; j < fliers.size(); ++j)
            closest = std::min(closest, ky::length(h.world().getUnit(fliers[i])->navAgent()->mGoal.position -
                                                   h.world().getUnit(fliers[j])->navAgent()->mGoal.position));
    return closest;
}

// Entries whose cells no goal can be filed under (a level past the grid's,
// a cell beyond what a float centre holds, a short record) leave those goals
// unfiled, with one ERROR line; the fliers file them again as they hover and
// still spread.
TEST(FormationSave, DamagedGoalGridEntriesLeaveTheirGoalsUnfiledAndTheFliersStillSpread)
{
    SimHarness original(formationWorld(1));
    std::vector<uint32_t> fliers;
    for (SimUnit* f : fliersToOnePoint(original))
        fliers.push_back(f->id());
    ASSERT_FALSE(HasFatalFailure());
    original.tick(18);
    size_t filed = 0;
    for (const NavAgentResume& a : original.historyWorld().resumeState().agents)
        filed += !a.goal_grid.empty();
    ASSERT_GE(filed, 3u);
    SavedGame save(original, "formation_save_goal_cells");
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = save.path;
    std::vector<uint32_t> damaged;
    SimHarnessOptions o = formationWorld(1);
    o.loadHistories = [path, &damaged](HistoryWorld& world) {
        loadGame(path, world);
        int n = 0;
        for (NavAgentResume& a : world.loadedResumeState.agents) {
            if (a.goal_grid.empty())
                continue;
            if (n == 0)
                a.goal_grid[3] = 10;
            else if (n == 1)
                a.goal_grid[0] = 1 << 23;
            else if (n == 2)
                a.goal_grid.pop_back();
            else
                continue;
            damaged.push_back(a.unit);
            ++n;
        }
    };
    spectest::LogCapture log;
    SimHarness rebuilt(o);
    ASSERT_EQ(damaged.size(), 3u);
    EXPECT_EQ(log.count("goal-grid entries name no agent or cell"), 1);
    for (uint32_t id : damaged)
        EXPECT_EQ(rebuilt.world().getUnit(id)->navAgent()->mGoalGridEntry, nullptr) << id;
    rebuilt.tick(40);
    original.tick(40);
    const float reach = 2.0f;  // two body radii: goals apart enough for the fliers not to meet
    EXPECT_GE(closestGoals(original, fliers), reach) << "the game that never stopped spreads them";
    EXPECT_GE(closestGoals(rebuilt, fliers), reach);
}

}  // namespace
