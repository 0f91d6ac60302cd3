/*
 * Keeps a unit's record on one job at a time, building or assisting: starting either ends the
 * other, and the destructor ends both, so active counts and assister counts stay balanced.
 */
#include "ai/AIUnitInfo.h"

#include "ai/AIBrain.h"
#include "ai/BuildItem.h"
#include "ai/EconomyManager.h"

AIUnitInfo::AIUnitInfo(AIBrain* owner) : brain(owner) {}

AIUnitInfo::~AIUnitInfo()
{
    clearBuildAssignment();
    stopAssisting();
}

void AIUnitInfo::setBuildAssignment(BaseManager* newBase, BuildItem* item, const ResourcesMessage& drain)
{
    if (buildItem_)
        clearBuildAssignment();
    stopAssisting();
    base = newBase;
    buildItem_ = item;
    if (item)
        item->addActive(planetManager);
    std::unique_ptr<PendingBuildDrain> fresh;
    // A zero drain, or a brain without an economy manager, leaves no pending entry.
    if ((drain.energy != 0.0f || drain.metal != 0.0f) && brain && brain->economyManager())
        fresh = std::make_unique<PendingBuildDrain>(*brain->economyManager(), drain);
    pendingDrain_ = std::move(fresh);
}

void AIUnitInfo::clearBuildAssignment()
{
    if (buildItem_) {
        // The item was counted under planetManager, so that pointer must not change while an item
        // is assigned.
        buildItem_->removeActive(planetManager);
        buildItem_ = nullptr;
    }
    base = nullptr;
    pendingDrain_.reset();
}

void AIUnitInfo::assist(AIUnitInfo* target)
{
    if (buildItem_)
        clearBuildAssignment();
    stopAssisting();
    if (!target)
        return;
    assisted_ = target;
    ++target->assisterCount_;
}

void AIUnitInfo::stopAssisting()
{
    if (!assisted_)
        return;
    --assisted_->assisterCount_;
    assisted_ = nullptr;
}
