/*
 * Runs particle effects from construction to deletion, one step a frame. A constructed system
 * joins the world's list; a world update first deletes what was killed, then has the remaining
 * systems update their emitters and commit them for drawing, on worker threads when there are
 * enough. The list, the dead queue and each system's worldIndex change under the world's lock, but
 * the update walks the list without it and needs it unchanged until the workers finish. A system
 * builds its emitters at its first update in range and kills itself once none is alive.
 */
#include "client/effects/ParticleWorld.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "client/effects/BeamParticleGroup.h"
#include "client/effects/EffectMath.h"
#include "client/effects/ParticleCommitter.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSpec.h"
#include "ky/Probe.h"
#include "ky/StringUtil.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/console/ConsoleVar.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// "debug.DisableParticleLOD": set from the console, read by every emitter on
// the world's workers, so it writes the atomic switch rather than a bool.
class LodSwitchVariable final : public ConsoleVarBase {
public:
    LodSwitchVariable() : ConsoleVarBase("debug.DisableParticleLOD") {}
    void set(const std::string& text) override
    {
        const std::string lower = ky::toLower(text);
        // Only "false" and "0", in either case of letters, leave the level of detail on; other
        // text such as "off" disables it.
        setParticleLodDisabled(!(lower == "false" || lower == "0"));
    }
};

// Registered once, before main on the main thread: worlds are made and
// destroyed on any thread, and the registry has no lock of its own.
struct LodSwitchRegistration {
    // Members are constructed before this body runs, so the registry gets the address of a
    // finished object, which stays put inside a namespace-scope instance.
    LodSwitchRegistration() { ConsoleRegistry::instance().addVariable(&variable); }
    LodSwitchVariable variable;
};
LodSwitchRegistration lodSwitchRegistration;

}  // namespace

// --- ParticleSystem

ParticleSystem::ParticleSystem(const ParticleSystemSpec* spec_, ParticlePhysicsInterface* physics_,
                               ParticleWorld* world_, ren::ParticleSystem* renderSystem_,
                               ren::LightingEnvironment* lighting)
    : targetPoint{kInfinity, kInfinity, kInfinity}, viewerDistance(kInfinity), lifetime(kInfinity), spec(spec_),
      physics(physics_), renderSystem(renderSystem_), lightingEnvironment(lighting), world(world_)
{
    colors[0] = spec ? spec->color : ParticleColor{1, 1, 1, 1};
    colors[1] = colors[2] = {1, 1, 1, 1};
    // Relaxed order is enough: the id only has to be unique and publishes no other data.
    id = world->nextSystemId.fetch_add(1, std::memory_order_relaxed);
    {
        // Reading the size and appending under one lock keeps systems[worldIndex] == this, which
        // deferredDestroy relies on to find the slot.
        ky::CriticalSectionLock hold(world->lock);
        worldIndex = int32_t(world->systems.size());
        world->systems.push_back(this);
    }
    float longest = 0;
    if (spec)
        for (const ParticleEmitterSpec* e : spec->emitters) {
            // The system's range is the largest of its emitters': with end distances 0, 800 and
            // 2000 it is 2000, with 0 and 800 it is 1500. A negative distance never raises it.
            float d = e->endDistance;
            if (d == 0)
                d = 1500;
            if (d > 0 && d > endDistance)
                endDistance = d;
            if (!e->bLoop)
                longest = std::max(longest, e->emitterLifetime);
        }
    // Without a non-looping emitter of positive lifetime the value stays infinite, so waiting out
    // of range can't exhaust it.
    if (longest > 0)
        lifetime = longest;
}

ParticleSystem::~ParticleSystem()
{
    // Emitters first: their committers hold groups of the collections.
    linked.clear();
    emitters.clear();
    for (auto& c : collections)
        c = nullptr;
    // Pops the first handle until only the head is left. Each one is left linked to itself with a
    // null target, so its own later unlink touches no memory of this system.
    while (handles.next != &handles) {
        ParticleSystemHandleNode* h = handles.next;
        handles.next = h->next;
        h->next->prev = &handles;
        h->prev = h->next = h;
        h->target = nullptr;
    }
}

void ParticleSystem::kill()
{
    // The lock joins the test, the queueing and the flag into one step: two threads killing at
    // once would otherwise queue the system twice, and deferredDestroy would delete it twice.
    ky::CriticalSectionLock hold(world->lock);
    if (killed.load(std::memory_order_relaxed))
        return;
    if (worldIndex != -1)
        world->deadSystems.push_back(this);
    // Pairs with the acquire load in isKilled, which reads the flag without the lock.
    killed.store(true, std::memory_order_release);
}

void ParticleSystem::setParentTransform(const ky::Mat4& parent)
{
    parentTransform = parent;
    // The product is cached, so each setter that changes either factor must recompute it; update
    // and commit read only the result.
    worldTransform = parentTransform * localTransform;
}

void ParticleSystem::setLocalTransform(const ky::Vec3<float>& position, const ky::Quat<float>& orientation)
{
    localTransform = ky::Quat<float>::toMat4(orientation, position);
    worldTransform = parentTransform * localTransform;
}

void ParticleSystem::setScale(float s)
{
    emitterInputs.sizeScaleX = s;
    emitterInputs.sizeScaleY = s;
    ky::Mat4 scale;
    scale.m[0] = scale.m[5] = scale.m[10] = s;
    localTransform = localTransform * scale;
    worldTransform = parentTransform * localTransform;
}

void ParticleSystem::createEmitter(const ParticleEmitterSpec* e, uint32_t seed)
{
    // A function-local static is initialised once even when several workers arrive together, so
    // the zone is registered a single time.
    static const uint32_t zone = probe::registerZoneName("vorl::ParticleSystem::createEmitter");
    probe::ScopedZone scope(zone);
    const ParticleSpec& look = *e->spec;
    std::unique_ptr<ParticleCommitter> committer;
    // The shape decides first; the data channel format counts only for shapes without a committer
    // of their own, with the colour committer as the fallback.
    switch (look.shape) {
    case SHAPE_String:
        committer = std::make_unique<StringParticleCommitter>(lightingEnvironment);
        break;
    case SHAPE_PointLight:
        committer = std::make_unique<PointLightParticleCommitter>(lightingEnvironment);
        break;
    case SHAPE_Mesh:
        committer = std::make_unique<MeshParticleCommitter>(lightingEnvironment, look.mesh);
        break;
    case SHAPE_Beam:
        committer = std::make_unique<BeamParticleCommitter>(lightingEnvironment);
        break;
    default:
        switch (look.dataChannelFormat) {
        case Position:
            committer = std::make_unique<BasicParticleCommitter>(lightingEnvironment);
            break;
        case PositionWithAlpha:
            committer = std::make_unique<AlphaColorParticleCommitter>(lightingEnvironment);
            break;
        case PositionColorAndAlignVector:
            committer = std::make_unique<VectorFacingColorParticleCommitter>(lightingEnvironment);
            break;
        case PositionColorAndFlipbook:
            committer = std::make_unique<ColorFlipbookParticleCommitter>(lightingEnvironment);
            break;
        default:
            committer = std::make_unique<ColorParticleCommitter>(lightingEnvironment);
            break;
        }
        break;
    }
    ky::Ref<BaseParticleEmitter> emitter;
    // The order of the tests matters: a string shape ignores hasPath, while a beam shape with a
    // path gets the path emitter and keeps the beam committer chosen above.
    if (look.shape == SHAPE_String)
        emitter = new StandardStringParticleEmitter(std::move(committer), e, physics, this, seed);
    else if (e->hasPath)
        emitter = new StandardPathParticleEmitter(std::move(committer), e, physics, this, seed);
    else if (look.shape == SHAPE_Beam)
        emitter = new StandardBeamParticleEmitter(std::move(committer), e, physics, this, seed);
    else
        emitter = new StandardParticleEmitter(std::move(committer), e, physics, this, seed);
    emitters.push_back(emitter);

    Material material = MaterialData::create(look.shader);
    if (TexturePool* pool = world->getTexturePool()) {
        const std::pair<const std::string*, const char*> textures[] = {{&look.baseTexture, "Texture"},
                                                                       {&look.rampTexture, "Ramp"},
                                                                       {&look.altTexture0, "AltTexture0"},
                                                                       {&look.altTexture1, "AltTexture1"}};
        for (const auto& [path, name] : textures)
            if (!path->empty())
                material.setTexture(name, pool->getTexture(*path));
    }
    material.setVector("_facing", {float(look.facing), 0, 0, 0});
    material.freeze();
    // The bucket indexes the five collections. It is 4 without a render system, and the clamp
    // keeps whatever the classifier returns inside the array.
    int32_t bucket = renderSystem ? renderSystem->classifyMaterial(material) : 4;
    bucket = std::clamp(bucket, 0, 4);
    // Emitters whose materials fall in the same bucket share one collection. Without a render
    // system it stays null, and the emitter is started with a null collection.
    if (!collections[bucket] && renderSystem)
        collections[bucket] = renderSystem->createGroupCollection(bucket <= 1);
    emitter->start(collections[bucket].get(), material);
}

void ParticleSystem::update(float dt, void* context)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ParticleSystem::update");
    probe::ScopedZone scope(zone);
    // Counts the time spent waiting out of range too, which both the lifetime test and the
    // catch-up step below depend on.
    age += dt;
    float step = dt;
    if (!started) {
        // An effect without emitters has nothing to wait for: its end
        // distance of 0 would keep it waiting, unstarted, for ever.
        if (!spec || spec->emitters.empty()) {
            kill();
            return;
        }
        // The world measured the viewers before this update, so a system
        // in range starts at its first one, however short its emitters:
        // one whose emitters end within two steps would otherwise be gone
        // before it was ever drawn. Out of range it waits, unless it is
        // switched off or its emitters' time has run out while it waited.
        if (viewerDistance > endDistance) {
            if (!active || age > lifetime)
                kill();
            return;
        }
        const size_t n = spec->emitters.size();
        // Consecutive seeds set the emitters of one system apart: system 7 with three emitters
        // uses 7, 8 and 9.
        for (size_t i = 0; i < n; ++i)
            createEmitter(spec->emitters[i], uint32_t(id) + uint32_t(i));
        // The followed emitter of each: its spec's linkIndex within this
        // system, or none when the index names no emitter of it.
        linked.assign(n, nullptr);
        // A second pass, because a linkIndex may name an emitter later in the spec, which exists
        // only once the first loop is done.
        for (size_t i = 0; i < n; ++i) {
            const int32_t link = spec->emitters[i]->linkIndex;
            if (link >= 0 && size_t(link) < n)
                linked[i] = emitters[size_t(link)].get();
        }
        // Without this the first frame would report a move from the matrix's initial value to the
        // place where the system starts.
        previousWorldTransform = worldTransform;
        started = true;
        // A system that waited out of range starts as if it had run since
        // its creation.
        step = age;
    }
    EmitterFrame frame;
    frame.dt = step;
    frame.viewerDistance = viewerDistance;
    frame.world = worldTransform;
    frame.previousWorld = previousWorldTransform;
    frame.rateScale = emitterInputs.rateScale;
    frame.sizeScaleX = emitterInputs.sizeScaleX;
    frame.sizeScaleY = emitterInputs.sizeScaleY;
    frame.velocityScale = emitterInputs.velocityScale;
    frame.lifetimeScale = emitterInputs.lifetimeScale;
    frame.pathScale = emitterInputs.pathScale;
    frame.pathEccentricity = emitterInputs.pathEccentricity;
    frame.pathAngle = emitterInputs.pathAngle;
    frame.pathTimeScale = emitterInputs.pathTimeScale;
    frame.targetPoint = targetPoint;
    frame.active = active;
    frame.context = context;
    bool anyAlive = false;
    // Emitters run in spec order, so a followed emitter with a lower index has already taken this
    // frame's step when its follower runs, and one with a higher index has not. None is skipped
    // once a live one is found.
    for (size_t i = 0; i < emitters.size(); ++i) {
        frame.linked = linked[i];
        emitters[i]->update(frame);
        anyAlive = emitters[i]->isAlive() || anyAlive;
    }
    // A deactivated system also ends here: active is only passed to the emitters, and the system
    // lasts until none of them reports being alive.
    if (!anyAlive)
        kill();
    // Comes after the emitters' updates, so that the next frame sees the transform used in this
    // one as its previous.
    previousWorldTransform = worldTransform;
}

void ParticleSystem::measureViewers(const std::vector<ParticleViewer>& viewers)
{
    const ky::Vec3<float> o = worldTransform.translation();
    // With no viewers the distance stays at this maximum, beyond any ordinary end distance, so an
    // unstarted system keeps waiting.
    float nearest = effects::kMaxFloat;
    for (const ParticleViewer& v : viewers)
        nearest = std::min(nearest, ky::length(v.position - o));
    viewerDistance = nearest;
}

void ParticleSystem::commit(void* context, const std::vector<ParticleViewer>& viewers)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ParticleSystem::commit");
    probe::ScopedZone scope(zone);
    // A started system's next update uses this distance, one frame old. A system still waiting
    // also gets here, but has no emitters or collections to handle.
    measureViewers(viewers);
    for (const auto& e : emitters)
        if (ParticleCommitter* c = e->getCommitter())
            c->commit(worldTransform, colors, context);
    // Follows all the commits because several emitters may have written groups of the same
    // collection.
    for (const auto& c : collections)
        if (c)
            c->computeBounds();
}

// --- ParticleWorld

ParticleWorld::ParticleWorld(ren::Renderer& renderer, TexturePool* pool, const ky::Ref<ren::Scene>& scene_,
                             const ky::Ref<ren::LightingEnvironment>& lighting, AsyncParallelForDriver* driver)
    : physics(&defaultPhysics), lightingEnvironment(lighting.get()), scene(scene_.get()), texturePool(pool),
      parallelFor(driver)
{
    renderSystem = renderer.createParticleSystem(scene, lightingEnvironment);
    // The beam system exists even without a render system, holding a null collection, so
    // getBeamSystem can always dereference it.
    beamSystem = std::make_unique<BeamParticleSystem>(renderSystem ? renderSystem->createGroupCollection(false)
                                                                   : ky::Ref<ren::ParticleGroupCollection>());
}

ParticleWorld::~ParticleWorld()
{
    std::vector<ParticleSystem*> all;
    {
        ky::CriticalSectionLock hold(lock);
        all.swap(systems);
        // Queued systems are still in the main list, so deleting that list covers them; deleting
        // from both would free them twice.
        deadSystems.clear();
    }
    for (ParticleSystem* s : all)
        delete s;
    // Goes after the systems, whose collections came from the render system released last.
    beamSystem.reset();
    renderSystem = nullptr;
}

void ParticleWorld::setLightingEnvironment(ren::LightingEnvironment* environment)
{
    ky::CriticalSectionLock hold(lock);
    // Systems made earlier keep the pointer they were constructed with; those a set makes later
    // read this one.
    lightingEnvironment = environment;
    if (renderSystem)
        renderSystem->setLightingEnvironment(environment);
}

size_t ParticleWorld::systemCount()
{
    ky::CriticalSectionLock hold(lock);
    return systems.size();
}

ParticleSystem* ParticleWorld::systemAt(size_t index)
{
    ky::CriticalSectionLock hold(lock);
    // An index is good only until the next update, since removal moves the last system into a
    // freed slot.
    return index < systems.size() ? systems[index] : nullptr;
}

void ParticleWorld::deferredDestroy()
{
    static const uint32_t zone = probe::registerZoneName("vorl::ParticleWorld::deferredDestroy");
    probe::ScopedZone scope(zone);
    std::vector<ParticleSystem*> dead;
    {
        ky::CriticalSectionLock hold(lock);
        for (ParticleSystem* s : deadSystems) {
            const size_t n = systems.size();
            const int32_t at = s->worldIndex;
            // Confirms that the slot really holds this system before anything is removed through
            // its index.
            if (at >= 0 && size_t(at) < n && systems[size_t(at)] == s) {
                // Removal takes constant time by filling the gap with the last system: killing B
                // in A, B, C, D gives A, D, C, and D's worldIndex goes from 3 to 1. The last
                // system itself is just popped.
                if (size_t(at) < n - 1) {
                    systems[size_t(at)] = systems.back();
                    systems[size_t(at)]->worldIndex = at;
                }
                systems.pop_back();
                s->worldIndex = -1;
            }
            dead.push_back(s);
        }
        deadSystems.clear();
    }
    // Deletion waits until the lock is released, so tearing down emitters and emptying handles
    // doesn't hold up other threads.
    for (ParticleSystem* s : dead)
        delete s;
}

void ParticleWorld::update(float dt, void* context, const std::vector<ParticleViewer>& viewers)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ParticleWorld::update");
    probe::ScopedZone scope(zone);
    // Has to finish before any worker starts, as it reorders the list that the chunks index.
    // Systems killed during this update stay listed until the next one.
    deferredDestroy();
    frameDt = dt;
    frameContext = context;
    // Captures the viewers by reference and reads the shared frame fields, so parallel_for must
    // not return before its chunks are done.
    auto run = [this, &viewers](uint64_t first, uint64_t count) {
        for (uint64_t i = first; i < first + count; ++i) {
            ParticleSystem* s = systems[size_t(i)];
            // A new system has no distance of its own yet (+infinity).
            if (!s->isStarted())
                s->measureViewers(viewers);
            s->update(frameDt, frameContext);
            // Tested after the update, which may have killed the system; a killed one is not
            // committed again.
            if (!s->isKilled())
                s->commit(frameContext, viewers);
        }
    };
    const uint64_t count = systems.size();
    // Five systems or fewer would make a single chunk, so they run on the calling thread.
    if (count <= kMinimumChunk || !parallelFor) {
        run(0, count);
        return;
    }
    // Chunks of at least five systems, about two per thread.
    const uint64_t threads = uint64_t(std::max(1, parallelFor->threadCount()));
    // Both divisions round up. With 100 systems and 4 threads a chunk is 107 / 8 = 13 and there
    // are 8 chunks; with 12 systems the quotient of 2 is raised to 5, giving 3 chunks.
    const uint64_t chunk = std::max<uint64_t>((count + 2 * threads - 1) / (2 * threads), kMinimumChunk);
    const uint64_t chunks = (count + chunk - 1) / chunk;
    parallelFor->parallel_for(chunks, 0, [&](uint64_t start, uint64_t n, uint64_t) {
        for (uint64_t c = start; c < start + n; ++c) {
            const uint64_t first = c * chunk;
            // The last chunk takes what is left: of 100 systems in chunks of 13, it starts at 91
            // and runs 9.
            run(first, std::min(chunk, count - first));
        }
    });
}

}  // namespace vorl
