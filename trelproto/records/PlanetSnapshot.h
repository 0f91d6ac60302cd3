// Snapshot records of dynamic decals, planets and dynamic brushes: the fixed
// values, then each curve as its key times and key values (see
// trelproto/HistorySnapshot.h). The planet's sixteen curve pairs follow its
// history's field-mask bits 1 to 16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/BitVec.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/HistorySnapshot.h"
#include "trelproto/codec/MathCodecs.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/PlanetEnums.h"
#include "trelproto/records/PlanetWeaponInfo.h"
#include "trelproto/codec/WireValues.h"

// A decal's fixed values plus one curve. The curve is two parallel vectors: element i of the times
// belongs to element i of the flags, so code that adds or drops a key must change both.
struct DynamicDecalHistoryStorage {
    EntityHistoryStorage base_storage;
    std::string specid;
    // All ones marks a planet not set yet, which keeps it apart from index 0. Compare with
    // 0xFFFFFFFF, not with a test for below zero, since the type is unsigned.
    uint32_t planet = 0xFFFFFFFF;
    ky::Vec3<float> position;
    ky::Quat<float> orient;  // identity
    uint32_t army = 0xFFFFFFFF;
    std::vector<int32_t> observability_flags_curve_times;
    std::vector<ky::BitVec> observability_flags;
};

// Each curve has its own times vector, so curves may have different numbers of keys. An index into
// one curve's values means nothing in another: pos[2] pairs with pos_curve_times[2], not with
// orient_curve_times[2].
struct PlanetHistoryStorage {
    EntityHistoryStorage base_storage;
    uint32_t config_index = 0xFFFFFFFF;  // no configuration until a sender gives one
    std::vector<int32_t> pos_curve_times;
    std::vector<ky::Vec3<float>> pos;
    std::vector<int32_t> orient_curve_times;
    std::vector<ky::Quat<float>> orient;
    std::vector<int32_t> min_ground_height_curve_times;
    std::vector<float> min_ground_height;
    std::vector<int32_t> max_ground_height_curve_times;
    std::vector<float> max_ground_height;
    std::vector<int32_t> orbital_parameters_curve_times;
    std::vector<OrbitalParameters> orbital_parameters;
    std::vector<int32_t> celestial_itinerary_curve_times;
    // Each key holds a whole list. The outer index is the key and matches the times; the inner
    // length may differ from key to key.
    std::vector<std::vector<OrbitalParameters>> celestial_itinerary;
    std::vector<int32_t> celestial_state_curve_times;
    std::vector<CelestialState> celestial_state;
    std::vector<int32_t> army_thrust_power_curve_times;
    // One list of powers for each key, so army_thrust_power[k][i] is entry i at time
    // army_thrust_power_curve_times[k].
    std::vector<std::vector<float>> army_thrust_power;
    std::vector<int32_t> thrust_control_army_curve_times;
    std::vector<uint32_t> thrust_control_army;  // -1 travels as 4294967295
    std::vector<int32_t> weapon_info_curve_times;
    std::vector<PlanetWeaponInfo> weapon_info;
    std::vector<int32_t> target_planet_curve_times;
    std::vector<uint32_t> target_planet;
    std::vector<int32_t> collision_imminent_curve_times;
    // vector<bool> packs its elements, so indexing gives a proxy object. Generic code that binds a
    // bool& to an element or asks for data() does not compile for this curve or the other bool
    // curves.
    std::vector<bool> collision_imminent;
    std::vector<int32_t> dead_curve_times;
    std::vector<bool> dead;
    std::vector<int32_t> self_guided_curve_times;
    std::vector<bool> self_guided;
    std::vector<int32_t> velocity_curve_times;
    std::vector<ky::Vec3<float>> velocity;
    std::vector<int32_t> respawn_curve_times;
    std::vector<bool> respawn;
};

// Holds single values without curves, unlike the decal and planet records. The defaults describe
// an additive brush without projection, on no planet.
struct DynamicBrushHistoryStorage {
    EntityHistoryStorage base_storage;
    uint32_t activation_time = 0;  // sim milliseconds
    uint32_t planet = 0xFFFFFFFF;
    std::string specid;
    trelproto::BrushProjection projection = trelproto::BrushProjection::None;
    trelproto::BrushOp operation = trelproto::BrushOp::Add;
    ky::Mat4 transform;  // identity
    float voxel_invalidate_radius = 0;
};

// Hands a visitor each member's name and a reference to it, in wire order. The record is taken as
// non-const so that a visitor can fill members as well as read them. A member left out here stays
// invisible to visitors, so a new field needs a line here too.
template <class V> void visitFields(DynamicDecalHistoryStorage& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    // The kind is spelled out because the C++ type does not settle the wire form: a uint32_t goes
    // as VarUInt here but as UInt32 for a planet's config_index.
    v("planet", m.planet, trelproto::ScalarKind::VarUInt);
    v("position", m.position);
    v("orient", m.orient);
    v("army", m.army, trelproto::ScalarKind::VarUInt);
    // A curve is passed under one name with both of its vectors, times first and values second.
    trelproto::curveField(v, "observability_flags", m.observability_flags_curve_times, m.observability_flags);
}

// The curve calls must stay in mask order. Counting from pos as bit 1, weapon_info is bit 10, dead
// is bit 13 and respawn is bit 16; swapping two lines would break that match.
template <class V> void visitFields(PlanetHistoryStorage& m, V&& v)
{
    using trelproto::curveField;
    // Describes a list whose elements are VarUInt. The two curves of uint32_t ids below pass it
    // explicitly, as the element type alone does not choose between VarUInt and UInt32.
    const trelproto::WireType* ids = trelproto::scalarListWireType(trelproto::ScalarKind::VarUInt);
    v("base_storage", m.base_storage);
    v("config_index", m.config_index, trelproto::ScalarKind::UInt32);
    curveField(v, "pos", m.pos_curve_times, m.pos);
    curveField(v, "orient", m.orient_curve_times, m.orient);
    curveField(v, "min_ground_height", m.min_ground_height_curve_times, m.min_ground_height);
    curveField(v, "max_ground_height", m.max_ground_height_curve_times, m.max_ground_height);
    curveField(v, "orbital_parameters", m.orbital_parameters_curve_times, m.orbital_parameters);
    curveField(v, "celestial_itinerary", m.celestial_itinerary_curve_times, m.celestial_itinerary);
    curveField(v, "celestial_state", m.celestial_state_curve_times, m.celestial_state);
    curveField(v, "army_thrust_power", m.army_thrust_power_curve_times, m.army_thrust_power);
    curveField(v, "thrust_control_army", m.thrust_control_army_curve_times, m.thrust_control_army, ids);
    curveField(v, "weapon_info", m.weapon_info_curve_times, m.weapon_info);
    curveField(v, "target_planet", m.target_planet_curve_times, m.target_planet, ids);
    curveField(v, "collision_imminent", m.collision_imminent_curve_times, m.collision_imminent);
    curveField(v, "dead", m.dead_curve_times, m.dead);
    curveField(v, "self_guided", m.self_guided_curve_times, m.self_guided);
    curveField(v, "velocity", m.velocity_curve_times, m.velocity);
    curveField(v, "respawn", m.respawn_curve_times, m.respawn);
}

template <class V> void visitFields(DynamicBrushHistoryStorage& m, V&& v)
{
    v("base_storage", m.base_storage);
    // The time goes as UInt32 while the planet below goes as VarUInt, although both are uint32_t
    // members.
    v("activation_time", m.activation_time, trelproto::ScalarKind::UInt32);
    v("planet", m.planet, trelproto::ScalarKind::VarUInt);
    v("specid", m.specid);
    v("projection", m.projection);
    v("operation", m.operation);
    v("transform", m.transform);
    v("voxel_invalidate_radius", m.voxel_invalidate_radius);
}

// This specialization must be visible before anything uses the type's codec traits, such as a
// vector or record that contains it. A first use ahead of it would make the program ill-formed.
template <> struct trelproto::CodecTraits<DynamicDecalHistoryStorage> : trelproto::RecordCodec<DynamicDecalHistoryStorage> {};
// Stops each including file from instantiating the codec itself. The matching explicit
// instantiation in the .cpp file has to exist, or links that need the codec fail.
extern template struct trelproto::RecordCodec<DynamicDecalHistoryStorage>;
template <> struct trelproto::CodecTraits<PlanetHistoryStorage> : trelproto::RecordCodec<PlanetHistoryStorage> {};
extern template struct trelproto::RecordCodec<PlanetHistoryStorage>;
template <> struct trelproto::CodecTraits<DynamicBrushHistoryStorage> : trelproto::RecordCodec<DynamicBrushHistoryStorage> {};
extern template struct trelproto::RecordCodec<DynamicBrushHistoryStorage>;

// Declared in the global namespace beside the struct, so argument-dependent lookup finds it even
// from templates inside trelproto, for example when vectors of records are compared.
inline bool operator==(const DynamicDecalHistoryStorage& a, const DynamicDecalHistoryStorage& b)
{
    return trelproto::recordEquals(a, b);
}
inline bool operator==(const PlanetHistoryStorage& a, const PlanetHistoryStorage& b) { return trelproto::recordEquals(a, b); }
inline bool operator==(const DynamicBrushHistoryStorage& a, const DynamicBrushHistoryStorage& b)
{
    return trelproto::recordEquals(a, b);
}

namespace trelproto {
// Plain function names for the three schemas, sparing callers the template argument.
inline const WireType* dynamicDecalHistoryStorageWireType() { return wireTypeOf<DynamicDecalHistoryStorage>(); }
inline const WireType* planetHistoryStorageWireType() { return wireTypeOf<PlanetHistoryStorage>(); }
inline const WireType* dynamicBrushHistoryStorageWireType() { return wireTypeOf<DynamicBrushHistoryStorage>(); }
} // namespace trelproto
