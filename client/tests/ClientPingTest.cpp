// Client pings over real ping spec files: who gets the watch entry and the
// cue (the army of the ping's army index in the viewer's vision; a
// spectator for army-less pings), the cinematic view that keeps the entry
// but plays nothing, and the marker's orientation away from the planet.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ClientLogCapture.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/entities/ClientPing.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/ui/DisplaySettings.h"
#include "client/ui/WatchList.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

using client::ClientPing;
using viewpointtest::at;

class ClientPings : public unit_test::UnitSpecFixture {
protected:
    ClientPings()
    {
        write("/qv/pings/alert.json", R"({"audio_cue": "/SE/UI/ping", "effect_spec": "null"})");
        world.mainQueue = &completions;
        world.specLib = lib.get();
        army.id = 100;
        army.index = 0;
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        ps.id = 50;
        planet = std::make_unique<client::ClientPlanet>(world, ps, at(0));
        world.viewer.watchList = [this] { return &list; };
        world.viewer.display = &display;
    }
    ~ClientPings() override
    {
        pings.clear();
        settle();
    }
    ClientPing& make(int32_t armyIndex)
    {
        auto s = std::make_unique<client::PingState>();
        s->id = 10 + int32_t(states.size());
        s->specid = "/qv/pings/alert.json";
        s->army = armyIndex;  // as the stream names it
        s->planet = 50;
        s->pos = {0, 300, 0};
        states.push_back(std::move(s));
        pings.push_back(std::make_unique<ClientPing>(world, *states.back()));
        settle();
        return *pings.back();
    }
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue completions;
    vorl::NullAudioWrapper audio;
    client::ClientWorld world{nullptr, &audio};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::PlanetState ps;
    std::unique_ptr<client::ClientPlanet> planet;
    client::WatchList list;
    client::DisplaySettings display;
    std::vector<std::unique_ptr<client::PingState>> states;
    std::vector<std::unique_ptr<ClientPing>> pings;
};

TEST_F(ClientPings, VisionDecidesTheEntryAndCinematicKeepsOnlyTheEntry)
{
    struct Case {
        int32_t viewerArmy;
        std::vector<int32_t> vision;
        int32_t pingArmy;
        bool cinematic;
        bool entry, cue;
    };
    const Case cases[] = {
        {100, {100}, 0, false, true, true},     // an ally's ping (army index 0: entity 100)
        {200, {200}, 0, false, false, false},   // outside the vision
        {-1, {}, -1, false, true, true},        // a spectator, an army-less ping
        {100, {100}, -1, false, false, false},  // an army-less ping for a player
        {100, {100}, 0, true, true, false},     // cinematic: the entry only
        {100, {100}, 100, false, false, false}, // no army of that index
    };
    for (const Case& c : cases) {
        list.pendingAlerts.clear();
        world.viewer.viewerArmyId = c.viewerArmy;
        world.viewer.visionArmyIds = c.vision;
        display.cinematic = c.cinematic;
        ClientPing& p = make(c.pingArmy);
        ASSERT_NE(p.getSpec(), nullptr);
        EXPECT_EQ(list.pendingAlerts.size(), c.entry ? 1u : 0u) << c.viewerArmy << " " << c.pingArmy;
        for (const auto& [key, a] : list.pendingAlerts) {
            EXPECT_EQ(a.watchType, client::WatchList::Ping);
            EXPECT_EQ(a.id, p.id());
            EXPECT_EQ(a.planetId, 50);
        }
        EXPECT_EQ(p.playedCue(), c.cue) << c.viewerArmy << " " << c.pingArmy;
        EXPECT_FALSE(p.playedEffect()) << "an effect of \"null\" shows nothing";
    }
}

TEST_F(ClientPings, TheMarkerPointsAwayFromThePlanet)
{
    world.viewer.visionArmyIds = {100};
    ClientPing& p = make(0);
    const ky::Vec3<float> up = ky::Quat<float>::rotate(p.orientation(), {0, 0, 1});
    EXPECT_NEAR(up.y, 1, 1e-5f);
    EXPECT_TRUE(p.particles.overrideColors) << "the army's colours";
}

}  // namespace
