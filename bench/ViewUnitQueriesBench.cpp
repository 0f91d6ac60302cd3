// The client view's findUnitsByTypeFlags over 20,000 client units beside a
// bare loop over flat arrays of the same type sets, armies, planets and
// health, with the same filter (army 0, any planet, Mobile and Offense, no
// Commander): the view walks the world's unit records (a column per
// field, kept by the units) and adds the army and planet tests. Goal:
// within 1.5x of the bare loop.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <vector>

#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/tests/StreamFixture.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "specs/UnitType.h"
#include "vorl/profiler/Profiler.h"

namespace {

constexpr int32_t kUnits = 20000;

// Collects type indices into one set, whose two words lo and hi hold a bit per type.
UnitTypeSet types(std::initializer_list<UnitType> list)
{
    UnitTypeSet set;
    for (UnitType t : list)
        set.insert(uint8_t(t));
    return set;
}

// Builds the same units twice, as ClientUnit objects in the view's world and as parallel flat
// arrays in which one index means one unit. The members' order matters: units and armies come
// after the world, states and specs they were built from, so they are destroyed first.
struct QuerySetUp {
    QuerySetUp()
    {
        view.attachClientWorld(*f.viewer);
        client::ClientWorld& world = view.getClient()->getWorld();
        for (int32_t index : {0, 1}) {
            // A deque's emplace_back leaves references to earlier elements valid, which a growing
            // vector would not; unitStates relies on the same.
            client::ArmyState& a = armyStates.emplace_back();
            a.id = 100 + index;
            a.index = index;
        }
        for (client::ArmyState& a : armyStates)
            armies.push_back(std::make_unique<client::ClientArmy>(world, a));
        specs[0].unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Land, UnitType::Tank});
        specs[1].unit_types = types({UnitType::Mobile, UnitType::Fabber, UnitType::Land});
        specs[2].unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Air});
        specs[3].unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Commander});
        interface.setPlayerArmy(0);
        for (int32_t i = 0; i < kUnits; ++i) {
            client::UnitState& s = unitStates.emplace_back();
            s.id = 1000 + i;
            // Army ids differ from army indices: every third unit gets id 101 (index 1), the
            // others id 100 (index 0).
            s.army = 100 + (i % 3 == 0);
            s.planet = 5 + i % 4;
            // Every 17th unit, from i = 0 on, has no health. The cycles 4, 3 and 17 share no
            // factor, so spec, army and health combine in all ways.
            s.health = i % 17 == 0 ? 0.0f : 10.0f;
            const client::ClientUnitSpec& spec = specs[size_t(i % 4)];
            units.push_back(std::make_unique<client::ClientUnit>(world, s, at0, nullptr));
            units.back()->onSpecLoaded(&spec);
            flatTypes.push_back(spec.unit_types);
            // Turned back from id to index, because the query asks for army 0 by index.
            flatArmies.push_back(s.army == 100 ? 0 : 1);
            flatPlanets.push_back(s.planet);
            flatHealth.push_back(s.health);
            flatIds.push_back(s.id);
        }
    }

    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::ClientView view{0, &interface, nullptr, profiler, nullptr, nullptr};
    client::TimescopeTime at0;
    std::deque<client::ArmyState> armyStates;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    client::ClientUnitSpec specs[4];
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    std::vector<UnitTypeSet> flatTypes;
    std::vector<int32_t> flatArmies, flatPlanets, flatIds;
    std::vector<float> flatHealth;
    const UnitTypeSet required = types({UnitType::Mobile, UnitType::Offense});
    const UnitTypeSet excluded = types({UnitType::Commander});
};

// Built at the first call and shared by both benchmarks, outside their timed loops, so repeated
// runs don't pay for 20,000 units again.
QuerySetUp& setUp()
{
    static QuerySetUp s;
    return s;
}

void BM_ViewFindUnitsByTypeFlags(benchmark::State& state)
{
    QuerySetUp& s = setUp();
    std::vector<int32_t> out;
    out.reserve(kUnits);
    for (auto _ : state) {
        // clear keeps the reserved capacity, so no iteration allocates for the results.
        out.clear();
        s.view.findUnitsByTypeFlags(0, -1, s.required, s.excluded, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts units examined, not units found, so both rates have the same base.
    state.SetItemsProcessed(int64_t(state.iterations()) * kUnits);
    state.counters["found"] = double(out.size());
}
BENCHMARK(BM_ViewFindUnitsByTypeFlags);

void BM_FlatArrayTypeFilter(benchmark::State& state)
{
    QuerySetUp& s = setUp();
    std::vector<int32_t> out;
    out.reserve(kUnits);
    const UnitTypeSet r = s.required, e = s.excluded;
    for (auto _ : state) {
        out.clear();
        for (size_t i = 0; i < s.flatIds.size(); ++i) {
            const UnitTypeSet& t = s.flatTypes[i];
            // All required bits must be present and no excluded one. Of the four specs, 0 and 2
            // pass; 1 lacks Offense and 3 has Commander. With army and health, 6274 of 20,000
            // units remain, and this is the "found" figure to compare with the view's.
            if (s.flatArmies[i] == 0 && (t.lo & r.lo) == r.lo && (t.hi & r.hi) == r.hi && (t.lo & e.lo) == 0 &&
                (t.hi & e.hi) == 0 && s.flatHealth[i] > 0)
                out.push_back(s.flatIds[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kUnits);
    state.counters["found"] = double(out.size());
}
BENCHMARK(BM_FlatArrayTypeFilter);

}  // namespace

BENCHMARK_MAIN();
