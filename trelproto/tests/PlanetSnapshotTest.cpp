/*
 * Checks the planet, decal and brush records: that filled-in values survive a round trip, that
 * chosen bytes are exact, and that senders with other layouts are understood. The two structs in
 * the older namespace stand for such senders. Their visitFields functions supply the schema,
 * CodecTraits connects them to the record codec, and decodeAs reads their bytes into the current
 * records by field name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ValueTestUtil.h"
#include "trelproto/records/PlanetSnapshot.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/VectorCodec.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace older {

// A decal sender with an extra field between specid and planet, and planet as text.
struct Decal {
    EntityHistoryStorage base_storage;
    std::string specid;
    std::vector<float> extra;
    std::string planet;
    uint32_t army = 0;
};
// The order of the calls is the order of the fields on the wire, and the strings are the names the
// receiver matches. The extra argument picks the scalar form for a plain integer.
template <class V> void visitFields(Decal& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    v("extra", m.extra);
    v("planet", m.planet);
    v("army", m.army, K::VarUInt);
}

// The brush fields in reverse order, config-like ids as VarUInt.
struct Brush {
    float voxel_invalidate_radius = 0;
    ky::Mat4 transform;
    trelproto::BrushOp operation = trelproto::BrushOp::Add;
    trelproto::BrushProjection projection = trelproto::BrushProjection::None;
    std::string specid;
    uint32_t planet = 0;
    uint32_t activation_time = 0;
    EntityHistoryStorage base_storage;
};
template <class V> void visitFields(Brush& m, V&& v)
{
    v("voxel_invalidate_radius", m.voxel_invalidate_radius);
    v("transform", m.transform);
    v("operation", m.operation);
    v("projection", m.projection);
    v("specid", m.specid);
    v("planet", m.planet, K::VarUInt);
    v("activation_time", m.activation_time, K::VarUInt);
    v("base_storage", m.base_storage);
}

} // namespace older

// The traits must be specialized before code that uses them for these types, which is why they
// precede the tests. The explicit instantiations below compile both codecs into this translation
// unit.
template <> struct trelproto::CodecTraits<older::Decal> : RecordCodec<older::Decal> {};
template <> struct trelproto::CodecTraits<older::Brush> : RecordCodec<older::Brush> {};
template struct trelproto::RecordCodec<older::Decal>;
template struct trelproto::RecordCodec<older::Brush>;

TEST(PlanetSnapshot, EveryFieldRoundTripsAndBoolListsPackHighBitFirst)
{
    PlanetHistoryStorage p;
    p.base_storage = {8, 3, 0, -1};
    p.config_index = 1;
    p.pos_curve_times = {0}, p.pos = {{1, 2, 3}};
    p.orient_curve_times = {0}, p.orient = {{0, 0, 0, 1}};
    p.min_ground_height_curve_times = {0, 5}, p.min_ground_height = {-10, -11};
    p.max_ground_height_curve_times = {0}, p.max_ground_height = {20};
    OrbitalParameters op;
    op.gravWell = 1;
    p.orbital_parameters_curve_times = {0}, p.orbital_parameters = {op};
    p.celestial_itinerary_curve_times = {0}, p.celestial_itinerary = {{op, op}};
    CelestialState cs;
    cs.targetStack = {4, 5};
    cs.meanMotion = 0.25f;
    p.celestial_state_curve_times = {0}, p.celestial_state = {cs};
    // The second entry is an empty list inside a list, which must come back as an entry and not
    // vanish.
    p.army_thrust_power_curve_times = {0, 1}, p.army_thrust_power = {{1, 2}, {}};
    p.thrust_control_army_curve_times = {0}, p.thrust_control_army = {0xFFFFFFFF};
    PlanetWeaponInfo wi;
    wi.controllingArmy = 2;
    p.weapon_info_curve_times = {0}, p.weapon_info = {wi};
    p.target_planet_curve_times = {0}, p.target_planet = {7};
    p.collision_imminent_curve_times = {0}, p.collision_imminent = {true};
    p.dead_curve_times = {0, 1}, p.dead = {false, true};
    p.self_guided_curve_times = {0}, p.self_guided = {false};
    p.velocity_curve_times = {0}, p.velocity = {{0, 0, 9}};
    // Nine values, one more than a byte holds, so the packed bits run into a second byte.
    p.respawn_curve_times = std::vector<int32_t>(9, 3), p.respawn = std::vector<bool>(9, true);
    Bytes bytes = encodeOwn(p);
    PlanetHistoryStorage back;
    EXPECT_EQ(decodeOwn(back, bytes), bytes.size());
    EXPECT_EQ(back, p);
    // base_storage and config_index, plus sixteen curves of two lists each (times and values),
    // give 34.
    EXPECT_EQ(planetHistoryStorageWireType()->fields.size(), 34u);
    // respawn closes the record: nine trues are the count 9, then 255 and 1.
    EXPECT_EQ(Bytes(bytes.end() - 3, bytes.end()), (Bytes{0x09, 0xFF, 0x01}));

    PlanetHistoryStorage dead;
    dead.dead = {false, true};
    Bytes d = encodeOwn(dead);
    EncoderImpl const* e = encoderFor<std::vector<bool>>(boolVectorWireType());
    // The first element takes the highest used bit: false is bit 1 and true is bit 0, giving 0x01.
    // ky::BitVec shares this wire type but packs the lowest bit first, so the two are not
    // interchangeable on the same bytes.
    EXPECT_EQ(encodeWith(e, &dead.dead), (Bytes{0x02, 0x01}));
    EXPECT_FALSE(d.empty());
}

TEST(DynamicDecalSnapshot, DefaultsGoldenBytesAndOlderSender)
{
    // base, empty specid, planet all ones, position 0, orient identity, army all ones, empty curve.
    Bytes want = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x01, 0x00,
                  0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    // Twelve bytes of position and twelve for the quaternion's x, y and z; its w of 1.0 opens the
    // tail.
    want.insert(want.end(), 12 + 12, 0x00);
    Bytes tail = {0x00, 0x00, 0x80, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(encodeOwn(DynamicDecalHistoryStorage()), want);

    older::Decal old;
    old.base_storage = {7, 4, 0, -1};
    old.specid = "/decals/scorch.json";
    // Three floats the current record has no field for. They lie before planet and army, so a
    // wrong skip would spoil both.
    old.extra = {1, 2, 3};
    old.planet = "earth";
    old.army = 6;
    Bytes bytes = encodeOwn(old);
    DynamicDecalHistoryStorage d;
    EXPECT_EQ(decodeAs(wireTypeOf<older::Decal>(), d, bytes), bytes.size());
    EXPECT_EQ(d.specid, old.specid);
    // "earth" does not convert to an id, so the default stays, while army after it is still read
    // correctly.
    EXPECT_EQ(d.planet, 0xFFFFFFFFu);
    EXPECT_EQ(d.army, 6u);
    EXPECT_EQ(d.orient, (ky::Quat<float>{0, 0, 0, 1}));
}

TEST(DynamicBrushSnapshot, RoundTripAndReversedSender)
{
    DynamicBrushHistoryStorage b;
    b.base_storage = {9, 11, 5, -1};
    b.activation_time = 1500;
    b.planet = 2;
    b.specid = "/brushes/crater.json";
    b.projection = trelproto::BrushProjection::LongitudePinch;
    b.operation = trelproto::BrushOp::Subtract;
    // Sixteen different values, so a swapped or shifted matrix element cannot go unnoticed.
    for (int i = 0; i < 16; ++i)
        b.transform.m[i] = float(i) * 0.5f;
    b.voxel_invalidate_radius = 40;
    Bytes bytes = encodeOwn(b);
    DynamicBrushHistoryStorage back;
    EXPECT_EQ(decodeOwn(back, bytes), bytes.size());
    EXPECT_EQ(back, b);

    older::Brush rev;
    rev.base_storage = b.base_storage;
    rev.activation_time = b.activation_time;
    rev.planet = b.planet;
    rev.specid = b.specid;
    rev.projection = b.projection;
    rev.operation = b.operation;
    rev.transform = b.transform;
    rev.voxel_invalidate_radius = b.voxel_invalidate_radius;
    Bytes revBytes = encodeOwn(rev);
    DynamicBrushHistoryStorage fromRev;
    // The fields arrive last to first, with the base record at the end, and still have to land by
    // name.
    EXPECT_EQ(decodeAs(wireTypeOf<older::Brush>(), fromRev, revBytes), revBytes.size());
    EXPECT_EQ(fromRev, b);
}
