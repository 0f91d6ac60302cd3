#include "physics/world/DynamicObj.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "history/EntityHistory.h"
#include "history/LinearCurve.h"
#include "ky/Fatal.h"
#include "ky/Mat3.h"
#include "ky/Probe.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/PhysicsMoveCallbacks.h"
#include "physics/world/PhysicsWorld.h"

namespace {
using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

bool hasNaN(const V3& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }
bool hasNaN(const Q& q) { return std::isnan(q.x) || std::isnan(q.y) || std::isnan(q.z) || std::isnan(q.w); }
}  // namespace

DynamicObj::DynamicObj(PhysicsWorld& world, const PhysicsSpec& spec, uint32_t id, const V3& position,
                       const Q& orientation, void* owner, bool alignToGround, bool active)
    : id(id), pos(position), orient(orientation), prevPos(position), prevOrient(orientation),
      radius(spec.radius), extents{spec.radius, spec.radius, spec.radius},
      aabb{position - V3{spec.radius, spec.radius, spec.radius}, position + V3{spec.radius, spec.radius, spec.radius}},
      gridRadius(spec.radius + 1), collideWithTypes(spec.collideWithTypes), collisionLayers(spec.collisionLayers),
      radialUp(position.normalized()), spec_(&spec), world_(&world), owner_(owner)
{
    computeUp();
    this->active = active;
    ignoreGravity = spec.ignoreGravity;
    this->alignToGround = alignToGround;
    allowPushing = spec.allowPushing;
    pushSideways = spec.pushSideways;
    isStructure = spec.type == PT_Structure;
    if (hasNaN(position))
        ky::fatal("DynamicObj constructor given NaN pos");
    if (hasNaN(orientation))
        ky::fatal("DynamicObj constructor given NaN orient");
    pushCounts.assign(world.workerSlots(), 0);
    pushSums.assign(world.workerSlots(), V3{});
    if (active)
        chooseInitialLayer();
}

DynamicObj::~DynamicObj() { removeFromSpatial(); }

void DynamicObj::computeUp()
{
    const Q& q = orient;
    up = {2 * (q.x * q.z + q.w * q.y), 2 * (q.y * q.z - q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y)};
}

V3 DynamicObj::forward() const
{
    const Q& q = orient;
    return -V3{2 * (q.x * q.y - q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z + q.w * q.x)};
}

void DynamicObj::setActive(bool on)
{
    if (active == on)
        return;
    kickPending = false;
    hasVelocity = false;
    kickVelocity = velocity = prevVelocity = V3{};
    active = on;
    if (on)
        addToSpatial();
    else
        removeFromSpatial();
}

void DynamicObj::setWorldLayer(int32_t layer)
{
    if (layer == worldLayer)
        return;
    bool gridChanges =
        worldLayer == 0 || layer == 0 || &world_->getHGrid(worldLayer) != &world_->getHGrid(layer);
    if (gridChanges && active) {
        removeFromSpatial();
        worldLayer = layer;
        addToSpatial();
    } else {
        worldLayer = layer;
    }
    posDirty = true;
    bool placed = (layer & 0x4f) != 0 || (layer == WL_Underwater && spec_->underwater);
    if (active && !placed) {
        groundMesh = nullptr;
        groundTriangle = nullptr;
        updateAltitude();
    } else {
        centreDistance = heightAboveGround = waterDepth = 0;
    }
}

void DynamicObj::setExtents(const V3& e)
{
    extents = e;
    if (spec_->syncRadiusToExtents) {
        radius = 0.5f * std::sqrt(e.x * e.x + e.y * e.y);
        float g = std::max(radius + 1, gridRadius);
        if (g != gridRadius) {
            gridRadius = g;
            gridRadiusDirty = true;
        }
    }
    posDirty = true;
    updateAabb();
    if (treeLeaf)
        world_->tree().update(treeLeaf, aabb);
}

void DynamicObj::setStateCallback(std::function<void(DynamicObjState)> callback) { stateCallback_ = std::move(callback); }

void DynamicObj::warp(const V3& position, const Q& orientation, int32_t layer)
{
    if (hasNaN(position))
        ky::fatal("DynamicObj::warp tried to set NaN pos");
    if (hasNaN(orientation))
        ky::fatal("DynamicObj::warp tried to set NaN orient");
    pos = prevPos = position;
    orient = prevOrient = orientation;
    computeUp();
    posDirty = orientDirty = true;
    groundMesh = nullptr;
    groundTriangle = nullptr;
    updateAabb();
    setWorldLayer(layer);
    if (treeLeaf)
        world_->tree().update(treeLeaf, aabb);
    placeByLayer();
    prevPos = position;
    kickVelocity = velocity = prevVelocity = V3{};
    kickPending = hasVelocity = false;
    clearPushes();
}

void DynamicObj::restoreRecordedMotion(int32_t t0, int32_t t1)
{
    LinearCurve<V3>* p = posCurve.curve && !posCurve.curve->empty() ? posCurve.curve : nullptr;
    LinearCurve<Q>* q = orientCurve.curve && !orientCurve.curve->empty() ? orientCurve.curve : nullptr;
    if (p)
        pos = prevPos = p->sample(t1);
    if (q)
        orient = prevOrient = q->sample(t1);
    if (hasNaN(pos) || hasNaN(orient))
        ky::fatal("DynamicObj::restoreRecordedMotion read NaN pos or orient");
    computeUp();
    updateAabb();
    if (gridEntry)
        world_->getHGrid(worldLayer).move(gridEntry, pos);
    if (treeLeaf)
        world_->tree().update(treeLeaf, aabb);
    // The tick's record left posDirty set when the body moved in it, and
    // the orientation settled (its target is not recorded).
    const bool posClosed = p && p->back().time == t1;
    const bool orientClosed = q && q->back().time == t1;
    posDirty = posClosed && ky::lengthSquared(p->sample(t0) - pos) > 1e-5f;
    orientDirty = false;
    quietTime_ = 0;
    stateChangePending_ = false;
    if (posClosed || orientClosed) {
        state_ = DynamicObjState::Moving;
    } else {
        state_ = DynamicObjState::AtRest;
        stateChangePending_ = true;
        deliverStateChange();
    }
}

DynamicObjMotion DynamicObj::savedMotion() const
{
    DynamicObjMotion m;
    m.pos = pos;
    m.orient = orient;
    m.prevPos = prevPos;
    m.prevOrient = prevOrient;
    m.velocity = velocity;
    m.prevVelocity = prevVelocity;
    m.kickVelocity = kickVelocity;
    m.quietTime = quietTime_;
    m.gridRadius = gridRadius;
    m.moving = state_ == DynamicObjState::Moving;
    m.posDirty = posDirty;
    m.orientDirty = orientDirty;
    m.kickPending = kickPending;
    m.hasVelocity = hasVelocity;
    m.allowPushing = allowPushing;
    m.pushSideways = pushSideways;
    m.pushedThisPass = pushedThisPass;
    m.collideWithTypes = collideWithTypes;
    m.collisionLayers = collisionLayers;
    m.keepsCollision = true;
    m.worldLayer = worldLayer;
    m.bounds = aabb;
    m.keepsBounds = true;
    if (groundMesh && groundTriangle) {
        const std::vector<CollisionTriangle>& t = groundMesh->mTriangles;
        if (!t.empty() && groundTriangle >= t.data() && groundTriangle < t.data() + t.size()) {
            m.groundMeshId = groundMesh->mId;
            m.groundTriangleIndex = int32_t(groundTriangle - t.data());
        }
    }
    return m;
}

void DynamicObj::restoreSavedMotion(const DynamicObjMotion& m)
{
    if (hasNaN(m.pos) || hasNaN(m.orient) || hasNaN(m.prevPos) || hasNaN(m.prevOrient))
        ky::fatal("DynamicObj::restoreSavedMotion given NaN pos or orient");
    // The layer first: a change of grid files the body again, and a layer
    // that is not placed takes its altitude, which the values below then
    // settle as they were.
    if (m.worldLayer != 0 && m.worldLayer != worldLayer)
        setWorldLayer(m.worldLayer);
    pos = m.pos;
    orient = m.orient;
    prevPos = m.prevPos;
    prevOrient = m.prevOrient;
    velocity = m.velocity;
    prevVelocity = m.prevVelocity;
    kickVelocity = m.kickVelocity;
    quietTime_ = m.quietTime;
    posDirty = m.posDirty;
    orientDirty = m.orientDirty;
    kickPending = m.kickPending;
    hasVelocity = m.hasVelocity;
    allowPushing = m.allowPushing;
    pushSideways = m.pushSideways;
    // The next broad phase clears it, as it does after every tick.
    pushedThisPass = m.pushedThisPass;
    if (m.keepsCollision) {
        collideWithTypes = m.collideWithTypes;
        collisionLayers = m.collisionLayers;
    }
    // The mesh it stood on, which the load's placement may have judged
    // otherwise.
    if (m.groundTriangleIndex >= 0 && (!groundMesh || groundMesh->mId != m.groundMeshId) &&
        world_->collisionGeometry)
        if (ky::Ref<CollisionMesh> mesh = world_->collisionGeometry->meshWithId(m.groundMeshId))
            groundMesh = mesh;
    if (groundMesh && m.groundTriangleIndex >= 0 && groundMesh->mId == m.groundMeshId &&
        size_t(m.groundTriangleIndex) < groundMesh->mTriangles.size())
        groundTriangle = &groundMesh->mTriangles[size_t(m.groundTriangleIndex)];
    computeUp();
    if (m.keepsBounds)
        aabb = m.bounds;
    else
        updateAabb();
    // A moving agent senses farther than a standing one: the grid entry
    // takes the saved reach at once, as the saved tick's record had.
    if (m.gridRadius > 0 && m.gridRadius != gridRadius) {
        gridRadius = m.gridRadius;
        if (gridEntry)
            world_->getHGrid(worldLayer).change(gridEntry, pos, gridRadius);
    } else if (gridEntry) {
        world_->getHGrid(worldLayer).move(gridEntry, pos);
    }
    gridRadiusDirty = false;
    if (treeLeaf)
        world_->tree().update(treeLeaf, aabb);
    const DynamicObjState state = m.moving ? DynamicObjState::Moving : DynamicObjState::AtRest;
    if (state != state_) {
        state_ = state;
        stateChangePending_ = true;
        deliverStateChange();
    }
}

void DynamicObj::setOrient(const Q& q)
{
    if (hasNaN(q))
        ky::fatal("DynamicObj::setOrient tried to set NaN orient");
    float k = 1.0f / (std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + 1.1754944e-38f);
    orient = {q.x * k, q.y * k, q.z * k, q.w * k};
    computeUp();
    orientDirty = true;
}

ky::OBB DynamicObj::getObb() const { return obbAt(pos); }

ky::OBB DynamicObj::obbAt(const V3& position) const
{
    ky::OBB box;
    box.center = position + up * (extents.z / 2);
    box.halfExtents = extents / 2;
    ky::Mat3 m = Q::toMat3(orient);
    for (int i = 0; i < 3; ++i)
        box.axes[i] = {m(0, i), m(1, i), m(2, i)};
    return box;
}

void DynamicObj::updateAabb() { aabb = getObb().bounds(); }

void DynamicObj::prepareBounds()
{
    PreparedBounds& b = preparedBounds_;
    b.valid = false;
    if (!active)
        return;
    b.position = prepared_.valid ? prepared_.position : pos;
    b.up = up;
    b.extents = extents;
    b.orient = orient;
    b.box = obbAt(b.position).bounds();
    b.valid = true;
}

void DynamicObj::takeBounds()
{
    const PreparedBounds& b = preparedBounds_;
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    if (b.valid && same(b.position, pos) && same(b.up, up) && same(b.extents, extents) && same(b.orient, orient))
        aabb = b.box;
    else
        updateAabb();
}

V3 DynamicObj::getSurfacePosition() const
{
    if (worldLayer != WL_Underwater)
        return pos;
    return pos + pos / (ky::length(pos) + 1.1754944e-38f) * waterDepth;
}

bool DynamicObj::isInRangeAndArc(const V3& point, float range, float arc) const
{
    V3 p = point;
    if (worldLayer == WL_Air || worldLayer == WL_Orbital)
        p = point.normalized() * centreDistance;
    V3 d = p - pos;
    if (ky::lengthSquared(d) > range * range)
        return false;
    if (arc >= 3.1415927f)
        return true;
    return arc > ky::angleBetween(forward(), d);
}

bool DynamicObj::isLowAir() const
{
    return worldLayer == WL_Air && (heightAboveGround <= 45 || centreDistance <= world_->planetRadius + 45);
}

bool DynamicObj::isHighOrbit() const
{
    return worldLayer == WL_Orbital && (heightAboveGround >= 340 || centreDistance >= world_->planetRadius + 340);
}

void DynamicObj::addToSpatial()
{
    if (worldLayer == 0 || !spec_->addToSpatialDb)
        return;
    if (!gridEntry)
        gridEntry = world_->getHGrid(worldLayer).insert(pos, gridRadius, this);
    if (!treeLeaf)
        treeLeaf = world_->tree().insert(aabb, this, uint32_t(worldLayer));
}

void DynamicObj::removeFromSpatial()
{
    if (gridEntry) {
        // The entry was filed under the layer's grid; the layer only changes
        // within one grid while the body stays filed.
        world_->getHGrid(worldLayer).remove(gridEntry);
        gridEntry = nullptr;
    }
    if (treeLeaf) {
        world_->tree().remove(treeLeaf);
        treeLeaf = nullptr;
    }
}

void DynamicObj::clearPushes()
{
    for (size_t i = 0; i < pushCounts.size(); ++i) {
        pushCounts[i] = 0;
        pushSums[i] = V3{};
    }
    pushesHeld.store(false, std::memory_order_relaxed);
}

void DynamicObj::applyPushes()
{
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return;  // the holder applies the same pushes
    uint32_t n = 0;
    V3 s{};
    for (size_t i = 0; i < pushCounts.size(); ++i) {
        n += pushCounts[i];
        s += pushSums[i];
    }
    if (n == 0)
        return;
    applyPush(n, s);
    clearPushes();
}

void DynamicObj::applyPush(uint32_t count, V3 sum)
{
    if (count > 1)
        sum = sum / float(count);
    if (!pushSideways) {
        V3 f = forward();
        sum = f * ky::dot(sum, f);
    }
    pos += sum;
    posDirty = true;
    pushedThisPass = true;
}

void DynamicObj::update(float dt)
{
    prevPos = pos;
    if (groundMesh && groundMesh->removed.load(std::memory_order_relaxed)) {
        groundMesh = nullptr;
        groundTriangle = nullptr;
    }
    if (!active)
        return;
    if ((worldLayer == WL_Air || worldLayer == WL_Orbital) && !ignoreGravity) {
        velocity += radialUp * (-10 * spec_->gravityScale * dt);
        hasVelocity = true;
    }
    if (!kickPending && !hasVelocity) {
        prevVelocity = velocity;
        return;
    }
    if (hasVelocity) {
        float f = dt * spec_->airFriction;
        if (ky::lengthSquared(velocity) > 1e-4f && f < 1) {
            velocity -= velocity * f;
        } else {
            velocity = V3{};
            hasVelocity = false;
        }
    }
    V3 v = velocity;
    if (kickPending) {
        v += kickVelocity;
        kickVelocity = V3{};
        kickPending = false;
    }
    pos += (v + prevVelocity) * dt * 0.5f;
    posDirty = true;
    prevVelocity = v;
}

void DynamicObj::postUpdate(int32_t t0, int32_t t1, float dt)
{
    if (!active)
        return;
    if (moveCallbacks)
        moveCallbacks->onPostUpdate();

    if (state_ == DynamicObjState::AtRest) {
        if (posDirty || orientDirty) {
            state_ = DynamicObjState::Moving;
            quietTime_ = 0;
            stateChangePending_ = true;
        }
    } else if (posDirty || orientDirty) {
        quietTime_ = 0;
    } else {
        quietTime_ += float(int64_t(double(t1 - t0) * 1000.0));
        if (quietTime_ > 1.0f) {
            state_ = DynamicObjState::AtRest;
            stateChangePending_ = true;
        }
    }

    if (orientDirty) {
        if (orientCurve.curve) {
            // A fresh binding has nothing recorded yet: start from the last
            // recorded physical orientation instead of sampling nothing.
            Q q0 = !orientCurve.curve->empty() ? orientCurve.curve->sample(t0) : prevOrient;
            Q target = orient;
            Q r = target;
            float rate = spec_->orientationRate;
            if (rate > 0) {
                float d = q0.x * target.x + q0.y * target.y + q0.z * target.z + q0.w * target.w;
                float c = std::clamp(2 * d * d - 1, -1.0f, 1.0f);
                float o = std::clamp(rate * dt / std::acos(c), 0.0f, 1.0f);
                if (d < 0) {
                    target = {-target.x, -target.y, -target.z, -target.w};
                    d = -d;
                }
                if (1.0 - double(d) < 1e-5) {
                    r = Q::nlerp(q0, target, o);
                } else {
                    float th = std::acos(d);
                    float s = std::sin(th);
                    float wa = std::sin((1 - o) * th), wb = std::sin(o * th);
                    r = {(q0.x * wa + target.x * wb) / s, (q0.y * wa + target.y * wb) / s,
                         (q0.z * wa + target.z * wb) / s, (q0.w * wa + target.w * wb) / s};
                }
            }
            orientCurve.curve->appendSegment(orientCurve.history, orientCurve.mask, t0, q0, t1, r);
            orientDirty = !(r == orient);
        } else {
            orientDirty = false;
        }
        prevOrient = orient;
    }
}

bool DynamicObj::postUpdateAlone(int32_t t0, int32_t t1, AloneShare& share)
{
    placedAlone_ = false;
    // The bodies placeByLayer sends to the plain ground probe, as
    // prepareGroundProbe picks them; a non-finite position is left to
    // postUpdate_ST, which stops there.
    if (!active || !posDirty || worldLayer == 0 || (worldLayer & 0x4f) == 0 || !probesPlainGround() ||
        !std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z))
        return false;
    const CollisionGeometry* g = world().collisionGeometry.get();
    // With the prepared answer taken and the layer kept, the placement
    // below makes no probe of its own and never reaches setWorldLayer,
    // which moves the body between the world's grids.
    if (!g || !preparedProbeHolds(*g) ||
        (prepared_.found && prepared_.mesh && prepared_.mesh->mLayers != worldLayer))
        return false;
    // What postUpdate_ST does, in its order, but for the grid's and tree's
    // entries: none of it reads those, nor any other body. Its placement is
    // groundUpdatePlacement's on the plain ground with the prepared answer
    // (probeGround), the layer kept, but for the reference to the mesh the
    // body stood on, which goes to the share.
    pos = prepared_.position;
    std::swap(groundMesh, prepared_.mesh);
    groundTriangle = prepared_.triangle;
    prepared_.valid = false;
    if (prepared_.mesh)
        share.dropped.push_back(std::move(prepared_.mesh));
    layersChanged = false;
    if (prepared_.found)
        posDirty = true;
    aloneGridChange_ = gridRadiusDirty;
    if (posCurve.curve)
        posCurve.curve->appendSegment(posCurve.history, posCurve.mask, t0, prevPos, t1, pos);
    posDirty = ky::lengthSquared(prevPos - pos) > 1e-5f;
    gridRadiusDirty = false;
    aloneTree_ = posDirty || orientDirty;
    if (aloneTree_)
        takeBounds();
    preparedBounds_.valid = false;
    ++share.placed;
    // The entries that stay where they are: a move within the entry's cell
    // changes nothing, and a leaf whose box still holds its reference point
    // takes the box here.
    aloneGrid_ = gridEntry && (aloneGridChange_ || ky::HGrid::refiles(gridEntry, pos));
    aloneTree_ = aloneTree_ && treeLeaf;
    if (aloneTree_ && world_->tree().setLeafBoxAside(treeLeaf, aabb)) {
        aloneTree_ = false;
        ++share.leafBoxes;
    }
    placedAlone_ = aloneGrid_ || aloneTree_ || stateChangePending_;
    return true;
}

void DynamicObj::postUpdateShared_ST()
{
    if (!placedAlone_)
        return;
    placedAlone_ = false;
    if (aloneGrid_) {
        if (aloneGridChange_)
            world_->getHGrid(worldLayer).change(gridEntry, pos, gridRadius);
        else
            world_->getHGrid(worldLayer).move(gridEntry, pos);
    }
    // The leaf's box alone where that is all the update changes but the
    // refit above it, which the world's step makes for every leaf at once.
    if (aloneTree_ && !world_->tree().setLeafBox(treeLeaf, aabb))
        world_->tree().update(treeLeaf, aabb);
}

void DynamicObj::prefetchBindings(bool serial) const
{
    // A history's base fields, which every note of a change reads, take
    // its first two lines.
    auto history = [](const EntityHistory* h) {
        if (h) {
            __builtin_prefetch(h);
            __builtin_prefetch(reinterpret_cast<const char*>(h) + 64);
        }
    };
    if (posCurve.curve) {
        __builtin_prefetch(posCurve.curve);
        history(posCurve.history);
    }
    if (!serial)
        return;
    if (moveCallbacks)
        __builtin_prefetch(moveCallbacks);
    if (orientDirty && orientCurve.curve) {
        __builtin_prefetch(orientCurve.curve);
        if (orientCurve.history != posCurve.history)
            history(orientCurve.history);
    }
}

void DynamicObj::prefetchCurveEnds(bool serial) const
{
    // An append compares with the last key and with the one before it; a
    // serial post-update samples the orientation at the last key or so.
    // Written out rather than shared through a helper: the compiler takes
    // a function that only prefetches for one without effects and drops
    // the calls to it.
    if (const LinearCurve<V3>* c = posCurve.curve; c && c->size() > 0) {
        __builtin_prefetch(c->end() - 1);
        if (c->size() > 1)
            __builtin_prefetch(c->end() - 2);
    }
    // The append's note of the change searches the history's mutation set,
    // a short array of its own, and stalled on it there.
    if (const EntityHistory* h = posCurve.history)
        __builtin_prefetch(h->mutations().entryAddress());
    if (const LinearCurve<Q>* c = orientCurve.curve; serial && orientDirty && c && c->size() > 0) {
        __builtin_prefetch(c->end() - 1);
        if (c->size() > 1)
            __builtin_prefetch(c->end() - 2);
    }
}

void DynamicObj::prefetchCallbacksOwn() const
{
    if (active && moveCallbacks)
        moveCallbacks->prefetchPostUpdate();
}

void DynamicObj::prefetchCallbacksData() const
{
    if (active && moveCallbacks)
        moveCallbacks->prefetchPostUpdateData();
}

void DynamicObj::deliverStateChange()
{
    if (!stateChangePending_)
        return;
    stateChangePending_ = false;
    if (stateCallback_)
        stateCallback_(state_);
}

void DynamicObj::placeByLayer()
{
    if (worldLayer == 0)
        chooseInitialLayer();
    else if ((worldLayer & 0x4f) != 0)
        groundUpdatePlacement();
    else if (worldLayer == WL_Underwater && spec_->underwater)
        groundUpdateUnderwater();
    else
        updateAltitude();
}

void DynamicObj::postUpdate_ST(int32_t t0, int32_t t1)
{
    // A prepared probe not taken below holds no mesh past its tick.
    struct DropPrepared {
        PreparedProbe& p;
        ~DropPrepared()
        {
            p.valid = false;
            p.mesh = nullptr;
        }
    } drop{prepared_};
    struct DropBounds {
        PreparedBounds& b;
        ~DropBounds() { b.valid = false; }
    } dropBounds{preparedBounds_};
    if (!active)
        return;
    // A NaN velocity or kick written by an owner would reach the grid's cell
    // arithmetic and the curves from here: stop at the body that broke.
    if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z))
        ky::fatalf("DynamicObj::postUpdate_ST: body %u has a non-finite position", id);
    if (posDirty) {
        static const uint32_t zone = probe::registerZoneName("DynamicObj::postUpdate_ST dirty pos");
        probe::ScopedZone scope(zone);
        placeByLayer();
        if (gridEntry) {
            if (gridRadiusDirty)
                world_->getHGrid(worldLayer).change(gridEntry, pos, gridRadius);
            else
                world_->getHGrid(worldLayer).move(gridEntry, pos);
        }
        if (posCurve.curve)
            posCurve.curve->appendSegment(posCurve.history, posCurve.mask, t0, prevPos, t1, pos);
        posDirty = ky::lengthSquared(prevPos - pos) > 1e-5f;
        gridRadiusDirty = false;
    } else if (gridRadiusDirty) {
        if (gridEntry)
            world_->getHGrid(worldLayer).change(gridEntry, pos, gridRadius);
        gridRadiusDirty = false;
    }
    if (posDirty || orientDirty) {
        static const uint32_t zone = probe::registerZoneName("DynamicObj::postUpdate_ST final");
        probe::ScopedZone scope(zone);
        takeBounds();
        if (treeLeaf)
            world_->tree().update(treeLeaf, aabb);
    }
}
