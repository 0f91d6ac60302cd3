// client::ClientView's landing zones and launch target: the markers the
// game scripts offer while the players choose where to land, each an effect
// on its planet's overlay ("AR") layer with a numbered label, revealed in
// the fog-of-war and radar views by two lights; the test of a launch site
// against them; and the launch-target effect the interface shows at the
// chosen site.
//
// Threads: the main thread. The markers are realised by the post-update,
// not by the frame's worker step: making a planet's overlay aspect makes a
// scene and lighting environment, and the effects register with particle
// worlds the present's jobs read. The launch target is hidden by the first
// planet's adoption on the worker too; a kill is safe on any thread.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/world/RenderDomain.h"
#include "ky/Log.h"
#include "nav/NavWorld.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

// A marker drawn over a zone is this much of its size (the effects' unit
// discs are drawn at 0.655 of the zone, not 0.65).
constexpr float kMarkerScale = 0.655f;
// A zone without a radius covers the planet and its orbit.
constexpr float kOrbitLift = 400.0f;
constexpr float kTiny = 1.17549435e-38f;

enum Effect { RadiusIndicator, AllyLandingZone, Label, LaunchTarget, kEffectCount };
constexpr const char* kEffectPaths[kEffectCount] = {
    ClientView::kRadiusIndicatorEffect, ClientView::kAllyLandingZoneEffect, ClientView::kLandingZoneLabelEffect,
    ClientView::kLaunchTargetEffect};

void killSystem(vorl::ParticleSystemHandle& handle)
{
    if (handle)
        handle->kill();
    handle = vorl::ParticleSystemHandle();
}

void releaseLight(ky::Ref<vorl::ren::LightInstance>& light)
{
    if (light)
        light->releaseLight();
    light = nullptr;
}

}  // namespace

struct ClientView::SceneryState {
    struct Marker {
        std::vector<vorl::ParticleSystemHandle> systems;
        vorl::ParticleSystemHandle label;
        ky::Ref<vorl::ren::LightInstance> fog, radar;
        bool realised = false;
        float size = 0;

        void release()
        {
            for (vorl::ParticleSystemHandle& s : systems)
                killSystem(s);
            systems.clear();
            killSystem(label);
            releaseLight(fog);
            releaseLight(radar);
            realised = false;
        }
        ~Marker() { release(); }
    };
    // One per landing zone, in the zones' order.
    std::vector<std::unique_ptr<Marker>> markers;
    // The effects, loaded once from the view's spec library (null: missing
    // or broken, logged once).
    const vorl::ParticleSystemSpec* effects[kEffectCount] = {};
    bool effectsLoaded = false;
    // The launch target on the current planet's main particle world.
    std::unique_ptr<vorl::ParticleSystemSet> launchSet;
    vorl::ParticleSystemHandle launchTarget;
    ky::Mat4 launchTransform;

    ~SceneryState()
    {
        markers.clear();
        killSystem(launchTarget);
    }
};

void ClientView::SceneryStateDelete::operator()(SceneryState* state) const { delete state; }

ClientView::SceneryState& ClientView::sceneryState()
{
    if (!scenery)
        scenery.reset(new SceneryState);
    return *scenery;
}

const vorl::ParticleSystemSpec* ClientView::sceneryEffect(int32_t which)
{
    SceneryState& state = sceneryState();
    if (!state.effectsLoaded && specLib) {
        state.effectsLoaded = true;
        for (int32_t i = 0; i < kEffectCount; ++i) {
            try {
                state.effects[i] = specLib->get<vorl::ParticleSystemSpec>(kEffectPaths[i]);
            } catch (const std::exception& e) {
                KY_LOG(Error) << "ClientView: " << kEffectPaths[i] << ": " << e.what();
            }
        }
    }
    return state.effects[which];
}

// ---- Landing zones --------------------------------------------------------------

void ClientView::addLandingZone(const LandingZone& zone)
{
    landingZones.push_back(zone);
    sceneryState().markers.push_back(std::make_unique<SceneryState::Marker>());
}

void ClientView::clearLandingZones()
{
    landingZones.clear();
    if (scenery)
        scenery->markers.clear();
}

void ClientView::forgetLandingZoneMarkers()
{
    if (!scenery)
        return;
    for (auto& marker : scenery->markers)
        marker->release();
    killSystem(scenery->launchTarget);
    scenery->launchSet.reset();
}

bool ClientView::isLandingZoneRealised(size_t i) const
{
    return scenery && i < scenery->markers.size() && scenery->markers[i]->realised;
}

size_t ClientView::getLandingZoneEffectCount(size_t i) const
{
    if (!scenery || i >= scenery->markers.size())
        return 0;
    const SceneryState::Marker& m = *scenery->markers[i];
    size_t n = m.label ? 1 : 0;
    for (const vorl::ParticleSystemHandle& s : m.systems)
        n += s ? 1 : 0;
    return n;
}

float ClientView::getLandingZoneSize(size_t i) const
{
    return scenery && i < scenery->markers.size() ? scenery->markers[i]->size : 0;
}

void ClientView::updateLandingZones()
{
    if (!client || !scenery)
        return;
    ClientWorld& world = client->getWorld();
    for (size_t i = 0; i < landingZones.size() && i < scenery->markers.size(); ++i) {
        SceneryState::Marker& marker = *scenery->markers[i];
        const LandingZone& zone = landingZones[i];
        ClientPlanet* planet = marker.realised ? nullptr : world.planetByIndex(zone.planetIndex);
        if (!planet)
            continue;
        marker.realised = true;
        const PhysicsWorld* physics = planet->getPhysicsWorld();
        const float radius = !planet->busy && physics ? physics->planetRadius : planet->getSpecRadius();
        const float size = zone.radius >= 0 ? zone.radius : (radius + kOrbitLift) * 2;
        marker.size = size;
        RenderDomain* domain = planet->getRenderDomain();
        if (!domain)
            continue;
        const ky::Vec3<float> p = zone.position;
        const ky::Quat<float> turn = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(p));
        if (zone.radius >= 0) {
            vorl::ParticleSystemSet effects(&domain->getSceneAspect(world.layerName(ClientWorld::LayerAR))
                                                 .getParticleWorld());
            if (vorl::ParticleSystemHandle s = effects.createSystem(
                    sceneryEffect(zone.flag ? RadiusIndicator : AllyLandingZone), p, turn)) {
                s->emitterInputs.sizeScaleX = s->emitterInputs.sizeScaleY = size * kMarkerScale;
                marker.systems.push_back(s);
                // The label's number rides in the alpha of its two colours
                // (1 for the first zone).
                effects.overrideColors = true;
                effects.primaryColor = effects.secondaryColor = {1, 1, 1, float(zone.index) + 1};
                marker.label = effects.createSystem(sceneryEffect(Label), p, turn);
            }
        }
        // Revealed in the fog-of-war and radar views: only where the planet's
        // scene has the fog's field (the radar light is made even without
        // its own).
        RenderDomain::Aspect& aspect = domain->getAspect();
        vorl::ren::LightDistanceField* fog = aspect.findDistanceField(world.layerName(ClientWorld::LayerFow).get());
        if (!fog)
            continue;
        for (auto [light, field] : {std::pair{&marker.fog, fog},
                                    std::pair{&marker.radar, aspect.findDistanceField(
                                                                 world.layerName(ClientWorld::LayerRadar).get())}}) {
            *light = aspect.getLightingEnvironment().createLight();
            if (!*light)
                continue;
            if (field)
                (*light)->setLayer(field);
            (*light)->setRadius(size);
            (*light)->setPosition(p.x, p.y, p.z);
        }
    }
}

bool ClientView::findLandingPosition(ky::Vec3<float>& out, const ky::Vec3<float>& point) const
{
    ClientPlanet* planet = getCurrentPlanet();
    if (!planet)
        return false;
    const ky::Vec3<float> down = point * (-1.0f / (ky::length(point) + kTiny));
    const ky::Vec3<float> start = point - down;
    const PhysicsWorld* physics = planet->getPhysicsWorld();
    const CollisionGeometry* geometry = physics ? physics->collisionGeometry.get() : nullptr;
    nav::NavWorld* nav = planet->getNavWorld();
    for (const LandingZone& zone : landingZones) {
        if (zone.planetIndex != planet->planetIndex())
            continue;
        if (!(zone.radius < 0 || zone.radius > ky::length(point - zone.position)))
            continue;
        // A ray, not a segment: the nearest ground or water below counts
        // however deep.
        if (!geometry)
            return false;
        const RayHitResult hit = geometry->rayHitTest({start, down, 0}, WL_AnyGroundOrWater, false, false);
        if (!hit.mesh)
            return false;
        out = hit.point;
        const nav::Voxel* cell = nav ? nav->findVoxel(out) : nullptr;
        return cell && cell->isPathableFor(0);
    }
    return false;
}

// ---- Launch target -----------------------------------------------------------------

void ClientView::hideLaunchTarget()
{
    if (scenery)
        killSystem(scenery->launchTarget);
}

void ClientView::showLaunchTarget(const ky::Vec3<float>& point, const ky::Quat<float>& orientation)
{
    hideLaunchTarget();
    ClientPlanet* planet = getCurrentPlanet();
    RenderDomain::Aspect* aspect = planet ? planet->getDefaultAspect() : nullptr;
    if (!aspect)
        return;
    SceneryState& state = sceneryState();
    vorl::ParticleWorld* particles = &aspect->getParticleWorld();
    if (!state.launchSet)
        state.launchSet = std::make_unique<vorl::ParticleSystemSet>(particles);
    state.launchSet->world = particles;
    state.launchTarget = state.launchSet->createSystem(sceneryEffect(LaunchTarget), point, orientation);
    state.launchTransform = ky::Quat<float>::toMat4(orientation, point);
}

bool ClientView::isLaunchTargetShown() const { return scenery && scenery->launchTarget; }

}  // namespace client
