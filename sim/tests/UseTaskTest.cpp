// Use orders on real units: a traveller walks through a linked gate and
// comes out at the partner, on its planet or on another one, waits for a
// link that is not ready, rolls back off a gate that refuses it, resumes a
// rebuilt task from its recorded stage (also in a loaded game), and takes
// or keeps rally orders; the UseTask's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GateTestSupport.h"
#include "LoadedGameSupport.h"
#include "SimTestSupport.h"
#include "history/UnitHistory.h"
#include "sim/orders/UseTask.h"
#include "sim/units/Transporter.h"
#include "sim/units/Useable.h"

namespace {

using namespace gatetest;
using ordertest::queueIds;
using ordertest::topTask;

UseTeleporterTask* gateTask(SimUnit* u) { return dynamic_cast<UseTeleporterTask*>(topTask(u)); }

// A land gate A with its ramp, linked to an orbital gate B across the
// planet's top, and a traveller in front of A.
struct Crossing : GateWorld {
    explicit Crossing(int threads = 1) : GateWorld(threads)
    {
        a = gate(0, 30);
        b = gate(-45, -35, kOrbitalGate);
        traveller = spawn(kTraveller, ground(0, 5));
        EXPECT_TRUE(link(a, b));
        h.tick(1);
    }
    bool arrived() { return offAxis(traveller, b) <= b->teleporter()->spec().radius + 2; }
    SimUnit* a = nullptr;
    SimUnit* b = nullptr;
    SimUnit* traveller = nullptr;
};

TEST(UseTaskTest, ATravellerCrossesALinkedGateToItsPartner)
{
    Crossing w;
    const int teleportedBefore = [&] {
        int n = 0;
        for (const auto& k : w.traveller->unitHistory().events)
            n += k.value == UnitEvent::Teleported;
        return n;
    }();
    ASSERT_NE(w.use(w.traveller, w.a), nullptr);
    ASSERT_NE(gateTask(w.traveller), nullptr);

    bool entered = false;
    ASSERT_TRUE(w.tickUntil([&] {
        entered = entered || stage(w.traveller).state == TeleportableState::EnteringPortal;
        return w.arrived();
    }));
    EXPECT_TRUE(entered) << "the portal move records the source gate";
    // Out on free ground by the orbital gate: no roll-off, the task ends.
    ASSERT_TRUE(w.tickUntil([&] { return w.traveller->orderHandler->orders.empty(); }, 50));
    EXPECT_TRUE(w.arrived());
    EXPECT_EQ(stage(w.traveller).state, TeleportableState::Idle);
    EXPECT_EQ(stage(w.traveller).teleporter, SimUnit::kNoEntity);
    int teleported = 0;
    for (const auto& k : w.traveller->unitHistory().events)
        teleported += k.value == UnitEvent::Teleported;
    EXPECT_EQ(teleported, teleportedBefore + 1);
    // The gate marks are gone from the body.
    DynamicObj* body = w.traveller->dynamicObj();
    EXPECT_EQ(body->collideWithTypes, body->spec().collideWithTypes);
}

TEST(UseTaskTest, TheCrossingIsTheSameAtAnyThreadCount)
{
    std::string dumps[2];
    const int threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        Crossing w(threads[i]);
        w.use(w.traveller, w.a);
        w.h.tick(300);
        EXPECT_TRUE(w.arrived()) << threads[i] << " threads";
        dumps[i] = w.h.dump();
    }
    EXPECT_EQ(dumps[0], dumps[1]);
}

// A land gate on the first planet linked to a gate on the second, which
// holds a rally move over its own planet.
struct PlanetHop : GateWorld {
    PlanetHop(int threads, const char* far) : GateWorld(twoPlanetGateWorld(threads))
    {
        home = world().planets[0].get();
        there = world().planets[1].get();
        a = gate(0, 30);
        b = gate(-45, -35, far, nullptr, true, 1);
        traveller = spawn(kTraveller, ground(0, 5));
        EXPECT_TRUE(link(a, b));
        rally = spotOn(there->id(), -60, -40);
        EXPECT_NE(world().issueMove({b}, rally, true, false), nullptr);
        h.tick(1);
    }
    SimPlanet* home = nullptr;
    SimPlanet* there = nullptr;
    SimUnit* a = nullptr;
    SimUnit* b = nullptr;
    SimUnit* traveller = nullptr;
    TargetMessage rally;
};

// The traveller leaves its planet through the gate and comes out by the
// partner on the other one, with its body, agent and place in the planet's
// unit set there; it then walks on to the partner's rally point over that
// planet. Alike at 1 and 8 threads, for both kinds of far gate.
TEST(UseTaskTest, ATravellerCrossesToAGateOnAnotherPlanet)
{
    for (const char* far : {kOrbitalGate, kLandGate}) {
        SCOPED_TRACE(far);
        std::string dumps[2];
        const int threads[2] = {1, 8};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(threads[i]);
            PlanetHop w(threads[i], far);
            SimUnit* t = w.traveller;
            ASSERT_NE(w.use(t, w.a), nullptr);
            ASSERT_TRUE(w.tickUntil([&] { return t->planet() == w.there; }));
            EXPECT_EQ(w.there->units.count(t->id()), 1u);
            EXPECT_EQ(w.home->units.count(t->id()), 0u);
            EXPECT_EQ(t->unitHistory().planet.sample(float(w.world().now())), w.there->id());
            ASSERT_NE(t->dynamicObj(), nullptr);
            ASSERT_NE(t->navAgent(), nullptr);
            EXPECT_LT(ky::length(t->getCurrentPosition() - w.b->getCurrentPosition()), 12.0f) << "by the partner";

            // The Use order ends; the rally move takes it on over the far planet.
            ASSERT_TRUE(w.tickUntil([&] { return t->orderHandler->orders.empty(); }));
            EXPECT_EQ(t->planet(), w.there);
            const ky::Vec3<float> p = t->getCurrentPosition();
            EXPECT_LT(ky::length(ky::normalize(p) - ky::normalize(w.rally.position)) * 100.0f, 10.0f);
            EXPECT_EQ(stage(t).state, TeleportableState::Idle);
            w.h.tick(5);
            dumps[i] = w.h.dump();
        }
        EXPECT_EQ(dumps[0], dumps[1]);
    }
}

// A gate whose partner is switched off holds the traveller, asking every 5
// ticks, and starts again from the ramp once the partner draws again.
TEST(UseTaskTest, AUseWaitsForTheLinkAndStartsAgainFromTheRamp)
{
    Crossing w;
    w.b->setEnergyStance(EnergyStance::Conserve);
    w.use(w.traveller, w.a);
    ASSERT_TRUE(w.tickUntil([&] {
        UseTeleporterTask* t = gateTask(w.traveller);
        return t && t->state == UseTeleporterTask::WaitForLink;
    }));
    UseTeleporterTask* task = gateTask(w.traveller);
    const int32_t firstWait = task->lastRunTime;
    w.h.tick(12);
    EXPECT_EQ(gateTask(w.traveller), task);
    EXPECT_EQ(task->state, UseTeleporterTask::WaitForLink);
    EXPECT_EQ(task->lastRunTime - firstWait, 1000) << "planned again every 500 ms";
    EXPECT_EQ(stage(w.traveller).state, TeleportableState::Idle);
    EXPECT_FALSE(w.arrived());

    w.b->setEnergyStance(EnergyStance::Consume);
    ASSERT_TRUE(w.tickUntil([&] { return w.arrived(); }));
}

// The link fails while the traveller walks into the portal: the send is
// refused, recorded as stage 3, and the traveller rolls back off the source
// ramp; the use ends as failed.
TEST(UseTaskTest, ARefusedSendRollsOffTheSourceRamp)
{
    Crossing w;
    w.use(w.traveller, w.a);
    ASSERT_TRUE(w.tickUntil([&] { return stage(w.traveller).state == TeleportableState::EnteringPortal; }));
    w.b->setEnergyStance(EnergyStance::Conserve);
    ASSERT_TRUE(w.tickUntil([&] { return stage(w.traveller).state == TeleportableState::TeleportFailed; }));
    EXPECT_EQ(stage(w.traveller).teleporter, SimUnit::kNoEntity);
    const ky::Vec3<float> refusedAt = w.traveller->getCurrentPosition();
    ASSERT_TRUE(w.tickUntil([&] { return stage(w.traveller).state == TeleportableState::Idle; }));
    EXPECT_FALSE(w.arrived());
    EXPECT_GT(ky::length(w.traveller->getCurrentPosition() - refusedAt), 10.0f) << "rolled off the ramp";
    EXPECT_LT(ky::length(w.traveller->getCurrentPosition() - w.a->getCurrentPosition()), 60.0f);
}

// A task made for a unit already recorded half way through a gate (a loaded
// game) starts where the unit was.
TEST(UseTaskTest, ARebuiltTaskResumesFromTheRecordedStage)
{
    struct Case {
        TeleportableState recorded;
        int32_t state;
    };
    const Case cases[] = {
        {TeleportableState::Idle, UseTeleporterTask::ApproachRamp},
        {TeleportableState::EnteringPortal, UseTeleporterTask::MoveToPortal},
        {TeleportableState::ExitingPortal, UseTeleporterTask::RollOffDestination},
        {TeleportableState::TeleportFailed, UseTeleporterTask::RollOffSource},
    };
    Crossing w;
    for (const Case& c : cases) {
        SCOPED_TRACE(int32_t(c.recorded));
        w.traveller->teleportable()->setParameters(w.world().now(), w.b->id(), c.recorded);
        w.use(w.traveller, w.a);
        UseTeleporterTask* t = gateTask(w.traveller);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->state, c.state);
        w.traveller->orderHandler->stopAll();
    }
}

// A game saved while the traveller walks into the portal: after the load
// its Use order takes up the crossing from the recorded stage, and it comes
// out at the partner.
TEST(UseTaskTest, ACrossingSavedHalfWayGoesOnAfterTheLoad)
{
    Crossing w;
    w.use(w.traveller, w.a);
    ASSERT_TRUE(w.tickUntil([&] { return stage(w.traveller).state == TeleportableState::EnteringPortal; }));
    w.h.tick(2);
    ASSERT_FALSE(w.arrived());
    const uint32_t travellerId = w.traveller->id(), aId = w.a->id(), bId = w.b->id();
    savetest::SavedGame save(w.h, "crossing");
    ASSERT_FALSE(HasFatalFailure());

    SimHarness r(savetest::loadedFrom(gateWorld(), save.path));
    SimUnit* t = r.world().getUnit(travellerId);
    SimUnit* b = r.world().getUnit(bId);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(r.world().getUnit(aId), nullptr);
    ASSERT_EQ(r.world().getUnit(aId)->teleporter()->partner(), b->teleporter()) << "the link is back";
    EXPECT_EQ(t->orderHandler->orders.size(), 1u);
    EXPECT_EQ(stage(t).state, TeleportableState::EnteringPortal);
    bool out = false;
    for (int i = 0; i < 300 && !out; ++i) {
        r.tick();
        out = offAxis(t, b) <= b->teleporter()->spec().radius + 2;
    }
    EXPECT_TRUE(out) << "out at the partner";
    for (int i = 0; i < 50 && !t->orderHandler->orders.empty(); ++i)
        r.tick();
    EXPECT_TRUE(t->orderHandler->orders.empty());
    EXPECT_EQ(stage(t).state, TeleportableState::Idle);
}

// Rally orders: the partner's queued orders go to a traveller that holds no
// more than its Use order, up to the first one the traveller may not take.
TEST(UseTaskTest, RallyOrdersGoToATravellerWithOneOrder)
{
    struct Case {
        const char* name;
        bool ownSecondOrder;
        bool attackInRally;
        size_t rallyTaken;
    };
    const Case cases[] = {
        {"one order: both rally moves", false, false, 2},
        {"one order: up to the Attack it may not take", false, true, 1},
        {"two orders: its own queue only", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Crossing w;
        std::vector<uint32_t> rally;
        rally.push_back(w.world().issueMove({w.b}, w.spot(-60, -35), true, false)->id());
        if (c.attackInRally)
            rally.push_back(w.world().issueEntityOrder(OrderKind::Attack, {w.b}, w.a->id(), true)->id());
        rally.push_back(w.world().issueMove({w.b}, w.spot(-60, -45), true, false)->id());
        ASSERT_EQ(queueIds(w.b), rally) << "an inert gate keeps its orders";

        w.use(w.traveller, w.a);
        uint32_t ownId = 0;
        if (c.ownSecondOrder)
            ownId = w.world().issueMove({w.traveller}, w.spot(10, -10), true, false)->id();
        std::vector<uint32_t> queued;
        ASSERT_TRUE(w.tickUntil([&] {
            queued = queueIds(w.traveller);
            return w.arrived();
        }));
        // The Use order itself has ended on arrival.
        std::vector<uint32_t> expected;
        if (c.ownSecondOrder)
            expected.push_back(ownId);
        for (size_t i = 0; i < c.rallyTaken; ++i)
            expected.push_back(rally[i]);
        EXPECT_EQ(queued, expected);
    }
}

TEST(UseTaskTest, AUseOfAnythingButAGateAsksItsUseable)
{
    constexpr const char* kFerry = "/qv/units/use_test_ferry.json";
    constexpr const char* kBareFerry = "/qv/units/use_test_bare_ferry.json";
    constexpr const char* kRider = "/qv/units/use_test_rider.json";
    SimHarnessOptions o = gateWorld();
    const std::string ferry = std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Transport"],
        "max_health": 200, "mesh_bounds": [6, 6, 3], "physics": {"radius": 3}, "attachable": {},
        "model": {"filename": ")") + SimTestContent::kAirTransportModel + R"("},
        "command_caps": ["ORDER_Move", "ORDER_Load"], "useable": {"type": "transport", "range": 5},
        "orders": {"handler_type": "inert"})";
    // Inert, so that the Load order it is given stays in its queue to be seen.
    o.files.emplace_back(kFerry, ferry + R"(, "transporter": {"capacity": 2, "transporter_attach_bone": "bone_cargo",
        "transportable_attach_offset": "carried", "load_range": 10}})");
    o.files.emplace_back(kBareFerry, ferry + "}");
    o.files.emplace_back(kRider, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"],
        "max_health": 100, "mesh_bounds": [4, 4, 3], "physics": {"radius": 2},
        "attachable": {"offsets": {"carried": [0, 0, 1.5]}}, "transportable": {"size": 2},
        "command_caps": ["ORDER_Move", "ORDER_Use"], "navigation": {"type": "land-small", "move_speed": 10}})");
    GateWorld w(o);
    SimUnit* full = w.spawn(kFerry, ground(0, 12));
    SimUnit* rider = w.spawn(kRider, ground(0, 5));

    struct Case {
        const char* name;
        SimUnit* used;
        SimArmy* riderArmy;
        int32_t result;
        size_t loadsQueued;  // Load orders the used unit holds afterwards
        const char* logged;  // null: nothing logged
    };
    const Case cases[] = {
        {"a transport with room takes a Load order for the user", w.spawn(kFerry, ground(7, 5)), w.red, 2, 1, nullptr},
        {"a transport of another army refuses", w.spawn(kFerry, ground(-7, 5), true, w.blue), w.red, 1, 0, nullptr},
        {"a full transport refuses", full, w.red, 1, 0, nullptr},
        {"a transport without its carrier facet", w.spawn(kBareFerry, ground(0, -2)), w.red, 1, 0,
         "Useable::useTransport failed to use ["},
        {"a unit nobody may use", w.spawn(kTraveller, ground(5, 10)), w.red, 1, 0,
         "attempted to use the un-useable [/qv/units/test_traveller.json]"},
        {"itself", rider, w.red, 1, 0, nullptr},
    };
    // Fill the full one with a rider of its own.
    SimUnit* other = w.spawn(kRider, ground(-30, 6));
    w.h.tick(3);  // everyone settles on the ground
    ASSERT_TRUE(full->transporter()->load(w.world().now(), other->transportable(), false));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simtest::LogCapture log;
        w.h.tick(1);
        std::unique_ptr<UnitTask> task = createUseTask(&w.world(), nullptr, rider, w.at(c.used));
        ASSERT_NE(dynamic_cast<UseTask*>(task.get()), nullptr);
        // Within reach already: the plans answer without a move.
        const int32_t now = w.world().now();
        for (int i = 0; i < 4 && task->resultValue == 0; ++i)
            task->runPlan(now, now + 100);
        EXPECT_EQ(task->resultValue, c.result);
        size_t loads = 0;
        for (const auto& order : c.used->orderHandler->orders)
            loads += order->kind() == OrderKind::Load;
        EXPECT_EQ(loads, c.loadsQueued);
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1);
        }
    }

    // A Use order made with a spot instead of a unit.
    simtest::LogCapture log;
    std::unique_ptr<UnitTask> t = createUseTask(&w.world(), nullptr, rider, w.spot(3));
    EXPECT_EQ(log.count("UseTask::initializeTask has invalid target [EntityIdInvalid] for unit "
                        "[/qv/units/use_test_rider.json]"),
              1);
    EXPECT_EQ(t->resultValue, 1);
}

}  // namespace
