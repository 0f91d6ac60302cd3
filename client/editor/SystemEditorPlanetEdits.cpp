// An editor planet's hand edits of its landing zones, and the planet source
// the editor writes from its edits: the builder and the server read the
// zones (with one rule each), the metal spots and the brushes from it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "ky/Json.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/resources/Material.h"

namespace client {

namespace {

// The reflection through the planet's equatorial plane.
ky::Vec3<float> mirrored(const ky::Vec3<float>& p) { return {p.x, p.y, -p.z}; }

ky::Json pointsToJson(const std::vector<ky::Vec3<float>>& points)
{
    ky::Json list = ky::Json::makeArray();
    for (const ky::Vec3<float>& p : points) {
        ky::Json xyz = ky::Json::makeArray();
        xyz.push_back(ky::Json(double(p.x)));
        xyz.push_back(ky::Json(double(p.y)));
        xyz.push_back(ky::Json(double(p.z)));
        list.push_back(xyz);
    }
    return list;
}

// No entry is dropped, so point i stays paired with rule i when the list holds landing zones. A
// coordinate is tested after narrowing to float because 1e39 is finite as a double but infinite as
// a float; such a value becomes 0.
std::vector<ky::Vec3<float>> pointsFromJson(const ky::Json& list)
{
    std::vector<ky::Vec3<float>> out;
    for (uint64_t i = 0; i < list.size(); ++i) {
        const ky::Json p = list.at(i);
        auto c = [&](uint64_t k) {
            const double v = p.at(k).toNumber(0);
            return std::isfinite(float(v)) ? float(v) : 0.0f;
        };
        out.push_back({c(0), c(1), c(2)});
    }
    return out;
}

}  // namespace

// Each list is read only while its fixed flag is unset, and reading it sets the flag, so a later
// call doesn't overwrite points already loaded or fixed by hand. A source that isn't an object
// changes nothing.
void SystemEditorPlanet::loadEditsFromSource()
{
    const ky::Json source = params ? params->source : ky::Json();
    if (source.type() != ky::Json::TYPE_Object)
        return;
    if (!metalSpotsFixed && source.has("metal_spots")) {
        metalSpots = pointsFromJson(source.get("metal_spots"));
        metalSpotsFixed = true;
    }
    if (!landingZonesFixed && source.has("landing_zones")) {
        // The object {"list", "rules"}, or a plain list of positions.
        const ky::Json zones = source.get("landing_zones");
        const bool object = zones.type() == ky::Json::TYPE_Object;
        landingZones = pointsFromJson(object ? zones.get("list") : zones);
        // Rules of another type are ignored and the current ones stay; landingZonesToJson falls
        // back to defaults if those are too few for the zones.
        if (object && zones.get("rules").type() == ky::Json::TYPE_Array)
            landingZoneRules = zones.get("rules");
        landingZonesFixed = true;
        setLandingZones(landingZones, landingZoneSize());
    }
}

// A positive size from the settings wins; otherwise it is a fifth of the radius, so radius 500
// gives 100. Without params it is 0, and then removeLandingZone matches no zone, as no squared
// distance is below 0.
float SystemEditorPlanet::landingZoneSize() const
{
    if (zoneSettings.size > 0)
        return zoneSettings.size;
    return params ? params->radius / 5 : 0.0f;
}

ky::Json SystemEditorPlanet::defaultLandingZoneRule()
{
    ky::Json rule = ky::Json::makeObject();
    rule.set("min", ky::Json(0.0));
    rule.set("max", ky::Json(32.0));
    return rule;
}

ky::Json SystemEditorPlanet::defaultLandingZoneRules(size_t n)
{
    ky::Json rules = ky::Json::makeArray();
    for (size_t i = 0; i < n; ++i)
        rules.push_back(defaultLandingZoneRule());
    return rules;
}

// Does nothing outside zone editing. A zone and its rule are appended together, because the two
// lists are matched by index alone.
void SystemEditorPlanet::addLandingZone(const ky::Vec3<float>& point, bool mirror)
{
    if (!editingLandingZones)
        return;
    // Rules that are no list (the UI may set anything) start again: one
    // default rule per zone.
    if (landingZoneRules.type() != ky::Json::TYPE_Array)
        landingZoneRules = defaultLandingZoneRules(landingZones.size());
    if (config)
        config->starting_planet = true;
    // The plan is copied and swapped in, not changed in place, so other holders of the old pointer
    // don't see it change. The copy is skipped once the flag is set.
    if (params && !params->starting_planet) {
        auto next = std::make_shared<PlanetBP>(*params);
        next->starting_planet = true;
        params = std::move(next);
    }
    landingZones.push_back(point);
    landingZoneRules.push_back(defaultLandingZoneRule());
    // Passing false stops the recursion after one reflection: (1, 2, 3) also adds (1, 2, -3), with
    // a default rule of its own.
    if (mirror)
        addLandingZone(mirrored(point), false);
    setLandingZones(landingZones, landingZoneSize());
}

// Removes each zone whose centre lies closer to the point than one zone size. At size 100 a zone
// 99 away goes, while one exactly 100 away stays.
void SystemEditorPlanet::removeLandingZone(const ky::Vec3<float>& point, bool mirror)
{
    if (!editingLandingZones)
        return;
    if (landingZoneRules.type() != ky::Json::TYPE_Array)
        landingZoneRules = defaultLandingZoneRules(landingZones.size());
    const float size = landingZoneSize();
    std::vector<size_t> hits;
    for (size_t i = 0; i < landingZones.size(); ++i) {
        const ky::Vec3<float> d = landingZones[i] - point;
        if (ky::dot(d, d) < size * size)
            hits.push_back(i);
    }
    // Erasing from the highest index down keeps the remaining hits valid: with hits 1 and 3,
    // erasing 3 first leaves zone 1 where it was. The matching rule is dropped in the same pass to
    // keep both lists aligned.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        landingZones.erase(landingZones.begin() + std::ptrdiff_t(*it));
        ky::Json rules = ky::Json::makeArray();
        for (uint64_t r = 0; r < landingZoneRules.size(); ++r)
            if (r != *it)
                rules.push_back(landingZoneRules.at(r));
        landingZoneRules = rules;
    }
    // This searches the list already shortened above, so a zone near the equator that lies within
    // reach of both points is removed just once.
    if (mirror)
        removeLandingZone(mirrored(point), false);
    setLandingZones(landingZones, size);
}

void SystemEditorPlanet::setLandingZones(const std::vector<ky::Vec3<float>>& zones, float size)
{
    // Callers in this class pass the member itself after editing it, and then there is nothing to
    // copy.
    if (&zones != &landingZones)
        landingZones = zones;
    // Previews are rebuilt on every change so that each one's stored index matches its zone's
    // current place. They start without a light, which updateLandingZoneLights then tries to give
    // them.
    destroyLandingZonePreviews();
    for (size_t i = 0; i < landingZones.size(); ++i)
        landingZonePreviews.push_back({landingZones[i], size, nullptr, uint64_t(i)});
    updateLandingZoneLights();
}

void SystemEditorPlanet::updateLandingZoneLights()
{
    if (!renderDomain)
        return;
    RenderDomain::Aspect& aspect = renderDomain->getAspect();
    vorl::ren::LightDistanceField* field = aspect.findDistanceField(world.rangeRingKey.get());
    // Missing caller: the planet's range-ring distance field (drawn with
    // "range_ring") is made in its render domain once that content ships;
    // until then the zones stay unlit.
    if (!field)
        return;
    for (LandingZonePreview& preview : landingZonePreviews) {
        // This may run again over the same previews, so a light from an earlier run is released
        // before its pointer is replaced.
        if (preview.light)
            preview.light->releaseLight();
        preview.light = aspect.getLightingEnvironment().createLight();
        if (!preview.light)
            continue;
        preview.light->setLayer(field);
        preview.light->setRadius(preview.size);
        preview.light->setPosition(preview.position.x, preview.position.y, preview.position.z);
    }
}

void SystemEditorPlanet::drawMetalSpotIcons()
{
    const ClientIconAtlas* atlas = world.iconAtlas;
    if (!builder || !particles || !atlas || metalSpots.empty())
        return;
    ky::Ref<vorl::Texture> texture = atlas->getTexture();
    if (!texture)
        return;
    // The material and icon group are kept between calls and made again only when the atlas
    // returns another texture or there is no group yet.
    if (texture.get() != iconTexture.get() || !iconGroup) {
        iconTexture = texture;
        vorl::Material m = vorl::MaterialData::create("particle_transparent_nohdr");
        m.setTexture("Texture", texture);
        const float size = float(atlas->getIconSize());
        // The first two values are one cell's share of the texture: 8 columns and 4 rows give
        // 0.125 and 0.25. The lower bound of 1 prevents a division by zero for an empty atlas.
        m.setVector("atlas_dims", {1.0f / float(std::max<size_t>(atlas->getColumns(), 1)),
                                   1.0f / float(std::max<size_t>(atlas->getRows(), 1)), size, size});
        iconGroup = particles->getIconGroup(vorl::Material(vorl::MaterialData::intern(m.get())), "icon");
    }
    if (!iconGroup)
        return;
    const std::pair<float, float> uv =
        atlas->getIconUV(atlas->findIcon(editingMetalSpots ? "metal_spot_preview" : "metal_splat_02"));
    const float water = waterSurfaceRadius();
    std::vector<vorl::ParticleDirect::ScreenIcon> records(metalSpots.size());
    for (size_t i = 0; i < metalSpots.size(); ++i) {
        ky::Vec3<float> p = metalSpots[i];
        const float d = ky::length(p);
        // A spot below the water is moved out along its own radius to the surface, for drawing
        // only: at distance 400 under water at 500 it is scaled by 1.25. The test for d > 0 avoids
        // dividing by zero at the planet's centre.
        if (water > 0 && d < water && d > 0)
            p = p * (water / d);
        vorl::ParticleDirect::ScreenIcon& r = records[i];
        r.position[0] = p.x;
        r.position[1] = p.y;
        r.position[2] = p.z;
        r.sizePx = float(atlas->getIconSize());
        r.uv[0] = uv.first;
        r.uv[1] = uv.second;
        // The icon shader tints a cell by the record's colours (bright parts
        // the first, dark the second, coverage the first's alpha): white and
        // black show the cell as the atlas drew it; zero would hide it.
        r.zero = 0;
        r.one = 0;
        for (int k = 0; k < 4; ++k) {
            r.primary[k] = 1;
            r.secondary[k] = k == 3 ? 1.0f : 0.0f;
        }
    }
    iconGroup->stage(iconLock, records.data(), records.size());
}

ky::Json SystemEditorPlanet::metalSpotsToJson() const { return pointsToJson(metalSpots); }

ky::Json SystemEditorPlanet::landingZonesToJson() const
{
    ky::Json out = ky::Json::makeObject();
    out.set("list", pointsToJson(landingZones));
    // Rules are kept or replaced as a whole. Three zones with two rules are written with three
    // default rules, while a list longer than the zones is written unchanged.
    const bool kept = landingZoneRules.type() == ky::Json::TYPE_Array && landingZoneRules.size() >= landingZones.size();
    out.set("rules", kept ? landingZoneRules : defaultLandingZoneRules(landingZones.size()));
    return out;
}

// A key is written only when the editor has something to say about it. Leaving it out differs from
// writing an empty list, since loadEditsFromSource marks a list as fixed whenever its key is
// present.
ky::Json SystemEditorPlanet::editsToJson() const
{
    ky::Json out = ky::Json::makeObject();
    // The source's own brushes count too: an edit of the spots or zones
    // before any build has read them keeps them.
    const bool ownBrushes = params && params->source.type() == ky::Json::TYPE_Object && params->source.has("brushes");
    if (!brushes.empty() || csgEditing || sourceBrushesBuilt() || ownBrushes)
        out.set("brushes", brushesToJson());
    if (metalSpotsFixed)
        out.set("metal_spots", metalSpotsToJson());
    if (landingZonesFixed)
        out.set("landing_zones", landingZonesToJson());
    return out;
}

// Replaces the whole source with one that holds all three keys. The brushes are taken from the
// idle builder's source, not from the editor's brush list, and are an empty array if there are
// none.
void SystemEditorPlanet::convertToAdvanced(bool deleteBrushes, bool deleteSpots, bool deleteZones)
{
    ky::Json built = ky::Json::makeArray();
    if (!deleteBrushes && builder && builder->isIdle()) {
        const ky::Json source = builder->config ? builder->config->source : ky::Json();
        if (source.type() == ky::Json::TYPE_Object && source.has("brushes"))
            built = source.get("brushes");
    }
    // Spots already fixed stay even when deletion is asked for; only unfixed ones are cleared, and
    // this must come before the list is written below.
    if (deleteSpots && !metalSpotsFixed)
        metalSpots.clear();
    if (deleteZones) {
        // The rings go; the zones themselves are kept and written.
        destroyLandingZonePreviews();
    }
    ky::Json source = ky::Json::makeObject();
    source.set("brushes", built);
    source.set("metal_spots", metalSpotsToJson());
    source.set("landing_zones", landingZonesToJson());
    setSourceJson(source);
    // From here on editsToJson writes both lists, even empty ones, and loadEditsFromSource no
    // longer reads them back.
    metalSpotsFixed = true;
    landingZonesFixed = true;
}

// Swaps in a changed copy, so a holder of the earlier plan keeps its old source. Without params
// the call has no effect.
void SystemEditorPlanet::setSourceJson(const ky::Json& json)
{
    if (!params)
        return;
    auto next = std::make_shared<PlanetBP>(*params);
    next->source = json;
    params = std::move(next);
}

}  // namespace client
