// Snapshot records of features and units: the fixed values, then each curve
// as its key times and key values (see trelproto/HistorySnapshot.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/BitVec.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/BuildOrderMessage.h"
#include "trelproto/records/HistorySnapshot.h"
#include "trelproto/codec/MathCodecs.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/TeleportableParameters.h"
#include "trelproto/records/UnitEvents.h"
#include "trelproto/codec/WireValues.h"

// A feature has one planet, position and orientation, where a unit has curves of them. Every curve
// is a pair of parallel vectors: entry i of the times belongs to entry i of the values. The struct
// does not tie their lengths together, so code that adds a key must push to both.
struct FeatureHistoryStorage {
    EntityHistoryStorage base_storage;
    std::string specid;
    // Starts with all bits set, the same default as TargetMessage::planetId, so planet 0 remains
    // an ordinary value.
    uint32_t planet = 0xFFFFFFFF;
    ky::Vec3<float> pos;
    ky::Quat<float> orient;  // identity
    std::vector<int32_t> current_reclaim_value_curve_times;
    std::vector<float> current_reclaim_value;
    std::vector<int32_t> total_reclaim_value_curve_times;
    std::vector<float> total_reclaim_value;
    std::vector<int32_t> health_curve_times;
    std::vector<float> health;
    std::vector<int32_t> max_health_curve_times;
    std::vector<float> max_health;
    std::vector<int32_t> observability_flags_curve_times;
    // Each key holds a complete bit vector, not the bits that changed.
    std::vector<ky::BitVec> observability_flags;
    std::vector<int32_t> feature_flags_curve_times;
    std::vector<uint32_t> feature_flags;
};

// The weapon curves come in groups of four (weapon indexes 0 to 3, the bare
// name then "_1" to "_3"): a group's four times fields, then its four values.
struct UnitHistoryStorage {
    // The shared entity data is a member, not a base class, and travels as one nested field named
    // "base_storage".
    EntityHistoryStorage base_storage;
    std::string specid;
    uint32_t army = 0xFFFFFFFF;
    std::vector<int32_t> planet_curve_times;
    std::vector<uint32_t> planet;
    std::vector<int32_t> orbital_parameters_curve_times;
    std::vector<OrbitalParameters> orbital_parameters;
    std::vector<int32_t> celestial_itinerary_curve_times;
    // Two levels of list: the outer index is the curve key, matching the times vector, and the
    // inner one is the position within that key's itinerary.
    std::vector<std::vector<OrbitalParameters>> celestial_itinerary;
    std::vector<int32_t> attach_parent_curve_times;
    std::vector<uint32_t> attach_parent;
    std::vector<int32_t> attach_bone_curve_times;
    std::vector<std::string> attach_bone;
    std::vector<int32_t> pos_curve_times;
    std::vector<ky::Vec3<float>> pos;
    std::vector<int32_t> orient_curve_times;
    std::vector<ky::Quat<float>> orient;
    std::vector<int32_t> current_reclaim_value_curve_times;
    std::vector<float> current_reclaim_value;
    std::vector<int32_t> total_reclaim_value_curve_times;
    std::vector<float> total_reclaim_value;
    std::vector<int32_t> health_curve_times;
    std::vector<float> health;
    std::vector<int32_t> max_health_curve_times;
    std::vector<float> max_health;
    std::vector<int32_t> built_frac_curve_times;
    std::vector<float> built_frac;
    std::vector<int32_t> movement_stance_curve_times;
    std::vector<MovementStance> movement_stance;
    std::vector<int32_t> build_stance_curve_times;
    std::vector<BuildStance> build_stance;
    std::vector<int32_t> enable_curve_times;
    // std::vector<bool> packs its elements, so indexing yields a proxy and no bool& or bool* to an
    // element can be had. Generic code that handles these curves has to allow for that;
    // mesh_hidden is the same.
    std::vector<bool> enable;
    std::vector<int32_t> order_queue_curve_times;
    // Each key holds the whole queue as of its time. With times {0, 50} and values {{7}, {7, 9}},
    // the queue is 7 alone from time 0 and gains 9 at time 50. An empty inner vector is an empty
    // queue, which still needs its key.
    std::vector<std::vector<uint32_t>> order_queue;
    std::vector<int32_t> build_queue_curve_times;
    // Laid out like order_queue, but the entries are full build order records instead of numbers.
    std::vector<std::vector<BuildOrderMessage>> build_queue;
    std::vector<int32_t> events_curve_times;
    std::vector<UnitEvent> events;
    std::vector<int32_t> build_target_curve_times;
    std::vector<uint32_t> build_target;
    std::vector<int32_t> observability_flags_curve_times;
    std::vector<ky::BitVec> observability_flags;
    // A weapon's times and values stand four members apart here: weapon_target_1_curve_times goes
    // with weapon_target_1, not with its neighbour. The four curves are independent and may have
    // different numbers of keys.
    std::vector<int32_t> weapon_target_curve_times;
    std::vector<int32_t> weapon_target_1_curve_times;
    std::vector<int32_t> weapon_target_2_curve_times;
    std::vector<int32_t> weapon_target_3_curve_times;
    std::vector<uint32_t> weapon_target;
    std::vector<uint32_t> weapon_target_1;
    std::vector<uint32_t> weapon_target_2;
    std::vector<uint32_t> weapon_target_3;
    // One curve for the whole unit, unlike target, yaw and pitch, which have one per weapon index.
    // The same holds for weapon_current_ammo.
    std::vector<int32_t> weapon_stance_curve_times;
    std::vector<WeaponStance> weapon_stance;
    std::vector<int32_t> weapon_yaw_curve_times;
    std::vector<int32_t> weapon_yaw_1_curve_times;
    std::vector<int32_t> weapon_yaw_2_curve_times;
    std::vector<int32_t> weapon_yaw_3_curve_times;
    std::vector<float> weapon_yaw;
    std::vector<float> weapon_yaw_1;
    std::vector<float> weapon_yaw_2;
    std::vector<float> weapon_yaw_3;
    std::vector<int32_t> weapon_pitch_curve_times;
    std::vector<int32_t> weapon_pitch_1_curve_times;
    std::vector<int32_t> weapon_pitch_2_curve_times;
    std::vector<int32_t> weapon_pitch_3_curve_times;
    std::vector<float> weapon_pitch;
    std::vector<float> weapon_pitch_1;
    std::vector<float> weapon_pitch_2;
    std::vector<float> weapon_pitch_3;
    std::vector<int32_t> weapon_current_ammo_curve_times;
    std::vector<float> weapon_current_ammo;
    std::vector<int32_t> energy_stance_curve_times;
    std::vector<EnergyStance> energy_stance;
    std::vector<int32_t> linked_entity_curve_times;
    std::vector<uint32_t> linked_entity;
    std::vector<int32_t> teleportable_parameters_curve_times;
    // Each key is a complete record, so a change of state alone still repeats the teleporter.
    std::vector<TeleportableParameters> teleportable_parameters;
    std::vector<int32_t> subgroup_index_curve_times;
    std::vector<uint32_t> subgroup_index;
    std::vector<int32_t> mesh_hidden_curve_times;
    std::vector<bool> mesh_hidden;
};

// This list is what describes the struct to the record codec: each name here is a wire field name,
// and a member left out would be neither encoded nor compared. A new member therefore needs its
// line here as well as its declaration.
template <class V> void visitFields(FeatureHistoryStorage& m, V&& v)
{
    using trelproto::curveField;
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    // The kind is given because uint32_t alone does not say that the number should travel as a
    // varint.
    v("planet", m.planet, trelproto::ScalarKind::VarUInt);
    v("pos", m.pos);
    v("orient", m.orient);
    // One name serves the pair: curveField gets the value field's name, then the times, then the
    // values. Swapping the vectors would attach the wrong data to each field.
    curveField(v, "current_reclaim_value", m.current_reclaim_value_curve_times, m.current_reclaim_value);
    curveField(v, "total_reclaim_value", m.total_reclaim_value_curve_times, m.total_reclaim_value);
    curveField(v, "health", m.health_curve_times, m.health);
    curveField(v, "max_health", m.max_health_curve_times, m.max_health);
    curveField(v, "observability_flags", m.observability_flags_curve_times, m.observability_flags);
    // No schema is passed, so the flags use the codec's own choice for a vector of uint32_t,
    // unlike a unit's planet or attach_parent curves, which ask for VarUInt.
    curveField(v, "feature_flags", m.feature_flags_curve_times, m.feature_flags);
}

// Visits the fields in declaration order, which should be kept when adding one. Ordinary curves go
// through curveField, which handles times and values together. The weapon groups are spelled out
// field by field, because their four times fields come before their four value fields. An explicit
// schema appears where the C++ type alone would not select the wanted wire form.
template <class V> void visitFields(UnitHistoryStorage& m, V&& v)
{
    using trelproto::curveField;
    using trelproto::ScalarKind;
    // Fetched once for the twelve weapon times fields added by hand below, four each for target,
    // yaw and pitch.
    const trelproto::WireType* curveTimes = trelproto::curveTimesWireType();
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    v("army", m.army, ScalarKind::VarUInt);
    // The schema passed describes the whole value list, not one element, hence scalarListWireType
    // and not a bare ScalarKind.
    curveField(v, "planet", m.planet_curve_times, m.planet, trelproto::scalarListWireType(ScalarKind::VarUInt));
    curveField(v, "orbital_parameters", m.orbital_parameters_curve_times, m.orbital_parameters);
    curveField(v, "celestial_itinerary", m.celestial_itinerary_curve_times, m.celestial_itinerary);
    curveField(v, "attach_parent", m.attach_parent_curve_times, m.attach_parent, trelproto::scalarListWireType(ScalarKind::VarUInt));
    curveField(v, "attach_bone", m.attach_bone_curve_times, m.attach_bone);
    curveField(v, "pos", m.pos_curve_times, m.pos);
    curveField(v, "orient", m.orient_curve_times, m.orient);
    curveField(v, "current_reclaim_value", m.current_reclaim_value_curve_times, m.current_reclaim_value);
    curveField(v, "total_reclaim_value", m.total_reclaim_value_curve_times, m.total_reclaim_value);
    curveField(v, "health", m.health_curve_times, m.health);
    curveField(v, "max_health", m.max_health_curve_times, m.max_health);
    curveField(v, "built_frac", m.built_frac_curve_times, m.built_frac);
    curveField(v, "movement_stance", m.movement_stance_curve_times, m.movement_stance);
    curveField(v, "build_stance", m.build_stance_curve_times, m.build_stance);
    curveField(v, "enable", m.enable_curve_times, m.enable);
    // The schema is built from the inside out: varUIntListWireType is one queue, and
    // internVectorWireType wraps it into the list that has one queue per key.
    curveField(v, "order_queue", m.order_queue_curve_times, m.order_queue, trelproto::internVectorWireType(trelproto::varUIntListWireType()));
    curveField(v, "build_queue", m.build_queue_curve_times, m.build_queue);
    curveField(v, "events", m.events_curve_times, m.events);
    curveField(v, "build_target", m.build_target_curve_times, m.build_target, trelproto::scalarListWireType(ScalarKind::VarUInt));
    curveField(v, "observability_flags", m.observability_flags_curve_times, m.observability_flags);
    // v.add takes the schema explicitly. curveField would not do here, since it would put each
    // weapon's values straight after its times and break up the group.
    v.add("weapon_target_curve_times", m.weapon_target_curve_times, curveTimes);
    v.add("weapon_target_1_curve_times", m.weapon_target_1_curve_times, curveTimes);
    v.add("weapon_target_2_curve_times", m.weapon_target_2_curve_times, curveTimes);
    v.add("weapon_target_3_curve_times", m.weapon_target_3_curve_times, curveTimes);
    v.add("weapon_target", m.weapon_target, trelproto::scalarListWireType(ScalarKind::VarUInt));
    v.add("weapon_target_1", m.weapon_target_1, trelproto::scalarListWireType(ScalarKind::VarUInt));
    v.add("weapon_target_2", m.weapon_target_2, trelproto::scalarListWireType(ScalarKind::VarUInt));
    v.add("weapon_target_3", m.weapon_target_3, trelproto::scalarListWireType(ScalarKind::VarUInt));
    curveField(v, "weapon_stance", m.weapon_stance_curve_times, m.weapon_stance);
    v.add("weapon_yaw_curve_times", m.weapon_yaw_curve_times, curveTimes);
    v.add("weapon_yaw_1_curve_times", m.weapon_yaw_1_curve_times, curveTimes);
    v.add("weapon_yaw_2_curve_times", m.weapon_yaw_2_curve_times, curveTimes);
    v.add("weapon_yaw_3_curve_times", m.weapon_yaw_3_curve_times, curveTimes);
    // Float lists need no special schema, so the plain call is enough; only the times and the
    // VarUInt lists go through v.add.
    v("weapon_yaw", m.weapon_yaw);
    v("weapon_yaw_1", m.weapon_yaw_1);
    v("weapon_yaw_2", m.weapon_yaw_2);
    v("weapon_yaw_3", m.weapon_yaw_3);
    // Pitch repeats the yaw layout. Supporting one more weapon index would take a times and a
    // value member in each of the three groups, so six members and six lines in this function.
    v.add("weapon_pitch_curve_times", m.weapon_pitch_curve_times, curveTimes);
    v.add("weapon_pitch_1_curve_times", m.weapon_pitch_1_curve_times, curveTimes);
    v.add("weapon_pitch_2_curve_times", m.weapon_pitch_2_curve_times, curveTimes);
    v.add("weapon_pitch_3_curve_times", m.weapon_pitch_3_curve_times, curveTimes);
    v("weapon_pitch", m.weapon_pitch);
    v("weapon_pitch_1", m.weapon_pitch_1);
    v("weapon_pitch_2", m.weapon_pitch_2);
    v("weapon_pitch_3", m.weapon_pitch_3);
    curveField(v, "weapon_current_ammo", m.weapon_current_ammo_curve_times, m.weapon_current_ammo);
    curveField(v, "energy_stance", m.energy_stance_curve_times, m.energy_stance);
    curveField(v, "linked_entity", m.linked_entity_curve_times, m.linked_entity, trelproto::scalarListWireType(ScalarKind::VarUInt));
    curveField(v, "teleportable_parameters", m.teleportable_parameters_curve_times, m.teleportable_parameters);
    // Left to the default schema for uint32_t, like feature_flags above. Passing VarUInt here for
    // symmetry with linked_entity would be a change to the record's schema, not a tidy-up.
    curveField(v, "subgroup_index", m.subgroup_index_curve_times, m.subgroup_index);
    curveField(v, "mesh_hidden", m.mesh_hidden_curve_times, m.mesh_hidden);
}

// The specialisation has to come before anything that uses CodecTraits for this type, such as
// wireTypeOf at the end, because C++ does not allow specialising a template after its implicit
// instantiation.
template <> struct trelproto::CodecTraits<FeatureHistoryStorage> : trelproto::RecordCodec<FeatureHistoryStorage> {};
// The matching instantiation is in UnitSnapshot.cpp, which includes RecordCodecImpl.h so that this
// header need not. Without it there, users of the codec would fail to link.
extern template struct trelproto::RecordCodec<FeatureHistoryStorage>;
template <> struct trelproto::CodecTraits<UnitHistoryStorage> : trelproto::RecordCodec<UnitHistoryStorage> {};
extern template struct trelproto::RecordCodec<UnitHistoryStorage>;

// Equality is over the stored keys, not the curve they describe: an extra key that repeats the
// previous value makes two snapshots differ.
inline bool operator==(const FeatureHistoryStorage& a, const FeatureHistoryStorage& b)
{
    return trelproto::recordEquals(a, b);
}
inline bool operator==(const UnitHistoryStorage& a, const UnitHistoryStorage& b) { return trelproto::recordEquals(a, b); }

namespace trelproto {
// Both look the schema up through the CodecTraits specialisations, so they must stay below them.
inline const WireType* featureHistoryStorageWireType() { return wireTypeOf<FeatureHistoryStorage>(); }
inline const WireType* unitHistoryStorageWireType() { return wireTypeOf<UnitHistoryStorage>(); }
} // namespace trelproto
