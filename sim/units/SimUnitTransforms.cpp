// SimUnit's placement: positions and orientations at any sim time through
// the attach chain, its model's bones, and its box.
#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/world/DynamicObj.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"

namespace {

ky::Mat4 boneLocal(const vorl::AnimBone& b)
{
    ky::Quat<float> q{b.rotation[0], b.rotation[1], b.rotation[2], b.rotation[3]};
    return ky::Quat<float>::toMat4(q, ky::Vec3<float>{b.translation[0], b.translation[1], b.translation[2]});
}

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

}  // namespace

ky::Vec3<float> SimUnit::getPosition(int32_t time)
{
    const UnitHistory& h = unitHistory();
    if (h.attachParent.sample(float(time)) == kNoEntity)
        return h.pos.sample(float(time));
    return evalTransform(time).translation();
}

ky::Quat<float> SimUnit::getOrientation(int32_t time)
{
    const UnitHistory& h = unitHistory();
    if (h.attachParent.sample(float(time)) == kNoEntity)
        return h.orient.sample(float(time));
    return ky::Quat<float>::fromMatrix(evalTransform(time));
}

ky::Vec3<float> SimUnit::getCurrentPosition() { return getPosition(world()->now()); }

ky::Quat<float> SimUnit::getCurrentOrientation() { return getOrientation(world()->now()); }

ky::Mat4 SimUnit::evalTransform(int32_t time)
{
    const UnitHistory& h = unitHistory();
    const ky::Mat4 local = ky::Quat<float>::toMat4(h.orient.sample(float(time)), h.pos.sample(float(time)));
    const uint32_t parentId = h.attachParent.sample(float(time));
    if (parentId == kNoEntity)
        return local;
    SimEntity* parent = world() ? world()->getEntity(parentId) : nullptr;
    Positionable* p = parent ? parent->positionable() : nullptr;
    const DepthGuard depth;
    const bool loops = world() && gTransformDepth > world()->entities.size() + 1;
    if (!p || loops) {
        if (loops)
            KY_LOG(Error) << "SimUnit::evalTransform - the attach chain of [" << getDebugName() << "] Id: [" << id()
                          << "] loops at time [" << time << "]";
        KY_LOG(Error) << "Catastrophic error in SimUnit::evalTransform. Time: [" << time << "]";
        KY_LOG(Error) << "    Unit: [" << getDebugName() << "  RetireTime: [" << history()->retireTime() << "]";
        KY_LOG(Error) << "    Parent: [" << (parent ? parent->getDebugName() : std::string("No Attach Entity"))
                      << "]  Id: [" << int32_t(parentId) << "]  RetireTime: ["
                      << (parent ? parent->history()->retireTime() : -2) << "]";
        ky::fatal("Catastrophic failure in SimUnit::evalTransform.");
    }
    ky::Mat4 bone;
    if (!p->getBoneWorldTransform(time, h.attachBone.sample(float(time)), bone))
        return local;  // no such bone: the offset reads as a world value
    return bone * local;
}

bool SimUnit::hasBone(const std::string& name)
{
    if (!model_ || model_->skeletons.empty() || !model_->skeletons[0])
        return false;
    return model_->skeletons[0]->findBone(name) != -1;
}

bool SimUnit::getBoneObjectTransform(const std::string& name, ky::Mat4& out)
{
    if (!model_ || model_->skeletons.empty())
        return false;
    const vorl::AnimSkeleton* skeleton = model_->skeletons[0].get();
    if (!skeleton) {
        KY_LOG(Error) << "SimUnit::getBoneObjectTransform - Unexpected failure to find skeleton for unit ["
                      << spec_->id << "]";
        return false;
    }
    int32_t b = skeleton->findBone(name);
    if (b < 0)
        return false;
    const std::vector<vorl::AnimBone>& bones = skeleton->bones;
    ky::Mat4 m = boneLocal(bones[size_t(b)]);
    // A model's parent chain is walked at most once per bone: a mod model
    // whose parents loop stops there instead of spinning.
    size_t steps = 0;
    for (int32_t p = bones[size_t(b)].parent; p >= 0 && size_t(p) < bones.size() && steps < bones.size();
         p = bones[size_t(p)].parent, ++steps)
        m = boneLocal(bones[size_t(p)]) * m;
    out = m;
    return true;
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
    const ky::Mat4 world = h.attachParent.sample(float(time)) == kNoEntity
                               ? ky::Quat<float>::toMat4(h.orient.sample(float(time)), h.pos.sample(float(time)))
                               : evalTransform(time);
    out = world * object;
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
