// The surfel JSON form: a planet's generated surface fields stored with the
// planet (the "surfels" member of its source) and read back instead of being
// generated again. Every per-surfel array holds one entry per surfel in
// storage order; biomes and features are named by spec path through index
// tables in first-seen order. The JSON holds no resolution: a stored surface
// fits only a planet of the same radius and plate_size, and anything else is
// ignored as a whole.
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "planet/specs/TerrainBiomeSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"

namespace {

// The per-surfel arrays a stored surface must hold, in the reader's order.
const char* const kFieldArrays[] = {"height", "w_d", "biomeDistance", "poleDistance", "elevation", "biomes"};

double finiteOr1(float value) { return std::isfinite(value) ? double(value) : 1.0; }

// Index of `path` in a first-seen table, adding it when new.
int64_t indexOf(std::map<std::string, int64_t>& table, const std::string& path, bool& added)
{
    auto [it, inserted] = table.emplace(path, int64_t(table.size()));
    added = inserted;
    return it->second;
}

// An array entry as an int32 index; NaN and values outside the int32 range
// count as negative.
int32_t biomeIndexOf(const ky::Json& entry)
{
    double v = entry.toNumber(0);
    if (!(v >= double(std::numeric_limits<int32_t>::min()) && v <= double(std::numeric_limits<int32_t>::max())))
        return -1;
    return int32_t(v);
}

// An array entry as an unsigned 64-bit index; negative values and NaN become
// indices beyond any list.
uint64_t featureIndexOf(const ky::Json& entry)
{
    double v = entry.toNumber(0);
    if (!(v >= 0) || v >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return uint64_t(v);
}

}  // namespace

void PlanetSurface::writeSurfelJson(ky::Json& out, bool withFeatures) const
{
    const uint64_t count = surfels.size();
    out = ky::Json::makeObject();
    ky::Json height = ky::Json::makeArray(count), waterDistance = ky::Json::makeArray(count),
             biomeDistance = ky::Json::makeArray(count), poleDistance = ky::Json::makeArray(count),
             elevation = ky::Json::makeArray(count), biomes = ky::Json::makeArray(count);
    out.set("height", height);
    out.set("w_d", waterDistance);
    out.set("biomeDistance", biomeDistance);
    out.set("poleDistance", poleDistance);
    out.set("elevation", elevation);
    out.set("biomes", biomes);
    ky::Json featureInfo, features;
    if (withFeatures) {
        featureInfo = ky::Json::makeArray();
        features = ky::Json::makeArray(count);
        out.set("featureInfo", featureInfo);
        out.set("features", features);
    }

    std::map<std::string, int64_t> biomeTable, featureTable;
    std::vector<std::string> biomePaths;
    for (uint64_t i = 0; i < count; ++i) {
        const Surfel& s = surfels[size_t(i)];
        height.set(i, ky::Json(double(s.height)));
        waterDistance.set(i, ky::Json(finiteOr1(s.waterDistance)));
        biomeDistance.set(i, ky::Json(finiteOr1(s.biomeDistance)));
        poleDistance.set(i, ky::Json(finiteOr1(s.poleDistance)));
        elevation.set(i, ky::Json(finiteOr1(s.elevation)));
        // A surfel without a biome (one a stored surface named out of range)
        // is written as -1, which reads back as no biome again.
        int64_t biome = -1;
        if (s.biome) {
            bool added = false;
            biome = indexOf(biomeTable, s.biome->specPath, added);
            if (added)
                biomePaths.push_back(s.biome->specPath);
        }
        biomes.set(i, ky::Json(biome));

        if (withFeatures) {
            ky::Json list = ky::Json::makeArray();
            for (const FeatureInstance& f : s.features) {
                if (!f.spec)
                    continue;
                bool added = false;
                int64_t index = indexOf(featureTable, f.spec->name, added);
                if (added)
                    featureInfo.push_back(ky::Json(f.spec->name));
                list.push_back(ky::Json(index));
                list.push_back(ky::Json(f.transform));
            }
            features.set(i, list);
        }
    }

    ky::Json biomeInfo = ky::Json::makeArray();
    for (const std::string& path : biomePaths) {
        ky::Json entry = ky::Json::makeObject();
        entry.set("id", ky::Json(path));
        biomeInfo.push_back(entry);
    }
    out.set("biomeInfo", biomeInfo);
}

void PlanetSurface::readSurfelJson(const ky::Json& stored, vorl::SpecLib& specLibrary)
{
    if (stored.type() != ky::Json::TYPE_Object)
        return;
    const uint64_t count = surfels.size();
    for (const char* key : kFieldArrays) {
        ky::Json array = stored.get(key);
        if (array.type() != ky::Json::TYPE_Array || array.size() != count)
            return;
    }
    ky::Json biomeInfo = stored.get("biomeInfo");
    if (biomeInfo.type() != ky::Json::TYPE_Array)
        return;
    ky::Json height = stored.get("height"), waterDistance = stored.get("w_d"),
             biomeDistance = stored.get("biomeDistance"), poleDistance = stored.get("poleDistance"),
             elevation = stored.get("elevation"), biomes = stored.get("biomes");
    ky::Json featureInfo = stored.get("featureInfo"), features = stored.get("features");

    std::vector<const TerrainBiomeSpec*> biomeList;
    biomeList.reserve(biomeInfo.size());
    for (uint64_t k = 0; k < biomeInfo.size(); ++k)
        biomeList.push_back(
            loadSpec<TerrainBiomeSpec>(specLibrary, biomeInfo.at(k).get("id").toString("null"), nullptr));
    std::vector<const FeatureSpec*> featureList;
    if (featureInfo.type() == ky::Json::TYPE_Array) {
        featureList.reserve(featureInfo.size());
        for (uint64_t k = 0; k < featureInfo.size(); ++k)
            featureList.push_back(loadSpec<FeatureSpec>(specLibrary, featureInfo.at(k).toString("null"), nullptr));
    }

    const float heightRange = params->height_range;
    for (uint64_t i = 0; i < count; ++i) {
        Surfel& s = surfels[size_t(i)];
        s.height = float(height.at(i).toNumber(0));
        // Raised as the height pass raises it, bit for bit, so that a planet
        // read back stands exactly where it was generated.
        s.position = s.position + s.direction * s.height * heightRange;
        s.waterDistance = float(waterDistance.at(i).toNumber(0));
        s.biomeDistance = float(biomeDistance.at(i).toNumber(0));
        s.poleDistance = float(poleDistance.at(i).toNumber(0));
        s.elevation = float(elevation.at(i).toNumber(0));

        int32_t biome = biomeIndexOf(biomes.at(i));
        if (biome < 0 || size_t(biome) >= biomeList.size()) {
            s.biome = nullptr;
        } else {
            s.biome = biomeList[size_t(biome)];
            if (s.biome) {
                s.material = s.biome->material;
                s.color = s.biome->color;
            }
        }

        ky::Json list = features.at(i);
        const uint64_t n = list.type() == ky::Json::TYPE_Array ? list.size() : 0;
        for (uint64_t k = 0; k < n; k += 2) {
            uint64_t index = featureIndexOf(list.at(k));
            if (index >= featureList.size() || !featureList[size_t(index)])
                continue;
            FeatureInstance f;
            f.spec = featureList[size_t(index)];
            f.transform = ky::jsonToMat4(list.at(k + 1), ky::Mat4());
            s.features.push_back(f);
        }
    }
}
