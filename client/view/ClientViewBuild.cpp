// client::ClientView's structure placement: the spec of what is being
// placed, the ghost that follows the cursor with its snapping and its
// validity, the range lights of the structure's radar and weapons, and the
// build order that sends the result.
//
// Validity, as the player sees it on the ghost: 0 buildable, 1 buildable on
// a metal spot or control point (features of types 4 and 8), 2 blocked. A
// structure that needs features (a metal extractor) snaps to the nearest
// such feature in reach and is blocked without one; any other stands where
// the cursor is unless structures or own ghosts overlap it, when it may
// snap beside the nearest of them.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/entities/planet/StructureArea.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/holodeck/BuildPlacementChecks.h"
#include "client/net/ConnectionToServer.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/BuildingPreview.h"
#include "client/view/CommandPreviewState.h"
#include "client/view/PlacementGeometry.h"
#include "client/world/RenderDomain.h"
#include "ky/CriticalSection.h"
#include "ky/Log.h"
#include "nav/NavWorld.h"
#include "nav/path/NavStructure.h"
#include "nav/path/StructurePlacement.h"
#include "physics/PhysicsSpec.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBP.h"
#include "specs/FeatureSpec.h"
#include "specs/PlanetPropertyRestrictions.h"
#include "specs/ToolSpec.h"
#include "specs/UnitType.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/OrderKind.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/render/LightingEnvironment.h"

namespace client {

namespace {

// WorldLayer bits.
constexpr int32_t kUnderwater = 16, kDeepWater = 32, kWaterSurface = 64, kOrbital = 256, kAir = 128;
constexpr int32_t kWaterLayers = kUnderwater | kDeepWater | kWaterSurface;
// Feature types that make a buildable ghost show its "on a spot" look.
constexpr uint32_t kSpotFeatureTypes = 12;
constexpr float kTiny = 1.17549435e-38f;

bool isReplaceable(const UnitSpec& spec, const std::string& path) { return spec.replaceable_units.count(path) != 0; }

// Nearest of `candidates` to `centre`; null for none.
ClientFeature* nearestFeature(const std::vector<ClientFeature*>& candidates, const ky::Vec3<float>& centre)
{
    ClientFeature* best = nullptr;
    float bestD2 = std::numeric_limits<float>::infinity();
    for (ClientFeature* f : candidates) {
        const ky::Vec3<float> d = f->featureState().pos - centre;
        const float d2 = ky::dot(d, d);
        if (d2 < bestD2) {
            bestD2 = d2;
            best = f;
        }
    }
    return best;
}

ky::OBB featureBox(const ClientFeature& feature)
{
    const FeatureSpec* spec = feature.getSpec();
    const ky::Vec3<float> half = spec ? spec->placement_size * 0.5f : ky::Vec3<float>{0, 0, 0};
    return placement::boxAt(feature.featureState().pos, half, feature.featureState().orient);
}

}  // namespace

// ---- State ----------------------------------------------------------------------

struct ClientView::PlacementState {
    ky::Ref<vorl::ChangeWatcher> watcher;
    ky::Ref<vorl::SpecFetch> fetch;
    std::unique_ptr<BuildingPreview> ghost;
    std::vector<std::unique_ptr<BuildingPreview>> areaGhosts;
    // The single ghost's range lights: radar, surface weapons, orbital
    // weapons. What they show is kept beside the light, which exists only
    // where the world's scene has the layer's distance field.
    struct Light {
        ky::Ref<vorl::ren::LightInstance> light;
        RangeLight shown;
    };
    Light lights[3];
    // One triple per area ghost.
    std::vector<std::array<Light, 3>> areaLights;

    ~PlacementState()
    {
        if (fetch)
            fetch->cancel();
        if (watcher)
            watcher->cancel();
        for (Light& l : lights)
            if (l.light)
                l.light->releaseLight();
        for (auto& triple : areaLights)
            for (Light& l : triple)
                if (l.light)
                    l.light->releaseLight();
    }
};

void ClientView::PlacementStateDelete::operator()(PlacementState* state) const { delete state; }

placement::StructureIndex& ClientView::structures()
{
    if (!structureIndex)
        structureIndex = std::make_unique<placement::StructureIndex>();
    return *structureIndex;
}

ClientView::PlacementState& ClientView::placementState()
{
    if (!placement)
        placement.reset(new PlacementState);
    return *placement;
}

int32_t ClientView::getGhostState() const
{
    if (!placement || !placement->ghost || !placement->ghost->isVisible())
        return -1;
    return placement->ghost->getPlacementState();
}

ClientView::RangeLight ClientView::getRangeLight(int32_t which) const
{
    if (!placement || which < 0 || which > 2)
        return {};
    return placement->lights[which].shown;
}

bool ClientView::isPlacing() const
{
    return placement && (placement->ghost || !placement->areaGhosts.empty());
}

void ClientView::placementPlanetChanged(ClientPlanet* planet)
{
    if (isPlacing() && planet)
        setupBuildTarget(planet, std::string(buildSpecPath));
}

// ---- Entering and leaving placement -------------------------------------------------

void ClientView::setupBuildTarget(ClientPlanet* planet, const std::string& specPath)
{
    if (!planet) {
        KY_LOG(Error) << "Setting up a build target on a null planet is not currently supported.";
        return;
    }
    endFabMode();
    buildSpecPath = specPath;
    placementState();
    buildSpec = nullptr;
    fetchBuildSpec();
}

void ClientView::fetchBuildSpec()
{
    if (!specLib || !mainQueue || !placement)
        return;  // nothing to load from: the preview stays idle
    PlacementState& state = *placement;
    if (state.watcher)
        state.watcher->cancel();
    // A change of the spec's files loads it again (on the main thread); the
    // ghost stays as it is meanwhile.
    state.watcher = new vorl::ChangeWatcher(
        [this] {
            if (!buildSpecPath.empty())
                fetchBuildSpec();
        },
        *mainQueue);
    if (state.fetch)
        state.fetch->cancel();
    state.fetch = ClientUnitSpec::fetchAsync(
        *specLib, buildSpecPath, [this](const ClientUnitSpec* spec) { onBuildSpecLoaded(spec); }, *mainQueue,
        state.watcher.get());
}

void ClientView::onBuildSpecLoaded(const ClientUnitSpec* spec)
{
    if (buildSpecPath.empty() || !spec)
        return;
    if (spec->unit_types.contains(UnitType::NoBuild))
        return;
    buildSpec = spec;
    radarRadius = radarHeight = 0;
    for (const ReconObserverItem& item : spec->recon.observer)
        if (item.channel == ReconItemChannel::Radar && item.layer == ReconItemLayer::SurfaceAndAir) {
            radarRadius = item.radius;
            radarHeight = item.shape == ReconItemShape::Capsule ? item.height : 0;
            break;
        }
    surfaceWeaponRange = orbitalWeaponRange = 0;
    for (const UnitToolEntry& tool : spec->tools) {
        const ToolSpec* t = tool.toolSpec;
        if (!t || !t->isComplete()) {
            KY_LOG(Error) << "Unable to load tool spec: " << tool.spec_id;
            continue;
        }
        if (t->tool_type != ToolType::Weapon)
            continue;
        if (t->target_layers & kOrbital)
            orbitalWeaponRange = std::max(orbitalWeaponRange, t->max_range);
        if (t->target_layers & ~kOrbital)
            surfaceWeaponRange = std::max(surfaceWeaponRange, t->max_range);
    }
}

void ClientView::endFabMode()
{
    buildSpec = nullptr;
    buildSpecPath.clear();
    if (placement) {
        PlacementState& state = *placement;
        if (state.fetch)
            state.fetch->cancel();
        state.fetch = nullptr;
        if (state.watcher)
            state.watcher->cancel();
        state.watcher = nullptr;
        if (state.ghost) {
            ClientPlanet* planet = client ? client->getWorld().findPlanet(state.ghost->getPlanetId()) : nullptr;
            if (planet) {
                ky::CriticalSectionLock guard(planet->lock);
                state.ghost.reset();
            } else {
                state.ghost.reset();
            }
        }
        for (PlacementState::Light& l : state.lights) {
            if (l.light)
                l.light->releaseLight();
            l = {};
        }
    }
    clearAreaPreviews();
    endCommandMode();
}

void ClientView::disablePlacementLights()
{
    if (!placement)
        return;
    for (PlacementState::Light& l : placement->lights) {
        l.shown.enabled = false;
        if (l.light)
            l.light->setEnabled(false);
    }
}

void ClientView::clearAreaPreviews()
{
    if (!placement)
        return;
    PlacementState& state = *placement;
    if (!state.areaGhosts.empty()) {
        ClientPlanet* planet = client && state.areaGhosts.front()
                                   ? client->getWorld().findPlanet(state.areaGhosts.front()->getPlanetId())
                                   : nullptr;
        if (planet) {
            ky::CriticalSectionLock guard(planet->lock);
            state.areaGhosts.clear();
        }
        state.areaGhosts.clear();
    }
    if (state.ghost)
        state.ghost->setVisible(true);
    for (auto& triple : state.areaLights)
        for (PlacementState::Light& l : triple)
            if (l.light)
                l.light->releaseLight();
    state.areaLights.clear();
}

// ---- The preview step ----------------------------------------------------------------

namespace {

// Whether the ground under a structure of `spec` at the centre and
// orientation suits it: the shared placement test of one structure, over the
// planet's nav voxels. The client's structure bodies never enter the physics
// world's tree (PlacementGeometry.h), so that test's overlap half finds none
// of them; the view's structure index answers for the standing structures.
// Should the tree ever hold one, its overlap leaves the ground untested and
// the spot is refused. Exactly air or orbital needs no ground (nor a nav
// world). With `ignoreMismatch`, ground that offers none of the spec's
// layers passes; blocked or lava ground still fails.
bool groundSuits(ClientPlanet& planet, const UnitSpec& spec, const ky::Vec3<float>& centre,
                 const ky::Quat<float>& orientation, bool ignoreMismatch)
{
    if (spec.spawn_layers == kAir || spec.spawn_layers == kOrbital)
        return true;
    TargetMessage at;
    at.planetId = uint32_t(planet.id());
    at.position = centre;
    at.orientation = orientation.normalized();
    std::vector<DynamicObj*> overlaps;
    return checkStructurePlacement(at, planet, &spec, true, ignoreMismatch, overlaps) == qvent::Valid;
}

// The world scene's light for a range layer, made once on first need.
void showRangeLight(ClientWorld& world, ClientPlanet& planet, ky::Ref<vorl::ren::LightInstance>& light,
                    size_t layer, const ClientView::RangeLight& shown, float capsuleHeight)
{
    RenderDomain* domain = world.getRenderDomain();
    if (!light) {
        if (!shown.enabled || !domain || !domain->hasDefaultAspect())
            return;
        RenderDomain::Aspect& aspect = domain->getAspect();
        vorl::ren::LightDistanceField* field = aspect.findDistanceField(world.layerName(layer).get());
        if (!field)
            return;
        light = aspect.getLightingEnvironment().createLight();
        if (!light)
            return;
        light->setLayer(field);
    }
    light->setEnabled(shown.enabled);
    if (shown.radius > 0) {
        // The scene is the world's: the planet's frame carried over.
        const ky::Mat4 toWorld = planet.getWorldMatrix();
        const ky::Vec3<float> p = toWorld.transformPoint(shown.position);
        light->setPosition(p.x, p.y, p.z);
        light->setRadius(shown.radius);
        if (capsuleHeight > 0) {
            const ky::Vec3<float> axis = toWorld.transformDir(-placement::directionOf(shown.position) * capsuleHeight);
            light->setSweep(axis.x, axis.y, axis.z);
        }
    }
}

}  // namespace

void ClientView::updateFabPreview(ClientPlanet* planet, ky::Vec3<float>& point, const ky::Vec3<float>& eye,
                                  ky::Quat<float>& orientation, bool snap)
{
    runDeferredPlacement();
    PlacementState& state = placementState();
    if (!state.areaGhosts.empty()) {
        // The area's ghosts show instead.
        if (state.ghost)
            state.ghost->setVisible(false);
        for (PlacementState::Light& l : state.lights) {
            l.shown.enabled = false;
            if (l.light)
                l.light->setEnabled(false);
        }
    }
    if (!client || !planet || !buildSpec)
        return;
    ClientWorld& world = client->getWorld();
    const ClientUnitSpec& spec = *buildSpec;
    const int32_t layers = spec.spawn_layers;
    const ky::Vec3<float> half = placement::halfExtentsOf(spec);
    const int32_t viewerArmy = world.getPlayerArmyIndex();
    PhysicsWorld* physics = planet->getPhysicsWorld();
    const float waterLevel = physics ? physics->waterRadius : 0;
    ky::OBB box = placement::boxAt(point, half, orientation);
    bool valid = false;

    // Own ghosts that block the box: all but replaceable specs and, for a
    // structure on features, ghosts of the same spec (queued on the same
    // kind of spot). `anyArmy` widens it to every army's ghosts.
    auto ghostBlocks = [&](const ky::OBB& b, bool anyArmy, bool exceptReplaceable) {
        bool blocked = false;
        planet->previewTree.queryBox(
            b.bounds(),
            [&](BuildingPreview* g) {
                if (g == state.ghost.get())
                    return true;
                for (const auto& a : state.areaGhosts)
                    if (g == a.get())
                        return true;
                if (!anyArmy && g->getArmyIndex() != viewerArmy)
                    return true;
                if (spec.feature_requirements && g->getSpecPath() == buildSpecPath)
                    return true;
                if (exceptReplaceable && isReplaceable(spec, g->getSpecPath()))
                    return true;
                if (!g->getBox().overlaps(b))
                    return true;
                blocked = true;
                return false;
            },
            1);
        return blocked;
    };
    // The terrain verdict under the footprint: kPlacementOk or Blocked.
    auto footprintLayers = [&](const ky::OBB& b) -> uint8_t {
        return groundSuits(*planet, spec, b.center, placement::orientationOf(b), false) ? nav::kPlacementOk
                                                                                         : nav::kPlacementBlocked;
    };
    std::vector<const nav::NavStructure*> overlapped;
    // 3 with the overlapped structures, else the terrain verdict.
    auto structureTest = [&](const ky::OBB& b, bool ignorePathability) -> uint8_t {
        if (ignorePathability)
            return structures().standingStructures(*planet, nav::makePlacementFootprint(b), overlapped)
                       ? nav::kPlacementOverlap
                       : nav::kPlacementOk;
        if (structures().standingStructures(*planet, nav::makePlacementFootprint(b), overlapped))
            return nav::kPlacementOverlap;
        return footprintLayers(b);
    };

    if (spec.feature_requirements) {
        // Snap to the nearest feature of the kind the structure stands on.
        const uint32_t need = uint32_t(spec.feature_requirements);
        std::vector<ClientFeature*> found;
        planet->featureTree.queryBox(
            box.bounds(),
            [&](ClientEntity* e) {
                ClientFeature* f = e->asFeature();
                if (!f || !f->getSpec())
                    return true;
                const bool below = ky::length(f->featureState().pos) < waterLevel;
                if (featureBox(*f).overlaps(box) || below)
                    found.push_back(f);
                return true;
            },
            need);
        ClientFeature* feature = nearestFeature(found, box.center);
        auto alongSegment = [&](const ky::Vec3<float>& a, const ky::Vec3<float>& b) {
            std::vector<ClientFeature*> hits;
            planet->featureTree.querySegment(a, b, [&](ClientEntity* e) {
                ClientFeature* f = e->asFeature();
                if (f && f->getSpec() && (uint32_t(f->getSpec()->feature_types) & need))
                    hits.push_back(f);
                return true;
            });
            return nearestFeature(hits, box.center);
        };
        if (!feature && (layers & kWaterLayers) && (planet->getNavFlagsAt(box.center, kWaterSurface) & kWaterSurface)) {
            // Under water: down the radial line from the sea floor to the
            // surface, then along the line of sight.
            const ky::Vec3<float> dir = placement::directionOf(box.center);
            const float low = physics ? physics->minGroundRadius : 0;
            feature = alongSegment(dir * low, dir * waterLevel);
            if (!feature) {
                const float radius = physics ? physics->planetRadius : 0;
                feature = alongSegment(box.center + placement::directionOf(box.center - eye) * radius, box.center);
            }
        }
        if (feature) {
            const FeatureState& fs = feature->featureState();
            point = fs.pos;
            if (ky::length(point) < waterLevel)
                point = placement::directionOf(point) * waterLevel;
            if (spec.force_snap_to_feature_orientation) {
                orientation = fs.orient;
            } else {
                const ky::Vec3<float> up = box.axes[2];
                const placement::SurfaceHit hit = placement::segmentHit(*planet, point + up, point - up, layers);
                if (hit.hit) {
                    point = hit.point;
                    if (hit.normal.x != 0 || hit.normal.y != 0 || hit.normal.z != 0)
                        orientation = (ky::Quat<float>::fromTo(up, hit.normal) * orientation).normalized();
                }
            }
            box = placement::boxAt(point, half, orientation);
            uint8_t result = structureTest(box, spec.feature_snap_ignores_pathability);
            if (result == nav::kPlacementOverlap) {
                bool allIgnored = true;
                for (const nav::NavStructure* structure : overlapped) {
                    ClientUnit* unit = placement::unitOf(structure);
                    const bool replaceable = unit && unit->isAlive() && unit->getSpec() &&
                                             isReplaceable(spec, unit->unitState().specid);
                    allIgnored = allIgnored && replaceable;
                }
                result = allIgnored ? footprintLayers(box) : uint8_t(nav::kPlacementBlocked);
            }
            valid = result == nav::kPlacementOk;
            if (valid && ghostBlocks(box, false, true))
                valid = false;
        }
    } else {
        // Free placement, with the neighbours to snap beside.
        std::vector<ky::OBB> neighbours;
        const uint8_t result = structureTest(box, false);
        bool layerValid = false;
        if (result != nav::kPlacementOverlap) {
            layerValid = result == nav::kPlacementOk;
        } else {
            for (const nav::NavStructure* structure : overlapped)
                if (ClientUnit* unit = placement::unitOf(structure); unit && unit->isAlive())
                    neighbours.push_back(structure->box);
            layerValid = neighbours.empty() && footprintLayers(box) == nav::kPlacementOk;
        }
        planet->previewTree.queryBox(
            box.bounds(),
            [&](BuildingPreview* g) {
                if (g != state.ghost.get() && g->getArmyIndex() == viewerArmy && g->getBox().overlaps(box))
                    neighbours.push_back(g->getBox());
                return true;
            },
            1);
        if (neighbours.empty()) {
            valid = layerValid;
        } else if (snap) {
            ky::OBB snapped = box;
            valid = false;
            if (findBoxOrientation(neighbours, snapped)) {
                const ky::Vec3<float> dir = placement::directionOf(snapped.center);
                const float top = std::max({waterLevel, physics ? physics->secondSurfaceRadius : 0.0f,
                                            physics ? physics->planetRadius : 0.0f,
                                            physics ? physics->maxGroundRadius : 0.0f});
                const float bottom = physics ? physics->minGroundRadius : 0;
                const placement::SurfaceHit hit = placement::segmentHit(*planet, dir * (top + 1), dir * bottom, layers);
                if (hit.hit) {
                    if (hit.normal.x != 0 || hit.normal.y != 0 || hit.normal.z != 0) {
                        const ky::Quat<float> turn = ky::Quat<float>::fromTo(snapped.axes[2], hit.normal);
                        for (ky::Vec3<float>& axis : snapped.axes)
                            axis = ky::normalize(ky::Quat<float>::rotate(turn, axis));
                    }
                    snapped.center = hit.point + snapped.axes[2] * 0.0f;
                    // Beside a neighbour, ground offering none of the
                    // layers passes; blocked ground does not.
                    valid = !ghostBlocks(snapped, true, false) &&
                            groundSuits(*planet, spec, snapped.center, placement::orientationOf(snapped), true);
                    if (valid) {
                        point = snapped.center;
                        orientation = placement::orientationOf(snapped);
                    }
                }
            }
        } else {
            valid = false;
        }
    }
    if (!placement::meetsBuildRestrictions(*planet, spec.build_restrictions))
        valid = false;

    box = placement::boxAt(point, half, orientation);
    fabTarget.planetId = uint32_t(planet->id());
    fabTarget.position = point;
    fabTarget.orientation = orientation;
    fabTarget.data.setSpot();

    int32_t look = 2;
    bool onSpot = false;
    if (valid && !spec.feature_requirements)
        planet->featureTree.queryBox(
            box.bounds(),
            [&](ClientEntity* e) {
                if (ClientFeature* f = e->asFeature(); f && f->getSpec() && featureBox(*f).overlaps(box)) {
                    onSpot = true;
                    return false;
                }
                return true;
            },
            kSpotFeatureTypes);
    {
        ky::CriticalSectionLock guard(planet->lock);
        if (state.ghost && state.ghost->getPlanetId() != planet->id())
            state.ghost.reset();
        if (state.ghost)
            state.ghost->setBox(box);
        else
            state.ghost = std::make_unique<BuildingPreview>(world, *planet, box, buildSpecPath, viewerArmy,
                                                            TargetMessage(), 0);
    }
    if (valid) {
        // A titan still being built around the box keeps the site.
        planet->spatialTree.queryBox(
            box.bounds(),
            [&](ClientEntity* e) {
                ClientUnit* unit = e->asUnit();
                const ClientUnitSpec* s = unit ? unit->getSpec() : nullptr;
                if (!s || !s->physics || !s->unit_types.contains(UnitType::Titan))
                    return true;
                const UnitState& us = unit->unitState();
                if (!(us.built_frac < 1) || !(us.health > 0))
                    return true;
                const float r = s->physics->syncRadiusToExtents
                                    ? 0.5f * std::sqrt(s->mesh_bounds.x * s->mesh_bounds.x +
                                                       s->mesh_bounds.y * s->mesh_bounds.y)
                                    : s->physics->radius;
                // The circle against the box: the box's nearest point to it.
                ky::Vec3<float> d = unit->worldPosition() - box.center, nearest = box.center;
                for (int i = 0; i < 3; ++i) {
                    const float t = std::clamp(ky::dot(d, box.axes[i]), -box.halfExtents[i], box.halfExtents[i]);
                    nearest = nearest + box.axes[i] * t;
                }
                if (ky::length(unit->worldPosition() - nearest) < r) {
                    valid = false;
                    return false;
                }
                return true;
            },
            ~0u);
        if (valid)
            look = onSpot ? 1 : 0;
    }
    placementValid = valid;
    state.ghost->setVisible(state.areaGhosts.empty());
    state.ghost->setPlacementState(look);

    // Range lights at the structure, on the ground unless it goes to orbit.
    // The ground is looked for only for a light that shows: two ray tests
    // on the collision tree are most of a step that shows none.
    RangeLight radar, weapon, orbital;
    radar.enabled = valid && radarRadius > 0;
    weapon.enabled = valid && surfaceWeaponRange > 0;
    orbital.enabled = valid && orbitalWeaponRange > 0;
    const bool anyShown = radar.enabled || weapon.enabled || orbital.enabled;
    const ky::Vec3<float> at = (layers & kOrbital) || !anyShown ? point : planet->snapToSurface(point, 0);
    radar.position = at;
    radar.radius = radarRadius;
    weapon.position = weapon.enabled ? planet->snapToSurface(at, 0) : at;
    weapon.radius = surfaceWeaponRange;
    orbital.position = at;
    orbital.radius = ky::length(at) / (planet->getOuterRadius() + 0.0001f) * orbitalWeaponRange;
    if (!state.areaGhosts.empty())
        radar.enabled = weapon.enabled = orbital.enabled = false;
    state.lights[0].shown = radar;
    state.lights[1].shown = weapon;
    state.lights[2].shown = orbital;
    showRangeLight(world, *planet, state.lights[0].light, ClientWorld::LayerRadar, radar, radarHeight);
    showRangeLight(world, *planet, state.lights[1].light, ClientWorld::LayerTool, weapon, 0);
    showRangeLight(world, *planet, state.lights[2].light, ClientWorld::LayerToolOrbitalCoverage, orbital, 0);
}

// ---- Area placement ----------------------------------------------------------------

namespace {

// Copies an area lays out at most: each is a ghost and up to three lights.
constexpr size_t kMaxAreaPositions = 512;
// WorldLayer bits of the ground an area copy's radial ray must find:
// LandHorizontal, LandVertical, Structure, Seafloor, WaterSurface.
constexpr int32_t kGroundLayers = 79;

struct AreaPosition {
    ky::Vec3<float> point;
    ky::Quat<float> orientation;
};

// `q` carried from the up direction at `from` to the up at `to`.
ky::Quat<float> carried(const ky::Quat<float>& q, const ky::Vec3<float>& from, const ky::Vec3<float>& to)
{
    return (ky::Quat<float>::fromTo(placement::directionOf(from), placement::directionOf(to)) * q).normalized();
}

// The ground under a planet-frame point (the point itself without a hit).
ky::Vec3<float> onGround(ClientPlanet& planet, const ky::Vec3<float>& p) { return planet.snapToSurface(p, 0); }

}  // namespace

void ClientView::updateAreaFabPreview(ClientPlanet* planet, const ky::Vec3<float>& start,
                                      const ky::Vec3<float>& current, bool wholePlanet, bool alternative)
{
    if (!client || !planet || !buildSpec)
        return;
    const ClientUnitSpec& spec = *buildSpec;
    if (!isAreaDragLongEnough(spec, start, current, alternative)) {
        clearAreaPreviews();
        if (commandPreview) {
            commandPreview->area.shown.enabled = false;
            if (commandPreview->area.light)
                commandPreview->area.light->setEnabled(false);
        }
        return;
    }
    ClientWorld& world = client->getWorld();
    PlacementState& state = placementState();
    TargetMessage target = fabTarget;
    const TargetType type = alternative ? spec.alt_area_build_type : spec.area_build_type;
    const float maxRadius = alternative ? spec.alt_area_max_radius : spec.area_max_radius;
    const float separation = alternative ? spec.alt_area_build_separation : spec.area_build_separation;
    const std::vector<std::vector<bool>>& pattern = alternative ? spec.alt_area_build_pattern : spec.area_build_pattern;
    PhysicsWorld* physics = planet->getPhysicsWorld();
    const float radius = physics ? physics->planetRadius : 0;
    float r = ky::length(current - start);
    if (wholePlanet)
        r = 2 * (ky::length(start) > radius ? planet->getOuterRadius() : radius);
    if (type == TargetType::Sphere)
        target.data.setSphere(maxRadius > 0 && maxRadius < r ? maxRadius : r);
    else
        target.data.setLine(current);
    const float laidRadius = type == TargetType::Sphere ? target.data.radius() : 0;

    // The positions, each on the ground with the placement's orientation
    // carried there.
    const ky::Vec3<float> half = placement::halfExtentsOf(spec);
    const ky::Quat<float> base = fabTarget.orientation;
    std::vector<AreaPosition> positions;
    if (spec.feature_requirements) {
        // The features of the kind the structure stands on, in the sphere
        // (not clamped) or along the line.
        const float reach = type == TargetType::Sphere ? r : 0.5f * std::sqrt(4 * half.x * half.x + 4 * half.y * half.y);
        if (type == TargetType::Sphere)
            target.data.setSphere(r);
        // The area shows as a sphere command's disc at the start: the
        // dragged circle, or along a line a capsule the structure wide.
        setupAreaCommand(planet, int32_t(OrderKind::Patrol), TargetType::Sphere);
        if (commandPreview) {
            CommandPreviewState::Light& disc = commandPreview->area;
            disc.shown = {true, reach, start};
            commandpreview::showLight(*planet, disc.light.get(), disc.shown,
                                      type == TargetType::Sphere ? ky::Vec3<float>{0, 0, 0} : current - start);
        }
        ky::AABB bounds;
        bounds.min = ky::Vec3<float>{std::min(start.x, current.x), std::min(start.y, current.y),
                                     std::min(start.z, current.z)} - ky::Vec3<float>{reach, reach, reach};
        bounds.max = ky::Vec3<float>{std::max(start.x, current.x), std::max(start.y, current.y),
                                     std::max(start.z, current.z)} + ky::Vec3<float>{reach, reach, reach};
        if (type == TargetType::Sphere)
            bounds = {start - ky::Vec3<float>{r, r, r}, start + ky::Vec3<float>{r, r, r}};
        std::vector<ClientFeature*> found;
        planet->featureTree.queryBox(
            bounds,
            [&](ClientEntity* e) {
                ClientFeature* f = e->asFeature();
                if (!f || !f->getSpec())
                    return true;
                const ky::Vec3<float> p = f->featureState().pos;
                float d = 0;
                if (type == TargetType::Sphere) {
                    d = ky::length(p - start);
                } else {
                    const ky::Vec3<float> line = current - start;
                    const float len2 = ky::dot(line, line);
                    const float t = len2 > 0 ? std::clamp(ky::dot(p - start, line) / len2, 0.0f, 1.0f) : 0.0f;
                    d = ky::length(p - (start + line * t));
                }
                if (d <= reach)
                    found.push_back(f);
                return found.size() < kMaxAreaPositions;
            },
            uint32_t(spec.feature_requirements));
        std::sort(found.begin(), found.end(), [](ClientFeature* a, ClientFeature* b) { return a->id() < b->id(); });
        for (ClientFeature* f : found)
            positions.push_back({f->featureState().pos, spec.force_snap_to_feature_orientation
                                                            ? f->featureState().orient
                                                            : carried(base, start, f->featureState().pos)});
    } else {
        // The spec's pattern over the drag; without one, a grid in the
        // placement's frame at the start: rows over the sphere or one row
        // along the line.
        const ky::Vec3<float> ax = ky::Quat<float>::rotate(base, {1, 0, 0});
        const ky::Vec3<float> ay = ky::Quat<float>::rotate(base, {0, 1, 0});
        const float stepX = 2 * half.x + separation, stepY = 2 * half.y + separation;
        auto add = [&](const ky::Vec3<float>& p) {
            if (positions.size() < kMaxAreaPositions && stepX > 0 && stepY > 0) {
                const ky::Vec3<float> g = onGround(*planet, p);
                positions.push_back({g, carried(base, start, g)});
            }
        };
        if (!pattern.empty()) {
            // The spec's pattern walked over the circle or the line, each
            // set cell dropped onto the ground (or the orbital shell) as the
            // planet's collision tree finds it; cells it misses are left out.
            std::vector<TargetMessage> placed;
            fillStructureArea(target, *planet, half, spec.spawn_layers, separation, placed, pattern);
            for (const TargetMessage& t : placed) {
                if (positions.size() >= kMaxAreaPositions)
                    break;
                positions.push_back({t.position, t.orientation});
            }
        } else if (type == TargetType::Sphere) {
            const int n = stepX > 0 && stepY > 0 ? int(std::min(laidRadius / std::min(stepX, stepY), 64.0f)) : 0;
            for (int j = -n; j <= n; ++j)
                for (int i = -n; i <= n; ++i) {
                    const ky::Vec3<float> offset = ax * (float(i) * stepX) + ay * (float(j) * stepY);
                    if (ky::length(offset) <= laidRadius)
                        add(start + offset);
                }
        } else {
            const ky::Vec3<float> line = current - start;
            const float length = ky::length(line);
            const ky::Vec3<float> along = line * (1.0f / (length + kTiny));
            // The box's extent along the line, and the gap.
            const float extent = 2 * (half.x * std::fabs(ky::dot(ax, along)) + half.y * std::fabs(ky::dot(ay, along)));
            const float step = extent + separation;
            const int n = step > 0 ? int(std::min(length / step, float(kMaxAreaPositions - 1))) : 0;
            for (int i = 0; i <= n; ++i)
                add(start + along * (float(i) * step));
        }
    }

    // Ghosts and lights beyond the positions go.
    {
        ky::CriticalSectionLock guard(planet->lock);
        while (state.areaGhosts.size() > positions.size())
            state.areaGhosts.pop_back();
        for (auto& g : state.areaGhosts)
            if (g->getPlanetId() != planet->id())
                g.reset();
    }
    while (state.areaLights.size() > positions.size()) {
        for (PlacementState::Light& l : state.areaLights.back())
            if (l.light)
                l.light->releaseLight();
        state.areaLights.pop_back();
    }
    state.areaLights.resize(positions.size());
    state.areaGhosts.resize(positions.size());

    const int32_t viewerArmy = world.getPlayerArmyIndex();
    const int32_t layers = spec.spawn_layers;
    const bool restrictionsMet = placement::meetsBuildRestrictions(*planet, spec.build_restrictions);
    std::vector<ky::Vec3<float>> valid;
    for (size_t i = 0; i < positions.size(); ++i) {
        const ky::OBB box = placement::boxAt(positions[i].point, half, positions[i].orientation);
        {
            ky::CriticalSectionLock guard(planet->lock);
            if (state.areaGhosts[i])
                state.areaGhosts[i]->setBox(box);
            else
                state.areaGhosts[i] = std::make_unique<BuildingPreview>(world, *planet, box, buildSpecPath, viewerArmy,
                                                                        TargetMessage(), 0);
        }
        bool ok = true;
        if (layers & kGroundLayers) {
            const ky::Vec3<float> dir = placement::directionOf(positions[i].point);
            const float top = (physics ? physics->maxGroundRadius : 0) + 5;
            const float bottom = (physics ? physics->minGroundRadius : 0) - 5;
            ok = placement::segmentHit(*planet, dir * top, dir * std::max(bottom, 0.0f), layers).hit;
        }
        // The collision geometry files the ground under the sea with the
        // land: the nav voxels under the copy tell land from sea floor, as
        // they do for the single ghost.
        if (ok && !spec.feature_requirements)
            ok = groundSuits(*planet, spec, positions[i].point, positions[i].orientation, false);
        // The copy's validation against what stands or is planned under it:
        // own ghosts (this placement's own excepted), then the structures.
        // With replaceable specs an own replaceable structure lets it be;
        // without, any live structure over the box blocks it.
        PlacementCheck check = PlacementCheck::of(spec, positions[i].point, positions[i].orientation, viewerArmy);
        check.box = box;
        const bool replaces = !spec.replaceable_units.empty();
        if (ok)
            planet->previewTree.queryBox(
                box.bounds(),
                [&](BuildingPreview* g) {
                    if (g == state.ghost.get())
                        return true;
                    for (const auto& a : state.areaGhosts)
                        if (g == a.get())
                            return true;
                    return replaces ? pendingBlock(check, g, ok) : pendingBlockOverlapFirst(check, g, ok);
                },
                1);
        if (ok) {
            PlacementFindings found;
            ky::CriticalSectionLock guard(planet->lock);
            planet->spatialTree.queryBox(
                box.bounds(),
                [&](ClientEntity* e) {
                    return replaces ? structureBlockWithReplacement(check, e, found, true)
                                    : structureBlock(check, e, found);
                },
                ~0u);
            ok = found.ok;
        }
        ok = ok && restrictionsMet;
        PlacementFindings spots;
        if (placementValid && !spec.feature_requirements)
            planet->featureTree.queryBox(
                box.bounds(), [&](ClientEntity* e) { return featureOverlapFlag(check, e, spots); },
                kSpotFeatureTypes);
        state.areaGhosts[i]->setVisible(true);
        state.areaGhosts[i]->setPlacementState(!ok ? 2 : spots.overFeature ? 1 : 0);
        if (ok)
            valid.push_back(positions[i].point);
        placementValid = placementValid || ok;

        // The copy's range lights, as the single ghost's.
        const ky::Vec3<float> at = (layers & kOrbital) ? positions[i].point : onGround(*planet, positions[i].point);
        RangeLight lights[3];
        lights[0] = {ok && radarRadius > 0, radarRadius, at};
        lights[1] = {ok && surfaceWeaponRange > 0, surfaceWeaponRange, onGround(*planet, at)};
        lights[2] = {ok && orbitalWeaponRange > 0,
                     ky::length(at) / (planet->getOuterRadius() + 0.0001f) * orbitalWeaponRange, at};
        const size_t keys[3] = {ClientWorld::LayerRadar, ClientWorld::LayerTool, ClientWorld::LayerToolOrbitalCoverage};
        for (int k = 0; k < 3; ++k) {
            state.areaLights[i][k].shown = lights[k];
            showRangeLight(world, *planet, state.areaLights[i][k].light, keys[k], lights[k], k == 0 ? radarHeight : 0);
        }
    }
    // The single ghost gives way to the area's.
    if (state.ghost)
        state.ghost->setVisible(positions.empty());
    if (!spec.feature_requirements)
        target.data.setPositions(std::move(valid));
    fabTarget = std::move(target);
}

size_t ClientView::getAreaGhostCount() const { return placement ? placement->areaGhosts.size() : 0; }

int32_t ClientView::getAreaGhostState(size_t i) const
{
    if (!placement || i >= placement->areaGhosts.size() || !placement->areaGhosts[i])
        return -1;
    return placement->areaGhosts[i]->getPlacementState();
}

ky::Vec3<float> ClientView::getAreaGhostPosition(size_t i) const
{
    if (!placement || i >= placement->areaGhosts.size() || !placement->areaGhosts[i])
        return {0, 0, 0};
    return placement->areaGhosts[i]->getBox().center;
}

// ---- The build order ------------------------------------------------------------------

void ClientView::issueBuild(bool append)
{
    if (!interface || interface->selection.empty())
        return;
    clearAreaPreviews();
    endCommandMode();
    TargetMessage target = fabTarget;
    if (target.data.kind() == TargetType::MultiPos) {
        std::vector<ky::Vec3<float>>& positions = target.data.positions();
        if (positions.empty())
            return;
        const bool sphere = buildSpec && buildSpec->area_build_type == TargetType::Sphere;
        ky::Vec3<float> from{0, 0, 0};
        if (sphere && client)
            if (ClientUnit* first = client->getWorld().findUnit(*interface->selection.begin()))
                from = first->worldPosition();
        orderAreaBuildPositions(positions, from, sphere);
    }
    if (!connection)
        return;
    BuildCommandMessage body;
    body.what = buildSpecPath;
    body.planet = 0xFFFFFFFFu;
    body.target = std::move(target);
    body.append = append;
    for (int32_t id : interface->selection)
        body.entities.push_back(uint32_t(id));
    ClientCommand command;
    command.set(ClientCommand::IssueBuild, body);
    connection->sendCommand(command);
}

}  // namespace client
