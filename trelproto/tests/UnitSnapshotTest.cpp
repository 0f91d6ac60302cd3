/*
 * Round-trips unit and feature history records through their own schemas, decodes records from
 * senders with a different field set, and feeds in truncated bytes. decodeAs takes the sender's
 * schema, so a decoder is chosen for the pair of sender schema and local record. The structs in
 * `older` stand for such senders: a field the receiver lacks must be stepped over, and a field the
 * sender lacks must keep its default. The decodes that succeed must also consume all the bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ValueTestUtil.h"
#include "trelproto/codec/Name.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/records/UnitSnapshot.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace older {

// A feature sender without `pos` and `orient`, with a field of its own.
struct Feature {
    EntityHistoryStorage base_storage;
    std::string specid;
    // Matched by nothing in the receiving record. Its bytes lie between specid and the health
    // curve, so health comes out right only if the decoder steps over exactly this field.
    float weight = 0;
    std::vector<int32_t> health_curve_times;
    std::vector<float> health;
};
template <class V> void visitFields(Feature& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    v("weight", m.weight);
    curveField(v, "health", m.health_curve_times, m.health);
}

// A unit sender without `army` and the target curves of weapons 2 and 3, but
// with a fifth weapon's target curve and health sent as doubles.
struct Unit {
    EntityHistoryStorage base_storage;
    std::vector<int32_t> weapon_target_curve_times, weapon_target_1_curve_times, weapon_target_4_curve_times;
    std::vector<uint32_t> weapon_target, weapon_target_1, weapon_target_4;
    std::vector<int32_t> health_curve_times;
    std::vector<float> health;  // written as Float64
};
template <class V> void visitFields(Unit& m, V&& v)
{
    const WireType* ids = scalarListWireType(K::VarUInt);
    v("base_storage", m.base_storage);
    v.add("weapon_target_curve_times", m.weapon_target_curve_times, curveTimesWireType());
    v.add("weapon_target_1_curve_times", m.weapon_target_1_curve_times, curveTimesWireType());
    v.add("weapon_target_4_curve_times", m.weapon_target_4_curve_times, curveTimesWireType());
    v.add("weapon_target", m.weapon_target, ids);
    v.add("weapon_target_1", m.weapon_target_1, ids);
    v.add("weapon_target_4", m.weapon_target_4, ids);
    // The fourth argument sets the element type of the values list, so float members go out as
    // doubles. A receiver that stores floats then meets an element type other than its own and has
    // to convert.
    curveField(v, "health", m.health_curve_times, m.health, scalarListWireType(K::Float64));
}

} // namespace older

template <> struct trelproto::CodecTraits<older::Feature> : RecordCodec<older::Feature> {};
template <> struct trelproto::CodecTraits<older::Unit> : RecordCodec<older::Unit> {};
// Explicit instantiation compiles the members of RecordCodec for these two types here, so the
// linker need not find them elsewhere.
template struct trelproto::RecordCodec<older::Feature>;
template struct trelproto::RecordCodec<older::Unit>;

namespace {

ky::BitVec bits(uint32_t word)
{
    ky::BitVec b;
    b.reserveWords(1);
    b.setWord(0, word);
    return b;
}

// Fills the 81 fields that the schema check counts: base_storage, specid and army, plus 39 curves
// of two lists each (3 + 2 * 39). Curves that come in fours, such as weapon_yaw with 1 to 4 and
// weapon_pitch with -1 to -4, hold different values and times, so the equality check notices if
// the codec swaps two of them.
UnitHistoryStorage fullUnit()
{
    UnitHistoryStorage u;
    u.base_storage = {3, 77, 40, 9000};
    u.specid = "/units/tank.json";
    u.army = 2;
    std::vector<int32_t> t2 = {-10, 300000};
    u.planet_curve_times = t2, u.planet = {0, 1};
    OrbitalParameters op;
    op.gravWell = 4;
    op.orbitalPeriod = 12.5f;
    u.orbital_parameters_curve_times = {5}, u.orbital_parameters = {op};
    // The first key holds two orbits and the second an empty list. The empty one must come back as
    // a key of its own, or times and values would no longer pair up.
    u.celestial_itinerary_curve_times = t2, u.celestial_itinerary = {{op, OrbitalParameters()}, {}};
    u.attach_parent_curve_times = {1}, u.attach_parent = {0xFFFFFFFF};
    u.attach_bone_curve_times = t2, u.attach_bone = {"bone_turret", ""};
    u.pos_curve_times = {2}, u.pos = {{1, 2, 3}};
    u.orient_curve_times = {3}, u.orient = {{0.5f, 0.5f, 0.5f, 0.5f}};
    u.current_reclaim_value_curve_times = {4}, u.current_reclaim_value = {1};
    u.total_reclaim_value_curve_times = {5}, u.total_reclaim_value = {2};
    u.health_curve_times = t2, u.health = {100, 0.5f};
    u.max_health_curve_times = {6}, u.max_health = {100};
    u.built_frac_curve_times = {7}, u.built_frac = {0.25f};
    u.movement_stance_curve_times = t2, u.movement_stance = {MovementStance::Roam, MovementStance::HoldPosition};
    u.build_stance_curve_times = {8}, u.build_stance = {BuildStance::Continuous};
    u.enable_curve_times = t2, u.enable = {true, false};
    u.order_queue_curve_times = t2, u.order_queue = {{5, 600}, {}};
    u.build_queue_curve_times = {9}, u.build_queue = {{{"/units/bot.json", 3}, {"", -1}}};
    // Three keys share time 10, so equal times must not be merged. UnitEvent(99) is cast from a
    // number, and that number has to come back unchanged.
    u.events_curve_times = {10, 10, 10}, u.events = {UnitEvent::Fired, UnitEvent::Linked, UnitEvent(99)};
    u.build_target_curve_times = {11}, u.build_target = {12};
    // 0x80000001 sets bits 0 and 31, the two ends of the word; the second key is a bit set with no
    // words written.
    u.observability_flags_curve_times = t2, u.observability_flags = {bits(0x80000001u), ky::BitVec()};
    u.weapon_target_curve_times = {12}, u.weapon_target = {1};
    u.weapon_target_1_curve_times = {13}, u.weapon_target_1 = {2};
    u.weapon_target_2_curve_times = {14}, u.weapon_target_2 = {3};
    u.weapon_target_3_curve_times = {15}, u.weapon_target_3 = {4};
    u.weapon_stance_curve_times = {16}, u.weapon_stance = {WeaponStance::HoldFire};
    u.weapon_yaw_curve_times = {17}, u.weapon_yaw = {1.f};
    u.weapon_yaw_1_curve_times = {18}, u.weapon_yaw_1 = {2.f};
    u.weapon_yaw_2_curve_times = {19}, u.weapon_yaw_2 = {3.f};
    u.weapon_yaw_3_curve_times = {20}, u.weapon_yaw_3 = {4.f};
    u.weapon_pitch_curve_times = {21}, u.weapon_pitch = {-1.f};
    u.weapon_pitch_1_curve_times = {22}, u.weapon_pitch_1 = {-2.f};
    u.weapon_pitch_2_curve_times = {23}, u.weapon_pitch_2 = {-3.f};
    u.weapon_pitch_3_curve_times = {24}, u.weapon_pitch_3 = {-4.f};
    u.weapon_current_ammo_curve_times = {25}, u.weapon_current_ammo = {7};
    u.energy_stance_curve_times = {26}, u.energy_stance = {EnergyStance::Auto};
    u.linked_entity_curve_times = {27}, u.linked_entity = {88};
    u.teleportable_parameters_curve_times = {28}, u.teleportable_parameters = {{9, TeleportableState::Phasing}};
    u.subgroup_index_curve_times = {29}, u.subgroup_index = {3};
    u.mesh_hidden_curve_times = {30}, u.mesh_hidden = {true};
    return u;
}

} // namespace

TEST(UnitSnapshot, EveryFieldRoundTripsInTableOrder)
{
    UnitHistoryStorage u = fullUnit();
    Bytes bytes = encodeOwn(u);
    UnitHistoryStorage back;
    EXPECT_EQ(decodeOwn(back, bytes), bytes.size());
    EXPECT_EQ(back, u);
    EXPECT_FALSE(back == UnitHistoryStorage());

    const WireType* s = unitHistoryStorageWireType();
    // Stops the test on a mismatch, since the loop below indexes as far as field 80.
    ASSERT_EQ(s->fields.size(), 81u);
    // Samples of index and name. These weapon curves are grouped with four times lists first and
    // their four value lists after: target times start at 43 and values at 47, pitch times at 61
    // and values at 65.
    const char* names[][2] = {{"43", "weapon_target_curve_times"}, {"47", "weapon_target"},
                              {"50", "weapon_target_3"},           {"61", "weapon_pitch_curve_times"},
                              {"64", "weapon_pitch_3_curve_times"}, {"65", "weapon_pitch"},
                              {"80", "mesh_hidden"},               {"2", "army"}};
    for (auto& n : names)
        EXPECT_EQ(nameText(s->fields[size_t(std::stoi(n[0]))].name.get()), n[1]) << n[0];
}

TEST(UnitSnapshot, OlderSenderKeepsDefaultsAndSkipsWhatItCannotRead)
{
    older::Unit old;
    old.base_storage = {3, 5, 0, -1};
    old.weapon_target_curve_times = {1}, old.weapon_target = {10};
    old.weapon_target_1_curve_times = {2}, old.weapon_target_1 = {11};
    old.weapon_target_4_curve_times = {3}, old.weapon_target_4 = {14};
    // 0.5 and 2 are exact both as float and as double, so the converted values can be compared for
    // equality.
    old.health_curve_times = {4, 5}, old.health = {0.5, 2};
    Bytes bytes = encodeOwn(old);

    UnitHistoryStorage u;
    EXPECT_EQ(decodeAs(wireTypeOf<older::Unit>(), u, bytes), bytes.size());
    // The sender has no army, so the value the record was constructed with remains.
    EXPECT_EQ(u.army, 0xFFFFFFFFu);
    EXPECT_EQ(u.weapon_target, (std::vector<uint32_t>{10}));
    EXPECT_EQ(u.weapon_target_1, (std::vector<uint32_t>{11}));
    EXPECT_TRUE(u.weapon_target_2.empty() && u.weapon_target_2_curve_times.empty());
    EXPECT_TRUE(u.weapon_target_3.empty() && u.weapon_target_3_curve_times.empty());
    EXPECT_EQ(u.health, (std::vector<float>{0.5f, 2.f}));  // read element by element from Float64
}

TEST(FeatureSnapshot, RoundTripAndDefaultsFromAnOlderSender)
{
    FeatureHistoryStorage f;
    f.base_storage = {2, 8, 100, -1};
    f.specid = "/features/rock.json";
    f.planet = 1;
    f.pos = {1, -2, 3};
    f.orient = {0, 1, 0, 0};
    f.health_curve_times = {100, 200}, f.health = {50, 25};
    f.observability_flags_curve_times = {100}, f.observability_flags = {bits(0x5)};
    f.feature_flags_curve_times = {100}, f.feature_flags = {0xDEADBEEF};
    Bytes bytes = encodeOwn(f);
    FeatureHistoryStorage back;
    EXPECT_EQ(decodeOwn(back, bytes), bytes.size());
    EXPECT_EQ(back, f);

    older::Feature old;
    old.specid = "/features/tree.json";
    old.weight = 3;
    old.health_curve_times = {1}, old.health = {9};
    Bytes oldBytes = encodeOwn(old);
    FeatureHistoryStorage fresh;
    EXPECT_EQ(decodeAs(wireTypeOf<older::Feature>(), fresh, oldBytes), oldBytes.size());
    EXPECT_EQ(fresh.specid, "/features/tree.json");
    // The older sender has no planet, pos or orient, so these keep their defaults: all bits set,
    // the origin, and the identity rotation with w last.
    EXPECT_EQ(fresh.planet, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.pos, (ky::Vec3<float>{0, 0, 0}));
    EXPECT_EQ(fresh.orient, (ky::Quat<float>{0, 0, 0, 1}));
    EXPECT_EQ(fresh.health, (std::vector<float>{9}));
}

TEST(UnitSnapshot, TruncatedBytesFailCleanly)
{
    Bytes bytes = encodeOwn(fullUnit());
    // Cuts just after the start, about a third of the way in, and one byte before the end. The
    // last shows that losing a single byte is enough to fail.
    for (size_t cut : {size_t(3), bytes.size() / 3, bytes.size() - 1}) {
        UnitHistoryStorage u;
        Bytes part(bytes.begin(), bytes.begin() + long(cut));
        EXPECT_ANY_THROW(decodeOwn(u, part)) << cut;
    }
}
