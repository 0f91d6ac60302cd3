// Snapshot records of projectiles, orders and beams: the fixed values, then
// each curve as its key times and key values (see trelproto/HistorySnapshot.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/BitVec.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/HistorySnapshot.h"
#include "trelproto/codec/MathCodecs.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/records/UnitEvents.h"
#include "trelproto/codec/WireValues.h"

// The planet is a curve here, while orders and beams hold a single planet value. Each curve keeps
// its own times, so a key in one does not imply a key at that time in another.
struct ProjectileHistoryStorage {
    EntityHistoryStorage base_storage;
    std::string specid;
    // All ones stands for no army yet, since 0 is a valid index.
    uint32_t army = 0xFFFFFFFF;
    std::vector<int32_t> planet_curve_times;
    std::vector<uint32_t> planet;
    std::vector<int32_t> orbital_parameters_curve_times;
    std::vector<OrbitalParameters> orbital_parameters;
    std::vector<int32_t> celestial_itinerary_curve_times;
    std::vector<std::vector<OrbitalParameters>> celestial_itinerary;
    std::vector<int32_t> attach_parent_curve_times;
    std::vector<uint32_t> attach_parent;
    std::vector<int32_t> attach_bone_curve_times;
    // Parent and bone are separate curves with separate times. To know the attachment at a given
    // moment, look up each curve by time instead of reusing one index for both.
    std::vector<std::string> attach_bone;
    std::vector<int32_t> pos_curve_times;
    std::vector<ky::Vec3<float>> pos;
    std::vector<int32_t> orient_curve_times;
    std::vector<ky::Quat<float>> orient;
    std::vector<int32_t> events_curve_times;
    std::vector<AmmoEvent> events;
    std::vector<int32_t> observability_flags_curve_times;
    // Each key holds a whole bit vector, not one flag, so the number of keys says nothing about
    // the number of bits.
    std::vector<ky::BitVec> observability_flags;
    std::vector<int32_t> built_frac_curve_times;
    std::vector<float> built_frac;
    std::vector<int32_t> mesh_hidden_curve_times;
    // Packed storage: elements come back as proxies, so copy one into a bool before keeping it.
    std::vector<bool> mesh_hidden;
    std::vector<int32_t> target_curve_times;
    std::vector<TargetMessage> target;
    std::vector<int32_t> stage_curve_times;
    std::vector<int32_t> stage;  // fixed-width `Int32`
};

// `planet` and `order_flags` follow the curves.
struct OrderHistoryStorage {
    // Every curve below is a times vector followed by its values, and the two must grow and shrink
    // together.
    EntityHistoryStorage base_storage;
    OrderKind kind = OrderKind::Move;  // a sender without it gives a plain move
    std::vector<int32_t> units_curve_times;
    // Two levels: the outer index is the key, the inner list is the units at that key. A single
    // key at time 100 for units 7 and 9 is units_curve_times {100} with units {{7, 9}}, one outer
    // element and not two.
    std::vector<std::vector<uint32_t>> units;  // unit ids, as `VarUInt`
    std::vector<int32_t> target_curve_times;
    std::vector<TargetMessage> target;
    std::vector<int32_t> area_targets_curve_times;
    // Also a list for each key, unlike target above, which holds one TargetMessage for each key.
    std::vector<std::vector<TargetMessage>> area_targets;
    std::vector<int32_t> specid_curve_times;
    // A curve of texts here, whereas projectiles and beams have one fixed specid. Code shared
    // between these records cannot treat the member alike.
    std::vector<std::string> specid;
    uint32_t planet = 0xFFFFFFFF;
    // Zero means that no flag bit is set.
    uint32_t order_flags = 0;
};

// The two ends of the beam are separate curves, so one end can gain a key while the other does
// not. Army and planet are single values for the whole record.
struct BeamHistoryStorage {
    EntityHistoryStorage base_storage;
    std::string specid;
    uint32_t army = 0xFFFFFFFF;
    uint32_t planet = 0xFFFFFFFF;
    std::vector<int32_t> events_curve_times;
    std::vector<AmmoEvent> events;
    std::vector<int32_t> origin_curve_times;
    std::vector<ky::Vec3<float>> origin;
    std::vector<int32_t> termination_curve_times;
    std::vector<ky::Vec3<float>> termination;
    std::vector<int32_t> observability_flags_curve_times;
    std::vector<ky::BitVec> observability_flags;
};

// Passes the fixed values first and then the curves, in declaration order. Names, order and wire
// kinds together describe the record, so renaming or moving a line alters what visitors see even
// when the struct is unchanged.
template <class V> void visitFields(ProjectileHistoryStorage& m, V&& v)
{
    using trelproto::curveField;
    using trelproto::ScalarKind;
    // Used for the planet and attach_parent curves, whose uint32_t elements go as VarUInt. The
    // signed stage curve at the end passes no list type and keeps the default for int32_t.
    const trelproto::WireType* ids = trelproto::scalarListWireType(ScalarKind::VarUInt);
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    v("army", m.army, ScalarKind::VarUInt);
    curveField(v, "planet", m.planet_curve_times, m.planet, ids);
    curveField(v, "orbital_parameters", m.orbital_parameters_curve_times, m.orbital_parameters);
    curveField(v, "celestial_itinerary", m.celestial_itinerary_curve_times, m.celestial_itinerary);
    curveField(v, "attach_parent", m.attach_parent_curve_times, m.attach_parent, ids);
    curveField(v, "attach_bone", m.attach_bone_curve_times, m.attach_bone);
    curveField(v, "pos", m.pos_curve_times, m.pos);
    curveField(v, "orient", m.orient_curve_times, m.orient);
    curveField(v, "events", m.events_curve_times, m.events);
    curveField(v, "observability_flags", m.observability_flags_curve_times, m.observability_flags);
    curveField(v, "built_frac", m.built_frac_curve_times, m.built_frac);
    curveField(v, "mesh_hidden", m.mesh_hidden_curve_times, m.mesh_hidden);
    curveField(v, "target", m.target_curve_times, m.target);
    curveField(v, "stage", m.stage_curve_times, m.stage);
}

// Here the fixed values are split: kind comes before the curves, planet and order_flags after
// them. Grouping them together would change the order in which the fields are visited.
template <class V> void visitFields(OrderHistoryStorage& m, V&& v)
{
    using trelproto::curveField;
    using trelproto::ScalarKind;
    v("base_storage", m.base_storage);
    v("kind", m.kind);
    // The wire type is built in two steps because the values are nested: the inner type is one
    // key's list of VarUInt ids, and the outer one wraps it into a list with an element for each
    // key. Passing only the inner type would describe a flat list of ids.
    curveField(v, "units", m.units_curve_times, m.units,
               trelproto::internVectorWireType(trelproto::varUIntListWireType()));
    curveField(v, "target", m.target_curve_times, m.target);
    curveField(v, "area_targets", m.area_targets_curve_times, m.area_targets);
    curveField(v, "specid", m.specid_curve_times, m.specid);
    v("planet", m.planet, ScalarKind::VarUInt);
    // The flags go as UInt32, unlike the VarUInt planet just above, so the two kinds are not
    // interchangeable.
    v("order_flags", m.order_flags, ScalarKind::UInt32);
}

// Army and planet are visited before the curves here, while an order's planet comes after them. Do
// not copy the order of one record to another.
template <class V> void visitFields(BeamHistoryStorage& m, V&& v)
{
    using trelproto::curveField;
    using trelproto::ScalarKind;
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    v("army", m.army, ScalarKind::VarUInt);
    v("planet", m.planet, ScalarKind::VarUInt);
    curveField(v, "events", m.events_curve_times, m.events);
    curveField(v, "origin", m.origin_curve_times, m.origin);
    curveField(v, "termination", m.termination_curve_times, m.termination);
    curveField(v, "observability_flags", m.observability_flags_curve_times, m.observability_flags);
}

// Connects the struct to the general record codec by inheritance. It has to precede the first use
// of these traits for the type, including use through a containing type.
template <> struct trelproto::CodecTraits<ProjectileHistoryStorage> : trelproto::RecordCodec<ProjectileHistoryStorage> {};
// Keeps including files from generating the codec; the .cpp file supplies the one instantiation. A
// new record type in this header needs both halves.
extern template struct trelproto::RecordCodec<ProjectileHistoryStorage>;
template <> struct trelproto::CodecTraits<OrderHistoryStorage> : trelproto::RecordCodec<OrderHistoryStorage> {};
extern template struct trelproto::RecordCodec<OrderHistoryStorage>;
template <> struct trelproto::CodecTraits<BeamHistoryStorage> : trelproto::RecordCodec<BeamHistoryStorage> {};
extern template struct trelproto::RecordCodec<BeamHistoryStorage>;

// A free function in the struct's own namespace, which lets comparisons inside templates find it
// through the argument types.
inline bool operator==(const ProjectileHistoryStorage& a, const ProjectileHistoryStorage& b)
{
    return trelproto::recordEquals(a, b);
}
inline bool operator==(const OrderHistoryStorage& a, const OrderHistoryStorage& b) { return trelproto::recordEquals(a, b); }
inline bool operator==(const BeamHistoryStorage& a, const BeamHistoryStorage& b) { return trelproto::recordEquals(a, b); }

namespace trelproto {
// Shorthands for the schema lookups, placed in trelproto although the structs themselves are
// global.
inline const WireType* projectileHistoryStorageWireType() { return wireTypeOf<ProjectileHistoryStorage>(); }
inline const WireType* orderHistoryStorageWireType() { return wireTypeOf<OrderHistoryStorage>(); }
inline const WireType* beamHistoryStorageWireType() { return wireTypeOf<BeamHistoryStorage>(); }
} // namespace trelproto
