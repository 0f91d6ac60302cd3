// SimScriptState: what the server scripts' "sim" module keeps of a game in a
// save or replay, after the histories: the entity ids its planets, armies,
// units and effects were bound to, and the range of history time in which
// the save may be loaded. Read back before the sim is made again, it lets the
// module rebuild its arrays from the restored entities.
#pragma once

#include <cstdint>
#include <vector>

#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireType.h"
#include "trelproto/codec/WireValues.h"

struct SimScriptState {
    std::vector<uint32_t> planets;  // entity ids, in array order
    std::vector<uint32_t> armies;
    std::vector<uint32_t> players;  // written empty, ignored on reading
    std::vector<uint32_t> units;
    std::vector<uint32_t> effects;
    float min_load_time = -1;  // ms of history when the scripts enabled saving; -1 while they have not
    float max_load_time = -1;  // ms when they disabled it; -1 while they have not
};

template <class V> void visitFields(SimScriptState& m, V&& v)
{
    trelproto::varUIntList(v, "planets", m.planets);
    trelproto::varUIntList(v, "armies", m.armies);
    trelproto::varUIntList(v, "players", m.players);
    trelproto::varUIntList(v, "units", m.units);
    trelproto::varUIntList(v, "effects", m.effects);
    v("min_load_time", m.min_load_time);
    v("max_load_time", m.max_load_time);
}

template <> struct trelproto::CodecTraits<SimScriptState> : trelproto::RecordCodec<SimScriptState> {};
extern template struct trelproto::RecordCodec<SimScriptState>;

inline bool operator==(const SimScriptState& a, const SimScriptState& b) { return trelproto::recordEquals(a, b); }

namespace trelproto {
// The schema of SimScriptState.
inline const WireType* gameConfigWireType() { return wireTypeOf<SimScriptState>(); }
} // namespace trelproto
