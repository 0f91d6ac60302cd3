// The tasks that carry units to another planet through a teleporter or in a
// lander, played by the AI on harness worlds of two planets.
//
// Gates: one land gate on each planet. Land units answer the far planet's
// land-unit request through the near gate, which they claim for that planet
// so that it links there; units that cannot teleport stay in the near pool,
// each unit that comes out joins the far planet's pool, and the emptied
// platoon leaves the far planet's list of platoons heading there. A fabber
// walks through to the far planet, where the army has no presence, and
// passes to its managers.
//
// Landers: a lander from the pool carries a fabber to the far planet, founds
// the main base at the landing, sets the fabber down and joins the far
// planet's pool; without a lander the fabber goes back to its fabber manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "AIBaseWorld.h"
#include "AIScenario.h"
#include "StrategyTestSupport.h"
#include "ai/AITeleporter.h"
#include "ai/AIUnitInfo.h"
#include "ai/BaseManager.h"
#include "ai/FabberManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/platoons/PlanetTransferTasks.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "sim/testing/TestContent.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Teleporter.h"
#include "sim/units/Transporter.h"
#include "specs/UnitSpec.h"
#include "sim/orders/OrderHandler.h"
#include "specs/tests/LogCapture.h"

namespace {

using unittest::ground;

constexpr const char* kGate = "/qv/units/teleport_task_gate.json";
constexpr const char* kTraveller = SimTestContent::kTravellerSpec;  // walks and teleports
constexpr const char* kStayer = "/qv/units/teleport_task_stayer.json";  // walks, cannot teleport
constexpr const char* kGateFabber = "/qv/units/teleport_task_fabber.json";
// The squad as the plain integer that the tests hand to addUnit.
constexpr int32_t kGeneral = int32_t(PlatoonSquadType::General);

// True when the unit is listed exactly once, so a unit entered twice fails the check just as a
// missing one does.
bool inPool(PlanetManager& pm, SimUnit* u)
{
    const std::vector<SimUnit*> pool = pm.platoonManager()->unassignedPool()->units();
    return std::count(pool.begin(), pool.end(), u) == 1;
}

// The number of platoons listed as heading for the planet. A planet without an entry gives 0, so
// callers need not tell a missing list from an empty one.
size_t heading(AIBrain& brain, const SimPlanet* planet)
{
    const auto* list = brain.interplanetaryRequests().platoonsByPlanet.find(planet->id());
    return list ? list->size() : 0;
}

// Two copies of the base world's planet, a gate on each, and the units
// spawned before the brain joins.
struct GateWorld {
    // The brain is reached through the harness, so h has to be initialised first; the order of the
    // members below sees to that. The manager pointers are fetched after two ticks and stay null
    // until then.
    GateWorld() : h(options()), brain(*h.brains()[0])
    {
        h.tick(2);
        here = brain.planetManagerFor(h.sim().world().planets[0].get());
        there = brain.planetManagerFor(h.sim().world().planets[1].get());
    }
    static AIHarnessOptions options()
    {
        basetest::BaseWorldOptions b;
        // The gate has an energy demand of 0, and units use it from within a range of 10, so a
        // traveller does not have to stand on its centre.
        b.files.emplace_back(kGate, std::string(R"({"model": {"filename": ")") + SimTestContent::kGateModel + R"("},
            "unit_types": ["UNITTYPE_Structure", "UNITTYPE_Teleporter"], "max_health": 500, "build_metal_cost": 100,
            "mesh_bounds": [8, 8, 2], "placement_size": [8, 8], "physics": {"type": "Structure", "radius": 4},
            "orders": {"handler_type": "inert"}, "useable": {"type": "teleporter", "range": 10},
            "teleporter": {"type": "land", "energy_demand": 0, "radius": 10}})");
        // This unit may be given ORDER_Use like the fabber below, but its spec has no teleportable
        // member. That one difference is what makes it stay behind.
        b.files.emplace_back(kStayer, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"],
            "max_health": 100, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
            "navigation": {"type": "land-small", "move_speed": 20}, "command_caps": ["ORDER_Move", "ORDER_Use"]})");
        b.files.emplace_back(kGateFabber, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber",
            "UNITTYPE_Land"], "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [2, 2, 2],
            "physics": {"radius": 1}, "teleportable": {}, "command_caps": ["ORDER_Move", "ORDER_Build", "ORDER_Use"],
            "navigation": {"type": "land-small", "move_speed": 20, "acceleration": 40, "brake": 40},
            "tools": [{"spec_id": ")") + basetest::kArm + R"("}]})");
        // The fabber is a builder of an item that never passes, so that the
        // fabber manager takes it.
        b.unitMap = {{"GateFabber", kGateFabber}};
        b.files.emplace_back("/qv/ai/fabber_builds/gates.json", R"({"build_list": [{"name": "never",
            "to_build": "BasicVehicleFactory", "builders": ["GateFabber"], "priority": 5, "instance_count": 0}]})");
        // The list names the base world's extractor, factory and fabber beside the units added
        // here, since both groups are used in this world.
        b.files.emplace_back("/qv/units/unit_list.json",
                             std::string(R"({"units": [")") + basetest::kExtractor + "\", \"" + basetest::kFactory +
                                 "\", \"" + basetest::kFabber + "\", \"" + kGate + "\", \"" + kGateFabber + "\", \"" +
                                 kTraveller + "\", \"" + kStayer + "\"]}");
        // The last argument is the planet's index: one gate goes on each planet at the same local
        // spot, and both belong to the AI's army.
        b.beforeBrains = [](SimHarness& h) {
            SimArmy* army = h.world().armies[0].get();
            h.spawnUnit(army, kGate, ground(), true, 0);
            h.spawnUnit(army, kGate, ground(), true, 1);
        };
        AIHarnessOptions o = basetest::baseWorld(b);
        // Only the name and the position differ from the first planet, so a spot such as ground()
        // that holds a gate on one planet suits the other as well.
        PlanetConfig second = o.sim.planets[0];
        second.name = "second planet";
        second.position = ky::Vec3<float>{-20000.0f, 0.0f, 0.0f};
        o.sim.planets.push_back(second);
        return o;
    }
    // Units start on the first planet, the near side of the gates, so reaching the far planet is
    // always the work of the task under test.
    SimUnit* spawn(const char* spec, float x, float y)
    {
        SimUnit* u = h.sim().spawnUnit(h.sim().world().armies[0].get(), spec, ground(x, y), true, 0);
        EXPECT_NE(u, nullptr) << spec;
        return u;
    }
    SimPlanet* far() { return there->planet(); }
    // Ticks until `done` holds, at most `limit` times; false when it never did.
    template <class F> bool tickUntil(int limit, F done)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            h.tick();
        }
        // The condition gets one more look after the last tick. With a limit of 30 there are up to
        // 30 ticks and 31 looks, so a condition met by the final tick still counts.
        return done();
    }

    // Declared ahead of the brain reference, which points into it: members are initialised in the
    // order of declaration.
    AIHarness h;
    AIBrain& brain;
    PlanetManager* here = nullptr;
    PlanetManager* there = nullptr;
};

TEST(TeleportLandToPlanetTask, LandUnitsAnswerAFarRequestThroughAClaimedGateAndJoinThatPlanetsPool)
{
    GateWorld w;
    ASSERT_TRUE(w.here && w.there);
    ASSERT_EQ(w.here->teleporters().size(), 1u);
    ASSERT_EQ(w.there->teleporters().size(), 1u);
    AITeleporter& gate = *w.here->teleporters()[0];
    // The far planet's request is put at the front of the brain's land request list, where the
    // task finds it when it starts. The reference held here keeps the request readable after it
    // was taken.
    ky::Ref<LandUnitRequest> request = new LandUnitRequest(w.there);
    request->insertBefore(w.brain.interplanetaryRequests().landRequests.nextItem());

    SimUnit* a = w.spawn(kTraveller, -25, 0);
    SimUnit* b = w.spawn(kTraveller, -60, 6);  // farther: it comes out later
    SimUnit* stayer = w.spawn(kStayer, -30, -6);
    w.h.tick();
    ky::Ref<Platoon> p = w.here->platoonManager()->createPlatoon();
    // Each unit leaves the pool before it joins the platoon. Otherwise the later check that the
    // stayer is in the pool would hold even if the task had never put it back.
    for (SimUnit* u : {a, b, stayer}) {
        w.here->platoonManager()->removeUnit(u);
        p->addUnit(u, kGeneral);
    }
    // The task starts inside this call. The checks up to the next tick therefore tell what
    // starting alone does: it takes the request, enters the platoon in the far planet's list and
    // drops the unit that cannot teleport.
    p->setTask(PlatoonTaskType::TeleportLandToPlanet);
    auto* task = static_cast<PlatoonTeleportLandToPlanetTask*>(p->task());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->request(), request.get());
    EXPECT_TRUE(request->satisfied) << "the request is taken";
    EXPECT_EQ(task->destinationPlanet(), w.far());
    EXPECT_TRUE(p->transferring);
    EXPECT_EQ(heading(w.brain, w.far()), 1u);
    // The walker that cannot teleport is back in this planet's pool, not lost.
    EXPECT_EQ(p->numUnits(), 2u);
    EXPECT_TRUE(inPool(*w.here, stayer));

    // The first tick claims the near gate for the far planet; its update
    // links the gates.
    w.h.tick();
    EXPECT_EQ(task->teleporter(), &gate);
    ASSERT_EQ(gate.destinations().size(), 1u);
    EXPECT_EQ(gate.destinations()[0].planet, w.far());
    EXPECT_FALSE(gate.destinations()[0].preferred);
    ASSERT_TRUE(w.tickUntil(100, [&] { return gate.linkedPlanet() == w.far(); }));

    // The first out joins the far pool while the other walks on: the task
    // keeps teleporting, its stuck watch started again.
    ASSERT_TRUE(w.tickUntil(1200, [&] { return a->planet() == w.far(); }));
    // The checks that follow are about a platoon split between two planets. They mean something
    // only while the second unit is still walking, which its start about 60 units from the gate,
    // against 25 for the first, provides for.
    ASSERT_NE(b->planet(), w.far());
    // The unit changes planet first and leaves the platoon some ticks later, so its departure is
    // waited for and not expected at once.
    ASSERT_TRUE(w.tickUntil(30, [&] { return p->numUnits() == 1; }));
    EXPECT_EQ(task->state(), PlatoonTeleportTask::Teleporting);
    EXPECT_EQ(task->stuckCount(), 0);
    EXPECT_TRUE(inPool(*w.there, a));
    EXPECT_EQ(heading(w.brain, w.far()), 1u);

    // Through the gate: each unit joins the far planet's managers and pool.
    ASSERT_TRUE(w.tickUntil(1200, [&] { return b->planet() == w.far(); }));
    // A few more ticks let the last unit pass to the far managers and let the emptied platoon be
    // dropped.
    w.h.tick(12);
    for (SimUnit* u : {a, b}) {
        EXPECT_TRUE(inPool(*w.there, u));
        EXPECT_FALSE(inPool(*w.here, u));
        EXPECT_EQ(w.brain.getUnitInfo(u).planetManager, w.there);
    }
    EXPECT_EQ(p->numUnits(), 0u);
    // The emptied platoon is dropped, its task ended: off the far planet's
    // list and the gate's claim let go.
    EXPECT_EQ(p->task(), nullptr);
    EXPECT_EQ(heading(w.brain, w.far()), 0u);
    EXPECT_TRUE(gate.destinations().empty());
    // The manager's list no longer holds the platoon; the reference p is what keeps the object
    // alive for these last checks.
    const auto& platoons = w.here->platoonManager()->platoons();
    EXPECT_EQ(std::count(platoons.begin(), platoons.end(), p), 0);
    EXPECT_EQ(stayer->planet(), w.here->planet());
}

TEST(TeleportLandToPlanetTask, WithoutATakerOrGatesTheTaskEndsAtOnce)
{
    struct Case {
        const char* name;
        bool request;
        bool farGate;
    };
    // Each case takes away one condition and leaves the other in place, so the early end can be
    // put down to the one that is missing: first the request, then the far gate.
    for (const Case& c : {Case{"no request", false, true}, Case{"no gate on the far planet", true, false}}) {
        SCOPED_TRACE(c.name);
        GateWorld w;
        ky::Ref<LandUnitRequest> request;
        if (c.request) {
            request = new LandUnitRequest(w.there);
            request->insertBefore(w.brain.interplanetaryRequests().landRequests.nextItem());
        }
        // The gate is taken out of the far planet manager's keeping, which is where the brain
        // looks for teleporters, and not removed from the game.
        if (!c.farGate)
            w.there->removeUnit(w.there->teleporters()[0]->unit());
        SimUnit* a = w.spawn(kTraveller, -30, 0);
        w.h.tick();
        ky::Ref<Platoon> p = w.here->platoonManager()->createPlatoon();
        w.here->platoonManager()->removeUnit(a);
        p->addUnit(a, kGeneral);
        p->setTask(PlatoonTaskType::TeleportLandToPlanet);
        // Two ticks are enough for the whole retreat: the task ends, the platoon is disbanded and
        // its unit is back in the pool, with no claim left on the near gate.
        w.h.tick(2);
        EXPECT_EQ(p->task(), nullptr);
        EXPECT_FALSE(p->transferring);
        EXPECT_EQ(heading(w.brain, w.far()), 0u);
        EXPECT_TRUE(inPool(*w.here, a)) << "disbanded into the pool";
        EXPECT_TRUE(w.here->teleporters()[0]->destinations().empty());
    }
}

TEST(TeleportFabberToPlanetTask, AFabberWalksThroughToAPlanetWithoutPresenceAndJoinsItsManagers)
{
    GateWorld w;
    SimUnit* fabber = w.spawn(kGateFabber, -30, 0);
    w.h.tick();
    // A reference to the brain's own record, so the planet manager read from it at the end is the
    // current one and not a copy from before the trip.
    AIUnitInfo& info = w.brain.getUnitInfo(fabber);
    ASSERT_NE(info.platoon, nullptr);
    // The brain made this platoon for the fabber as it took the unit in, so the test gives the
    // task to that one and creates none.
    ky::Ref<Platoon> p = info.platoon;
    p->setTask(PlatoonTaskType::TeleportFabberToPlanet);
    auto* task = static_cast<PlatoonTeleportFabberToPlanetTask*>(p->task());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->destinationPlanet(), w.far()) << "no presence there: the gate alone is none";
    EXPECT_EQ(task->fabber(), fabber);
    EXPECT_TRUE(p->transferring);
    EXPECT_EQ(heading(w.brain, w.far()), 1u);

    // Waits for the end of the task and not for the change of planet, because the fabber joins the
    // far managers only as part of finishing the trip.
    ASSERT_TRUE(w.tickUntil(1200, [&] { return p->task() == nullptr; }));
    EXPECT_EQ(fabber->planet(), w.far());
    EXPECT_EQ(info.planetManager, w.there);
    // Unlike the land units, which leave their platoon one by one for the far pool, the fabber
    // keeps its platoon, and the platoon itself passes to the far planet.
    EXPECT_EQ(p->planetManager(), w.there) << "the platoon changed planet";
    const auto& fabbers = w.there->fabberManager()->units();
    EXPECT_EQ(std::count(fabbers.begin(), fabbers.end(), fabber), 1);
    EXPECT_FALSE(p->transferring);
    EXPECT_EQ(heading(w.brain, w.far()), 0u);
    EXPECT_TRUE(w.here->teleporters()[0]->destinations().empty());
}

TEST(TeleportFabberToPlanetTask, ALostFarGateSendsTheFabberBackToItsFabberManager)
{
    GateWorld w;
    SimUnit* fabber = w.spawn(kGateFabber, -30, 0);
    w.h.tick();
    ky::Ref<Platoon> p = w.brain.getUnitInfo(fabber).platoon;
    p->setTask(PlatoonTaskType::TeleportFabberToPlanet);
    ASSERT_NE(p->task(), nullptr);
    // The far gate goes after the task has started with both gates present, so it is a running
    // task that has to give up, not one that fails to start.
    w.there->removeUnit(w.there->teleporters()[0]->unit());
    w.h.tick(2);
    // Compares the type instead of expecting no task at all: what matters is that the teleport is
    // over, whatever the fabber's platoon is given next.
    EXPECT_NE(p->taskType(), PlatoonTaskType::TeleportFabberToPlanet);
    EXPECT_FALSE(p->transferring);
    EXPECT_EQ(heading(w.brain, w.far()), 0u);
    EXPECT_EQ(fabber->planet(), w.here->planet());
    EXPECT_EQ(w.brain.getUnitInfo(fabber).planetManager, w.here);
    EXPECT_EQ(w.brain.getUnitInfo(fabber).unitManager, w.here->fabberManager());
}

// ---------------------------------------------------------------------------
// Landers

constexpr const char* kLander = "/qv/units/transport_task_lander.json";
constexpr const char* kCargoFabber = "/qv/units/transport_task_fabber.json";

// Builds the options for two small planets, with a cargo fabber on the first and, if asked for, a
// lander 8 units from it. The never passing build entry names the fabber as builder, which brings
// it under the fabber manager.
strattest::World::Options landerWorld(bool withLander)
{
    strattest::World::Options o;
    o.secondPlanet = true;
    o.files = {
        {kLander, aiscenario::landerJson()},
        {kCargoFabber, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Land"],
            "max_health": 100, "build_metal_cost": 50, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
            "attachable": {"offsets": {"carried": [0, 0, 1]}}, "transportable": {"size": 1},
            "command_caps": ["ORDER_Move"], "navigation": {"type": "land-small", "move_speed": 10}})"},
        {"/qv/ai/unit_maps/landers.json", std::string(R"({"unit_map": {"OrbitalLander": {"spec_id": ")") + kLander +
                                              R"("}, "CargoFabber": {"spec_id": ")" + kCargoFabber + R"("}}})"},
        {"/qv/ai/fabber_builds/landers.json", R"({"build_list": [{"name": "never", "to_build": "OrbitalLander",
            "builders": ["CargoFabber"], "priority": 5, "instance_count": 0}]})"},
        {"/qv/units/unit_list.json",
         std::string(R"({"units": [")") + kLander + "\", \"" + kCargoFabber + "\"]}"},
    };
    // The flag is captured by value because the hook runs when the world is built, after this
    // function has returned.
    o.before = [withLander](SimHarness& h) {
        SimArmy* army = h.world().armies[0].get();
        h.spawnUnit(army, kCargoFabber, ground(0, 0), true, 0);
        if (withLander)
            h.spawnUnit(army, kLander, ground(8, 0), true, 0);
    };
    return o;
}

// The hook that spawns the units keeps no pointers, so the tests find them again by spec id. The
// list is circular with the army's own member as its head: the walk starts behind the head and
// stops on coming back to it. Without a match the result is null.
SimUnit* firstOf(strattest::World& w, const char* spec)
{
    for (ky::DListItem<SimUnit>* n = w.own()->units.nextItem(); n != &w.own()->units; n = n->nextItem()) {
        if (n->item()->spec() && n->item()->spec()->id == spec)
            return n->item();
    }
    return nullptr;
}

TEST(TransportToPlanetTask, ALanderCarriesTheFabberOverFoundsTheMainBaseAndJoinsTheFarPool)
{
    strattest::World w(landerWorld(true));
    w.h->tick(2);
    SimUnit* fabber = firstOf(w, kCargoFabber);
    SimUnit* lander = firstOf(w, kLander);
    ASSERT_TRUE(fabber && lander);
    PlanetManager& here = w.manager(0);
    PlanetManager& there = w.manager(1);
    ASSERT_TRUE(inPool(here, lander)) << "a transport is a pool unit";
    // The far planet must start without a main base, or the base found there later would not show
    // that the landing founded it.
    ASSERT_EQ(there.mainBase(), nullptr);
    ky::Ref<Platoon> p = w.brain().getUnitInfo(fabber).platoon;
    ASSERT_NE(p, nullptr);
    p->setTask(PlatoonTaskType::TransportToPlanet);
    auto* task = static_cast<PlatoonTransportToPlanetTask*>(p->task());
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->destinationPlanet(), there.planet());
    // The landing spot is already chosen when the task starts, before there is a lander.
    ASSERT_FALSE(isZero(task->landingPosition()));
    EXPECT_EQ(task->cargo(), fabber);
    EXPECT_TRUE(p->transferring);
    EXPECT_EQ(heading(w.brain(), there.planet()), 1u);

    // Taken from the pool, loaded, flown over.
    w.h->tick();
    EXPECT_EQ(task->lander(), lander);
    EXPECT_FALSE(inPool(here, lander));
    bool flew = false, heldOrders = false;
    // The trip has no fixed length, so the loop runs until the task is gone, with 3000 ticks as
    // the bound that keeps a stuck trip from hanging the test.
    for (int i = 0; i < 3000 && p->task(); ++i) {
        w.h->tick();
        // The task pointer is a plain one and good only while the platoon still holds that task,
        // so this comparison has to come before its state is read.
        if (p->task() != task)
            break;  // the trip ended, and the task with it
        // Arrived, yet still descending under its move: the task waits.
        heldOrders |= task->state() == PlatoonTransportToPlanetTask::Flying && lander->planet() == there.planet() &&
                      !lander->orderHandler->orders.empty();
        // Looks once, on the first tick seen in the Flying state. By then the base already stands
        // at the landing spot and the platoon already belongs to the far manager, ahead of the
        // arrival.
        if (task->state() == PlatoonTransportToPlanetTask::Flying && !flew) {
            flew = true;
            ASSERT_NE(task->foundedBase(), nullptr);
            EXPECT_EQ(there.mainBase(), task->foundedBase()) << "founded at the landing";
            EXPECT_EQ(task->foundedBase()->center(), task->landingPosition());
            EXPECT_EQ(p->planetManager(), &there);
        }
    }
    // Without this, a trip that never reached the Flying state would skip the checks inside the
    // loop unnoticed.
    ASSERT_TRUE(flew);
    EXPECT_TRUE(heldOrders);
    ASSERT_EQ(p->task(), nullptr) << "the trip ended";
    EXPECT_EQ(fabber->planet(), there.planet());
    EXPECT_EQ(fabber->attachParentId(w.now()), 0xFFFFFFFFu) << "set down";
    EXPECT_EQ(lander->planet(), there.planet());
    EXPECT_TRUE(inPool(there, lander)) << "the lander joins the far pool";
    // One unit is left, the fabber: the lander has gone to the far pool and does not stay with the
    // platoon it carried.
    EXPECT_EQ(p->numUnits(), 1u);
    EXPECT_EQ(w.brain().getUnitInfo(fabber).planetManager, &there);
    const auto& fabbers = there.fabberManager()->units();
    EXPECT_EQ(std::count(fabbers.begin(), fabbers.end(), fabber), 1);
    EXPECT_FALSE(p->transferring);
    EXPECT_EQ(heading(w.brain(), there.planet()), 0u);
    ASSERT_NE(there.mainBase(), nullptr);
    EXPECT_TRUE(there.mainBase()->isLive());
}

TEST(TransportToPlanetTask, WithoutALanderTheFabberGoesBackToItsFabberManager)
{
    strattest::World w(landerWorld(false));
    w.h->tick(2);
    SimUnit* fabber = firstOf(w, kCargoFabber);
    ASSERT_NE(fabber, nullptr);
    PlanetManager& here = w.manager(0);
    ky::Ref<Platoon> p = w.brain().getUnitInfo(fabber).platoon;
    p->setTask(PlatoonTaskType::TransportToPlanet);
    // A missing lander does not keep the task from starting: the platoon counts as heading for the
    // far planet at first, and only the ticks after this end the task and take it off the list.
    ASSERT_NE(p->task(), nullptr);
    EXPECT_EQ(heading(w.brain(), w.manager(1).planet()), 1u);
    w.h->tick(2);
    EXPECT_NE(p->taskType(), PlatoonTaskType::TransportToPlanet);
    EXPECT_FALSE(p->transferring);
    EXPECT_EQ(heading(w.brain(), w.manager(1).planet()), 0u);
    EXPECT_EQ(fabber->planet(), here.planet());
    EXPECT_EQ(w.brain().getUnitInfo(fabber).unitManager, here.fabberManager());
}

TEST(TransportToPlanetTask, APlatoonOfOneTransportableUnitIsAllItCarries)
{
    // Each case breaks one of the task's two demands. The two fabbers fail on their number; the
    // tank is alone in its platoon, so it gets past the count and fails because it cannot be
    // carried.
    struct Case {
        const char* name;
        const char* second;  // another unit in the platoon, or none
        bool fabberToo;      // the fabber stays in the platoon
        const char* line;
    };
    const Case kCases[] = {
        {"two fabbers", kCargoFabber, true, "PlatoonTransportToPlanetTask: This task currently only supports 1 unit per task."},
        {"a unit that cannot ride", unittest::kTank, false, "PlatoonTransportToPlanetTask: Un-transportable unit found."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The log flag and the capture come before the world, so that the line written while the
        // task starts is caught.
        aitest::FlagOn aiLog("--ai-log");
        spectest::LogCapture log;
        strattest::World w(landerWorld(true));
        w.h->tick(2);
        SimUnit* fabber = firstOf(w, kCargoFabber);
        ky::Ref<Platoon> p = w.manager(0).platoonManager()->createPlatoon();
        if (c.fabberToo)
            p->addUnit(fabber, kGeneral);
        p->addUnit(w.spawn(w.own(), c.second, ground(-10, 0)), kGeneral);
        p->setTask(PlatoonTaskType::TransportToPlanet);
        auto* task = static_cast<PlatoonTransportToPlanetTask*>(p->task());
        // The refusal happens within setTask: the state is Done before any tick, and the platoon
        // was neither marked as transferring nor listed for the far planet.
        EXPECT_EQ(task->state(), PlatoonTransportToPlanetTask::Done);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_FALSE(p->transferring);
        EXPECT_EQ(heading(w.brain(), w.manager(1).planet()), 0u);
        // With its next tick put as late as the type allows, the task still answers -1 at once, so
        // a task that is Done does not wait for its time to end.
        task->nextTickTime = std::numeric_limits<int32_t>::max();
        EXPECT_EQ(task->tick(), -1);
        EXPECT_TRUE(inPool(w.manager(0), firstOf(w, kLander))) << "no lander taken";
    }
}

}  // namespace
