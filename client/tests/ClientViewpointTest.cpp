// The client viewpoint over the test's stream, with the recording factory in
// place of the client world: objects exist exactly while their entity does
// at the displayed time, as it plays, seeks and plays backward; only what
// can change is sampled; histories that cannot be shown are not.
#include <gtest/gtest.h>

#include <sstream>

#include "ClientLogCapture.h"
#include "ViewpointSupport.h"
#include "history/FactoryObjectBindingHistory.h"

namespace {

using namespace viewpointtest;

TEST(ClientViewpoint, AnObjectExistsWhileItsEntityDoesAtTheDisplayedTime)
{
    ViewpointHarness h;
    auto u = fullUnit(5, 500);
    u->setRetireTime(1500);
    h.seek(0, 1);
    h.f.send(streamtest::spawnRecord(*u));
    h.f.frame(0);
    EXPECT_EQ(h.object(5), nullptr) << "not spawned yet at 0 s";
    EXPECT_EQ(h.viewpoint->activeCount(), 0u) << "parked until its spawn";

    // Playing into the spawn: made within the frame's step, so continuous.
    for (int i = 0; i < 6; ++i)
        h.f.frame(0.1f);
    ASSERT_NE(h.object(5), nullptr);
    EXPECT_FALSE(h.object(5)->created.discontinuous);
    EXPECT_EQ(h.object(5)->state.id, 5);
    // Past the retire: gone.
    for (int i = 0; i < 10; ++i)
        h.f.frame(0.1f);
    EXPECT_GT(h.stream().getTimescope().time, 1.5f);
    EXPECT_EQ(h.object(5), nullptr);

    // A seek long after the spawn makes it again, discontinuously.
    h.seek(1.0f, 0);
    ASSERT_NE(h.object(5), nullptr);
    EXPECT_TRUE(h.object(5)->created.discontinuous);

    // Backward across the retire: made again, continuously, as the retire
    // lies between the new and the previous time.
    h.seek(2.0f, -1);
    EXPECT_EQ(h.object(5), nullptr);
    for (int i = 0; i < 8 && !h.object(5); ++i)
        h.f.frame(0.1f);
    ASSERT_NE(h.object(5), nullptr);
    EXPECT_FALSE(h.object(5)->created.discontinuous);
    EXPECT_LE(h.stream().getTimescope().time, 1.5f);
    // And before its spawn, gone again.
    for (int i = 0; i < 12; ++i)
        h.f.frame(0.1f);
    EXPECT_LT(h.stream().getTimescope().time, 0.5f);
    EXPECT_EQ(h.object(5), nullptr);
}

TEST(ClientViewpoint, AForgottenHistoryTakesItsObjectAtOnce)
{
    ViewpointHarness h;
    h.seek(1, 0);
    auto u = fullUnit(5, 0);
    h.f.send(streamtest::spawnRecord(*u));
    h.f.frame(0);
    ASSERT_NE(h.object(5), nullptr);
    h.f.send(streamtest::forgetRecord(5));
    h.f.frame(0);
    EXPECT_EQ(h.object(5), nullptr);
    EXPECT_EQ(h.viewpoint->noteCount(), 0u);

    // Spawned and forgotten before the viewpoint's update: no note, nothing
    // made, nothing sampled.
    const uint64_t made = h.objects.made;
    h.f.send(streamtest::spawnRecord(*fullUnit(6, 0)));
    h.f.send(streamtest::forgetRecord(6));
    h.f.frame(0);
    EXPECT_EQ(h.viewpoint->noteCount(), 0u);
    EXPECT_EQ(h.objects.made, made);
}

TEST(ClientViewpoint, OnlyWhatCanChangeIsSampledAndPausingParksMovingUnits)
{
    ViewpointHarness h;
    h.seek(1, 1);
    auto still = fullUnit(5, 0);
    auto moving = fullUnit(6, 0);
    moving->pos.appendSegment(moving.get(), kNoted, 500, {0, 0, 100}, 60000, {600, 0, 100});
    h.f.send(streamtest::spawnRecord(*still));
    h.f.send(streamtest::spawnRecord(*moving));
    h.f.frame(0.1f);
    h.f.frame(0.1f);
    EXPECT_EQ(h.viewpoint->activeCount(), 1u) << "the moving unit alone";
    const uint64_t before = h.object(6)->notifications;
    h.f.frame(0.1f);
    EXPECT_GT(h.object(6)->notifications, before);
    EXPECT_EQ(h.object(5)->notifications, 0u);

    h.stream().paused = true;
    h.f.frame(0.1f);
    h.f.frame(0.1f);
    EXPECT_EQ(h.viewpoint->activeCount(), 0u) << "parked under the standing time";
    const uint64_t paused = h.object(6)->notifications;
    h.f.frame(0.1f);
    EXPECT_EQ(h.object(6)->notifications, paused);
    h.stream().paused = false;
    h.f.frame(0.1f);
    h.f.frame(0.1f);
    EXPECT_EQ(h.viewpoint->activeCount(), 1u);
    EXPECT_GT(h.object(6)->notifications, paused);
}

TEST(ClientViewpoint, KindsWithoutObjectsAndHistoriesWithoutKeysMakeNone)
{
    ViewpointHarness h;
    h.seek(1, 0);
    ClientLogCapture log;
    FactoryObjectBindingHistory binding(nullptr, 3, 0, 1, 2, 0);
    UnitHistory bare(nullptr, 4, 0, "/qv/units/tank/tank.json", 0);
    h.f.send(streamtest::spawnRecord(binding));
    h.f.send(streamtest::spawnRecord(bare));
    h.f.frame(0);
    h.f.frame(0);
    EXPECT_NE(h.viewpoint->infoOf(3), nullptr) << "a binding is sampled";
    EXPECT_EQ(h.object(3), nullptr) << "but has no object";
    EXPECT_EQ(h.viewpoint->infoOf(4), nullptr);
    EXPECT_EQ(h.object(4), nullptr);
    EXPECT_EQ(log.count("entity 4 (type 3) has no keys in its planet curve"), 1u) << ::testing::PrintToString(log.all());
    EXPECT_EQ(log.count(" ERROR "), 1u) << "a unit without its planet is a fault of the stream";
    // Its keys arrive: it is shown.
    auto full = fullUnit(4, 0);
    h.f.send(streamtest::updateRecord(*full, bare));
    h.f.frame(0);
    EXPECT_NE(h.object(4), nullptr);

    // A planet whose orbit the star system has not written yet waits for
    // it, told once and not as an error: every game's planets spawn so.
    std::unique_ptr<PlanetHistory> orbitless = fullPlanet(5, 0);
    orbitless->orbitalParameters.clear();
    h.f.send(streamtest::spawnRecord(*orbitless));
    h.f.frame(0);
    h.f.frame(0);
    EXPECT_EQ(h.object(5), nullptr);
    const std::string waits = "entity 5 (type 8) has no keys in its orbital_parameters curve";
    EXPECT_EQ(log.count(waits), 1u) << ::testing::PrintToString(log.all());
    for (const std::string& line : log.all()) {
        if (line.find(waits) != std::string::npos) {
            EXPECT_NE(line.find(" INFO "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(log.count(" ERROR "), 1u) << ::testing::PrintToString(log.all());
    auto orbiting = fullPlanet(5, 0);
    h.f.send(streamtest::updateRecord(*orbiting, *orbitless));
    h.f.frame(0);
    EXPECT_NE(h.object(5), nullptr);
}

TEST(ClientViewpoint, TheTimelineDumpIsTheStreamsHistories)
{
    ViewpointHarness h;
    h.seek(1, 0);
    h.f.send(streamtest::spawnRecord(*fullArmy(0, 0, 0, "red")));
    h.f.frame(0);
    std::ostringstream dump;
    h.viewpoint->dumpTimeline(dump);
    EXPECT_NE(dump.str().find("Army 0"), std::string::npos) << dump.str();
    EXPECT_NE(dump.str().find("end of time"), std::string::npos) << dump.str();
}

}  // namespace
