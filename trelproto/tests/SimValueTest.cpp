/*
 * Checks small game records and enumerations in each form they take: wire bytes, schema tables,
 * text dumps, spec text and JSON. encodeOwn writes a value by its own schema, while decodeAs reads
 * bytes laid out by a sender's schema, built here by structOf or buildEnumWireType, and returns
 * the number of bytes consumed. Many tests are tables walked by a loop that streams the case's
 * label or input into the failure message. Outputs are often preset to a value the test can
 * recognise, so a field that should stay untouched is told apart from one that was written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "ValueTestUtil.h"
#include "ky/Json.h"
#include "ky/LogSink.h"
#include "trelproto/records/BuildOrderMessage.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/PlanetWeaponInfo.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/TeleportableParameters.h"
#include "trelproto/records/UnitEvents.h"
#include "trelproto/codec/WireType.h"
#include "trelproto/codec/WireTypeIO.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace {

// A one-field struct schema: {name: type}.
const WireType* structOf(std::initializer_list<std::pair<const char*, const WireType*>> fields)
{
    std::vector<FieldSpec> list;
    // The pairs are written name first but FieldSpec takes the type first. The order of the list
    // becomes the order of the fields on the wire.
    for (const auto& [name, type] : fields)
        list.push_back(FieldSpec{type, internName(name)});
    return internStructWireType(std::move(list));
}

} // namespace

TEST(SimValues, GoldenBytesWithOwnSchemas)
{
    struct Case {
        const char* what;
        // A std::function lets each row encode a value of a different C++ type in one table.
        std::function<Bytes()> encode;
        Bytes expected;
    };
    // Signed numbers travel zigzag coded: n becomes 2n, or -2n-1 when negative. HoldFire is 2 and
    // gives 0x04, MassTeleport is 15 and gives 0x1E, and the count -2 gives 0x03. Unsigned numbers
    // and string lengths are plain varints, so 3 stays 0x03 and 0xFFFFFFFF takes five bytes.
    // Floats are four little-endian bytes: 1.5f is 0x3FC00000, sent as 00 00 C0 3F.
    const Case cases[] = {
        {"HoldFire", [] { return encodeOwn(WeaponStance::HoldFire); }, {0x04}},
        {"Maneuver", [] { return encodeOwn(MovementStance::Maneuver); }, {0x02}},
        {"Auto", [] { return encodeOwn(EnergyStance::Auto); }, {0x04}},
        {"Continuous", [] { return encodeOwn(BuildStance::Continuous); }, {0x02}},
        {"resources", [] { return encodeOwn(ResourcesMessage{1.5f, -2.0f}); },
         {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0}},
        {"weapon info", [] { return encodeOwn(PlanetWeaponInfo{0xFFFFFFFFu, 3, PlanetWeaponState::Firing}); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x03, 0x04}},
        {"build order", [] { return encodeOwn(BuildOrderMessage{"ab", -2}); }, {0x02, 'a', 'b', 0x03, 0x00}},
        {"urgent build order", [] { return encodeOwn(BuildOrderMessage{"ab", 3, true}); }, {0x02, 'a', 'b', 0x06, 0x01}},
        {"teleportable", [] { return encodeOwn(TeleportableParameters{5, TeleportableState::Phasing}); }, {0x05, 0x08}},
        {"order kind", [] { return encodeOwn(OrderKind::MassTeleport); }, {0x1E}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.encode(), c.expected) << c.what;
}

TEST(SimValues, EnumSchemasNameValuesInOrder)
{
    struct Case {
        const WireType* type;
        std::vector<std::string> names;
    };
    // A name's position in its row is the number it must carry, so inserting or reordering a name
    // shifts the values of those after it. Digits inside a name mean nothing here: "Fired0"
    // carries 1 and "Fired3" carries 4.
    const Case cases[] = {
        {movementStanceWireType(), {"HoldPosition", "Maneuver", "Roam"}},
        {weaponStanceWireType(), {"AtWill", "ReturnFire", "HoldFire"}},
        {energyStanceWireType(), {"Consume", "Conserve", "Auto"}},
        {buildStanceWireType(), {"Normal", "Continuous"}},
        {planetWeaponStateWireType(), {"Idle", "Aiming", "Firing"}},
        {brushOpWireType(), {"Add", "Subtract", "Base"}},
        {brushProjectionWireType(),
         {"None", "Arch", "Terrain", "Terrain_BelowZero", "Bend", "Longitude", "LongitudePinch"}},
        {buildTeleportableStateWireType(), {"Idle", "EnteringPortal", "ExitingPortal", "TeleportFailed", "Phasing"}},
        {diplomaticStateWireType(), {"Hostile", "Neutral", "Allied", "AlliedEco", "Self"}},
        {audioVisualEffectEventWireType(), {"Spawned"}},
        {buildOrderKindWireType(),
         {"Move", "SpecialMove", "Patrol", "Build", "FactoryBuild", "Attack", "AttackMove", "Reclaim", "Repair",
          "Assist", "Use", "Load", "Unload", "FireSecondaryWeapon", "Ping", "MassTeleport", "MaxValue"}},
        {unitEventWireType(),
         {"Fired", "Fired0", "Fired1", "Fired2", "Fired3", "BuildComplete", "Died", "Destroyed", "Spawned", "Enabled",
          "Disabled", "ChildAttached", "ChildDetached", "Teleported", "Linked"}},
        {ammoEventWireType(), {"Spawned", "Fired", "Collided", "Splashed", "Died", "ChildAttached", "ChildDetached"}},
    };
    for (const auto& c : cases) {
        // A failed ASSERT leaves the whole test, so later rows are not checked. The size assertion
        // below is needed because the loop indexes enumValues by the length of the expected list.
        ASSERT_EQ(c.type->kind, WireKind::Enum);
        // Comparing pointers is enough, because scalarWireType gives the same node for the same
        // kind.
        EXPECT_EQ(c.type->inner, scalarWireType(K::VarInt));
        ASSERT_EQ(c.type->enumValues.size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(nameText(c.type->enumValues[i].name.get()), c.names[i]);
            EXPECT_EQ(c.type->enumValues[i].value, uint64_t(i));
        }
    }
}

TEST(SimValues, StancesTravelAsNumbersWhateverTheSenderCallsThem)
{
    // Other names for the same numbers still deliver the numbers.
    EnumEntry renamed[] = {{"Stay", 0}, {"Wander", 1}, {"Free", 2}};
    const WireType* sender = buildEnumWireType(K::VarInt, renamed, 3);
    // Starts at a value other than the expected one, so a decode that stored nothing would fail.
    MovementStance s = MovementStance::Roam;
    // 0x02 is zigzag for 1, which the sender calls "Wander" and this side calls Maneuver.
    EXPECT_EQ(decodeAs(sender, s, {0x02}), 1u);
    EXPECT_EQ(s, MovementStance::Maneuver);

    // A UInt32 stance is four little-endian bytes; a number outside the enumeration is kept.
    BuildStance b = BuildStance::Normal;
    // A UInt32 is not zigzag coded, so the bytes 02 00 00 00 mean 2. BuildStance names only 0 and
    // 1.
    EXPECT_EQ(decodeAs(scalarWireType(K::UInt32), b, {0x02, 0, 0, 0}), 4u);
    EXPECT_EQ(int32_t(b), 2);

    // Not an integer: no codec, so a record skips the field and keeps its stance.
    EXPECT_EQ(decoderFor<WeaponStance>(scalarWireType(K::String)), nullptr);
    EXPECT_EQ(decoderFor<WeaponStance>(scalarWireType(K::Float32)), nullptr);
}

TEST(SimValues, RecordsBindBySenderFieldNames)
{
    // "metal" only: energy stays.
    ResourcesMessage r{7, 7};
    // 00 00 80 3F is 1.0f in little-endian order. Both fields start at 7, which makes the
    // untouched energy visible.
    EXPECT_EQ(decodeAs(structOf({{"metal", scalarWireType(K::Float32)}}), r, {0, 0, 0x80, 0x3F}), 4u);
    EXPECT_EQ(r.energy, 7.0f);
    EXPECT_EQ(r.metal, 1.0f);

    // "state" first, a Float32 "controllingArmy" that cannot convert is skipped.
    PlanetWeaponInfo w{9, 9, PlanetWeaponState::Idle};
    const WireType* sender = structOf({{"state", planetWeaponStateWireType()},
                                       {"controllingArmy", scalarWireType(K::String)},
                                       {"targetPlanet", scalarWireType(K::VarUInt)}});
    // The bytes follow the sender's order. 0x0A is zigzag for 5, kept although no state has that
    // number; 0x01 'x' is a one-letter string, consumed but not stored; 0x07 is the plain varint
    // 7. The skipped field must still be stepped over exactly, or targetPlanet would be read from
    // the wrong byte.
    EXPECT_EQ(decodeAs(sender, w, {0x0A, 0x01, 'x', 0x07}), 4u);
    EXPECT_EQ(int32_t(w.state), 5);
    EXPECT_EQ(w.controllingArmy, 9u);
    EXPECT_EQ(w.targetPlanet, 7u);

    // A Byte-based state enumeration reads one byte; a Float32-based one is skipped.
    EnumEntry states[] = {{"Idle", 0}, {"Phasing", 4}};
    TeleportableParameters t{1, TeleportableState::Idle};
    // A Byte is taken as it stands, so 0x04 means 4, Phasing. The record's own schema would write
    // the same state as 0x08.
    EXPECT_EQ(decodeAs(structOf({{"state", buildEnumWireType(K::Byte, states, 2)}}), t, {0x04}), 1u);
    EXPECT_EQ(t.state, TeleportableState::Phasing);
    // The four Float32 bytes are consumed although nothing is stored, so Phasing remains from the
    // decode before.
    EXPECT_EQ(decodeAs(structOf({{"state", buildEnumWireType(K::Float32, states, 2)}}), t, {0, 0, 0, 0}), 4u);
    EXPECT_EQ(t.state, TeleportableState::Phasing);
}

TEST(SimValues, Dumps)
{
    std::ostringstream out;
    // The first argument is the number of spaces before the label, and the fields are indented two
    // more. All four dumps append to one stream, so the expected text depends on their order.
    PlanetWeaponInfo{3, 0xFFFFFFFFu, PlanetWeaponState::Firing}.dump(2, "N", out);
    // No state is numbered 7, so the dump falls back to the number.
    PlanetWeaponInfo{1, 2, PlanetWeaponState(7)}.dump(0, "W", out);
    TeleportableParameters{0xFFFFFFFFu, TeleportableState::Phasing}.dump(0, "T", out);
    TeleportableParameters{1, TeleportableState(-3)}.dump(0, "U", out);
    EXPECT_EQ(out.str(), "  N:\n    controllingArmy: 3\n    targetPlanet: 4294967295\n    state: Firing\n"
                         "W:\n  controllingArmy: 1\n  targetPlanet: 2\n  state: 7\n"
                         "T:\n  teleporter: 4294967295\n  state: Phasing\n"
                         "U:\n  teleporter: 1\n  state: -3\n");

    std::ostringstream kinds;
    // 16 is the last number with a name, and 17 and -1 lie just outside the table at either end.
    for (int v : {0, 6, 16, 17, -1}) {
        printOrderKind(kinds, OrderKind(v));
        kinds << " ";
    }
    EXPECT_EQ(kinds.str(), "Move AttackMove MaxValue 17 -1 ");

    // Every tabled enumeration prints through its table: names in range, signed numbers outside.
    std::ostringstream named;
    printEnum(named, DiplomaticState::AlliedEco);
    // The stream insertion is evaluated first and yields the stream itself, so the space lands
    // before the printed value.
    printEnum(named << " ", DiplomaticState(5));
    printEnum(named << " ", WeaponStance::ReturnFire);
    printEnum(named << " ", BuildStance(-2));
    printEnum(named << " ", UnitEvent::Linked);
    printEnum(named << " ", AmmoEvent::Splashed);
    EXPECT_EQ(named.str(), "AlliedEco 5 ReturnFire -2 Linked Splashed");
    EXPECT_EQ(enumName(EnergyStance::Conserve), "Conserve");
    // enumName reports an unnamed value as empty text, while printEnum writes its number. Auto is
    // 2, so 3 is the first value past the end.
    EXPECT_TRUE(enumName(EnergyStance(3)).empty());
    EXPECT_TRUE(enumName(OrderKind(-1)).empty());
}

TEST(SimValues, SpecTextReaders)
{
    struct Case {
        const char* text;
        bool ok;
        // Compared only when ok is true; in refused rows the 0 is a filler.
        int32_t value;
    };
    // The prefix "ORDER_" is optional and case does not matter, but what follows must match a
    // whole name: "Mov" and "Movee" both fail. The reader knows fewer names than the schema, since
    // "AttackMove" and "MaxValue" are refused here.
    const Case orders[] = {
        {"order_move", true, 0},         {"ORDER_MOVE", true, 0},       {"Move", true, 0},
        {"ORDER_", false, 0},            {"ORDER_AttackMove", false, 0}, {"MaxValue", false, 0},
        {"Orde", false, 0},              {"order_massteleport", true, 15}, {"FIRESECONDARYWEAPON", true, 13},
        {"Mov", false, 0},               {"Movee", false, 0},
    };
    for (const auto& c : orders) {
        // 99 belongs to no order, so finding it afterwards proves that a refused text left the
        // output alone.
        OrderKind k = OrderKind(99);
        EXPECT_EQ(orderKindFromString(c.text, k), c.ok) << c.text;
        EXPECT_EQ(int32_t(k), c.ok ? c.value : 99) << c.text;
    }

    // Spec text does not always use the schema's spelling: "BUILD_COMPLETE" yields 5, which the
    // schema calls "BuildComplete". "teleported" and "linked" are schema names that this reader
    // refuses.
    const Case units[] = {{"spawned", true, 8}, {"unitevent_Spawned", true, 8}, {"BUILD_COMPLETE", true, 5},
                          {"teleported", false, 0}, {"linked", false, 0}, {"unitevent_", false, 0}};
    for (const auto& c : units) {
        UnitEvent e = UnitEvent(99);
        EXPECT_EQ(unitEventFromString(c.text, e), c.ok) << c.text;
        EXPECT_EQ(int32_t(e), c.ok ? c.value : 99) << c.text;
    }
    // "died" maps to 4, its place in the schema, while "splashed" is refused although the schema
    // lists it as 3.
    const Case ammo[] = {{"spawned", true, 0}, {"AMMOEVENT_died", true, 4}, {"splashed", false, 0}};
    for (const auto& c : ammo) {
        AmmoEvent e = AmmoEvent(99);
        EXPECT_EQ(ammoEventFromString(c.text, e), c.ok) << c.text;
        EXPECT_EQ(int32_t(e), c.ok ? c.value : 99) << c.text;
    }
}

TEST(SimValues, ResourcesFromJson)
{
    struct Case {
        const char* json;
        float energy, metal;
    };
    // Numbers in strings and booleans are converted. A missing key, a value that cannot convert,
    // and a document that is not an object all give 0 and no exception.
    const Case cases[] = {
        {R"({"energy": "12.5"})", 12.5f, 0},
        {R"({"metal": true})", 0, 1},
        {R"({"energy": 3, "metal": -4})", 3, -4},
        {"null", 0, 0},
        {"[1, 2]", 0, 0},
        {R"({"energy": {}, "metal": "x"})", 0, 0},
    };
    for (const auto& c : cases) {
        ResourcesMessage r = resourcesFromJson(ky::Json::parse(c.json));
        // Exact comparison works because each expected value has an exact float representation.
        EXPECT_EQ(r.energy, c.energy) << c.json;
        EXPECT_EQ(r.metal, c.metal) << c.json;
    }
}

TEST(SimValues, UnitListSkipsAndLogsNonStrings)
{
    // The sink has to exist before parse runs, or the logged line would not be captured.
    ky::LogSinkMemory sink{0};
    UnitListSpec spec;
    // The 5 sits at index 1, the number the log line reports. The strings around it are kept in
    // order.
    UnitListSpec::parse(spec, "/qv/units/unit_list.json", ky::Json::parse(R"({"units": ["a", 5, "b"]})"));
    EXPECT_EQ(spec.units, (std::vector<std::string>{"a", "b"}));
    auto lines = sink.copyLines();
    // Guards the lines[0] access that follows.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/qv/units/unit_list.json: ignoring specid 1, not a string"), std::string::npos);

    // Here "units" is a string and not an array, so parse leaves the list it was given as it was.
    UnitListSpec untouched{{"x"}};
    UnitListSpec::parse(untouched, "p", ky::Json::parse(R"({"units": "a"})"));
    EXPECT_EQ(untouched.units, std::vector<std::string>{"x"});
}
