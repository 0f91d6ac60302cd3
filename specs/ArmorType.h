// ArmorType: the armour class of a unit, which weapons match their damage
// against (the unit spec's "armor_type", the ammunition's damage map).
#pragma once

#include <cstdint>
#include <string_view>

#include "ky/StringRange.h"
#include "trelproto/codec/EnumTable.h"

enum class ArmorType : int32_t { None, Structure, Vehicle, Bot, Naval, Air, Orbital, Commander, Hover };

template <> struct trelproto::EnumTable<ArmorType> {
    static constexpr ArmorType last = ArmorType::Hover;
    static constexpr std::string_view names[] = {"None",  "Structure", "Vehicle",   "Bot",  "Naval",
                                                 "Air",   "Orbital",   "Commander", "Hover"};
    static constexpr std::string_view textPrefix = "AT_";
    static constexpr std::string_view unknownText = "armorTypeFromString encountered unknown value [";
};

// An optional "AT_" prefix, then a whole name, in any letter case. A text
// naming nothing is logged at ERROR and leaves `out` unchanged.
bool armorTypeFromString(ky::StringRange text, ArmorType& out);
