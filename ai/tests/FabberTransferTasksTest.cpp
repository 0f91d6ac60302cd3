// The orbital fabber transfer: fabbers sent to the planet without presence
// found a main base at its landing, pass to its managers and, once all are
// there, wake the base; without a destination they go back to their fabber
// manager. The give-up task: the one unit walks to the richest enemy
// economy near the attack place and self-destructs there; a platoon of
// more than one unit ends at once.
#include <gtest/gtest.h>

#include <limits>

#include "AITestSupport.h"
#include "AttackTestWorld.h"
#include "ai/BaseManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/platoons/FabberTransferTasks.h"
#include "ai/strategy/InfluenceMap.h"
#include "sim/units/SimUnit.h"
#include "specs/tests/LogCapture.h"

namespace {

using unittest::ground;

// The spec exists only in the files that transferWorld hands to the world, so a test spawning this
// unit has to build its world from those options.
constexpr const char* kOrbitalFabber = "/qv/units/transfer_test_orbital_fabber.json";

// Gives a world with a second planet, the gas giant at index 1, where the AI has no base and which
// can therefore be a transfer's destination. Assigning the files replaces whatever list
// withGasGiant had set; the unit list names the fabber's spec.
strattest::World::Options transferWorld()
{
    strattest::World::Options o = strattest::World::withGasGiant();
    o.files = {
        {kOrbitalFabber, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Orbital", "UNITTYPE_Fabber"],
            "max_health": 100, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}})"},
        {"/qv/units/unit_list.json", std::string(R"({"units": [")") + kOrbitalFabber + R"("]})"},
    };
    return o;
}

TEST(OrbitalFabberMoveToPlanetTask, FoundsAMainBaseAtTheLandingAndWakesItOnceEveryFabberIsThere)
{
    strattest::World w(transferWorld());
    w.tickUntil(5000);
    PlanetManager& gas = w.manager(1);
    ASSERT_EQ(gas.mainBase(), nullptr) << "no presence on the gas giant yet";
    ky::Ref<Platoon> p = w.manager(0).platoonManager()->createPlatoon();
    SimUnit* a = w.spawn(w.own(), kOrbitalFabber, ground(-20, 0));
    SimUnit* b = w.spawn(w.own(), kOrbitalFabber, ground(-20, 5));
    w.h->tick();
    for (SimUnit* u : {a, b}) {
        // Each fabber leaves the home planet's platoon manager before it joins the test's platoon,
        // so that it is not held in two places at once.
        w.manager(0).platoonManager()->removeUnit(u);
        p->addUnit(u, 1);
    }
    // Setting the task already does the planning: the destination, the landing position, the
    // transferring flag and the entry in the brain's request list are all checked before the first
    // tick.
    p->setTask(PlatoonTaskType::OrbitalFabberMoveToPlanet);
    auto* task = static_cast<PlatoonOrbitalFabberMoveToPlanetTask*>(p->task());
    ASSERT_EQ(task->destinationPlanet(), gas.planet());
    EXPECT_FALSE(isZero(task->landingPosition()));
    EXPECT_TRUE(p->transferring);
    const uint32_t gasId = gas.planet()->id();
    const auto* heading = w.brain().interplanetaryRequests().platoonsByPlanet.find(gasId);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->size(), 1u);

    task->nextTickTime = std::numeric_limits<int32_t>::max();  // ticked here
    // The value returned is the wait before the next tick. This test sees 50 when the journey
    // starts, 10 while a fabber is still missing, 0 when all have arrived and -1 once the task is
    // over.
    EXPECT_EQ(task->tick(), 50);
    EXPECT_EQ(task->state(), PlatoonOrbitalFabberMoveToPlanetTask::Travelling);
    ASSERT_NE(task->transferBase(), nullptr);
    // The base is founded and the platoon handed over in this first tick, while both fabbers are
    // still on the home planet; they are moved by hand further down.
    EXPECT_EQ(gas.mainBase(), task->transferBase());
    EXPECT_EQ(task->transferBase()->center(), task->landingPosition());
    EXPECT_EQ(p->planetManager(), &gas) << "the platoon passes to the destination's managers";

    // It waits for every fabber to stand on the planet.
    a->setPlanet(w.now(), gas.planet());
    EXPECT_EQ(task->tick(), 10);
    // Put to sleep by hand just before the last arrival, so that the active state checked
    // afterwards can only come from the tick that finds both fabbers there.
    task->transferBase()->activityState = BaseManager::kDeactivated;
    b->setPlanet(w.now(), gas.planet());
    EXPECT_EQ(task->tick(), 0);
    EXPECT_EQ(task->transferBase()->activityState, BaseManager::kActive) << "the founded base wakes";
    EXPECT_EQ(task->tick(), -1);
    EXPECT_FALSE(p->transferring);
    p->setTask(PlatoonTaskType::None);
    // The planet's entry outlives its last platoon as an empty list, which is why the result of
    // find is dereferenced here without a null check.
    EXPECT_TRUE(w.brain().interplanetaryRequests().platoonsByPlanet.find(gasId)->empty())
        << "off the list of platoons heading there";
}

TEST(OrbitalFabberMoveToPlanetTask, WithoutADestinationTheFabbersGoBackAndTheTaskEnds)
{
    // One planet: nowhere to go.
    strattest::World::Options o = transferWorld();
    // Keeps the fabber's files but drops the second planet. The search for a destination then
    // fails inside setTask, and the task is Done before any tick.
    o.gasGiant = false;
    strattest::World w(o);
    w.tickUntil(5000);
    ky::Ref<Platoon> p = w.manager().platoonManager()->createPlatoon();
    SimUnit* a = w.spawn(w.own(), kOrbitalFabber, ground(-20, 0));
    w.h->tick();
    w.manager().platoonManager()->removeUnit(a);
    p->addUnit(a, 1);
    p->setTask(PlatoonTaskType::OrbitalFabberMoveToPlanet);
    auto* task = static_cast<PlatoonOrbitalFabberMoveToPlanetTask*>(p->task());
    EXPECT_EQ(task->destinationPlanet(), nullptr);
    EXPECT_EQ(task->state(), PlatoonOrbitalFabberMoveToPlanetTask::Done);
    EXPECT_FALSE(p->transferring);
    EXPECT_EQ(task->tick(), -1);
}

TEST(GiveUpTask, TheUnitSelfDestructsAtTheRichestEnemyEconomyNearTheAttackPlace)
{
    attacktest::World w;
    const ky::Vec3<float> rally = w.manager().landRallyPoint();
    ky::Ref<Platoon> p = w.platoon(attacktest::kWalker, {rally});
    SimUnit* walker = p->units().front();
    IntelPosition* chosen = nullptr;
    // The test asks for the attack place itself, with the same kind of unit and the same start, to
    // have a value to compare the task's target with.
    const ky::Vec3<float> place = w.strategy().findPlaceToAttack({walker}, rally, 71, chosen, true);
    ASSERT_FALSE(isZero(place));
    // No enemy economy within 100 of the attack place: the target is the
    // place itself.
    std::vector<ThreatEntry> economy;
    w.map().getThreatsForPosition(place, PlatoonGiveUpTask::kEconomySearchRadius, InfluenceType::Economy, economy);
    ASSERT_TRUE(economy.empty());
    {
        // A second platoon tries the case without an economy, so that the first one and its walker
        // are still at the rally point, without a task, for the walk below.
        ky::Ref<Platoon> q = w.platoon(attacktest::kWalker, {rally});
        q->setTask(PlatoonTaskType::GiveUp);
        auto* task = static_cast<PlatoonGiveUpTask*>(q->task());
        task->nextTickTime = std::numeric_limits<int32_t>::max();
        EXPECT_EQ(task->tick(), 300);
        EXPECT_EQ(task->targetPosition(), place);
        q->setTask(PlatoonTaskType::None);
    }

    // An enemy plant 30 along the surface from it: the unit goes there.
    const ky::Vec3<float> side = ky::normalize(ky::cross(place, ky::Vec3<float>{0, 0, 1}));
    // Scaling back to the place's own length keeps the plant at the same height and shortens the
    // way slightly: at a length of 100, a step of 30 becomes an arc of about 29.1, well within the
    // search radius.
    const ky::Vec3<float> plantAt = ky::normalize(place + side * 30.0f) * ky::length(place);
    w.spawn(w.enemy(), attacktest::kPlant, plantAt);
    // The plant has to be in the influence map before the task is set.
    w.fullUpdate();
    w.fullUpdate();
    p->setTask(PlatoonTaskType::GiveUp);
    auto* task = static_cast<PlatoonGiveUpTask*>(p->task());
    w.h->tick();
    ASSERT_EQ(task->state(), PlatoonGiveUpTask::AwaitingPath);
    SimPlanet& planet = *w.world().planets[0];
    EXPECT_LT(surfaceDistance(task->targetPosition(), plantAt, planet), 5.0f) << "the richest economy near the place";
    for (int i = 0; i < 1200 && task->state() != PlatoonGiveUpTask::Destructed; ++i)
        w.h->tick();
    ASSERT_EQ(task->state(), PlatoonGiveUpTask::Destructed);
    EXPECT_TRUE(p->transferring);
    EXPECT_LT(surfaceDistance(walker->getPosition(w.now()), task->targetPosition(), planet),
              PlatoonGiveUpTask::kDestructDistance + 2.0f);
    // Destructed is the task's state, not the unit's: the walker may die some ticks later, so the
    // wait is bounded and its death is checked separately.
    for (int i = 0; i < 100 && !walker->isDead(); ++i)
        w.h->tick();
    EXPECT_TRUE(walker->isDead()) << "self-destructed";
}

TEST(GiveUpTask, APlatoonOfMoreThanOneUnitEndsAtOnce)
{
    // The flag and the capture come before the world, because the message is logged while setTask
    // runs, before any tick.
    aitest::FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    attacktest::World w;
    const ky::Vec3<float> rally = w.manager().landRallyPoint();
    ky::Ref<Platoon> p = w.platoon(attacktest::kWalker, {rally, rally + ky::Vec3<float>{3, 0, 0}});
    p->setTask(PlatoonTaskType::GiveUp);
    auto* task = static_cast<PlatoonGiveUpTask*>(p->task());
    EXPECT_EQ(task->state(), PlatoonGiveUpTask::Finished);
    EXPECT_TRUE(log.contains("PlatoonGiveUpTask: Unable to find a singular unit."));
    EXPECT_EQ(task->tick(), -1);
}

}  // namespace
