/*
 * Appends the string entries of a JSON "units" array to a unit list in array order, so parsing
 * several documents into one spec accumulates them.
 */
#include "trelproto/records/UnitEvents.h"

#include "ky/Json.h"
#include "ky/Log.h"

void UnitListSpec::parse(UnitListSpec& spec, std::string_view path, const ky::Json& json)
{
    ky::Json units = json.get("units");
    if (units.type() != ky::Json::TYPE_Array)
        return;
    // Existing entries are counted because parsing appends; skipped elements merely leave spare
    // capacity.
    spec.units.reserve(spec.units.size() + units.size());
    for (uint64_t i = 0; i < units.size(); ++i) {
        ky::Json element = units.at(i);
        if (element.type() == ky::Json::TYPE_String)
            spec.units.push_back(element.toString());
        else
            KY_LOG(Error) << path << ": ignoring specid " << i << ", not a string";
    }
}
