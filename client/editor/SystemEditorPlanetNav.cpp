// An editor planet's generated metal spots and landing zones, as the game
// places them when it sets a planet up: the navigation world of the built
// terrain (made by a job on the background pool, once per build), surface
// samples on usable ground, zones spread over caps of the sphere, one cap
// per army, and the planet builder's metal-spot placement. Lists the source
// gives or the user edited stay as they are.
//
// Threads: the job touches only its own results and the finished builder
// (whose navigation pass takes the builder's lock); the completion runs on
// the main thread. Cancelling the job's scoped callback waits for a running
// job, so the builder it reads outlives it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/editor/SystemEditorWorld.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/MetalSpots.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/SurfaceSampling.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

using V = ky::Vec3<float>;

// Land and sea floor split this far below the water surface.
constexpr float kWaterOffset = -1.0f;
// The layers a zone or spot stands on: LandHorizontal and Seafloor.
constexpr int32_t kGroundLayers = 9;
constexpr float kHalfPi = 1.5707964f;

// What the job makes; the completion takes it over. The completion goes
// first, then the world, then what it borrows.
struct NavGenResults {
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavGeom> geom;
    std::unique_ptr<nav::NavWorld> world;
    std::function<void()> done;
    ~NavGenResults()
    {
        done = nullptr;
        world.reset();
        geom.reset();
        physics.reset();
    }
};

float angleBetween(const V& a, const V& b)
{
    const float la = ky::length(a), lb = ky::length(b);
    if (!(la > 0) || !(lb > 0))
        return 0;
    return std::acos(std::clamp(ky::dot(a, b) / (la * lb), -1.0f, 1.0f));
}

}  // namespace

float SystemEditorPlanet::minSurfaceRadius() const
{
    return builder && params ? params->radius - params->height_range : 0.0f;
}

float SystemEditorPlanet::greatestTerrainRadius() const
{
    return builder && params ? params->radius + params->height_range : 0.0f;
}

// The build writes these as it runs: read only once it is idle (0 before).
float SystemEditorPlanet::waterSurfaceRadius() const
{
    return builder && builder->isIdle() ? std::max(builder->waterRadius, 0.0f) : 0.0f;
}

float SystemEditorPlanet::lavaSurfaceRadius() const
{
    return builder && builder->isIdle() ? std::max(builder->lavaRadius, 0.0f) : 0.0f;
}

float SystemEditorPlanet::maxSurfaceRadius() const
{
    return std::max({greatestTerrainRadius(), waterSurfaceRadius(), lavaSurfaceRadius()});
}

void SystemEditorPlanet::dropNavigation()
{
    navDoneCallback.cancel();
    navJobCallback.cancel();
    navGenPending = false;
    navWorld.reset();
    navGeom.reset();
    navPhysicsWorld.reset();
}

std::vector<ky::Vec3<float>> SystemEditorPlanet::sampleCandidatePoints() const
{
    if (!navWorld || !params || !hasTerrain())
        return {};
    const float r = params->radius;
    return qvent::sampleSurfacePoints(*navWorld, 5.0f * std::sqrt(r), r, r, maxSurfaceRadius(), minSurfaceRadius(),
                                      V{0, 1, 0}, ky::Quat<float>{}, kGroundLayers, 1);
}

namespace {

// Starts the planet's navigation job unless one runs or the build is not
// done; `then` runs on the main thread once the planet has its world.
void startNavJob(SystemEditorPlanet& p, std::function<void()> then)
{
    SystemEditorWorld& world = p.world;
    if (!p.builder || !p.builder->isIdle() || p.navGenPending || !world.backgroundPool || !world.mainQueue ||
        !world.specLibrary)
        return;
    p.navGenPending = true;
    auto results = std::make_shared<NavGenResults>();
    p.navDoneCallback.assign([&p, results, then] {
        const std::function<void()> next = then;  // the callable goes with the cancel below
        if (results->world) {
            p.navWorld.reset();
            p.navGeom = std::move(results->geom);
            p.navPhysicsWorld = std::move(results->physics);
            p.navWorld = std::move(results->world);
        }
        const bool made = p.navWorld != nullptr;
        if (made && next)
            next();
        p.navDoneCallback.cancel();
        p.navJobCallback.cancel();
        p.navGenPending = false;
        if (p.world.view)
            p.world.view->updatePlanetsReady();
    });
    results->done = p.navDoneCallback.wrap();

    PlanetBuilder* builder = p.builder.get();
    vorl::SpecLib* lib = world.specLibrary;
    ky::TaskQueue* mainQueue = world.mainQueue;
    const float radius = p.params ? std::max(p.params->radius, 0.0f) : 0.0f;
    const float minGround = std::max(p.minSurfaceRadius(), 0.0f);
    const float maxGround = std::max(p.greatestTerrainRadius(), 0.0f);
    const float water = p.waterSurfaceRadius(), lava = p.lavaSurfaceRadius();
    p.navJobCallback.assign([=] {
        results->physics = std::make_unique<PhysicsWorld>(nullptr, 0.001f, nullptr);
        results->geom = std::make_unique<nav::NavGeom>();
        nav::NavGeom* geom = results->geom.get();
        builder->buildNavMesh(
            [geom](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom->addLandGeometry(g, f); },
            [geom](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom->addWaterGeometry(g, f); },
            [geom](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom->addSeafloorGeometry(g, f); },
            kWaterOffset, nullptr);
        geom->buildCollisionGeometry(nullptr);
        PhysicsWorld& physics = *results->physics;
        physics.planetRadius = radius;
        physics.minGroundRadius = minGround;
        physics.maxGroundRadius = maxGround;
        physics.waterRadius = water;
        physics.secondSurfaceRadius = lava;
        physics.collisionGeometry = geom->collisionGeometry();
        nav::NavSpec* spec = lib->get<nav::NavSpec>(nav::kNavSpecPath, nullptr);
        if (!spec)
            KY_LOG(Error) << "Unable to load nav spec at [" << nav::kNavSpecPath << "].";
        else
            nav::setUpNavWorld(results->world, 0, spec, nullptr, results->physics.get(), geom, mainQueue, nullptr);
        // Without a world the completion only cleans up.
        mainQueue->enqueue(results->done);
    });
    world.backgroundPool->enqueue(p.navJobCallback.wrap());
    if (world.view)
        world.view->updatePlanetsReady();
}

}  // namespace

qvent::MetalSpotParams SystemEditorPlanet::metalSpotParams() const
{
    const float r = params->radius;
    qvent::MetalSpotParams in;
    in.config = params.get();
    in.spacing = 5.0f * std::sqrt(r);
    in.planetRadius = r;
    in.minRadius = minSurfaceRadius();
    in.maxSurfaceRadius = maxSurfaceRadius();
    in.waterRadius = waterSurfaceRadius();
    in.surfaceArea = r * r * 12.566371f;
    in.limitShuffleSeed = params->random_seed;
    return in;
}

void SystemEditorPlanet::generateMetalSpots()
{
    if (!navWorld) {
        startNavJob(*this, [this] { generateMetalSpots(); });
        return;
    }
    if (hasTerrain() && !metalSpotsFixed && builder && world.specLibrary) {
        qvent::placeMetalSpots(*world.specLibrary, *navWorld, metalSpotParams(), sampleCandidatePoints(), {},
                               [this](ky::OBB box) { metalSpots.push_back(box.center); });
    }
    spotsZonesDirty = false;
}

void SystemEditorPlanet::generateMetalSpotsAndStartLocations(int32_t armies, int32_t zonesPerArmy, float spacing,
                                                             float zoneSize)
{
    if (!navWorld) {
        startNavJob(*this, [this, armies, zonesPerArmy, spacing, zoneSize] {
            generateMetalSpotsAndStartLocations(armies, zonesPerArmy, spacing, zoneSize);
        });
        return;
    }
    if (!hasTerrain() || !params || !(params->radius > 0) || armies < 1) {
        spotsZonesDirty = false;
        return;
    }
    const float r = params->radius;
    const std::vector<V> candidates = sampleCandidatePoints();
    // The source's lists, when not fixed yet, are the planet's from now on.
    loadEditsFromSource();

    if (!landingZonesFixed) {
        const float n = float(armies);
        const float capAngle = std::asin(std::min(1.0f, std::sqrt(std::max(0.0f, (2 * r - 2 * r / n) * 2 * r / n)) / r));
        float step = (spacing + zoneSize) / r;
        auto perArmyOf = [&] {
            const float fit = std::floor(capAngle / step);
            return fit <= 0 || !std::isfinite(fit) ? 1 : std::min(zonesPerArmy, int32_t(std::min(fit, 1e6f)));
        };
        int32_t perArmy = std::max(perArmyOf(), 1);
        float spare = (capAngle - float(perArmy) * step) / float(perArmy);
        auto separationOf = [&] { return (spare + step) * 2 * 1.4142135f; };
        float separation = separationOf();
        float wantedF = n * float(perArmy);
        const bool symmetric = params->symmetry_type == SYMMETRY_TerrainAndCsg && params->symmetrical_starts;
        if (symmetric)
            wantedF *= 0.5f;
        const size_t wanted = size_t(std::max(wantedF, 0.0f));
        const float top = maxSurfaceRadius() + 5, bottom = minSurfaceRadius() - 5;
        std::vector<V> chosen;
        // Each failed pass loosens the layout; the zone size falls below 1
        // within a few hundred passes, however large it started.
        for (int passes = 0; passes < 1000; ++passes) {
            chosen.clear();
            for (const V& c : candidates) {
                if (chosen.size() >= wanted)
                    break;
                if (symmetric && separation * 0.5f + angleBetween(c, V{0, 0, 1}) > kHalfPi)
                    continue;
                bool near = false;
                for (const V& z : chosen)
                    if (angleBetween(z, c) < separation + 0.0001f) {
                        near = true;
                        break;
                    }
                if (near)
                    continue;
                const V d = ky::normalize(c);
                V hit;
                const CollisionTriangle* triangle = nullptr;
                if (nav::raycastPathable(*navWorld, hit, triangle, d * top, d * bottom, 1, false))
                    chosen.push_back(c);
            }
            if (chosen.size() >= wanted)
                break;
            if (spare > 0) {
                spare = std::max(0.0f, spare - 50 / r);
            } else {
                zoneSize *= 0.9f;
                spacing *= 0.9f;
                if (zoneSize < 1)
                    break;
                step = (spacing + zoneSize) / r;
            }
            separation = separationOf();
        }
        if (symmetric) {
            const size_t half = chosen.size();
            for (size_t i = 0; i < half; ++i)
                chosen.push_back({chosen[i].x, chosen[i].y, -chosen[i].z});
        }
        landingZoneRules = defaultLandingZoneRules(chosen.size());
        setLandingZones(chosen, zoneSize);
    }

    if (!metalSpotsFixed && builder && world.specLibrary) {
        metalSpots.clear();
        qvent::placeMetalSpots(*world.specLibrary, *navWorld, metalSpotParams(), candidates, landingZones,
                               [this](ky::OBB box) { metalSpots.push_back(box.center); });
    }
    spotsZonesDirty = false;
}

void SystemEditorPlanet::regenerateSpotsAndZones()
{
    if (!metalSpotsFixed)
        metalSpots.clear();
    // The rings go; the zones stay until new ones are chosen.
    destroyLandingZonePreviews();
    const float r = params ? params->radius : 0.0f;
    if (config && config->starting_planet && numArmies >= 2) {
        const int32_t perArmy =
            zoneSettings.perArmy > 0 ? zoneSettings.perArmy : std::min(int32_t(std::ceil(r / 300)), 4);
        const float size = zoneSettings.size > 0 ? zoneSettings.size : r / 5;
        generateMetalSpotsAndStartLocations(numArmies, perArmy, r * 0.2f, size);
    } else {
        generateMetalSpots();
    }
}

}  // namespace client
