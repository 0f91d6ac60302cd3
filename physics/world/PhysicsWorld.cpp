#include "physics/world/PhysicsWorld.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ky/Fatal.h"
#include "ky/PrefetchLines.h"
#include "ky/Probe.h"
#include "ky/Ticks.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/ContactTests.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ParallelChunks.h"

// A profiler zone for the rest of the enclosing block.
#define QV_PHYSICS_ZONE(name)                                         \
    static const uint32_t zoneIndex_ = probe::registerZoneName(name); \
    probe::ScopedZone zone_(zoneIndex_)

namespace {
using V3 = ky::Vec3<float>;
constexpr int32_t kGroundLayers = 0x4f;
// The counter's name, spelled as the profiler displays it.
const char* const kPushIterationsCounter = "push interations";
// A world of fewer bodies steps on the calling thread alone, as it would
// without a driver. Its parallel step splits the post-update in two (the
// ground probes over the driver, then the serial placement), which touches
// every body twice and costs about a fifth more work in all; and a helper
// reading bodies that the calling thread has just written runs its ranges
// at half speed or less. At this size the helper's share does not pay for
// either.
constexpr size_t kParallelWorldMin = 2048;
// Fewer candidates than this are sorted on the calling thread alone, and
// grids with fewer sources of candidates (buckets and their pairs) culled.
constexpr size_t kParallelCullMin = 4096;
constexpr size_t kParallelCullSources = 1024;
// Passes over fewer pairs, and push applications over fewer bodies, run on
// the calling thread: handing them to the driver's threads costs more than
// they take. The late passes of a tick test a few dozen pairs.
constexpr size_t kParallelPassMin = 512;
constexpr size_t kParallelApplyMin = 2048;
// Likewise the integration of fewer bodies, and the ground probes of fewer
// (each a walk down the collision geometry's tree).
constexpr size_t kParallelUpdateMin = 2048;
constexpr size_t kParallelPrepareMin = 128;
// The fixed ranges a parallel pass is cut into, per thread: enough that the
// caller takes over the ranges of a thread that is slow to start.
constexpr size_t kRangesPerSlot = 8;
// Pushing pairs a parallel pass range holds before it lists their pushes.
constexpr size_t kFoundBlock = 64;
// Bodies a thread takes at a time in a pass over bodies, and in the ground
// probes (each a walk down the collision geometry's tree).
constexpr size_t kBodyChunk = 256;
// The pairs a run of the near list's first pick looks at.
constexpr size_t kNearChunk = 2048;
constexpr size_t kPrepareChunk = 32;
// How many bodies ahead of the one in hand a pass over bodies fetches: the
// bodies are scattered over the heap, and a pass would wait on each one's
// lines in turn.
constexpr size_t kFetchAhead = 8;
// The push passes' near pairs: those within kNearMargin of touching when
// last looked at; a body's pairs are looked at again once it has moved
// kNearMove. Two bodies moving 2 * kNearMove towards each other leave a
// fifth of the margin, far beyond what the rounding of positions of a few
// thousand metres can take.
constexpr float kNearMargin = 1.0f;
constexpr float kNearMove = 0.4f;
// How many far-moved bodies ahead of the one in hand a look at near pairs
// fetches the list of pairs of.
constexpr size_t kFarAhead = 3;

// Coincident bodies part along +x.
void partCoincident(PhysicsPairRecord& rec)
{
    if (rec.distSq <= 1e-6f) {
        rec.distSq = 1e-6f;
        rec.delta.x = 1e-4f;
    }
}

// The push a sphere takes from another it overlaps, a towards b's opposite
// side, for the pair's record; false when they do not overlap once a
// structure's reach is cut down. Forced inline, as sharePush below: the
// push passes make them for every pair that overlaps, and as calls they
// took the pair's record and its push through memory.
[[gnu::always_inline]] inline bool spherePush(PhysicsPairRecord& rec, bool aStructure, float aRadius, bool bStructure,
                                              float bRadius, V3& push)
{
    rec.computeDistance();
    if (aStructure && bRadius > 1)
        rec.radiusSum -= bRadius - 1;
    else if (bStructure && aRadius > 1)
        rec.radiusSum -= aRadius - 1;
    float depth = rec.radiusSum - rec.dist;
    if (depth <= 0)
        return false;
    push = rec.normal * (depth + 0.001f);
    return true;
}

PushRoles rolesOf(const DynamicObj& obj) { return {obj.allowPushing, obj.anchored, obj.pushRank}; }

// Which of the two takes the push: the one that may be pushed, the one not
// anchored, the lower rank, or both halves for equals.
[[gnu::always_inline]] inline void sharePush(const PushRoles& a, const PushRoles& b, const V3& push,
                                             PhysicsWorld::PairPush& out)
{
    auto toA = [&](const V3& p) {
        out.toA = p;
        out.a = true;
    };
    auto toB = [&](const V3& p) {
        out.toB = p;
        out.b = true;
    };
    if (a.allowPushing != b.allowPushing) {
        a.allowPushing ? toA(push) : toB(-push);
    } else if (a.anchored != b.anchored) {
        a.anchored ? toB(-push) : toA(push);
    } else if (a.pushRank == b.pushRank) {
        toA(push * 0.5f);
        toB(-(push * 0.5f));
    } else if (a.pushRank < b.pushRank) {
        toA(push);
    } else {
        toB(-push);
    }
}

// The push of a sphere body against a box body, from the box towards the
// sphere when the sphere is `first`.
std::optional<V3> dynamicPairContact(const DynamicObj& first, const DynamicObj& second)
{
    bool firstIsSphere = first.spec().shape == PS_Sphere;
    const DynamicObj& sphere = firstIsSphere ? first : second;
    const DynamicObj& boxObj = firstIsSphere ? second : first;
    float sign = firstIsSphere ? 1.0f : -1.0f;
    ky::OBB box = boxObj.getObb();
    float radius = sphere.radius;
    if (sphere.isStructure) {
        box.halfExtents.x = std::min(box.halfExtents.x, 1.0f);
        box.halfExtents.y = std::min(box.halfExtents.y, 1.0f);
    } else if (boxObj.isStructure && radius > 1) {
        radius = 1;
    }
    auto c = sphereObbContact(sphere.pos, radius, box);
    if (!c)
        return std::nullopt;
    return c->normal * (sign * c->depth);
}
}  // namespace

PhysicsWorld::PhysicsWorld(vorl::Profiler* profiler, float tolerance, vorl::AsyncParallelForDriver* driver)
    : tolerance_(tolerance), profiler_(profiler), driver_(driver),
      slots_(driver ? size_t(driver->threadCount()) + 1 : 1), ranges_(driver ? slots_ * kRangesPerSlot : 1)
{
    (void)tolerance_;
}

PhysicsWorld::~PhysicsWorld() { clear(); }

ky::HGrid& PhysicsWorld::getHGrid(int32_t worldLayer)
{
    switch (worldLayer) {
    case WL_LandHorizontal:
    case WL_LandVertical:
    case WL_Structure:
        return grids_[0];
    case WL_DeepWater:
    case WL_WaterSurface:
        return grids_[1];
    case WL_Underwater:
        return grids_[2];
    case WL_Seafloor:
        return grids_[3];
    case WL_Air:
        return grids_[4];
    case WL_Orbital:
        return grids_[5];
    default:
        ky::fatalf("no HGrid for worldLayer[%d]", worldLayer);
    }
}

void PhysicsWorld::clear()
{
    for (auto& [id, obj] : objects)
        obj->removeFromSpatial();
    objects.clear();
    orderDirty_ = true;
    debugWatched = nullptr;
}

DynamicObj* PhysicsWorld::createDynamicObj(const PhysicsSpec& spec, uint32_t id, const V3& position,
                                           const ky::Quat<float>& orientation, void* owner, bool alignToGround,
                                           bool active)
{
    if (objects.count(id))
        ky::fatalf("PhysicsWorld::createDynamicObj: a body with id %u exists already", id);
    auto obj = std::make_unique<DynamicObj>(*this, spec, id, position, orientation, owner, alignToGround, active);
    DynamicObj* raw = obj.get();
    objects.emplace(id, std::move(obj));
    orderDirty_ = true;
    return raw;
}

bool PhysicsWorld::destroyDynamicObj(DynamicObj* obj)
{
    if (!obj)
        return false;
    auto it = objects.find(obj->id);
    if (it == objects.end() || it->second.get() != obj)
        return false;
    if (obj->debugWatched)
        debugWatched = nullptr;
    objects.erase(it);
    orderDirty_ = true;
    return true;
}

DynamicObj* PhysicsWorld::find(uint32_t id) const
{
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second.get();
}

const std::vector<DynamicObj*>& PhysicsWorld::ordered()
{
    if (orderDirty_) {
        order_.clear();
        order_.reserve(objects.size());
        for (auto& [id, obj] : objects) {
            obj->orderIndex = uint32_t(order_.size());
            order_.push_back(obj.get());
        }
        orderDirty_ = false;
    }
    return order_;
}

bool PhysicsWorld::queryBox(std::vector<DynamicObj*>& out, const ky::AABB& box) const
{
    tree_.queryBox(
        box,
        [&](DynamicObj* obj) {
            out.push_back(obj);
            return true;
        },
        ~0u);
    return !out.empty();
}

void PhysicsWorld::applyRadialImpulse(const V3& centre, float radius, float strength)
{
    std::vector<DynamicObj*> hits;
    queryBox(hits, {centre - V3{radius, radius, radius}, centre + V3{radius, radius, radius}});
    for (DynamicObj* obj : hits) {
        V3 d = obj->pos - centre;
        float d2 = ky::lengthSquared(d);
        if (d2 > radius * radius || d2 == 0)
            continue;
        obj->velocity += d.normalized() * (strength * (1 - d2 / (radius * radius)));
        obj->hasVelocity = true;
    }
}

inline bool PhysicsWorld::keepPair(const CullBody& a, const CullBody& b)
{
    // Every test is made and the answers joined without branches: the
    // cull meets a million candidates a tick, which of its tests fails
    // first follows no pattern, and each test is a few instructions.
    const bool types = ((b.type & a.collideWithTypes) != 0) & ((a.type & b.collideWithTypes) != 0);
    const bool pushing = a.allowPushing | b.allowPushing;
    const float reach = std::max(a.gridRadius, b.gridRadius) + a.radius + b.radius;
    return types & pushing & !(ky::lengthSquared(a.pos - b.pos) > 2 * reach * reach);
}

inline bool PhysicsWorld::withinReach(const CullBody& a, const CullBody& b)
{
    const float radiusSum = a.radius + b.radius;
    const float reach = radiusSum + std::max(a.gridRadius, b.gridRadius);
    return !(ky::lengthSquared(a.pos - b.pos) > reach * reach);
}

size_t PhysicsWorld::cullRun(const SlotView& v, uint32_t x, uint32_t begin, uint32_t end, KeptPair* at, size_t n)
{
    // Lower id first: the order index follows the id, and keepPair and
    // withinReach sum their reaches in that order. Either way round is as
    // likely, so nothing branches on it. The squared distance is the same
    // either way round, p - q being exactly -(q - p).
    const uint32_t ix = v.tag[x];
#if defined(__SSE2__)
    // Four candidates at a time, each lane the same operations in the same
    // order as the tests on one pair; the order indices are below 2^31, so
    // a signed compare orders them. Lanes past `end` read spare or other
    // slots and are never kept.
    const __m128 px = _mm_set1_ps(v.x[x]), py = _mm_set1_ps(v.y[x]), pz = _mm_set1_ps(v.z[x]);
    const __m128 pRadius = _mm_set1_ps(v.radius[x]), pGrid = _mm_set1_ps(v.gridRadius[x]);
    const __m128i pType = _mm_set1_epi32(v.type[x]), pCollide = _mm_set1_epi32(v.collideWithTypes[x]);
    const __m128i pPushing = _mm_set1_epi32(v.allowPushing[x]);
    const __m128i pTag = _mm_set1_epi32(int32_t(ix));
    const __m128i zero = _mm_setzero_si128(), lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i endLane = _mm_set1_epi32(int32_t(end));
    const __m128 two = _mm_set1_ps(2.0f);
    for (uint32_t y = begin; y < end; y += 4) {
        const __m128i inRun = _mm_cmplt_epi32(_mm_add_epi32(_mm_set1_epi32(int32_t(y)), lanes), endLane);
        const __m128i qTag = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.tag + y));
        const __m128i lower = _mm_cmplt_epi32(pTag, qTag);
        const __m128 lowerPs = _mm_castsi128_ps(lower);
        auto pick = [lowerPs](__m128 ifLower, __m128 otherwise) {
            return _mm_or_ps(_mm_and_ps(lowerPs, ifLower), _mm_andnot_ps(lowerPs, otherwise));
        };
        const __m128i qType = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.type + y));
        const __m128i qCollide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.collideWithTypes + y));
        const __m128i qPushing = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.allowPushing + y));
        // (q.type & p.collideWithTypes) != 0 and (p.type & q.collideWithTypes) != 0.
        const __m128i typesOut = _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(qType, pCollide), zero),
                                              _mm_cmpeq_epi32(_mm_and_si128(pType, qCollide), zero));
        const __m128i pushing = _mm_or_si128(pPushing, qPushing);
        const __m128 qRadius = _mm_loadu_ps(v.radius + y), qGrid = _mm_loadu_ps(v.gridRadius + y);
        const __m128 loRadius = pick(pRadius, qRadius), hiRadius = pick(qRadius, pRadius);
        const __m128 loGrid = pick(pGrid, qGrid), hiGrid = pick(qGrid, pGrid);
        // std::max(lo, hi): hi when lo < hi, else lo.
        const __m128 grid = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(loGrid, hiGrid), hiGrid),
                                      _mm_andnot_ps(_mm_cmplt_ps(loGrid, hiGrid), loGrid));
        const __m128 dx = _mm_sub_ps(px, _mm_loadu_ps(v.x + y));
        const __m128 dy = _mm_sub_ps(py, _mm_loadu_ps(v.y + y));
        const __m128 dz = _mm_sub_ps(pz, _mm_loadu_ps(v.z + y));
        const __m128 distSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        // keepPair: !(distSq > 2 * reach * reach), reach = max + lo + hi.
        const __m128 keepReach = _mm_add_ps(_mm_add_ps(grid, loRadius), hiRadius);
        const __m128 near = _mm_cmpngt_ps(distSq, _mm_mul_ps(_mm_mul_ps(two, keepReach), keepReach));
        // withinReach: !(distSq > reach * reach), reach = (lo + hi) + max.
        const __m128 passReach = _mm_add_ps(_mm_add_ps(loRadius, hiRadius), grid);
        const __m128i within = _mm_castps_si128(_mm_cmpngt_ps(distSq, _mm_mul_ps(passReach, passReach)));
        const __m128i kept = _mm_andnot_si128(typesOut, _mm_and_si128(_mm_and_si128(pushing, _mm_castps_si128(near)), inRun));
        const __m128i first = _mm_or_si128(_mm_and_si128(lower, pTag), _mm_andnot_si128(lower, qTag));
        const __m128i second = _mm_or_si128(
            _mm_slli_epi32(_mm_or_si128(_mm_and_si128(lower, qTag), _mm_andnot_si128(lower, pTag)), 1),
            _mm_srli_epi32(within, 31));
        const __m128i pairs01 = _mm_unpacklo_epi32(first, second), pairs23 = _mm_unpackhi_epi32(first, second);
        const int keptBits = _mm_movemask_ps(_mm_castsi128_ps(kept));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + n), pairs01);
        n += size_t(keptBits & 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + n), _mm_srli_si128(pairs01, 8));
        n += size_t((keptBits >> 1) & 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + n), pairs23);
        n += size_t((keptBits >> 2) & 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + n), _mm_srli_si128(pairs23, 8));
        n += size_t((keptBits >> 3) & 1);
    }
#else
    auto copy = [&v](uint32_t s) {
        return CullBody{{v.x[s], v.y[s], v.z[s]}, v.radius[s], v.gridRadius[s], v.type[s], v.collideWithTypes[s],
                        v.allowPushing[s] != 0};
    };
    const CullBody p = copy(x);
    for (uint32_t y = begin; y < end; ++y) {
        const uint32_t iy = v.tag[y];
        const bool lower = ix < iy;
        const CullBody q = copy(y);
        const CullBody& a = lower ? p : q;
        const CullBody& b = lower ? q : p;
        at[n] = {lower ? ix : iy, ((lower ? iy : ix) << 1) | uint32_t(withinReach(a, b))};
        n += size_t(keepPair(a, b));
    }
#endif
    return n;
}

template <class Body, class Fetch> void PhysicsWorld::forEachBody(const Body& body, const Fetch& fetch, bool parallel)
{
    const std::vector<DynamicObj*>& bodies = ordered();
    auto run = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (i + kFetchAhead < end)
                fetch(*bodies[i + kFetchAhead], false);
            if (i + kFetchAhead / 2 < end)
                fetch(*bodies[i + kFetchAhead / 2], true);
            body(*bodies[i]);
        }
    };
    if (!parallel || !driver_ || bodies.size() < kParallelUpdateMin) {
        run(0, bodies.size());
        return;
    }
    forEachChunk(driver_, bodies.size(), kBodyChunk, [&](size_t, size_t begin, size_t end) { run(begin, end); });
}

void PhysicsWorld::lap(StepStats::Stage stage)
{
    const int64_t now = ky::tickCount();
    stats_.ticks[stage] += now - stageMark_;
    stageMark_ = now;
}

void PhysicsWorld::tick(int32_t t0, int32_t t1, float dt, bool alone)
{
    if (dt == 0)
        return;
    // Without its driver for the step: every pass takes the serial branch,
    // and forEachChunk runs its chunks on this thread.
    struct Alone {
        vorl::AsyncParallelForDriver*& driver;
        vorl::AsyncParallelForDriver* const held;
        Alone(vorl::AsyncParallelForDriver*& d, bool alone) : driver(d), held(d)
        {
            if (alone)
                driver = nullptr;
        }
        ~Alone() { driver = held; }
    } hold(driver_, alone);
    stageMark_ = ky::tickCount();
    ++stats_.steps;
    stats_.bodies += ordered().size();
    const bool parallel = driver_ != nullptr && ordered().size() >= kParallelWorldMin;
    cullBodies_.resize(ordered().size());
    {
        QV_PHYSICS_ZONE("PhysicsWorld::tick Update DynamicObjs");
        // Each body's integration and then its broad-phase reset and the
        // copy the cull reads, in one pass: both read and write that body
        // alone, so the order between bodies does not matter.
        forEachBody(
            [this, dt](DynamicObj& obj) {
                obj.update(dt);
                obj.pushedThisPass = false;
                if (obj.pushesHeld.load(std::memory_order_relaxed))
                    obj.clearPushes();
                cullBodies_[obj.orderIndex] = {obj.pos,          obj.radius,           obj.gridRadius,
                                               obj.spec().type, obj.collideWithTypes, obj.allowPushing};
                // The cull tells the grid's entries apart by this, and so
                // reads none of the bodies it rejects. Written only when it
                // changes, so that the entry stays in whichever cache holds it.
                if (obj.gridEntry && obj.gridEntry->tag != obj.orderIndex)
                    obj.gridEntry->tag = obj.orderIndex;
            },
            [](const DynamicObj& obj, bool near) __attribute__((always_inline)) {
                if (near)
                    obj.prefetchGridEntry();
                else
                    obj.prefetchUpdate();
            },
            parallel);
    }
    lap(StepStats::Update);
    {
        QV_PHYSICS_ZONE("PhysicsWorld::tick BroadPhase");
        // The grids' candidates go straight through the cull, never listed
        // whole: the grids' sources of pairs (buckets and bucket pairs),
        // grid after grid, are cut into fixed ranges, each culled into its
        // own list from the bodies' copies made above.
        size_t sources = 0, slots = 0;
        for (size_t g = 0; g < std::size(grids_); ++g) {
            gridSources_[g] = sources;
            sources += grids_[g].listPairSources(parallel ? driver_ : nullptr);
            gridSlots_[g] = slots;
            slots += grids_[g].listedCount();
        }
        gridSources_[std::size(grids_)] = sources;
        // The bodies' copies beside the grids' slots, so that the cull reads
        // the two of a candidate from one array in the grid's order instead
        // of each from wherever its order index puts it.
        SlotCopies& c = slotCopies_;
        for (auto* field : {&c.x, &c.y, &c.z, &c.radius, &c.gridRadius})
            field->resize(slots + kSlotSpare);
        for (auto* field : {&c.type, &c.collideWithTypes, &c.allowPushing})
            field->resize(slots + kSlotSpare);
        c.tag.resize(slots + kSlotSpare);
        for (size_t g = 0; g < std::size(grids_); ++g) {
            const uint32_t* tags = grids_[g].listedTags();
            const size_t base = gridSlots_[g];
            for (size_t s = 0, n = grids_[g].listedCount(); s < n; ++s) {
                const CullBody& body = cullBodies_[tags[s]];
                c.x[base + s] = body.pos.x;
                c.y[base + s] = body.pos.y;
                c.z[base + s] = body.pos.z;
                c.radius[base + s] = body.radius;
                c.gridRadius[base + s] = body.gridRadius;
                c.type[base + s] = body.type;
                c.collideWithTypes[base + s] = body.collideWithTypes;
                c.allowPushing[base + s] = body.allowPushing ? -1 : 0;
                c.tag[base + s] = tags[s];
            }
        }
        // The kept pairs of a cull range go out by their first body's
        // bucket, a fixed run of bodies in id order, so that each bucket's
        // pairs can be counted, placed and sorted apart from the others.
        const size_t bodyCount = ordered().size();
        if (bodyCount > (size_t(1) << 31))
            ky::fatalf("PhysicsWorld::tick: %zu bodies, more than the pair lists can index", bodyCount);
        bucketShift_ = 0;
        while ((bodyCount >> bucketShift_) >= ranges_)
            ++bucketShift_;
        const size_t buckets = bodyCount == 0 ? 0 : ((bodyCount - 1) >> bucketShift_) + 1;
        auto cull = [this, buckets](size_t lo, size_t hi, std::vector<KeptPair>* out, std::vector<KeptPair>& flat,
                                    uint64_t& candidates) {
            const uint32_t shift = bucketShift_;
            uint64_t offered = 0;
            size_t n = 0;
            for (size_t g = 0; g < std::size(grids_); ++g) {
                const size_t from = std::max(lo, gridSources_[g]), to = std::min(hi, gridSources_[g + 1]);
                if (from >= to)
                    continue;
                const size_t base = gridSlots_[g];
                const SlotCopies& c = slotCopies_;
                const SlotView view{c.x.data() + base,          c.y.data() + base,
                                    c.z.data() + base,          c.radius.data() + base,
                                    c.gridRadius.data() + base, c.type.data() + base,
                                    c.collideWithTypes.data() + base, c.allowPushing.data() + base,
                                    c.tag.data() + base};
                // Each candidate is written whether it is kept or not:
                // which of a million candidates a tick the cull keeps follows
                // no pattern, and a branch on it costs more than the tests.
                // Until the lists are made, a kept pair's second order index
                // is shifted up one bit over whether the pair stands within
                // the first pass's reach, which reads what the cull has just
                // read. A pair is listed once, so the pairs of one first
                // body sort as they would by the second index alone.
                auto keepRun = [&view, &flat, &n](uint32_t x, uint32_t begin, uint32_t end) {
                    if (flat.size() < n + (end - begin) + kSlotSpare)
                        flat.resize(std::max(flat.size() * 2, n + (end - begin) + kSlotSpare));
                    n = cullRun(view, x, begin, end, flat.data(), n);
                };
                offered += grids_[g].forEachSlotRunIn(from - gridSources_[g], to - gridSources_[g], keepRun);
            }
            // The kept pairs, in the order found, go out by their first
            // body's bucket.
            if (buckets == 1) {
                out[0].assign(flat.begin(), flat.begin() + ptrdiff_t(n));
            } else {
                for (size_t i = 0; i < n; ++i)
                    out[flat[i].first >> shift].push_back(flat[i]);
            }
            candidates = offered;
        };
        const bool parallelCull = parallel && sources >= kParallelCullSources;
        const size_t cullRanges = parallelCull ? ranges_ : 1;
        cullSlots_.resize(std::max(cullSlots_.size(), cullRanges * buckets));
        for (size_t k = 0; k < cullRanges * buckets; ++k)
            cullSlots_[k].clear();
        cullCandidates_.assign(cullRanges, 0);
        cullFlat_.resize(std::max(cullFlat_.size(), cullRanges));
        if (buckets == 0) {
            // No bodies, so no sources either.
        } else if (parallelCull) {
            const size_t n = cullRanges;
            forEachChunk(driver_, n, 1, [&](size_t k, size_t, size_t) {
                cull(sources * k / n, sources * (k + 1) / n, &cullSlots_[k * buckets], cullFlat_[k], cullCandidates_[k]);
            });
        } else {
            cull(0, sources, cullSlots_.data(), cullFlat_[0], cullCandidates_[0]);
        }
        for (uint64_t c : cullCandidates_)
            stats_.candidates += c;
        lap(StepStats::Cull);
        // The grids list their candidates in the order bodies entered their
        // cells, which is the world's history, not its state: a world
        // rebuilt from a save would push in another order and sum the
        // pushes otherwise. By id, lower first, the order is the state's.
        // Id order is the bodies' order, so the pairs are counted out by
        // their second body and then by their first: the order of a sort
        // by (lower id, higher id), in time linear in the pairs. A bucket's
        // pairs fill one run of the list, the buckets' runs in bucket order,
        // so the buckets are counted and placed apart, over the driver when
        // there are enough pairs; each
        // bucket reads its pairs range after range, and since equal keys are
        // the same pair, the order they arrive in cannot show.
        bucketStart_.assign(buckets + 1, 0);
        for (size_t r = 0; r < buckets; ++r) {
            size_t n = 0;
            for (size_t k = 0; k < cullRanges; ++k)
                n += cullSlots_[k * buckets + r].size();
            bucketStart_[r + 1] = bucketStart_[r] + uint32_t(n);
        }
        const size_t kept = bucketStart_[buckets];
        firstStart_.resize(bodyCount + 1);
        firstStart_[bodyCount] = uint32_t(kept);
        pairs_.resize(kept);
        passIndices_.resize(bodyCount);  // each body's next free entry
        secondSlots_.resize(std::max(secondSlots_.size(), buckets * buckets));
        // Each bucket's pairs are counted out by their second body and then,
        // keeping that order, by their first: two passes that branch on
        // nothing, where a sort of each crowded body's few dozen pairs
        // branched on every comparison. A pair is listed once, so this is
        // the order a sort by (first, second) gives.
        secondCounts_.resize(std::max(secondCounts_.size(), buckets));
        bySecond_.resize(std::max(bySecond_.size(), kept));
        auto placeBucket = [&](size_t r) {
            const size_t lo = r << bucketShift_, hi = std::min(bodyCount, (r + 1) << bucketShift_);
            for (size_t k = lo; k < hi; ++k)
                passIndices_[k] = 0;
            // The seconds of the bucket's pairs come after its first body.
            std::vector<uint32_t>& count = secondCounts_[r];
            count.assign(bodyCount - lo, 0);
            for (size_t k = 0; k < cullRanges; ++k)
                for (const KeptPair& p : cullSlots_[k * buckets + r]) {
                    ++passIndices_[p.first];
                    ++count[(p.second >> 1) - lo];
                }
            uint32_t at = bucketStart_[r];
            for (size_t k = lo; k < hi; ++k) {
                firstStart_[k] = at;
                at += passIndices_[k];
                passIndices_[k] = firstStart_[k];
            }
            at = bucketStart_[r];
            for (uint32_t& c : count) {
                const uint32_t n = c;
                c = at;
                at += n;
            }
            for (size_t k = 0; k < cullRanges; ++k)
                for (const KeptPair& p : cullSlots_[k * buckets + r])
                    bySecond_[count[(p.second >> 1) - lo]++] = p;
            for (uint32_t i = bucketStart_[r]; i < bucketStart_[r + 1]; ++i)
                pairs_[passIndices_[bySecond_[i].first]++] = bySecond_[i];
            // The pairs this bucket's bodies come second in, by the second
            // body's bucket, in pair order; and the pairs within reach, every
            // index written and only those within reach kept, as about two
            // thirds of the kept pairs stand beyond it in no pattern a
            // branch could follow. The second body's order index gives up
            // its reach bit here.
            std::vector<uint32_t>* seconds = &secondSlots_[r * buckets];
            for (size_t b = r; b < buckets; ++b)
                seconds[b].clear();
            std::vector<uint32_t>& reach = reachSlots_[r];
            reach.resize(std::max(reach.size(), size_t(bucketStart_[r + 1] - bucketStart_[r])));
            size_t within = 0;
            for (uint32_t i = bucketStart_[r]; i < bucketStart_[r + 1]; ++i) {
                const uint32_t marked = pairs_[i].second;
                pairs_[i].second = marked >> 1;
                reach[within] = i;
                within += marked & 1;
                seconds[pairs_[i].second >> bucketShift_].push_back(i);
            }
            reachCount_[r] = uint32_t(within);
        };
        reachSlots_.resize(std::max(reachSlots_.size(), buckets));
        reachCount_.assign(buckets, 0);
        const bool parallelLists = parallel && kept >= kParallelCullMin && buckets > 1;
        auto eachBucket = [&](const auto& body) {
            if (parallelLists)
                forEachChunk(driver_, buckets, 1, [&](size_t r, size_t, size_t) { body(r); });
            else
                for (size_t r = 0; r < buckets; ++r)
                    body(r);
        };
        eachBucket(placeBucket);
        reach_.clear();
        for (size_t r = 0; r < buckets; ++r)
            reach_.insert(reach_.end(), reachSlots_[r].begin(), reachSlots_[r].begin() + ptrdiff_t(reachCount_[r]));
        // Each body's pairs, so that a push pass looks at the pairs of the
        // bodies just pushed and not at every pair of the tick: by index
        // into pairs_ and ascending, first those it comes second in (their
        // first bodies are earlier, so they lie before its own run), then
        // its own run. A bucket's entries follow each other, the buckets in
        // order, and each bucket fills its own from the lists above.
        secondStart_.assign(buckets + 1, 0);
        for (size_t b = 0; b < buckets; ++b) {
            size_t n = bucketStart_[b + 1] - bucketStart_[b];
            for (size_t r = 0; r <= b; ++r)
                n += secondSlots_[r * buckets + b].size();
            secondStart_[b + 1] = secondStart_[b] + uint32_t(n);
        }
        bodyPairStart_.resize(bodyCount + 1);
        bodyPairStart_[bodyCount] = uint32_t(kept * 2);
        bodyPairs_.resize(kept * 2);
        auto listBucket = [&](size_t b) {
            const size_t lo = b << bucketShift_, hi = std::min(bodyCount, (b + 1) << bucketShift_);
            for (size_t k = lo; k < hi; ++k)
                passIndices_[k] = 0;
            for (size_t r = 0; r <= b; ++r)
                for (uint32_t i : secondSlots_[r * buckets + b])
                    ++passIndices_[pairs_[i].second];
            uint32_t at = secondStart_[b];
            for (size_t k = lo; k < hi; ++k) {
                bodyPairStart_[k] = at;
                at += passIndices_[k] + (firstStart_[k + 1] - firstStart_[k]);
                passIndices_[k] = bodyPairStart_[k];
            }
            for (size_t r = 0; r <= b; ++r)
                for (uint32_t i : secondSlots_[r * buckets + b])
                    bodyPairs_[passIndices_[pairs_[i].second]++] = {i, pairs_[i].first};
            for (size_t k = lo; k < hi; ++k)
                for (uint32_t i = firstStart_[k]; i < firstStart_[k + 1]; ++i)
                    bodyPairs_[passIndices_[k]++] = {i, pairs_[i].second};
        };
        eachBucket(listBucket);
        passBits_.assign((pairs_.size() + 63) / 64, 0);
        sums_.assign(bodyCount, PushSum{});
        touchStamp_.assign(bodyCount, 0);
        touchPass_ = 0;
        pushed_.assign(bodyCount, 0);
        buckets_ = buckets;
        for (std::vector<uint32_t>& last : lastPushed_)
            last.clear();
        lastPushed_.resize(buckets);
        touchedSlots_.resize(std::max(touchedSlots_.size(), buckets));
        stats_.kept += kept;
    }
    lap(StepStats::Lists);
    {
        QV_PHYSICS_ZONE("PhysicsWorld::tick NarrowPhase");
        narrowPhase();
        stats_.contacts += contacts_;
    }
    {
        QV_PHYSICS_ZONE("PhysicsWorld::tick PostUpdate");
        const std::vector<DynamicObj*>& bodies = ordered();
        uint64_t placed = 0;
        if (parallel) {
            // The ground probes of the bodies that moved, the serial step's
            // largest part, and the bounds they will have are made here in
            // parallel; the serial step takes each answer that still holds.
            // When the owner's state callbacks only note, a moved ground
            // body whose answer keeps its layer, most of them, is placed
            // here too, all but the moves of its grid entry to another cell
            // and of its tree leaf to another place in the tree
            // (DynamicObj::postUpdateAlone): its post-update, probe and
            // placement read and write only that body, its curves and the
            // geometry, one after the other on one thread as the serial
            // step runs them; no placement reads another body or the grids
            // and tree, whose moves the serial step then makes in body order
            // as ever, to the same positions and boxes; and no callback it
            // now runs ahead of changes what a body stands on. A leaf whose
            // box still holds its reference point takes the box here, and an
            // entry that stays in its cell is not moved at all: neither
            // answer depends on another entry, and nothing the tree's moves
            // decide reads a box.
            // Each chunk holds the collision geometry once for all its
            // probes, which would otherwise each take its lock a few times.
            // A body placed here that leaves no move and no state change
            // behind is not visited by the serial step, which visits the
            // others in body order: each chunk marks its own bodies, and the
            // marks are read in body order.
            const CollisionGeometry* geometry = collisionGeometry.get();
            const bool placeAlone = stateCallbacksOnlyNote;
            const size_t chunks = chunkCount(bodies.size(), kPrepareChunk);
            if (aloneShares_.size() < chunks)
                aloneShares_.resize(chunks);
            visit_.resize(bodies.size());
            auto prepare = [&](size_t c, size_t begin, size_t end) {
                CollisionGeometry::ReadScope hold(geometry);
                DynamicObj::AloneShare& share = aloneShares_[c];
                share.placed = share.leafBoxes = 0;
                for (size_t i = begin; i < end; ++i) {
                    // The bodies are scattered over the heap, as in the
                    // serial step below: fetch a few ahead of the one in hand.
                    if (i + kFetchAhead < end)
                        bodies[i + kFetchAhead]->prefetchPrepare();
                    if (i + kFetchAhead / 2 < end)
                        bodies[i + kFetchAhead / 2]->prefetchCallbacks();
                    DynamicObj& obj = *bodies[i];
                    obj.postUpdate(t0, t1, dt);
                    obj.prepareGroundProbe();
                    obj.prepareBounds();
                    const bool alone = placeAlone && obj.postUpdateAlone(t0, t1, share);
                    visit_[i] = !alone || obj.placedAlone();
                }
            };
            if (bodies.size() < kParallelPrepareMin)
                prepare(0, 0, bodies.size());
            else
                forEachChunk(driver_, bodies.size(), kPrepareChunk, prepare);
            uint64_t leafBoxes = 0;
            for (size_t c = 0; c < chunks; ++c) {
                placed += aloneShares_[c].placed;
                leafBoxes += aloneShares_[c].leafBoxes;
            }
            tree_.countModifications(leafBoxes);
            visits_.clear();
            for (size_t i = 0; i < bodies.size(); ++i)
                if (visit_[i])
                    visits_.push_back(uint32_t(i));
            lap(StepStats::Probes);
        }
        // The serial step (after the post-update of each body, on a serial
        // world) waits on memory more than it computes, along chains of
        // lines each found from the last: the body, then what it points to,
        // then the tree nodes above its leaf one level a step and the last
        // keys of its curves. The bodies a few places ahead are fetched
        // stage by stage while this one is placed, each stage reading only
        // what an earlier step fetched.
        const size_t n = parallel ? visits_.size() : bodies.size();
        const uint32_t* visits = visits_.data();
        auto body = [&](size_t k) -> DynamicObj* { return parallel ? bodies[visits[k]] : bodies[k]; };
        const bool serial = !parallel;
        for (size_t i = 0; i < n; ++i) {
            if (i + 8 < n)
                body(i + 8)->prefetchPlacement();
            if (i + 5 < n)
                body(i + 5)->prefetchSpatial(serial);
            if (i + 4 < n)
                body(i + 4)->prefetchTreePath(1);
            if (i + 3 < n) {
                body(i + 3)->prefetchTreePath(2);
                body(i + 3)->prefetchCurveEnds(serial);
                if (serial)
                    body(i + 3)->prefetchCallbacksOwn();
            }
            if (i + 2 < n)
                body(i + 2)->prefetchTreePath(3);
            if (i + 1 < n) {
                body(i + 1)->prefetchTreePath(4);
                if (serial)
                    body(i + 1)->prefetchCallbacksData();
            }
            DynamicObj& obj = *body(i);
            if (!parallel)
                obj.postUpdate(t0, t1, dt);
            obj.deliverStateChange();
            if (obj.placedAlone())
                obj.postUpdateShared_ST();
            else
                obj.postUpdate_ST(t0, t1);
        }
        // The references of the bodies placed alone to the meshes they
        // stood on, dropped in body order.
        if (parallel)
            for (size_t c = 0, chunks = chunkCount(bodies.size(), kPrepareChunk); c < chunks; ++c)
                aloneShares_[c].dropped.clear();
        stats_.placedAlone += placed;
        // The bodies placed alone set their tree leaves' boxes only, where
        // that is all an update would change but the refit above them
        // (SwizzleTree::setLeafBox): the tree's interior boxes, the serial
        // step's longest wait, are refitted here at once, in parts over the
        // driver, to what the updates one by one would have left.
        if (placed != 0) {
            tree_.refitAll([this](size_t parts, const std::function<void(size_t)>& refit) {
                forEachChunk(driver_, parts, 1, [&refit](size_t, size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i)
                        refit(i);
                });
            });
        }
    }
    lap(StepStats::Placement);
}

bool PhysicsWorld::collisionPass(const std::vector<KeptPair>& pairs, bool first, bool parallel, bool pushedOnly)
{
    touched_.clear();
    ++touchPass_;
    if (first)
        contacts_ = 0;
    // The first pass tests only the pairs within reach, by their indices,
    // and every other pass each pair of the list; the pass's ranges are cut
    // by the pairs' places in `pairs`, so that a pair is tested in the same
    // slot either way.
    const uint32_t* within = first ? reach_.data() : nullptr;
    const size_t tested = first ? reach_.size() : pairs.size();
    auto pairAt = [first, within](size_t j) { return first ? size_t(within[j]) : j; };
    auto testedFrom = [&](size_t i) {
        return first ? size_t(std::lower_bound(reach_.begin(), reach_.end(), uint32_t(i)) - reach_.begin()) : i;
    };
    // The pair test; true with `push` set when the pair pushes. Forced
    // inline into each loop below, where the pair's record and push stay in
    // registers: as a call it took every pair's push through memory.
    auto test = [&](size_t j, uint64_t slot, PairPush& push) __attribute__((always_inline)) {
        const KeptPair& k = pairs[pairAt(j)];
        if (pushedOnly && !pushed_[k.first] && !pushed_[k.second])
            return false;
        if (first) {
            // The pair test and the pair callback wait on the lines of the
            // bodies they read, the second bodies scattered over the heap:
            // those of the pair a few tests ahead are fetched.
            if (j + kFetchAhead < tested) {
                const KeptPair& next = pairs[within[j + kFetchAhead]];
                for (const DynamicObj* obj : {order_[next.first], order_[next.second]}) {
                    __builtin_prefetch(&obj->pos);
                    __builtin_prefetch(&obj->gridRadius);
                    __builtin_prefetch(&obj->pushRank);
                    __builtin_prefetch(&obj->sensorOff);
                }
            }
            collisionTestFirst(order_[k.first], order_[k.second], slot, &push);
        } else {
            // collisionTestIteration on the narrow copies: two spheres
            // never read their bodies, other shapes only when they overlap.
            const NarrowBody& a = narrow_[k.first];
            const NarrowBody& b = narrow_[k.second];
            PhysicsPairRecord rec{order_[k.first], order_[k.second], a.pos - b.pos};
            rec.distSq = ky::lengthSquared(rec.delta);
            rec.radiusSum = a.radius + b.radius;
            if (rec.distSq >= rec.radiusSum * rec.radiusSum)
                return false;
            if (a.sphere && b.sphere) {
                partCoincident(rec);
                V3 p;
                if (spherePush(rec, a.structure, a.radius, b.structure, b.radius, p))
                    sharePush(a.roles, b.roles, p, push);
            } else {
                collisionTestIteration(order_[k.first], order_[k.second], slot, &push);
            }
        }
        return push.a || push.b;
    };
    const size_t count = pairs.size();
    if (!parallel || !driver_ || count < kParallelPassMin) {
        // On this thread alone the pushes are summed as they are found, in
        // pair order.
        gathered_ = false;
        for (size_t j = 0; j < tested; ++j) {
            PairPush push;
            if (!test(j, 0, push))
                continue;
            const KeptPair& k = pairs[pairAt(j)];
            if (push.a) {
                sums_[k.first].sum += push.toA;
                sums_[k.first].count += 1;
            }
            if (push.b) {
                sums_[k.second].sum += push.toB;
                sums_[k.second].count += 1;
            }
            for (uint32_t body : {k.first, k.second})
                if (touchStamp_[body] != touchPass_) {
                    touchStamp_[body] = touchPass_;
                    touched_.push_back(body);
                }
            contacts_ += first;
        }
        return !touched_.empty();
    }
    // Fixed ranges, several per thread, handed to whichever thread asks: a
    // thread that is late or descheduled leaves its share to the others. A
    // range lists its pairs' pushes, one entry for each body of a pushing
    // pair, under the body's bucket; the application sums each bucket's
    // entries range after range, which is pair order for each body, so the
    // sums do not depend on which thread tested what.
    gathered_ = true;
    const uint64_t n = ranges_;
    const size_t buckets = buckets_;
    sideSlots_.resize(std::max(sideSlots_.size(), size_t(n) * buckets));
    pushingSlots_.assign(n, 0);
    forEachChunk(driver_, size_t(n), 1, [&](size_t slot, size_t, size_t) {
        std::vector<SidePush>* sides = &sideSlots_[slot * buckets];
        for (size_t r = 0; r < buckets; ++r)
            sides[r].clear();
        const size_t lo = testedFrom(size_t(uint64_t(count) * slot / n));
        const size_t hi = testedFrom(size_t(uint64_t(count) * (slot + 1) / n));
        // The pushing pairs are listed under their bodies' buckets a block
        // at a time, in pair order as found, from a loop of their own: in
        // the loop of the inlined tests the lists' appends would be calls.
        struct Found {
            KeptPair pair;
            PairPush push;
        };
        Found found[kFoundBlock];
        size_t held = 0;
        auto list = [&]() __attribute__((noinline)) {
            for (size_t i = 0; i < held; ++i) {
                const Found& f = found[i];
                sides[f.pair.first >> bucketShift_].push_back({f.pair.first, f.push.a, f.push.toA});
                sides[f.pair.second >> bucketShift_].push_back({f.pair.second, f.push.b, f.push.toB});
            }
            held = 0;
        };
        uint32_t pushing = 0;
        for (size_t j = lo; j < hi; ++j) {
            PairPush push;
            if (!test(j, slot, push))
                continue;
            found[held++] = {pairs[pairAt(j)], push};
            ++pushing;
            if (held == kFoundBlock)
                list();
        }
        list();
        pushingSlots_[slot] = pushing;
    });
    uint64_t pushing = 0;
    for (uint64_t slot = 0; slot < n; ++slot)
        pushing += pushingSlots_[slot];
    if (first)
        contacts_ += pushing;
    gatheredPushes_ = size_t(pushing);
    return pushing != 0;
}

void PhysicsWorld::applyTouched(bool parallel)
{
    // The flag marks the bodies of the last application only: those join
    // the bodies of this pass's pushing pairs, once each, and each body of
    // the list either takes its sums or loses the flag. Each reads and
    // writes only its own entries, so the order of the list does not
    // matter, nor that of the bodies pushed next.
    auto apply = [this](uint32_t body) {
        PushSum& s = sums_[body];
        DynamicObj& obj = *order_[body];
        if (s.count == 0) {
            if (pushed_[body]) {
                obj.pushedThisPass = false;
                pushed_[body] = 0;
            }
            return;
        }
        const V3 from = narrow_[body].pos;
        obj.applyPush(s.count, V3{} + s.sum);
        narrow_[body].pos = obj.pos;
        if (nearBuilt_) {
            const V3 d = obj.pos - from;
            moved_[body] += std::abs(d.x) + std::abs(d.y) + std::abs(d.z);
        }
        pushed_[body] = 1;
        s = PushSum{};
    };
    // The lines of a body that will be written are fetched a few bodies
    // ahead. They are asked for in the loop itself: GCC 12 dropped the
    // prefetches of a helper lambda that did nothing else.
    auto applyAll = [&](const uint32_t* bodies, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (i + kFetchAhead < count) {
                const uint32_t next = bodies[i + kFetchAhead];
                if (sums_[next].count != 0 || pushed_[next]) {
                    const DynamicObj* obj = order_[next];
                    __builtin_prefetch(&obj->pos, 1);
                    __builtin_prefetch(&obj->pushedThisPass, 1);
                }
            }
            apply(bodies[i]);
        }
    };
    const uint32_t pass = touchPass_;
    if (gathered_) {
        // Bucket by bucket over the driver: a bucket's sums, its bodies'
        // applications and its list of pushed bodies touch only its bodies.
        const size_t buckets = buckets_, ranges = ranges_;
        auto applyBuckets = [&](size_t, size_t begin, size_t end) {
            for (size_t r = begin; r < end; ++r) {
                std::vector<uint32_t>& touched = touchedSlots_[r];
                touched.clear();
                auto touch = [&](uint32_t body) {
                    if (touchStamp_[body] != pass) {
                        touchStamp_[body] = pass;
                        touched.push_back(body);
                    }
                };
                for (size_t k = 0; k < ranges; ++k)
                    for (const SidePush& side : sideSlots_[k * buckets + r]) {
                        if (side.receives) {
                            sums_[side.body].sum += side.push;
                            sums_[side.body].count += 1;
                        }
                        touch(side.body);
                    }
                std::vector<uint32_t>& last = lastPushed_[r];
                for (uint32_t body : last)
                    touch(body);
                last.clear();
                applyAll(touched.data(), touched.size());
                for (uint32_t body : touched)
                    if (pushed_[body])
                        last.push_back(body);
            }
        };
        // A pass that found few pushes is applied on this thread, bucket
        // after bucket, as the driver's threads would.
        if (gatheredPushes_ * 2 >= kParallelApplyMin)
            forEachChunk(driver_, buckets, 1, applyBuckets);
        else
            applyBuckets(0, 0, buckets);
        return;
    }
    for (std::vector<uint32_t>& last : lastPushed_) {
        for (uint32_t body : last)
            if (touchStamp_[body] != pass) {
                touchStamp_[body] = pass;
                touched_.push_back(body);
            }
        last.clear();
    }
    if (parallel && driver_ && touched_.size() >= kParallelApplyMin) {
        forEachChunk(driver_, touched_.size(), kBodyChunk, [&](size_t, size_t begin, size_t end) {
            applyAll(touched_.data() + begin, end - begin);
        });
    } else {
        applyAll(touched_.data(), touched_.size());
    }
    for (uint32_t body : touched_)
        if (pushed_[body])
            lastPushed_[body >> bucketShift_].push_back(body);
    touched_.clear();
}

namespace {
// Written so that a position gone to NaN counts as near, as the push
// test would let such a pair through.
bool nearEnough(const ky::Vec3<float>& a, float ra, const ky::Vec3<float>& b, float rb)
{
    const float within = ra + rb + kNearMargin;
    return !(ky::lengthSquared(a - b) >= within * within);
}
}  // namespace

void PhysicsWorld::buildNearPairs(bool parallel)
{
    // Each run of pairs picks its near ones into a list of its own, and
    // flags them; the lists then join in run order, so the near pairs come
    // in pair order as a walk over every pair would give them.
    const size_t n = pairs_.size();
    inNear_.assign(n, 0);
    const size_t chunks = chunkCount(n, kNearChunk);
    if (nearRuns_.size() < chunks)
        nearRuns_.resize(chunks);
    auto pick = [this](size_t c, size_t begin, size_t end) {
        std::vector<uint32_t>& found = nearRuns_[c];
        found.clear();
        for (size_t i = begin; i < end; ++i) {
            const KeptPair& k = pairs_[i];
            const NarrowBody& a = narrow_[k.first];
            const NarrowBody& b = narrow_[k.second];
            if (nearEnough(a.pos, a.radius, b.pos, b.radius)) {
                found.push_back(uint32_t(i));
                inNear_[i] = 1;
            }
        }
    };
    // Without a driver the chunks run in order on this thread.
    forEachChunk(parallel && n >= kParallelCullMin ? driver_ : nullptr, n, kNearChunk, pick);
    nearIndex_.clear();
    for (size_t c = 0; c < chunks; ++c)
        nearIndex_.insert(nearIndex_.end(), nearRuns_[c].begin(), nearRuns_[c].end());
    near_.resize(nearIndex_.size());
    for (size_t k = 0; k < nearIndex_.size(); ++k)
        near_[k] = pairs_[nearIndex_[k]];
    moved_.assign(narrow_.size(), 0.0f);
    nearBuilt_ = true;
    ++stats_.nearLists;
}

void PhysicsWorld::refreshNearPairs(bool parallel)
{
    // A chunk of bodies: those that have moved far have their pairs that
    // are not near yet looked at again. Only the chunk's own bodies are
    // written; the list and its flags change once every chunk is done.
    const size_t n = moved_.size();
    const size_t chunks = chunkCount(n, kBodyChunk);
    nearFound_.resize(std::max(nearFound_.size(), chunks));
    nearLooked_.assign(chunks, 0);
    auto look = [this](size_t c, size_t begin, size_t end) {
        std::vector<uint32_t>& found = nearFound_[c];
        found.clear();
        uint64_t looked = 0;
        // The bodies to look at are picked first, so that the lists of pairs
        // of those a few places ahead, each a short run at its own place in
        // bodyPairs_, are fetched while this one's pairs are tested.
        uint32_t far[kBodyChunk];
        for (size_t from = begin; from < end; from += kBodyChunk) {
            const size_t to = std::min(end, from + kBodyChunk);
            size_t count = 0;
            for (size_t body = from; body < to; ++body) {
                far[count] = uint32_t(body);
                count += !(moved_[body] <= kNearMove);
            }
            looked += count;
            for (size_t q = 0; q < count; ++q) {
                if (q + kFarAhead < count) {
                    const uint32_t next = far[q + kFarAhead];
                    const uint32_t first = bodyPairStart_[next], last = bodyPairStart_[next + 1];
                    if (last > first)
                        ky::prefetchLines(&bodyPairs_[first], (last - first) * sizeof(BodyPair));
                }
                const uint32_t body = far[q];
                moved_[body] = 0;
                const NarrowBody& self = narrow_[body];
                const uint32_t pairsBegin = bodyPairStart_[body], pairsEnd = bodyPairStart_[body + 1];
                for (uint32_t j = pairsBegin; j < pairsEnd; ++j) {
                    const BodyPair& p = bodyPairs_[j];
                    if (inNear_[p.pair])
                        continue;
                    // The pair's own order, lower id first, as every test reads it.
                    const NarrowBody& other = narrow_[p.other];
                    const NarrowBody& a = p.other < body ? other : self;
                    const NarrowBody& b = p.other < body ? self : other;
                    if (nearEnough(a.pos, a.radius, b.pos, b.radius))
                        found.push_back(p.pair);
                }
            }
        }
        nearLooked_[c] = looked;
    };
    if (parallel && driver_ && n >= kParallelApplyMin) {
        forEachChunk(driver_, n, kBodyChunk, look);
    } else {
        for (size_t c = 0; c < chunks; ++c)
            look(c, c * kBodyChunk, std::min(n, (c + 1) * kBodyChunk));
    }
    // A pair of two far-moved bodies is found from both ends.
    nearAdded_.clear();
    for (size_t c = 0; c < chunks; ++c) {
        nearAdded_.insert(nearAdded_.end(), nearFound_[c].begin(), nearFound_[c].end());
        stats_.nearLooks += nearLooked_[c];
    }
    std::sort(nearAdded_.begin(), nearAdded_.end());
    nearAdded_.erase(std::unique(nearAdded_.begin(), nearAdded_.end()), nearAdded_.end());
    for (uint32_t i : nearAdded_)
        inNear_[i] = 1;
    if (nearAdded_.empty())
        return;
    // The near pairs before the first one added keep their places; those
    // from there on are copied again, in runs over the driver when many.
    const size_t had = nearIndex_.size();
    const size_t from =
        size_t(std::lower_bound(nearIndex_.begin(), nearIndex_.end(), nearAdded_.front()) - nearIndex_.begin());
    nearIndex_.insert(nearIndex_.end(), nearAdded_.begin(), nearAdded_.end());
    std::inplace_merge(nearIndex_.begin(), nearIndex_.begin() + ptrdiff_t(had), nearIndex_.end());
    near_.resize(nearIndex_.size());
    auto copy = [this, from](size_t, size_t begin, size_t end) {
        for (size_t k = from + begin; k < from + end; ++k)
            near_[k] = pairs_[nearIndex_[k]];
    };
    const size_t copied = nearIndex_.size() - from;
    forEachChunk(parallel && copied >= kParallelCullMin ? driver_ : nullptr, copied, kNearChunk, copy);
}

void PhysicsWorld::narrowPhase()
{
    contacts_ = 0;
    nearBuilt_ = false;
    if (pairs_.empty())
        return;
    // The pair callback of a navigation world keeps per-slot lists and merges
    // them in the pass callback; without a pair callback nothing needs one.
    const bool parallel =
        driver_ != nullptr && order_.size() >= kParallelWorldMin && (passCallback || !pairCallback);
    bool pushed;
    {
        QV_PHYSICS_ZONE("PhysicsWorld::narrowPhase collision pass");
        pushed = collisionPass(pairs_, true, parallel, false);
    }
    lap(StepStats::FirstPass);
    if (passCallback) {
        passCallback();
        lap(StepStats::Contacts);
    }
    if (!pushed)
        return;
    {
        QV_PHYSICS_ZONE("PhysicsWorld::narrowPhase first push");
        // The callbacks have run; from here on only pushes move the bodies.
        // Each body's copy is its own entry, so the bodies are copied in
        // chunks over the driver.
        narrow_.resize(ordered().size());
        forEachBody(
            [this](const DynamicObj& obj) {
                narrow_[obj.orderIndex] = {obj.pos, obj.radius, rolesOf(obj), obj.spec().shape == PS_Sphere,
                                           obj.isStructure};
            },
            [](const DynamicObj& obj, bool near) __attribute__((always_inline)) {
                if (!near)
                    __builtin_prefetch(&obj);
            },
            parallel);
        applyTouched(parallel);
    }
    lap(StepStats::PushApply);
    QV_PHYSICS_ZONE("PhysicsWorld::narrowPhase iterative push");
    int passes = 0;
    for (; passes < 10; ++passes) {
        // The pairs of the bodies just pushed: picked from their lists when
        // they are few, else by their flags inside the pass over every pair.
        const bool few = selectPassPairs(nearBuilt_ ? near_.size() : pairs_.size());
        if (!few)
            nearBuilt_ ? refreshNearPairs(parallel) : buildNearPairs(parallel);
        const std::vector<KeptPair>& scan = few ? passPairs_ : near_;
        bool found = collisionPass(scan, false, parallel, !few);
        ++stats_.pushPasses;
        stats_.passPairs += scan.size();
        lap(StepStats::PushTests);
        if (passCallback) {
            passCallback();
            lap(StepStats::Contacts);
        }
        if (!found)
            break;
        applyTouched(parallel);
        lap(StepStats::PushApply);
    }
    if (passes == 10 && profiler_)
        profiler_->addCounter(kPushIterationsCounter, 10);
}

bool PhysicsWorld::selectPassPairs(size_t scanned)
{
    passPairs_.clear();
    // The bodies of the last push are the ones whose flag is set, so the
    // pairs with a flagged body are the pairs listed under those bodies.
    size_t listed = 0;
    for (const std::vector<uint32_t>& last : lastPushed_)
        for (uint32_t body : last)
            listed += bodyPairStart_[body + 1] - bodyPairStart_[body];
    if (listed >= scanned)
        return false;  // about every pair qualifies: one scan in pair order is cheaper
    // Each pair once, by one bit per pair of the tick, and in ascending
    // index, which is pair order: when the listed pairs are at least as
    // many as the words of bits, every listed pair sets its bit and a walk
    // over the words gives them in order, where a sort of a few thousand
    // indices a pass branched on every comparison; fewer are sorted. Either
    // way the same pairs come out in the same order, and every bit set is
    // cleared again.
    uint64_t* bits = passBits_.data();
    const size_t words = passBits_.size();
    if (listed >= words) {
        for (const std::vector<uint32_t>& last : lastPushed_)
            for (uint32_t body : last)
                for (uint32_t k = bodyPairStart_[body]; k < bodyPairStart_[body + 1]; ++k) {
                    const uint32_t i = bodyPairs_[k].pair;
                    bits[i >> 6] |= uint64_t(1) << (i & 63);
                }
        for (size_t w = 0; w < words; ++w) {
            uint64_t word = bits[w];
            if (word == 0)
                continue;
            bits[w] = 0;
            const KeptPair* from = pairs_.data() + w * 64;
            for (; word != 0; word &= word - 1)
                passPairs_.push_back(from[__builtin_ctzll(word)]);
        }
        return true;
    }
    passIndices_.clear();
    for (const std::vector<uint32_t>& last : lastPushed_)
        for (uint32_t body : last)
            for (uint32_t k = bodyPairStart_[body]; k < bodyPairStart_[body + 1]; ++k) {
                const uint32_t i = bodyPairs_[k].pair;
                const uint64_t bit = uint64_t(1) << (i & 63);
                if ((bits[i >> 6] & bit) == 0) {
                    bits[i >> 6] |= bit;
                    passIndices_.push_back(i);
                }
            }
    std::sort(passIndices_.begin(), passIndices_.end());
    passPairs_.resize(passIndices_.size());
    for (size_t k = 0; k < passIndices_.size(); ++k) {
        const uint32_t i = passIndices_[k];
        passPairs_[k] = pairs_[i];
        bits[i >> 6] = 0;
    }
    return true;
}

bool PhysicsWorld::collisionTestFirst(DynamicObj* a, DynamicObj* b, uint64_t slot, PairPush* out)
{
    QV_PHYSICS_ZONE("PhysicsWorld::collisionTestFirst collisionTestFirst");
    PhysicsPairRecord rec{a, b, a->pos - b->pos};
    rec.distSq = ky::lengthSquared(rec.delta);
    rec.radiusSum = a->radius + b->radius;
    float reach = rec.radiusSum + std::max(a->gridRadius, b->gridRadius);
    if (rec.distSq > reach * reach)
        return false;
    bool ground = (a->worldLayer & kGroundLayers) != 0;
    bool touching = rec.radiusSum * rec.radiusSum >= rec.distSq;
    if (touching && ground)
        touching = resolveCollision(a, b, rec, slot, out);
    if (pairCallback && !a->sensorOff && !b->sensorOff)
        pairCallback(rec, touching, slot);
    return touching && ground;
}

bool PhysicsWorld::collisionTestIteration(DynamicObj* a, DynamicObj* b, uint64_t slot, PairPush* out)
{
    QV_PHYSICS_ZONE("PhysicsWorld::collisionTestIteration collisionTestIteration");
    PhysicsPairRecord rec{a, b, a->pos - b->pos};
    rec.distSq = ky::lengthSquared(rec.delta);
    rec.radiusSum = a->radius + b->radius;
    if (rec.distSq >= rec.radiusSum * rec.radiusSum)
        return false;
    return resolveCollision(a, b, rec, slot, out);
}

bool PhysicsWorld::resolveCollision(DynamicObj* a, DynamicObj* b, PhysicsPairRecord& rec, uint64_t slot,
                                    PairPush* out)
{
    partCoincident(rec);
    int32_t shapeA = a->spec().shape, shapeB = b->spec().shape;
    V3 push;
    if (shapeA == PS_Sphere && shapeB == PS_Sphere) {
        if (!spherePush(rec, a->isStructure, a->radius, b->isStructure, b->radius, push))
            return false;
    } else if (shapeA == PS_Box && shapeB == PS_Box) {
        ky::OBB boxA = a->getObb(), boxB = b->getObb();
        if (a->isStructure) {
            boxB.halfExtents.x = std::min(boxB.halfExtents.x, 1.0f);
            boxB.halfExtents.y = std::min(boxB.halfExtents.y, 1.0f);
        } else if (b->isStructure) {
            boxA.halfExtents.x = std::min(boxA.halfExtents.x, 1.0f);
            boxA.halfExtents.y = std::min(boxA.halfExtents.y, 1.0f);
        }
        auto c = obbContact(boxA, boxB);
        if (!c)
            return false;
        push = c->normal * c->depth;
    } else {
        auto c = dynamicPairContact(*a, *b);
        if (!c)
            return false;
        push = *c;
    }
    PairPush shared;
    sharePush(rolesOf(*a), rolesOf(*b), push, shared);
    if (out) {
        *out = shared;
        return true;
    }
    if (shared.a) {
        a->pushSums[slot] += shared.toA;
        a->pushCounts[slot] += 1;
        a->pushesHeld.store(true, std::memory_order_relaxed);
    }
    if (shared.b) {
        b->pushSums[slot] += shared.toB;
        b->pushCounts[slot] += 1;
        b->pushesHeld.store(true, std::memory_order_relaxed);
    }
    return true;
}
