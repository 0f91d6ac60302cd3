// Area patrols on real walking units of a harness world: how the units of
// one order split the area, start over when one of them stops, help an
// order-mate in a fight, feed and use the army's patrol cache on a
// whole-planet patrol, and what they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AreaOrderTestSupport.h"
#include "SimTestSupport.h"
#include "sim/orders/AreaAttackTask.h"
#include "sim/orders/AreaPatrolTask.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/PatrolTask.h"
#include "specs/UnitSpec.h"

namespace {

using namespace areatest;
using ordertest::topTask;

// The area patrols of an order's units, taken right after the order was
// issued, while each is its unit's only task; children run above them later.
std::map<SimUnit*, AreaPatrolTask*> patrols;

ky::Ref<SimOrder> patrol(AreaWorld& w, const std::vector<SimUnit*>& units, const TargetMessage& area)
{
    ky::Ref<SimOrder> o = w.world().issuePatrol(units, area, false, false);
    for (SimUnit* u : units)
        patrols[u] = dynamic_cast<AreaPatrolTask*>(topTask(u));
    return o;
}

AreaPatrolTask* patrolOf(SimUnit* u) { return patrols[u]; }

std::vector<SimUnit*> spawnRow(AreaWorld& w, const char* spec, int count, float x0, float y)
{
    std::vector<SimUnit*> units;
    for (int i = 0; i < count; ++i)
        units.push_back(w.spawn(w.red, spec, ground(x0 + 4.0f * float(i), y)));
    return units;
}

float distance(const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return ky::length(a - b); }

TEST(AreaPatrolTask, UnitsOfOneSpecSplitTheAreaAndOtherSpecsKeepTheirOwnList)
{
    AreaWorld w;
    std::vector<SimUnit*> movers = spawnRow(w, kMover, 3, -6, 0);
    SimUnit* other = w.spawn(w.red, kOtherMover, ground(0, 6));
    std::vector<SimUnit*> all = movers;
    all.push_back(other);
    w.h.tick(2);
    ky::Ref<SimOrder> o = patrol(w, all, w.sphere(0, 0, 40));
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->cycles()) << "an area is no point of a loop";
    w.h.tick(1);

    std::set<std::vector<float>> shares;
    for (SimUnit* u : movers) {
        AreaPatrolTask* t = patrolOf(u);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->cacheKey, kMover);
        EXPECT_TRUE(t->isGround);
        EXPECT_EQ(t->subArea.data.kind(), TargetType::Sphere);
        EXPECT_EQ(t->cacheVersion, o->targetGroupCount(kMover));
        EXPECT_FLOAT_EQ(t->spacing, 2 * t->subArea.data.radius());
        shares.insert({t->subArea.position.x, t->subArea.position.y, t->subArea.position.z});
    }
    EXPECT_EQ(shares.size(), movers.size()) << "each mover took a share of its own";
    EXPECT_EQ(o->targetGroupSize(kMover), 0) << "all three shares were taken out of the list";
    ASSERT_NE(patrolOf(other), nullptr);
    EXPECT_EQ(patrolOf(other)->cacheKey, kOtherMover);
    EXPECT_EQ(o->targetGroupCount(kOtherMover), 0) << "the other spec laid out its own list";

    // Stopping one unit's patrol makes every other unit lay out anew.
    const int32_t before = o->targetGroupCount(kMover);
    w.world().issueMove({movers[0]}, ordertest::OrderWorld::spotOn(w.planetId(), -30), false, false);
    EXPECT_GT(o->targetGroupCount(kMover), before);
    w.h.tick(1);
    for (SimUnit* u : {movers[1], movers[2]}) {
        AreaPatrolTask* t = patrolOf(u);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->cacheVersion, o->targetGroupCount(kMover)) << "started over on the new list";
    }
}

TEST(AreaPatrolTask, InsideItsShareAUnitPatrolsAtOnceElseItMovesThere)
{
    AreaWorld w;
    SimUnit* a = w.spawn(w.red, kMover, ground(0));
    w.h.tick(2);
    ky::Ref<SimOrder> o = patrol(w, {a}, w.sphere(0, 0, 30));
    ASSERT_TRUE(o);
    AreaPatrolTask* t = patrolOf(a);
    ASSERT_NE(t, nullptr);
    bool moved = false;
    bool patrolled = false;
    for (int i = 0; i < 6; ++i) {
        w.h.tick(1);
        moved |= dynamic_cast<MoveTask*>(topTask(a)) != nullptr;
        patrolled |= dynamic_cast<PatrolTask*>(topTask(a)) != nullptr;
    }
    const bool inside = distance(a->getCurrentPosition(), t->subArea.position) < t->subArea.data.radius();
    EXPECT_TRUE(patrolled) << "a patrol child toward a point of the share";
    if (inside) {
        EXPECT_FALSE(moved) << "standing inside its share, the unit skips the move";
    }
    EXPECT_EQ(t->state == AreaPatrolTask::Patrolling || t->state == AreaPatrolTask::NextPoint, true);
}

TEST(AreaPatrolTask, AUnitNearAFightingOrderMateGoesToHelp)
{
    AreaWorld w;
    SimUnit* a = w.spawn(w.red, kMover, ground(0));
    SimUnit* mate = w.spawn(w.red, kMover, ground(8));
    SimUnit* enemy = w.spawn(w.blue, kOtherMover, ground(20));  // unarmed
    // Neither red unit picks or shoots targets of its own: the test names
    // the mate's target, and it stays alive.
    for (SimUnit* u : {a, mate}) {
        u->weaponStance = WeaponStance::HoldFire;
        gun(u)->setCanFire(false);
    }
    w.h.tick(3);
    ky::Ref<SimOrder> o = patrol(w, {a, mate}, w.sphere(0, 0, 40));
    ASSERT_TRUE(o);
    w.h.tick(1);
    AreaPatrolTask* t = patrolOf(a);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->pickNextPatrolTarget());
    EXPECT_NE(t->nextPoint.data.kind(), TargetType::Entity) << "nobody fights: a point of the share";
    gun(mate)->setTarget(enemy->getTarget());
    ASSERT_EQ(mate->getPrimaryWeaponTargetUnit(), enemy);
    ASSERT_TRUE(t->pickNextPatrolTarget());
    EXPECT_EQ(targetId(t->nextPoint), enemy->id()) << "the order-mate's target, not a patrol point";

    // Left to the plan, the unit goes to help as soon as its patrol child
    // is done: an area attack around the target, above the new patrol child.
    AreaAttackTask* help = nullptr;
    for (int i = 0; i < 200 && !help; ++i) {
        w.h.tick(1);
        help = dynamic_cast<AreaAttackTask*>(topTask(a));
    }
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->area.data.kind(), TargetType::Sphere);
    EXPECT_FLOAT_EQ(help->area.data.radius(), t->spacing);
    EXPECT_EQ(help->order.get(), nullptr);
}

TEST(AreaPatrolTask, AWholePlanetPatrolFeedsTheArmyCacheAndUsesIt)
{
    AreaWorld w(1, 1, true);  // dry: the 21-point layout finds ground for every point
    std::vector<SimUnit*> movers;
    for (int i = 0; i < 21; ++i)
        movers.push_back(w.spawn(w.red, kMover, ground(-40 + 4.0f * float(i % 7), -12 + 6.0f * float(i / 7))));
    w.h.tick(2);
    const float planetRadius = w.world().planets[0]->getRadius();
    ky::Ref<SimOrder> o = patrol(w, movers, w.sphere(0, 0, 4 * planetRadius));
    ASSERT_TRUE(o);
    w.h.tick(1);
    AreaPatrolTask* first = patrolOf(movers[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->wholePlanet);
    const auto* pool = w.red->patrolPool(int32_t(w.planetId()), MoveType::LandSmall);
    ASSERT_NE(pool, nullptr) << "21 units of one order fed the cache";
    EXPECT_GT(pool->size(), 0u);
    EXPECT_LE(pool->size(), SimArmy::kPatrolCacheSize) << "at most 20 kept";
    for (const PatrolCacheEntry& e : *pool)
        EXPECT_EQ(e.target.data.kind(), TargetType::Sphere);

    // A later whole-planet patrol of fewer units: one whose share lies farther
    // than its spacing over the planet first walks to the cached point
    // nearest that share.
    std::vector<SimUnit*> later;
    for (int i = 0; i < 8; ++i)
        later.push_back(w.spawn(w.red, kMover, ground(40 + 3.0f * float(i), 30)));
    w.h.tick(2);
    ky::Ref<SimOrder> o2 = patrol(w, later, w.sphere(0, 0, 4 * planetRadius));
    ASSERT_TRUE(o2);
    w.h.tick(1);
    int viaCache = 0;
    for (SimUnit* u : later) {
        AreaPatrolTask* t = patrolOf(u);
        ASSERT_NE(t, nullptr);
        const float angle = ky::angleBetween(u->getCurrentPosition(), t->subArea.position);
        auto* top = dynamic_cast<MoveTask*>(topTask(u));
        if (angle > t->spacing / planetRadius && top) {
            const TargetMessage nearest = w.red->getClosestCachedPatrolTarget(int32_t(w.planetId()),
                                                                              MoveType::LandSmall, t->subArea);
            EXPECT_TRUE(top->target == nearest) << "the cached point nearest the share comes first";
            ++viaCache;
        }
    }
    EXPECT_GT(viaCache, 0) << "some share lay across the planet";
}

TEST(AreaPatrolTask, UnitsWithoutAgentsAndRectAreas)
{
    AreaWorld w;
    simtest::LogCapture log;
    SimUnit* g = w.spawn(w.red, kGunner, ground(0));
    w.h.tick(2);
    ky::Ref<SimOrder> o = w.world().issuePatrol({g}, w.sphere(0, 0, 30), false, false);
    ASSERT_TRUE(o);
    w.h.tick(1);
    EXPECT_EQ(log.count("AreaPatrolTask::AreaPatrolTask - unit [" + std::string(kGunner) +
                        "] does not have a nav agent"),
              1);
    EXPECT_TRUE(g->orderHandler->orders.empty()) << "failed at once";

    // A Rect area is patrolled as its bounding sphere.
    SimUnit* m = w.spawn(w.red, kMover, ground(0));
    w.h.tick(2);
    TargetMessage rect = ordertest::OrderWorld::spotOn(w.planetId(), 0, 0);
    rect.data.setRect({20, 20, 10});
    ky::Ref<SimOrder> r = patrol(w, {m}, rect);
    ASSERT_TRUE(r);
    w.h.tick(3);
    AreaPatrolTask* t = patrolOf(m);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->area.data.kind(), TargetType::Sphere);
    EXPECT_FLOAT_EQ(t->area.data.radius(), std::sqrt(20.0f * 20 + 20 * 20 + 10 * 10));
}

}  // namespace
