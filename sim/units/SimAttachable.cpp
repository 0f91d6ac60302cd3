/*
 * Hangs one entity on a bone of another and releases it again, keeping the in-memory links and the
 * history curves in step. attachTo leaves the old parent, enters the owner in the new parent's map
 * and writes the curves; detach works out where the owner is and hands that to placeDetached,
 * which unlinks it and returns its body to the world. The pos and orient curves hold a bone offset
 * while attached and a world placement once free, so the parent curve decides how they are read.
 * After loading, postLoadFixup rebuilds the links from the curves through attachTo.
 */
#include "sim/units/SimAttachable.h"

#include <vector>

#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "history/ProjectileHistory.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "specs/AttachableSpec.h"
#include "specs/UnitSpec.h"

namespace {

constexpr uint32_t kFree = 0xFFFFFFFF;

// Most steps any chain of live entities can take without repeating one.
size_t chainLimit(const SimEntity* e) { return e->world() ? e->world()->entities.size() + 1 : 1; }

// Tests for exactly the type passed in. A null spec, which detach passes for a projectile, or one
// without navigation gives false.
bool isAirOrOrbital(const UnitSpec* spec, MoveType type)
{
    return spec && spec->navigation && spec->navigation->type == type;
}

}  // namespace

SimAttachable::SimAttachable(SimEntity* owner, const AttachableSpec* spec, const Bindings& bindings)
    : owner_(owner), spec_(spec), bindings_(bindings)
{
    if (!owner->positionable())
        KY_LOG(Error) << "SimAttachable error for [" << owner->getDebugName() << "]. Entity must be positionable.";
}

SimAttachable::~SimAttachable()
{
    // parent_ is a counted reference, so the parent entity can still be reached here. A child
    // attached without an index has childIndex_ -1, which matches no key and ends in the warning.
    if (SimAttachable* p = parent_ ? parent_->attachable() : nullptr) {
        if (p->children_.erase(childIndex_) == 0)
            KY_LOG(Warn) << "SimAttachable::removeChild unexpectedly failed to remove child from ["
                            << p->owner_->getDebugName() << "]";
    }
    if (!children_.empty())
        KY_LOG(Error) << "Potentially Catastrophic failure. ~SimAttachable called for [" << owner_->getDebugName()
                      << "] but still had [" << children_.size() << "] children.";
}

bool SimAttachable::isAncestorOf(SimEntity* entity) const
{
    // With 3 live entities the limit is 4: a sound chain ends after at most three visits, while a
    // loop returns true on the fifth, which makes attachTo refuse.
    size_t steps = chainLimit(owner_);
    for (SimEntity* e = entity; e; --steps) {
        if (e == owner_ || steps == 0)
            return true;  // a chain longer than the world holds entities loops already
        SimAttachable* a = e->attachable();
        e = a ? a->parent() : nullptr;
    }
    return false;
}

// Called on the parent's facet, so the event lands in the history of the entity that gains or
// loses the child. An owner that is neither unit nor projectile records nothing.
void SimAttachable::appendEvent(int32_t time, bool attached)
{
    if (SimUnit* u = owner_->asUnit()) {
        u->unitHistory().events.appendEvent(u->history(), SimUnit::kEventsMask, time,
                                            attached ? UnitEvent::ChildAttached : UnitEvent::ChildDetached);
    }
    else if (SimProjectile* p = owner_->asProjectile())
        p->projectileHistory().events.appendEvent(p->history(), SimProjectile::kEventsMask, time,
                                                  attached ? AmmoEvent::ChildAttached : AmmoEvent::ChildDetached);
}

int32_t SimAttachable::attachTo(int32_t t, SimAttachable* parent, const std::string& bone,
                                const ky::Vec3<float>& offset)
{
    SimEntity* p = parent->owner_;
    Positionable* pp = p->positionable();
    // This refusal and the next come before the old parent is left, so a refused owner stays where
    // it hangs.
    if (!pp || !pp->hasBone(bone)) {
        KY_LOG(Error) << "SimAttachable::attachTo for [" << owner_->getDebugName() << "] failed to attach to ["
                      << p->getDebugName() << "] because it could not find bone [" << bone << "]";
        return -1;
    }
    // Also true when p is the owner itself, so an entity cannot be hung on its own bone.
    if (isAncestorOf(p)) {
        KY_LOG(Error) << "SimAttachable::attachTo for [" << owner_->getDebugName() << "] refused to attach to ["
                      << p->getDebugName() << "], which hangs below it";
        return -1;
    }
    // A move to another bone of the same parent goes through here too: a lone child at index 0 is
    // removed and comes back at index 1, leaving a detach and an attach event.
    if (isAttached()) {
        if (SimAttachable* old = parent_->attachable())
            old->removeChild(t, childIndex_);
        parent_ = nullptr;
    }
    int32_t index = -1;
    bool listed = false;
    for (const auto& [i, child] : parent->children_)
        listed = listed || child == owner_;
    if (!listed && parent->children_.find(parent->nextChildIndex_) == parent->children_.end()) {
        parent->appendEvent(t, true);
        index = parent->nextChildIndex_++;
        parent->children_[index] = owner_;
    }
    childIndex_ = index;
    parent_ = p;
    bone_ = bone;
    if (DynamicObj* body = owner_->dynamicObj()) {
        // Out of the world: a body left running would record its own
        // positions over the offset from the bone.
        body->setActive(false);
        body->setWorldLayer(0);
    }
    EntityHistory* h = bindings_.parent.history;
    // All four curves get their entry at the same t, so a sample at t never mixes the old
    // attachment with the new one.
    bindings_.parent.curve->appendStep(h, bindings_.parent.mask, t, p->id());
    bindings_.bone.curve->appendStep(h, bindings_.bone.mask, t, bone);
    bindings_.pos.curve->appendImpulse(h, bindings_.pos.mask, t, offset);
    // The identity rotation: the owner turns with the bone, and no rotation offset can be passed
    // in.
    bindings_.orient.curve->appendImpulse(h, bindings_.orient.mask, t, ky::Quat<float>{0, 0, 0, 1});
    // Told last, when both the links and the curves already show the new parent.
    if (SimUnit* u = owner_->asUnit())
        u->onAttachmentChanged(t);
    return index;
}

void SimAttachable::detach(int32_t t)
{
    if (!isAttached())
        return;
    Positionable* self = owner_->positionable();
    TargetMessage target;
    if (self) {
        // Read while still attached, since the placement is derived through the parent and the
        // link is cut in placeDetached.
        target.position = self->getPosition(t);
        target.orientation = self->getOrientation(t);
    }
    // Climbs to the top of the chain: for a warhead on a missile carried by a transport, two steps
    // lead to the transport, whose planet is used.
    SimEntity* root = owner_;
    for (size_t steps = chainLimit(owner_); steps > 0; --steps) {
        SimAttachable* a = root->attachable();
        if (!a || !a->parent())
            break;
        root = a->parent();
    }
    // The root is a unit or a projectile (a carrier in flight).
    SimPlanet* rootPlanet = nullptr;
    if (SimUnit* rootUnit = root->asUnit())
        rootPlanet = rootUnit->planet();
    else if (SimProjectile* rootProjectile = root->asProjectile())
        rootPlanet = rootProjectile->planet();
    else
        ky::fatal("Catastrophic failure in SimAttachable. Unknown owner attach object type.");
    target.planetId = rootPlanet ? rootPlanet->id() : kFree;
    target.data.setSpot();

    const UnitSpec* spec = owner_->asUnit() ? owner_->asUnit()->spec() : nullptr;
    // The owner's own movement type wins over the carrier's layer: an aircraft released from a
    // ground carrier goes to WL_Air, while a tank takes the layer of the root's body.
    int32_t layer = 0;
    if (isAirOrOrbital(spec, MoveType::Orbital))
        layer = WL_Orbital;
    else if (isAirOrOrbital(spec, MoveType::Air))
        layer = WL_Air;
    else if (root->dynamicObj())
        layer = root->dynamicObj()->worldLayer;
    else if (owner_->dynamicObj())
        layer = owner_->dynamicObj()->worldLayer;
    placeDetached(t, target, layer, true);
}

void SimAttachable::placeDetached(int32_t t, const TargetMessage& target, int32_t layer, bool inheritVelocity)
{
    if (!isAttached())
        return;
    // Copied before parent_ is cleared below, after which the parent's body can no longer be
    // reached.
    ky::Vec3<float> velocity{};
    if (inheritVelocity && parent_->dynamicObj())
        velocity = parent_->dynamicObj()->velocity;
    if (SimAttachable* p = parent_->attachable())
        p->removeChild(t, childIndex_);
    parent_ = nullptr;
    childIndex_ = -1;
    if (DynamicObj* body = owner_->dynamicObj()) {
        // Undoes what attachTo did to the body, which was inactive and on layer 0 while it hung.
        body->setActive(true);
        if (nav::Agent* agent = owner_->navAgent())
            agent->warp(target.position, target.orientation, layer, -1);
        else
            body->warp(target.position, target.orientation, layer);
        body->addToSpatial();
        // Set after the warp, so the inherited value stands whatever the warp does to it; without
        // inheritance the body starts at rest.
        body->velocity = velocity;
        body->prevVelocity = velocity;
        body->hasVelocity = true;
    }
    EntityHistory* h = bindings_.parent.history;
    bindings_.parent.curve->appendStep(h, bindings_.parent.mask, t, kFree);
    bindings_.bone.curve->appendStep(h, bindings_.bone.mask, t, std::string());
    bindings_.pos.curve->appendImpulse(h, bindings_.pos.mask, t, target.position);
    bindings_.orient.curve->appendImpulse(h, bindings_.orient.mask, t, target.orientation);
    if (SimUnit* u = owner_->asUnit()) {
        // The mesh is shown on release whether or not it was hidden while attached.
        u->setMeshHidden(t, false);
        u->onAttachmentChanged(t);
    }
}

// Changes the parent's side only; the caller still has to clear the child's parent_ and
// childIndex_ and write its curves. An unknown index is logged and leaves no event.
void SimAttachable::removeChild(int32_t t, int32_t index)
{
    auto it = children_.find(index);
    if (it == children_.end()) {
        KY_LOG(Warn) << "SimAttachable::removeChild unexpectedly failed to remove child from ["
                        << owner_->getDebugName() << "]";
        return;
    }
    appendEvent(t, false);
    children_.erase(it);
}

void SimAttachable::propagatePlanet(int32_t t, SimPlanet* planet)
{
    // In index order; each child takes its own children along. A copy: the
    // map is this entity's, and a child's move must not walk it while it changes.
    std::vector<SimEntity*> children;
    for (const auto& [index, child] : children_)
        children.push_back(child);
    // Projectile children are passed over, and so is whatever hangs on them.
    for (SimEntity* child : children)
        if (SimUnit* unit = child->asUnit())
            unit->setPlanet(t, planet);
}

// Touches this side only: the curves keep their values, and nextChildIndex_ is kept so that old
// indices are not handed out again.
void SimAttachable::clearLinks()
{
    parent_ = nullptr;
    childIndex_ = -1;
    children_.clear();
}

bool SimAttachable::postLoadFixup(int32_t t)
{
    const uint32_t parentId = bindings_.parent.curve->sample(t);
    if (parentId == kFree)
        return true;
    SimEntity* p = owner_->world() ? owner_->world()->getEntity(parentId) : nullptr;
    if (!p) {
        KY_LOG(Error) << "SimAttachable::postLoadFixup - Unexpected failure. Unit [" << owner_->getDebugName()
                      << "] unable to find attach parent entity [" << parentId << "]";
        return false;
    }
    SimAttachable* pa = p->attachable();
    if (!pa) {
        KY_LOG(Error) << "SimAttachable::postLoadFixup - Unexpected failure. Parent [" << p->getDebugName()
                      << "] was not attachable.";
        return false;
    }
    // The parents of a loaded chain are restored in no set order, so the
    // chain is read from the histories: it must reach a free root.
    size_t steps = chainLimit(owner_);
    // If A is recorded under B and B under A, restoring A starts at B, reads A as the next parent
    // and fails. A loop higher up that misses the owner is caught when steps reaches 0. An entity
    // that is not a unit counts as the root.
    for (SimEntity* e = p; e; --steps) {
        SimUnit* u = e->asUnit();
        if (e == owner_ || steps == 0) {
            KY_LOG(Error) << "SimAttachable::postLoadFixup - [" << owner_->getDebugName()
                          << "] hangs below itself through [" << p->getDebugName() << "]";
            return false;
        }
        const uint32_t next = u ? u->attachParentId(t) : kFree;
        e = next == kFree ? nullptr : owner_->world()->getEntity(next);
    }
    // Bone and offset are taken as copies, because attachTo appends to these same curves.
    const std::string bone = bindings_.bone.curve->sample(t);
    const ky::Vec3<float> offset = bindings_.pos.curve->sample(t);
    // attachTo also returns -1 when it attached the owner without listing it, so isAttached tells
    // that case from a refusal.
    return attachTo(t, pa, bone, offset) != -1 || isAttached();
}
