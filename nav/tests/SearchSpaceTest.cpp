// Path search on laid fields of ground: the eikonal step, the flood runner's
// frontiers and answers, the integrator's budget, the registry's sharing,
// release, pressure and pool, the flow rules near
// the goal, and agents walked voxel by voxel along their paths, around
// stamps laid across the route and through invalidation after invalidation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "PatchWorld.h"
#include "nav/CostStampSet.h"
#include "nav/NavWorld.h"
#include "nav/path/CostIntegrator.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/FloodRunner.h"
#include "nav/path/Path.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/path/Voxel.h"
#include "vorl/tests/LogCapture.h"

namespace {

using nav::FloodRunner;
using nav::IntegratorImpl;
using nav::Location;
using nav::SearchSpace;
using nav::Voxel;
using V3 = ky::Vec3<float>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint8_t kLand = 0;
const V3 kUp{0, 0, 1};

// A flat field of ground on the patch's ground layer, sx x sy sectors of
// 20 x 20 voxels, plus optionally an island apart from it. Tests name
// voxels by field coordinates from 0; the field is laid shifted by one
// sector in x so that it lies on the patch's collision square.
struct Field {
    static constexpr int kShift = -20;
    Field(int sx, int sy, bool withIsland = false)
    {
        patch.ground(kShift, 0, kShift + 20 * sx, 20 * sy);
        if (withIsland)
            patch.ground(kShift + 20 * sx + 25, 0, kShift + 20 * sx + 35, 10);
        patch.build();
    }
    nav::NavWorld& world() { return patch.world(); }
    Voxel& at(int x, int y) { return patch.at(x + kShift, y); }
    V3 centre(int x, int y) { return nav::voxelCentre(at(x, y).pos); }
    Location location(int x, int y) { return {at(x, y).sectorId, at(x, y).moveEntries[kLand].smallIsland}; }
    nav::SearchRequester agent(int x, int y, float radius = 2.5f) { return {&at(x, y), centre(x, y), kLand, radius}; }
    nav::SearchSpaceRegistry& reg() { return world().state->searchSpaces; }
    ky::Ref<SearchSpace> space(int fromX, int fromY, int toX, int toY)
    {
        return nav::createSearchSpace(world(), agent(fromX, fromY), centre(toX, toY), kLand, 2.5f);
    }
    // One world tick of 0.1 s; returns what was left of the budgets.
    std::pair<int32_t, int32_t> phase(int32_t v, int32_t b)
    {
        world().tick(0.1f, v, b);
        return {v, b};
    }

    nav_test::PatchWorld patch;
};

TEST(SearchSpaceTest, EikonalUpdate)
{
    struct Case {
        const char* what;
        float t, f, a, b, c, expected;
    };
    const Case cases[] = {
        {"smallest axis not below the cell: unchanged", 5, 1, 5, kInf, kInf, 5},
        {"one axis", kInf, 1, 2, kInf, kInf, 3},
        {"one axis, u equal to the second axis", kInf, 1, 2, 3, kInf, 3},
        {"one axis on a dearer voxel", kInf, 4, 0, kInf, kInf, 0.25f},
        {"two axes", kInf, 1, 2, 2, kInf, 2 + std::sqrt(2.0f) / 2},
        {"three axes", kInf, 1, 1, 1, 1, (6 + std::sqrt(12.0f)) / 6},
        {"axes in any order", kInf, 1, kInf, 2, 2, 2 + std::sqrt(2.0f) / 2},
        {"a larger result still replaces the cell", 1, 1, 0.5f, kInf, kInf, 1.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(nav::eikonalUpdate(c.t, c.f, c.a, c.b, c.c), c.expected) << c.what;
}

// The step sorts its three axis values itself: every order of them gives
// the same bits, with ties, infinite axes and each of its three cases.
TEST(SearchSpaceTest, EikonalUpdateIgnoresAxisOrder)
{
    struct Case {
        float t, f, a, b, c;
    };
    const Case cases[] = {
        {kInf, 1, 2, 7, 9},     {kInf, 1, 2, 2.5f, 9},  {kInf, 1, 2, 2.2f, 2.4f}, {kInf, 1, 3, 3, 3},
        {kInf, 1, 3, 3, kInf},  {kInf, 2, 0, kInf, kInf}, {kInf, 5, 1, 1.1f, 1.3f}, {4, 1, 3.5f, 3.9f, 3.6f},
        {2, 1, 2, 3, kInf},     {kInf, 1, kInf, kInf, kInf}, {kInf, 255, 0, 0, 0},   {kInf, 3, 10, 10.2f, 10},
    };
    auto bits = [](float v) {
        uint32_t w;
        std::memcpy(&w, &v, sizeof w);
        return w;
    };
    for (const Case& c : cases) {
        const float v[3] = {c.a, c.b, c.c};
        const uint32_t first = bits(nav::eikonalUpdate(c.t, c.f, v[0], v[1], v[2]));
        const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (const auto& o : orders)
            EXPECT_EQ(bits(nav::eikonalUpdate(c.t, c.f, v[o[0]], v[o[1]], v[o[2]])), first)
                << c.a << " " << c.b << " " << c.c << " in order " << o[0] << o[1] << o[2];
    }
}

TEST(SearchSpaceTest, FloodRunnerAnswersFrontiersAndUnreachableLocations)
{
    Field f(3, 1, true);
    ky::Ref<SearchSpace> s = f.space(5, 5, 5, 5);
    ASSERT_TRUE(s);
    FloodRunner& runner = *s->floodRunner;

    // The goal's own location answers at once.
    nav::PathResult* own = runner.requestRun(f.location(6, 6));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->cost, 0.0f);
    EXPECT_FALSE(own->border);
    EXPECT_EQ(runner.state, FloodRunner::Done);

    // Two sectors away: the first frontier (the goal sector's one border) is
    // seeded, and a budget equal to it expands nothing.
    EXPECT_EQ(runner.requestRun(f.location(55, 5)), nullptr);
    EXPECT_EQ(runner.state, FloodRunner::Running);
    ASSERT_EQ(runner.frontierSize(), 1u);
    int32_t budget = 1;
    EXPECT_EQ(runner.tick(budget), FloodRunner::Running);
    EXPECT_EQ(budget, 1);
    budget = 2;
    runner.tick(budget);
    EXPECT_EQ(budget, 1);  // one frontier of one node, then the next does not fit
    budget = 100;
    runner.tick(budget);
    nav::PathResult* far = runner.requestRun(f.location(55, 5));
    ASSERT_NE(far, nullptr);
    EXPECT_TRUE(far->border);
    EXPECT_GT(far->cost, 80.0f);  // two borders, each a sector apart
    EXPECT_TRUE(far->flags & nav::PathResult::kMarked);
    for (int x : {5, 25, 55})
        EXPECT_TRUE(s->markedSectors.count(f.at(x, 5).sectorId)) << x;

    // The island apart from the field: the flood runs dry with it pending,
    // and keeps answering null.
    EXPECT_EQ(runner.requestRun(f.location(90, 5)), nullptr);
    budget = 1000;
    EXPECT_EQ(runner.tick(budget), FloodRunner::Exhausted);
    EXPECT_EQ(runner.requestRun(f.location(90, 5)), nullptr);
    EXPECT_EQ(runner.requestRun(Location{f.at(5, 5).sectorId, -1}), nullptr);
}

TEST(SearchSpaceTest, IntegrationRunsOnlyWholeWavesWithinTheBudget)
{
    Field f(2, 2);
    ky::Ref<SearchSpace> s = f.space(10, 10, 10, 10);
    ASSERT_TRUE(s);
    IntegratorImpl& in = *s->integrator;
    ASSERT_EQ(in.waveSize(), 1u);
    int32_t v = 1, b = 0;
    EXPECT_TRUE(s->update(v, b));
    EXPECT_EQ(v, 1);  // the wave of one does not fit into a budget of one
    EXPECT_TRUE(std::isinf(s->findCell(&f.at(11, 10))->cost));
    v = 2;
    s->update(v, b);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(s->findCell(&f.at(10, 10))->cost, 0.0f);
    EXPECT_EQ(s->findCell(&f.at(11, 10))->cost, kInf);  // joined the next wave, not yet updated
    EXPECT_EQ(in.waveSize(), 4u);

    // Without followers the waves run until they die out; the space then
    // reports no work left. No call ever spends more than it was given.
    int calls = 0;
    while (true) {
        v = 200;  // more than the widest wave of this field
        bool more = s->update(v, b);
        EXPECT_GE(v, 0);
        if (!more)
            break;
        ASSERT_LT(++calls, 10000);
    }
    EXPECT_EQ(in.state, IntegratorImpl::Complete);
    const float corner = s->findCell(&f.at(39, 39))->cost;
    EXPECT_TRUE(std::isfinite(corner));
    EXPECT_GT(corner, s->findCell(&f.at(20, 20))->cost);
}

TEST(SearchSpaceTest, RequestsToOneGoalShareOneSpaceAndReleaseIt)
{
    Field f(2, 1);
    nav::Path a(f.world(), kLand), b(f.world(), kLand), other(f.world(), 1);
    ASSERT_TRUE(a.requestPosition(f.agent(2, 2), f.centre(30, 10), -1));
    ASSERT_TRUE(b.requestPosition(f.agent(5, 15), f.centre(30, 10), -1));
    ASSERT_TRUE(other.requestPosition(f.agent(5, 15), f.centre(30, 10), -1));
    EXPECT_EQ(a.searchSpace, b.searchSpace);
    EXPECT_NE(a.searchSpace, other.searchSpace);
    SearchSpace* shared = a.searchSpace;
    EXPECT_EQ(shared->requesters.size(), 2u);
    EXPECT_EQ(f.reg().activeCount, 2);

    a.reset();
    EXPECT_FALSE(shared->released());
    b.reset();
    EXPECT_TRUE(shared->released());
    EXPECT_FALSE(shared->active());
    EXPECT_EQ(f.reg().activeCount, 1);
    shared->releasePath(a);  // a released space ignores it
    EXPECT_TRUE(shared->released());

    // A new request for the key gets a new space, never the released one.
    nav::Path c(f.world(), kLand);
    ky::Ref<SearchSpace> keep(shared);
    ASSERT_TRUE(c.requestPosition(f.agent(2, 2), f.centre(30, 10), -1));
    EXPECT_NE(c.searchSpace, shared);
    EXPECT_EQ(keep->useCount(), 1);  // only our reference is left
    c.reset();
    f.phase(0, 0);
    EXPECT_TRUE(f.reg().positionSpaces[kLand].empty());
}

TEST(SearchSpaceTest, PressureBoostsTheBudgetsInHalfSteps)
{
    const std::pair<float, float> boosts[] = {{0, 1},     {0.49f, 1}, {0.5f, 1.5f}, {1.2f, 2},
                                              {2.0f, 3}, {2.6f, 3},  {4.0f, 3}};
    for (auto [pressure, boost] : boosts)
        EXPECT_EQ(nav::pressureBoost(pressure), boost) << pressure;

    // The phase: pressure grows while the active count grows, decays else,
    // and the budgets are scaled before any space runs.
    Field f(1, 1);
    f.reg().pressure = 0.45f;
    ky::Ref<SearchSpace> s = f.space(3, 3, 10, 10);  // one active space, none before
    auto [v, b] = f.phase(0, 0);
    EXPECT_FLOAT_EQ(f.reg().pressure, 0.55f);
    EXPECT_EQ(v, 0);
    f.reg().pressure = 1.1f;  // no growth now: decays to 1.0, boost 2
    std::tie(v, b) = f.phase(0, 100);
    EXPECT_FLOAT_EQ(f.reg().pressure, 1.0f);
    EXPECT_EQ(b, 200);  // the flood is idle: nothing used
}

TEST(SearchSpaceTest, CellPoolKeepsTenVectorsAndEnoughForTheLastTick)
{
    Field f(2, 2, true);
    ky::Ref<SearchSpace> s = f.space(3, 3, 30, 30);
    const nav::PathGraphImpl& graph = *f.world().pathGraph();
    // Taking the goal's cell used a fresh vector (the pool was empty).
    EXPECT_EQ(f.reg().resizedVecs, 1);
    f.phase(0, 0);
    EXPECT_EQ(f.reg().cellPool.size(), 10u);
    size_t pooled = 0;
    for (const auto& vectors : f.reg().cellPool.byClass)
        for (const auto& cells : vectors) {
            // Room for the average sector; the cells are made as taken.
            EXPECT_EQ(cells.size(), 0u);
            EXPECT_GE(cells.capacity(), graph.averageVoxelsPerSector);
            ++pooled;
        }
    EXPECT_EQ(pooled, 10u);
    f.reg().cellPool = {};
    f.reg().cellPool.fill(4, size_t(graph.averageVoxelsPerSector));
    f.phase(0, 0);
    EXPECT_EQ(f.reg().cellPool.size(), 6u);  // 10 - 4 more wanted, 2 added

    // Integration work asks for one vector per average sector integrated.
    f.reg().cellPool = {};
    f.reg().voxelsIntegrated = int32_t(graph.averageVoxelsPerSector * 12 + 1);
    f.phase(0, 0);
    EXPECT_EQ(f.reg().cellPool.size(), 13u);
}

// Spaces made and released one after another, on the field and on the
// island, whose sector is smaller: each vector is as long as its sector,
// the pool serves them from what went back, and holds no more than the most
// vectors a space used plus the tick's ten.
TEST(SearchSpaceTest, CellPoolServesSectorsOfEverySizeWithoutGrowing)
{
    Field f(2, 2, true);
    const nav::PathGraphImpl& graph = *f.world().pathGraph();
    struct Leg {
        int fromX, fromY, toX, toY;
    };
    const Leg legs[] = {{3, 3, 30, 30}, {66, 2, 72, 8}, {35, 35, 2, 2}, {67, 8, 71, 3}};
    size_t most = 0;
    for (int round = 0; round < 6; ++round)
        for (const Leg& leg : legs) {
            ky::Ref<SearchSpace> s = f.space(leg.fromX, leg.fromY, leg.toX, leg.toY);
            ASSERT_TRUE(s);
            s->runToCompletion();
            for (const auto& [id, cells] : s->flowCells)
                EXPECT_EQ(cells.size(), graph.getSector(id)->voxels.size()) << "sector " << id;
            most = std::max(most, s->flowCells.size());
            s->releaseResults();
            f.phase(0, 0);
            EXPECT_LE(f.reg().cellPool.size(), most + 10) << "round " << round;
        }
    // Every space after the first rounds takes its vectors from the pool.
    const int64_t made = f.reg().resizedVecs;
    for (const Leg& leg : legs) {
        ky::Ref<SearchSpace> s = f.space(leg.fromX, leg.fromY, leg.toX, leg.toY);
        s->runToCompletion();
        s->releaseResults();
    }
    EXPECT_EQ(f.reg().resizedVecs, made);
}

// A cell lookup finds the cells the space holds now, whatever it looked up
// before: cells a restore hands over in place of the integrated ones (a
// new vector for the same sector, the old one gone), and none once the
// results are released, in every sector the space had cells in.
TEST(SearchSpaceTest, CellLookupsFollowRestoredAndReleasedCells)
{
    Field f(2, 2);
    ky::Ref<SearchSpace> s = f.space(3, 3, 30, 30);
    ASSERT_TRUE(s);
    s->runToCompletion();
    std::vector<Voxel*> probes;
    for (const auto& [x, y] : {std::pair{3, 3}, {30, 30}, {19, 5}, {20, 5}, {25, 38}})
        probes.push_back(&f.at(x, y));
    for (Voxel* v : probes)
        ASSERT_NE(s->findCell(v), nullptr) << v->sectorId;  // looked up, so remembered

    std::vector<uint32_t> ids;
    for (const auto& [id, cells] : s->flowCells)
        ids.push_back(id);
    for (uint32_t id : ids) {
        std::vector<nav::FlowCell> restored = s->flowCells.at(id);
        for (size_t i = 0; i < restored.size(); ++i)
            restored[i].cost = float(i) + 0.5f;
        s->takeCells(id, std::move(restored));
    }
    for (Voxel* v : probes) {
        const std::vector<nav::FlowCell>& held = s->flowCells.at(v->sectorId);
        const size_t index = size_t(v->sectorIndex);
        ASSERT_LT(index, held.size());
        EXPECT_EQ(s->findCell(v), &held[index]) << v->sectorId;
        EXPECT_EQ(&s->getCell(*v), &held[index]) << v->sectorId;
        EXPECT_EQ(s->findCell(v)->cost, float(index) + 0.5f) << v->sectorId;
        size_t count = 0;
        EXPECT_EQ(s->sectorCells(v->sectorId, count), held.data()) << v->sectorId;
        EXPECT_EQ(count, held.size()) << v->sectorId;
    }

    s->releaseResults();
    for (Voxel* v : probes) {
        EXPECT_EQ(s->findCell(v), nullptr) << v->sectorId;
        size_t count = 1;
        EXPECT_EQ(s->sectorCells(v->sectorId, count), nullptr) << v->sectorId;
        EXPECT_EQ(count, 0u) << v->sectorId;
    }
}

// Released cells go back to the pool clean from end to end, whatever the
// space wrote into them and whatever a restore handed it, so the next space
// takes them as new. The island's sector is smaller than the field's, so its
// vectors have cells past its voxels; a restore may bring one dirty.
TEST(SearchSpaceTest, ReleasedCellsGoBackToThePoolClean)
{
    Field f(2, 2, true);
    const size_t full = size_t(f.world().pathGraph()->maxVoxelsPerSector);
    const auto clean = [](const nav::FlowCell& c) {
        return std::isinf(c.cost) && c.flags == 0 && c.links == 0 && c.generation == 0 && c.direction.x == 0 &&
               c.direction.y == 0 && c.direction.z == 0;
    };
    struct Case {
        const char* what;
        int fromX, fromY, toX, toY;
        bool dirtyTail;  // a restore brings the goal sector's cells with one written past its voxels
    };
    const Case cases[] = {
        {"the field, integrated", 3, 3, 30, 30, false},
        {"the island, integrated", 66, 2, 72, 8, false},
        {"the island, restored with a dirty tail", 67, 8, 71, 3, true},
    };
    for (const Case& c : cases) {
        f.reg().cellPool = {};
        ky::Ref<SearchSpace> s = f.space(c.fromX, c.fromY, c.toX, c.toY);
        ASSERT_TRUE(s) << c.what;
        s->runToCompletion();
        ASSERT_TRUE(s->goalVoxel) << c.what;
        const uint32_t goalSector = s->goalVoxel->sectorId;
        const size_t used = f.world().pathGraph()->getSector(goalSector)->voxels.size();
        if (c.dirtyTail) {
            ASSERT_LT(used, full) << c.what;
            std::vector<nav::FlowCell> cells = s->flowCells.at(goalSector);
            cells.resize(full);
            cells[full - 1].cost = 1;
            cells[full - 1].flags = nav::FlowCell::kDirectionValid;
            s->takeCells(goalSector, std::move(cells));
            // Cut to the sector's length: the written cell past it is gone.
            EXPECT_EQ(s->flowCells.at(goalSector).size(), used) << c.what;
        }
        size_t written = 0;
        for (const auto& [id, cells] : s->flowCells)
            for (const nav::FlowCell& cell : cells)
                written += !clean(cell);
        EXPECT_GT(written, 0u) << c.what;
        const size_t vectors = s->flowCells.size();
        s->releaseResults();
        ASSERT_EQ(f.reg().cellPool.size(), vectors) << c.what;
        for (const auto& pooled : f.reg().cellPool.byClass)
            for (const std::vector<nav::FlowCell>& cells : pooled)
                for (size_t i = 0; i < cells.size(); ++i)
                    ASSERT_TRUE(clean(cells[i])) << c.what << ": cell " << i;
        // Taken again at the whole of its room, a vector is clean from end
        // to end, the cells past its last length included.
        size_t k = 0;
        while (k < f.reg().cellPool.byClass.size() && f.reg().cellPool.byClass[k].empty())
            ++k;
        ASSERT_LT(k, f.reg().cellPool.byClass.size()) << c.what;
        const size_t room = k * nav::CellPool::kClassCells;
        bool made = true;
        const std::vector<nav::FlowCell> taken = f.reg().cellPool.take(room, made);
        EXPECT_FALSE(made) << c.what;
        ASSERT_EQ(taken.size(), room) << c.what;
        for (size_t i = 0; i < taken.size(); ++i)
            ASSERT_TRUE(clean(taken[i])) << c.what << ": taken cell " << i;
    }
}

// The pool's clear leaves the cells it covers as new cells and every other
// cell as it was, over counts that are and are not whole blocks of its
// clean cells.
TEST(SearchSpaceTest, PoolClearLeavesCellsAsNew)
{
    const nav::FlowCell fresh{};
    const auto written = [](size_t i) {
        nav::FlowCell c;
        c.cost = float(i) + 0.5f;
        c.direction = {1, float(i), 0};
        c.generation = 3;
        c.flags = nav::FlowCell::kInWave | nav::FlowCell::kDirectionValid;
        c.links = 3;
        return c;
    };
    const auto same = [](const nav::FlowCell& a, const nav::FlowCell& b) {
        return a.cost == b.cost && a.direction == b.direction && a.generation == b.generation &&
               a.flags == b.flags && a.links == b.links;
    };
    struct Case {
        const char* what;
        size_t length, clear;  // cells written, then the first `clear` cleared
    };
    const Case cases[] = {
        {"nothing", 10, 0},
        {"one cell", 10, 1},
        {"part of a block", 40, 17},
        {"a whole block", 64, 64},
        {"two blocks and a part", 200, 150},
        {"every cell, not whole blocks", 333, 333},
    };
    for (const Case& c : cases) {
        std::vector<nav::FlowCell> cells;
        for (size_t i = 0; i < c.length; ++i)
            cells.push_back(written(i));
        nav::CellPool::clearCells(cells.data(), c.clear);
        ASSERT_EQ(cells.size(), c.length) << c.what;
        for (size_t i = 0; i < c.length; ++i)
            ASSERT_TRUE(same(cells[i], i < c.clear ? fresh : written(i))) << c.what << ": cell " << i;
    }
}

// The flow rules at the goal: the goal voxel points straight at the goal
// position; a voxel of base cost close to the goal takes the goal direction
// when its gradient lies within the 0.8 cone, a dearer one keeps its
// gradient.
TEST(SearchSpaceTest, FlowNearTheGoal)
{
    struct Case {
        const char* what;
        uint8_t extraCost;
        bool takesGoalDirection;
    };
    const Case cases[] = {{"base cost", 0, true}, {"cost 2", 1, false}};
    for (const Case& c : cases) {
        Field f(1, 1);
        if (c.extraCost) {
            const uint8_t types[] = {kLand};
            nav::addCostStamp(f.world(), f.at(12, 11), types, 0, c.extraCost);
            nav::cleanDirtyVoxels(f.world());
        }
        const V3 goal = f.centre(10, 10) + V3{0.7f, -0.4f, 0};
        ky::Ref<SearchSpace> s = nav::createSearchSpace(f.world(), f.agent(3, 3), goal, kLand, 2.5f);
        ASSERT_TRUE(s) << c.what;
        s->runToCompletion();
        nav::FlowCell* g = s->getFlow(f.at(10, 10));
        ASSERT_NE(g, nullptr) << c.what;
        EXPECT_EQ(g->cost, 0.0f);
        EXPECT_TRUE(g->directionValid()) << c.what;
        EXPECT_EQ(g->direction, ky::normalize(goal - f.centre(10, 10))) << c.what;

        nav::FlowCell* near = s->getFlow(f.at(12, 11));
        ASSERT_NE(near, nullptr) << c.what;
        ASSERT_LT(near->cost, 10.0f) << c.what;
        const V3 toGoal = ky::normalize(goal - f.centre(12, 11));
        EXPECT_TRUE(near->directionValid()) << c.what;
        EXPECT_GT(ky::dot(near->direction, toGoal), 0.8f) << c.what;
        EXPECT_EQ(near->direction == toGoal, c.takesGoalDirection) << c.what;
    }
}

// Moves an agent one voxel per tick to the neighbour in the plane that
// best follows its path's output direction, running the search-space phase
// each tick. Returns the voxels visited, ending at the goal voxel when it
// arrived.
std::vector<Voxel*> walk(Field& f, nav::Path& path, Voxel* start, const Voxel* goal, int maxTicks)
{
    std::vector<Voxel*> trail{start};
    Voxel* v = start;
    for (int tick = 0; tick < maxTicks && v != goal; ++tick) {
        f.phase(4000, 100);
        if (!path.update(nav::voxelCentre(v->pos), v, kUp))
            continue;
        const V3 dir = path.outputDirection;
        Voxel* best = nullptr;
        float bestDot = 0;
        for (int k : {0, 1, 2, 3, 6, 7, 8, 9}) {
            Voxel* n = path.searchSpace ? path.searchSpace->neighbourOf(*v, k) : nullptr;
            if (!n || !n->isPathableFor(kLand))
                continue;
            float d = ky::dot(nav::kNeighbourDirections[size_t(k)], dir);
            if (d > bestDot) {
                bestDot = d;
                best = n;
            }
        }
        if (best) {
            v = best;
            trail.push_back(v);
        }
    }
    return trail;
}

// A wall stamped across the route, two voxels thick with a gap at one end:
// after the space re-integrates (a cost wall) or is rebuilt (a blocking
// wall), the agent walks around it through the gap. Its walk may clip the
// corner voxel of the wall's last row diagonally (the field's cells on a
// dear voxel are cheap; only leaving them costs), never more.
// Stamps laid across a field: the records' kind and cost.
struct StampCase {
    const char* what;
    uint8_t kind, cost;
};

TEST(SearchSpaceTest, AStampAcrossTheRouteMakesTheFlowDetour)
{
    const StampCase cases[] = {
        {"cost wall", 0, 200},
        {"blocking wall", nav::VoxelMoveFlags::Blocked, 254},
    };
    auto inWall = [](const Voxel* v, int rows) {
        const int x = v->pos.x - Field::kShift;
        return (x == 25 || x == 26) && v->pos.y < rows;
    };
    for (const StampCase& c : cases) {
        Field f(2, 2);
        nav::Path path(f.world(), kLand);
        ASSERT_TRUE(path.requestPosition(f.agent(5, 10), f.centre(35, 10), -1)) << c.what;
        // Straight across before the wall.
        std::vector<Voxel*> before = walk(f, path, &f.at(5, 10), &f.at(35, 10), 200);
        ASSERT_EQ(before.back(), &f.at(35, 10)) << c.what;
        EXPECT_LT(before.size(), 40u) << c.what;
        EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const Voxel* v) { return inWall(v, 31); }))
            << c.what;

        const uint8_t types[] = {kLand};
        for (int x : {25, 26})
            for (int y = 0; y < 32; ++y)
                nav::addCostStamp(f.world(), f.at(x, y), types, c.kind, c.cost);
        nav::cleanDirtyVoxels(f.world());
        // The cost wall re-integrates the space in place; the blocking wall
        // invalidates it, and the path asks anew on its next update.
        for (int tick = 0; path.searchSpace && path.searchSpace->active(); ++tick) {
            f.phase(4000, 100);
            ASSERT_LT(tick, 1000) << c.what;
        }

        std::vector<Voxel*> after = walk(f, path, &f.at(5, 10), &f.at(35, 10), 400);
        ASSERT_EQ(after.back(), &f.at(35, 10)) << c.what;
        EXPECT_FALSE(std::any_of(after.begin(), after.end(), [&](const Voxel* v) { return inWall(v, 31); }))
            << c.what;
        EXPECT_GT(after.size(), before.size() + 10) << c.what;
    }
}

// A goal beyond the field's edge is moved onto it, which costs every
// requester the goal offset of its arrival radius. Invalidation after
// invalidation, the path requests again from the agent's own radius: the
// arrival radius stays what the first share left.
TEST(SearchSpaceTest, ReRequestsAfterInvalidationsKeepTheArrivalRadius)
{
    Field f(2, 1);
    const V3 goal = f.centre(39, 10) + V3{14, 0, 0};  // 3.5 voxels beyond the edge
    nav::Path path(f.world(), kLand);
    ASSERT_TRUE(path.requestPosition(f.agent(5, 10, 20), goal, 20));
    ASSERT_NE(path.searchSpace, nullptr);
    const float offset = path.searchSpace->goalOffset;
    ASSERT_GT(offset, 1.0f);
    EXPECT_FLOAT_EQ(path.arrivalRadius, 20 - offset);
    const uint32_t goalSector = path.searchSpace->goalVoxel->sectorId;

    const uint8_t types[] = {kLand};
    for (int round = 0; round < 30; ++round) {
        // Blocking another voxel of the goal's sector invalidates the space.
        nav::addCostStamp(f.world(), f.at(21 + round % 15, 19 - round / 15), types, nav::VoxelMoveFlags::Blocked, 254);
        nav::cleanDirtyVoxels(f.world());
        ASSERT_EQ(path.searchSpace, nullptr) << round;
        EXPECT_EQ(path.state, nav::Path::Waiting) << round;
        f.phase(0, 0);
        ASSERT_TRUE(path.update(f.centre(5, 10), &f.at(5, 10), kUp)) << round;
        ASSERT_NE(path.searchSpace, nullptr) << round;
        EXPECT_EQ(path.searchSpace->goalVoxel->sectorId, goalSector) << round;
        EXPECT_FLOAT_EQ(path.arrivalRadius, 20 - offset) << round;
    }
    // And the path still leads there.
    Voxel* end = path.searchSpace->goalVoxel;
    std::vector<Voxel*> trail = walk(f, path, &f.at(5, 10), end, 200);
    EXPECT_EQ(trail.back(), end);
}

// The phase never lets a space spend more than it was given, however small
// the budgets, and many agents to many goals all get their fields.
TEST(SearchSpaceTest, TickPhaseKeepsWithinTheBudgetsAndFinishes)
{
    Field f(3, 3);
    std::vector<std::unique_ptr<nav::Path>> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(std::make_unique<nav::Path>(f.world(), kLand));
        ASSERT_TRUE(paths.back()->requestPosition(f.agent(2 + i, 3), f.centre(50 - 3 * i, 55), -1)) << i;
    }
    int ticks = 0;
    while (f.reg().activeCount > 0) {
        const int32_t v = 400, b = 20;
        auto [leftV, leftB] = f.phase(v, b);
        EXPECT_GE(leftV, 0) << ticks;
        EXPECT_GE(leftB, 0) << ticks;
        ASSERT_LT(++ticks, 5000);
    }
    for (auto& p : paths) {
        nav::FlowCell* c = p->searchSpace->findCell(&f.at(2, 3));
        ASSERT_NE(c, nullptr);
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(std::isfinite(paths[size_t(i)]->searchSpace->findCell(&f.at(2 + i, 3))->cost)) << i;
}

// Requests from where the goal is and from where it cannot be reached: the
// goal's own location is routed at once; an island apart from the field
// shares the space (same goal voxel), waits while the flood looks for it,
// and the flood runs dry with it pending. Goals that are not numbers or lie
// far off the planet give no space and change nothing.
TEST(SearchSpaceTest, PathStatesAtTheGoalAndOffTheMap)
{
    Field f(2, 1, true);
    nav::Path here(f.world(), kLand);
    ASSERT_TRUE(here.requestPosition(f.agent(30, 10), f.centre(33, 12), -1));
    EXPECT_EQ(here.state, nav::Path::Routed);
    EXPECT_TRUE(here.atGoalLocation);
    ASSERT_NE(here.pathResult, nullptr);
    EXPECT_EQ(here.pathResult->cost, 0.0f);
    EXPECT_EQ(here.searchSpace->floodRunner->state, FloodRunner::Done);

    nav::Path island(f.world(), kLand);
    ASSERT_TRUE(island.requestPosition(f.agent(68, 5), f.centre(33, 12), -1));
    EXPECT_EQ(island.searchSpace, here.searchSpace);
    EXPECT_EQ(island.state, nav::Path::Waiting);
    for (int tick = 0; tick < 5; ++tick)
        f.phase(4000, 100);
    EXPECT_EQ(here.searchSpace->floodRunner->state, FloodRunner::Exhausted);
    EXPECT_EQ(island.state, nav::Path::Waiting);
    EXPECT_EQ(island.pathResult, nullptr);
    EXPECT_TRUE(island.update(f.centre(68, 5), &f.at(68, 5), kUp));
    EXPECT_GT(ky::dot(island.outputDirection, ky::normalize(f.centre(33, 12) - f.centre(68, 5))), 0.99f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad {
        V3 goal;
        bool refused;  // logged, no space
    };
    const Bad bad[] = {{{nan, 0, 1002}, true}, {{0, kInf, 1002}, true}, {{1e30f, -1e30f, 1e30f}, false}};
    for (const Bad& b : bad) {
        vorl::test::LogCapture log;
        const int32_t before = f.reg().activeCount;
        nav::Path p(f.world(), kLand);
        p.requestPosition(f.agent(5, 5), b.goal, -1);
        if (b.refused) {
            EXPECT_EQ(p.searchSpace, nullptr) << b.goal.x;
            EXPECT_EQ(p.state, nav::Path::NoRoute) << b.goal.x;
            EXPECT_EQ(f.reg().activeCount, before) << b.goal.x;
            ASSERT_EQ(log.lines.size(), 1u) << b.goal.x;
            EXPECT_NE(log.lines[0].find("not a finite position"), std::string::npos);
        } else if (p.searchSpace) {
            EXPECT_TRUE(std::isfinite(ky::length(p.searchSpace->goalPosition))) << b.goal.x;
        }
    }
}

// Two worlds built alike, with their spaces and paths at other addresses,
// integrate to the same field bit for bit, stamps and re-integration
// included: nothing follows hash or pointer order.
TEST(SearchSpaceTest, TwoWorldsGiveTheSameField)
{
    auto run = [](Field& f, std::vector<std::unique_ptr<nav::Path>>& paths) {
        for (int i = 0; i < 4; ++i) {
            paths.push_back(std::make_unique<nav::Path>(f.world(), kLand));
            paths.back()->requestPosition(f.agent(3 + 8 * i, 2), f.centre(30, 35), -1);
        }
        for (int tick = 0; tick < 20; ++tick)
            f.phase(300, 20);
        const uint8_t types[] = {kLand};
        for (int y = 10; y < 30; ++y)
            nav::addCostStamp(f.world(), f.at(18, y), types, 0, 40);
        for (int tick = 0; tick < 200 && f.reg().activeCount > 0; ++tick)
            f.phase(300, 20);
    };
    Field a(2, 2), b(2, 2);
    std::vector<std::unique_ptr<nav::Path>> pa, pb;
    run(a, pa);
    run(b, pb);
    SearchSpace* sa = pa[0]->searchSpace;
    SearchSpace* sb = pb[0]->searchSpace;
    ASSERT_TRUE(sa && sb);
    int finite = 0;
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y) {
            nav::FlowCell* ca = sa->findCell(&a.at(x, y));
            nav::FlowCell* cb = sb->findCell(&b.at(x, y));
            ASSERT_EQ(ca == nullptr, cb == nullptr) << x << " " << y;
            if (!ca)
                continue;
            ASSERT_EQ(std::isinf(ca->cost), std::isinf(cb->cost)) << x << " " << y;
            if (std::isinf(ca->cost))
                continue;
            ++finite;
            EXPECT_EQ(ca->cost, cb->cost) << x << " " << y;
            EXPECT_EQ(sa->getFlow(a.at(x, y))->direction, sb->getFlow(b.at(x, y))->direction) << x << " " << y;
        }
    EXPECT_GT(finite, 400);
}

// The field a lone request integrates over four sectors whose voxels cost
// from 1 to 16 in diagonal bands, so the waves cross sector borders at
// every own cost: each cell's cost and link bits, hashed in field order,
// against the values integrated before the main pass was made faster. Any
// change to a single cost, a link or the order of the waves shows.
TEST(SearchSpaceTest, AFieldOfMixedCostsKeepsItsValues)
{
    Field f(2, 2);
    const uint8_t types[] = {kLand};
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y)
            if (const int band = (x + 2 * y) % 16)
                nav::addCostStamp(f.world(), f.at(x, y), types, 0, uint8_t(band));
    nav::cleanDirtyVoxels(f.world());
    nav::Path path(f.world(), kLand);
    ASSERT_TRUE(path.requestPosition(f.agent(3, 4), f.centre(34, 33), -1));
    for (int tick = 0; path.searchSpace && path.searchSpace->active(); ++tick) {
        f.phase(4000, 100);
        ASSERT_LT(tick, 1000);
    }
    SearchSpace* s = path.searchSpace;
    ASSERT_TRUE(s);
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&](uint32_t w) {
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
    };
    int finite = 0;
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y) {
            const nav::FlowCell* c = s->findCell(&f.at(x, y));
            if (!c)
                continue;
            uint32_t bits;
            std::memcpy(&bits, &c->cost, sizeof bits);
            add(uint32_t(x * 64 + y));
            add(bits);
            add(uint32_t(c->flags & 0xF0u) | c->links);
            finite += !std::isinf(c->cost);
        }
    EXPECT_EQ(finite, 1600);
    EXPECT_EQ(h, 0xe6a72167d4b9a67full);
}

// A restored search takes its cell vectors from the saved game, whose
// lengths need not be its sectors' (a writer may leave off the untouched
// cells at the end, a file may be edited), and points its waves into them.
// When the integration goes on and makes a cell past the end of such a
// vector, the cells the waves hold must not move: the field ends exactly as
// an uninterrupted integration's.
TEST(SearchSpaceTest, AnIntegrationGoesOnOverShortRestoredCells)
{
    auto request = [](Field& f, nav::Path& path) {
        ASSERT_TRUE(path.requestPosition(f.agent(34, 33), f.centre(3, 4), -1));
        for (int tick = 0; tick < 2; ++tick)
            f.phase(120, 100);
        ASSERT_TRUE(path.searchSpace);
        ASSERT_GT(path.searchSpace->integrator->waveSize(), 0u);
    };
    auto finish = [](Field& f, nav::Path& path) {
        for (int tick = 0; path.searchSpace && path.searchSpace->active(); ++tick) {
            f.phase(120, 100);
            ASSERT_LT(tick, 10000);
        }
        ASSERT_TRUE(path.searchSpace);
    };
    Field a(2, 2), b(2, 2);
    nav::Path pa(a.world(), kLand), pb(b.world(), kLand);
    request(a, pa);
    request(b, pb);

    // b's cells go out and come back cut after their last touched cell, and
    // its waves are pointed into them again, as a restore does.
    SearchSpace& s = *pb.searchSpace;
    const auto untouched = [](const nav::FlowCell& c) {
        return std::isinf(c.cost) && c.flags == 0 && c.links == 0 && c.generation == 0;
    };
    std::vector<std::pair<uint32_t, std::vector<nav::FlowCell>>> saved;
    size_t cut = 0;
    for (const auto& [id, cells] : s.flowCells) {
        size_t end = cells.size();
        while (end > 0 && untouched(cells[end - 1]))
            --end;
        cut += cells.size() - end;
        saved.emplace_back(id, std::vector<nav::FlowCell>(cells.begin(), cells.begin() + ptrdiff_t(end)));
    }
    ASSERT_GT(cut, 0u);
    for (auto& [id, cells] : saved)
        s.takeCells(id, std::move(cells));
    IntegratorImpl& in = *s.integrator;
    for (auto* wave : {&in.wave, &in.nextWave, &in.repairWave})
        for (IntegratorImpl::WaveEntry& e : *wave)
            e.cell = &s.getCell(*e.voxel);

    finish(a, pa);
    finish(b, pb);
    int finite = 0;
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y) {
            const nav::FlowCell* ca = pa.searchSpace->findCell(&a.at(x, y));
            const nav::FlowCell* cb = pb.searchSpace->findCell(&b.at(x, y));
            ASSERT_TRUE(ca && cb) << x << " " << y;
            EXPECT_EQ(std::memcmp(&ca->cost, &cb->cost, sizeof(float)), 0) << x << " " << y;
            EXPECT_EQ(ca->flags & 0xF0u, cb->flags & 0xF0u) << x << " " << y;
            EXPECT_EQ(ca->links, cb->links) << x << " " << y;
            finite += !std::isinf(ca->cost);
        }
    EXPECT_EQ(finite, 1600);
}

// An integration that has run out of waves leaves its wave lists to the
// next one, which takes them as its waves outgrow its own and integrates,
// slice by slice, the field the same request integrates in a world where
// nothing ran before it: the room a list comes with changes nothing.
TEST(SearchSpaceTest, WaveListsLeftByOneIntegrationServeTheNext)
{
    auto integrate = [](Field& f, nav::Path& path, int fromX, int fromY, int toX, int toY, size_t& fewest) {
        ASSERT_TRUE(path.requestPosition(f.agent(fromX, fromY), f.centre(toX, toY), -1));
        fewest = f.reg().waveLists.spares.size();
        for (int tick = 0; path.searchSpace && path.searchSpace->active(); ++tick) {
            f.phase(400, 100);
            fewest = std::min(fewest, f.reg().waveLists.spares.size());
            ASSERT_LT(tick, 10000);
        }
        ASSERT_TRUE(path.searchSpace);
    };
    Field a(4, 4), b(4, 4);
    nav::Path first(a.world(), kLand), pa(a.world(), kLand), pb(b.world(), kLand);
    size_t fewest = 0;
    integrate(a, first, 75, 75, 2, 2, fewest);
    const size_t left = a.reg().waveLists.spares.size();
    ASSERT_GT(left, 0u);
    integrate(a, pa, 3, 76, 77, 4, fewest);
    EXPECT_LT(fewest, left);
    integrate(b, pb, 3, 76, 77, 4, fewest);

    int finite = 0;
    for (int x = 0; x < 80; ++x)
        for (int y = 0; y < 80; ++y) {
            const nav::FlowCell* ca = pa.searchSpace->findCell(&a.at(x, y));
            const nav::FlowCell* cb = pb.searchSpace->findCell(&b.at(x, y));
            ASSERT_EQ(ca == nullptr, cb == nullptr) << x << " " << y;
            if (!ca)
                continue;
            EXPECT_EQ(std::memcmp(&ca->cost, &cb->cost, sizeof(float)), 0) << x << " " << y;
            EXPECT_EQ(ca->flags, cb->flags) << x << " " << y;
            EXPECT_EQ(ca->links, cb->links) << x << " " << y;
            EXPECT_EQ(ca->generation, cb->generation) << x << " " << y;
            finite += !std::isinf(ca->cost);
        }
    EXPECT_GT(finite, 3000);
}

// The integrator reads compact copies of the voxels that the path graph
// fills sector by sector as integrations reach them. Cost records folded in
// after that, and a wall that blocks voxels and so rebuilds its sectors'
// islands, must reach the copies: a request after the change integrates,
// cost for cost and link for link, the field of the same request in a world
// that had the change before it integrated anything. The first request
// either crosses the whole field or stays in its first sector, so that the
// change falls on copies already made, on copies made only as that sector's
// neighbours, or on sectors no integration reached before it.
TEST(SearchSpaceTest, ChangesAfterAnIntegrationReachTheNextOne)
{
    struct Case {
        const char* what;
        uint8_t kind, cost;
        int firstToX, firstToY;  // the first request's goal, from (3, 4)
        int column;              // the change's column of voxels, y 0 to 33
    };
    const Case cases[] = {
        {"cost band after a whole-field integration", 0, 30, 34, 33, 21},
        {"blocking wall after a whole-field integration", nav::VoxelMoveFlags::Blocked, 254, 34, 33, 21},
        {"cost band beside and beyond a one-sector integration", 0, 30, 4, 5, 21},
        {"blocking wall beside and beyond a one-sector integration", nav::VoxelMoveFlags::Blocked, 254, 4, 5, 21},
        {"cost band through a one-sector integration", 0, 30, 4, 5, 10},
        {"blocking wall through a one-sector integration", nav::VoxelMoveFlags::Blocked, 254, 4, 5, 10},
    };
    auto field = [](Field& f, int toX, int toY) {
        std::vector<uint32_t> out;
        nav::Path path(f.world(), kLand);
        EXPECT_TRUE(path.requestPosition(f.agent(3, 4), f.centre(toX, toY), -1));
        for (int tick = 0; path.searchSpace && path.searchSpace->active() && tick < 1000; ++tick)
            f.phase(4000, 100);
        if (!path.searchSpace)
            return out;
        for (int x = 0; x < 40; ++x)
            for (int y = 0; y < 40; ++y) {
                const nav::FlowCell* c = path.searchSpace->findCell(&f.at(x, y));
                uint32_t bits = 0xFFFFFFFFu;
                if (c)
                    std::memcpy(&bits, &c->cost, sizeof bits);
                out.push_back(bits);
                out.push_back(c ? uint32_t(c->flags & 0xF0u) | uint32_t(c->links) << 8 : 0xFFFFFFFFu);
            }
        return out;
    };
    for (const Case& c : cases) {
        auto change = [&](Field& f) {
            const uint8_t types[] = {kLand};
            for (int y = 0; y < 34; ++y)
                nav::addCostStamp(f.world(), f.at(c.column, y), types, c.kind, c.cost);
            nav::cleanDirtyVoxels(f.world());
        };
        Field after(2, 2), from(2, 2), plain(2, 2);
        const std::vector<uint32_t> first = field(after, c.firstToX, c.firstToY);
        ASSERT_FALSE(first.empty()) << c.what;
        change(after);
        change(from);
        const std::vector<uint32_t> a = field(after, 35, 30), b = field(from, 35, 30);
        ASSERT_FALSE(a.empty()) << c.what;
        EXPECT_TRUE(a == b) << c.what;
        EXPECT_FALSE(a == field(plain, 35, 30)) << c.what;  // the change shows in the field
    }
}

// A path standing on a cell the field has not reached asks for a descent;
// when it finds none, the path asks again only once something that descent
// reads has changed. Tick by tick, while the wave comes near over sector
// borders and while a blocking wall goes up and comes down, every waiting
// path's cell must hold what a fresh descent finds.
TEST(SearchSpaceTest, AWaitingPathsDescentFollowsEveryChangeItReads)
{
    struct Case {
        const char* what;
        int wallUp, wallDown;  // ticks; -1: never
    };
    const Case cases[] = {
        {"the wave comes near", -1, -1},
        {"a blocking wall goes up and comes down", 2, 9},
    };
    const uint8_t types[] = {kLand};
    for (const Case& c : cases) {
        Field f(2, 2);
        struct Probe {
            int x, y;
            std::unique_ptr<nav::Path> path;
        };
        std::vector<Probe> probes;
        for (int x = 1; x < 40; x += 3)
            for (int y : {2, 19, 20, 33})
                probes.push_back({x, y, std::make_unique<nav::Path>(f.world(), kLand)});
        for (Probe& p : probes)
            ASSERT_TRUE(p.path->requestPosition(f.agent(p.x, p.y), f.centre(38, 37), -1)) << c.what;
        int waited = 0, checked = 0;
        for (int tick = 0; tick < 60; ++tick) {
            if (tick == c.wallUp || tick == c.wallDown) {
                for (int y = 0; y < 36; ++y) {
                    if (tick == c.wallUp)
                        nav::addCostStamp(f.world(), f.at(24, y), types, nav::VoxelMoveFlags::Blocked, 254);
                    else
                        nav::removeCostStamp(f.world(), f.at(24, y).pos, -1);
                }
                nav::cleanDirtyVoxels(f.world());
            }
            f.phase(40, 100);
            for (Probe& p : probes) {
                Voxel& v = f.at(p.x, p.y);
                p.path->update(f.centre(p.x, p.y), &v, kUp);
                if (!p.path->searchSpace)
                    continue;
                const nav::FlowCell* got = p.path->getFlow(v);
                ASSERT_TRUE(got) << c.what;
                nav::FlowCell fresh = *got;
                if (!fresh.directionValid())
                    p.path->searchSpace->computeFlowDirection(v, fresh);
                ++checked;
                waited += std::isinf(got->cost);
                EXPECT_EQ(got->flags, fresh.flags) << c.what << " tick " << tick << " at " << p.x << " " << p.y;
                EXPECT_EQ(std::memcmp(&got->direction, &fresh.direction, sizeof got->direction), 0)
                    << c.what << " tick " << tick << " at " << p.x << " " << p.y;
            }
        }
        EXPECT_GT(waited, 0) << c.what;            // some paths did wait for the wave
        EXPECT_GT(checked, waited) << c.what;      // and the wave did reach some
    }
}

}  // namespace
