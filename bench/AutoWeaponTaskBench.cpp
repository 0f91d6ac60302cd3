// One automatic weapon task's target search over a nearby-target list of 64
// enemy gunners seen by the task's army, on a harness world with one small
// planet. Beside it, its anchor: a bare scan of the same list that keeps the
// nearest living unit by squared distance from the same weapon, with none of
// the task's tests (engageable, army, recon, reach, priority, over-kill).
// The goal is the search within 1.5x of the bare scan.
//
// Counter: ns_per_unit (wall time over the list's length).
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "planet/tests/PlanetTestContent.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/AutoWeaponTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskStack.h"
#include "sim/testing/SimHarness.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/PlanetConfig.h"

namespace {

constexpr const char* kGunner = "/qv/units/bench_gunner.json";
constexpr const char* kGun = "/qv/tools/bench_gun.json";
constexpr const char* kShell = "/qv/ammo/bench_shell_ammo.json";
constexpr int kEnemies = 64;

struct FileList {
    std::vector<std::pair<std::string, std::string>>* files;
    void write(const std::string& path, const std::string& text) { files->emplace_back(path, text); }
};

SimHarnessOptions options()
{
    SimHarnessOptions o;
    o.armies = 0;
    planet_test::PlanetTestContent planet;
    FileList list{&o.files};
    planet.writeTo(list);
    PlanetConfig c;
    c.name = "bench planet";
    c.position = ky::Vec3<float>{20000.0f, 0.0f, 0.0f};
    c.mass = 10000;
    c.radius = 100;
    c.builder_data = PlanetBuilderEncodedConfig::encode(planet.configJson(100, 8, 42));
    o.planets.push_back(c);
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct",
        "initial_velocity": 80, "max_velocity": 80, "lifetime": 2, "damage": 10})");
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 60, "auto_attack": true,
        "ammo_id": ")") + kShell + R"(", "target_layers": ["WL_LandHorizontal"]})");
    o.files.emplace_back(kGunner, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"],
        "max_health": 100, "build_metal_cost": 50, "recon": {"observer": {"items": [{"radius": 300}]}},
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
        for (int i = 0; i < kEnemies; ++i) {
            const float a = float(i) * 0.1f;
            nearby.emplace_back(h.spawnUnit(blue, kGunner,
                                            ky::Vec3<float>{std::cos(a) * (10.0f + float(i)),
                                                            std::sin(a) * (10.0f + float(i)), 120},
                                            true));
        }
        h.tick(3);
        task = dynamic_cast<AutoWeaponTask*>(shooter->orderHandler->backgroundStack->top());
        weapon = unitWeaponAt(shooter, shooter->spec()->primaryWeaponIndex);
    }
    SimHarness h;
    SimUnit* shooter = nullptr;
    std::vector<ky::Ref<SimUnit>> nearby;
    AutoWeaponTask* task = nullptr;
    SimWeapon* weapon = nullptr;
};

BenchWorld& world()
{
    static BenchWorld w;
    return w;
}

void BM_AutoWeaponSearch(benchmark::State& state)
{
    BenchWorld& w = world();
    if (!w.task || !w.weapon) {
        state.SkipWithError("no automatic weapon task");
        return;
    }
    const int32_t now = w.h.world().now();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.task->searchForWeaponTarget(w.nearby, now));
    state.counters["ns_per_unit"] =
        benchmark::Counter(double(state.iterations()) * kEnemies, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareNearestScan(benchmark::State& state)
{
    BenchWorld& w = world();
    if (!w.weapon) {
        state.SkipWithError("no weapon");
        return;
    }
    for (auto _ : state) {
        const ky::Vec3<float> from = w.weapon->getMountWorldPosition();
        SimUnit* best = nullptr;
        float bestDist = std::numeric_limits<float>::infinity();
        for (const ky::Ref<SimUnit>& u : w.nearby) {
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
    state.counters["ns_per_unit"] =
        benchmark::Counter(double(state.iterations()) * kEnemies, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_AutoWeaponSearch);
BENCHMARK(BM_BareNearestScan);

}  // namespace

BENCHMARK_MAIN();
