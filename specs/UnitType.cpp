/*
 * Reads unit type names into enum values and bit sets; the JSON reader goes through the one-name
 * set parser, so both accept the same texts.
 */
#include "specs/UnitType.h"

#include "ky/Json.h"
#include "ky/Log.h"

bool unitTypeFromString(UnitType& out, std::string_view text)
{
    return trelproto::enumFromText(text, out);
}

bool unitTypeSetFromString(UnitTypeSet& out, std::string_view text)
{
    UnitType type;
    if (!unitTypeFromString(type, text))
        return false;
    // Reached only once the name has parsed, so a failed call keeps the caller's set. Bits held
    // before are dropped: "Tank" (4) leaves `lo` = 16, `hi` = 0.
    out = UnitTypeSet();
    out.insert(uint8_t(type));
    return true;
}

void unitTypeSetFromJson(const ky::Json& json, UnitTypeSet& set)
{
    if (json.type() != ky::Json::TYPE_Array)
        return;
    for (uint64_t i = 0; i < json.size(); ++i) {
        ky::Json element = json.at(i);
        if (element.type() != ky::Json::TYPE_String) {
            KY_LOG_FLOOD(Error) << "Invalid unit type! Not a string.";
            continue;
        }
        std::string text = element.toString();
        UnitTypeSet one;
        if (unitTypeSetFromString(one, text))
            set |= one;
        else
            KY_LOG_FLOOD(Error) << "Invalid unit type " << text;
    }
}
