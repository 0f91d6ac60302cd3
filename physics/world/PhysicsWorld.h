// PhysicsWorld: every DynamicObj of one planet and the step that advances
// them: integration, broad phase over one hierarchical grid per group of
// world layers, a narrow phase that pushes overlapping bodies apart in at
// most 1 + 10 passes, and the post-update that places bodies on the planet's
// collision surfaces and records their motion.
//
// Bodies are spheres or boxes pushed apart along the separation direction;
// there is no rigid-body dynamics. Each planet owns one world; the owner sets
// the radii and the collision geometry once the planet is built.
//
// Order: bodies are visited in increasing id, never in hash order. With a
// parallel-for driver the per-body phases and the pair passes of a world of
// a few thousand bodies or more run on its threads plus the caller, in fixed
// ranges that whichever thread is free takes one at a time. A pair test in a pass writes only
// its own pair's push; each body then sums the pushes of its own pairs in
// pair order, so every body's mean push, and with it the whole tick, comes
// out bit for bit the same serially and at any thread count.
//
// Threads: no lock guards the world; tick and every other operation are
// called by the owner's thread, never at the same time. The pair callback
// runs on the workers with its slot; the pass callback on the ticking thread.
// From the first push on, the passes test overlaps on the world's own copies
// of the positions and radii, which only pushes change: the pass callback
// must not move or resize a body.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ky/AABB.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsPairRecord.h"
#include "vorl/geometry/HGrid.h"
#include "vorl/geometry/SwizzleTree.h"

namespace vorl {
class AsyncParallelForDriver;
class Profiler;
}  // namespace vorl

// What decides which body of a pair takes a push.
struct PushRoles {
    bool allowPushing, anchored;
    uint8_t pushRank;
};

class PhysicsWorld {
public:
    // slot < pairSlots(); the pairs of slot k come before those of k + 1.
    using PairCallback = std::function<void(PhysicsPairRecord&, bool touching, uint64_t slot)>;

    // The driver may be null (a serial world); the profiler too.
    PhysicsWorld(vorl::Profiler* profiler, float tolerance, vorl::AsyncParallelForDriver* driver);
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // The grid of a single world layer; fatal "no HGrid for worldLayer[%d]"
    // for 0, Lava and any combination.
    ky::HGrid& getHGrid(int32_t worldLayer);

    // Frees every body.
    void clear();
    // Ids are unique within a world (owners pass their entity ids): a second
    // body under a taken id is a bug and fatal.
    DynamicObj* createDynamicObj(const PhysicsSpec& spec, uint32_t id, const ky::Vec3<float>& position,
                                 const ky::Quat<float>& orientation, void* owner, bool alignToGround, bool active);
    // False when the body is not this world's.
    bool destroyDynamicObj(DynamicObj* obj);
    DynamicObj* find(uint32_t id) const;
    size_t bodyCount() const { return objects.size(); }
    // The pairs the last tick's first pass pushed apart: its contacts.
    size_t contactCount() const { return contacts_; }

    // What the steps since the last reset did and where their time went
    // (ky::tickCount ticks, on the ticking thread), for profiles and
    // benchmarks; nothing in the step reads them.
    struct StepStats {
        // Contacts: the pass callback after each pass (the owner's
        // resolution of the pairs it was told of).
        enum Stage { Update, Cull, Lists, FirstPass, PushTests, PushApply, Probes, Placement, Contacts, kStages };
        static constexpr const char* kStageNames[kStages] = {"update",     "cull",       "lists",  "first pass",
                                                             "push tests", "push apply", "probes", "placement",
                                                             "contact pass"};
        int64_t ticks[kStages] = {};
        uint64_t steps = 0;
        uint64_t bodies = 0;      // summed over the steps, as every count below
        uint64_t candidates = 0;  // pairs the grids offered the cull
        uint64_t kept = 0;        // pairs the cull kept: the pairs of the first pass
        uint64_t contacts = 0;
        uint64_t pushPasses = 0;  // push passes after the first
        uint64_t passPairs = 0;   // pairs those passes tested
        uint64_t nearLists = 0;   // lists of near pairs those passes made (at most one a step)
        uint64_t nearLooks = 0;   // bodies whose pairs they looked at again
        uint64_t placedAlone = 0; // bodies placed on the driver's threads (DynamicObj::postUpdateAlone)
    };
    const StepStats& stepStats() const { return stats_; }
    void resetStepStats() { stats_ = StepStats{}; }

    // One step from sim time t0 to t1 (ms) with dt seconds; dt 0 does nothing.
    // `alone` steps on the calling thread only, as a world without a driver
    // would (the same results: the parallel step's are those of the serial
    // one), for a caller whose other threads are busy with other worlds.
    void tick(int32_t t0, int32_t t1, float dt, bool alone = false);

    // Appends the bodies whose boxes meet `box`; true when out is non-empty.
    bool queryBox(std::vector<DynamicObj*>& out, const ky::AABB& box) const;
    // Adds velocity away from the centre, fading to nothing at the radius.
    void applyRadialImpulse(const ky::Vec3<float>& centre, float radius, float strength);

    // Slots of the push accumulators: the driver's threads plus the caller.
    size_t workerSlots() const { return slots_; }
    // The slots the pair callback is called with: each a fixed range of a
    // pass's pairs, the ranges in pair order, whichever thread tests them.
    size_t pairSlots() const { return ranges_; }
    vorl::AsyncParallelForDriver* driver() const { return driver_; }
    ky::SwizzleTree<DynamicObj>& tree() { return tree_; }

    DynamicObj* debugWatched = nullptr;
    float planetRadius = 0;
    float minGroundRadius = 0;
    float maxGroundRadius = 0;
    float waterRadius = 0;          // 0 without water
    float secondSurfaceRadius = 0;  // 0 without
    ky::Ref<CollisionGeometry> collisionGeometry;
    PairCallback pairCallback;
    std::function<void()> passCallback;
    // The owner's word that its bodies' state callbacks move no body and
    // change no collision geometry, only noting the change (the sim's units
    // register and release tick handles). The parallel step then places
    // most moved bodies on the driver's threads, ahead of the callbacks of
    // the bodies before them, which could otherwise change where they land.
    bool stateCallbacksOnlyNote = false;

    // What one pair test hands out: the push each body of the pair takes.
    struct PairPush {
        ky::Vec3<float> toA{}, toB{};
        bool a = false, b = false;  // which of them receives one
    };

    // The narrow phase's tests, also reachable for the navigation world. A
    // push goes into the bodies' accumulators of `slot`, or, when `out` is
    // given, into that record alone.
    bool collisionTestFirst(DynamicObj* a, DynamicObj* b, uint64_t slot, PairPush* out = nullptr);
    bool collisionTestIteration(DynamicObj* a, DynamicObj* b, uint64_t slot, PairPush* out = nullptr);
    bool resolveCollision(DynamicObj* a, DynamicObj* b, PhysicsPairRecord& record, uint64_t slot,
                          PairPush* out = nullptr);

private:
    // body(obj) for every body in id order, over the driver in chunks when
    // `parallel`; fetch(obj, near) hints at the lines body will read of a
    // body a few places ahead (near false) and, for what those lines lead
    // to, of one half as far ahead (near true). It must be forced inline:
    // GCC drops the calls to a function that only prefetches.
    template <class Body, class Fetch> void forEachBody(const Body& body, const Fetch& fetch, bool parallel);
    // What the broad phase's cull reads of a body, copied once a tick after
    // the integration.
    struct CullBody {
        ky::Vec3<float> pos;
        float radius, gridRadius;
        int32_t type, collideWithTypes;
        bool allowPushing;
    };
    // The broad phase's cull: a candidate pair is tested only when the two
    // collide by type, one of them may be pushed and they stand within reach.
    static bool keepPair(const CullBody& a, const CullBody& b);
    // collisionTestFirst's reach test on the cull's copies, which hold the
    // bodies' positions and radii as they stand until the first pass is
    // done: most kept pairs stand beyond it and so read neither body.
    static bool withinReach(const CullBody& a, const CullBody& b);
    void narrowPhase();
    // The pairs of this tick that touch a body of the last push, in pair
    // order, into passPairs_; false, leaving it empty, when they are about
    // all of the tick's pairs, which the pass then picks by the flags.
    // `scanned`: the pairs a scan would test instead.
    bool selectPassPairs(size_t scanned);
    // The push passes that scan test only the near pairs: those that stood
    // within kNearMargin of touching when last looked at. A pair beyond it
    // cannot touch before its bodies have moved that far between them, so
    // before each such pass the pairs of every body that has moved
    // kNearMove since its pairs were last looked at are looked at again,
    // and the near ones join the list. Pairs never leave it this tick. The
    // bodies are looked at in fixed chunks, over the driver when `parallel`,
    // and what each chunk found is merged in chunk order.
    void buildNearPairs(bool parallel);
    void refreshNearPairs(bool parallel);
    struct KeptPair {
        uint32_t first, second;  // the bodies' orderIndex, lower id first
    };
    // One pass over `pairs` (with `pushedOnly`, those of them with a body
    // the last application moved); returns whether any pair pushed.
    // Serially the pushes are summed into the bodies at once, in pair order;
    // a parallel pass keeps them by bucket and the application sums them.
    bool collisionPass(const std::vector<KeptPair>& pairs, bool first, bool parallel, bool pushedOnly);
    void applyTouched(bool parallel);
    const std::vector<DynamicObj*>& ordered();

    float tolerance_;
    ky::HGrid grids_[6];
    std::map<uint32_t, std::unique_ptr<DynamicObj>> objects;  // id order is the step order
    std::vector<DynamicObj*> order_;                          // objects, in id order
    bool orderDirty_ = true;
    size_t gridSources_[7] = {};                     // where each grid's sources of pairs begin, and the end
    std::vector<CullBody> cullBodies_;               // by orderIndex
    // By the grids' slots, grid after grid: the copy of the body in each
    // slot, those of grid g from gridSlots_[g], a field to an array so that
    // the cull tests a few candidates at once. kSlotSpare entries at the end
    // are never a body's: the cull reads up to that many past a run's last.
    struct SlotCopies {
        std::vector<float> x, y, z, radius, gridRadius;
        std::vector<int32_t> type, collideWithTypes;
        std::vector<int32_t> allowPushing;  // 0 or -1
        std::vector<uint32_t> tag;          // the body's orderIndex
    };
    struct SlotView {
        const float *x, *y, *z, *radius, *gridRadius;
        const int32_t *type, *collideWithTypes, *allowPushing;
        const uint32_t* tag;
    };
    static constexpr size_t kSlotSpare = 3;
    SlotCopies slotCopies_;
    // The candidates of slot x with the slots [begin, end) of the same
    // view: each written at at[n] with its first-pass reach in the low bit
    // of the second index (see the cull), n counting only the kept ones;
    // at must have room for end - begin + kSlotSpare pairs past n. Returns
    // the new n.
    static size_t cullRun(const SlotView& v, uint32_t x, uint32_t begin, uint32_t end, KeptPair* at, size_t n);
    size_t gridSlots_[6] = {};
    // The bodies' buckets: runs of 1 << bucketShift_ bodies in id order, at
    // most pairSlots() of them.
    uint32_t bucketShift_ = 0;
    // The kept candidates of cull range k whose first body is in bucket r,
    // at k * buckets + r.
    std::vector<std::vector<KeptPair>> cullSlots_;
    // By cull range: room for every candidate of a run, the kept ones at
    // the front in the order found. Never shrunk.
    std::vector<std::vector<KeptPair>> cullFlat_;
    std::vector<uint32_t> bucketStart_;               // where each bucket's pairs begin in pairs_
    std::vector<std::vector<uint32_t>> secondSlots_;  // at r * buckets + b: pairs of bucket r whose second is in b
    // By bucket: where the next pair of each second body goes in bySecond_,
    // which holds each bucket's pairs in the order of their second bodies.
    std::vector<std::vector<uint32_t>> secondCounts_;
    std::vector<KeptPair> bySecond_;
    std::vector<uint32_t> secondStart_;               // where each bucket's entries begin in bodyPairs_
    std::vector<uint32_t> firstStart_;                // where each first body's pairs begin in pairs_
    std::vector<KeptPair> pairs_;                     // the kept candidates in pair order
    // The indices into pairs_ of the pairs within reach, ascending: the
    // pairs the first pass tests. Each bucket's, from the lists of reachSlots_.
    std::vector<uint32_t> reach_;
    std::vector<std::vector<uint32_t>> reachSlots_;  // by bucket, never shrunk
    std::vector<uint32_t> reachCount_;                 // and how many of each are within reach
    std::vector<KeptPair> passPairs_;
    std::vector<KeptPair> near_;      // the near pairs, in pair order
    std::vector<uint32_t> nearIndex_;  // and their indices into pairs_
    std::vector<uint32_t> nearAdded_;
    std::vector<std::vector<uint32_t>> nearFound_;  // by chunk of bodies
    std::vector<std::vector<uint32_t>> nearRuns_;   // by run of pairs
    std::vector<uint64_t> nearLooked_;              // by chunk of bodies
    std::vector<uint8_t> inNear_;      // by index into pairs_
    bool nearBuilt_ = false;           // this tick
    // By orderIndex: how far pushes moved each body since its pairs were
    // last looked at (an upper bound).
    std::vector<float> moved_;
    // Each body's pairs of this tick, by index into pairs_ and ascending: the
    // pairs of body k (its orderIndex) are bodyPairs_[bodyPairStart_[k] ..
    // bodyPairStart_[k + 1]). Each names the pair's other body too, so that a
    // look at a body's pairs reads its list and the bodies' copies, not the
    // pairs scattered over the tick's list.
    struct BodyPair {
        uint32_t pair, other;
    };
    std::vector<uint32_t> bodyPairStart_;
    std::vector<BodyPair> bodyPairs_;
    std::vector<uint32_t> passIndices_;
    std::vector<uint64_t> passBits_;  // a bit per pair of the tick, all clear between passes
    size_t contacts_ = 0;
    StepStats stats_;
    int64_t stageMark_ = 0;
    // Adds the time since the last lap to the stage.
    void lap(StepStats::Stage stage);
    std::vector<uint64_t> cullCandidates_;  // by cull range
    // The narrow phase's view of the bodies, by orderIndex, so that a push
    // pass reads and sums in small contiguous arrays instead of the bodies:
    // the position and radius the overlap test reads (copied once the first
    // pass and its callbacks are done, and kept by every push), the pushes
    // received in the current pass, the pass that last touched each body and
    // whether the last application moved it.
    struct NarrowBody {
        ky::Vec3<float> pos;
        float radius;
        PushRoles roles;
        bool sphere, structure;
    };
    struct PushSum {
        ky::Vec3<float> sum{};
        uint32_t count = 0;
    };
    std::vector<NarrowBody> narrow_;
    std::vector<PushSum> sums_;
    std::vector<uint32_t> touchStamp_;
    uint32_t touchPass_ = 0;
    std::vector<uint8_t> pushed_;
    // What a parallel pass found for one body of a pushing pair: whether it
    // receives a push, and which.
    struct SidePush {
        uint32_t body;
        bool receives;
        ky::Vec3<float> push;
    };
    // At k * buckets_ + r: the pushes pass range k found for the bodies of
    // bucket r, in pair order; how many pairs each range found pushing; the
    // bodies each bucket's application touched.
    std::vector<std::vector<SidePush>> sideSlots_;
    std::vector<uint32_t> pushingSlots_;
    std::vector<std::vector<uint32_t>> touchedSlots_;
    size_t buckets_ = 0;
    bool gathered_ = false;       // the current pass left its pushes in sideSlots_, not in sums_
    size_t gatheredPushes_ = 0;   // and found this many pushing pairs
    std::vector<uint32_t> touched_;                  // bodies of the pushing pairs of the current pass, once each
    std::vector<std::vector<uint32_t>> lastPushed_;  // bodies whose pushedThisPass is set, by bucket
    // The parallel post-update's: what each chunk of bodies handed the
    // world, and by body whether the serial step visits it, and the list
    // of those it visits.
    std::vector<DynamicObj::AloneShare> aloneShares_;
    std::vector<uint8_t> visit_;
    std::vector<uint32_t> visits_;
    vorl::Profiler* profiler_;
    ky::SwizzleTree<DynamicObj> tree_;
    vorl::AsyncParallelForDriver* driver_;
    size_t slots_;
    size_t ranges_;  // fixed ranges of a parallel pass: a few per slot
};
