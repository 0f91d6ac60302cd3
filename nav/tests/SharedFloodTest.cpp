// One flood for many movers: paths toward one goal share one search space,
// and what a path reads from the shared space is what a space of its own
// would have given it, whenever it joins; groups and plain movers heading
// to one goal use that same space; and an order runs to the same bytes at
// 1, 2 and 8 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "AgentSphere.h"
#include "PatchWorld.h"
#include "nav/Formation.h"
#include "nav/NavWorld.h"
#include "nav/path/Path.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/path/Voxel.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using nav::Path;
using nav::SearchSpace;
using nav::Voxel;
using V3 = ky::Vec3<float>;

constexpr uint8_t kLand = 0;

// A field of 5 x 3 sectors of ground with a dearer band across its middle
// and a wall with one gap, so that the costs the field ends with depend on
// every wave the integrator ran.
struct Field {
    static constexpr int kShift = -20;
    Field()
    {
        patch.ground(kShift, 0, kShift + 100, 60);
        patch.build();
        for (int x = 0; x < 100; ++x)
            for (int y = 24; y < 30; ++y)
                at(x, y).moveEntries[kLand].cost = uint8_t(1 + (x * 7 + y) % 5);
        for (int y = 0; y < 50; ++y)
            at(50, y).moveEntries[kLand].cost = 200;
    }
    Voxel& at(int x, int y) { return patch.at(x + kShift, y); }
    V3 centre(int x, int y) { return nav::voxelCentre(at(x, y).pos); }
    nav::SearchRequester from(int x, int y) { return {&at(x, y), centre(x, y), kLand, 2.5f}; }
    void tick(int32_t voxels)
    {
        int32_t borders = 400;
        patch.world().tick(0.1f, voxels, borders);
    }

    // Every cell of the space over the field: cost bits and flow direction
    // bits, in field order (a voxel without a cell records zeros).
    std::vector<uint32_t> field(SearchSpace& s)
    {
        std::vector<uint32_t> out;
        for (int x = 0; x < 100; ++x)
            for (int y = 0; y < 60; ++y) {
                nav::FlowCell* c = s.findCell(&at(x, y));
                nav::FlowCell* f = c ? s.getFlow(at(x, y)) : nullptr;
                out.push_back(c ? std::bit_cast<uint32_t>(c->cost) : 0);
                for (float d : {f ? f->direction.x : 0.0f, f ? f->direction.y : 0.0f, f ? f->direction.z : 0.0f})
                    out.push_back(std::bit_cast<uint32_t>(d));
            }
        return out;
    }

    nav_test::PatchWorld patch;
};

TEST(SharedFloodTest, APathJoiningASpaceReadsWhatASpaceOfItsOwnWouldGiveIt)
{
    const V3 goal = Field().centre(4, 8);
    // Where the joining path stands and when it joins the first path's
    // space: ticks of the given voxel budget first (0 ticks: before any).
    struct Case {
        const char* what;
        int x, y;
        int ticksBefore;
        int32_t budget;
    };
    const Case cases[] = {
        {"same sector, before any tick", 88, 45, 0, 0},
        {"same sector, mid-integration", 85, 50, 2, 600},
        {"same sector, after the integration", 82, 42, 30, 80000},
        {"another sector, before any tick", 30, 52, 0, 0},
        {"another sector, mid-integration", 65, 10, 3, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Alone: the joining path's own space, integrated to the end.
        Field alone;
        Path own(alone.patch.world(), kLand);
        ASSERT_TRUE(own.requestPosition(alone.from(c.x, c.y), goal, -1));
        ky::Ref<SearchSpace> ownSpace(own.searchSpace);
        ownSpace->runToCompletion();

        // Shared: a first path from (90, 55) asks, the world ticks, then the
        // joining path asks and gets the same space.
        Field shared;
        Path first(shared.patch.world(), kLand), joining(shared.patch.world(), kLand);
        ASSERT_TRUE(first.requestPosition(shared.from(90, 55), goal, -1));
        for (int i = 0; i < c.ticksBefore; ++i)
            shared.tick(c.budget);
        ASSERT_TRUE(joining.requestPosition(shared.from(c.x, c.y), goal, -1));
        ASSERT_EQ(joining.searchSpace, first.searchSpace) << "one space for one goal";
        EXPECT_EQ(shared.patch.world().state->searchSpaces.positionSpaces[kLand].size(), 1u);
        ky::Ref<SearchSpace> sharedSpace(joining.searchSpace);
        sharedSpace->runToCompletion();

        // With one route (both paths in one sector) the shared field is the
        // joining path's own, cell for cell, cost and direction bits alike.
        // From another sector the shared space integrates the first path's
        // sectors too, so a cell's cost may come lower through them; what
        // holds there is that the shared field covers every cell its own
        // would, and the path follows it from where it stands.
        const std::vector<uint32_t> a = alone.field(*ownSpace), b = shared.field(*sharedSpace);
        ASSERT_EQ(a.size(), b.size());
        const uint32_t inf = std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity());
        size_t cells = 0, same = 0, covered = 0;
        for (size_t i = 0; i < a.size(); i += 4) {
            if (a[i] == 0 || a[i] == inf)
                continue;  // not reached in the space of its own
            ++cells;
            covered += b[i] != 0 && b[i] != inf;
            same += std::equal(a.begin() + long(i), a.begin() + long(i) + 4, b.begin() + long(i));
        }
        EXPECT_GT(cells, 400u);
        EXPECT_EQ(covered, cells);
        EXPECT_TRUE(joining.update(shared.centre(c.x, c.y), &shared.at(c.x, c.y), {0, 0, 1}));
        EXPECT_TRUE(own.update(alone.centre(c.x, c.y), &alone.at(c.x, c.y), {0, 0, 1}));
        if (c.x > 80) {
            EXPECT_EQ(same, cells) << "one route: every cell alike";
            EXPECT_EQ(joining.outputDirection, own.outputDirection);
        } else {
            EXPECT_GT(ky::dot(joining.outputDirection, own.outputDirection), 0.5f);
        }
        own.reset();
        first.reset();
        joining.reset();
    }
}

// A ground order of 24 movers to one goal: a plain block of 8, a
// formation group of 8 and a second group of 8, all toward the same point.
// Every path, the members' own and the sub-groups' anchors', uses one
// search space; and the whole run, every body's position tick after tick,
// is the same at 1, 2 and 8 threads.
TEST(SharedFloodTest, AnOrderOfGroupsAndMoversToOneGoalSharesOneSpaceAtEveryThreadCount)
{
    struct Outcome {
        std::vector<V3> trace;
        size_t spaces = 0;
        int finished = 0;
    };
    auto run = [](vorl::AsyncParallelForDriver* driver) {
        Outcome out;
        std::vector<nav_agents::Listener> listeners(24);
        nav_agents::AgentSphere s({.radius = 150, .cells = 24}, driver);
        const V3 goal = s.ground({0.2f, 1, 0.3f});
        std::vector<nav::Agent*> agents;
        for (int i = 0; i < 24; ++i) {
            const float u = float(i % 6) * 0.03f, w = float(i / 6) * 0.03f;
            DynamicObj* d = s.addBody(s.ground({1, u - 0.08f, 0.1f + w}), {0, 1, 0});
            agents.push_back(s.world->createAgent(d, &s.mover, true));
        }
        s.step();
        std::vector<ky::Ref<nav::Group>> groups;
        for (int g = 0; g < 2; ++g) {
            groups.emplace_back(new nav::Group(*s.world, goal));
            groups.back()->linkIntoWorld();
        }
        for (int i = 0; i < 24; ++i) {
            if (i >= 8)
                groups[size_t(i < 16 ? 0 : 1)]->addAgent(*agents[size_t(i)]);
            EXPECT_TRUE(agents[size_t(i)]->moveTo(goal, &listeners[size_t(i)], -1, nav_agents::kPi,
                                                  nav::GoalBehavior::Point, true, false, false, -1));
        }
        for (int t = 0; t < 900; ++t) {
            s.step();
            for (nav::Agent* a : agents)
                out.trace.push_back(a->body().pos);
            if (t == 5) {
                std::vector<const SearchSpace*> used;
                auto note = [&](const Path* p) {
                    if (p && p->searchSpace && std::find(used.begin(), used.end(), p->searchSpace) == used.end())
                        used.push_back(p->searchSpace);
                };
                for (nav::Agent* a : agents) {
                    note(a->mPath.get());
                    if (a->mSubGroup)
                        note(a->mSubGroup->path.get());
                }
                out.spaces = used.size();
            }
            if (std::all_of(listeners.begin(), listeners.end(), [](const auto& l) { return l.finished(); }))
                break;
        }
        for (const auto& l : listeners)
            out.finished += l.finished();
        return out;
    };
    const Outcome serial = run(nullptr);
    EXPECT_EQ(serial.spaces, 1u) << "the block and both groups follow one flood";
    EXPECT_EQ(serial.finished, 24) << "every mover's move ends";

    struct Threads {
        const char* what;
        int workers;  // beside the calling thread
    };
    for (const Threads& t : {Threads{"2 threads", 1}, Threads{"8 threads", 7}}) {
        SCOPED_TRACE(t.what);
        vorl::AsyncParallelForDriver driver(t.workers);
        const Outcome threaded = run(&driver);
        EXPECT_EQ(threaded.spaces, serial.spaces);
        EXPECT_EQ(threaded.finished, serial.finished);
        ASSERT_EQ(threaded.trace.size(), serial.trace.size());
        EXPECT_TRUE(threaded.trace == serial.trace) << "the same positions, tick after tick";
    }
}

}  // namespace
