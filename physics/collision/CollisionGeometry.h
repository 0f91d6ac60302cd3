// CollisionGeometry: the static collision world of one planet, the set of its
// CollisionMeshes (terrain pieces and placed structures) under a second
// bounding-volume tree over the meshes' bounds, and the hit tests against it:
// nearest segment and ray hits, whether a segment meets anything or is
// blocked, the nearest surface point in a box, and the surface-tracking probe
// that bodies use to follow the ground.
//
// Walks visit a node's own primitive, then its left subtree, then its right
// one, and a nearest-hit walk replaces its best only on a strictly smaller
// value, so among equal hits the first one met in that order wins. A walk
// skips the subtrees of the mesh tree that hold no mesh of its layers, which
// it would visit without effect.
//
// Threads: queries may run from any number of threads, also while meshes are
// added. Each query holds the mesh list shared for its walk; an addition holds
// it exclusively only for the append, and the mesh tree is rebuilt lazily by
// the first query after an addition (a query that races an addition may still
// walk the previous tree, which covers a prefix of the same list). No other
// lock is taken. A thread making many queries in a row may hold the list
// shared once for all of them with a ReadScope; it must not add or remove a
// mesh of that geometry while it holds it (that is fatal, not a deadlock).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "ky/Counted.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "physics/collision/CollisionMesh.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/Ray.h"

struct CollisionSegment {
    ky::Vec3<float> start;
    ky::Vec3<float> end;
};

struct SegmentHitResult {
    CollisionMesh* mesh = nullptr;  // none without a hit
    ky::Vec3<float> point{};        // start + fraction (end - start)
    const CollisionTriangle* triangle = nullptr;
    float distance = std::numeric_limits<float>::infinity();  // from the start
};

struct RayHitResult {
    CollisionMesh* mesh = nullptr;
    vorl::TriangleHit hit;
    const CollisionTriangle* triangle = nullptr;
    float distance = std::numeric_limits<float>::infinity();  // in units of the ray direction
    ky::Vec3<float> point{};
};

struct SurfacePointResult {
    CollisionMesh* mesh = nullptr;
    ky::Vec3<float> point{};
    const CollisionTriangle* triangle = nullptr;
};

struct MeshRayResult {
    float distance = std::numeric_limits<float>::infinity();
    const CollisionTriangle* triangle = nullptr;
};

class CollisionGeometry : public ky::Counted {
public:
    CollisionGeometry() = default;
    CollisionGeometry(const CollisionGeometry&) = delete;
    CollisionGeometry& operator=(const CollisionGeometry&) = delete;

    // Holds the geometry's mesh list shared, with its tree built, for the
    // queries this thread makes until the scope ends, so that they take no
    // lock of their own: a run of queries over many bodies then touches the
    // lock's cache line once. A null geometry, or one the thread already
    // holds, is left alone. Additions from other threads wait for the scope,
    // and readers go ahead of a waiting addition: scopes held back to back
    // on several threads keep additions out.
    class ReadScope {
    public:
        explicit ReadScope(const CollisionGeometry* geometry);
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
        ~ReadScope();

    private:
        const CollisionGeometry* geometry_ = nullptr;
        const CollisionGeometry* outer_ = nullptr;
    };

    // A terrain mesh, its tree already built; keeps the mesh's own id.
    void addMesh(const ky::Ref<CollisionMesh>& mesh);
    // A placed structure: the template's triangles turned by `orientation`
    // and moved to `position`, layers Structure, the template's flags, id the
    // next of the geometry's counter.
    ky::Ref<CollisionMesh> addMeshInstance(const CollisionMesh& templ, const ky::Vec3<float>& position,
                                           const ky::Quat<float>& orientation);
    // Structure ids continue after the terrain's: the next instance's id
    // becomes at least `id`.
    void raiseNextMeshId(int32_t id);
    // Takes a placed structure's mesh out: sets its removed flag and drops
    // the list's reference, keeping the other meshes in order. The mesh
    // tree is rebuilt at once, under the same lock, so that no query walks
    // a tree whose items no longer match the list. False (nothing changed)
    // when the mesh is not in the list.
    bool removeMesh(const CollisionMesh* mesh);
    void rebuildTree() const;

    // Nearest front-face hit on meshes passing the filters.
    SegmentHitResult segmentHitTest(const CollisionSegment& segment, int32_t layerMask, bool requireC,
                                    bool requireA) const;
    // Whether segmentHitTest(segment, layerMask, false, false) finds a hit:
    // the same walk, ended at the first hit it meets, for callers that ask
    // only whether anything lies on the segment.
    bool segmentHitsAny(const CollisionSegment& segment, int32_t layerMask) const;
    // Line of fire: a triangle facing the start that the segment crosses, on
    // any mesh of the layers other than `excludedMeshId`.
    bool segmentBlocked(const CollisionSegment& segment, int32_t layerMask, int32_t excludedMeshId) const;
    // Nearest hit of a triangle facing the ray; an empty mask logs at WARN.
    RayHitResult rayHitTest(const ky::Ray& ray, int32_t layerMask, bool requireC, bool requireA) const;
    // Surface tracking: moves `position` onto the surface and updates the
    // last mesh and triangle; false (position kept) when nothing new is
    // found. Tries the segment, the last mesh near the point, a short ray
    // onto the last mesh, then two rays over the whole geometry.
    bool rayHitTest(ky::Vec3<float>& position, ky::Ref<CollisionMesh>& lastMesh,
                    const CollisionTriangle*& lastTriangle, const CollisionSegment& segment,
                    const ky::Vec3<float>& direction, float radius, int32_t layerMask, bool requireC) const;
    // The tracking form over position ± 2 radius direction.
    bool probeSurface(ky::Vec3<float>& position, ky::Ref<CollisionMesh>& lastMesh,
                      const CollisionTriangle*& lastTriangle, const ky::Vec3<float>& direction, float radius,
                      int32_t layerMask, bool requireC) const;
    // The surface point in the box nearest the query point, moved pushOut
    // further away from the query point when pushOut > 0.
    SurfacePointResult nearestSurfacePoint(const ky::Vec3<float>& queryPoint, const ky::AABB& box,
                                           int32_t layerMask, bool requireC, float pushOut) const;

    size_t meshCount() const;
    // Goes up with every mesh added or removed: a query's answer computed at
    // one count holds for as long as the count stays.
    uint64_t changeCount() const { return mChanges.load(std::memory_order_acquire); }
    ky::Ref<CollisionMesh> mesh(size_t index) const;
    // The mesh of the list with the id, or null.
    ky::Ref<CollisionMesh> meshWithId(int32_t id) const;
    int32_t nextMeshId() const;
    // A loaded game's numbering: each mesh named takes its id (the load
    // placed the structures in another order than the game did), the list
    // goes back to id order, as a running geometry keeps it, and the next
    // instance takes `nextId`.
    void renumberMeshes(const std::vector<std::pair<CollisionMesh*, int32_t>>& ids, int32_t nextId);

private:
    // A query's shared hold of the mesh list, the tree first rebuilt when
    // `walksTree`; nothing when the thread holds a ReadScope of the geometry.
    class ReadLock {
    public:
        ReadLock(const CollisionGeometry& geometry, bool walksTree = true);
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;
        ~ReadLock();

    private:
        const CollisionGeometry* geometry_ = nullptr;
    };
    // The mutex, for an exclusive hold; fatal inside the thread's own
    // ReadScope.
    std::shared_mutex& writeLock() const;
    void rebuildIfDirty() const;
    void rebuildTreeLocked() const;  // mMutex held exclusively
    void visitMeshForHit(CollisionMesh& mesh, const CollisionSegment& segment, bool requireC, bool requireA,
                         int32_t layerMask, float& bestFraction, SegmentHitResult& result) const;
    void segmentTestNode(const CollisionSegment& segment, int32_t layerMask, bool requireC, bool requireA,
                         float& bestFraction, SegmentHitResult& result) const;
    RayHitResult rayTestNode(const ky::Ray& ray, int32_t layerMask, bool requireC, bool requireA) const;

    std::vector<ky::Ref<CollisionMesh>> mMeshes;  // mesh tree item i is entry i
    int32_t mNextMeshId = 0;
    mutable vorl::BVHTree mMeshTree;  // rebuilt lazily by the queries
    // Per node of the mesh tree, the layers of every mesh in its subtree
    // (its own included), built with the tree: a walk for some layers skips
    // a subtree that holds none of them.
    mutable std::vector<int32_t> mSubtreeLayers;
    mutable std::atomic<uint8_t> mDirty{1};
    std::atomic<uint64_t> mChanges{0};
    // Shared by queries while they walk, exclusive for appends and rebuilds.
    mutable std::shared_mutex mMutex;
};

// The first-form ray walk over one mesh alone: the nearest triangle facing
// the ray (normal . direction <= -0.0001) that the ray meets.
MeshRayResult rayTestMeshTriangles(const CollisionMesh& mesh, const ky::Ray& ray);
