/*
 * Reduces a group of units to one fixed array of statistics and turns two such arrays into network
 * inputs. A single pass adds every counted unit into the array; entries that end as means hold
 * running sums until the loop is over and are then divided by their unit counts. A caller may
 * scale an array, which has to happen before the two are combined, since combining turns each pair
 * of entries into shares of its larger value. A last, independent scan picks the strongest output
 * of a network and ignores NaN.
 */
#include "ai/strategy/NeuralNetInputs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ai/AIZone.h"
#include "ai/PlanetUtilities.h"
#include "history/UnitHistory.h"
#include "nav/AgentSpec.h"
#include "physics/WorldLayer.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

constexpr const char* kFirstSetExpression =
    "(Bot & Mobile) - Fabber - AirDefense - Construction - Artillery - Heavy - SelfDestruct - Deconstruction - Titan";
// The second set requires Artillery, which the first one subtracts, so no spec is counted in both.
constexpr const char* kSecondSetExpression = "(((Tank | Bot) & Mobile) & Artillery) - Titan";

// Weapon target groups by target layer bits, in the order of the damage
// entries 45 to 76: air, surface, underwater, orbital.
constexpr int32_t kTargetGroups[4] = {WL_Air, WL_AnySurface, WL_Underwater, WL_Orbital};

// 0 Air, 1 Surface, 2 Orbital, 3 Sub; -1 none. First match wins.
int domainOf(const UnitTypeSet& t)
{
    // Sub is excluded first because a submarine may also be Naval and would otherwise count as
    // Surface. A spec with both Land and Air does count as Surface.
    if (!t.contains(UnitType::Sub) && (t.contains(UnitType::Land) || t.contains(UnitType::Naval)))
        return 1;
    if (t.contains(UnitType::Air))
        return 0;
    if (t.contains(UnitType::Orbital))
        return 2;
    if (t.contains(UnitType::Sub))
        return 3;
    return -1;
}

// Build cost in tens of metal with a floor of 1, so that a spec costing less than 10 does not
// shrink its own production value.
float costFactor(const UnitSpec& spec) { return std::max(spec.build_metal_cost / 10.0f, 1.0f); }

float economicValue(const UnitSpec& spec)
{
    // 100 energy weighs as much as 1 metal. Production of 500 energy and 20 metal at a build cost
    // of 450 gives (5 + 20) * 45 + 450 = 1575.
    return (spec.production.energy / 100.0f + spec.production.metal) * costFactor(spec) + spec.build_metal_cost;
}

// Set memberships of the specs met so far: a group holds few distinct specs,
// and a membership test of the type database's sets takes its index's lock.
class SpecSets {
public:
    // Only references are kept, so both sets must outlive this object.
    SpecSets(const UnitSpecSet& first, const UnitSpecSet& second) : first(first), second(second) {}
    std::pair<bool, bool> of(const UnitSpec* spec)
    {
        for (const Entry& e : seen)
            if (e.spec == spec)
                return {e.first, e.second};
        const Entry e{spec, first.contains(spec), second.contains(spec)};
        // A full cache stops growing but stays valid: later specs are simply tested again on every
        // call.
        if (seen.size() < kMaxSeen)
            seen.push_back(e);
        return {e.first, e.second};
    }

private:
    static constexpr size_t kMaxSeen = 16;  // past this a linear search costs more than the test
    struct Entry {
        const UnitSpec* spec;
        bool first, second;
    };
    const UnitSpecSet& first;
    const UnitSpecSet& second;
    std::vector<Entry> seen;
};

}  // namespace

// With a layerMask of 0 no unit counts as armed and entries 34 to 41, 43 and 44 stay 0; the rates
// from 45 on are filled regardless.
NeuralUnitStats gatherUnitNeuralNetData(SimWorld& world, std::span<const ky::Ref<SimUnit>> units, int32_t layerMask)
{
    AI_ZONE("gatherUnitNeuralNetData");
    NeuralUnitStats s{};
    const int32_t now = world.now();
    UnitTypeDB& types = world.sharedUnitTypes();
    SpecSets sets(types.evalExpressionCached(kFirstSetExpression), types.evalExpressionCached(kSecondSetExpression));

    for (const ky::Ref<SimUnit>& ref : units) {
        SimUnit* unit = ref.get();
        if (!unit || unit->isDead())
            continue;
        const Buildable* build = unit->buildable();
        if (!build || !build->isCompleteAt(now))
            continue;
        const UnitSpec* spec = unit->spec();
        // A unit without a spec gets this empty type set, so it counts as a mobile and in the
        // health entries but in no domain and no value.
        const UnitTypeSet none;
        const UnitTypeSet& t = spec ? spec->unit_types : none;
        const bool structure = t.contains(UnitType::Structure);
        const bool commander = t.contains(UnitType::Commander);
        const bool fabber = t.contains(UnitType::Fabber);

        s[kNeuralStatUnits] += 1;
        if (commander)
            s[kNeuralStatCommanders] += 1;
        if (structure) {
            s[kNeuralStatStructures] += 1;
            if (t.contains(UnitType::AirDefense))
                s[kNeuralStatAirDefenseStructures] += 1;
            if (t.contains(UnitType::SurfaceDefense))
                s[kNeuralStatSurfaceDefenseStructures] += 1;
            if (t.contains(UnitType::MetalProduction) || t.contains(UnitType::EnergyProduction))
                s[kNeuralStatProductionStructures] += 1;
            if (t.contains(UnitType::Construction))
                s[kNeuralStatConstructionStructures] += 1;
            if (t.contains(UnitType::Teleporter))
                s[kNeuralStatTeleporterStructures] += 1;
        } else {
            s[kNeuralStatMobiles] += 1;
            if (t.contains(UnitType::AirDefense))
                s[kNeuralStatAirDefenseMobiles] += 1;
            if (t.contains(UnitType::Air)) {
                if (t.contains(UnitType::Fighter))
                    s[kNeuralStatFighters] += 1;
                else if (t.contains(UnitType::Bomber) || t.contains(UnitType::Gunship))
                    s[kNeuralStatBombers] += 1;
                if (t.contains(UnitType::MissileDefense))
                    s[kNeuralStatAirMissileDefense] += 1;
            }
        }
        if (fabber)
            s[kNeuralStatFabbers] += 1;
        else if (!structure && t.contains(UnitType::Construction) && !commander)
            s[kNeuralStatOtherBuilders] += 1;

        const float health = unit->unitHistory().health.sample(float(now));
        // Mean and sum collect the same total here; only the mean is divided after the loop.
        s[structure ? kNeuralStatStructureHealthMean : kNeuralStatMobileHealthMean] += health;
        s[structure ? kNeuralStatStructureHealthSum : kNeuralStatMobileHealthSum] += health;

        if (spec) {
            const auto [inFirst, inSecond] = sets.of(spec);
            if (inFirst)
                s[kNeuralStatFirstSet] += 1;
            if (inSecond)
                s[kNeuralStatSecondSet] += 1;
            if (structure) {
                // The unit's own value goes in before the multiplication: with 100 collected, a
                // teleporter worth 50 leaves 1500, and a later structure worth 100 makes it 1600.
                // The result therefore depends on the order of the units.
                s[kNeuralStatStructureValue] += economicValue(*spec);
                // The running total, earlier structures included: a base
                // with teleporters weighs ten times per teleporter.
                if (t.contains(UnitType::Teleporter))
                    s[kNeuralStatStructureValue] *= 10.0f;
            } else {
                s[kNeuralStatMobileValue] += economicValue(*spec);
            }
            if (spec->navigation) {
                const float speed = spec->navigation->move_speed;
                float& slowest = s[kNeuralStatSlowestSpeed];
                // Zero means no speed seen yet; a plain minimum would stay at 0 for good.
                slowest = slowest == 0.0f ? speed : std::min(slowest, speed);
                s[kNeuralStatFastestSpeed] = std::max(s[kNeuralStatFastestSpeed], speed);
            }
            const SimBuildArm* arm = spec->buildArmIndex >= 0 ? unit->getBuildArm() : nullptr;
            if (arm && arm->spec()) {
                const float metal = arm->spec()->construction_demand.metal;
                if (fabber || commander)
                    s[kNeuralStatMobileValue] += metal * costFactor(*spec);
                s[structure ? kNeuralStatStructureBuildDemand : kNeuralStatMobileBuildDemand] += metal;
            }
        }

        const int domain = domainOf(t);
        if (domain >= 0)
            s[(structure ? kNeuralStatStructureDomains : kNeuralStatMobileDomains) + domain] += 1;

        bool armed = false;
        float longest = 0.0f;
        for (const std::unique_ptr<SimTool>& tool : unit->tools()) {
            SimWeapon* weapon = tool->asWeapon();
            if (!weapon || !weapon->spec())
                continue;
            const AmmoSpec* ammo = weapon->ammoSpec();
            if (!ammo || !ammo->isComplete())
                continue;
            const ToolSpec& toolSpec = *weapon->spec();
            const float dps = weaponDamageRate(toolSpec, *ammo) * float(weapon->projectilesPerFire());
            if (toolSpec.target_layers & layerMask) {
                // Rates add up over the unit's weapons while the unit counts as armed once:
                // weapons of 10 and 30 enter the later mean as one unit of 40.
                s[structure ? kNeuralStatStructureDpsMean : kNeuralStatMobileDpsMean] += dps;
                s[structure ? kNeuralStatStructureDpsSum : kNeuralStatMobileDpsSum] += dps;
                armed = true;
                longest = std::max(longest, toolSpec.max_range);
            }
            // Independent of layerMask. A mobile Surface unit that can hit orbital adds to 45 + 1
            // * 8 + 3 * 2 + 0 = 59, a structure to 60. A weapon reaching several groups adds its
            // full rate to each of them.
            if (domain >= 0)
                for (int g = 0; g < 4; ++g)
                    if (toolSpec.target_layers & kTargetGroups[g])
                        s[kNeuralStatDomainDamage + domain * 8 + g * 2 + (structure ? 1 : 0)] += dps;
        }
        if (armed) {
            s[structure ? kNeuralStatArmedStructures : kNeuralStatArmedMobiles] += 1;
            s[structure ? kNeuralStatStructureRangeMean : kNeuralStatMobileRangeMean] += longest;
            float& most = s[structure ? kNeuralStatStructureRangeMax : kNeuralStatMobileRangeMax];
            most = std::max(most, longest);
        }
    }

    auto mean = [&s](int entry, int count) {
        // A group with no such units keeps 0 instead of becoming NaN, which would spread into the
        // inputs.
        if (s[count] > 0.0f)
            s[entry] /= s[count];
    };
    mean(kNeuralStatMobileDpsMean, kNeuralStatArmedMobiles);
    mean(kNeuralStatMobileRangeMean, kNeuralStatArmedMobiles);
    mean(kNeuralStatStructureDpsMean, kNeuralStatArmedStructures);
    mean(kNeuralStatStructureRangeMean, kNeuralStatArmedStructures);
    mean(kNeuralStatMobileHealthMean, kNeuralStatMobiles);
    mean(kNeuralStatStructureHealthMean, kNeuralStatStructures);
    return s;
}

NeuralNetInputs getNeuralNetInputs(const NeuralUnitStats& first, const NeuralUnitStats& second)
{
    AI_ZONE("getNeuralNetInputs");
    NeuralNetInputs in{};
    for (int i = 0; i < kNeuralStatCount; ++i) {
        const float a = first[size_t(i)], b = second[size_t(i)];
        // With both present, 3 against 12 becomes 0.25 and 1. The test also keeps a pair of zeros
        // away from the division.
        if (a != 0.0f && b != 0.0f) {
            const float m = std::max(a, b);
            in[size_t(i)] = a / m;
            in[size_t(kNeuralStatCount + i)] = b / m;
        } else {
            in[size_t(i)] = a > 0.0f ? 1.0f : 0.0f;
            in[size_t(kNeuralStatCount + i)] = b > 0.0f ? 1.0f : 0.0f;
        }
    }
    return in;
}

void scaleNeuralUnitStats(NeuralUnitStats& stats, float mod)
{
    if (mod == 1.0f)
        return;
    for (float& v : stats)
        v *= mod;
}

int indexOfLargestOutput(std::span<const float> outputs)
{
    int best = 0;
    bool found = false;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const float v = outputs[i];
        if (v != v)
            continue;
        // Without the flag a NaN at index 0 would stay the best, as every comparison with it is
        // false: {NaN, -2, -1} has to give 2.
        if (!found || v > outputs[size_t(best)]) {
            best = int(i);
            found = true;
        }
    }
    return best;
}
