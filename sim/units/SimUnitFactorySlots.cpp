// SimUnit's factory-object slots: the fixed row of bindings in which a unit
// keeps what it built (a launcher's missiles, a factory's stored units), the
// readiness of what it keeps, and the count of ready objects its history
// shows as weapon_current_ammo.
#include <algorithm>

#include "history/FactoryObjectBindingHistory.h"
#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "sim/components/Damageable.h"
#include "sim/entities/FactoryObjectBinding.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/FactorySpec.h"
#include "specs/UnitSpec.h"

namespace {

// Complete at `time`: the entity has no build progress, or its completion
// time is known and has come. A projectile a factory builds carries its
// completion time itself.
bool completeAt(SimEntity* e, int32_t time)
{
    if (SimProjectile* p = e->asProjectile())
        return p->completionTime() != -1 && time >= p->completionTime();
    Buildable* b = e->buildable();
    return !b || b->isCompleteAt(time);
}

// Complete, and so is every child attached to it (a missile's warhead). A
// dead object shows no build progress, but it is no round to fire.
bool readyAt(SimEntity* e, int32_t time)
{
    if (Damageable* d = e->damageable(); d && d->isDead())
        return false;
    if (!completeAt(e, time))
        return false;
    if (SimAttachable* a = e->attachable())
        for (const auto& [index, child] : a->children())
            if (child && !completeAt(child, time))
                return false;
    return true;
}

}  // namespace

void SimUnit::resizeFactorySlots(size_t count)
{
    // Slot indices travel as one byte in the binding's history.
    const size_t n = std::min<size_t>(count, 256);
    if (n < count)
        KY_LOG(Error) << "SimUnit::setup - [" << spec_->id << "] lists " << count
                      << " spawn points; only the first 256 get factory slots";
    factorySlots_.resize(n);
}

int32_t SimUnit::findFreeFactorySlot() const
{
    for (size_t i = 0; i < factorySlots_.size(); ++i)
        if (!factorySlots_[i])
            return int32_t(i);
    return -1;
}

FactoryObjectBinding* SimUnit::factorySlot(size_t index) const
{
    return index < factorySlots_.size() ? factorySlots_[index].get() : nullptr;
}

FactoryObjectBinding* SimUnit::createFactoryObjectBinding(SimEntity* object, int32_t slot)
{
    if (!object) {
        KY_LOG(Error) << "Unit [" << spec_->id << "] tried to store a null factory object in slot [" << slot << "]";
        return nullptr;
    }
    if (slot < 0 || size_t(slot) >= factorySlots_.size()) {
        KY_LOG(Error) << "Unit [" << spec_->id << "] tried to store factory object [" << object->getDebugName()
                      << "] with invalid slot [" << slot << "]";
        return nullptr;
    }
    if (factorySlots_[size_t(slot)]) {
        KY_LOG(Error) << "Unit [" << spec_->id << "] tried to store factory object [" << object->getDebugName()
                      << "] in non-empty slot [" << slot << "]";
        return nullptr;
    }
    factorySlots_[size_t(slot)] = FactoryObjectBinding::create(world(), this, object, uint8_t(slot));
    return factorySlots_[size_t(slot)].get();
}

void SimUnit::storeFactoryObject(FactoryObjectBinding* binding)
{
    if (!binding || !binding->involves(this)) {
        KY_LOG(Error) << "SimUnit::storeFactoryObject for [" << spec_->id
                      << "tried to store a binding that didn't contain the factory";
        return;
    }
    const size_t index = binding->slot();
    if (index >= factorySlots_.size()) {
        KY_LOG(Error) << "SimUnit::storeFactoryObject for [" << spec_->id << "] trid to store binding in invalid slot ["
                      << index << "] of [" << factorySlots_.size() << "]";
        return;
    }
    if (factorySlots_[index]) {
        KY_LOG(Error) << "SimUnit::storeFactoryObject for [" << spec_->id
                      << "] trid to store binding in non-empty slot [" << index << "]";
        return;
    }
    factorySlots_[index] = binding;
}

void SimUnit::removeFactoryObject(SimEntity* object, int32_t time)
{
    if (!object) {
        KY_LOG(Error) << "SimUnit::removeFactoryObject - Attempted to remove nullptr from [" << spec_->id << "]";
        return;
    }
    for (ky::Ref<FactoryObjectBinding>& slot : factorySlots_) {
        if (slot && slot->involves(object)) {
            slot->unbind(time);
            slot = nullptr;
            return;
        }
    }
    KY_LOG(Error) << "Unit [" << spec_->id << "] failed to remove factory object [" << object->getDebugName() << "]";
}

SimEntity* SimUnit::getReadyStoredObject()
{
    const int32_t now = world()->now();
    for (const ky::Ref<FactoryObjectBinding>& slot : factorySlots_)
        if (SimEntity* other = slot ? slot->otherParty(this) : nullptr; other && readyAt(other, now))
            return other;
    return nullptr;
}

std::vector<SimEntity*> SimUnit::getReadyStoredObjects()
{
    std::vector<SimEntity*> ready;
    const int32_t now = world()->now();
    for (const ky::Ref<FactoryObjectBinding>& slot : factorySlots_)
        if (SimEntity* other = slot ? slot->otherParty(this) : nullptr; other && readyAt(other, now))
            ready.push_back(other);
    return ready;
}

float SimUnit::getFactorySlotFillFraction() const
{
    // A unit without slots keeps nothing and so is not full: 0, not 0 / 0.
    if (factorySlots_.empty())
        return 0.0f;
    const auto used = std::count_if(factorySlots_.begin(), factorySlots_.end(),
                                    [](const ky::Ref<FactoryObjectBinding>& b) { return bool(b); });
    return float(used) / float(factorySlots_.size());
}

void SimUnit::recordStoredAmmo(int32_t time)
{
    if (!spec_->factory || spec_->factory->spawn_points.empty())
        return;
    int32_t ready = 0;
    for (const ky::Ref<FactoryObjectBinding>& slot : factorySlots_)
        if (SimEntity* other = slot ? slot->otherParty(this) : nullptr; other && readyAt(other, time))
            ++ready;
    unitHistory().weaponCurrentAmmo.appendImpulse(history(), kWeaponCurrentAmmoMask, time, float(ready));
}

void SimUnit::releaseFactoryObjects(int32_t time)
{
    // Taken out of the row first: removing a stored unit from the game
    // reaches this row again through its own bindings.
    std::vector<ky::Ref<FactoryObjectBinding>> slots;
    slots.swap(factorySlots_);
    for (ky::Ref<FactoryObjectBinding>& slot : slots) {
        if (!slot)
            continue;
        ky::Ref<SimEntity> other = slot->otherParty(this);
        slot->unbind(time);
        if (other)
            other->removeFromGame(time, -1);
    }
    factorySlots_.resize(slots.size());
}

void SimUnit::detachFactoryObjects()
{
    for (ky::Ref<FactoryObjectBinding>& slot : factorySlots_)
        if (slot && slot->world())
            slot->detachFromWorld();
    factorySlots_.clear();
}
