// Damage volumes stepped by the planet's tick on the unit test planet: the
// unit channel's core, fall-off, armour and removal; growth, delay and the
// stalled volume; the burnable channel over features.

#include <gtest/gtest.h>

#include <string>

#include "history/FeatureHistory.h"
#include "history/UnitHistory.h"
#include "sim/components/BurningEntity.h"
#include "sim/components/DamageVolume.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/tests/SimTestSupport.h"
#include "sim/units/SimUnit.h"
#include "specs/ArmorType.h"
#include "physics/world/DynamicObj.h"
#include "vorl/geometry/OBB.h"

namespace {

using planetlife::PlanetLife;
using V = ky::Vec3<float>;

float health(SimUnit* u, int32_t t) { return u->unitHistory().health.sample(float(t)); }

// Makes a point-shaped volume, both segment ends being equal, that grows by 100 a second. The 0
// given to setUnitDamage is the remove radius, so these blasts only damage units. Constructing the
// volume with the planet is enough for the ticks to step it, and the returned reference lets a
// test read it once it is done.
ky::Ref<DamageVolume> blast(PlanetLife& w, const V& at, float damage, float full, float max, float radius,
                            int32_t army = 1)
{
    ky::Ref<DamageVolume> v(new DamageVolume(&w.planet(), army));
    v->segmentStart = v->segmentEnd = at;
    v->radius = radius;
    v->radiusVelocity = 100;
    v->setUnitDamage(damage, 0, full, max);
    return v;
}

TEST(DamageVolume, UnitsTakeTheCoreOrTheFallOffOnce)
{
    PlanetLife w;
    // Damage 100, full inside 10, falling to nothing at 20; bots take half.
    struct Case {
        const char* spec;
        float distance;  // from the volume's centre to the unit's box
        // At 6 the full 100 applies. At 15, halfway from 10 to 20, half is left: 50 for a tank,
        // and 25 for a bot after its factor of 0.5. At 25 nothing arrives.
        float expected;  // health lost
    } cases[] = {
        {planetlife::kBodyTank, 6, 100},  {planetlife::kBodyTank, 15, 50}, {planetlife::kBodyBot, 15, 25},
        {planetlife::kBodyBot, 6, 50},    {planetlife::kBodyTank, 25, 0},
    };
    // Units stand 60 apart while a blast reaches 20 from a centre at most 25 off its own unit's
    // box, so no volume touches a neighbour.
    std::vector<SimUnit*> units;
    for (size_t i = 0; i < std::size(cases); ++i)
        units.push_back(w.unit(cases[i].spec, unittest::ground(float(i) * 60 - 120, 0)));
    w.h.tick();
    std::vector<ky::Ref<DamageVolume>> volumes;
    const int32_t start = w.now();
    for (size_t i = 0; i < units.size(); ++i) {
        ASSERT_TRUE(units[i]->dynamicObj());
        // Straight out from one face of the box, so the distance is exact.
        const ky::OBB box = units[i]->dynamicObj()->getObb();
        const V centre = box.center + box.axes[0] * (box.halfExtents.x + cases[i].distance);
        volumes.push_back(blast(w, centre, 100, 10, 20, 0));
        // Only bots are in the map; an armour type without an entry takes the damage unscaled, as
        // the tank cases show.
        volumes.back()->setArmorDamageMap({{int32_t(ArmorType::Bot), 0.5f}});
    }
    // From radius 0 at 100 a second, a volume reaches its maximum of 20 after 0.2 s, well within
    // five ticks of 100 ms.
    w.h.tick(5);
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(volumes[i]->done);
        EXPECT_NEAR(200 - health(units[i], w.now()), cases[i].expected, 0.01f);
        EXPECT_EQ(volumes[i]->hasHit(units[i]->id()), cases[i].expected > 0);
        if (cases[i].expected > 0) {
            EXPECT_EQ(units[i]->lastDamageArmy, 1);
            EXPECT_GT(units[i]->lastDamageTime, start);
        }
    }
}

TEST(DamageVolume, TheRemoveRadiusTakesUnitsOutOfTheGame)
{
    PlanetLife w;
    const V centre = unittest::ground(20, 0);
    SimUnit* near = w.unit(planetlife::kBodyTank, centre + V{2, 0, 0});
    // Keeps the unit object alive after its removal, so that its history and last damage can still
    // be read.
    ky::Ref<SimUnit> hold(near);
    w.h.tick();
    ky::Ref<DamageVolume> v(new DamageVolume(&w.planet(), 1));
    v->segmentStart = v->segmentEnd = centre;
    v->radius = 5;
    v->setUnitDamage(100, 5, 10, 20);
    w.h.tick();
    EXPECT_NE(near->history()->retireTime(), -1);
    // A removed unit is not recorded as hit, yet the damage is still credited to the volume's
    // army.
    EXPECT_FALSE(v->hasHit(near->id()));
    EXPECT_EQ(near->lastDamageArmy, 1);
}

TEST(DamageVolume, GrowthDelayAndAStalledVolume)
{
    PlanetLife w;
    const V centre = unittest::ground(-20, 0);
    SimUnit* u = w.unit(planetlife::kBodyTank, centre + V{8, 0, 0});  // 7 from the centre
    w.h.tick();

    // Nothing while a damage-free delay runs, and the radius holds.
    ky::Ref<DamageVolume> delayed = blast(w, centre, 100, 10, 20, 0);
    // A delay of 0.25 s outlasts two ticks of 100 ms and runs out during the third, which is where
    // the damage is expected.
    delayed->delayRemaining = 0.25f;
    delayed->delayDamage = true;
    // The radius already covers the unit, 7 away, so only the delay can be holding the damage
    // back.
    delayed->radius = 8;
    w.h.tick(2);
    EXPECT_FLOAT_EQ(delayed->radius, 8);
    EXPECT_NEAR(health(u, w.now()), 200, 0.01f);
    w.h.tick();
    EXPECT_NEAR(health(u, w.now()), 100, 0.01f);

    // Radius 5, velocity 10, acceleration -100: stalled after one tick.
    simtest::LogCapture log;
    ky::Ref<DamageVolume> stalled(new DamageVolume(&w.planet(), -1));
    stalled->segmentStart = stalled->segmentEnd = centre;
    stalled->radius = 5;
    stalled->radiusVelocity = 10;
    stalled->radiusAccel = -100;
    stalled->setUnitDamage(10, 0, 0, 20);
    // The velocity falls by 100 x 0.1 s = 10 to zero within this tick, while the radius is still
    // short of the maximum of 20. The volume gives up and keeps its radius of 5, the figure the
    // log line reports.
    w.h.tick();
    EXPECT_TRUE(stalled->done);
    EXPECT_FLOAT_EQ(stalled->radius, 5);
    EXPECT_EQ(log.count("DamageVolume:update - Damage volume's radius has stopped expanding at [5] before reaching "
                        "max radius. Initial radius, velocity and/or accelleration must be increased.UnitMaxRadius: "
                        "[20] BurnableMaxRadius: [0] RadiusAccel: [-100]"),
              1);

    // Both channels inactive: done at once.
    ky::Ref<DamageVolume> empty(new DamageVolume(&w.planet(), -1));
    // No channel was given any damage, so a direct update over 100 ms has nothing to grow towards.
    empty->update(w.now(), w.now() + 100);
    EXPECT_TRUE(empty->done);
}

TEST(DamageVolume, FeaturesAreRemovedBurntOutOrSetAlightOnce)
{
    PlanetLife w;
    const V centre = unittest::ground(0, -30);
    SimFeature* removed = w.feature(planetlife::kTree, centre + V{1, 0, 0});
    SimFeature* burnt = w.feature(planetlife::kTree, centre + V{5, 0, 0});
    SimFeature* lit = w.feature(planetlife::kTree, centre + V{0, 12, 0});
    SimFeature* rock = w.feature(planetlife::kRock, centre + V{0, -12, 0});
    SimFeature* far = w.feature(planetlife::kTree, centre + V{0, 40, 0});
    ky::Ref<SimFeature> holds[] = {ky::Ref<SimFeature>(removed), ky::Ref<SimFeature>(burnt), ky::Ref<SimFeature>(lit),
                                   ky::Ref<SimFeature>(rock), ky::Ref<SimFeature>(far)};
    auto volume = [&] {
        ky::Ref<DamageVolume> v(new DamageVolume(&w.planet(), -1));
        v->segmentStart = v->segmentEnd = centre;
        v->radiusVelocity = 100;
        // The three radii sort the trees by distance: 1 is within 2 and removed, 5 is within 6 and
        // burnt out, 12 is within 15 and gets an attempt to light it, and 40 is beyond them all.
        // The rock, also at 12, must stay whole.
        v->setBurnableDamage(0, 2, 6, 15);
        return v;
    };
    ky::Ref<DamageVolume> v = volume();
    w.h.tick(3);
    EXPECT_NE(removed->history()->retireTime(), -1);
    EXPECT_TRUE(burnt->isDestroyed());
    EXPECT_TRUE(burnt->featureHistory().featureFlags.sample(float(w.now())) & SimFeature::kBurnt);
    // One attempt of 200 against a resistance of 300: still unlit.
    ASSERT_TRUE(lit->burningEntity());
    EXPECT_FLOAT_EQ(lit->burningEntity()->resistanceRemaining, 100);
    EXPECT_FALSE(rock->isDestroyed());
    EXPECT_FLOAT_EQ(far->burningEntity()->resistanceRemaining, 300);
    EXPECT_FALSE(v->burnableChannel().active);

    // A second blast finishes the resistance.
    ky::Ref<DamageVolume> again = volume();
    // The new volume has met no feature yet, so it may try the same tree again; its 200 exceeds
    // the 100 of resistance left.
    w.h.tick(3);
    EXPECT_TRUE(lit->burningEntity()->isBurning(w.now()));
}

}  // namespace
