/*
 * Turns a layer's JSON object into a filled BiomeLayerSpec, mostly by walking tables that pair a
 * key with a member and its default. One loop per value type runs over its table, so a plain field
 * is added as a table row. The name, the rotation list and the pole distance range have fallbacks
 * that a row cannot express, so they are read by hand. Nothing is kept between calls apart from
 * the constant tables.
 */
#include "planet/specs/BiomeLayerSpec.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "planet/specs/SpecValues.h"

namespace {

using planet_specs::kFloatMax;

// One table row; the member pointer lets a single loop write different fields of the same type V
// through spec.*member.
template <class V>
struct VecKey {
    const char* key;
    V BiomeLayerSpec::*member;
    V def;
};

const VecKey<ky::Vec4<float>> kVec4Keys[] = {
    {"weight", &BiomeLayerSpec::weight, {0, 0, 0, 0}},
    {"threshold", &BiomeLayerSpec::threshold, {0, 0, 0, 0}},
};
const VecKey<ky::Vec3<float>> kVec3Keys[] = {
    {"weight_scale", &BiomeLayerSpec::weight_scale, {1, 1, 1}},
    {"sample_scale", &BiomeLayerSpec::sample_scale, {1, 1, 1}},
    {"pos_range", &BiomeLayerSpec::pos_range, {0, 0, 0}},
    {"scale", &BiomeLayerSpec::scale, {1, 1, 1}},
};
const VecKey<ky::Vec2<float>> kRangeKeys[] = {
    {"noise_range", &BiomeLayerSpec::noise_range, {0, 1}},
    {"planet_size_range", &BiomeLayerSpec::planet_size_range, {0, kFloatMax}},
    {"water_distance_range", &BiomeLayerSpec::water_distance_range, {-kFloatMax, kFloatMax}},
    {"biome_distance_range", &BiomeLayerSpec::biome_distance_range, {-kFloatMax, kFloatMax}},
    {"elevation_range", &BiomeLayerSpec::elevation_range, {0, 1}},
};
const VecKey<float> kFloatKeys[] = {
    {"bias", &BiomeLayerSpec::bias, 1},
    {"order", &BiomeLayerSpec::order, 0},
    {"scale_variation", &BiomeLayerSpec::scale_variation, 0},
};
const VecKey<bool> kFlagKeys[] = {
    {"fixed_orient", &BiomeLayerSpec::fixed_orient, false},
    {"pole_orient", &BiomeLayerSpec::pole_orient, false},
};
const VecKey<int32_t> kIntKeys[] = {
    {"layer", &BiomeLayerSpec::layer, 0},
    {"max_instances", &BiomeLayerSpec::max_instances, 0},
};

// A missing key arrives as null and gives the single heading 0, while an empty array leaves the
// list empty, so code drawing a heading must handle zero entries.
void readRotation(BiomeLayerSpec& spec, const ky::Json& value)
{
    // Without this, parsing into a spec already filled would append to its old headings.
    spec.rotation.clear();
    switch (value.type()) {
    case ky::Json::TYPE_Null: spec.rotation.push_back(0); break;
    case ky::Json::TYPE_Number: spec.rotation.push_back(float(value.toNumber())); break;
    case ky::Json::TYPE_Array:
        for (uint64_t i = 0; i < value.size(); ++i)
            spec.rotation.push_back(float(value.at(i).toNumber(0.0)));
        break;
    default: break;  // a text, a flag or an object gives no heading at all
    }
}

// One bound of "pole_distance_range": a text is scanned for its leading
// number, and a percent sign anywhere in it makes the bound a fraction.
void readPoleBound(const ky::Json& element, float def, float& bound, int32_t& isFraction)
{
    if (element.type() != ky::Json::TYPE_String) {
        bound = float(element.toNumber(double(def)));
        isFraction = 0;
        return;
    }
    std::string text = element.toString();
    float scanned;
    if (std::sscanf(text.c_str(), "%f", &scanned) == 1)
        bound = scanned;  // no leading number keeps the bound as it was
    if (text.find('%') != std::string::npos) {
        // The scale is applied before the clamp: "25%" scans as 25 and is stored as 0.25, "150%"
        // ends at 1, and "250" without the sign skips this branch and stays 250 metres.
        bound = std::clamp(bound * 0.01f, 0.0f, 1.0f);
        isFraction = 1;
    } else {
        isFraction = 0;
    }
}

void readPoleDistanceRange(PoleDistanceRange& range, const ky::Json& value)
{
    // Anything but a two-element array drops the whole range, so [500] accepts every distance from
    // 0 up instead of keeping 500 as its minimum.
    if (value.type() != ky::Json::TYPE_Array || value.size() != 2) {
        range = {0, kFloatMax, 0, 0};
        return;
    }
    readPoleBound(value.at(0), 0, range.min, range.minIsFraction);
    readPoleBound(value.at(1), kFloatMax, range.max, range.maxIsFraction);
}

}  // namespace

void BiomeLayerSpec::parse(BiomeLayerSpec& spec, const ky::Json& json)
{
    // "vexa" is consulted only when "name" is null or absent; a "name" of another unusable type
    // does not fall back to it.
    ky::Json name = json.get("name");
    spec.name = name.isNull() ? json.get("vexa").toString("null") : name.toString("null");
    for (const auto& k : kVec4Keys)
        spec.*k.member = ky::jsonToVec4(json.get(k.key), k.def);
    for (const auto& k : kVec3Keys)
        spec.*k.member = ky::jsonToVec3(json.get(k.key), k.def);
    for (const auto& k : kRangeKeys)
        spec.*k.member = ky::jsonToVec2(json.get(k.key), k.def);
    for (const auto& k : kFloatKeys)
        spec.*k.member = float(json.get(k.key).toNumber(double(k.def)));
    for (const auto& k : kFlagKeys)
        spec.*k.member = json.get(k.key).toBool(k.def);
    for (const auto& k : kIntKeys)
        spec.*k.member = planet_specs::jsonToInt32(json.get(k.key), k.def);
    readRotation(spec, json.get("rotation"));
    readPoleDistanceRange(spec.pole_distance_range, json.get("pole_distance_range"));
}
