// The factory handler of a launcher, a factory whose primary weapon is a
// weapon: it fires an Attack at once when it can, drops the order when the
// attack ends, and ignores every order it cannot fire now.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AreaOrderTestSupport.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/FactoryOrderHandler.h"

namespace {

using namespace areatest;
using ordertest::queueIds;
using ordertest::topTask;

constexpr const char* kArmed = "/qv/units/launcher_test_armed.json";
constexpr const char* kDry = "/qv/units/launcher_test_dry.json";
constexpr const char* kSlowGun = "/qv/tools/launcher_test_slow_gun.json";

std::string launcher(const char* gunPath)
{
    return unitSpec(R"("UNITTYPE_Structure", "UNITTYPE_Factory")",
                    std::string(R"("command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_FactoryBuild"],
        "mesh_bounds": [4, 4, 4], "physics": {"radius": 2},
        "tools": [{"spec_id": ")") + gunPath + R"(", "primary_weapon": true}])");
}

struct LauncherWorld {
    LauncherWorld() : h(options())
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        h.tick(1);
    }
    static SimHarnessOptions options()
    {
        SimHarnessOptions o = areaWorld();
        // Charged by time, empty at the start and far from its first round.
        o.files.emplace_back(kSlowGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 40,
            "rate_of_fire": 2, "yaw_range": 180, "pitch_range": 90, "yaw_rate": 720, "pitch_rate": 720,
            "ammo_source": "time", "ammo_capacity": 10, "start_fully_charged": false, "ammo_per_shot": 10, "ammo_demand": 0.001,
            "ammo_id": ")") + kShell + R"(", "target_layers": ["WL_LandHorizontal"]})");
        o.files.emplace_back(kArmed, launcher(kGun));
        o.files.emplace_back(kDry, launcher(kSlowGun));
        return o;
    }
    SimUnit* spawn(SimArmy* army, const char* path, ky::Vec3<float> at)
    {
        SimUnit* u = h.spawnUnit(army, path, at, true);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    SimWorld& world() { return h.world(); }

    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

TEST(FactoryOrderHandler, ALauncherFiresAnAttackAtOnceAndDropsItWhenTheAttackEnds)
{
    LauncherWorld w;
    SimUnit* l = w.spawn(w.red, kArmed, ground(0));
    SimUnit* target = w.spawn(w.blue, kGunner, ground(20));
    w.h.tick(2);
    ASSERT_NE(dynamic_cast<FactoryOrderHandler*>(l->orderHandler.get()), nullptr);
    ASSERT_TRUE(gun(l) && gun(l)->hasAmmo());
    w.red->aiEvents = true;

    ky::Ref<SimOrder> attack = w.world().issueEntityOrder(OrderKind::Attack, {l}, target->id(), false);
    ASSERT_TRUE(attack);
    EXPECT_EQ(queueIds(l), std::vector<uint32_t>{attack->id()});
    EXPECT_NE(dynamic_cast<AttackTask*>(topTask(l)), nullptr) << "the attack runs at once";
    EXPECT_EQ(l->status & SimUnit::kIdle, 0);

    // While one is queued, a second Attack (queued or not) and a Move are ignored.
    ky::Ref<SimOrder> second = w.world().issueEntityOrder(OrderKind::Attack, {l}, target->id(), false);
    ky::Ref<SimOrder> third = w.world().issueEntityOrder(OrderKind::Attack, {l}, target->id(), true);
    ky::Ref<SimOrder> move = w.world().issueMove({l}, ordertest::OrderWorld::spotOn(w.world().planets[0]->id(), 10),
                                                 false, false);
    EXPECT_EQ(queueIds(l), std::vector<uint32_t>{attack->id()});
    for (const ky::Ref<SimOrder>& o : {second, third, move})
        if (o) {
            EXPECT_TRUE(o->units.empty());
        }

    // The launcher cannot move: it holds the attack on a target in reach.
    w.h.tick(10);
    EXPECT_EQ(queueIds(l), std::vector<uint32_t>{attack->id()});
    EXPECT_NE(dynamic_cast<AttackTask*>(topTask(l)), nullptr);

    // The kill ends the attack, and its order leaves the queue with it.
    target->damageable()->adjustHealth(&w.world(), -1000, w.world().now());
    for (int i = 0; i < 100 && !l->orderHandler->orders.empty(); ++i)
        w.h.tick(1);
    EXPECT_TRUE(target->isDead());
    EXPECT_TRUE(l->orderHandler->orders.empty()) << "the ended attack left the queue";
    EXPECT_EQ(topTask(l), nullptr);
    EXPECT_NE(l->status & SimUnit::kIdle, 0);
    EXPECT_TRUE(attack->units.empty());
    ASSERT_EQ(w.red->idleUnits.size(), 1u) << "its army learns it is idle";
    EXPECT_EQ(w.red->idleUnits[0].get(), l);
}

TEST(FactoryOrderHandler, ALauncherIgnoresOrdersItCannotFireNow)
{
    LauncherWorld w;
    SimUnit* dry = w.spawn(w.red, kDry, ground(0));
    SimUnit* armed = w.spawn(w.red, kArmed, ground(0, 30));
    SimUnit* target = w.spawn(w.blue, kGunner, ground(20));
    w.h.tick(2);
    ASSERT_TRUE(gun(dry) && !gun(dry)->hasAmmo());

    // No round ready: the Attack is ignored.
    ky::Ref<SimOrder> attack = w.world().issueEntityOrder(OrderKind::Attack, {dry}, target->id(), false);
    EXPECT_TRUE(dry->orderHandler->orders.empty());
    EXPECT_EQ(topTask(dry), nullptr);
    if (attack) {
        EXPECT_TRUE(attack->units.empty());
    }

    // Orders a plain factory would keep for its units: a launcher keeps none.
    const uint32_t planet = w.world().planets[0]->id();
    for (bool queue : {false, true})
        w.world().issueMove({armed}, ordertest::OrderWorld::spotOn(planet, 10), queue, false);
    EXPECT_TRUE(armed->orderHandler->orders.empty());
    EXPECT_EQ(topTask(armed), nullptr);
}

}  // namespace
