/*
 * Turns AI data entries into yes/no tests for a brain's build choices and answers them.
 * BuildConditionList::acquire finds or creates a condition, whose constructor parses the type name
 * and both operators and derives the caching flags from the type. When asked, checkCondition picks
 * a cache key and, if the answer is absent or stale, calls performConditionCheck, which chooses a
 * family method by type number. The economy family is evaluated here from the brain's
 * EconomyManager and personality. Number ranges steer caching, base choice and dispatch, so a
 * type's number, its name's position and those ranges have to change together.
 */
#include "ai/BuildCondition.h"

#include <cmath>
#include <string>
#include <vector>

#include "ai/AIBrain.h"
#include "ai/AIOptions.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/BuildItem.h"
#include "ai/EconomyManager.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Comparison.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimBuildArm.h"
#include "trelproto/records/PlanetConfig.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

// Indexed by type number.
constexpr const char* kTypeNames[] = {
    "PotentialEnergyEfficiency",  // 0
    "PotentialMetalEfficiency",  // 1
    "CurrentEnergyEfficiency",  // 2
    "CurrentMetalEfficiency",  // 3
    "DesireMetal",  // 4
    "DesireEnergy",  // 5
    "CanAffordPotentialDrain",  // 6
    "CanAffordBuildDemand",  // 7
    "MetalStorageFrac",  // 8
    "EnergyStorageFrac",  // 9
    "MetalStorageToProductionRatio",  // 10
    "EnergyStorageToProductionRatio",  // 11
    "HaveEcoForAdvanced",  // 12
    "OnTaskType",  // 13
    "UnitRatio",  // 14
    "UnitRatioOnPlanet",  // 15
    "UnitCount",  // 16
    "UnitCountOnPlanet",  // 17
    "UnitPoolCount",  // 18
    "UnitPoolRatio",  // 19
    "UnitCountInBase",  // 20
    "UnitCountAroundBase",  // 21
    "UnitCountPerPlanetRadius",  // 22
    "AlliedUnitCountOnPlanet",  // 23
    "AloneOnPlanet",  // 24
    "EnemyPresenceOnPlanet",  // 25
    "EnemySurfacePresenceOnPlanet",  // 26
    "EnemyAirPresenceOnPlanet",  // 27
    "EnemyOrbitalPresenceOnPlanet",  // 28
    "HaveFullPlanetIntel",  // 29
    "PlanetWithoutPresence",  // 30
    "SafePlanetWithoutPresence",  // 31
    "PlanetOrGasGiantWithoutPresence",  // 32
    "SafePlanetOrGasGiantWithoutPresence",  // 33
    "PlanetWithoutFabberWithTeleporter",  // 34
    "PresenceOnOtherPlanet",  // 35
    "WantCommanderOffPlanet",  // 36
    "WantCommanderOffPlanetByTeleporter",  // 37
    "UnitCountInCelestialTransit",  // 38
    "PlanetHasUseablePlanetWeapon",  // 39
    "PlanetCanBeUsedAsKineticWeapon",  // 40
    "HaveThrustToMovePlanet",  // 41
    "PlanetCount",  // 42
    "SpawnablePlanetCount",  // 43
    "PlanetIsGasGiant",  // 44
    "PlanetIsMainEcoBase",  // 45
    "PlanetIsRespawnable",  // 46
    "NoWhereToRun",  // 47
    "UnableToExpand",  // 48
    "HasPersonalityTag",  // 49
    "BaseHasEmptyMetalSpotForBasic",  // 50
    "BaseHasEmptyMetalSpotForAdvanced",  // 51
    "CanFindMetalSpotToBuildBasic",  // 52
    "CanFindMetalSpotToBuildAdvanced",  // 53
    "CanFindControlPointToBuild",  // 54
    "AllMetalSpotsFull",  // 55
    "IsMainBase",  // 56
    "BaseThreatened",  // 57
    "DistFromMainBase",  // 58
    "DistFromNearestEnemyThreat",  // 59
    "FactoryHasOpenSlot",  // 60
    "FactorySlotsEmpty",  // 61
    "NeedBasicVehicleFabber",  // 62
    "NeedAdvancedVehicleFabber",  // 63
    "NeedBasicBotFabber",  // 64
    "NeedAdvancedBotFabber",  // 65
    "NeedBasicAirFabber",  // 66
    "NeedAdvancedAirFabber",  // 67
    "MetMinBasicFabberCount",  // 68
    "MetMinAdvancedFabberCount",  // 69
    "NeedBasicLandFactory",  // 70
    "NeedAdvancedLandFactory",  // 71
    "NeedBasicVehicleFactory",  // 72
    "NeedAdvancedVehicleFactory",  // 73
    "NeedBasicBotFactory",  // 74
    "NeedAdvancedBotFactory",  // 75
    "NeedBasicAirFactory",  // 76
    "NeedAdvancedAirFactory",  // 77
    "NeedBasicNavalFactory",  // 78
    "NeedAdvancedNavalFactory",  // 79
    "NeedOrbitalLauncher",  // 80
    "NeedOrbitalFactory",  // 81
    "CanDeployLandFromBase",  // 82
    "CanDeployNavalFromBase",  // 83
    "OtherPlanetNeedsReconAssistance",  // 84
    "OtherPlanetNeedsLandUnitAssistance",  // 85
    "OtherPlanetNeedsOrbitalUnitAssistance",  // 86
    "OtherPlanetCanReceiveLandUnitAssistance",  // 87
    "OtherPlanetCanProvideLandUnitAssistance",  // 88
    "CanProvideLandUnitAssistance",  // 89
    "ThisPlanetNeedsLandUnitAssistance",  // 90
    "ThisPlanetNeedsReconAssistance",  // 91
    "ThisPlanetNeedsOrbitalUnitAssistance",  // 92
    "GravWellThreat",  // 93
    "SystemThreat",  // 94
    "PlanetThreat",  // 95
    "BaseThreat",  // 96
    "FocusTargetThreat",  // 97
    "PlanetHighestEnemyArmyThreat",  // 98
    "GravWellToPlanetThreatRatio",  // 99
    "SystemToPlanetThreatRatio",  // 100
    "PlanetThreatRatio",  // 101
    "BaseThreatRatio",  // 102
    "FocusTargetThreatRatio",  // 103
    "PlanetHighestEnemyArmyThreatRatio",  // 104
    "HaveSeenEnemyUnits",  // 105
    "HaveHadANukeEvent",  // 106
    "CanAttackWithPoolUnits",  // 107
    "CanAttackWithPoolUnitsLand",  // 108
    "CanAttackWithPoolUnitsBomber",  // 109
    "CanAttackWithPoolUnitsFighter",  // 110
    "CanProvideAirSupportWithPoolUnits",  // 111
    "CanFindPlaceToBuild",  // 112
};
// The array index is the type number, so a missing or extra name stops the build here; two swapped
// names would still pass.
static_assert(std::size(kTypeNames) == kBuildConditionTypeCount);

// Type numbers in ascending ranges [first, last].
struct Range {
    int32_t first, last;
};

bool inRanges(int32_t type, std::initializer_list<Range> ranges)
{
    // Both ends are included, so a single type is written twice, as in {29, 29}.
    for (const Range& r : ranges)
        if (type >= r.first && type <= r.last)
            return true;
    return false;
}

// Types whose answer is kept for 2 s instead of one tick.
bool slowType(int32_t t)
{
    return inRanges(t, {{14, 23}, {29, 29}, {39, 39}, {44, 46}, {49, 49}, {56, 56}, {58, 59}, {70, 71},
                        {82, 83}, {93, 111}, {113, 113}});
}

// Types that checkCondition asks about the planet's main base, whichever base is asking, so the
// planet's bases share one answer. Type 16 asked by two bases is stored once under the main base,
// while type 20, absent here, gets an answer for each base.
bool mainBaseType(int32_t t)
{
    return inRanges(t, {{10, 12}, {14, 17}, {23, 25}, {29, 42}, {44, 49}, {54, 55}, {62, 67}, {72, 81},
                        {84, 95}, {97, 101}, {107, 111}});
}

bool equalNoCase(const std::string& a, const std::string& b)
{
    // The size test turns a prefix match into a whole-text match.
    return a.size() == b.size() && ky::StringRange(a).startsWithNoCase(b);
}

bool parseCompare(const std::string& text, CompareType& out)
{
    int kind = 0;
    if (!ky::parseComparison(text, kind))
        return false;
    // The cast relies on CompareType having the same numbers as ky::parseComparison. On failure
    // `out` is left alone, so the condition's operator stays None.
    out = CompareType(kind);
    return true;
}

// The first spec of a set, by position: the lowest spec index.
const UnitSpec* firstSpec(const UnitSpecSet& set)
{
    // A set with no index gives the same null as an empty set, so callers have one case to test.
    if (!set.index)
        return nullptr;
    for (uint32_t i = 0, n = set.index->size(); i < n; ++i)
        if (set.containsPosition(i))
            return set.index->specAt(i);
    return nullptr;
}

// The planet manager's main base; without one, conditions asked without a
// base (or of a main-base type) run uncached.
BaseManager* mainBaseOf(PlanetManager* pm) { return pm->mainBase(); }

// "<brain> <planet>", the planet manager's name in debug lines.
std::string planetManagerName(const AIBrain& brain, const PlanetManager* pm)
{
    if (!pm || !pm->planet())
        return brain.name();
    return brain.name() + " " + pm->planet()->config().name;
}

// Whether the army is alone on the planet (nowhere left to expand to).
bool planetUnableToExpand(PlanetManager* pm)
{
    // Without a planet manager or a strategic manager the planet counts as still open to
    // expansion, and checkEconomy then uses adv_eco_mod.
    StrategicManager* s = pm ? pm->strategicManager() : nullptr;
    return s && s->isAloneOnPlanet();
}

// One profiler zone per type, "BuildCondition::performConditionCheck <name>",
// registered once.
uint32_t typeZone(int32_t type)
{
    // The local static registers the zones on the first call, in kTypeNames order, so the type
    // number is the index here too.
    static const std::vector<uint32_t> zones = [] {
        std::vector<uint32_t> z;
        for (const char* name : kTypeNames)
            z.push_back(probe::registerZoneName(std::string("BuildCondition::performConditionCheck ") + name));
        return z;
    }();
    // There is no range check here; performConditionCheck turns away types outside 0 to 112 before
    // it asks for a zone.
    return zones[size_t(type)];
}

}  // namespace

bool buildConditionTypeFromString(ky::StringRange text, BuildConditionType& out)
{
    for (int32_t i = 0; i < kBuildConditionTypeCount; ++i) {
        const ky::StringRange name(kTypeNames[i]);
        // Equal sizes are required because some names begin with others: on the prefix alone,
        // "UnitCountInBase" (20) would stop at "UnitCount" (16).
        if (text.size() == name.size() && text.startsWithNoCase(name)) {
            out = BuildConditionType(i);
            return true;
        }
    }
    return false;
}

const char* buildConditionTypeName(BuildConditionType type)
{
    const int32_t t = int32_t(type);
    return t >= 0 && t < kBuildConditionTypeCount ? kTypeNames[t] : "Unknown";
}

// One comparison for every type a condition measures in.
template <class T> bool compareMeasured(T measured, T operand, CompareType type)
{
    switch (type) {
    case CompareType::Greater:
        return measured > operand;
    case CompareType::GreaterOrEqual:
        return measured >= operand;
    case CompareType::Equal:
        return measured == operand;
    case CompareType::LessOrEqual:
        return measured <= operand;
    case CompareType::Less:
        return measured < operand;
    case CompareType::NotEqual:
        return measured != operand;
    // None leaves the switch here and a value outside the enum matches no case, so both reach the
    // log line. A condition that measures a value but has no operator therefore logs at every
    // evaluation and is false.
    case CompareType::None:
        break;
    }
    KY_LOG(Error) << "Invalid compare type passed into compare()";
    return false;
}

bool compare(float measured, float operand, CompareType type) { return compareMeasured(measured, operand, type); }

// Counts have their own overload so that they compare exactly; as floats, 16777217 and 16777216
// would be equal.
bool compare(uint32_t measured, uint32_t operand, CompareType type) { return compareMeasured(measured, operand, type); }

float ratioOf(float numerator, float denominator)
{
    // The 2 stands for "more than enough" but is not an upper bound: 3 over 0 gives 2, while 9
    // over 3 gives 3.
    if (denominator <= 0.0f)
        return numerator > 0.0f ? 2.0f : 0.0f;
    return numerator / denominator;
}

BuildCondition::BuildCondition(AIBrain* owner, BuildConditionSpec entry) : brain(owner), spec_(std::move(entry))
{
    // All three parses run, whatever the first one found.
    if (!buildConditionTypeFromString(spec_.test_type, type_)) {
        valid_ = false;
        report(ky::format("BuildCondition: Unknown condition type: %s", spec_.test_type.c_str()), true);
    }
    for (auto [text, out] : {std::pair{&spec_.compare0, &compare0_}, std::pair{&spec_.compare1, &compare1_}}) {
        // An empty operator is accepted, since types such as DesireMetal compare nothing. Only a
        // non-empty text that does not parse makes the condition invalid.
        if (!text->empty() && !parseCompare(*text, *out)) {
            valid_ = false;
            report(ky::format("BuildCondition: Unknown comparison type: %s", text->c_str()), true);
        }
    }
    // Both flags depend on type_, so they are set after the name is parsed; before that type_ is
    // still Unknown.
    refreshEveryTick_ = !slowType(int32_t(type_));
    usesMainBase_ = mainBaseType(int32_t(type_));
}

BuildCondition::~BuildCondition() = default;

// The cache key holds no item, so sharing one of these types would give one item the answer worked
// out for another.
bool BuildCondition::shareable() const
{
    const int32_t t = int32_t(type_);
    return t != 7 && !(t >= 107 && t <= 111);
}

// Decides two things in checkCondition: whether a null unit is refused and whether the unit's id
// enters the key. A type that reads the unit but is not listed here would give one unit's answer
// to the others of its base.
bool BuildCondition::readsUnit() const
{
    switch (int32_t(type_)) {
    case 7: case 13: case 52: case 53: case 54: case 60: case 61: case 112:
        return true;
    default:
        return false;
    }
}

// Since debug is left out, a shared condition logs by the debug setting of the entry that created
// it. A NaN value never matches, so such an entry gets a new condition at each acquire.
bool BuildCondition::sameEntry(const BuildConditionSpec& a, const BuildConditionSpec& b)
{
    return equalNoCase(a.test_type, b.test_type) && equalNoCase(a.string0, b.string0) &&
           equalNoCase(a.string1, b.string1) && equalNoCase(a.string2, b.string2) &&
           equalNoCase(a.unit_type_string0, b.unit_type_string0) &&
           equalNoCase(a.unit_type_string1, b.unit_type_string1) && equalNoCase(a.compare0, b.compare0) &&
           equalNoCase(a.compare1, b.compare1) && a.value0 == b.value0 && a.value1 == b.value1 &&
           a.boolean == b.boolean;
}

void BuildCondition::report(const std::string& text, bool isError)
{
    // Without a brain the text goes to the general log at error level, whatever isError says.
    if (brain)
        brain->log(text, isError);
    else
        KY_LOG(Error) << text;
}

bool BuildCondition::checkCondition(SimUnit* unit, PlanetManager* pm, BaseManager* base, BuildItem* item)
{
    AI_ZONE("BuildCondition::checkCondition");
    // valid_ can also be cleared during an evaluation, as when string0 names no known unit; from
    // then on each call ends here, without evaluating or logging again.
    if (!valid_)
        return false;
    if (readsUnit() && !unit) {
        // Platoon formation asks without a builder; the answer would be one
        // meant for some other unit, so there is none.
        if (!reportedNoUnit) {
            reportedNoUnit = true;
            report(ky::format("BuildCondition: %s needs a building unit and was asked without one",
                              buildConditionTypeName(type_)),
                   false);
        }
        return false;
    }
    // The main base replaces the asking base for the main-base types, and also when no base was
    // given. Without a planet manager there is none to look up, so the caller's base is kept, even
    // if null.
    BaseManager* keyBase = (usesMainBase_ || !base) && pm ? mainBaseOf(pm) : base;
    // With no base id there is no key, so each such call evaluates afresh, with the base the
    // caller gave.
    if (!keyBase)
        return performConditionCheck(unit, pm, base, item);

    const int32_t now = brain->world()->now();
    // The key carries no planet, so base ids have to differ between planets for their answers to
    // stay apart.
    const std::pair<int32_t, uint32_t> key{keyBase->baseId, readsUnit() ? unit->id() : 0u};
    auto it = results.find(key);
    if (it == results.end()) {
        it = results.emplace(key, CachedResult{false, now}).first;
        // The evaluation gets keyBase, not the caller's base, so that the stored answer belongs to
        // the base in its key.
        it->second.result = performConditionCheck(unit, pm, keyBase, item);
    } else if (refreshEveryTick_ ? it->second.time != now : now >= it->second.time + 2000) {
        it->second.time = now;
        it->second.result = performConditionCheck(unit, pm, keyBase, item);
    }
    const bool result = it->second.result;

    // This runs for cached answers too, so the log shows each question asked, not each evaluation.
    // The condition, the item and the brain must all have debug on.
    if (spec_.debug && item && item->spec().debug && brain->debug() && aiLogEnabled())
        brain->log(ky::format("%s %s %s %s", planetManagerName(*brain, pm).c_str(), item->spec().name.c_str(),
                              spec_.test_type.c_str(), result ? "true" : "false"));
    return result;
}

bool BuildCondition::performConditionCheck(SimUnit* unit, PlanetManager* pm, BaseManager* base, BuildItem* item)
{
    AI_ZONE("BuildCondition::performConditionCheck");
    ++evaluations_;
    const int32_t t = int32_t(type_);
    // A direct call can bring a condition whose name never parsed, with type 113. It has to stop
    // here, as typeZone would index past its table.
    if (t < 0 || t >= kBuildConditionTypeCount) {
        report("BuildCondition: Unknown condition type!", true);
        valid_ = false;
        return false;
    }
    probe::ScopedZone zone(typeZone(t));
    if (t <= 12)
        return checkEconomy(unit, pm, item);
    // These ranges leave out 68 and 69, and the planet ranges below leave out 38; those go to the
    // unit count family.
    if (inRanges(t, {{49, 67}, {70, 83}, {112, 112}}))
        return checkBase(unit, pm, base, item);
    if (isUnitCountType(t))
        return checkUnitCounts(unit, pm, base);
    if (inRanges(t, {{24, 29}, {93, 106}}))
        return checkThreat(pm, base);
    if (inRanges(t, {{30, 37}, {39, 48}, {84, 92}}))
        return checkPlanet(pm);
    if (t >= 107 && t <= 111)
        return checkPoolAttack(pm, item);
    return false;
}

bool BuildCondition::checkEconomy(SimUnit* unit, PlanetManager* pm, BuildItem* item)
{
    EconomyManager* economy = brain->economyManager();
    if (!economy)
        return false;
    const EconomyManager& e = *economy;
    const AIPersonality& p = brain->personality();
    auto vsValue0 = [this](float measured) { return compare(measured, spec_.value0, compare0_); };
    // No demand at all measures 2 if anything is produced and 0 if not. Otherwise 30 produced
    // against 40 demanded measures 0.75.
    auto efficiency = [](float production, float demand) {
        if (demand == 0.0f)
            return production != 0.0f ? 2.0f : 0.0f;
        return production / demand;
    };

    switch (type_) {
    case BuildConditionType::PotentialEnergyEfficiency:
        return vsValue0(e.potentialEnergyEfficiency());
    case BuildConditionType::PotentialMetalEfficiency:
        return vsValue0(e.potentialMetalEfficiency());
    case BuildConditionType::CurrentEnergyEfficiency:
        return vsValue0(efficiency(e.production.energy, e.demand.energy));
    case BuildConditionType::CurrentMetalEfficiency:
        return vsValue0(efficiency(e.production.metal, e.demand.metal));
    case BuildConditionType::DesireMetal:
        // The two desire types ignore value0 and the operator; any unmet demand above zero is
        // enough.
        return e.unmetDemand.metal > 0.0f;
    case BuildConditionType::DesireEnergy:
        return e.unmetDemand.energy > 0.0f;
    case BuildConditionType::CanAffordPotentialDrain: {
        const UnitSpec* spec = brain->specForFriendlyName(spec_.string0);
        if (!spec) {
            valid_ = false;  // the lookup has said why
            return false;
        }
        return economy->canSupportUnit(*spec, p.energy_drain_check, p.metal_drain_check);
    }
    case BuildConditionType::CanAffordBuildDemand: {
        // checkCondition refuses a null unit for this type, but performConditionCheck can be
        // called directly, so null is handled here as well.
        SimBuildArm* arm = unit ? unit->getBuildArm() : nullptr;
        if (!arm || !arm->spec()) {
            // The condition stays valid, because the fault lies with this unit and another may
            // have a build arm.
            report(ky::format("BuildCondition: Unit %s does not have a build arm",
                              unit && unit->spec() ? unit->spec()->id.c_str() : ""),
                   false);
            return false;
        }
        const ResourcesMessage demand = arm->spec()->construction_demand;
        // The time the arm needs at its metal demand: a unit costing 600 metal at a demand of 20
        // gives 30. It stays 1 without an item or when to_build names no known unit.
        float seconds = 1.0f;
        if (item)
            if (const UnitSpec* toBuild = brain->specForFriendlyName(item->spec().to_build))
                seconds = toBuild->build_metal_cost / demand.metal;
        return economy->canAffordDemand(demand, p.energy_demand_check, p.metal_demand_check, seconds);
    }
    // The storage ratios divide unguarded: an empty capacity or no
    // production measures an infinity or a NaN, which only NotEqual passes.
    case BuildConditionType::MetalStorageFrac:
        // Measured as a fraction, not a percentage: 400 stored of 500 is 0.8.
        return vsValue0(e.stored.metal / e.storageCapacity.metal);
    case BuildConditionType::EnergyStorageFrac:
        return vsValue0(e.stored.energy / e.storageCapacity.energy);
    case BuildConditionType::MetalStorageToProductionRatio:
        // This divides the capacity, not the stored amount: 1000 capacity at 20 production
        // measures 50. With zero production and some capacity the result is positive infinity,
        // which passes Greater and GreaterOrEqual as well as NotEqual.
        return vsValue0(e.storageCapacity.metal / e.production.metal);
    case BuildConditionType::EnergyStorageToProductionRatio:
        return vsValue0(e.storageCapacity.energy / e.production.energy);
    case BuildConditionType::HaveEcoForAdvanced: {
        UnitTypeDB* db = brain->armyUnitTypeDB();
        const UnitSpec* factory =
            db ? firstSpec(db->evalExpressionCached("(Land | Air | Naval) & Advanced & Factory")) : nullptr;
        // With no advanced factory to build, the economy counts as not ready, so only an entry
        // with boolean false holds.
        if (!factory)
            return !spec_.boolean;
        ResourcesMessage needed = EconomyManager::getBuildArmDemand(*factory);
        // The fabber's demand is added only if there is one; the factory alone is enough for the
        // test.
        if (const UnitSpec* fabber = firstSpec(db->evalExpressionCached("(Land | Air | Naval) & Advanced & Fabber"))) {
            const ResourcesMessage f = EconomyManager::getBuildArmDemand(*fabber);
            needed.energy += f.energy;
            needed.metal += f.metal;
        }
        const float modifier = planetUnableToExpand(pm) ? p.adv_eco_mod_alone : p.adv_eco_mod;
        // Metal decides: a factory demand of 45 plus a fabber demand of 15, times a modifier of
        // 1.5, needs 90, and a production of exactly 90 passes.
        const bool fact = !(needed.metal * modifier > e.production.metal);
        // An entry with boolean false asks the opposite question and holds while the economy is
        // too small.
        return fact == spec_.boolean;
    }
    default:
        return false;
    }
}

ky::Ref<BuildCondition> BuildConditionList::acquire(AIBrain* brain, const BuildConditionSpec& spec)
{
    // The brain is not compared, so one list must serve one brain. An entry with an unknown type
    // name is shared too, so equal bad entries report their error once.
    for (const ky::Ref<BuildCondition>& c : list)
        if (c->shareable() && BuildCondition::sameEntry(c->spec(), spec))
            return c;
    list.emplace_back(new BuildCondition(brain, spec));
    return list.back();
}
