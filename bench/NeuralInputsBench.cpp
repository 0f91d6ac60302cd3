// The attack networks' statistics of 200 units (tanks with a gun, fabbers
// with a build arm, structures) beside a bare loop that reads the same fields
// of the same units (life, completion, types, health, value, speed, the
// weapons' damage rates and ranges, the two expression sets) into plain sums
// without the layout.
#include "BareNeuralGather.h"
#include "ai/PlanetUtilities.h"
#include "ai/strategy/NeuralNetInputs.h"
#include "history/UnitHistory.h"
#include "nav/AgentSpec.h"
#include "sim/armies/SimArmy.h"
#include "sim/tests/UnitTestSupport.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Each path is used twice: as the name a spec is registered under and as the id another spec
// refers to. The tank names the gun, the gun names the shell and the builder names the arm, so the
// constants keep both ends in step.
constexpr const char* kShell = "/qv/ammo/inputs_bench_shell.json";
constexpr const char* kGun = "/qv/tools/inputs_bench_gun.json";
constexpr const char* kArm = "/qv/tools/inputs_bench_arm.json";
constexpr const char* kGunTank = "/qv/units/inputs_bench_tank.json";
constexpr const char* kBuilder = "/qv/units/inputs_bench_builder.json";

// The one population both benchmarks read, so their rows differ by the gathering code and not by
// the data.
struct Group {
    Group()
    {
        SimHarnessOptions o = unittest::unitWorld();
        // The specs must be in the options before the harness is constructed from them below.
        o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 25,
            "initial_velocity": 60, "max_velocity": 60, "lifetime": 3, "physics": {"radius": 0.5}})");
        o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "rate_of_fire": 2, "max_range": 60,
            "target_layers": ["WL_LandHorizontal", "WL_Air"], "ammo_id": ")") + kShell + "\"}");
        o.files.emplace_back(kArm, R"({"tool_type": "TOOL_BuildArm", "construction_demand": {"energy": 10, "metal": 5}})");
        o.files.emplace_back(kGunTank, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank",
            "UNITTYPE_Land"], "max_health": 100, "build_metal_cost": 50,
            "navigation": {"type": "land_small", "move_speed": 12}, "tools": [{"spec_id": ")") + kGun + "\"}]}");
        o.files.emplace_back(kBuilder, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber",
            "UNITTYPE_Land"], "max_health": 80, "build_metal_cost": 200,
            "navigation": {"type": "land_small", "move_speed": 9}, "tools": [{"spec_id": ")") + kArm + "\"}]}");
        h = std::make_unique<SimHarness>(o);
        SimArmy* army = h->addArmy("bench");
        // The tank is listed twice to weight the mix: cycling by i % 4 over 200 units gives 100
        // tanks, 50 builders and 50 structures.
        const char* kinds[] = {kGunTank, kGunTank, kBuilder, unittest::kStructure};
        // Rows of 20, spaced 4 apart; i / 20 is an integer division. Unit 57 is a tank (57 % 4 =
        // 1) in column 17, row 2, at ground(68, 8).
        for (int i = 0; i < 200; ++i)
            units.emplace_back(h->spawnUnit(army, kinds[i % 4], unittest::ground(float(i % 20) * 4, float(i / 20) * 4),
                                            true));
        h->tick();
    }
    // Declared before the units, so it is destroyed after their references are released.
    std::unique_ptr<SimHarness> h;
    std::vector<ky::Ref<SimUnit>> units;
};

Group& group()
{
    // Built on the first call, which both benchmarks make ahead of their timed loop, so spawning
    // is not measured.
    static Group g;
    return g;
}

void BM_GatherUnitNeuralNetData(benchmark::State& state)
{
    Group& g = group();
    for (auto _ : state)
        benchmark::DoNotOptimize(gatherUnitNeuralNetData(g.h->world(), g.units, 71));
    // An item is one unit, so 10 iterations count as 2000 items.
    state.SetItemsProcessed(state.iterations() * int64_t(g.units.size()));
    state.SetLabel("ours: 77 statistics");
}
BENCHMARK(BM_GatherUnitNeuralNetData);

void BM_GatherBareLoop(benchmark::State& state)
{
    Group& g = group();
    for (auto _ : state)
        benchmark::DoNotOptimize(bareNeuralGather(g.h->world(), g.units));
    state.SetItemsProcessed(state.iterations() * int64_t(g.units.size()));
    state.SetLabel("anchor: bare loop over the same fields");
}
BENCHMARK(BM_GatherBareLoop);

}  // namespace

BENCHMARK_MAIN();
