// Build conditions on their own: the type and operator vocabulary, the
// comparison and ratio rules, parsing into valid and invalid conditions, the
// type flags and the sharing of equal entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "specs/tests/LogCapture.h"
#include "ai/BuildCondition.h"

namespace {

using spectest::LogCapture;

// Tests build conditions without a world or a brain: names are parsed into types and operators,
// values are compared, and whole entries become conditions that are valid or not. The helper makes
// the entries that the parsing, flag and sharing tests start from; an empty operator and a value
// of 0 are its defaults. Conditions are constructed with a null brain, which works here because
// parsing, flags and sharing are examined and just the invalid ones are asked for an answer.
BuildConditionSpec entry(const char* type, const char* op = "", float value = 0)
{
    BuildConditionSpec s;
    s.test_type = type;
    s.compare0 = op;
    s.value0 = value;
    return s;
}

TEST(BuildConditionTypes, NamesMatchWholeInAnyCase)
{
    BuildConditionType t = BuildConditionType::Unknown;
    EXPECT_TRUE(buildConditionTypeFromString("factoryhasopenslot", t));
    EXPECT_EQ(t, BuildConditionType::FactoryHasOpenSlot);
    EXPECT_TRUE(buildConditionTypeFromString("CanFindPlaceToBuild", t));
    EXPECT_EQ(int32_t(t), 112);
    EXPECT_TRUE(buildConditionTypeFromString("POTENTIALENERGYEFFICIENCY", t));
    EXPECT_EQ(int32_t(t), 0);
    for (const char* bad : {"FactoryHasOpenSlot ", "Factory", "", "Unknown"}) {
        // The variable is set to a known type before each bad name, so a failed parse that wrote
        // to it would be caught. The names cover a trailing space, a mere prefix, the empty string
        // and the word used for numbers without a name.
        t = BuildConditionType::DesireMetal;
        EXPECT_FALSE(buildConditionTypeFromString(bad, t)) << bad;
        EXPECT_EQ(t, BuildConditionType::DesireMetal);
    }
    // Every name reads back as its own number.
    for (int32_t i = 0; i < kBuildConditionTypeCount; ++i) {
        // Reading each name back also catches two types sharing a name, since one of them would
        // return the other's number.
        ASSERT_TRUE(buildConditionTypeFromString(buildConditionTypeName(BuildConditionType(i)), t)) << i;
        EXPECT_EQ(int32_t(t), i);
    }
    EXPECT_STREQ(buildConditionTypeName(BuildConditionType(38)), "UnitCountInCelestialTransit");
    // 112 is still a named type, while 113 gives the fallback name, which the parser refuses as
    // shown above.
    EXPECT_STREQ(buildConditionTypeName(BuildConditionType(113)), "Unknown");
}

// A NaN on either side makes the ordered tests and Equal false and NotEqual true, so a condition
// measuring 0 / 0 fails unless it asks for a difference.
TEST(BuildConditionCompare, ComparesFloatsAndCountsWithNaNFailingAllButNotEqual)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        CompareType op;
        float measured, operand;
        bool want;
    } const cases[] = {
        {CompareType::Greater, 2, 1, true},         {CompareType::Greater, 1, 1, false},
        {CompareType::GreaterOrEqual, 1, 1, true},  {CompareType::Equal, 0.5f, 0.5f, true},
        {CompareType::LessOrEqual, 1, 1, true},     {CompareType::Less, 1, 1, false},
        {CompareType::NotEqual, 1, 2, true},        {CompareType::Less, nan, 1, false},
        {CompareType::Greater, nan, 1, false},      {CompareType::Equal, nan, nan, false},
        {CompareType::GreaterOrEqual, nan, 0, false}, {CompareType::NotEqual, nan, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compare(c.measured, c.operand, c.op), c.want) << int(c.op) << " " << c.measured;
    // Read as a signed 32-bit number, 4000000000 would be -294967296 and lose against 3.
    EXPECT_TRUE(compare(uint32_t(4000000000u), uint32_t(3), CompareType::Greater));  // unsigned, no wrap
    EXPECT_TRUE(compare(uint32_t(3), uint32_t(3), CompareType::LessOrEqual));

    LogCapture log;
    // 1 against 0 would pass as Greater, so false here comes from the missing operator and not
    // from the values. None and the out-of-range 17 each log once, which makes the count of 2.
    EXPECT_FALSE(compare(1.0f, 0.0f, CompareType::None));
    EXPECT_FALSE(compare(uint32_t(1), uint32_t(0), CompareType(17)));
    EXPECT_EQ(log.count("Invalid compare type passed into compare()"), 2);
}

// With a divisor of zero or less the quotient is not computed: a positive numerator gives 2 and
// one of zero or less gives 0. So 3 over -1 is 2, not -3.
TEST(BuildConditionCompare, RatiosOfNothingAreTwoOrZero)
{
    EXPECT_EQ(ratioOf(3, 0), 2.0f);
    EXPECT_EQ(ratioOf(3, -1), 2.0f);
    EXPECT_EQ(ratioOf(0, 0), 0.0f);
    EXPECT_EQ(ratioOf(-2, 0), 0.0f);
    EXPECT_EQ(ratioOf(3, 4), 0.75f);
}

TEST(BuildConditionParse, BadTypesAndOperatorsMakeConditionsInvalidForGood)
{
    struct Case {
        BuildConditionSpec spec;
        bool valid;
        const char* error;  // null when none
    } const cases[] = {
        {entry("MetalStorageFrac", "greater", 0.8f), true, nullptr},
        {entry("MetalStorageFrac", "GREATER"), true, nullptr},
        {entry("MetalStorageFrac", ">="), true, nullptr},
        {entry("MetalStorageFrac"), true, nullptr},  // no operator: valid, but compares false
        {entry("MetalStorageFrac", "greater "), false, "BuildCondition: Unknown comparison type: greater "},
        {entry("MetalStorageFracs", "<"), false, "BuildCondition: Unknown condition type: MetalStorageFracs"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps a message logged by an earlier entry from satisfying
        // this one.
        LogCapture log;
        BuildCondition condition(nullptr, c.spec);
        EXPECT_EQ(condition.valid(), c.valid) << c.spec.test_type << " " << c.spec.compare0;
        if (c.error) {
            EXPECT_TRUE(log.contains(c.error)) << c.error;
        }
        // An invalid condition is false without evaluating anything.
        if (!c.valid) {
            // The null arguments are harmless here, because an invalid condition answers before it
            // would use them.
            EXPECT_FALSE(condition.checkCondition(nullptr, nullptr, nullptr, nullptr));
        }
    }
    // Both operators are checked even when the type already failed.
    BuildConditionSpec both = entry("Nonsense", "bigger");
    // Three different bad words are needed to see that each check logs on its own; the type then
    // reads Unknown and the operator None.
    both.compare1 = "smaller";
    LogCapture log;
    BuildCondition c(nullptr, both);
    EXPECT_TRUE(log.contains("Unknown condition type: Nonsense"));
    EXPECT_TRUE(log.contains("Unknown comparison type: bigger"));
    EXPECT_TRUE(log.contains("Unknown comparison type: smaller"));
    EXPECT_EQ(c.type(), BuildConditionType::Unknown);
    EXPECT_EQ(c.compare0(), CompareType::None);
}

// The four flags vary independently: CanFindControlPointToBuild reads the unit and is still
// shared, while CanAffordBuildDemand reads the unit and is not.
TEST(BuildConditionParse, TypeFlagsFollowTheType)
{
    struct Case {
        const char* type;
        bool everyTick, mainBase, shared, readsUnit;
    } const cases[] = {
        {"PotentialEnergyEfficiency", true, false, true, false},
        {"CanAffordBuildDemand", true, false, false, true},
        {"MetalStorageToProductionRatio", true, true, true, false},
        {"HaveEcoForAdvanced", true, true, true, false},
        {"UnitRatio", false, true, true, false},
        {"HaveFullPlanetIntel", false, true, true, false},
        {"CanFindControlPointToBuild", true, true, true, true},
        {"FactoryHasOpenSlot", true, false, true, true},
        {"DistFromMainBase", false, false, true, false},
        {"BaseThreat", false, false, true, false},
        {"CanAttackWithPoolUnitsLand", false, true, false, false},
        {"CanFindPlaceToBuild", true, false, true, true},
    };
    for (const Case& c : cases) {
        // The entry carries no operator or value, so the flags can come from the type alone.
        BuildCondition condition(nullptr, entry(c.type));
        EXPECT_EQ(condition.refreshEveryTick(), c.everyTick) << c.type;
        EXPECT_EQ(condition.usesMainBase(), c.mainBase) << c.type;
        EXPECT_EQ(condition.shareable(), c.shared) << c.type;
        EXPECT_EQ(condition.readsUnit(), c.readsUnit) << c.type;
    }
}

TEST(BuildConditionList, SharesEqualEntriesButNotTheItemReadingTypes)
{
    BuildConditionList list;
    BuildConditionSpec a = entry("MetalStorageFrac", "Greater", 0.8f);
    a.string0 = "Fabber";
    BuildConditionSpec b = a;
    b.test_type = "metalstoragefrac";  // letter case
    b.compare0 = "GREATER";
    b.string0 = "FABBER";
    b.debug = true;  // no part in equality
    // Holding the reference keeps the first condition alive, so the comparisons below are with a
    // live object and not a reused address.
    const ky::Ref<BuildCondition> first = list.acquire(nullptr, a);
    EXPECT_EQ(list.acquire(nullptr, b), first);

    BuildConditionSpec other = a;
    // One field at a time is changed from the first entry, so each inequality shows that this
    // field takes part in the comparison.
    other.value0 = 0.7f;
    EXPECT_NE(list.acquire(nullptr, other), first);
    BuildConditionSpec flag = a;
    flag.boolean = true;
    EXPECT_NE(list.acquire(nullptr, flag), first);
    BuildConditionSpec nan = a;
    nan.value0 = std::numeric_limits<float>::quiet_NaN();
    const ky::Ref<BuildCondition> n1 = list.acquire(nullptr, nan);
    EXPECT_NE(list.acquire(nullptr, nan), n1);  // a NaN equals nothing, itself included

    // These types are not shared even for identical entries: every request makes a new condition.
    const ky::Ref<BuildCondition> d1 = list.acquire(nullptr, entry("CanAffordBuildDemand"));
    EXPECT_NE(list.acquire(nullptr, entry("CanAffordBuildDemand")), d1);
    const ky::Ref<BuildCondition> p1 = list.acquire(nullptr, entry("CanProvideAirSupportWithPoolUnits"));
    EXPECT_NE(list.acquire(nullptr, entry("CanProvideAirSupportWithPoolUnits")), p1);
    // The nine are the first entry, the other value, the flag, two NaN entries, two
    // CanAffordBuildDemand and two CanProvideAirSupportWithPoolUnits. The entry that differed in
    // letter case and debug added none, and the list also keeps those whose reference the test
    // dropped.
    EXPECT_EQ(list.conditions().size(), 9u);
}

}  // namespace
