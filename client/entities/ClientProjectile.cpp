/*
 * Keeps a projectile's model, trail, looping sound, rings and icon records in step with its
 * streamed state. fetchSpec loads the ammunition spec and onSpecLoaded applies it; until then
 * events wait in pendingEvents and visibility codes are not stored. stateChanged sends each
 * changed bit to its handler, and applyObservability turns looks and sounds on or off. frameUpdate
 * follows what moves without a state change, such as a parent. ProjectileRecords holds one slot
 * per joined projectile, filled through makeReady, and the projectile marks its slot stale when an
 * input changes.
 */
#include "client/entities/ClientProjectile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/audio/AudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"
#include "client/effects/JsonConversions.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/entities/ClientAmmoSpec.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/ClientAttachable.h"
#include "client/entities/DirectIcons.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/WatchList.h"
#include "client/units/ClientUnit.h"
#include "ky/Hash.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "planet/PlanetBP.h"
#include "specs/EventResponseSpec.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/render/Mesh.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"

namespace client {

namespace {

uint32_t packArmyColor(const Color4b& c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

ky::Json linearColorJson(const LinearColor& c) { return ky::colorToJson({c.r, c.g, c.b, c.a}); }


// Bind pose of a bone in model space: its own, then each ancestor's.
ky::Mat4 boneRestMatrix(const vorl::AnimSkeleton& skeleton, int32_t bone)
{
    ky::Mat4 m;
    // Each ancestor is multiplied on the left, so bone 2 under bone 1 under bone 0 gives M0 * M1 *
    // M2. A parent of -1 ends the walk, and the guard bounds it at 1024 steps.
    for (int32_t b = bone, guard = 0; b >= 0 && size_t(b) < skeleton.bones.size() && guard < 1024; ++guard) {
        const vorl::AnimBone& bb = skeleton.bones[size_t(b)];
        const ky::Quat<float> q{bb.rotation[0], bb.rotation[1], bb.rotation[2], bb.rotation[3]};
        m = ky::Quat<float>::toMat4(q, {bb.translation[0], bb.translation[1], bb.translation[2]}) * m;
        // A parent after its bone would be a loop; a file like that was
        // refused at load, but a skeleton of a test may say anything.
        if (bb.parent >= b)
            break;
        b = bb.parent;
    }
    return m;
}

}  // namespace

// Sets up everything that does not need the spec. The order matters at the end: join copies the
// colours and turns away a round with a negative updateIndex, so the colours and the frame list
// come first.
ClientProjectile::ClientProjectile(ClientWorld& world, const ProjectileState& state)
    : ClientEntity(world, state, 4),
      // The model and effects show in the planet's domain (the world's in
      // space), lit by it; moveToPlanet takes them to the next one.
      render(world.effectRenderWorld(state.planet), ky::Mat4()),
      particles(world.effectParticleWorld(state.planet))
{
    render.setLightingEnvironment(world.effectLighting(state.planet));
    copyPlacement();
    if (const ClientArmy* army = world.findArmy(state.army)) {
        primary = srgbColorToLinear(packArmyColor(army->armyState().primary_color));
        secondary = srgbColorToLinear(packArmyColor(army->armyState().secondary_color));
        particles.overrideColors = true;
        particles.primaryColor = {primary.r, primary.g, primary.b, primary.a};
        particles.secondaryColor = {secondary.r, secondary.g, secondary.b, secondary.a};
    }
    setInFrameList(true);
    render.transform = worldTransform();
    setShown(false);
    inSpace = !world.findPlanet(state.planet);
    fetchSpec();
    updateObservability();
    // Events that came with the first state are kept until onSpecLoaded can look up their
    // responses.
    addPending(state.events.newEvents());
    world.projectileRecords.join(*this, colours());
}

ClientProjectile::~ClientProjectile()
{
    // The records hold a plain pointer to this round in owners, so it must be taken out before the
    // object is gone.
    world.projectileRecords.leave(*this);
    // The completion captures this and must not run once destruction has begun.
    if (fetch)
        fetch->cancel();
    stopLoop();
    if (attachable)
        attachable->detachAll();
    attachable = nullptr;
    stopTrail();
    {
        // The rings' canvases leave the shared "AR" canvas.
        ky::CriticalSectionLock guard(world.sharedLock);
        itineraryRings.clear();
    }
    fetch = nullptr;
    if (watcher)
        watcher->cancel();
    watcher = nullptr;
}

// Empty until the spec has arrived, so log lines written before then show no name.
std::string_view ClientProjectile::name() const { return spec ? std::string_view(spec->id) : std::string_view(); }

int32_t ClientProjectile::armyIndex() const { return world.armyIndexOf(projectileState().army); }

// ---- The ammunition spec -----------------------------------------------------------

void ClientProjectile::fetchSpec()
{
    // As for units: a world without the game's spec library and main-thread
    // queue (the view hands both over) leaves its projectiles without specs.
    if (!world.specLib || !world.mainQueue || projectileState().specid.empty())
        return;
    // The watcher calls this method again, so an earlier request is cancelled first and a late
    // answer to it cannot replace the newer one.
    if (fetch)
        fetch->cancel();
    if (watcher)
        watcher->cancel();
    watcher = new vorl::ChangeWatcher([this]() { fetchSpec(); }, *world.mainQueue);
    fetch = ClientAmmoSpec::fetchAsync(
        *world.specLib, projectileState().specid, [this](const ClientAmmoSpec* s) { onSpecLoaded(s); },
        *world.mainQueue, watcher.get());
}

// Brings a projectile into line with a spec that is new or loaded again. Visibility is settled
// before the waiting events are played, because playEvents drops events while the round is not
// visible.
void ClientProjectile::onSpecLoaded(const ClientAmmoSpec* loaded)
{
    fetch = nullptr;
    // After a failed load the projectile keeps the spec it had, or goes on without one.
    if (!loaded)
        return;
    spec = loaded;
    markStale();
    render.setSpec(&spec->model);
    // The instances were made from the former model. Releasing them and clearing shown makes the
    // next setShown(true) create new ones instead of returning early.
    render.releaseInstances();
    shown = false;
    setShown((visibilityCode & 7) == 4);
    if (spec->showStrategicIcon && world.viewer.iconAtlas)
        iconIndex = int32_t(world.viewer.iconAtlas->findIconForSpec(spec->id));
    // A new code is applied in full: the spec may have changed what it shows.
    const uint8_t code = visibilityCode;
    // 0xFF stands in as a code that differs from the saved one, so applyObservability does not
    // return early on an equal code.
    visibilityCode = 0xFF;
    applyObservability(code);
    // While there was no spec, applyObservability returned without storing its code, so the code
    // is worked out again from the current state.
    updateObservability();
    if (spec->attachable) {
        if (attachable)
            attachable->detachAll();
        attachable = new ClientAttachable(*this);
        attachable->attachTo(world, uint32_t(projectileState().attach_parent), projectileState().attach_bone);
    }
    const std::vector<CurveKey<AmmoEvent>> waiting = pendingEvents.take();
    playEvents({waiting.data(), waiting.size()});
}

// ---- Transforms --------------------------------------------------------------------

ky::Mat4 ClientProjectile::worldTransform() const { return worldTransformAt(0); }

// Composes the chain of parents from the outside in: parent, then bone, then this projectile's
// local placement. Where the parent, the bone or its matrix cannot be found, it falls back to the
// nearest transform it has. The depth counts the parents passed so far, so that two entities
// attached to each other end the recursion at kMaxAttachDepth.
ky::Mat4 ClientProjectile::worldTransformAt(int depth) const
{
    const ProjectileState& s = projectileState();
    const ky::Mat4 local = ky::Quat<float>::toMat4(s.orient, s.pos);
    if (s.attach_parent == -1)
        return local;
    ClientEntity* parent = world.findEntity(s.attach_parent);
    if (!parent)
        return local;
    if (depth >= kMaxAttachDepth) {
        // Logged once per projectile, since an attached one comes through here every frame.
        if (!cycleLogged) {
            cycleLogged = true;
            KY_LOG(Error) << "ClientProjectile::worldTransform attachment chain of [" << name()
                          << "] is deeper than " << kMaxAttachDepth << " (a cycle?): drawn at its own transform";
        }
        return local;
    }
    if (ClientUnit* unit = parent->asUnit()) {
        const vorl::AnimationComponentSpec* pm = unit->animComponentSpec();
        const int32_t bone = pm && pm->skeleton ? pm->skeleton->findBone(s.attach_bone) : -1;
        const std::vector<ky::Mat4>& bones = unit->animation.getBoneMatrices();
        // The animated bone matrix is used without the unit's own transform. If the name is
        // unknown or the matrices do not reach that index, the unit's transform takes its place.
        if (bone >= 0 && size_t(bone) < bones.size())
            return bones[size_t(bone)] * local;
        return unit->worldTransformAt(depth + 1) * local;
    }
    if (ClientProjectile* p = parent->asProjectile()) {
        const ky::Mat4 holder = p->worldTransformAt(depth + 1);
        const int32_t bone = p->spec && p->spec->skeleton ? p->spec->skeleton->findBone(s.attach_bone) : -1;
        // A projectile as parent has no animated bones here, so the bone's rest pose is placed
        // under the holder's transform.
        return (bone >= 0 ? holder * boneRestMatrix(*p->spec->skeleton, bone) : holder) * local;
    }
    if (!unknownParentLogged) {
        unknownParentLogged = true;
        KY_LOG(Error) << "ClientUnit::worldTransform encountered unknown attach entity [" << parent->name() << "]";
    }
    return local;
}

// Gives children a bone to hang from, in its rest pose. Without a spec, a skeleton or a bone of
// that name they get the projectile's own transform. The depth is passed on so that the limit on
// chains still counts.
ky::Mat4 ClientProjectile::boneTransformAt(const std::string& bone, int depth) const
{
    const ky::Mat4 w = worldTransformAt(depth);
    const int32_t b = spec && spec->skeleton ? spec->skeleton->findBone(bone) : -1;
    return b >= 0 ? w * boneRestMatrix(*spec->skeleton, b) : w;
}

ky::Vec3<float> ClientProjectile::worldPosition() const
{
    // An unattached projectile's streamed position is already its world position, which saves
    // building a matrix.
    return projectileState().attach_parent == -1 ? projectileState().pos : worldTransform().translation();
}

// ---- The stream --------------------------------------------------------------------

void ClientProjectile::copyPlacement()
{
    const ProjectileState& s = projectileState();
    // makeReady reads these four fields from this copy and not from the state, so a change to any
    // of them must come through here before the records are made again.
    placed = {s.pos, s.planet, s.attach_parent, s.built_frac};
}

// Applies one update, each part under its mask bit. Movement comes before planet, parent and
// visibility, and events come after them, so that events are judged by the visibility of this same
// update.
void ClientProjectile::stateChanged(uint64_t mask, const TimescopeTime&)
{
    const ProjectileState& s = projectileState();
    if (mask & (kPlanetBit | kParentBit | kPositionBit | kBuiltFractionBit))
        copyPlacement();
    markStale();  // whatever changed, the ready records are made again
    // This is the visibility from before the update. If the update itself brings the round into
    // view, applyObservability starts the trail and loop further down, as launched is set by then.
    const bool seen = (visibilityCode & 7) == 4;
    if (mask & kItineraryBit) {
        // New legs: one ring each, made now while the world has its scene,
        // else by the frame step once it has.
        ky::CriticalSectionLock guard(world.sharedLock);
        itineraryRings.clear();
        if (world.getRenderDomain())
            for (size_t i = 0; i < s.celestial_itinerary.size(); ++i)
                itineraryRings.push_back(std::make_unique<RingOverlay>(world, kItineraryRingColour));
    }
    if (mask & (kPositionBit | kOrientationBit)) {
        // A sighting is reported at most once per projectile, and not for the viewer's own army.
        // It waits for a movement made while the spec is loaded and the round is visible.
        if (!announced && spec && spec->has_notifications && world.viewer.viewerArmyId != s.army && seen) {
            announced = true;
            if (WatchList* list = world.viewer.currentWatchList())
                list->onProjectileSighted(id(), worldPosition(), s.planet, s.army, spec->id, 0);
        }
        // The first change of position or orientation counts as the launch. From then on the trail
        // and loop may run, and makeReady gives no build bar.
        launched = true;
        const ky::Mat4 w = worldTransform();
        render.transform = w;
        if (attachable)
            attachable->refreshChildren();
        if (loop)
            loop->setPosition(worldPosition(), {0, 0, 0});
        else if (seen)
            startLoop();
        if (!trailRunning && seen)
            startTrail();
        if (!particles.ownedSystems.empty() || !particles.attachedSystems.empty())
            particles.setTransform(w);
    }
    if (mask & kPlanetBit)
        moveToPlanet();
    if ((mask & kParentBit) && attachable)
        attachable->attachTo(world, uint32_t(s.attach_parent), s.attach_bone);
    if (mask & kObservabilityBit)
        updateObservability();
    if (mask & kEventsBit) {
        // Without a spec there is no table of responses, so the events are queued for
        // onSpecLoaded.
        if (spec)
            playEvents(s.events.newEvents());
        else
            addPending(s.events.newEvents());
    }
    if (mask & kBuiltFractionBit)
        updateMaterial();
    if (mask & kMeshHiddenBit)
        updateObservability();
}

void ClientProjectile::moveToPlanet()
{
    const ProjectileState& s = projectileState();
    // The model and the effects go to the new planet's aspect (or the
    // world's), lit by it. A trail lives in one particle world: the old one
    // fades out where it was and a new one starts here (none in space).
    render.moveTo(world.effectRenderWorld(s.planet), world.effectLighting(s.planet));
    // The transform is worked out afresh, since the parent or the local placement may have changed
    // along with the planet.
    render.transform = worldTransform();
    inSpace = !world.findPlanet(s.planet);
    vorl::ParticleWorld* next = world.effectParticleWorld(s.planet);
    // Remembered here because stopTrail clears trailRunning.
    const bool trailed = trailRunning;
    if (inSpace || next != particles.world)
        stopTrail();
    particles.moveTo(next);
    // If the particle world stayed the same the trail was not stopped, and startTrail returns at
    // once.
    if (trailed && !inSpace)
        startTrail();
    if (loop)
        loop->setPlanet(s.planet);
}

void ClientProjectile::frameUpdate(float time, float step, bool ownArmy, bool selected)
{
    ClientEntity::frameUpdate(time, step, ownArmy, selected);
    // The group pointers are compared across the refresh. Ready records hold such pointers, so a
    // replaced group means they must be made again.
    const void* icons = spaceGroups.icons();
    const void* bars = spaceGroups.bars();
    spaceGroups.refresh(world);
    if (icons != spaceGroups.icons() || bars != spaceGroups.bars())
        markStale();
    if (attachable)
        attachable->attachTo(world, uint32_t(projectileState().attach_parent), projectileState().attach_bone);
    updateRings();
    // A parent can move without any change in this projectile's state, so the model follows it
    // every frame.
    if (projectileState().attach_parent != -1)
        render.transform = worldTransform();
}

// A planet's position in the system; the origin for an id the world does not
// know as a planet.
static ky::Vec3<float> legEnd(const ClientWorld& world, uint32_t id)
{
    // 0xFFFFFFFF has the same bits as -1 and is treated as no planet, without a lookup.
    const ClientPlanet* planet = id == 0xFFFFFFFFu ? nullptr : world.findPlanet(int32_t(id));
    return planet ? planet->getPosition() : ky::Vec3<float>{0, 0, 0};
}

void ClientProjectile::updateRings()
{
    const std::vector<OrbitalParameters>& legs = projectileState().celestial_itinerary;
    if (legs.empty() || !world.getRenderDomain())
        return;
    // New places start as null pointers and are filled in the loop below. This also makes up for
    // rings that stateChanged could not create without a render domain.
    if (itineraryRings.size() != legs.size()) {
        ky::CriticalSectionLock guard(world.sharedLock);
        itineraryRings.resize(legs.size());
    }
    for (size_t i = 0; i < legs.size(); ++i) {
        if (!itineraryRings[i]) {
            ky::CriticalSectionLock guard(world.sharedLock);
            itineraryRings[i] = std::make_unique<RingOverlay>(world, kItineraryRingColour);
        }
        // The end points are read every frame, so the arcs follow planets that move.
        itineraryRings[i]->setArc(legEnd(world, legs[i].gravWell), legEnd(world, legs[i].targetBody), legs[i]);
    }
}

// ---- Observability and looks ------------------------------------------------------

void ClientProjectile::updateObservability()
{
    uint8_t code = 0;
    const ProjectileState& s = projectileState();
    // A hidden mesh gives code 0, which turns off the model, the trail, the loop and the icon,
    // whatever the vision flags say.
    if (!s.mesh_hidden) {
        code = visionObservabilityCode(world, s.observability_flags);
    }
    applyObservability(code);
}

// Stores a new code and switches model, trail and loop to match. The model shows when the low
// three bits equal 4, so 0x0C counts as visible and 0x02 does not. Without a spec the code is not
// stored, and onSpecLoaded has to ask again.
void ClientProjectile::applyObservability(uint8_t code)
{
    if (!spec || code == visibilityCode)
        return;
    visibilityCode = code;
    markStale();
    if ((code & 7) == 4) {
        setShown(true);
        updateMaterial();
        // A round still waiting on its launcher has neither trail nor loop; stateChanged starts
        // them at the first movement.
        if (launched) {
            if (!trailRunning)
                startTrail();
            if (!loop)
                startLoop();
        }
    } else {
        setShown(false);
        stopTrail();
        stopLoop();
    }
}

void ClientProjectile::setShown(bool on)
{
    // Keeps creation and release in pairs: a repeated call with the same value does nothing.
    if (on == shown)
        return;
    shown = on;
    if (on)
        render.createInstances();
    else
        render.releaseInstances();
}

// Makes this projectile's own material with its army's colours, and the build look while it is
// unfinished. It looks at the first material group of the first part alone, and leaves the model's
// materials as they are if that one does not use the qv_unit shader.
void ClientProjectile::updateMaterial()
{
    const ProjectileState& s = projectileState();
    if (!spec || (visibilityCode & 7) != 4 || spec->model.parts.empty())
        return;
    const vorl::RenderComponentSpec::Part& first = spec->model.parts.front();
    const std::vector<vorl::MeshMaterialGroup>* groups = first.mesh ? first.mesh->materialGroups() : nullptr;
    if (!groups || groups->empty() || !groups->front().material ||
        groups->front().material->shaderName() != "qv_unit")
        return;
    const ClientArmy* army = world.findArmy(s.army);
    if (!army)
        return;
    // The material data is copied because the mesh's own belongs to every user of that mesh;
    // setting colours on it directly would tint the others too.
    vorl::Material m(ky::Ref<vorl::MaterialData>(new vorl::MaterialData(*groups->front().material.get())));
    m.setVector("TeamColor_Primary", {primary.r, primary.g, primary.b, primary.a});
    m.setVector("TeamColor_Secondary", {secondary.r, secondary.g, secondary.b, secondary.a});
    bool show = true;
    if (s.built_frac < 1) {
        // The build look needs the noise texture. Until the pool supplies it the unfinished model
        // stays hidden, so it is not drawn as if complete.
        show = false;
        vorl::TexturePool* pool = world.specLib ? world.specLib->texturePool() : nullptr;
        if (ky::Ref<vorl::Texture> noise = pool ? pool->getTexture(kNoiseTexture) : nullptr) {
            show = true;
            const float* top = spec->boundsMax;
            // The distance from the model's origin to the upper corner of its bounds: {3, 4, 12}
            // gives 13. Bounds that are not finite give 0, which keeps infinities out of the
            // shader.
            const float reach = std::isfinite(top[0])
                                    ? std::sqrt(top[0] * top[0] + top[1] * top[1] + top[2] * top[2])
                                    : 0.0f;
            m.setShader("qv_unit_fab");
            m.setVector("BuildInfo", {s.built_frac, 10.0f, reach, std::isfinite(top[2]) ? top[2] : 0.0f});
            // A metal cost of 150 is passed as 40.
            m.setVector("BuildInfo2", {spec->build_metal_cost / 3.75f, 0, 0, 0});
            m.setTexture("NoiseTexture", noise);
        }
    }
    setShown(show);
    m.freeze();
    material = m;
    render.setMaterial(material);
}

// ---- Trail, loop and events --------------------------------------------------------

void ClientProjectile::startTrail()
{
    // Besides the usual guards, fx_trail must be a JSON object; any other type means the
    // ammunition has no trail.
    if (!spec || trailRunning || spec->fx_trail.type() != ky::Json::TYPE_Object || !world.specLib)
        return;
    const std::string file = spec->fx_trail.get("filename").toString("null");
    const vorl::ParticleSystemSpec* fx = world.specLib->get<vorl::ParticleSystemSpec>(file);
    if (!fx) {
        KY_LOG(Error) << "fx_trail spec not found : " << file;
        return;
    }
    const ky::Vec3<float> offset = ky::jsonToVec3(spec->fx_trail.get("offset"), {0, 0, 0});
    const ky::Quat<float> orientation =
        ky::readJsonRotation(spec->fx_trail.get("orientation"), {0, 0, 0, 1}).conjugate();
    trail = particles.createAttachedSystem(fx, offset, orientation);
    trailRunning = true;
    // The transform is set at once, so the trail starts at the projectile and does not wait for
    // its next movement.
    particles.setTransform(worldTransform());
}

// The system is switched off, not destroyed, so particles already in the air live out their time.
// Clearing the handle lets startTrail make a fresh system later.
void ClientProjectile::stopTrail()
{
    if (trail)
        trail->active = false;  // it fades out by itself
    trail = vorl::ParticleSystemHandle();
    trailRunning = false;
}

void ClientProjectile::startLoop()
{
    WorldAudioDriver* driver = world.audioDriver.get();
    // An empty name and the word "null" both mean no sound. If no loop could be started, the next
    // movement in view tries again.
    if (!spec || loop || !driver || spec->audio_loop.empty() || spec->audio_loop == "null")
        return;
    loop = driver->playLooping(projectileState().planet, spec->audio_loop, worldPosition(), {0, 0, 0});
}

void ClientProjectile::stopLoop()
{
    endLoopingSound(loop);
}

void ClientProjectile::addPending(std::span<const CurveKey<AmmoEvent>> events)
{
    pendingEvents.add(events, projectileState().specid);
}

// Plays the spec's responses to the events as sound, particles and camera shake. Events that
// arrive while the projectile is out of view are dropped, not saved for later.
void ClientProjectile::playEvents(std::span<const CurveKey<AmmoEvent>> events)
{
    if (!spec || (visibilityCode & 7) != 4)
        return;
    const ProjectileState& s = projectileState();
    for (const CurveKey<AmmoEvent>& e : events) {
        auto it = spec->events.find(e.value);
        // An event the spec has no response for is passed over and not counted in playedEvents.
        if (it == spec->events.end() || !it->second)
            continue;
        const EventResponseSpec& r = *it->second;
        ++playedEvents;
        const ky::Vec3<float> p = worldPosition();
        ClientPlanet* planet = world.findPlanet(s.planet);
        // Sounds and camera shakes need a planet; particle effects are played in space as well.
        if (planet && r.audio_cue != "null" && !r.audio_cue.empty())
            if (WorldAudioDriver* driver = world.audioDriver.get())
                driver->play(s.planet, r.audio_cue, p, {0, 0, 0});
        if (r.effect_spec != "null" && !r.effect_spec.empty() && world.specLib) {
            // A world-aligned effect points +Z away from the origin. Otherwise it takes the
            // projectile's orientation, which for an attached one must come from the full
            // transform, because s.orient is relative to the parent.
            const ky::Quat<float> q = r.effect_world_aligned ? ky::Quat<float>::fromTo({0, 0, 1}, p)
                                      : s.attach_parent == -1 ? s.orient
                                                              : ky::Quat<float>::fromMatrix(worldTransform());
            if (const auto* fx = world.specLib->get<vorl::ParticleSystemSpec>(r.effect_spec)) {
                vorl::ParticleSystemHandle h = particles.createSystem(fx, p, q);
                if (h && r.effect_scale != 1)
                    h->setScale(r.effect_scale);
            }
        }
        if (planet)
            fileCameraShake(world, s.planet, r, 0, p);
    }
}

// ---- Icons -------------------------------------------------------------------------

void ClientProjectile::markStale() { world.projectileRecords.markStale(readySlot); }

ProjectileRecords::Colours ClientProjectile::colours() const
{
    return {{primary.r, primary.g, primary.b, primary.a}, {secondary.r, secondary.g, secondary.b, secondary.a}};
}

// Makes this round's records on the spot and stages them at once. r.lock may be used here because
// makeReady sets it before it sets either group.
void ClientProjectile::postUpdate()
{
    ProjectileRecords::Ready r;
    makeReady(r);
    // Records are written straight into their group's room (a record
    // built float by float and copied in rows stalls the copy until every
    // float has left the store buffer).
    if (r.icons) {
        const ProjectileRecords::Colours c = colours();
        r.icons->stageInPlace(*r.lock, [&](vorl::ParticleDirect::ScreenIcon& out) {
            ProjectileRecords::writeIcon(out, r, c);
        });
    }
    if (r.bars) {
        const std::pair<float, float> cell = ProjectileRecords::statusCell(world);
        const float at[2] = {cell.first, cell.second};
        r.bars->stageInPlace(*r.lock, [&](vorl::ParticleDirect::StatusIcon& out) {
            ProjectileRecords::writeBar(out, r, at);
        });
    }
}

// Decides which groups the projectile draws into and fills in what their records need. A null
// group means no record of that kind. Any nonzero low bits of the code allow the icon, while the
// bar needs full visibility.
void ClientProjectile::makeReady(ProjectileRecords::Ready& r) const
{
    const Placement& s = placed;
    // Slots are reused, so the old groups are cleared before the early return below can leave them
    // standing.
    r.icons = nullptr;
    r.bars = nullptr;
    // Set before the early return too, as make reads it to decide how long the record stays valid.
    r.follows = s.attachParent != -1;
    if (!spec || !spec->showStrategicIcon || (visibilityCode & 7) == 0)
        return;
    const ClientIconAtlas* atlas = world.viewer.iconAtlas;
    // A round between planets (-1) skips the world's entity map.
    ClientPlanet* planet = s.planet >= 0 ? world.findPlanet(s.planet) : nullptr;
    // The lock belongs to whoever owns the groups: the planet for its own, the world for those in
    // space.
    r.lock = planet ? &planet->lock : &world.sharedLock;
    const ky::Vec3<float> p = s.attachParent == -1 ? s.pos : worldTransform().translation();
    r.position[0] = p.x, r.position[1] = p.y, r.position[2] = p.z;
    // The planet's groups and the world's were made on the main thread;
    // workers only stage into them, under their owner's lock.
    const ClientPlanet::IconGroups* groups = planet ? &planet->iconGroups() : nullptr;
    ProjectileRecords::IconGroup* icons = groups ? groups->strategic.get() : spaceGroups.icons();
    if (icons && atlas) {
        const std::pair<float, float> uv = atlas->getIconUV(size_t(iconIndex));
        r.uv[0] = uv.first, r.uv[1] = uv.second;
        r.sizePx = float(atlas->getIconSize());
        r.icons = icons;
    }
    // The bar is for a round under construction: it goes once the built fraction reaches
    // kBarBelow, or at launch.
    if (s.builtFrac >= kBarBelow || (visibilityCode & 7) != 4 || launched)
        return;
    ProjectileRecords::BarGroup* bars = spaceGroups.bars();
    if (groups) {
        const PlanetBP* params = planet->getPlanetParams();
        const float radius = params ? params->radius : planet->getOuterRadius() - 400.0f;
        const float h = params ? params->height_range : 0.0f;
        const float outer = radius + 400.0f;
        // With a radius of 500 and a height range of 100, outer is 900 and d is 900 - 770 * 0.25 =
        // 707.5. A round 700 from the centre takes bars[0], one at 710 takes bars[2]. Squared
        // lengths are compared, which avoids a square root.
        const float d = outer - (outer - (h + 30.0f)) * 0.25f;
        // The planet's orbital bars beyond its icon shell, else its units'.
        bars = groups->bars[p.x * p.x + p.y * p.y + p.z * p.z > d * d ? 2 : 0].get();
    }
    r.built = s.builtFrac;
    r.bars = bars;
}

// ---- The ready records -------------------------------------------------------------

namespace {
// FNV-1a 64 over one value's bytes, on from `h`.
template <class T> uint64_t mixIn(uint64_t h, const T& value) { return ky::fnv1a64(&value, sizeof value, h); }
}  // namespace

// The texture cell shared by every status bar, or {0, 0} while the special atlas is absent.
std::pair<float, float> ProjectileRecords::statusCell(const ClientWorld& world)
{
    const ClientIconAtlas* special = world.viewer.specialIconAtlas;
    return special ? special->getIconUV(world.viewer.statusBarIcon) : std::pair<float, float>{0, 0};
}

// Prepares the shared inputs for a pass over the records. It hashes them and moves the epoch on if
// the hash changed, which dates every record made under the former epoch without touching the
// slots.
ProjectileRecords::Frame ProjectileRecords::beginFrame(const ClientWorld& world)
{
    // A place for every entry of the list (kNone past the last round), so
    // that the walk looks places up unchecked.
    places.resize(world.updateList.size(), kNone);
    // What every round's records are made from besides its own fields: the
    // icon atlas's cells and size, and each planet's groups, lock and icon
    // shell.
    uint64_t h = ky::kFnv1aOffsetBasis;
    const ClientIconAtlas* atlas = world.viewer.iconAtlas;
    // The atlas's address is hashed, so swapping it for another is noticed even when size and
    // generation agree.
    h = mixIn(h, atlas);
    if (atlas) {
        h = mixIn(h, atlas->getCellGeneration());
        h = mixIn(h, atlas->getIconSize());
    }
    h = mixIn(h, world.planetMap.size());
    for (const ClientPlanet* planet : world.planets) {
        h = mixIn(h, planet);
        if (!planet)
            continue;
        const ClientPlanet::IconGroups& groups = planet->iconGroups();
        h = mixIn(h, planet->id());
        h = mixIn(h, groups.strategic.get());
        h = mixIn(h, groups.bars[0].get());
        // Just bars[0] and bars[2] are hashed, the two that makeReady chooses between.
        h = mixIn(h, groups.bars[2].get());
        const PlanetBP* params = planet->getPlanetParams();
        h = mixIn(h, params);
        if (params) {
            h = mixIn(h, params->radius);
            h = mixIn(h, params->height_range);
        } else {
            h = mixIn(h, planet->getOuterRadius());
        }
    }
    if (h != inputs) {
        inputs = h;
        // Epoch 0 is what make gives to rounds that follow a parent. Skipping it when the counter
        // wraps keeps those records from passing as current.
        if (++epoch == 0)
            epoch = 1;
    }
    // The frame holds plain pointers into the vectors. A join, a leave or a resize may move or
    // reorder their contents, so the frame must not be used across one.
    Frame frame;
    frame.records = this;
    frame.places = places.data();
    frame.slots = slots.data();
    frame.palette = palette.data();
    const std::pair<float, float> cell = statusCell(world);
    frame.barCell[0] = cell.first;
    frame.barCell[1] = cell.second;
    frame.epoch = epoch;
    return frame;
}

void ProjectileRecords::make(uint32_t slot)
{
    Ready& r = slots[slot];
    owners[slot]->makeReady(r);
    // A round on a parent moves without being marked stale, so its record gets epoch 0 and does
    // not match the current one.
    r.epoch = r.follows ? 0 : epoch;
}

// Gives a round its slot and notes that slot at the round's place in the update list. A round that
// has a slot already, or is not in the list, is left alone.
void ProjectileRecords::join(ClientProjectile& round, const Colours& colours)
{
    if (round.readySlot != kNone || round.updateIndex < 0)
        return;
    const uint64_t place = uint64_t(round.updateIndex);
    size_t entry = 0;
    // Colours are compared byte by byte, and rounds with equal colours share one palette entry.
    // leave does not remove entries, so the indices kept in other slots stay valid.
    while (entry < palette.size() && std::memcmp(&palette[entry], &colours, sizeof colours) != 0)
        ++entry;
    if (entry == palette.size())
        palette.push_back(colours);
    round.readySlot = uint32_t(slots.size());
    slots.emplace_back().colours = uint32_t(entry);
    owners.push_back(&round);
    // A round can join after beginFrame has sized the table, so the table may have to grow here.
    if (places.size() <= place)
        places.resize(place + 1, kNone);
    places[place] = round.readySlot;
}

// Removes a slot without leaving a hole. With slots 0 to 4, when slot 1 leaves, slot 4 is moved
// into it, its round and place are changed from 4 to 1, and four slots remain. Slot numbers
// therefore do not last across a leave.
void ProjectileRecords::leave(ClientProjectile& round)
{
    const uint32_t slot = round.readySlot;
    if (slot == kNone)
        return;
    round.readySlot = kNone;
    // The place is cleared if it still names this slot; another round may have taken it over.
    if (round.updateIndex >= 0 && slotAt(uint64_t(round.updateIndex)) == slot)
        places[size_t(round.updateIndex)] = kNone;
    const uint32_t last = uint32_t(slots.size() - 1);
    if (slot != last) {
        // The last slot fills the gap: its round and its place follow.
        slots[slot] = slots[last];
        owners[slot] = owners[last];
        ClientProjectile& moved = *owners[slot];
        moved.readySlot = slot;
        if (moved.updateIndex >= 0 && slotAt(uint64_t(moved.updateIndex)) == last)
            places[size_t(moved.updateIndex)] = slot;
    }
    slots.pop_back();
    owners.pop_back();
}

// Follows the update list when its entry at `from` moves to `to` and the list ends at `from`.
// Moving 9 to 4 copies place 9 into place 4 and cuts the table to 9 entries. The slot is read
// first, before either change.
void ProjectileRecords::frameListMoved(uint64_t from, uint64_t to)
{
    const uint32_t moving = slotAt(from);
    if (to < places.size())
        places[size_t(to)] = moving;
    if (places.size() > from)
        places.resize(size_t(from));
}

// ---- The interface's record --------------------------------------------------------

ky::Json ClientProjectile::toJson() const
{
    // The record is empty until the spec arrives, since the names, cost and damage come from it.
    if (!spec)
        return ky::Json();
    ky::Json j = ky::Json::makeObject();
    j.set("entity", id());
    j.set("spec_id", spec->id);
    j.set("name", spec->display_name);
    ky::Json health = ky::Json::makeObject();
    // Health stands for build progress, on a scale of 0 to 1: a round one quarter built reports
    // 0.25 of 1.
    health.set("current", double(projectileState().built_frac));
    health.set("max", 1);
    j.set("health", health);
    j.set("metal_fraction", 1);
    j.set("metal_cost", double(spec->build_metal_cost));
    ky::Json army = ky::Json::makeObject();
    army.set("primary_color", linearColorJson(primary));
    army.set("secondary_color", linearColorJson(secondary));
    j.set("army", army);
    ky::Json tool = ky::Json::makeObject();
    tool.set("rate_of_fire", 0);
    tool.set("reload_rate", 0);
    tool.set("weapon_target", false);
    tool.set("build_target", false);
    ky::Json ammo = ky::Json::makeObject();
    ammo.set("damage", double(spec->damage));
    ammo.set("splash_damage", double(spec->splash_damage));
    tool.set("ammo", ammo);
    j.set("tool_details", tool);
    return j;
}

}  // namespace client
