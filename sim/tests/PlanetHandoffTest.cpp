// A unit between planets: setPlanet's tear-down and build-up (body, agent,
// planet registrations, carried units, recon, the planet curve) on a system of
// two small planets, the second a moon of the first.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/UnitHistory.h"
#include "nav/Agent.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using unittest::ground;

// These paths name files of the harness's own content: handoffWorld adds the JSON specs to the
// options, while the carrier's model is written by HandoffWorld, because it is a binary skeleton
// and not text. A new spec has to be in the options before the harness is built from them.
constexpr const char* kWalker = "/qv/units/handoff_walker.json";
constexpr const char* kCarrier = "/qv/units/handoff_carrier.json";
constexpr const char* kCarrierModel = "/qv/units/handoff_carrier.vexa";
constexpr const char* kTower = "/qv/units/handoff_tower.json";
constexpr const char* kFlier = "/qv/units/handoff_flier.json";

// `more` holds further JSON members without braces. They go in after the navigation object is
// closed, so they become keys of the spec itself and not of its navigation: with
// "gravwell_velocity_multiplier": 20 the text ends in "brake": 40},
// "gravwell_velocity_multiplier": 20}. The comma is added along with them, as a trailing one would
// not be valid JSON.
std::string moverSpec(const std::string& moveType, const std::string& more = "")
{
    return R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100, "build_metal_cost": 50,
        "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}, "attachable": {},
        "recon": {"observer": {"items": [{"radius": 150}]}},
        "navigation": {"type": ")" +
           moveType + R"(", "move_speed": 20, "acceleration": 40, "brake": 40})" + (more.empty() ? "" : ", " + more) + "}";
}

// The unit-test planet and a second of the same size: a moon 2500 from it on
// a circular orbit about it (nearer would not be a stable orbit), or with
// `sibling` a planet across the sun.
SimHarnessOptions handoffWorld(int threads = 1, bool sibling = false)
{
    // The second planet starts as a copy of the first, so whatever is not overwritten below, its
    // size included, is the same for both.
    SimHarnessOptions o = unittest::unitWorld(threads);
    PlanetConfig moon = o.planets[0];
    moon.name = "unit test moon";
    moon.position = o.planets[0].position + ky::Vec3<float>{2500, 0, 0};
    // The 2500 under the root is the distance set as the offset above, so the two have to change
    // together. The root comes to sqrt(20000), about 141.4, and points along y, at right angles to
    // the x offset, as a circular orbit needs. The first planet's own velocity is added so that
    // the moon travels with it.
    moon.velocity = o.planets[0].velocity + ky::Vec3<float>{0, std::sqrt(5000.0f * 10000.0f / 2500.0f), 0};
    moon.mass = 5000;
    // Negating both position and velocity puts the second planet opposite the first and keeps it
    // going round in the same direction, so the two stay across from each other. The mass of 5000
    // is kept in both layouts.
    if (sibling) {
        moon.position = -o.planets[0].position;
        moon.velocity = -o.planets[0].velocity;
    }
    // Appended last, the moon or sibling has index 1, which the tests rely on when they ask for
    // planet(1) as the destination.
    o.planets.push_back(moon);
    // Of the specs added here, this one alone has a speed multiplier, so that the flight to the
    // moon ends within the tick limit of the last test.
    o.files.emplace_back(kFlier, moverSpec("land-small", R"("gravwell_velocity_multiplier": 20)"));
    o.files.emplace_back(kWalker, moverSpec("land-small"));
    o.files.emplace_back(kCarrier, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Transport"],
        "max_health": 300, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2}, "attachable": {},
        "navigation": {"type": "hover-large", "move_speed": 20}, "model": {"filename": ")") +
                             kCarrierModel + R"("}})");
    o.files.emplace_back(kTower, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 200,
        "mesh_bounds": [4, 4, 4], "physics": {"type": "Structure", "radius": 2}, "structure": {}})");
    return o;
}

// The harness with both planets and one army. Building it already runs one tick, so the tests
// start from a world that has been ticked and should take times from now() instead of assuming
// zero.
struct HandoffWorld {
    explicit HandoffWorld(const SimHarnessOptions& options = handoffWorld()) : h(options)
    {
        // Written before any unit is spawned, since the carrier's spec names this file. The second
        // bone hangs on the first by its index 0, and the carried-unit test attaches to it by the
        // name bone_cargo.
        h.content().writeSkeletonModel(kCarrierModel,
                                       {skeletonBone("bone_root", -1, 0, 0, 0), skeletonBone("bone_cargo", 0, 0, 0, 3)});
        red = h.addArmy("red");
        h.tick(1);
    }
    // A failed spawn is reported with its path but does not end the test, and null is returned.
    // Callers that go on to use the unit in a loop over specs therefore assert on the result
    // themselves.
    SimUnit* spawn(const char* path, ky::Vec3<float> at = ground(), bool built = true, size_t planet = 0)
    {
        SimUnit* u = h.spawnUnit(red, path, at, built, planet);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    SimPlanet* planet(size_t i) { return h.world().planets[i].get(); }
    int32_t now() { return h.world().now(); }
    SimHarness h;
    SimArmy* red = nullptr;
};

// Reads the recorded planet curve and not the unit's live pointer, so a test can check that a move
// was also written to the history, at the tick it happened. In space the curve gives kNoEntity.
uint32_t planetAt(SimUnit* u, int32_t t) { return u->unitHistory().planet.sample(float(t)); }

// Checks the link from both ends: the planet's physics must find this very body under the unit's
// id, and the body must refer back to that physics world. A unit without a body gives false. The
// body's active flag is not looked at, so a carried unit's inactive body also counts as in.
bool bodyIn(SimUnit* u, SimPlanet* p)
{
    return u->dynamicObj() && p->physics() && p->physics()->find(u->id()) == u->dynamicObj() &&
           &u->dynamicObj()->world() == p->physics();
}

TEST(PlanetHandoff, BodySizeClassComesFromTheMoverOrTheStructure)
{
    SimHarnessOptions o = handoffWorld();
    // Here the small, air and orbital movers expect 1, the large ones 2, a mobile unit without
    // navigation 0 and a structure 255.
    const struct {
        const char* path;
        std::string spec;
        uint8_t sizeClass;
    } cases[] = {
        {"/qv/units/handoff_small.json", moverSpec("land-small"), 1},
        {"/qv/units/handoff_amph_large.json", moverSpec("amphibious-large"), 2},
        {"/qv/units/handoff_hover_large.json", moverSpec("hover-large"), 2},
        {"/qv/units/handoff_air.json", moverSpec("air"), 1},
        {"/qv/units/handoff_orbital.json", moverSpec("orbital"), 1},
        {"/qv/units/handoff_still.json",
         R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 10, "physics": {"radius": 1}})", 0},
        {kTower, "", 255},
    };
    // The tower's file is already among the options, so just the cases that bring spec text are
    // added. This has to come before the world is built from the options.
    for (const auto& c : cases)
        if (!c.spec.empty())
            o.files.emplace_back(c.path, c.spec);
    HandoffWorld w(o);
    for (const auto& c : cases) {
        SimUnit* u = w.spawn(c.path);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->getBodySizeClass(), c.sizeClass) << c.path;
        ASSERT_NE(u->dynamicObj(), nullptr) << c.path;
        EXPECT_EQ(u->dynamicObj()->pushRank, c.sizeClass) << c.path << ": set-up gives the body its class";
    }
}

// Everything the unit holds on a planet leaves the old one and is made anew
// on the other; into space nothing is made; the same planet again is no change.
TEST(PlanetHandoff, SetPlanetMovesBodyAgentRegistrationsAndRecon)
{
    HandoffWorld w;
    SimPlanet* home = w.planet(0);
    SimPlanet* moon = w.planet(1);
    SimUnit* u = w.spawn(kWalker, ground(0, 10));
    w.h.tick(2);
    ASSERT_TRUE(bodyIn(u, home));
    ASSERT_NE(u->navAgent(), nullptr);
    ASSERT_FALSE(u->observerSet()->items().empty());
    // The id is kept to find the same recon item again after each move. The item has to survive
    // with its planet key changed, and a new item under another id would fail the lookup below.
    const uint64_t item = u->observerSet()->items()[0].itemId;
    ReconDatabase& recon = *w.h.world().reconDatabase;

    // No tick runs between the call and the checks after it, so they see what setPlanet does by
    // itself, and the planet curve can be sampled at exactly this time.
    const int32_t t = w.now();
    u->setPlanet(t, moon);
    EXPECT_EQ(u->planet(), moon);
    EXPECT_TRUE(bodyIn(u, moon));
    EXPECT_EQ(home->physics()->find(u->id()), nullptr);
    EXPECT_EQ(u->dynamicObj()->worldLayer, WL_Orbital);
    // The fresh body has to be given the size class again: 1 for the land-small mover, as at the
    // first set-up.
    EXPECT_EQ(u->dynamicObj()->pushRank, 1);
    ASSERT_NE(u->navAgent(), nullptr);
    EXPECT_TRUE(u->navAgent()->isActive());
    EXPECT_EQ(home->units.count(u->id()), 0u);
    EXPECT_EQ(moon->units.count(u->id()), 1u);
    EXPECT_EQ(u->observerSet()->planetId(), int32_t(moon->id()));
    ASSERT_NE(recon.findItem(item), nullptr);
    EXPECT_EQ(recon.findItem(item)->key.planetId, int32_t(moon->id()));
    EXPECT_EQ(u->reconRecord()->planetId(), int32_t(moon->id()));
    EXPECT_EQ(planetAt(u, t), moon->id());
    EXPECT_TRUE(u->orderHandler->orderStack->enabled);
    w.h.tick(3);  // the unit lives on on the moon
    EXPECT_TRUE(bodyIn(u, moon));

    const int32_t t2 = w.now();
    // The null planet stands for space: body and agent go, the recon parts report planet -1, and
    // the order stack is switched off until the unit is on a planet again.
    u->setPlanet(t2, nullptr);
    EXPECT_EQ(u->planet(), nullptr);
    EXPECT_EQ(u->dynamicObj(), nullptr);
    EXPECT_EQ(u->navAgent(), nullptr);
    EXPECT_EQ(moon->physics()->find(u->id()), nullptr);
    EXPECT_EQ(moon->units.count(u->id()), 0u);
    EXPECT_EQ(u->observerSet()->planetId(), -1);
    EXPECT_EQ(recon.findItem(item)->key.planetId, -1);
    EXPECT_EQ(u->reconRecord()->planetId(), -1);
    EXPECT_EQ(planetAt(u, t2), SimUnit::kNoEntity);
    EXPECT_FALSE(u->orderHandler->orderStack->enabled);

    // Counting the keys shows that a repeated call leaves the curve alone. Sampling it would not,
    // because a second key with the same value reads the same.
    const size_t keys = u->unitHistory().planet.keys().size();
    u->setPlanet(t2, nullptr);
    EXPECT_EQ(u->unitHistory().planet.keys().size(), keys) << "the same planet again changes nothing";
    // This move has the same time as the one into space. The curve must then give home at t2, so
    // the later write at one time replaces the earlier.
    u->setPlanet(t2, home);
    EXPECT_TRUE(bodyIn(u, home));
    EXPECT_EQ(planetAt(u, t2), home->id());
    w.h.tick(2);
}

// A carried unit follows its carrier with a fresh body kept out of the
// world, at its offset from the bone, and an inactive agent.
TEST(PlanetHandoff, CarriedUnitFollowsItsCarrier)
{
    HandoffWorld w;
    SimPlanet* moon = w.planet(1);
    SimUnit* carrier = w.spawn(kCarrier, ground(10, 0));
    SimUnit* rider = w.spawn(kWalker, ground(0, 10));
    w.h.tick(1);
    // A result of 0 means attached. The offset {1, 0, 0} given here is what the rider's new body
    // must have as its position after the move.
    ASSERT_EQ(rider->attachable()->attachTo(w.now(), carrier->attachable(), "bone_cargo", {1, 0, 0}), 0);
    DynamicObj* before = rider->dynamicObj();
    ASSERT_NE(before, nullptr);
    w.h.tick(1);

    const int32_t t = w.now();
    // Just the carrier is told to move. What the checks find on the rider was done by the
    // carrier's own setPlanet, before another tick has run.
    carrier->setPlanet(t, moon);
    EXPECT_EQ(rider->planet(), moon);
    EXPECT_EQ(planetAt(rider, t), moon->id());
    // The rider's body is registered with the moon's physics and yet inactive, so being found
    // there and taking part in the world are two separate conditions.
    EXPECT_TRUE(bodyIn(rider, moon));
    EXPECT_FALSE(rider->dynamicObj()->active) << "held out of the world while carried";
    EXPECT_EQ(rider->dynamicObj()->pos, (ky::Vec3<float>{1, 0, 0})) << "the offset from the bone";
    ASSERT_NE(rider->navAgent(), nullptr);
    EXPECT_FALSE(rider->navAgent()->isActive());
    EXPECT_FALSE(rider->orderHandler->orderStack->enabled);
    EXPECT_EQ(rider->attachable()->parent(), carrier) << "still carried";
    w.h.tick(2);
    EXPECT_EQ(w.planet(0)->physics()->find(rider->id()), nullptr);
}

TEST(PlanetHandoff, UnbuiltUnitGetsAnInactiveAgent)
{
    HandoffWorld w;
    // Moved before its first tick: nobody builds it, and it would fall apart.
    SimUnit* u = w.spawn(kWalker, ground(0, 10), false);
    ASSERT_FALSE(u->isFullyBuilt());
    // The body is made as for a finished unit and the agent exists too, but it stays inactive, in
    // contrast to the built walker in the test above.
    u->setPlanet(w.now(), w.planet(1));
    ASSERT_NE(u->navAgent(), nullptr);
    EXPECT_FALSE(u->navAgent()->isActive());
    EXPECT_TRUE(bodyIn(u, w.planet(1)));
    w.h.tick(1);
}

// Compares axis by axis, so eps bounds each component and not the distance. The checks do not end
// the test, and one failure can show all the axes that are off.
void expectNear(const ky::Vec3<float>& got, const ky::Vec3<float>& want, float eps, const char* what)
{
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

TEST(PlanetHandoff, StructuresStayWhereTheyAre)
{
    HandoffWorld w;
    simtest::LogCapture log;
    SimUnit* tower = w.spawn(kTower, ground(0, 10));
    w.h.tick(1);
    // Both ways of leaving are tried on the tower, and each has to refuse with its own log line.
    // The capture is set up beforehand, and the expected text keeps the two spaces after the full
    // stop, as it must match what is logged.
    tower->handoffToCelestial(w.planet(1), {1, 0, 0});
    tower->handoffToPlanetary(w.planet(1)->id(), {0, 0, 120});
    EXPECT_EQ(log.count("SimUnit::handoffToCelestial called for structural unit [" + tower->spec()->id +
                        "].  Structures can't go to space!"),
              1);
    EXPECT_EQ(log.count("SimUnit::handoffToPlanetary called for structural unit [" + tower->spec()->id +
                        "].  Structures can't be handed off!"),
              1);
    EXPECT_EQ(tower->planet(), w.planet(0));
    EXPECT_EQ(tower->celestialBody(), nullptr);
    EXPECT_TRUE(bodyIn(tower, w.planet(0)));
}

// The body starts 460 above the planet's surface over the unit, in the
// system's plane. A unit on the pole has no direction in the planet's plane:
// a body at the planet's centre would have no orbit, so it climbs out along
// the planet's x axis instead.
TEST(PlanetHandoff, TheBodyStartsAboveTheUnitInTheSystemsPlane)
{
    HandoffWorld w;
    SimUnit* u = w.spawn(kWalker, ground(50, 0));
    SimUnit* pole = w.spawn(kWalker, ground(0, 0));
    w.h.tick(2);
    SimPlanet* home = w.planet(0);
    const CelestialBody* frame = home->getCelestialBody();
    const int32_t t = w.now();
    // Repeats the expected start independently of the unit code. The position is flattened into
    // the planet's plane, stretched to 560 (radius 100 plus 460), turned into the system's frame
    // and flattened again. For p = (60, 80, 30) the flattened length is 100, which gives (336,
    // 448, 0) before the turn. A p on the z axis would mean dividing by zero, so the pole unit is
    // computed from {1, 0, 0}.
    auto startOver = [&](ky::Vec3<float> p) {
        p.z = 0;
        p = p / ky::length(p) * 560.0f;
        ky::Vec3<float> s = frame->mPosition + ky::Quat<float>::rotate(frame->mOrientation, p);
        s.z = 0;
        return s;
    };
    // Worked out before the handoffs, while the unit's position is still one on the planet.
    const ky::Vec3<float> expected = startOver(u->getPosition(t));
    const ky::Vec3<float> expectedPole = startOver({1, 0, 0});
    u->handoffToCelestial(w.planet(1), {0, 0, 1});
    pole->handoffToCelestial(w.planet(1), {0, 0, 1});
    ASSERT_NE(u->celestialBody(), nullptr);
    ASSERT_NE(pole->celestialBody(), nullptr);
    expectNear(u->celestialBody()->mPosition, expected, 0.05f, "above the unit");
    expectNear(pole->celestialBody()->mPosition, expectedPole, 0.05f, "the pole climbs out along x");
    // The journey begins in orbit of the planet just left, whatever the destination is.
    EXPECT_EQ(u->celestialBody()->mGravWell, home->getCelestialBody());
    for (SimUnit* x : {u, pole}) {
        EXPECT_EQ(x->planet(), nullptr);
        EXPECT_EQ(x->dynamicObj(), nullptr);
        EXPECT_EQ(x->navAgent(), nullptr);
        EXPECT_EQ(planetAt(x, t), SimUnit::kNoEntity);
        EXPECT_EQ(home->units.count(x->id()), 0u);
    }
    w.h.tick(3);
    for (SimUnit* x : {u, pole}) {
        // A few ticks on, the flight must have a recorded path, and the position must be a real
        // number on each axis. A start without a direction would show up here as NaN or infinity.
        EXPECT_FALSE(x->unitHistory().celestialItinerary.sample(float(w.now())).empty());
        const ky::Vec3<float> p = x->unitHistory().pos.sample(float(w.now()));
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
}

// The system multiplier for a transfer across the sun (both planets' wells
// are the sun), the gravity-well one between a planet and its moon; a
// multiplier of 0 leaves the body's own speed.
TEST(PlanetHandoff, TheSpeedMultiplierFollowsTheKindOfTransfer)
{
    // Each row is a pair of spec values and the result expected for either kind of transfer. In
    // the first row the system multiplier is 0 and the well one 2, so a flight across the sun
    // keeps 1 and a flight to the moon gets 2. The third row is the reverse case.
    const struct {
        float system, well;
        float acrossTheSun, toTheMoon;
    } cases[] = {
        {0, 2, 1, 2},
        {3, 2, 3, 2},
        {3, 0, 3, 1},
        {0, 0, 1, 1},
    };
    // The destination is planet(1) in both rounds. The flag alone decides whether that is a planet
    // across the sun or the moon.
    for (bool sibling : {true, false}) {
        SimHarnessOptions o = handoffWorld(1, sibling);
        for (size_t i = 0; i < std::size(cases); ++i)
            o.files.emplace_back("/qv/units/handoff_speed_" + std::to_string(i) + ".json",
                                 moverSpec("land-small", R"("system_velocity_multiplier": )" +
                                                             std::to_string(cases[i].system) +
                                                             R"(, "gravwell_velocity_multiplier": )" +
                                                             std::to_string(cases[i].well)));
        HandoffWorld w(o);
        for (size_t i = 0; i < std::size(cases); ++i) {
            // The row number in the file name ties the unit to its spec, and also spaces the units
            // 10 apart. The temporary string lives until the spawn call is over, so its c_str() is
            // valid there.
            SimUnit* u = w.spawn(("/qv/units/handoff_speed_" + std::to_string(i) + ".json").c_str(),
                                 ground(float(i) * 10, 10));
            ASSERT_NE(u, nullptr);
            u->handoffToCelestial(w.planet(1), {1, 0, 0});
            ASSERT_NE(u->celestialBody(), nullptr);
            EXPECT_EQ(u->celestialBody()->mOrbitalSpeedMult, sibling ? cases[i].acrossTheSun : cases[i].toTheMoon)
                << "case " << i << (sibling ? " across the sun" : " to the moon");
        }
        w.h.tick(1);
    }
}

// Without an arrival position the unit lands below where its body is, in the
// planet's frame; a given position is taken as it is. Either way it stands
// upright on the radial direction.
TEST(PlanetHandoff, ArrivalLandsAtThePointOrBelowTheBody)
{
    HandoffWorld w;
    SimPlanet* moon = w.planet(1);
    SimUnit* a = w.spawn(kWalker, ground(10, 10));
    SimUnit* b = w.spawn(kWalker, ground(-10, 10));
    w.h.tick(1);
    a->handoffToCelestial(moon, {1, 0, 0});
    b->handoffToCelestial(moon, {1, 0, 0});
    w.h.tick(2);
    const int32_t t = w.now();
    // Copied now because the celestial body is gone once the unit has arrived.
    const ky::Vec3<float> body = a->celestialBody()->mPosition;
    const CelestialBody* frame = moon->getCelestialBody();
    // The reverse of the turn used for the start position: the conjugate of the planet's
    // orientation brings an offset in the system back into the planet's frame. The offset is not
    // shortened to the surface, so the unit is expected at the body's full distance from the moon.
    const ky::Vec3<float> below = ky::Quat<float>::rotate(frame->mOrientation.conjugate(), body - frame->mPosition);
    // The zero vector is how a caller says that it has no arrival position. The second unit's
    // point is about 123.7 from the centre, above the surface, and has to be kept without being
    // pulled down.
    a->handoffToPlanetary(moon->id(), {});
    b->handoffToPlanetary(moon->id(), {0, 30, 120});
    for (SimUnit* u : {a, b}) {
        EXPECT_EQ(u->celestialBody(), nullptr);
        EXPECT_EQ(u->planet(), moon);
        EXPECT_EQ(planetAt(u, t), moon->id());
        EXPECT_TRUE(bodyIn(u, moon));
        const ky::Vec3<float> p = u->unitHistory().pos.sample(float(t));
        const ky::Vec3<float> up = ky::Quat<float>::rotate(u->unitHistory().orient.sample(float(t)), {0, 0, 1});
        // The unit's own z axis must equal its direction from the planet's centre; for (0, 30,
        // 120) that is about (0, 0.243, 0.970).
        expectNear(up, p / ky::length(p), 1e-4f, "upright");
    }
    expectNear(a->unitHistory().pos.sample(float(t)), below, 1e-2f, "below the body");
    EXPECT_EQ(b->unitHistory().pos.sample(float(t)), (ky::Vec3<float>{0, 30, 120}));
    w.h.tick(2);
}

// A destination that is gone on arrival takes the unit out of the game; the
// game goes on.
TEST(PlanetHandoff, ArrivalAtAPlanetThatIsGoneRemovesTheUnit)
{
    HandoffWorld w;
    SimUnit* u = w.spawn(kWalker, ground(10, 10));
    w.h.tick(1);
    u->handoffToCelestial(w.planet(1), {1, 0, 0});
    w.h.tick(1);
    simtest::LogCapture log;
    const int32_t t = w.now();
    // Kept because the unit must not be touched through its pointer after the ticks below, when
    // the world has let go of it.
    const uint32_t id = u->id();
    u->handoffToPlanetary(4242, {});
    for (const char* line : {"About to crash!", "dest planetId = 4242", "new_planet is null",
                             "new_planet->history() is null if new_planet is not null",
                             "SimUnit::handoffToPlanetary new_planet or new_planet->history is null!"})
        EXPECT_EQ(log.count(line), 1) << line;
    // The unit is marked retired within the call, with the current time in its history, but the
    // lookup by id is checked only after further ticks.
    EXPECT_TRUE(u->isRetired());
    EXPECT_EQ(u->celestialBody(), nullptr);
    EXPECT_EQ(u->history()->retireTime(), t);
    w.h.tick(2);
    EXPECT_EQ(w.h.world().getEntity(id), nullptr);
}

// The whole way: handed to the star system, the unit flies to the moon and
// lands there by itself, and the game's histories are the same at one and at
// eight threads.
TEST(PlanetHandoff, AUnitFliesToTheMoonAlikeAtOneAndEightThreads)
{
    std::string dumps[2];
    // Each thread count gets a world of its own with the same steps and the same number of ticks,
    // since the dumps are compared as whole strings.
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        HandoffWorld w(handoffWorld(threads));
        SimPlanet* moon = w.planet(1);
        SimUnit* u = w.spawn(kFlier, ground(20, 0));
        SimUnit* stay = w.spawn(kWalker, ground(-20, 0));
        w.h.tick(2);
        u->handoffToCelestial(moon, {0, 1, 0});
        ASSERT_EQ(u->celestialBody()->mOrbitalSpeedMult, 20.0f);
        int ticks = 0;
        // Landing is noticed by the unit's planet changing, without any call from the test. The
        // limit of 2000 ticks turns a flight that never arrives into a failure instead of an
        // endless loop.
        while (u->planet() != moon && ticks < 2000) {
            w.h.tick(1);
            ++ticks;
        }
        ASSERT_EQ(u->planet(), moon) << "after " << ticks << " ticks";
        EXPECT_EQ(u->celestialBody(), nullptr);
        EXPECT_TRUE(bodyIn(u, moon));
        EXPECT_NE(u->navAgent(), nullptr);
        // It lands above the point it flew to.
        const ky::Vec3<float> p = u->unitHistory().pos.sample(float(w.now()));
        // The landing position is 400 above the surface, in the direction {0, 1, 0} that was given
        // at departure. A y share above 0.99 allows about 8 degrees to either side.
        EXPECT_NEAR(ky::length(p), moon->getRadius() + 400.0f, 1.0f);
        EXPECT_GT(p.y / ky::length(p), 0.99f);
        w.h.tick(5);
        EXPECT_EQ(stay->planet(), w.planet(0));
        dumps[threads == 1 ? 0 : 1] = w.h.dump();
    }
    EXPECT_EQ(dumps[0], dumps[1]);
}

}  // namespace
