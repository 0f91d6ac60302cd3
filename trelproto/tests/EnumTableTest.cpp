/*
 * Checks the enumeration helpers that work from an EnumTable specialisation, using one table that
 * sets its optional members too. The same table feeds compile-time name lookup, the text reader
 * with its error log, the interned wire schema and the printer. Text input follows its own
 * spellings and exclusions, while the schema and printer use the plain names.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "ky/LogSink.h"
#include "trelproto/codec/EnumTable.h"
#include "trelproto/codec/Name.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/WireType.h"

namespace {

// Every optional member at once: other spellings in text, a value text cannot
// name, a prefix and a logging reader.
enum class Armor : int32_t { Light = 0, Heavy = 1, Structure = 2, Shield = 3 };

} // namespace

// Both name arrays are indexed by the enumerator's value, so entries must follow value order
// without gaps up to last. An empty text name means that text cannot spell that value.
template <> struct trelproto::EnumTable<Armor> {
    static constexpr Armor last = Armor::Shield;
    static constexpr std::string_view names[] = {"Light", "Heavy", "Structure", "Shield"};
    static constexpr std::string_view textPrefix = "ARMOR_";
    static constexpr std::string_view textNames[] = {"light", "heavy", "structure", ""};
    // Structure has a text name but is refused all the same, so this list overrides textNames.
    static constexpr Armor notInText[] = {Armor::Structure};
    static constexpr std::string_view unknownText = "armorTypeFromString encountered unknown value [";
};

using namespace trelproto;

static_assert(enumCount<Armor>() == 4);
static_assert(enumName(Armor::Heavy) == "Heavy");
// One past the end and below zero give an empty name instead of reading outside the array. The
// casts are well defined because the enumeration has a fixed underlying type.
static_assert(enumName(Armor(4)).empty() && enumName(Armor(-1)).empty());

TEST(EnumTable, TextReaderTakesTheTextSpellingsAndLogsWhatNamesNothing)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
        const char* logged;  // after the lead; null: nothing logged
    };
    // Prefix and name match in any letter case, and the prefix is optional: "ARMOR_HEAVY" loses
    // "ARMOR_" and then matches "heavy", giving 1.
    const Case cases[] = {
        {"light", true, 0, nullptr},
        {"ARMOR_HEAVY", true, 1, nullptr},
        {"armor_Light", true, 0, nullptr},
        {"Structure", false, 0, "Structure"},       // in notInText
        {"Shield", false, 0, "Shield"},             // no text spelling
        {"ARMOR_Plate", false, 0, "Plate"},         // logged without its prefix
        {"ARMOR", false, 0, "ARMOR"},               // shorter than the prefix
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        // A new sink for each case keeps earlier lines out of the count below.
        ky::LogSinkMemory sink{0};
        // 99 names no enumerator, so it shows that a failed read leaves the target untouched.
        Armor a = Armor(99);
        EXPECT_EQ(enumFromText(c.text, a), c.ok) << c.text;
        EXPECT_EQ(int32_t(a), c.ok ? c.value : 99) << c.text;
        auto lines = sink.copyLines();
        if (!c.logged) {
            EXPECT_TRUE(lines.empty()) << c.text;
            continue;
        }
        // Fatal, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << c.text;
        std::string want = std::string("armorTypeFromString encountered unknown value [") + c.logged + "]";
        EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" ERROR "), std::string::npos) << lines[0];
    }
}

TEST(EnumTable, SchemaAndPrinterReadTheNames)
{
    const WireType* t = enumTableWireType<Armor>();
    // Schemas are compared by pointer: both routes must give the same interned object.
    EXPECT_EQ(t, wireTypeOf<Armor>());  // the enumeration's own schema
    ASSERT_EQ(t->kind, WireKind::Enum);
    EXPECT_EQ(t->inner, scalarWireType(ScalarKind::VarInt));
    ASSERT_EQ(t->enumValues.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(nameText(t->enumValues[i].name.get()), EnumTable<Armor>::names[i]);
        EXPECT_EQ(t->enumValues[i].value, uint64_t(i));
    }

    std::ostringstream out;
    // 3 is the last named value; 4 and -7 have no name and must print as signed numbers.
    for (int v : {3, 4, -7}) {
        printEnum(out, Armor(v));
        out << ",";
    }
    EXPECT_EQ(out.str(), "Shield,4,-7,");
}
