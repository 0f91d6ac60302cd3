// The sim module's armies, units and effects before a sim exists: what a
// pushed value must have, and how it is stored.
#include <cmath>

#include "server/tests/SimModuleTestSupport.h"

namespace {

using simmodule_test::SimModuleFixture;

class SimModuleEntities : public SimModuleFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first, because the script below needs the module it sets up.
        SimModuleFixture::SetUp();
        ASSERT_TRUE(script("sim.planets = [{name: 'p', generator: {biome: 'earth', radius: 100}}];"
                           "sim.armies.push({name: 'A', primary_color: [255, 0, 0], secondary_color: [0, 0, 255]});"));
    }

    // These three give the stored elements behind the script arrays, so a test can compare them
    // with what a script reads. The tests look an element up again after a push and hold no
    // reference across one.
    ArmyElement& army(uint32_t i) { return module().armyArray()[i]; }
    UnitElement& unit(uint32_t i) { return module().unitArray()[i]; }
    EffectElement& effect(uint32_t i) { return module().effectArray()[i]; }

    // Pushes `value` (a script expression) onto an array; its new length.
    int push(const char* array, const std::string& value)
    {
        // A refused value does not throw in the script: push returns the old length, and the tests
        // tell a refusal by that.
        return std::stoi(eval(std::string("sim.") + array + ".push(" + value + ")"));
    }
    // The extra members are spliced in behind the last one, so they have to begin with a comma. An
    // empty string gives a complete army. The two colours use the two accepted forms, an array and
    // an object.
    static std::string armyWith(const std::string& members)
    {
        return "{name: 'B', primary_color: [1, 2, 3], secondary_color: {r: 4, g: 5, b: 6}" + members + "}";
    }
    // The position lies on the +Z axis, where the orientation derived from it is the identity.
    static std::string unitWith(const std::string& members)
    {
        return "{army: sim.armies[0], spec: '/qv/units/test_mover.json', planet: sim.planets[0], position: [0, 0, 10]" +
               members + "}";
    }
    // The fractions in the position are there for the read-back check, which shows what becomes of
    // them.
    static std::string effectWith(const std::string& members)
    {
        return "{spec: '/qv/effects/boom.json', planet: sim.planets[0], position: [1.9, -1.9, 0.5]" + members + "}";
    }
};

TEST_F(SimModuleEntities, AnArmyWithOnlyItsNameAndColoursTakesTheDefaults)
{
    const ArmyElement& a = army(0);
    EXPECT_EQ(a.name, "A");
    // The script gave three parts, so alpha is filled in as 255: [255, 0, 0] becomes 0xFF0000FF,
    // and the blue [0, 0, 255] becomes 0xFFFF0000.
    EXPECT_EQ(a.primaryColor, 0xFF0000FFu);  // red in the low byte
    EXPECT_EQ(a.secondaryColor, 0xFFFF0000u);
    EXPECT_EQ(a.specTag, "");
    EXPECT_EQ(a.allianceGroup, 0);
    EXPECT_FALSE(a.ai);
    EXPECT_TRUE(a.personality.isNull());
    // NaN means that no rate was given. Zero can't serve for that, since it is a valid rate.
    EXPECT_TRUE(std::isnan(a.econRate));
    EXPECT_FALSE(a.handle);  // no sim yet
    EXPECT_EQ(eval("[sim.armies[0].name, sim.armies[0].primary_color, sim.armies[0].spec_tag, sim.armies[0].ai]"),
              R"(["A",[255,0,0,255],"",false])");
    EXPECT_EQ(eval("sim.armies[0].id"), "undefined");  // no handle
}

TEST_F(SimModuleEntities, ArmyValuesAreConverted)
{
    struct Case {
        const char* members;
        int32_t group;
        float econ;  // NaN: no modifier
    };
    const float none = std::nanf("");
    // Groups are cut towards zero (2.9 to 2, -2.5 to -2), numeric text is converted, what is no
    // number gives 0, and 1e12 is held at the largest int32. A negative rate becomes 0, while a
    // rate that is no number counts as not given.
    const Case cases[] = {
        {", alliance_group: 2.9", 2, none},     {", alliance_group: '3'", 3, none},
        {", alliance_group: -2.5", -2, none},   {", alliance_group: NaN", 0, none},
        {", alliance_group: Symbol()", 0, none}, {", alliance_group: 1e12", 2147483647, none},
        {", econ_rate: -0.5", 0, 0},             {", econ_rate: 0", 0, 0},
        {", econ_rate: 1.25", 0, 1.25f},         {", econ_rate: 'x'", 0, none},
    };
    // The index of the next army. Index 0 is taken by 'A', so a push that works returns n + 1.
    uint32_t n = 1;
    for (const Case& c : cases) {
        ASSERT_EQ(push("armies", armyWith(c.members)), int(n + 1)) << c.members;
        const ArmyElement& a = army(n++);
        EXPECT_EQ(a.allianceGroup, c.group) << c.members;
        // NaN is not equal to itself, so the rows without a modifier need a check of their own.
        if (std::isnan(c.econ))
            EXPECT_TRUE(std::isnan(a.econRate)) << c.members;
        else
            EXPECT_EQ(a.econRate, c.econ) << c.members;
    }
    // `ai` takes any true value, here 1, and a personality given as text is parsed as JSON.
    ASSERT_EQ(push("armies", armyWith(", spec_tag: '.ai', ai: 1, personality: '{\"aggression\": 3}'")), int(n + 1));
    EXPECT_EQ(army(n).specTag, ".ai");
    EXPECT_TRUE(army(n).ai);
    EXPECT_EQ(army(n).personality.get("aggression").toNumber(), 3);
    EXPECT_EQ(army(n).secondaryColor, simvalues::packColor({4, 5, 6, 255}));
    ASSERT_EQ(push("armies", armyWith(", personality: {name: 'p', list: [1]}")), int(n + 2));
    EXPECT_EQ(army(n + 1).personality.toString(), R"({"name":"p","list":[1]})");
    // Broken JSON does not refuse the army. It is added with a null personality, and one error
    // line quotes the text.
    ASSERT_EQ(push("armies", armyWith(", personality: '{broken'")), int(n + 3));
    EXPECT_TRUE(army(n + 2).personality.isNull());
    EXPECT_EQ(errorLines("Invalid personality value: {broken"), 1);

    // The group is writable; the name is not.
    ASSERT_TRUE(script("sim.armies[0].alliance_group = 5.7; sim.armies[0].name = 'X';"));
    // An assignment is converted like a pushed value, 5.7 to 5. Writing the name raises no error
    // and has no effect.
    EXPECT_EQ(army(0).allianceGroup, 5);
    EXPECT_EQ(army(0).name, "A");
}

TEST_F(SimModuleEntities, ArmiesWithoutANameOrColoursAreRefused)
{
    // In order: no name, a colour with two parts, a colour object without `b`, and a value that is
    // no object. The length stays at 1, which is 'A'.
    for (const char* value : {"{primary_color: [1, 2, 3], secondary_color: [1, 2, 3]}",
                              "{name: 'x', primary_color: [1, 2], secondary_color: [1, 2, 3]}",
                              "{name: 'x', primary_color: [1, 2, 3], secondary_color: {r: 1, g: 2}}", "5"})
        EXPECT_EQ(push("armies", value), 1) << value;
    EXPECT_EQ(errorLines("ScriptArray<struct ArmyInfo>::js_push {{ERROR}} failed to push object to array."), 4);
}

TEST_F(SimModuleEntities, UnitsAreCheckedInOrder)
{
    struct Case {
        const char* value;
        const char* reason;
    };
    // Each row supplies what the row before lacked, or supplies it with the wrong kind, so the
    // reason names the first check that fails. The spec 's' passes because only its type is looked
    // at here.
    const Case cases[] = {
        {"7", "Not an object"},
        {"{}", "Unit does not have an army"},
        {"{army: {}}", "Unknown army specified"},
        {"{army: sim.armies[0]}", "Unit does not have a spec"},
        {"{army: sim.armies[0], spec: 5}", "Spec is not a string"},
        {"{army: sim.armies[0], spec: 's'}", "Unit does not have a planet"},
        {"{army: sim.armies[0], spec: 's', planet: sim.armies[0]}", "Unknown planet specified"},
        {"{army: sim.armies[0], spec: 's', planet: sim.planets[0], position: [1, 2]}", "Unit does not have a position"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so the expected count of 1 belongs to this row alone.
        log.clear();
        EXPECT_EQ(push("units", c.value), 0) << c.value;
        EXPECT_EQ(errorLines(std::string("Invalid unit requested in sim.units: ") + c.reason), 1) << c.value;
        EXPECT_EQ(errorLines("ScriptArray<struct UnitInfo>::js_push {{ERROR}} failed to push object to array."), 1);
    }
}

TEST_F(SimModuleEntities, UnitOrientationAndBuilt)
{
    ASSERT_EQ(push("units", unitWith("")), 1);
    EXPECT_EQ(unit(0).armyIndex, 0);
    EXPECT_EQ(unit(0).planet, 0);
    EXPECT_EQ(unit(0).specPath, "/qv/units/test_mover.json");
    EXPECT_EQ(unit(0).orientation, (ky::Quat<float>{0, 0, 0, 1}));
    EXPECT_TRUE(unit(0).built);

    ASSERT_EQ(push("units", "{army: sim.armies[0], spec: 's', planet: sim.planets[0], position: {x: 10, y: 0, z: 0},"
                            " built: undefined}"),
              2);
    // At (10, 0, 0) the unit's up axis must turn from +Z to +X, which is 90 degrees about +Y. The
    // y part is sin(45°), about 0.7071, the root of 0.5.
    EXPECT_NEAR(unit(1).orientation.y, std::sqrt(0.5f), 1e-6);  // a quarter turn about +Y
    // A member that is present but undefined counts as left out, so the default of true holds.
    EXPECT_TRUE(unit(1).built);

    // The quaternion has length 1 (0.36 + 0.64), so its z part can be compared directly with the
    // 0.6 given.
    ASSERT_EQ(push("units", unitWith(", built: 0, orientation: [0, 0, 0.6, 0.8]")), 3);
    EXPECT_FALSE(unit(2).built);
    EXPECT_FLOAT_EQ(unit(2).orientation.z, 0.6f);
    // Three elements, or an object, are no quaternion: the position decides.
    ASSERT_EQ(push("units", unitWith(", orientation: [0, 0, 0.6]")), 4);
    EXPECT_EQ(unit(3).orientation, (ky::Quat<float>{0, 0, 0, 1}));
    ASSERT_EQ(push("units", "{army: sim.armies[0], spec: 's', planet: sim.planets[0], position: [NaN, 1, Infinity]}"),
              5);
    // The parts that are not finite became 0 and the unit was still accepted. A position with too
    // few parts is refused, as the table above shows.
    EXPECT_EQ(unit(4).position, (ky::Vec3<float>{0, 1, 0}));
    EXPECT_EQ(unit(4).id, UnitElement::kNoUnit);
    EXPECT_EQ(eval("[sim.units[0].spec, sim.units[0].army === sim.armies[0]]"), R"(["/qv/units/test_mover.json",true])");
}

TEST_F(SimModuleEntities, EffectTimesAndChecks)
{
    struct Case {
        const char* members;
        int32_t spawn, retire;
    };
    // Times are given in seconds and stored in milliseconds; 1.55 is stored as 1600. Unlike an
    // alliance group, the text '2' is not converted and gives 0. A negative spawn becomes 0, and a
    // retire time that is missing, null or infinite becomes kNeverMs. A huge spawn stops
    // kMinLifeMs short of kNeverMs, so it stays before the retire time.
    const Case cases[] = {
        {", spawn: 1.5, retire: 1.55", 1500, 1600},
        {", spawn: 1.5", 1500, EffectElement::kNeverMs},
        {"", 0, EffectElement::kNeverMs},
        {", spawn: '2', retire: null", 0, EffectElement::kNeverMs},
        {", spawn: -4, retire: 3", 0, 3000},
        {", spawn: NaN, retire: Infinity", 0, EffectElement::kNeverMs},
        {", spawn: 1e12", EffectElement::kNeverMs - EffectElement::kMinLifeMs, EffectElement::kNeverMs},
        {", spawn: 1e12, retire: 1e12", EffectElement::kNeverMs - EffectElement::kMinLifeMs, EffectElement::kNeverMs},
    };
    uint32_t n = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(push("effects", effectWith(c.members)), int(n + 1)) << c.members;
        EXPECT_EQ(effect(n).spawn, c.spawn) << c.members;
        EXPECT_EQ(effect(n).retire, c.retire) << c.members;
        ++n;
    }
    EXPECT_EQ(effect(0).armyIndex, -1);
    // Scripts read the position cut towards zero, 1.9 as 1 and -1.9 as -1, and the times in
    // seconds again. The stored army index of -1 is read as null.
    EXPECT_EQ(eval("[sim.effects[0].position, sim.effects[0].spawn, sim.effects[0].retire, sim.effects[0].army]"),
              "[[1,-1,0],1.5,1.6,null]");
    EXPECT_EQ(eval("sim.effects[0].orientation"), "[0,0,0,0]");  // whole numbers of a turned quaternion

    ASSERT_EQ(push("effects", effectWith(", army: sim.armies[0]")), int(n + 1));
    EXPECT_EQ(effect(n).armyIndex, 0);
    // Leaving the army out is allowed, but an explicit null is refused as unknown. The length
    // stays at n + 1, as it does for the two refusals after it.
    EXPECT_EQ(push("effects", effectWith(", army: null")), int(n + 1));
    EXPECT_EQ(errorLines("Invalid effect requested in sim.effects: Unknown army specified"), 1);
    EXPECT_EQ(push("effects", "{planet: sim.planets[0], position: [0, 0, 0]}"), int(n + 1));
    EXPECT_EQ(errorLines("Invalid effect requested in sim.effects: Effect does not have a spec"), 1);
    EXPECT_EQ(push("effects", "{spec: 'x', planet: sim.planets[0], position: 'here'}"), int(n + 1));
    EXPECT_EQ(errorLines("Invalid effect requested in sim.effects: Effect does not have a position"), 1);
}

TEST_F(SimModuleEntities, AllianceFunctionsWithoutASimChangeNothing)
{
    // The calls must not raise a script error, not even the last one, which leaves out two of its
    // arguments.
    ASSERT_TRUE(script("sim.armies[0].alliance_group = 99; sim.initAlliances();"
                       "sim.setDiplomaticState(1, 2, 'allied'); sim.setDiplomaticState(1);"));
    EXPECT_EQ(eval("[sim.armies[0].getDiplomaticState(1), sim.armies.getArmy(0)]"), "[null,null]");
    // The group 99 lies outside the range named in this message, yet no line is logged.
    EXPECT_EQ(errorLines("outside 0 to 16"), 0);  // an army without a handle takes no part
}

}  // namespace
