/*
 * Sends projectile, order and beam history records through their own schemas and back, and pins
 * parts of the byte layout so that a changed field order or wire kind shows up. Each test fills a
 * record, encodes it, decodes the bytes into a default-constructed record and compares both the
 * value and the number of bytes consumed. The order test also decodes bytes laid out by an older
 * sender's schema, where fields are matched by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ValueTestUtil.h"
#include "trelproto/codec/Name.h"
#include "trelproto/records/ProjectileSnapshot.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace older {

// An order sender with only the base and the unit lists, the ids as UInt32.
struct Order {
    EntityHistoryStorage base_storage;
    std::vector<int32_t> units_curve_times;
    std::vector<std::vector<uint32_t>> units;
};
// The visiting order becomes the field order of the older schema. The names must equal those of
// OrderHistoryStorage, because the decoder pairs fields by name.
template <class V> void visitFields(Order& m, V&& v)
{
    v("base_storage", m.base_storage);
    curveField(v, "units", m.units_curve_times, m.units);
}

} // namespace older

template <> struct trelproto::CodecTraits<older::Order> : RecordCodec<older::Order> {};
template struct trelproto::RecordCodec<older::Order>;

namespace {

// The wire bit count follows from the highest set bit: 0x3 travels as 2 bits in one byte, as the
// beam's golden bytes show.
ky::BitVec bits(uint32_t word)
{
    ky::BitVec b;
    b.reserveWords(1);
    b.setWord(0, word);
    return b;
}

TargetMessage target(uint32_t planet, float x)
{
    TargetMessage t;
    t.planetId = planet;
    t.position = {x, 2, 3};
    return t;
}

} // namespace

TEST(ProjectileSnapshot, EveryFieldRoundTrips)
{
    ProjectileHistoryStorage p;
    p.base_storage = {4, 1234, 60, 160};
    p.specid = "/ammo/shell.json";
    p.army = 1;
    p.planet_curve_times = {60}, p.planet = {2};
    OrbitalParameters op;
    op.targetBody = 3;
    p.orbital_parameters_curve_times = {61}, p.orbital_parameters = {op};
    // The second key holds an empty itinerary, so an empty inner list must survive as a key of its
    // own.
    p.celestial_itinerary_curve_times = {62, 63}, p.celestial_itinerary = {{op}, {}};
    p.attach_parent_curve_times = {64}, p.attach_parent = {55};
    p.attach_bone_curve_times = {65}, p.attach_bone = {"muzzle"};
    p.pos_curve_times = {66}, p.pos = {{4, 5, 6}};
    p.orient_curve_times = {67}, p.orient = {{0, 0, 1, 0}};
    // Two events share time 60: keys with equal times must both arrive, in the same order.
    p.events_curve_times = {60, 60, 160}, p.events = {AmmoEvent::Spawned, AmmoEvent::Fired, AmmoEvent::Died};
    p.observability_flags_curve_times = {60}, p.observability_flags = {bits(0xF0)};
    p.built_frac_curve_times = {68}, p.built_frac = {1};
    p.mesh_hidden_curve_times = {69, 70}, p.mesh_hidden = {true, false};
    p.target_curve_times = {71}, p.target = {target(2, 9)};
    p.stage_curve_times = {72, 73}, p.stage = {-1, 3};
    Bytes bytes = encodeOwn(p);
    ProjectileHistoryStorage back;
    EXPECT_EQ(decodeOwn(back, bytes), bytes.size());
    EXPECT_EQ(back, p);
    // Three plain fields (base, specid, army) and 13 curves, each a times field and a values
    // field: 3 + 2 * 13 = 29.
    EXPECT_EQ(projectileHistoryStorageWireType()->fields.size(), 29u);
    // `stage` values are fixed-width: the last 9 bytes are count 2 and two raw Int32.
    Bytes tail(bytes.end() - 9, bytes.end());
    EXPECT_EQ(tail, (Bytes{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00}));
}

TEST(OrderSnapshot, RoundTripFieldOrderAndDefaults)
{
    OrderHistoryStorage o;
    o.base_storage = {5, 9, 0, -1};
    o.kind = OrderKind::AttackMove;
    o.units_curve_times = {0, 10}, o.units = {{1, 2, 300}, {}};
    o.target_curve_times = {0}, o.target = {target(1, -4)};
    o.area_targets_curve_times = {0}, o.area_targets = {{target(1, 1), target(2, 2)}};
    o.specid_curve_times = {0}, o.specid = {"/units/tank.json"};
    o.planet = 7;
    // Four different bytes, so the tail check below also proves that the low byte goes first.
    o.order_flags = 0x01020304;
    Bytes bytes = encodeOwn(o);
    OrderHistoryStorage back;
    EXPECT_EQ(decodeOwn(back, bytes), bytes.size());
    EXPECT_EQ(back, o);
    // planet (VarUInt 7) and order_flags (raw UInt32) close the record.
    Bytes tail(bytes.end() - 5, bytes.end());
    EXPECT_EQ(tail, (Bytes{0x07, 0x04, 0x03, 0x02, 0x01}));
    const WireType* s = orderHistoryStorageWireType();
    // Base and kind, four curves of two fields each, then planet and order_flags: 2 + 8 + 2 = 12,
    // which puts the last two at indexes 10 and 11.
    ASSERT_EQ(s->fields.size(), 12u);
    EXPECT_EQ(nameText(s->fields[10].name.get()), "planet");
    EXPECT_EQ(nameText(s->fields[11].name.get()), "order_flags");

    older::Order old;
    old.base_storage = {5, 10, 0, -1};
    old.units_curve_times = {3}, old.units = {{8, 9}};
    Bytes oldBytes = encodeOwn(old);
    // Has to be newly constructed: fields absent from the older schema are left alone, so the
    // checks on kind, planet and order_flags see the constructor's defaults.
    OrderHistoryStorage fresh;
    EXPECT_EQ(decodeAs(wireTypeOf<older::Order>(), fresh, oldBytes), oldBytes.size());
    EXPECT_EQ(fresh.units, (std::vector<std::vector<uint32_t>>{{8, 9}}));
    EXPECT_EQ(fresh.kind, OrderKind::Move);
    EXPECT_EQ(fresh.planet, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.order_flags, 0u);
}

TEST(BeamSnapshot, RoundTripAndGoldenBytes)
{
    BeamHistoryStorage b;
    b.base_storage = {6, 1, 0, -1};
    b.specid = "";
    b.army = 0;
    b.planet = 1;
    b.events_curve_times = {0}, b.events = {AmmoEvent::ChildDetached};
    // An empty curve still takes two bytes, a zero count for its times and another for its values.
    b.origin_curve_times = {}, b.termination_curve_times = {};
    b.observability_flags_curve_times = {0}, b.observability_flags = {bits(0x3)};
    // base, specid, army, planet, events (one key: time 0, event 6 -> 12),
    // two empty curves, one bit vector of 2 bits: count 2, byte 0x03.
    Bytes want = {0x06, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x0C,
                  0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(encodeOwn(b), want);
    BeamHistoryStorage back;
    // Decodes the literal bytes, not the encoder's output, so each direction is held to the fixed
    // layout by itself.
    EXPECT_EQ(decodeOwn(back, want), want.size());
    EXPECT_EQ(back, b);
}
