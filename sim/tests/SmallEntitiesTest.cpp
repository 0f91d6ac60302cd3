// The small entities on the unit test world's planet: dynamic decals with
// their lifetime, removal and recon record, map pings with the armies that
// see them, and players in the world's player list.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/DynamicDecalHistory.h"
#include "history/EntityHistory.h"
#include "history/PingHistory.h"
#include "history/PlayerHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimDynamicDecal.h"
#include "sim/entities/SimPing.h"
#include "sim/entities/SimPlayer.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObservability.h"
#include "sim/units/ReconRecord.h"

namespace {

using unittest::ground;

// Both decal specs are written into the harness options by options(), so their paths resolve
// without any files on disk.
constexpr const char* kScorch = "/qv/decals/small_test_scorch.json";      // lasts 2.5 s
constexpr const char* kStain = "/qv/decals/small_test_stain.json";        // no lifetime
// Left out of options(), so loading a spec from this path fails.
constexpr const char* kMissing = "/qv/decals/small_test_missing.json";

// A harness with three armies added in a fixed order: red is index 0, blue 1 and green 2. The ping
// test passes and reads these indices as plain numbers, so a new army belongs at the end.
struct SmallWorld {
    SmallWorld() : h(options())
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        green = h.addArmy("green");
    }
    // Static because it supplies the constructor argument of h, at a point where no member of
    // SmallWorld exists yet.
    static SimHarnessOptions options()
    {
        SimHarnessOptions o = unittest::unitWorld();
        // The lifetime is in seconds while the world clock counts milliseconds, so 2.5 becomes
        // 2500.
        o.files.emplace_back(kScorch, R"({"material_spec": {}, "lifetime": 2.5})");
        o.files.emplace_back(kStain, R"({"material_spec": {}})");
        return o;
    }
    SimWorld& world() { return h.world(); }
    SimPlanet* planet() { return h.world().planets[0].get(); }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    SimArmy* green = nullptr;
};

TEST(SimDynamicDecal, ASpecLifetimeRetiresTheDecalAtTheEndOfItsTick)
{
    SmallWorld w;
    // Ten ticks of 100 ms. Spawning at 1000 rather than 0 tells a retire time of spawn plus
    // lifetime (3500) apart from the bare lifetime (2500).
    w.h.tick(10);
    ASSERT_EQ(w.world().now(), 1000);
    ky::Ref<SimDynamicDecal> d =
        SimDynamicDecal::create(&w.world(), w.planet(), w.red, kScorch, ground(5, 5), ky::Quat<float>{});
    ASSERT_TRUE(d && d->spec());
    const DynamicDecalHistory& h = d->decalHistory();
    EXPECT_EQ(h.spawnTime(), 1000);
    EXPECT_EQ(h.retireTime(), 3500);
    EXPECT_EQ(h.army, w.red->id());
    EXPECT_EQ(h.planet, w.planet()->id());
    EXPECT_EQ(w.planet()->entities.at(d->id()), d.get());
    ASSERT_NE(d->reconRecord(), nullptr);
    EXPECT_EQ(w.world().reconDatabase->findRecord(d->id()), d->reconRecord());
    EXPECT_EQ(d->asDynamicDecal(), d.get());

    // The id is kept because after the next line the decal can be reached by lookup alone.
    const uint32_t id = d->id();
    // Gives up the test's own reference, so that the lookups below show what the world itself
    // still holds.
    d = nullptr;
    // Runs 24 ticks, from 1000 to 3400, which leaves the decal one tick short of its retire time.
    while (w.world().now() < 3400)
        w.h.tick(1);
    EXPECT_NE(w.world().getEntity(id), nullptr);
    w.h.tick(1);  // the tick that ends at 3500
    EXPECT_EQ(w.world().getEntity(id), nullptr);
    // Retirement has to clear the planet's entity map and the recon record as well as the world's
    // lookup.
    EXPECT_EQ(w.planet()->entities.count(id), 0u);
    EXPECT_EQ(w.world().reconDatabase->findRecord(id), nullptr);
}

TEST(SimDynamicDecal, RemovalKeepsTheFirstTimeAndAMissingSpecLeavesAPlainDecal)
{
    SmallWorld w;
    // A null army is accepted and is recorded as army id 0xFFFFFFFF.
    ky::Ref<SimDynamicDecal> stain =
        SimDynamicDecal::create(&w.world(), w.planet(), nullptr, kStain, ground(0, 0), ky::Quat<float>{});
    ASSERT_TRUE(stain && stain->spec());
    // A retire time of -1 means that no end is set, as expected of a spec without a lifetime.
    EXPECT_EQ(stain->history()->retireTime(), -1);
    EXPECT_EQ(stain->decalHistory().army, 0xFFFFFFFFu);
    const int32_t t = w.world().now();
    // The second call asks for an earlier time, t + 100, but the first one stands and the retire
    // time stays t + 200.
    stain->removeFromGame(t + 200, -1);
    stain->removeFromGame(t + 100, -1);
    EXPECT_EQ(stain->history()->retireTime(), t + 200);
    EXPECT_TRUE(stain->history()->mutations().includes(t + 200, t + 201, kRetireTimeBit));

    // Starts capturing after the stain was made, so the count below covers just the decal with the
    // missing spec.
    simtest::LogCapture log;
    // A spec that cannot be loaded does not make create fail: the decal exists, but has no spec,
    // no recon record and no retire time.
    ky::Ref<SimDynamicDecal> bare =
        SimDynamicDecal::create(&w.world(), w.planet(), w.red, kMissing, ground(0, 0), ky::Quat<float>{});
    ASSERT_TRUE(bare);
    EXPECT_EQ(log.count(std::string("SimDynamicDecal::loadSpec failed to load spec [") + kMissing + "]"), 1);
    EXPECT_EQ(bare->spec(), nullptr);
    EXPECT_EQ(bare->reconRecord(), nullptr);
    EXPECT_EQ(bare->history()->retireTime(), -1);
    // A decal needs a planet.
    EXPECT_FALSE(SimDynamicDecal::create(&w.world(), nullptr, w.red, kStain, ground(0, 0), ky::Quat<float>{}));
}

TEST(SimPing, APingIsSeenByItsArmyAndItsAlliesForFiveSeconds)
{
    SmallWorld w;
    // Red is allied with green, hostile to blue.
    w.red->diplomacy = {DiplomaticState::Allied, DiplomaticState::Hostile, DiplomaticState::AlliedEco};
    const int32_t t = w.world().now();
    const uint32_t planet = w.planet()->id();

    // The first argument is an army index, here red's.
    ky::Ref<SimPing> ping = w.world().issuePing(0, planet, ground(1, 2));
    ASSERT_TRUE(ping);
    const PingHistory& h = ping->pingHistory();
    EXPECT_EQ(h.specid, SimPing::kSpecPath);
    EXPECT_EQ(h.spawnTime(), t);
    EXPECT_EQ(h.retireTime(), t + 5000);
    EXPECT_EQ(h.army, 0u);
    EXPECT_EQ(h.planet, planet);
    EXPECT_EQ(h.pos, ground(1, 2));
    // The flags are read per army index. Red sees its own ping, hostile blue gets 0, and green
    // sees it because AlliedEco counts as allied here.
    const ObservabilityFlags seen(h.observabilityFlags);
    EXPECT_EQ(seen.get(0), kReconInSight);
    EXPECT_EQ(seen.get(1), 0u);
    EXPECT_EQ(seen.get(2), kReconInSight);

    // Index -1 issues the ping for a spectator: it is accepted, takes a spec of its own and is
    // shown to none of the three armies.
    ky::Ref<SimPing> spectator = w.world().issuePing(-1, planet, ground(0, 0));
    ASSERT_TRUE(spectator);
    EXPECT_EQ(spectator->pingHistory().specid, SimPing::kSpectatorSpecPath);
    for (int32_t army = 0; army < 3; ++army)
        EXPECT_EQ(ObservabilityFlags(spectator->pingHistory().observabilityFlags).get(army), 0u);

    simtest::LogCapture log;
    // Counted after both accepted pings, so an unchanged count proves that the refused calls below
    // leave no half-made entity behind.
    const size_t before = w.world().liveEntities.size();
    // Index 3 is the first one past the three armies.
    EXPECT_FALSE(w.world().issuePing(3, planet, ground(0, 0)));
    EXPECT_EQ(log.count("issuePing: invalid army index used [3]"), 1);
    EXPECT_FALSE(w.world().issuePing(0, 9999, ground(0, 0)));
    // One coordinate that is not finite is enough for a refusal.
    EXPECT_FALSE(w.world().issuePing(0, planet, ky::Vec3<float>{0, std::numeric_limits<float>::infinity(), 0}));
    EXPECT_EQ(w.world().liveEntities.size(), before);

    const uint32_t id = ping->id();
    ping = nullptr;
    // 49 ticks reach t + 4900 with the ping still alive; the fiftieth ends at t + 5000, its retire
    // time.
    w.h.tick(49);
    EXPECT_NE(w.world().getEntity(id), nullptr);
    w.h.tick(1);
    EXPECT_EQ(w.world().getEntity(id), nullptr);
}

TEST(SimPlayer, PlayersAreListedInJoinOrderUntilTheSimGoes)
{
    SmallWorld w;
    ky::Ref<SimPlayer> alice = SimPlayer::create(&w.world(), "alice", w.red->id());
    // A player may belong to no army, given as 0xFFFFFFFF.
    ky::Ref<SimPlayer> bob = SimPlayer::create(&w.world(), "bob", 0xFFFFFFFFu);
    // Asserted rather than expected, because the next two lines index into the list.
    ASSERT_EQ(w.world().players.size(), 2u);
    EXPECT_EQ(w.world().players[0], alice.get());
    EXPECT_EQ(w.world().players[1], bob.get());
    EXPECT_EQ(alice->playerHistory().name, "alice");
    EXPECT_EQ(alice->playerHistory().army, w.red->id());
    // The debug name is a generic text and does not carry the player's name.
    EXPECT_EQ(alice->getDebugName(), "Unknown SimPlayer");
    w.h.tick(3);
    EXPECT_EQ(w.world().players.size(), 2u);
}

}  // namespace
