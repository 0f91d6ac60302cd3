// FactoryObjectBinding: the tie between a unit that keeps what it builds (a
// launcher and its missile, a factory and its stored units) and one stored
// object, as an entity of its own (type 12) so that clients see the tie. Its
// history holds the factory's id, the object's id and the slot index, all
// written once at creation. The unit's slot holds the binding by counted
// reference; the binding holds both parties by counted reference until it
// is unbound, which retires it.
//
// After a load the binding looks both parties up by the ids in its history
// and hands itself back to the factory's slot row.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ky/Ref.h"
#include "sim/world/SimEntity.h"

class FactoryObjectBindingHistory;

class FactoryObjectBinding final : public SimEntity {
public:
    // A new binding of `object` in `factory`'s slot `slot`, spawned now.
    static ky::Ref<FactoryObjectBinding> create(SimWorld* world, SimEntity* factory, SimEntity* object,
                                                uint8_t slot);
    // A binding rebuilt from its loaded history (already in the
    // HistoryWorld); both parties stay empty until postLoadFixup.
    static ky::Ref<FactoryObjectBinding> createFromHistory(SimWorld* world,
                                                           std::unique_ptr<FactoryObjectBindingHistory> history);
    ~FactoryObjectBinding() override;

    // SimEntity.
    void detachFromWorld() override;
    void postLoadFixup(int32_t time) override;

    FactoryObjectBindingHistory& bindingHistory() const;
    SimEntity* factory() const { return factory_.get(); }
    SimEntity* object() const { return object_.get(); }
    uint8_t slot() const;
    // Whether `entity` is the factory or the stored object of this binding.
    bool involves(const SimEntity* entity) const;
    // For a binding in `self`'s slot: the object when `self` is the factory,
    // the factory when `self` is the object; null for anyone else.
    SimEntity* otherParty(const SimEntity* self) const;

    // Drops both parties and retires the binding at `time` (which must lie
    // before the end of time). A second call does nothing.
    void unbind(int32_t time);
    bool isUnbound() const { return unbound_; }

private:
    FactoryObjectBinding(SimWorld* world, std::unique_ptr<FactoryObjectBindingHistory> history);

    ky::Ref<SimEntity> factory_;
    ky::Ref<SimEntity> object_;
    bool unbound_ = false;
};
