// Unit type names, their prefix and case, and the 128-bit sets.

#include <gtest/gtest.h>

#include "UnitSpecTestUtil.h"
#include "ky/Json.h"
#include "specs/UnitType.h"

namespace {

TEST(UnitType, NamesPrefixAndCase)
{
    const struct {
        const char* text;
        int value;  // -1: names nothing
    } cases[] = {
        {"Tank", 4},          {"tank", 4},         {"TANK", 4},         {"tAnK", 4},
        {"UNITTYPE_Tank", 4}, {"unittype_tank", 4}, {"UnitType_TANK", 4}, {"Tan", -1},
        {"Tanks", -1},        {"UNITTYPE_", -1},   {"", -1},            {"Commander", 0},
        {"RadarJammer", 67},  {"radarjammer", 67}, {"UNITTYPE_UNITTYPE_Tank", -1}, {" Tank", -1},
    };
    for (const auto& c : cases) {
        // Start values that no row expects, to show that a failed lookup leaves both outputs
        // untouched.
        UnitType t = UnitType::Debug;
        UnitTypeSet s{5, 6};
        bool found = unitTypeFromString(t, c.text);
        EXPECT_EQ(unitTypeSetFromString(s, c.text), found) << c.text;
        if (c.value < 0) {
            EXPECT_FALSE(found) << c.text;
            EXPECT_EQ(t, UnitType::Debug) << c.text;
            EXPECT_EQ(s, (UnitTypeSet{5, 6})) << c.text;
            continue;
        }
        EXPECT_TRUE(found) << c.text;
        EXPECT_EQ(int(t), c.value) << c.text;
        // Built from empty: a successful lookup replaces the set, so the bits of {5, 6} must be
        // gone. Tank, value 4, leaves only bit 4 of lo.
        UnitTypeSet expected;
        expected.insert(uint8_t(c.value));
        EXPECT_EQ(s, expected) << c.text;
    }
    UnitTypeSet jammer;
    ASSERT_TRUE(unitTypeSetFromString(jammer, "RadarJammer"));
    // Values from 64 up live in hi: RadarJammer is 67, so bit 3, which is 8.
    EXPECT_EQ(jammer.hi, 8u);
    EXPECT_EQ(jammer.lo, 0u);

    // Every name reads back as its own value.
    for (int v = 0; v < kUnitTypeCount; ++v) {
        UnitType t;
        std::string name(trelproto::enumName(UnitType(v)));
        ASSERT_TRUE(unitTypeFromString(t, name)) << name;
        EXPECT_EQ(int(t), v) << name;
    }
}

TEST(UnitType, JsonListsAndMembership)
{
    spectest::LogCapture log;
    UnitTypeSet s;
    unitTypeSetFromJson(ky::Json::parse(R"(["Tank", "Mobile", "Land"])"), s);
    // One bit per type at its value: Tank 4, Mobile 13, Land 36.
    EXPECT_EQ(s.lo, (1ull << 4) | (1ull << 13) | (1ull << 36));
    EXPECT_EQ(s.hi, 0u);

    UnitTypeSet t{0, 1};  // not cleared by the reader
    // The number and the unknown name are logged and skipped. Tank is still added beside the bit
    // that was already in hi.
    unitTypeSetFromJson(ky::Json::parse(R"(["Tank", 5, "Blimp"])"), t);
    EXPECT_EQ(t, (UnitTypeSet{1ull << 4, 1}));
    EXPECT_TRUE(log.contains("Invalid unit type! Not a string."));
    EXPECT_TRUE(log.contains("Invalid unit type Blimp"));

    // Anything but an array leaves the set as it was, even a string that is a valid type name.
    for (const char* other : {R"("Tank")", R"({"Tank": 1})", "null", "4"}) {
        UnitTypeSet u{3, 3};
        unitTypeSetFromJson(ky::Json::parse(other), u);
        EXPECT_EQ(u, (UnitTypeSet{3, 3})) << other;
    }

    UnitTypeSet full;
    for (int v = 0; v < kUnitTypeCount; ++v)
        full.insert(uint8_t(v));
    EXPECT_TRUE(full.contains(uint8_t(67)));
    EXPECT_TRUE(full.contains(UnitType::Commander));
    EXPECT_FALSE(full.contains(kNoUnitType));
    // 67 is the last type, so 68 is the first value the loop did not insert.
    EXPECT_FALSE(full.contains(uint8_t(68)));
    EXPECT_FALSE(UnitTypeSet{}.contains(uint8_t(0)));
    // All 128 bits are set here, so the refusal cannot come from a bit that happens to be clear.
    EXPECT_FALSE((UnitTypeSet{~0ull, ~0ull}).contains(kNoUnitType));
}

}  // namespace
