// BuildCondition: one parsed, shareable test that the AI applies before it
// builds something or forms a platoon ("metal storage more than 80 % full",
// "fewer than 3 fabbers on this planet"). Build items hold their conditions
// in groups (ai/BuildItem.h); the brain's BuildConditionList hands the same
// condition to every item whose entry is equal, and each condition caches
// its answer per base, so many items that share an entry cost one
// evaluation per base per tick (or per 2 s for the slow types).
//
// A condition keeps its own copy of its entry: the AI data a reload frees
// never leaves a condition pointing into it.
//
// Types that read the building unit (CanAffordBuildDemand, OnTaskType, the
// metal-spot, control-point, factory-slot and place-to-build types) cache
// per base and unit, so two factories of one base never share an answer
// meant for the other; asked without a unit (platoon formation) they answer
// false and say so once.
//
// Threads: used only from the owning brain's tick; nothing is locked here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ai/AIDataFiles.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

class AIBrain;
class BaseManager;
class BuildItem;
class PlanetManager;
class SimUnit;

// The 113 condition types; Unknown (113) until parsed. Numbers are fixed:
// the families that evaluate them are grouped by number range.
enum class BuildConditionType : int32_t {
    PotentialEnergyEfficiency = 0,
    PotentialMetalEfficiency = 1,
    CurrentEnergyEfficiency = 2,
    CurrentMetalEfficiency = 3,
    DesireMetal = 4,
    DesireEnergy = 5,
    CanAffordPotentialDrain = 6,
    CanAffordBuildDemand = 7,
    MetalStorageFrac = 8,
    EnergyStorageFrac = 9,
    MetalStorageToProductionRatio = 10,
    EnergyStorageToProductionRatio = 11,
    HaveEcoForAdvanced = 12,
    OnTaskType = 13,
    FactoryHasOpenSlot = 60,
    CanFindPlaceToBuild = 112,
    Unknown = 113,
};
inline constexpr int32_t kBuildConditionTypeCount = 113;

// Whole-name, case-insensitive match of the 113 names; false leaves `out`.
bool buildConditionTypeFromString(ky::StringRange text, BuildConditionType& out);
// The type's name; "Unknown" for 113 and beyond.
const char* buildConditionTypeName(BuildConditionType type);

// The comparison of a measured value with an operand; None (6) when an
// entry gives no operator. Names and symbols are ky::parseComparison's.
enum class CompareType : int32_t {
    Greater = 0,
    GreaterOrEqual = 1,
    Equal = 2,
    LessOrEqual = 3,
    Less = 4,
    NotEqual = 5,
    None = 6,
};

// measured <op> operand. A NaN fails every test but NotEqual. None (or any
// value outside 0 to 5) logs "Invalid compare type passed into compare()" at
// ERROR and gives false.
bool compare(float measured, float operand, CompareType type);
bool compare(uint32_t measured, uint32_t operand, CompareType type);
// numerator / denominator; a denominator <= 0 gives 2 when the numerator is
// above 0, else 0.
float ratioOf(float numerator, float denominator);

class BuildCondition : public ky::Counted {
public:
    // Parses the entry; never fails: a bad type or operator makes a condition
    // that is invalid for good and always false (logged through the brain).
    BuildCondition(AIBrain* brain, BuildConditionSpec spec);
    ~BuildCondition() override;

    // The cached answer for the unit, planet manager, base and item (see the
    // .cpp for the key and the refresh rules). Unit and base may be null.
    bool checkCondition(SimUnit* unit, PlanetManager* planetManager, BaseManager* base, BuildItem* item);
    // One uncached evaluation, dispatched on the type.
    bool performConditionCheck(SimUnit* unit, PlanetManager* planetManager, BaseManager* base, BuildItem* item);

    const BuildConditionSpec& spec() const { return spec_; }
    BuildConditionType type() const { return type_; }
    CompareType compare0() const { return compare0_; }
    CompareType compare1() const { return compare1_; }
    bool valid() const { return valid_; }
    bool refreshEveryTick() const { return refreshEveryTick_; }
    bool usesMainBase() const { return usesMainBase_; }
    // Types never shared between items, because they read the item itself.
    bool shareable() const;
    // Types whose answer depends on the asking unit.
    bool readsUnit() const;

    // Entries that would parse into the same condition: the eight texts equal
    // ignoring case, value0 and value1 equal as floats (a NaN never), the
    // boolean equal; debug takes no part.
    // Uncached evaluations so far, for the cache's tests.
    int64_t evaluations() const { return evaluations_; }

    static bool sameEntry(const BuildConditionSpec& a, const BuildConditionSpec& b);

    struct CachedResult {
        bool result = false;
        int32_t time = 0;  // sim ms of the evaluation
    };

private:
    // Economy family: types 0 to 12.
    bool checkEconomy(SimUnit* unit, PlanetManager* planetManager, BuildItem* item);
    // Planet family: types 30 to 37, 39 to 48 and 84 to 92.
    bool checkPlanet(PlanetManager* planetManager);
    // Threat and presence family: types 24 to 29 and 93 to 106.
    bool checkThreat(PlanetManager* planetManager, BaseManager* base);
    // Base, build-site and production family: types 49 to 67, 70 to 83, 112.
    bool checkBase(SimUnit* unit, PlanetManager* planetManager, BaseManager* base, BuildItem* item);
    bool canFindPlaceToBuild(SimUnit* unit, PlanetManager* planetManager, BaseManager* base, BuildItem* item);
    // Unit count family (UnitCountConditions.cpp): 13 to 23, 38, 68, 69.
    static bool isUnitCountType(int32_t type);
    bool checkUnitCounts(SimUnit* unit, PlanetManager* planetManager, BaseManager* base);
    // Pool attack family (PoolAttackConditions.cpp): types 107 to 111.
    bool checkPoolAttack(PlanetManager* planetManager, BuildItem* item);
    // A world layer text; one naming none is reported and makes the condition invalid.
    bool readPoolLayer(const std::string& text, int32_t& layer);
    void report(const std::string& text, bool isError);

    AIBrain* brain;
    BuildConditionSpec spec_;
    BuildConditionType type_ = BuildConditionType::Unknown;
    CompareType compare0_ = CompareType::None;
    CompareType compare1_ = CompareType::None;
    bool valid_ = true;
    bool refreshEveryTick_ = true;
    bool usesMainBase_ = false;
    bool reportedNoUnit = false;
    int64_t evaluations_ = 0;
    // Key: the key base's id and, for the unit-reading types, the unit's id
    // (0 for the others). Looked up only, never walked.
    std::map<std::pair<int32_t, uint32_t>, CachedResult> results;
};

// The brain's conditions: one per distinct shareable entry, plus one per
// entry of the types that are never shared. Kept until the brain goes.
class BuildConditionList {
public:
    // The first listed shareable condition of an equal entry, else a new one.
    ky::Ref<BuildCondition> acquire(AIBrain* brain, const BuildConditionSpec& spec);
    const std::vector<ky::Ref<BuildCondition>>& conditions() const { return list; }
    // Forgets every condition (a reload of the build lists); items that still
    // hold one keep it alive.
    void clear() { list.clear(); }

private:
    std::vector<ky::Ref<BuildCondition>> list;
};
