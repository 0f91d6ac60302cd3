/*
 * Checks that snapshot records keep their meaning when the sender uses a different schema, and
 * that union codecs and CelestialState equality behave as the decoder tests need. The structs in
 * older stand in for the sender: visitFields gives each one its own field names, order and wire
 * kinds, and RecordCodec turns that into a codec. readAsNew then encodes such a struct under its
 * own wire type and decodes the bytes into a current record, so fields meet by name and not by
 * position. Fields the sender lacks must keep the defaults of the receiving record.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ValueTestUtil.h"
#include "ky/BitVec.h"
#include "trelproto/records/HistoryStorage.h"
#include "trelproto/codec/Name.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

// Records of another build, written under their own schemas and read into
// this build's records.
namespace older {

// `army` as a varint, flags as a list of numbers, no `pos`.
struct PingNumbers {
    EntityHistoryStorage base_storage;
    std::string specid;
    uint32_t army = 0;
    uint32_t planet = 0;
    std::vector<uint32_t> observability_flags;
};
// The order of the v calls is the order of the fields on the wire, and the kind passed beside a
// member picks its encoding, not its type in memory. Changing either changes the schema that the
// tests send.
template <class V> void visitFields(PingNumbers& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    v("army", m.army, K::VarUInt);
    v("planet", m.planet, K::VarUInt);
    // The list's wire type is given explicitly, so this name arrives as a list of numbers where
    // the current record holds a bit vector.
    v.add("observability_flags", m.observability_flags, scalarListWireType(K::VarUInt));
}

// Flags as text, then a field this build does not have.
struct PingText {
    EntityHistoryStorage base_storage;
    std::string observability_flags;
    uint32_t army = 0;
    float loudness = 0;
};
template <class V> void visitFields(PingText& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("observability_flags", m.observability_flags);
    // A fixed 32-bit kind here and a varint in PingNumbers both have to end in the same army
    // member of the current record.
    v("army", m.army, K::UInt32);
    v("loudness", m.loudness);
}

// No `observer_army_id`; the curves in the other order.
struct Blip {
    EntityHistoryStorage base_storage;
    uint32_t observable_army_id = 0;
    std::vector<int32_t> pos_curve_times;
    std::vector<ky::Vec3<float>> pos;
    std::vector<int32_t> planet_curve_times;
    std::vector<uint32_t> planet;
};
template <class V> void visitFields(Blip& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("observable_army_id", m.observable_army_id, K::VarUInt);
    curveField(v, "pos", m.pos_curve_times, m.pos);
    curveField(v, "planet", m.planet_curve_times, m.planet, scalarListWireType(K::VarUInt));
}

// Only the base: every other field keeps its default.
struct BaseOnly {
    EntityHistoryStorage base_storage;
};
template <class V> void visitFields(BaseOnly& m, V&& v) { v("base_storage", m.base_storage); }

} // namespace older

// These specialisations tie each struct to its codec. They must stand before the first use of
// CodecTraits for that struct, and at a scope that encloses trelproto, hence after the namespace
// has closed.
template <> struct trelproto::CodecTraits<older::PingNumbers> : RecordCodec<older::PingNumbers> {};
template <> struct trelproto::CodecTraits<older::PingText> : RecordCodec<older::PingText> {};
template <> struct trelproto::CodecTraits<older::Blip> : RecordCodec<older::Blip> {};
template <> struct trelproto::CodecTraits<older::BaseOnly> : RecordCodec<older::BaseOnly> {};
// Explicit instantiation generates the codec members in this translation unit, from the templates
// in RecordCodecImpl.h.
template struct trelproto::RecordCodec<older::PingNumbers>;
template struct trelproto::RecordCodec<older::PingText>;
template struct trelproto::RecordCodec<older::Blip>;
template struct trelproto::RecordCodec<older::BaseOnly>;

namespace {

// Bit n of the word becomes bit n of the vector. A zero word still gives a vector with a word
// reserved but no bit set, which must encode as the lone count 0.
ky::BitVec bits(uint32_t word)
{
    ky::BitVec b;
    b.reserveWords(1);
    b.setWord(0, word);
    return b;
}

// Both template arguments are spelled out by callers because New appears only in the return type.
// The size check proves that the decoder consumed fields it could not store; it is non-fatal, so
// the record is returned for the caller's own checks either way.
template <class Old, class New> New readAsNew(const Old& sent)
{
    New out;
    Bytes b = encodeOwn(sent);
    EXPECT_EQ(decodeAs(wireTypeOf<Old>(), out, b), b.size());
    return out;
}

TEST(PingSnapshot, FlagsCountTheHighestSetBitAndPackLowestBitFirst)
{
    struct Case {
        uint32_t word;
        Bytes tail;  // the flags field: count, then the bytes
    };
    // The count is the highest set bit plus one, and the bytes are that count rounded up to whole
    // bytes. For bit 9 the count is 10 (0x0A), which takes two bytes, and the bit lands in the
    // second one as 0x02.
    const Case cases[] = {
        {0, {0x00}},
        {1u << 0, {0x01, 0x01}},
        {1u << 9, {0x0A, 0x00, 0x02}},
        {0x80000001u, {0x20, 0x01, 0x00, 0x00, 0x80}},
    };
    // A default record ends in its flags field, which is one zero count byte, so the size less one
    // is where that field starts in every case. This holds only while the flags stay last in the
    // record.
    const size_t before = encodeOwn(PingHistoryStorage()).size() - 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        PingHistoryStorage p;
        p.observability_flags = bits(c.word);
        Bytes b = encodeOwn(p);
        // Fatal, because the slice below starts at this offset and needs the buffer to reach it.
        ASSERT_EQ(b.size(), before + c.tail.size());
        EXPECT_EQ(Bytes(b.begin() + long(before), b.end()), c.tail);
        PingHistoryStorage back;
        EXPECT_EQ(decodeOwn(back, b), b.size());
        EXPECT_EQ(back, p);
        EXPECT_EQ(back.observability_flags.lastSetBit(0), p.observability_flags.lastSetBit(0));
    }
}

TEST(PingSnapshot, OlderSendersFillWhatTheyCanAndConsumeTheRest)
{
    // A varint army still lands in the 32-bit id; numbers are no bit vector:
    // read past, the flags stay empty.
    older::PingNumbers numbers;
    numbers.base_storage = {11, 7, 20, -1};
    numbers.specid = "/qv/ping.json";
    // 300 does not fit in seven bits, so the varint takes two bytes, 0xAC 0x02, and a one-byte
    // read would show up as a wrong army.
    numbers.army = 300;
    numbers.planet = 2;
    numbers.observability_flags = {1, 2, 3};
    PingHistoryStorage p = readAsNew<older::PingNumbers, PingHistoryStorage>(numbers);
    EXPECT_EQ(p.base_storage, numbers.base_storage);
    EXPECT_EQ(p.specid, numbers.specid);
    EXPECT_EQ(p.army, 300u);
    EXPECT_EQ(p.planet, 2u);
    EXPECT_EQ(p.pos, (ky::Vec3<float>{0, 0, 0}));
    EXPECT_EQ(p.observability_flags, ky::BitVec());

    older::PingText text;
    // The text lies before army on the wire, so army comes out as 4 only if the length and all
    // eight letters were read past. The unknown loudness comes last and is covered by the byte
    // count in readAsNew.
    text.observability_flags = "everyone";
    text.army = 4;
    text.loudness = 3;
    PingHistoryStorage t = readAsNew<older::PingText, PingHistoryStorage>(text);
    EXPECT_EQ(t.observability_flags, ky::BitVec());
    EXPECT_EQ(t.army, 4u);
    // planet was not sent, so the receiver's default must survive, not a zero.
    EXPECT_EQ(t.planet, 0xFFFFFFFFu);
}

TEST(BlipSnapshot, OlderSenderWithoutObserverAndCurvesReordered)
{
    older::Blip sent;
    sent.base_storage = {13, 9, 100, 2000};
    sent.observable_army_id = 3;
    // Times and values go in pairs: two times for two positions here, one time for one planet
    // below. The different lengths would expose a mix-up between the reordered curves.
    sent.pos_curve_times = {100, 150};
    sent.pos = {{1, 2, 3}, {4, 5, 6}};
    sent.planet_curve_times = {100};
    // The largest 32-bit value fills a five-byte varint and must come back as an ordinary planet
    // entry.
    sent.planet = {0xFFFFFFFFu};
    BlipHistoryStorage b = readAsNew<older::Blip, BlipHistoryStorage>(sent);
    EXPECT_EQ(b.base_storage, sent.base_storage);
    EXPECT_EQ(b.observable_army_id, 3u);
    EXPECT_EQ(b.observer_army_id, 0xFFFFFFFFu);
    EXPECT_EQ(b.pos_curve_times, sent.pos_curve_times);
    EXPECT_EQ(b.pos, sent.pos);
    EXPECT_EQ(b.planet_curve_times, sent.planet_curve_times);
    EXPECT_EQ(b.planet, sent.planet);
}

// Every record of every kind, read from a sender that has only the base,
// holds its base and otherwise exactly a default record: no field is left
// without a defined value.
template <class R> void expectBaseOnlyGivesDefaults(uint32_t type)
{
    // All kinds share these lines, so the trace tells which instantiation failed. The number is
    // only data for the base; the record type comes from the template argument.
    SCOPED_TRACE(type);
    older::BaseOnly sent;
    sent.base_storage = {type, 5, 10, -1};
    R got = readAsNew<older::BaseOnly, R>(sent);
    R want;
    want.base_storage = sent.base_storage;
    EXPECT_EQ(got, want);
    // The comparison above overwrites the base of the expected record, so the defaults of the base
    // itself need their own check.
    EXPECT_EQ(R().base_storage, (EntityHistoryStorage{0xFFFFFFFFu, 0xFFFFFFFFu, -1, -1}));
}

TEST(HistorySnapshot, EveryKindFromABaseOnlySenderKeepsItsDefaults)
{
    expectBaseOnlyGivesDefaults<ArmyHistoryStorage>(0);
    expectBaseOnlyGivesDefaults<PlayerHistoryStorage>(1);
    expectBaseOnlyGivesDefaults<FeatureHistoryStorage>(2);
    expectBaseOnlyGivesDefaults<UnitHistoryStorage>(3);
    expectBaseOnlyGivesDefaults<ProjectileHistoryStorage>(4);
    expectBaseOnlyGivesDefaults<OrderHistoryStorage>(5);
    expectBaseOnlyGivesDefaults<BeamHistoryStorage>(6);
    expectBaseOnlyGivesDefaults<DynamicDecalHistoryStorage>(7);
    expectBaseOnlyGivesDefaults<PlanetHistoryStorage>(8);
    expectBaseOnlyGivesDefaults<DynamicBrushHistoryStorage>(9);
    expectBaseOnlyGivesDefaults<AudioVisualEffectHistoryStorage>(10);
    expectBaseOnlyGivesDefaults<PingHistoryStorage>(11);
    expectBaseOnlyGivesDefaults<FactoryObjectBindingHistoryStorage>(12);
    expectBaseOnlyGivesDefaults<BlipHistoryStorage>(13);

    // The defaults that stand for "none" or "not given".
    EXPECT_EQ(ArmyHistoryStorage().index, 0xFFFFFFFFu);
    EXPECT_EQ(ArmyHistoryStorage().primary_color, 0xFF000000u);
    EXPECT_EQ(PlanetHistoryStorage().config_index, 0xFFFFFFFFu);
    EXPECT_EQ(PingHistoryStorage().army, 0xFFFFFFFFu);
    EXPECT_EQ(FactoryObjectBindingHistoryStorage().slot, 0u);
    EXPECT_EQ(DynamicBrushHistoryStorage().activation_time, 0u);
    EXPECT_EQ(DynamicBrushHistoryStorage().transform, ky::Mat4());
    EXPECT_EQ(OrderHistoryStorage().order_flags, 0u);
}

TEST(HistoryStorage, SenderMemberNamedInvalidIsReadPastAsNoMember)
{
    // An older union: "invalid" (a string payload) beside "player".
    const WireType* sender = internUnionWireType(
        {{playerHistoryStorageWireType(), internName("player")}, {scalarWireType(K::String), internName("invalid")}});
    const DecoderImpl* d = decoderFor<HistoryStorage>(sender);
    ASSERT_NE(d, nullptr);
    // "invalid" with the text "abc", then a default player record.
    Bytes bytes = cat({newSymbol(1, "invalid"), {0x03, 'a', 'b', 'c'}, newSymbol(2, "player")});
    Bytes player = encodeOwn(PlayerHistoryStorage());
    bytes.insert(bytes.end(), player.begin(), player.end());

    Reader in(bytes.data(), bytes.size());
    // One table serves both decodes because ids run on through the stream: "invalid" takes 1 and
    // "player" takes 2.
    SymbolDecodeTable symbols;
    HistoryStorage first;
    d->decode(&first, in, symbols);
    // The sender's member shares its name with our empty state, yet it must not be matched to it
    // as a payload: the text is skipped and the union stays without a member.
    EXPECT_EQ(first.code(), HistoryStorage::kInvalid);
    EXPECT_EQ(in.pos, 13u);  // the new name (9 bytes) and the text (4)
    HistoryStorage second;
    d->decode(&second, in, symbols);
    EXPECT_EQ(second.code(), 1u);
    // The second decode starts at 13, so a wrong skip in the first would already have spoiled the
    // player record.
    EXPECT_EQ(in.pos, bytes.size());
}

TEST(HistoryStorage, UnionCodecsAreCachedAndNeverBuiltForOtherShapes)
{
    const WireType* s = historyStorageWireType();
    EXPECT_EQ(encoderFor<HistoryStorage>(s), encoderFor<HistoryStorage>(s));
    for (const WireType* other : {entityHistoryStorageWireType(), scalarWireType(K::String), curveTimesWireType()}) {
        EXPECT_EQ(decoderFor<HistoryStorage>(other), nullptr);
        // Asked again on purpose: the answer must still be null once the first lookup has refused
        // the same schema.
        EXPECT_EQ(decoderFor<HistoryStorage>(other), nullptr);
        EXPECT_EQ(encoderFor<HistoryStorage>(other), nullptr);
    }
}

TEST(CelestialState, EqualityIsIeeeFieldByField)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CelestialState a, b;
    // Both records hold the same bits here, so a bytewise comparison would call them equal; IEEE
    // comparison must not.
    a.meanMotion = b.meanMotion = nan;
    EXPECT_FALSE(a == b);  // NaN in the same field of both
    CelestialState c, d;
    // The same rule has to reach into the components of a vector member.
    c.targetLocation.y = nan;
    d.targetLocation.y = nan;
    EXPECT_FALSE(c == d);
    CelestialState e, f;
    e.transitBegin = 0.0f;
    // The opposite case: the bits of 0.0 and -0.0 differ, but the values compare equal.
    f.transitBegin = -0.0f;
    EXPECT_TRUE(e == f);
    f.targetStack = {1, 2};
    CelestialState g = f;  // deep copy
    EXPECT_TRUE(g == f);
    g.targetStack[1] = 3;
    EXPECT_FALSE(g == f);
    // Changing the copy must leave the source's own stack as it was.
    EXPECT_EQ(f.targetStack, (std::vector<uint32_t>{1, 2}));
}

} // namespace
