/*
 * Ties each entity's lifetime to its world's tables and keeps its places in the per-phase tick
 * lists. Construction files the history and registers the entity; destruction undoes the map
 * entries unless the entity was detached first. Tick requests are counted per phase, and a
 * departing entity leaves a null in the list, which compaction later squeezes out while updating
 * the remembered slots. List edits by requests take the world's lock.
 */
#include "sim/world/SimEntity.h"

#include <algorithm>

#include "history/EntityHistory.h"
#include "history/HistoryWorld.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "sim/world/SimWorld.h"

SimEntity::SimEntity(SimWorld* world, std::unique_ptr<EntityHistory> history)
    : world_(world), history_(std::move(history)), id_(history_ ? history_->id() : 0)
{
    // The initialiser list has already run here, which is why id_ tests history_ for null itself.
    KY_CHECK(world_ != nullptr && history_ != nullptr);
    world_->checkMayChangeEntities("entity creation");
    HistoryWorld* hw = world_->historyWorld;
    // A history rebuilt from a save already holds its slot.
    if (hw->tableSize() == history_->id())
        hw->appendHistory(history_.get());
    if (world_->entities.emplace(history_->id(), this).second) {
        std::vector<SimEntity*>& byId = world_->entitiesById;
        // Ids may arrive with gaps: id 5 on a table of 3 grows it to 6, leaving 3 and 4 null.
        if (byId.size() <= history_->id())
            byId.resize(size_t(history_->id()) + 1, nullptr);
        byId[history_->id()] = this;
    }
    world_->liveEntities.emplace_back(this);
}

SimEntity::~SimEntity()
{
    // Null after detachFromWorld, so teardown skips the world's tables.
    if (world_) {
        world_->checkMayChangeEntities("entity destruction");
        auto it = world_->entities.find(id());
        // With a duplicate id the constructor's emplace kept the earlier entity, whose entries
        // must survive this one.
        if (it != world_->entities.end() && it->second == this) {
            world_->entities.erase(it);
            world_->entitiesById[id()] = nullptr;
        }
        // Lets a thread still inside a locked tick-list change finish first.
        ky::CriticalSectionLock hold(world_->lock);
    }
    // Fatal in the history when it is still attached to its world.
    history_.reset();
}

void SimEntity::destroy()
{
    if (world_ && world_->deferDestruction(this))
        return;
    delete this;
}

uint32_t SimEntity::type() const { return history_->type(); }

std::string SimEntity::getDebugName() const { return "Unknown SimEntity"; }

void SimEntity::requestTick(TickPhase phase)
{
    KY_CHECK(world_ != nullptr);
    world_->checkMayChangeEntities("a tick request");
    if (tickRequests_[int(phase)]++ == 0) {
        ky::CriticalSectionLock hold(world_->lock);
        std::vector<SimEntity*>& list = world_->tickLists[int(phase)];
        tickSlots_[int(phase)] = list.size();
        list.push_back(this);
    }
}

void SimEntity::unrequestTick(TickPhase phase)
{
    KY_CHECK(world_ != nullptr);
    world_->checkMayChangeEntities("a tick unrequest");
    // Going from 2 to 1 only lowers the count; going from 1 to 0 also clears the entry.
    if (tickRequests_[int(phase)]-- == 1 && !clearTickEntry(phase))
        KY_LOG(Error) << "SimEntity::unrequestTick - Unexpected failure [" << getDebugName() << "]";
}

bool SimEntity::clearTickEntry(TickPhase phase)
{
    ky::CriticalSectionLock hold(world_->lock);
    auto& list = world_->tickLists[int(phase)];
    const size_t slot = tickSlots_[int(phase)];
    if (slot < list.size() && list[slot] == this) {
        // Nulling instead of erasing keeps every later entry at its remembered slot.
        list[slot] = nullptr;
        return true;
    }
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end())
        return false;
    *it = nullptr;
    return true;
}

void SimEntity::compactTickList(std::vector<SimEntity*>& list, TickPhase phase)
{
    // Entries before the first gap keep their places and their slots: a list
    // nothing left this pass is not written at all.
    size_t kept = 0;
    while (kept < list.size() && list[kept])
        ++kept;
    // For [A, null, B, C], kept starts at 1; B moves to slot 1, C to slot 2, and the list shrinks
    // to 3.
    for (size_t i = kept; i < list.size(); ++i) {
        SimEntity* e = list[i];
        if (!e)
            continue;
        e->tickSlots_[int(phase)] = kept;
        list[kept++] = e;
    }
    list.resize(kept);
}

void SimEntity::plan(int32_t, int32_t) {}
void SimEntity::execute(int32_t, int32_t) {}
void SimEntity::record(int32_t, int32_t) {}

void SimEntity::postRetireCleanup()
{
    history_->detachFromWorld();
    history_->setFrozen(true);
    if (!world_)
        return;
    // The counts stay as they are; only the list entries go.
    for (int p = 0; p < kTickPhaseCount; ++p)
        if (tickRequests_[p] != 0 && !clearTickEntry(TickPhase(p)))
            KY_LOG(Error) << "SimEntity::postRetireCleanup - Unexpected cleanup failure [" << getDebugName() << "]";
}

void SimEntity::detachFromWorld()
{
    // From here requestTick and unrequestTick are fatal, so handles must be gone already.
    world_ = nullptr;
    history_->detachFromWorld();
    history_->setFrozen(true);
}

void SimEntity::removeFromGame(int32_t, int32_t)
{
    KY_LOG(Error) << "SimEntity::removeFromGame called on unsupported entity [" << getDebugName() << "]";
}

void SimEntity::postLoadFixup(int32_t) {}

ky::Ref<EntityTickHandle> EntityTickHandle::create(SimEntity* entity)
{
    ky::Ref<EntityTickHandle> handle(new EntityTickHandle(entity, TickPhase::Execute));
    entity->requestTick(TickPhase::Execute);
    return handle;
}

// Needs the entity alive and still attached to its world.
EntityTickHandle::~EntityTickHandle() { entity_->unrequestTick(phase_); }
