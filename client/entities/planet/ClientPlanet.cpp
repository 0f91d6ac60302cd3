#include "client/entities/planet/ClientPlanet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <mutex>

#include "client/audio/WorldAudioDriver.h"
#include "client/effects/BeamParticleGroup.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/game/CircleOverlay.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientWorld.h"
#include "client/world/RingOverlay.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/units/ClientUnit.h"
#include "client/effects/ParticleWorld.h"
#include "client/effects/RenderWorld.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "ky/WhenHandle.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "ky/FibonacciSphere.h"
#include "nav/NavWorld.h"
#include "nav/path/Voxel.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetPageMapper.h"
#include "specs/EventResponseSpec.h"  // cq1: the shakes' durations
#include "trelproto/records/OrderKind.h"
#include "specs/FeatureSpec.h"
#include "vorl/geometry/ManifoldMeshData.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"

namespace client {

namespace {

// The rotation of q (any length, used as given) in the upper 3x3, with the
// translation t, in double precision.
DMat4 rotationTranslation(double x, double y, double z, double w, const double t[3])
{
    DMat4 m{};
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + z * w);
    m[2] = 2 * (x * z - y * w);
    m[4] = 2 * (x * y - z * w);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z + x * w);
    m[8] = 2 * (x * z + y * w);
    m[9] = 2 * (y * z - x * w);
    m[10] = 1 - 2 * (x * x + y * y);
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}

using Clock = std::chrono::steady_clock;

// One timed finishing step's log line: the message, then seconds.
void logStep(const char* message, Clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    KY_LOG(Info) << message << std::fixed << std::setprecision(6) << seconds;
}

constexpr float kPhysicsTolerance = 0.001f;
constexpr float kNavLevelOffset = -1.0f;
constexpr float kNavStep = 0.001f;  // seconds per frame tick of the nav world

}  // namespace

ClientPlanet::ClientPlanet(ClientWorld& world, const PlanetState& state, const TimescopeTime&)
    : ClientEntity(world, state, 8)
{
    shadowMapSize = renderOptions().shadowMapSize;
    const int32_t index = planetIndex();
    if (index >= 0 && size_t(index) < world.planetBuilders.size())
        builder = world.planetBuilders[size_t(index)];
    decals = std::make_shared<DecalGate>();
    decals->builder = builder;
    // The ten icon systems, each over the particle world of its key's
    // aspect of the planet's domain (kDirectKeys); over the world's
    // renderer particle system in a world without a scene.
    static constexpr size_t kDirectLayers[kDirectSystems] = {
        ClientWorld::LayerStrategicIcons, ClientWorld::LayerBlipIcons,         ClientWorld::LayerFeatureIcons,
        ClientWorld::LayerUiParticles,    ClientWorld::LayerUiParticles,       ClientWorld::LayerUiParticles,
        ClientWorld::LayerInfoBarIcons,   ClientWorld::LayerInfoBarIconsStructure,
        ClientWorld::LayerInfoBarIconsOrbital, ClientWorld::LayerInfoBarIconsCommander};
    RenderDomain* domain = getRenderDomain();
    // Effects on the planet snap to its ground.
    if (domain)
        domain->getAspect().getParticleWorld().physics = this;
    // [effects] The planet's particle set, over its default aspect's world.
    particles = std::make_unique<vorl::ParticleSystemSet>(domain ? &domain->getAspect().getParticleWorld() : nullptr);
    makePoleEffects();
    for (size_t i = 0; i < kDirectSystems; ++i) {
        ky::Ref<vorl::ren::ParticleSystem> renderer = world.directRenderer;
        if (domain)
            renderer = domain->getSceneAspect(world.layerName(kDirectLayers[i])).getParticleWorld().getRenderSystem();
        direct[i] = std::make_unique<vorl::ParticleSystemDirect>(renderer);
    }
    // The end of the build comes back on the main thread; a registration
    // detached at once still runs once (at once when the build is done).
    if (!builder) {
        KY_LOG(Error) << "ClientPlanet - planet " << state.id << " has no planet builder for planet index " << index
                      << "; it has no terrain";
    } else if (world.mainQueue) {
        buildCallback.assign([this] { onBuildComplete(); });
        builder->doneEvent().whenSet(buildCallback.wrap(), *world.mainQueue)->detach();
    }
    takePlanetSlot();
    world.planetMap[state.id] = this;
    // The stream may bring a planet's features before the planet: they
    // stand on it now.
    for (const auto& [id, entity] : world.entities)
        if (ClientFeature* f = entity->asFeature(); f && f->featureState().planet == state.id)
            f->planetArrived(*this);
    if (domain)
        for (const LayerField& row : kLayerFieldTable)
            setupLayerDistanceField(world.layerName(row.layer).get(), row.material,
                                    {row.color[0], row.color[1], row.color[2], row.color[3]}, row.value, row.flag,
                                    row.softness);
    // Its radius is the planet's own until the world keeps planet records.
    circle = std::make_unique<CircleOverlay>(world, builder ? builder->config->radius : 0.0f);
    remakeOrbitRing();
    remakeItineraryRings();
    setInFrameList(true);
    // The three interface particle systems draw in the first list.
    for (size_t i = 0; i < kDirectSystems; ++i)
        if (i < 3 || i > 5)
            direct[i]->setCollectionFlag();
    refreshIconGroups();  // the icon groups' block
    updateAliveState();
}

ClientPlanet::~ClientPlanet()
{
    // A queued or running finishPlanet ends first; what it posted does
    // nothing after this.
    finished.wait();
    costStampCallback.cancel();
    buildCallback.cancel();
    prepareCallback.cancel();
    // Decal jobs still queued find no builder; those painting end first.
    {
        std::unique_lock<std::mutex> hold(decals->lock);
        decals->builder = nullptr;
        decals->left.wait(hold, [this] { return decals->inside == 0; });
    }
    // The orders' ghosts and target shapes on the planet draw in its
    // domain: they go while it is there (an order may outlive its planet).
    for (const auto& [id, entity] : world.entities)
        if (ClientOrder* order = entity->asOrder(); order && order->orderState().planet == state.id) {
            order->dropPreviews();
            order->dropShapes();
        }
    std::replace(world.planets.begin(), world.planets.end(), this, static_cast<ClientPlanet*>(nullptr));
    auto it = world.planetMap.find(state.id);
    if (it != world.planetMap.end() && it->second == this)
        world.planetMap.erase(it);
    for (size_t i = kDirectSystems; i-- > 0;)
        direct[i].reset();
    {
        ky::CriticalSectionLock guard(world.sharedLock);
        itineraryRings.clear();
        orbitRing.reset();
    }
    circle.reset();
    // The drawing goes before its domain: the component's instances and
    // the lights live in the domain's scene.
    featureInstances.clear();
    featureBatches.clear();
    orbitalShell.reset();
    orbitalShellSpec.reset();
    // The loops stop with the planet; the effects made in its domain's
    // worlds end before them.
    for (ky::Ref<WorldAudioHandle>& sound : metalSounds)
        if (sound) {
            sound->stop();
            sound = nullptr;
        }
    metalBeam = nullptr;
    for (vorl::ParticleSystemHandle* effect : {&northPole, &southPole, &metalEffects[0], &metalEffects[1],
                                                &metalEffects[2], &metalEffects[3]})
        if (*effect) {
            (*effect)->kill();
            *effect = vorl::ParticleSystemHandle();
        }
    particles.reset();  // [effects] kills its systems while their world lives
    terrainComponent.reset();
    terrainSpec.reset();
    preparedSpec.reset();
    atmosphere = nullptr;
    ambientLight = nullptr;
    sunLight = nullptr;
    // The entities still on the planet forget their leaves with the tree:
    // kept, they would later be removed from another planet's tree of the
    // same index.
    std::vector<ClientEntity*> onPlanet;
    spatialTree.forEach(~0u, [&](ClientEntity* e) {
        onPlanet.push_back(e);
        return true;
    });
    for (ClientEntity* e : onPlanet)
        if (e->spatialLeaf() && e->treePlanetIndex() == planetIndex())
            e->forgetSpatialLeaf();
    spatialTree.clear();
    // Features forget their entries and give back their cost stamps while
    // the nav world they stamped still exists.
    for (ClientFeature* f : featuresById())
        f->forgetPlanet();
    featureTree.clear();
    previewTree.clear();
}

std::vector<ClientFeature*> ClientPlanet::featuresById()
{
    std::vector<ClientFeature*> features;
    featureTree.forEach(~0u, [&](ClientEntity* e) {
        if (ClientFeature* f = e->asFeature())
            features.push_back(f);
        return true;
    });
    std::sort(features.begin(), features.end(), [](ClientFeature* a, ClientFeature* b) { return a->id() < b->id(); });
    return features;
}

void ClientPlanet::takePlanetSlot()
{
    // The planet's number is its slot: the binder's planet orders, the
    // page's planet lists and the placements index the slots by it, and
    // the stream may bring a system's planets in any order. The slots
    // between stay empty until their planets come.
    constexpr int32_t kMaxSlots = 1024;
    const int32_t slot = planetIndex();
    std::vector<ClientPlanet*>& slots = world.planets;
    if (slot >= 0 && slot < kMaxSlots && (size_t(slot) >= slots.size() || !slots[size_t(slot)])) {
        if (size_t(slot) >= slots.size())
            slots.resize(size_t(slot) + 1, nullptr);
        slots[size_t(slot)] = this;
        return;
    }
    KY_LOG(Warn) << "ClientPlanet - planet " << id() << " has planet index " << slot
                 << ", whose slot is taken or out of range; it takes a slot after the others";
    slots.push_back(this);
}

void ClientPlanet::planetsChanged()
{
    ++world.viewer.planetChangeCounter;
    if (world.viewer.planetsChanged)
        world.viewer.planetsChanged();
}

void ClientPlanet::stateChanged(uint64_t mask, const TimescopeTime&)
{
    if (mask & kItineraryBit)
        remakeItineraryRings();
    if (mask & kTargetBit)
        remakeOrbitRing();
    for (uint64_t bit : {uint64_t(1) << 7, uint64_t(1) << 8, uint64_t(1) << 9})
        if (mask & bit)
            planetsChanged();
    if (mask & kTargetBit)
        planetsChanged();
    if (mask & kCollisionBit)
        planetsChanged();
    if (mask & kDeadBit)
        updateAliveState();
    if ((mask & kGroundBits) && physicsWorld) {
        physicsWorld->minGroundRadius = planetState().min_ground_height;
        physicsWorld->maxGroundRadius = planetState().max_ground_height;
    }
}

void ClientPlanet::remakeOrbitRing()
{
    if (!world.getRenderDomain())
        return;
    ky::CriticalSectionLock guard(world.sharedLock);
    auto ring = std::make_unique<RingOverlay>(
        world, planetState().target_planet == -1 ? kOrbitRingColour : kTargetingRingColour);
    orbitRing = std::move(ring);  // the old one goes after the new one is in place
}

void ClientPlanet::remakeItineraryRings()
{
    if (!world.getRenderDomain())
        return;
    ky::CriticalSectionLock guard(world.sharedLock);
    itineraryRings.clear();
    for (size_t i = 0; i < planetState().celestial_itinerary.size(); ++i)
        itineraryRings.push_back(std::make_unique<RingOverlay>(world, kItineraryRingColour));
    // The legs replace the orbit: a ring left would show the orbit the
    // planet is leaving. It comes back with the last leg.
    if (!itineraryRings.empty())
        orbitRing.reset();
}

namespace {

// The position of the entity filed under the id, when it is a planet; the
// origin for any other id.
ky::Vec3<float> bodyPosition(const ClientWorld& world, uint32_t id)
{
    ClientEntity* e = id == 0xFFFFFFFFu ? nullptr : world.findEntity(int32_t(id));
    ClientPlanet* planet = e ? e->asPlanet() : nullptr;
    return planet ? planet->getPosition() : ky::Vec3<float>{0, 0, 0};
}

}  // namespace

void ClientPlanet::updateOrbitOverlays()
{
    const PlanetState& s = planetState();
    if (itineraryRings.empty()) {
        if (s.collision_imminent)
            return;
        if (!orbitRing) {
            if (!world.getRenderDomain())
                return;
            ky::CriticalSectionLock guard(world.sharedLock);
            orbitRing = std::make_unique<RingOverlay>(
                world, s.target_planet == -1 ? kOrbitRingColour : kTargetingRingColour);
        }
        orbitRing->setArc(bodyPosition(world, s.orbital_parameters.gravWell), s.pos, s.orbital_parameters);
        return;
    }
    for (size_t i = 0; i < itineraryRings.size() && i < s.celestial_itinerary.size(); ++i) {
        const OrbitalParameters& leg = s.celestial_itinerary[i];
        itineraryRings[i]->setArc(bodyPosition(world, leg.gravWell), bodyPosition(world, leg.targetBody), leg);
    }
}

void ClientPlanet::makePoleEffects()
{
    RenderDomain* domain = getRenderDomain();
    if (!domain || !world.specLib)
        return;
    vorl::ParticleSystemSet ui(&domain->getSceneAspect(world.layerName(ClientWorld::LayerUiParticles)).getParticleWorld());
    const ky::Quat<float> identity{0, 0, 0, 1};
    northPole = ui.createSystem(world.specLib->get<vorl::ParticleSystemSpec>(kPoleNorthEffect), {0, 0, 0}, identity);
    southPole = ui.createSystem(world.specLib->get<vorl::ParticleSystemSpec>(kPoleSouthEffect), {0, 0, 0}, identity);
}

void ClientPlanet::placePoleEffects()
{
    const float outer = getOuterRadius();
    if (northPole)
        northPole->setParentTransform(ky::Mat4::fromTranslation({0, 0, outer}));
    // Turned half about x, so that what points out of the north pole
    // points out of the south one.
    if (southPole)
        southPole->setLocalTransform({0, 0, -outer}, ky::Quat<float>{1, 0, 0, 0});
}

WorldAudioHandle* ClientPlanet::metalSound(size_t slot) const { return metalSounds[slot].get(); }

vorl::BeamParticleGroup* ClientPlanet::getMetalBeam() const { return metalBeam.get(); }

void ClientPlanet::endMetalEffect(vorl::ParticleSystemHandle& effect)
{
    if (effect)
        effect->active = false;
    effect = vorl::ParticleSystemHandle();
}

void ClientPlanet::updateMetalPlanetEffects()
{
    const PlanetWeaponInfo& weapon = planetState().weapon_info;
    const float r = getSpecRadius();  // the builder parameters' radius
    const ky::Quat<float> identity{0, 0, 0, 1}, halfTurn{-1, 0, 0, 0};
    WorldAudioDriver* audio = world.audioDriver.get();
    const auto effectSpec = [&](size_t slot) {
        return world.specLib ? world.specLib->get<vorl::ParticleSystemSpec>(kMetalEffects[slot]) : nullptr;
    };
    // A loop heard on every planet: the driver places it in the listener's
    // frame instead of muting it.
    const auto loop = [&](const char* cue) {
        ky::Ref<WorldAudioHandle> h = audio ? audio->playLooping(state.id, cue, {0, 0, r}, {0, 0, 0}) : nullptr;
        if (h)
            h->interplanetary = true;
        return h;
    };
    const auto stop = [](ky::Ref<WorldAudioHandle>& sound) {
        if (sound)
            sound->stop();
        sound = nullptr;
    };

    if (weapon.state == PlanetWeaponState::Aiming) {
        if (!metalEffects[ChargeEffect] && particles)
            metalEffects[ChargeEffect] = particles->createSystem(effectSpec(ChargeEffect), {0, 0, r}, identity);
        if (!metalEffects[ChargeBackEffect] && particles)
            metalEffects[ChargeBackEffect] =
                particles->createSystem(effectSpec(ChargeBackEffect), {0, 0, -r}, halfTurn);
        if (!metalSounds[ChargeLoop])
            metalSounds[ChargeLoop] = loop(kMetalChargeLoop);
    } else {
        endMetalEffect(metalEffects[ChargeEffect]);
        endMetalEffect(metalEffects[ChargeBackEffect]);
        stop(metalSounds[ChargeLoop]);
    }

    if (weapon.state != PlanetWeaponState::Firing) {
        if (metalBeam) {
            metalBeam->nodes.clear();
            metalBeam = nullptr;
        }
        endMetalEffect(metalEffects[FireEffect]);
        endMetalEffect(metalEffects[FireBackEffect]);
        stop(metalSounds[LaserFire]);
        return;
    }
    const ClientPlanet* target = world.findPlanet(int32_t(weapon.targetPlanet));
    if (!target)
        return;  // nothing changes while the target is not in the world
    RenderDomain* domain = getRenderDomain();
    if (!metalBeam && domain) {
        vorl::ParticleWorld& fx = domain->getAspect().getParticleWorld();
        metalBeam = fx.getBeamSystem().createGroup(fx.getTexturePool(), kMetalBeamShader, kMetalBeamTexture, "");
        if (metalBeam) {
            metalBeam->uvLength = kMetalBeamUvLength;
            metalBeam->segmentParamB = kMetalBeamParamB;
        }
    }
    const ky::Vec3<float> aim = getInverseWorldMatrix().transformPoint(target->planetState().pos);
    const ky::Vec3<float> dir = aim * (1.0f / (std::sqrt(dot(aim, aim)) + 1.17549435e-38f));
    const ky::Vec3<float> far = dir * kMetalBeamReach;
    if (metalBeam) {
        metalBeam->nodes.clear();
        metalBeam->nodes.push_back({0, 0, 0, kMetalBeamWidth, 6, 23.75f, 25, 1});
        metalBeam->nodes.push_back({far.x, far.y, far.z, kMetalBeamWidth, 6, 23.75f, 25, 0});
        ky::CriticalSectionLock hold(world.sharedLock);
        world.viewer.frameLines.push_back(metalBeam);
    }
    if (!metalEffects[FireEffect] && particles)
        metalEffects[FireEffect] = particles->createSystem(effectSpec(FireEffect), {0, 0, r}, identity);
    if (metalEffects[FireEffect])
        metalEffects[FireEffect]->targetPoint = far;
    if (!metalEffects[FireBackEffect] && particles)
        metalEffects[FireBackEffect] = particles->createSystem(effectSpec(FireBackEffect), {0, 0, -r}, halfTurn);
    if (!metalSounds[LaserFire])
        metalSounds[LaserFire] = loop(kMetalLaserFire);
}

void ClientPlanet::pulseHoverCircle(float dt)
{
    if (!circle || circle->getState() != CircleOverlay::HoveredTarget)
        return;
    circle->setAlpha(std::min(1.0f, circle->getAlpha() + kHoverPulseRate * std::fabs(dt)));
}

void ClientPlanet::updateAliveState()
{
    planetsChanged();
    // A dead planet's terrain and atmosphere are hidden.
    terrainVisible = isAlive();
    if (terrainComponent && terrainComponent->enabled != terrainVisible) {
        terrainComponent->enabled = terrainVisible;
        if (terrainVisible)
            terrainComponent->createInstances();
        else
            terrainComponent->releaseInstances();
    }
    if (atmosphere)
        atmosphere->setEnabled(terrainVisible);
    std::vector<ClientEntity*> features;
    featureTree.forEach(~0u, [&](ClientEntity* e) {
        features.push_back(e);
        return true;
    });
    for (ClientEntity* e : features)
        if (e->asFeature())
            e->updateObservability();
}

void ClientPlanet::frameUpdate(float time, float step, bool own, bool isSelected)
{
    ClientEntity::frameUpdate(time, step, own, isSelected);
    // While the builder is idle its page mapper draws with the usual
    // limits; one held open stays so. A busy planet's builder may be
    // setting its mapper up on its own thread: not even read then.
    if (builder && !busy && builder->pageMapper) {
        qvent::PlanetPageMapper& mapper = *builder->pageMapper;
        constexpr int32_t kLimits[2] = {qvent::PlanetPageMapper::kVertexBudget,
                                        qvent::PlanetPageMapper::kDynamicBudget};
        for (int32_t which = 0; which < 2; ++which)
            if (mapper.getPageLimit(which) != qvent::PlanetPageMapper::kPageLimitOpen)
                mapper.setPageLimit(which, kLimits[which]);
    }
    updateSunDirection();
    if (navWorld && !busy) {
        int32_t voxelBudget = 0, borderBudget = 0;  // the two usage counts; not used here
        navWorld->tick(kNavStep, voxelBudget, borderBudget);
    }
    updateNavDebug();  // client/entities/planet/ClientPlanetNavDebug.cpp
    placePoleEffects();
    if (circle)
        circle->getCanvas().transform = ky::Mat4::fromTranslation(planetState().pos);
    updateOrbitOverlays();
    updateMetalPlanetEffects();
    pulseHoverCircle(step);
    refreshIconGroups();  // the icon groups' block
}

// ---- Finishing ------------------------------------------------------------------

void ClientPlanet::onBuildComplete()
{
    buildCallback.cancel();
    if (!builder->succeeded()) {
        KY_LOG(Error) << "ClientPlanet::onBuildComplete - the build of planet index " << planetIndex()
                      << " did not finish; the planet has no terrain";
        return;
    }
    // Seen at once: lit, then its terrain in its own scene.
    setupLighting();
    updateSunDirection();
    showTerrain();
    if (!world.backgroundQueue || !world.mainQueue)
        return;
    // The ground heights as they are now: the worker does not read the
    // state the main thread samples.
    const float minGround = planetState().min_ground_height, maxGround = planetState().max_ground_height;
    finished.set(false);
    world.backgroundQueue->enqueue([this, minGround, maxGround] { finishPlanet(minGround, maxGround); });
}

void ClientPlanet::finishPlanet(float minGround, float maxGround)
{
    // Built apart from the planet: the main thread keeps reading the
    // physics world it has until applyCostStamps installs this one.
    auto physics = std::make_unique<PhysicsWorld>(nullptr, kPhysicsTolerance, nullptr);
    auto geom = std::make_unique<nav::NavGeom>();
    Clock::time_point start = Clock::now();
    nav::NavGeom* g = geom.get();
    builder->buildNavMesh(
        [g](const vorl::ManifoldGeometry& m, const vorl::GeometryFlags& f) { g->addLandGeometry(m, f); },
        [g](const vorl::ManifoldGeometry& m, const vorl::GeometryFlags& f) { g->addWaterGeometry(m, f); },
        [g](const vorl::ManifoldGeometry& m, const vorl::GeometryFlags& f) { g->addSeafloorGeometry(m, f); },
        kNavLevelOffset);
    logStep("ClientPlanet::finishPlanet - Nav Geom: ", start);

    start = Clock::now();
    if (!geom->collisionGeometry())
        geom->buildCollisionGeometry();
    physics->planetRadius = std::max(builder->config->radius, 0.0f);
    physics->minGroundRadius = std::max(minGround, 0.0f);
    physics->maxGroundRadius = std::max(maxGround, 0.0f);
    physics->waterRadius = std::max(builder->waterRadius, 0.0f);
    physics->secondSurfaceRadius = std::max(builder->lavaRadius, 0.0f);
    physics->collisionGeometry = geom->collisionGeometry();
    logStep("ClientPlanet::finishPlanet - Physics: ", start);

    start = Clock::now();
    nav::NavSpec* spec = world.specLib ? world.specLib->get<nav::NavSpec>(nav::kNavSpecPath) : nullptr;
    std::unique_ptr<nav::NavWorld> nav;
    if (spec)
        nav = std::make_unique<nav::NavWorld>(nullptr, physics.get(), geom.get(), spec, world.mainQueue, nullptr);
    else
        KY_LOG(Error) << "Unable to load nav spec at [" << nav::kNavSpecPath << "].";
    logStep("ClientPlanet::finishPlanet - Nav Init: ", start);

    pendingPhysics = std::move(physics);
    pendingGeom = std::move(geom);
    pendingNav = std::move(nav);
    costStampCallback.assign([this] { applyCostStamps(); });
    world.mainQueue->enqueue(costStampCallback.wrap());
    finished.set(true);  // last: the destructor may run from here on
}

void ClientPlanet::applyCostStamps()
{
    Clock::time_point start = Clock::now();
    // Both from the same finishing, the physics world first: the nav world
    // reads it.
    if (pendingPhysics) {
        physicsWorld = std::move(pendingPhysics);
        // The state's heights may have moved while the worker ran.
        physicsWorld->minGroundRadius = std::max(planetState().min_ground_height, 0.0f);
        physicsWorld->maxGroundRadius = std::max(planetState().max_ground_height, 0.0f);
    }
    std::unique_ptr<nav::NavWorld> nav = std::move(pendingNav);
    if (nav) {
        unbindNavDebug();
        navWorld.reset();
        navGeom = std::move(pendingGeom);
    }
    installNavWorld(std::move(nav));
    pendingGeom.reset();
    logStep("ClientPlanet::finishPlanet - Cost stamps: ", start);
    showOrbitalShell();
    busy = false;
    costStampCallback.cancel();
    if (std::strcmp(archetypeName(getPlanetParams()), "asteroid") == 0)
        world.startAsteroidBelt();
    ready.set(true);
}

void ClientPlanet::installNavWorld(std::unique_ptr<nav::NavWorld> nav)
{
    if (!nav)
        return;
    // The structures on the planet leave the old world while it is there,
    // and stand in the new one in ascending id order (so that where
    // footprints meet, the same one wins every time).
    std::vector<ClientUnit*> structures;
    for (ClientEntity* e : world.unitList)
        if (ClientUnit* u = e ? e->asUnit() : nullptr; u && u->planetId() == state.id && u->isStructure())
            structures.push_back(u);
    std::sort(structures.begin(), structures.end(), [](ClientUnit* a, ClientUnit* b) { return a->id() < b->id(); });
    for (ClientUnit* u : structures)
        u->removeStructureFootprint();
    // The stamps of the old world go with it.
    for (ClientFeature* f : featuresById())
        f->dropCostStamp();
    unbindNavDebug();
    navWorld = std::move(nav);
    for (ClientFeature* f : featuresById())
        f->applyCostStamp();
    for (ClientUnit* u : structures)
        u->refreshStructureFootprint();
}

// ---- Surface queries --------------------------------------------------------------

namespace {

constexpr int32_t kDeepWater = 32;
constexpr int32_t kWaterSurface = 64;
constexpr int32_t kSampleLayers = 71;  // land (horizontal, vertical), structures, water surface
constexpr float kTiny = 1.17549435e-38f;

ky::Vec3<float> directionOf(const ky::Vec3<float>& p)
{
    return p * (1.0f / (ky::length(p) + kTiny));
}

}  // namespace

const CollisionMesh* ClientPlanet::rayHitTest(ky::Vec3<float>& hitPoint, float& hitDistance,
                                              const ky::Vec3<float>& origin, const ky::Vec3<float>& direction,
                                              int32_t flags)
{
    if (!navWorld || !physicsWorld || !physicsWorld->collisionGeometry)
        return nullptr;
    if (flags & kDeepWater)
        flags |= kWaterSurface;
    if (flags == 0) {
        KY_LOG(Warn) << "CollisionGeometry::rayHitTest called with empty flags";
        return nullptr;
    }
    const RayHitResult hit = physicsWorld->collisionGeometry->rayHitTest({origin, direction, 0}, flags, false, false);
    if (!hit.mesh)
        return nullptr;
    hitDistance = hit.distance;
    hitPoint = origin + direction * hit.distance;
    return hit.mesh;
}

ky::Vec3<float> ClientPlanet::snapToSurface(const ky::Vec3<float>& p, float offset)
{
    const PlanetBP* params = getPlanetParams();
    if (!params)
        return p;
    const ky::Vec3<float> d = directionOf(p);
    ky::Vec3<float> hit;
    float t = 0;
    if (rayHitTest(hit, t, d * (2 * params->radius), -d, -1))
        return hit + d * offset;
    return p;
}

uint32_t ClientPlanet::getNavFlagsAt(const ky::Vec3<float>& p, uint32_t mask) const
{
    if (!navWorld)
        return 0;
    const nav::Voxel* voxel = static_cast<const nav::NavWorld&>(*navWorld).findVoxel(p);
    return voxel ? mask & voxel->getWorldLayerMask() : 0;
}

float ClientPlanet::sphereCapArea(const ky::Vec3<float>& c, float b) const
{
    const PlanetBP* params = getPlanetParams();
    const float r = params ? params->radius : 0.0f;
    const float e = ky::length(c);
    return (b - r + e) * (b + r - e) / (2 * e) * (2 * float(M_PI) * r);
}

namespace {

// Carries f(0) onto the anchor's direction: u · orientation · e.
ky::Quat<float> samplingRotation(const ky::Vec3<float>& anchor, const ky::Quat<float>& orientation, float step)
{
    const ky::Quat<float> e = ky::Quat<float>::fromTo(ky::fibonacciSpherePoint(0, step), {0, 0, 1});
    const ky::Vec3<float> zAxis = ky::Quat<float>::rotate(orientation, {0, 0, 1});
    const ky::Quat<float> u = ky::Quat<float>::fromTo(zAxis, anchor);
    return u * orientation * e;
}

}  // namespace

void ClientPlanet::sampleSurfaceSphere(std::vector<ky::Vec3<float>>& out, int32_t n, const ky::Vec3<float>& anchor,
                                       const ky::Quat<float>& orientation) const
{
    if (!navWorld || !physicsWorld || !physicsWorld->collisionGeometry || n <= 0)
        return;
    const float step = 2.0f / float(n);
    const ky::Quat<float> q = samplingRotation(anchor, orientation, step);
    const float top = std::max({planetState().max_ground_height, builder->waterRadius, builder->lavaRadius}) + 15;
    const float bottom = planetState().min_ground_height - 15;
    const CollisionGeometry& geometry = *physicsWorld->collisionGeometry;
    for (int32_t i = 0; i < n; ++i) {
        const ky::Vec3<float> dir = ky::Quat<float>::rotate(q, ky::fibonacciSpherePoint(i, step));
        const SegmentHitResult hit = geometry.segmentHitTest({dir * top, dir * bottom}, kSampleLayers, false, false);
        if (hit.mesh)
            out.push_back(hit.point);
    }
}

void ClientPlanet::sampleSurfaceCap(std::vector<ky::Vec3<float>>& out, int32_t want, const ky::Vec3<float>& c,
                                    float b, const ky::Quat<float>& orientation) const
{
    if (!navWorld || !physicsWorld || !physicsWorld->collisionGeometry || want <= 0)
        return;
    want = std::min(want, kMaxCapDirections);  // the padding below writes `want` points
    const float r = getPlanetParams()->radius;
    const float area = ky::length(c) > 0 ? sphereCapArea(c, b) : 0.0f;
    // No cap (no area, or a centre at the origin) would ask for infinitely
    // many directions.
    if (!(area > 0) || !std::isfinite(area))
        return;
    const double wanted = std::ceil(2.118034 * double(want) * (4 * M_PI * double(r) * r / double(area)));
    const int32_t n = int32_t(std::min(wanted, double(kMaxCapDirections)));
    if (n <= 0)
        return;
    const float step = 2.0f / float(n);
    const ky::Quat<float> q = samplingRotation(c, orientation, step);
    const float top = std::max({planetState().max_ground_height, builder->waterRadius, builder->lavaRadius}) + 15;
    const float bottom = planetState().min_ground_height - 15;
    const CollisionGeometry& geometry = *physicsWorld->collisionGeometry;
    const size_t target = out.size() + size_t(want);
    const int32_t first = want < 5 ? 1 : 0;
    int32_t tries = want;
    ky::Vec3<float> last{};
    bool anyHit = false;
    for (int32_t i = first; i < tries + first && i < n + first; ++i) {
        const ky::Vec3<float> dir = ky::Quat<float>::rotate(q, ky::fibonacciSpherePoint(i, step));
        const SegmentHitResult hit = geometry.segmentHitTest({dir * top, dir * bottom}, kSampleLayers, false, false);
        if (!hit.mesh)
            continue;
        last = hit.point;
        anyHit = true;
        if (ky::lengthSquared(hit.point - c) < b * b)
            out.push_back(hit.point);
        else if (tries < n)
            ++tries;  // outside: one more direction
    }
    if (out.size() >= target)
        return;
    const ky::Vec3<float> d = directionOf(c);
    const SegmentHitResult centre = geometry.segmentHitTest({d * top, d * bottom}, kSampleLayers, false, false);
    if (centre.mesh) {
        last = centre.point;
        anyHit = true;
    }
    // Without a single hit there is nothing to pad with.
    if (!anyHit)
        return;
    while (out.size() < target)
        out.push_back(last);
}

ky::Mat4 ClientPlanet::getWorldMatrix() const
{
    return ky::Quat<float>::toMat4(planetState().orient, planetState().pos);
}

ky::Mat4 ClientPlanet::getInverseWorldMatrix() const
{
    const ky::Quat<float>& q = planetState().orient;
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    const ky::Quat<float> inv{-q.x / n, -q.y / n, -q.z / n, q.w / n};
    const ky::Vec3<float>& p = planetState().pos;
    return ky::Quat<float>::toMat4(inv) * ky::Mat4::fromTranslation({-p.x, -p.y, -p.z});
}

DMat4 ClientPlanet::getWorldTransform() const
{
    const ky::Quat<float>& q = planetState().orient;
    const ky::Vec3<float>& p = planetState().pos;
    const double t[3] = {p.x, p.y, p.z};
    return rotationTranslation(q.x, q.y, q.z, q.w, t);
}

DMat4 ClientPlanet::getInverseWorldTransform() const
{
    const ky::Quat<float>& q = planetState().orient;
    const ky::Vec3<float>& p = planetState().pos;
    const double n = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
    const double x = -q.x / n, y = -q.y / n, z = -q.z / n, w = q.w / n;
    const double zero[3] = {0, 0, 0};
    DMat4 r = rotationTranslation(x, y, z, w, zero);
    // r · translation(-p): the translation column is r's rotation of -p.
    for (int row = 0; row < 3; ++row)
        r[size_t(12 + row)] = -(r[size_t(row)] * p.x + r[size_t(4 + row)] * p.y + r[size_t(8 + row)] * p.z);
    return r;
}

ClientEntity* ClientPlanet::findGravWellEntity() const
{
    const uint32_t well = planetState().orbital_parameters.gravWell;
    return well == 0xFFFFFFFFu ? nullptr : world.findEntity(int32_t(well));
}

const PlanetBP* ClientPlanet::getPlanetParams() const
{
    return builder ? builder->config.get() : nullptr;
}

float ClientPlanet::getOuterRadius() const
{
    if (physicsWorld)
        return physicsWorld->planetRadius + kOuterMargin;
    const PlanetBP* params = getPlanetParams();
    return (params ? params->radius : 0.0f) + kOuterMargin;
}

bool ClientPlanet::hasTerrain() const
{
    return archetypeHasTerrain(getPlanetParams());
}

void ClientPlanet::setHovered(bool on)
{
    hovered = on;
    if (circle)
        circle->setHovered(on);
}

void ClientPlanet::clearDirectSystems()
{
    for (auto& d : direct)
        d->clear();
}

void ClientPlanet::commitDirectSystems()
{
    for (auto& d : direct)
        d->commit();
}

void ClientPlanet::updateDynamicBrushes(int32_t t, bool forward)
{
    if (busy)
        return;
    auto after = brushTimes.upper_bound(t);  // the first brush time past t
    int32_t c = after == brushTimes.begin() ? -1 : *std::prev(after);
    if (c != shownBrushTime) {
        if (c != preparedBrushTime) {
            prepareDynamicBrushes(c);
            return;
        }
        KY_LOG(Info) << "client::ClientPlanet::updateDynamicBrushes: swapping to RenderComponentSpec for time " << c;
        shownBrushTime = c;
        showSpec(std::move(preparedSpec));
    }
    // One brush time ahead in the direction of play.
    if (forward) {
        if (after == brushTimes.end())
            return;
        c = *after;
    } else {
        if (c < 0)
            return;
        auto at = brushTimes.find(c);
        c = at == brushTimes.begin() ? -1 : *std::prev(at);
    }
    prepareDynamicBrushes(c);
}

void ClientPlanet::addDynamicBrush(int32_t brushId, int32_t time, const std::string& specPath, int32_t projection,
                                   int32_t operation, const ky::Mat4& transform)
{
    if (!appliedBrushIds.insert(brushId).second)
        return;
    if (builder)
        builder->addDynamicBrush(time, specPath, projection, operation, transform);
    // Both independently: a brush before a terrain that is prepared and
    // shown (the usual state between brush times) must reach the shown one
    // too, which marking the prepared one alone never brings about.
    if (time <= preparedBrushTime)
        preparedBrushTime = -2;
    if (time <= shownBrushTime)
        shownBrushTime = -2;
    brushTimes.insert(time);
}

void ClientPlanet::prepareDynamicBrushes(int32_t a)
{
    if (a == preparedBrushTime || !builder || !world.mainQueue)
        return;
    if (archetypeHasTerrain(getPlanetParams()) && builder->csg) {
        // Under the gate: no decal job paints while the rebuild runs.
        std::lock_guard<std::mutex> hold(decals->lock);
        if (decals->inside > 0)
            return;  // asked again next frame
        busy = true;
        if (!builder->startDynamicBrushUpdate(a)) {
            // Logged by the builder; its done event is set, so the spec is
            // made from the terrain as it stands.
        }
    } else {
        busy = true;
    }
    prepareCallback.assign([this] { finishPreparingDynamicBrushes(); });
    builder->doneEvent().whenSet(prepareCallback.wrap(), *world.mainQueue)->detach();
    preparedBrushTime = a;
}

void ClientPlanet::finishPreparingDynamicBrushes()
{
    prepareCallback.cancel();
    KY_LOG(Info) << "client::ClientPlanet::finishPreparingDynamicBrushes: building RenderComponentSpec for time "
                 << preparedBrushTime;
    preparedSpec = buildRenderSpec();
    busy = false;
}

PlanetBuilder* ClientPlanet::DecalGate::enter(bool& busy)
{
    std::lock_guard<std::mutex> hold(lock);
    busy = builder && !builder->isIdle();
    if (!builder || busy)
        return nullptr;
    ++inside;
    return builder;
}

void ClientPlanet::DecalGate::leave()
{
    std::lock_guard<std::mutex> hold(lock);
    if (--inside == 0)
        left.notify_all();
}

void ClientPlanet::advanceTimers(float absStep)
{
    std::erase_if(timers, [absStep](TimedEntry& t) {
        t.elapsed += absStep;
        return !(t.elapsed >= 0 && t.elapsed <= t.duration);
    });
}

// ---- Drawing ----------------------------------------------------------------------

namespace {

constexpr float kSmallest = 1.17549435e-38f;
constexpr float kShadowMargin = 440;  // the sun box's reach beyond 3 × radius: the outer band and its lights

ky::Vec4<float> vec(const ky::Color& c) { return {c.r, c.g, c.b, c.a}; }

ky::Color times(const ky::Color& a, const ky::Color& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }


}  // namespace

RenderDomain* ClientPlanet::getRenderDomain()
{
    if (!renderDomain)
        if (RenderDomain* shared = world.getRenderDomain())
            renderDomain =
                std::make_unique<RenderDomain>(shared->getDriver(), shared->getRenderer(), shared->getResources());
    return renderDomain.get();
}

RenderDomain::Aspect* ClientPlanet::getDefaultAspect()
{
    RenderDomain* domain = getRenderDomain();
    return domain ? &domain->getAspect() : nullptr;
}

namespace {

constexpr size_t orderLayer(OrderKind kind) { return ClientWorld::LayerOrderKinds + size_t(kind); }

}  // namespace

const std::array<ClientPlanet::LayerField, ClientPlanet::kLayerFields> ClientPlanet::kLayerFieldTable = {{
    {ClientWorld::LayerFow, "fog_of_war", {0.01f, 0.01f, 0.01f, 0.6f}, 1, 0, 0.25f},
    {ClientWorld::LayerRadar, "range_ring", {0, 0.5f, 0, 0.75f}, 2, 1, 1},
    {ClientWorld::LayerTool, "range_ring", {0.75f, 0, 0, 0.5f}, 3, 1, 1},
    {ClientWorld::LayerToolOrbitalCoverage, "range_ring", {0.8f, 0.25f, 0, 0.5f}, 4, 1, 1},
    {orderLayer(OrderKind::Attack), "range_ring", {1, 0, 0, 0.5f}, 5, 1, 1},
    {orderLayer(OrderKind::Repair), "range_ring", {0, 0, 0.75f, 0.5f}, 6, 1, 1},
    {orderLayer(OrderKind::Reclaim), "range_ring", {0.75f, 0.5f, 0, 0.5f}, 7, 1, 1},
    {orderLayer(OrderKind::Patrol), "range_ring", {0, 0.75f, 0.5f, 0.5f}, 8, 1, 1},
    {orderLayer(OrderKind::Load), "range_ring", {0.75f, 0, 0.5f, 0.5f}, 9, 1, 1},
    {orderLayer(OrderKind::Build), "range_ring", {0, 0.75f, 0, 0.75f}, 10, 1, 1},
    {orderLayer(OrderKind::Move), "range_ring", {0, 0.75f, 0, 0.75f}, 11, 1, 1},
    {ClientWorld::LayerActive, "range_ring", {0, 1, 0, 0.5f}, 12, 1, 1},
    {ClientWorld::LayerAlerted, "range_ring", {1, 1, 0, 0.5f}, 13, 1, 1},
    {ClientWorld::LayerThreatened, "range_ring", {1, 0, 0, 0.5f}, 14, 1, 1},
    {ClientWorld::LayerInactive, "range_ring", {1, 1, 1, 0.5f}, 15, 1, 1},
}};

void ClientPlanet::setupLayerDistanceField(ky::RefNoCount<ky::Symbol> key, const char* material,
                                           const ky::Vec4<float>& color, float value, int32_t flag, float softness)
{
    RenderDomain::Aspect* aspect = getDefaultAspect();
    vorl::ren::LightInstance* light = nullptr;
    vorl::ren::LightDistanceField* field = aspect ? aspect->makeDistanceField(key, &light) : nullptr;
    if (!field)
        return;
    if (light) {
        // Drawn on its own over the sun's box (aimSun places it), so the
        // field's colour reaches the whole planet.
        light->setDiffuse(color);
        light->setInstanced(false);
        light->setEnabled(true);
    }
    field->setLayerValue(value);
    field->setSoftness(softness, 0);
    field->setMaterial(vorl::MaterialData::create(material));
    field->setRange(0, 10);
    field->setFlag(flag);
    // A pass where no light of the layer is drawn resolves nothing: no
    // ring, and no fog without any sight (a spectator's view).
    field->setResolve(true);
}

void ClientPlanet::setShowMobileRanges(ClientWorld& world, bool show)
{
    if (world.viewer.showMobileRanges == show)
        return;
    world.viewer.showMobileRanges = show;
    for (ClientPlanet* planet : world.planets)
        if (planet)
            planet->refreshLayerDistanceFields();
}

void ClientPlanet::refreshLayerDistanceFields()
{
    if (!sunLight || !renderDomain)
        return;
    RenderDomain::Aspect& aspect = renderDomain->getAspect();
    for (const LayerField& row : kLayerFieldTable)
        if (vorl::ren::LightDistanceField* field = aspect.findDistanceField(world.layerName(row.layer).get()))
            field->invalidate();
}

float ClientPlanet::getSpecRadius() const
{
    return builder && builder->config ? builder->config->radius : 0.0f;
}

void ClientPlanet::addCameraShake(ky::Ref<CameraShake> shake)
{
    if (shake)
        cameraShakes.push_back(std::move(shake));
}

void ClientPlanet::updateCameraShakes(float absStep)  // cq1
{
    std::erase_if(cameraShakes, [absStep](const ky::Ref<CameraShake>& shake) {
        if (!shake->expired) {
            shake->age += absStep;
            shake->expired = shake->age < 0 || (shake->spec && shake->age > shake->spec->duration);
        }
        return shake->expired;
    });
}

ky::Color ClientPlanet::gasTint(const std::vector<ky::Color>& colors, float temperature)
{
    if (colors.empty() || !std::isfinite(temperature))
        return {1, 1, 1, 1};
    const uint64_t n = colors.size();
    const double f = double((temperature + 1.5f) / 3.5f) * double(n);
    // The truncated indices taken modulo n as unsigned 64-bit values: a
    // negative one wraps as 2^64 + index. Far outside the ramp the index has
    // no 64-bit value; the ends of the ramp hold it.
    const double lowerF = std::floor(f), upperF = std::ceil(f);
    auto at = [&](double i) {
        const double bound = 9.2e18;
        const int64_t k = int64_t(std::clamp(i, -bound, bound));
        return colors[size_t(uint64_t(k) % n)];
    };
    const ky::Color lower = at(lowerF), upper = at(upperF);
    const float t = float(f - lowerF);
    return {lower.r + (upper.r - lower.r) * t, lower.g + (upper.g - lower.g) * t, lower.b + (upper.b - lower.b) * t,
            lower.a + (upper.a - lower.a) * t};
}

void ClientPlanet::setupLighting()
{
    RenderDomain::Aspect* aspect = getDefaultAspect();
    const PlanetBP* params = getPlanetParams();
    const bool hdr = rendererSwitches().hdr[0];
    const PlanetLook look = archetypeLook(params, hdr);
    if (!aspect || !look.found)
        return;
    vorl::ren::LightingEnvironment& env = aspect->getLightingEnvironment();
    const ky::Color tint = gasTint(look.gasColors, params->temperature);

    // Day and night: the ambient lookup the environment shades by the sun's
    // direction. The LDR night ground keeps its own colour.
    const ky::Vec4<float> colors[4] = {vec(look.daySky), vec(times(tint, look.dayGround)), vec(look.nightSky),
                                       vec(hdr ? times(tint, look.nightGround) : look.nightGround)};
    ambientLight = env.createAmbientLookup(colors);

    sunLight = env.createLight();
    if (sunLight) {
        updateShadowMap(shadowMapSize);
        sunLight->setDiffuse(vec(look.sunDiffuse));
        sunLight->setSpecular(vec(look.sunSpecular));
        sunLight->setEnabled(true);
        env.setPrimaryLight(sunLight.get());
    }

    if (look.atmosphereDensity > 0 && params->atmosphere_depth > 0) {
        atmosphere = env.createFog();
        if (atmosphere) {
            atmosphere->setCenter(0, 0, 0);
            atmosphere->setRadius(params->radius + params->atmosphere_depth);
            atmosphere->setColor(vec(times(tint, look.atmosphere)));
            atmosphere->setDensity(look.atmosphereDensity * params->atmosphere_depth);
            atmosphere->setEnabled(isAlive());
            env.setPrimaryFog(atmosphere.get());
        }
    } else {
        if (atmosphere)
            env.setPrimaryFog(nullptr);
        atmosphere = nullptr;
    }
}

void ClientPlanet::updateShadowMap(int32_t size)
{
    shadowMapSize = size;
    RenderDomain::Aspect* aspect = getDefaultAspect();
    if (!sunLight || !aspect)
        return;
    if (size <= 0) {
        sunLight->setShadowMap(nullptr);
        return;
    }
    ky::Ref<vorl::ren::ShadowMap> map = aspect->getLightingEnvironment().createShadowMap(32, size, size);
    if (map)
        map->setFeedback(true);
    sunLight->setShadowMap(map.get());  // the previous map goes
    // A new map projects through the sun's box from its next frame on.
    if (ky::length(sunDirection) > 0)
        aimSun(sunDirection);
}

void ClientPlanet::updateSunDirection()
{
    if (!getPlanetParams())
        return;
    // The sun's light at the planet, in the planet's frame: from the world
    // origin toward the planet's centre.
    const ky::Vec3<float> o = getInverseWorldMatrix().translation();
    const ky::Vec3<float> d = o * (-1.0f / (ky::length(o) + kSmallest));
    aimSun(d);
}

void ClientPlanet::setSunDirection(const ky::Vec3<float>& direction)
{
    if (!sunLight)
        return;
    aimSun(direction);
}

void ClientPlanet::aimSun(const ky::Vec3<float>& d)
{
    if (!renderDomain)
        return;
    sunDirection = d;
    RenderDomain::Aspect& aspect = renderDomain->getAspect();
    vorl::ren::LightingEnvironment& env = aspect.getLightingEnvironment();
    if (ambientLight)
        env.setAmbient(d, {0, 0, 0}, ambientLight.get());
    const PlanetBP* params = getPlanetParams();
    if (!sunLight || !params)
        return;
    // The sun's box: the planet and its band, seen from the sun's side. A
    // direction of no length (a planet at the origin) keeps the last box.
    if (!(ky::length(d) > 0))
        return;
    const float m = 3 * params->radius + 400 + 40;
    const ky::Mat4 view = ky::Mat4::lookAt(d * -m, {0, 0, 0}, {0, 0, 1});
    const int32_t convention = renderDomain->getRenderer().queryCapability(0, 0, 0);
    const ky::Mat4 projection = ky::Mat4::orthographic(convention == 1 ? 1 : 0, -m, m, -m, m, 0, 2 * m);
    const ky::Mat4 matrix = projection * view;
    // The sun shines through its box: over the planet and its band, and
    // what stands in it shadows what lies behind.
    sunLight->setTransform(matrix, 0);
    aspect.forEachDistanceField(
        [&](ky::RefNoCount<ky::Symbol>, vorl::ren::LightDistanceField&, vorl::ren::LightInstance& light) {
            light.setTransform(matrix, 0);
        });
}

void ClientPlanet::showTerrain()
{
    if (!getDefaultAspect() || !builder)
        return;
    showSpec(buildRenderSpec());
}

std::unique_ptr<vorl::RenderComponentSpec> ClientPlanet::buildRenderSpec()
{
    RenderDomain::Aspect* aspect = getDefaultAspect();
    if (!aspect || !builder)
        return nullptr;
    // The gas sphere first for an archetype with a gas material, then the
    // builder's terrain and water meshes.
    auto spec = std::make_unique<vorl::RenderComponentSpec>();
    const PlanetBP* params = getPlanetParams();
    auto add = [&](const ky::Ref<vorl::Mesh>& mesh) {
        if (!mesh)
            return;
        vorl::RenderComponentSpec::Part part;
        part.mesh = mesh;
        spec->parts.push_back(part);
    };
    const PlanetLook look = archetypeLook(params, false);
    if (look.gasMaterial) {
        vorl::Material gas = look.gasMaterial;
        gas.setVector("PlanetParams",
                      {float(params->random_seed), (params->temperature + 1.5f) / 3.5f, params->radius, 0});
        if (vorl::MeshFactory* meshes = aspect->getDomain().getRenderer().getMeshFactory())
            add(vorl::buildSphereMesh(*meshes, gas, params->radius, vorl::kSmoothSphereLevels));
    }
    for (const ky::Ref<vorl::Mesh>& mesh : builder->terrainMeshes.meshes)
        add(mesh);
    for (const ky::Ref<vorl::Mesh>& mesh : builder->waterMeshes.meshes)
        add(mesh);
    spec->lodStarts.push_back(0);
    const float r = std::max(getOuterRadius(), 1.0f);
    spec->bounds = {{-r, -r, -r}, {r, r, r}};
    return spec;
}

void ClientPlanet::showSpec(std::unique_ptr<vorl::RenderComponentSpec> spec)
{
    RenderDomain::Aspect* aspect = getDefaultAspect();
    if (!aspect || !spec)
        return;
    if (!terrainComponent)
        terrainComponent = std::make_unique<vorl::RenderComponent>(&aspect->getRenderWorld(), ky::Mat4());
    // Shown or hidden as the planet's life says; setSpec makes the instances.
    terrainComponent->enabled = terrainVisible;
    terrainComponent->setLightingEnvironment(&aspect->getLightingEnvironment());
    terrainComponent->setSpec(spec.get());
    terrainSpec = std::move(spec);  // the old spec after the component lets go of it
}

void ClientPlanet::showOrbitalShell()
{
    RenderDomain* domain = getRenderDomain();
    vorl::MeshFactory* meshes = domain ? domain->getRenderer().getMeshFactory() : nullptr;
    if (!meshes)
        return;
    // The built radius once there is a physics world.
    const float r = (physicsWorld ? physicsWorld->planetRadius : getSpecRadius()) + kOuterMargin;
    vorl::Material shell = vorl::MaterialData::create("orbital_shell");
    shell.setVector("Color", {0, 1, 0, 0.25f});
    auto spec = std::make_unique<vorl::RenderComponentSpec>();
    vorl::RenderComponentSpec::Part part;
    part.mesh = vorl::buildSphereMesh(*meshes, shell, r, vorl::kSmoothSphereLevels);
    spec->parts.push_back(part);
    spec->lodStarts.push_back(0);
    spec->bounds = {{-r, -r, -r}, {r, r, r}};
    RenderDomain::Aspect& orbital = domain->getSceneAspect(world.layerName(ClientWorld::LayerAROrbital));
    if (!orbitalShell)
        orbitalShell = std::make_unique<vorl::RenderComponent>(&orbital.getRenderWorld(), ky::Mat4());
    orbitalShell->setSpec(spec.get());  // its instances in place of the old ones
    orbitalShellSpec = std::move(spec);  // the old spec after the component lets go of it
}

// ---- Placement ---------------------------------------------------------------------

qvent::StructurePlacementResult ClientPlanet::checkPlacement(const ky::OBB& box, int32_t layerMask,
                                                             std::vector<DynamicObj*>& overlaps, bool fullTest,
                                                             bool ignoreLayerMismatch)
{
    if (!navWorld)
        return qvent::GroundInvalid;
    // The client's structure bodies are owned by their client units.
    auto wreck = [](void* owner) { return owner && static_cast<ClientUnit*>(owner)->unitState().health <= 0; };
    const qvent::StructurePlacementResult result =
        qvent::verifyStructurePlacement(*navWorld, box, layerMask, wreck, overlaps, fullTest, ignoreLayerMismatch);
    if (result != qvent::Valid)
        return result;
    // A Titan being built keeps the ground about it.
    const float reach = ky::length(box.halfExtents);
    const ky::AABB around{box.center - ky::Vec3<float>{reach, reach, reach},
                          box.center + ky::Vec3<float>{reach, reach, reach}};
    bool titan = false;
    spatialTree.queryBox(
        around,
        [&](ClientEntity* e) {
            ClientUnit* u = e->asUnit();
            if (!u || !u->getSpec() || !u->getSpec()->unit_types.contains(uint8_t(UnitType::Titan)))
                return true;
            const UnitState& s = u->unitState();
            if (s.built_frac < 1 && s.health > 0 && ky::lengthSquared(s.pos - box.center) <= reach * reach)
                titan = true;
            return !titan;
        },
        ~0u);
    return titan ? qvent::OverlapRejected : qvent::Valid;
}

// ---- Feature batches ---------------------------------------------------------------

void ClientPlanet::addFeatureInstance(const ClientFeature& feature)
{
    const FeatureSpec* spec = feature.getSpec();
    RenderDomain::Aspect* aspect = getDefaultAspect();
    if (!spec || !aspect)
        return;
    removeFeatureInstance(feature);
    const FeatureState& s = feature.featureState();
    const ky::Mat4 transform = ky::Quat<float>::toMat4(s.orient, s.pos);
    auto it = featureBatches.find(spec);
    if (it == featureBatches.end()) {
        auto holder = std::make_unique<vorl::BatchedMeshHolder>(&aspect->getRenderWorld());
        vorl::MeshFactory* meshes = aspect->getDomain().getRenderer().getMeshFactory();
        if (meshes && spec->geometry) {
            vorl::ManifoldMeshData data(meshes);
            spec->geometry->buildMeshes(data);
            if (!data.meshes.empty() && data.meshes.front())
                holder->setMesh(data.meshes.front().get(), &aspect->getLightingEnvironment());
        }
        it = featureBatches.emplace(spec, std::move(holder)).first;
    }
    vorl::BatchedMeshHolder& holder = *it->second;
    // The renderer's group grows as it needs; a full one answers -1.
    const int64_t handle = holder.group ? holder.group->addInstance(transform) : -1;
    if (handle >= 0)
        featureInstances[&feature] = {spec, handle};
}

void ClientPlanet::removeFeatureInstance(const ClientFeature& feature)
{
    auto it = featureInstances.find(&feature);
    if (it == featureInstances.end())
        return;
    auto batch = featureBatches.find(it->second.first);
    if (batch != featureBatches.end() && batch->second->group)
        batch->second->group->removeInstance(it->second.second);
    featureInstances.erase(it);
}

vorl::BatchedMeshHolder* ClientPlanet::featureBatch(const FeatureSpec* spec) const
{
    auto it = featureBatches.find(spec);
    return it == featureBatches.end() ? nullptr : it->second.get();
}

// ---- Icon groups -------------------------------------------------------------------

vorl::Material ClientPlanet::iconAtlasMaterial(const ClientIconAtlas* atlas, bool dimensions)
{
    vorl::Material m = vorl::MaterialData::create("particle_transparent_nohdr");
    if (ky::Ref<vorl::Texture> texture = atlas ? atlas->getTexture() : nullptr) {
        m.setTexture("Texture", texture);
        if (dimensions) {
            const float columns = float(std::max<size_t>(atlas->getColumns(), 1));
            const float rows = float(std::max<size_t>(atlas->getRows(), 1));
            const float cell = float(atlas->getIconSize());
            m.setVector("atlas_dims", {1 / columns, 1 / rows, cell, cell});
        }
    }
    return vorl::Material(vorl::MaterialData::intern(m.get()));
}

void ClientPlanet::createIconGroups()
{
    const vorl::Material icons = iconAtlasMaterial(world.viewer.iconAtlas, false);
    iconGroupSet.strategic = direct[0]->getIconGroup(icons, "icon");
    iconGroupSet.blip = direct[1]->getIconGroup(icons, "blip");
    iconGroupSet.feature = direct[2]->getIconGroup(icons, "blip");
}

void ClientPlanet::createUiIconGroups()
{
    const ClientIconAtlas* special = world.viewer.specialIconAtlas;
    const vorl::Material withDims = iconAtlasMaterial(special, true);
    const vorl::Material plain = iconAtlasMaterial(special, false);
    iconGroupSet.direct = direct[3]->getBasicGroup(withDims, "direct", 4);
    iconGroupSet.selection = direct[4]->getBasicGroup(plain, "selection", 0);
    iconGroupSet.hover = direct[5]->getBasicGroup(plain, "hover", 4);
    for (size_t i = 0; i < 4; ++i)
        iconGroupSet.bars[i] = direct[6 + i]->getStatusGroup(withDims, "status");
}

void ClientPlanet::refreshIconGroups()
{
    // An atlas makes its texture when its page first draws and a new one
    // when its list changes size; the groups' materials hold the textures
    // they were made with, so an address seen again is the same texture.
    auto textureOf = [](const ClientIconAtlas* atlas) {
        return atlas ? atlas->getTexture().get() : static_cast<const vorl::Texture*>(nullptr);
    };
    const vorl::Texture* icons = textureOf(world.viewer.iconAtlas);
    const vorl::Texture* special = textureOf(world.viewer.specialIconAtlas);
    if (!iconGroupsMade || icons != iconGroupTexture) {
        iconGroupTexture = icons;
        createIconGroups();
    }
    if (!iconGroupsMade || special != uiGroupTexture) {
        uiGroupTexture = special;
        createUiIconGroups();
    }
    iconGroupsMade = true;
}

}  // namespace client
