#include "client/entities/ClientDynamicDecal.h"

#include <cmath>
#include <mutex>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/units/SpecFetch.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/TaskQueue.h"
#include "ky/WhenHandle.h"
#include "planet/PlanetBuilder.h"
#include "planet/specs/DecalSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/resources/SpecLib.h"

namespace client {

ClientDynamicDecal::ClientDynamicDecal(ClientWorld& world, const DynamicDecalState& state)
    : ClientEntity(world, state, 7)
{
    idleCallback.assign([this] { postApplyJob(); });
    fetchSpec();
}

ClientDynamicDecal::~ClientDynamicDecal()
{
    if (fetch)
        fetch->cancel();
    fetch = nullptr;
    // Jobs still queued or painting hold the shared record: the new ticket
    // turns them back, and one that painted takes its paint off itself.
    removeDecal();
    idleCallback.cancel();
    if (watcher)
        watcher->cancel();
    watcher = nullptr;
}

void ClientDynamicDecal::fetchSpec()
{
    const std::string& path = kindState().specid;
    if (!world.specLib || !world.mainQueue || path.empty())
        return;
    if (fetch)
        fetch->cancel();
    if (watcher)
        watcher->cancel();
    watcher = new vorl::ChangeWatcher([this]() { fetchSpec(); }, *world.mainQueue);
    const SpecCallbacks& c = specCallbacks<DecalSpec>();
    fetch = vorl::SpecFetchImpl<DecalSpec>::start(*world.specLib, path, c.create, c.parse, c.free,
                                                  [this](const DecalSpec* s) { onSpecLoaded(s); }, *world.mainQueue,
                                                  watcher.get());
}

void ClientDynamicDecal::onSpecLoaded(const DecalSpec* loaded)
{
    if (!loaded) {
        KY_LOG(Error) << "ClientDynamicDecal - decal " << id() << ": spec " << kindState().specid
                      << " did not load; the decal is not drawn";
        return;
    }
    fetch = nullptr;
    const bool reloaded = spec != nullptr;
    spec = loaded;
    if (reloaded && shown == 4) {
        addDecal();  // the edited spec painted over the old paint, which the record gives back
        return;
    }
    updateObservability();
}

void ClientDynamicDecal::stateChanged(uint64_t mask, const TimescopeTime&)
{
    if (mask & kObservabilityBit)
        updateObservability();
}

void ClientDynamicDecal::updateObservability()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientDynamicDecal::updateObservability");
    probe::ScopedZone scope(zone);
    setObservability(visionObservabilityCode(world, kindState().observability_flags));
}

void ClientDynamicDecal::setObservability(uint8_t code)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientDynamicDecal::setObservability");
    probe::ScopedZone scope(zone);
    if (!spec || code == shown)
        return;
    shown = code;
    if ((code & 7) == 4)
        addDecal();
    else
        removeDecal();
}

void ClientDynamicDecal::addDecal()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientDynamicDecal::addDecal");
    probe::ScopedZone scope(zone);
    ClientPlanet* planet = world.findPlanet(kindState().planet);
    PlanetBuilder* builder = planet ? planet->getBuilder() : nullptr;
    if (!builder || !world.backgroundQueue || !world.mainQueue)
        return;
    if (builder->isIdle()) {
        postApplyJob();
        return;
    }
    // Once, when the builder is next idle; the scoped callback does nothing
    // once the decal is gone.
    builder->doneEvent().whenSet(idleCallback.wrap(), *world.mainQueue)->detach();
}

void ClientDynamicDecal::postApplyJob()
{
    ClientPlanet* planet = world.findPlanet(kindState().planet);
    if (!planet || !spec || !world.backgroundQueue || (shown & 7) != 4)
        return;  // a hide since the registration: nothing to paint
    const uint64_t ticket = ++shared->ticket;
    ++shared->pending;
    world.backgroundQueue->enqueue([shared = shared, gate = planet->decalGate(), ticket, decal = spec,
                                    position = kindState().position, orient = kindState().orient] {
        struct Done {
            Shared& s;
            ~Done() { --s.pending; }
        } done{*shared};
        if (shared->ticket.load() != ticket)
            return;
        bool busy = false;
        PlanetBuilder* builder = gate->enter(busy);
        if (!builder) {
            if (busy)
                KY_LOG(Error) << "Dynamic decal applied during dynamic CSG operation.  That is not currently supported.";
            return;
        }
        {
            std::lock_guard<std::mutex> painting(gate->paint);
            const ky::Vec3<float> normal = position * (1.0f / (std::sqrt(dot(position, position)) + 1.17549435e-38f));
            addDynamicDecal(*builder, *decal, position, orient, normal, shared->record);
            // A remove that came while this painted found the record empty
            // or took this paint out; when it came after the swap the
            // record holds this paint, which goes.
            if (shared->ticket.load() != ticket)
                removeDynamicDecal(*builder, shared->record);
        }
        gate->leave();
    });
}

namespace {

// Takes the record's paint off through the jobs' gate, under their paint
// lock: at once while the builder is idle, else once it is again (on the
// main queue). A rebuild on the builder's thread hands the painted decals
// over to a new page mapper; a removal beside it would race the handover,
// and a paint handed over after its removal would stay drawn for good.
// Holds the gate and the record, never the decal, which may be gone by then.
void removeThroughGate(const std::shared_ptr<ClientPlanet::DecalGate>& gate,
                       const std::shared_ptr<ClientDynamicDecal::Shared>& shared, ky::TaskQueue* mainQueue)
{
    bool busy = false;
    if (PlanetBuilder* builder = gate->enter(busy)) {
        {
            std::lock_guard<std::mutex> painting(gate->paint);
            removeDynamicDecal(*builder, shared->record);
        }
        gate->leave();
        return;
    }
    PlanetBuilder* builder = nullptr;
    {
        std::lock_guard<std::mutex> hold(gate->lock);
        builder = gate->builder;
    }
    // A planet that went took its paint with it.
    if (!busy || !builder || !mainQueue)
        return;
    builder->doneEvent()
        .whenSet([gate, shared, mainQueue] { removeThroughGate(gate, shared, mainQueue); }, *mainQueue)
        ->detach();
}

}  // namespace

void ClientDynamicDecal::removeDecal()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientDynamicDecal::removeDecal");
    probe::ScopedZone scope(zone);
    ++shared->ticket;
    ClientPlanet* planet = world.findPlanet(kindState().planet);
    if (planet && planet->getBuilder())
        removeThroughGate(planet->decalGate(), shared, world.mainQueue);
}

std::vector<int32_t> ClientDynamicDecal::decalIds() const
{
    std::lock_guard<std::mutex> hold(shared->record.lock);
    return shared->record.ids;
}

std::vector<vorl::CornerRect> ClientDynamicDecal::decalRegions() const
{
    std::lock_guard<std::mutex> hold(shared->record.lock);
    return shared->record.regions;
}

}  // namespace client
