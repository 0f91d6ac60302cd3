// client::ClientDynamicDecal: the client mirror of a server decal (a stain
// painted on a planet's surface; history type code 7), fixed at spawn but
// for its observability. Its decal spec is fetched (and fetched again when
// the file changes); while the viewer sees it in full (code 4) the decal is
// painted into the planet's virtual texture, otherwise it is taken off.
//
// Painting runs on the background pool ("BGTaskQueue") while the planet's
// builder is idle, through the planet's decal gate (ClientPlanet::
// DecalGate), so no terrain rebuild starts under it; with the builder busy
// the decal waits for its done event. Every add or remove takes a new
// ticket: a job whose ticket is stale does nothing, and one that finds its
// ticket gone stale while it painted takes its own paint off again. Jobs
// hold the decal's shared record (a counted token), never the decal, so
// destroying a decal waits for nothing.
//
// Threads: the thread that runs the client views, but for the apply jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "client/entities/ClientEntity.h"
#include "client/entities/planet/PlanetDecals.h"
#include "client/viewpoint/ObjectStates.h"
#include "ky/Ref.h"
#include "ky/ScopedCallback.h"

struct DecalSpec;

namespace vorl {
class ChangeWatcher;
class SpecFetch;
}  // namespace vorl

namespace client {

class ClientDynamicDecal final : public ClientEntity {
public:
    static constexpr uint64_t kObservabilityBit = 1;

    ClientDynamicDecal(ClientWorld& world, const DynamicDecalState& state);
    ~ClientDynamicDecal() override;

    const DynamicDecalState& kindState() const { return static_cast<const DynamicDecalState&>(state); }
    std::string_view name() const override { return "ClientDynamicDecal"; }
    ClientDynamicDecal* asDynamicDecal() override { return this; }
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    void updateObservability() override;
    // Paints the decal (code 4) or takes it off (any other code); nothing
    // before the spec is in, or while the code stays what it was.
    void setObservability(uint8_t code);
    void addDecal();
    void removeDecal();

    const DecalSpec* getSpec() const { return spec; }
    uint8_t shownCode() const { return shown; }
    // The decal's page-mapper ids on its planet (empty while off).
    std::vector<int32_t> decalIds() const;
    // The page rectangles under them.
    std::vector<vorl::CornerRect> decalRegions() const;
    uint64_t pendingJobs() const { return shared->pending.load(); }

    // What the apply jobs share with the decal.
    struct Shared {
        std::atomic<uint64_t> ticket{0};
        std::atomic<uint64_t> pending{0};
        DynamicDecalRecord record;
    };

private:
    void fetchSpec();
    void onSpecLoaded(const DecalSpec* loaded);
    // A new ticket and a job for it on the background pool.
    void postApplyJob();

    const DecalSpec* spec = nullptr;
    ky::Ref<vorl::SpecFetch> fetch;
    ky::Ref<vorl::ChangeWatcher> watcher;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    ky::ScopedCallback idleCallback;
    uint8_t shown = 0;
};

}  // namespace client
