// A lone path's first direction: the integration stops its pass at the wave
// that settles the path's cell, so the path moves before the whole field is
// done, and the direction it is given then is the one the finished field
// gives; the finished field is the one a pass that never stops early leaves,
// bit for bit. A table of starts and goals over the code-made sphere (same
// sector, next sector, far round the planet, a shore in the way), and on a
// patch with a wall and an island apart, which no route reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "AgentSphere.h"
#include "PatchWorld.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/CostIntegrator.h"
#include "nav/path/FlowCell.h"
#include "nav/path/Path.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/Voxel.h"

namespace {

using V3 = ky::Vec3<float>;
constexpr uint8_t kLand = 0;

// What one request gave: the direction when the path first had one, whether
// the integration was still working then, and the finished field.
struct Outcome {
    bool directed = false;  // the start's cell gave a direction within the ticks
    V3 first{};
    bool workingThen = false;
    int ticks = 0;
    bool goalMoved = false;  // the space's goal is not where it was asked (no route reaches it)
    // Every cell of the finished space by sector id then index: cost, flag
    // and link bits (the wave and direction flags left out).
    std::vector<uint32_t> field;
    // The start cell's direction worked out again on the finished field;
    // zero when it has none.
    V3 finished{};
};

// One request from `start` toward `goal` in `world`: `tick` until the
// start's cell gives a direction (at most 60 ticks), then the space is run
// to its end.
Outcome request(nav::NavWorld& world, nav::Voxel* start, const V3& from, const V3& goal, bool stopsEarly,
                const std::function<void()>& tick)
{
    Outcome out;
    nav::Path path(world, kLand);
    EXPECT_TRUE(path.requestPosition({start, from, kLand, 2.5f}, goal, -1));
    if (!path.searchSpace)
        return out;
    ky::Ref<nav::SearchSpace> space(path.searchSpace);
    space->integrator->stopsWhenSettled = stopsEarly;
    out.goalMoved = ky::length(space->goalPosition - goal) > 8;
    const V3 up = ky::normalize(from);
    auto ready = [&] {
        return path.update(from, start, up) && path.cachedCell && path.cachedCell->directionValid();
    };
    for (; out.ticks < 60 && !ready(); ++out.ticks)
        tick();
    out.directed = path.cachedCell && path.cachedCell->directionValid();
    out.first = path.outputDirection;
    out.workingThen = space->integrator->state == nav::IntegratorImpl::Working;
    space->runToCompletion();
    std::vector<uint32_t> ids;
    for (const auto& [id, cells] : space->flowCells)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (uint32_t id : ids) {
        const std::vector<nav::FlowCell>& cells = space->flowCells.at(id);
        for (size_t i = 0; i < cells.size(); ++i) {
            out.field.push_back(id);
            out.field.push_back(uint32_t(i));
            out.field.push_back(std::bit_cast<uint32_t>(cells[i].cost));
            const uint32_t kept = cells[i].flags & ~uint32_t(nav::FlowCell::kInWave | nav::FlowCell::kDirectionValid |
                                                              nav::FlowCell::kNoDirection);
            out.field.push_back(kept | uint32_t(cells[i].links) << 8);
        }
    }
    if (nav::FlowCell* c = space->findCell(start)) {
        if (!std::isinf(c->cost)) {
            nav::FlowCell fresh = *c;
            fresh.flags &= uint8_t(~nav::FlowCell::kDirectionValid);
            space->computeFlowDirection(*start, fresh);
            if (fresh.directionValid())
                out.finished = ky::normalize(fresh.direction - up * ky::dot(fresh.direction, up));
        }
    }
    path.reset();
    return out;
}

// The same request with and without the early stop, each in a world of its
// own built alike. A goal no route reaches moves onto the start's island
// (the nearest voxel toward the start), and the path heads there.
void compare(const Outcome& early, const Outcome& plain, bool reachable)
{
    EXPECT_EQ(early.field, plain.field) << "the finished field is the one without the early stop";
    EXPECT_GT(early.field.size(), 400u);
    EXPECT_EQ(early.goalMoved, !reachable);
    EXPECT_EQ(plain.goalMoved, !reachable);
    ASSERT_TRUE(early.directed);
    ASSERT_TRUE(plain.directed);
    EXPECT_EQ(early.first, early.finished) << "the first direction is the finished field's";
    EXPECT_EQ(plain.first, plain.finished);
    EXPECT_EQ(early.first, plain.first);
}

TEST(FirstDirectionTest, TheFirstDirectionIsTheFinishedFieldsOnASphere)
{
    struct Case {
        const char* what;
        nav_sphere::SphereOptions planet;
        V3 from, to;
    };
    const nav_sphere::SphereOptions plain{.radius = 150, .cells = 24};
    const nav_sphere::SphereOptions shore{.radius = 150, .tilt = 14, .cells = 24, .waterRadius = 149};
    const Case cases[] = {
        {"same sector", plain, {1, 0.02f, 0.01f}, {1, 0.1f, 0.05f}},
        {"the next sector", plain, {1, 0, 0.2f}, {1, 0.45f, 0.2f}},
        {"a quarter round", plain, {1, -0.3f, 0.2f}, {0.1f, 1, 0.3f}},
        {"far round the planet", plain, {1, -0.5f, 0.3f}, {-0.6f, 1, 0.35f}},
        {"along a shore", shore, {1, -0.6f, 0.1f}, {0.6f, 0.9f, -0.2f}},
        {"over the high side", shore, {0.5f, -0.9f, 0.4f}, {0.7f, 0.8f, 0.5f}},
    };
    int stoppedEarly = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome runs[2];
        for (int stops = 0; stops < 2; ++stops) {
            nav_agents::AgentSphere s(c.planet);
            const V3 from = s.ground(c.from), to = s.ground(c.to);
            nav::Voxel* start = nav::findPathableVoxelAround(*s.world, from, kLand);
            ASSERT_NE(start, nullptr);
            runs[stops] = request(*s.world, start, from, to, stops == 1, [&] {
                int32_t voxels = 80000, borders = 400;
                s.world->tick(0.1f, voxels, borders);
            });
        }
        compare(runs[1], runs[0], true);
        EXPECT_FALSE(runs[0].workingThen) << "without the early stop the first tick finishes the field";
        stoppedEarly += runs[1].workingThen;
    }
    // The early stop is what the table tests: most requests have their
    // direction before their field is done.
    EXPECT_GE(stoppedEarly, 4);
}

// Goals no route reaches (on an island apart, or off it from inside), beside
// goals in other sectors of a patch with a dear wall that leaves one gap:
// the same field either way, and the first direction the finished field's.
TEST(FirstDirectionTest, UnreachableGoalsAndGoalsRoundAWallOnAPatch)
{
    struct Case {
        const char* what;
        int fromX, fromY, toX, toY;
        bool reachable;
    };
    const Case cases[] = {
        {"an island apart", 5, 5, 95, 10, false},
        {"the island from inside", 92, 12, 10, 30, false},
        {"round the wall's end", 10, 10, 60, 12, true},
        {"through the gap, far", 70, 55, 8, 50, true},
        {"next sector over", 22, 30, 45, 30, true},
    };
    auto build = [](nav_test::PatchWorld& p) {
        p.ground(0, 0, 80, 60);
        p.ground(88, 0, 100, 20);  // the island
        p.build();
        // A wall of dear voxels at x = 50 with a gap at y 56..59.
        for (int y = 0; y < 56; ++y)
            p.at(50, y).moveEntries[kLand].cost = 200;
    };
    int stoppedEarly = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome runs[2];
        for (int stops = 0; stops < 2; ++stops) {
            nav_test::PatchWorld p;
            build(p);
            nav::Voxel* start = &p.at(c.fromX, c.fromY);
            runs[stops] = request(p.world(), start, nav_test::PatchWorld::onGround(c.fromX, c.fromY),
                                  nav_test::PatchWorld::onGround(c.toX, c.toY), stops == 1, [&] {
                                      int32_t voxels = 80000, borders = 400;
                                      p.world().tick(0.1f, voxels, borders);
                                  });
        }
        compare(runs[1], runs[0], c.reachable);
        stoppedEarly += runs[1].workingThen;
    }
    EXPECT_GE(stoppedEarly, 3);
}

}  // namespace
