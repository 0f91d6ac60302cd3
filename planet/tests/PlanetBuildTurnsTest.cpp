// When the builds of one system may start: each schedule stepped through the
// events of a three-planet system (which builds may start after each), a
// build that ends unbuilt, ties and grids without surfels, and a waiting
// build released by a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "planet/PlanetBP.h"
#include "planet/PlanetBuildTurns.h"

namespace {

using Schedule = PlanetBuildTurns::Schedule;

// Which builds may start now, as a string of their indices ("12": 1 and 2).
std::string startable(PlanetBuildTurns& turns, size_t count)
{
    std::stop_source asked;
    asked.request_stop();  // answers at once
    std::string out;
    for (size_t i = 0; i < count; ++i)
        if (turns.waitTurn(i, asked.get_token()))
            out += char('0' + i);
    return out;
}

struct Step {
    char event;  // 'b' built, 'f' finished
    size_t build;
    const char* startable;  // after the event
};

TEST(PlanetBuildTurns, EachScheduleLetsTheBuildsStartInItsTurns)
{
    // Radii 400, 900 and 600 on plates of 4: the largest is listed second.
    const std::vector<double> weights = {200.0 * 200, 450.0 * 450, 300.0 * 300};
    struct Case {
        const char* name;
        Schedule schedule;
        const char* first;  // startable before any event
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"at once", Schedule::AtOnce, "012", {{'b', 0, "012"}, {'f', 1, "012"}}},
        {"when built",
         Schedule::WhenBuilt,
         "1",
         {{'b', 0, "1"}, {'b', 1, "12"}, {'f', 1, "12"}, {'b', 2, "012"}, {'f', 2, "012"}}},
        {"in turn",
         Schedule::InTurn,
         "1",
         {{'b', 1, "1"}, {'f', 0, "1"}, {'f', 1, "12"}, {'b', 2, "12"}, {'f', 2, "012"}, {'f', 0, "012"}}},
        {"smallest beside a navigation",
         Schedule::SmallestBesideNavigation,
         "1",
         // Built: the smallest of the two waiting starts beside; its own
         // end passes nothing on, the largest's end lets the next in.
         {{'b', 1, "01"}, {'b', 0, "01"}, {'f', 0, "01"}, {'f', 1, "012"}, {'b', 2, "012"}}},
        {"smallest beside, one waiting",
         Schedule::SmallestBesideNavigation,
         "1",
         {{'b', 1, "01"}, {'f', 1, "012"}}},
        {"in turn, the largest refused or failed unbuilt", Schedule::InTurn, "1", {{'f', 1, "12"}, {'f', 2, "012"}}},
        {"when built, a build ending unbuilt", Schedule::WhenBuilt, "1", {{'f', 1, "12"}, {'f', 2, "012"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanetBuildTurns turns(weights, c.schedule);
        EXPECT_EQ(turns.order(), (std::vector<size_t>{1, 2, 0}));
        EXPECT_EQ(startable(turns, 3), c.first);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(std::string(1, s.event) + std::to_string(s.build));
            if (s.event == 'b')
                turns.built(s.build);
            else
                turns.finished(s.build);
            EXPECT_EQ(startable(turns, 3), s.startable);
        }
    }
}

TEST(PlanetBuildTurns, TiesKeepTheirOrderAndGridsWithoutSurfelsComeLast)
{
    PlanetBP gas;  // no plate size: no grid
    PlanetBP broken;
    broken.radius = std::numeric_limits<float>::quiet_NaN();
    broken.plate_size = 4;
    PlanetBP small;
    small.radius = 100;
    small.plate_size = 4;
    EXPECT_EQ(PlanetBuildTurns::weightOf(gas), 0.0);
    EXPECT_EQ(PlanetBuildTurns::weightOf(broken), 0.0);
    EXPECT_EQ(PlanetBuildTurns::weightOf(small), 50.0 * 50.0);
    PlanetBuildTurns turns({PlanetBuildTurns::weightOf(gas), PlanetBuildTurns::weightOf(small),
                            PlanetBuildTurns::weightOf(broken), PlanetBuildTurns::weightOf(small)},
                           Schedule::InTurn);
    EXPECT_EQ(turns.order(), (std::vector<size_t>{1, 3, 0, 2}));
    PlanetBuildTurns none({}, Schedule::InTurn);
    EXPECT_TRUE(none.order().empty());
}

TEST(PlanetBuildTurns, AStopReleasesWaitingBuildsAndStartsNoMore)
{
    PlanetBuildTurns turns({3, 2, 1}, Schedule::InTurn);
    std::atomic<int> refused{0};
    std::vector<std::thread> waiting;
    for (size_t i : {1, 2})
        waiting.emplace_back([&, i] {
            if (!turns.waitTurn(i))
                ++refused;
        });
    turns.stop();
    for (std::thread& t : waiting)
        t.join();
    EXPECT_EQ(refused.load(), 2);
    // The stopped turns pass nothing on; even the first may no longer start.
    turns.finished(0);
    EXPECT_EQ(startable(turns, 3), "");

    // A waiting build's own stop token wakes it without starting it.
    PlanetBuildTurns other({3, 2}, Schedule::InTurn);
    std::stop_source stop;
    bool started = true;
    std::thread second([&] { started = other.waitTurn(1, stop.get_token()); });
    stop.request_stop();
    second.join();
    EXPECT_FALSE(started);
    other.finished(0);
    EXPECT_EQ(startable(other, 2), "01");
}

}  // namespace
