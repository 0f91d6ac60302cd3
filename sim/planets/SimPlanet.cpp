#include "sim/planets/SimPlanet.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "history/HistoryWorld.h"
#include "history/PlanetHistory.h"
#include "ky/Fatal.h"
#include "ky/Heap.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuildTurns.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSurface.h"
#include "sim/components/DamageVolume.h"
#include "sim/components/FireManager.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/entities/SimDynamicBrush.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/units/SimUnit.h"
#include "sim/world/Sim.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/FeatureSpec.h"
#include "specs/PlanetWeaponSpec.h"
#include "specs/SpecCallbacks.h"
#include "trelproto/records/PlanetConfig.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/geometry/GeometryFlags.h"
#include "vorl/resources/SpecLib.h"

namespace {

// The physics world's tolerance and the navigation mesh's level below the
// water surface, fixed for every planet.
constexpr float kPhysicsTolerance = 0.001f;
constexpr float kNavLevelOffset = -1.0f;
constexpr float kMetalPlanetMinRadius = 500.0f;
constexpr float kPatrolSpacing = 10.0f;
// Five control points on a ring about the +Z pole, 72 degrees apart from 54
// degrees, 305.5 surface units from the pole.
constexpr int kControlPointCount = 5;
constexpr float kControlPointArc = 305.5f;
constexpr float kControlPointSpacing = 1.2566371f;
constexpr float kControlPointFirst = 0.94247776f;
constexpr float kControlPointCastMargin = 5.0f;
constexpr int32_t kControlPointLayers = 71;
// The turns the planet builds of a system start in: one at a time, largest
// first, so start-up does not hold every build's peak at once, with the
// smallest waiting build beside a navigation, whose long serial stretches
// would leave a core idle. Strictly in turn the peak is the largest
// planet's own, but start-up takes longer while the stretches last.
constexpr PlanetBuildTurns::Schedule kBuildSchedule = PlanetBuildTurns::Schedule::SmallestBesideNavigation;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fresh watcher in place of the one in `slot`: a file change runs `reload`
// on the world's update queue, so it reaches the planet between ticks.
void rearm(ky::Ref<vorl::ChangeWatcher>& slot, ky::TaskQueue& queue, std::function<void()> reload)
{
    if (slot)
        slot->cancel();
    slot = ky::Ref<vorl::ChangeWatcher>(new vorl::ChangeWatcher(std::move(reload), queue));
}

// A ground radius curve at the world's time, 0 while it holds nothing.
float groundAt(const StepCurve<float>& curve, const SimWorld* world)
{
    return curve.empty() ? 0.0f : curve.sample(world ? world->now() : 0);
}

void fail(std::string* error, std::string text)
{
    KY_LOG(Error) << text;
    if (error)
        *error = std::move(text);
}

}  // namespace

struct SimPlanet::PreparedNavigation {
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavGeom> geom;
    std::unique_ptr<nav::NavWorld> world;
};

namespace {

// The planet's navigation from its finished build: the navigation geometry,
// a physics world with the planet's radii and the geometry's collision
// geometry, and with a spec the navigation world built from them.
// `minGround` and `maxGround` are the planet's ground radii.
void makeNavigation(SimPlanet::PreparedNavigation& out, SimWorld& w, uint32_t configIndex, PlanetBuilder& builder,
                    nav::NavSpec* spec, float minGround, float maxGround)
{
    SimServices& services = *w.services;
    out.physics = std::make_unique<PhysicsWorld>(services.profiler, kPhysicsTolerance,
                                                 w.multithreaded ? services.parallelFor : nullptr);
    Clock::time_point start = Clock::now();
    out.geom = std::make_unique<nav::NavGeom>();
    nav::NavGeom* geom = out.geom.get();
    builder.buildNavMesh(
        [geom](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom->addLandGeometry(g, f); },
        [geom](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom->addWaterGeometry(g, f); },
        [geom](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom->addSeafloorGeometry(g, f); },
        kNavLevelOffset, w.multithreaded ? services.parallelFor : nullptr);
    KY_LOG(Info) << "Planet[" << configIndex << "] Collision Geometry Init time[" << secondsSince(start) << "s]";

    out.geom->buildCollisionGeometry(w.multithreaded ? services.parallelFor : nullptr);
    PhysicsWorld& physics = *out.physics;
    physics.planetRadius = std::max(builder.config->radius, 0.0f);
    physics.minGroundRadius = std::max(minGround, 0.0f);
    physics.maxGroundRadius = std::max(maxGround, 0.0f);
    physics.waterRadius = std::max(builder.waterRadius, 0.0f);
    physics.secondSurfaceRadius = std::max(builder.lavaRadius, 0.0f);
    physics.collisionGeometry = out.geom->collisionGeometry();
    // The units' state callbacks (SimUnit::onBodyStateChanged) only hold the
    // change or register and release tick handles.
    physics.stateCallbacksOnlyNote = true;

    if (spec)
        nav::setUpNavWorld(out.world, configIndex, spec, services.profiler, out.physics.get(), out.geom.get(),
                           w.updateQueue, w.multithreaded ? services.parallelFor : nullptr);
}

}  // namespace

struct SimPlanet::BuildJob {
    std::mutex lock;
    bool stopped = false;  // the pending build was dropped: start nothing, cancel what runs
    std::unique_ptr<PlanetBuilder> builder;
    std::string refusal;  // why the builder did not start
    Clock::time_point start;
};

namespace {

// The builder services of the world's planets.
PlanetBuilder::Services builderServicesOf(const SimWorld& world)
{
    const SimServices& services = *world.services;
    PlanetBuilder::Services builderServices;
    builderServices.specLibrary = services.specLib;
    builderServices.taskQueue = services.backgroundTasks;
    builderServices.parallelForDriver = services.parallelFor;
    builderServices.releasesCsg = true;  // set-up releases the CSG once the planet is navigable
    return builderServices;
}

}  // namespace

void SimPlanet::startBuilds(SimWorld* world, const std::vector<BuildTurn>& builds)
{
    if (!world->multithreaded)
        return;
    std::vector<const BuildTurn*> prepared;
    std::vector<double> weights;
    for (const BuildTurn& t : builds)
        if (t.build->config) {
            prepared.push_back(&t);
            weights.push_back(PlanetBuildTurns::weightOf(*t.build->config));
        }
    auto turns = std::make_shared<PlanetBuildTurns>(std::move(weights), kBuildSchedule);
    // Loaded here, on the sim thread, before the geometry is split by its
    // slope threshold; the planet loads it again (the same entry) with its
    // own watcher, and logs it when it does not load.
    nav::NavSpec* spec = world->services->specLib->get<nav::NavSpec>(nav::kNavSpecPath, nullptr);
    for (size_t k = 0; k < prepared.size(); ++k) {
        const BuildTurn& t = *prepared[k];
        PendingBuild& build = *t.build;
        build.job = std::make_shared<BuildJob>();
        std::shared_ptr<PreparedNavigation> navigation;
        if (spec) {
            navigation = std::make_shared<PreparedNavigation>();
            build.navigation = navigation;
        }
        // A new planet's ground radii are its build's: init writes them into
        // the history before it reads them. A loaded planet's are read from
        // its history now, on the sim thread, as init would read them.
        const bool fromHistory = t.loaded != nullptr;
        const float loadedMin = t.loaded ? groundAt(t.loaded->minGroundHeight, world) : 0.0f;
        const float loadedMax = t.loaded ? groundAt(t.loaded->maxGroundHeight, world) : 0.0f;
        build.navigationJob = std::jthread([world, configIndex = t.configIndex, spec, navigation, fromHistory,
                                            loadedMin, loadedMax, k, turns, job = build.job,
                                            config = build.config](std::stop_token stop) {
            // Every way out ends the turn; a dropped build stops the rest.
            struct EndTurn {
                PlanetBuildTurns& turns;
                size_t k;
                ~EndTurn() { turns.finished(k); }
            } endTurn{*turns, k};
            std::stop_callback cancel(stop, [&turns, &job] {
                turns->stop();
                std::lock_guard<std::mutex> hold(job->lock);
                job->stopped = true;
                if (job->builder)
                    job->builder->cancel();
            });
            if (!turns->waitTurn(k, stop))
                return;
            PlanetBuilder* builder = nullptr;
            {
                std::lock_guard<std::mutex> hold(job->lock);
                if (job->stopped)
                    return;
                job->start = Clock::now();
                try {
                    job->builder = PlanetBuilder::create(config, builderServicesOf(*world), &job->refusal);
                } catch (const std::exception& e) {
                    job->refusal = e.what();
                }
                builder = job->builder.get();
            }
            if (!builder)
                return;
            builder->doneEvent().wait();
            turns->built(k);
            if (!navigation || !builder->succeeded())
                return;
            makeNavigation(*navigation, *world, configIndex, *builder, spec,
                           fromHistory ? loadedMin : builder->minRadius, fromHistory ? loadedMax : builder->maxRadius);
            // Navigable: only later brushes read the CSG, and they build what
            // they need again, so it goes before the next build starts, and
            // with it the pages the heap would keep: the next build's peak
            // then lies over what the made planets keep, not over them too.
            builder->releaseCsg();
            ky::returnFreeHeapPages();
        });
    }
}

SimPlanet::PendingBuild SimPlanet::prepareBuild(SimWorld* world, uint32_t configIndex, std::string* error)
{
    PendingBuild pending;
    const std::string tag = "Planet[" + std::to_string(configIndex) + "]";
    if (configIndex >= world->planetConfigs.size()) {
        fail(error, tag + " names no entry of the system's " + std::to_string(world->planetConfigs.size()) +
                        " planet configs");
        return pending;
    }
    SimServices& services = *world->services;
    if (!services.backgroundTasks) {
        fail(error, tag + " cannot be built without a background task queue");
        return pending;
    }
    const PlanetConfig& config = world->planetConfigs[configIndex];
    std::shared_ptr<PlanetBP> bp;
    try {
        bp = PlanetBP::decode(config.builder_data, *services.specLib);
    } catch (const std::exception& e) {
        fail(error, tag + " configuration refused: " + e.what());
        return pending;
    }
    // The builder's own check, made before any build starts.
    const std::string why = bp ? bp->validate() : "no planet configuration";
    if (!why.empty()) {
        KY_LOG(Error) << "PlanetBuilder: refused: " << why;
        fail(error, tag + " configuration refused: " + why);
        return pending;
    }
    pending.config = std::move(bp);
    return pending;
}

std::unique_ptr<PlanetBuilder> SimPlanet::finishBuild(SimWorld* world, uint32_t configIndex, PendingBuild build,
                                                      std::string* error)
{
    const std::string tag = "Planet[" + std::to_string(configIndex) + "]";
    std::unique_ptr<PlanetBuilder> builder = std::move(build.builder);
    std::string why;
    if (build.job) {
        if (build.navigationJob.joinable())
            build.navigationJob.join();
        builder = std::move(build.job->builder);
        build.start = build.job->start;
        why = build.job->refusal;
    } else if (!builder && build.config) {
        build.start = Clock::now();
        builder = PlanetBuilder::create(build.config, builderServicesOf(*world), &why);
    }
    if (!builder) {
        fail(error, tag + " configuration refused: " + why);
        return nullptr;
    }
    builder->doneEvent().wait();
    KY_LOG(Info) << tag << " Planet Builder Init time[" << secondsSince(build.start) << "s]";
    if (!builder->succeeded()) {
        fail(error, tag + " build failed");
        return nullptr;
    }
    return builder;
}

std::unique_ptr<PlanetBuilder> SimPlanet::buildPlanet(SimWorld* world, uint32_t configIndex, std::string* error)
{
    PendingBuild pending = prepareBuild(world, configIndex, error);
    return pending.config ? finishBuild(world, configIndex, std::move(pending), error) : nullptr;
}

ky::Ref<SimPlanet> SimPlanet::create(SimWorld* world, uint32_t configIndex, std::string* error,
                                     PendingBuild started)
{
    // finishBuild joins the navigation job with the build it takes.
    std::shared_ptr<PreparedNavigation> navigation = started.navigation;
    std::unique_ptr<PlanetBuilder> builder = started.config
                                                 ? finishBuild(world, configIndex, std::move(started), error)
                                                 : buildPlanet(world, configIndex, error);
    if (!builder)
        return nullptr;
    auto history = std::make_unique<PlanetHistory>(world->historyWorld, world->nextEntityId(), 0, configIndex);
    ky::Ref<SimPlanet> planet(new SimPlanet(world, std::move(history), std::move(builder)));
    const PlanetConfig& config = planet->config();
    planet->celestialBody_ = world->starSystem->addBody(int32_t(planet->id()), config.position, config.velocity,
                                                        config.mass, config.radius, true);
    planet->init(true, navigation.get());
    return planet;
}

ky::Ref<SimPlanet> SimPlanet::fromHistory(SimWorld* world, std::unique_ptr<PlanetHistory>& history,
                                          std::string* error)
{
    return fromHistory(world, history, error, PendingBuild{});
}

ky::Ref<SimPlanet> SimPlanet::fromHistory(SimWorld* world, std::unique_ptr<PlanetHistory>& history,
                                          std::string* error, PendingBuild started)
{
    KY_CHECK(history != nullptr);
    // finishBuild joins the navigation job with the build it takes.
    std::shared_ptr<PreparedNavigation> navigation = started.navigation;
    std::unique_ptr<PlanetBuilder> builder =
        started.config ? finishBuild(world, history->configIndex, std::move(started), error)
                       : buildPlanet(world, history->configIndex, error);
    if (!builder)
        return nullptr;
    ky::Ref<SimPlanet> planet(new SimPlanet(world, std::move(history), std::move(builder)));
    const PlanetConfig& config = planet->config();
    // Its orbit comes back from the curves in postLoadFixup.
    CelestialSystem& system = *world->starSystem;
    planet->celestialBody_ = new CelestialBody(int32_t(planet->id()), &system, ky::Vec3<float>{0, 0, 0},
                                               config.mass, config.radius, system.mTime,
                                               system.seedFor(int32_t(planet->id())));
    system.appendBody(planet->celestialBody_);
    planet->init(false, navigation.get());
    return planet;
}

SimPlanet::SimPlanet(SimWorld* world, std::unique_ptr<PlanetHistory> history, std::unique_ptr<PlanetBuilder> builder)
    : SimEntity(world, std::move(history)),
      builder_(std::move(builder)),
      fireManager_(std::make_unique<FireManager>(world))
{
    PlanetHistory& h = planetHistory();
    weaponControl.recorder = {&h.weaponInfo, &h, kWeaponInfoMask};
    readArchetype();
}

SimPlanet::~SimPlanet()
{
    weaponImpactEffect_ = nullptr;
    weaponExitEffect_ = nullptr;
    cancelWatchers();
    dropPlanetLife();
    brushTimeline.clear();
    thrustResolver_.reset();
    navWorld_.reset();
    navGeom_.reset();
    physics_.reset();
    builder_.reset();
}

PlanetHistory& SimPlanet::planetHistory() const { return *static_cast<PlanetHistory*>(history()); }

uint32_t SimPlanet::configIndex() const { return planetHistory().configIndex; }

const PlanetConfig& SimPlanet::config() const { return world()->planetConfigs[configIndex()]; }

void SimPlanet::init(bool newPlanet, PreparedNavigation* navigation)
{
    SimWorld& w = *world();
    SimServices& services = *w.services;
    PlanetHistory& h = planetHistory();
    const int32_t now = w.now();

    if (newPlanet) {
        h.minGroundHeight.appendStep(&h, kMinGroundHeightMask, now, builder_->minRadius);
        h.maxGroundHeight.appendStep(&h, kMaxGroundHeightMask, now, builder_->maxRadius);
    }

    PreparedNavigation made;
    if (!navigation || !navigation->physics) {
        // The spec is read before any navigation geometry is made: land is
        // split by the spec's slope threshold, the same for every planet of
        // the process.
        loadNavSpec();
        makeNavigation(made, w, configIndex(), *builder_, navSpec_, getMinGroundHeight(), maxGroundHeight());
        navigation = &made;
    }
    physics_ = std::move(navigation->physics);
    navGeom_ = std::move(navigation->geom);
    navWorld_ = std::move(navigation->world);
    // Made ahead: the planet's own spec and watcher; a world the spec
    // could not make before is made now.
    if (navigation != &made)
        loadNavSpec();

    int32_t featureCount = 0;
    if (newPlanet && builder_->surface) {
        builder_->surface->forEachFeature([&](const FeatureInstance& f) {
            if (!f.spec)
                return;
            SimFeature::create(&w, f.spec->name, now, this, f.transform.translation(),
                               ky::Quat<float>::fromMatrix(f.transform));
            ++featureCount;
        });
    }
    KY_LOG(Info) << "SimPlanet: Created " << featureCount << " features";

    if (newPlanet) {
        const PlanetConfig& c = config();
        ky::Vec3<float> pos = celestialBody_ ? celestialBody_->mPosition : c.position;
        ky::Vec3<float> vel = celestialBody_ ? celestialBody_->mVelocity : c.velocity;
        h.pos.appendImpulse(&h, kPosMask, now, pos);
        h.orient.appendImpulse(&h, kOrientMask, now, ky::Quat<float>{});
        h.armyThrustPower.appendStep(&h, kArmyThrustPowerMask, now, {});
        h.thrustControlArmy.appendStep(&h, kThrustControlArmyMask, now, -1);
        PlanetWeaponInfo none;
        none.controllingArmy = 0xFFFFFFFFu;
        none.targetPlanet = 0xFFFFFFFFu;
        none.state = PlanetWeaponState::Idle;
        h.weaponInfo.appendStep(&h, kWeaponInfoMask, now, none);
        h.targetPlanet.appendStep(&h, kTargetPlanetMask, now, -1);
        h.selfGuided.appendStep(&h, kSelfGuidedMask, now, false);
        h.collisionImminent.appendStep(&h, kCollisionImminentMask, now, false);
        h.dead.appendStep(&h, kDeadMask, now, c.start_destroyed);
        h.respawn.appendStep(&h, kRespawnMask, now, false);
        h.velocity.appendImpulse(&h, kVelocityMask, now, vel);
    }

    bindCelestialBody(now, newPlanet);

    thrustResolver_.reset();
    if (config().required_thrust_power > 0) {
        ky::Json json = ky::Json::makeObject();
        json.set("required_power", ky::Json(double(config().required_thrust_power)));
        const OrbitalThrustResolverSpec* spec =
            specFromJson<OrbitalThrustResolverSpec>(*services.specLib, {}, json, nullptr);
        // The library hands out null only when the parse throws, which an
        // object never makes it do; the configuration's value is the fallback.
        const float required = spec ? spec->required_power : config().required_thrust_power;
        thrustResolver_ = std::make_unique<OrbitalThrustResolver>(
            this, required, CurveBinding<StepCurve<std::vector<float>>>{&h.armyThrustPower, &h, kArmyThrustPowerMask},
            CurveBinding<StepCurve<int32_t>>{&h.thrustControlArmy, &h, kThrustControlArmyMask});
    }

    if (isMetalPlanet()) {
        if (newPlanet)
            placeControlPoints();
        loadPlanetWeaponSpec();
    }

    distributeEvenTargets(kPatrolSpacing);

    // The server keeps no CSG: later dynamic brushes change nothing there.
    builder_->releaseCsg();

    requestTick(TickPhase::Execute);
    requestingExecute_ = true;
}

void SimPlanet::placeControlPoints()
{
    SimWorld& w = *world();
    // Without the control point feature file the planet has no control
    // points, and so no weapon anybody can hold.
    if (!loadSpec<FeatureSpec>(*w.services->specLib, kControlPointSpecPath, nullptr))
        return;
    const CollisionGeometry* geometry = physics_ ? physics_->collisionGeometry.get() : nullptr;
    if (!geometry)
        return;
    const float radius = getRadius();
    const float outer = getMaxSurfaceRadius() + kControlPointCastMargin;
    const float inner = getMinGroundHeight() - kControlPointCastMargin;
    const ky::Vec3<float> z{0, 0, 1};
    const ky::Quat<float> tilt = ky::Quat<float>::fromAxisAngle(ky::Vec3<float>{0, 1, 0}, kControlPointArc / radius);
    for (int i = 0; i < kControlPointCount; ++i) {
        const float turn = float(i) * kControlPointSpacing + kControlPointFirst;
        const ky::Quat<float> around = ky::Quat<float>::fromAxisAngle(z, turn);
        const ky::Vec3<float> d = ky::Quat<float>::rotate(around, ky::Quat<float>::rotate(tilt, z));
        const SegmentHitResult hit =
            geometry->segmentHitTest(CollisionSegment{d * outer, d * inner}, kControlPointLayers, false, false);
        if (!hit.mesh)
            continue;
        const ky::Vec3<float> normal = hit.triangle ? hit.triangle->normal : d;
        const ky::Quat<float> up = ky::Quat<float>::fromTo(z, normal);
        // Turned about the normal so that the point's -Y faces the +Z pole.
        const ky::Vec3<float> back = ky::Quat<float>::rotate(up, ky::Vec3<float>{0, -1, 0});
        const float spin = ky::signedAngleAroundAxis(back, z, d);
        const ky::Quat<float> orientation = ky::Quat<float>::fromAxisAngle(normal, spin) * up;
        SimFeature::create(&w, kControlPointSpecPath, w.now(), this, hit.point, orientation);
    }
}

void SimPlanet::bindCelestialBody(int32_t, bool)
{
    CelestialBody* body = celestialBody_;
    if (!body)
        return;
    PlanetHistory& h = planetHistory();
    // Gas planets never collide with other planets.
    body->mCollisionChecks = hasTerrain() ? 1 : 0;
    body->bindCurves({&h.pos, &h, kPosMask}, {&h.velocity, &h, kVelocityMask}, {&h.orient, &h, kOrientMask},
                     {&h.orbitalParameters, &h, kOrbitalParametersMask},
                     {&h.celestialItinerary, &h, kCelestialItineraryMask});
    body->mCelestialStateCurve = {&h.celestialState, &h, kCelestialStateMask};
    body->mNotify = [this](const CelestialBodyEvent& e) {
        ImpactData impact;
        impact.state = e.kind == 0 ? ImpactData::kImminent : ImpactData::kHappened;
        impact.impactor = e.other;
        impact.position = e.point;
        // The star system reports from inside its step of the tick, when the
        // world's time already reads the tick's end. The contact happened
        // within the step: it dates from the step's start, so that this
        // tick's execute takes it. Dated at the end, every step of a lasting
        // contact would queue it anew one tick later, and it would never come.
        impact.time = world() ? std::max(world()->now() - Sim::kTickMs, 0) : 0;
        queueImpact(impact);
    };
    // A new planet's orbit runs from its first star-system step, which writes
    // its segments; nothing further starts it.
}

void SimPlanet::loadNavSpec()
{
    SimWorld* w = world();
    if (!w)
        return;
    rearm(navSpecWatcher_, *w->updateQueue, [this] { loadNavSpec(); });
    nav::NavSpec* spec = nav::loadNavSpec(*w->services->specLib, navSpecWatcher_.get());
    if (!spec)
        return;  // logged; a world keeps its previous spec
    navSpec_ = spec;
    if (!navGeom_ || !navGeom_->collisionGeometry())
        return;  // during init: the world is built once the geometry exists
    nav::setUpNavWorld(navWorld_, configIndex(), spec, w->services->profiler, physics_.get(), navGeom_.get(),
                       w->updateQueue, w->multithreaded ? w->services->parallelFor : nullptr);
}

void SimPlanet::loadPlanetWeaponSpec()
{
    SimWorld* w = world();
    if (!w)
        return;
    rearm(weaponSpecWatcher_, *w->updateQueue, [this] { loadPlanetWeaponSpec(); });
    const PlanetWeaponSpec* spec =
        loadSpec<PlanetWeaponSpec>(*w->services->specLib, kPlanetWeaponSpecPath, weaponSpecWatcher_.get());
    if (spec)
        weaponSpec_ = spec;
    else
        KY_LOG(Error) << "Unable to load planet weapon spec at " << kPlanetWeaponSpecPath << ".";
}

void SimPlanet::cancelWatchers()
{
    if (navSpecWatcher_)
        navSpecWatcher_->cancel();
    if (weaponSpecWatcher_)
        weaponSpecWatcher_->cancel();
    navSpecWatcher_ = nullptr;
    weaponSpecWatcher_ = nullptr;
}

void SimPlanet::postRetireCleanup()
{
    if (requestingExecute_ && world()) {
        unrequestTick(TickPhase::Execute);
        requestingExecute_ = false;
    }
    SimEntity::postRetireCleanup();
}

void SimPlanet::detachFromWorld()
{
    cancelWatchers();
    if (requestingExecute_ && world()) {
        unrequestTick(TickPhase::Execute);
        requestingExecute_ = false;
    }
    dropPlanetLife();
    weaponImpactEffect_ = nullptr;
    weaponExitEffect_ = nullptr;
    brushTimeline.clear();
    navWorld_.reset();
    physics_.reset();
    navGeom_.reset();
    builder_.reset();
    SimEntity::detachFromWorld();
}

void SimPlanet::dropPlanetLife()
{
    // Volumes hold features; the features on the planet let go of it on
    // their own way out.
    damageVolumes.clear();
    pendingDamageVolumes.clear();
    impacts.clear();
    for (NearbyTargetBucket& b : nearbyTargetBuckets) {
        b.tree.clear();
        b.units.clear();
    }
    watches_.clear();
}

void SimPlanet::postLoadFixup(int32_t time)
{
    if (celestialBody_)
        celestialBody_->restoreOrbitState(time, -1, ky::Vec3<float>{0, 0, 0});
}

float SimPlanet::getMinGroundHeight() const { return groundAt(planetHistory().minGroundHeight, world()); }

float SimPlanet::maxGroundHeight() const { return groundAt(planetHistory().maxGroundHeight, world()); }

float SimPlanet::getMaxSurfaceRadius() const
{
    float ground = maxGroundHeight();
    if (!builder_)
        return ground;
    return std::max({std::max(builder_->lavaRadius, 0.0f), std::max(builder_->waterRadius, 0.0f), ground});
}

float SimPlanet::getRadius() const { return builder_ ? builder_->config->radius : 0.0f; }

bool SimPlanet::isStartingPlanet() const { return builder_ && builder_->config->starting_planet; }

bool SimPlanet::hasTerrain() const { return enableTerrain_; }

bool SimPlanet::respawns() const { return config().respawn; }

bool SimPlanet::isDead() const
{
    const auto& curve = planetHistory().dead;
    return !curve.empty() && curve.sample(world() ? world()->now() : 0);
}

bool SimPlanet::allowsSurfaceRequirements(uint32_t bits) const
{
    if ((bits & kRequiresGas) && hasTerrain())
        return false;
    // Exactly "metal": the weapon's test (isMetalPlanet) ignores case, this one does not.
    if ((bits & kRequiresMetal) && archetypeName_ != "metal")
        return false;
    if ((bits & kRequiresThrust) && !(config().required_thrust_power > 0))
        return false;
    return true;
}

bool SimPlanet::isMetalPlanet() const
{
    return ky::toLower(archetypeName_) == "metal" && getRadius() >= kMetalPlanetMinRadius;
}
