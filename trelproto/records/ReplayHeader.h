// The first records of a replay or save file: ReplayHeader (format version,
// the system, the game's information document, the mods it used) and, after
// the histories, SimModuleSaveMessage (the server scripts' saved state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trelproto/records/ModFileData.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/records/SystemConfig.h"
#include "trelproto/codec/WireValues.h"

struct ReplayHeader {
    // What this build writes; readers accept 1 and 2.
    static constexpr uint32_t kVersion = 2;

    uint32_t version = 0;
    SystemConfig config;
    std::string infoJson;  // compact JSON text
    ModFileData modBundle;  // no packages when the game ran without mods
};

struct SimModuleSaveMessage {
    std::vector<uint32_t> planets;
    std::vector<uint32_t> armies;
    std::vector<uint32_t> players;  // written empty
    std::vector<uint32_t> units;
    std::vector<uint32_t> effects;
    float min_load_time = -1;  // when the scripts enabled saving; -1 while they have not
    float max_load_time = -1;  // when they disabled it
};

template <class V> void visitFields(ReplayHeader& m, V&& v)
{
    v("version", m.version, trelproto::ScalarKind::VarUInt);
    v("config", m.config);
    v("infoJson", m.infoJson);
    v("modBundle", m.modBundle);
}

template <class V> void visitFields(SimModuleSaveMessage& m, V&& v)
{
    trelproto::varUIntList(v, "planets", m.planets);
    trelproto::varUIntList(v, "armies", m.armies);
    trelproto::varUIntList(v, "players", m.players);
    trelproto::varUIntList(v, "units", m.units);
    trelproto::varUIntList(v, "effects", m.effects);
    v("min_load_time", m.min_load_time);
    v("max_load_time", m.max_load_time);
}

template <> struct trelproto::CodecTraits<ReplayHeader> : trelproto::RecordCodec<ReplayHeader> {};
extern template struct trelproto::RecordCodec<ReplayHeader>;
template <> struct trelproto::CodecTraits<SimModuleSaveMessage> : trelproto::RecordCodec<SimModuleSaveMessage> {};
extern template struct trelproto::RecordCodec<SimModuleSaveMessage>;

inline bool operator==(const ReplayHeader& a, const ReplayHeader& b) { return trelproto::recordEquals(a, b); }
inline bool operator==(const SimModuleSaveMessage& a, const SimModuleSaveMessage& b)
{
    return trelproto::recordEquals(a, b);
}

namespace trelproto {
inline const WireType* replayHeaderWireType() { return wireTypeOf<ReplayHeader>(); }
inline const WireType* simModuleSaveWireType() { return wireTypeOf<SimModuleSaveMessage>(); }
} // namespace trelproto
