// The parts every history snapshot shares: EntityHistoryStorage, the header
// that opens each storage record as "base_storage"; HistoryHeader, sent once
// before the snapshots of a save or replay stream; and curveField, which turns
// one curve of a history into its two record fields.
//
// A curve named "x" is stored as "x_curve_times" (every key time, absolute sim
// milliseconds, each its own `VarInt`) followed by "x" (the key values in the
// same order). Key i is (times[i], values[i]); a reader pairs them up to the
// shorter of the two.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireType.h"

struct EntityHistoryStorage {
    uint32_t type = 0xFFFFFFFF;  // entity type code, 0 army ... 13 blip
    uint32_t id = 0xFFFFFFFF;
    int32_t spawn_time = -1;     // sim milliseconds; -1 until a sender sets it
    int32_t retire_time = -1;    // -1 while alive
};

struct HistoryHeader {
    int32_t end_of_time = 0;     // the world's end of time, sim milliseconds
    uint32_t entity_count = 0;   // snapshots that follow
};

template <class V> void visitFields(EntityHistoryStorage& m, V&& v)
{
    v("type", m.type, trelproto::ScalarKind::VarUInt);
    v("id", m.id, trelproto::ScalarKind::VarUInt);
    v("spawn_time", m.spawn_time, trelproto::ScalarKind::VarInt);
    v("retire_time", m.retire_time, trelproto::ScalarKind::VarInt);
}

template <class V> void visitFields(HistoryHeader& m, V&& v)
{
    v("end_of_time", m.end_of_time, trelproto::ScalarKind::VarInt);
    v("entity_count", m.entity_count, trelproto::ScalarKind::VarUInt);
}

template <> struct trelproto::CodecTraits<EntityHistoryStorage> : trelproto::RecordCodec<EntityHistoryStorage> {};
extern template struct trelproto::RecordCodec<EntityHistoryStorage>;
template <> struct trelproto::CodecTraits<HistoryHeader> : trelproto::RecordCodec<HistoryHeader> {};
extern template struct trelproto::RecordCodec<HistoryHeader>;

inline bool operator==(const EntityHistoryStorage& a, const EntityHistoryStorage& b)
{
    return trelproto::recordEquals(a, b);
}
inline bool operator==(const HistoryHeader& a, const HistoryHeader& b) { return trelproto::recordEquals(a, b); }

namespace trelproto {

inline const WireType* entityHistoryStorageWireType() { return wireTypeOf<EntityHistoryStorage>(); }
inline const WireType* historyHeaderWireType() { return wireTypeOf<HistoryHeader>(); }

// The vector-of-`VarInt` node of every "_curve_times" field, built once.
const WireType* curveTimesWireType();
// The vector of `elementKind` scalars, for value lists whose wire width is not
// their memory type's own (counts as `UInt32`, ids as `VarUInt`, ...).
const WireType* scalarListWireType(ScalarKind elementKind);

// In a visitFields: the times field, then the values field, of one curve.
// `valuesType` null means the values vector's own schema.
template <class V, class T>
void curveField(V& v, std::string_view name, std::vector<int32_t>& times, std::vector<T>& values,
                const WireType* valuesType = nullptr)
{
    std::string timesName(name);
    timesName += "_curve_times";
    v.add(timesName.c_str(), times, curveTimesWireType());
    std::string valuesName(name);
    if (valuesType)
        v.add(valuesName.c_str(), values, valuesType);
    else
        v(valuesName.c_str(), values);
}

} // namespace trelproto
