// The editor view's planet list: adding planets from the UI's entries,
// updating them, the selection and its index, readiness and the system
// blueprint sent back after every change.
#include <cmath>
#include <string>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/editor/SystemEditorJson.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "ky/Log.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "planet/PlanetBP.h"

namespace client {

namespace {

// The build status as the UI's word for it. A status outside 0 to 2 gives an empty text, just as
// editStatusMessage reports no selected planet.
const char* statusText(uint32_t status)
{
    switch (status) {
    case 0: return "placeholder";
    case 1: return "terrain";
    case 2: return "full";
    default: return "";
    }
}

}  // namespace

// The base that the messages sent from here share; the callers add their own fields to it. The
// index is the last one stored, not looked up here, so a change of selection shows only after
// updateSelectedPlanetIndex has run.
ky::Json SystemEditorView::editStatusMessage(const char* type) const
{
    ky::Json m = ky::Json::makeObject();
    m.set("message_type", ky::Json(type));
    m.set("index", ky::Json(double(selectedPlanetIndex)));
    const SystemEditorPlanet* p = selectedPlanet;
    // The first flag that is set wins: a planet with both csgEditing and editingMetalSpots reports
    // "csg".
    const char* editing = !p                      ? ""
                          : p->csgEditing         ? "csg"
                          : p->editingMetalSpots  ? "metal_spots"
                          : p->editingLandingZones ? "landing_zones"
                                                   : "";
    m.set("editing", ky::Json(editing));
    m.set("status", ky::Json(p ? statusText(p->buildStatus) : ""));
    return m;
}

// Makes the planet but does not add it to the world or give it a body; addPlanet does both.
// Without a spec library it has no parameters, a config radius of 0 and default zone settings.
std::unique_ptr<SystemEditorPlanet> SystemEditorView::createPlanet(const ky::Json& entry)
{
    LandingZoneSettings zones;
    std::shared_ptr<PlanetBP> bp;
    if (world.specLibrary)
        bp = planetParamsFromJson(entry.get("planet"), *world.specLibrary, &zones);
    // Reads the radius from bp, so it has to come before the next line moves bp into the planet.
    std::unique_ptr<PlanetConfig> config = planetConfigFromEntry(entry, bp ? bp->radius : 0.0f);
    auto planet = std::make_unique<SystemEditorPlanet>(world, std::move(config), std::move(bp));
    planet->zoneSettings = zones;
    return planet;
}

// While a planet still hangs on the mouse, a further entry changes the selected planet instead of
// adding a second one. Otherwise the old selection is dropped, and only an entry with
// "attachToMouse" selects the new planet.
void SystemEditorView::addPlanet(const ky::Json& raw)
{
    if (attachedPlanet) {
        updatePlanetSpec(raw);
        return;
    }
    selectedPlanet = nullptr;
    const ky::Json entry = normalizePlanetEntry(raw);
    std::unique_ptr<SystemEditorPlanet> p = createPlanet(entry);
    const bool asteroid = entry.get("planet").get("biome").toString() == "asteroid";
    // These keys are looked up in the raw entry, not the normalized one. Lists at the top level
    // replace those of the same meaning inside "source": a source with brushes A and a "planetCSG"
    // of B ends with brushes B. A planet without parameters has nowhere to keep them.
    if (raw.has("planetCSG") || raw.has("metal_spots") || raw.has("landing_zones") || raw.has("source")) {
        ky::Json source = raw.get("source");
        if (source.type() != ky::Json::TYPE_Object)
            source = ky::Json::makeObject();
        for (const char* key : {"planetCSG", "metal_spots", "landing_zones"})
            if (raw.has(key))
                source.set(std::string(key) == "planetCSG" ? "brushes" : key, raw.get(key));
        if (p->params)
            p->params->source = source;
    }
    ky::Vec3<float> reference = p->config->position;
    // For an attached planet only the direction of the velocity comes from the cursor. The body is
    // still added at the config's position, and update() moves it to the cursor on later frames.
    if (raw.has("attachToMouse")) {
        attachedPlanet = p.get();
        selectedPlanet = p.get();
        reference = cursorPlanePosition;
    }
    // The first velocity is a quarter turn ahead of the reference point;
    // a point at the origin has no direction: (0, 1, 0) then.
    ky::Vec3<float> velocity{-reference.y, reference.x, reference.z};
    // A reference of (3000, 4000, 0) gives (-4000, 3000, 0) with length 5000, so the velocity
    // becomes (-0.8, 0.6, 0). The finite test also turns an infinite or NaN length into the fixed
    // direction.
    const float length = ky::length(velocity);
    velocity = length > 0 && std::isfinite(length) ? velocity * (1.0f / length) : ky::Vec3<float>{0, 1, 0};
    // The celestial system limits a heavy body's mass (above 50000 it
    // takes 10000: the sun is the system's first body) and repairs an
    // orbit the velocity does not hold, keeping its direction.
    p->body = world.celestialSystem->addBody(p->id, {p->config->position.x, p->config->position.y, 0}, velocity,
                                            p->config->mass, p->config->radius, true);
    if (asteroid && p->body)
        p->body->mCollisionChecks = 0;
    // The list holds plain pointers and owns what they point to; the view's destructor deletes
    // them. Releasing does not move the planet, so the selected and attached pointers taken above
    // stay valid.
    world.planets.push_back(p.release());
    sendSystemBlueprint();
}

void SystemEditorView::updatePlanetSpec(const ky::Json& raw)
{
    if (!selectedPlanet) {
        KY_LOG(Info) << "updatePlanetSpec with no selected planet " << -1 << " " << raw.toString();
        return;
    }
    // The selection is found by address; if it is not in the list, nothing changes and no message
    // goes out.
    for (uint64_t i = 0; i < world.planets.size(); ++i)
        if (world.planets[i] == selectedPlanet) {
            updatePlanetSpecAt(i, raw);
            return;
        }
}

// Tells whether new parameters n ask for anything other than the current c. Numbers are compared
// exactly, and height adjustments by position in the list, so the same adjustments in another
// order count as a change.
bool SystemEditorView::samePlanetParams(const PlanetBP& n, const PlanetBP& c, bool hasTerrain,
                                        const LandingZoneSettings& nz, const LandingZoneSettings& cz)
{
    if (n.archetype != c.archetype || n.height_range != c.height_range || n.height_scale != c.height_scale ||
        n.radius != c.radius || n.random_seed != c.random_seed || n.temperature != c.temperature ||
        n.water_height != c.water_height || n.water_depth != c.water_depth ||
        n.heightAdjustments.size() != c.heightAdjustments.size())
        return false;
    for (size_t i = 0; i < n.heightAdjustments.size(); ++i) {
        const HeightAdjustment& a = n.heightAdjustments[i];
        const HeightAdjustment& b = c.heightAdjustments[i];
        if (!(a.radius == b.radius && a.adjustment == b.adjustment && a.pos == b.pos))
            return false;
    }
    // hasTerrain describes the current planet; a new archetype has already been caught above.
    // Without terrain, a difference in symmetry, metal or zone settings alone does not count.
    if (!hasTerrain)
        return true;
    return n.symmetry_type == c.symmetry_type && n.symmetrical_metal == c.symmetrical_metal &&
           n.symmetrical_starts == c.symmetrical_starts && n.metal_clusters == c.metal_clusters &&
           n.metal_density == c.metal_density && n.metal_spot_limit == c.metal_spot_limit &&
           nz.perArmy == cz.perArmy && nz.size == cz.size;
}

// Applies an entry in a fixed order: body, config, orbit, then planet parameters, and last the
// messages that report the result. An index past the end is ignored.
void SystemEditorView::updatePlanetSpecAt(uint64_t index, const ky::Json& raw)
{
    if (index >= world.planets.size())
        return;
    SystemEditorPlanet& p = *world.planets[index];
    const ky::Json e = normalizePlanetEntry(raw);
    auto num = [&e](const char* key) { return float(e.get(key).toNumber()); };
    if (CelestialBody* body = p.body) {
        // A moon, or a body with satellites, keeps its mass.
        CelestialBody* well = body->mGravWell;
        const bool keeps = (well && well != world.celestialSystem->sun()) || !body->mSatellites.empty();
        if (!keeps)
            body->mWeight = num("mass");
        body->mRadius = num("radius");
        body->mVelocity = {num("velocity_x"), num("velocity_y"), 0};
        body->mPosition = {num("position_x"), num("position_y"), 0};
    }
    if (p.config) {
        PlanetConfig& c = *p.config;
        // Taken from the body, not the entry, so that a mass the body kept above is also the one
        // in the config.
        c.mass = p.body ? p.body->mWeight : num("mass");
        c.position = {num("position_x"), num("position_y"), 0};
        c.name = e.get("name").toString();
        // Drops the fraction: 2.9 becomes 2.
        c.required_thrust_power = std::trunc(num("required_thrust_to_move"));
        c.respawn = e.get("respawn").toBool();
        c.start_destroyed = e.get("start_destroyed").toBool();
        c.min_spawn_delay = num("min_spawn_delay");
        c.max_spawn_delay = num("max_spawn_delay");
        const bool starting = e.get("starting_planet").toBool();
        // Spots and zones depend on this flag: regenerateSpotsAndZones lays out landing zones only
        // for a starting planet with at least two armies.
        if (starting != c.starting_planet) {
            c.starting_planet = starting;
            p.spotsZonesDirty = true;
        }
    }
    // Has to follow the writes to position and velocity above, as the orbit is worked out from
    // them.
    if (p.body)
        p.body->computeOrbitFromState();
    if (world.specLibrary) {
        LandingZoneSettings zones;
        std::shared_ptr<PlanetBP> n = planetParamsFromJson(e.get("planet"), *world.specLibrary, &zones);
        const bool same =
            p.params && samePlanetParams(*n, *p.params, archetypeHasTerrain(p.params.get()), zones, p.zoneSettings);
        // A planet without parameters counts as changed. During a build the new parameters are not
        // taken over, while the body and config changes above still are.
        if (!same && p.isBuildIdle()) {
            p.setParams(std::move(n), zones);
            // The flags are read after setParams has taken the new parameters. A planet at status
            // 1 whose terrain is not dirty and that is no gas giant gets neither call and only
            // keeps the new values.
            if (p.terrainDirty || p.isGasGiant() || p.buildStatus == 0)
                p.resetToPlaceholder();
            else if (p.buildStatus == 2 && p.spotsZonesDirty)
                // The terrain stands: only the spots and zones follow the new
                // parameters (on the planet's navigation data, made once).
                p.regenerateSpotsAndZones();
        }
    }
    updatePlanetsReady();
    sendSystemBlueprint();
}

// Sends only when readiness changes, so it can be called freely; the navigation job calls it at
// its start and end. An empty list counts as ready.
void SystemEditorView::updatePlanetsReady()
{
    bool ready = true;
    for (SystemEditorPlanet* p : world.planets)
        if (!p->isBuildIdle() || p->navGenPending) {
            ready = false;
            break;
        }
    if (ready == planetsReadySent)
        return;
    // Stored before the message is built, and also when there is no send callback: the change then
    // counts as reported.
    planetsReadySent = ready;
    ky::Json m = editStatusMessage("planets_are_ready");
    m.set("ready", ky::Json(ready));
    if (send)
        send(m);
}

void SystemEditorView::updateSelectedPlanetIndex()
{
    // With nothing selected, the planet the planet camera looks at becomes the selection, so
    // asking for the index can itself select a planet.
    if (!selectedPlanet && camera)
        if (CameraController* c = camera->activeController(); c && c->typeName() == "planet")
            selectedPlanet = planetOf(c->planet());
    // Stays -1 when nothing is selected or the selection is not in the list.
    selectedPlanetIndex = -1;
    for (size_t i = 0; i < world.planets.size(); ++i)
        if (world.planets[i] == selectedPlanet)
            selectedPlanetIndex = int32_t(i);
}

void SystemEditorView::sendSelectedPlanetIndex()
{
    // The index comes first, because both messages below carry it.
    updateSelectedPlanetIndex();
    updatePlanetsReady();
    if (send)
        send(editStatusMessage("selected_planet_index"));
}

// Sends the whole system each time, not a difference, so the UI can replace what it holds.
void SystemEditorView::sendSystemBlueprint()
{
    ky::Json m = editStatusMessage("system_blueprint");
    m.set("system", systemToJson(world));
    if (send)
        send(m);
}

}  // namespace client
