// Combat tasks on real units of a harness world (one small planet): two
// hostile gunners that see each other, their automatic weapon tasks picking
// each other from the nearby-target lists, and an Attack order that hands its
// target to the weapons.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "OrderTestSupport.h"
#include "SimTestSupport.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/AutoWeaponTask.h"
#include "sim/orders/OrderSupport.h"
#include "sim/orders/PatrolTask.h"
#include "sim/projectiles/SimProjectile.h"
#include "history/UnitHistory.h"
#include "ky/Probe.h"
#include "ky/tests/ProbeCapture.h"
#include "sim/tools/SimWeapon.h"
#include "specs/AmmoSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/profiler/Profiler.h"

namespace {

using namespace ordertest;
using unittest::ground;

// The tools name their ammo and the units name their tools by these paths inside the JSON built
// below, so each constant serves both as a file's name and as the reference to it.
constexpr const char* kGunner = "/qv/units/combat_test_gunner.json";
constexpr const char* kGun = "/qv/tools/combat_test_gun.json";
constexpr const char* kShell = "/qv/ammo/combat_test_shell_ammo.json";
constexpr const char* kTurret = "/qv/units/combat_test_turret.json";
constexpr const char* kTurretGun = "/qv/tools/combat_test_turret_gun.json";
// Unarmed, and one shell of 10 on its way over-kills it: 2.5 times its health.
constexpr const char* kFragile = "/qv/units/combat_test_fragile.json";

// Adds the combat specs to orderWorld's options. A unit sees out to 150 but its gun reaches 60, so
// a target can be known and still be out of reach, which the turret cases below depend on.
SimHarnessOptions combatWorld(int threads)
{
    SimHarnessOptions o = orderWorld(threads);
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 80, "max_velocity": 80, "lifetime": 2, "damage": 10})");
    // The JSON is cut open at ammo_id to splice the shell's path in. The first piece has to be a
    // std::string, since + does not join two character pointers.
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 60, "rate_of_fire": 2,
        "auto_attack": true, "ammo_id": ")") + kShell + R"(", "target_layers": ["WL_LandHorizontal"]})");
    // ORDER_Patrol is among the caps although the spec has no navigation block; the PatrolTask
    // test at the end needs a unit that takes a patrol and then cannot carry it out.
    o.files.emplace_back(kGunner, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "max_health": 100, "build_metal_cost": 50, "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        "recon": {"observer": {"items": [{"radius": 150}]}},
        "tools": [{"spec_id": ")") + kGun + R"(", "primary_weapon": true}]})");
    o.files.emplace_back(kTurretGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 60, "rate_of_fire": 2,
        "auto_attack": true, "yaw_range": 180, "pitch_range": 90, "yaw_rate": 720, "pitch_rate": 720,
        "ammo_id": ")") + kShell + R"(", "target_layers": ["WL_LandHorizontal"]})");
    o.files.emplace_back(kTurret, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Defense"],
        "max_health": 100, "build_metal_cost": 50, "command_caps": ["ORDER_Attack"],
        "recon": {"observer": {"items": [{"radius": 150}]}},
        "tools": [{"spec_id": ")") + kTurretGun + R"(", "primary_weapon": true}]})");
    // Health 4 against a shell's 10 gives the fractions 2.5 and 5.0 asserted in the over-kill
    // test, so neither number can change alone.
    o.files.emplace_back(kFragile, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 4,
        "build_metal_cost": 50})");
    return o;
}

struct CombatWorld {
    explicit CombatWorld(int threads = 1) : h(combatWorld(threads))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        h.tick(1);
    }
    // Reports a null unit with EXPECT, because gtest's ASSERT macros need a function returning
    // void. The null is still returned, and the caller's next use of it would crash after the
    // failure is logged.
    SimUnit* spawn(SimArmy* army, ky::Vec3<float> at, const char* spec = kGunner)
    {
        SimUnit* u = h.spawnUnit(army, spec, at, true);
        EXPECT_NE(u, nullptr);
        return u;
    }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

// Finds the primary weapon through the index in the unit's spec, so it is for gunners and turrets;
// kFragile lists no tools.
SimWeapon* gun(SimUnit* u) { return unitWeaponAt(u, u->spec()->primaryWeaponIndex); }

// Folds every target that is not an entity into kNoEntity, so a comparison with a unit's id simply
// fails for a cleared or positional target instead of asking it for an id it does not hold.
uint32_t targetId(const TargetMessage& t)
{
    return t.data.kind() == TargetType::Entity ? t.data.entityId() : SimUnit::kNoEntity;
}

// Gives null when the top background task is of another type, so callers assert on the result
// before they use it.
AutoWeaponTask* autoTask(SimUnit* u)
{
    return dynamic_cast<AutoWeaponTask*>(u->orderHandler->backgroundStack->top());
}

// Calls the search directly with hand-made lists at one fixed time, so the answer depends on the
// list, the weapon's current target and diplomacy alone. One and eight threads must agree.
TEST(AutoWeaponTask, SearchPicksTheNearestEnemyItSees)
{
    for (int threads : {1, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        CombatWorld w(threads);
        SimUnit* a = w.spawn(w.red, ground(0));
        SimUnit* near = w.spawn(w.blue, ground(30));
        SimUnit* far = w.spawn(w.blue, ground(-45));
        // The own unit is the closest of the three, about 10 away against 30 and 45, so it would
        // win if distance alone decided.
        SimUnit* friendOfA = w.spawn(w.red, ground(-10));
        w.h.tick(3);  // the recon phase has seen them all
        AutoWeaponTask* task = autoTask(a);
        ASSERT_NE(task, nullptr) << "the gun's automatic task is on the background stack";
        EXPECT_EQ(task->weapon, gun(a));
        const int32_t now = w.h.world().now();
        // The nearest enemy comes last, so a search that kept the first acceptable entry would
        // return far and fail.
        std::vector<ky::Ref<SimUnit>> list{friendOfA, far, near};
        EXPECT_EQ(task->searchForWeaponTarget(list, now), near);
        EXPECT_EQ(task->searchForWeaponTarget({friendOfA}, now), nullptr) << "never an own unit";
        EXPECT_EQ(task->searchForWeaponTarget({}, now), nullptr);
        // A farther enemy does not replace the current target on distance alone.
        gun(a)->setTarget(far->getTarget());
        EXPECT_EQ(task->searchForWeaponTarget({near}, now), near) << "the same rank and nearer replaces it";
        gun(a)->setTarget(near->getTarget());
        // The unit returned is not in the list: the search answers with the weapon's current
        // target when no entry beats it.
        EXPECT_EQ(task->searchForWeaponTarget({far}, now), near) << "farther, same rank: the current one stays";
        // An allied army's units are passed over too.
        w.red->diplomacy.resize(w.h.world().armies.size());
        // The table is indexed by army index, hence the resize to the number of armies first. Only
        // red's view of blue changes, and that is enough for red's search.
        w.red->diplomacy[w.blue->index()] = DiplomaticState::Allied;
        // near is still the weapon's target from the step above and could be returned as the
        // current one, so it is cleared before a null result is expected.
        gun(a)->clearTarget();
        EXPECT_EQ(task->searchForWeaponTarget(list, now), nullptr);
    }
}

// Whether the frame's tree holds a scope of this name at any depth.
bool holdsScope(const vorl::ProfileNode& node, const char* name)
{
    // Keys are compared by text, since equal names may lie at different addresses. The node passed
    // in is not tested itself, only what lies below it.
    for (const auto& [key, child] : node.children)
        if (std::strcmp(key, name) == 0 || holdsScope(child, name))
            return true;
    return false;
}

// The weapons' plans run over the driver (160 background stacks make five
// chunks): they mark zones of the program-wide profiler on whichever thread
// runs them, each search inside its own thread's plan, and leave the sim
// thread's profile alone, whose scopes the driver's threads must not open.
TEST(AutoWeaponTask, PlansMarkProgramZonesAndLeaveTheSimThreadsProfileAlone)
{
    for (int threads : {1, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        CombatWorld w(threads);
        std::vector<SimUnit*> guns;
        // Two facing rows 30 apart, with x running from -40 to 39, put enemies within the guns'
        // reach of 60 for every unit, so the plans have targets to search for.
        for (int i = 0; i < 80; ++i) {
            const float x = -40.0f + float(i);
            guns.push_back(w.spawn(w.red, ground(x, -15)));
            guns.push_back(w.spawn(w.blue, ground(x, 15)));
        }
        w.h.tick(3);  // the recon phase has seen them all
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("combat-probe-" + std::to_string(std::random_device()()) + ".tpf"))
                                     .string();
        // The capture starts only after the warm-up ticks, so it covers the next two. The random
        // number in the path keeps runs at the same time from writing to one file.
        ASSERT_TRUE(probe::startCapture(0, -1, path));
        w.h.tick(2);
        probe::stopCapture();
        const probe_capture::Capture capture = probe_capture::readCapture(path);
        // The file goes before the assertion on its contents, so a malformed capture does not
        // leave it behind.
        std::filesystem::remove(path);
        ASSERT_TRUE(capture.wellFormed) << capture.error;

        const vorl::ProfileNode& frame = *w.h.profiler().lastFrame();
        EXPECT_FALSE(holdsScope(frame, "AutoWeaponTask::plan"));
        EXPECT_FALSE(holdsScope(frame, "AutoWeaponTask::searchForWeaponTarget"));

        const std::vector<uint32_t> plan = capture.indexesOf("AutoWeaponTask::plan");
        const std::vector<uint32_t> search = capture.indexesOf("AutoWeaponTask::searchForWeaponTarget");
        ASSERT_EQ(plan.size(), 1u);
        ASSERT_EQ(search.size(), 1u);
        std::map<uint32_t, uint32_t> planThreads;  // a plan zone's sequence number: its thread
        int searches = 0, nested = 0;
        for (const probe_capture::Event& e : capture.events) {
            if (e.type != 16)
                continue;
            // Field 0 is matched against the name's index, field 2 is the zone's sequence number
            // and field 1 its thread.
            if (e.field[0] == plan[0])
                planThreads[e.field[2]] = e.field[1];
            if (e.field[0] == search[0]) {
                ++searches;
                // Field 3 is looked up as the enclosing zone's sequence number. With plan 7
                // recorded on thread 2, a search with parent 7 counts as nested on thread 2 but
                // not on thread 3. The lookup needs a plan's event to come before those of its
                // searches.
                auto parent = planThreads.find(e.field[3]);
                nested += parent != planThreads.end() && parent->second == e.field[1];
            }
        }
        EXPECT_GE(planThreads.size(), guns.size()) << "every gunner's plan";
        // Without this check the equality below would also hold with no searches at all, 0 against
        // 0.
        EXPECT_GT(searches, 0) << "plans without an ordered target search";
        EXPECT_EQ(nested, searches);
    }
}

TEST(AutoWeaponTask, AnOverKilledTargetGivesWayToOneLessOverKilled)
{
    // A turret reaches all round, out to 60. Its army has 1 shell on its way
    // to e1 and e1b (2.5 times their health), 2 to e2 (5 times) and none to
    // e0, e0b or beyond; each is nearer the turret than the next in this list,
    // and only beyond is out of its reach.
    CombatWorld w;
    SimUnit* t = w.spawn(w.red, ground(0), kTurret);
    SimUnit* e1 = w.spawn(w.blue, ground(15), kFragile);
    SimUnit* e1b = w.spawn(w.blue, ground(0, 22), kFragile);
    SimUnit* e0 = w.spawn(w.blue, ground(30), kFragile);
    SimUnit* e2 = w.spawn(w.blue, ground(0, 38), kFragile);
    SimUnit* e0b = w.spawn(w.blue, ground(-45), kFragile);
    SimUnit* beyond = w.spawn(w.blue, ground(85), kFragile);
    w.h.tick(3);
    AutoWeaponTask* task = autoTask(t);
    ASSERT_NE(task, nullptr);
    const AmmoSpec* shell = gun(t)->ammoSpec();
    ASSERT_NE(shell, nullptr);
    std::vector<ky::Ref<SimProjectile>> rounds;
    // e2 appears twice and so gets two shells: 20 damage over 4 health is 5.0, where the single
    // shell for e1 makes 10 over 4, or 2.5.
    for (SimUnit* target : {e1, e1b, e2, e2}) {
        const TargetMessage aim = target->getTarget();
        rounds.push_back(SimProjectile::create(&w.h.world(), w.h.world().planets[0].get(), w.red, w.h.world().now(),
                                               shell, aim, ground(0) * 1.2f, ky::Quat<float>{}, true, true));
        rounds.back()->launch(aim, shell->initial_velocity, w.h.world().now());
    }
    // No tick runs after the launches, so the shells stay in flight and the fractions asserted
    // here hold for every case in the table.
    const int32_t now = w.h.world().now();
    ASSERT_FLOAT_EQ(e1->getExpectedDamageFraction(t, now), 2.5f);
    ASSERT_FLOAT_EQ(e2->getExpectedDamageFraction(t, now), 5.0f);
    ASSERT_FLOAT_EQ(e0->getExpectedDamageFraction(t, now), 0.0f);

    struct Case {
        const char* what;
        SimUnit* current;  // the weapon's target when the search starts, or null
        std::vector<ky::Ref<SimUnit>> list;
        SimUnit* expected;
    } cases[] = {
        {"an over-killed target gives way to a farther one none shoots at", e1, {e0}, e0},
        {"but not to a farther one over-killed more", e1, {e2}, e1},
        {"nor to a farther one over-killed as much", e1, {e1b}, e1},
        {"a farther over-killed one does not replace one none shoots at", e0, {e2}, e0},
        {"nor does a farther one none shoots at", e0, {e0b}, e0},
        {"the most over-killed gives way to a farther one over-killed less", e2, {e0b}, e0b},
        {"an over-killed target in reach stays against one out of reach", e1, {beyond}, e1},
        {"a list alone: the nearest first, then one over-killed less", nullptr, {e1, e0}, e0},
        {"a list alone: a nearer one replaces an untouched one", nullptr, {e0, e1}, e1},
        {"a list alone: passed over when over-killed more, then replaced", nullptr, {e1, e2, e0b}, e0b},
        {"a list alone: each nearer one replaces the one before", nullptr, {e0b, e2, e0, e1b, e1}, e1},
        {"a list alone: one out of reach, a nearer one, one over-killed less", nullptr, {beyond, e2, e0b}, e0b},
    };
    // The order of a list matters: {e1, e0} ends at e0, since a less over-killed unit may replace
    // a nearer one, while {e0, e1} ends at e1, since a nearer one replaces whatever is held. In
    // {e1, e2, e0b}, e1 is taken first, e2 is farther and at 5.0 is passed over, and e0b is
    // farther still but at 0 replaces e1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The weapon keeps its target from one case to the next, so each case sets or clears it
        // before searching.
        if (c.current)
            gun(t)->setTarget(c.current->getTarget());
        else
            gun(t)->clearTarget();
        EXPECT_EQ(task->searchForWeaponTarget(c.list, now), c.expected);
    }
}

TEST(AutoWeaponTask, HoldFireDropsPickedTargetsAndKeepsOrderedOnes)
{
    CombatWorld w;
    SimUnit* a = w.spawn(w.red, ground(0));
    SimUnit* b = w.spawn(w.blue, ground(30));
    w.h.tick(3);
    // Set on the weapon itself, with no ordered target behind it, so it counts as one the weapon
    // picked.
    gun(a)->setTarget(b->getTarget());
    a->weaponStance = WeaponStance::HoldFire;
    w.h.tick(3);
    EXPECT_FALSE(SimWeapon::isTargetSet(gun(a)->target())) << "a target it picked itself goes";

    // The ordered target stays the current one under HoldFire.
    a->weaponStance = WeaponStance::AtWill;
    w.h.tick(3);
    a->setWeaponsTarget(b->getTarget());
    w.h.tick(3);
    ASSERT_EQ(targetId(gun(a)->target()), b->id()) << "promoted from the ordered target";
    a->weaponStance = WeaponStance::HoldFire;
    w.h.tick(3);
    // b is the very unit dropped in the first half; the difference is that it now came through
    // setWeaponsTarget.
    EXPECT_EQ(targetId(gun(a)->target()), b->id());
}

TEST(AttackTask, AnAttackOrderHandsItsTargetToTheWeapons)
{
    CombatWorld w;
    SimUnit* a = w.spawn(w.red, ground(0));
    SimUnit* b = w.spawn(w.blue, ground(30));
    SimUnit* c = w.spawn(w.blue, ground(-25));
    ky::Ref<SimOrder> o = w.h.world().issueEntityOrder(OrderKind::Attack, {a}, c->id(), false);
    ASSERT_TRUE(o);
    auto* task = dynamic_cast<AttackTask*>(topTask(a));
    ASSERT_NE(task, nullptr);
    // No tick has run since the order was issued: the task already exists and has passed its
    // target on as the requested one. It is checked as the weapon's current target only after the
    // ticks below.
    EXPECT_EQ(targetId(gun(a)->requestedTarget()), c->id());
    // Again on the same entity: the unit already attacks it and keeps its queue.
    ky::Ref<SimOrder> again = w.h.world().issueEntityOrder(OrderKind::Attack, {a}, c->id(), false);
    EXPECT_EQ(queueIds(a), (std::vector<uint32_t>{o->id()}));
    w.h.tick(20);
    EXPECT_EQ(targetId(gun(a)->target()), c->id()) << "the ordered target wins over the nearer b";
    (void)b;

    // An Attack on an ally fails at once.
    SimUnit* ally = w.spawn(w.red, ground(10));
    // The queue has to end up empty, so the earlier attack on c must not come back once this order
    // has failed.
    w.h.world().issueEntityOrder(OrderKind::Attack, {a}, ally->id(), false);
    w.h.tick(1);
    EXPECT_TRUE(a->orderHandler->orders.empty());
}

TEST(AttackTask, AUnitThatCannotMoveKeepsAnAttackItsWeaponReaches)
{
    // A turret's gun (range 60) has no solution for a
    // target it was handed this very plan; it aims at it on its next turn.
    struct Case {
        const char* name;
        float at;
        bool kept;
    };
    // Both distances lie within the turret's sight of 150, but only 40 is within the gun's 60. The
    // other enemy stands at 15, so the kept order also has to win against a nearer target.
    const Case cases[] = {
        {"in reach, farther than another enemy", 40, true},
        {"out of reach", 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CombatWorld w;
        SimUnit* a = w.spawn(w.red, ground(0), kTurret);
        SimUnit* near = w.spawn(w.blue, ground(0, 15));
        SimUnit* aimed = w.spawn(w.blue, ground(c.at));
        // Both enemies are armed gunners; holding their fire from before the first tick keeps them
        // from wearing the turret down during the ticks below.
        near->weaponStance = aimed->weaponStance = WeaponStance::HoldFire;
        w.h.tick(3);
        ASSERT_EQ(a->navAgent(), nullptr);
        ky::Ref<SimOrder> o = w.h.world().issueEntityOrder(OrderKind::Attack, {a}, aimed->id(), false);
        ASSERT_TRUE(o);
        w.h.tick(3);
        auto* task = dynamic_cast<AttackTask*>(topTask(a));
        // The cast gives null for an empty stack, which is what the refused order must leave. The
        // case ends here because the rest uses the task.
        if (!c.kept) {
            EXPECT_EQ(task, nullptr);
            EXPECT_TRUE(a->orderHandler->orders.empty()) << "a target out of reach fails at once";
            continue;
        }
        ASSERT_NE(task, nullptr) << "the order is kept";
        EXPECT_EQ(task->state, AttackTask::Engage);
        EXPECT_EQ(targetId(gun(a)->target()), aimed->id()) << "over the nearer enemy";
        w.h.tick(20);
        // Compares the pointer, not just the type, so a task dropped and created anew would fail.
        ASSERT_EQ(topTask(a), task) << "held while the target stays in reach";
        // Takes far more than the 100 health at a chosen moment, instead of waiting for the gun.
        // The change is queued and takes effect in the next tick.
        aimed->damageable()->adjustHealth(&w.h.world(), -1000, w.h.world().now());
        w.h.tick(1);
        ASSERT_TRUE(aimed->isDead());
        // A living enemy in reach shows that the order ends with its own target and does not move
        // on to another.
        EXPECT_FALSE(near->isDead());
        w.h.tick(2);
        EXPECT_TRUE(a->orderHandler->orders.empty()) << "the kill ends the attack";
        EXPECT_EQ(topTask(a), nullptr);
    }
}

}  // namespace

namespace {

TEST(PatrolTask, TargetKindsAndUnitsThatCannotWalk)
{
    CombatWorld w;
    simtest::LogCapture log;
    SimUnit* a = w.spawn(w.red, ground(0));
    TargetMessage line = OrderWorld::spotOn(w.h.world().planets[0]->id(), 20);
    line.data.setLine({1, 2, 3});
    // Created directly instead of issued through the world, so that invoke can be called by hand
    // and its null result seen.
    ky::Ref<SimOrder> o = SimOrder::create(&w.h.world(), OrderKind::Patrol, line, "", 1);
    EXPECT_EQ(o->invoke(a), nullptr);
    EXPECT_EQ(log.count("Invalid target type while creating patrol task"), 1);

    // Without a nav agent the patrol fails at its first plan and leaves no anchor.
    ASSERT_EQ(a->navAgent(), nullptr) << "the gunner spec has no navigation block";
    // Raised by hand so that the last check proves the failing patrol lowers it; a flag that was
    // never set would pass anyway.
    a->engagementAnchorActive = true;
    ky::Ref<SimOrder> p = w.h.world().issuePatrol({a}, OrderWorld::spotOn(w.h.world().planets[0]->id(), 20), false,
                                                  false);
    ASSERT_TRUE(p);
    // The task is on the stack as soon as the order is issued; it fails only when the tick below
    // plans it.
    EXPECT_NE(dynamic_cast<PatrolTask*>(topTask(a)), nullptr);
    w.h.tick(1);
    EXPECT_TRUE(a->orderHandler->orders.empty()) << "failed, not re-queued";
    EXPECT_FALSE(a->engagementAnchorActive);
}

}  // namespace
