/*
 * Shows a beam as a model stretched between its origin and termination, with a pair of particle
 * systems and a pair of looping sounds, slot 0 at the origin and slot 1 at the termination. What
 * is shown depends on the spec and the visibility code, which meet in applyObservability: it
 * switches model, effects and loops on or off together. It is reached when the spec loads and when
 * the observability flags change. Events that arrive before the spec wait in the pending list
 * until onSpecLoaded plays them.
 */
#include "client/entities/ClientBeam.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/audio/AudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/entities/ClientAmmoSpec.h"
#include "client/entities/ClientArmy.h"
#include "client/game/ClientWorld.h"
#include "ky/Quat.h"
#include "specs/EventResponseSpec.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/render/Mesh.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

constexpr float kTiny = std::numeric_limits<float>::min();  // 1.1754944e-38: keeps a zero-length beam finite

uint32_t packBeamArmyColor(const Color4b& c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

// Unit vector from s to e. When the ends coincide the difference is zero and the factor stays
// finite, so the result is a zero vector and not NaN.
ky::Vec3<float> beamDirection(const ky::Vec3<float>& s, const ky::Vec3<float>& e)
{
    const ky::Vec3<float> d = e - s;
    return d * (1.0f / (std::sqrt(dot(d, d)) + kTiny));
}

// The text "null" counts as no name, just like an empty string.
bool isNamed(const std::string& s) { return !s.empty() && s != "null"; }

}  // namespace

// Turns the model's Y axis onto the beam, puts its centre at the midpoint and stretches Y by the
// length. From (0,0,0) to (0,0,10) the centre is (0,0,5) and Y is scaled by 10, so a model one
// unit long and centred on its origin reaches both ends.
ky::Mat4 ClientBeam::beamTransform(const ky::Vec3<float>& s, const ky::Vec3<float>& e)
{
    const ky::Vec3<float> d = e - s;
    const float length = std::sqrt(dot(d, d));
    const ky::Quat<float> r = ky::Quat<float>::fromTo({0, 1, 0}, d * (1.0f / (length + kTiny)));
    ky::Mat4 m = ky::Quat<float>::toMat4(r, (s + e) * 0.5f);
    // Scaling the model's Y first: the rotation's second column.
    for (int row = 0; row < 3; ++row)
        m(row, 1) *= length;
    return m;
}

ClientBeam::ClientBeam(ClientWorld& world, const BeamState& state)
    : ClientEntity(world, state, 6),
      // The model and effects show in the planet's domain (the world's in
      // space), lit by it; a beam keeps its planet.
      render(world.effectRenderWorld(state.planet), beamTransform(state.origin, state.termination)),
      particles(world.effectParticleWorld(state.planet))
{
    render.setLightingEnvironment(world.effectLighting(state.planet));
    if (const ClientArmy* army = world.findArmy(state.army)) {
        const LinearColor p = srgbColorToLinear(packBeamArmyColor(army->armyState().primary_color));
        const LinearColor q = srgbColorToLinear(packBeamArmyColor(army->armyState().secondary_color));
        particles.overrideColors = true;
        particles.primaryColor = {p.r, p.g, p.b, p.a};
        particles.secondaryColor = {q.r, q.g, q.b, q.a};
    }
    setInFrameList(true);
    // Nothing is drawn until a spec has loaded and the visibility code allows it; setShown creates
    // the instances then.
    render.releaseInstances();
    fetchSpec();
    updateObservability();
    addPending(state.events.newEvents());
}

ClientBeam::~ClientBeam()
{
    // The callback captures this object, so the request is cancelled before teardown starts.
    if (fetch)
        fetch->cancel();
    stopLoops();
    detachEffects();
    fetch = nullptr;
    if (watcher)
        watcher->cancel();
    watcher = nullptr;
}

std::string_view ClientBeam::name() const { return spec ? std::string_view(spec->id) : std::string_view(); }

int32_t ClientBeam::armyIndex() const { return world.armyIndexOf(beamState().army); }

void ClientBeam::fetchSpec()
{
    if (!world.specLib || !world.mainQueue || beamState().specid.empty())
        return;
    if (fetch)
        fetch->cancel();
    // The old watcher is cancelled before it is replaced, so that it cannot start a further fetch
    // beside the new one.
    if (watcher)
        watcher->cancel();
    watcher = new vorl::ChangeWatcher([this]() { fetchSpec(); }, *world.mainQueue);
    fetch = ClientAmmoSpec::fetchAsync(
        *world.specLib, beamState().specid, [this](const ClientAmmoSpec* s) { onSpecLoaded(s); }, *world.mainQueue,
        watcher.get());
}

void ClientBeam::onSpecLoaded(const ClientAmmoSpec* loaded)
{
    fetch = nullptr;
    // A failed load leaves the previous spec and what it shows in place, and pending events keep
    // waiting.
    if (!loaded)
        return;
    spec = loaded;
    render.setSpec(&spec->model);
    // setShown returns early when the flag already matches, so clearing it makes a visible beam
    // create instances for the new model.
    shown = false;
    setShown((visibilityCode & 7) == 4);
    // A new spec is applied in full: it may show and play other things.
    const uint8_t code = visibilityCode;
    // A placeholder that differs from the saved code, so that applyObservability does not take its
    // early return for an unchanged code.
    visibilityCode = 0xFF;
    applyObservability(code);
    // The saved code may be out of date, as codes are not stored while there is no spec; this
    // brings in the current one before the events below are judged by it.
    updateObservability();
    const std::vector<CurveKey<AmmoEvent>> waiting = pendingEvents.take();
    playEvents({waiting.data(), waiting.size()});
}

void ClientBeam::stateChanged(uint64_t mask, const TimescopeTime&)
{
    const BeamState& s = beamState();
    // Read before the observability bit is handled. A beam that becomes seen in this same update
    // gets its effects and loops from applyObservability further down.
    const bool seen = (visibilityCode & 7) == 4;
    if (mask & (kOriginBit | kTerminationBit)) {
        const ky::Mat4 t = beamTransform(s.origin, s.termination);
        render.transform = t;
        if ((!loops[0] || !loops[1]) && seen) {
            startLoops();
        } else if (loops[0] && loops[1]) {
            loops[0]->setPosition(s.origin, {0, 0, 0});
            loops[1]->setPosition(s.termination, {0, 0, 0});
        }
        // Gives an empty slot another try whenever an end moves; startEffects leaves filled slots
        // alone, so repeating it does not double a system.
        if ((!effects[0] || !effects[1]) && seen)
            startEffects();
        // Only the origin's system aims at the far end, so it alone needs the new termination.
        if (effects[0])
            effects[0]->targetPoint = s.termination;
        if (!particles.ownedSystems.empty() || !particles.attachedSystems.empty())
            particles.setTransform(t);
    }
    if (mask & kObservabilityBit)
        updateObservability();
    // Comes after the visibility update, so events that arrive together with a change of
    // visibility follow the new code.
    if (mask & kEventsBit) {
        if (spec)
            playEvents(s.events.newEvents());
        else
            addPending(s.events.newEvents());
    }
}

void ClientBeam::updateObservability()
{
    applyObservability(visionObservabilityCode(world, beamState().observability_flags));
}

void ClientBeam::applyObservability(uint8_t code)
{
    // Without a spec the code is not even stored, so the first code seen after loading still
    // counts as a change. An equal code returns early and leaves running effects and loops
    // untouched.
    if (!spec || code == visibilityCode)
        return;
    visibilityCode = code;
    // Only the low three bits decide. A change in the higher bits alone runs the same branch
    // again, which does no harm since setShown ignores a repeat and the start methods skip filled
    // slots.
    if ((code & 7) == 4) {
        setShown(true);
        // The material check: a "qv_unit" model draws with its own material,
        // frozen; beams take no army colours.
        if (!spec->model.parts.empty() && spec->model.parts.front().mesh) {
            // Only the first material group of the first part is examined, and that one material
            // is then set for the whole render.
            const auto* groups = spec->model.parts.front().mesh->materialGroups();
            if (groups && !groups->empty() && groups->front().material &&
                groups->front().material->shaderName() == "qv_unit") {
                vorl::Material m = groups->front().material;
                m.freeze();
                render.setMaterial(m);
            }
        }
        startEffects();
        startLoops();
    } else {
        setShown(false);
        detachEffects();
        stopLoops();
    }
}

void ClientBeam::setShown(bool on)
{
    // Keeps createInstances and releaseInstances paired: each runs only on a real change of the
    // flag.
    if (on == shown)
        return;
    shown = on;
    if (on)
        render.createInstances();
    else
        render.releaseInstances();
}

void ClientBeam::startEffects()
{
    if (!spec || !world.specLib)
        return;
    const BeamState& s = beamState();
    // Carries a system's negative Y axis onto the beam direction, whereas the model uses positive
    // Y. Both ends share this rotation.
    const ky::Quat<float> r = ky::Quat<float>::fromTo({0, -1, 0}, beamDirection(s.origin, s.termination));
    const std::string* fx[2] = {&spec->fx_beam_spec, &spec->fx_collision_spec};
    const ky::Vec3<float> at[2] = {s.origin, s.termination};
    for (int i = 0; i < 2; ++i) {
        // Each slot is filled on its own, so a missing name or an unavailable particle spec at one
        // end does not keep the other from starting.
        if (effects[i] || !isNamed(*fx[i]))
            continue;
        const auto* system = world.specLib->get<vorl::ParticleSystemSpec>(*fx[i]);
        if (!system)
            continue;
        effects[i] = particles.createSystem(system, at[i], r);
        if (i == 0 && effects[i])
            effects[i]->targetPoint = s.termination;
    }
}

void ClientBeam::detachEffects()
{
    // They run on until they end by themselves.
    for (vorl::ParticleSystemHandle& h : effects) {
        // Clearing the handle as well empties the slot, so a beam that is seen again gets a new
        // system while the old one fades out.
        if (h)
            h->active = false;
        h = vorl::ParticleSystemHandle();
    }
}

void ClientBeam::startLoops()
{
    WorldAudioDriver* driver = world.audioDriver.get();
    // Without an audio driver the slots stay empty, and a later call can still fill them.
    if (!spec || !driver)
        return;
    const BeamState& s = beamState();
    const std::string* cues[2] = {&spec->audio_loop, &spec->collision_audio};
    const ky::Vec3<float> at[2] = {s.origin, s.termination};
    for (int i = 0; i < 2; ++i)
        if (!loops[i] && isNamed(*cues[i]))
            loops[i] = driver->playLooping(s.planet, *cues[i], at[i], {0, 0, 0});
}

void ClientBeam::stopLoops()
{
    for (ky::Ref<WorldAudioHandle>& loop : loops)
        endLoopingSound(loop);
}

void ClientBeam::addPending(std::span<const CurveKey<AmmoEvent>> events)
{
    pendingEvents.add(events, beamState().specid);
}

void ClientBeam::playEvents(std::span<const CurveKey<AmmoEvent>> events)
{
    // Events met while the beam is not fully seen are dropped and not saved for later.
    if (!spec || (visibilityCode & 7) != 4)
        return;
    const BeamState& s = beamState();
    for (const CurveKey<AmmoEvent>& e : events) {
        auto it = spec->events.find(e.value);
        if (it == spec->events.end() || !it->second)
            continue;
        const EventResponseSpec& r = *it->second;
        // A collision plays at the termination, every other event at the origin.
        const ky::Vec3<float> p = e.value == AmmoEvent::Collided ? s.termination : s.origin;
        // Recorded for each event that has a response, whether or not it names a sound or an
        // effect.
        played.push_back({e.value, p});
        if (isNamed(r.audio_cue))
            if (WorldAudioDriver* driver = world.audioDriver.get())
                driver->play(s.planet, r.audio_cue, p, {0, 0, 0});
        // The handle is not kept, so detachEffects does not reach these one-off systems.
        if (isNamed(r.effect_spec) && world.specLib)
            if (const auto* fx = world.specLib->get<vorl::ParticleSystemSpec>(r.effect_spec))
                particles.createSystem(fx, p, ky::Quat<float>::fromTo({0, -1, 0}, beamDirection(s.origin, s.termination)));
        fileCameraShake(world, s.planet, r, 0, p);
    }
}

}  // namespace client
