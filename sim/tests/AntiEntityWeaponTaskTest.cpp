// The defence weapon's task on real units and projectiles of a harness
// world: which projectiles it takes on, and that two defence weapons of one
// army never both fire at one missile.
#include <gtest/gtest.h>

#include <string>

#include "AreaOrderTestSupport.h"
#include "history/UnitHistory.h"
#include "sim/orders/AutoWeaponTask.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/world/SimServices.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"

namespace {

using namespace areatest;

// Null means either that the unit has no background stack or that another kind of task is on top
// of it.
AntiEntityWeaponTask* defenceTask(SimUnit* u)
{
    TaskStack* s = u->orderHandler->backgroundStack;
    return s ? dynamic_cast<AntiEntityWeaponTask*>(s->top()) : nullptr;
}

const AmmoSpec* ammo(AreaWorld& w, const char* path)
{
    const AmmoSpec* spec = loadSpec<AmmoSpec>(*w.world().services->specLib, path, nullptr);
    EXPECT_NE(spec, nullptr) << path;
    return spec;
}

// A slow missile of `army` passing above the defences toward the far side.
ky::Ref<SimProjectile> launchMissile(AreaWorld& w, SimArmy* army, const char* path, float x, bool launch = true)
{
    const int32_t t = w.world().now();
    // The path runs from y 40 to y -60, over defences standing near y 0. At the missile's 5 units
    // per second these roughly 100 units take about 20 seconds, which leaves the defences time to
    // react.
    TargetMessage target = ordertest::OrderWorld::spotOn(w.planetId(), x, -60);
    const ky::Vec3<float> from = ground(x, 40) + ky::Vec3<float>{0, 0, 15};
    const AmmoSpec* spec = ammo(w, path);
    ky::Ref<SimProjectile> p = SimProjectile::create(&w.world(), w.world().planets[0].get(), army, t, spec, target,
                                                     from, ky::Quat<float>{}, true, launch);
    // With launch false the projectile exists in the world but is never sent off, which is the
    // state the "not launched yet" case needs.
    if (p && launch)
        p->launch(target, spec->initial_velocity, t);
    return p;
}

// The projectiles of `army` flying at `target`.
int interceptorsOn(AreaWorld& w, SimArmy* army, SimProjectile* target)
{
    int n = 0;
    for (const ky::Ref<SimEntity>& e : w.world().liveEntities) {
        SimProjectile* p = e ? e->asProjectile() : nullptr;
        // Projectiles that are shut down do not count, so the result is the number in flight now,
        // not the number fired so far. One aimed at a spot gives kNoEntity from targetId and so
        // does not match the missile.
        if (p && p != target && p->army() == army && !p->isShutDown() && targetId(p->target()) == target->id())
            ++n;
    }
    return n;
}

TEST(AntiEntityWeaponTask, TakesOnlyLaunchedEnemyMissilesOfItsList)
{
    AreaWorld w;
    SimUnit* d = w.spawn(w.red, kDefence, ground(0));
    w.h.tick(2);
    AntiEntityWeaponTask* task = defenceTask(d);
    ASSERT_NE(task, nullptr) << "an anti_entity weapon gets its defence task on the background stack";
    // The list is keyed by the id without the .json ending, as the weapon's spec writes it.
    EXPECT_EQ(task->targetSpecs.count(kMissileId), 1u);

    // Each later row changes one condition of the first, in turn the army, the ammo spec and the
    // launch, so a failing row names the rule that broke.
    struct Case {
        const char* name;
        bool enemy;
        const char* spec;
        bool launched;
        bool taken;
    } cases[] = {
        {"an enemy missile of the list", true, kMissile, true, true},
        {"an own missile", false, kMissile, true, false},
        {"an enemy shell, not listed", true, kShell, true, false},
        {"an enemy missile not launched yet", true, kMissile, false, false},
    };
    for (const Case& c : cases) {
        ky::Ref<SimProjectile> p = launchMissile(w, c.enemy ? w.blue : w.red, c.spec, 0, c.launched);
        ASSERT_TRUE(p) << c.name;
        w.h.tick(2);  // the recon phase has seen it
        SimEntity* found = task->findTarget();
        // p is not null after the assert, so a search that finds nothing compares unequal and
        // counts as not taken.
        EXPECT_EQ(found == p.get(), c.taken) << c.name;
        // The missile is shut down and a tick run before the next row, so that it is no candidate
        // in that row's search.
        p->shutdown(w.world().now());
        w.h.tick(1);
    }
}

TEST(AntiEntityWeaponTask, TwoDefencesNeverFireAtOneMissile)
{
    // The rule has to hold with one thread and also with eight, where the work of a tick can be
    // shared out between threads.
    for (int threads : {1, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        AreaWorld w(threads);
        // Both defences stand 6 units to the side of the missile's path at x 0, so they are
        // equally far from it, and its start, about 43 units away, is already within their range
        // of 80.
        SimUnit* d1 = w.spawn(w.red, kDefence, ground(-6));
        SimUnit* d2 = w.spawn(w.red, kDefence, ground(6));
        w.h.tick(2);
        ky::Ref<SimProjectile> missile = launchMissile(w, w.blue, kMissile, 0);
        ASSERT_TRUE(missile);
        int most = 0;
        bool engaged = false;
        for (int i = 0; i < 40 && !missile->isShutDown(); ++i) {
            w.h.tick(1);
            const int n = interceptorsOn(w, w.red, missile.get());
            // This keeps the highest count seen after any one tick. A new shot after the first
            // interceptor is gone still gives 1, while two in flight together give 2 and fail the
            // test.
            most = std::max(most, n);
            engaged |= n > 0;
        }
        EXPECT_TRUE(engaged) << "one of the defences fired";
        EXPECT_EQ(most, 1) << "never a second interceptor of the same army";
        (void)d1;
        (void)d2;
    }
}

}  // namespace
