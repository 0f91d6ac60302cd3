/*
 * Links a factory and an object through an entity of its own, whose history keeps both ids and the
 * slot. create sets the two references at once, while createFromHistory leaves them empty until
 * postLoadFixup looks the ids up. unbind ends the link in the history too; detachFromWorld only
 * drops the references and detaches.
 */
#include "sim/entities/FactoryObjectBinding.h"

#include "history/EntityHistory.h"
#include "history/FactoryObjectBindingHistory.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

ky::Ref<FactoryObjectBinding> FactoryObjectBinding::create(SimWorld* world, SimEntity* factory, SimEntity* object,
                                                           uint8_t slot)
{
    auto history = std::make_unique<FactoryObjectBindingHistory>(world->historyWorld, world->nextEntityId(),
                                                                 world->now(), factory->id(), object->id(), slot);
    ky::Ref<FactoryObjectBinding> b(new FactoryObjectBinding(world, std::move(history)));
    b->history()->markChanged();
    b->factory_ = factory;
    b->object_ = object;
    return b;
}

ky::Ref<FactoryObjectBinding> FactoryObjectBinding::createFromHistory(
    SimWorld* world, std::unique_ptr<FactoryObjectBindingHistory> history)
{
    return ky::Ref<FactoryObjectBinding>(new FactoryObjectBinding(world, std::move(history)));
}

FactoryObjectBinding::FactoryObjectBinding(SimWorld* world, std::unique_ptr<FactoryObjectBindingHistory> history)
    : SimEntity(world, std::move(history))
{
}

FactoryObjectBinding::~FactoryObjectBinding() = default;

FactoryObjectBindingHistory& FactoryObjectBinding::bindingHistory() const
{
    // The constructor accepts only this history type, so the downcast holds.
    return static_cast<FactoryObjectBindingHistory&>(*history());
}

uint8_t FactoryObjectBinding::slot() const { return bindingHistory().slot; }

bool FactoryObjectBinding::involves(const SimEntity* entity) const
{
    // The null test matters after unbind: both references are then null and would match a null
    // entity.
    return entity && (factory_.get() == entity || object_.get() == entity);
}

SimEntity* FactoryObjectBinding::otherParty(const SimEntity* self) const
{
    if (!self)
        return nullptr;
    if (factory_.get() == self)
        return object_.get();
    if (object_.get() == self)
        return factory_.get();
    return nullptr;
}

void FactoryObjectBinding::unbind(int32_t time)
{
    // A second call must not move the retire time already written.
    if (unbound_)
        return;
    unbound_ = true;
    // Only the live references go; the ids stay in the history.
    factory_ = nullptr;
    object_ = nullptr;
    EntityHistory* h = history();
    h->setRetireTime(time);
    h->markChanged();
    h->noteMutation(time, kHistoryEndOfTime, kRetireTimeBit);
}

void FactoryObjectBinding::detachFromWorld()
{
    // The factory's teardown and the world's may both reach the binding.
    if (!world())
        return;
    factory_ = nullptr;
    object_ = nullptr;
    SimEntity::detachFromWorld();
}

void FactoryObjectBinding::postLoadFixup(int32_t)
{
    const FactoryObjectBindingHistory& h = bindingHistory();
    // Both entities must be in the world by now, since they are found by id.
    factory_ = world()->getEntity(h.entityA);
    object_ = world()->getEntity(h.entityB);
    // A factory id that names no unit leaves the binding out of every row.
    if (SimUnit* unit = factory_ ? factory_->asUnit() : nullptr)
        unit->storeFactoryObject(this);
}
