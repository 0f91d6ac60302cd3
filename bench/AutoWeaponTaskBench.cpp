// One automatic weapon task's plan on a harness world with one small planet:
// its unit's nearby-target list holds 64 enemy gunners that the task's army
// sees, and the weapon has no ordered target, so every plan searches the
// list. Beside it, its anchor: a bare scan of the same list that makes the
// same decisions with the same queries (alive, army and diplomacy, the
// army's recon code, engageable, reach, priority, expected damage, squared
// distance from the weapon) written out in one loop, with no task, stack or
// profiler zone around it; before the timing it is checked to pick the unit
// the task's search picks. The goal is the plan within 1.5x of the bare scan.
//
// Also timed: the task's search alone over the same list, and the list walk
// with none of the decisions (alive and nearest only), the floor any scan
// of the list pays.
//
// Counter: ns_per_unit (wall time over the list's length).
#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SimBenchPlanet.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/AutoWeaponTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/OrderSupport.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/testing/SimHarness.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"

namespace {

constexpr const char* kGunner = "/qv/units/bench_gunner.json";
constexpr const char* kGun = "/qv/tools/bench_gun.json";
constexpr const char* kShell = "/qv/ammo/bench_shell_ammo.json";
constexpr int kEnemies = 64;

SimHarnessOptions options()
{
    SimHarnessOptions o;
    o.armies = 0;
    sim_bench::addPlanet(o, 100, {});
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 80, "max_velocity": 80, "lifetime": 2, "damage": 10})");
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 60, "auto_attack": true,
        "ammo_id": ")") + kShell + R"(", "target_layers": ["WL_LandHorizontal"]})");
    o.files.emplace_back(kGunner, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"],
        "max_health": 1000, "build_metal_cost": 50, "physics": {}, "mesh_bounds": [2, 2, 2],
        "recon": {"observer": {"items": [{"radius": 300}]}},
        "tools": [{"spec_id": ")") + kGun + R"(", "primary_weapon": true}]})");
    return o;
}

struct BenchWorld {
    BenchWorld() : h(options())
    {
        SimArmy* red = h.addArmy("red");
        SimArmy* blue = h.addArmy("blue");
        h.tick(1);
        shooter = h.spawnUnit(red, kGunner, ky::Vec3<float>{0, 0, 120}, true);
        // A spiral 20 to 45 from the shooter, inside the gun's reach, so that
        // the planet lists every enemy near it.
        for (int i = 0; i < kEnemies; ++i) {
            const float a = float(i) * 0.3f;
            const float r = 20.0f + 0.4f * float(i);
            enemies.emplace_back(
                h.spawnUnit(blue, kGunner, ky::Vec3<float>{std::cos(a) * r, std::sin(a) * r, 120}, true));
            if (enemies.back())
                enemies.back()->weaponStance = WeaponStance::HoldFire;  // targets only: nobody shoots the shooter
        }
        // Every bucket of the planet's nearby-target lists refreshed once.
        h.tick(SimPlanet::kNearbyTargetBuckets + 2);
        task = dynamic_cast<AutoWeaponTask*>(shooter->orderHandler->backgroundStack->top());
        weapon = unitWeaponAt(shooter, shooter->spec()->primaryWeaponIndex);
    }
    // The shooter's nearby-target list as its planet keeps it: what the plan scans.
    const std::vector<ky::Ref<SimUnit>>& list() const { return shooter->planet()->nearbyTargets(*shooter); }

    SimHarness h;
    SimUnit* shooter = nullptr;
    std::vector<ky::Ref<SimUnit>> enemies;
    AutoWeaponTask* task = nullptr;
    SimWeapon* weapon = nullptr;
};

BenchWorld& world()
{
    static BenchWorld w;
    return w;
}

// The search's decisions written out in one loop over the list.
SimUnit* bareScan(BenchWorld& w, const std::vector<ky::Ref<SimUnit>>& list, int32_t now)
{
    SimWeapon& weapon = *w.weapon;
    SimUnit* unit = w.shooter;
    const SimArmy& army = *unit->army();
    const uint32_t index = army.index();
    const ky::Vec3<float> from = weapon.getMountWorldPosition();
    SimUnit* best = nullptr;
    float bestDist = std::numeric_limits<float>::infinity();
    float bestDamage = std::numeric_limits<float>::infinity();
    int32_t bestRank = INT_MAX;
    bool bestReach = false;
    for (const ky::Ref<SimUnit>& ref : list) {
        SimUnit* v = ref.get();
        if (v->isDead() || !v->army())
            continue;
        const uint32_t other = v->army()->index();
        if (other == index || army.isAlliedWithOther(other))
            continue;
        const uint32_t code = observabilityCode(v, index);
        const bool seen = (code & 7u) == 4;
        if (!(seen || (code & 8u) != 0) || !weapon.canTargetEntity(v))
            continue;
        TargetMessage t;
        t.planetId = v->planet()->id();
        t.position = v->getCurrentPosition();
        t.data.setEntity(v->id());
        const bool reach = weapon.canReachTarget(t);
        if (bestReach && !reach)
            continue;
        const int32_t rank = seen ? weapon.targetPriorityIndex(v) : INT_MAX;
        const float damage = v->getExpectedDamageFraction(unit, now);
        const float dist = ky::lengthSquared(t.position - from);
        if (rank < bestRank || (reach && !bestReach) || ((damage > 1.5f || bestDamage > 1.5f) && bestDamage > damage) ||
            (dist <= bestDist && rank <= bestRank)) {
            best = v;
            bestDist = dist;
            bestDamage = damage;
            bestRank = rank;
            bestReach = reach;
        }
    }
    return best;
}

// Whether the world is as the benchmarks need it; else why not.
const char* notReady(BenchWorld& w)
{
    if (!w.task || !w.weapon || !w.shooter->orderHandler->backgroundStack)
        return "no automatic weapon task";
    if (w.list().size() != size_t(kEnemies))
        return "the nearby-target list does not hold the enemies";
    const int32_t now = w.h.world().now();
    if (bareScan(w, w.list(), now) != w.task->searchForWeaponTarget(w.list(), now))
        return "the bare scan and the task pick different units";
    return nullptr;
}

void setCounter(benchmark::State& state, size_t units)
{
    state.counters["ns_per_unit"] = benchmark::Counter(double(state.iterations()) * double(units),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AutoWeaponPlan(benchmark::State& state)
{
    BenchWorld& w = world();
    if (const char* why = notReady(w)) {
        state.SkipWithError(why);
        return;
    }
    // The plan pass of the tick that ends now, as the scheduler's parallel
    // walk of the background stack makes it; the task is made due each time.
    TaskStack* stack = w.shooter->orderHandler->backgroundStack;
    const int32_t to = w.h.world().now();
    for (auto _ : state) {
        w.task->nextPlanTime = to - 100;
        stack->runParallelPlan(to - 100, to);
    }
    setCounter(state, w.list().size());
}

void BM_BareTargetScan(benchmark::State& state)
{
    BenchWorld& w = world();
    if (const char* why = notReady(w)) {
        state.SkipWithError(why);
        return;
    }
    const int32_t from = w.h.world().now() - 100;
    for (auto _ : state)
        benchmark::DoNotOptimize(bareScan(w, w.list(), from));
    setCounter(state, w.list().size());
}

void BM_AutoWeaponSearch(benchmark::State& state)
{
    BenchWorld& w = world();
    if (const char* why = notReady(w)) {
        state.SkipWithError(why);
        return;
    }
    const int32_t from = w.h.world().now() - 100;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.task->searchForWeaponTarget(w.list(), from));
    setCounter(state, w.list().size());
}

void BM_BareNearestScan(benchmark::State& state)
{
    BenchWorld& w = world();
    if (const char* why = notReady(w)) {
        state.SkipWithError(why);
        return;
    }
    for (auto _ : state) {
        const ky::Vec3<float> from = w.weapon->getMountWorldPosition();
        SimUnit* best = nullptr;
        float bestDist = std::numeric_limits<float>::infinity();
        for (const ky::Ref<SimUnit>& u : w.list()) {
            if (u->isDead())
                continue;
            const float d = ky::lengthSquared(u->getCurrentPosition() - from);
            if (d <= bestDist) {
                bestDist = d;
                best = u.get();
            }
        }
        benchmark::DoNotOptimize(best);
    }
    setCounter(state, w.list().size());
}

BENCHMARK(BM_AutoWeaponPlan);
BENCHMARK(BM_BareTargetScan);
BENCHMARK(BM_AutoWeaponSearch);
BENCHMARK(BM_BareNearestScan);

}  // namespace

BENCHMARK_MAIN();
