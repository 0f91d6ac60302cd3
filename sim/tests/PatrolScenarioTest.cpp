// A patrol loop on a walking unit of the area-order world: three queued
// patrol points, walked in turn and again, the queue rotating behind the
// unit, with the same histories at one and at eight threads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AreaOrderTestSupport.h"
#include "sim/orders/PatrolTask.h"

namespace {

using namespace areatest;

constexpr float kPlanetRadius = 100;
// A point counts as passed within this distance over the surface: with its
// next point queued, a unit runs through its goal and turns early, within
// the goal radius and the navigation's run-through cushion of 10.
constexpr float kPassed = 16;

struct Loop {
    explicit Loop(int threads) : w(threads, 3)
    {
        walker = w.spawn(w.red, kOtherMover, ground(0, -6));
        w.h.tick(2);
        const ky::Vec3<float> at[] = {ground(-30, 0), ground(30, 0), ground(0, 35)};
        for (size_t i = 0; i < std::size(at); ++i) {
            points.push_back(ordertest::OrderWorld::spotOn(w.planetId(), at[i].x, at[i].y));
            orders.push_back(w.world().issuePatrol({walker}, points.back(), i > 0, false));
        }
    }
    // The point the walker is passing now, -1 for none.
    int passing() const
    {
        const ky::Vec3<float> p = walker->getCurrentPosition();
        for (size_t i = 0; i < points.size(); ++i) {
            const float c = ky::dot(ky::normalize(p), ky::normalize(points[i].position));
            if (std::acos(std::fmin(1.0f, c)) * kPlanetRadius < kPassed)
                return int(i);
        }
        return -1;
    }
    AreaWorld w;
    SimUnit* walker = nullptr;
    std::vector<TargetMessage> points;
    std::vector<ky::Ref<SimOrder>> orders;
};

TEST(PatrolScenario, AUnitWalksItsPatrolPointsInTurnAndAgain)
{
    Loop l(1);
    ASSERT_EQ(l.orders.size(), 3u);
    for (const ky::Ref<SimOrder>& o : l.orders)
        ASSERT_TRUE(o);
    EXPECT_EQ(ordertest::queueIds(l.walker),
              (std::vector<uint32_t>{l.orders[0]->id(), l.orders[1]->id(), l.orders[2]->id()}));

    std::vector<int> passed;
    bool rotated = false;
    for (int i = 0; i < 600 && passed.size() < 7; ++i) {
        l.w.h.tick(1);
        const int p = l.passing();
        if (p >= 0 && (passed.empty() || passed.back() != p))
            passed.push_back(p);
        // Once the first point is behind it, that point waits at the back.
        const std::vector<uint32_t> queue = ordertest::queueIds(l.walker);
        if (!rotated && !queue.empty() && queue.front() != l.orders[0]->id()) {
            EXPECT_EQ(queue, (std::vector<uint32_t>{l.orders[1]->id(), l.orders[2]->id(), l.orders[0]->id()}));
            rotated = true;
        }
        EXPECT_NE(dynamic_cast<PatrolTask*>(ordertest::topTask(l.walker)), nullptr) << "always on patrol, tick " << i;
    }
    EXPECT_TRUE(rotated);
    EXPECT_EQ(passed, (std::vector<int>{0, 1, 2, 0, 1, 2, 0})) << "round the loop twice and on";
    EXPECT_EQ(l.walker->status & SimUnit::kIdle, 0) << "a loop never runs out of orders";
}

TEST(PatrolScenario, APatrolLoopRecordsTheSameAtOneAndEightThreads)
{
    auto run = [](int threads) {
        Loop l(threads);
        l.w.h.tick(200);
        return l.w.h.dump();
    };
    const std::string one = run(1);
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, run(8));
}

}  // namespace
