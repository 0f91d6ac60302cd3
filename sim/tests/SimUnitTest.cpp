// SimUnit in a harness world with one small planet: what a spawn writes, the
// built and unbuilt life, the history form, energy and phasing, and the way
// out through death, destruction and retirement.
#include <gtest/gtest.h>

#include <stdexcept>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/UnitHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using unittest::ground;

// Tests spawn units into a fresh two-army world and compare a unit's working state with the curves
// its history records. Spawns and direct setters act at the current time, while queued health
// changes, decay, death and retirement need h.tick, which moves the clock on by 100 ms. That is
// why many checks come in pairs, one before a tick and one after it. Red is added before blue, so
// blue has army index 1, which the diplomacy test relies on. The helper spawns for red; a unit for
// blue goes through h.spawnUnit directly.
struct UnitWorld {
    UnitWorld() : h(unittest::unitWorld()) { red = h.addArmy("red"), blue = h.addArmy("blue"); }
    // A failed spawn is recorded with EXPECT_NE and not ASSERT_NE, because gtest's fatal
    // assertions need a function that returns void. The test therefore runs on with whatever
    // pointer came back.
    SimUnit* spawn(const char* path, bool built, ky::Vec3<float> at = ground())
    {
        SimUnit* u = h.spawnUnit(red, path, at, built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

// Every curve of a unit history with its name, for the spawn table.
template <class F> void forEachCurve(const UnitHistory& h, F&& f)
{
    // front() is evaluated before f runs, so the history passed in must already hold keys. A curve
    // added to UnitHistory needs its own line here and a higher total in the spawn test, or its
    // spawn key goes unchecked.
    f("planet", h.planet.keys().size(), h.planet.front().time);
    f("orbital_parameters", h.orbitalParameters.size(), h.orbitalParameters.front().time);
    f("celestial_itinerary", h.celestialItinerary.size(), h.celestialItinerary.front().time);
    f("attach_parent", h.attachParent.size(), h.attachParent.front().time);
    f("attach_bone", h.attachBone.size(), h.attachBone.front().time);
    f("pos", h.pos.size(), h.pos.front().time);
    f("orient", h.orient.size(), h.orient.front().time);
    f("current_reclaim_value", h.currentReclaimValue.size(), h.currentReclaimValue.front().time);
    f("total_reclaim_value", h.totalReclaimValue.size(), h.totalReclaimValue.front().time);
    f("health", h.health.size(), h.health.front().time);
    f("max_health", h.maxHealth.size(), h.maxHealth.front().time);
    f("built_frac", h.builtFrac.size(), h.builtFrac.front().time);
    f("movement_stance", h.movementStance.size(), h.movementStance.front().time);
    f("build_stance", h.buildStance.size(), h.buildStance.front().time);
    f("enable", h.enable.size(), h.enable.front().time);
    f("order_queue", h.orderQueue.size(), h.orderQueue.front().time);
    f("build_queue", h.buildQueue.size(), h.buildQueue.front().time);
    f("events", h.events.size(), h.events.front().time);
    f("build_target", h.buildTarget.size(), h.buildTarget.front().time);
    f("observability_flags", h.observabilityFlags.size(), h.observabilityFlags.front().time);
    f("weapon_stance", h.weaponStance.size(), h.weaponStance.front().time);
    f("weapon_current_ammo", h.weaponCurrentAmmo.size(), h.weaponCurrentAmmo.front().time);
    f("energy_stance", h.energyStance.size(), h.energyStance.front().time);
    f("linked_entity", h.linkedEntity.size(), h.linkedEntity.front().time);
    f("teleportable_parameters", h.teleportableParameters.size(), h.teleportableParameters.front().time);
    f("subgroup_index", h.subgroupIndex.size(), h.subgroupIndex.front().time);
    f("mesh_hidden", h.meshHidden.size(), h.meshHidden.front().time);
    // The 27 curves above plus three per weapon slot must give the 39 that the spawn test expects,
    // which holds with four slots: 27 + 3 * 4.
    for (int i = 0; i < UnitHistory::kWeaponSlots; ++i) {
        f("weapon_target", h.weaponTarget[i].size(), h.weaponTarget[i].front().time);
        f("weapon_yaw", h.weaponYaw[i].size(), h.weaponYaw[i].front().time);
        f("weapon_pitch", h.weaponPitch[i].size(), h.weaponPitch[i].front().time);
    }
}

TEST(SimUnit, SpawnKeysEveryCurveOnceWithTheSpawnValues)
{
    UnitWorld w;
    // Moves the clock off its starting value, so a curve keyed at the world's start cannot pass
    // for one keyed at the spawn.
    w.h.tick(1);
    const int32_t t = w.h.world().now();
    SimPlanet* planet = w.h.world().planets[0].get();
    SimUnit* u = w.spawn(unittest::kStructure, false, ground(3, 4));
    const UnitHistory& h = u->unitHistory();
    int curves = 0;
    // The key count is a lower bound because set-up may write to a curve again within the spawn.
    // The first key's time is exact, so sampling at t finds a value on all the curves listed.
    forEachCurve(h, [&](const char* name, size_t keys, int32_t first) {
        ++curves;
        EXPECT_GE(keys, 1u) << name;
        EXPECT_EQ(first, t) << name;
    });
    EXPECT_EQ(curves, 39) << "the history's curves, each keyed at the spawn";
    // Curves no later writer touches in the spawn hold exactly their spawn key.
    EXPECT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events.front().value, UnitEvent::Spawned);
    EXPECT_EQ(h.planet.sample(float(t)), planet->id());
    EXPECT_EQ(h.attachParent.sample(float(t)), SimUnit::kNoEntity);
    EXPECT_EQ(h.attachBone.sample(float(t)), "");
    EXPECT_EQ(h.orbitalParameters.sample(float(t)).gravWell, 0xFFFFFFFFu);
    EXPECT_EQ(h.orbitalParameters.sample(float(t)).targetBody, 0xFFFFFFFFu);
    EXPECT_TRUE((h.pos.sample(float(t)) == ground(3, 4)));
    // The curve and the working field start out different, so the stance of a new unit depends on
    // which of the two is asked.
    EXPECT_EQ(h.movementStance.sample(float(t)), MovementStance::HoldPosition) << "recorded 0, working value 1";
    EXPECT_EQ(u->movementStance, MovementStance::Maneuver);
    EXPECT_EQ(h.teleportableParameters.sample(float(t)).teleporter, SimUnit::kNoEntity);
    EXPECT_EQ(h.builtFrac.sample(float(t)), 0.0f);
    EXPECT_EQ(h.maxHealth.sample(float(t)), 200.0f);
    // An unbuilt unit starts at 0.1 health out of its maximum of 200, not at zero.
    EXPECT_FLOAT_EQ(h.health.sample(float(t)), 0.1f);
    EXPECT_EQ(h.totalReclaimValue.sample(float(t)), 100.0f) << "set-up writes the build metal cost";
    EXPECT_EQ(h.currentReclaimValue.sample(float(t)), 100.0f);
    // Compared as a whole and not masked, so any other status bit set during the spawn fails here
    // too.
    EXPECT_EQ(u->status, SimUnit::kIdle);
    EXPECT_EQ(u->getDebugName(), unittest::kStructure);
    EXPECT_EQ(u->asUnit(), u);
    // The unit has to be reachable from three places: the world by id, its planet's map and its
    // army's list. The retirement test below shows that they let go of it at different moments.
    EXPECT_EQ(w.h.world().getUnit(u->id()), u);
    EXPECT_EQ(planet->units.at(u->id()), u);
    EXPECT_EQ(u->army(), w.red);
    EXPECT_FALSE(w.red->units.empty());

    // The unit's own target message names it by entity id on its planet, so the receiver can look
    // the unit up instead of aiming at a fixed spot.
    TargetMessage target = u->getTarget();
    EXPECT_EQ(target.planetId, planet->id());
    EXPECT_EQ(target.data.kind(), TargetType::Entity);
    EXPECT_EQ(target.data.entityId(), u->id());
}

TEST(SimUnit, BuiltAndUnbuiltSpawns)
{
    UnitWorld w;
    SimUnit* built = w.spawn(unittest::kTank, true);
    SimUnit* unbuilt = w.spawn(unittest::kTank, false, ground(20));
    const int32_t t = w.h.world().now();
    EXPECT_EQ(built->unitHistory().builtFrac.sample(float(t)), 1.0f);
    EXPECT_EQ(built->tickRequests(TickPhase::Execute), 0) << "a built unit without a body needs no execute";
    // For a unit spawned built, completion is the spawn time itself; -1 stands for not completed
    // yet, as the unbuilt tank shows below.
    EXPECT_EQ(built->completionTime, t);
    EXPECT_TRUE(built->isFullyBuilt());
    EXPECT_EQ(unbuilt->unitHistory().builtFrac.sample(float(t)), 0.0f);
    EXPECT_EQ(unbuilt->tickRequests(TickPhase::Execute), 1) << "construction holds one";
    EXPECT_EQ(unbuilt->completionTime, -1);
    EXPECT_EQ(built->tickRequests(TickPhase::Record), 1);
    // Both tanks belong to red, so a count of 2 would mean the unbuilt one had been counted at its
    // spawn.
    EXPECT_EQ(w.red->unitsCreated, 1) << "only the built unit counts as created";

    // Health 0.1 with the full amount queued at the spawn; the pass raises it.
    EXPECT_FLOAT_EQ(built->unitHistory().health.sample(float(t)), 0.1f);
    ASSERT_EQ(built->queue().size(), 1u);
    EXPECT_EQ(built->queue()[0].amount, 100.0f);
    EXPECT_EQ(built->queue()[0].startTime, t);
    w.h.tick(1);
    // The queued 100 goes on top of the 0.1 already there, and the sum of 100.1 is held at the
    // tank's maximum of 100.
    EXPECT_FLOAT_EQ(built->unitHistory().health.sample(float(w.h.world().now())), 100.0f);
    // The tank's consumer node demands its consumption; nominal demand is a tenth of it per tick.
    ASSERT_NE(built->consumerNode(), nullptr);
    // The node holds the rate per second, while nominalDemand is per tick: 20 / 10 = 2 energy, and
    // 0.5 metal per tick stands for 5 per second. Mixing the two units puts the economy off by a
    // factor of ten.
    EXPECT_EQ(built->consumerNode()->demand.energy, 20.0f);
    EXPECT_FLOAT_EQ(built->nominalDemand().energy, 2.0f);
    EXPECT_FLOAT_EQ(built->nominalDemand().metal, 0.5f);
    EXPECT_EQ(unbuilt->consumerNode(), nullptr) << "the economy joins at completion";
}

TEST(SimUnit, EconomyNodesOfACommander)
{
    UnitWorld w;
    SimUnit* c = w.spawn(unittest::kCommander, true);
    ASSERT_NE(c->producerNode(), nullptr);
    EXPECT_EQ(c->producerNode()->production.energy, 100.0f);
    // Compared by address: the node has to be attached to the army's own economy object, not to a
    // copy of it.
    EXPECT_EQ(c->producerNode()->economy(), &w.red->economy());
    ASSERT_NE(c->storageNode(), nullptr);
    EXPECT_EQ(c->storageNode()->capacity.metal, 100.0f);
    // The nodes are independent of each other. This built commander produces and stores but has no
    // consumer node, so code that uses consumerNode() must allow for null even on a finished unit.
    EXPECT_EQ(c->consumerNode(), nullptr);
    EXPECT_NE(c->attachable(), nullptr);
}

TEST(SimUnit, EnergyIdleTwiceCountsOnceAndStancesGatePower)
{
    UnitWorld w;
    SimUnit* u = w.spawn(unittest::kTank, true);
    ArmyEconomy& e = w.red->economy();
    EXPECT_TRUE(u->isPowered());
    // Going idle moves the demand: the node drops to zero and the army's waitingDemand gains the
    // nominal amount per tick. The second call must change nothing, otherwise the waiting energy
    // would read 4 instead of 2.
    u->setEnergyIdle(true);
    u->setEnergyIdle(true);
    EXPECT_FLOAT_EQ(e.waitingDemand.energy, 2.0f);
    EXPECT_FLOAT_EQ(e.waitingDemand.metal, 0.5f);
    EXPECT_EQ(u->consumerNode()->demand.energy, 0.0f);
    EXPECT_FALSE(u->isPowered());
    // The same holds on the way back. A second release that subtracted again would leave
    // waitingDemand.energy at -2.
    u->setEnergyIdle(false);
    u->setEnergyIdle(false);
    EXPECT_FLOAT_EQ(e.waitingDemand.energy, 0.0f);
    EXPECT_EQ(u->consumerNode()->demand.energy, 20.0f);

    u->setEnergyStance(EnergyStance::Conserve);
    EXPECT_FALSE(u->isPowered()) << "Conserve is unpowered even with full energy";
    EXPECT_EQ(u->consumerNode()->demand.energy, 0.0f);
    u->setEnergyStance(EnergyStance::Auto);
    EXPECT_EQ(u->consumerNode()->demand.energy, 20.0f);
    EXPECT_TRUE(u->isPowered());
    // The stance was changed twice at one moment. Sampling after a tick checks that the last one
    // set, Auto, is what the record carries forward.
    w.h.tick(1);
    EXPECT_EQ(u->unitHistory().energyStance.sample(float(w.h.world().now())), EnergyStance::Auto);
}

TEST(SimUnit, PhasingHalvesHealthAndRestoresItAtTheRate)
{
    UnitWorld w;
    SimUnit* u = w.spawn(unittest::kStructure, true);
    w.h.tick(1);
    const int32_t t = w.h.world().now();
    EXPECT_FLOAT_EQ(u->unitHistory().health.sample(float(t)), 200.0f) << "0.1 + 200, held at the maximum";
    // The duration must be above zero and the fraction strictly between 0 and 1; the four pairs
    // break one bound each. A refused call has to leave the unit as it was, since the accepted
    // call below still starts from 200 health.
    for (auto [d, f] : {std::pair{2.5f, 0.0f}, {2.5f, 1.0f}, {0.0f, 0.5f}, {-1.0f, 0.5f}}) {
        u->setPhasing(t, d, f);
        EXPECT_FALSE(u->isPhasing()) << d << " s at " << f;
    }
    u->setPhasing(t, 2.5f, 0.5f);
    ASSERT_TRUE(u->isPhasing());
    EXPECT_FLOAT_EQ(u->unitHistory().health.sample(float(t)), 100.0f);
    // The health taken away comes back evenly over the duration: (200 - 100) / 2.5 s = 40 per
    // second, or 4 per tick.
    EXPECT_FLOAT_EQ(u->phasingRate(), 40.0f);
    EXPECT_EQ(u->phasingEndMs(), t + 2500);
    EXPECT_EQ(u->unitHistory().teleportableParameters.sample(float(t)).state, TeleportableState::Phasing);
    // Capturing starts after the accepted call, so the count covers the repeated call alone.
    simtest::LogCapture log;
    u->setPhasing(t, 2.5f, 0.5f);
    EXPECT_EQ(log.count("SimUnit::setPhasing called when unit was already phasing."), 1);
    // 26 ticks are 2600 ms, one tick past the end at t + 2500.
    w.h.tick(26);
    EXPECT_FALSE(u->isPhasing());
    EXPECT_FLOAT_EQ(u->unitHistory().health.sample(float(w.h.world().now())), 200.0f);
    EXPECT_EQ(u->unitHistory().teleportableParameters.sample(float(w.h.world().now())).state,
              TeleportableState::Idle);
}

// With nobody building, an unbuilt unit waits for its builder through its
// cool-down (the factory spec: 5 s) and then withers: it dies at the end of
// that tick, is destroyed at once (no wreck) and retires at the end of the
// next tick + 100. A spec without decay waits for good.
TEST(SimUnit, UnbuiltUnitWithoutBuildersIsDestroyedAndRetires)
{
    UnitWorld w;
    w.h.tick(1);
    // Placed in blue's army, so that red's unit list can be checked for being empty once the
    // factory has died.
    SimUnit* waiting = w.h.spawnUnit(w.blue, unittest::kTank, ground(20, 0), false);
    ASSERT_TRUE(waiting);
    SimUnit* u = w.spawn(unittest::kFactory, false);
    const int32_t spawn = w.h.world().now();
    int32_t died = -1;
    // Stops at the first tick that leaves the unit dead, which makes died the time of that very
    // tick. The bound of 80 ticks is 8 s, enough for the 5 s cool-down and the withering after it.
    for (int i = 0; i < 80 && died < 0; ++i) {
        w.h.tick(1);
        if (u->isDead())
            died = w.h.world().now();
    }
    EXPECT_GT(died, spawn + 5000) << "alive through the cool-down";
    EXPECT_FALSE(waiting->isDead()) << "a site that never decays waits";
    EXPECT_TRUE(u->isDead());
    EXPECT_TRUE(u->isDestroyed()) << "an unbuilt unit leaves no wreck";
    EXPECT_EQ(u->buildable(), nullptr);
    const auto& events = u->unitHistory().events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].value, UnitEvent::Died);
    EXPECT_EQ(events[1].time, died);
    EXPECT_EQ(events[2].value, UnitEvent::Destroyed);
    EXPECT_EQ(w.red->unitsLost, 0) << "an unbuilt unit is no loss";
    // Death takes the unit off its army's list at once, but the planet and the world keep it until
    // it retires.
    EXPECT_TRUE(w.red->units.empty());
    EXPECT_FALSE(u->isRetired());
    // Copied while the unit still exists. Once the world has dropped it, u may no longer be read
    // and the lookup has to go by id.
    const uint32_t id = u->id();
    w.h.tick(1);
    const int32_t end = w.h.world().now();
    EXPECT_TRUE(u->isRetired());
    // With death at time D, this tick ends at D + 100 and the retire time is D + 200.
    EXPECT_EQ(u->history()->retireTime(), end + 100);
    EXPECT_EQ(w.h.world().planets[0]->units.count(id), 0u);
    // Two ticks bring the clock to end + 200, past the retire time of end + 100.
    w.h.tick(2);
    EXPECT_EQ(w.h.world().getEntity(id), nullptr) << "retired and dropped from the world";
}

TEST(SimUnit, KillCountsOnlyAgainstHostileArmies)
{
    struct Case {
        DiplomaticState state;
        int enemyKills;
    };
    for (Case c : {Case{DiplomaticState::Hostile, 1}, {DiplomaticState::Neutral, 0}, {DiplomaticState::Allied, 0},
                   {DiplomaticState::AlliedEco, 0}}) {
        UnitWorld w;
        w.red->diplomacy.assign(2, DiplomaticState::Allied);
        // The table is indexed by army. Red's entry for blue decides whether the kill counts;
        // blue's own table is left alone.
        w.red->diplomacy[1] = c.state;
        SimUnit* u = w.spawn(unittest::kCommander, true);
        // Applies the health queued at the spawn, so the damage meets a commander at full health.
        w.h.tick(1);
        // adjustHealth is not told who dealt the damage, so the army to credit must be set before
        // the tick in which the unit dies.
        u->lastDamageArmy = int32_t(w.blue->index());
        u->adjustHealth(&w.h.world(), -5000, w.h.world().now());
        w.h.tick(1);
        ASSERT_TRUE(u->isDead());
        // Red's losses are the same in all four cases; diplomacy changes nothing but what blue is
        // credited with.
        EXPECT_EQ(w.red->unitsLost, 1);
        EXPECT_EQ(w.red->metalLost, 500);
        EXPECT_EQ(w.blue->enemyUnitsDestroyed, c.enemyKills) << int(c.state);
        EXPECT_EQ(w.blue->enemyCommandersDestroyed, c.enemyKills);
        EXPECT_EQ(w.blue->enemyMetalDestroyed, 500 * c.enemyKills);
    }
}

TEST(SimUnit, HistoryFormRebuildsWorkingState)
{
    struct Case {
        float lastFrac;
        bool built;
        int32_t executeRequests;
    };
    // A unit counts as built when its last fraction is exactly 1: 0.999 still loads as under
    // construction and keeps its execute request.
    for (Case c : {Case{0.999f, false, 1}, {1.0f, true, 0}, {0.25f, false, 1}}) {
        // Two worlds built alike: the second takes the first one's new unit
        // history under the same id.
        UnitWorld a, b;
        a.h.tick(1);
        b.h.tick(1);
        SimUnit* u = a.spawn(unittest::kTank, false);
        const int32_t t = a.h.world().now();
        // clone returns the base type as an owning raw pointer, hence the cast and the unique_ptr.
        // The copy is made for the second world's history.
        std::unique_ptr<UnitHistory> copy(static_cast<UnitHistory*>(u->history()->clone(&b.h.historyWorld())));
        // The build curve now ends at t + 100. The load takes lastUpdate from that time and, if
        // the fraction reached 1, completionTime as well.
        copy->builtFrac.appendSegment(nullptr, 0, t, 0.0f, t + 100, c.lastFrac);
        copy->energyStance.appendStep(nullptr, 0, t, EnergyStance::Conserve);
        // Brings the second world's clock to t + 100, level with the last key of the copied curve.
        b.h.tick(1);
        // The copy keeps its id, so that id must be the next free one in the second world. It is,
        // because both worlds went through the same steps up to here.
        ASSERT_EQ(b.h.world().nextEntityId(), copy->id());
        SimUnit* r = SimUnit::createFromHistory(&b.h.world(), std::move(copy), u->spec()).get();
        EXPECT_EQ(r->isFullyBuilt(), c.built) << c.lastFrac;
        EXPECT_EQ(r->completionTime, c.built ? t + 100 : -1) << c.lastFrac;
        EXPECT_EQ(r->startTime, t);
        EXPECT_EQ(r->lastUpdate, t + 100);
        EXPECT_EQ(r->energyStance(), EnergyStance::Conserve) << "stances come from the curves";
        EXPECT_EQ(r->planet(), b.h.world().planets[0].get());
        EXPECT_EQ(r->army(), b.red);
        EXPECT_EQ(r->tickRequests(TickPhase::Execute), c.executeRequests) << c.lastFrac;
        EXPECT_TRUE(b.red->units.empty()) << "a loaded unit joins its army at the load fix-up";
        // Loading sets the army pointer but leaves the army's list alone, so a loaded unit is
        // complete only after this second step.
        r->postLoadFixup(b.h.world().now());
        EXPECT_FALSE(b.red->units.empty());
    }
}

TEST(SimUnit, HistoryWithoutKeysFailsTheLoad)
{
    UnitWorld w;
    auto empty = std::make_unique<UnitHistory>(nullptr, w.h.world().nextEntityId(), 0, unittest::kTank,
                                               w.red->id());
    // Taken before the attempt, so a unit registered ahead of the throw would show as a larger
    // count.
    const size_t before = w.h.world().liveEntities.size();
    EXPECT_THROW(SimUnit::createFromHistory(&w.h.world(), std::move(empty), nullptr), std::runtime_error);
    EXPECT_EQ(w.h.world().liveEntities.size(), before) << "nothing registered";
}

}  // namespace
