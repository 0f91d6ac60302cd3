/*
 * Plays a placed effect in two stages around the loading of its spec. The constructor requests the
 * spec and parks the events that came with the state; applySpec, the fetch's callback, plays the
 * parked events and then the spawn response. From then on stateChanged plays new events directly.
 * Events need a known planet and full visibility, whereas the spawn response does not test
 * visibility. The handles of the spawn system, sound and shake are kept, so a spec that loads
 * again does not start a second copy of one still held.
 */
#include "client/entities/ClientAudioVisualEffect.h"

#include <algorithm>
#include <cmath>

#include "client/audio/WorldAudioDriver.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/units/SpecFetch.h"
#include "specs/AudioVisualEffectSpec.h"
#include "specs/EventResponseSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

// Red goes in the lowest byte: r 0x11, g 0x22, b 0x33, a 0x44 give 0x44332211. Widening before the
// shift keeps an alpha of 128 or more out of an int's sign bit.
uint32_t packEffectColor(const Color4b& c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

}  // namespace

float ClientAudioVisualEffect::startOffset(float age)
{
    // Written as a negated test so that a NaN age, like a negative one, also starts at 0.
    if (!(age >= 0.5f))
        return 0;
    // Stretches ages 0.5 to 10 over offsets 0 to 10, so there is no jump at either end: 0.5 gives
    // 0, 5.25 gives 5 and 10 gives 10.
    if (age <= 10)
        return (age - 0.5f) / 9.5f * 10;
    return age;
}

// Splits an offset into whole steps and a rest: 0.1 s gives one step and a remainder of about
// 0.0333. A zero, negative or NaN offset gives no warm-up.
ClientAudioVisualEffect::Warmup ClientAudioVisualEffect::warmupFor(float offset)
{
    Warmup w;
    if (!(offset > 0))
        return w;
    // The 0.0001 the remainder may fall short by: 5 s is 75 whole steps,
    // though 5 / 0.06666667 falls a hair below 75 in floats.
    const float steps = std::floor((offset + 0.0001f) / kWarmupStep);
    // Compared as floats before the cast, since a huge offset would not fit an int32_t. At the cap
    // the remainder stays 0, so the system simply starts younger than the effect is.
    if (steps >= float(kMaxWarmupSteps)) {
        w.steps = kMaxWarmupSteps;
        return w;
    }
    w.steps = int32_t(steps);
    const float rest = offset - float(w.steps) * kWarmupStep;
    // The tolerance added above can make the rest slightly negative; that and tiny rests become 0.
    w.remainder = rest > 0.0001f ? rest : 0;
    return w;
}

ClientAudioVisualEffect::ClientAudioVisualEffect(ClientWorld& world, const AudioVisualEffectState& state,
                                                 const TimescopeTime& time)
    : ClientEntity(world, state, 10),
      // The effects run in the planet's domain (the world's in space).
      particles(world.effectParticleWorld(state.planet))
{
    fetchSpec(time);
    // Nothing is stored yet while there is no spec; applySpec asks again.
    updateObservability();
    addPending(state.events.newEvents());
    if (const ClientArmy* army = world.findArmy(state.army)) {
        const LinearColor p = srgbColorToLinear(packEffectColor(army->armyState().primary_color));
        const LinearColor q = srgbColorToLinear(packEffectColor(army->armyState().secondary_color));
        particles.overrideColors = true;
        particles.primaryColor = {p.r, p.g, p.b, p.a};
        particles.secondaryColor = {q.r, q.g, q.b, q.a};
    }
}

ClientAudioVisualEffect::~ClientAudioVisualEffect()
{
    // The fetch and watcher callbacks capture this object, so both are cancelled before it goes
    // away.
    if (fetch)
        fetch->cancel();
    if (spawnSystem)
        spawnSystem->kill();
    if (sound)
        sound->stop();
    // The planet drops a finished shake in its next step.
    if (shake)
        shake->expired = true;
    shake = nullptr;
    sound = nullptr;
    spawnSystem = vorl::ParticleSystemHandle();
    fetch = nullptr;
    if (watcher)
        watcher->cancel();
    watcher = nullptr;
}

ClientEntity* ClientAudioVisualEffect::findTarget() const { return world.findEntity(effectState().planet); }

void ClientAudioVisualEffect::fetchSpec(const TimescopeTime& time)
{
    if (!world.specLib || !world.mainQueue || effectState().specid.empty())
        return;
    if (fetch)
        fetch->cancel();
    if (watcher)
        watcher->cancel();
    // The watcher passes on the same time, so a repeated fetch measures the effect's age from the
    // view time of the first request and not from the moment of the reload.
    watcher = new vorl::ChangeWatcher([this, time]() { fetchSpec(time); }, *world.mainQueue);
    const SpecCallbacks& c = specCallbacks<AudioVisualEffectSpec>();
    const float viewTime = time.time;
    fetch = vorl::SpecFetchImpl<AudioVisualEffectSpec>::start(
        *world.specLib, effectState().specid, c.create, c.parse, c.free,
        [this, viewTime](const AudioVisualEffectSpec* s) { applySpec(s, viewTime); }, *world.mainQueue,
        watcher.get());
}

void ClientAudioVisualEffect::applySpec(const AudioVisualEffectSpec* loaded, float viewTime)
{
    // A failed load keeps the previous spec, if there was one, and leaves parked events waiting.
    fetch = nullptr;
    if (!loaded)
        return;
    spec = loaded;
    // Must follow the assignment of the spec, because the code is stored only when there is one,
    // and come before playEvents, which tests it.
    updateObservability();
    if (!pendingEvents.empty()) {
        const std::vector<CurveKey<AudioVisualEffectEvent>> waiting = pendingEvents.take();
        playEvents({waiting.data(), waiting.size()});
    }
    startSpawnResponse(viewTime);
}

void ClientAudioVisualEffect::stateChanged(uint64_t mask, const TimescopeTime&)
{
    // Visibility is updated first so that events in the same change are judged by the new code.
    if (mask & kObservabilityBit)
        updateObservability();
    if (mask & kEventsBit) {
        if (spec)
            playEvents(effectState().events.newEvents());
        else
            addPending(effectState().events.newEvents());
    }
}

void ClientAudioVisualEffect::updateObservability()
{
    const uint8_t code = visionObservabilityCode(world, effectState().observability_flags);
    if (spec)
        visibilityCode = code;
}

void ClientAudioVisualEffect::addPending(std::span<const CurveKey<AudioVisualEffectEvent>> events)
{
    pendingEvents.add(events, effectState().specid);
}

void ClientAudioVisualEffect::playEvents(std::span<const CurveKey<AudioVisualEffectEvent>> events)
{
    // Events that arrive here while the effect is not fully seen are dropped, including those just
    // taken from the pending list.
    if (!spec || !findTarget() || (visibilityCode & 7) != 4)
        return;
    const AudioVisualEffectState& s = effectState();
    for (const CurveKey<AudioVisualEffectEvent>& e : events) {
        auto it = spec->events.find(e.value);
        if (it == spec->events.end() || !it->second)
            continue;
        const EventResponseSpec& r = *it->second;
        // Counts each event that has a response, even if that response has neither sound nor
        // particles.
        ++playedEvents;
        if (!r.audio_cue.empty())
            if (WorldAudioDriver* driver = world.audioDriver.get())
                driver->play(s.planet, r.audio_cue, s.pos, {0, 0, 0});
        if (r.effect_spec != "null" && world.specLib && particles.world)
            if (const auto* fx = world.specLib->get<vorl::ParticleSystemSpec>(r.effect_spec))
                particles.createSystem(fx, s.pos, s.orient);
        fileCameraShake(world, s.planet, r, 0, s.pos);
    }
}

void ClientAudioVisualEffect::startSpawnResponse(float viewTime)
{
    if (!spec || !spec->spawn_response)
        return;
    const EventResponseSpec& r = *spec->spawn_response;
    const AudioVisualEffectState& s = effectState();
    // For an effect spawned at 100 and viewed at 105.25 the age is 5.25, the offset 5 and the
    // warm-up 75 steps.
    const float w = startOffset(viewTime - s.spawn);
    startedAt = w;
    if (!spawnSystem && r.effect_spec != "null" && world.specLib && particles.world) {
        // A world-aligned effect turns its Z axis toward the position vector, away from the
        // origin, and ignores the state's own orientation.
        const ky::Quat<float> q = r.effect_world_aligned ? ky::Quat<float>::fromTo({0, 0, 1}, s.pos) : s.orient;
        if (const auto* fx = world.specLib->get<vorl::ParticleSystemSpec>(r.effect_spec)) {
            spawnSystem = particles.createSystem(fx, s.pos, q);
            if (spawnSystem) {
                ClientPlanet* planet = world.findPlanet(s.planet);
                if (planet && r.effect_world_scaled)
                    spawnSystem->setScale(planet->getOuterRadius() - AbstractPlanet::kOuterMargin);
                const Warmup warm = warmupFor(w);
                for (int32_t i = 0; i < warm.steps; ++i)
                    spawnSystem->update(kWarmupStep, nullptr);
                if (warm.remainder > 0)
                    spawnSystem->update(warm.remainder, nullptr);
            }
        }
    }
    // The particle system above can run without a known planet, but the sound and the shake
    // cannot.
    if (!findTarget())
        return;
    if (!sound && !r.audio_cue.empty())
        if (WorldAudioDriver* driver = world.audioDriver.get()) {
            // The sound takes the whole offset, without the cap that the particle warm-up has.
            sound = driver->playAtOffset(s.planet, r.audio_cue, s.pos, {0, 0, 0}, w);
            if (sound)
                sound->interplanetary = r.audio_interplanetary;
        }
    if (!shake)
        shake = fileCameraShake(world, s.planet, r, w, s.pos);
}

}  // namespace client
