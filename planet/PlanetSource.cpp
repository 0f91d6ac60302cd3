/*
 * Moves a planet configuration's ready-made sections into its "source" object while decoding, then
 * answers queries about them from the decoded record. The merge works on raw JSON. The queries
 * look a section up by name on every call and keep no state, so what they answer follows the
 * record's current source. Has-queries test type and content, while the getters beside them return
 * whatever is stored, so a caller that needs a usable value asks the has-query first.
 */
#include "planet/PlanetSource.h"

#include <string>

#include "planet/PlanetBP.h"

namespace {

// The top-level sections a configuration may carry that belong in "source".
// "features" is not among them: it must already stand inside "source".
const char* const kSourceSections[] = {"brushes", "surfels", "decals", "feature_decals", "metal_spots", "landing_zones"};

bool isNonEmptyArray(const ky::Json& value) { return value.type() == ky::Json::TYPE_Array && value.size() > 0; }

bool isNonEmptyObject(const ky::Json& value)
{
    return value.type() == ky::Json::TYPE_Object && value.object_begin() != value.object_end();
}

ky::Json section(const PlanetBP& bp, const char* name) { return bp.source.get(name); }

}  // namespace

void mergePlanetSourceSections(ky::Json& config, const std::string& blueprintJson)
{
    ky::Json source = config.get("source");
    if (source.type() != ky::Json::TYPE_Object)
        source = ky::Json::makeObject();
    for (const char* name : kSourceSections) {
        if (config.has(name)) {
            source.set(name, config.get(name));
            config.set(name, ky::Json());
        }
    }
    // A source made fresh above is not part of config until this call. Setting it before the
    // fill-in also means config already has "source", so a blueprint's own "source" is skipped
    // whole, not merged member by member.
    config.set("source", source);

    if (blueprintJson.empty())
        return;
    // When this throws, config has already had its sections moved.
    ky::Json blueprint = ky::Json::parse(blueprintJson);
    // On a blueprint that is no object the member walk logs and visits nothing.
    for (auto it = blueprint.object_begin(); it != blueprint.object_end(); ++it)
        if (!config.has(it->first))
            config.set(it->first, it->second);
}

bool planetSourceHasBrushes(const PlanetBP& bp) { return isNonEmptyArray(section(bp, "brushes")); }
ky::Json planetSourceBrushes(const PlanetBP& bp) { return section(bp, "brushes"); }
bool planetSourceHasMetalSpots(const PlanetBP& bp) { return isNonEmptyArray(section(bp, "metal_spots")); }

bool planetSourceHasLandingZones(const PlanetBP& bp)
{
    ky::Json zones = section(bp, "landing_zones");
    // A bare [] counts as having zones, but {"list": []} does not.
    if (zones.type() == ky::Json::TYPE_Array)
        return true;
    return zones.type() == ky::Json::TYPE_Object && isNonEmptyArray(zones.get("list"));
}

ky::Json planetSourceLandingZoneList(const PlanetBP& bp)
{
    ky::Json zones = section(bp, "landing_zones");
    return zones.type() == ky::Json::TYPE_Array ? zones : zones.get("list");
}

bool planetSourceHasLandingZoneRules(const PlanetBP& bp)
{
    ky::Json zones = section(bp, "landing_zones");
    return zones.type() == ky::Json::TYPE_Object && isNonEmptyArray(zones.get("rules"));
}

ky::Json planetSourceLandingZoneRules(const PlanetBP& bp)
{
    ky::Json zones = section(bp, "landing_zones");
    return zones.type() == ky::Json::TYPE_Array ? ky::Json() : zones.get("rules");
}

bool planetSourceHasFeatures(const PlanetBP& bp) { return isNonEmptyArray(section(bp, "features")); }
bool planetSourceHasSurfels(const PlanetBP& bp) { return isNonEmptyObject(section(bp, "surfels")); }
bool planetSourceHasDecals(const PlanetBP& bp) { return isNonEmptyObject(section(bp, "decals")); }
ky::Json planetSourceDecals(const PlanetBP& bp) { return section(bp, "decals"); }
bool planetSourceHasFeatureDecals(const PlanetBP& bp) { return isNonEmptyObject(section(bp, "feature_decals")); }
ky::Json planetSourceFeatureDecals(const PlanetBP& bp) { return section(bp, "feature_decals"); }

bool landingZoneRuleAccepts(uint64_t count, ky::Json rule)
{
    if (rule.type() != ky::Json::TYPE_Object || !rule.has("min") || !rule.has("max"))
        return true;
    // A bound that is not a number becomes -1 and so limits nothing.
    double min = rule.get("min").toNumber(-1);
    double max = rule.get("max").toNumber(-1);
    double n = double(count);
    // Both bounds are inclusive: with min 2 and max 4, counts 2 to 4 pass, while 1 and 5 fail.
    // With max 0, 5 passes.
    return !((min > 0 && min > n) || (max > 0 && max < n));
}
