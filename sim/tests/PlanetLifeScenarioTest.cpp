// Scenarios of planet life on the unit test planet, each played at one and
// at eight threads of the multithreaded tick with the same history dump: a
// contact seen by sight and then only by radar, a ghosted wreck forgotten, a
// fire spreading through a stand of bushes, a blast, and an impact that
// leaves a crater, destroys the planet and brings it back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/DynamicBrushHistory.h"
#include "history/PlanetHistory.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/components/BurningEntity.h"
#include "sim/components/DamageVolume.h"
#include "sim/components/FireManager.h"
#include "sim/entities/SimDynamicBrush.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/units/ReconObservability.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"

namespace {

using planetlife::PlanetLife;
using unittest::ground;
using V = ky::Vec3<float>;

constexpr const char* kScout = "/qv/units/scenario_scout.json";    // sight 25
constexpr const char* kSentry = "/qv/units/scenario_sentry.json";  // radar 150
constexpr const char* kGhosted = "/qv/units/scenario_ghosted.json";  // leaves a wreck, shows a ghost
constexpr const char* kBush = "/qv/features/scenario_bush.json";   // catches fire at once
constexpr const char* kCrater = "/qv/brushes/scenario_crater.json";

SimHarnessOptions scenarioWorld(int threads)
{
    // The seed is fixed at 7, so that both plays of a scenario draw the same random numbers and
    // can differ through threading alone.
    SimHarnessOptions o = planetlife::planetWorld(threads, 7);
    // Members shared by the three units, without the outer braces; each spec below opens the
    // object, adds its own keys and closes it.
    const std::string body = R"("unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "physics": {"radius": 2},
        "mesh_bounds": [2, 2, 2], "build_metal_cost": 50)";
    o.files.emplace_back(kScout, "{" + body + R"(, "max_health": 100,
        "recon": {"observer": {"items": [{"channel": "sight", "radius": 25}]}}})");
    o.files.emplace_back(kSentry, "{" + body + R"(, "max_health": 100,
        "recon": {"observer": {"items": [{"channel": "radar", "radius": 150}]}}})");
    // Half of the 200 health is the wreck's share, so the unit is a wreck between 0 and -100 and
    // destroyed below that.
    o.files.emplace_back(kGhosted, "{" + body + R"(, "max_health": 200, "wreckage_health_frac": 0.5,
        "recon": {"observable": {"show_ghost": true}}})");
    o.files.emplace_back(kBush, planetlife::featureJson(R"("max_health": 20, "damageable": true,
        "feature_types": ["Burnable"],
        "burnable": {"resistance": 1, "burn_duration": 3, "damage": 10, "damage_radius": 8, "spread_chance": 1})"));
    // A second planet far out, both coming back 5 s after they are destroyed.
    PlanetConfig second = o.planets.front();
    second.name = "second";
    second.position = V{-20000, 0, 0};
    o.planets.push_back(second);
    // Equal minimum and maximum delays leave nothing to chance in the time of the return.
    for (PlanetConfig& c : o.planets) {
        c.respawn = true;
        c.min_spawn_delay = c.max_spawn_delay = 5;
    }
    return o;
}

// The default amount is far beyond any health plus wreck share used here, so it destroys a unit
// outright. A smaller amount can be chosen to stop at a wreck.
void kill(PlanetLife& w, SimUnit* u, float amount = 100000) { u->adjustHealth(&w.world(), -amount, w.now()); }

// The recon code is looked up by the army's index, whereas blipFor takes the army's id; the two
// are not interchangeable.
uint32_t codeFor(SimUnit* u, SimArmy* observer) { return u->reconRecord()->code(int32_t(observer->index())); }

// The target stands 10 from the scout, within its sight of 25, and 70 from the sentry, which has
// radar alone. Killing the scout therefore takes away red's sight of the target but not the
// contact.
void sightThenRadar(PlanetLife& w)
{
    SimArmy* red = w.armyAt(0);
    SimArmy* blue = w.armyAt(1);
    SimUnit* scout = w.unit(kScout, ground(0, 0), 0);
    w.unit(kSentry, ground(0, -60), 0);
    SimUnit* target = w.unit(planetlife::kBodyTank, ground(0, 10), 1);
    ASSERT_TRUE(scout && target && target->reconRecord());
    w.h.tick(2);
    EXPECT_EQ(reconLevel(codeFor(target, red)), kReconInSight);
    EXPECT_EQ(target->reconRecord()->blipFor(red->id()), nullptr) << "what is in sight is no blip";
    EXPECT_EQ(reconLevel(codeFor(scout, blue)), 0u) << "blue has no eyes";
    kill(w, scout);
    w.h.tick(3);
    EXPECT_NE(reconLevel(codeFor(target, red)), kReconInSight);
    EXPECT_NE(target->reconRecord()->blipFor(red->id()), nullptr) << "the radar's contact is a blip";
}

void ghostedWreckForgotten(PlanetLife& w)
{
    SimArmy* red = w.armyAt(0);
    w.armyAt(1);
    SimUnit* scout = w.unit(kScout, ground(0, 0), 0);
    SimUnit* wreck = w.unit(kGhosted, ground(0, 10), 1);
    ASSERT_TRUE(scout && wreck);
    // The id outlives the unit: at the end the wreck is looked up by it, when the pointer can no
    // longer be used.
    const uint32_t wreckId = wreck->id();
    w.h.tick(2);
    ASSERT_EQ(reconLevel(codeFor(wreck, red)), kReconInSight);
    kill(w, wreck, 250);  // to -50: a wreck, above its -100 threshold
    w.h.tick(2);
    EXPECT_TRUE(wreck->isDead());
    EXPECT_FALSE(wreck->isDestroyed());
    kill(w, scout);
    w.h.tick(3);
    EXPECT_EQ(reconLevel(codeFor(wreck, red)), kReconGhostDead) << "red remembers the wreck";
    // From -50 to -250, past the -100 threshold, so the wreck is destroyed. Red cannot see this
    // happen, and its ghost holds back the retirement.
    kill(w, wreck, 200);
    w.h.tick(3);
    EXPECT_TRUE(wreck->isDestroyed());
    EXPECT_EQ(wreck->history()->retireTime(), -1) << "red's ghost keeps it";
    // Red looks at the spot again: it forgets the wreck, which then retires.
    w.unit(kScout, ground(0, 0), 0);
    // Forgetting and retiring may take several ticks. The loop stops as soon as the id is no
    // longer found, and after ten ticks the check below fails.
    for (int i = 0; i < 10 && w.world().getEntity(wreckId); ++i)
        w.h.tick();
    EXPECT_EQ(w.world().getEntity(wreckId), nullptr);
}

void forestFire(PlanetLife& w)
{
    // The references keep the features alive for the checks after they have burnt down and left
    // the world. The bushes stand 6 apart with a damage radius of 8, so a flame covers the next
    // bush but not the one after it at 12.
    std::vector<ky::Ref<SimFeature>> row;
    for (int i = 0; i < 5; ++i)
        row.emplace_back(w.feature(kBush, ground(float(i) * 6, 30)));
    ky::Ref<SimFeature> apart(w.feature(kBush, ground(-40, 30)));
    ky::Ref<SimFeature> rock(w.feature(planetlife::kRock, ground(30, 36)));
    FireManager& fires = *w.planet().fireManager();
    ASSERT_TRUE(row.front()->burningEntity());
    fires.ignite(w.now(), *row.front()->burningEntity(), 10);
    w.h.tick(8);
    for (size_t i = 0; i < row.size(); ++i) {
        const BurningEntity* b = row[i]->burningEntity();
        // A bush may have lost its burning entity by now, which counts as having caught fire, so
        // the pointer is tested before it is used.
        EXPECT_TRUE(!b || b->isBurning(w.now()) || b->isBurnt(w.now())) << "bush " << i << " caught fire";
    }
    EXPECT_TRUE(fires.isUnlit(*apart->burningEntity())) << "out of reach of every flame";
    EXPECT_FALSE(fires.fireClusters().empty());
    w.h.tick(80);
    for (size_t i = 0; i < row.size(); ++i)
        EXPECT_TRUE(row[i]->isDestroyed()) << "bush " << i << " burnt down";
    EXPECT_FALSE(apart->isDestroyed());
    EXPECT_FALSE(rock->isDestroyed());
    EXPECT_TRUE(fires.burning().empty());
}

void blast(PlanetLife& w)
{
    // With radii of 8 and 20 the three tanks cover the three zones: 4 from the centre is inside
    // the core, 13 lies between the radii and 40 is beyond both. From 200 health they end at 100,
    // somewhere between 100 and 200, and an untouched 200.
    SimUnit* core = w.unit(planetlife::kBodyTank, ground(4, 0), 0);
    SimUnit* edge = w.unit(planetlife::kBodyTank, ground(-13, 0), 0);
    SimUnit* spared = w.unit(planetlife::kBodyTank, ground(0, 40), 0);
    w.armyAt(1);
    ASSERT_TRUE(core && edge && spared);
    w.h.tick();
    // The volume belongs to army 1 while the tanks are army 0's, which is what the last check on
    // lastDamageArmy tells apart.
    ky::Ref<DamageVolume> v(new DamageVolume(&w.planet(), 1));
    v->segmentStart = v->segmentEnd = ground(0, 0);
    v->radiusVelocity = 100;
    v->setUnitDamage(100, 0, 8, 20);
    w.h.tick(5);
    EXPECT_TRUE(v->done);
    const float t = float(w.now());
    const float coreHealth = core->unitHistory().health.sample(t);
    const float edgeHealth = edge->unitHistory().health.sample(t);
    EXPECT_EQ(coreHealth, 100.0f) << "the core takes the full 100";
    EXPECT_GT(edgeHealth, coreHealth);
    EXPECT_LT(edgeHealth, 200.0f);
    EXPECT_EQ(spared->unitHistory().health.sample(t), 200.0f);
    EXPECT_EQ(core->lastDamageArmy, 1);
}

void impactCraterAndRespawn(PlanetLife& w)
{
    SimPlanet& hit = *w.world().planets.at(0);
    SimPlanet& other = *w.world().planets.at(1);
    SimUnit* tank = w.unit(planetlife::kBodyTank, ground(0, 0), 0);
    ASSERT_TRUE(tank);
    const uint32_t tankId = tank->id();
    w.h.tick();
    // The crater where the other planet strikes, from the strike on.
    const int32_t strike = w.now();
    ky::Mat4 at;
    // Elements 12 to 14 are the matrix's translation. It is the same point as the impact's
    // position below, so the crater lies where the planet is struck.
    at.m[12] = 0;
    at.m[13] = 0;
    at.m[14] = 100;
    ky::Ref<SimDynamicBrush> crater = SimDynamicBrush::createFromHistory(
        &w.world(), std::make_unique<DynamicBrushHistory>(w.world().historyWorld, w.world().nextEntityId(), strike,
                                                          uint32_t(strike), hit.id(), kCrater,
                                                          trelproto::BrushProjection::Terrain, trelproto::BrushOp::Subtract, at, 20.0f));
    ImpactData impact;
    impact.state = ImpactData::kHappened;
    impact.impactor = other.getCelestialBody();
    impact.position = V{0, 0, 100};
    impact.time = strike;
    // Crater and impact carry the same time, and the next tick has to apply the crater already,
    // well before the planet dies.
    hit.queueImpact(impact);
    w.h.tick();
    EXPECT_EQ(hit.appliedThrough, strike) << "the crater is in place";
    const int32_t dies = w.now() + 2000;
    // Runs a little past the expected death, 2000 after the tick that took in the impact, so that
    // the checks do not depend on the exact tick.
    while (w.now() <= dies + 100)
        w.h.tick();
    EXPECT_EQ(hit.getCelestialBody(), nullptr) << "destroyed";
    EXPECT_EQ(w.world().getEntity(tankId), nullptr) << "the tank went with it";
    const auto& respawn = hit.planetHistory().respawn;
    ASSERT_TRUE(respawn.back().value);
    // The time of the return is read from the respawn curve's last key, which must be true, and
    // not computed from the delay of 5 s.
    const int32_t back = respawn.back().time;
    while (w.now() <= back + 100)
        w.h.tick();
    EXPECT_NE(hit.getCelestialBody(), nullptr) << "back in the system";
    EXPECT_FALSE(hit.planetHistory().dead.sample(float(w.now())));
    EXPECT_NE(other.getCelestialBody(), nullptr);
    // The crater's brush is still the single one on the timeline: the return neither drops it nor
    // adds it twice.
    EXPECT_EQ(hit.brushTimeline.size(), 1u);
}

struct Scenario {
    const char* name;
    std::function<void(PlanetLife&)> play;
};

const Scenario kScenarios[] = {
    {"sight then radar", sightThenRadar},
    {"ghosted wreck forgotten", ghostedWreckForgotten},
    {"forest fire", forestFire},
    {"blast", blast},
    {"impact, crater and respawn", impactCraterAndRespawn},
};

// Each play builds a new world, so nothing carries over between scenarios or thread counts. Asking
// for army 1 creates army 0 as well, and both exist before the first tick.
std::string play(const Scenario& s, int threads)
{
    PlanetLife w(scenarioWorld(threads));
    w.armyAt(1);
    w.h.tick();
    s.play(w);
    return w.h.dump();
}

TEST(PlanetLifeScenario, EachPlaysTheSameAtOneAndEightThreads)
{
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        const std::string one = play(s, 1);
        // A failed ASSERT inside a scenario returns from that function alone. Without this check
        // the second play would still run and its dump be compared after a broken first one.
        if (HasFatalFailure())
            return;
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(play(s, 8), one);
    }
}

}  // namespace
