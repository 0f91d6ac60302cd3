// Two AI armies play the stock content through the game server alone, as the
// scripts set a game up: the planet's landing zones and metal spots, the
// armies, each brain's choice of start location, the commanders, the
// brains; then the paused sim is stepped on the fake clock. The histories
// the server serves are the same at one and at eight threads, on one
// planet and on two. The stock
// files are read below the tree's root (StockGame.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "ai/AIStartLocation.h"
#include "ky/Json.h"
#include "server/handles/EntityInfo.h"
#include "server/tests/GameServerFixture.h"
#include "server/tests/StockGame.h"
#include "sim/world/Sim.h"
#include "sim/world/SimWorld.h"

namespace {

constexpr int kTicks = 450;

struct Played {
    std::string history;
    std::vector<AIStartLocation> starts;
    uint32_t unitsCreated = 0;
};

// Both armies on one planet, or each on a planet of its own: then both
// planets' navigation worlds work every tick, and the serial tick must
// share their budget as the multithreaded one does.
Played play(int threads, int planets = 1)
{
    GameServerFixtureOptions options;
    options.multithreaded = threads > 1;
    options.threads = threads;
    GameServerFixture f(options);
    stockgame::mount(f.content);
    GameServerImpl& s = *f.server;
    SystemConfig config;
    config.system_name = "server AI game";
    config.planet_configs = {stockgame::planet()};
    if (planets == 2) {
        PlanetConfig second = stockgame::planet();
        second.name = "second server game planet";
        second.position = ky::Vec3<float>{-10000.0f, 0.0f, 0.0f};
        second.velocity = ky::Vec3<float>{0.0f, -75.0f, 0.0f};
        config.planet_configs.push_back(second);
    }
    s.createSim(config, config);
    s.simSync();
    f.mainQueue.run();
    Played p;
    // The serial tick hands no planet's unspent navigation budget to the
    // next, as the multithreaded tick cannot: in a busy game of several
    // planets the carry alone plays another game (the harness's
    // determinism check shows it).
    EXPECT_TRUE(s.sim() && !s.sim()->world().serialNavigationCarry);

    // The zones of each army: on its own planet, or both on the first.
    struct Zone {
        ky::Ref<PlanetHandle> planet;
        ky::Vec3<float> position;
        int planetIndex = 0;
    };
    std::vector<Zone> zones;
    float radius = 40;
    for (int i = 0; i < planets; ++i) {
        ky::Ref<PlanetHandle> planet = s.planet(uint64_t(i));
        EXPECT_TRUE(planet);
        if (!planet)
            return p;
        std::vector<ky::Vec3<float>> found;
        planet->generateMetalSpotsAndStartLocations(found, radius, 120, 3 - planets, 1, false);
        EXPECT_EQ(found.size(), size_t(3 - planets));
        for (const ky::Vec3<float>& z : found)
            zones.push_back({planet, z, i});
    }
    if (zones.size() != 2)
        return p;

    const ky::Json personalities = ky::Json::parse(stockgame::readFile("ai/personalities.json")).get("personalities");
    std::vector<ky::Ref<ArmyHandle>> armies;
    for (const char* name : {"Warden", "Raider"}) {
        ky::Ref<ArmyHandle> army = s.createArmy(name, 0xff0000ffu, 0xffffffffu, "");
        ky::Ref<AIHandle> ai = s.createAIBrain(army, personalities.get(name));
        EXPECT_TRUE(army && ai);
        if (!army || !ai)
            return p;
        // Each brain picks among the zones still free.
        std::vector<AIStartLocation> candidates;
        for (const Zone& zone : zones) {
            AIStartLocation c;
            c.planetIndex = zone.planetIndex;
            c.position = zone.position;
            c.radius = radius;
            candidates.push_back(c);
        }
        AIStartLocation chosen;
        ai->chooseStartLocation(chosen, candidates);
        p.starts.push_back(chosen);
        // The brain answers near its zone: that zone is taken.
        auto distance = [&](const Zone& z) {
            const bool elsewhere = uint32_t(z.planetIndex) != chosen.planetIndex;
            return ky::length(z.position - chosen.position) + float(elsewhere) * 1e6f;
        };
        auto nearest = std::min_element(zones.begin(), zones.end(),
                                        [&](const Zone& a, const Zone& b) { return distance(a) < distance(b); });
        const ky::Ref<PlanetHandle> planet = nearest->planet;
        zones.erase(nearest);
        const ky::Quat<float> upright = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(chosen.position));
        EXPECT_TRUE(s.createUnit(army, stockgame::kCommander, planet, chosen.position, upright, true));
        ArmyInfo info;
        army->getInfo(info);
        EXPECT_TRUE(info.ai);
        EXPECT_EQ(info.aiHandle ? info.aiHandle->getArmyId() : 0u, army->getId());
        armies.push_back(army);
    }
    EXPECT_TRUE(zones.empty());

    f.step(kTicks);
    f.settleUpdates();
    std::ostringstream dump;
    s.dumpHistory(dump);
    p.history = dump.str();
    for (const ky::Ref<ArmyHandle>& army : armies) {
        ArmyStats stats;
        army->getStats(stats);
        p.unitsCreated += stats.unitsCreated;
    }
    return p;
}

TEST(GameServerAIGame, TheStockAIGameServesTheSameHistoriesAtOneAndEightThreads)
{
    const Played one = play(1);
    const Played eight = play(8);
    ASSERT_EQ(one.starts.size(), 2u);
    ASSERT_EQ(eight.starts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(one.starts[i].position, eight.starts[i].position);
        EXPECT_NE(one.starts[i].metalSpotCount, 0xFFFFFFFFu) << "the brain evaluated its choice";
    }
    EXPECT_GT(one.unitsCreated, 2u) << "the brains built beyond their commanders";
    EXPECT_EQ(one.unitsCreated, eight.unitsCreated);
    EXPECT_GT(one.history.size(), 1000u);
    EXPECT_TRUE(one.history == eight.history) << "the served timelines differ";
}

TEST(GameServerAIGame, AGameOnTwoPlanetsServesTheSameHistoriesSerialAndAtEightThreads)
{
    const Played one = play(1, 2);
    const Played eight = play(8, 2);
    ASSERT_EQ(one.starts.size(), 2u);
    EXPECT_NE(one.starts[0].planetIndex, one.starts[1].planetIndex) << "an army on each planet";
    EXPECT_GT(one.unitsCreated, 2u);
    EXPECT_EQ(one.unitsCreated, eight.unitsCreated);
    EXPECT_TRUE(one.history == eight.history) << "the served timelines differ";
}

}  // namespace
