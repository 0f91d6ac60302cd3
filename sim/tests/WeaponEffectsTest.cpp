// What shots leave behind, on real units and features of the planet-life
// world: the decals, effect entities, damage volumes and planet impacts of
// projectile impacts, area weapons, beams and death weapons; the splash and
// fires on features; burnable features in a projectile's path; and the
// damage a unit's incoming rounds promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "history/AudioVisualEffectHistory.h"
#include "history/BeamHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/PlanetHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "physics/world/DynamicObj.h"
#include "sim/components/BurningEntity.h"
#include "sim/components/DamageVolume.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/entities/SimDynamicDecal.h"
#include "sim/projectiles/SimBeam.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/tests/SimTestSupport.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/ReconObservability.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

using planetlife::PlanetLife;
using unittest::ground;
using V = ky::Vec3<float>;

// Paths of the content effectsWorld() writes. Two decals are needed so that a test can tell which
// source left a mark: kStain belongs to area ammunition, kScorch to the projectile under test or
// to a dying unit.
constexpr const char* kScorch = "/qv/decals/effects_test_scorch.json";
constexpr const char* kStain = "/qv/decals/effects_test_stain.json";
constexpr const char* kFlash = "/qv/effects/effects_test_flash.json";
constexpr const char* kBomber = "/qv/units/effects_test_bomber.json";
constexpr const char* kBoom = "/qv/ammo/effects_test_boom_ammo.json";
constexpr const char* kTank = planetlife::kBodyTank;  // 200 health, a body

// Adds the test content to the planet-life world before the harness is built. Specs that differ
// from test to test are written later through ammo() and weapon().
SimHarnessOptions effectsWorld()
{
    SimHarnessOptions o = planetlife::planetWorld();
    o.files.emplace_back(kScorch, R"({"material_spec": {}})");
    o.files.emplace_back(kStain, R"({"material_spec": {}})");
    o.files.emplace_back(kFlash, R"({})");
    // The full-damage radius equals the splash radius, so distance does not weaken the blast: an
    // enemy 6 away must lose exactly 50. No splash_damage is given; the tests expect the volume to
    // deal the plain damage value.
    o.files.emplace_back(kBoom, std::string(R"({"ammo_type": "AMMO_PBAOE", "damage": 50, "splash_radius": 15,
        "full_damage_splash_radius": 15, "damage_volume": {"initial_radius": 1, "radius_velocity": 100,
        "radius_accel": 0}, "impact_decals": [")") + kStain + R"("], "sim_impact_effect": ")" + kFlash + R"("})");
    // The bomber names one decal in its death weapon's ammunition (kStain) and another in its
    // death (kScorch), so the death test can check both and their order.
    o.files.emplace_back(kBomber, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"],
        "max_health": 200, "build_metal_cost": 50, "physics": {"radius": 2}, "mesh_bounds": [2, 2, 2],
        "death_weapon": {"ground_ammo_spec": ")") + kBoom + R"("}, "death": {"decals": [")" + kScorch + R"("]}})");
    return o;
}

// A planet-life world with helpers to make specs, rounds and weapons on the fly. Red is army 0 and
// blue army 1, the same numbers the tests pass to unit(); rounds from shoot() belong to red.
struct EffectsWorld : PlanetLife {
    EffectsWorld() : PlanetLife(effectsWorld())
    {
        red = armyAt(0);
        blue = armyAt(1);
    }

    // Writes the JSON under a path not used before in this world and loads it back as a spec. The
    // counter goes up first, so the first call yields /qv/ammo/effects_test_1_ammo.json.
    const AmmoSpec* ammo(const std::string& json)
    {
        const std::string path = "/qv/ammo/effects_test_" + std::to_string(++files) + "_ammo.json";
        h.content().write(path, json);
        const AmmoSpec* spec = loadSpec<AmmoSpec>(*world().services->specLib, path, nullptr);
        EXPECT_NE(spec, nullptr) << json;
        return spec;
    }

    // Builds a weapon for the unit straight from JSON, without adding it to the unit's own tools
    // here. The caller owns it and has to fire it by hand. Ammunition named in the JSON must be
    // written beforehand.
    std::unique_ptr<SimWeapon> weapon(SimUnit* unit, const std::string& json)
    {
        const std::string path = "/qv/tools/effects_test_" + std::to_string(++files) + ".json";
        h.content().write(path, json);
        const ToolSpec* spec = loadSpec<ToolSpec>(*world().services->specLib, path, nullptr);
        EXPECT_NE(spec, nullptr) << json;
        UnitToolEntry entry;
        entry.spec_id = spec->id;
        return std::make_unique<SimWeapon>(&world(), unit, spec, entry);
    }

    // A target that names a planet and a position but no unit. The position is taken as given,
    // without being moved onto the ground.
    TargetMessage spot(const V& at)
    {
        TargetMessage t;
        t.planetId = planet().id();
        t.position = at;
        return t;
    }

    // A launched round of `spec` fired by red from `from`.
    ky::Ref<SimProjectile> shoot(const AmmoSpec* spec, const TargetMessage& target, const V& from)
    {
        ky::Ref<SimProjectile> p =
            SimProjectile::create(&world(), &planet(), red, now(), spec, target, from, ky::Quat<float>{}, true, true);
        // Creating the round does not set it going; the launch gives it its target and its speed
        // from the spec.
        p->launch(target, spec->initial_velocity, now());
        return p;
    }

    // Detonates a Ground-check round at its aim point during the next tick:
    // the path crosses the aim point and ends 1 past it.
    V detonate(SimProjectile* p)
    {
        // Ticks are 100 ms, so the tick played here runs from t + 100 to t + 200. The world itself
        // does not advance: callers find the effects of the detonation at once, with now() still
        // t.
        const int32_t t = now();
        const V aim = p->aimPoint();
        ProjectileHistory& ph = p->projectileHistory();
        // collide() is given only times, so the path for that span must already stand in the
        // position history. The two spans must match.
        ph.pos.appendSegment(&ph, SimProjectile::kPosMask, t + 100, aim - V{1, 0, 0}, t + 200, aim + V{1, 0, 0});
        p->collide(t + 100, t + 200);
        EXPECT_TRUE(p->isDetonated());
        return aim + V{1, 0, 0};
    }

    // Finds the world's entities of type T, sorted by id. The sort makes results independent of
    // the container's order, so tests may index them or compare whole lists; ids are the
    // container's keys, so the pointers never decide the order.
    template <class T> std::vector<T*> all()
    {
        std::vector<std::pair<uint32_t, T*>> found;
        for (const auto& [id, e] : world().entities)
            if (T* t = dynamic_cast<T*>(e))
                found.emplace_back(id, t);
        std::sort(found.begin(), found.end());
        std::vector<T*> out;
        for (const auto& f : found)
            out.push_back(f.second);
        return out;
    }

    // Spec paths of the decals in id order, which lets a test check several decals and their
    // sequence in one comparison.
    std::vector<std::string> decalPaths()
    {
        std::vector<std::string> paths;
        for (SimDynamicDecal* d : all<SimDynamicDecal>())
            paths.push_back(d->specPath());
        return paths;
    }

    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    // Shared by ammo() and weapon(), and never reset, so generated paths stay distinct within one
    // world.
    int files = 0;
};

// Reads the recorded health at the current time. Damage still waiting in a unit's queue does not
// show here until a tick has applied it.
float health(SimUnit* u) { return u->unitHistory().health.sample(float(u->world()->now())); }

TEST(WeaponEffects, ProjectileImpactLeavesItsDecalEffectVolumeAndPlanetImpact)
{
    EffectsWorld w;
    // Both units stand 12 from the aim point, past the full-damage radius of 5 but within the
    // splash radius of 20. The enemy should take part of the damage; the friend mirrors it and
    // should take none.
    SimUnit* enemy = w.unit(kTank, ground(12, 0), 1);
    SimUnit* friendUnit = w.unit(kTank, ground(-12, 0), 0);
    w.h.tick(2);
    const AmmoSpec* spec = w.ammo(std::string(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "collision_check": "Ground", "initial_velocity": 10, "lifetime": 10, "damage": 40, "splash_radius": 20,
        "full_damage_splash_radius": 5, "splash_damage": 40, "damage_volume": {"initial_radius": 1,
        "radius_velocity": 100, "radius_accel": 0}, "planet_impact_spec": {"delay_time": 3},
        "impact_decals": [")") + kScorch + R"("], "sim_impact_effect": ")" + kFlash + R"("})");
    // Multiplying a ground point by 1.3 moves it straight out from the planet's centre, so the
    // round starts high above its target.
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(ground(0, 0)), ground(0, 0) * 1.3f);
    const int32_t t = w.now();
    // Taken before the detonation, since the check below compares the generator's state on either
    // side of it.
    const uint32_t before = w.world().random.state;
    const V point = w.detonate(p.get());

    EXPECT_NE(w.world().random.state, before) << "the decal is drawn from the world's generator";
    // An ASSERT, because the next line takes the first decal and must not run on an empty list.
    ASSERT_EQ(w.decalPaths(), std::vector<std::string>{kScorch});
    SimDynamicDecal* decal = w.all<SimDynamicDecal>()[0];
    EXPECT_TRUE(decal->decalHistory().position == point);
    EXPECT_EQ(decal->decalHistory().army, w.red->id());

    ASSERT_EQ(w.all<SimAudioVisualEffect>().size(), 1u);
    SimAudioVisualEffect* effect = w.all<SimAudioVisualEffect>()[0];
    EXPECT_EQ(effect->effectHistory().specid, kFlash);
    EXPECT_EQ(effect->history()->retireTime(), t + 200 + 20000) << "from the detonation, for 20 s";
    const V up = ky::Quat<float>::rotate(effect->effectHistory().orient.sample(float(t + 200)), V{0, 0, 1});
    EXPECT_GT(ky::dot(up, ky::normalize(point)), 0.9999f) << "standing on the surface";

    ASSERT_EQ(w.planet().impacts.size(), 1u);
    EXPECT_EQ(w.planet().impacts[0].state, ImpactData::kHappened);
    EXPECT_EQ(w.planet().impacts[0].impactor, nullptr);
    // The impact counts from the start of the detonation tick, while the effect above counts from
    // its end. With t = 200 the impact falls at 3300 and the effect retires at 20400.
    EXPECT_EQ(w.planet().impacts[0].time, t + 100 + 3000) << "the tick's start plus the delay";

    // The volume does the splash over the next ticks: none at once.
    ASSERT_EQ(w.planet().pendingDamageVolumes.size(), 1u);
    EXPECT_TRUE(enemy->queue().empty());
    w.h.tick(4);
    // Full splash damage would leave 200 - 40 = 160 and a miss would leave 200, so these two
    // bounds together prove a weakened hit.
    EXPECT_LT(health(enemy), 200.0f);
    EXPECT_GT(health(enemy), 160.0f) << "beyond the full-damage core";
    EXPECT_EQ(health(friendUnit), 200.0f) << "friends are spared";
}

TEST(WeaponEffects, TwoRoundsWithPlanetImpactsInOneTickQueueTwoImpacts)
{
    // Impacts without an impactor body are not one body's latest news: a
    // second round's impact must not overwrite the first's.
    EffectsWorld w;
    w.h.tick(2);
    // The two rounds differ in their delay, 1 s against 3 s, so each impact can be recognised by
    // its time.
    const AmmoSpec* soon = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "collision_check": "Ground", "initial_velocity": 10, "lifetime": 10, "planet_impact_spec": {"delay_time": 1}})");
    const AmmoSpec* late = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "collision_check": "Ground", "initial_velocity": 10, "lifetime": 10, "planet_impact_spec": {"delay_time": 3}})");
    ky::Ref<SimProjectile> first = w.shoot(soon, w.spot(ground(0, 0)), ground(0, 0) * 1.3f);
    ky::Ref<SimProjectile> second = w.shoot(late, w.spot(ground(20, 0)), ground(20, 0) * 1.3f);
    const int32_t t = w.now();
    // No tick runs between the two detonations, so both use the same t and land in the same tick.
    w.detonate(first.get());
    w.detonate(second.get());
    std::vector<int32_t> times;
    for (const ImpactData& i : w.planet().impacts) {
        EXPECT_EQ(i.state, ImpactData::kHappened);
        EXPECT_EQ(i.impactor, nullptr);
        times.push_back(i.time);
    }
    EXPECT_EQ(times, (std::vector<int32_t>{t + 100 + 1000, t + 100 + 3000}));

    // The earlier one is carried out at its own time.
    PlanetHistory& ph = w.planet().planetHistory();
    // -1 stands for no death found yet. Forty ticks cover 4 s, enough to pass both impact times, t
    // + 1100 and t + 3100.
    int32_t doomed = -1;
    for (int i = 0; i < 40 && doomed < 0; ++i) {
        w.h.tick(1);
        for (const auto& k : ph.dead.keys())
            if (k.value && doomed < 0)
                doomed = k.time;
    }
    // The first impact starts its tick at t + 1100 and the tick ends at t + 1200, so death is due
    // at t + 3200. Had the second round's impact replaced it, the sum would give t + 5200.
    ASSERT_GE(doomed, 0) << "the planet took its impact";
    // Handled in the tick that starts at the first impact's time; the planet
    // dies 2 s after that tick's end.
    EXPECT_EQ(doomed, t + 100 + 1000 + 100 + 2000) << "from the first round's impact, not the second's";
}

TEST(WeaponEffects, SplashHurtsDamageableFeaturesInItsCoreAndLightsBurnablesAround)
{
    EffectsWorld w;
    const V at = ground(0, 0);
    // Three radii matter here: 5 for full damage, 10 for fire and 15 for splash. They are kept
    // apart so that a feature's distance shows which of them reached it.
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "collision_check": "Ground", "initial_velocity": 10, "lifetime": 10, "splash_radius": 15,
        "full_damage_splash_radius": 5, "splash_damage": 10, "burn_damage": 300, "burn_radius": 10})");
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(at), at * 1.3f);
    const V aim = p->aimPoint();
    // A unit vector at right angles to the line from the planet's centre, so features are set out
    // sideways along the surface and c.distance is their true distance from the detonation point.
    const V side = ky::normalize(ky::cross(aim, V{0, 1, 0}));
    // Distances from the detonation point (1 past the aim point along +x).
    const V point = aim + V{1, 0, 0};
    // The tree at 7 is the telling case: it lies within the splash radius of 15 yet takes no
    // splash, because features are hurt only inside the full-damage radius. The rock at 3 is
    // inside all the radii and must still stay untouched.
    struct Case {
        const char* spec;
        float distance;
        bool damaged, lit;
    } cases[] = {
        {planetlife::kTree, 4, true, true},    // inside the full-damage radius
        {planetlife::kTree, 7, false, true},   // beyond it: no splash; the fire box reaches it
        {planetlife::kTree, 20, false, false}, // beyond the fire too
        {planetlife::kRock, 3, false, false},  // takes no damage, never burns
    };
    // Filled in the order of cases, so the same index finds a feature and what is expected of it.
    std::vector<ky::Ref<SimFeature>> features;
    for (const Case& c : cases)
        features.emplace_back(w.feature(c.spec, point + side * c.distance));
    w.detonate(p.get());
    // The end of the detonation tick, when the fires must already burn.
    const int32_t t = w.now() + 200;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].spec) + " at " + std::to_string(cases[i].distance));
        SimFeature* f = features[i].get();
        // No tick has run since the detonation, so the damage is still in the queue and is read
        // there. The amount is negative for a loss and must be the whole splash damage of 10.
        const bool damaged = !f->queue().empty() && f->queue()[0].amount == -10.0f;
        EXPECT_EQ(damaged, cases[i].damaged);
        // A feature may have no burning part at all, so the pointer is tested before it is asked.
        EXPECT_EQ(f->burningEntity() && f->burningEntity()->isBurning(t), cases[i].lit);
    }
}

TEST(WeaponEffects, EnemiesCheckStopsAtABurnableFeatureAndPassesOthers)
{
    EffectsWorld w;
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 10, "lifetime": 10, "damage": 10})");
    // Raised above the ground by a twentieth of its distance from the planet's centre, to keep the
    // ground out of the path.
    const V mid = ground(0, 0) * 1.05f;
    // The rock stands 5 before the tree on the path, so the round has to pass through it first.
    ky::Ref<SimFeature> rock(w.feature(planetlife::kRock, mid + V{-5, 0, 0}));
    ky::Ref<SimFeature> tree(w.feature(planetlife::kTree, mid));
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(ground(60, 0)), mid + V{-20, 0, 0});
    const int32_t t = w.now();
    ProjectileHistory& ph = p->projectileHistory();
    // Puts the round on a straight run of 20 units through rock and tree in one tick, whatever
    // course the launch gave it.
    ph.pos.appendSegment(&ph, SimProjectile::kPosMask, t + 100, mid + V{-10, 0, 0}, t + 200, mid + V{10, 0, 0});
    p->collide(t + 100, t + 200);
    // The tree is met after 9.75 of 20 units, 48.75 ms into the tick, cut to 48; the round retires
    // 100 ms after that. A stop at the rock would have come by about 25 ms.
    ASSERT_TRUE(p->isDetonated());
    // The tree's box is a quarter of its unit size each side: the path enters
    // it 10 - 0.25 along its 20 units, the rock's box being passed through.
    EXPECT_EQ(p->history()->retireTime(), t + 100 + 48 + 100);
    EXPECT_TRUE(tree->queue().empty()) << "the feature hit takes no direct damage";
}

TEST(WeaponEffects, AreaWeaponBlastsAroundItsUnitWithItsEffectAndDecal)
{
    EffectsWorld w;
    SimUnit* firer = w.unit(kTank, ground(0, 0), 0);
    SimUnit* enemy = w.unit(kTank, ground(6, 0), 1);
    SimUnit* friendUnit = w.unit(kTank, ground(-6, 0), 0);
    w.h.tick(2);
    // The ammunition must exist before weapon() loads the tool spec, which refers to it by path.
    w.h.content().write("/qv/ammo/effects_test_area_ammo.json",
                        std::string(R"({"ammo_type": "AMMO_PBAOE", "damage": 50, "splash_radius": 15,
        "full_damage_splash_radius": 15, "damage_volume": {"initial_radius": 1, "radius_velocity": 100,
        "radius_accel": 0}, "impact_decals": [")") + kStain + R"("], "sim_fire_effect": ")" + kFlash + R"("})");
    auto weapon = w.weapon(firer, R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/effects_test_area_ammo.json"})");
    ASSERT_NE(weapon->ammoSpec(), nullptr);
    const int32_t t = w.now();
    weapon->fire(t);
    // The blast is queued as a volume rather than dealt at once, so it is examined here, before
    // the ticks below play it out.
    ASSERT_EQ(w.planet().pendingDamageVolumes.size(), 1u);
    const DamageVolume& v = *w.planet().pendingDamageVolumes[0];
    // Credit goes by the army's index, unlike the decal history, which stores the army's id.
    EXPECT_EQ(v.creditArmy, int32_t(w.red->index()));
    EXPECT_TRUE(v.segmentStart == v.segmentEnd) << "a sphere at the muzzle";
    EXPECT_EQ(w.decalPaths(), std::vector<std::string>{kStain});
    ASSERT_EQ(w.all<SimAudioVisualEffect>().size(), 1u);
    // Fired directly at t, so the 20 s run from t itself and not from the end of a later tick.
    EXPECT_EQ(w.all<SimAudioVisualEffect>()[0]->history()->retireTime(), t + 20000);
    w.h.tick(4);
    EXPECT_EQ(health(enemy), 150.0f);
    EXPECT_EQ(health(friendUnit), 200.0f);
    EXPECT_EQ(health(firer), 200.0f);
}

TEST(WeaponEffects, BeamLeavesAVolumeThatSparesWhatItHitAndShowsItsImpact)
{
    EffectsWorld w;
    SimUnit* shooter = w.unit(kTank, ground(0, 0), 0);
    // The nearby enemy and the friend both stand 6 from the unit the beam hits, well inside the
    // radius of 15, so only their army and the direct hit can make their results differ.
    SimUnit* hitUnit = w.unit(kTank, ground(15, 0), 1);
    SimUnit* nearby = w.unit(kTank, ground(15, 6), 1);
    SimUnit* friendUnit = w.unit(kTank, ground(15, -6), 0);
    w.h.tick(2);
    const AmmoSpec* spec = w.ammo(std::string(R"({"ammo_type": "AMMO_Beam", "damage": 30, "splash_radius": 15,
        "full_damage_splash_radius": 15, "damage_volume": {"initial_radius": 1, "radius_velocity": 100,
        "radius_accel": 0}, "sim_impact_effect": ")") + kFlash + R"("})");
    const int32_t t = w.now();
    ky::Ref<SimBeam> beam = SimBeam::create(&w.world(), &w.planet(), shooter, 1, spec, hitUnit->getTarget(),
                                            shooter->dynamicObj()->getObb().center, t);
    ASSERT_NE(beam, nullptr);
    ASSERT_NE(beam->recon(), nullptr);
    // The flags pack one state per army and are looked up by army index.
    const ObservabilityFlags flags(beam->beamHistory().observabilityFlags.sample(float(t)));
    EXPECT_EQ(flags.get(int32_t(w.red->index())), kReconInSight) << "its own army sees it";
    ASSERT_EQ(w.all<SimAudioVisualEffect>().size(), 1u);
    EXPECT_TRUE(w.all<SimAudioVisualEffect>()[0]->effectHistory().pos.sample(float(t)) == beam->termination());
    ASSERT_EQ(w.planet().pendingDamageVolumes.size(), 1u);
    w.h.tick(4);
    // The beam's 30 must count once: 200 - 30 = 170. If the volume hurt the struck unit as well,
    // 140 would be left.
    EXPECT_EQ(health(hitUnit), 170.0f) << "the direct hit only";
    EXPECT_EQ(health(nearby), 170.0f) << "the volume's full damage";
    EXPECT_EQ(health(friendUnit), 200.0f);
    // The same pointer was not null right after creation, so this shows that the record was
    // released during the four ticks.
    EXPECT_EQ(beam->recon(), nullptr) << "let go when the beam ended";
}

TEST(WeaponEffects, DeathWeaponBlastsTheColumnAndLeavesDecalsAndItsEffect)
{
    EffectsWorld w;
    SimUnit* bomber = w.unit(kBomber, ground(0, 0), 0);
    SimUnit* enemy = w.unit(kTank, ground(6, 0), 1);
    SimUnit* friendUnit = w.unit(kTank, ground(-6, 0), 0);
    w.h.tick(2);
    // Kept from before the death, to compare the column's direction with where the unit stood.
    const V at = bomber->getCurrentPosition();
    // Far more than the bomber's 200 health, dated to the coming tick; the death and its weapon
    // therefore play out in the single tick below.
    bomber->adjustHealth(&w.world(), -1000, w.now() + 100);
    w.h.tick(1);
    ASSERT_TRUE(bomber->isDead());
    ASSERT_EQ(w.planet().pendingDamageVolumes.size(), 1u);
    const DamageVolume& v = *w.planet().pendingDamageVolumes[0];
    // The column's lower end lies at the planet's lowest ground height, measured from its centre,
    // and not at the unit's own height.
    EXPECT_NEAR(ky::length(v.segmentStart), w.planet().getMinGroundHeight(), 1e-3f);
    EXPECT_GT(ky::dot(ky::normalize(v.segmentEnd), ky::normalize(at)), 0.9999f) << "the column above the unit";
    // The death weapon's decal, then the wreck's death decal.
    EXPECT_EQ(w.decalPaths(), (std::vector<std::string>{kStain, kScorch}));
    ASSERT_EQ(w.all<SimAudioVisualEffect>().size(), 1u);
    EXPECT_EQ(w.all<SimAudioVisualEffect>()[0]->effectHistory().specid, kFlash);
    w.h.tick(4);
    // The enemy stands 6 away, inside the full-damage radius of 15, so it loses the whole 50.
    EXPECT_EQ(health(enemy), 150.0f);
    EXPECT_EQ(health(friendUnit), 200.0f);
}

TEST(WeaponEffects, ExpectedDamageCountsTheAttackersRoundsOnTheirWay)
{
    EffectsWorld w;
    SimUnit* target = w.unit(kTank, ground(0, 0), 1);
    // The gunners do not shoot. Each is passed as the attacker whose army decides which rounds
    // count; both rounds below belong to red.
    SimUnit* redGunner = w.unit(kTank, ground(30, 0), 0);
    SimUnit* blueGunner = w.unit(kTank, ground(-30, 0), 1);
    w.h.tick(2);
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 10, "lifetime": 10, "damage": 30})");
    ky::Ref<SimProjectile> a = w.shoot(spec, target->getTarget(), ground(30, 0) * 1.2f);
    ky::Ref<SimProjectile> b = w.shoot(spec, target->getTarget(), ground(30, 10) * 1.2f);
    const int32_t t = w.now();
    // Two rounds of 30 against a maximum health of 200 give 0.3.
    EXPECT_FLOAT_EQ(target->getExpectedDamageFraction(redGunner, t), 60.0f / 200.0f);
    EXPECT_FLOAT_EQ(target->getExpectedDamageFraction(blueGunner, t), 0.0f) << "not its army's rounds";
    target->adjustHealth(&w.world(), -50, t + 100);
    // One round leaves the count at the moment the damage lands, so the next check has one round
    // of 30 still on its way.
    a->shutdown(t + 100);
    w.h.tick(1);
    // Health already lost counts too, and the divisor stays the maximum: (50 + 30) / 200 = 0.4,
    // not a share of the 150 that remain.
    EXPECT_FLOAT_EQ(target->getExpectedDamageFraction(redGunner, w.now()), (50.0f + 30.0f) / 200.0f);
}

}  // namespace
