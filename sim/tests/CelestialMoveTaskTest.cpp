// Interplanetary moves on real units of a harness world with four small
// planets: "home" and "far" orbit the sun, "moon" orbits home, and "gas" has
// no terrain. Flyers (air movers that may cross the system, or only a
// gravity well), an orbital mover, an air mover that stays home and a
// walker ask for moves to the other planets; games saved while a unit or a launched moon is in
// space go on after the load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AreaOrderTestSupport.h"
#include "LoadedGameSupport.h"
#include "SimTestSupport.h"
#include "ky/LogSink.h"
#include "ky/Random.h"
#include "nav/Agent.h"
#include "physics/WorldLayer.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/world/DynamicObj.h"
#include "sim/orders/CelestialMoveTask.h"
#include "sim/orders/FreezeTask.h"
#include "sim/orders/MoveTask.h"

namespace {

using namespace areatest;
using ordertest::OrderWorld;
using ordertest::topTask;
using V = ky::Vec3<float>;

constexpr const char* kFlyer = "/qv/units/celestial_test_flyer.json";
constexpr const char* kHopper = "/qv/units/celestial_test_hopper.json";
constexpr const char* kOrbiter = "/qv/units/celestial_test_orbiter.json";
constexpr const char* kHomebody = "/qv/units/celestial_test_homebody.json";
constexpr const char* kQuickFlyer = "/qv/units/celestial_test_quick_flyer.json";

enum Planet : size_t { Home = 0, Moon = 1, Far = 2, Gas = 3 };

std::string mover(const std::string& navigation, const std::string& more = "")
{
    return unitSpec(R"("UNITTYPE_Mobile", "UNITTYPE_Air")",
                    R"("command_caps": ["ORDER_Move", "ORDER_SpecialMove"], "mesh_bounds": [2, 2, 2],
        "physics": {"radius": 1}, "system_velocity_multiplier": 20, "gravwell_velocity_multiplier": 20,
        "navigation": )" + navigation + more);
}

SimHarnessOptions celestialWorld(int threads = 1)
{
    SimHarnessOptions o = areaWorld(threads);
    PlanetConfig home = o.planets.front();
    home.name = "home";
    home.velocity = V{0, 158.114f, 0};  // circular about the sun, so that the moon's orbit about home holds
    PlanetConfig moon = home;
    moon.name = "moon";
    moon.mass = 5000;  // lighter than home, heavy enough for its place in the sun's system
    // Circular about home, far enough out for the orbit to hold: a closer
    // moon would be moved out to the sun.
    moon.position = home.position + V{2500, 0, 0};
    moon.velocity = home.velocity + V{0, 141.42f, 0};
    PlanetConfig far = home;
    far.name = "far";
    far.position = V{-20000, 0, 0};
    far.velocity = V{0, -100, 0};
    planet_test::PlanetTestContent gasContent;
    gasContent.archetypePath = "/qv/terrain/celestial_test_gas.json";
    gasContent.archetypeMembers = R"(, "enable_terrain": false)";
    o.files.emplace_back(gasContent.archetypePath, gasContent.archetypeJson());
    PlanetConfig gas = home;
    gas.name = "gas";
    gas.position = V{0, 20000, 0};
    gas.velocity = V{-100, 0, 0};
    gas.builder_data = PlanetBuilderEncodedConfig::encode(gasContent.configJson(100, 8, 42));
    o.planets = {home, moon, far, gas};

    const std::string gun = std::string(R"(, "tools": [{"spec_id": ")") + kGun + R"(", "primary_weapon": true}])";
    const std::string air = R"({"type": "air", "move_speed": 40, "acceleration": 80, "brake": 80)";
    o.files.emplace_back(kFlyer, mover(air + R"(, "inter_planetary_type": "system"})",
                                       R"(, "planetary_arrival_cooldown_time": 2.5)" + gun));
    o.files.emplace_back(kQuickFlyer, mover(air + R"(, "inter_planetary_type": "system"})"));
    o.files.emplace_back(kHopper, mover(air + R"(, "inter_planetary_type": "gravwell"})"));
    o.files.emplace_back(kHomebody, mover(air + "}"));
    o.files.emplace_back(kOrbiter, mover(R"({"type": "orbital", "move_speed": 40})"));
    return o;
}

struct CelestialWorld {
    explicit CelestialWorld(int threads = 1) : h(celestialWorld(threads))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        h.tick(1);
    }
    SimWorld& world() { return h.world(); }
    SimPlanet& planet(Planet p) { return *world().planets.at(p); }
    TargetMessage spotOn(Planet p, float x = 0, float y = 0) { return OrderWorld::spotOn(planet(p).id(), x, y); }
    SimUnit* spawnOn(Planet p, const char* path, V at = ground())
    {
        SimUnit* u = h.spawnUnit(red, path, at, true, p);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

CelestialMoveTask* celestialTask(SimUnit* u) { return dynamic_cast<CelestialMoveTask*>(topTask(u)); }

}  // namespace

namespace {

// An order move, or a SpecialMove to `layer`, made for `unit` toward `to`.
std::unique_ptr<UnitTask> orderMove(CelestialWorld& w, SimUnit* unit, const TargetMessage& to, int32_t layer)
{
    if (layer)
        return createSpecialMoveTask(&w.world(), nullptr, unit, to, layer);
    return createMoveTask(&w.world(), nullptr, unit, to, -1.0f, 3.14159265f, true, false);
}

TEST(CelestialMoveTask, WhoMayTravelWhere)
{
    CelestialWorld w;
    const CelestialBody& home = *w.planet(Home).getCelestialBody();
    const CelestialBody& moon = *w.planet(Moon).getCelestialBody();
    const CelestialBody& far = *w.planet(Far).getCelestialBody();
    ASSERT_TRUE(moon.sharesGravWell(home)) << "the moon orbits home";
    ASSERT_FALSE(home.sharesGravWell(far)) << "the planets of the sun share no well";
    ASSERT_FALSE(moon.sharesGravWell(far));

    SimUnit* flyer = w.spawnOn(Home, kFlyer);
    SimUnit* hopper = w.spawnOn(Home, kHopper);
    SimUnit* moonHopper = w.spawnOn(Moon, kHopper);
    SimUnit* moonFlyer = w.spawnOn(Moon, kFlyer);
    SimUnit* homebody = w.spawnOn(Home, kHomebody);
    SimUnit* walker = w.spawnOn(Home, kMover);
    SimUnit* orbiter = w.spawnOn(Home, kOrbiter);
    w.h.tick(2);
    ASSERT_NE(orbiter->navAgent(), nullptr);
    ASSERT_EQ(orbiter->navAgent()->mMoveType, MoveType::Orbital);

    struct Case {
        const char* what;
        SimUnit* unit;
        Planet to;
        int32_t layer;  // 0: a Move, else a SpecialMove to this layer
        bool travels;
        int32_t finalLayer;
    } cases[] = {
        {"system flyer", flyer, Far, 0, true, WL_Air},
        {"system flyer, special move: it still closes in Air", flyer, Far, WL_Orbital, true, WL_Air},
        {"gravwell hopper to the moon of its planet", hopper, Moon, 0, true, WL_Air},
        {"gravwell hopper between planets of the sun", hopper, Far, 0, false, 0},
        {"gravwell hopper out of the moon's well", moonHopper, Far, 0, false, 0},
        {"system flyer out of the moon's well", moonFlyer, Far, 0, true, WL_Air},
        {"air mover without interplanetary reach", homebody, Moon, 0, false, 0},
        {"walker", walker, Moon, 0, false, 0},
        {"orbital mover, Move: no closing move", orbiter, Far, 0, true, 0},
        {"orbital mover, special move keeps its layer", orbiter, Far, WL_Air, true, WL_Air},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<UnitTask> task = orderMove(w, c.unit, w.spotOn(c.to, 10), c.layer);
        auto* t = dynamic_cast<CelestialMoveTask*>(task.get());
        ASSERT_NE(t, nullptr) << "a target on another planet makes a celestial move";
        EXPECT_EQ(t->target.planetId, w.planet(c.to).id());
        if (c.travels) {
            EXPECT_EQ(t->state, CelestialMoveTask::LiftOff);
            EXPECT_EQ(t->resultValue, 0);
            EXPECT_EQ(t->finalLayer, c.finalLayer);
        } else {
            EXPECT_EQ(t->state, CelestialMoveTask::Done);
            EXPECT_EQ(t->resultValue, 1);
        }
    }
}

TEST(CelestialMoveTask, RefusedDestinations)
{
    CelestialWorld w;
    simtest::LogCapture log;
    SimUnit* flyer = w.spawnOn(Home, kFlyer);
    w.h.tick(1);
    TargetMessage nowhere = w.spotOn(Far);
    nowhere.planetId = 0xFFFFFFFFu;
    auto t = createCelestialMoveTask(&w.world(), nullptr, flyer, nowhere, 0);
    EXPECT_EQ(static_cast<CelestialMoveTask*>(t.get())->state, CelestialMoveTask::Done);
    EXPECT_EQ(t->resultValue, 1);
    EXPECT_EQ(log.count("CelestialMoveTask::initializeTask attempted to move to planet [EntityIdInvalid]"), 1);

    // A destination that is itself under way (a planet launched at
    // another) will not be there to arrive at.
    CelestialBody& far = *w.planet(Far).getCelestialBody();
    far.mTarget = w.planet(Gas).getCelestialBody();
    t = createCelestialMoveTask(&w.world(), nullptr, flyer, w.spotOn(Far), 0);
    far.mTarget = nullptr;
    EXPECT_EQ(t->resultValue, 1);
    t = createCelestialMoveTask(&w.world(), nullptr, flyer, w.spotOn(Far), 0);
    EXPECT_EQ(t->resultValue, 0);
}

TEST(CelestialMoveTask, TheMoveFactoriesHandOtherPlanetsOver)
{
    CelestialWorld w;
    SimUnit* flyer = w.spawnOn(Home, kFlyer);
    SimUnit* walker = w.spawnOn(Home, kMover);
    w.h.tick(1);
    WaitingParent parent(&w.world(), flyer);
    WaitingParent walkerParent(&w.world(), walker);
    const TargetMessage there = w.spotOn(Moon, 5);
    const TargetMessage here = w.spotOn(Home, 5);
    const float pi = 3.14159265f;

    EXPECT_NE(dynamic_cast<CelestialMoveTask*>(orderMove(w, flyer, there, 0).get()), nullptr);
    EXPECT_NE(dynamic_cast<CelestialMoveTask*>(orderMove(w, flyer, there, WL_Orbital).get()), nullptr);
    EXPECT_NE(dynamic_cast<MoveTask*>(orderMove(w, flyer, here, 0).get()), nullptr);
    EXPECT_NE(dynamic_cast<MoveTask*>(orderMove(w, flyer, here, WL_Orbital).get()), nullptr);

    auto sub = createMoveSubTask(&parent, there, 3, pi, nav::GoalBehavior::Point, false, nullptr);
    auto* c = dynamic_cast<CelestialMoveTask*>(sub.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->finalLayer, WL_Air);
    EXPECT_EQ(c->result, &parent.childResult);
    auto layered = createLayerMoveSubTask(&parent, there, WL_Orbital, -1, pi, nav::GoalBehavior::Point);
    ASSERT_NE(dynamic_cast<CelestialMoveTask*>(layered.get()), nullptr);
    EXPECT_EQ(layered->result, &parent.childResult);
    EXPECT_NE(dynamic_cast<MoveTask*>(
                  createLayerMoveSubTask(&parent, here, WL_Orbital, -1, pi, nav::GoalBehavior::Point).get()),
              nullptr);

    // A child that cannot make the trip fails into its parent's slot at once.
    auto failed = createMoveSubTask(&walkerParent, there, 3, pi, nav::GoalBehavior::Point, false, nullptr);
    ASSERT_NE(dynamic_cast<CelestialMoveTask*>(failed.get()), nullptr);
    EXPECT_EQ(walkerParent.childResult, 1);
}

TEST(CelestialMoveTask, GroupsScatterOverTheArrivalDisc)
{
    CelestialWorld w;
    SimUnit* flyer = w.spawnOn(Home, kFlyer);
    w.h.tick(1);
    const SimPlanet& moon = w.planet(Moon);
    const TargetMessage target = w.spotOn(Moon, 10, -20);
    const V d = ky::normalize(target.position);
    const float sphere = moon.getRadius() + 400;
    // The navigation spec's defaults: orbital_arrival_radius 100, _unit_radius 7.5.
    struct Case {
        size_t units;
        float discRadius;
    } cases[] = {{2, std::sqrt(2.0f) * 7.5f}, {5, std::sqrt(5.0f) * 7.5f}, {400, 100.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units");
        ky::Ref<SimOrder> order = SimOrder::create(&w.world(), OrderKind::Move, target, "", OrderFlags::Group);
        for (size_t i = 0; i < c.units; ++i)
            order->units.push_back(flyer);  // only the count is read
        float widest = 0;
        for (int draw = 0; draw < 40; ++draw) {
            const uint32_t before = w.world().random.state;
            auto t = createCelestialMoveTask(&w.world(), order.get(), flyer, target, 0);
            const V p = static_cast<CelestialMoveTask*>(t.get())->target.position;
            ky::Random expected(0);
            expected.state = before;
            expected.next();
            expected.next();
            EXPECT_EQ(w.world().random.state, expected.state) << "two draws of the world's generator";
            EXPECT_NEAR(ky::length(p), sphere, 1e-2f) << "on the sphere 400 above the radius";
            EXPECT_GT(ky::dot(p, d), 0) << "on the target's side";
            const V across = p - d * ky::dot(p, d);
            const V targetAcross = target.position - d * ky::dot(target.position, d);
            widest = std::max(widest, ky::length(across - targetAcross));
        }
        EXPECT_LE(widest, c.discRadius + 1e-3f);
        EXPECT_GT(widest, c.discRadius * 0.5f) << "the points spread over the disc";
        order->units.clear();
    }

    // One unit keeps its exact target and draws nothing.
    ky::Ref<SimOrder> single = SimOrder::create(&w.world(), OrderKind::Move, target, "", OrderFlags::Single);
    single->units.push_back(flyer);
    const uint32_t before = w.world().random.state;
    auto t = createCelestialMoveTask(&w.world(), single.get(), flyer, target, 0);
    const V p = static_cast<CelestialMoveTask*>(t.get())->target.position;
    EXPECT_EQ(p.x, target.position.x);
    EXPECT_EQ(p.y, target.position.y);
    EXPECT_EQ(p.z, target.position.z);
    EXPECT_EQ(w.world().random.state, before);
}

}  // namespace

namespace {

TEST(CelestialMoveTask, LiftsTheUnitIntoOrbitBeforeTheHandoff)
{
    CelestialWorld w;
    SimUnit* flyer = w.spawnOn(Home, kFlyer);
    w.h.tick(5);
    ASSERT_NE(flyer->dynamicObj(), nullptr);
    ASSERT_EQ(flyer->dynamicObj()->worldLayer, WL_Air);
    ASSERT_TRUE(w.world().issueMove({flyer}, w.spotOn(Moon, 10), false, false));
    CelestialMoveTask* task = celestialTask(flyer);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->finalLayer, WL_Air);
    // The task plans before the physics step: the tick that lifts the body
    // past 340 is followed by the one whose plan hands it over.
    float highest = 0;
    int ticks = 0;
    for (; ticks < 200 && celestialTask(flyer) && celestialTask(flyer)->state == CelestialMoveTask::LiftOff; ++ticks) {
        w.h.tick(1);
        DynamicObj* body = flyer->dynamicObj();
        if (!body)
            break;  // handed over in the same tick as the lift-off ended
        EXPECT_EQ(body->worldLayer, WL_Orbital) << "tick " << ticks;
        highest = std::max(highest, body->heightAboveGround);
    }
    EXPECT_LT(ticks, 200);
    EXPECT_GE(highest, 340.0f);
}

}  // namespace

namespace {

using savetest::tickToPlainLegStart;
using savetest::tickUntil;

TEST(CelestialMoveTask, AMoveToTheMoonLiftsOffCrossesFreezesAndDescends)
{
    std::string dumps[2];
    int run = 0;
    for (int threads : {1, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        CelestialWorld w(threads);
        SimUnit* flyer = w.spawnOn(Home, kFlyer);
        w.h.tick(5);
        const TargetMessage target = w.spotOn(Moon, 10);
        ky::Ref<SimOrder> order = w.world().issueMove({flyer}, target, false, false);
        ASSERT_TRUE(order);

        // Lift-off, then the handoff: the unit leaves its planet.
        ASSERT_GE(tickUntil(w.h, 200, [&] { return flyer->planet() == nullptr; }), 0);
        CelestialMoveTask* task = celestialTask(flyer);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->state, CelestialMoveTask::Arrived);
        EXPECT_TRUE(task->blocking) << "in transit";
        EXPECT_EQ(flyer->dynamicObj(), nullptr);
        EXPECT_NE(flyer->celestialBody(), nullptr);

        // The crossing, then the arrival on the moon and the freeze.
        ASSERT_GE(tickUntil(w.h, 3000, [&] { return flyer->planet() == &w.planet(Moon); }), 0);
        ASSERT_GE(tickUntil(w.h, 2, [&] { return dynamic_cast<FreezeTask*>(topTask(flyer)) != nullptr; }), 0);
        EXPECT_TRUE(flyer->status & SimUnit::kArrivalFreeze);
        EXPECT_FALSE(task->blocking);
        w.h.tick(1);  // the freeze's first plan silences the weapons
        EXPECT_FALSE(gun(flyer)->tryFire(w.world().now())) << "weapons silent while frozen";
        w.h.tick(24);
        EXPECT_TRUE(flyer->status & SimUnit::kArrivalFreeze);
        w.h.tick(1);
        EXPECT_FALSE(flyer->status & SimUnit::kArrivalFreeze) << "2.5 s later";
        EXPECT_EQ(dynamic_cast<FreezeTask*>(topTask(flyer)), nullptr);

        // The closing move descends in the Air layer toward the target.
        ASSERT_NE(dynamic_cast<MoveTask*>(topTask(flyer)), nullptr);
        float closest = 1e9f;
        for (int k = 0; k < 300; ++k) {
            w.h.tick(1);
            closest = std::min(closest, ky::length(flyer->getCurrentPosition() - target.position));
        }
        ASSERT_NE(flyer->dynamicObj(), nullptr);
        EXPECT_EQ(flyer->dynamicObj()->worldLayer, WL_Air);
        EXPECT_LT(closest, 30.0f);
        w.h.tick(5);
        dumps[run++] = w.h.dump();
    }
    EXPECT_EQ(dumps[0], dumps[1]) << "the same histories at 1 and 8 threads";
}

TEST(CelestialMoveTask, HowTripsEndOnArrival)
{
    CelestialWorld w;
    SimUnit* orbiter = w.spawnOn(Home, kOrbiter);
    SimUnit* quick = w.spawnOn(Home, kQuickFlyer, ground(30));
    w.h.tick(5);
    const float pi = 3.14159265f;
    // Each trip is the child of a waiting parent, which keeps its result.
    auto* orbiterParent = new WaitingParent(&w.world(), orbiter);
    orbiter->addOrderStackTask(orbiterParent);
    orbiter->addOrderStackTask(
        createMoveSubTask(orbiterParent, w.spotOn(Moon, 10), -1, pi, nav::GoalBehavior::Point, false, nullptr)
            .release());
    auto* quickParent = new WaitingParent(&w.world(), quick);
    quick->addOrderStackTask(quickParent);
    quick->addOrderStackTask(
        createMoveSubTask(quickParent, w.spotOn(Gas, 10), -1, pi, nav::GoalBehavior::Point, false, nullptr)
            .release());
    ASSERT_NE(celestialTask(orbiter), nullptr);
    ASSERT_NE(celestialTask(quick), nullptr);
    EXPECT_EQ(celestialTask(orbiter)->finalLayer, 0) << "an orbital mover closes with no move";

    bool quickFroze = false;
    for (int i = 0; i < 4000 && (orbiterParent->childResult == 0 || quickParent->childResult == 0); ++i) {
        w.h.tick(1);
        quickFroze |= (quick->status & SimUnit::kArrivalFreeze) != 0;
    }
    EXPECT_EQ(orbiterParent->childResult, 2) << "done with the transfer";
    EXPECT_EQ(orbiter->planet(), &w.planet(Moon));
    ASSERT_NE(orbiter->dynamicObj(), nullptr);
    EXPECT_EQ(orbiter->dynamicObj()->worldLayer, WL_Orbital);

    EXPECT_EQ(quickParent->childResult, 1) << "no terrain to descend to";
    EXPECT_EQ(quick->planet(), &w.planet(Gas));
    EXPECT_FALSE(quickFroze) << "no cool-down, no freeze";
}

}  // namespace

namespace {

// A flyer saved half way to the moon comes back in space with its body
// flying on toward the moon and its order queued; it arrives, freezes and
// descends as it would have. Alike at 1 and 8 threads.
TEST(CelestialMoveTask, ATripSavedInTransitGoesOnAfterTheLoad)
{
    CelestialWorld w;
    SimUnit* flyer = w.spawnOn(Home, kFlyer);
    w.h.tick(5);
    const TargetMessage target = w.spotOn(Moon, 10);
    ky::Ref<SimOrder> order = w.world().issueMove({flyer}, target, false, false);
    ASSERT_TRUE(order);
    ASSERT_GE(tickUntil(w.h, 200, [&] { return flyer->planet() == nullptr; }), 0);
    w.h.tick(2);
    ASSERT_EQ(flyer->planet(), nullptr) << "still on the way";
    const uint32_t id = flyer->id(), orderId = order->id(), moonId = w.planet(Moon).id();
    savetest::SavedGame save(w.h, "transit");
    ASSERT_FALSE(HasFatalFailure());

    std::string dumps[2];
    int run = 0;
    for (int threads : {1, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        SimHarness r(savetest::loadedFrom(celestialWorld(threads), save.path));
        SimUnit* u = r.world().getUnit(id);
        ASSERT_NE(u, nullptr);
        SimPlanet* moon = r.world().getPlanet(moonId);
        ASSERT_NE(moon, nullptr);
        EXPECT_EQ(u->planet(), nullptr);
        EXPECT_EQ(u->dynamicObj(), nullptr);
        ASSERT_NE(u->celestialBody(), nullptr) << "back in space";
        EXPECT_EQ(ordertest::queueIds(u), std::vector<uint32_t>{orderId});
        const CelestialBody& body = *u->celestialBody();
        EXPECT_TRUE(body.mTarget == moon->getCelestialBody() ||
                    (!body.mRoute.empty() && body.mRoute.front() == moon->getCelestialBody()))
            << "on its way to the moon, not parked about the nearest well";

        r.tick(1);
        CelestialMoveTask* task = celestialTask(u);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->state, CelestialMoveTask::Arrived);
        EXPECT_TRUE(task->blocking) << "in transit";
        // The task waits for the arrival: no freeze and no closing move in space.
        r.tick(10);
        ASSERT_EQ(u->planet(), nullptr);
        EXPECT_EQ(celestialTask(u), task);
        EXPECT_EQ(task->state, CelestialMoveTask::Arrived);
        EXPECT_FALSE(u->status & SimUnit::kArrivalFreeze);
        ASSERT_GE(tickUntil(r, 3000, [&] { return u->planet() == moon; }), 0);
        ASSERT_GE(tickUntil(r, 2, [&] { return dynamic_cast<FreezeTask*>(topTask(u)) != nullptr; }), 0);
        EXPECT_TRUE(u->status & SimUnit::kArrivalFreeze);
        // Out of the freeze, the closing move descends in the Air layer.
        float closest = 1e9f;
        for (int k = 0; k < 330; ++k) {
            r.tick(1);
            closest = std::min(closest, ky::length(u->getCurrentPosition() - target.position));
        }
        EXPECT_EQ(u->planet(), moon);
        ASSERT_NE(u->dynamicObj(), nullptr);
        EXPECT_EQ(u->dynamicObj()->worldLayer, WL_Air);
        EXPECT_LT(closest, 30.0f);
        r.tick(5);
        dumps[run++] = r.dump();
    }
    EXPECT_EQ(dumps[0], dumps[1]) << "the same histories at 1 and 8 threads";
}

// First line of `a` that `b` does not have at the same place, with its
// number, or "" when the texts are equal.
std::string firstLineDifference(const std::string& a, const std::string& b)
{
    std::istringstream x(a), y(b);
    std::string l, m;
    for (int n = 1;; ++n) {
        const bool more = bool(std::getline(x, l)), other = bool(std::getline(y, m));
        if (!more && !other)
            return "";
        if (!more || !other || l != m)
            return "line " + std::to_string(n) + ": [" + l + "] against [" + m + "]";
    }
}

// A flyer saved on its way to the moon, before the crossing into the moon's
// well, or on its way to the far planet with the sun as its next well,
// flies on in the rebuilt game as in the game that never stopped: the same
// orbit, the same crossing and landing, the same histories until 20 ticks
// after it landed. (The load planned the orbit again from the saved
// position, with a new clock and rates, and handed the unit to the star
// system again, so its trip started over; a unit handed over without an
// order parked about the nearest well. The record names the sun as it
// names no body: the load lost a target that was the sun, and the unit
// stayed in space.) At 1 and 2 threads.
TEST(CelestialMoveTask, AUnitSavedInSpaceFliesOnAsTheOneThatNeverStopped)
{
    // Saved a few ticks into its flight, or on the tick a leg that is not
    // apsis-locked starts: that tick solved the position on the old orbit,
    // which the new leg's elements put the unit on only at its start (the
    // load took that for a save of another clock and planned it again). Or
    // on the tick an apsis-locked leg starts, which places the unit on the
    // turned ellipse: the first toward the next well, and the one each
    // crossing into the next well starts (the load checked such a start
    // loosely, and refused a crossing's).
    struct Case {
        bool ordered;
        int threads;
        Planet to;
        int legStart;  // 0: three ticks out; n: on the tick its nth plain leg starts
        int lockedStart = 0;  // n: on the tick its nth apsis-locked leg starts
    } cases[] = {
        {true, 1, Moon, 0}, {true, 2, Moon, 0}, {false, 1, Moon, 0}, {true, 1, Far, 0},
        {true, 1, Moon, 1}, {true, 2, Far, 1}, {false, 1, Far, 2},
        {true, 1, Moon, 0, 1}, {true, 2, Moon, 0, 2}, {true, 1, Far, 0, 2}, {false, 1, Far, 0, 3},
    };
    const auto what = [](const Case& c) {
        return std::string(c.ordered ? "ordered" : "handed over without an order") + ", threads " +
               std::to_string(c.threads) + ", to planet " + std::to_string(c.to) + ", plain leg " +
               std::to_string(c.legStart) + ", locked leg " + std::to_string(c.lockedStart);
    };
    // The cases of one trip share its game, which never stops: it is saved
    // at each of their ticks.
    std::vector<bool> played(std::size(cases), false);
    for (size_t first = 0; first < std::size(cases); ++first) {
        if (played[first])
            continue;
        const Case& trip = cases[first];
        std::vector<const Case*> alike;
        for (size_t i = first; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            if (!played[i] && c.ordered == trip.ordered && c.threads == trip.threads && c.to == trip.to) {
                played[i] = true;
                alike.push_back(&c);
            }
        }
        SCOPED_TRACE(std::string(trip.ordered ? "ordered" : "handed over without an order") + ", threads " +
                     std::to_string(trip.threads) + ", to planet " + std::to_string(trip.to));
        const int threads = trip.threads;
        CelestialWorld w(threads);
        SimUnit* flyer = w.spawnOn(Home, kFlyer);
        w.h.tick(5);
        if (trip.ordered) {
            ASSERT_TRUE(w.world().issueMove({flyer}, w.spotOn(trip.to, 10), false, false));
            ASSERT_GE(tickUntil(w.h, 200, [&] { return flyer->planet() == nullptr; }), 0);
        } else {
            flyer->handoffToCelestial(&w.planet(trip.to), w.spotOn(trip.to, 10).position);
            ASSERT_TRUE(flyer->orderHandler->orders.empty());
        }
        ASSERT_NE(flyer->celestialBody(), nullptr);
        const uint32_t id = flyer->id(), toId = w.planet(trip.to).id();

        // Tick by tick from here, counting the legs that start as
        // tickToPlainLegStart and tickToLockedLegStart count them, each case
        // saved on its tick.
        std::vector<std::unique_ptr<savetest::SavedGame>> saves(alike.size());
        std::vector<int> savedAt(alike.size(), -1);
        const auto take = [&](size_t i, int now) {
            saves[i] = std::make_unique<savetest::SavedGame>(w.h, "crossing");
            savedAt[i] = now;
        };
        int now = 0, plainLegs = 0, lockedLegs = 0;
        const auto pending = [&] { return std::find(savedAt.begin(), savedAt.end(), -1) != savedAt.end(); };
        while (now < 3000 && pending() && flyer->celestialBody()) {
            const CelestialBody* b = flyer->celestialBody();
            const OrbitalParameters before = b->orbitalParameters();
            const bool locked = b->mLockApsis;
            const CelestialBody* well = b->mGravWell;
            const float radius = b->mTransferTargetRadius;
            w.h.tick(1);
            ++now;
            b = flyer->celestialBody();
            const bool startsPlain = b && !b->mLockApsis && !(b->orbitalParameters() == before);
            const bool startsLocked =
                b && b->mLockApsis && (!locked || b->mGravWell != well || b->mTransferTargetRadius != radius);
            plainLegs += startsPlain;
            lockedLegs += startsLocked;
            for (size_t i = 0; i < alike.size(); ++i) {
                const Case& c = *alike[i];
                if (savedAt[i] >= 0)
                    continue;
                const bool itsTick = c.lockedStart ? (startsLocked && lockedLegs == c.lockedStart)
                                     : c.legStart ? (startsPlain && plainLegs == c.legStart)
                                                  : now == 3;
                if (itsTick) {
                    if (!c.lockedStart && !c.legStart) {
                        ASSERT_NE(b, nullptr);
                        ASSERT_EQ(b->mGravWell, w.planet(Home).getCelestialBody())
                            << what(c) << ": before the crossing";
                    }
                    take(i, now);
                    ASSERT_FALSE(HasFatalFailure());
                }
            }
        }
        for (size_t i = 0; i < alike.size(); ++i)
            ASSERT_GE(savedAt[i], 0) << what(*alike[i]) << ": its tick never came";

        const int landed = tickUntil(w.h, 3000, [&] { return flyer->planet() == &w.planet(trip.to); });
        ASSERT_GE(landed, 0);
        w.h.tick(20);
        const std::string never = w.h.dump();

        for (size_t i = 0; i < alike.size(); ++i) {
            SCOPED_TRACE(what(*alike[i]));
            SimHarness r(savetest::loadedFrom(celestialWorld(threads), saves[i]->path));
            SimUnit* u = r.world().getUnit(id);
            ASSERT_NE(u, nullptr);
            ASSERT_NE(u->celestialBody(), nullptr);
            r.tick(now - savedAt[i] + landed);
            EXPECT_EQ(u->planet(), r.world().getPlanet(toId)) << "landed in the same tick";
            r.tick(20);
            EXPECT_EQ(firstLineDifference(never, r.dump()), "");
        }
    }
}

// Damaged records of a unit in space: the load plans its orbit again from
// where it stands, says so in one line, and the unit flies on to the moon.
TEST(CelestialMoveTask, AUnitWhoseSavedStateInSpaceIsDamagedFliesOnToItsTarget)
{
    CelestialWorld w;
    SimUnit* flyer = w.spawnOn(Home, kFlyer);
    w.h.tick(5);
    ASSERT_TRUE(w.world().issueMove({flyer}, w.spotOn(Moon, 10), false, false));
    ASSERT_GE(tickUntil(w.h, 200, [&] { return flyer->planet() == nullptr; }), 0);
    w.h.tick(3);
    const uint32_t id = flyer->id(), moonId = w.planet(Moon).id();
    savetest::SavedGame save(w.h, "damaged_orbit");
    ASSERT_FALSE(HasFatalFailure());
    // And on the tick its crossing into the moon's well starts an
    // apsis-locked leg, checked by the anomaly the leg put it at.
    do
        ASSERT_TRUE(savetest::tickToLockedLegStart(w.h, [&] { return flyer->celestialBody(); }, 1, 3000));
    while (flyer->celestialBody()->mGravWell != w.planet(Moon).getCelestialBody());
    savetest::SavedGame lockedStart(w.h, "damaged_locked_start");
    ASSERT_FALSE(HasFatalFailure());
    // And on the tick its leg about the moon starts, which the load checks
    // by how the leg was made from where the unit stood.
    ASSERT_TRUE(tickToPlainLegStart(w.h, [&] { return flyer->celestialBody(); }, 1, 3000));
    savetest::SavedGame legStart(w.h, "damaged_leg_start");
    ASSERT_FALSE(HasFatalFailure());
    const savetest::SavedGame* saves[] = {&save, &legStart, &lockedStart};

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        void (*damage)(SimResumeState&, float nan);
        int at = 0;  // the save: three ticks out, on a plain leg's start, on a locked one's
    } cases[] = {
        {"a NaN clock offset", [](SimResumeState& s, float nan) { s.orbit_states[0].t0Offset = nan; }},
        {"a NaN line side", [](SimResumeState& s, float nan) { s.orbit_line_sides[0] = nan; }},
        {"a NaN target location", [](SimResumeState& s, float nan) { s.orbit_states[0].targetLocation.y = nan; }},
        {"a target that is no body", [](SimResumeState& s, float) { s.orbit_states[0].targetBody = 4000; }},
        {"another clock", [](SimResumeState& s, float) { s.orbit_states[0].t0Offset += 30; }},
        {"a leg started a step of the offset later",
         [](SimResumeState& s, float) {
             float& t0 = s.orbit_states[0].t0Offset;
             t0 = std::nextafter(t0, -INFINITY);
         },
         1},
        {"a leg at another rate", [](SimResumeState& s, float) { s.orbit_states[0].meanMotion *= 1.01f; }, 1},
        {"a sun for a target that is the moon", [](SimResumeState& s, float) { s.orbit_sun_targets = s.orbit_units; }},
        {"a locked leg started a step of the offset later",
         [](SimResumeState& s, float) {
             float& t0 = s.orbit_states[0].t0Offset;
             t0 = std::nextafter(t0, -INFINITY);
         },
         2},
        {"a locked leg's anomaly a thousandth of a radian off",
         [](SimResumeState& s, float) { s.orbit_anomalies.at(0) += 0.001f; }, 2},
        {"a locked leg at another rate", [](SimResumeState& s, float) { s.orbit_states[0].meanMotion *= 1.001f; },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimHarnessOptions o = celestialWorld();
        o.loadHistories = [&](HistoryWorld& hw) {
            savetest::loadGame(saves[c.at]->path, hw);
            SimResumeState& s = hw.loadedResumeState;
            ASSERT_EQ(s.orbit_units, std::vector<uint32_t>{id});
            ASSERT_EQ(s.orbit_states.size(), 1u);
            ASSERT_EQ(s.orbit_line_sides.size(), 1u);
            c.damage(s, nan);
        };
        std::ostringstream log;
        std::unique_ptr<SimHarness> r;
        {
            ky::LogSinkStream sink(log);
            r = std::make_unique<SimHarness>(o);
        }
        EXPECT_NE(log.str().find("1 of the loaded game's 1 records of units and rounds in space name nothing in "
                                 "space or do not fit its recorded orbit"),
                  std::string::npos)
            << log.str();
        SimUnit* u = r->world().getUnit(id);
        ASSERT_NE(u, nullptr);
        ASSERT_NE(u->celestialBody(), nullptr);
        EXPECT_TRUE(std::isfinite(u->celestialBody()->mT0Offset));
        EXPECT_TRUE(std::isfinite(u->celestialBody()->mLineSide));
        EXPECT_GE(tickUntil(*r, 3000, [&] { return u->planet() == r->world().getPlanet(moonId); }), 0)
            << "lands on the moon";
    }
}

// A unit saved in space with nothing to do gets its celestial body back
// where it was and stays in space about a gravity well.
TEST(CelestialMoveTask, AUnitSavedInSpaceWithoutOrdersOrbitsOnAfterTheLoad)
{
    CelestialWorld w;
    SimUnit* flyer = w.spawnOn(Home, kFlyer);
    w.h.tick(5);
    flyer->handoffToCelestial(&w.planet(Far), w.spotOn(Far).position);
    w.h.tick(10);
    ASSERT_EQ(flyer->planet(), nullptr);
    ASSERT_TRUE(flyer->orderHandler->orders.empty());
    const uint32_t id = flyer->id();
    const ky::Vec3<float> savedAt = flyer->getCurrentPosition();
    savetest::SavedGame save(w.h, "space");
    ASSERT_FALSE(HasFatalFailure());

    SimHarness r(savetest::loadedFrom(celestialWorld(1), save.path));
    SimUnit* u = r.world().getUnit(id);
    ASSERT_NE(u, nullptr);
    ASSERT_NE(u->celestialBody(), nullptr);
    EXPECT_EQ(u->planet(), nullptr);
    EXPECT_NE(u->celestialBody()->mGravWell, nullptr);
    EXPECT_LT(ky::length(u->getCurrentPosition() - savedAt), 1.0f);
    r.tick(20);
    ASSERT_EQ(r.world().getUnit(id), u);
    EXPECT_FALSE(u->isDead());
    EXPECT_EQ(u->planet(), nullptr);
    ASSERT_NE(u->celestialBody(), nullptr);
    EXPECT_GT(ky::length(u->getCurrentPosition() - savedAt), 1.0f) << "it flies on";
}

}  // namespace

namespace {

// A moon launched at a planet of the sun, saved on its way out of the
// sun's well toward the planet, plays on as the one that never stopped,
// through its crossing of the line from the sun to the planet. The rebuilt
// moon compares with the side of that line it saw in its last tick, with
// the planet where it stood before that tick's step, not with the side it
// stands on after the step, which the load gave it. (Its launch turns it
// toward its motion, which the load forgot: it turned with its spin.)
TEST(CelestialMoveTask, ALaunchedMoonSavedBeforeItsCrossingFliesOnAsTheOneThatNeverStopped)
{
    CelestialWorld w;
    w.h.tick(2);
    w.planet(Moon).launchAt(w.world().now(), &w.planet(Far));
    const CelestialBody& moon = *w.planet(Moon).getCelestialBody();
    const CelestialBody* far = w.planet(Far).getCelestialBody();
    ASSERT_GE(tickUntil(w.h, 1000,
                        [&] { return moon.mTarget == far && moon.mTransferTargetRadius == 0 && moon.mLineSide > 0; }),
              0);
    w.h.tick(20);
    ASSERT_EQ(moon.mTarget, far);
    ASSERT_EQ(moon.mLockApsis, 0) << "before the crossing";
    ASSERT_NE(moon.mLineSide, moon.lineSide()) << "the planet moved after the moon in the saved tick";
    const uint32_t moonId = w.planet(Moon).id();
    const SimResumeState saved = w.h.historyWorld().resumeState();
    savetest::SavedGame save(w.h, "launched_moon");
    ASSERT_FALSE(HasFatalFailure());

    SimHarness r(savetest::loadedFrom(celestialWorld(), save.path));
    const CelestialBody& rebuilt = *r.world().getPlanet(moonId)->getCelestialBody();
    EXPECT_TRUE(rebuilt.mRestoredFromRecords);
    EXPECT_EQ(rebuilt.mLineSide, moon.mLineSide);
    EXPECT_EQ(rebuilt.mTurnRate, moon.mTurnRate) << "it turns toward its motion";
    EXPECT_EQ(rebuilt.mFaceDirection, moon.mFaceDirection);
    const SimResumeState loaded = r.historyWorld().resumeState();
    EXPECT_EQ(loaded.planet_line_sides, saved.planet_line_sides);
    EXPECT_EQ(loaded.planet_facings, saved.planet_facings);
    EXPECT_EQ(loaded.planet_face_targets, saved.planet_face_targets);

    const int crossed = tickUntil(w.h, 300, [&] { return moon.mLockApsis != 0; });
    ASSERT_GE(crossed, 0);
    w.h.tick(30);
    r.tick(crossed + 30);
    EXPECT_EQ(firstLineDifference(w.h.dump(), r.dump()), "");
}

}  // namespace

namespace {

// A unit in space ordered to orbit the sun, out past its planet: it climbs
// out of its planet's well toward the sun, descends to the sun's parking
// orbit and transfers out to the radius. Its state names the sun, as the
// record names no body; with no route left the load took that for no
// target. Saved on its way out of the planet's well, on its way down, on
// the ticks its parking orbit and its transfer out start, and on the
// transfer, the rebuilt game plays on as the one that never stopped until
// 20 ticks after it reached its orbit. A record of an older build, which
// says nothing of the sun, still loads, as that build read it.
TEST(CelestialMoveTask, AUnitOrderedToOrbitTheSunSavedOnItsWayFliesOnAsTheOneThatNeverStopped)
{
    CelestialWorld w;
    SimUnit* flyer = w.spawnOn(Home, kFlyer);
    w.h.tick(5);
    flyer->handoffToCelestial(&w.planet(Far), w.spotOn(Far).position);
    ASSERT_TRUE(flyer->orderHandler->orders.empty());
    CelestialBody& body = *flyer->celestialBody();
    CelestialBody* sun = w.world().starSystem->sun();
    const CelestialBody* home = w.planet(Home).getCelestialBody();
    body.transferToOrbit(sun, 1.25f * ky::length(home->mPosition - sun->mPosition));
    const uint32_t id = flyer->id();
    auto bound = [&] { return body.mTarget == sun; };

    struct Save {
        const char* what;
        std::unique_ptr<savetest::SavedGame> game{};
        int32_t time = 0;
    } saves[] = {{"out of the planet's well"}, {"down to the sun's parking orbit"}, {"its parking orbit starts"},
                 {"its transfer out starts"}, {"on its transfer out"}};
    auto keep = [&](Save& save) {
        ASSERT_TRUE(bound()) << save.what;
        save.game = std::make_unique<savetest::SavedGame>(w.h, save.what);
        save.time = w.world().now();
    };
    w.h.tick(3);
    ASSERT_EQ(body.mGravWell, home);
    ASSERT_TRUE(body.mLockApsis);
    keep(saves[0]);
    ASSERT_GE(tickUntil(w.h, 1000, [&] { return body.mGravWell == sun; }), 0);
    w.h.tick(50);
    ASSERT_TRUE(body.mLockApsis);
    keep(saves[1]);
    ASSERT_TRUE(tickToPlainLegStart(w.h, [&] { return &body; }, 1, 5000));
    ASSERT_EQ(body.mTransferTargetRadius, 0) << "a circle";
    keep(saves[2]);
    ASSERT_TRUE(tickToPlainLegStart(w.h, [&] { return &body; }, 1, 10));
    ASSERT_NE(body.mTransferTargetRadius, 0) << "a transfer";
    keep(saves[3]);
    w.h.tick(40);
    keep(saves[4]);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(tickUntil(w.h, 10000, [&] { return !body.mTarget; }), 0) << "in its orbit";
    w.h.tick(20);
    const std::string never = w.h.dump();
    const int32_t end = w.world().now();

    for (const Save& save : saves) {
        SCOPED_TRACE(save.what);
        SimHarness r(savetest::loadedFrom(celestialWorld(), save.game->path));
        SimUnit* u = r.world().getUnit(id);
        ASSERT_NE(u, nullptr);
        ASSERT_NE(u->celestialBody(), nullptr);
        EXPECT_TRUE(u->celestialBody()->mRestoredFromRecords);
        EXPECT_EQ(u->celestialBody()->mTarget, r.world().starSystem->sun());
        r.tick((end - save.time) / 100);
        EXPECT_EQ(firstLineDifference(never, r.dump()), "");
    }

    // An older record: on the way down, the target reads as none, as it did.
    SimHarnessOptions o = celestialWorld();
    o.loadHistories = [&](HistoryWorld& hw) {
        savetest::loadGame(saves[1].game->path, hw);
        ASSERT_EQ(hw.loadedResumeState.orbit_sun_targets, std::vector<uint32_t>{id});
        hw.loadedResumeState.orbit_sun_targets.clear();
    };
    SimHarness old(o);
    SimUnit* u = old.world().getUnit(id);
    ASSERT_NE(u, nullptr);
    ASSERT_NE(u->celestialBody(), nullptr);
    EXPECT_TRUE(u->celestialBody()->mRestoredFromRecords);
    EXPECT_EQ(u->celestialBody()->mTarget, nullptr);
    old.tick(20);
    ASSERT_EQ(old.world().getUnit(id), u);
    EXPECT_NE(u->celestialBody(), nullptr) << "still in space";
}

// The four planets with the moon listed before its planet: each tick moves
// the moon before its well, so it solves its orbit about where the planet
// stood before the planet's step.
SimHarnessOptions moonFirst(int threads = 1)
{
    SimHarnessOptions o = celestialWorld(threads);
    std::swap(o.planets[0], o.planets[1]);
    return o;
}

// A moon that moves before its planet comes back from a load as it was
// saved and plays on as the one that never stopped: circling its planet,
// and launched at the far planet, on the tick its first plain leg starts
// and a few ticks into that leg. (The load checked its records against
// where the planet stands after its step, found the moon off by the
// planet's step and planned its orbit again.) An older record, without the
// planets' places before the tick, still loads: the orbit is planned again,
// as it was.
TEST(CelestialMoveTask, AMoonThatMovesBeforeItsPlanetComesBackAsSaved)
{
    struct Case {
        const char* what;
        bool launched;
        int more;  // ticks after the circle or the leg start
        int threads;
        bool olderRecord;
        int32_t clock = 0;  // when the game starts
    } cases[] = {
        {"circling its planet", false, 20, 1, false},
        {"on the tick its launch's first plain leg starts", true, 0, 1, false},
        // Where the leg's rounded clock offset puts the moon off the start
        // the elements solve to: the leg is checked by how it was made.
        {"on that tick, 14 hours into the game", true, 0, 1, false, 50'000'000},
        {"on that leg", true, 5, 2, false},
        {"circling its planet, from an older record", false, 20, 1, true},
    };
    // A game saved for one case serves the cases that play it alike (the
    // same save, loaded from the older record or not).
    struct Game {
        const Case* of;
        std::unique_ptr<savetest::SavedGame> save;
        uint32_t moonId;
        std::string never;
    };
    std::vector<Game> games;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto same = std::find_if(games.begin(), games.end(), [&](const Game& g) {
            return g.of->launched == c.launched && g.of->more == c.more && g.of->threads == c.threads &&
                   g.of->clock == c.clock;
        });
        const bool played = same != games.end();
        const size_t index = played ? size_t(same - games.begin()) : games.size();
        if (!played) {
            SimHarnessOptions fresh = moonFirst(c.threads);
            if (c.clock)
                fresh.loadHistories = [&c](HistoryWorld& hw) { hw.endOfTime = c.clock; };
            SimHarness h(fresh);
            h.addArmy("red");
            h.tick(1);
            SimPlanet& moonPlanet = *h.world().planets.at(0);
            const CelestialBody& moon = *moonPlanet.getCelestialBody();
            const CelestialBody* home = h.world().planets.at(1)->getCelestialBody();
            if (c.launched) {
                moonPlanet.launchAt(h.world().now(), h.world().planets.at(2).get());
                ASSERT_TRUE(tickToPlainLegStart(h, [&] { return &moon; }, 1, 3000));
            }
            h.tick(c.more);
            ASSERT_EQ(moon.mGravWell, home) << "about its planet, which moves after it";
            Game g{&c, std::make_unique<savetest::SavedGame>(h, "moon_first"), moonPlanet.id(), ""};
            ASSERT_FALSE(HasFatalFailure());
            h.tick(30);
            g.never = h.dump();
            games.push_back(std::move(g));
        }
        const Game& game = games[index];
        const savetest::SavedGame& save = *game.save;
        const uint32_t moonId = game.moonId;
        const std::string& never = game.never;

        SimHarnessOptions o = moonFirst(c.threads);
        o.loadHistories = [&](HistoryWorld& hw) {
            savetest::loadGame(save.path, hw);
            ASSERT_EQ(hw.loadedResumeState.planet_prev_positions.size(), 12u);
            if (c.olderRecord)
                hw.loadedResumeState.planet_prev_positions.clear();
        };
        SimHarness r(o);
        const CelestialBody& rebuilt = *r.world().getPlanet(moonId)->getCelestialBody();
        EXPECT_EQ(rebuilt.mRestoredFromRecords, !c.olderRecord);
        r.tick(30);
        if (!c.olderRecord) {
            EXPECT_EQ(firstLineDifference(never, r.dump()), "");
        }
    }
}

}  // namespace
