// SystemConfig: the solar system a game is played in, its name and one
// PlanetConfig per planet in the system's planet order. Announced to clients
// in "sim_created" and stored in replay headers.
#pragma once

#include <string>
#include <vector>

#include "trelproto/records/PlanetConfig.h"
#include "trelproto/codec/RecordCodec.h"

struct SystemConfig {
    std::string system_name;
    std::vector<PlanetConfig> planet_configs;
};

template <class V> void visitFields(SystemConfig& m, V&& v)
{
    v("system_name", m.system_name);
    v("planet_configs", m.planet_configs);
}

template <> struct trelproto::CodecTraits<SystemConfig> : trelproto::RecordCodec<SystemConfig> {};
extern template struct trelproto::RecordCodec<SystemConfig>;

inline bool operator==(const SystemConfig& a, const SystemConfig& b) { return trelproto::recordEquals(a, b); }

namespace trelproto {
inline const WireType* systemConfigWireType() { return wireTypeOf<SystemConfig>(); }
} // namespace trelproto
