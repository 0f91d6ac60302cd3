// The orbital attacks: a laser platoon claims the plain search's place on
// the surface layers, travels, engages by its priorities, marks the spot
// cleared once nothing is left in sight of all of it and looks again; a
// fighter platoon with nothing in orbit to fight goes home and ends. The
// tasks care for no movement type of their own, so walkers with long sight
// stand in for orbital units on the small planet.
#include <gtest/gtest.h>

#include "AttackTestWorld.h"
#include "ai/platoons/OrbitalAttackTasks.h"
#include "ai/strategy/IntelManager.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/TargetMessage.h"

namespace {

using attacktest::World;

// A walker with the gun that sees the whole small planet.
constexpr const char* kGazer = "/qv/units/orbital_test_gazer.json";

attacktest::Options orbitalWorld()
{
    attacktest::Options o;
    o.files.emplace_back(kGazer, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"],
        "max_health": 100, "build_metal_cost": 40, "recon": {"observer": {"items": [{"radius": 400}]}},
        "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "navigation": {"type": "land-small", "move_speed": 12, "acceleration": 30, "brake": 40},
        "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        "tools": [{"spec_id": ")") + attacktest::kGun + R"(", "primary_weapon": true}]})");
    return o;
}

std::vector<SimUnit*> enemyUnits(World& w)
{
    std::vector<SimUnit*> out;
    for (ky::DListItem<SimUnit>* n = w.enemy()->units.nextItem(); n != &w.enemy()->units; n = n->nextItem())
        if (!n->item()->isDead())
            out.push_back(n->item());
    return out;
}

TEST(OrbitalLaserAttackTask, ClaimsEngagesByPriorityAndClearsTheSpotItSeesWhole)
{
    World w(orbitalWorld());
    const ky::Vec3<float> rally = w.manager().landRallyPoint();
    ky::Ref<Platoon> p = w.platoon(kGazer, {rally, rally + ky::Vec3<float>{3, 0, 0}});
    p->setTask(PlatoonTaskType::OrbitalLaserAttack);
    auto* task = static_cast<PlatoonOrbitalLaserAttackTask*>(p->task());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->priorities().size(), 7u);
    EXPECT_EQ(task->lastMergeCheck(), w.now() + 60000) << "the first merge no earlier than 90 s on";
    w.h->tick();
    ASSERT_EQ(task->state(), PlatoonOrbitalAttackTask::AwaitingPath);
    ASSERT_NE(task->attackDestination(), nullptr);
    EXPECT_EQ(task->attackDestination()->layerMask, 71);
    EXPECT_EQ(task->attackDestination()->moveType, 9u) << "claims count as orbital";
    IntelPosition* spot = task->attackDestination()->intelPosition;
    ASSERT_NE(spot, nullptr);

    for (int i = 0; i < 600 && task->state() != PlatoonOrbitalAttackTask::Engaging; ++i)
        w.h->tick();
    ASSERT_EQ(task->state(), PlatoonOrbitalAttackTask::Engaging);
    ASSERT_NE(task->target(), nullptr);
    EXPECT_EQ(task->target()->spec()->id, attacktest::kPlant) << "no defence, factory or commander: the economy";
    w.h->tick(2);
    for (SimUnit* u : p->units()) {
        const auto& orders = u->orderHandler->orders;
        ASSERT_FALSE(orders.empty());
        EXPECT_EQ(orders.front()->kind(), OrderKind::Attack);
        EXPECT_EQ(orders.front()->target.data.entityId(), task->target()->id());
    }

    // Nothing left: the whole spot lies in sight, so its surface layers are
    // marked cleared and the platoon looks again.
    for (SimUnit* u : enemyUnits(w))
        u->setDead(w.now());
    spot->clearedLayers = 0;
    for (int i = 0; i < 100 && task->state() == PlatoonOrbitalAttackTask::Engaging; ++i)
        w.h->tick();
    EXPECT_NE(task->state(), PlatoonOrbitalAttackTask::Engaging);
    EXPECT_EQ(task->target(), nullptr);
    EXPECT_EQ(spot->clearedLayers & 71, 71);
}

TEST(OrbitalFighterAttackTask, NothingInOrbitSendsThePlatoonHomeWhereItEnds)
{
    World w(orbitalWorld());
    const ky::Vec3<float> rally = w.manager().landRallyPoint();
    ky::Ref<Platoon> p = w.platoon(kGazer, {rally});
    p->setTask(PlatoonTaskType::OrbitalFighterAttack);
    auto* task = static_cast<PlatoonOrbitalFighterAttackTask*>(p->task());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->priorities().size(), 4u);
    w.h->tick();
    EXPECT_EQ(task->attackDestination(), nullptr) << "no enemy in orbit: no place to claim";
    EXPECT_EQ(task->state(), PlatoonOrbitalAttackTask::GoingHome);
    EXPECT_EQ(task->destination(), rally);
    for (int i = 0; i < 100 && p->task(); ++i)
        w.h->tick();
    EXPECT_EQ(p->task(), nullptr) << "home: the units go back to the pool";
    EXPECT_EQ(p->numUnits(), 0u);
}

}  // namespace
