/*
 * Keeps one unit of the game as the client shows it: model, animation, effects, sounds, lights,
 * footprint, material, icon and status bars. The constructor registers the unit with the world and
 * asks for its spec; onSpecLoaded later sets up what depends on it, so methods that can run
 * earlier must cope with a null spec. stateChanged reacts to the changed fields, frameUpdate does
 * the work of a frame, and postUpdate places effects and stages icons and bars. The visibility
 * code, the planet and the health, shared by these steps, decide what is seen. The destructor
 * cancels the loads and takes the unit out of the world's lists again.
 */
#include "client/units/ClientUnit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>

#include "client/audio/WorldAudioDriver.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/ClientAttachable.h"
#include "client/entities/ClientProjectile.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/WatchList.h"
#include "client/ui/WatchListUnits.h"
#include "client/world/RenderDomain.h"
#include "client/world/RingOverlay.h"
#include "client/units/anim/AnimSkeletonControls.h"
#include "client/units/anim/ClientAnimTreeSpec.h"
#include "ky/AABB.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "nav/NavWorld.h"
#include "nav/path/NavStructure.h"
#include "physics/world/DynamicObj.h"
#include "physics/WorldLayer.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBuilder.h"
#include "specs/ScrollingUVSpec.h"
#include "specs/EventResponseSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitType.h"
#include "specs/WreckageSpec.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/geometry/Frustum.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaRecords.h"

namespace client {

namespace {

// These numbers must agree with the ones that fill a spec's unit_types set, or hasType answers for
// a different type.
constexpr uint8_t kCommander = 0, kSelfDestruct = 21, kImportant = 55, kScout = 11, kStructure = 12, kMobile = 13, kArtillery = 20, kLand = 36,
                  kNaval = 37, kOrbital = 39, kFactory = 50, kRecon = 53;

// A missing spec counts as having no type, so callers may ask before the spec is loaded and get
// false.
bool hasType(const ClientUnitSpec* spec, uint8_t type) { return spec && spec->unit_types.contains(type); }

uint32_t packColor(const Color4b& c)
{
    // Red ends up in the lowest byte: r 255, g 128, b 0, a 255 gives 0xFF0080FF. The casts come
    // before the shifts so that a high alpha moves into the top byte as an unsigned value.
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

// Appends, or inserts after the last entry whose time is not above the
// event's: the list stays sorted, equal times in arrival order.
void insertByTime(std::vector<CurveKey<UnitEvent>>& list, const CurveKey<UnitEvent>& e)
{
    if (list.empty() || e.time >= list.back().time) {
        list.push_back(e);
        return;
    }
    // upper_bound stops at the first later entry: with times 10, 20, 30 an event at 20 goes in
    // before the 30 and so after the 20 that came first. The search relies on the list being
    // sorted, which both paths preserve.
    auto at = std::upper_bound(list.begin(), list.end(), e.time,
                               [](int32_t t, const CurveKey<UnitEvent>& k) { return t < k.time; });
    list.insert(at, e);
}

// A response's words, split at single spaces (an empty text is one empty
// word); read in pairs: a cue or effect, then the bone it plays at.
std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type space = text.find(' ', from);
        // Two spaces in a row give an empty word that keeps its place in the pairs: "a  b" becomes
        // a, empty, b, so a has no bone and b is read as the next cue.
        words.push_back(text.substr(from, space == std::string::npos ? std::string::npos : space - from));
        if (space == std::string::npos)
            break;
        from = space + 1;
    }
    return words;
}

// The rest matrix of a bone in model space: its bind pose, then each
// ancestor's up to the root.
ky::Mat4 boneRestMatrix(const vorl::AnimSkeleton& skeleton, int32_t bone)
{
    ky::Mat4 m;
    int guard = 0;
    // A bone of -1 or past the end gives the starting matrix back. The walk ends at a root, whose
    // parent is negative, and the step limit bounds it whatever the parents say.
    for (int32_t b = bone; b >= 0 && b < int32_t(skeleton.bones.size()) && guard < 4096; ++guard) {
        const vorl::AnimBone& ab = skeleton.bones[size_t(b)];
        const ky::Quat<float> q{ab.rotation[0], ab.rotation[1], ab.rotation[2], ab.rotation[3]};
        // The ancestor goes on the left: bone 2 under 1 under 0 gives M0 * M1 * M2, which takes a
        // point from the bone's space to the model's.
        m = ky::Quat<float>::toMat4(q, {ab.translation[0], ab.translation[1], ab.translation[2]}) * m;
        if (ab.parent >= b)
            break;  // a parent after its child is refused at load; never loop on one
        b = ab.parent;
    }
    return m;
}

}  // namespace

// The animation events of the unit's playback nodes.
class ClientUnit::ClientUnitAnimEventSink final : public vorl::AnimEventSink {
public:
    explicit ClientUnitAnimEventSink(ClientUnit& unit) : unit(unit) {}
    void onEvent(vorl::AnimPlaybackNode&, const vorl::AnimEvent& e) override { unit.bindAnimEvent(e); }
    // The unit owns this sink through eventSink, so the reference lives as long as it is needed.
    ClientUnit& unit;
};

// The cue and its offset are fixed at binding, while the planet, position and velocity are read at
// the moment it fires.
class ClientUnit::AudioAnimEvent final : public ClientUnit::BoundAnimEvent {
public:
    AudioAnimEvent(ClientUnit& unit, std::string cue, float warmup) : unit(unit), cue(std::move(cue)), warmup(warmup)
    {
    }
    void fire() override
    {
        WorldAudioDriver* driver = unit.world.audioDriver.get();
        if (!driver)
            return;
        // A planet the world does not have is played as -1, the value leavePlanet gives to loops
        // of a unit in space.
        const int32_t planet = unit.world.findPlanet(unit.unitState().planet) ? unit.unitState().planet : -1;
        const ky::Vec3<float> position = unit.worldPosition();
        // The state's velocity is scaled by 1000 here as in toJson, so 0.02 becomes 20.
        const ky::Vec3<float> velocity = unit.unitState().velocity * 1000.0f;
        // NaN is the mark bindAnimEvents leaves when the event names no warmup. A warmup of 0 is a
        // real offset and takes the second path.
        if (std::isnan(warmup))
            driver->play(planet, cue, position, velocity);
        else
            driver->playAtOffset(planet, cue, position, velocity, warmup);
    }
    ClientUnit& unit;
    std::string cue;
    float warmup;
};

class ClientUnit::EffectAnimEvent final : public ClientUnit::BoundAnimEvent {
public:
    explicit EffectAnimEvent(ClientUnit& unit) : unit(unit) {}
    // Starts the effect at the bone, on built planets only: attached ones
    // follow the bone from then on, free ones stay where they started.
    void fire() override { unit.fireEffectEvent(*this); }
    ClientUnit& unit;
    std::string spec;
    // bindAnimEvents drops an effect whose bone was not found, so a bound event has an index of
    // the model's skeleton. fireEffectEvent still tests it against the bone matrices, which may be
    // fewer.
    int32_t bone = -1;
    ky::Vec3<float> offset{0, 0, 0}, boneOffset{0, 0, 0};
    ky::Quat<float> boneOrientation;  // the conjugate of "bone_orient"
    const vorl::ParticleSystemSpec* fx = nullptr;  // loaded at binding, never null once bound
    float effectScale = 1;
    // attached chooses between following the bone and standing free. deathEffect matters for
    // attached effects alone: it spares them from the sweep stateChanged makes at zero health.
    bool attached = false, deathEffect = false;
};

ClientUnit::ClientUnit(ClientWorld& world, const UnitState& state, const TimescopeTime&, const void* unitContext)
    : ClientEntity(world, state, 3),
      particles(world.effectParticleWorld(state.planet)),
      // Set up without a world: it joins its aspect's animation world once
      // its model is known (setModel).
      animation(nullptr, nullptr, nullptr, ky::Mat4()),
      lastOrientation(state.orient),
      turnSmoothingEnd(std::numeric_limits<float>::infinity()),
      unitContext(unitContext)
{
    // A unit first seen while it builds still has to tell its target; the next frameUpdate does
    // so. onSpecLoaded takes the mark back if the unit turns out to be no factory.
    markFactoryTarget = state.build_target != -1;
    army = world.findArmy(state.army);
    // Without an army the colours keep their defaults, and updateMaterial makes no look for the
    // unit.
    if (army) {
        primaryColor = srgbColorToLinear(packColor(army->armyState().primary_color));
        secondaryColor = srgbColorToLinear(packColor(army->armyState().secondary_color));
    }
    setInFrameList(true);
    if (unitListIndex < 0) {
        // The index is taken before the push, so it names the unit's own slot: with 7 units listed
        // it becomes 7. The test on a negative index prevents a second entry.
        unitListIndex = int64_t(world.unitList.size());
        world.unitList.push_back(this);
    }
    // Added and removed with the unit-list entry, so both keep one order.
    world.unitRecords.add(queryIndex);
    // Written once before the spec is there, so that the record just added does not stay blank; it
    // then has no types and a health of 0.
    refreshQueryRecord();
    placeAtWorldTransform();
    fetchSpec();
    calculateWeaponOffsets();
    updateObservability();
    // Events that arrive with the first state wait in the pending list until onSpecLoaded plays
    // and empties it.
    for (const CurveKey<UnitEvent>& e : state.events.newEvents())
        insertByTime(pendingEvents, e);
}

ClientUnit::~ClientUnit()
{
    orderLinks.release(world, *this);  // cq1
    // Lights, rings, loops, effects and the footprint are taken down here by hand because doing so
    // reads the unit's state and its world, which must both still be whole.
    releaseLights();
    orbitRing = nullptr;
    itineraryRings.clear();
    stopAudioLoops();
    stopAllEffects();
    removeStructureFootprint();
    // No callback may reach this unit once it is gone: both loads cancelled.
    cancelFetches();
    if (attachable)
        attachable->detachAll();
    attachable = nullptr;
    // The watcher's callback holds this unit's pointer and calls fetchSpec, so it is cancelled as
    // well as the two loads.
    if (specWatcher)
        specWatcher->cancel();
    specWatcher = nullptr;
    // The list entry and the query record leave one right after the other, as they were added, so
    // no other unit is added or removed in between.
    world.leaveUnitList(*this);
    world.unitRecords.remove(queryIndex);
}

void ClientUnit::refreshQueryRecord()
{
    const UnitState& s = unitState();
    // Until the spec is loaded the health is given as 0 and the types as empty, whatever the state
    // says. onSpecLoaded writes the record again with the real values.
    world.unitRecords.set(queryIndex,
                          {spec ? spec->unit_types : UnitTypeSet(), s.army, s.planet, spec ? s.health : 0.0f, id()});
}

std::string_view ClientUnit::name() const
{
    // The view points into the spec or the state record, so it must not be kept beyond a change of
    // either.
    return spec ? std::string_view(spec->id) : std::string_view(unitState().specid);
}

ClientEntity* ClientUnit::findEntityById(int32_t id) const { return world.findEntity(id); }

int32_t ClientUnit::armyIndex() const { return world.armyIndexOf(unitState().army); }

vorl::AnimEventSink& ClientUnit::animEventSink()
{
    // Made on first use and then kept, so the nodes of a later tree report to the same sink as
    // those of the first.
    if (!eventSink)
        eventSink = std::make_unique<ClientUnitAnimEventSink>(*this);
    return *eventSink;
}

float ClientUnit::loopAmmoFraction() const
{
    // No capacity gives 0 instead of a division by zero; 30 rounds of 120 give 0.25.
    return ammoCapacity > 0 ? unitState().weapon_current_ammo / ammoCapacity : 0.0f;
}

// ---- Animation events -------------------------------------------------------------

namespace {

ky::Vec3<float> jsonVec3(const ky::Json& j)
{
    // Anything but an array gives the zero vector, so an event without an offset is placed right
    // at its bone. An entry that is no number counts as 0.
    if (j.type() != ky::Json::TYPE_Array)
        return {0, 0, 0};
    return {float(j.at(0).toNumber(0.0)), float(j.at(1).toNumber(0.0)), float(j.at(2).toNumber(0.0))};
}

std::string compactJson(const ky::Json& json)
{
    std::ostringstream out;
    json.write(out, -1);
    return out.str();
}

}  // namespace

// Turns the event records of a tree into objects that can fire. The map is keyed by the address of
// the record, so the records must neither move nor be freed until forgetAnimEvents has emptied it.
void ClientUnit::bindAnimEvents(const std::vector<vorl::AnimEvent>& events)
{
    for (const vorl::AnimEvent& event : events) {
        {
            // The lock covers the lookup alone. Parsing and the spec load below run without it, so
            // a thread that reports an event does not wait for them.
            std::lock_guard<std::mutex> hold(animEventLock);
            if (boundEvents.count(&event))
                continue;
        }
        std::unique_ptr<BoundAnimEvent> bound;
        const ky::Json& p = event.parameters;
        if (event.type == "audio") {
            const std::string cue = p.get("cue").toString("");
            if (cue.empty())
                KY_LOG(Info) << "ClientUnit::AudioAnimEvent::bind: Empty cue provided. (" << compactJson(p) << ")";
            else
                bound = std::make_unique<AudioAnimEvent>(*this, cue,
                                                         float(p.get("warmup").toNumber(std::nan(""))));
        } else if (event.type == "effect") {
            auto e = std::make_unique<EffectAnimEvent>(*this);
            e->spec = p.get("spec").toString("");
            // The effect's spec is loaded here, at binding, so that firing needs no load. A
            // missing library or an empty name leaves it null, which drops the event below.
            e->fx = world.specLib && !e->spec.empty() ? world.specLib->get<vorl::ParticleSystemSpec>(e->spec) : nullptr;
            const std::string boneName = p.get("bone").toString("");
            // The bone is looked up in the current model, so setModel has to set the model before
            // the tree is built.
            e->bone = model && model->skeleton ? model->skeleton->findBone(boneName) : -1;
            e->offset = jsonVec3(p.get("offset"));
            e->boneOffset = jsonVec3(p.get("bone_offset"));
            const ky::Json q = p.get("bone_orient");
            // Read in the order x, y, z, w and stored already conjugated, so fireEffectEvent can
            // use it as it is. If it is not an array the default rotation stays.
            if (q.type() == ky::Json::TYPE_Array)
                e->boneOrientation = ky::Quat<float>{float(q.at(0).toNumber(0.0)), float(q.at(1).toNumber(0.0)),
                                                     float(q.at(2).toNumber(0.0)), float(q.at(3).toNumber(1.0))}
                                         .conjugate();
            e->effectScale = float(p.get("effect_scale").toNumber(1.0));
            e->attached = p.get("attached").toBool(false);
            e->deathEffect = p.get("death_effect").toBool(false);
            // An effect is bound when both its spec and its bone were found; the missing spec is
            // reported first. For either failure bound stays null.
            if (!e->fx)
                KY_LOG(Warn) << "ClientUnit::EffectAnimEvent::parse: Effect spec " << e->spec << " not found.";
            else if (e->bone < 0)
                KY_LOG(Warn) << "ClientUnit::EffectAnimEvent::parse: Bone " << boneName << " not found.";
            else
                bound = std::move(e);
        } else {
            KY_LOG(Warn) << "ClientUnit::bindAnimEvent: Unknown event type " << event.type;
        }
        // A failure is remembered: the record is not bound (nor logged) again.
        std::lock_guard<std::mutex> hold(animEventLock);
        boundEvents.emplace(&event, std::move(bound));
    }
}

void ClientUnit::bindAnimEvent(const vorl::AnimEvent& event)
{
    // Every record was bound when its node was built: a report only queues.
    std::lock_guard<std::mutex> hold(animEventLock);
    // A record whose binding failed has a null entry and is skipped. The queue takes plain
    // pointers: boundEvents owns the objects, and forgetAnimEvents empties both together.
    if (auto it = boundEvents.find(&event); it != boundEvents.end() && it->second)
        pendingActions.push_back(it->second.get());
}

void ClientUnit::forgetAnimEvents()
{
    std::lock_guard<std::mutex> hold(animEventLock);
    // The queue goes first because it points at objects the map owns. Both are cleared under one
    // lock, so no reader sees a queue with dangling entries.
    pendingActions.clear();
    boundEvents.clear();
}

void ClientUnit::fireAnimEvents()
{
    std::vector<BoundAnimEvent*> due;
    {
        std::lock_guard<std::mutex> hold(animEventLock);
        // The queue is swapped out so that the events fire without the lock, which is not
        // recursive. What is reported meanwhile goes into the fresh queue and fires with the next
        // frame.
        due.swap(pendingActions);
    }
    for (BoundAnimEvent* e : due)
        e->fire();
}

size_t ClientUnit::queuedAnimEvents() const
{
    std::lock_guard<std::mutex> hold(animEventLock);
    return pendingActions.size();
}

size_t ClientUnit::boundAnimEvents() const
{
    std::lock_guard<std::mutex> hold(animEventLock);
    size_t n = 0;
    // Failed bindings are kept as null entries and are not counted: three records with one failure
    // give 2.
    for (const auto& [record, bound] : boundEvents)
        n += bound ? 1 : 0;
    return n;
}

// ---- Spec, model and tree ---------------------------------------------------------

void ClientUnit::cancelFetches()
{
    // onSpecLoaded and buildAnimTree clear their own handle when a load ends, so a handle still
    // set here belongs to a load that has not reported back.
    for (ky::Ref<vorl::SpecFetch>* f : {&specFetch, &treeFetch})
        if (*f) {
            (*f)->cancel();
            *f = nullptr;
        }
}

void ClientUnit::fetchSpec()
{
    // The view hands its world the game's spec library and main-thread
    // queue; a world without them (tests) leaves its units without specs.
    if (!world.specLib || !world.mainQueue || unitState().specid.empty())
        return;
    // Set after the test above, so a unit made before its world had a library is asked for again
    // by frameUpdate.
    specRequested = true;
    cancelFetches();
    // The old watcher goes before the new one is made; otherwise one changed file would start
    // fetchSpec once for every earlier load.
    if (specWatcher)
        specWatcher->cancel();
    specWatcher = new vorl::ChangeWatcher([this]() { fetchSpec(); }, *world.mainQueue);
    specFetch = ClientUnitSpec::fetchAsync(
        *world.specLib, unitState().specid, [this](const ClientUnitSpec* s) { onSpecLoaded(s); }, *world.mainQueue,
        specWatcher.get());
}

void ClientUnit::onSpecLoaded(const ClientUnitSpec* loaded)
{
    // The load is over, so its handle is dropped before anything else. A failed load then leaves
    // the spec as it was: null at first, the earlier one after a reload.
    specFetch = nullptr;
    if (!loaded)
        return;
    // The spec has to be set before the calls below, several of which return at once while it is
    // null.
    spec = loaded;
    refreshQueryRecord();
    // A spec without wreckage leaves keepsAlive alone. Otherwise the bit of value 2 decides:
    // collision types of 3 set it, 1 clears it.
    if (spec->wreckage)
        keepsAlive = (spec->wreckage->collision_types & 2) != 0;
    if (!hasType(spec, kFactory))
        markFactoryTarget = false;
    // Several entries are keyed by world layer: on a planet the first layer
    // the ground under the unit shares with the spec's spawn layers picks
    // one; in space, or with no entry of that layer, the first.
    if (!spec->models.empty()) {
        // The first entry is the fallback, kept when the unit is in space, there is a single
        // model, or the ground's layer has no entry.
        auto entry = spec->models.begin();
        if (ClientPlanet* planet = world.findPlanet(unitState().planet); planet && spec->models.size() > 1) {
            const int32_t ground = int32_t(planet->getNavFlagsAt(unitState().pos, ~0u));
            auto it = spec->models.find(firstCommonWorldLayer(ground, spec->spawn_layers));
            if (it != spec->models.end())
                entry = it;
        }
        setModel(entry->second);
    }
    // The code could not be taken while the spec was null, since applyObservability returns early
    // then; it is worked out here for the first time.
    updateObservability();
    // Reads rest matrices from the model's skeleton, so it has to follow setModel.
    calculateWeaponOffsets();
    if (spec->attachable)
        attachable = new ClientAttachable(*this);
    if (attachable)
        attachable->attachTo(world, uint32_t(unitState().attach_parent), unitState().attach_bone);
    // The waiting events play once the visibility code is known, because playEvents gives notices,
    // sounds and effects for codes 4 and 5 alone.
    if (!pendingEvents.empty()) {
        playEvents(pendingEvents);
        pendingEvents.clear();
    }
    updateSpatialEntry();
    // The first tool with a capacity sets the unit's: tools of 0, 40 and 100 give 40. The reset
    // matters on a reload, when the new spec may have no such tool.
    ammoCapacity = 0;
    for (const UnitToolEntry& tool : spec->tools)
        if (tool.toolSpec && tool.toolSpec->ammo_capacity > 0) {
            ammoCapacity = tool.toolSpec->ammo_capacity;
            break;
        }
    lodHidePixelSize = spec->lodHidePixelSize;
    animation.lodHidePixelSize = lodHidePixelSize;
    lookUpIcon();
    // There is no break here, so the last build arm counts: arms that demand 100 and 40 metal give
    // 40 / 20 = 2.
    buildEffectRate = 0;
    for (const UnitToolEntry& tool : spec->tools)
        if (tool.toolSpec && tool.toolSpec->tool_type == ToolType::BuildArm)
            buildEffectRate = tool.toolSpec->construction_demand.metal / 20;
    rebuildFx();
    // Set just before the material is built, so that the tread scroll in updateMaterial starts
    // from a distance of 0.
    lastPosition = worldPosition();
    updateMaterial(true);
}

void ClientUnit::setModel(const vorl::AnimationComponentSpec& entry)
{
    // Points into the spec's table of models. The caller sets the spec first, and the entry is
    // used for as long as that spec is the unit's.
    model = &entry;
    animation.setSpec(&entry);
    // The model draws in the animation world of its planet's main aspect
    // (in the planet's frame, as the unit's transform is), or the world's
    // in space; without one (no scene yet) it is not drawn at all.
    if (!animation.getWorld()) {
        RenderDomain::Aspect* aspect = nullptr;
        if (ClientPlanet* planet = world.findPlanet(unitState().planet))
            aspect = planet->getDefaultAspect();
        if (!aspect && world.getRenderDomain())
            aspect = &world.getRenderDomain()->getAspect();
        if (aspect)
            animation.setWorld(&aspect->getAnimationWorld(),
                               ky::Ref<vorl::ren::LightingEnvironment>(&aspect->getLightingEnvironment()));
    }
    animation.lodHidePixelSize = spec ? spec->lodHidePixelSize : lodHidePixelSize;
    if (spec && !spec->animTree.empty() && world.specLib && world.mainQueue) {
        // A tree load from an earlier call is cancelled, or it could finish after the new one and
        // put the old tree back.
        if (treeFetch)
            treeFetch->cancel();
        const std::string path = spec->animTree;
        treeFetch = ClientAnimTreeSpec::fetchAsync(
            *world.specLib, path,
            [this, path](const ClientAnimTreeSpec* tree) {
                // A tree that failed to load or is empty is built from null, so the unit still
                // gets whatever tree buildUnitAnimTree makes without a description.
                buildAnimTree(tree && !tree->json.isNull() ? &tree->json : nullptr, path);
            },
            *world.mainQueue, specWatcher.get());
    } else {
        // No tree is named or none can be loaded, so the tree is built at once, within setModel.
        buildAnimTree(nullptr, std::string());
    }
}

void ClientUnit::buildAnimTree(const ky::Json* json, const std::string& path)
{
    treeFetch = nullptr;
    ky::Ref<vorl::AnimSkeleton> skeleton = model ? model->skeleton : nullptr;
    // The old tree's records go with it; the new one's bind as it is built.
    forgetAnimEvents();
    // Building the tree binds its events through this unit, which needs the model to be set and
    // the old bindings to be gone.
    std::unique_ptr<vorl::AnimTree> tree = buildUnitAnimTree(*this, skeleton, json, path);
    // Controls are added in the order of the list, and an entry that yields no control is left
    // out. They go in before the tree is handed to the animation.
    if (json)
        if (const ky::Json list = json->get("skeleton_controls"); list.type() == ky::Json::TYPE_Array)
            for (uint64_t i = 0; i < list.size(); ++i)
                if (auto control = createAnimSkeletonControl(*this, skeleton, list.at(i)))
                    tree->controls.push_back(std::move(control));
    animation.setAnimTree(std::move(tree));
}

// ---- Update ---------------------------------------------------------------------

void ClientUnit::mergePendingEvents()
{
    // Used while there is no spec to play events with. A later batch may hold earlier times, and
    // insertByTime files them in their place.
    for (const CurveKey<UnitEvent>& e : unitState().events.newEvents())
        insertByTime(pendingEvents, e);
}

void ClientUnit::playEvents(std::span<const CurveKey<UnitEvent>> events)
{
    // The history takes events of unseen units too, because it is written before the visibility
    // test. It is cut from the front: three entries over the limit drop the oldest three.
    playedEvents.insert(playedEvents.end(), events.begin(), events.end());
    if (playedEvents.size() > kPlayedEventsKept)
        playedEvents.erase(playedEvents.begin(), playedEvents.end() - ptrdiff_t(kPlayedEventsKept));
    // The low three bits are the visibility code. With other codes than 4 and 5, or without a
    // spec, neither notices nor sounds nor effects come of the events.
    const int low = visibilityCode & 7;
    if (!spec || (low != 4 && low != 5))
        return;
    WatchList* watch = world.viewer.currentWatchList();
    for (const CurveKey<UnitEvent>& e : events) {
        if (watch) {
            const int32_t viewer = world.viewer.viewerArmyId;
            // Also true for a viewer of -1, who then gets the notices an owner would.
            const bool own = viewerOwns();
            if (e.value == UnitEvent::BuildComplete) {
                // An important structure that can destroy itself is announced whoever owns it, but
                // without the idle notice that follows for the viewer's own units.
                if (isImportantSelfDestructStructure()) {
                    watch->onUnitBuilt(watchUnit());
                } else if (own) {
                    const WatchUnit u = watchUnit();
                    watch->onUnitBuilt(u);
                    watch->onUnitIdle(u);  // filed in its planet's lists, the completion's idle notice
                }
            } else if (e.value == UnitEvent::Died) {
                // Three outcomes: an own unit, a unit of another allied army, and the rest, which
                // includes a unit whose army is not known.
                if (own) {
                    // The killing hit counts in its combat (a health change
                    // at 0 tells the watch list nothing), then the unit
                    // leaves every count.
                    const WatchUnit u = watchUnit();
                    watch->trackDamage(u);
                    watch->onUnitDied(u, WatchList::OwnUnitDied);
                    watch->onUnitBusy(u);
                } else if (army && army->isAlliedOther(viewer))
                    watch->onUnitDied(watchUnit(), WatchList::AlliedUnitDied);
                else
                    watch->onTargetDestroyed(watchUnit());
            } else if (e.value == UnitEvent::Linked && own) {
                watch->addEvent(id(), WatchList::UnitLinked, watchUnit(), 0);
            }
        }
        // The watch list was told above, so its notices do not depend on the spec having a
        // response to the event.
        auto it = spec->events.find(e.value);
        if (it == spec->events.end() || !it->second)
            continue;
        const EventResponseSpec& response = *it->second;
        // The word "null" in a response stands for no cue; the same holds for the effect below.
        if (response.audio_cue != "null" && world.audioDriver) {
            // Words in pairs: a cue, then the bone it plays at (may be
            // missing or empty).
            const std::vector<std::string> words = splitWords(response.audio_cue);
            for (size_t n = 0; n < words.size(); n += 2) {
                if (words[n].empty())
                    continue;
                // The unit's own position serves when no bone is named, the bone is unknown or it
                // has no matrix yet. A bone's matrix is used as it stands, since it is in the same
                // frame as worldPosition.
                ky::Vec3<float> at = worldPosition();
                if (n + 1 < words.size() && !words[n + 1].empty() && model && model->skeleton) {
                    const int32_t bone = model->skeleton->findBone(words[n + 1]);
                    const std::vector<ky::Mat4>& bones = animation.getBoneMatrices();
                    if (bone >= 0 && size_t(bone) < bones.size())
                        at = bones[size_t(bone)].translation();
                }
                ky::Ref<WorldAudioHandle> h =
                    world.audioDriver->play(unitState().planet, words[n], at, ky::Vec3<float>{0, 0, 0});
                if (h)
                    h->interplanetary = response.audio_interplanetary;
            }
        }
        if (response.effect_spec != "null")
            playResponseEffects(response);
        fileCameraShake(world, unitState().planet, response, 0, worldPosition());
    }
}

void ClientUnit::playResponseEffects(const EventResponseSpec& response)
{
    if (!particles.world || !world.specLib)
        return;
    const std::vector<std::string> words = splitWords(response.effect_spec);
    const ky::Vec3<float> at = worldPosition();
    const ky::Quat<float> orientation = worldOrientation();
    // One step per pair. A pair whose effect is empty, unknown or cannot be made is skipped, and
    // the following pairs still play.
    for (size_t n = 0; n < words.size(); n += 2) {
        if (words[n].empty())
            continue;
        const auto* fx = world.specLib->get<vorl::ParticleSystemSpec>(words[n]);
        if (!fx)
            continue;
        vorl::ParticleSystemHandle made = particles.createSystem(fx, at, orientation);
        if (!made)
            continue;
        if (n + 1 < words.size() && !words[n + 1].empty()) {
            // A misspelt bone leaves the effect where it started.
            const int32_t bone = model && model->skeleton ? model->skeleton->findBone(words[n + 1]) : -1;
            // Handed to the attached list, so updateAttachedEffects moves it with the bone and
            // zero health stops it.
            if (bone >= 0)
                addAttachedEffect(made, bone, true);
        } else if (response.effect_scale != 1) {
            made->setScale(response.effect_scale);
        }
    }
}

void ClientUnit::fireEffectEvent(const EffectAnimEvent& e)
{
    const UnitState& s = unitState();
    ClientPlanet* planet = world.findPlanet(s.planet);
    if (!planet)
        return;
    // Not while the planet's terrain is still being built.
    if (PlanetBuilder* builder = planet->getBuilder(); builder && !(builder->isIdle() && builder->succeeded()))
        return;
    const std::vector<ky::Mat4>& bones = animation.getBoneMatrices();
    // With no matrix for the bone the unit's world transform takes its place, so the effect still
    // appears at the unit.
    const ky::Mat4 base = e.bone >= 0 && size_t(e.bone) < bones.size() ? bones[size_t(e.bone)] : worldTransform();
    const ky::Vec3<float> anchor = base.transformPoint(e.boneOffset);
    // The unit's orientation, not the bone's: a turret that has turned does not turn the offset of
    // a free effect.
    const ky::Quat<float> orientation = worldOrientation();
    const vorl::ParticleSystemSpec* fx = e.fx;
    if (!fx || !particles.world)
        return;
    vorl::ParticleSystemHandle made;
    if (e.attached) {
        // An attached effect is made at the origin because its parent and local transforms place
        // it. A free one is given its place and turn at once.
        made = particles.createSystem(fx, {0, 0, 0}, ky::Quat<float>());
        if (!made)
            return;
        made->setParentTransform(ky::Quat<float>::toMat4(orientation, anchor));
        if (particles.overrideColors) {
            made->colors[1] = particles.primaryColor;
            made->colors[2] = particles.secondaryColor;
        }
        made->setLocalTransform(e.boneOffset, e.boneOrientation);
        addAttachedEffect(made, e.bone, !e.deathEffect);
    } else {
        // The offset is turned with the unit and added to the anchor: anchor (10, 0, 0) and offset
        // (0, 2, 0) give (10, 2, 0) for a unit that has not turned.
        made = particles.createSystem(fx, anchor + ky::Quat<float>::rotate(orientation, e.offset), orientation);
        if (!made)
            return;
    }
    if (e.effectScale != 1)
        made->setScale(e.effectScale);
}

// A dead unit whose spec has death effects counts too, with no time limit here, so frameUpdate
// keeps it in the frame list.
bool ClientUnit::aliveOrDying() const { return unitState().health > 0 || (spec && spec->hasDeathEffects != 0); }

void ClientUnit::keepInFrameList()
{
    // Two cases need the call: a unit outside the list, whose index is negative, and a member
    // already marked to leave.
    if (updateIndex < 0 || leaveUpdateList)
        setInFrameList(true);
}

// Applies one change of state: the mask tells which fields changed, and unitState already holds
// the new values. The order of the blocks matters. The planet comes first because later blocks
// work in the worlds of the planet the unit is on now, and observability comes before the events
// it gates.
void ClientUnit::stateChanged(uint64_t changes, const TimescopeTime& time)
{
    const UnitState& s = unitState();
    refreshQueryRecord();
    // New legs: their rings are made and shaped by the next frame update.
    if (changes & kItineraryBit)
        itineraryRings.clear();
    if (changes & (kOrderQueueBit | kPlanetBit | 1ull << 38))  // cq1: queue, planet, subgroup: linked again
        orderLinks.invalidate(world, *this);
    if (changes & kPlanetBit) {
        // The spatial leaf is dropped first; leavePlanet or enterPlanet files the unit again for
        // where it is now.
        updateSpatialLeaf(nullptr, {}, 0);
        // Has to come before leavePlanet and enterPlanet: their rebuildFx starts effects in
        // whichever particle world is set.
        moveToPlanetWorlds();
        if (s.planet == -1)
            leavePlanet();
        else
            enterPlanet();
        if (attachable)
            attachable->refreshChildren();
    }
    if (changes & kParentBit) {
        if (attachable)
            attachable->attachTo(world, uint32_t(s.attach_parent), s.attach_bone);
        updateSpatialEntry();
    }
    if (changes & (kPositionBit | kOrientationBit)) {
        // A time jump has no turn rate; no time at all leaves it as it was.
        const float elapsed = time.discontinuous ? std::numeric_limits<float>::infinity() : std::fabs(time.step);
        // No elapsed time would divide by zero below, so the turn rate, the last orientation and
        // the smoothing are left alone. The absolute value above is there because a step may be
        // negative.
        if (elapsed != 0) {
            if (std::isfinite(elapsed)) {
                const ky::Quat<float>& q1 = s.orient;
                const ky::Quat<float>& q0 = lastOrientation;
                const ky::Quat<float> r = q1 * q0.conjugate();
                // Multiplying by w makes a quaternion and its negative, which mean the same turn,
                // give the same axis, the one of the shorter way round.
                ky::Vec3<float> axis{r.x * r.w, r.y * r.w, r.z * r.w};
                const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
                // The tiny addend avoids 0 / 0 when nothing turned; the axis is then zero and so
                // is the rate.
                axis = axis * (1.0f / (len + 1.1754944e-38f));
                const float d = q1.x * q0.x + q1.y * q0.y + q1.z * q0.z + q1.w * q0.w;
                // d is the cosine of half the angle, and 2 * d * d - 1 that of the whole. A
                // quarter turn has d = 0.707, which gives 0 and an angle of 1.571; over a step of
                // 0.1 the rate is 15.7. The clamp keeps rounding just above 1 from giving NaN.
                const float angle = std::acos(std::clamp(2 * d * d - 1, -1.0f, 1.0f));
                angularVelocity = axis * (angle / elapsed);
            } else {
                angularVelocity = {0, 0, 0};
            }
            lastOrientation = s.orient;
            // frameUpdate fades the turn rate out over the last kTurnDecay before this moment,
            // starting from the value stored next. A further turn moves the moment on.
            turnSmoothingEnd = time.time + kTurnSmoothing;
            angularVelocityAtDecay = angularVelocity;
        }
        updateWorldTransform();
        if (attachable)
            attachable->refreshChildren();
        // Treads scroll while the unit moves.
        if (spec && spec->scrolling_uv && spec->scrolling_uv->scroll_rate != 0)
            materialDirty = true;
    }
    if (changes & kHealthBit) {
        // Missing caller: the commander tracking record comes with the
        // client core's records.
        updateSpatialEntry();
        if (WatchList* watch = world.viewer.currentWatchList()) {
            // Own, an ally's, or a hostile one in view; a neutral army's
            // unit gives no notice.
            const int32_t viewer = world.viewer.viewerArmyId;
            if (viewerOwns() || (army && army->isAlliedOther(viewer)) ||
                (army && army->isHostileTo(viewer) && (visibilityCode & 7) == 4))
                watch->onUnitHealthChanged(watchUnit());
        }
        updateMaterial(true);
        // A unit that is alive or has death effects goes on being updated; a dead one without them
        // goes to stayForOneFrame instead.
        if (aliveOrDying())
            keepInFrameList();
        else
            stayForOneFrame();
        // At zero health the attached effects are switched off and dropped, except running ones
        // marked not to stop, such as death effects. Entries that are empty or already killed go
        // as well.
        if (s.health <= 0)
            std::erase_if(attachedEffects, [](AttachedEffect& e) {
                if (e.system && !e.system->isKilled() && !e.stopOnDeath)
                    return false;
                if (e.system)
                    e.system->active = false;
                return true;
            });
    }
    // Set for any unit; the next frameUpdate tests whether it is a factory and finds the target.
    if (changes & kBuildTargetBit)
        markFactoryTarget = true;
    // isIdle reads these three fields, so the watch list is told when one of them changes.
    if (changes & (kBuildTargetBit | kOrderQueueBit | kBuildQueueBit))
        notifyIdleState();
    if (changes & kAmmoBit) {
        // The ammunition alert, for own units and anyone's important
        // self-destructing structures. The watch list holds the threshold
        // and the fraction last told; it hears nothing while its alert
        // cool-down runs (the display shows the past, behind the latest
        // time it saw), so a scrub back and forth raises nothing twice.
        WatchList* watch = world.viewer.currentWatchList();
        if (watch && (viewerOwns() || isImportantSelfDestructStructure()) && !watch->lookingAtPast() && spec &&
            s.health > 0)
            watch->onUnitAmmoChanged(watchUnit());
    }
    if (changes & kObservabilityBit) {
        updateObservability();
        updateMaterial(true);
    }
    // The visibility code was brought up to date above, so an event that arrives together with the
    // unit's coming into view still gets its sounds and effects. Without a spec the events wait
    // for onSpecLoaded.
    if (changes & kEventsBit) {
        if (spec)
            playEvents(s.events.newEvents());
        else
            mergePendingEvents();
    }
    if (changes & kBuiltFractionBit) {
        // A finished unit is no longer held back by its factory. This comes before
        // updateSpatialEntry, which asks isSelectable.
        if (s.built_frac >= 1)
            inFactory = false;
        updateSpatialEntry();
        updateMaterial(true);
    }
    if (changes & kTeleportBit)
        updateMaterial(true);
    if (changes & kMeshHiddenBit) {
        updateObservability();
        updateMaterial(true);
    }
    // rebuildFx gathers in interestFlags the fields that can switch one of the spec's effects.
    // Without effects it is 0 and nothing is done.
    if (changes & interestFlags)
        updateFxActivation();
}

void ClientUnit::leavePlanet()
{
    // Loops that are sounding go on, moved to no planet; a loop without a handle has nothing to
    // move.
    for (auto& [flag, loop] : audioLoops)
        if (WorldAudioHandle* h = loop->getHandle())
            h->setPlanet(-1);
    removeStructureFootprint();
    if (!orbitRing && world.getRenderDomain()) {
        ky::CriticalSectionLock guard(world.sharedLock);
        orbitRing = std::make_unique<RingOverlay>(world, kOrbitRingColour);
    }
    groundBeam = nullptr;
    rebuildLights();
    // Starts the unit's own effects afresh, because moveToPlanetWorlds ended those of the old
    // particle world.
    rebuildFx();
    updateWorldTransform();
    // Must be set before updateSpatialEntry, which picks the in-space or the on-planet category by
    // it.
    inSpaceSet = true;
    updateSpatialEntry();
    if (WatchList* watch = world.viewer.currentWatchList()) {
        const int32_t viewer = world.viewer.viewerArmyId;
        const bool hostile = isHostileTo(viewer);
        const bool otherArmy = world.findArmy(viewer) && viewer != unitState().army;
        // A unit of another army goes unreported unless it is hostile and in view, code 4. The
        // viewer's own units pass, and so do units seen by a viewer without an army.
        if (otherArmy && (!hostile || (visibilityCode & 7) != 4))
            return;
        // A hostile transport tells of the commander it carries, and of
        // nothing else.
        if (hostile && spec && spec->transporter && attachable && attachable->firstChild()) {
            ClientUnit* first = attachable->firstChild()->getOwner().asUnit();
            if (first && hasType(first->getSpec(), kCommander))
                watch->onUnitDeparted(first->watchUnit());
            // Reached whether or not the first passenger is a commander, so the transport itself
            // stays unreported here.
            return;
        }
        watch->onUnitDeparted(watchUnit());
    }
}

void ClientUnit::moveToPlanetWorlds()
{
    // The effects and the model draw in the main aspect of the unit's
    // planet, in its frame (the world's in space): the effects running in
    // the old one end there (rebuildFx starts the unit's own again), the
    // model changes worlds.
    particles.moveTo(world.effectParticleWorld(unitState().planet));
    if (!model)
        return;
    RenderDomain::Aspect* aspect = nullptr;
    if (ClientPlanet* planet = world.findPlanet(unitState().planet))
        aspect = planet->getDefaultAspect();
    if (!aspect && world.getRenderDomain())
        aspect = &world.getRenderDomain()->getAspect();
    // Compared first, so a unit already in the right animation world is not put into it a second
    // time.
    if (aspect && animation.getWorld() != &aspect->getAnimationWorld())
        animation.setWorld(&aspect->getAnimationWorld(),
                           ky::Ref<vorl::ren::LightingEnvironment>(&aspect->getLightingEnvironment()));
}

void ClientUnit::enterPlanet()
{
    for (auto& [flag, loop] : audioLoops)
        if (WorldAudioHandle* h = loop->getHandle())
            h->setPlanet(unitState().planet);
    // The footprint on the old planet goes before one is made here. If this planet has no nav
    // world yet nothing is made, and frameUpdate tries again once there is one.
    removeStructureFootprint();
    refreshStructureFootprint();
    orbitRing = nullptr;
    groundBeam = nullptr;
    rebuildFx();
    updateWorldTransform();
    rebuildLights();
    // Like in leavePlanet, set ahead of updateSpatialEntry, which reads it for the category mask.
    inSpaceSet = false;
    updateSpatialEntry();
    if (WatchList* watch = world.viewer.currentWatchList(); watch && viewerOwns())
        watch->onUnitArrived(watchUnit());
}

void ClientUnit::frameUpdate(float time, float step, bool own, bool sel)
{
    ClientEntity::frameUpdate(time, step, own, sel);
    const UnitState& s = unitState();
    // A world handed its spec library after the unit was made.
    if (!specRequested)
        fetchSpec();
    // Fires what the playback nodes queued since the last frame. Firing starts sounds and effects,
    // which is why bindAnimEvent just queues.
    fireAnimEvents();
    ownedByPlayer = own;
    isSelectedNow = sel;
    // cq1: the links the orders of the queue draw their lines from.
    orderLinks.refresh(world, *this, s.order_queue, s.subgroup_index, own && (visibilityCode & 7) == 4, sel);
    // Cleared each frame and set again by updateCamera, so a unit that gets no such call in a
    // frame does not animate in it.
    animation.animate = false;

    // Worked out anew each frame; postUpdate leaves out the strategic icon while it is true.
    teleportingAway = false;
    const TeleportableParameters& tp = s.teleportable_parameters;
    if (tp.teleporter != 0xFFFFFFFFu &&
        (tp.state == TeleportableState::EnteringPortal || tp.state == TeleportableState::ExitingPortal))
        if (ClientUnit* partner = world.findUnit(int32_t(tp.teleporter))) {
            if (partner->planetId() != s.planet) {
                teleportingAway = true;
            } else {
                const ky::Vec3<float> d = partner->worldPosition() - worldPosition();
                // Compares squares, so the limit is a distance of 50: a partner off by (30, 40, 0)
                // gives exactly 2500 and does not count, one slightly farther does.
                teleportingAway = d.x * d.x + d.y * d.y + d.z * d.z > 2500;
            }
        }
    if (spec) {
        // Without an army the efficiency counts as full. With a requirement of 0.5, an efficiency
        // of 0.4 leaves the unit unpowered and 0.5 is enough.
        const float efficiency = army ? army->energyEfficiency() : 1.0f;
        const bool now = s.energy_stance == EnergyStance{} && efficiency >= spec->energy_efficiency_requirement;
        // Acts on the change alone, so lights are not rebuilt and notices not sent frame after
        // frame. Energy effects are switched from here because no change bit covers them.
        if (now != powered) {
            powered = now;
            // A teleporter tells only once it is linked.
            if (WatchList* watch = world.viewer.currentWatchList(); watch && viewerOwns() &&
                                                                   s.energy_stance == EnergyStance{} &&
                                                                   (!spec->teleporter || s.linked_entity != -1))
                watch->addEvent(id(), WatchList::EnergyRequirementChanged, watchUnit(), 0);
            if ((visibilityCode & 7) == 4)
                rebuildLights();
            updateFxActivation();
        }
    }
    if (attachable)
        attachable->attachTo(world, uint32_t(s.attach_parent), s.attach_bone);
    updateMaterial(false);
    refreshDirectGroups();
    // A structure seen before its planet had its worlds stands in them once
    // they are there.
    if (isStructure() && (visibilityCode & 7) >= 1 && (visibilityCode & 7) <= 4)
        if (const ClientPlanet* planet = world.findPlanet(s.planet);
            planet && planet->getNavWorld() && planet->getNavWorld() != footprintNav)
            refreshStructureFootprint();

    // The mark is spent whether or not the target is found. An unfinished living target is flagged
    // as standing in a factory, which makes isSelectable refuse a mobile unit until it is
    // finished.
    if (markFactoryTarget && hasType(spec, kFactory)) {
        if (ClientUnit* target = world.findUnit(s.build_target)) {
            if (target->unitState().built_frac < 1 && target->unitState().health > 0)
                target->inFactory = true;
        }
        markFactoryTarget = false;
    }

    updateAudioLoops();
    const std::vector<int32_t>& vision = world.viewer.visionArmyIds;
    updateRangeLights(worldTransform(), std::find(vision.begin(), vision.end(), s.army) != vision.end());
    updateOverlays();
    bool sounding = false;
    for (const auto& [flag, loop] : audioLoops)
        sounding = sounding || loop->isPlaying();
    // Any of three reasons brings the unit back next frame: it is alive or dying, its material
    // must be rebuilt, or a loop is still sounding. Without one, an unselected unit is on its way
    // out of the list.
    if (aliveOrDying() || materialDirty || sounding)
        keepInFrameList();
    else if (!sel)
        stayForOneFrame();
    else if (updateIndex >= 0)
        leaveUpdateList = false;  // selected: a member stays one (its death's drop waits for the deselect)

    // False before the first turn, when the end is infinity, and after the fade, when it is NaN,
    // so a unit at rest skips this block.
    if (std::isfinite(turnSmoothingEnd)) {
        if (time >= turnSmoothingEnd) {
            angularVelocity = {0, 0, 0};
            lastOrientation = s.orient;
            turnSmoothingEnd = std::numeric_limits<float>::quiet_NaN();
        } else if (time >= turnSmoothingEnd - kTurnDecay) {
            // Falls in a straight line from the stored rate: halfway through kTurnDecay half of it
            // is left, at the end nothing.
            angularVelocity = angularVelocityAtDecay * (1 - (time - (turnSmoothingEnd - kTurnDecay)) / kTurnDecay);
        }
    }
}

void ClientUnit::updateCamera(const CameraPass&, const ViewFlags&)
{
    // A unit without a tree has nothing to play, and a dead one without death effects keeps its
    // last pose.
    animation.animate = animation.getTree() && aliveOrDying();
}

void ClientUnit::updateCameraOffscreen(const CameraPass&, const ViewFlags&)
{
    // Only particles keep an unseen unit animating; it has none of its own yet.
    animation.animate = false;
}

void ClientUnit::updateObservability()
{
    uint8_t code = 0;
    const UnitState& s = unitState();
    // A hidden mesh leaves the code at 0, as if nobody saw the unit, whatever the observability
    // flags say.
    if (!s.mesh_hidden) {
        code = visionObservabilityCode(world, s.observability_flags);
    }
    applyObservability(code);
}

void ClientUnit::applyObservability(uint8_t code)
{
    // Without a spec the code is not stored, so the call in onSpecLoaded still finds a change. An
    // equal code returns too; otherwise loops would restart and sightings be told again.
    if (!spec || code == visibilityCode)
        return;
    visibilityCode = code;
    // The lights, loops and model go by the low three bits: a code of 12 has the low part 4 and
    // counts as seen.
    const int low = code & 7;
    iconVisible = low == 4;
    if (WatchList* watch = world.viewer.currentWatchList(); watch && low == 4) {
        const int32_t viewer = world.viewer.viewerArmyId;
        // A sighting is told for a hostile unit, for one whose army is not known, and to a viewer
        // without an army. Own and allied units are not announced.
        if (!world.findArmy(viewer) || !army || (viewer != unitState().army && army->isHostileTo(viewer)))
            watch->onUnitSighted(watchUnit());
    }
    // Lights and loops only while seen; the model shows for codes 1 to 4.
    if (low == 4) {
        rebuildLights();
        initAudioLoops();
    } else {
        releaseLights();
        stopAudioLoops();
    }
    animation.visible = low >= 1 && low <= 4;
    if (!animation.visible)
        animation.releaseInstances();
    // A structure keeps its footprint for codes 1 to 3 as well, when it is drawn but not in full
    // view.
    if (animation.visible)
        refreshStructureFootprint();
    else
        removeStructureFootprint();
    updateSpatialEntry();
    updateFxActivation();
    // The look depends on the code, so the next frameUpdate rebuilds it.
    materialDirty = true;
}

// ---- Audio loops ------------------------------------------------------------------

void ClientUnit::initAudioLoops()
{
    // Running loops are stopped before the container is replaced, or their sounds would go on with
    // nobody to stop them.
    stopAudioLoops();
    if (spec)
        audioLoops = makeUnitAudioLoops(spec->audioLoops, *this, spec->id);
}

void ClientUnit::updateAudioLoops()
{
    WorldAudioDriver* driver = world.audioDriver.get();
    if (!driver || audioLoops.empty())
        return;
    const ky::Vec3<float> p = worldPosition();
    // The loops are updated under the world's shared lock, taken once for all of them.
    ky::CriticalSectionLock guard(world.sharedLock);
    for (auto& [flag, loop] : audioLoops)
        loop->update(*driver, unitState().planet, p, {0, 0, 0});
}

void ClientUnit::stopAudioLoops()
{
    for (auto& [flag, loop] : audioLoops)
        loop->stop();
    audioLoops.clear();
}

// ---- Queries and the state record ---------------------------------------------------

bool ClientUnit::isHostileTo(int32_t armyId) const
{
    const ClientArmy* other = world.findArmy(armyId);
    // Fails towards hostile: an unknown army on either side counts as an enemy. A known army is
    // not hostile to itself.
    if (!other || !army)
        return true;
    if (armyId == unitState().army)
        return false;
    return army->isHostileTo(armyId);
}

bool ClientUnit::isStructure() const { return hasType(spec, kStructure); }

bool ClientUnit::isDamaged() const
{
    // A dead unit is not damaged: 50 of 100 gives true, 0 and 100 give false.
    return unitState().health > 0 && unitState().health < unitState().max_health;
}

bool ClientUnit::isIdle() const
{
    const UnitState& s = unitState();
    if (!spec || s.build_target != -1 || !s.build_queue.empty())
        return false;
    // Units of type 2 must have an empty order queue as well; for others the build target and
    // build queue decide.
    return !hasType(spec, 2) || s.order_queue.empty();
}

bool ClientUnit::isImportantSelfDestructStructure() const
{
    return hasType(spec, kImportant) && hasType(spec, kStructure) && hasType(spec, kSelfDestruct);
}

void ClientUnit::playSelectionResponse(bool sing)
{
    WorldAudioDriver* driver = world.audioDriver.get();
    if (!spec || !driver)
        return;
    // The single response is used when asked for and when the spec has one of its own, else the
    // common one. If that is a default or empty too, nothing is played.
    const UnitResponseCue& cue = sing && !spec->singleSelectionResponse.usesDefault ? spec->singleSelectionResponse
                                                                                    : spec->selectionResponse;
    if (cue.usesDefault || cue.cue.empty())
        return;
    driver->play(unitState().planet, cue.cue, worldPosition(), ky::Vec3<float>{0, 0, 0});
}

// Keeps the structure's physics body and nav obstacle in step with its planet, visibility and
// size. It may be called again at will: parts that still fit are kept, stale ones are replaced.
void ClientUnit::refreshStructureFootprint()
{
    if (!isStructure())
        return;
    ClientPlanet* planet = world.findPlanet(unitState().planet);
    nav::NavWorld* navWorld = planet ? planet->getNavWorld() : nullptr;
    if (!navWorld)
        return;
    // A different planet, or the same planet with new worlds, makes the old body and obstacle
    // useless, so both go before anything new is made.
    if (footprintPlanet != unitState().planet || (footprintNav && footprintNav != navWorld) ||
        (footprintPhysics && footprintPhysics != planet->getPhysicsWorld()))
        removeStructureFootprint();
    const int low = visibilityCode & 7;
    if (low < 1 || low > 4) {
        // The obstacle is destroyed through the nav world it was made in; for another world the
        // pointer is merely dropped.
        if (navObstacle && navWorld == footprintNav)
            nav::destroyStructure(*navWorld, navObstacle);
        navObstacle = nullptr;
        footprintNav = nullptr;
        return;
    }
    footprintPlanet = unitState().planet;
    const ky::Vec3<float> size{spec->placement_size.x, spec->placement_size.y, spec->mesh_bounds.z};
    const ky::Vec3<float> p = worldPosition();
    const ky::Quat<float> q = worldOrientation();
    // One test per sum covers its components, since a NaN or infinity in one of them makes the sum
    // non-finite. Such a transform or size does not reach the physics world.
    const bool finite = std::isfinite(p.x + p.y + p.z) && std::isfinite(q.x + q.y + q.z + q.w) &&
                        std::isfinite(size.x + size.y + size.z);
    if (PhysicsWorld* physics = planet->getPhysicsWorld(); physics && finite) {
        // A body under the id is someone else's (a second one is fatal to
        // the world): the structure goes without.
        if (!physicsBody && spec->physics && !physics->find(uint32_t(id()))) {
            physicsBody = physics->createDynamicObj(*spec->physics, uint32_t(id()), p, q, this, false, false);
            footprintPhysics = physics;
        }
        if (physicsBody)
            physicsBody->setExtents(size);
    }
    const ky::Vec3<float> half = size * 0.5f;
    // The obstacle takes its half extents when it is made, so a change of size means a new one.
    // The body just gets its new extents above.
    if (navObstacle && !(navObstacle->box.halfExtents == half)) {
        nav::destroyStructure(*navWorld, navObstacle);
        navObstacle = nullptr;
    }
    // Needs the body, so a structure that got none has no nav obstacle either. The first nav
    // collision mesh is used, or null if the spec has none.
    if (!navObstacle && physicsBody && navWorld->state) {
        const CollisionMesh* mesh = nullptr;
        if (!spec->navCollisionMeshes.empty())
            mesh = spec->navCollisionMeshes.begin()->second.get();
        navObstacle = nav::addStructure(*navWorld, std::make_unique<nav::NavStructure>(
                                                       navWorld->state->pathGraph.get(), physicsBody, half,
                                                       id(), mesh, spec->structure));
        footprintNav = navWorld;
    }
}

void ClientUnit::removeStructureFootprint()
{
    ClientPlanet* planet = footprintPlanet >= 0 ? world.findPlanet(footprintPlanet) : nullptr;
    // A planet that went took its worlds, and what was in them, along.
    if (planet) {
        // The obstacle goes before the body, because it was made with a pointer to that body. Each
        // is destroyed in the world it was made in and nowhere else.
        if (nav::NavWorld* navWorld = planet->getNavWorld(); navObstacle && navWorld == footprintNav)
            nav::destroyStructure(*navWorld, navObstacle);
        if (PhysicsWorld* physics = planet->getPhysicsWorld(); physicsBody && physics == footprintPhysics)
            physics->destroyDynamicObj(physicsBody);
    }
    // Cleared in every case, also when the planet is gone, so a later refresh starts from nothing.
    navObstacle = nullptr;
    physicsBody = nullptr;
    footprintPlanet = -1;
    footprintPhysics = footprintNav = nullptr;
}

bool ClientUnit::viewerOwns() const
{
    const int32_t viewer = world.viewer.viewerArmyId;
    // A viewer of -1 counts as the owner of every unit.
    return viewer == -1 || viewer == unitState().army;
}

WatchUnit ClientUnit::watchUnit() const
{
    WatchUnit u = watchUnitOf(*this, nullptr);
    u.position = worldPosition();
    u.visionState = visibilityCode & 7;
    u.energyRequirementMet = powered;
    u.maxAmmo = ammoCapacity;
    const int32_t viewer = world.viewer.viewerArmyId;
    // hostile and allied are relative to the current viewer, so the record is made anew for each
    // notice and should not be reused after the viewer changes.
    u.hostile = isHostileTo(viewer);
    u.allied = army && army->isAlliedOther(viewer);
    if (spec) {
        u.hasSpec = true;
        u.types = spec->unit_types;
        u.metalCost = spec->build_metal_cost;
        // Just the first passenger's types are given, and none while its spec is not loaded.
        if (spec->transporter && attachable && attachable->firstChild())
            if (ClientUnit* first = attachable->firstChild()->getOwner().asUnit(); first && first->getSpec())
                u.payloadTypes = first->getSpec()->unit_types;
    }
    return u;
}

void ClientUnit::notifyIdleState()
{
    WatchList* watch = world.viewer.currentWatchList();
    if (!watch || !viewerOwns())
        return;
    if (isIdle())
        watch->onUnitIdle(watchUnit());
    else
        watch->onUnitBusy(watchUnit());
}

bool ClientUnit::isDeadWithDeathEffects() const
{
    // Unlike aliveOrDying this excludes living units: it holds once the health is gone and the
    // spec has death effects.
    return unitState().health <= 0 && spec && spec->hasDeathEffects != 0;
}

bool ClientUnit::showsAmmo() const
{
    const float ammo = unitState().weapon_current_ammo;
    // A mass teleporter shows its charge while it fills; an empty one shows
    // nothing.
    if (spec && spec->mass_teleporter)
        return ammo > 0 && ammo < ammoCapacity;
    // Here an empty store does show and a full one does not: 0 of 40 gives true, 40 of 40 false.
    // Without a capacity there is no bar.
    return ammoCapacity > 0 && ammo != ammoCapacity;
}

// The tiny addend turns 0 / 0 into 0 for a unit without capacity and is lost in rounding for a
// real one: 30 of 120 gives 0.25.
float ClientUnit::ammoFraction() const { return unitState().weapon_current_ammo / (ammoCapacity + 1.1754944e-38f); }

float ClientUnit::reclaimProgress() const
{
    if (!spec)
        return 0;
    const UnitState& s = unitState();
    const float c = spec->wreckage_health_frac;
    // The bracket equals c / (c + 1). With c = 1 it is 0.5, so 25 left of a total of 100 gives 25
    // / 50 = 0.5.
    const float d = s.current_reclaim_value / ((1 - 1 / (c + 1)) * s.total_reclaim_value);
    // Health may be below zero here: with c = 1, a health of -50 of 100 gives 1 - 0.5 = 0.5, and a
    // health of 0 gives 1.
    const float b = 1 + s.health / (c * s.max_health);
    // The smaller share counts. A zero c, maximum or total can make either value infinite or NaN;
    // that, or a negative share, gives 0.
    if (std::isfinite(d) && std::isfinite(b) && d >= 0 && b >= 0)
        return std::min(d, b);
    return 0;
}

namespace {

ky::Json numbers(std::initializer_list<float> values)
{
    ky::Json a = ky::Json::makeArray();
    for (float v : values)
        a.push_back(ky::Json(double(v)));
    return a;
}

template <class E> ky::Json stanceText(E value, std::initializer_list<std::pair<E, const char*>> names)
{
    for (const auto& [v, text] : names)
        if (v == value)
            return ky::Json(text);
    // A value without a name in the list is written as its number, so it is not lost.
    return ky::Json(double(int32_t(value)));
}

}  // namespace

// Describes the unit by what departs from the ordinary: a finished, healthy, resting unit has no
// built_frac, health or vel entry. A reader must take a missing entry as the normal value.
ky::Json ClientUnit::toJson() const
{
    const UnitState& s = unitState();
    ky::Json out = ky::Json::makeObject();
    out.set("unit_spec", ky::Json(std::string(name())));
    const ky::Vec3<float> p = worldPosition();
    out.set("pos", numbers({p.x, p.y, p.z}));
    if (!(s.velocity == ky::Vec3<float>{0, 0, 0})) {
        const ky::Vec3<float> v = s.velocity * 1000.0f;
        out.set("vel", numbers({v.x, v.y, v.z}));
    }
    const ky::Quat<float> q = worldOrientation();
    out.set("orient", numbers({q.x, q.y, q.z, q.w}));
    if (s.built_frac < 1)
        out.set("built_frac", ky::Json(double(s.built_frac)));
    // A maximum of 0 gives a health of 0, which the next test then writes out.
    const float health = s.max_health > 0 ? s.health / s.max_health : 0.0f;
    if (s.max_health <= 0 || health < 1)
        out.set("health", ky::Json(double(health)));
    if (showsAmmo())
        out.set("ammo", ky::Json(double(ammoFraction())));
    if (attachable && attachable->getHolder())
        out.set("parent", ky::Json(double(attachable->getHolder()->getOwner().id())));
    if (s.build_target != -1)
        out.set("build_target", ky::Json(double(s.build_target)));
    const int32_t viewer = world.viewer.viewerArmyId;
    if (army && world.findArmy(viewer) && viewer != s.army && army->isAlliedOther(viewer)) {
        if (s.movement_stance != MovementStance::Maneuver)
            out.set("movement", stanceText(s.movement_stance, {{MovementStance::HoldPosition, "HoldPosition"},
                                                               {MovementStance::Roam, "Roam"}}));
        if (s.weapon_stance != WeaponStance::AtWill)
            out.set("weapon", stanceText(s.weapon_stance, {{WeaponStance::ReturnFire, "ReturnFire"},
                                                           {WeaponStance::HoldFire, "HoldFire"}}));
        if (s.energy_stance != EnergyStance::Consume)
            out.set("energy", stanceText(s.energy_stance, {{EnergyStance::Conserve, "Conserve"},
                                                           {EnergyStance::Auto, "Auto"}}));
        if (s.build_stance != BuildStance::Normal)
            out.set("build", stanceText(s.build_stance, {{BuildStance::Continuous, "Continuous"}}));
        // The queue's orders the world has, in queue order.
        ky::Json orders = ky::Json::makeArray();
        for (uint32_t orderId : s.order_queue)
            if (const ClientOrder* order = findOrder(world, int32_t(orderId))) {
                ky::Json o = ky::Json::makeObject();
                order->writeToJson(o);
                orders.push_back(o);
            }
        if (orders.size() > 0)
            out.set("orders", orders);
        if (!s.build_queue.empty()) {
            ky::Json list = ky::Json::makeArray();
            for (const BuildOrderMessage& b : s.build_queue) {
                ky::Json e = ky::Json::makeObject();
                e.set("spec", ky::Json(b.mSpecId));
                e.set("count", ky::Json(double(b.mNum)));
                list.push_back(e);
            }
            out.set("build", list);
        }
    }
    return out;
}

// Gives the raw state: for an attached unit pos is relative to its parent, whereas toJson gives
// the place in the world.
ky::Json ClientUnit::stateJson() const
{
    const UnitState& u = unitState();
    ky::Json json = ky::Json::makeObject();
    json.set("id", ky::Json(u.id));
    json.set("spec", ky::Json(u.specid));
    ky::Json pos = ky::Json::makeArray();
    for (float v : {u.pos.x, u.pos.y, u.pos.z})
        pos.push_back(ky::Json(double(v)));
    json.set("pos", pos);
    json.set("health", ky::Json(double(u.health)));
    json.set("max_health", ky::Json(double(u.max_health)));
    json.set("built_frac", ky::Json(double(u.built_frac)));
    return json;
}

// ---- Transforms -------------------------------------------------------------------

ky::Mat4 ClientUnit::localTransform() const { return ky::Quat<float>::toMat4(unitState().orient, unitState().pos); }

ky::Mat4 ClientUnit::worldTransform() const { return worldTransformAt(0); }

// Climbs the chain of parents by recursion, with depth counting the steps. A parent the world does
// not have leaves the unit at its own transform, which is then read as a world one.
ky::Mat4 ClientUnit::worldTransformAt(int depth) const
{
    const ky::Mat4 local = localTransform();
    const int32_t parentId = unitState().attach_parent;
    if (parentId == -1)
        return local;
    ClientEntity* parent = world.findEntity(parentId);
    if (!parent)
        return local;
    // Two units attached to each other would recurse without end; the limit stops that, and the
    // flag keeps the message from being logged frame after frame.
    if (depth >= kMaxAttachDepth) {
        if (!cycleLogged) {
            cycleLogged = true;
            KY_LOG(Error) << "ClientUnit::worldTransform attachment chain of [" << name() << "] is deeper than "
                          << kMaxAttachDepth << " (a cycle?): drawn at its own transform";
        }
        return local;
    }
    if (ClientUnit* unit = parent->asUnit()) {
        ky::Mat4 holder;
        const vorl::AnimationComponentSpec* pm = unit->model;
        const int32_t bone = pm && pm->skeleton ? pm->skeleton->findBone(unitState().attach_bone) : -1;
        const std::vector<ky::Mat4>& bones = unit->animation.getBoneMatrices();
        // A bone matrix already contains the place of its unit, so the climb ends there. Without a
        // skeleton, the bone or its matrix, the parent's own transform is used and the climb goes
        // on.
        if (bone >= 0 && size_t(bone) < bones.size())
            holder = bones[size_t(bone)];
        else
            holder = unit->worldTransformAt(depth + 1);
        // The child's transform is relative to what holds it and so goes on the right.
        return holder * local;
    }
    // A projectile carries its passengers at a bone of its own.
    if (ClientProjectile* projectile = parent->asProjectile())
        return projectile->boneTransformAt(unitState().attach_bone, depth + 1) * local;
    if (!unknownParentLogged) {
        unknownParentLogged = true;
        KY_LOG(Error) << "ClientUnit::worldTransform encountered unknown attach entity [" << parent->name() << "]";
    }
    return local;
}

ky::Vec3<float> ClientUnit::worldPosition() const
{
    // A free unit's state is already in its planet's frame, which spares the matrix work; just
    // attached units climb the chain.
    return unitState().attach_parent == -1 ? unitState().pos : worldTransform().translation();
}

ky::Quat<float> ClientUnit::worldOrientation() const
{
    return unitState().attach_parent == -1 ? unitState().orient : ky::Quat<float>::fromMatrix(worldTransform());
}

// The direction the unit looks in: that of the first weapon with a target, else of the first
// weapon if it is building or aimed, else of the body. An attached unit looks along its world
// orientation.
ky::Quat<float> ClientUnit::viewOrientation() const
{
    const UnitState& s = unitState();
    if (s.attach_parent != -1)
        return worldOrientation();
    const ky::Quat<float>& q = s.orient;
    const bool ground = hasType(spec, kLand) || hasType(spec, kNaval) || hasType(spec, kArtillery);
    auto aimed = [&](int i) {
        float pitch = s.weapon_pitch[i];
        if (ground)
            pitch = std::clamp(pitch, -0.25f, 0.25f);
        // Yaw turns about z and pitch about x; a quaternion takes half the angle. In the product
        // the pitch acts first and the yaw turns the result.
        const ky::Quat<float> yaw{0, 0, std::sin(s.weapon_yaw[i] / 2), std::cos(s.weapon_yaw[i] / 2)};
        const ky::Quat<float> pq{std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)};
        if (ground)
            return q * yaw * pq;
        ky::Quat<float> a = weaponAim[i];
        // A weapon whose aim was never filled in still has the default rotation and a zero offset,
        // and borrows the aim of weapon 0.
        if (i > 0 && a == ky::Quat<float>() && weaponAimOffset[i] == ky::Vec3<float>{0, 0, 0})
            a = weaponAim[0];
        return (q * a) * (yaw * pq);
    };
    for (int i = 0; i < 4; ++i)
        if (s.weapon_target[i] != -1)
            return aimed(i);
    const bool noPrimary = !spec || spec->tools.empty() || !spec->tools.front().toolSpec;
    // A yaw or pitch of exactly 0 counts as not aimed, so the body's own orientation is used.
    if (s.build_target == -1 && (noPrimary || s.weapon_yaw[0] == 0 || s.weapon_pitch[0] == 0)) {
        // Orbital scouts and recon units look tilted: the half angle of 0.5 makes a turn of 1
        // radian about the x axis.
        if (hasType(spec, kOrbital) && (hasType(spec, kScout) || hasType(spec, kRecon)))
            return q * ky::Quat<float>{std::sin(0.5f), 0, 0, std::cos(0.5f)};
        return q;
    }
    return aimed(0);
}

std::pair<ky::Vec3<float>, float> ClientUnit::boundingSphere() const
{
    float radius = 5;
    if (spec && !spec->models.empty()) {
        const vorl::AnimationComponentSpec& m = spec->models.begin()->second;
        // Half of the larger horizontal extent; the height is not considered. Bounds of -3 to 3
        // and -5 to 7 give 12 / 2 = 6. Absent bounds come out infinite or negative and fall back
        // to 5.
        radius = std::max(m.boundsMax[0] - m.boundsMin[0], m.boundsMax[1] - m.boundsMin[1]) / 2;
        if (!std::isfinite(radius) || radius < 0)
            radius = 5;  // a model without bounds
    }
    return {worldPosition(), radius};
}

bool ClientUnit::intersectsFrustum(const ky::Frustum& frustum) const
{
    const auto [c, r] = boundingSphere();
    // Tests the box around the sphere, which is a little larger, so a unit near the edge may pass
    // although its sphere is outside.
    return frustum.intersectsAabb({{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}});
}

bool ClientUnit::containsPoint(const ky::Vec3<float>& point) const
{
    const auto [c, r] = boundingSphere();
    const ky::Vec3<float> d = point - c;
    return d.x * d.x + d.y * d.y + d.z * d.z < r * r;
}

void ClientUnit::updateWorldTransform()
{
    ++worldTransformUpdates;
    groundPointDirty = true;
    // Kept apart from this method so that the constructor can place the unit without counting an
    // update.
    placeAtWorldTransform();
}

void ClientUnit::placeAtWorldTransform()
{
    animation.transform = worldTransform();
    // Moves the box of an existing leaf. The category mask is not touched here; updateSpatialEntry
    // sets it.
    if (spatialLeaf()) {
        const auto [c, r] = boundingSphere();
        moveSpatialLeaf({{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}});
    }
}

bool ClientUnit::isSelectable() const
{
    if (inFactory && spec) {
        UnitTypeSet mobile;
        mobile.insert(kMobile);
        UnitTypeSet masked{spec->unit_types.lo & mobile.lo, spec->unit_types.hi & mobile.hi};
        // The mask equals mobile exactly when the spec has that type. So a mobile unit still being
        // built inside its factory cannot be selected, while a structure can.
        if (masked == mobile && unitState().built_frac < 1)
            return false;
    }
    // A carried unit is not selectable, whatever its visibility.
    if (attachable && attachable->getHolder())
        return false;
    const int low = visibilityCode & 7;
    return low >= 1 && low <= 4;
}

void ClientUnit::updateSpatialEntry()
{
    uint32_t mask = 0;
    if (unitState().health > 0)
        mask |= kAliveCategory;
    if (isSelectable())
        mask |= kSelectableCategory;
    // Exactly one of the two place bits is set. A living, selectable unit on a planet has three
    // bits: alive, selectable and on planet.
    mask |= inSpaceSet ? kInSpaceCategory : kOnPlanetCategory;
    const auto [c, r] = boundingSphere();
    updateSpatialLeaf(world.findPlanet(unitState().planet), {{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}},
                      mask);
}

// ---- Weapon aim -------------------------------------------------------------------

void ClientUnit::calculateWeaponOffsets()
{
    if (!spec || !model || !model->skeleton)
        return;
    const vorl::AnimSkeleton& skeleton = *model->skeleton;
    for (const UnitToolEntry& tool : spec->tools) {
        const int32_t r = tool.record_index;
        // There are four aim slots, 0 to 3; a tool with another record index has no aim to store.
        if (r < 0 || r > 3)
            continue;
        const int32_t b = skeleton.findBone(tool.aim_bone);
        if (b == -1) {
            KY_LOG(Error) << "ClientUnit::calculateWeaponOffsets for unit [" << spec->id
                          << "] could not find aim bone [" << tool.aim_bone << "]";
            return;
        }
        // Taken from the rest pose, not the animated bones, so the result holds for any frame and
        // is worked out once per spec.
        const ky::Mat4 m = boneRestMatrix(skeleton, b);
        weaponAim[r] = ky::Quat<float>::fromMatrix(m);
        weaponAimOffset[r] = m.translation();
    }
}

ky::Vec3<float> ClientUnit::weaponAimDirection(int32_t i) const
{
    // An index out of range gives the direction of a weapon at rest, along the negative y axis.
    if (i < 0 || i > 3)
        return {0, -1, 0};
    const float p = unitState().weapon_pitch[i], y = unitState().weapon_yaw[i];
    const ky::Quat<float> qp{std::sin(p / 2), 0, 0, std::cos(p / 2)};
    const ky::Quat<float> qy{0, 0, std::sin(y / 2), std::cos(y / 2)};
    const ky::Quat<float> q = weaponAim[i] * (qy * qp);
    // The negative y axis turned by q. With a default aim and both angles 0 this is (0, -1, 0).
    return {-(2 * (q.x * q.y - q.w * q.z)), -(1 - 2 * (q.x * q.x + q.z * q.z)), -(2 * (q.y * q.z + q.w * q.x))};
}

}  // namespace client

namespace client {

// ---- Looks ------------------------------------------------------------------------

namespace {

vorl::MaterialVector vec4(const LinearColor& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

void ClientUnit::updateMaterial(bool force)
{
    if (!force && !materialDirty)
        return;
    // With nothing to draw the flag is spent too: a dirty flag keeps the
    // unit in the frame list, and a dead unseen one must be able to leave.
    // Whatever makes it drawable (a code, the spec, the model) forces a
    // rebuild.
    materialDirty = false;
    const int v = visibilityCode & 7;
    if (v < 1 || v > 4)
        return;
    // Without a mesh, an army or the spec there is nothing to colour. The flag is spent by now, so
    // setting one of them later has to ask for a rebuild.
    if (!model || model->meshEntries.empty() || !model->meshEntries.front().mesh || !army || !spec)
        return;
    const std::vector<vorl::MeshMaterialGroup>* groups = model->meshEntries.front().mesh->materialGroups();
    if (!groups || groups->empty())
        return;
    const vorl::Material& own = groups->front().material;
    // Any other material is the model's own business.
    if (!own || own->shaderName() != "qv_unit")
        return;
    vorl::Material m = own;  // edited copy on write
    m.setVector("TeamColor_Primary", vec4(primaryColor));
    m.setVector("TeamColor_Secondary", vec4(secondaryColor));

    bool keep = false;
    const UnitState& s = unitState();
    const ky::Vec3<float> p = worldPosition();
    if (spec->scrolling_uv && spec->scrolling_uv->scroll_rate != 0) {
        // A carried unit moves with its holder, so its treads stand still and keep their last
        // offset.
        if (!attachable || !attachable->getHolder()) {
            // Along the unit's own y axis in world space.
            const ky::Quat<float> q = worldOrientation();
            const ky::Vec3<float> y{2 * (q.x * q.y - q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z),
                                    2 * (q.y * q.z + q.w * q.x)};
            const ky::Vec3<float> d3 = p - lastPosition;
            // The front is the negative y axis, hence the minus: a unit with y axis (0, 1, 0) that
            // moved by (0, -3, 0) gives 3.
            const float d = -(d3.x * y.x + d3.y * y.y + d3.z * y.z);
            // Keeps the fraction. With rate 0.1 and offset 0.2, a distance of 3 gives 0.3 + 0.2 +
            // 1 = 1.5, so 0.5. The 1 keeps a short move backwards positive: a distance of -3 gives
            // 0.9.
            scrollOffset = std::fmod(d * spec->scrolling_uv->scroll_rate + scrollOffset + 1, 1.0f);
        }
        m.setVector("ScrollInfo", {0, scrollOffset, spec->scrolling_uv->uv_split, 0});
        // A moving unit must scroll again next frame, so the material is marked dirty once more at
        // the end.
        keep = !(s.velocity == ky::Vec3<float>{0, 0, 0});
    } else {
        m.setVector("ScrollInfo", {0, 0, 0, 0});
    }
    // Set for every unit that gets this far, carried ones too, so a unit set down does not scroll
    // by the whole way it was carried.
    lastPosition = p;

    // The pool loads a texture while the caller waits: a null one failed
    // (logged by the pool) and is not there next frame either, so the look
    // falls back to the model's own shader rather than waiting for good
    // (a wreck would never leave the frame list, a unit being built never
    // be drawn).
    vorl::TexturePool* pool = world.specLib ? world.specLib->texturePool() : nullptr;
    auto texture = [&](const char* path) { return pool ? pool->getTexture(path) : ky::Ref<vorl::Texture>(); };
    const float cornerLength = std::sqrt(model->boundsMax[0] * model->boundsMax[0] +
                                         model->boundsMax[1] * model->boundsMax[1] +
                                         model->boundsMax[2] * model->boundsMax[2]);
    const float cornerZ = model->boundsMax[2];
    // A model without bounds has an infinite corner, which is passed to the shaders as 0.
    const float corner = std::isfinite(cornerLength) ? cornerLength : 0.0f;
    const bool alive = s.health > 0;
    // The order decides: code 2 keeps the plain look even for a wreck or an unfinished unit, and
    // code 1 shows the building look even for a finished one.
    if (v == 2) {
        // The model's own shader with the army's colours.
    } else if (v == 1 || (alive && s.built_frac < 1)) {
        if (ky::Ref<vorl::Texture> noise = texture(kBuildNoiseTexture)) {
            m.setShader("qv_unit_fab");
            // Code 1 passes a fixed 0.05 in place of the real progress, so a unit seen that way
            // does not give its progress away.
            m.setVector("BuildInfo", {v == 1 ? 0.05f : s.built_frac, spec->TEMP_texelinfo, corner,
                                      std::isfinite(cornerZ) ? cornerZ : 0.0f});
            m.setVector("BuildInfo2", {spec->build_metal_cost / 3.75f, 0, 0, 0});
            m.setTexture("NoiseTexture", noise);
        }
    } else if (!alive || v == 3) {
        ky::Ref<vorl::Texture> noise = texture(kWreckNoiseTexture), grime = texture(kWreckGrimeTexture);
        // Both textures are needed; with one missing the shader stays as it was.
        if (noise && grime) {
            m.setShader("qv_unit_dead");
            m.setVector("BuildInfo", {float(id()), spec->TEMP_texelinfo, corner,
                                      std::isfinite(cornerZ) ? cornerZ : 0.0f});
            m.setTexture("GrimeTexture", grime);
            m.setTexture("NoiseTexture", noise);
        }
    } else if (ClientUnit* partner = world.findUnit(int32_t(s.teleportable_parameters.teleporter));
               partner && s.teleportable_parameters.teleporter != 0xFFFFFFFFu) {
        const ky::Quat<float> q = partner->worldOrientation();
        // (0, -1, 0) turned by the partner.
        const ky::Vec3<float> n{-2 * (q.x * q.y - q.w * q.z), -(1 - 2 * (q.x * q.x + q.z * q.z)),
                                -2 * (q.y * q.z + q.w * q.x)};
        const ky::Vec3<float> d = p - partner->worldPosition();
        // A unit on its way out has the plane turned round, normal and distance alike, so the
        // other side of it is meant.
        const float sign = s.teleportable_parameters.state == TeleportableState::ExitingPortal ? -1.0f : 1.0f;
        m.setShader("qv_unit_teleport");
        // A plane at the partner: the normal, then the unit's distance along it. With normal (0,
        // -1, 0) and the unit at (0, -4, 0) from the partner the distance is 4, or -4 when
        // exiting.
        m.setVector("TeleportInfo",
                    {sign * n.x, sign * n.y, sign * n.z, sign * (d.x * n.x + d.y * n.y + d.z * n.z)});
        // The distance changes as the unit moves through the portal, so the look is rebuilt each
        // frame.
        keep = true;
    }
    // Frozen once the last value is in; further changes need a new copy, which the next rebuild
    // makes.
    m.freeze();
    lookMaterial = m;
    animation.setMaterial(m);
    // The flag cleared at the top is set again just for looks that change by themselves: moving
    // treads and a running teleport.
    materialDirty = keep;
}

// ---- Icons and status bars ----------------------------------------------------------

vorl::ParticleDirect::ScreenIcon ClientUnit::iconRecord() const
{
    vorl::ParticleDirect::ScreenIcon r;
    const ky::Vec3<float> p = worldPosition();
    r.position[0] = p.x;
    r.position[1] = p.y;
    r.position[2] = p.z;
    // The square is the atlas's cell size, so that it shows the whole cell
    // texel for texel; no atlas: an empty square.
    if (const ClientIconAtlas* atlas = world.viewer.iconAtlas) {
        r.sizePx = float(atlas->getIconSize());
        const auto [u, v] = atlas->getIconUV(size_t(iconIndex));
        r.uv[0] = u;
        r.uv[1] = v;
    } else {
        r.sizePx = 0;
    }
    const float selection = isSelectedNow ? 1.0f : -1.0f;
    // One number carries two facts. The sign tells selection and the size tells hovering: 1
    // selected, -1 not, 2 selected and hovered, -2 hovered alone.
    r.zero = hovered ? 2 * selection : selection;
    // A hovered icon, or one without a spec, gets -1 instead of the spec's priority.
    r.one = hovered || !spec ? -1.0f : spec->strategicIconPriority;
    const LinearColor colors[2] = {primaryColor, secondaryColor};
    for (int i = 0; i < 2; ++i) {
        float* c = i == 0 ? r.primary : r.secondary;
        c[0] = colors[i].r;
        c[1] = colors[i].g;
        c[2] = colors[i].b;
        c[3] = colors[i].a;
    }
    return r;
}

vorl::ParticleDirect::Basic ClientUnit::ringRecord(bool hover) const
{
    vorl::ParticleDirect::Basic r;
    const SelectionIconSpec icon = spec ? spec->selectionIcon : SelectionIconSpec{};
    const ky::Vec3<float> p = worldPosition();
    const ky::Quat<float>& q = unitState().orient;
    // The order of these 16 values is the layout of the record. The hover ring sits 0.1 higher, so
    // it does not coincide with the selection ring of the same unit.
    const float values[16] = {p.x, p.y, p.z, icon.diameter, q.x, q.y, q.z, q.w, 0, 1.0f,
                              icon.verticalOffset + (hover ? 0.1f : 0.0f), 0, 0, 1.0f, icon.diameter,
                              icon.inverseThickness};
    std::copy(values, values + 16, r.f);
    return r;
}

ClientUnit::BarGroup ClientUnit::barGroup() const
{
    const ClientPlanet* planet = world.findPlanet(unitState().planet);
    if (!planet)
        return BarGroup::Space;
    // Tested before the height and the structure type, so a commander stays in its own group
    // wherever it is on the planet.
    if (hasType(spec, kCommander))
        return BarGroup::Commander;
    if (const PhysicsWorld* physics = planet->getPhysicsWorld()) {
        const float r = physics->planetRadius, h = physics->maxGroundRadius;
        // A quarter of the way down from r + 400 to h + 30. With r = 500 and h = 520 that is 900 -
        // 350 * 0.25 = 812.5; a unit farther from the centre belongs to the far group.
        const float f = (r + 400) - ((r + 400) - (h + 30)) * 0.25f;
        const ky::Vec3<float> p = worldPosition();
        if (p.x * p.x + p.y * p.y + p.z * p.z > f * f)
            return BarGroup::Far;
    }
    constexpr uint8_t kTitan = 31;
    if (hasType(spec, kStructure) || hasType(spec, kTitan))
        return BarGroup::Structure;
    return BarGroup::Default;
}

// Fills out from the front and returns how many bars it wrote, 0 to 2; entries beyond that count
// are left as they were.
int ClientUnit::statusBars(vorl::ParticleDirect::StatusIcon out[2]) const
{
    const UnitState& s = unitState();
    if (s.health <= 0 || !iconVisible)
        return 0;
    ClientEntity* target = s.build_target != -1 ? world.findEntity(s.build_target) : nullptr;
    const bool ammo = showsAmmo();
    // A unit at full health with no ammunition to show and nothing it builds has no bars. The
    // 0.9999 allows for rounding in the health.
    if (s.max_health > 0 && s.health / s.max_health > 0.9999f && !ammo && !target)
        return 0;
    float size = 5;
    if (spec && !spec->models.empty()) {
        const vorl::AnimationComponentSpec& m = spec->models.begin()->second;
        // The full width here, where boundingSphere takes half of it.
        size = std::max(m.boundsMax[0] - m.boundsMin[0], m.boundsMax[1] - m.boundsMin[1]);
        if (!std::isfinite(size))
            size = 5;  // a model without bounds
    }
    const float priority = spec ? spec->strategicIconPriority : -1.0f;
    const ky::Vec3<float> p = worldPosition();
    const ClientIconAtlas* special = world.viewer.specialIconAtlas;
    const std::pair<float, float> cell =
        special ? special->getIconUV(world.viewer.statusBarIcon) : std::pair<float, float>{0, 0};
    auto bar = [&](vorl::ParticleDirect::StatusIcon& b, float row, float fill, float depth, const float color[4]) {
        b = {};
        b.position[0] = p.x;
        b.position[1] = p.y;
        b.position[2] = p.z;
        b.f[0] = size;
        b.f[1] = cell.first;  // the status-bar icon's cell of the special atlas
        b.f[2] = cell.second;
        b.f[3] = kBarLayout[0];
        b.f[4] = row;
        b.f[5] = fill;
        std::copy(kBarLayout + 3, kBarLayout + 8, b.f + 6);
        b.f[11] = 0;
        b.f[12] = depth;
        std::copy(color, color + 4, b.f + 13);
    };
    const float l = s.max_health > 0 ? s.health / s.max_health : 0.0f;
    // Compares the health with what the building progress allows. A unit at 0.3 health and 0.3
    // built gives 1 and so counts as unhurt.
    const float o = std::clamp(s.built_frac > 0 ? l / s.built_frac : 1.0f, 0.0f, 1.0f);
    const float t = std::clamp(2 * l, 0.0f, 1.0f), u = std::clamp(2 * (1 - l), 0.0f, 1.0f);
    // Red, green, blue, alpha. A finished unit at 0.25 health has o = 0.25, t = 0.5 and u = 1, so
    // red 0.75 and green 0.625. With o = 1 the bar is pure green, also for a healthy unit still
    // being built.
    const float health[4] = {u * (1 - o), t + (1 - t) * o, 0, 1};
    bar(out[0], 0, l, priority + 0.1f, health);
    // There is room for one more bar, and ammunition takes it ahead of a build target.
    if (ammo) {
        bar(out[1], 2, ammoFraction(), priority, kAmmoColor);
        return 2;
    }
    if (!target)
        return 1;
    float fill = 0;
    const float* color = kBuildColor;
    if (ClientUnit* unit = target->asUnit()) {
        const UnitState& ts = unit->unitState();
        // The kind of work is read from the first order in the queue; with no order, or one that
        // is not loaded, it counts as building.
        ClientEntity* first = s.order_queue.empty() ? nullptr : world.findEntity(int32_t(s.order_queue[0]));
        ClientOrder* order = first ? first->asOrder() : nullptr;
        if (order && order->kindState().kind == OrderKind::Reclaim) {
            // A living target shows the health it has left, and a wreck what is left to reclaim.
            fill = ts.health > 0 ? (ts.max_health > 0 ? ts.health / ts.max_health : 0.0f) : unit->reclaimProgress();
            color = kReclaimColor;
        } else {
            fill = ts.built_frac;
        }
    } else if (ClientProjectile* projectile = target->asProjectile()) {
        fill = projectile->kindState().built_frac;
    } else if (ClientFeature* feature = target->asFeature()) {
        const FeatureState& fs = feature->kindState();
        fill = fs.total_reclaim_value > 0 ? fs.current_reclaim_value / fs.total_reclaim_value : 0.0f;
        color = kReclaimColor;
    }
    // A share that came out infinite or NaN is drawn as an empty bar.
    bar(out[1], 2, std::isfinite(fill) ? fill : 0.0f, priority, color);
    return 2;
}

void ClientUnit::lookUpIcon()
{
    const ClientIconAtlas* atlas = world.viewer.iconAtlas;
    // Stored even when there is no spec or atlas yet, because refreshDirectGroups compares it with
    // the atlas to see whether a new lookup is due.
    iconListSize = atlas ? atlas->getIconCount() : 0;
    if (!spec || !atlas)
        return;
    iconIndex = spec->hasSiName ? atlas->findIcon(spec->siName) : atlas->findIconForSpec(unitState().specid);
}

void ClientUnit::refreshDirectGroups()
{
    // The atlas page lists its icons after the game starts: a unit whose
    // spec came first looks its icon up again once the list is there.
    if (const ClientIconAtlas* atlas = world.viewer.iconAtlas; spec && atlas && atlas->getIconCount() != iconListSize)
        lookUpIcon();
    // In space the unit stages into the world's systems, on a planet into
    // the planet's groups (postUpdate).
    spaceGroups.refresh(world);
}

void ClientUnit::postUpdate()
{
    // Runs before the test for dead units below, so effects on a dead unit go on following it.
    updateAttachedEffects();
    updateLightingPostAnim();
    const UnitState& s = unitState();
    const bool alive = s.health > 0;
    const bool deathEffects = spec && spec->hasDeathEffects != 0;
    if (!alive && !deathEffects)
        return;
    // The planet's groups were made on the main thread; workers only stage
    // into them, under the planet's lock.
    ClientPlanet* planet = world.findPlanet(s.planet);
    const ClientPlanet::IconGroups* groups = planet ? &planet->iconGroups() : nullptr;
    // The lock has to match the groups staged into: the planet's own for its groups, the world's
    // shared one for those in space.
    ky::CriticalSection& lock = planet ? planet->lock : world.sharedLock;
    auto* icons = groups ? groups->strategic.get() : spaceGroups.icons();
    if (iconVisible && alive && !teleportingAway && icons)
        icons->stage(lock, iconRecord());
    if (groups && spec) {
        if (isSelectedNow && groups->selection)
            groups->selection->stage(lock, ringRecord(false));
        // Codes 0 and 4 to 7: the low three bits as a signed number, not
        // above 0.
        const int code = (visibilityCode & 4) ? int(visibilityCode & 7) - 8 : int(visibilityCode & 7);
        if (code <= 0 && hovered && !(!alive && deathEffects) && groups->hover)
            groups->hover->stage(lock, ringRecord(true));
    }
    vorl::ParticleDirect::StatusIcon bars[2];
    const int n = statusBars(bars);
    if (n == 0)
        return;
    vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::StatusIcon>* barGroupNow = spaceGroups.bars();
    if (groups) {
        // The planet's bar systems: units, structures, orbital, commanders.
        static constexpr size_t kBarIndex[] = {3, 2, 1, 0, 0};  // by BarGroup
        barGroupNow = groups->bars[kBarIndex[size_t(barGroup())]].get();
    }
    if (barGroupNow)
        barGroupNow->stage(lock, bars, size_t(n));
}

}  // namespace client

namespace client {

// ---- Effects ------------------------------------------------------------------------

namespace {

// The local y axis of an orientation.
ky::Vec3<float> yAxisOf(const ky::Quat<float>& q)
{
    // The second column of the rotation matrix; with no turn it is (0, 1, 0). Units face the other
    // way along it, so callers negate the result.
    return {2 * (q.x * q.y - q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z + q.w * q.x)};
}

float dot(const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The change-mask bit that can flip an fx offset type's condition.
uint64_t interestBit(FxOffsetType type)
{
    switch (type) {
    case FxOffsetType::Enabled: return ClientUnit::kEnableBit;
    case FxOffsetType::Build: return ClientUnit::kBuildTargetBit;
    case FxOffsetType::Moving:
    case FxOffsetType::MovingForward: return ClientUnit::kVelocityBit;
    case FxOffsetType::Phasing: return ClientUnit::kTeleportBit;
    // Energy has no bit of its own because frameUpdate works out the power and calls
    // updateFxActivation itself.
    default: return 0;
    }
}

}  // namespace

// Switches off both sets of effects and lets go of them. The slots in fxSystems stay, empty, one
// per effect of the spec; the attached list is emptied.
void ClientUnit::stopAllEffects()
{
    for (vorl::ParticleSystemHandle& h : fxSystems)
        if (h) {
            h->active = false;  // it ends once its particles have
            h = vorl::ParticleSystemHandle();
        }
    for (AttachedEffect& e : attachedEffects)
        if (e.system)
            e.system->active = false;
    attachedEffects.clear();
}

void ClientUnit::rebuildFx()
{
    stopAllEffects();
    fxSystems.clear();
    fxActive.clear();
    interestFlags = 0;
    if (!spec)
        return;
    // The slots run parallel to the spec's fxOffsets, and other methods use one index for both.
    fxSystems.resize(spec->fxOffsets.size());
    for (const FxOffset& fx : spec->fxOffsets)
        if (fx.type != FxOffsetType::None) {
            interestFlags |= interestBit(fx.type);
            // Starts as inactive, so updateFxActivation sees a change for each type that should
            // run and creates its effects.
            fxActive[fx.type] = false;
        }
    if (!fxActive.empty()) {
        // Health and building progress are part of the common condition, so they matter to each
        // type.
        interestFlags |= kHealthBit | kBuiltFractionBit;
        updateFxActivation();
    }
}

void ClientUnit::updateFxActivation()
{
    if (!spec || fxActive.empty())
        return;
    const UnitState& s = unitState();
    // The condition shared by the types: in full view, alive and finished.
    const bool base = (visibilityCode & 7) == 4 && s.health > 0 && s.built_frac >= 1;
    bool changed = false;
    for (auto& [type, active] : fxActive) {
        bool on = base;
        switch (type) {
        case FxOffsetType::Enabled: on = base && s.enable; break;
        case FxOffsetType::Energy: on = base && powered; break;
        case FxOffsetType::Build:
            // A disabled factory builds nothing; other builders spray anyway.
            on = base && s.build_target != -1 && !(hasType(spec, kFactory) && !s.enable);
            break;
        case FxOffsetType::Moving: on = base && !(s.velocity == ky::Vec3<float>{0, 0, 0}); break;
        case FxOffsetType::MovingForward:
            // The speed along the unit's front must exceed a small threshold. Moving sideways or
            // backwards does not count, though it does for Moving.
            on = base && -dot(s.velocity * 1000.0f, yAxisOf(worldOrientation())) > 0.0005f;
            break;
        case FxOffsetType::Phasing: on = base && s.teleportable_parameters.state == TeleportableState::Phasing; break;
        default: break;
        }
        changed = changed || on != active;
        active = on;
    }
    // The comparison saves going over the effects on calls where no type changed its state.
    if (!changed)
        return;
    const vorl::AnimSkeleton* skeleton = model ? model->skeleton.get() : nullptr;
    for (size_t i = 0; i < spec->fxOffsets.size() && i < fxSystems.size(); ++i) {
        const FxOffset& fx = spec->fxOffsets[i];
        const bool active = fxActive[fx.type];
        vorl::ParticleSystemHandle& h = fxSystems[i];
        // Emptying the slot is what allows a fresh effect to be made when the type becomes active
        // again.
        if (!active && h) {
            h->active = false;
            h = vorl::ParticleSystemHandle();
        } else if (active && !h && particles.world && world.specLib) {
            const vorl::ParticleSystemSpec* effect =
                world.specLib->get<vorl::ParticleSystemSpec>(fx.filename, specWatcher.get());
            vorl::ParticleSystemHandle made = particles.createSystem(effect, {0, 0, 0}, ky::Quat<float>());
            if (!made)
                continue;
            made->setLocalTransform(fx.offset, fx.orientation);
            made->setScale(fx.scale);
            h = made;
            // The handle is now held twice: the slot switches the effect on and off, the attached
            // list moves it along with its bone. An unknown bone gives -1, which follows the unit
            // itself.
            addAttachedEffect(made, skeleton ? skeleton->findBone(fx.bone) : -1, true);
        }
    }
}

void ClientUnit::addAttachedEffect(vorl::ParticleSystemHandle system, int32_t bone, bool stopOnDeath)
{
    attachedEffects.push_back({std::move(system), bone, stopOnDeath});
}

float ClientUnit::buildRate() const
{
    float rate = buildEffectRate;
    if (!army)
        return rate;
    const ArmyState& a = army->armyState();
    const ResourcesMessage &stored = a.current_resources, &demand = a.total_demand, &income = a.total_production;
    // Slows down when a store has run dry, by the worse of the two ratios: income 10 of 40 metal
    // and 500 of 1000 energy gives 0.25 of the rate. Both demands must be above 0, which also
    // keeps the divisions sound, and the factor does not fall under 1 / 240.
    if ((stored.metal <= 0 || stored.energy <= 0) && demand.metal > 0 && demand.energy > 0)
        rate *= std::clamp(std::min(income.metal / demand.metal, income.energy / demand.energy), 1.0f / 240, 1.0f);
    return rate;
}

std::pair<float, float> ClientUnit::buildBeamScales(const ky::Vec3<float>& from, const ky::Vec3<float>& axis,
                                                    const ky::Vec3<float>& target)
{
    // How far the target lies along the negative axis, the way the spray points; a target behind
    // gives a negative value.
    const float h = -dot(target - from, axis);
    const float m = h / 20;
    // The spray reaches 20 by itself. A target at 10 shortens its lifetime to 0.5, with 0.1 as the
    // least; one at 60 gets three times the velocity.
    if (h < 20)
        return {1.0f, std::clamp(m, 0.1f, 1.0f)};
    return {m, 1.0f};
}

void ClientUnit::updateAttachedEffects()
{
    const std::vector<ky::Mat4>& bones = animation.getBoneMatrices();
    const ky::Mat4 own = worldTransform();
    // Ended effects go first, so the loop below can use each system without a test.
    std::erase_if(attachedEffects, [](const AttachedEffect& e) { return !e.system || e.system->isKilled(); });
    // The bone matrices are of the current frame, so effects are set to them again each time. An
    // effect without a usable bone follows the unit's transform.
    for (AttachedEffect& e : attachedEffects)
        e.system->setParentTransform(e.bone >= 0 && size_t(e.bone) < bones.size() ? bones[size_t(e.bone)] : own);

    auto build = fxActive.find(FxOffsetType::Build);
    // What follows steers the build sprays and is pointless while none is active.
    if (!spec || build == fxActive.end() || !build->second)
        return;
    const float rate = buildRate();
    bool hasTarget = false;
    ky::Vec3<float> target{0, 0, 0};
    if (ClientEntity* t = world.findEntity(unitState().build_target)) {
        hasTarget = true;
        if (ClientUnit* unit = t->asUnit())
            target = unit->worldPosition();
        else if (ClientProjectile* projectile = t->asProjectile())
            target = projectile->kindState().pos;
        else if (ClientFeature* feature = t->asFeature())
            target = feature->kindState().pos;
        else {
            // An entity of another kind has no position to aim at, so the sprays run at their
            // plain reach.
            hasTarget = false;
            KY_LOG(Warn) << "Unit build target is not a unit, projectile, or feature?";
        }
    }
    for (size_t i = 0; i < spec->fxOffsets.size() && i < fxSystems.size(); ++i) {
        vorl::ParticleSystemHandle& h = fxSystems[i];
        if (spec->fxOffsets[i].type != FxOffsetType::Build || !h)
            continue;
        // The spray's rate, and how far (first) or how short (second) it
        // reaches: velocity and lifetime scales of its emitters.
        h->emitterInputs.rateScale = rate;
        // Set back to 1 first, so a spray that lost its target does not keep the reach it had.
        h->emitterInputs.velocityScale = 1;
        h->emitterInputs.lifetimeScale = 1;
        if (hasTarget) {
            const ky::Mat4& m = h->getWorldTransform();
            // The matrix's second column is the effect's y axis. It is brought to length 1 because
            // the transform may carry a scale, which would falsify the distance in
            // buildBeamScales.
            ky::Vec3<float> axis{m(0, 1), m(1, 1), m(2, 1)};
            const float len = std::sqrt(dot(axis, axis));
            axis = axis * (1.0f / (len + 1.1754944e-38f));
            const auto [first, second] = buildBeamScales(m.translation(), axis, target);
            h->emitterInputs.velocityScale = first;
            h->emitterInputs.lifetimeScale = second;
        }
    }
}

}  // namespace client
