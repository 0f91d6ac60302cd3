#include "client/editor/SystemEditorPlanet.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "client/editor/SystemEditorView.h"
#include "client/editor/SystemEditorWorld.h"
#include "client/effects/ParticleWorld.h"
#include "client/effects/RenderWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientGame.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "ky/WhenHandle.h"
#include "nav/NavGeom.h"
#include "nav/NavWorld.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSource.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/VexaResource.h"

namespace client {

namespace {


ky::Vec4<float> vec(const ky::Color& c) { return {c.r, c.g, c.b, c.a}; }
ky::Color times(const ky::Color& a, const ky::Color& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// A body of 50 or more is a possible gravity well of the others.
constexpr float kHeavyWeight = 50.0f;

}  // namespace

ky::Color SystemEditorPlanet::placeholderColor(std::string_view name)
{
    // The stock archetypes name themselves in title case ("Ice"), the files
    // in lower case ("ice.json"): either finds its colour.
    std::string key(name);
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    struct Entry {
        const char* name;
        ky::Color colour;
    };
    static const Entry table[] = {
        {"earth", {0, 0.2f, 1, 1}},     {"moon", {0.94f, 0.94f, 0.94f, 1}}, {"ice", {0.6f, 1, 1, 1}},
        {"tropical", {0, 0.6f, 0, 1}},  {"metal", {0.36f, 0.36f, 0.36f, 1}}, {"lava", {1, 0.12f, 0.12f, 1}},
        {"desert", {0.7f, 0.6f, 0.36f, 1}},
    };
    for (const Entry& e : table)
        if (key == e.name)
            return e.colour;
    return {1, 1, 1, 1};
}

SystemEditorPlanet::SystemEditorPlanet(SystemEditorWorld& world, std::unique_ptr<PlanetConfig> config,
                                       std::shared_ptr<PlanetBP> params)
    : world(world), id(world.nextPlanetId++), config(std::move(config)), params(std::move(params))
{
    renderDomain = std::make_unique<RenderDomain>(world.context.parallelForDriver, world.renderer, world.texturePool);
    RenderDomain::Aspect& aspect = renderDomain->getAspect();
    scene = &aspect.getScene();
    particles = std::make_unique<vorl::ParticleSystemDirect>(aspect.getParticleWorld().getRenderSystem());
    // The metal-spot icons draw after the overlay, as the game's icons do.
    particles->setCollectionFlag();
    renderWorld = &aspect.getRenderWorld();
    overlayCanvas = new vorl::Canvas;
    lighting = &aspect.getLightingEnvironment();
    modelComponent = std::make_unique<vorl::RenderComponent>(renderWorld, ky::Mat4());
    // The landing-zone range rings: the zones' lights go into the default
    // aspect's "RADAR" distance field, drawn with "range_ring" as the game's
    // radar rings are (a green band just inside each zone's reach). The
    // field's resolve light covers the planet's box (updateLighting).
    vorl::ren::LightInstance* ringLight = nullptr;
    if (vorl::ren::LightDistanceField* field = aspect.makeDistanceField(world.rangeRingKey.get(), &ringLight)) {
        if (ringLight) {
            ringLight->setDiffuse({0, 0.5f, 0, 0.75f});
            ringLight->setInstanced(false);
            ringLight->setEnabled(true);
        }
        field->setLayerValue(2);
        field->setSoftness(1, 0);
        field->setMaterial(vorl::MaterialData::create("range_ring"));
        field->setRange(0, 10);
        field->setFlag(1);
        // Nothing resolves while no zone light is drawn.
        field->setResolve(true);
    }
    finishPlanet();
    for (ky::Ref<vorl::PolyLineItem>& line : overlayLines) {
        line = new vorl::PolyLineItem;
        line->colour = {1, 1, 1, 1};
        overlayCanvas->add(line);
    }
    world.canvas->add(overlayCanvas);
    world.overlayChanged = true;
}

SystemEditorPlanet::~SystemEditorPlanet()
{
    for (ky::Ref<vorl::PolyLineItem>& line : overlayLines)
        if (line)
            line->points.clear();
    overlayCanvas->clear();
    world.canvas->remove(overlayCanvas, true);
    world.overlayChanged = true;
    if (body) {
        CelestialSystem& system = *world.celestialSystem;
        system.removeBody(body, 0);
        body = nullptr;
    }
    // The navigation job reads the builder: it ends first.
    dropNavigation();
    // The builder's destructor waits for a running build to stop; its
    // completion, queued or not, then does nothing.
    buildDoneCallback.cancel();
    // The brushes' previews live in the planet's scene, and they read the
    // builder's surface.
    brushes.clear();
    builder.reset();
    modelComponent.reset();
    // The zone rings' lights go before the lighting they live in.
    destroyLandingZonePreviews();
    releaseLighting();
    particles.reset();
    scene = nullptr;
    renderDomain.reset();
}

const CollisionMesh* SystemEditorPlanet::rayHitTest(ky::Vec3<float>& hitPoint, float& hitDistance,
                                                    const ky::Vec3<float>& origin, const ky::Vec3<float>& direction,
                                                    int32_t flags)
{
    // The terrain of a full build's navigation data; nothing before.
    if (!navWorld || !navPhysicsWorld || !navPhysicsWorld->collisionGeometry)
        return nullptr;
    if (flags & 0x20)
        flags |= 0x40;
    const RayHitResult hit = navPhysicsWorld->collisionGeometry->rayHitTest({origin, direction, 0}, flags, false, false);
    if (!hit.mesh)
        return nullptr;
    hitDistance = hit.distance;
    hitPoint = origin + direction * hit.distance;
    return hit.mesh;
}

ky::Vec3<float> SystemEditorPlanet::getPosition() const
{
    if (body)
        return body->mPosition;
    return config ? config->position : ky::Vec3<float>{0, 0, 0};
}

ky::Quat<float> SystemEditorPlanet::getOrientation() const
{
    return body ? body->mOrientation : ky::Quat<float>{};
}

ky::Mat4 SystemEditorPlanet::getWorldMatrix() const
{
    return ky::Quat<float>::toMat4(getOrientation(), getPosition());
}

ky::Mat4 SystemEditorPlanet::getInverseWorldMatrix() const { return ky::Mat4::affineInverse(getWorldMatrix()); }

float SystemEditorPlanet::getOuterRadius() const { return params ? params->radius + kOuterMargin : 0.0f; }

bool SystemEditorPlanet::hasTerrain() const { return builder && archetypeHasTerrain(params.get()); }

float SystemEditorPlanet::CameraView::radius() const
{
    return planet.params ? planet.params->radius : 0.0f;
}

std::optional<PlanetRayHit> SystemEditorPlanet::CameraView::rayCast(const ky::Ray& ray, int32_t mode, float value) const
{
    // The built terrain once the planet has navigation data.
    if (planet.navWorld) {
        ky::Vec3<float> at;
        float t = 0;
        const ky::Vec3<float> d = ray.direction;
        if (const CollisionMesh* mesh = planet.rayHitTest(at, t, ray.origin, d, mode ? mode : 0x7FFFFFFF)) {
            (void)mesh;
            if (value > 0 && t > value)
                return std::nullopt;
            const float n = ky::length(at);
            return PlanetRayHit{at, n > 0 ? at * (1.0f / n) : ky::Vec3<float>{0, 0, 1}};
        }
        return std::nullopt;
    }
    // The nearest forward hit of the ray (in the planet's frame) with the
    // sphere of the radius.
    const float r = radius();
    const ky::Vec3<float> d = ray.direction, o = ray.origin;
    const float a = ky::dot(d, d);
    if (!(r > 0) || !(a > 0))
        return std::nullopt;
    const float b = ky::dot(o, d), c = ky::dot(o, o) - r * r;
    const float disc = b * b - a * c;
    if (!(disc >= 0))
        return std::nullopt;
    const float root = std::sqrt(disc);
    float t = (-b - root) / a;
    if (t < 0)
        t = (-b + root) / a;
    if (t < 0 || (value > 0 && t > value))
        return std::nullopt;
    const ky::Vec3<float> p = o + d * t;
    return PlanetRayHit{p, p * (1.0f / r)};
}

void SystemEditorPlanet::addToSystem(const ky::Vec3<float>& velocity)
{
    if (body)
        return;
    const ky::Vec3<float> position = config ? config->position : ky::Vec3<float>{0, 0, 0};
    const float mass = config ? config->mass : 10000.0f;
    body = world.celestialSystem->addBody(id, position, velocity, mass, params ? params->radius : 0.0f, true);
}

void SystemEditorPlanet::finishPlanet()
{
    if (params) {
        const char* name = archetypeName(params.get());
        if (std::strcmp(name, "asteroid") == 0)
            return;
        auto next = std::make_unique<vorl::RenderComponentSpec>();
        vorl::MeshFactory* meshes = world.renderer.getMeshFactory();
        auto add = [&](const ky::Ref<vorl::Mesh>& mesh) {
            if (!mesh)
                return;
            vorl::RenderComponentSpec::Part part;
            part.mesh = mesh;
            next->parts.push_back(part);
        };
        const float radius = params->radius;
        if (buildStatus == 0 || !builder) {
            const ky::Color c = placeholderColor(name);
            vorl::Material solid = vorl::MaterialData::create("solid_unlit");
            solid.setVector("Color", {c.r, c.g, c.b, 1});
            solid.freeze();
            if (meshes)
                add(vorl::buildSphereMesh(*meshes, solid, radius));
        } else {
            const bool hdr = rendererSwitches().hdr[0];
            const PlanetLook look = archetypeLook(params.get(), hdr);
            const ky::Color tint = ClientPlanet::gasTint(look.gasColors, params->temperature);
            releaseLighting();
            const ky::Vec4<float> colours[4] = {vec(look.daySky), vec(times(look.dayGround, tint)),
                                                vec(look.nightSky), vec(times(look.nightGround, tint))};
            ambientLight = lighting->createAmbientLookup(colours);
            sunLight = lighting->createLight();
            if (sunLight) {
                if (ky::Ref<vorl::ren::ShadowMap> map = lighting->createShadowMap(32, 4096, 4096)) {
                    map->setFeedback(true);
                    sunLight->setShadowMap(map.get());
                }
                sunLight->setDiffuse(vec(look.sunDiffuse));
                sunLight->setSpecular(vec(look.sunSpecular));
                sunLight->setEnabled(true);
                lighting->setPrimaryLight(sunLight.get());
            }
            if (look.atmosphereDensity > 0 && params->atmosphere_depth > 0) {
                atmosphere = lighting->createFog();
                if (atmosphere) {
                    atmosphere->setCenter(0, 0, 0);
                    atmosphere->setRadius(radius + params->atmosphere_depth);
                    atmosphere->setColor(vec(times(look.atmosphere, tint)));
                    atmosphere->setDensity(params->atmosphere_depth * look.atmosphereDensity);
                    atmosphere->setEnabled(true);
                    lighting->setPrimaryFog(atmosphere.get());
                }
            }
            updateLighting();
            if (look.gasMaterial && meshes) {
                vorl::Material gas = look.gasMaterial;
                gas.setVector("PlanetParams",
                              {float(params->random_seed), (params->temperature + 1.5f) / 3.5f, radius, 0});
                add(vorl::buildSphereMesh(*meshes, gas, radius));
            }
            for (const ky::Ref<vorl::Mesh>& mesh : builder->terrainMeshes.meshes)
                add(mesh);
            // The view's switch as it is now; planets finished earlier keep
            // theirs.
            showWater = !world.view || world.view->showWater;
            if (showWater)
                for (const ky::Ref<vorl::Mesh>& mesh : builder->waterMeshes.meshes)
                    add(mesh);
        }
        next->lodStarts.push_back(0);
        const float r = std::max(getOuterRadius(), 1.0f);
        next->bounds = {{-r, -r, -r}, {r, r, r}};
        // The new spec's instances replace the old ones (setSpec makes them).
        modelComponent->setLightingEnvironment(lighting);
        modelComponent->setSpec(next.get());
        model = std::move(next);  // the old model after the component lets go of it
        terrainDirty = false;
    }
    // A full build's spots and zones (its navigation job first).
    if (buildStatus == 2 && builder)
        regenerateSpotsAndZones();
    if (world.view)
        world.view->updatePlanetsReady();
}

bool SystemEditorPlanet::installBuild(std::string* error)
{
    // A job still running ends first; its completion never runs.
    dropNavigation();
    buildDoneCallback.cancel();
    builder.reset();
    if (!params || !world.backgroundPool || !world.mainQueue) {
        if (error)
            *error = "the editor has no build queues";
        return false;
    }
    PlanetBuilder::Services services;
    services.specLibrary = world.specLibrary;
    services.meshFactory = world.renderer.getMeshFactory();
    services.taskQueue = world.backgroundPool;
    services.parallelForDriver = world.context.parallelForDriver;
    // While brushes are edited the terrain is built bare: the brushes show
    // as previews, and the projections follow the ground they stand on.
    services.brushesEnabled = !buildForBrushEditing;
    // A layout in a virtual texture of its own for every build, as the
    // game's planets have theirs (ServerLink): the ground is drawn from its
    // pages, with the biomes' decals painted in.
    pageAtlas.reset();
    if (vorl::ren::VirtualTextureEngine* engine = world.renderer.getVirtualTextureEngine()) {
        const int32_t size = renderOptions().virtualTextureCacheSize;
        pageAtlas = std::make_unique<PageAtlas>(engine, size, size, 8, size / 32, float(size / 256));
    }
    services.pageAtlas = pageAtlas.get();
    services.generateDecals = pageAtlas != nullptr;
    builder = PlanetBuilder::create(params, services, error);
    if (!builder)
        return false;
    // A registration detached at once still runs once (at once when the
    // build is already done).
    buildDoneCallback.assign([this] { onBuildDone(); });
    builder->doneEvent().whenSet(buildDoneCallback.wrap(), *world.mainQueue)->detach();
    return true;
}

void SystemEditorPlanet::onBuildDone()
{
    buildDoneCallback.cancel();
    if (builder && !builder->succeeded()) {
        KY_LOG(Error) << "system editor: the build of planet \"" << (config ? config->name : std::string()) << "\" did not finish";
        resetToPlaceholder();
        return;
    }
    finishPlanet();
}

void SystemEditorPlanet::resetToPlaceholder()
{
    buildStatus = 0;
    dropNavigation();
    buildDoneCallback.cancel();
    builder.reset();
    // A placeholder shows no rings (its zones stay, for the next build).
    destroyLandingZonePreviews();
    releaseLighting();
    finishPlanet();
}

bool SystemEditorPlanet::isGasGiant() const
{
    return !archetypeHasTerrain(params.get()) && !archetypeLook(params.get(), false).gasColors.empty();
}

bool SystemEditorPlanet::isBuildIdle() const { return !builder || builder->isIdle(); }

bool SystemEditorPlanet::sourceHoldsEdits() const
{
    if (!builder || !params)
        return false;
    return (planetSourceHasBrushes(*params) && builder->isIdle()) || planetSourceHasMetalSpots(*params) ||
           planetSourceHasLandingZones(*params);
}

void SystemEditorPlanet::setParams(std::shared_ptr<PlanetBP> next, const LandingZoneSettings& zones)
{
    if (!next)
        return;
    if (archetypeHasTerrain(next.get()) && params) {
        const PlanetBP& a = *params;
        const PlanetBP& b = *next;
        bool adjustments = a.heightAdjustments.size() != b.heightAdjustments.size();
        for (size_t i = 0; !adjustments && i < a.heightAdjustments.size(); ++i) {
            const HeightAdjustment& x = a.heightAdjustments[i];
            const HeightAdjustment& y = b.heightAdjustments[i];
            adjustments = !(x.radius == y.radius && x.adjustment == y.adjustment && x.pos == y.pos);
        }
        if (a.archetype != b.archetype || a.height_range != b.height_range || a.height_scale != b.height_scale ||
            a.radius != b.radius || a.random_seed != b.random_seed || a.temperature != b.temperature ||
            a.water_height != b.water_height || a.water_depth != b.water_depth || a.symmetry_type != b.symmetry_type ||
            adjustments)
            terrainDirty = true;
        if (a.metal_clusters != b.metal_clusters || a.metal_density != b.metal_density ||
            a.metal_spot_limit != b.metal_spot_limit || a.symmetrical_metal != b.symmetrical_metal ||
            a.symmetrical_starts != b.symmetrical_starts || zoneSettings.perArmy != zones.perArmy ||
            zoneSettings.size != zones.size)
            spotsZonesDirty = true;
    }
    // The source (the hand edits) stays the planet's.
    if (params && next->source.isNull())
        next->source = params->source;
    params = std::move(next);
    zoneSettings = zones;
}

void SystemEditorPlanet::clearEditPreviews()
{
    for (ky::Ref<vorl::PolyLineItem>& line : overlayLines)
        if (line && !line->points.empty()) {
            line->points.clear();
            world.overlayChanged = true;
        }
}

namespace {

// The same bits: a line that keeps its points and colour needs no new mesh.
bool sameLine(const vorl::PolyLineItem& line, const std::vector<ky::Vec3<float>>& points, const ky::Color& colour)
{
    return line.points.size() == points.size() && std::memcmp(&line.colour, &colour, sizeof colour) == 0 &&
           (points.empty() || std::memcmp(line.points.data(), points.data(), points.size() * sizeof points[0]) == 0);
}

}  // namespace

void SystemEditorPlanet::updateSpaceOverlay()
{
    if (!body) {
        clearEditPreviews();
        return;
    }
    const bool asteroid = std::strcmp(archetypeName(params.get()), "asteroid") == 0;
    // Following its orbit (1) or between wells (3: no orbit to draw).
    const int mode = body->mTarget || body->mTransitBegin != 0 ? 3 : 1;
    const CelestialBody* well = body->mGravWell;
    // This frame's lines, built apart and swapped in where they differ.
    std::vector<ky::Vec3<float>>& velocity = overlayScratch[0];
    std::vector<ky::Vec3<float>>& orbitPoints = overlayScratch[1];
    velocity.clear();
    orbitPoints.clear();
    if (!asteroid && mode == 1) {
        const ky::Vec3<float> v = (body->mVelocity - (well ? well->mVelocity : ky::Vec3<float>{0, 0, 0})) * 50.0f;
        velocity = {body->mPosition, body->mPosition + v};
    }
    const ky::Color colour = asteroid                      ? ky::Color{1, 0.7607843f, 0, 1}
                             : body->validateOrbit(false) ? ky::Color{1, 1, 1, 1}
                                                          : ky::Color{1, 0, 0, 1};
    // The loop follows from the orbit's shape and its well's place alone:
    // the same as last time, the shown one stays.
    const ky::Vec3<float> centre = well ? well->mPosition : ky::Vec3<float>{0, 0, 0};
    const float p = body->mSemiLatusRectum, e = body->mEccentricity, w = body->mArgPeriapsis;
    const float orbit[6] = {p, e, w, centre.x, centre.y, centre.z};
    const bool sameOrbit = mode == 1 && shownOrbitValid && std::memcmp(orbit, shownOrbit, sizeof orbit) == 0 &&
                           !overlayLines[0]->points.empty();
    if (!sameOrbit && mode == 1) {
        for (float angle = 0; angle < kOrbitEnd; angle += kOrbitStep) {
            const float r = p / (1 - e * std::cos(angle - w - 3.1415927f));
            if (!std::isfinite(r))
                continue;
            orbitPoints.push_back(ky::Vec3<float>{r * std::cos(angle), r * std::sin(angle), 0} + centre);
        }
    }
    std::memcpy(shownOrbit, orbit, sizeof orbit);
    shownOrbitValid = mode == 1;
    for (size_t i = 0; i < std::size(overlayLines); ++i) {
        vorl::PolyLineItem& line = *overlayLines[i];
        std::vector<ky::Vec3<float>>* points = i == 0 ? &orbitPoints : i == 3 ? &velocity : nullptr;
        if (!points) {
            if (!line.points.empty()) {
                line.points.clear();
                world.overlayChanged = true;
            }
            continue;
        }
        const ky::Color c = i == 0 ? colour : line.colour;
        if (i == 0 && sameOrbit) {
            if (std::memcmp(&line.colour, &c, sizeof c) != 0) {
                line.colour = c;
                world.overlayChanged = true;
            }
            continue;
        }
        if (sameLine(line, *points, c))
            continue;
        line.points.swap(*points);
        line.colour = c;
        world.overlayChanged = true;
    }
}

void SystemEditorPlanet::destroyLandingZonePreviews()
{
    for (LandingZonePreview& preview : landingZonePreviews)
        if (preview.light)
            preview.light->releaseLight();
    landingZonePreviews.clear();
}

void SystemEditorPlanet::releaseLighting()
{
    if (!lighting)
        return;
    if (sunLight) {
        lighting->setPrimaryLight(nullptr);
        sunLight->releaseLight();
    }
    sunLight = nullptr;
    if (atmosphere) {
        lighting->setPrimaryFog(nullptr);
        atmosphere->releaseFog();
    }
    atmosphere = nullptr;
    ambientLight = nullptr;
}

void SystemEditorPlanet::updateLighting()
{
    if (!params || !lighting)
        return;
    const ky::Vec3<float> o = getInverseWorldMatrix().transformPoint({0, 0, 0});
    const float length = ky::length(o);
    if (!(length > 0))
        return;
    const ky::Vec3<float> d = o * (-1.0f / length);
    if (ambientLight)
        lighting->setAmbient(d, {0, 0, 0}, ambientLight.get());
    if (sunLight)
        sunLight->setDirection(d.x, d.y, d.z);
    // The distance fields' resolve lights over the planet's box, seen from
    // the sun's side: the rings reach the whole planet.
    if (!renderDomain)
        return;
    const float m = 3 * params->radius + 400 + 40;
    const int32_t convention = world.renderer.queryCapability(0, 0, 0);
    const ky::Mat4 box = ky::Mat4::orthographic(convention == 1 ? 1 : 0, -m, m, -m, m, 0, 2 * m) *
                         ky::Mat4::lookAt(d * -m, {0, 0, 0}, {0, 0, 1});
    renderDomain->getAspect().forEachDistanceField(
        [&](ky::RefNoCount<ky::Symbol>, vorl::ren::LightDistanceField&, vorl::ren::LightInstance& light) {
            light.setTransform(box, 0);
        });
}

}  // namespace client
