// client::ClientBeam: the client's mirror of one beam history (type code 6),
// a continuous-fire weapon's beam from its origin S to its termination E. It
// draws the ammo spec's model stretched along S→E, runs the spec's beam and
// collision effects at the two ends and its two loops there ("audio_loop"
// at S, "collision_audio" at E), plays the spec's responses to its events
// ("collided" at E, every other kind at S), and hides all of it while the
// viewer does not see it fully.
//
// Nothing shows or plays before the spec arrives; events that come before it
// wait in time order (equal times in arrival order). The fetch and its
// watcher are cancelled in the destructor.
//
// Threads: the thread that runs the client views.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "client/effects/ParticleSystemSet.h"
#include "client/effects/RenderWorld.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/PendingEvents.h"
#include "client/viewpoint/ObjectStates.h"
#include "history/CurveKey.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

namespace vorl {
class ChangeWatcher;
class SpecFetch;
}  // namespace vorl

namespace client {

class ClientAmmoSpec;
class WorldAudioHandle;

class ClientBeam final : public ClientEntity {
public:
    // Change-mask bits of the beam state.
    static constexpr uint64_t kEventsBit = 1u << 0;
    static constexpr uint64_t kOriginBit = 1u << 1;
    static constexpr uint64_t kTerminationBit = 1u << 2;
    static constexpr uint64_t kObservabilityBit = 1u << 3;

    ClientBeam(ClientWorld& world, const BeamState& state);
    ~ClientBeam() override;

    const BeamState& beamState() const { return static_cast<const BeamState&>(state); }
    const BeamState& kindState() const { return beamState(); }
    const ClientAmmoSpec* getSpec() const { return spec; }

    // ClientEntity.
    std::string_view name() const override;
    int32_t armyIndex() const override;
    uint32_t ownerArmyId() const override { return uint32_t(beamState().army); }
    ClientBeam* asBeam() override { return this; }
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    void updateObservability() override;

    // The model's unit Y axis (centred on its origin) scaled to the beam's
    // length, turned onto S→E and centred between them; finite for S = E.
    static ky::Mat4 beamTransform(const ky::Vec3<float>& s, const ky::Vec3<float>& e);

    void applyObservability(uint8_t code);
    uint8_t visibility() const { return visibilityCode; }
    bool isShown() const { return shown; }
    size_t pendingEventCount() const { return pendingEvents.size(); }
    // Where each played event's response played, in order.
    struct Played {
        AmmoEvent kind;
        ky::Vec3<float> at;
    };
    const std::vector<Played>& playedEvents() const { return played; }
    WorldAudioHandle* startLoop() const { return loops[0].get(); }
    WorldAudioHandle* endLoop() const { return loops[1].get(); }

    void fetchSpec();
    void onSpecLoaded(const ClientAmmoSpec* loaded);

    vorl::RenderComponent render;
    vorl::ParticleSystemSet particles;

private:
    void setShown(bool on);
    void startEffects();
    void detachEffects();
    void startLoops();
    void stopLoops();
    void addPending(std::span<const CurveKey<AmmoEvent>> events);
    void playEvents(std::span<const CurveKey<AmmoEvent>> events);

    const ClientAmmoSpec* spec = nullptr;
    ky::Ref<vorl::SpecFetch> fetch;
    ky::Ref<vorl::ChangeWatcher> watcher;
    vorl::ParticleSystemHandle effects[2];  // the beam effect at S, the collision effect at E
    ky::Ref<WorldAudioHandle> loops[2];     // at S, at E
    PendingEvents<CurveKey<AmmoEvent>> pendingEvents;
    std::vector<Played> played;
    uint8_t visibilityCode = 0;
    bool shown = false;
};

}  // namespace client
