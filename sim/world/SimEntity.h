// SimEntity: the base of every simulated entity. An entity is counted, backed
// by one EntityHistory that it owns, and registered in its SimWorld: its id
// is the history's position in the HistoryWorld, and the world's live list
// keeps it alive until it retires. It asks for the entity passes of the tick
// with counted requests per TickPhase.
//
// Threads: created, destroyed and registered on the sim thread. plan and
// execute run on the sim thread; record may run on parallel-for workers
// together with other entities' records, so a record writes only its own
// history and neither requests ticks nor creates entities (both are fatal
// there).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"

class Buildable;
class Damageable;
class DynamicObj;
class EntityHistory;
class Positionable;
class Reclaimable;
class SimAttachable;
class SimBlip;
class SimDynamicDecal;
class SimFeature;
class SimProjectile;
class SimUnit;
class SimWorld;
class Targetable;
class Teleportable;
class Teleporter;
class Transportable;
class Transporter;
class Useable;
namespace nav {
class Agent;
class NavStructure;
}  // namespace nav

// Which entity pass a tick request is for; indexes the world's tick lists.
enum class TickPhase : int32_t { Plan = 0, Execute = 1, Record = 2 };
constexpr int kTickPhaseCount = 3;

class SimEntity : public ky::Counted {
public:
    SimEntity(const SimEntity&) = delete;
    SimEntity& operator=(const SimEntity&) = delete;

    SimWorld* world() const { return world_; }
    EntityHistory* history() const { return history_.get(); }
    uint32_t id() const { return id_; }
    // The kind: the history's type code.
    uint32_t type() const;
    int32_t tickRequests(TickPhase phase) const { return tickRequests_[int(phase)]; }

    // Counted: the first request of a phase appends the entity to that
    // phase's tick list, the last unrequest nulls its entry. Requests and
    // unrequests of one phase must balance.
    void requestTick(TickPhase phase);
    void unrequestTick(TickPhase phase);
    // The pass's compaction of a tick list: drops the null entries, keeps the
    // order of the others and tells each entity where its entry now stands.
    // The caller holds the world's lock.
    static void compactTickList(std::vector<SimEntity*>& list, TickPhase phase);

    virtual std::string getDebugName() const;

    // Facets and kinds, null when the entity has none; callers ask these
    // instead of testing types.
    virtual SimAttachable* attachable() { return nullptr; }
    virtual Buildable* buildable() { return nullptr; }
    virtual Damageable* damageable() { return nullptr; }
    virtual DynamicObj* dynamicObj() { return nullptr; }
    virtual SimFeature* asFeature() { return nullptr; }
    virtual SimDynamicDecal* asDynamicDecal() { return nullptr; }
    virtual nav::Agent* navAgent() { return nullptr; }
    virtual nav::NavStructure* navStructure() { return nullptr; }
    virtual void* reserved() { return nullptr; }
    virtual Positionable* positionable() { return nullptr; }
    virtual SimProjectile* asProjectile() { return nullptr; }
    virtual Reclaimable* reclaimable() { return nullptr; }
    virtual Targetable* targetable() { return nullptr; }
    virtual Teleportable* teleportable() { return nullptr; }
    virtual Teleporter* teleporter() { return nullptr; }
    virtual Transportable* transportable() { return nullptr; }
    virtual Transporter* transporter() { return nullptr; }
    virtual SimUnit* asUnit() { return nullptr; }
    virtual Useable* useable() { return nullptr; }
    virtual SimBlip* asBlip() { return nullptr; }

    // The entity passes; times are sim milliseconds, to = from + 100.
    virtual void plan(int32_t from, int32_t to);
    virtual void execute(int32_t from, int32_t to);
    virtual void record(int32_t from, int32_t to);
    // A few entries before the entity's turn in a pass: asks the memory
    // system for the parts of the entity that pass reads first. Computes
    // addresses only, from the entity's own first fields; writes nothing and
    // follows no pointer it would have to wait for (the record pass calls it
    // beside other threads' records).
    virtual void prefetchPass(TickPhase) const {}
    // The entry just before the entity's turn: asks for the blocks that pass
    // reads through the fields prefetchPass fetched, which have arrived by
    // then. Follows only pointers its own turn follows; writes nothing.
    virtual void prefetchPassLinked(TickPhase) const {}

    // After the retire time has come (Sim::retireEntities): detaches and
    // freezes the history and nulls this entity's tick-list entries. Writes
    // no history. Subclasses do their own clean-up first, then call this.
    virtual void postRetireCleanup();
    // At sim teardown: forgets the world, detaches and freezes the history.
    // Subclasses drop their tick handles and requests first.
    virtual void detachFromWorld();
    virtual void removeFromGame(int32_t time, int32_t armyIndex);
    virtual void postLoadFixup(int32_t time);

protected:
    friend class SimWorld;  // destroys the entities whose destruction it deferred

    // Counted: destroyed at once, or later when the world defers it (see
    // SimWorld::DeferDestruction).
    void destroy() override;

    // Registers the entity: files a new history (id == table size) in the
    // HistoryWorld, enters it in the entity map and the live list. Fatal
    // during the parallel record phase.
    SimEntity(SimWorld* world, std::unique_ptr<EntityHistory> history);
    ~SimEntity() override;

private:
    // Under the world's lock: nulls this entity's entry in the phase's list.
    bool clearTickEntry(TickPhase phase);

    SimWorld* world_;
    std::unique_ptr<EntityHistory> history_;
    // The history's id, kept here so that the tick's passes, which test every
    // entry's id, read only the entity and not its history too.
    uint32_t id_;
    int32_t tickRequests_[kTickPhaseCount] = {0, 0, 0};
    // Where the entry of each requested phase stands in its list, so that an
    // unrequest finds it without a search; the list is searched when it does
    // not hold the entity there.
    size_t tickSlots_[kTickPhaseCount] = {0, 0, 0};
};

// Keeps one Execute request of an entity for as long as it lives; units,
// facets and tools hold one while they need execute calls.
class EntityTickHandle : public ky::Counted {
public:
    static ky::Ref<EntityTickHandle> create(SimEntity* entity);
    ~EntityTickHandle() override;
    EntityTickHandle(const EntityTickHandle&) = delete;
    EntityTickHandle& operator=(const EntityTickHandle&) = delete;

    SimEntity* entity() const { return entity_; }
    TickPhase phase() const { return phase_; }

private:
    EntityTickHandle(SimEntity* entity, TickPhase phase) : entity_(entity), phase_(phase) {}

    SimEntity* entity_;  // not counted: the entity drops its handles before it goes
    TickPhase phase_;
};
