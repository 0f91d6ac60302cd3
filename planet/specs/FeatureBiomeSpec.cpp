/*
 * Fills a feature layer from its JSON: placement rules first, then the feature to scatter, the
 * shape of its clusters and an optional decal.
 */
#include "planet/specs/FeatureBiomeSpec.h"

#include "ky/Json.h"
#include "planet/specs/DecalSpec.h"
#include "planet/specs/SpecValues.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"

void FeatureBiomeSpec::parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                             ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    BiomeLayerSpec::parse(*this, json);
    feature_spec = specFromJson<FeatureSpec>(lib, {}, json.get("feature_spec"), watcher);
    distribution = json.get("distribution").toString("FD_Gaussian") == "FD_Regular" ? FD_Regular : FD_Gaussian;
    ky::Json range = json.get("cluster_count_range");
    // A bare number is not taken as a count here, unlike "count" of a decal: 5 gives the default 0
    // to 10.
    if (range.type() == ky::Json::TYPE_Array)
        cluster_count_range = {planet_specs::jsonToInt32(range.at(0), 0), planet_specs::jsonToInt32(range.at(1), 10)};
    else
        cluster_count_range = {0, 10};
    cluster_size = float(json.get("cluster_size").toNumber(16.0));
    spacing = float(json.get("spacing").toNumber(0.0));
    ky::Json decalValue = json.get("decal");
    // A layer without a decal is normal, so null is caught before the library is asked.
    decal = decalValue.isNull() ? nullptr : specFromJson<DecalSpec>(lib, {}, decalValue, watcher);
}
