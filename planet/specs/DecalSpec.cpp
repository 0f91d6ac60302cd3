/*
 * Reads a decal layer: the common placement rules, the material built at once from its material
 * spec, and the decal count as a half-open range from countMin up to countEnd.
 */
#include "planet/specs/DecalSpec.h"

#include <algorithm>

#include "ky/Json.h"
#include "ky/Log.h"
#include "planet/specs/DecalMaterialSpec.h"
#include "planet/specs/SpecValues.h"
#include "specs/SpecCallbacks.h"

void DecalSpec::parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    BiomeLayerSpec::parse(*this, json);
    ky::Json materialValue = json.get("material_spec");
    materialSpec = specFromJson<DecalMaterialSpec>(lib, {}, materialValue, watcher);
    if (materialSpec) {
        material = materialSpec->makeMaterial(lib);
    } else {
        KY_LOG(Error) << "CONTENT ERROR: Failed to Find material_spec[" << materialValue.toString("null")
                      << "] in JSON: " << json.toString("null");
    }

    // "count": n means exactly n decals, [min, max] min to max.
    ky::Json count = json.get("count");
    if (count.type() == ky::Json::TYPE_Array) {
        countMin = countEnd = planet_specs::jsonToInt32(count.at(0, ky::Json(1)), 1);
        // [2, 5] gives countMin 2 and, after the step below, countEnd 6. Reversed bounds such as
        // [5, 2] give 5 and 6, so exactly 5 decals.
        if (count.size() >= 2)
            countEnd = planet_specs::jsonToInt32(count.at(1), 1);
    } else {
        countMin = countEnd = planet_specs::jsonToInt32(count, 1);
    }
    // In 64 bits: a count of INT32_MAX would overflow the + 1.
    countEnd = int32_t(std::min<int64_t>(int64_t(std::max(countMin, countEnd)) + 1, INT32_MAX));
    // Only a minimum of INT32_MAX gets here, as countEnd is capped at the same value; stepping
    // back by one keeps the range from being empty.
    if (countEnd <= countMin)
        countMin = countEnd - 1;
    lifetime = float(json.get("lifetime").toNumber(0.0));
}
