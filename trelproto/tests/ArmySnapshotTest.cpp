/*
 * Pins the byte form of the history records and shows how a decode behaves when sender and
 * receiver disagree on fields. Each record lists its fields through `visitFields`, and that order
 * is the order on the wire. A decode is steered by the sender's schema: fields are matched by
 * name, bytes the receiver cannot use are consumed, and fields that got no value keep what the
 * target held. The structs in `older` therefore reuse this build's field names and vary the
 * presence, the order or the type. The tests combine golden bytes, full round trips, reads across
 * schemas and broken input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ValueTestUtil.h"
#include "trelproto/records/ArmySnapshot.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/records/UnitEvents.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/codec/Name.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

// Records of another build, written under their own schemas and read into
// this build's records.
namespace older {

// Lacks `index`, `primary_color` and `tag`; adds "mood" before the curves;
// sends `allies` as text.
struct Army {
    EntityHistoryStorage base_storage;
    std::string name;
    std::string mood;
    uint32_t secondary_color = 0;
    std::vector<int32_t> allies_curve_times;
    std::string allies;
    std::vector<int32_t> bounty_army_curve_times;
    std::vector<uint32_t> bounty_army;
};
// The order of these calls is the order of the bytes. "mood" sits between two fields the receiver
// does know, so a decoder that failed to step over it would misread `secondary_color` and
// everything after.
template <class V> void visitFields(Army& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("name", m.name);
    v("mood", m.mood);
    v("secondary_color", m.secondary_color, K::UInt32);
    // Added by hand because `curveField` would pair the times with a curve column, and here
    // `allies` is plain text. The name must still read "allies_curve_times" for the receiver to
    // match it.
    v.add("allies_curve_times", m.allies_curve_times, curveTimesWireType());
    v("allies", m.allies);
    // `curveField` puts two fields on the wire: first the times, named "bounty_army" plus
    // "_curve_times", then the values under the plain name.
    curveField(v, "bounty_army", m.bounty_army_curve_times, m.bounty_army, scalarListWireType(K::VarUInt));
}

struct Player {
    EntityHistoryStorage base_storage;
};
template <class V> void visitFields(Player& m, V&& v) { v("base_storage", m.base_storage); }

// `type` as text, no `retire_time`.
struct Base {
    std::string type;
    uint32_t id = 0;
    int32_t spawn_time = 0;
};
// `spawn_time` uses the signed varint kind because it can be negative, while `id` uses the
// unsigned one.
template <class V> void visitFields(Base& m, V&& v)
{
    v("type", m.type);
    v("id", m.id, K::VarUInt);
    v("spawn_time", m.spawn_time, K::VarInt);
}

// Army relations with a fixed-width base.
enum class Relation : int32_t { Hostile = 0, Neutral = 1, Allied = 2, AlliedEco = 3, Self = 4 };
struct Allies {
    std::vector<int32_t> allies_curve_times;
    std::vector<std::vector<Relation>> allies;
};
template <class V> void visitFields(Allies& m, V&& v) { curveField(v, "allies", m.allies_curve_times, m.allies); }

} // namespace older

// Must come before the codecs below are instantiated, since they look up this schema for the
// relation lists.
template <> struct trelproto::EnumSchema<older::Relation> {
    static const WireType* get()
    {
        static const EnumEntry entries[] = {{"Hostile", 0}, {"Neutral", 1}, {"Allied", 2}, {"AlliedEco", 3}, {"Self", 4}};
        // The UInt32 base is the point of this schema: each value takes four raw bytes, where
        // `DiplomaticState` travels as a zigzag varint. The static keeps one wire type, built on
        // the first call.
        static const WireType* t = buildEnumWireType(K::UInt32, entries, 5);
        return t;
    }
};
template <> struct trelproto::CodecTraits<older::Army> : RecordCodec<older::Army> {};
template <> struct trelproto::CodecTraits<older::Player> : RecordCodec<older::Player> {};
template <> struct trelproto::CodecTraits<older::Base> : RecordCodec<older::Base> {};
template <> struct trelproto::CodecTraits<older::Allies> : RecordCodec<older::Allies> {};
// Explicit instantiation generates the codec members here, from the definitions the included codec
// headers supply.
template struct trelproto::RecordCodec<older::Army>;
template struct trelproto::RecordCodec<older::Player>;
template struct trelproto::RecordCodec<older::Base>;
template struct trelproto::RecordCodec<older::Allies>;

namespace {

// Fills the record with values that differ from curve to curve, so that two swapped columns would
// break the equality check in a round trip. The counter `n` runs on across `res` and `counts`, so
// the order of the assignments decides the values.
ArmyHistoryStorage fullArmy()
{
    ArmyHistoryStorage a;
    a.base_storage = {0, 42, 1000, -1};
    a.name = "Red";
    a.index = 2;
    a.primary_color = 0xFF0000FFu;
    a.secondary_color = 0x80FFFFFFu;
    uint32_t n = 1;
    // Ends on a time before the first one, so the times column must carry negative steps.
    // `times(1)` gives 1, 101, -5.
    auto times = [](int32_t first) { return std::vector<int32_t>{first, first + 100, -5}; };
    // `n` is raised before use: the first call makes it 2 and returns {2, 2.5} and {-1, 6}.
    auto res = [&n] {
        n++;
        return std::vector<ResourcesMessage>{{float(n), 2.5f}, {-1.0f, float(n) * 3}};
    };
    // Shares `n` with `res`. Eight resource curves come first and leave `n` at 9, so `unit_count`
    // starts with 10. The zero and the largest 32-bit value cover both ends of the range.
    auto counts = [&n] {
        n++;
        return std::vector<uint32_t>{n, 0, 0xFFFFFFFFu};
    };
    a.total_production_curve_times = times(1), a.total_production = res();
    a.total_demand_curve_times = times(2), a.total_demand = res();
    a.net_production_curve_times = times(3), a.net_production = res();
    a.cumulative_demand_curve_times = times(4), a.cumulative_demand = res();
    a.cumulative_production_curve_times = times(5), a.cumulative_production = res();
    // Two values against three times. The codec treats the columns as separate vectors, so their
    // lengths need not agree.
    a.cumulative_build_efficency_curve_times = times(6), a.cumulative_build_efficency = {0.25f, 1e30f};
    a.current_resources_curve_times = times(7), a.current_resources = res();
    a.total_storage_curve_times = times(8), a.total_storage = res();
    a.shared_resources_curve_times = times(9), a.shared_resources = res();
    a.unit_count_curve_times = times(10), a.unit_count = counts();
    a.units_created_curve_times = times(11), a.units_created = counts();
    a.units_lost_curve_times = times(12), a.units_lost = counts();
    a.metal_lost_curve_times = times(13), a.metal_lost = counts();
    a.enemy_units_destroyed_curve_times = times(14), a.enemy_units_destroyed = counts();
    a.enemy_commanders_destroyed_curve_times = times(15), a.enemy_commanders_destroyed = counts();
    a.enemy_metal_destroyed_curve_times = times(16), a.enemy_metal_destroyed = counts();
    a.commands_given_curve_times = times(17), a.commands_given = counts();
    a.total_army_metal_curve_times = times(18), a.total_army_metal = counts();
    a.mobile_army_count_curve_times = times(19), a.mobile_army_count = counts();
    a.fabber_army_count_curve_times = times(20), a.fabber_army_count = counts();
    a.factory_army_count_curve_times = times(21), a.factory_army_count = counts();
    a.total_combat_units_in_combat_curve_times = times(22), a.total_combat_units_in_combat = counts();
    // Nine flags, one more than a single byte has bits, in a pattern without symmetry, so lost or
    // reordered flags would show.
    a.defeated_curve_times = times(23), a.defeated = {false, false, true, true, false, true, false, false, true};
    a.allies_curve_times = times(24);
    // The empty list in the middle must survive as an entry of its own. If it were dropped, the
    // third list would move to index 1.
    a.allies = {{DiplomaticState::Self, DiplomaticState::Hostile}, {}, {DiplomaticState::AlliedEco}};
    a.tag = "[RED]";
    a.econ_handicap_curve_times = times(25), a.econ_handicap = {1.5f};
    a.bounty_army_curve_times = times(26), a.bounty_army = {7, 300};
    return a;
}

} // namespace

TEST(HistorySnapshot, BaseAndHeaderGoldenBytes)
{
    // Type and id are plain varints, the two times zigzag varints. That is why 1000 and 500 share
    // the bytes E8 07: zigzag doubles 500 to 1000. The retire time -1 becomes 1.
    EXPECT_EQ(encodeOwn(EntityHistoryStorage{3, 1000, 500, -1}), (Bytes{0x03, 0xE8, 0x07, 0xE8, 0x07, 0x01}));
    // Signed 100 doubles to 200, written C8 01. The second member is unsigned, so 3 stays 03; as
    // zigzag it would be 06.
    EXPECT_EQ(encodeOwn(HistoryHeader{100, 3}), (Bytes{0xC8, 0x01, 0x03}));

    EntityHistoryStorage base;
    EXPECT_EQ(decodeOwn(base, Bytes{0x03, 0xE8, 0x07, 0xE8, 0x07, 0x01}), 6u);
    EXPECT_EQ(base, (EntityHistoryStorage{3, 1000, 500, -1}));

    // Fresh records hold "none" everywhere a sender may leave a field out.
    EntityHistoryStorage fresh;
    EXPECT_EQ(fresh.type, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.id, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.spawn_time, -1);
    EXPECT_EQ(fresh.retire_time, -1);
}

TEST(HistorySnapshot, BaseWithTextTypeAndNoRetireTime)
{
    older::Base old;
    old.type = "unit";
    old.id = 9;
    old.spawn_time = -20;
    Bytes bytes = encodeOwn(old);
    EntityHistoryStorage base;
    // The text must be consumed although it cannot become a number. Were it left in place, `id`
    // would be read from the middle of "unit". The returned count proves that every byte was used.
    EXPECT_EQ(decodeAs(wireTypeOf<older::Base>(), base, bytes), bytes.size());
    EXPECT_EQ(base.type, 0xFFFFFFFFu);
    EXPECT_EQ(base.id, 9u);
    EXPECT_EQ(base.spawn_time, -20);
    EXPECT_EQ(base.retire_time, -1);
}

TEST(HistorySnapshot, EnumerationValuesTravelAsZigzagNumbers)
{
    // Vector of one value each: count, then the zigzag varint.
    EXPECT_EQ(encodeOwn(std::vector<UnitEvent>{UnitEvent::Linked}), (Bytes{0x01, 28}));
    EXPECT_EQ(encodeOwn(std::vector<UnitEvent>{UnitEvent::Fired}), (Bytes{0x01, 0}));
    EXPECT_EQ(encodeOwn(std::vector<DiplomaticState>{DiplomaticState::Self, DiplomaticState::Neutral}),
              (Bytes{0x02, 8, 2}));
    EXPECT_EQ(encodeOwn(std::vector<AudioVisualEffectEvent>{AudioVisualEffectEvent(3)}), (Bytes{0x01, 6}));

    // Numbers this build does not name arrive unchanged.
    std::vector<AmmoEvent> ammo;
    // 18 undoes to 9, which is kept as a bare number in the enum. A receiver must therefore not
    // assume that an event it decoded has a name.
    decodeOwn(ammo, Bytes{0x01, 18});
    ASSERT_EQ(ammo.size(), 1u);
    EXPECT_EQ(int32_t(ammo[0]), 9);
}

TEST(HistorySnapshot, AlliesFromFixedWidthOrVarIntBaseGiveTheSameStates)
{
    older::Allies old;
    old.allies_curve_times = {0, 50};
    old.allies = {{older::Relation::Allied, older::Relation::Self}, {older::Relation::Hostile}};
    ArmyHistoryStorage army;
    Bytes bytes = encodeOwn(old);
    // times (2 keys), then 2 lists: 2 × 4 raw bytes, 1 × 4 raw bytes.
    EXPECT_EQ(bytes, (Bytes{0x02, 0x00, 0x64, 0x02, 0x02, 2, 0, 0, 0, 4, 0, 0, 0, 0x01, 0, 0, 0, 0}));
    // The sender's schema holds just these two fields of the army record. 0x64 is 100, the zigzag
    // form of time 50, and the raw 2 and 4 become `Allied` and `Self`.
    EXPECT_EQ(decodeAs(wireTypeOf<older::Allies>(), army, bytes), bytes.size());
    std::vector<std::vector<DiplomaticState>> want = {{DiplomaticState::Allied, DiplomaticState::Self},
                                                      {DiplomaticState::Hostile}};
    EXPECT_EQ(army.allies, want);
    EXPECT_EQ(army.allies_curve_times, (std::vector<int32_t>{0, 50}));

    // The same states once more, this time written under this build's own schema, to show that
    // both encodings lead to equal lists.
    ArmyHistoryStorage viaVarInt;
    viaVarInt.allies = want;
    Bytes own = encodeOwn(viaVarInt);
    ArmyHistoryStorage back;
    decodeOwn(back, own);
    EXPECT_EQ(back.allies, want);
}

TEST(ArmySnapshot, EveryFieldRoundTrips)
{
    ArmyHistoryStorage a = fullArmy();
    Bytes bytes = encodeOwn(a);
    ArmyHistoryStorage b;
    EXPECT_EQ(decodeOwn(b, bytes), bytes.size());
    EXPECT_EQ(b, a);
    // Guards the check above: an equality operator that called everything equal would pass there
    // but fail here.
    EXPECT_FALSE(b == ArmyHistoryStorage());

    const WireType* schema = armyHistoryStorageWireType();
    ASSERT_EQ(schema->kind, WireKind::Struct);
    // Five leading fields, 24 curves of two columns up to `allies`, the tag, then two more curves:
    // 5 + 48 + 1 + 4 = 58.
    ASSERT_EQ(schema->fields.size(), 58u);
    // The sixth curve starts at 5 + 2 * 5 = 15. Peers match fields by name, so this exact spelling
    // is part of the protocol.
    EXPECT_EQ(nameText(schema->fields[15].name.get()), "cumulative_build_efficency_curve_times");
    EXPECT_EQ(nameText(schema->fields[53].name.get()), "tag");
    EXPECT_EQ(nameText(schema->fields[54].name.get()), "econ_handicap_curve_times");
    // Wire types are interned, so comparing addresses is enough to tell that the times share one
    // schema.
    EXPECT_EQ(schema->fields[56].type, curveTimesWireType());
}

TEST(ArmySnapshot, DefaultRecordGoldenBytes)
{
    // base, empty name, index none, two opaque blacks, then 52 empty vectors
    // with the empty tag between allies and econ_handicap.
    Bytes want = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x01, 0x00,
                  0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF};
    // One count byte per column of the 24 curves up to `allies`. Above, type and id take five
    // varint bytes each, while index and colors are four raw bytes, lowest byte first, so opaque
    // black ends in FF.
    want.insert(want.end(), 48, 0x00);
    want.push_back(0x00);  // tag
    want.insert(want.end(), 4, 0x00);
    EXPECT_EQ(encodeOwn(ArmyHistoryStorage()), want);
}

TEST(ArmySnapshot, OlderSenderLeavesDefaultsAndSkipsUnknownFields)
{
    older::Army old;
    old.base_storage = {0, 5, 10, 20};
    old.name = "Blue";
    old.mood = "grim";
    old.secondary_color = 0x11223344;
    old.allies_curve_times = {7, 8};
    old.allies = "nonsense";
    old.bounty_army_curve_times = {-3};
    old.bounty_army = {1000};
    Bytes bytes = encodeOwn(old);

    ArmyHistoryStorage army;
    army.allies = {{DiplomaticState::Neutral}};  // kept: the sender's allies cannot become ours
    EXPECT_EQ(decodeAs(wireTypeOf<older::Army>(), army, bytes), bytes.size());
    EXPECT_EQ(army.base_storage, (EntityHistoryStorage{0, 5, 10, 20}));
    EXPECT_EQ(army.name, "Blue");
    EXPECT_EQ(army.index, 0xFFFFFFFFu);
    EXPECT_EQ(army.primary_color, kOpaqueBlack);
    EXPECT_EQ(army.secondary_color, 0x11223344u);
    EXPECT_EQ(army.tag, "");
    // The times are taken over while the old `allies` value stays, so after such a read the two
    // columns can differ in length: two times here, one list.
    EXPECT_EQ(army.allies_curve_times, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(army.allies, (std::vector<std::vector<DiplomaticState>>{{DiplomaticState::Neutral}}));
    EXPECT_EQ(army.bounty_army_curve_times, (std::vector<int32_t>{-3}));
    EXPECT_EQ(army.bounty_army, (std::vector<uint32_t>{1000}));

    // A newer sender is an older receiver: our full record read by the old one.
    older::Army reader;
    Bytes full = encodeOwn(fullArmy());
    // The old reader has to step over curves it does not know to reach `bounty_army` at the very
    // end. Its text `allies` stays empty because lists of states cannot become a string.
    EXPECT_EQ(decodeAs(armyHistoryStorageWireType(), reader, full), full.size());
    EXPECT_EQ(reader.name, "Red");
    EXPECT_EQ(reader.bounty_army, (std::vector<uint32_t>{7, 300}));
    EXPECT_EQ(reader.allies, "");
}

TEST(PlayerSnapshot, RoundTripGoldenBytesAndBaseOnlySender)
{
    PlayerHistoryStorage p;
    p.base_storage = {1, 2, 0, -1};
    p.name = "ab";
    p.army = 300;
    p.chat_curve_times = {-1, 64};
    p.chat = {"hi", ""};
    // In order: the base, "ab" behind its length, army 300 as AC 02, two times, two strings. Time
    // -1 becomes 01 and 64 becomes 128, written 80 01; the empty string is a lone 00.
    Bytes want = {0x01, 0x02, 0x00, 0x01, 0x02, 'a', 'b', 0xAC, 0x02, 0x02, 0x01, 0x80, 0x01, 0x02, 0x02, 'h', 'i', 0x00};
    EXPECT_EQ(encodeOwn(p), want);
    PlayerHistoryStorage back;
    EXPECT_EQ(decodeOwn(back, want), want.size());
    EXPECT_EQ(back, p);

    older::Player old;
    old.base_storage = {1, 77, 5, -1};
    Bytes bytes = encodeOwn(old);
    PlayerHistoryStorage fresh;
    // The sender knows the base alone, so the name, army and chat must keep the values of a fresh
    // record.
    EXPECT_EQ(decodeAs(wireTypeOf<older::Player>(), fresh, bytes), bytes.size());
    EXPECT_EQ(fresh.base_storage, old.base_storage);
    EXPECT_EQ(fresh.name, "");
    EXPECT_EQ(fresh.army, 0xFFFFFFFFu);
    EXPECT_TRUE(fresh.chat.empty());
    EXPECT_TRUE(fresh.chat_curve_times.empty());
}

TEST(ArmySnapshot, TruncatedOrHugeCountsFailCleanly)
{
    Bytes bytes = encodeOwn(fullArmy());
    // Cuts in the first field, near the start, in the middle and one byte before the end. The last
    // one shows that a record missing a single byte is refused too.
    for (size_t cut : {size_t(1), size_t(10), bytes.size() / 2, bytes.size() - 1}) {
        ArmyHistoryStorage a;
        Bytes part(bytes.begin(), bytes.begin() + long(cut));
        EXPECT_ANY_THROW(decodeOwn(a, part)) << cut;
    }
    // A times count of 2^32 with nothing behind it.
    PlayerHistoryStorage p;
    // Base, empty name, army 0, then the count: four bytes of 80 add nothing, and 10 hex shifted
    // by 28 bits gives 2^32.
    Bytes huge = {0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10};
    EXPECT_ANY_THROW(decodeOwn(p, huge));
}
