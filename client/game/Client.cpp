#include "client/game/Client.h"

#include <cmath>
#include <limits>
#include <algorithm>
#include <bit>
#include <vector>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/effects/AnimationWorld.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/game/ClientInterface.h"
#include "client/world/RenderDomain.h"
#include "ky/Hash.h"
#include "ky/Probe.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace client {

namespace {

// The post-update walks thousands of entities, each an allocation of its
// own: the one kAhead places on loads its first three cache lines (the
// vtable pointer, the entity's fields, its kind's hottest) while this one
// runs, instead of each waiting in turn.
constexpr uint64_t kAhead = 2;
void prefetchHead(const ClientEntity* e)
{
    const char* head = reinterpret_cast<const char*>(e);
    __builtin_prefetch(head);
    __builtin_prefetch(head + 64);
    __builtin_prefetch(head + 128);
}

// The selected ids. Every entity of the frame asks it, so a selection whose
// ids lie close together (the usual case: a game's ids count up from 0) is
// a bitmap over their range, one load per question; a wider one hashes the
// ids' four bytes (FNV-1a 64) into a table of a power of two slots, at most
// half full, probed in order.
class IdSet {
public:
    explicit IdSet(const std::vector<int32_t>& ids)
    {
        if (ids.empty())
            return;
        const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
        if (int64_t(*hi) - int64_t(*lo) < kMaxBitmapRange) {
            base = *lo;
            bits.assign(size_t((int64_t(*hi) - base) / 64 + 1), 0);
            for (int32_t id : ids)
                bits[size_t(id - base) / 64] |= uint64_t(1) << ((id - base) & 63);
            return;
        }
        slots.assign(std::max<size_t>(16, std::bit_ceil(ids.size() * 2)), kEmpty);
        for (int32_t id : ids) {
            size_t i = slotOf(id);
            for (; slots[i] != kEmpty && slots[i] != id; i = (i + 1) & (slots.size() - 1)) {
            }
            slots[i] = id;
        }
    }
    bool contains(int32_t id) const
    {
        if (!bits.empty()) {
            const int64_t at = int64_t(id) - base;
            return at >= 0 && at < int64_t(bits.size()) * 64 && (bits[size_t(at / 64)] >> (at & 63)) & 1;
        }
        if (slots.empty())
            return false;
        for (size_t i = slotOf(id);; i = (i + 1) & (slots.size() - 1)) {
            if (slots[i] == id)
                return true;
            if (slots[i] == kEmpty)
                return false;
        }
    }

private:
    static constexpr int64_t kMaxBitmapRange = int64_t(1) << 18;  // 32 KiB of bits at most
    static constexpr int32_t kEmpty = -1;  // entity ids are never negative
    size_t slotOf(int32_t id) const { return size_t(ky::fnv1a64(&id, sizeof id)) & (slots.size() - 1); }
    int32_t base = 0;
    std::vector<uint64_t> bits;
    std::vector<int32_t> slots;
};

IdSet selectedUnitIds(const ClientWorld& world, const ClientInterface* interface)
{
    // Live selected units only: an id the world does not hold as a unit is
    // left out.
    std::vector<int32_t> ids;
    if (interface)
        for (int32_t id : interface->selection)
            if (id >= 0 && world.findUnit(id))
                ids.push_back(id);
    return IdSet(ids);
}

}  // namespace

void Client::OffscreenUpdateVar::set(const std::string& text)
{
    offscreenUpdateOn = !(text == "false" || text == "0");
}

Client::Client(vorl::AsyncParallelForDriver* driver, vorl::AudioWrapper* audio, ClientInterface* interface,
               const void* unitContext, HistoryViewer& viewer, vorl::Profiler& profiler)
    : world(driver, audio), interface(interface), unitContext(unitContext), profiler(profiler)
{
    viewpoint = std::make_unique<ClientViewpointImpl>(viewer, profiler, *this, infoFactory);
    goLive();
    vorl::ConsoleRegistry::instance().addVariable(&offscreenVar);
}

Client::~Client()
{
    vorl::ConsoleRegistry::instance().removeVariable(&offscreenVar);
    pendingRemovals.clear();
    viewpoint.reset();  // every client entity it made, before the world they live in
}

std::unique_ptr<ViewpointObject> Client::createObject(int32_t entityType, const ViewpointObjectState& state,
                                                      const TimescopeTime& time)
{
    // Each kind's state record is the one its info samples (ObjectInfos).
    switch (entityType) {
    case 0:
        return std::make_unique<ClientArmy>(world, static_cast<const ArmyState&>(state));
    case 2:
        return std::make_unique<ClientFeature>(world, static_cast<const FeatureState&>(state));
    case 3:
        return std::make_unique<ClientUnit>(world, static_cast<const UnitState&>(state), time, unitContext);
    case 4:
        return std::make_unique<ClientProjectile>(world, static_cast<const ProjectileState&>(state));
    case 5:
        return std::make_unique<ClientOrder>(world, static_cast<const OrderState&>(state));
    case 6:
        return std::make_unique<ClientBeam>(world, static_cast<const BeamState&>(state));
    case 7:
        return std::make_unique<ClientDynamicDecal>(world, static_cast<const DynamicDecalState&>(state));
    case 8:
        return std::make_unique<ClientPlanet>(world, static_cast<const PlanetState&>(state), time);
    case 9:
        return std::make_unique<ClientDynamicBrush>(world, static_cast<const DynamicBrushState&>(state));
    case 10:
        return std::make_unique<ClientAudioVisualEffect>(world, static_cast<const AudioVisualEffectState&>(state),
                                                         time);
    case 11:
        return std::make_unique<ClientPing>(world, static_cast<const PingState&>(state));
    case 13:
        return std::make_unique<ClientBlip>(world, static_cast<const BlipState&>(state));
    default:
        return nullptr;  // 1 players, 12 factory bindings, and unknown codes
    }
}

// ---- The frame steps -------------------------------------------------------------

void Client::update()
{
    static const uint32_t zone = probe::registerZoneName("client::Client::update");
    static const uint32_t brushZone = probe::registerZoneName("client::Client::update planet dynamic brushes");
    probe::ScopedZone scope(zone);
    const TimescopeTime& t = timescope().getTimescope();
    const int32_t playerArmy = interface ? interface->getPlayerArmy() : -1;
    // Truncated toward zero; a time beyond the 32-bit range cannot come from
    // a stream (its times are 32-bit history units).
    const int32_t timeUnits = std::isfinite(t.timeUnits) && std::fabs(t.timeUnits) < 2147483520.0f
                                  ? int32_t(t.timeUnits)
                                  : 0;
    const bool forward = getPlaybackRate() >= 0;
    {
        probe::ScopedZone brushes(brushZone);
        for (ClientPlanet* planet : world.planets)
            if (planet)
                planet->updateDynamicBrushes(timeUnits, forward);
    }
    world.refreshIconMaterials();
    world.drainPending();
    world.setPlayerArmy(world.armyEntityId(playerArmy));
    const IdSet selected = selectedUnitIds(world, interface);
    for (ClientEntity* entity : world.updateList) {
        bool own = false, isSelected = false;
        if (ClientUnit* unit = entity->asUnit()) {
            own = unit->armyIndex() == playerArmy;
            isSelected = selected.contains(unit->id());
        }
        entity->frameUpdate(t.time, t.step, own, isSelected);
    }
}

void Client::updateCamera(const Camera& camera)
{
    static const uint32_t zone = probe::registerZoneName("client::Client::updateCamera");
    probe::ScopedZone scope(zone);

    // The camera's frustum over its whole viewport, in its controller's
    // frame: the focus planet's, or world space without one.
    spaces.clear();
    const CameraController* controller = camera.activeController();
    const ClientPlanet* focus = controller ? world.findPlanet(controller->getPlanetId()) : nullptr;
    // The pose is in the focus planet's frame; each particle world is in its
    // own (world space, or its planet's), so the eye is kept in world space.
    const ky::Vec3<float> eye = camera.getCurrentPose().position;
    particleEye = focus ? focus->getWorldMatrix().transformPoint(eye) : eye;
    const CameraViewport& viewport = camera.getViewport();
    ky::Frustum frame = camera.screenRectToFrustum({viewport.left, viewport.top},
                                                   {viewport.right - 1, viewport.bottom - 1});
    if (focus) {
        spaces.emplace_back(-1, frame.transformed(focus->getWorldMatrix()));
        spaces.emplace_back(focus->id(), std::move(frame));
    } else {
        spaces.emplace_back(-1, std::move(frame));
    }

    ViewFlags localFlags;
    ViewFlags& flags = interface ? interface->viewFlags : localFlags;
    refreshViewFlags(flags, camera, focus);

    const bool cullOffscreen = offscreenUpdateOn;
    CameraPass pass;
    pass.camera = &camera;
    vorl::ProfileScope entities(profiler, kCameraScope);
    // Counted here and added once: the profiler locks for each addition.
    int64_t offscreen = 0;
    for (ClientEntity* entity : world.updateList) {
        ClientUnit* unit = entity->asUnit();
        int32_t space = -1;
        const ClientPlanet* planet = nullptr;
        if (unit && unit->planetId() != -1) {
            auto it = world.planetMap.find(unit->planetId());
            if (it != world.planetMap.end() && it->second) {
                space = it->first;
                planet = it->second;
            }
        }
        pass.frustum = &frustumIn(space, planet);
        if (cullOffscreen && unit && !entity->intersectsFrustum(*pass.frustum)) {
            entity->updateCameraOffscreen(pass, flags);
            ++offscreen;
        } else {
            entity->updateCamera(pass, flags);
        }
    }
    if (offscreen > 0)
        profiler.addCounter(kOffscreenCount, offscreen);
    // The units' boxes of the focus planet's navigation debug drawer.
    if (focus)
        focus->storeNavDebugBoxes(world.updateList);  // client/entities/planet/ClientPlanetNavDebug.cpp
    // The world's queued render-texture requests are served here once the
    // world queues them.
}

const ky::Frustum& Client::frustumIn(int32_t planetId, const ClientPlanet* planet)
{
    // Few spaces a frame (world space first, then the planets units stand
    // on): a short list beats a map.
    if (planetId == -1)
        return spaces.front().second;
    for (const auto& [id, frustum] : spaces)
        if (id == planetId)
            return frustum;
    spaces.emplace_back(planetId, spaces.front().second.transformed(planet->getInverseWorldMatrix()));
    return spaces.back().second;
}

void Client::refreshViewFlags(const Camera& camera)
{
    const CameraController* controller = camera.activeController();
    const ClientPlanet* focus = controller ? world.findPlanet(controller->getPlanetId()) : nullptr;
    ViewFlags localFlags;
    refreshViewFlags(interface ? interface->viewFlags : localFlags, camera, focus);
}

void Client::refreshViewFlags(ViewFlags& flags, const Camera& camera, const ClientPlanet* focus) const
{
    const CameraController* controller = camera.activeController();
    const int32_t mode = controller ? controller->getKind() : -1;
    for (int32_t m = 0; m < 4; ++m)
        flags.controllerMode[m] = m == mode;
    flags.selectionEmpty = !interface || interface->selection.empty();
    // The selection's first summary flag: a mobile unit is selected.
    flags.selectionSummary = interface && interface->selection.selectedMobile;
    // A planet without terrain (a gas giant) has no land to label.
    if (!focus || !focus->hasTerrain())
        flags.labelsVisible = mode == kCameraPlanetDebug && (flags.selectionSummary || flags.showLabels);
    else
        flags.labelsVisible = true;
    if (flags.hideLabels[0] || flags.hideLabels[1])
        flags.labelsVisible = false;
    flags.keyAction = interface && (interface->cameraKeyAction[0] || interface->cameraKeyAction[1]);
}

void Client::postUpdate()
{
    static const uint32_t animationZone = probe::registerZoneName("client::Client::postUpdate Update animation");
    static const uint32_t planetsZone = probe::registerZoneName("client::Client::postUpdate Update planets");
    static const uint32_t watchZone = probe::registerZoneName("client::Client::postUpdate Watch List update");
    const TimescopeTime& t = timescope().getTimescope();
    // Last frame's particle records go before the entities stage this
    // frame's; they are uploaded after the planets' step.
    for (vorl::ParticleSystemDirect* direct : {world.statusDirect.get(), world.iconDirect.get()})
        if (direct)
            direct->clear();
    for (ClientPlanet* planet : world.planets)
        if (planet)
            planet->clearDirectSystems();
    {
        // The animated models of every render aspect that has any: set to
        // the displayed time after a jump, else moved on by the step, then
        // posed (each in batches of 10 on the world's workers, under the
        // animation world's lock). The entities' post-updates below read
        // the bones; the poses reach the mesh instances in commitStaged.
        probe::ScopedZone zone(animationZone);
        world.forEachRenderAspect([&t](ClientPlanet*, RenderDomain&, RenderDomain::Aspect& aspect) {
            vorl::AnimationWorld* animations = aspect.animationWorldIfMade();
            if (!animations)
                return;
            if (t.discontinuous)
                animations->seek(t.time);
            else
                animations->advance(t.step);
            animations->update();
        });
    }

    postUpdateFrameList(world, pendingRemovals, removalLock);

    for (ClientEntity* e : pendingRemovals) {
        e->leaveUpdateList = false;
        world.leaveUpdateList(*e);
    }
    pendingRemovals.clear();

    {
        probe::ScopedZone zone(planetsZone);
        const float absStep = std::fabs(t.step);
        for (ClientPlanet* planet : world.planets) {
            if (!planet)
                continue;
            planet->updateLighting();
            planet->advanceTimers(absStep);
            planet->updateCameraShakes(absStep);  // cq1
        }
    }
    {
        probe::ScopedZone zone(watchZone);
        updateWatchList(t.time);
    }
    // Effects cannot run back.
    particleStep = std::max(0.0f, t.step);
    staged = true;
    if (!deferCommits)
        commitStaged();
    // A stream whose viewer ended with its sim has no channel to send on.
    if (timescope().getViewer())
        viewpoint->sendCameraUpdates();
}

void Client::postUpdateFrameList(ClientWorld& world, std::vector<ClientEntity*>& leaving, std::mutex& leavingLock)
{
    std::vector<ClientEntity*>& list = world.updateList;
    const ProjectileRecords::Frame records = world.projectileRecords.beginFrame(world);
    const uint64_t n = list.size();
    const uint64_t batches = (n + kGrain - 1) / kGrain;
    auto body = [&list, &records, &leaving, &leavingLock, n](uint64_t start, uint64_t count, uint64_t worker) {
        // The entities' icons and bars go to the worker's own lists, merged
        // in this list's order at commit. A projectile's are ready: a copy
        // each at its place, no call of its own.
        vorl::DirectStagingLane lane(worker);
        const ProjectileRecords::Frame ready = records;
        ProjectileRecords::Frame::Cursors cursors;  // released before the lane ends
        ClientEntity* const* entities = list.data();
        const uint64_t end = std::min(n, (start + count) * kGrain);
        for (uint64_t i = start * kGrain; i < end; ++i) {
            if (i + kAhead < end) {
                const uint32_t ahead = ready.slotAt(i + kAhead);
                if (ahead == ProjectileRecords::kNone)
                    prefetchHead(entities[i + kAhead]);
                else
                    ready.prefetch(ahead);
            }
            lane.entity(i);
            // (A round never raises its leave flag: it leaves the frame
            // list only when it goes, after leaving the ready records.)
            if (const uint32_t slot = ready.slotAt(i); slot != ProjectileRecords::kNone) {
                ready.stage(slot, cursors);
                continue;
            }
            cursors.release();
            ClientEntity* e = entities[i];
            e->postUpdate();
            if (e->leaveUpdateList) {
                std::lock_guard<std::mutex> hold(leavingLock);
                leaving.push_back(e);
            }
        }
    };
    if (world.driver && batches > 1)
        world.driver->parallel_for(batches, 0, body);
    else if (batches > 0)
        body(0, batches, 0);
}

void Client::commitStaged()
{
    static const uint32_t animationZone = probe::registerZoneName("client::Client::commitStaged Commit animation");
    static const uint32_t particlesZone = probe::registerZoneName("client::Client::postUpdate Update particles");
    if (!staged)
        return;
    staged = false;
    {
        probe::ScopedZone zone(animationZone);
        world.forEachRenderAspect([](ClientPlanet*, RenderDomain&, RenderDomain::Aspect& aspect) {
            if (vorl::AnimationWorld* animations = aspect.animationWorldIfMade())
                animations->commit();
        });
    }
    {
        // The entities made, moved and killed their effects in postUpdate;
        // systems killed last frame are destroyed first.
        probe::ScopedZone zone(particlesZone);
        world.forEachRenderAspect([&](ClientPlanet* planet, RenderDomain&, RenderDomain::Aspect& aspect) {
            if (vorl::ParticleWorld* particles = aspect.particleWorldIfMade())
                particles->update(particleStep, nullptr, particleViewersFor(planet));
        });
    }
    for (vorl::ParticleSystemDirect* direct : {world.statusDirect.get(), world.iconDirect.get()})
        if (direct)
            direct->commit();
    for (ClientPlanet* planet : world.planets)
        if (planet)
            planet->commitDirectSystems();
}

const std::vector<vorl::ParticleViewer>& Client::particleViewersFor(const ClientPlanet* planet)
{
    particleViewers.clear();
    if (particleEye)
        particleViewers.push_back(
            {planet ? planet->getInverseWorldMatrix().transformPoint(*particleEye) : *particleEye});
    return particleViewers;
}

void Client::updateWatchList(float time)
{
    watchCurrentTime = time;
    if (!publishWatchList)
        return;
    if (time > watchLastTime) {
        watchLastTime = time;
        if (time - watchLastPublished >= kWatchListInterval) {
            watchLastPublished = time;
            for (const char* type : {"watch_list", "combat_list", "built_spec_list", "selection_group_counts",
                                     "selection_instance_counts", "idle_unit_counts"})
                publishWatchList(type);
        }
    } else if (interface && interface->isObserver()) {
        publishWatchList("selection_group_counts");
        publishWatchList("selection_instance_counts");
    }
}

// ---- Time controls ---------------------------------------------------------------

HistoryViewpoint& Client::seekTimescope(float time, float speed)
{
    // The stream refuses a NaN speed (logged) and reads a NaN time as 0.
    HistoryViewpoint& ts = timescope();
    ts.seek(time, speed);
    return ts;
}

float Client::getPlaybackRate() const
{
    const HistoryViewpoint& ts = timescope();
    if (ts.live) {
        const HistoryViewer* viewer = ts.getViewer();
        return viewer ? viewer->simSpeed() : 0.0f;
    }
    return ts.playbackSpeed;
}

void Client::pauseTimescope()
{
    HistoryViewpoint& ts = timescope();
    if (!ts.paused)
        ts.paused = true;
}

void Client::resumeTimescope()
{
    frameStepping = false;
    HistoryViewpoint& ts = timescope();
    if (ts.paused)
        ts.paused = false;
}

void Client::goLive()
{
    timescope().goLive();
}

}  // namespace client
