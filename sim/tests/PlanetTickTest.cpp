// The planet's tick on small planets of a real sim: queued impacts, the
// death of a hit or launched planet with what is on it, respawns one after
// the other, the nearby-target buckets of what arrives on a planet, and the
// dynamic-brush step.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "history/DynamicBrushHistory.h"
#include "history/PlanetHistory.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBuilder.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/components/DamageVolume.h"
#include "sim/entities/SimDynamicBrush.h"
#include "sim/planets/PlanetTicks.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/tests/SimTestSupport.h"
#include "sim/units/SimUnit.h"

namespace {

using planetlife::PlanetLife;
using V = ky::Vec3<float>;

// The unit test world with a second planet of radius `radius`; both respawn
// after `delay` seconds when `respawn` is set.
SimHarnessOptions twoPlanets(float radius, bool respawn, float delay = 30)
{
    SimHarnessOptions o = planetlife::planetWorld();
    PlanetConfig second = o.planets.front();
    second.name = "second";
    second.position = V{-20000, 0, 0};
    second.radius = radius;
    o.planets.push_back(second);
    for (PlanetConfig& c : o.planets) {
        c.respawn = respawn;
        c.min_spawn_delay = c.max_spawn_delay = delay;
    }
    return o;
}

bool deadAt(SimPlanet& p, int32_t t) { return p.planetHistory().dead.sample(float(t)); }

TEST(PlanetTick, ANewerImpactFromTheSameImpactorReplacesTheOlder)
{
    PlanetLife w;
    CelestialBody* other = reinterpret_cast<CelestialBody*>(uintptr_t(0x10));  // never followed
    ImpactData a;
    a.impactor = other;
    a.time = 5000;
    ImpactData b = a;
    b.time = 7000;
    ImpactData c = a;
    c.impactor = nullptr;
    w.planet().queueImpact(a);
    w.planet().queueImpact(c);
    w.planet().queueImpact(b);
    ASSERT_EQ(w.planet().impacts.size(), 2u);
    EXPECT_EQ(w.planet().impacts[0].time, 7000);
    EXPECT_EQ(w.planet().impacts[1].impactor, nullptr);
    w.planet().impacts.clear();
}

TEST(PlanetTick, AHitPlanetDiesTwoSecondsAfterTheTickWithWhatIsOnIt)
{
    SimHarness h(twoPlanets(100, false));
    h.content().writeSkeletonModel(planetlife::kModel, {});
    SimArmy* army = h.addArmy("a");
    h.tick();
    SimPlanet& hit = *h.world().planets[0];
    SimPlanet& other = *h.world().planets[1];
    SimUnit* tank = h.spawnUnit(army, planetlife::kBodyTank, unittest::ground(0, 0), true);
    ky::Ref<SimUnit> holdTank(tank);
    ky::Ref<SimFeature> rock =
        SimFeature::create(&h.world(), planetlife::kRock, h.world().now(), &hit, unittest::ground(10, 0), {});
    simtest::LogCapture log;
    ImpactData impact;
    impact.state = ImpactData::kHappened;
    impact.impactor = other.getCelestialBody();
    impact.position = V{0, 0, 100};
    impact.time = h.world().now();
    hit.queueImpact(impact);
    h.tick();
    const int32_t to = h.world().now();
    EXPECT_TRUE(hit.impacts.empty());
    EXPECT_FALSE(deadAt(hit, to + 1999));
    EXPECT_TRUE(deadAt(hit, to + 2000));
    // Within the two seconds of the spread, in id order; the planet does not respawn: the rock goes too.
    for (SimEntity* e : {static_cast<SimEntity*>(tank), static_cast<SimEntity*>(rock.get())}) {
        EXPECT_GE(e->history()->retireTime(), to);
        EXPECT_LE(e->history()->retireTime(), to + 2000);
    }
    // Equal radii and the lower id on the hit planet: the alternative impact effect.
    // (The test content has no effect specs: each effect logs its spec once.)
    const std::string failed = "SimAudioVisualEffect::loadSpec failed to load [/qv/effects/specs/";
    EXPECT_EQ(log.count(failed + "meteor_impact_explosion_alt_ent.json]"), 1);
    EXPECT_EQ(log.count(failed + "planet_explosion_ent.json]"), 1);
    EXPECT_EQ(log.count(failed + "meteor_impact_explosion_ent.json]"), 0);

    h.tick(21);
    EXPECT_EQ(hit.getCelestialBody(), nullptr);
    EXPECT_EQ(log.count("SimPlanet [" + std::to_string(hit.id()) + "] destroyed."), 1);
    EXPECT_EQ(hit.tickRequests(TickPhase::Execute), 0);  // no respawn: it never ticks again
}

TEST(PlanetTick, ALaunchedPlanetDiesSoonerAndRespawningPlanetsQueueUp)
{
    SimHarness h(twoPlanets(100, true));
    h.content().writeSkeletonModel(planetlife::kModel, {});
    h.addArmy("a");
    h.tick();
    SimPlanet& a = *h.world().planets[0];
    SimPlanet& b = *h.world().planets[1];
    ky::Ref<SimFeature> tree =
        SimFeature::create(&h.world(), planetlife::kTree, h.world().now(), &a, unittest::ground(0, 0), {});
    a.getCelestialBody()->mSelfGuided = 1;
    for (SimPlanet* p : {&a, &b}) {
        ImpactData impact;
        impact.state = ImpactData::kHappened;
        impact.impactor = (p == &a ? b : a).getCelestialBody();
        impact.time = h.world().now();
        p->queueImpact(impact);
    }
    h.tick();
    const int32_t to = h.world().now();
    EXPECT_TRUE(deadAt(a, to + 670));
    EXPECT_FALSE(deadAt(a, to + 669));
    EXPECT_TRUE(deadAt(b, to + 2000));
    // A respawning planet keeps its features.
    EXPECT_EQ(tree->history()->retireTime(), -1);

    h.tick(25);
    // Both destroyed, in the same tick or not: the second respawn comes 30 s after the first.
    const auto& ra = a.planetHistory().respawn;
    const auto& rb = b.planetHistory().respawn;
    ASSERT_TRUE(ra.back().value && rb.back().value);
    const int32_t first = std::min(ra.back().time, rb.back().time);
    const int32_t second = std::max(ra.back().time, rb.back().time);
    EXPECT_EQ(second - first, 30000);
    // a dies at to + 670; the execute of the tick from to + 700 finds it dead
    // and destroys it at that tick's end.
    EXPECT_EQ(first, to + 800 + 30000);

    while (h.world().now() < second + 200)
        h.tick(10);
    EXPECT_NE(a.getCelestialBody(), nullptr);
    EXPECT_NE(b.getCelestialBody(), nullptr);
    EXPECT_FALSE(deadAt(a, h.world().now()));
    EXPECT_FALSE(a.planetHistory().respawn.back().value);
}

TEST(PlanetTick, AnUnarmedUnitIsOnThePlanetInNoBucket)
{
    PlanetLife w;
    SimUnit* u = w.unit(planetlife::kBodyTank, unittest::ground(0, 0));
    // Spawned on the planet, it is in the unit set already; arriving again changes nothing.
    EXPECT_EQ(w.planet().units.count(u->id()), 1u);
    w.planet().addEntity(u);
    EXPECT_EQ(w.planet().units.count(u->id()), 1u);
    EXPECT_EQ(w.planet().bucketOf(*u), -1);
    w.h.tick(10);
    EXPECT_TRUE(w.planet().nearbyTargets(*u).empty());
    w.planet().removeEntity(u);
    EXPECT_EQ(w.planet().units.count(u->id()), 0u);
}

// --- dynamic brushes -------------------------------------------------------------

constexpr const char* kCrater = "/qv/brushes/planet_tick_crater.json";

struct BrushValues {
    uint32_t activation = 1000;
    int32_t projection = int32_t(trelproto::BrushProjection::Terrain);
    int32_t operation = int32_t(trelproto::BrushOp::Subtract);
    float transformValue = 1;  // the first entry of the matrix
    std::string spec = kCrater;
};

// A brush rebuilt from its history on the world's planet, as a loaded game makes them.
ky::Ref<SimDynamicBrush> brush(PlanetLife& w, const BrushValues& v)
{
    ky::Mat4 m;
    m.m[0] = v.transformValue;
    auto history = std::make_unique<DynamicBrushHistory>(
        w.world().historyWorld, w.world().nextEntityId(), w.now(), v.activation, w.planet().id(), v.spec,
        trelproto::BrushProjection(v.projection), trelproto::BrushOp(v.operation), m, 10.0f);
    return SimDynamicBrush::createFromHistory(&w.world(), std::move(history));
}

TEST(PlanetTick, BrushesWithValuesNoBuilderCanUseAreRefusedAndLogged)
{
    PlanetLife w;
    struct Case {
        const char* name;
        BrushValues values;
    } cases[] = {
        {"time beyond the sim's", {.activation = 0x80000000u}},
        {"unknown projection", {.projection = 7}},
        {"negative projection", {.projection = -1}},
        {"unknown operation", {.operation = 3}},
        {"transform not finite", {.transformValue = std::numeric_limits<float>::quiet_NaN()}},
        {"transform infinite", {.transformValue = std::numeric_limits<float>::infinity()}},
        {"no spec", {.spec = ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simtest::LogCapture log;
        ky::Ref<SimDynamicBrush> b = brush(w, c.values);
        ASSERT_TRUE(b);
        EXPECT_EQ(log.count("SimDynamicBrush [" + std::to_string(b->id()) + "] is not applied to planet"), 1);
        EXPECT_TRUE(w.planet().brushTimeline.empty());
        EXPECT_EQ(w.world().getEntity(b->id()), b.get()) << "the entity and its history stay";
    }
    // Sound values are filed; the first brush at a time keeps the slot.
    ky::Ref<SimDynamicBrush> first = brush(w, {});
    ky::Ref<SimDynamicBrush> second = brush(w, {});
    ASSERT_EQ(w.planet().brushTimeline.size(), 1u);
    EXPECT_EQ(w.planet().brushTimeline.at(1000).get(), first.get());
}

TEST(PlanetTick, TheBrushStepRecordsTheGroundWhenTheTimelineReachesEachBrush)
{
    PlanetLife w;
    SimPlanet& p = w.planet();
    simtest::LogCapture log;
    const float ground0 = p.getMinGroundHeight();
    // One brush between ticks, one on a tick.
    brush(w, {.activation = 1234});
    brush(w, {.activation = 2500});
    w.h.tick();
    EXPECT_EQ(p.preparedThrough, 1300) << "the next brush, rounded up to its tick";
    // The server's builder holds no CSG: nothing is rebuilt on a thread, and
    // the ground it reports is what the brushes left. Here it reports a
    // deeper crater than the planet had.
    EXPECT_EQ(log.count("preparing through"), 0);
    p.builder()->minRadius = ground0 - 7;
    while (w.now() < 1300)
        w.h.tick();
    EXPECT_EQ(p.appliedThrough, -1) << "nothing applied before its tick";
    w.h.tick();
    const auto& min = p.planetHistory().minGroundHeight;
    EXPECT_EQ(min.sample(1299.0f), ground0);
    EXPECT_EQ(min.sample(1300.0f), ground0 - 7);
    EXPECT_EQ(p.physics()->minGroundRadius, ground0 - 7);
    EXPECT_EQ(p.appliedThrough, 1300);
    EXPECT_EQ(p.preparedThrough, 2500) << "the brush between ticks does not hold up the next one";

    p.builder()->minRadius = ground0 - 9;
    while (w.now() <= 2500)
        w.h.tick();
    EXPECT_EQ(min.sample(2499.0f), ground0 - 7);
    EXPECT_EQ(min.sample(2500.0f), ground0 - 9);
    EXPECT_EQ(p.appliedThrough, 2500);

    // A brush filed later, before what has been applied, makes the planet
    // apply again from there.
    brush(w, {.activation = 2000});
    EXPECT_EQ(p.appliedThrough, -1);
    EXPECT_EQ(p.preparedThrough, -1);
    w.h.tick();
    EXPECT_EQ(p.appliedThrough, 2500);
}

}  // namespace
