/*
 * Carries particle records from the writers' memory to instanced draws. The engine has two paged
 * buffers and lists systems, systems list collections, and collections list groups; these lists
 * hold plain pointers, while a collection's map owns its groups. In a frame allocate gathers
 * records in a group, preCommit reserves buffer space, commit culls, sorts and copies, render
 * draws, and endFrame drops the records. Where locks nest they are taken downwards: engine,
 * system, collection, group.
 */
#include "render/particles/RasRenParticleEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ky/Hash.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/geometry/Frustum.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasMesh.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/scene/RasRenScene.h"
#include "render/ras/Rasterizer.h"
#include "vorl/resources/BoundParameterBlock.h"

namespace vorl {

namespace {

// Record sizes in this code count buffer elements; multiplying by this gives bytes.
constexpr uint64_t kElement = RasRenPagedBuffer::kElementSize;

// The order must match the Parameter enum: the system's constructor stores the index of name i in
// slot i, and render looks slots up by enum value.
const char* const kParameterNames[RasRenParticleSystem::ParameterCount] = {
    "OrientationTransform", "WorldViewProjTransform", "InstanceBufferParams", "ParticleInstanceData", "cameraPos",
    "WorldViewTransform",   "FlipbookParams",         "screenSize",           "Time",
};

// The key just narrows the search. createGroup compares the material, size and technique
// themselves afterwards, so two groups with the same key stay apart.
uint64_t groupKey(const Material& material, uint64_t recordSize, ky::StringRange technique)
{
    uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(material.get()));
    x = ky::hashFold(x, ky::fnv1a64(&recordSize, sizeof recordSize));
    return ky::hashFold(x, ky::fnv1a64(technique.data(), technique.size()));
}

}  // namespace

// ---- engine

RasRenParticleEngine::RasRenParticleEngine(RasRen& renderer)
    : renderer(&renderer),
      recordBuffer(new RasRenPagedBuffer(renderer, kPageBytes / kElement, ras::MemoryParticles)),
      smallRecordBuffer(new RasRenPagedBuffer(renderer, kSmallPageBytes / kElement, ras::MemoryParticles))
{
}

// Systems may outlive the engine through references held elsewhere. Their null engine tells them
// to skip its mutex and its list from now on.
RasRenParticleEngine::~RasRenParticleEngine()
{
    std::lock_guard<std::mutex> hold(mutex);
    for (RasRenParticleSystem* s : systems)
        s->engine = nullptr;
    systems.clear();
}

ky::Ref<RasRenParticleSystem> RasRenParticleEngine::createParticleSystem(RasRenScene* scene)
{
    ky::Ref<RasRenParticleSystem> s;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The index is the place the system is about to take in the list, so it must be read and
        // filled under one hold of the mutex; the system's destructor finds itself by it.
        s = new RasRenParticleSystem(this, scene, systems.size());
        systems.push_back(s.get());
    }
    // Outside the mutex: the scene's destructor takes its lock, then ours.
    if (scene)
        scene->addParticleSystem(s.get());
    return s;
}

void RasRenParticleEngine::bindUnitQuad()
{
    // Fetched on first use and kept. If the renderer has no quad yet, nothing is bound and the
    // next call asks again.
    if (!unitQuad)
        unitQuad = renderer->getUnitQuadMesh();
    if (!unitQuad)
        return;
    ras::Rasterizer& r = renderer->getRasterizer();
    r.setIndexBuffer(unitQuad->indexBuffer());
    r.setVertexBuffer(unitQuad->vertexBuffer().get());
}

void RasRenParticleEngine::beginFrame()
{
    // Without systems nothing can write records: the buffers stay idle, so a
    // renderer without particles makes no pages (an update started while the
    // GPU is behind makes one).
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (systems.empty())
            return;
    }
    smallRecordBuffer->beginUpdate();
    recordBuffer->beginUpdate();
}

void RasRenParticleEngine::endSmallUpdate()
{
    smallRecordBuffer->endUpdate();
}

void RasRenParticleEngine::endUpdate()
{
    recordBuffer->endUpdate();
}

void RasRenParticleEngine::endFrame()
{
    std::lock_guard<std::mutex> hold(mutex);
    // render compares a group's frame with this number, so raising it is enough to stop records of
    // the finished frame from being drawn again.
    ++frame;
    for (RasRenParticleSystem* s : systems)
        s->endFrame();
}

int32_t RasRenParticleEngine::getFrame()
{
    // Without the mutex: groups read it under their own locks, which
    // endFrame takes while it holds the mutex.
    return frame.load(std::memory_order_acquire);
}

std::vector<ky::Ref<RasRenParticleSystem>> RasRenParticleEngine::systemsOf(const RasRenScene* scene)
{
    std::vector<ky::Ref<RasRenParticleSystem>> out;
    std::lock_guard<std::mutex> hold(mutex);
    // A system whose last reference is gone stays listed until its destructor gets this mutex.
    // Taking a new reference then would revive an object already being destroyed, hence the test
    // of the count.
    for (RasRenParticleSystem* s : systems)
        if (s->scene == scene && s->useCount() > 0)
            out.emplace_back(s);
    return out;
}

void RasRenParticleEngine::forgetLightingEnvironment(const ren::LightingEnvironment* environment)
{
    std::lock_guard<std::mutex> hold(mutex);
    for (RasRenParticleSystem* s : systems)
        s->forgetLightingEnvironment(environment);
}

size_t RasRenParticleEngine::systemCount()
{
    std::lock_guard<std::mutex> hold(mutex);
    return systems.size();
}

// ---- system

RasRenParticleSystem::RasRenParticleSystem(RasRenParticleEngine* engine, RasRenScene* scene, uint64_t index)
    : engine(engine), scene(scene), index(index)
{
    // The names are looked up once per system, so that render sets its parameters by index.
    ras::ShaderParameterRegistry& registry = engine->getRenderer().getRasterizer().getShaderParameterRegistry();
    for (int32_t i = 0; i < ParameterCount; ++i)
        parameters[i] = registry.getIndex(kParameterNames[i]);
}

void RasRenParticleSystem::detachScene()
{
    // systemsOf reads the scene pointer under the engine's mutex, so it is cleared under that same
    // mutex. The block ends before the system's own lock is taken.
    if (engine) {
        std::lock_guard<std::mutex> hold(engine->mutex);
        scene = nullptr;
    } else {
        scene = nullptr;
    }
    std::lock_guard<std::mutex> hold(mutex);
    for (auto* list : {&sorted, &unsorted})
        for (RasRenParticleGroupCollection* c : *list) {
            std::lock_guard<std::mutex> inner(c->mutex);
            c->scene = nullptr;
        }
}

RasRenParticleSystem::~RasRenParticleSystem()
{
    if (engine) {
        std::lock_guard<std::mutex> hold(engine->mutex);
        auto& v = engine->systems;
        if (index < v.size() && v[index] == this) {
            // The last system fills the gap and learns its new index: with A, B, C listed and A
            // going, C moves to place 0 and the list becomes C, B. The order of systems is
            // therefore not kept.
            v[index] = v.back();
            v[index]->index = index;
            v.pop_back();
        }
    }
    std::lock_guard<std::mutex> hold(mutex);
    for (auto* list : {&sorted, &unsorted})
        for (RasRenParticleGroupCollection* c : *list) {
            std::lock_guard<std::mutex> inner(c->mutex);
            // A collection can outlive its system. With engine null its createGroup returns null
            // and preCommit does nothing; with system null its destructor leaves the lists alone.
            c->engine = nullptr;
            c->system = nullptr;
        }
}

ky::Ref<ren::ParticleGroupCollection> RasRenParticleSystem::createGroupCollection(bool unsortedCollection)
{
    std::lock_guard<std::mutex> hold(mutex);
    auto& list = unsortedCollection ? unsorted : sorted;
    // The list gets a plain pointer, so the returned reference is what keeps the collection alive.
    // The index must equal its place in the list chosen above, because the destructor removes it
    // by that.
    ky::Ref<RasRenParticleGroupCollection> c(
        new RasRenParticleGroupCollection(engine, scene, this, list.size(), unsortedCollection));
    c->lighting = lighting;
    list.push_back(c.get());
    return c;
}

void RasRenParticleSystem::setLightingEnvironment(ren::LightingEnvironment* environment)
{
    std::lock_guard<std::mutex> hold(mutex);
    lightAllLocked(environment);
}

// The caller holds the system's mutex, which is not recursive, so this must not lock it again. The
// environment goes to the collections and groups too, as each keeps its own copy.
void RasRenParticleSystem::lightAllLocked(ren::LightingEnvironment* environment)
{
    lighting = environment;
    for (auto* list : {&sorted, &unsorted})
        for (RasRenParticleGroupCollection* c : *list) {
            std::lock_guard<std::mutex> inner(c->mutex);
            c->lighting = environment;
            for (RasRenParticleGroup* g : c->groups) {
                g->lighting = environment;
                // Without a technique the group's draw call is left without lighting, as in
                // createGroup.
                if (g->technique)
                    g->drawCall.lighting = environment;
            }
        }
}

void RasRenParticleSystem::forgetLightingEnvironment(const ren::LightingEnvironment* environment)
{
    std::lock_guard<std::mutex> hold(mutex);
    // Test and reset happen under one hold, so an environment set by another thread in between
    // cannot be wiped.
    if (lighting == environment)
        lightAllLocked(nullptr);
}

void RasRenParticleSystem::endFrame()
{
    std::lock_guard<std::mutex> hold(mutex);
    for (auto* list : {&sorted, &unsorted})
        for (RasRenParticleGroupCollection* c : *list) {
            std::lock_guard<std::mutex> inner(c->mutex);
            for (RasRenParticleGroup* g : c->groups)
                g->clearRecords();
        }
}

void RasRenParticleSystem::setParameter(ky::StringRange name, const ky::Vec4<float>& value)
{
    // getCollections hands out references and lets go of the system's mutex before any collection
    // is locked. A collection made later does not receive the value.
    for (auto& c : getCollections(false))
        c->setParameter(name, value);
    for (auto& c : getCollections(true))
        c->setParameter(name, value);
}

int32_t RasRenParticleSystem::classifyMaterial(Material material)
{
    // A material without an effect draws nowhere: class 4, the non-hdr one,
    // which the viewport treats like any unknown effect's.
    if (!material || !engine)
        return 4;
    ky::Ref<RasRenEffect> effect = engine->getRenderer().findEffect(material->shaderName(), false);
    if (!effect || !effect->hdr)
        return 4;
    // For hdr effects the classes are 0 opaque and lit, 1 opaque and unlit, 2 transparent and lit,
    // 3 transparent and unlit.
    if (effect->transparent)
        return effect->lit ? 2 : 3;
    return effect->lit ? 0 : 1;
}

std::vector<ky::Ref<RasRenParticleGroupCollection>> RasRenParticleSystem::getCollections(bool unsortedOnes)
{
    std::vector<ky::Ref<RasRenParticleGroupCollection>> out;
    std::lock_guard<std::mutex> hold(mutex);
    // As in systemsOf, a collection with a count of zero is waiting to unlist itself and must not
    // be referenced again.
    for (RasRenParticleGroupCollection* c : unsortedOnes ? unsorted : sorted)
        if (c->useCount() > 0)
            out.emplace_back(c);
    return out;
}

// ---- collection

RasRenParticleGroupCollection::RasRenParticleGroupCollection(RasRenParticleEngine* engine, RasRenScene* scene,
                                                             RasRenParticleSystem* system, uint64_t index,
                                                             bool unsorted)
    : boundsMin{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                std::numeric_limits<float>::infinity()},
      boundsMax{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::infinity()},
      engine(engine), scene(scene), system(system), index(index), unsorted(unsorted)
{
}

RasRenParticleGroupCollection::~RasRenParticleGroupCollection()
{
    if (system) {
        std::lock_guard<std::mutex> hold(system->mutex);
        // The same choice of list as in createGroupCollection; the index means nothing in the
        // other one.
        auto& v = unsorted ? system->unsorted : system->sorted;
        if (index < v.size() && v[index] == this) {
            v[index] = v.back();
            v[index]->index = index;
            v.pop_back();
        }
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Groups that others still reference survive the collection. Their cleared system pointer
        // makes render return false.
        for (RasRenParticleGroup* g : groups) {
            g->system = nullptr;
            g->collection = nullptr;
        }
    }
    // The plain pointers go before the map drops its references, so the list never names a
    // destroyed group.
    groups.clear();
    map.clear();
}

// Returns the existing group when material, record size and technique all match. Sort mode and
// draw distance are not compared: the first caller's values stay in force.
ky::Ref<ren::ParticleGroup> RasRenParticleGroupCollection::createGroup(uint64_t recordSize, Material material,
                                                                       ky::StringRange technique, int32_t sortMode,
                                                                       float maxDrawDistance)
{
    std::lock_guard<std::mutex> hold(mutex);
    // A record size of zero is refused here because allocate, preCommit and commit divide by it.
    if (!engine || recordSize == 0)
        return nullptr;
    const uint64_t key = groupKey(material, recordSize, technique);
    // Several entries may share a key, so the whole range is searched.
    auto [from, to] = map.equal_range(key);
    for (auto it = from; it != to; ++it) {
        const Entry& e = it->second;
        if (e.material.get() == material.get() && e.recordSize == recordSize && e.technique == technique.view())
            return e.group.get();
    }
    RasRen& renderer = engine->getRenderer();
    // Groups of an unsorted collection get sort mode 4, which sortRecords leaves alone, so their
    // records keep the order of allocation. They also take their chunks from the small-page
    // buffer.
    ky::Ref<RasRenParticleGroup> g(new RasRenParticleGroup(renderer, system, this, groups.size(),
                                                           renderer.resolveMaterial(material), recordSize,
                                                           unsorted ? 4 : sortMode, key, maxDrawDistance, unsorted));
    g->lighting = lighting;
    groups.push_back(g.get());
    // Without a material there is no effect and so no technique; such a group exists, but its
    // allocate returns null.
    if (material) {
        g->effect = renderer.findEffect(material->shaderName(), false);
        g->drawCall.effect = g->effect.get();
    }
    // The group keeps the technique itself. The effect's current technique
    // is left alone: groups are made on the particle workers, while the
    // render thread selects techniques of the same effect and draws with them.
    if (RasRenTechnique* found = g->effect ? g->effect->findTechnique(technique.view()) : nullptr) {
        g->technique = found;
        g->drawCall.lighting = system ? system->lighting : lighting;
    } else {
        KY_LOG(Error) << "Missing technique " << technique.view() << " for particle group.";
    }
    // Stores the material as it was passed, not the resolved one the group uses, because later
    // lookups compare what callers pass.
    map.emplace(key, Entry{g, material, recordSize, technique.toString()});
    return g.get();
}

void RasRenParticleGroupCollection::computeBounds()
{
    std::lock_guard<std::mutex> hold(mutex);
    // Starting from an inverted box, the first group's limits replace the infinities. With no
    // groups the box stays inverted, minimum above maximum.
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = std::numeric_limits<float>::infinity();
        boundsMax[i] = -std::numeric_limits<float>::infinity();
    }
    for (RasRenParticleGroup* g : groups) {
        std::lock_guard<std::recursive_mutex> inner(g->lock);
        for (int i = 0; i < 3; ++i) {
            // A sphere at x = 5 with radius 2 widens the box to cover 3 to 7. Groups without
            // records count too.
            boundsMin[i] = std::min(boundsMin[i], g->bounds[i] - g->bounds[3]);
            boundsMax[i] = std::max(boundsMax[i], g->bounds[i] + g->bounds[3]);
        }
    }
}

void RasRenParticleGroupCollection::preCommit()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenParticleGroupCollection::preCommit");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> hold(mutex);
    if (!engine)
        return;
    for (RasRenParticleGroup* g : groups) {
        // The earlier chunk is forgotten first, so a group that gets none this time has a null
        // mapped pointer and commit leaves it with nothing to draw.
        g->bufferOffset = 0;
        g->mapped = nullptr;
        g->gpuBuffer = nullptr;
        g->granted = 0;
        uint64_t units = 0;
        {
            std::lock_guard<std::recursive_mutex> inner(g->lock);
            units = g->records.size();
        }
        // Less than one whole record needs no space.
        if (units / g->recordSize == 0)
            continue;
        RasRenPagedBuffer& buffer = g->smallBuffer ? engine->getSmallRecordBuffer() : engine->getRecordBuffer();
        uint64_t offset = 0, granted = 0;
        TextureBuffer* tb = nullptr;
        void* pointer = nullptr;
        // When the buffer grants nothing, the group goes undrawn for this pass.
        if (!buffer.getNextChunk(units, offset, tb, pointer, granted))
            continue;
        if (granted < units) {
            // The page was nearly full: a second ask starts a new one.
            uint64_t offset2 = 0, granted2 = 0;
            TextureBuffer* tb2 = nullptr;
            void* pointer2 = nullptr;
            // The second chunk is taken just when it is larger. For 100 elements, a first grant of
            // 30 and a second of 100, the second wins; if the second were also 30, the first would
            // stay.
            if (buffer.getNextChunk(units, offset2, tb2, pointer2, granted2) && granted2 > granted) {
                offset = offset2;
                tb = tb2;
                pointer = pointer2;
                granted = granted2;
            }
        }
        g->bufferOffset = offset;
        g->gpuBuffer = tb;
        g->mapped = pointer;
        g->granted = granted;
    }
}

void RasRenParticleGroupCollection::commit(const ky::Vec3<float>& camera, const ky::Frustum& frustum)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenParticleGroupCollection::commit");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> hold(mutex);
    for (RasRenParticleGroup* g : groups)
        g->commit(camera, frustum);
}

void RasRenParticleGroupCollection::setParameter(ky::StringRange name, const ky::Vec4<float>& value)
{
    std::lock_guard<std::mutex> hold(mutex);
    for (RasRenParticleGroup* g : groups)
        g->setParameter(name, value);
}

// The shadow map judges a whole collection by this one effect. An empty collection gives null,
// which its test rejects.
RasRenEffect* RasRenParticleGroupCollection::firstEffect()
{
    std::lock_guard<std::mutex> hold(mutex);
    return groups.empty() ? nullptr : groups.front()->getEffect();
}

ren::LightingEnvironment* RasRenParticleGroupCollection::getLightingEnvironment()
{
    std::lock_guard<std::mutex> hold(mutex);
    return lighting;
}

bool RasRenParticleGroupCollection::hasGroups()
{
    std::lock_guard<std::mutex> hold(mutex);
    return !groups.empty();
}

std::vector<ky::Ref<RasRenParticleGroup>> RasRenParticleGroupCollection::getGroups()
{
    std::lock_guard<std::mutex> hold(mutex);
    // No test of the count is needed here, unlike in getCollections: the map holds a reference to
    // each listed group while the mutex is held.
    return std::vector<ky::Ref<RasRenParticleGroup>>(groups.begin(), groups.end());
}

int64_t RasRenParticleGroupCollection::render(const ky::Mat4& worldView, const ky::Mat4& inverseWorldView,
                                              const ky::Mat4& worldViewProj, const ky::Vec3<float>& camera,
                                              const ky::Mat4& projection, float width, float height,
                                              float resolutionScale, float time)
{
    std::lock_guard<std::mutex> hold(mutex);
    int64_t drawn = 0;
    // Each group's bool adds 0 or 1, so the result is the number of groups drawn, not of
    // particles.
    for (RasRenParticleGroup* g : groups)
        drawn += g->render(worldView, inverseWorldView, worldViewProj, camera, projection, width, height,
                           resolutionScale, time);
    return drawn;
}

// ---- group

RasRenParticleGroup::RasRenParticleGroup(RasRen& renderer, RasRenParticleSystem* system,
                                         RasRenParticleGroupCollection* collection, uint64_t index, Material material,
                                         uint64_t recordSize, int32_t sortMode, uint64_t key, float maxDrawDistance,
                                         bool smallBuffer)
    : rasterizer(&renderer.getRasterizer()), system(system), collection(collection),
      engine(&renderer.getParticleEngine()), index(index), material(std::move(material)), recordSize(recordSize),
      sortMode(sortMode), key(key), maxDistanceSquared(maxDrawDistance * maxDrawDistance), smallBuffer(smallBuffer),
      textureSlot(rasterizer->getShaderParameterRegistry().getIndex("Texture"))
{
}

RasRenParticleGroup::~RasRenParticleGroup() = default;

// The result points into the group's own vector. Another allocate may move that storage and
// endFrame empties it, so the caller must write its records before either happens.
void* RasRenParticleGroup::allocate(uint64_t n)
{
    if (!technique || n == 0)
        return nullptr;
    // n × recordSize elements must fit one page of the group's buffer: more
    // could never be granted, and the product must not wrap.
    const uint64_t page = (smallBuffer ? RasRenParticleEngine::kSmallPageBytes : RasRenParticleEngine::kPageBytes) /
                          RasRenPagedBuffer::kElementSize;
    if (n > page / recordSize)
        return nullptr;
    const uint64_t u = n * recordSize;
    const int32_t now = engine->getFrame();
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Earlier records count as well, because preCommit asks for one chunk for the whole group.
    if (records.size() + u > page)
        return nullptr;
    // Leaves room for two more requests of the same size: with 10 elements held and 4 wanted, 10 +
    // 3 * 4 = 22 are reserved, enough until 22 are in use.
    if (records.capacity() - records.size() < u)
        records.reserve(records.size() + 3 * u);
    const size_t first = records.size();
    // New elements are reset, so a field the writer leaves out does not show what an earlier
    // frame's record held.
    records.resize(first + u, Element{});
    frame = now;
    return records.data() + first;
}

void RasRenParticleGroup::setBounds(float x, float y, float z, float radius)
{
    // A group is made and given its first bounds wherever its owner runs,
    // perhaps while a viewport's jobs widen their bounds over it.
    std::lock_guard<std::recursive_mutex> hold(lock);
    bounds[0] = x;
    bounds[1] = y;
    bounds[2] = z;
    bounds[3] = radius;
}

void RasRenParticleGroup::setOrientation(const ky::Mat3& m)
{
    orientation = m;
    // From now on render uses this matrix instead of turning the particles towards the viewer.
    hasOrientation = true;
}

void RasRenParticleGroup::setFlipbook(float a, float b)
{
    flipbook[0] = a;
    flipbook[1] = b;
}

void RasRenParticleGroup::setMesh(Mesh* m)
{
    // A mesh of another class becomes null here, and render then draws the unit quad.
    mesh = dynamic_cast<RasMesh*>(m);
}

void RasRenParticleGroup::setParameter(ky::StringRange name, const ky::Vec4<float>& value)
{
    material.setVector(name, {value.x, value.y, value.z, value.w});
}

void RasRenParticleGroup::clearRecords()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Clearing keeps the vector's capacity, so the next frame's allocate can usually reuse the
    // memory.
    records.clear();
}

void RasRenParticleGroup::sortRecords(void* data, uint64_t count, uint64_t recordBytes, int32_t mode,
                                      const ky::Vec3<float>& camera)
{
    // Mode 0 sorts by distance alone, while 2 and 3 put a key stored in the record before it.
    // Other modes, and fewer than two records, leave the data as it is.
    if (count < 2 || (mode != 0 && mode != 2 && mode != 3))
        return;
    struct Item {
        float key;
        float distance;
        uint64_t at;
    };
    const char* bytes = static_cast<const char*>(data);
    const uint64_t keyOffset = mode == 2 ? 28 : 60;
    std::vector<Item> items(count);
    for (uint64_t i = 0; i < count; ++i) {
        const char* r = bytes + i * recordBytes;
        float p[3];
        // Each record begins with its position as three floats. Copying the bytes avoids any
        // demand on the alignment of data.
        std::memcpy(p, r, sizeof p);
        const float dx = p[0] - camera.x, dy = p[1] - camera.y, dz = p[2] - camera.z;
        float k = 0;
        // A record too short to contain the key gets 0. In mode 2 the key ends at byte 28 + 4 =
        // 32, so 16-byte records all tie and distance decides.
        if (mode != 0 && keyOffset + 4 <= recordBytes)
            std::memcpy(&k, r + keyOffset, sizeof k);
        // The squared distance orders records as the true one would, without a root. With equal
        // keys and the camera at the origin, records at x = 1 and x = 3 give 1 and 9, so the one
        // at 3 comes first.
        items[i] = {k, dx * dx + dy * dy + dz * dz, i};
    }
    // Largest key first, then farthest first; a NaN key or distance sorts
    // after every number, so the order stays a strict weak one.
    auto greaterNanLast = [](float a, float b) {
        const bool an = std::isnan(a), bn = std::isnan(b);
        if (an || bn)
            return !an && bn;
        return a > b;
    };
    auto before = [&](const Item& a, const Item& b) {
        if (greaterNanLast(a.key, b.key))
            return true;
        if (greaterNanLast(b.key, a.key))
            return false;
        return greaterNanLast(a.distance, b.distance);
    };
    std::sort(items.begin(), items.end(), before);
    // The records are put in order from a copy, since writing in place would overwrite some that
    // have yet to be moved.
    std::vector<char> copy(bytes, bytes + count * recordBytes);
    char* out = static_cast<char*>(data);
    for (uint64_t i = 0; i < count; ++i)
        std::memcpy(out + i * recordBytes, copy.data() + items[i].at * recordBytes, recordBytes);
}

void RasRenParticleGroup::commit(const ky::Vec3<float>& camera, const ky::Frustum& frustum)
{
    // Set first, so that each early return below leaves the group with nothing to draw.
    drawCount = 0;
    if (!mapped)
        return;
    std::lock_guard<std::recursive_mutex> hold(lock);
    const float dx = bounds[0] - camera.x, dy = bounds[1] - camera.y, dz = bounds[2] - camera.z;
    // Both sides are squares: with a limit of 100 the bound is 10000, and a centre 120 away gives
    // 14400 and is dropped. The radius plays no part.
    if (dx * dx + dy * dy + dz * dz > maxDistanceSquared)
        return;
    // A frustum without planes culls nothing.
    if (!frustum.planes.empty() && !frustum.intersectsSphere(ky::Sphere{{bounds[0], bounds[1], bounds[2]}, bounds[3]}))
        return;
    // Whole records that fit the granted chunk: a chunk shorter than the
    // records draws the nearest-last ones it can take, never past its end.
    const uint64_t count = std::min<uint64_t>(records.size() / recordSize, granted / recordSize);
    if (count == 0)
        return;
    const uint64_t all = records.size() / recordSize;
    // All records are sorted before the cut, so the sort order decides which ones fit a short
    // chunk, not the order of allocation.
    sortRecords(records.data(), all, recordSize * kElement, sortMode, camera);
    // For 10 records of 4 elements and a grant of 30, count is min(10, 30 / 4) = 7, and 28
    // elements are copied.
    std::memcpy(mapped, records.data(), count * recordSize * kElement);
    drawCount = int32_t(count);
}

bool RasRenParticleGroup::render(const ky::Mat4& worldView, const ky::Mat4& inverseWorldView,
                                 const ky::Mat4& worldViewProj, const ky::Vec3<float>& camera,
                                 const ky::Mat4& projection, float width, float height, float resolutionScale,
                                 float time)
{
    // The draw count and buffer can be left over from an earlier commit; the frame test rejects a
    // group that received no records in the current frame.
    if (!technique || !system || drawCount == 0 || frame != engine->getFrame() || !gpuBuffer)
        return false;
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenParticleGroup::render");
    probe::ScopedZone scope(zone);
    ras::HalParameterBlock* block = technique->getParameterBlock();
    if (!block)
        return false;
    auto p = [&](RasRenParticleSystem::Parameter which) { return system->parameter(which); };
    block->setMatrix4(p(RasRenParticleSystem::WorldViewTransform), worldView.m);
    block->setMatrix4(p(RasRenParticleSystem::WorldViewProjTransform), worldViewProj.m);
    // Groups share the pages of one buffer, so the shader must be told where this group's chunk
    // begins.
    const int32_t offset[4] = {int32_t(bufferOffset), 0, 0, 0};
    block->setInt4(p(RasRenParticleSystem::InstanceBufferParams), offset);
    if (ras::HalTextureBlock* textures = technique->getTextureBlock())
        textures->setTextureBuffer(p(RasRenParticleSystem::ParticleInstanceData), gpuBuffer);
    const float cam[4] = {camera.x, camera.y, camera.z, 1};
    block->setFloat4(p(RasRenParticleSystem::CameraPos), cam);
    const float flip[4] = {flipbook[0], flipbook[1], 0, 0};
    block->setFloat4(p(RasRenParticleSystem::FlipbookParams), flip);
    // The third value is the scale from view size to pixels under a perspective projection: with
    // m[0] = 1.5 and a width of 1920 it is 1440, the pixels that one unit covers at depth 1.
    const float screen[4] = {width, height, projection.m[0] * width * 0.5f, resolutionScale};
    block->setFloat4(p(RasRenParticleSystem::ScreenSize), screen);
    const float t[4] = {time, time, time, time};
    block->setFloat4(p(RasRenParticleSystem::Time), t);
    ky::Mat3 o = orientation;
    // The rotation part of the inverse world-view matrix holds the viewer's axes, so particles
    // without an orientation face the viewer. The strides differ: column 1, row 2 goes from m[6]
    // to o.m[5].
    if (!hasOrientation)
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                o.m[3 * c + r] = inverseWorldView.m[4 * c + r];
    block->setMatrix3(p(RasRenParticleSystem::OrientationTransform), o.m);
    ky::Ref<BoundParameterBlock> bound = material.getBoundParameters(&rasterizer->getShaderParameterRegistry());
    technique->bindParameters(bound.get(), true, true);
    // A material without a "Texture" (the entities' icon and marker
    // materials) must not sample what an earlier draw left on the unit:
    // its technique sees the driver's stand-in and draws untextured.
    if (ras::HalTextureBlock* textures = technique->getTextureBlock()) {
        // An entry for the slot with a null texture does not count as textured.
        bool textured = false;
        if (bound)
            for (const BoundParameterBlock::TextureEntry& t : bound->textures)
                textured = textured || (t.slot == textureSlot && t.texture);
        if (!textured)
            textures->setTexture(textureSlot, nullptr);
    }
    // Applied after the parameter and texture blocks are filled, so that the draw below uses this
    // group's values.
    technique->apply();
    // The counts of a quad, kept when the mesh cannot supply its own.
    int32_t vertexCount = 4;
    int32_t primitives = 2;
    Mesh* drawn = mesh.get();
    if (drawn) {
        rasterizer->setIndexBuffer(drawn->indexBuffer());
        rasterizer->setVertexBuffer(drawn->vertexBuffer().get());
    } else {
        engine->bindUnitQuad();
        // The quad is looked up as a mesh too, so that its counts are read the same way as those
        // of a group's own mesh.
        drawn = engine->getRenderer().getUnitQuadMesh().get();
    }
    if (drawn) {
        ky::Ref<VertexBuffer> vb = drawn->vertexBuffer();
        if (auto* vertices = dynamic_cast<RasMeshVertexBuffer*>(vb.get()))
            vertexCount = vertices->vertexCount();
        // The number of primitives comes from the first material group; any further groups of the
        // mesh are not drawn.
        if (const auto* groups = drawn->materialGroups(); groups && !groups->empty())
            primitives = int32_t(groups->front().primitiveCount);
    }
    // One instance for each record that commit copied.
    rasterizer->drawIndexedPrimitiveInstanced(ras::PrimitiveTriangles, 0, 0, vertexCount, 0, primitives, drawCount);
    return true;
}

}  // namespace vorl
