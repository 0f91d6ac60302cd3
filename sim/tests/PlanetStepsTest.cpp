// The multithreaded tick's planet steps: which planets step alone on the
// thread that runs them and which spread their steps over the driver, and
// that either way planets large enough for the physics and agent
// passes to split over threads play the game of the serial steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "physics/world/PhysicsWorld.h"
#include "sim/planets/PlanetTicks.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"
#include "sim/tests/DeterminismCheck.h"

namespace {

using determinism::Path;
using determinism::TickPath;

TEST(PlanetSteps, APlanetOfNoMoreThanAThreadsShareOfTheBodiesStepsAlone)
{
    const struct {
        size_t bodies, allBodies, threads;
        bool alone;
    } kCases[] = {
        {3000, 9000, 2, true},   // three equal planets, two threads: the lanes
        {3000, 9000, 3, true},
        {3000, 9000, 4, false},  // a thread more than planets: the spare one helps
        {9000, 9000, 2, false},  // the only planet takes every thread
        {6000, 9000, 2, false},  // far busier than the rest
        {4500, 9000, 2, true},   // exactly half
        {0, 9000, 2, true},      // no bodies: nothing to spread
        {0, 0, 2, true},
        {3000, 9000, 1, false},  // no driver: nothing to step alone from
    };
    for (const auto& c : kCases)
        EXPECT_EQ(PlanetTasks::stepsAlone(c.bodies, c.allBodies, c.threads), c.alone)
            << c.bodies << " of " << c.allBodies << " bodies, " << c.threads << " threads";
}

// Two planets of more bodies than the physics step and the agents' turns
// take before they split over the driver: at two threads each planet holds
// a thread's share and steps alone on its lane, at three each spreads its
// steps over the threads, and without a driver every step is serial; all
// three play one game. (TSan: the lanes' steps run side by side here, each
// world's passes on its own thread at two threads and over the others' at
// three.)
TEST(PlanetSteps, PlanetsSteppingAloneOrSpreadPlayTheGameOfTheSerialSteps)
{
    busyworld::BusyWorldOptions world;
    world.units = 2 * 2100;  // the physics world splits from 2,048 bodies
    world.planets = 2;
    world.radius = 240;  // room for 2,100 units, one to a ground point, and a quicker build
    world.warmUpTicks = 1;
    const int ticks = 3;
    size_t smallest = 0;
    const determinism::Run reference =
        determinism::play(world, Path{TickPath::ParallelNoDriver, 1, true}, ticks, -1, [&](SimHarness& h, bool) {
            smallest = SIZE_MAX;
            for (const auto& planet : h.world().planets)
                smallest = std::min(smallest, planet->physics() ? planet->physics()->bodyCount() : 0);
        });
    ASSERT_GE(smallest, size_t(2048)) << "each planet's physics world splits over the driver when it may";
    for (int threads : {2, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const determinism::Run run = determinism::play(world, Path{TickPath::Parallel, threads, true}, ticks);
        EXPECT_EQ(run.hash, reference.hash)
            << "first history that differs: " << determinism::firstDifference(reference.histories, run.histories);
    }
}

}  // namespace
