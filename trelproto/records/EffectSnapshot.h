// Snapshot records of audio-visual effects, pings, factory object bindings and
// blips: the fixed values, then each curve as its key times and key values
// (see trelproto/HistorySnapshot.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/BitVec.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/HistorySnapshot.h"
#include "trelproto/codec/MathCodecs.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/codec/WireValues.h"

// Each curve is a pair of parallel vectors, so a key must be added to or removed from both. The
// four curves keep separate key times: an index into pos means nothing in orient.
struct AudioVisualEffectHistoryStorage {
    EntityHistoryStorage base_storage;
    std::string specid;
    uint32_t army = 0xFFFFFFFF;
    uint32_t planet = 0xFFFFFFFF;
    std::vector<int32_t> pos_curve_times;
    std::vector<ky::Vec3<float>> pos;
    std::vector<int32_t> orient_curve_times;
    std::vector<ky::Quat<float>> orient;
    // Since a time can occur twice, a key is identified by its position and not by its time.
    std::vector<int32_t> events_curve_times;  // may repeat a time
    std::vector<AudioVisualEffectEvent> events;
    std::vector<int32_t> observability_flags_curve_times;
    std::vector<ky::BitVec> observability_flags;
};

// Position and observability are single values here, not curves as in the effect record, so this
// record has no key times.
struct PingHistoryStorage {
    EntityHistoryStorage base_storage;
    std::string specid;
    uint32_t army = 0xFFFFFFFF;  // fixed-width `UInt32`, unlike every other army id
    uint32_t planet = 0xFFFFFFFF;
    ky::Vec3<float> pos;
    ky::BitVec observability_flags;
};

struct FactoryObjectBindingHistoryStorage {
    EntityHistoryStorage base_storage;
    uint32_t entity_a = 0xFFFFFFFF;
    uint32_t entity_b = 0xFFFFFFFF;
    uint8_t slot = 0;
};

// The planet is a curve of its own, with key times independent of those of pos. To place the blip
// at a given time, look up both curves separately.
struct BlipHistoryStorage {
    EntityHistoryStorage base_storage;
    uint32_t observable_army_id = 0xFFFFFFFF;
    uint32_t observer_army_id = 0xFFFFFFFF;
    std::vector<int32_t> planet_curve_times;
    std::vector<uint32_t> planet;
    std::vector<int32_t> pos_curve_times;
    std::vector<ky::Vec3<float>> pos;
};

// The record comes by non-const reference, so a visitor can fill fields as well as read them. A
// member left out here is unseen by every visitor, so a new struct field needs a line here too.
// The four plain fields and four curves make twelve visited fields, because curveField visits the
// key times and then the values.
template <class V> void visitFields(AudioVisualEffectHistoryStorage& m, V&& v)
{
    using trelproto::curveField;
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    v("army", m.army, trelproto::ScalarKind::VarUInt);
    v("planet", m.planet, trelproto::ScalarKind::VarUInt);
    curveField(v, "pos", m.pos_curve_times, m.pos);
    curveField(v, "orient", m.orient_curve_times, m.orient);
    curveField(v, "events", m.events_curve_times, m.events);
    curveField(v, "observability_flags", m.observability_flags_curve_times, m.observability_flags);
}

template <class V> void visitFields(PingHistoryStorage& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("specid", m.specid);
    // The kind has to be spelled out because uint32_t alone does not tell fixed width from
    // variable width. Changing it to match planet below would change the wire format.
    v("army", m.army, trelproto::ScalarKind::UInt32);
    v("planet", m.planet, trelproto::ScalarKind::VarUInt);
    v("pos", m.pos);
    v("observability_flags", m.observability_flags);
}

template <class V> void visitFields(FactoryObjectBindingHistoryStorage& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("entity_a", m.entity_a, trelproto::ScalarKind::VarUInt);
    v("entity_b", m.entity_b, trelproto::ScalarKind::VarUInt);
    v("slot", m.slot, trelproto::ScalarKind::Byte);
}

template <class V> void visitFields(BlipHistoryStorage& m, V&& v)
{
    v("base_storage", m.base_storage);
    v("observable_army_id", m.observable_army_id, trelproto::ScalarKind::VarUInt);
    v("observer_army_id", m.observer_army_id, trelproto::ScalarKind::VarUInt);
    // The explicit list type makes each planet id a VarUInt, like the single ids above. Without it
    // curveField would fall back on the schema of the uint32_t vector itself. The pos curve needs
    // no such override.
    trelproto::curveField(v, "planet", m.planet_curve_times, m.planet,
                          trelproto::scalarListWireType(trelproto::ScalarKind::VarUInt));
    trelproto::curveField(v, "pos", m.pos_curve_times, m.pos);
}

template <>
struct trelproto::CodecTraits<AudioVisualEffectHistoryStorage> : trelproto::RecordCodec<AudioVisualEffectHistoryStorage> {};
extern template struct trelproto::RecordCodec<AudioVisualEffectHistoryStorage>;
template <> struct trelproto::CodecTraits<PingHistoryStorage> : trelproto::RecordCodec<PingHistoryStorage> {};
extern template struct trelproto::RecordCodec<PingHistoryStorage>;
template <>
struct trelproto::CodecTraits<FactoryObjectBindingHistoryStorage>
    : trelproto::RecordCodec<FactoryObjectBindingHistoryStorage> {};
extern template struct trelproto::RecordCodec<FactoryObjectBindingHistoryStorage>;
template <> struct trelproto::CodecTraits<BlipHistoryStorage> : trelproto::RecordCodec<BlipHistoryStorage> {};
extern template struct trelproto::RecordCodec<BlipHistoryStorage>;

// Equality is left to recordEquals for all four records, so no second list of members has to be
// maintained here.
inline bool operator==(const AudioVisualEffectHistoryStorage& a, const AudioVisualEffectHistoryStorage& b)
{
    return trelproto::recordEquals(a, b);
}
inline bool operator==(const PingHistoryStorage& a, const PingHistoryStorage& b) { return trelproto::recordEquals(a, b); }
inline bool operator==(const FactoryObjectBindingHistoryStorage& a, const FactoryObjectBindingHistoryStorage& b)
{
    return trelproto::recordEquals(a, b);
}
inline bool operator==(const BlipHistoryStorage& a, const BlipHistoryStorage& b) { return trelproto::recordEquals(a, b); }

namespace trelproto {
// These accessors come after the CodecTraits specializations because a specialization must be
// declared before any use that would instantiate the primary template.
inline const WireType* audioVisualEffectHistoryStorageWireType()
{
    return wireTypeOf<AudioVisualEffectHistoryStorage>();
}
inline const WireType* pingHistoryStorageWireType() { return wireTypeOf<PingHistoryStorage>(); }
inline const WireType* factoryObjectBindingHistoryStorageWireType()
{
    return wireTypeOf<FactoryObjectBindingHistoryStorage>();
}
inline const WireType* blipHistoryStorageWireType() { return wireTypeOf<BlipHistoryStorage>(); }
} // namespace trelproto
