// SimUnit's placement: positions and orientations at any sim time through
// the attach chain, its model's bones, and its box.
#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/world/DynamicObj.h"
#include "sim/components/ModelBones.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

namespace {

// A curve's value at `time`: the last key's when the time is at or past it
// (the usual question, "now"), else the curve's own sample. Either way the
// value sample gives.
template <class T> const T& stepAt(const StepCurve<T>& curve, int32_t time)
{
    if (!curve.empty() && curve.back().time <= time)
        return curve.back().value;
    return curve.sample(time);
}

template <class T> T linearAt(const LinearCurve<T>& curve, int32_t time)
{
    if (!curve.empty() && curve.back().time <= time)
        return curve.back().value;
    return curve.sample(time);
}

using modelbones::movedPoint;
using modelbones::product;
using modelbones::rigid;

// How deep the current thread is inside evalTransform calls. Attaching
// refuses cycles and a load refuses a recorded one, so a chain deeper than
// the world has entities is corrupt live state: it stops the program with a
// clear message instead of overflowing the stack.
thread_local size_t gTransformDepth = 0;

struct DepthGuard {
    DepthGuard() { ++gTransformDepth; }
    ~DepthGuard() { --gTransformDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// The world transform at `time` of the parent bone `unit` hangs on, the
// parent being the entity `parentId` the unit's "attach_parent" names then.
// False when the parent has no such bone: the offset then reads as a world
// value. A parent that is gone or not positionable, or a chain that loops,
// is corrupt live state and stops the program.
bool parentBoneWorld(SimUnit& unit, const UnitHistory& h, int32_t time, uint32_t parentId, ky::Mat4& out)
{
    SimWorld* world = unit.world();
    SimEntity* parent = nullptr;
    if (world) {
        // The facet holds the parent of the latest attach, and ids are never
        // reused: when its id is the one named, it is the entity the world's
        // map would give, without the look-up.
        const SimAttachable* facet = unit.attachable();
        SimEntity* held = facet ? facet->parent() : nullptr;
        parent = held && held->id() == parentId ? held : world->getEntity(parentId);
    }
    Positionable* p = parent ? parent->positionable() : nullptr;
    const DepthGuard depth;
    const bool loops = world && gTransformDepth > world->entities.size() + 1;
    if (!p || loops) {
        if (loops)
            KY_LOG(Error) << "SimUnit::evalTransform - the attach chain of [" << unit.getDebugName()
                          << "] Id: [" << unit.id() << "] loops at time [" << time << "]";
        KY_LOG(Error) << "Catastrophic error in SimUnit::evalTransform. Time: [" << time << "]";
        KY_LOG(Error) << "    Unit: [" << unit.getDebugName() << "  RetireTime: [" << unit.history()->retireTime()
                      << "]";
        KY_LOG(Error) << "    Parent: [" << (parent ? parent->getDebugName() : std::string("No Attach Entity"))
                      << "]  Id: [" << int32_t(parentId) << "]  RetireTime: ["
                      << (parent ? parent->history()->retireTime() : -2) << "]";
        ky::fatal("Catastrophic failure in SimUnit::evalTransform.");
    }
    return p->getBoneWorldTransform(time, stepAt(h.attachBone, time), out);
}

}  // namespace

ky::Vec3<float> SimUnit::getPosition(int32_t time)
{
    const UnitHistory& h = unitHistory();
    const uint32_t parentId = stepAt(h.attachParent, time);
    const ky::Vec3<float> p = linearAt(h.pos, time);
    if (parentId == kNoEntity)
        return p;
    // The translation of the whole transform, without the orientation it
    // does not need.
    ky::Mat4 bone;
    if (!parentBoneWorld(*this, h, time, parentId, bone))
        return p;
    return movedPoint(bone, p);
}

ky::Quat<float> SimUnit::getOrientation(int32_t time)
{
    const UnitHistory& h = unitHistory();
    if (stepAt(h.attachParent, time) == kNoEntity)
        return linearAt(h.orient, time);
    return ky::Quat<float>::fromMatrix(evalTransform(time));
}

ky::Vec3<float> SimUnit::getCurrentPosition() { return getPosition(world()->now()); }

ky::Quat<float> SimUnit::getCurrentOrientation() { return getOrientation(world()->now()); }

ky::Mat4 SimUnit::evalTransform(int32_t time)
{
    const UnitHistory& h = unitHistory();
    const ky::Mat4 local = rigid(linearAt(h.orient, time), linearAt(h.pos, time));
    const uint32_t parentId = stepAt(h.attachParent, time);
    if (parentId == kNoEntity)
        return local;
    ky::Mat4 bone;
    if (!parentBoneWorld(*this, h, time, parentId, bone))
        return local;
    return product(bone, local);
}

bool SimUnit::hasBone(const std::string& name) { return modelbones::hasBone(model_.get(), name); }

bool SimUnit::getBoneObjectTransform(const std::string& name, ky::Mat4& out)
{
    const modelbones::BoneLookup found = modelbones::boneObjectTransform(model_.get(), name, out);
    if (found == modelbones::BoneLookup::NoSkeleton)
        KY_LOG(Error) << "SimUnit::getBoneObjectTransform - Unexpected failure to find skeleton for unit ["
                      << spec_->id << "]";
    return found == modelbones::BoneLookup::Found;
}

bool SimUnit::getBoneWorldTransform(int32_t time, const std::string& name, ky::Mat4& out)
{
    ky::Mat4 object;
    if (!getBoneObjectTransform(name, object))
        return false;
    // An attached unit's world transform is the chain's product itself: taking
    // it once (instead of once for the orientation and once for the position)
    // keeps a walk up a chain linear in its length.
    const UnitHistory& h = unitHistory();
    ky::Mat4 world = rigid(linearAt(h.orient, time), linearAt(h.pos, time));
    if (const uint32_t parentId = stepAt(h.attachParent, time); parentId != kNoEntity) {
        ky::Mat4 bone;
        if (parentBoneWorld(*this, h, time, parentId, bone))
            world = product(bone, world);
    }
    out = product(world, object);
    return true;
}

bool SimUnit::getBoneObjectPosition(const std::string& name, ky::Vec3<float>& out)
{
    ky::Mat4 m;
    if (!getBoneObjectTransform(name, m))
        return false;
    out = m.translation();
    return true;
}

bool SimUnit::getBoneWorldPosition(int32_t time, const std::string& name, ky::Vec3<float>& out)
{
    ky::Mat4 m;
    if (!getBoneWorldTransform(time, name, m))
        return false;
    out = m.translation();
    return true;
}

ky::AABB SimUnit::bounds()
{
    if (dynamicObj_)
        return dynamicObj_->aabb;
    const ky::Vec3<float> half = spec_->mesh_bounds * 0.5f;
    if (celestialBody_) {
        const ky::Vec3<float> c = celestialBody_->mPosition;
        return ky::AABB{c - half, c + half};
    }
    KY_LOG(Error) << "SimUnit::bounds called on [" << spec_->id << "] which could not resolve an AABB.";
    const ky::Vec3<float> c = getCurrentPosition();
    return ky::AABB{c - half, c + half};
}
