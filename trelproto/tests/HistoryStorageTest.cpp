/*
 * Checks how the HistoryStorage union and some of its records turn into bytes and back. Values
 * pass through encodeOwn and decodeOwn with the local schema, or through decodeWith and a decoder
 * made for another sender's schema. A union message is the member's name as a stream symbol
 * followed by that member's body, so members meet by name and not by position.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "ValueTestUtil.h"
#include "trelproto/records/HistoryStorage.h"
#include "trelproto/codec/Name.h"
#include "trelproto/codec/UnionCodec.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;

namespace older {

// A sender whose union has a member this build lacks and the local-only name.
struct Snapshot {
    std::variant<PlayerHistoryStorage, std::string, unsigned int> value;
    // Names pair with the alternatives by position, so the string travels as "hologram", and
    // "player" is index 0 here but code 1 in HistoryStorage.
    static constexpr const char* kMemberNames[] = {"player", "hologram", "invalid"};
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

} // namespace older

template <> struct trelproto::CodecTraits<older::Snapshot> : UnionCodec<older::Snapshot> {};

TEST(HistoryStorage, MembersInTypeCodeOrderAndAFreshUnionIsInvalid)
{
    const WireType* s = historyStorageWireType();
    ASSERT_EQ(s->kind, WireKind::Union);
    ASSERT_EQ(s->members.size(), 14u);
    for (size_t i = 0; i < 14; ++i)
        EXPECT_EQ(nameText(s->members[i].name.get()), HistoryStorage::kMemberNames[i]);
    // Wire types are compared by address: member 8 must be the very object the planet accessor
    // returns, not an equal copy.
    EXPECT_EQ(s->members[8].type, planetHistoryStorageWireType());
    EXPECT_EQ(HistoryStorage().code(), HistoryStorage::kInvalid);
    // One schema must give the same decoder object on both calls. A record schema is not a union,
    // so the next line expects null instead of a decoder.
    EXPECT_EQ(decoderFor<HistoryStorage>(s), decoderFor<HistoryStorage>(s));
    EXPECT_EQ(decoderFor<HistoryStorage>(entityHistoryStorageWireType()), nullptr);
}

TEST(HistoryStorage, EachKindRoundTripsAndTheValueOpensWithItsBase)
{
    HistoryStorage in;
    UnitHistoryStorage unit;
    // 1000 is unsigned and goes out as E8 07 (104 with the continuation bit, then 7). The signed
    // 500 is zigzagged to 1000 first, hence the same two bytes, and -1 becomes 1.
    unit.base_storage = {3, 1000, 500, -1};
    unit.specid = "x";
    in.value = unit;
    Bytes bytes = encodeOwn(in);
    // The member symbol (new id 1, "unit"), then the base record's six bytes.
    Bytes head = cat({newSymbol(1, "unit"), Bytes{0x03, 0xE8, 0x07, 0xE8, 0x07, 0x01}});
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + long(head.size())), head);
    HistoryStorage out;
    EXPECT_EQ(decodeOwn(out, bytes), bytes.size());
    EXPECT_EQ(out, in);

    // Every code selects its own record, defaults intact.
    for (uint32_t code = 0; code < 14; ++code) {
        HistoryStorage h;
        SCOPED_TRACE(code);
        switch (code) {
        case 0: h.value = ArmyHistoryStorage(); break;
        case 1: h.value = PlayerHistoryStorage(); break;
        case 2: h.value = FeatureHistoryStorage(); break;
        case 3: h.value = UnitHistoryStorage(); break;
        case 4: h.value = ProjectileHistoryStorage(); break;
        case 5: h.value = OrderHistoryStorage(); break;
        case 6: h.value = BeamHistoryStorage(); break;
        case 7: h.value = DynamicDecalHistoryStorage(); break;
        case 8: h.value = PlanetHistoryStorage(); break;
        case 9: h.value = DynamicBrushHistoryStorage(); break;
        case 10: h.value = AudioVisualEffectHistoryStorage(); break;
        case 11: h.value = PingHistoryStorage(); break;
        case 12: h.value = FactoryObjectBindingHistoryStorage(); break;
        case 13: h.value = BlipHistoryStorage(); break;
        }
        // Ties the order of the variant's alternatives to the numbers in the switch; reordering
        // them would change the codes.
        ASSERT_EQ(h.code(), code);
        Bytes b = encodeOwn(h);
        HistoryStorage back;
        EXPECT_EQ(decodeOwn(back, b), b.size());
        EXPECT_EQ(back.code(), code);
        EXPECT_EQ(back, h);
    }
}

TEST(HistoryStorage, UnknownAndInvalidMembersArriveAsInvalidWithTheirBytesConsumed)
{
    const WireType* sender = wireTypeOf<older::Snapshot>();
    const DecoderImpl* d = decoderFor<HistoryStorage>(sender);
    ASSERT_NE(d, nullptr);

    older::Snapshot unknown{std::string("ghost")};
    Bytes bytes = encodeOwn(unknown);
    HistoryStorage h;
    // Holding an army first shows that an unknown member replaces the old value, since a fresh
    // union is invalid anyway.
    h.value = ArmyHistoryStorage();
    EXPECT_EQ(decodeWith(d, &h, bytes), bytes.size());
    EXPECT_EQ(h.code(), HistoryStorage::kInvalid);

    older::Snapshot known{PlayerHistoryStorage()};
    std::get<0>(known.value).name = "p";
    Bytes pb = encodeOwn(known);
    HistoryStorage hp;
    EXPECT_EQ(decodeWith(d, &hp, pb), pb.size());
    // Sender index 0 arrives as local code 1 because the two lists meet at the name "player".
    ASSERT_EQ(hp.code(), 1u);
    EXPECT_EQ(std::get<1>(hp.value).name, "p");
}

TEST(HistoryStorage, InvalidWritesOnlyTheNullNameAndReadsBackAsInvalid)
{
    // A lone null name rather than nothing: one snapshot is one pipe message,
    // and an empty message could not be read at all.
    Bytes bytes = encodeOwn(HistoryStorage());
    EXPECT_EQ(bytes, Bytes{0x00});
    HistoryStorage back;
    // A null name differs from a name the sender lists but this build lacks: the second resets the
    // union to invalid, while the first changes nothing, so the held player survives.
    back.value = PlayerHistoryStorage();
    EXPECT_EQ(decodeOwn(back, bytes), 1u);
    EXPECT_EQ(back.code(), 1u);  // a name no member has leaves the union as it was
    HistoryStorage fresh;
    EXPECT_EQ(decodeOwn(fresh, bytes), 1u);
    EXPECT_EQ(fresh.code(), HistoryStorage::kInvalid);
}

TEST(EffectSnapshots, RoundTripsGoldenBytesAndDefaults)
{
    AudioVisualEffectHistoryStorage e;
    e.base_storage = {10, 1, 0, -1};
    e.events_curve_times = {5, 5}, e.events = {AudioVisualEffectEvent::Spawned, AudioVisualEffectEvent(2)};
    e.pos_curve_times = {5}, e.pos = {{1, 1, 1}};
    Bytes eb = encodeOwn(e);
    AudioVisualEffectHistoryStorage eback;
    EXPECT_EQ(decodeOwn(eback, eb), eb.size());
    EXPECT_EQ(eback, e);

    // The ping's army is four raw bytes; its bit vector goes lowest bit first.
    PingHistoryStorage p;
    p.base_storage = {11, 2, 0, -1};
    p.army = 1;
    p.planet = 0;
    p.observability_flags.reserveWords(1);
    p.observability_flags.setWord(0, 0x102);  // bits 1 and 8
    Bytes want = {0x0B, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    want.insert(want.end(), 12, 0x00);
    // The count is 9, one past the highest set bit, not the whole reserved word. Bit 1 gives 0x02
    // in the first byte, and bit 8 is the lowest bit of the second, 0x01.
    Bytes bits = {0x09, 0x02, 0x01};
    want.insert(want.end(), bits.begin(), bits.end());
    EXPECT_EQ(encodeOwn(p), want);
    PingHistoryStorage pback;
    EXPECT_EQ(decodeOwn(pback, want), want.size());
    EXPECT_EQ(pback, p);

    FactoryObjectBindingHistoryStorage f;
    EXPECT_EQ(f.entity_a, 0xFFFFFFFFu);
    f.base_storage = {12, 3, 0, -1};
    // The slot is one raw byte: 255 goes out as FF, where a varint would need FF 01.
    f.entity_a = 1, f.entity_b = 2, f.slot = 255;
    EXPECT_EQ(encodeOwn(f), (Bytes{0x0C, 0x03, 0x00, 0x01, 0x01, 0x02, 0xFF}));

    BlipHistoryStorage b;
    b.base_storage = {13, 4, 0, -1};
    b.planet_curve_times = {1}, b.planet = {0xFFFFFFFF};
    Bytes bb = encodeOwn(b);
    BlipHistoryStorage bback;
    EXPECT_EQ(decodeOwn(bback, bb), bb.size());
    EXPECT_EQ(bback, b);
    // Pins the default itself, as comparing bback with b would hold for whatever default the two
    // share.
    EXPECT_EQ(bback.observer_army_id, 0xFFFFFFFFu);
}
