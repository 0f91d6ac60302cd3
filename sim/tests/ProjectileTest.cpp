// SimProjectile and SimBeam on a harness world with one small planet: the
// lifetime, launch, the collision checks and responses, direct and splash
// damage, the flight models' rules, and beams.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LoadedGameSupport.h"
#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/BeamHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/ProjectileMotion.h"
#include "sim/projectiles/SimBeam.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/projectiles/WeaponDamage.h"
#include "sim/units/ReconObservability.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"

namespace {

using unittest::ground;

constexpr const char* kBody = "/qv/units/projectile_test_body.json";

// A harness with two armies for tests that mostly drive a round by hand: ammo() makes a spec,
// shoot() creates and launches a round for red, flyPath() writes its movement, and a direct call
// of collide() judges that stretch of time. Because no tick runs in between, queued damage and
// queued spawns can still be seen before they are applied.
struct ProjectileWorld {
    ProjectileWorld() : h(options()) { red = h.addArmy("red"), blue = h.addArmy("blue"); }

    // Static, so that the save test can build a second harness from the same files without a
    // ProjectileWorld.
    static SimHarnessOptions options()
    {
        SimHarnessOptions o = unittest::unitWorld();
        o.files.emplace_back(kBody, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
            "build_metal_cost": 50, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2}})");
        return o;
    }

    // The counter gives every spec of this world its own path, so a later spec cannot meet an
    // earlier one under the same name. The first call writes projectile_test_1_ammo.json; the save
    // test spells out that name, so changing the numbering, or adding an ammo() call before its
    // own, breaks that test.
    const AmmoSpec* ammo(const std::string& json)
    {
        const std::string path = "/qv/ammo/projectile_test_" + std::to_string(++count) + "_ammo.json";
        h.content().write(path, json);
        const AmmoSpec* spec = loadSpec<AmmoSpec>(*h.world().services->specLib, path, nullptr);
        EXPECT_NE(spec, nullptr) << json;
        return spec;
    }

    SimUnit* unit(SimArmy* army, ky::Vec3<float> at)
    {
        SimUnit* u = h.spawnUnit(army, kBody, at, true);
        EXPECT_NE(u, nullptr);
        return u;
    }

    // Names a planet and a position but no entity, so the round is aimed at a place and has
    // nothing to follow.
    TargetMessage spot(const ky::Vec3<float>& at) const
    {
        TargetMessage t;
        t.planetId = planet()->id();
        t.position = at;
        return t;
    }

    // The same `launch` value goes to create and decides whether launch() follows at the same sim
    // time, so the two cannot disagree. The orientation is the identity and is not turned toward
    // the target; tests that need an exact course write it with flyPath.
    ky::Ref<SimProjectile> shoot(const AmmoSpec* spec, const TargetMessage& target, const ky::Vec3<float>& from,
                                 bool launch = true)
    {
        const int32_t t = h.world().now();
        ky::Ref<SimProjectile> p =
            SimProjectile::create(&h.world(), planet(), red, t, spec, target, from, ky::Quat<float>{}, true, launch);
        if (launch)
            p->launch(target, spec->initial_velocity, t);
        return p;
    }

    // The cast lets const helpers such as spot() reach the world through the harness. It is well
    // defined as long as the ProjectileWorld itself is not declared const.
    SimPlanet* planet() const { return const_cast<SimHarness&>(h).world().planets[0].get(); }

    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    int count = 0;
};

// The projectile's path over [from, to], written as physics would.
void flyPath(SimProjectile* p, int32_t from, int32_t to, const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    // The segment is linear, so a point halfway between a and b is reached halfway between the two
    // times; the retire times expected below are derived from that. Callers start it at t + 100,
    // after the launch at t, and pass the same interval to collide().
    ProjectileHistory& h = p->projectileHistory();
    h.pos.appendSegment(&h, SimProjectile::kPosMask, from, a, to, b);
}

// Counts over the whole history, including events keyed later than the world's current time.
int events(SimProjectile* p, AmmoEvent kind)
{
    int n = 0;
    for (const auto& k : p->projectileHistory().events)
        n += k.value == kind;
    return n;
}

TEST(Projectile, LifetimeRetiresItWithoutAnEvent)
{
    ProjectileWorld w;
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "lifetime": 2,
        "initial_velocity": 10})");
    const int32_t t = w.h.world().now();
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(ground(30)), ground(0, 0));
    EXPECT_EQ(p->deathTime(), t + 2000);
    // Twenty-five ticks of 100 ms reach t + 2500, past the end at t + 2000. The retire time must
    // still be the exact end of the lifetime and not the time of a later tick.
    w.h.tick(25);
    EXPECT_TRUE(p->isShutDown());
    EXPECT_EQ(p->history()->retireTime(), t + 2000);
    EXPECT_EQ(events(p.get(), AmmoEvent::Died), 0);
    EXPECT_EQ(events(p.get(), AmmoEvent::Spawned), 1);
}

TEST(Projectile, ItsOwnArmySeesItUntilItsShutdown)
{
    ProjectileWorld w;
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "lifetime": 1,
        "initial_velocity": 10})");
    const int32_t t = w.h.world().now();
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(ground(30)), ground(0, 0) * 1.2f);
    ASSERT_NE(p->recon(), nullptr);
    // Sampled at the creation time with no tick in between: the owner's sight and the start of the
    // recon segment have to be there as soon as the round exists.
    const ObservabilityFlags flags(p->projectileHistory().observabilityFlags.sample(float(t)));
    EXPECT_EQ(flags.get(int32_t(w.red->index())), kReconInSight);
    EXPECT_EQ(p->recon()->planetId(), int32_t(w.planet()->id()));
    EXPECT_TRUE(p->recon()->segmentStart() == ground(0, 0) * 1.2f);
    w.h.tick(12);
    EXPECT_TRUE(p->isShutDown());
}

TEST(Projectile, UnlaunchedRoundsWaitForTheirLaunch)
{
    ProjectileWorld w;
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Staged", "lifetime": 1,
        "initial_velocity": 10, "stages": [{}, {}], "physics": {"radius": 1}})");
    const int32_t t = w.h.world().now();
    // Created neither built nor launched. Until launch() there is no death time (-1) and no
    // motion, so waiting costs the round none of its lifetime.
    ky::Ref<SimProjectile> p =
        SimProjectile::create(&w.h.world(), w.planet(), w.red, t, spec, w.spot(ground(30)), ground() * 1.2f, {}, false,
                              false);
    EXPECT_EQ(p->projectileHistory().builtFrac.sample(float(t)), 0.0f);
    EXPECT_EQ(p->deathTime(), -1);
    EXPECT_EQ(p->motion(), nullptr);
    // Three ticks separate creation from launch. With a lifetime of 1 s the round must die at t +
    // 1300; counting from creation would give t + 1000 and fail the check below.
    w.h.tick(3);
    const int32_t launchTime = w.h.world().now();
    p->launch(w.spot(ground(30)), 10, launchTime);
    EXPECT_EQ(p->deathTime(), launchTime + 1000) << "the lifetime counts from the launch";
    EXPECT_FALSE(p->projectileHistory().meshHidden.sample(float(launchTime)));
    // The cast checks which flight model launch() picked: a Staged round is flown by the seeking
    // motion.
    auto* seeking = dynamic_cast<ProjectileSeekingMotion*>(p->motion());
    ASSERT_NE(seeking, nullptr);
    EXPECT_EQ(seeking->stage(), 0) << "a stage curve at -1 starts the flight at stage 0";
    ASSERT_NE(p->dynamicObj(), nullptr);
    // Shutdown drops the physics body at once, without waiting for a tick or for the last Ref to
    // go.
    p->shutdown(launchTime);
    EXPECT_EQ(p->dynamicObj(), nullptr);
    p->shutdown(launchTime);  // a second time does nothing
    EXPECT_TRUE(p->isShutDown());
}

TEST(Projectile, StagedRoundWithoutABodyEndsAtItsFirstStage)
{
    ProjectileWorld w;
    // The spec has stages but no physics block, so the round gets no body for its stages to steer.
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Staged",
        "initial_velocity": 10, "stages": [{}, {}]})");
    simtest::LogCapture log;
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(ground(30)), ground() * 1.2f);
    // No tick has run yet: the round has already ended inside shoot(), and its retirement lies 100
    // ms after the launch.
    EXPECT_TRUE(p->isShutDown()) << "ended instead of stopping the server";
    EXPECT_EQ(log.count("does not have a Dynamic Object"), 1);
    EXPECT_EQ(p->history()->retireTime(), w.h.world().now() + 100);
}

TEST(ProjectileCollision, GroundAimPointIsReachedWithinThreeUnits)
{
    struct Case {
        // Closest distance between the path and the aim point. The cases stand on both sides of
        // the limit of 3, and 0 goes straight through the point.
        float miss;
        bool detonates;
    } cases[] = {{2.9f, true}, {3.01f, false}, {0.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.miss);
        ProjectileWorld w;
        const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
            "collision_check": "Ground", "initial_velocity": 10, "lifetime": 10})");
        ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(ground(20)), ground(0, 0) * 1.2f);
        const ky::Vec3<float> aim = p->aimPoint();
        const ky::Vec3<float> up = ky::normalize(aim);
        const ky::Vec3<float> side = ky::normalize(ky::cross(up, ky::Vec3<float>{1, 0, 0}));
        // up and side are perpendicular unit vectors, so their cross product has length 1 and
        // needs no normalize. Since it is also perpendicular to up, the path comes closest to the
        // aim point in its middle, at exactly c.miss.
        const ky::Vec3<float> across = ky::cross(up, side);
        const int32_t t = w.h.world().now();
        const ky::Vec3<float> pass = aim + up * c.miss;
        // The ends lie 5 units to either side. For a miss of 2.9 they are sqrt(25 + 8.41), about
        // 5.8, from the aim point, so the hit can be found only by testing the whole segment and
        // not just its end points.
        flyPath(p.get(), t + 100, t + 200, pass - across * 5.0f, pass + across * 5.0f);
        p->collide(t + 100, t + 200);
        EXPECT_EQ(p->isDetonated(), c.detonates);
        EXPECT_EQ(events(p.get(), AmmoEvent::Died), c.detonates ? 1 : 0);
        if (c.detonates) {
            EXPECT_EQ(p->history()->retireTime(), t + 300) << "the detonation at the tick's end, retired 100 ms on";
        }
    }
}

// A hit in the last 100 ms of int32 sim time retires the round at the end of
// time instead of at a time that wrapped into the past.
TEST(ProjectileCollision, AHitAtTheEndOfTimeRetiresTheRoundThere)
{
    // The round retires 100 ms after the end of the tick it hits in. From kEnd - 20 the sum would
    // pass the int32 range by 80, so it is held at kEnd. From kEnd - 100 it lands on kEnd exactly,
    // and kEnd - 300 gives kEnd - 200, which shows that earlier times are not touched by the
    // limit.
    constexpr int32_t kEnd = 2147483647;
    const struct {
        int32_t hit;  // the end of the tick the round hits in
        int32_t retire;
    } cases[] = {{kEnd - 20, kEnd}, {kEnd - 1, kEnd}, {kEnd - 100, kEnd}, {kEnd - 300, kEnd - 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hit);
        ProjectileWorld w;
        const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
            "collision_check": "Ground", "initial_velocity": 10, "lifetime": 10})");
        ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(ground(20)), ground(0, 0) * 1.2f);
        const ky::Vec3<float> aim = p->aimPoint();
        const ky::Vec3<float> up = ky::normalize(aim);
        const ky::Vec3<float> across = ky::cross(up, ky::normalize(ky::cross(up, ky::Vec3<float>{1, 0, 0})));
        // The world itself is never ticked up to these times. They reach the round only through
        // its position history and the arguments of collide().
        flyPath(p.get(), c.hit - 100, c.hit, aim - across * 5.0f, aim + across * 5.0f);
        p->collide(c.hit - 100, c.hit);
        ASSERT_TRUE(p->isDetonated());
        EXPECT_EQ(p->history()->retireTime(), c.retire);
        EXPECT_EQ(events(p.get(), AmmoEvent::Died), 1);
    }
}

TEST(ProjectileCollision, DirectHitDamagesTheEnemyUnitWithoutSplashOnTop)
{
    ProjectileWorld w;
    SimUnit* enemy = w.unit(w.blue, ground(0, 0));
    SimUnit* friendUnit = w.unit(w.red, ground(6, 0));
    SimUnit* other = w.unit(w.blue, ground(0, 8));
    w.h.tick(2);
    // The enemy is in range of both kinds of damage, 30 direct and up to 20 splash. The friend
    // stands 6 units from it and the other enemy 8, both inside the splash radius of 15, so army
    // and not distance decides which of them is hurt.
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 30,
        "splash_damage": 20, "splash_radius": 15, "full_damage_splash_radius": 5, "initial_velocity": 10, "lifetime": 10})");
    const ky::Vec3<float> centre = enemy->dynamicObj()->getObb().center;
    const ky::Vec3<float> up = ky::normalize(centre);
    TargetMessage target;
    target.planetId = w.planet()->id();
    target.position = centre;
    // The entity makes this a shot at a unit; the position is filled in as well, with the centre
    // of its box.
    target.data.setEntity(enemy->id());
    ky::Ref<SimProjectile> p = w.shoot(spec, target, centre + up * 20.0f);
    const int32_t t = w.h.world().now();
    // Straight down through the enemy, from 10 units above its centre to 10 below.
    flyPath(p.get(), t + 100, t + 200, centre + up * 10.0f, centre - up * 10.0f);
    p->collide(t + 100, t + 200);
    ASSERT_TRUE(p->isDetonated());
    // One queued change per unit damaged: the hit unit's direct damage only.
    ASSERT_EQ(enemy->queue().size(), 1u);
    // Exactly -30: a splash added to the direct hit would show up as a second entry or a larger
    // amount.
    EXPECT_EQ(enemy->queue()[0].amount, -30.0f);
    EXPECT_TRUE(friendUnit->queue().empty()) << "friends take no splash";
    ASSERT_EQ(other->queue().size(), 1u) << "another enemy nearby takes splash";
    // Only a range is checked, since the exact loss depends on how the distance is measured. At 8
    // units splashFactor gives (15 - 8) / (15 - 5) = 0.7, a loss of 14.
    EXPECT_LT(other->queue()[0].amount, 0.0f);
    EXPECT_GE(other->queue()[0].amount, -20.0f);
    EXPECT_EQ(enemy->lastDamageArmy, int32_t(w.red->index()));
}

TEST(ProjectileCollision, TargetSpotWithDestroyEndsThereWithoutEffects)
{
    ProjectileWorld w;
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "collision_check": "Target", "collision_response": "Destroy", "damage": 30, "initial_velocity": 10})");
    const ky::Vec3<float> spotAt = ground(0, 0) * 1.3f;
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(spotAt), spotAt + ky::Vec3<float>{-20, 0, 0});
    const int32_t t = w.h.world().now();
    // Passes 1 unit beside the spot, closest in the middle of the segment.
    flyPath(p.get(), t + 100, t + 200, spotAt + ky::Vec3<float>{-5, 1, 0}, spotAt + ky::Vec3<float>{5, 1, 0});
    p->collide(t + 100, t + 200);
    EXPECT_FALSE(p->isDetonated()) << "no detonation";
    EXPECT_TRUE(p->isShutDown());
    EXPECT_EQ(events(p.get(), AmmoEvent::Died), 1);
    // A Destroy response counts its 100 ms from the moment of the hit, t + 150. A detonation
    // counts from the end of the tick and would give t + 300.
    EXPECT_EQ(p->history()->retireTime(), t + 150 + 100) << "removed at the hit, halfway along the path";
}

TEST(ProjectileCollision, TargetSpotWithImpactDoesNotDetonateThere)
{
    ProjectileWorld w;
    // Same spot and path as in the test before, but without collision_response, so the default
    // applies. A round with a Target check and no entity to hit then flies on past the spot.
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "collision_check": "Target", "damage": 30, "initial_velocity": 10})");
    const ky::Vec3<float> spotAt = ground(0, 0) * 1.3f;
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(spotAt), spotAt + ky::Vec3<float>{-20, 0, 0});
    const int32_t t = w.h.world().now();
    flyPath(p.get(), t + 100, t + 200, spotAt + ky::Vec3<float>{-5, 1, 0}, spotAt + ky::Vec3<float>{5, 1, 0});
    p->collide(t + 100, t + 200);
    EXPECT_FALSE(p->isDetonated());
    EXPECT_FALSE(p->isShutDown());
}

TEST(ProjectileDamage, SplashFactorAcrossTheRing)
{
    // Full damage up to `full`, then a straight fall to nothing at `radius`: at 10 with 5 and 15
    // the factor is (15 - 10) / (15 - 5) = 0.5. Both borders are exact, 1 at distance 5 and 0 at
    // 15. In the last two cases `full` reaches or passes `radius`, which leaves no ring to fall
    // across; dividing by its width of 0 or -5 would be meaningless, and the factor stays 1.
    struct Case {
        float d, full, radius, factor;
    } cases[] = {
        {10, 5, 15, 0.5f}, {5, 5, 15, 1.0f}, {15, 5, 15, 0.0f}, {0, 5, 15, 1.0f}, {12, 15, 15, 1.0f}, {12, 20, 15, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(splashFactor(c.d, c.full, c.radius), c.factor) << c.d << " " << c.full << " " << c.radius;
}

TEST(ProjectileMotion, ClimbSpeedAndStageChanges)
{
    EXPECT_FLOAT_EQ(ProjectileSeekingMotion::climbSpeed(10, 100), 10.0f) << "min(max, 10, sqrt(200))";
    EXPECT_FLOAT_EQ(ProjectileSeekingMotion::climbSpeed(10, 5), 5.0f);
    // The sign follows the height still to cover. Here sqrt(20 * 50) is about 31.6, below the
    // maximum of 100, so the descent is limited by the root and not by the maximum.
    EXPECT_FLOAT_EQ(ProjectileSeekingMotion::climbSpeed(-50, 100), -std::sqrt(1000.0f));
    EXPECT_EQ(ProjectileSeekingMotion::climbSpeed(0, 100), 0.0f);

    // A threshold of 0 is switched off: the last row has every threshold at 0 and is not due,
    // although time equals endTime and the round is at height 0. The comparisons include their
    // border, as with time 21500 against 21500 or a height of 10 with 10 above the ground.
    struct Case {
        const char* what;
        int32_t time, endTime;
        // The angle limit is range / radius, 50 / 500 = 0.1. Divided by the distance from the
        // centre, 510, it would be 0.098 and the row with 0.1 would not be due. In the row about
        // the next tick the round is 4 units up, still above its threshold of 1, but at a speed of
        // 50 it can fall 5 units in 100 ms.
        float range, height, below, angle, radius, centre, above, maxV;
        bool due;
    } cases[] = {
        {"duration not yet", 21499, 21500, 0, 0, 0, 1, 500, 510, 10, 50, false},
        {"duration over", 21500, 21500, 0, 0, 0, 1, 500, 510, 10, 50, true},
        {"within range: 50 on 500 is 0.1 rad", 0, 0, 50, 0, 0, 0.1f, 500, 510, 10, 50, true},
        {"outside range", 0, 0, 50, 0, 0, 0.11f, 500, 510, 10, 50, false},
        {"high enough", 0, 0, 0, 10, 0, 1, 500, 510, 10, 50, true},
        {"close to the ground", 0, 0, 0, 0, 5, 1, 500, 510, 5, 50, true},
        {"would reach the ground next tick", 0, 0, 0, 0, 1, 1, 500, 510, 4, 50, true},
        {"no thresholds", 0, 0, 0, 0, 0, 0, 500, 510, 0, 50, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProjectileSeekingMotion::stageChangeDue(c.time, c.endTime, c.range, c.height, c.below, c.angle,
                                                          c.radius, c.centre, c.above, c.maxV),
                  c.due)
            << c.what;
}

TEST(Beam, SpotTargetRetiresAfterItsFirstTick)
{
    ProjectileWorld w;
    SimUnit* shooter = w.unit(w.red, ground(0, 0));
    w.h.tick(1);
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Beam", "damage": 5})");
    const int32_t t = w.h.world().now();
    ky::Ref<SimBeam> beam =
        SimBeam::create(&w.h.world(), w.planet(), shooter, 1, spec, w.spot(ground(20)), ground(0, 0) * 1.05f, t);
    ASSERT_NE(beam, nullptr);
    // The planned end is two ticks away, yet with no entity to follow the beam retires after the
    // first, at t + 100.
    EXPECT_EQ(beam->endTime(), t + 200);
    w.h.tick(1);
    EXPECT_EQ(beam->history()->retireTime(), w.h.world().now()) << "ended at the end of its first execute";
}

TEST(Beam, HitsTheEnemyAtOnceAndFollowsItForTwoTicks)
{
    ProjectileWorld w;
    SimUnit* shooter = w.unit(w.red, ground(0, 0));
    SimUnit* enemy = w.unit(w.blue, ground(15, 0));
    SimUnit* friendUnit = w.unit(w.red, ground(0, 15));
    w.h.tick(2);
    const AmmoSpec* spec = w.ammo(R"({"ammo_type": "AMMO_Beam", "damage": 5})");
    const int32_t t = w.h.world().now();
    TargetMessage target = enemy->getTarget();
    // The beam starts at the centre of its own shooter's box and still has to reach the enemy, so
    // the shooter must not count as the first thing hit.
    const ky::Vec3<float> muzzle = shooter->dynamicObj()->getObb().center;
    ky::Ref<SimBeam> beam = SimBeam::create(&w.h.world(), w.planet(), shooter, 1, spec, target, muzzle, t);
    // No tick has run since create: the hit is worked out while the beam is being made.
    ASSERT_EQ(enemy->queue().size(), 1u);
    EXPECT_EQ(enemy->queue()[0].amount, -5.0f);
    std::vector<AmmoEvent> kinds;
    for (const auto& k : beam->beamHistory().events)
        kinds.push_back(k.value);
    // Compares the complete list in order, so an extra, missing or swapped event fails. Died is
    // already recorded here although its time, t + 100, has not come yet.
    const std::vector<AmmoEvent> wanted{AmmoEvent::Spawned, AmmoEvent::Fired, AmmoEvent::Collided, AmmoEvent::Died};
    EXPECT_EQ(kinds, wanted);
    EXPECT_EQ(beam->beamHistory().events.keys().back().time, t + 100);
    w.h.tick(1);
    EXPECT_EQ(beam->history()->retireTime(), -1) << "a live target keeps the beam";
    w.h.tick(1);
    // With its target alive the beam lasts to its full end time, two ticks after the shot.
    EXPECT_EQ(beam->history()->retireTime(), t + 200);

    // A friendly unit with a Target check is not hit.
    const AmmoSpec* targeted = w.ammo(R"({"ammo_type": "AMMO_Beam", "damage": 5, "collision_check": "Target"})");
    // The returned beam is dropped at once, because damage would be queued during create and the
    // friend's queue is all that is looked at.
    SimBeam::create(&w.h.world(), w.planet(), shooter, 1, targeted, friendUnit->getTarget(), muzzle, w.h.world().now());
    EXPECT_TRUE(friendUnit->queue().empty());
}

TEST(ProjectileCollision, DestroyResponseTakesTheChasedProjectileWithIt)
{
    ProjectileWorld w;
    const AmmoSpec* missile = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 30,
        "initial_velocity": 10, "lifetime": 10})");
    const AmmoSpec* interceptor = w.ammo(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "collision_check": "Target", "collision_response": "Destroy", "initial_velocity": 10, "lifetime": 10})");
    const ky::Vec3<float> at = ground(0, 0) * 1.4f;
    ky::Ref<SimProjectile> chased = w.shoot(missile, w.spot(ground(40)), at + ky::Vec3<float>{0, -20, 0});
    TargetMessage target;
    target.planetId = w.planet()->id();
    // Only the planet and the entity id are set. The id of the chased round is what ties the
    // interceptor to it.
    target.data.setEntity(chased->id());
    ky::Ref<SimProjectile> p = w.shoot(interceptor, target, at + ky::Vec3<float>{-20, 0, 0});
    // The chased round keeps track of who is after it by army, so the same interceptor counts for
    // red and not for blue.
    EXPECT_TRUE(chased->hasInterceptor(w.red->index()));
    EXPECT_FALSE(chased->hasInterceptor(w.blue->index()));
    const int32_t t = w.h.world().now();
    // The two paths cross at right angles over the same interval, one along y and the other along
    // x, 1 unit higher in z. At t + 150 both rounds are in the middle and just that unit apart, so
    // both retire at t + 250.
    flyPath(chased.get(), t + 100, t + 200, at + ky::Vec3<float>{0, -5, 0}, at + ky::Vec3<float>{0, 5, 0});
    flyPath(p.get(), t + 100, t + 200, at + ky::Vec3<float>{-5, 0, 1}, at + ky::Vec3<float>{5, 0, 1});
    // Only the interceptor is asked to collide; whatever happens to the chased round comes from
    // that call.
    p->collide(t + 100, t + 200);
    EXPECT_TRUE(p->isShutDown());
    EXPECT_EQ(events(p.get(), AmmoEvent::Died), 1);
    EXPECT_TRUE(chased->isShutDown());
    EXPECT_EQ(events(chased.get(), AmmoEvent::Collided), 1);
    EXPECT_FALSE(chased->isDetonated()) << "destroyed, not detonated";
    EXPECT_EQ(chased->history()->retireTime(), t + 150 + 100);
    EXPECT_FALSE(chased->hasInterceptor(w.red->index())) << "the interceptor left the list at its shutdown";
}

TEST(ProjectileCollision, ImpactSpawnsItsUnitFromTheUpdateQueue)
{
    ProjectileWorld w;
    const AmmoSpec* spec = w.ammo(std::string(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "collision_check": "Ground", "initial_velocity": 10, "lifetime": 10, "physics": {"radius": 0.5},
        "spawn_unit_on_death": ")") + kBody + R"("})");
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(ground(20)), ground(0, 0) * 1.3f);
    ASSERT_NE(p->dynamicObj(), nullptr);
    // Counted before the hit, so the unit is seen to be missing right after collide() and present
    // one tick later.
    const size_t before = w.planet()->units.size();
    const int32_t t = w.h.world().now();
    const ky::Vec3<float> aim = p->aimPoint();
    flyPath(p.get(), t + 100, t + 200, aim + ky::Vec3<float>{-1, 0, 0}, aim + ky::Vec3<float>{1, 0, 0});
    p->collide(t + 100, t + 200);
    ASSERT_TRUE(p->isDetonated());
    EXPECT_EQ(w.planet()->units.size(), before) << "not inside the execute pass";
    w.h.tick(1);
    ASSERT_EQ(w.planet()->units.size(), before + 1);
    // Takes the unit with the highest key as the new one, which relies on later units sorting
    // after earlier ones.
    SimUnit* spawned = w.planet()->units.rbegin()->second;
    // The unit belongs to the army that owned the round.
    EXPECT_EQ(spawned->army(), w.red);
    EXPECT_EQ(spawned->getDebugName(), kBody);
}

// A save made after an impact and before the update queue ran still holds
// the spawn: the loaded game spawns the unit at its first tick, where and
// under the id the game that never stopped gives it.
TEST(ProjectileCollision, ASaveBeforeTheImpactsSpawnRanSpawnsTheUnitInTheLoadedGame)
{
    ProjectileWorld w;
    const std::string json = std::string(R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "collision_check": "Ground", "initial_velocity": 10, "lifetime": 10, "physics": {"radius": 0.5},
        "spawn_unit_on_death": ")") + kBody + R"("})";
    const AmmoSpec* spec = w.ammo(json);
    ky::Ref<SimProjectile> p = w.shoot(spec, w.spot(ground(20)), ground(0, 0) * 1.3f);
    ASSERT_NE(p->dynamicObj(), nullptr);
    const int32_t t = w.h.world().now();
    const ky::Vec3<float> aim = p->aimPoint();
    flyPath(p.get(), t + 100, t + 200, aim + ky::Vec3<float>{-1, 0, 0}, aim + ky::Vec3<float>{1, 0, 0});
    p->collide(t + 100, t + 200);
    ASSERT_TRUE(p->isDetonated());
    // Nothing may tick between the hit and this save, or the queue would run first and the spawn
    // would no longer be pending.
    savetest::SavedGame save(w.h, "projectile_spawn_pending");
    // A fatal assertion inside SavedGame's constructor leaves only that constructor, so the test
    // has to ask for it before using the path.
    ASSERT_FALSE(HasFatalFailure());
    SimHarnessOptions o = ProjectileWorld::options();
    // ammo() wrote this spec into the first harness after it was built, so options() does not have
    // it. The second harness needs it under the same path, which ends in 1 because it came from
    // this world's first ammo() call.
    o.files.emplace_back("/qv/ammo/projectile_test_1_ammo.json", json);
    SimHarness rebuilt(savetest::loadedFrom(o, save.path));
    SimPlanet& planet = *rebuilt.world().planets[0];
    const size_t before = planet.units.size();
    ASSERT_EQ(before, w.planet()->units.size());
    // Both games advance by the same single tick, so the ids and positions compared below come
    // from the same moment.
    w.h.tick(1);
    rebuilt.tick(1);
    ASSERT_EQ(planet.units.size(), before + 1);
    SimUnit* a = w.planet()->units.rbegin()->second;
    SimUnit* b = planet.units.rbegin()->second;
    EXPECT_EQ(b->id(), a->id());
    EXPECT_EQ(b->getDebugName(), kBody);
    EXPECT_TRUE(b->getCurrentPosition() == a->getCurrentPosition());
}

}  // namespace
