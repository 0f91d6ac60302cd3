// PlanetConfig: what the sim needs to create one planet of a system (its
// body, its rules and the planet generator's input), and
// PlanetBuilderEncodedConfig, the generator's JSON compressed with zlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Vec.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireType.h"

namespace ky {
class Json;
}

struct PlanetBuilderEncodedConfig {
    // Inflating more than this is refused: the size comes from the wire.
    static constexpr uint32_t kMaxUncompressedSize = 64u << 20;

    std::string blueprint_json;   // members that fill keys the decoded config lacks; may be empty
    uint32_t uncompressed_size = 0;
    std::vector<uint8_t> data;    // zlib stream, level 9

    // The generator JSON text compressed, with its size; no blueprint.
    static PlanetBuilderEncodedConfig encode(const std::string& generatorJson);

    // The inflated config with the blueprint's missing members copied in. A
    // stream that is corrupt, inflates to another size than recorded or past
    // kMaxUncompressedSize is logged and gives null; so does a result that is
    // no object, or an empty one ("PlanetBuilderEncodedConfig has no data").
    ky::Json decode() const;
};

struct PlanetConfig {
    std::string name;
    ky::Vec3<float> position{};
    ky::Vec3<float> velocity{};
    float mass = 0;
    float radius = 0;
    float required_thrust_power = 0;  // above 0 the planet needs that much thrust to move
    bool starting_planet = false;
    bool respawn = false;
    bool start_destroyed = false;
    float min_spawn_delay = 0;  // seconds
    float max_spawn_delay = 0;  // seconds
    PlanetBuilderEncodedConfig builder_data;
};

template <class V> void visitFields(PlanetBuilderEncodedConfig& m, V&& v)
{
    v("blueprint_json", m.blueprint_json);
    v("uncompressed_size", m.uncompressed_size, trelproto::ScalarKind::VarUInt);
    v("data", m.data);
}

template <class V> void visitFields(PlanetConfig& m, V&& v)
{
    v("name", m.name);
    v("position", m.position);
    v("velocity", m.velocity);
    v("mass", m.mass);
    v("radius", m.radius);
    v("required_thrust_power", m.required_thrust_power);
    v("starting_planet", m.starting_planet);
    v("respawn", m.respawn);
    v("start_destroyed", m.start_destroyed);
    v("min_spawn_delay", m.min_spawn_delay);
    v("max_spawn_delay", m.max_spawn_delay);
    v("builder_data", m.builder_data);
}

template <> struct trelproto::CodecTraits<PlanetBuilderEncodedConfig> : trelproto::RecordCodec<PlanetBuilderEncodedConfig> {};
extern template struct trelproto::RecordCodec<PlanetBuilderEncodedConfig>;
template <> struct trelproto::CodecTraits<PlanetConfig> : trelproto::RecordCodec<PlanetConfig> {};
extern template struct trelproto::RecordCodec<PlanetConfig>;

inline bool operator==(const PlanetBuilderEncodedConfig& a, const PlanetBuilderEncodedConfig& b)
{
    return trelproto::recordEquals(a, b);
}
inline bool operator==(const PlanetConfig& a, const PlanetConfig& b) { return trelproto::recordEquals(a, b); }

namespace trelproto {
inline const WireType* planetConfigWireType() { return wireTypeOf<PlanetConfig>(); }
inline const WireType* planetBuilderEncodedConfigWireType() { return wireTypeOf<PlanetBuilderEncodedConfig>(); }
} // namespace trelproto
