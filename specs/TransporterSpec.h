// TransporterSpec and TransportableSpec: a unit's (or ammunition's)
// "transporter", which carries units, and a unit's "transportable", the
// room it takes up in one. The sim's transporter facet starts with capacity
// left = capacity and loads a unit only when its size fits and, with a body,
// it stands on one of transportable_layers.
#pragma once

#include <cstdint>
#include <string>

#include "ky/StringRange.h"

namespace ky {
class Json;
}

struct TransporterSpec {
    int32_t capacity = 1;      // total size of units carried
    float load_range = 10.0f;  // world units
    float chase_range = 20.0f;  // world units
    std::string transportable_unit_types;
    std::string transporter_attach_bone;
    std::string transportable_attach_offset;
    int32_t transportable_layers = -1;  // WorldLayer bits; -1: every layer

    // Throws std::runtime_error for anything but an object.
    static void parse(TransporterSpec& spec, ky::StringRange name, const ky::Json& json);
};

struct TransportableSpec {
    int32_t size = 1;  // of a transporter's capacity

    // Throws std::runtime_error for anything but an object.
    static void parse(TransportableSpec& spec, ky::StringRange name, const ky::Json& json);
};
