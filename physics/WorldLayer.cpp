/*
 * Turns spec text into layer, physics type and shape values, and layer values back into printed
 * names. The three readers first sort out absent text with isNullText, then hand their own table
 * and prefix to trelproto::enumFromText. Reading and printing use separate layer tables, so a name
 * added to one is not known to the other. The tables are constant and the functions keep no state
 * between calls.
 */
#include "physics/WorldLayer.h"

#include <cctype>
#include <iterator>

#include "trelproto/codec/EnumText.h"

namespace {

using trelproto::EnumTextEntry;

// In the order text is matched: the masks first, so that "AnyLand" is never
// read as "Land" with something after it.
constexpr EnumTextEntry kLayerText[] = {
    {"AnyGround", WL_AnyGround},
    {"AnyLand", WL_AnyLand},
    {"AnyHorizontalGround", WL_AnyHorizontalGround},
    {"AnyWater", WL_AnyWater},
    {"AnyWaterOrSeaFloor", WL_AnyWaterOrSeaFloor},
    {"AnyUnderWater", WL_AnyUnderWater},
    {"AnySurface", WL_AnySurface},
    {"AnyGroundOrWater", WL_AnyGroundOrWater},
    {"AnyHorizontalGroundOrWaterSurface", WL_AnyHorizontalGroundOrWaterSurface},
    {"AnyLayer", WL_AnyLayer},
    {"AirOrOrbital", WL_AirOrOrbital},
    {"Land", WL_LandHorizontal},
    {"LandHorizontal", WL_LandHorizontal},
    {"LandVertical", WL_LandVertical},
    {"WaterSurface", WL_WaterSurface},
    {"DeepWater", WL_DeepWater},
    {"Underwater", WL_Underwater},
    {"Seafloor", WL_Seafloor},
    {"Air", WL_Air},
    {"Orbital", WL_Orbital},
    {"Structure", WL_Structure},
    {"Lava", WL_Lava},
};

struct LayerName {
    int32_t value;
    const char* name;
};

// Searched by exact value, so a mask prints only if it has its own row. Invalid and Unpathable can
// be printed but not read, while AnyLand can be read but prints as "Unknown!".
constexpr LayerName kLayerNames[] = {
    {WL_AnyLayer, "AnyLayer"},
    {WL_Invalid, "Invalid"},
    {WL_LandHorizontal, "LandHorizontal"},
    {WL_LandVertical, "LandVertical"},
    {WL_Structure, "Structure"},
    {WL_Seafloor, "Seafloor"},
    {WL_AnyHorizontalGround, "AnyHorizontalGround"},
    {WL_AnyGround, "AnyGround"},
    {WL_Underwater, "Underwater"},
    {WL_DeepWater, "DeepWater"},
    {WL_AnyUnderWater, "AnyUnderWater"},
    {WL_WaterSurface, "WaterSurface"},
    {WL_AnySurface, "AnySurface"},
    {WL_AnyHorizontalGroundOrWaterSurface, "AnyHorizontalGroundOrWaterSurface"},
    {WL_AnyWater, "AnyWater"},
    {WL_AnyWaterOrSeaFloor, "AnyWaterOrSeaFloor"},
    {WL_AnyGroundOrWater, "AnyGroundOrWater"},
    {WL_Air, "Air"},
    {WL_Orbital, "Orbital"},
    {WL_AirOrOrbital, "AirOrOrbital"},
    {WL_Lava, "Lava"},
    {WL_Unpathable, "Unpathable"},
};

constexpr EnumTextEntry kTypeText[] = {
    {"Mobile", PT_Mobile},
    {"Projectile", PT_Projectile},
    {"Structure", PT_Structure},
    {"None", PT_None},
};

constexpr EnumTextEntry kShapeText[] = {{"Sphere", PS_Sphere}, {"Box", PS_Box}};

// No text, or one that begins with "null" in any letter case.
bool isNullText(std::string_view text)
{
    // Only the first four characters are compared, so "NULL" and "nullable" both count as no
    // value, while "nul" goes on to the table.
    if (text.empty())
        return true;
    if (text.size() < 4)
        return false;
    const char* null = "null";
    // The cast matters because std::tolower is undefined for a negative char.
    for (int i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != null[i])
            return false;
    return true;
}

}  // namespace

bool worldLayerFromString(int32_t& out, std::string_view text, int32_t def)
{
    if (isNullText(text)) {
        out = def;
        return false;
    }
    int32_t value = WL_Invalid;
    bool found = trelproto::enumFromText(text, "WL_", kLayerText, std::size(kLayerText), value);
    // An unknown name overwrites the caller's value with WL_Invalid, and `def` plays no part;
    // `def` serves absent text only.
    out = found ? value : WL_Invalid;
    return found;
}

const char* worldLayerName(int32_t layer)
{
    for (const LayerName& n : kLayerNames)
        if (n.value == layer)
            return n.name;
    return "Unknown!";
}

int32_t firstCommonWorldLayer(int32_t a, int32_t b)
{
    // Unsigned, so that WL_AnyLayer (-1) is simply all bits set. For AnyHorizontalGround (13) and
    // AnyUnderWater (56) the common bits are 8, and the loop stops at Seafloor.
    uint32_t common = uint32_t(a) & uint32_t(b);
    for (uint32_t bit = WL_LandHorizontal; bit <= uint32_t(WL_Orbital); bit <<= 1)
        if (common & bit)
            return int32_t(bit);
    return WL_Invalid;
}

bool physicsTypeFromString(int32_t& out, std::string_view text, int32_t def)
{
    if (isNullText(text)) {
        out = def;
        return false;
    }
    // `out` goes straight to the lookup, without the WL_Invalid step of the layer reader, so a
    // caller should set it beforehand.
    return trelproto::enumFromText(text, "PT_", kTypeText, std::size(kTypeText), out);
}

bool physicsShapeFromString(int32_t& out, std::string_view text)
{
    // There is no default parameter here: absent text returns false with `out` as the caller left
    // it.
    if (isNullText(text))
        return false;
    return trelproto::enumFromText(text, "PS_", kShapeText, std::size(kShapeText), out);
}
