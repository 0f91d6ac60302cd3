// The first record of a replay or save file: ReplayHeader (format version,
// the system, the game's information document, the mods it used). After the
// histories comes the server scripts' saved state (SimScriptState).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trelproto/records/ModFileData.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/records/SystemConfig.h"
#include "trelproto/records/SimScriptState.h"

struct ReplayHeader {
    // What this build writes; readers accept 1 and 2.
    static constexpr uint32_t kVersion = 2;

    uint32_t version = 0;
    SystemConfig config;
    std::string infoJson;  // compact JSON text
    ModFileData modBundle;  // no packages when the game ran without mods
};

template <class V> void visitFields(ReplayHeader& m, V&& v)
{
    v("version", m.version, trelproto::ScalarKind::VarUInt);
    v("config", m.config);
    v("infoJson", m.infoJson);
    v("modBundle", m.modBundle);
}

template <> struct trelproto::CodecTraits<ReplayHeader> : trelproto::RecordCodec<ReplayHeader> {};
extern template struct trelproto::RecordCodec<ReplayHeader>;

inline bool operator==(const ReplayHeader& a, const ReplayHeader& b) { return trelproto::recordEquals(a, b); }

namespace trelproto {
inline const WireType* replayHeaderWireType() { return wireTypeOf<ReplayHeader>(); }
} // namespace trelproto
