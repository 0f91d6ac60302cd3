// DynamicObj: the physical body of one simulated entity on a planet: where it
// is and how it is turned, its box and radius, its world layer, velocities
// and push accumulators, its entries in the world's grid and tree, and the
// bindings that record its motion into the entity's history curves.
//
// Owned by the planet's PhysicsWorld, which creates, steps and destroys it.
// Units are world units, seconds for velocities and dt, sim milliseconds for
// times. Positions are planet-centred.
//
// Threads: update, postUpdate (with the movement callback), clearPushes,
// applyPushes and applyPush may run on parallel-for workers, one body per
// thread at a time except applyPushes, which try-locks the body. The state callback is never
// called from postUpdate: postUpdate only notes the change, and
// deliverStateChange hands it over on the ticking thread, in body order,
// because the owner's callback registers and releases its entity's tick
// handles. Everything else runs on the thread that owns the world.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ky/AABB.h"
#include "ky/PrefetchLines.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "physics/collision/CollisionMesh.h"
#include "vorl/geometry/HGrid.h"
#include "vorl/geometry/OBB.h"
#include "vorl/geometry/SwizzleTree.h"

class CollisionGeometry;
class EntityHistory;
class PhysicsMoveCallbacks;
class PhysicsWorld;
struct PhysicsSpec;
template <class T> class LinearCurve;

enum class DynamicObjState : uint8_t { Moving = 0, AtRest = 1 };

// What a body carries from one tick to the next beyond its curves: its
// orientation as turned (the curve holds the rate-limited recording of it),
// the previous step's values, its velocities and whether it is moving.
struct DynamicObjMotion {
    ky::Vec3<float> pos{};
    ky::Quat<float> orient{};
    ky::Vec3<float> prevPos{};
    ky::Quat<float> prevOrient{};
    ky::Vec3<float> velocity{};
    ky::Vec3<float> prevVelocity{};
    ky::Vec3<float> kickVelocity{};
    float quietTime = 0;  // as quietTime()
    float gridRadius = 0;  // 0: as the load made it (a record of an older build)
    bool moving = true;   // DynamicObjState::Moving
    bool posDirty = false;
    bool orientDirty = false;
    bool kickPending = false;
    bool hasVelocity = false;
    bool allowPushing = false;
    bool pushSideways = false;
    bool pushedThisPass = false;  // moved by the last push application
    // The triangle it stands on, as an index into its ground mesh (named by
    // the mesh's id); -1 for none. A restore onto another mesh keeps the
    // triangle the load's placement found.
    int32_t groundMeshId = -1;
    int32_t groundTriangleIndex = -1;
    // What it collides with and which surfaces it snaps to: a mover's follow
    // the structure it stood on when its move began, not where it stands.
    // -1 and 0 together: as the load made them (a record of an older build).
    int32_t collideWithTypes = -1;
    int32_t collisionLayers = 0;
    bool keepsCollision = false;
    // Its world layer: where two surfaces lie over each other the load's
    // placement may choose the other one, and with it another grid. 0: as
    // the load made it (a record of an older build).
    int32_t worldLayer = 0;
    // Its bounds as they stand: they follow the position only in a
    // post-update that sees the body move, so a body placed or pushed since
    // keeps older ones. Without keepsBounds (a record of an older build)
    // they are made from the restored position.
    ky::AABB bounds{};
    bool keepsBounds = false;
};

// Where a body records one of its fields: a curve of the owning entity's
// history and the field mask its mutations are noted under.
template <class T> struct DynamicObjCurveBinding {
    LinearCurve<T>* curve = nullptr;  // none: not recorded
    EntityHistory* history = nullptr;
    uint64_t mask = 0;
};

class DynamicObj {
public:
    // NaN in the position or orientation is fatal. An active body chooses
    // its first layer here and enters the grid and tree.
    DynamicObj(PhysicsWorld& world, const PhysicsSpec& spec, uint32_t id, const ky::Vec3<float>& position,
               const ky::Quat<float>& orientation, void* owner, bool alignToGround, bool active);
    ~DynamicObj();
    DynamicObj(const DynamicObj&) = delete;
    DynamicObj& operator=(const DynamicObj&) = delete;

    // Switching on or off stops the body and enters or leaves the spatial
    // structures; it chooses no layer.
    void setActive(bool on);
    // Fatal for a layer without a grid when the grid has to change.
    void setWorldLayer(int32_t layer);
    // Full box lengths; with the spec's radius sync the radius follows the
    // horizontal diagonal and the grid radius can only grow.
    void setExtents(const ky::Vec3<float>& extents);
    void setStateCallback(std::function<void(DynamicObjState)> callback);
    // Teleports, places once by the new layer and stops the body.
    void warp(const ky::Vec3<float>& position, const ky::Quat<float>& orientation, int32_t layer);
    // A body rebuilt for a loaded game, once its curves are bound: takes the
    // position and orientation they hold at t1 exactly, whatever placement
    // made of them at construction, and from their keys whether it moved in
    // the tick [t0, t1] that ended at the save (a segment closes at t1): a
    // body that did stays dirty and Moving, one that did not is AtRest, as
    // the saved body was. Hands the state to the state callback when it is
    // AtRest. Its velocities stay zero; an owner that integrates them
    // restores them itself.
    void restoreRecordedMotion(int32_t t0, int32_t t1);
    // A save between two ticks, and its restore after restoreRecordedMotion
    // (a change of state reaches the state callback). NaN is fatal.
    DynamicObjMotion savedMotion() const;
    void restoreSavedMotion(const DynamicObjMotion& motion);
    void setOrient(const ky::Quat<float>& q);

    // The box stands on the position: its centre is half its height up.
    ky::OBB getObb() const;
    void updateAabb();
    // For the Underwater layer, the point on the water surface above it.
    ky::Vec3<float> getSurfacePosition() const;
    // Range and facing test; arc >= pi ignores the facing. Air and Orbital
    // bodies compare at their own altitude.
    bool isInRangeAndArc(const ky::Vec3<float>& point, float range, float arc) const;
    bool isLowAir() const;
    bool isHighOrbit() const;
    ky::Vec3<float> forward() const;  // the local -y axis, turned

    void addToSpatial();
    void removeFromSpatial();

    void clearPushes();
    // Moves by the mean of the pushes received since the last application.
    void applyPushes();
    // Moves by the mean of `count` pushes summing to `sum` (count > 0), as
    // applyPushes does with its accumulators.
    void applyPush(uint32_t count, ky::Vec3<float> sum);

    // The three steps of a tick (PhysicsWorld::tick calls them).
    void update(float dt);
    void postUpdate(int32_t t0, int32_t t1, float dt);
    // Hands a state change noted by postUpdate to the state callback.
    void deliverStateChange();
    // The ground probe the serial post-update of a moved ground body will
    // make, made ahead, on any thread: it reads only this body and the
    // collision geometry. The serial step takes the answer when the body
    // and the geometry are still what the probe read, and probes anew
    // otherwise, so the outcome is the serial one either way.
    void prepareGroundProbe();
    // The bounds the serial post-update will give the body when it stands
    // where the prepared probe put it, made ahead on any thread; the serial
    // step takes them only for the same position, orientation and extents.
    void prepareBounds();
    void postUpdate_ST(int32_t t0, int32_t t1);
    // postUpdate_ST split in two for a moved ground body whose prepared probe
    // still holds and keeps its layer, the common case: first, on any thread
    // after prepareGroundProbe and prepareBounds, everything that reads and
    // writes only this body, its curves and the collision geometry (the
    // placement, the position's segment, the bounds); true when it ran. Then,
    // on the ticking thread in body order in place of postUpdate_ST, the
    // world's grid and tree entries, which it moves as postUpdate_ST would
    // have with the same position, radius and box. False, changing nothing,
    // for any other body, which postUpdate_ST places whole.
    // Where the move keeps the grid entry in its cell and the new box still
    // holds the leaf's reference point, the common case, it also sets the
    // leaf's box (SwizzleTree::setLeafBoxAside): nothing the ticking thread
    // does to other entries reads or changes either answer, and the tree's
    // decisions read no box.
    // What it hands the world, for each run of bodies on one thread: how
    // many it placed and how many leaf boxes it set (the tree's count of
    // modifications, which the world adds), and the references to the
    // meshes they stood on, for the ticking thread to drop. Nearly every
    // body stands on one of the planet's few meshes, and their counts
    // changed from several threads at once would be the slowest lines of
    // the step. Padded to a line: runs on other threads fill the next ones.
    struct alignas(64) AloneShare {
        uint32_t placed = 0, leafBoxes = 0;
        std::vector<ky::Ref<CollisionMesh>> dropped;
    };
    bool postUpdateAlone(int32_t t0, int32_t t1, AloneShare& share);
    // True when postUpdateAlone ran this tick and the ticking thread still
    // has to visit the body: its state change to deliver, or its grid entry
    // or tree leaf to move (postUpdateShared_ST).
    bool placedAlone() const { return placedAlone_; }
    void postUpdateShared_ST();
    // Hints to the cache, which change nothing, for the serial step's
    // placement of this body a few places ahead of the one in hand: every
    // line of the body, which the serial post-update and the placement read
    // and write nearly all of; then, once those are on hand, what the body
    // points to (its grid entry, tree leaf, curves and histories, and on a
    // serial world the move callbacks' object); then the tree nodes above
    // the leaf and the last keys of the curves. Each stage reads only lines
    // the one before fetched.
    void prefetchPlacement() const
    {
        ky::prefetchObject(this);
    }
    void prefetchSpatial(bool serial) const
    {
        if (gridEntry)
            __builtin_prefetch(gridEntry);
        if (treeLeaf)
            __builtin_prefetch(treeLeaf);
        prefetchBindings(serial);
        // A serial world probes the ground of a moved body in its placement.
        if (serial)
            prefetchGroundTriangle();
    }
    // The ancestor `level` steps above the tree leaf and the other child of
    // the one below it (SwizzleTree::prefetchAncestor).
    void prefetchTreePath(int level) const
    {
        if (treeLeaf)
            ky::SwizzleTree<DynamicObj>::prefetchAncestor(treeLeaf, level);
    }
    void prefetchCurveEnds(bool serial) const;
    // On a serial world, the move callbacks' lines, and a step later what
    // they lead to (PhysicsMoveCallbacks::prefetchPostUpdate).
    void prefetchCallbacksOwn() const;
    void prefetchCallbacksData() const;
    // The same for the parallel post-update and its ground probe: the
    // lines that postUpdate, prepareGroundProbe and prepareBounds read, and
    // then the move callbacks' object, whose post-update reads it first,
    // and the ground triangle.
    void prefetchPrepare() const
    {
        __builtin_prefetch(this);
        __builtin_prefetch(&groundMesh);
        __builtin_prefetch(&active);
        __builtin_prefetch(&state_);
        __builtin_prefetch(&prepared_);
    }
    void prefetchCallbacks() const
    {
        if (moveCallbacks)
            __builtin_prefetch(moveCallbacks);
        prefetchGroundTriangle();
    }
    // For a moved body, the triangle it stood on, which the segment of its
    // ground probe mostly meets: the walk reaches it late, after the tree
    // nodes above it. 48 bytes, on one line or across two.
    [[gnu::always_inline]] void prefetchGroundTriangle() const
    {
        if (posDirty && groundTriangle) {
            __builtin_prefetch(groundTriangle);
            __builtin_prefetch(reinterpret_cast<const char*>(groundTriangle + 1) - 1);
        }
    }
    // The same for the integration and the broad phase's copy of a body
    // that follows: the lines from its position to its physics type
    // pointer, which they read and write nearly all of; then, once those are
    // on hand, its grid entry, whose tag the copy compares.
    [[gnu::always_inline]] void prefetchUpdate() const
    {
        const char* from = reinterpret_cast<const char*>(&pos);
        ky::prefetchLines(from, size_t(reinterpret_cast<const char*>(&spec_ + 1) - from));
    }
    [[gnu::always_inline]] void prefetchGridEntry() const
    {
        if (gridEntry)
            __builtin_prefetch(gridEntry);
    }

    // Placement against the world's collision surfaces.
    bool groundUpdatePlacement();
    bool groundUpdatePlacementOnStructure();
    bool groundUpdateUnderwater();
    bool updateAltitude();
    bool chooseInitialLayer();
    bool snapToGroundAndAlign();
    // Tilts onto the ground triangle, keeping the heading.
    void alignToGroundTriangle();

    PhysicsWorld& world() const { return *world_; }
    const PhysicsSpec& spec() const { return *spec_; }
    void* owner() const { return owner_; }
    DynamicObjState state() const { return state_; }
    float quietTime() const { return quietTime_; }

    uint32_t id;
    ky::Vec3<float> pos;
    ky::Quat<float> orient;
    ky::Vec3<float> up;  // the local z axis, turned
    ky::Vec3<float> prevPos;
    ky::Quat<float> prevOrient;  // at the last orientation recording
    float radius;
    int32_t worldLayer = 0;  // one WorldLayer bit, or 0 before the first placement
    ky::Vec3<float> extents;  // full box lengths along the local axes
    ky::AABB aabb;
    ky::Vec3<float> kickVelocity{};  // added once, in the next integration step
    ky::Vec3<float> velocity{};      // units per second
    ky::Vec3<float> prevVelocity{};
    float gridRadius;  // grid entry radius and broad-phase reach
    std::vector<uint32_t> pushCounts;       // one per worker slot
    std::vector<ky::Vec3<float>> pushSums;  // the matching sums
    // Whether the accumulators may hold a push: set by every write to them,
    // cleared by clearPushes, so that a step clears only those that do and
    // does not read two arrays of its own on the heap for every body. Atomic
    // because pair tests of several slots may mark one body at once.
    std::atomic<bool> pushesHeld{false};
    uint8_t pushRank = 0;                   // higher stays in a push
    int32_t collideWithTypes;               // PhysicsType bits it collides with
    int32_t collisionLayers;                // world layers its surface snaps consider
    ky::Ref<CollisionMesh> groundMesh;
    const CollisionTriangle* groundTriangle = nullptr;  // of groundMesh
    ky::Vec3<float> radialUp{};
    float centreDistance = 0;
    float heightAboveGround = 0;  // Orbital: above the planet radius
    float waterDepth = 0;         // while Underwater

    uint32_t orderIndex = 0;  // its place in the world's id order, kept by the world's step
    bool active = false;
    bool debugWatched = false;
    bool sensorOff = true;  // no pair callbacks
    bool ignoreGravity = false;
    bool posDirty = true;
    bool orientDirty = true;
    bool gridRadiusDirty = false;
    bool pushedThisPass = false;
    bool anchored = false;
    bool kickPending = false;
    bool hasVelocity = false;
    bool alignToGround = false;
    bool allowPushing = false;
    bool pushSideways = false;
    bool isStructure = false;
    bool structureSeek = false;
    bool structurePlacement = false;
    bool onStructure = false;
    bool layersChanged = true;
    bool anySurfaceMesh = false;

    ky::HGrid::Object* gridEntry = nullptr;
    ky::SwizzleTree<DynamicObj>::Node* treeLeaf = nullptr;
    PhysicsMoveCallbacks* moveCallbacks = nullptr;  // not owned
    DynamicObjCurveBinding<ky::Vec3<float>> posCurve;
    DynamicObjCurveBinding<ky::Quat<float>> orientCurve;

private:
    // What prepareGroundProbe read and found.
    struct PreparedProbe {
        bool valid = false;
        bool found = false;
        uint64_t geometryChanges = 0;
        ky::Vec3<float> from{};
        const CollisionMesh* fromMesh = nullptr;
        const CollisionTriangle* fromTriangle = nullptr;
        ky::Vec3<float> direction{};
        float radius = 0;
        int32_t layers = 0;
        bool requireC = false;
        ky::Vec3<float> position{};
        ky::Ref<CollisionMesh> mesh;
        const CollisionTriangle* triangle = nullptr;
    };

    // The curves' and histories' objects, and on a serial world the move
    // callbacks' one (prefetchSpatial).
    void prefetchBindings(bool serial) const;

    // The bounds as they stand, or the prepared ones when they still hold.
    void takeBounds();
    ky::OBB obbAt(const ky::Vec3<float>& position) const;
    void computeUp();
    // Placement by layer, as the serial post-update runs it.
    void placeByLayer();
    // True when the ground probe follows the plain surface, not a structure.
    bool probesPlainGround() const;
    // The plain-ground probe: the prepared answer when it still holds.
    bool probeGround(const CollisionGeometry& geometry);
    // Whether the prepared probe read what the body and the geometry hold now.
    bool preparedProbeHolds(const CollisionGeometry& geometry) const;

    const PhysicsSpec* spec_;  // not owned
    DynamicObjState state_ = DynamicObjState::Moving;
    bool stateChangePending_ = false;
    float quietTime_ = 0;
    std::function<void(DynamicObjState)> stateCallback_;
    PhysicsWorld* world_;
    void* owner_;  // the owning sim entity, not owned
    std::mutex mutex_;  // try-locked by applyPushes
    PreparedProbe prepared_;
    // What postUpdateAlone left to postUpdateShared_ST: whether the grid
    // entry is filed again, and whether with a new radius, and whether the
    // tree's leaf takes the new box.
    bool placedAlone_ = false;
    bool aloneGrid_ = false;
    bool aloneGridChange_ = false;
    bool aloneTree_ = false;
    struct PreparedBounds {
        bool valid = false;
        ky::Vec3<float> position{}, up{}, extents{};
        ky::Quat<float> orient{};
        ky::AABB box{};
    } preparedBounds_;
};
