// AIUnitInfo: the brain's record of one of its units: its platoon and
// manager, the build item and base it works for, the unit it assists and how
// many assist it. Giving a unit a build item through its record is what
// makes the item count as active and announces the build's drain to the
// economy manager.
//
// Threads: the owning brain's tick only; reference counts are atomic.
#pragma once

#include <cstdint>
#include <memory>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "trelproto/records/ResourcesMessage.h"

class AIBrain;
class BaseManager;
class BuildItem;
class PendingBuildDrain;
class PlanetManager;
class Platoon;
class UnitManager;

class AIUnitInfo : public ky::Counted {
public:
    explicit AIUnitInfo(AIBrain* brain);
    // Ends the build assignment and the assisting.
    ~AIUnitInfo() override;

    // Makes the item (never null) and base the unit's work: ends the old
    // assignment and any assisting, counts the item active on the unit's
    // planet manager and, for a drain with a non-zero part, lists it with
    // the economy manager (which resets its unmet demand). The fabber and
    // factory managers and the platoon tasks that assign work are not built yet.
    void setBuildAssignment(BaseManager* base, BuildItem* item, const ResourcesMessage& drain);
    void clearBuildAssignment();
    // Assists the target's unit (never null): ends a build assignment and
    // any earlier assisting first.
    void assist(AIUnitInfo* target);
    void stopAssisting();

    AIBrain* const brain;
    Platoon* platoon = nullptr;              // borrowed; null when in none
    PlanetManager* planetManager = nullptr;  // borrowed; set by the planet manager
    UnitManager* unitManager = nullptr;      // the fabber or factory manager holding it; borrowed
    BaseManager* base = nullptr;             // of the current assignment; borrowed
    const ky::Ref<BuildItem>& buildItem() const { return buildItem_; }
    AIUnitInfo* assisted() const { return assisted_.get(); }
    int32_t assisterCount() const { return assisterCount_; }
    const PendingBuildDrain* pendingDrain() const { return pendingDrain_.get(); }

private:
    ky::Ref<BuildItem> buildItem_;
    ky::Ref<AIUnitInfo> assisted_;
    int32_t assisterCount_ = 0;  // records whose assisted_ is this one
    std::unique_ptr<PendingBuildDrain> pendingDrain_;
};
