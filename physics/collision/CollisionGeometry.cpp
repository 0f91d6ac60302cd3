#include "physics/collision/CollisionGeometry.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Mat3.h"
#include "physics/WorldLayer.h"
#include "physics/collision/TreeWalk.h"

using collision_detail::classifySegment;
using collision_detail::walkTree;

namespace {
using V3 = ky::Vec3<float>;
using Node = vorl::BVHTree::Node;

bool meshPasses(const CollisionMesh& mesh, int32_t layerMask, bool requireC, bool requireA)
{
    return (mesh.mFlagC || !requireC) && (mesh.mFlagA || !requireA) && (mesh.mLayers & layerMask) != 0;
}

// The subtree's meshes include one of the layers.
bool subtreeHasLayers(const std::vector<int32_t>& subtreeLayers, const vorl::BVHTree& tree, const Node& node,
                      int32_t layerMask)
{
    return (subtreeLayers[size_t(&node - tree.nodes.data())] & layerMask) != 0;
}

// Walks the meshes of the layers whose subtree boxes the segment meets;
// visit(mesh index) returns false to end the walk.
template <class Visit>
void walkMeshesOnSegment(const vorl::BVHTree& meshTree, const std::vector<int32_t>& subtreeLayers,
                         const vorl::SegmentAabbTest& segment, int32_t layerMask, Visit&& visit)
{
    walkTree(
        meshTree,
        [&](const Node& node) {
            if (!subtreeHasLayers(subtreeLayers, meshTree, node, layerMask))
                return 0;
            return classifySegment(segment, node);
        },
        visit);
}

void warnEmptyMask()
{
    KY_LOG(Warn) << "CollisionGeometry::rayHitTest called with empty flags";
}

// Whether every closest point that closestPointOnTriangle finds for p on a
// triangle of the node's subtree comes out further than sqrt(bound) from p,
// its squared distance rounded above bound, so that none of them could
// replace a best of bound. The subtree's triangles lie in its box, and a
// computed closest point strays from its triangle's true one through
// rounding only, by no more than CollisionMesh::closestPointStray: with R
// the distance to the box's furthest corner, no nearer than any of its
// triangles' vertices, and the subtree's largest shape measure. The margin
// below is ten times that, and a NaN or infinity anywhere keeps the
// subtree.
bool beyondBound(const Node& node, float shapeSlack, const V3& p, float bound)
{
    float near = 0, far = 0, size = 0;
    for (int a = 0; a < 3; ++a) {
        const float below = node.box.min[a] - p[a], above = p[a] - node.box.max[a];
        const float gap = std::max({below, above, 0.0f});
        const float reach = std::max(std::fabs(below), std::fabs(above));
        near += gap * gap;
        far += reach * reach;
        size = std::max({size, std::fabs(node.box.min[a]), std::fabs(node.box.max[a]), std::fabs(p[a])});
    }
    const float stray = 10 * CollisionMesh::closestPointStray(far, shapeSlack, size);
    return std::sqrt(near) * (1 - 1e-5f) - stray > std::sqrt(bound) * (1 + 1e-5f);
}

// The nearest closest point on the triangles of `mesh` within `box`
// (squared distance from p, strictly smaller wins). The walk passes over the
// subtrees whose every point would come out further than the best so far or
// than `pruneAbove`, which could not give the answer: none of their points
// would be strictly nearer than one already found, and one found is never
// further than the best.
const CollisionTriangle* nearestOnMesh(const CollisionMesh& mesh, const V3& p, const ky::AABB& box, V3& best,
                                       float& bestDistSq,
                                       float pruneAbove = std::numeric_limits<float>::infinity())
{
    const CollisionTriangle* found = nullptr;
    const std::vector<float>& slack = mesh.shapeSlack();
    const bool measured = slack.size() == mesh.mTree.nodes.size();
    const Node* nodes = mesh.mTree.nodes.data();
    walkTree(
        mesh.mTree,
        [&](const Node& node) {
            const int c = box.classifyAgainstNode(node.box, node.primitiveBox);
            const float bound = std::min(bestDistSq, pruneAbove);
            if (c != 0 && measured && bound < std::numeric_limits<float>::infinity() &&
                beyondBound(node, slack[size_t(&node - nodes)], p, bound))
                return 0;
            return c;
        },
        [&](uint64_t i) {
            const CollisionTriangle& t = mesh.mTriangles[i];
            V3 q;
            vorl::closestPointOnTriangle(q, p, t.a, t.b, t.c);
            float d = ky::lengthSquared(q - p);
            if (d < bestDistSq) {
                bestDistSq = d;
                best = q;
                found = &t;
            }
            return true;
        });
    return found;
}
}  // namespace

void CollisionGeometry::addMesh(const ky::Ref<CollisionMesh>& mesh)
{
    std::unique_lock lock(writeLock());
    mMeshes.push_back(mesh);
    mDirty.store(1);
    mChanges.fetch_add(1, std::memory_order_acq_rel);
}

void CollisionGeometry::raiseNextMeshId(int32_t id)
{
    std::unique_lock lock(writeLock());
    if (id > mNextMeshId)
        mNextMeshId = id;
}

ky::Ref<CollisionMesh> CollisionGeometry::addMeshInstance(const CollisionMesh& templ, const V3& position,
                                                          const ky::Quat<float>& orientation)
{
    ky::Mat3 rot = ky::Quat<float>::toMat3(orientation);
    ky::Ref<CollisionMesh> mesh;
    {
        // The id is drawn under the lock so that concurrent placements number
        // their structures one after another.
        std::unique_lock lock(writeLock());
        mesh = new CollisionMesh(mNextMeshId++, WL_Structure, templ.mFlagA, templ.mFlagC, templ.mFlagB);
    }
    mesh->mTriangles.reserve(templ.mTriangles.size());
    for (const CollisionTriangle& t : templ.mTriangles)
        mesh->mTriangles.push_back({rot * t.a + position, rot * t.b + position, rot * t.c + position, rot * t.normal});
    std::vector<ky::AABB> boxes;
    boxes.reserve(mesh->mTriangles.size());
    for (const CollisionTriangle& t : mesh->mTriangles) {
        boxes.push_back(t.bounds());
        mesh->mBounds.merge(boxes.back());
    }
    mesh->mTree.build(boxes);
    mesh->measureShapes();
    std::unique_lock lock(writeLock());
    mMeshes.push_back(mesh);
    mDirty.store(1);
    mChanges.fetch_add(1, std::memory_order_acq_rel);
    return mesh;
}

bool CollisionGeometry::removeMesh(const CollisionMesh* mesh)
{
    std::unique_lock lock(writeLock());
    for (auto it = mMeshes.begin(); it != mMeshes.end(); ++it) {
        if (it->get() != mesh)
            continue;
        (*it)->removed.store(true);
        mMeshes.erase(it);
        mDirty.store(1);
        mChanges.fetch_add(1, std::memory_order_acq_rel);
        rebuildTreeLocked();
        return true;
    }
    return false;
}

void CollisionGeometry::rebuildTree() const
{
    std::unique_lock lock(writeLock());
    rebuildTreeLocked();
}

void CollisionGeometry::rebuildTreeLocked() const
{
    if (mDirty.load() == 0)
        return;
    std::vector<ky::AABB> bounds;
    bounds.reserve(mMeshes.size());
    for (const ky::Ref<CollisionMesh>& m : mMeshes)
        bounds.push_back(m->mBounds);
    mMeshTree.build(bounds);
    // Pre-order: every child comes after its parent, so one backward pass
    // sums each subtree before the node above it.
    const std::vector<Node>& nodes = mMeshTree.nodes;
    mSubtreeLayers.assign(nodes.size(), 0);
    for (size_t n = nodes.size(); n-- > 0;) {
        int32_t layers = mMeshes[nodes[n].primitive]->mLayers;
        if (nodes[n].left != 0)
            layers |= mSubtreeLayers[size_t(nodes[n].left)];
        if (nodes[n].right != 0)
            layers |= mSubtreeLayers[size_t(nodes[n].right)];
        mSubtreeLayers[n] = layers;
    }
    mDirty.store(0);
}

namespace {
// The geometry whose mesh list the thread holds shared through a ReadScope.
thread_local const CollisionGeometry* heldByThread = nullptr;
}  // namespace

CollisionGeometry::ReadScope::ReadScope(const CollisionGeometry* geometry)
{
    if (!geometry || heldByThread == geometry)
        return;
    // The tree is built before the list is held: a query inside the scope
    // can no longer rebuild it. An addition that comes in between dirties
    // it again, and the scope lets go and builds once more.
    for (;;) {
        geometry->rebuildIfDirty();
        geometry->mMutex.lock_shared();
        if (geometry->mDirty.load() == 0)
            break;
        geometry->mMutex.unlock_shared();
    }
    geometry_ = geometry;
    outer_ = heldByThread;
    heldByThread = geometry;
}

CollisionGeometry::ReadScope::~ReadScope()
{
    if (!geometry_)
        return;
    heldByThread = outer_;
    geometry_->mMutex.unlock_shared();
}

CollisionGeometry::ReadLock::ReadLock(const CollisionGeometry& geometry, bool walksTree)
{
    if (heldByThread == &geometry)
        return;
    if (walksTree)
        geometry.rebuildIfDirty();
    geometry.mMutex.lock_shared();
    geometry_ = &geometry;
}

CollisionGeometry::ReadLock::~ReadLock()
{
    if (geometry_)
        geometry_->mMutex.unlock_shared();
}

std::shared_mutex& CollisionGeometry::writeLock() const
{
    // Waiting for the exclusive lock under one's own shared hold never ends.
    if (heldByThread == this)
        ky::fatal("CollisionGeometry changed inside a ReadScope of the same thread");
    return mMutex;
}

void CollisionGeometry::rebuildIfDirty() const
{
    if (mDirty.load() != 0)
        rebuildTree();
}

size_t CollisionGeometry::meshCount() const
{
    ReadLock lock(*this, false);
    return mMeshes.size();
}

ky::Ref<CollisionMesh> CollisionGeometry::mesh(size_t index) const
{
    ReadLock lock(*this, false);
    return index < mMeshes.size() ? mMeshes[index] : ky::Ref<CollisionMesh>();
}

ky::Ref<CollisionMesh> CollisionGeometry::meshWithId(int32_t id) const
{
    ReadLock lock(*this, false);
    for (const ky::Ref<CollisionMesh>& m : mMeshes)
        if (m->mId == id)
            return m;
    return ky::Ref<CollisionMesh>();
}

int32_t CollisionGeometry::nextMeshId() const
{
    ReadLock lock(*this, false);
    return mNextMeshId;
}

void CollisionGeometry::renumberMeshes(const std::vector<std::pair<CollisionMesh*, int32_t>>& ids, int32_t nextId)
{
    std::unique_lock lock(writeLock());
    for (const auto& [mesh, id] : ids)
        mesh->mId = id;
    std::stable_sort(mMeshes.begin(), mMeshes.end(),
                     [](const ky::Ref<CollisionMesh>& a, const ky::Ref<CollisionMesh>& b) { return a->mId < b->mId; });
    mNextMeshId = nextId;
    mDirty.store(1);
}

void CollisionGeometry::visitMeshForHit(CollisionMesh& mesh, const CollisionSegment& s, bool requireC,
                                        bool requireA, int32_t layerMask, float& bestFraction,
                                        SegmentHitResult& result) const
{
    if (!meshPasses(mesh, layerMask, requireC, requireA))
        return;
    const CollisionTriangle* best = mesh.segmentTest(s.start, s.end, bestFraction);
    if (best) {
        V3 d = s.end - s.start;
        result = {&mesh, s.start + d * bestFraction, best, ky::length(d) * bestFraction};
    }
}

void CollisionGeometry::segmentTestNode(const CollisionSegment& s, int32_t layerMask, bool requireC, bool requireA,
                                        float& bestFraction, SegmentHitResult& result) const
{
    const vorl::SegmentAabbTest segment(s.start, s.end);
    walkMeshesOnSegment(mMeshTree, mSubtreeLayers, segment, layerMask, [&](uint64_t i) {
        visitMeshForHit(*mMeshes[i], s, requireC, requireA, layerMask, bestFraction, result);
        return true;
    });
}

SegmentHitResult CollisionGeometry::segmentHitTest(const CollisionSegment& segment, int32_t layerMask,
                                                   bool requireC, bool requireA) const
{
    ReadLock lock(*this);
    SegmentHitResult result;
    float bestFraction = 2;
    segmentTestNode(segment, layerMask, requireC, requireA, bestFraction, result);
    return result;
}

bool CollisionGeometry::segmentHitsAny(const CollisionSegment& s, int32_t layerMask) const
{
    ReadLock lock(*this);
    const vorl::SegmentAabbTest segment(s.start, s.end);
    bool hit = false;
    walkMeshesOnSegment(mMeshTree, mSubtreeLayers, segment, layerMask, [&](uint64_t m) {
        const CollisionMesh& mesh = *mMeshes[m];
        if (!meshPasses(mesh, layerMask, false, false))
            return true;
        walkTree(
            mesh.mTree, [&](const Node& node) { return classifySegment(segment, node); },
            [&](uint64_t i) {
                const CollisionTriangle& t = mesh.mTriangles[i];
                // The nearest-hit walk's first replacement of its best
                // (which starts at 2): a NaN fraction is no hit there.
                float f;
                hit = vorl::segmentHitsTriangle(s.start, s.end, t.a, t.b, t.c, &f) && f < 2.0f;
                return !hit;
            });
        return !hit;
    });
    return hit;
}

bool CollisionGeometry::segmentBlocked(const CollisionSegment& s, int32_t layerMask, int32_t excludedMeshId) const
{
    ReadLock lock(*this);
    if (mMeshTree.nodes.empty())
        return false;
    V3 d = s.end - s.start;
    const vorl::SegmentAabbTest segment(s.start, s.end);
    auto classify = [&](const Node& node) { return classifySegment(segment, node); };
    bool blocked = false;
    walkMeshesOnSegment(mMeshTree, mSubtreeLayers, segment, layerMask, [&](uint64_t m) {
        const CollisionMesh& mesh = *mMeshes[m];
        if ((mesh.mLayers & layerMask) == 0 || mesh.mId == excludedMeshId)
            return true;
        walkTree(mesh.mTree, classify, [&](uint64_t i) {
            const CollisionTriangle& t = mesh.mTriangles[i];
            if (ky::dot(t.normal, d) <= -0.0001f && vorl::segmentHitsTriangle(s.start, s.end, t.a, t.b, t.c))
                blocked = true;
            return !blocked;
        });
        return !blocked;
    });
    return blocked;
}

MeshRayResult rayTestMeshTriangles(const CollisionMesh& mesh, const ky::Ray& ray)
{
    MeshRayResult result;
    walkTree(
        mesh.mTree, [&](const Node& node) { return vorl::classifyRayAgainstNode(ray.origin, ray.direction, node); },
        [&](uint64_t i) {
            const CollisionTriangle& t = mesh.mTriangles[i];
            if (ky::dot(t.normal, ray.direction) > -0.0001f)
                return true;
            vorl::TriangleHit hit;
            if (vorl::rayIntersectsTriangle(ray, t.a, t.b, t.c, hit) && hit.t < result.distance) {
                result.distance = hit.t;
                result.triangle = &t;
            }
            return true;
        });
    return result;
}

RayHitResult CollisionGeometry::rayTestNode(const ky::Ray& ray, int32_t layerMask, bool requireC,
                                            bool requireA) const
{
    RayHitResult result;
    walkTree(
        mMeshTree,
        [&](const Node& node) {
            if (!subtreeHasLayers(mSubtreeLayers, mMeshTree, node, layerMask))
                return 0;
            return vorl::classifyRayAgainstNode(ray.origin, ray.direction, node);
        },
        [&](uint64_t m) {
            CollisionMesh& mesh = *mMeshes[m];
            if (!meshPasses(mesh, layerMask, requireC, requireA))
                return true;
            walkTree(
                mesh.mTree,
                [&](const Node& node) { return vorl::classifyRayAgainstNode(ray.origin, ray.direction, node); },
                [&](uint64_t i) {
                    const CollisionTriangle& t = mesh.mTriangles[i];
                    if (ky::dot(t.normal, ray.direction) > -0.0001f)
                        return true;
                    vorl::TriangleHit hit;
                    if (vorl::rayIntersectsTriangle(ray, t.a, t.b, t.c, hit) && hit.t < result.distance) {
                        result.distance = hit.t;
                        result.hit = hit;
                        result.triangle = &t;
                        result.mesh = &mesh;
                    }
                    return true;
                });
            return true;
        });
    if (result.triangle)
        result.point = ray.origin + ray.direction * result.distance;
    return result;
}

RayHitResult CollisionGeometry::rayHitTest(const ky::Ray& ray, int32_t layerMask, bool requireC,
                                           bool requireA) const
{
    if (layerMask == 0) {
        warnEmptyMask();
        return {};
    }
    ReadLock lock(*this);
    return rayTestNode(ray, layerMask, requireC, requireA);
}

bool CollisionGeometry::rayHitTest(V3& position, ky::Ref<CollisionMesh>& lastMesh,
                                   const CollisionTriangle*& lastTriangle, const CollisionSegment& segment,
                                   const V3& direction, float radius, int32_t layerMask, bool requireC) const
{
    // 1: the segment around the previous position.
    SegmentHitResult s = segmentHitTest(segment, layerMask, requireC, false);
    if (s.mesh) {
        position = s.point;
        lastTriangle = s.triangle;
        if (lastMesh.get() != s.mesh)
            lastMesh = s.mesh;
        return true;
    }
    // 2: the previous mesh near the previous point, then any mesh there.
    if (lastMesh) {
        float r10 = 10 * radius;
        ky::AABB box{position - V3{r10, r10, r10}, position + V3{r10, r10, r10}};
        if ((lastMesh->mLayers & layerMask) != 0) {
            V3 best;
            float bestDistSq = std::numeric_limits<float>::infinity();
            if (const CollisionTriangle* t = nearestOnMesh(*lastMesh, position, box, best, bestDistSq)) {
                position = best;
                lastTriangle = t;
                return true;
            }
        }
        SurfacePointResult n = nearestSurfacePoint(position, box, layerMask, requireC, 0.0001f);
        if (n.mesh && n.mesh != lastMesh.get())
            lastMesh = n.mesh;
        if (n.triangle) {
            position = n.point;
            lastTriangle = n.triangle;
            return true;
        }
    }
    // 3: a short ray down onto the previous mesh, when it is of the layers
    // asked for: a body seeking structures from the ground must not find the
    // ground it stands on here.
    ky::Ray ray{position + direction, -direction, 0};
    if (lastMesh && (lastMesh->mLayers & layerMask) != 0) {
        MeshRayResult r = rayTestMeshTriangles(*lastMesh, ray);
        if (r.triangle) {
            position = ray.origin - direction * r.distance;
            lastTriangle = r.triangle;
            return true;
        }
    }
    // 4 and 5: the same ray over the whole geometry, then one from far above.
    for (float lift : {1.0f, 10000.0f}) {
        ray.origin = position + direction * lift;
        RayHitResult h = rayHitTest(ray, layerMask, requireC, false);
        if (!h.triangle)
            continue;
        if (h.triangle == lastTriangle)
            return false;
        position = h.point;
        lastTriangle = h.triangle;
        lastMesh = h.mesh;
        return true;
    }
    return false;
}

bool CollisionGeometry::probeSurface(V3& position, ky::Ref<CollisionMesh>& lastMesh,
                                     const CollisionTriangle*& lastTriangle, const V3& direction, float radius,
                                     int32_t layerMask, bool requireC) const
{
    CollisionSegment segment{position + direction * (2 * radius), position - direction * (2 * radius)};
    return rayHitTest(position, lastMesh, lastTriangle, segment, direction, radius, layerMask, requireC);
}

SurfacePointResult CollisionGeometry::nearestSurfacePoint(const V3& queryPoint, const ky::AABB& box,
                                                          int32_t layerMask, bool requireC, float pushOut) const
{
    ReadLock lock(*this);
    SurfacePointResult result;
    float bestDistSq = std::numeric_limits<float>::infinity();
    walkTree(
        mMeshTree,
        [&](const Node& node) {
            if (!subtreeHasLayers(mSubtreeLayers, mMeshTree, node, layerMask))
                return 0;
            return box.classifyAgainstNode(node.box, node.primitiveBox);
        },
        [&](uint64_t m) {
            CollisionMesh& mesh = *mMeshes[m];
            if (!(mesh.mFlagC || !requireC) || (mesh.mLayers & layerMask) == 0)
                return true;
            V3 point;
            float meshBest = std::numeric_limits<float>::infinity();
            const CollisionTriangle* t = nearestOnMesh(mesh, queryPoint, box, point, meshBest, bestDistSq);
            if (t && meshBest < bestDistSq) {
                bestDistSq = meshBest;
                result = {&mesh, point, t};
            }
            return true;
        });
    if (result.mesh && pushOut > 0) {
        result.point += (result.point - queryPoint).normalized() * pushOut;
    }
    return result;
}
