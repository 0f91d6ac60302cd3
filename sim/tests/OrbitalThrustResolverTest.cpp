// The orbital thrust resolver on small movable planets of a real sim:
// which army controls a planet's thrust for the thrusters built on it, the
// refusals of the resolver, and a launch in flight that loses its steering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/PlanetHistory.h"
#include "history/UnitHistory.h"
#include "ky/Json.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/tests/SimTestSupport.h"
#include "sim/units/SimUnit.h"
#include "vorl/resources/SpecLib.h"
#include "specs/SpecCallbacks.h"

namespace {

using V = ky::Vec3<float>;

std::string thrusterPath(int power) { return "/qv/units/thruster_" + std::to_string(power) + ".json"; }

// The unit test world with two movable planets: planet 0 needs thrust 100,
// planet 1 (on the far side of the sun) thrust 50; and thrusters of several
// powers.
SimHarnessOptions movablePlanets(int threads = 1)
{
    SimHarnessOptions o = planetlife::planetWorld(threads);
    o.planets[0].required_thrust_power = 100;
    // The copy is taken after planet 0 got its requirement of 100, so the requirement has to be
    // overwritten along with name, position and velocity; everything else is the same on both
    // planets.
    PlanetConfig second = o.planets[0];
    second.name = "second";
    second.position = V{-20000, 0, 0};
    second.velocity = V{0, -100, 0};
    second.required_thrust_power = 50;
    o.planets.push_back(second);
    // Each power used with thruster() needs its spec in this list. The table below also relies on
    // the exact values: 150 and 160 lie on either side of what army 0 needs against a rival of 60.
    for (int power : {50, 60, 100, 150, 160, 200})
        o.files.emplace_back(thrusterPath(power),
                             R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100, "build_metal_cost": 10,
                                 "orbital_thruster": {"power": )" +
                                 std::to_string(power) + "}}");
    return o;
}

struct Movable {
    explicit Movable(int threads = 1) : w(movablePlanets(threads)) {}
    SimPlanet& planet(size_t i) { return *w.world().planets.at(i); }
    OrbitalThrustResolver& resolver(size_t i)
    {
        OrbitalThrustResolver* r = planet(i).thrustResolver();
        EXPECT_NE(r, nullptr);
        return *r;
    }
    SimUnit* thruster(size_t army, int power, size_t planetIndex = 0, const V& at = unittest::ground())
    {
        SimUnit* u = w.h.spawnUnit(w.armyAt(army), thrusterPath(power), at, true, planetIndex);
        EXPECT_NE(u, nullptr);
        held.emplace_back(u);
        return u;
    }
    planetlife::PlanetLife w;
    // Declared after the world, so these references are dropped before the world is destroyed.
    std::vector<ky::Ref<SimUnit>> held;
};

void setAllied(SimArmy& a, SimArmy& b, bool allied)
{
    for (auto [x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        // The list is indexed by the other army's index and may be too short. If army 0 has an
        // empty list and army 1 is meant, it grows to two entries, both Hostile, and entry 1 is
        // then set.
        if (x->diplomacy.size() <= y->index())
            x->diplomacy.resize(y->index() + 1, DiplomaticState::Hostile);
        x->diplomacy[y->index()] = allied ? DiplomaticState::Allied : DiplomaticState::Hostile;
    }
}

// The cases fix the rule for control: an army needs the planet's requirement in its own power, and
// against a hostile rival it needs that much left after the rival's power is taken off. On planet
// 0, 150 - 60 leaves 90 and fails, while 160 - 60 leaves exactly 100 and wins. An ally's power is
// not taken off, so two allied 100s on planet 1 both qualify and the lower index decides.
TEST(OrbitalThrustResolverTest, TheArmyWithEnoughThrustAheadOfEveryRivalControls)
{
    struct Thrust {
        size_t army;
        int power;
    };
    struct Case {
        const char* name;
        size_t planet;  // 0 needs 100, 1 needs 50
        std::vector<Thrust> thrusters;
        bool allied;     // armies 0 and 1
        int controller;  // army index, -1 none
        // One entry per army index up to the highest army with thrust: B alone gives {0, 100}, A
        // alone {100}.
        std::vector<float> power;
    };
    const Case cases[] = {
        {"A 100 alone", 0, {{0, 100}}, false, 0, {100}},
        {"A 60 alone is short", 0, {{0, 60}}, false, -1, {60}},
        {"A 50 twice adds up", 0, {{0, 50}, {0, 50}}, false, 0, {100}},
        {"B alone, by its index", 0, {{1, 100}}, false, 1, {0, 100}},
        {"A 150 against hostile B 60", 0, {{0, 150}, {1, 60}}, false, -1, {150, 60}},
        {"A 160 against hostile B 60", 0, {{0, 160}, {1, 60}}, false, 0, {160, 60}},
        {"equal hostile armies", 0, {{0, 100}, {1, 100}}, false, -1, {100, 100}},
        {"allied equals: the lower index", 1, {{0, 100}, {1, 100}}, true, 0, {100, 100}},
        {"allied B ahead", 1, {{0, 100}, {1, 200}}, true, 1, {100, 200}},
        {"hostile B beats allied-less A", 1, {{0, 50}, {1, 200}}, false, 1, {50, 200}},
    };
    Movable m;
    SimArmy* a = m.w.armyAt(0);
    SimArmy* b = m.w.armyAt(1);
    m.w.h.tick();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAllied(*a, *b, c.allied);
        std::vector<SimUnit*> units;
        // Spawning alone registers a thruster with the resolver. No tick runs before the checks,
        // so control and power must already be settled at the time of the spawn.
        for (const Thrust& t : c.thrusters)
            units.push_back(m.thruster(t.army, t.power, c.planet));
        const int32_t t = m.w.now();
        OrbitalThrustResolver& r = m.resolver(c.planet);
        // The resolver and the control curve speak of the army's id, while thrustControlArmyIndex
        // below gives its index; both use -1 for nobody.
        const int32_t expected = c.controller < 0 ? -1 : int32_t(m.w.armyAt(size_t(c.controller))->id());
        EXPECT_EQ(r.activeArmy(), expected);
        EXPECT_EQ(r.resolveActiveArmy(), expected);
        const PlanetHistory& h = m.planet(c.planet).planetHistory();
        EXPECT_EQ(h.thrustControlArmy.sample(float(t)), expected);
        EXPECT_EQ(h.armyThrustPower.sample(float(t)), c.power);
        EXPECT_EQ(m.planet(c.planet).thrustControlArmyIndex(), c.controller);
        EXPECT_EQ(r.thrusters().size(), units.size());

        // The thrusters go: nobody is left in control, and the power is spent.
        m.w.h.tick();
        // The tick before this moves the clock on, so the removal is recorded at a later time than
        // the spawn. The tick that ends the loop does the same for the next case, which reuses the
        // world and its curves.
        for (SimUnit* u : units)
            u->removeFromGame(m.w.now(), -1);
        EXPECT_EQ(r.activeArmy(), -1);
        EXPECT_TRUE(r.thrusters().empty());
        EXPECT_EQ(h.thrustControlArmy.sample(float(m.w.now())), -1);
        for (float p : h.armyThrustPower.sample(float(m.w.now())))
            EXPECT_EQ(p, 0.0f);
        m.w.h.tick();
    }
}

TEST(OrbitalThrustResolverTest, RefusedChangesAreLoggedAndLeaveTheResolverAsItWas)
{
    Movable m;
    m.w.h.tick();
    SimUnit* a = m.thruster(0, 100);
    OrbitalThrustResolver& r = m.resolver(0);
    const std::vector<float> power = r.armyPower();
    const int32_t controller = r.activeArmy();
    // The key count catches a refused change that writes the same controller again, which
    // comparing the values alone would miss.
    const size_t keys = m.planet(0).planetHistory().thrustControlArmy.size();
    simtest::LogCapture log;

    r.addThruster(m.w.now(), *a->orbitalThruster());
    // Units always have an army; a record without its unit is the case left.
    OrbitalThrusterRecord armyless;
    armyless.thrust = 100;
    r.addThruster(m.w.now(), armyless);
    // Since the add was refused, the removal finds no such record; it must log that and leave the
    // registered thruster alone.
    r.removeThruster(m.w.now(), armyless);

    EXPECT_EQ(log.count("OrbitalThrustResolver::addThruster for [Unknown SimPlanet] tried to add a thruster twice: ["),
              1);
    EXPECT_EQ(log.count("OrbitalThrustResolver::addThruster for [Unknown SimPlanet] tried to add a thruster that did "
                        "not have a SimArmy: ["),
              1);
    EXPECT_EQ(log.count("OrbitalThrustResolver::removeThruster for [Unknown SimPlanet] could not find a thruster to "
                        "remove: ["),
              1);
    EXPECT_EQ(r.armyPower(), power);
    EXPECT_EQ(r.activeArmy(), controller);
    EXPECT_EQ(r.thrusters().size(), 1u);
    EXPECT_EQ(m.planet(0).planetHistory().thrustControlArmy.size(), keys);

    log.clear();
    r.activateThrusters(m.w.now(), -1);
    EXPECT_EQ(log.count("OrbitalThrustResolver::activateThrusters called with no army."), 1);
}

TEST(OrbitalThrustResolverTest, TheSpecReadsItsRequiredPowerAndRefusesNonObjects)
{
    SimTestContent content;
    simtest::LogCapture log;
    auto* spec = specFromJson<OrbitalThrustResolverSpec>(content.specLib(), {}, ky::Json::parse(R"({"required_power": 75})"),
                                                         nullptr);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->required_power, 75.0f);
    // A missing required_power is no error and reads as 0, whereas a Json array gives no spec at
    // all.
    auto* empty = specFromJson<OrbitalThrustResolverSpec>(content.specLib(), {}, ky::Json::parse("{}"), nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->required_power, 0.0f);
    EXPECT_EQ(specFromJson<OrbitalThrustResolverSpec>(content.specLib(), {}, ky::Json::parse("[75]"), nullptr), nullptr);
    EXPECT_EQ(log.count("OrbitalThrustResolverSpec::parse received non-object Json"), 1);
}

TEST(OrbitalThrustResolverTest, APlanetThatNeedsNoThrustHasNoResolverAndItsThrustersNoneEither)
{
    // The world is planetWorld's own, without the changes of movablePlanets, so its planet has no
    // thrust requirement.
    planetlife::PlanetLife w;
    w.h.content().write(thrusterPath(100), R"({"unit_types": ["UNITTYPE_Structure"], "orbital_thruster": {"power": 100}})");
    EXPECT_EQ(w.planet().thrustResolver(), nullptr);
    ky::Ref<SimUnit> u(w.h.spawnUnit(w.army(), thrusterPath(100), unittest::ground(), true));
    ASSERT_TRUE(u);
    ASSERT_NE(u->orbitalThruster(), nullptr);
    // The thruster record exists all the same, so code that works with thrusters must check its
    // resolver for null.
    EXPECT_EQ(u->orbitalThruster()->resolver, nullptr);
    EXPECT_FALSE(u->orbitalThruster()->active);
    EXPECT_EQ(w.planet().thrustControlArmyIndex(), -1);
}

TEST(OrbitalThrustResolverTest, LosingTheLastThrusterCallsOffALaunchInFlight)
{
    Movable m;
    m.w.h.tick();
    // The 100 of this one thruster is exactly what planet 0 requires, so army 0 may launch, and
    // removing it leaves no thrust at all.
    SimUnit* a = m.thruster(0, 100);
    SimPlanet& p = m.planet(0);
    SimPlanet& target = m.planet(1);
    ASSERT_TRUE(m.w.world().issuePlanetAttack(0, p.id(), target.id()));
    const int32_t launched = m.w.now();
    const PlanetHistory& h = p.planetHistory();
    EXPECT_EQ(h.targetPlanet.sample(float(launched)), int32_t(target.id()));
    EXPECT_TRUE(a->unitHistory().enable.sample(float(launched)));
    m.w.h.tick(3);
    CelestialBody* body = p.getCelestialBody();
    ASSERT_NE(body, nullptr);
    EXPECT_NE(body->mTarget, nullptr);
    EXPECT_EQ(body->mOrbitalSpeedMult, 10.0f);
    EXPECT_EQ(h.targetPlanet.sample(float(m.w.now())), int32_t(target.id()));
    ASSERT_FALSE(h.collisionImminent.sample(float(m.w.now())));

    a->removeFromGame(m.w.now(), -1);
    EXPECT_EQ(h.thrustControlArmy.sample(float(m.w.now())), -1);
    const int32_t lost = m.w.now();
    m.w.h.tick();
    // Control is lost at once, but the target is cleared by the next tick. Sampling at the time of
    // the loss shows that the change is dated to that time and not to the end of the tick.
    EXPECT_EQ(h.targetPlanet.sample(float(lost)), -1);
    EXPECT_EQ(body->mTarget, nullptr);
    EXPECT_EQ(body->mSelfGuided, 0);
    EXPECT_EQ(body->mOrbitalSpeedMult, 1.0f);
    EXPECT_EQ(body->mFaceDirection, (V{0, 0, 0}));
    // Besides losing its target and its launch speed, the body must have a gravity well, so that
    // it is not left drifting.
    EXPECT_NE(body->mGravWell, nullptr);
    m.w.h.tick(3);
    EXPECT_FALSE(p.isDead());
    EXPECT_FALSE(target.isDead());
}

}  // namespace
