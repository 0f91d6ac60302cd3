/*
 * Turns feature type names from JSON into a bit mask, and hands cost stamp JSON on to the nav
 * library's reader. featureTypesFromJson runs each string element through featureTypeFromString
 * and ORs the resulting bits together, so repeated names and the order of the array make no
 * difference.
 */
#include "ky/Json.h"
#include "ky/Log.h"
#include "nav/CostStampSpec.h"
#include "specs/FeatureSpec.h"
#include "trelproto/codec/EnumText.h"

bool featureTypeFromString(std::string_view text, int32_t& bit)
{
    // Two of the types have two spellings, with and without the underscore, and both spellings
    // give the same bit.
    static constexpr trelproto::EnumTextEntry kNames[] = {
        {"Reclaimable", FEATURETYPE_Reclaimable},     {"Burnable", FEATURETYPE_Burnable},
        {"Metal_Spot", FEATURETYPE_Metal_Spot},       {"MetalSpot", FEATURETYPE_Metal_Spot},
        {"Control_Point", FEATURETYPE_Control_Point}, {"ControlPoint", FEATURETYPE_Control_Point},
    };
    return trelproto::enumFromText(text, "FEATURETYPE_", kNames, std::size(kNames), bit);
}

void featureTypesFromJson(const ky::Json& json, int32_t& mask)
{
    // Cleared before the type check, so a non-array gives 0 rather than the caller's old mask.
    mask = 0;
    if (json.type() != ky::Json::TYPE_Array)
        return;
    for (uint64_t i = 0; i < json.size(); ++i) {
        ky::Json element = json.at(i);
        if (element.type() != ky::Json::TYPE_String) {
            KY_LOG_FLOOD(Error) << "Invalid feature type! Not a string.";
            continue;
        }
        std::string text = element.toString();
        int32_t bit = 0;
        if (featureTypeFromString(text, bit))
            mask |= bit;
        else
            KY_LOG_FLOOD(Error) << "Invalid feature type! Type " << text << " not found.";
    }
}

nav::CostStampSpec* getCostStampSpec(vorl::SpecLib& lib, const ky::Json& json,
                                     ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return nav::costStampSpecFromJson(lib, {}, json, watcher);
}
