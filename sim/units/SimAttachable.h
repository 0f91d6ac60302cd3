// SimAttachable: the facet that lets a unit or a projectile hang on a named
// bone of another entity (cargo on a transport, a unit on a factory arm, a
// warhead on its missile). The attachment lives only in the child's history:
// "attach_parent", "attach_bone", and "pos"/"orient" holding the offset from
// the bone, so the child's world placement is always derived through its
// parent. The parent keeps a map of its children, by indices that only grow,
// so that it can take them along and be told of their leaving.
//
// An attach that would make the child its own ancestor (a damaged save, a
// carrier loaded into its own cargo) is refused: every walk up a chain, here
// and in the unit transforms, relies on chains ending.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/world/CurveBinding.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
struct AttachableSpec;

class SimAttachable {
public:
    struct Bindings {
        CurveBinding<StepCurve<uint32_t>> parent;  // "attach_parent": entity id, 0xFFFFFFFF free
        CurveBinding<StepCurve<std::string>> bone;
        CurveBinding<LinearCurve<ky::Vec3<float>>> pos;
        CurveBinding<LinearCurve<ky::Quat<float>>> orient;
    };

    // `spec` may be null (no offsets, the default bone). An owner that is not
    // positionable is logged and the facet built anyway.
    SimAttachable(SimEntity* owner, const AttachableSpec* spec, const Bindings& bindings);
    // Leaves the parent's map without an event; children still listed are
    // logged and forgotten.
    ~SimAttachable();
    SimAttachable(const SimAttachable&) = delete;
    SimAttachable& operator=(const SimAttachable&) = delete;

    // Hangs the owner on `bone` of the parent's owner with `offset` (bone
    // space) from `time` on. Returns the child index under the parent, or -1:
    // refused (no such bone, or the parent hangs below the owner, both logged
    // and changing nothing) or accepted without an index (already listed, or
    // the index was taken).
    int32_t attachTo(int32_t time, SimAttachable* parent, const std::string& bone, const ky::Vec3<float>& offset);
    // Releases the owner where it is now, on its root's planet.
    void detach(int32_t time);
    // Releases the owner and places it at the target's position and
    // orientation on `layer`; with `inheritVelocity` the parent's body
    // velocity carries over.
    void placeDetached(int32_t time, const TargetMessage& target, int32_t layer, bool inheritVelocity);
    void removeChild(int32_t time, int32_t index);
    // Units hanging on this entity change planet with it.
    void propagatePlanet(int32_t time, class SimPlanet* planet);
    // Forgets the parent and the children without events (the owner leaves
    // the world).
    void clearLinks();
    // Restores a loaded attachment: the same values appended again at `time`.
    // False when the recorded parent is missing, not attachable or would close
    // a cycle; logged, the entity stays free in memory.
    bool postLoadFixup(int32_t time);

    // Whether `entity` is the owner or hangs, at any depth, below it; walks at
    // most the number of live entities.
    bool isAncestorOf(SimEntity* entity) const;

    SimEntity* owner() const { return owner_; }
    SimEntity* parent() const { return parent_.get(); }
    bool isAttached() const { return parent_.get() != nullptr; }
    const std::string& boneName() const { return bone_; }
    int32_t childIndex() const { return childIndex_; }
    int32_t nextChildIndex() const { return nextChildIndex_; }
    const std::map<int32_t, SimEntity*>& children() const { return children_; }
    const AttachableSpec* spec() const { return spec_; }
    const Bindings& bindings() const { return bindings_; }

private:
    void appendEvent(int32_t time, bool attached);

    SimEntity* owner_;
    const AttachableSpec* spec_;
    Bindings bindings_;
    ky::Ref<SimEntity> parent_;
    std::string bone_;
    int32_t childIndex_ = -1;     // under the parent; -1 when free or not listed
    int32_t nextChildIndex_ = 0;  // only grows: indices are never reused
    std::map<int32_t, SimEntity*> children_;  // not counted: children release themselves first
};
