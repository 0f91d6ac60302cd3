// UseableSpec: a unit spec's "useable" sub-spec: other units may use this
// one (step into a teleporter, board a transport) from within its range.
#pragma once

#include <cstdint>
#include <string_view>

#include "ky/StringRange.h"
#include "trelproto/codec/EnumTable.h"

namespace ky {
class Json;
}

enum class UseableType : int32_t { Teleporter = 0, Transport = 1 };

template <> struct trelproto::EnumTable<UseableType> {
    static constexpr UseableType last = UseableType::Transport;
    static constexpr std::string_view names[] = {"teleporter", "transport"};
    static constexpr std::string_view textPrefix = "USEABLE_";
    static constexpr std::string_view unknownText = "useableTypeFromString encountered unknown value [";
};

struct UseableSpec {
    UseableType type = UseableType::Transport;
    float range = 10.0f;  // world units

    // Throws std::runtime_error for anything but an object. A missing "type"
    // reads as the text "null", which is logged and keeps Transport.
    static void parse(UseableSpec& spec, const ky::Json& json);
};

// An optional "USEABLE_" prefix, then a whole name, in any letter case. A
// text naming nothing is logged at ERROR and leaves `type` unchanged.
bool useableTypeFromString(ky::StringRange text, UseableType& type);
