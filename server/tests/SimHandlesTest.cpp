// The script-facing handles and sim operations of a running game server:
// armies, players, units, effects, planets and brains made and found through
// the server, read and changed on "SimThread", and let go when the sim or
// the server goes. The stock planet's files are read below the tree's root
// (StockGame.h).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/AIStartLocation.h"
#include "history/ArmyHistory.h"
#include "physics/collision/CollisionMesh.h"
#include "sim/world/SimEntity.h"
#include "server/handles/EntityHandleImpls.h"
#include "server/handles/EntityInfo.h"
#include "server/handles/PlanetHandleImpl.h"
#include "server/tests/GameServerFixture.h"
#include "server/tests/StockGame.h"
#include "sim/armies/SimArmy.h"
#include "sim/tests/OrderTestSupport.h"
#include "sim/units/SimUnit.h"
#include "sim/world/Sim.h"
#include "trelproto/records/PlanetConfig.h"
#include "vorl/geometry/Ray.h"
#include "vorl/geometry/Sphere.h"
#include "sim/features/SimFeature.h"
#include "specs/FeatureSpec.h"

namespace {

// Colours are packed with red in the low byte and alpha in the high byte, so 0xff0000ff is an
// opaque red and 0xffffffff an opaque white.
constexpr uint32_t kRed = 0xff0000ffu;
constexpr uint32_t kWhite = 0xffffffffu;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Walks the server's ring of handles from the node after the list head until it is back at the
// head. In an empty list the head's next item is the head itself, so the count is 0.
size_t handleCount(GameServerImpl& s)
{
    // Held for the whole walk: a handle unlinked by another thread in the middle would leave `it`
    // on a node outside the ring, and the loop would not meet the head again.
    std::lock_guard<std::mutex> guard(s.mutex());
    size_t n = 0;
    for (auto* it = s.handles().nextItem(); it != &s.handles(); it = it->nextItem())
        ++n;
    return n;
}

// A server whose sim has the order tests' planet.
struct PlanetServer {
    // `f` is declared below but is built before this body runs, so the server already exists when
    // the sim is asked for.
    PlanetServer() { f.createSim(ordertest::orderWorld()); }
    GameServerFixture f;
};

// A server whose sim has the stock planet and the stock content.
struct StockServer {
    // The order matters. The stock content is mounted before the sim is made, so it is in place
    // when the planet is built. simSync then waits for "SimThread" and the main queue is run, and
    // after that the planet is asked for.
    StockServer()
    {
        stockgame::mount(f.content);
        SystemConfig config;
        config.system_name = "stock handle test";
        config.planet_configs = {stockgame::planet()};
        f.server->createSim(config, config);
        f.server->simSync();
        f.mainQueue.run();
        planet = f.server->defaultPlanet();
    }
    // The entity ids of the planet's features (the metal spots), in id order.
    std::vector<uint32_t> featureIds()
    {
        // Filled by reference from "SimThread" and returned right after the call, which works
        // because runOnSimThreadForTest comes back after the function has run.
        std::vector<uint32_t> ids;
        f.server->runOnSimThreadForTest([&](Sim& sim) {
            // asFeature gives null for an entity of another kind, and the type mask drops the
            // planet's other features, such as its trees.
            for (auto& [id, e] : sim.world().planets.at(0)->entities)
                if (SimFeature* feature = e->asFeature(); feature && (feature->featureTypes() & FEATURETYPE_Metal_Spot))
                    ids.push_back(id);
        });
        return ids;
    }
    // Declared before `planet`, so it is destroyed after it: the planet handle is let go while the
    // server is still there.
    GameServerFixture f;
    ky::Ref<PlanetHandle> planet;
};

TEST(SimHandles, WithoutASimEveryOperationAnswersEmpty)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    EXPECT_FALSE(s.defaultPlanet());
    EXPECT_FALSE(s.planet(0));
    EXPECT_FALSE(s.fetchArmy(0));
    EXPECT_FALSE(s.createArmy("red", kRed, kWhite, ""));
    // Two null armies are equal pointers, yet the answer is Hostile and not Self: a missing army
    // has no relation to look up.
    EXPECT_EQ(s.getAllianceState(nullptr, nullptr), DiplomaticState::Hostile);
    // This call gives nothing back. The check is that it returns without a sim; the count below
    // then shows that none of these calls left a handle behind.
    s.issueScriptMove(UnitOrderMessage{});
    EXPECT_EQ(handleCount(s), 0u);
}

// The index is an army's place in the order of creation, counted from 0, while the id is what the
// fetch calls look up. Later tests build on this by making armies in a fixed order and expecting
// fixed indices.
TEST(SimHandles, ArmiesAreMadeInOrderAndReadBack)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    ky::Ref<ArmyHandle> a = s.createArmy("red", kRed, kWhite, "tag_a");
    ky::Ref<ArmyHandle> b = s.createArmy("blue", kWhite, kRed, "");
    ky::Ref<ArmyHandle> c = s.createArmy("green", 0, 0, "");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->getIndex(), 0u);
    EXPECT_EQ(b->getIndex(), 1u);
    EXPECT_EQ(c->getIndex(), 2u);

    ArmyInfo info;
    a->getInfo(info);
    EXPECT_EQ(info.handle.get(), a.get());
    EXPECT_EQ(info.id, a->getId());
    EXPECT_EQ(info.name, "red");
    EXPECT_EQ(info.primaryColor, kRed);
    EXPECT_EQ(info.secondaryColor, kWhite);
    EXPECT_EQ(info.specTag, "tag_a");
    EXPECT_EQ(info.allianceGroup, 0);
    EXPECT_EQ(info.econRate, 1.0f);
    EXPECT_FALSE(info.ai);
    EXPECT_FALSE(info.aiHandle);
    EXPECT_TRUE(info.personality.type() == ky::Json::TYPE_Null);
    // Taken while `info` already holds one reference to this handle. Filling the record again has
    // to replace that reference and not add one, or each reuse of a record would leak a count.
    const int32_t count = a->useCount();
    a->getInfo(info);  // the record already holds this handle
    EXPECT_EQ(a->useCount(), count);

    // The economy rate: negative is 0, a non-finite one is refused.
    s.setEconomyModifier(a, -2.0f);
    a->getInfo(info);
    EXPECT_EQ(info.econRate, 0.0f);
    s.setEconomyModifier(a, 1.5f);
    // A refused rate must leave the last good one in place, so 1.5 is set first and is still read
    // back after the NaN.
    s.setEconomyModifier(a, kNaN);
    a->getInfo(info);
    EXPECT_EQ(info.econRate, 1.5f);
    EXPECT_TRUE(f.log.contains("setEconomyModifier: refused rate"));

    // Set to 7 beforehand, so the zeros read below can only come from getStats writing them.
    ArmyStats stats{7, 7, 7, 7};
    a->getStats(stats);
    EXPECT_EQ(stats.unitsCreated, 0u);
    EXPECT_EQ(stats.commandsGiven, 0u);

    // Defeat posts; the next call of the same thread sees it.
    EXPECT_FALSE(b->isDefeated());
    b->setDefeated();
    EXPECT_TRUE(b->isDefeated());
    EXPECT_FALSE(a->isDefeated());

    // Found again by id; wrong ids and kinds give null.
    ky::Ref<ArmyHandle> again = s.fetchArmy(b->getId());
    ASSERT_TRUE(again);
    // Each fetch makes a handle object of its own for the same army. Handles are therefore
    // compared by id or index and not by pointer.
    EXPECT_NE(again.get(), b.get());
    EXPECT_EQ(again->getIndex(), 1u);
    EXPECT_FALSE(s.fetchArmy(99999));
    EXPECT_FALSE(s.fetchUnit(a->getId()));
    EXPECT_FALSE(s.fetchPlanet(a->getId()));
}

TEST(SimHandles, PlayersNameTheirArmy)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    ky::Ref<ArmyHandle> a = s.createArmy("red", kRed, kWhite, "");
    // The player joins the second army, so the expected index is 1 and can't be mistaken for a
    // zero left in the record.
    ky::Ref<ArmyHandle> b = s.createArmy("blue", kRed, kWhite, "");
    EXPECT_FALSE(s.createPlayer(nullptr, "nobody"));
    ky::Ref<PlayerHandle> p = s.createPlayer(b, "alice");
    ASSERT_TRUE(p);
    PlayerInfo info;
    p->getInfo(info);
    EXPECT_EQ(info.handle.get(), p.get());
    EXPECT_EQ(info.id, p->getId());
    EXPECT_EQ(info.name, "alice");
    EXPECT_EQ(info.armyIndex, 1);
    ky::Ref<PlayerHandle> found = s.fetchPlayer(p->getId());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getId(), p->getId());
    EXPECT_FALSE(s.fetchPlayer(a->getId()));  // an army, not a player
}

// Each army keeps its own list of states, looked up by the other army's index. Setting A's view of
// B leaves B's view of A as it was, and a state without an entry reads as Hostile.
TEST(SimHandles, AlliancesAreOneWay)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    ky::Ref<ArmyHandle> a = s.createArmy("a", kRed, kWhite, "");
    ky::Ref<ArmyHandle> b = s.createArmy("b", kRed, kWhite, "");
    ky::Ref<ArmyHandle> c = s.createArmy("c", kRed, kWhite, "");
    s.setAllianceState(a, b, DiplomaticState::Allied);
    EXPECT_EQ(s.getAllianceState(a, b), DiplomaticState::Allied);
    EXPECT_EQ(s.getAllianceState(b, a), DiplomaticState::Hostile);
    // No call has set this. An army asked about itself answers Self without an entry in its list.
    EXPECT_EQ(s.getAllianceState(a, a), DiplomaticState::Self);
    EXPECT_EQ(s.getAllianceState(a, nullptr), DiplomaticState::Hostile);

    // Beyond A's list: the gap is Hostile, and A's history holds the list.
    s.setAllianceState(b, c, DiplomaticState::AlliedEco);
    EXPECT_EQ(s.getAllianceState(b, c), DiplomaticState::AlliedEco);
    EXPECT_EQ(s.getAllianceState(b, a), DiplomaticState::Hostile);
    std::vector<DiplomaticState> recorded;
    // Read before the function is handed over, so the code on "SimThread" needs no call on a
    // handle.
    const uint32_t bId = b->getId();
    s.runOnSimThreadForTest([&](Sim& sim) {
        const ArmyHistory& h = sim.world().getArmy(bId)->armyHistory();
        recorded = h.allies.sample(sim.world().now());
    });
    // B's list had to grow to three entries to reach C at index 2. Entry 0 (A) and entry 1 (B
    // itself) were filled with Hostile on the way. So B's own entry is stored as Hostile, although
    // asking an army about itself answers Self.
    EXPECT_EQ(recorded, (std::vector<DiplomaticState>{DiplomaticState::Hostile, DiplomaticState::Hostile,
                                                      DiplomaticState::AlliedEco}));

    // The cast makes a value outside the known states. It is refused with a log line before it is
    // stored, so A's state towards C still reads as the Hostile default.
    s.setAllianceState(a, c, DiplomaticState(9));
    EXPECT_TRUE(f.log.contains("setAllianceState: refused state 9"));
    EXPECT_EQ(s.getAllianceState(a, c), DiplomaticState::Hostile);
}

TEST(SimHandles, TheHandleListKeepsOnlyLiveHandles)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    ky::Ref<ArmyHandle> a = s.createArmy("a", kRed, kWhite, "");
    EXPECT_EQ(handleCount(s), 1u);
    // Two rounds, because the second shows that the first handle left the list when its scope
    // ended: a handle that stayed would make the count 3.
    for (int i = 0; i < 2; ++i) {
        ky::Ref<ArmyHandle> again = s.fetchArmy(a->getId());
        EXPECT_EQ(handleCount(s), 2u);
    }
    EXPECT_EQ(handleCount(s), 1u);
}

TEST(SimHandles, HandlesHeldPastTheSimAnswerAsDetached)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    ky::Ref<ArmyHandle> a = s.createArmy("red", kRed, kWhite, "");
    ky::Ref<PlayerHandle> p = s.createPlayer(a, "alice");
    // Kept from before the shutdown, to compare with what the detached handle answers afterwards.
    const uint32_t id = a->getId();
    s.simShutdown();
    // Lets the updates that are still under way finish before the list is counted.
    f.settleUpdates();
    EXPECT_EQ(handleCount(s), 0u);
    EXPECT_EQ(a->getId(), id);
    EXPECT_FALSE(a->isDefeated());
    // On a detached handle this has no army to reach, and the call must simply return.
    a->setDefeated();
    ArmyInfo info;
    a->getInfo(info);
    // The handle and the id are still filled in with no sim behind them. The name belongs to the
    // army in the sim, so it comes back empty.
    EXPECT_EQ(info.handle.get(), a.get());
    EXPECT_EQ(info.id, id);
    EXPECT_EQ(info.name, "");
    PlayerInfo playerInfo;
    p->getInfo(playerInfo);
    EXPECT_EQ(playerInfo.name, "");

    // A new sim: the old handles stay detached; the server can go first.
    f.createSim();
    // A new sim does not take over old handles, even if one of its armies should get the same id
    // or index.
    EXPECT_FALSE(a->isDefeated());
    ky::Ref<ArmyHandle> b = s.createArmy("blue", kRed, kWhite, "");
    // Here the server itself goes while `b` is still attached to a running sim. The calls below
    // must answer as detached ones and not reach for the destroyed server.
    f.destroy();
    EXPECT_FALSE(b->isDefeated());
    ArmyStats stats;
    b->getStats(stats);
    EXPECT_EQ(stats.unitsCreated, 0u);
}

// A waiting call posts its work to "SimThread" and blocks until it is done. Made on that thread it
// would wait for itself for ever, so the server ends the process with the name of the call.
TEST(SimHandlesDeathTest, AWaitingCallOnTheSimThreadIsFatal)
{
    // In this style the test program is started again for the death test, instead of going on from
    // a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            GameServerFixture f;
            f.createSim();
            ky::Ref<ArmyHandle> a = f.server->createArmy("red", kRed, kWhite, "");
            f.server->runOnSimThreadForTest([&](Sim&) { a->isDefeated(); });
        },
        "ArmyHandleImpl::isDefeated called on SimThread");
    // The same rule for a call on the server instead of a handle. The fixture is built inside the
    // statement, so the server and its thread belong to the process that is expected to die.
    EXPECT_DEATH(
        {
            GameServerFixture f;
            f.createSim();
            f.server->runOnSimThreadForTest([&](Sim&) { f.server->simSync(); });
        },
        "GameServerImpl::simSync called on SimThread");
}

TEST(SimHandles, PlanetsAreFoundByIndexAndId)
{
    PlanetServer p;
    GameServerImpl& s = *p.f.server;
    ky::Ref<PlanetHandle> first = s.defaultPlanet();
    ky::Ref<PlanetHandle> zero = s.planet(0);
    ASSERT_TRUE(first && zero);
    EXPECT_EQ(first->getId(), zero->getId());
    EXPECT_FALSE(s.planet(1));
    // The largest index there is: a range check written as index + 1 would wrap to 0 here and let
    // it through.
    EXPECT_FALSE(s.planet(~uint64_t(0)));
    ky::Ref<PlanetHandle> byId = s.fetchPlanet(first->getId());
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->getId(), first->getId());
    ASSERT_NE(first->getPlanetConfig(), nullptr);
    EXPECT_GT(first->getPlanetConfig()->radius, 0.0f);

    PlanetInfo info;
    first->getInfo(info);
    EXPECT_EQ(info.handle.get(), first.get());
    EXPECT_EQ(info.id, first->getId());

    // The configuration outlives the sim.
    const PlanetConfig* config = first->getPlanetConfig();
    // Copied out before the shutdown, so the last check compares the configuration with a value
    // that does not depend on it.
    const float radius = config->radius;
    s.simShutdown();
    p.f.settleUpdates();
    EXPECT_EQ(first->getPlanetConfig()->radius, radius);
}

// Both queries go down the Z axis from four radii up, so they must meet the surface at the same
// point.
TEST(SimHandles, RaysAndSegmentsHitTheSurface)
{
    PlanetServer p;
    GameServerImpl& s = *p.f.server;
    ky::Ref<PlanetHandle> planet = s.defaultPlanet();
    ASSERT_TRUE(planet);
    const float r = planet->getPlanetConfig()->radius;
    // The direction has length 1, so the distance is in world units and the hit lies at z = 4r -
    // distance. With r = 100, a hit at distance 300 would be at z = 100.
    const ky::Ray down{{0, 0, 4 * r}, {0, 0, -1}};
    ky::Vec3<float> point{};
    float distance = 0;
    const CollisionTriangle* triangle = nullptr;
    ky::Ref<CollisionMesh> mesh = planet->rayHitTest(down, 0xFFFFFFFFu, false, &point, &distance, &triangle);
    ASSERT_TRUE(mesh);
    EXPECT_NE(triangle, nullptr);
    // The tolerance grows with the planet, 0.1 for a radius of 100, so the check is as strict for
    // a small planet as for a large one.
    EXPECT_NEAR(point.z, 4 * r - distance, 1e-3f * r);
    // Only a loose lower bound, since the ground need not lie exactly at the radius. It rules out
    // a hit deep inside or on the far side.
    EXPECT_GT(point.z, 0.5f * r);

    // The segment ends at the planet's centre, so it has to cross the surface. The null shows that
    // an output nobody wants may be left out.
    ky::Vec3<float> segPoint{};
    ky::Ref<CollisionMesh> segMesh = planet->segHitTest({0, 0, 4 * r}, {0, 0, 0}, 0xFFFFFFFFu, false, &segPoint, nullptr);
    ASSERT_TRUE(segMesh);
    EXPECT_NEAR(segPoint.z, point.z, 1e-3f * r);

    // Up and away: no hit, the point unwritten. An empty mask warns.
    ky::Vec3<float> untouched{1, 2, 3};
    EXPECT_FALSE(planet->rayHitTest({{0, 0, 4 * r}, {0, 0, 1}}, 0xFFFFFFFFu, false, &untouched, nullptr, nullptr));
    EXPECT_EQ(untouched, (ky::Vec3<float>{1, 2, 3}));
    // The same ray that hit above, so the empty mask alone accounts for the miss. All three
    // outputs may be null.
    EXPECT_FALSE(planet->rayHitTest(down, 0, false, nullptr, nullptr, nullptr));
    EXPECT_TRUE(p.f.log.contains("CollisionGeometry::rayHitTest called with empty flags"));
}

TEST(SimHandles, UnitsAreMadeReadAndDestroyed)
{
    PlanetServer p;
    GameServerImpl& s = *p.f.server;
    ky::Ref<PlanetHandle> planet = s.defaultPlanet();
    ky::Ref<ArmyHandle> a = s.createArmy("red", kRed, kWhite, "");
    // The unit is given to the second army, so the armyIndex of 1 and the loss counted at the end
    // both have to come from the right one.
    ky::Ref<ArmyHandle> b = s.createArmy("blue", kRed, kWhite, "");
    const ky::Vec3<float> at = unittest::ground();
    ky::Ref<UnitHandle> u = s.createUnit(b, ordertest::kRover, planet, at, ky::Quat<float>{}, true);
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->isDead());
    UnitInfo info;
    u->getInfo(info);
    EXPECT_EQ(info.handle.get(), u.get());
    EXPECT_EQ(info.id, u->getId());
    EXPECT_EQ(info.armyIndex, 1);
    EXPECT_EQ(info.specPath, ordertest::kRover);

    // A type name matches with or without the UNITTYPE_ prefix and in upper or lower case. Unknown
    // and empty names answer false and are no error.
    const struct {
        const char* name;
        bool is;
    } types[] = {{"Mobile", true}, {"UNITTYPE_mobile", true}, {"unittype_TANK", true},
                 {"Structure", false}, {"NoSuchType", false}, {"", false}};
    for (const auto& t : types)
        EXPECT_EQ(u->isUnitType(t.name), t.is) << t.name;

    // Each of these three calls changes one argument of the call that worked: a spec that does not
    // exist, a position that is not finite, and no planet.
    EXPECT_FALSE(s.createUnit(b, "/qv/units/no_such_unit.json", planet, at, ky::Quat<float>{}, true));
    EXPECT_FALSE(s.createUnit(b, ordertest::kRover, planet, {kNaN, 0, 0}, ky::Quat<float>{}, true));
    EXPECT_FALSE(s.createUnit(b, ordertest::kRover, nullptr, at, ky::Quat<float>{}, true));

    ky::Ref<UnitHandle> found = s.fetchUnit(u->getId());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getId(), u->getId());

    // A script's self-destruct needs no control bits.
    // A self-destruct in the sim's first tick never goes off (the sim's
    // own quirk at time 0): this game runs a little first.
    p.f.step(2);
    SelfDestructMessage boom;
    boom.wait_time = 0;  // the scripts' form: both leading fields 0
    boom.entities = {u->getId()};
    s.issueScriptSelfDestruct(boom);
    // The order takes effect while the sim ticks, so the unit is looked at only after a few steps.
    p.f.step(3);
    EXPECT_TRUE(u->isDead());
    ArmyStats stats;
    b->getStats(stats);
    // The loss is booked on the army that owned the unit, even though the order came from a script
    // and not from an enemy.
    EXPECT_EQ(stats.unitsLost, 1u);
}

TEST(SimHandles, EffectsNameTheirArmyOrNone)
{
    PlanetServer p;
    GameServerImpl& s = *p.f.server;
    ky::Ref<PlanetHandle> planet = s.defaultPlanet();
    ky::Ref<ArmyHandle> a = s.createArmy("red", kRed, kWhite, "");
    const char* spec = "/qv/effects/no_such_effect.json";  // the effect lives without its spec
    ky::Ref<AudioVisualEffectHandle> e = s.createAudioVisualEffect(spec, 0, 5000, planet, a, unittest::ground(),
                                                                   ky::Quat<float>{});
    // The same effect without an army, which is allowed: an effect need not belong to anyone.
    ky::Ref<AudioVisualEffectHandle> loose = s.createAudioVisualEffect(spec, 0, 5000, planet, nullptr,
                                                                       unittest::ground(), ky::Quat<float>{});
    ASSERT_TRUE(e && loose);
    EffectInfo info;
    e->getInfo(info);
    EXPECT_EQ(info.armyIndex, 0);
    EXPECT_EQ(info.specPath, spec);
    // The record is reused and still holds index 0 from the first effect. It must be overwritten
    // with -1, because 0 is a real army and can't mean "none".
    loose->getInfo(info);
    EXPECT_EQ(info.handle.get(), loose.get());
    EXPECT_EQ(info.armyIndex, -1);
    ASSERT_TRUE(s.fetchAudioVisualEffect(e->getId()));
    EXPECT_FALSE(s.fetchAudioVisualEffect(a->getId()));
    // Like the first call except for the -1 in place of 0, and that is enough to be refused.
    EXPECT_FALSE(s.createAudioVisualEffect(spec, -1, 5000, planet, a, unittest::ground(), ky::Quat<float>{}));
}

TEST(SimHandles, MetalSpotsReachTheCopiesWhilePausedAndAreFoundAsFeatures)
{
    StockServer p;
    GameServerImpl& s = *p.f.server;
    ASSERT_TRUE(p.planet);
    // The stock planet's trees are features too: the spots are asked by
    // their type.
    const uint32_t kSpots = FEATURETYPE_Metal_Spot;
    std::vector<ky::Vec3<float>> all{{1, 1, 1}};
    p.planet->getAllFeatures(all, kSpots);
    EXPECT_TRUE(all.empty()) << "no spots yet; the list is cleared";

    std::vector<ky::Vec3<float>> zones;
    // Goes in as the wanted radius and comes back as the one used, which may be smaller but not
    // larger and stays above 0.
    float radius = 40;
    p.planet->generateMetalSpotsAndStartLocations(zones, radius, 120, 2, 1, false);
    EXPECT_EQ(zones.size(), 2u);
    EXPECT_GT(radius, 0.0f);
    EXPECT_LE(radius, 40.0f);
    // Read straight from the sim's world, so the handle's answers below are checked against the
    // entities themselves.
    const std::vector<uint32_t> spots = p.featureIds();
    ASSERT_FALSE(spots.empty());
    // No tick ran: the copy the handle asked for carried them.
    p.f.settleUpdates();
    EXPECT_TRUE(s.isPaused());
    // The ids are in order, so the first and the last spot are tested, one in each of the two
    // copies. A copy cut short would lack one of them.
    EXPECT_TRUE(s.stageHoldsForTest(spots.front()));
    EXPECT_TRUE(s.servedHoldsForTest(spots.back()));

    p.planet->getAllFeatures(all, kSpots);
    EXPECT_EQ(all.size(), spots.size());
    std::vector<ky::Vec3<float>> none{{1, 1, 1}};
    p.planet->getAllFeatures(none, 0);  // a mask of 0 matches nothing
    EXPECT_TRUE(none.empty());

    // Around one spot: that spot, not the far side of the planet.
    std::vector<ky::Vec3<float>> near;
    // The centre is a position the planet itself returned, so the spot found must equal it exactly
    // and not just come close.
    p.planet->getFeaturesInSphere(ky::Sphere{all.front(), 1.0f}, near, kSpots);
    ASSERT_FALSE(near.empty());
    EXPECT_EQ(near.front(), all.front());
    std::vector<ky::Vec3<float>> whole;
    // Centred on the planet with twice its radius, this sphere takes in the whole surface, so its
    // result must be as long as the full list.
    p.planet->getFeaturesInSphere(ky::Sphere{{0, 0, 0}, 2 * stockgame::kPlanetRadius}, whole, kSpots);
    EXPECT_EQ(whole.size(), all.size());
}

TEST(SimHandles, ADefeatReachesEveryOtherAIArmyOnce)
{
    StockServer p;
    GameServerImpl& s = *p.f.server;
    const ky::Json personalities =
        ky::Json::parse(stockgame::readFile("ai/personalities.json")).get("personalities");
    ky::Ref<ArmyHandle> human = s.createArmy("human", kRed, kWhite, "");
    ky::Ref<ArmyHandle> warden = s.createArmy("warden", kRed, kWhite, "");
    ky::Ref<ArmyHandle> raider = s.createArmy("raider", kRed, kWhite, "");
    // Only these two armies get a brain. The human army has none, and the checks below rest on
    // that difference.
    ky::Ref<AIHandle> wardenAI = s.createAIBrain(warden, personalities.get("Warden"));
    ky::Ref<AIHandle> raiderAI = s.createAIBrain(raider, personalities.get("Raider"));
    ASSERT_TRUE(wardenAI && raiderAI);
    EXPECT_EQ(wardenAI->getArmyId(), warden->getId());

    // What the brain is and plays, read back through the army.
    ArmyInfo info;
    warden->getInfo(info);
    EXPECT_TRUE(info.ai);
    ASSERT_TRUE(info.aiHandle);
    EXPECT_EQ(info.aiHandle->getArmyId(), warden->getId());
    EXPECT_TRUE(info.personality.type() == ky::Json::TYPE_Object);
    human->getInfo(info);  // the record is reused: its AI side is cleared
    EXPECT_FALSE(info.ai);
    EXPECT_FALSE(info.aiHandle);
    EXPECT_TRUE(info.personality.type() == ky::Json::TYPE_Null);

    // Copies the ids out on "SimThread", so no reference to an army leaves that thread. The army's
    // own id is read before the call for the same reason as in the alliance test.
    auto pending = [&](const ky::Ref<ArmyHandle>& of) {
        std::vector<uint32_t> ids;
        const uint32_t id = of->getId();
        s.runOnSimThreadForTest([&](Sim& sim) {
            for (const ky::Ref<SimArmy>& a : sim.world().getArmy(id)->defeatedArmies)
                ids.push_back(a->id());
        });
        return ids;
    };
    human->setDefeated();
    EXPECT_EQ(pending(warden), std::vector<uint32_t>{human->getId()});
    EXPECT_EQ(pending(raider), std::vector<uint32_t>{human->getId()});
    // The human army has no brain to tell, so its list stays empty.
    EXPECT_TRUE(pending(human).empty());
    raider->setDefeated();
    // The list keeps the order of the defeats: first the human army, then the raider. Each appears
    // once.
    EXPECT_EQ(pending(warden), (std::vector<uint32_t>{human->getId(), raider->getId()}));
    EXPECT_EQ(pending(raider), std::vector<uint32_t>{human->getId()}) << "not told of itself";

    // One candidate: the brain's answer, with the fields it fills.
    std::vector<ky::Vec3<float>> zones;
    float radius = 40;
    p.planet->generateMetalSpotsAndStartLocations(zones, radius, 120, 1, 1, false);
    ASSERT_FALSE(zones.empty());
    // With a single candidate the choice is known in advance, whatever the personality prefers.
    AIStartLocation candidate;
    candidate.position = zones.front();
    candidate.radius = radius;
    AIStartLocation chosen;
    wardenAI->chooseStartLocation(chosen, {candidate});
    EXPECT_EQ(chosen.planetIndex, 0u);
    EXPECT_NE(chosen.metalSpotCount, 0xFFFFFFFFu);
    // Nothing to choose from leaves the output alone.
    AIStartLocation untouched;
    // A marker: were the output reset or filled for an empty list, the 7 would be gone.
    untouched.radius = 7;
    wardenAI->chooseStartLocation(untouched, {});
    EXPECT_EQ(untouched.radius, 7.0f);
}

TEST(SimHandles, StorageIsFilledAndABountyIsPaidOnce)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    ky::Ref<ArmyHandle> victim = s.createArmy("victim", kRed, kWhite, "");
    ky::Ref<ArmyHandle> killer = s.createArmy("killer", kRed, kWhite, "");

    // No storage providers: capacity (0, 0), nothing stored.
    s.finalizeArmyEconomy(victim);
    // Set to -1, which can't be a real amount here, so the zeros below prove that
    // finalizeArmyEconomy recorded something at this time.
    ResourcesMessage capacity{-1, -1};
    ResourcesMessage stored{-1, -1};
    const uint32_t victimId = victim->getId();
    s.runOnSimThreadForTest([&](Sim& sim) {
        const ArmyHistory& h = sim.world().getArmy(victimId)->armyHistory();
        capacity = h.totalStorage.sample(sim.world().now());
        stored = h.currentResources.sample(sim.world().now());
    });
    EXPECT_EQ(capacity.energy, 0.0f);
    EXPECT_EQ(capacity.metal, 0.0f);
    EXPECT_EQ(stored.energy, 0.0f);
    EXPECT_EQ(stored.metal, 0.0f);

    // The killer is the victim's bounty army (index 1).
    s.runOnSimThreadForTest([&](Sim& sim) { sim.world().getArmy(victimId)->bountyArmy = 1; });
    // Reads the rate through the handle with a fresh record each time, so no older value can be
    // mistaken for the current one.
    auto rateOf = [&](const ky::Ref<ArmyHandle>& a) {
        ArmyInfo info;
        a->getInfo(info);
        return info.econRate;
    };
    s.awardBountyToKiller(victim, 0.5f);
    // The killer starts at the default rate of 1.0, and a bounty of 0.5 brings it to 1.5.
    EXPECT_EQ(rateOf(killer), 1.5f);
    // The first payment used up the victim's record, so this one finds nobody to pay. That is also
    // why bountyArmy is set to 1 again further down.
    s.awardBountyToKiller(victim, 0.5f);
    EXPECT_EQ(rateOf(killer), 1.5f) << "paid once";
    s.awardBountyToKiller(victim, kNaN);
    EXPECT_TRUE(f.log.contains("awardBountyToKiller: refused bounty"));

    // A defeated killer gets nothing, and the record stays.
    s.runOnSimThreadForTest([&](Sim& sim) { sim.world().getArmy(victimId)->bountyArmy = 1; });
    // Posted before the award, so the award already sees the killer as defeated.
    killer->setDefeated();
    s.awardBountyToKiller(victim, 0.5f);
    EXPECT_EQ(rateOf(killer), 1.5f);
    int32_t record = 0;
    // Still 1 and not used up, which tells an award that was withheld from one that was paid.
    s.runOnSimThreadForTest([&](Sim& sim) { record = sim.world().getArmy(victimId)->bountyArmy; });
    EXPECT_EQ(record, 1);
}

TEST(SimHandles, TheLastHandleLetsItsEntityGoOnTheSimThread)
{
    GameServerFixture f;
    f.createSim();
    GameServerImpl& s = *f.server;
    ky::Ref<ArmyHandle> a = s.createArmy("red", kRed, kWhite, "");
    // A player the world's list does not count: the handle may hold its last
    // reference once the world lets it go.
    ky::Ref<PlayerHandle> p = s.createPlayer(a, "alice");
    ASSERT_TRUE(p);
    // A plain pointer, so the test adds no reference of its own to the count it compares.
    SimEntity* entity = nullptr;
    int32_t before = 0;
    const uint32_t id = p->getId();
    s.runOnSimThreadForTest([&](Sim& sim) {
        entity = sim.world().getEntity(id);
        // Includes the reference held by the player's handle, which is the one expected to go.
        before = entity->useCount();
    });
    ASSERT_NE(entity, nullptr);
    p = nullptr;  // detached here; the reference goes on "SimThread"
    int32_t after = 0;
    // Runs on "SimThread" behind the release that was posted there, so the count it reads is
    // already one lower.
    s.runOnSimThreadForTest([&](Sim&) { after = entity->useCount(); });
    EXPECT_EQ(after, before - 1);
    // Only the army's handle is left: the player's left the list at once when it was dropped.
    EXPECT_EQ(handleCount(s), 1u);
}

}  // namespace
