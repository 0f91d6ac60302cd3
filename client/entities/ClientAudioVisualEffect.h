// client::ClientAudioVisualEffect: the client's mirror of one placed effect
// of the server (type code 10): an explosion, a burning wreck, an ambient
// emitter. From the moment its spec arrives it plays the spec's spawn
// response (a long-running particle system, a sound, a camera shake),
// started as far into itself as the effect is old; while fully seen it
// plays the responses to the events the history reports. It never joins the
// frame list or a spatial tree.
//
// Warm-up: an old effect's system is advanced in 1/15 s steps up to its age
// (after the first half second), at most kMaxWarmupSteps of them; the
// sound still starts at the full offset.
//
// Threads: the thread that runs the client views.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "client/effects/ParticleSystemSet.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/PendingEvents.h"
#include "client/view/CameraShake.h"
#include "client/viewpoint/HistoryViewer.h"
#include "client/viewpoint/ObjectStates.h"
#include "history/CurveKey.h"
#include "ky/Ref.h"

struct AudioVisualEffectSpec;

namespace vorl {
class ChangeWatcher;
class SpecFetch;
}  // namespace vorl

namespace client {

class WorldAudioHandle;

class ClientAudioVisualEffect final : public ClientEntity {
public:
    static constexpr uint64_t kEventsBit = 1u << 2;
    static constexpr uint64_t kObservabilityBit = 1u << 3;
    static constexpr float kWarmupStep = 0.06666667f;
    // Ten seconds of steps: an hour-old effect would otherwise take 54,000.
    static constexpr int32_t kMaxWarmupSteps = 150;

    ClientAudioVisualEffect(ClientWorld& world, const AudioVisualEffectState& state, const TimescopeTime& time);
    ~ClientAudioVisualEffect() override;

    const AudioVisualEffectState& effectState() const { return static_cast<const AudioVisualEffectState&>(state); }
    const AudioVisualEffectState& kindState() const { return effectState(); }
    const AudioVisualEffectSpec* getSpec() const { return spec; }

    // ClientEntity.
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    void updateObservability() override;

    // The start offset of an effect `age` seconds old.
    static float startOffset(float age);
    struct Warmup {
        int32_t steps = 0;
        float remainder = 0;  // one more step of this length when above 0.0001
    };
    static Warmup warmupFor(float offset);

    void fetchSpec(const TimescopeTime& time);
    void applySpec(const AudioVisualEffectSpec* loaded, float viewTime);
    uint8_t visibility() const { return visibilityCode; }
    size_t pendingEventCount() const { return pendingEvents.size(); }
    size_t playedEventCount() const { return playedEvents; }
    WorldAudioHandle* spawnSound() const { return sound.get(); }
    float lastStartOffset() const { return startedAt; }
    // The spawn response's camera shake while the effect holds it.
    CameraShake* spawnShake() const { return shake.get(); }

    vorl::ParticleSystemSet particles;

private:
    void addPending(std::span<const CurveKey<AudioVisualEffectEvent>> events);
    void playEvents(std::span<const CurveKey<AudioVisualEffectEvent>> events);
    void startSpawnResponse(float viewTime);
    ClientEntity* findTarget() const;

    const AudioVisualEffectSpec* spec = nullptr;
    ky::Ref<vorl::SpecFetch> fetch;
    ky::Ref<vorl::ChangeWatcher> watcher;
    uint8_t visibilityCode = 0;
    PendingEvents<CurveKey<AudioVisualEffectEvent>> pendingEvents;
    size_t playedEvents = 0;
    vorl::ParticleSystemHandle spawnSystem;
    ky::Ref<WorldAudioHandle> sound;
    ky::Ref<CameraShake> shake;  // the spawn response's, on the planet's list
    float startedAt = -1;
};

}  // namespace client
