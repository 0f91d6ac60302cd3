// Dynamic brushes on a client planet over a real built planet: brush
// entities hand their brushes to the planet once, also when the planet
// comes after them; the planet shows the terrain as of the view time,
// prepares the next brush time in the direction of play on the builder's
// thread and swaps when the view reaches it, forward and backward.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "DynamicTerrainSupport.h"
#include "ViewpointSupport.h"
#include "client/entities/ClientDynamicBrush.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBuilder.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using viewpointtest::at;
using V3 = ky::Vec3<float>;

class ClientDynamicBrushTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { decorated = new terraintest::DecoratedPlanet; }
    static void TearDownTestSuite()
    {
        delete decorated;
        decorated = nullptr;
    }
    ClientDynamicBrushTest()
    {
        world.planetBuilders = {decorated->builder()};
        world.mainQueue = &main;
        world.backgroundQueue = &background;
        world.specLib = &decorated->specs();
    }
    ~ClientDynamicBrushTest() override { main.run(); }

    // A planet with id 1 for planet index 0, finished.
    std::unique_ptr<client::ClientPlanet> makePlanet()
    {
        planetState.id = 1;
        auto planet = std::make_unique<client::ClientPlanet>(world, planetState, at(0));
        main.run();
        planet->finishEvent().wait();
        main.run();
        EXPECT_FALSE(planet->busy);
        return planet;
    }
    client::DynamicBrushState brushState(int32_t id, int32_t time, const V3& up)
    {
        client::DynamicBrushState s;
        s.id = id;
        s.planet = 1;
        s.activation_time = time;
        s.specid = terraintest::DecoratedPlanet::craterPath();
        s.projection = trelproto::BrushProjection(terraintest::DecoratedPlanet::craterProjection());
        s.operation = trelproto::BrushOp(terraintest::DecoratedPlanet::craterOperation());
        s.transform = decorated->standing(up);
        return s;
    }
    // One frame's brush step, then whatever it started, to its end.
    void frame(client::ClientPlanet& planet, int32_t t, bool forward)
    {
        planet.updateDynamicBrushes(t, forward);
        decorated->builder()->doneEvent().wait();
        main.run();
    }

    static terraintest::DecoratedPlanet* decorated;
    ClientLogCapture log;
    ky::ThreadSafeTaskQueue main;
    vorl::ThreadPool background{2, "BGTaskQueue"};
    client::ClientWorld world{nullptr, nullptr};
    client::PlanetState planetState;
};
terraintest::DecoratedPlanet* ClientDynamicBrushTest::decorated = nullptr;

// Two craters at 100 and 200 (one entity repeated): played forward the
// planet prepares each time one ahead and swaps as the view reaches it; the
// ground under each crater is cut only once its time is prepared. Played
// back from 250 it prepares the time behind, down to the terrain without
// brushes.
TEST_F(ClientDynamicBrushTest, ThePlanetPreparesAheadAndSwapsAtEachBrushTime)
{
    ASSERT_NE(decorated->builder(), nullptr);
    auto planet = makePlanet();
    const V3 east{1, 0, 0}, west{-1, 0, 0};
    const float flat = decorated->ground(east), flatWest = decorated->ground(west);
    frame(*planet, 0, true);
    EXPECT_EQ(log.count("preparing through"), 0u) << "no brushes: nothing to prepare";

    client::DynamicBrushState first = brushState(20, 100, east), again = first, second = brushState(21, 200, west);
    client::ClientDynamicBrush a(world, first), b(world, again), c(world, second);
    EXPECT_TRUE(a.handedOver());
    EXPECT_EQ(planet->appliedBrushIds.size(), 2u) << "the id 20 twice is one brush";
    EXPECT_EQ(planet->brushTimes, (std::set<int32_t>{100, 200}));

    struct Step {
        int32_t time;
        bool forward;
        int32_t shown, prepared;
        bool eastCut, westCut;  // the builder's terrain after the step
    };
    const Step steps[] = {
        {50, true, -1, 100, true, false},   // prepares 100 ahead
        {99, true, -1, 100, true, false},   // nothing new
        {100, true, 100, 200, true, true},  // swaps, prepares 200
        {200, true, 200, 200, true, true},  // swaps, nothing further ahead
        {250, false, 200, 100, true, false},  // backward: prepares 100 behind
        {150, false, 100, -1, false, false},  // swaps to 100, prepares no brush
        {50, false, -1, -1, false, false},    // swaps to no brush
    };
    for (const Step& s : steps) {
        frame(*planet, s.time, s.forward);
        SCOPED_TRACE(testing::Message() << "view time " << s.time << (s.forward ? " forward" : " backward"));
        EXPECT_EQ(planet->shownBrushTime, s.shown);
        EXPECT_EQ(planet->preparedBrushTime, s.prepared);
        EXPECT_EQ(decorated->ground(east) < flat - 5, s.eastCut) << decorated->ground(east) << " vs " << flat;
        EXPECT_EQ(decorated->ground(west) < flatWest - 5, s.westCut);
        EXPECT_FALSE(planet->busy);
    }
    EXPECT_EQ(log.count("preparing through 100 on new thread"), 2u);
    EXPECT_EQ(log.count("preparing through 200 on new thread"), 1u);
    EXPECT_EQ(log.count("preparing through -1 on new thread"), 1u);
    EXPECT_EQ(log.count("client::ClientPlanet::updateDynamicBrushes: swapping to RenderComponentSpec for time "), 4u);
    EXPECT_EQ(log.count("client::ClientPlanet::finishPreparingDynamicBrushes: building RenderComponentSpec for "
                        "time 200"),
              1u);
}

// A brush whose planet is not in the world yet waits for it; a brush at or
// before the terrain already prepared makes the planet prepare it again.
TEST_F(ClientDynamicBrushTest, ABrushWaitsForItsPlanetAndForcesItsTerrainAgain)
{
    ASSERT_NE(decorated->builder(), nullptr);
    client::DynamicBrushState early = brushState(30, 100, {0, 1, 0});
    client::ClientDynamicBrush waiting(world, early);
    EXPECT_FALSE(waiting.handedOver());
    waiting.frameUpdate(0, 0, false, false);
    EXPECT_FALSE(waiting.handedOver());

    auto planet = makePlanet();
    waiting.frameUpdate(0, 0, false, false);
    EXPECT_TRUE(waiting.handedOver());
    EXPECT_TRUE(waiting.leaveUpdateList);
    EXPECT_EQ(planet->brushTimes, std::set<int32_t>{100});

    frame(*planet, 150, true);  // prepares 100
    frame(*planet, 150, true);  // shows it
    EXPECT_EQ(planet->shownBrushTime, 100);
    EXPECT_EQ(planet->preparedBrushTime, 100);
    client::DynamicBrushState late = brushState(31, 50, {0, -1, 0});
    client::ClientDynamicBrush earlier(world, late);
    EXPECT_EQ(planet->preparedBrushTime, -2) << "the prepared terrain lacks the new brush";
    EXPECT_EQ(planet->shownBrushTime, -2) << "and so does the shown one";
    frame(*planet, 150, true);
    frame(*planet, 150, true);
    EXPECT_EQ(planet->shownBrushTime, 100);
    EXPECT_EQ(log.count("preparing through 100 on new thread"), 2u);
}

}  // namespace
