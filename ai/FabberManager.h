// FabberManager: the fabbers of one AI army on one planet. It keeps each
// fabber in a platoon of its own and, for every fabber with nothing to do,
// picks from the fabber build list what to build and at which base, or lets
// it help another builder. The Build, AreaBuild, BuilderAssist and Commander
// platoon tasks carry the choice out; this manager records it in the unit's
// AIUnitInfo and the expected economic effect with the economy manager, and
// sets the platoon's task.
//
// Choices among equally good results take one step of the brain's own
// generator; idle fabbers are served in a stable order (list order breaks
// ties), at most kMaxEvaluatedPerPass per pass.
//
// The commander rule: while the army can still expand, a Commander only
// builds at, and only assists builders working for, the main base; without
// a main base it is given nothing under that rule.
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/UnitManager.h"
#include "ky/Ref.h"
#include "specs/UnitSpecSet.h"

class AIBrain;
class AIUnitInfo;
class BaseManager;
class BuildItem;
class PlanetManager;
class SimUnit;
class UnitSpec;

class FabberManager : public UnitManager {
public:
    static constexpr int32_t kMaxEvaluatedPerPass = 8;
    static constexpr int32_t kRetryMs = 5000;       // after finding no work
    static constexpr float kRallyTolerance = 10.0f;  // surface distance

    explicit FabberManager(PlanetManager* planetManager);
    ~FabberManager() override;

    // Lets go of every unit, clearing their records' pointer to this
    // manager (the planet manager's shut-down).
    void releaseUnits();

    // UnitManager.
    void removeUnit(SimUnit* unit) override;
    void addUnit(SimUnit* unit) override { adoptUnit(unit); }
    void onUnitIdle(SimUnit* unit) override;

    // The "builders" of every fabber build item, and the "to_build" of
    // those with a priority above 0.
    void rebuildSpecSets();
    bool isFabberSpec(SimUnit* unit);
    bool isBuildableSpec(const UnitSpec* spec);
    // An idle fabber handed to this manager (from another one, too); what
    // is not a fabber spec is ignored. The platoon tasks call it when they
    // end with their fabber.
    void takeUnit(SimUnit* unit);
    void adoptUnit(SimUnit* unit);
    void dropUnit(SimUnit* unit);
    bool hasFabbersOnPlanet(bool excludeCommanders, bool excludeOrbital) const;

    void processIdleFabbers();
    // Every eligible item of the highest eligible priority with its base.
    bool findItemsToBuild(SimUnit* fabber, std::vector<BuildItem*>& items, std::vector<BaseManager*>& bases);
    bool assignWork(SimUnit* fabber);
    uint32_t getHighestPriBuildRequiresAssistance(SimUnit* fabber);
    SimUnit* findUnitToAssist(SimUnit* fabber, SimUnit* current);

    struct IdleEntry {
        SimUnit* unit;  // held by `units`
        int32_t nextTime;
    };
    const std::vector<ky::Ref<SimUnit>>& units() const { return units_; }
    const std::vector<IdleEntry>& idleFabbers() const { return idleFabbers_; }
    PlanetManager* planetManager() const { return planetManager_; }

private:
    // Whether the commander rule applies to the fabber, and whether a base
    // passes it (the main base only; none without a main base).
    bool commanderRuleApplies(SimUnit* fabber) const;
    bool commanderRuleAllows(SimUnit* fabber, const BaseManager* base) const;
    // The manager's fabbers, then the live bases' factories.
    std::vector<SimUnit*> assistCandidates() const;
    bool canAssist(SimUnit* fabber, AIUnitInfo& fabberInfo, SimUnit* candidate, AIUnitInfo& ci) const;

    AIBrain* const brain_;
    PlanetManager* const planetManager_;
    std::vector<ky::Ref<SimUnit>> units_;  // arrival order
    std::vector<IdleEntry> idleFabbers_;
    UnitSpecSet builderSpecs_, buildableSpecs_;
    int64_t specGeneration_ = -1;
};

// Shared by the fabber and factory managers and the builder tasks.
namespace unitmanager {
// The item's "task_type", Build when empty or unknown.
int32_t itemTaskType(const BuildItem& item);
// The first of the item's builders whose specs hold the unit's spec.
bool isBuilderOf(AIBrain& brain, const BuildItem& item, const UnitSpec& spec);
// Whether the unit's spec allows `orderKind` and the sim lets it build `target`.
bool canBuild(AIBrain& brain, SimUnit* unit, const UnitSpec& target, int32_t orderKind);
}  // namespace unitmanager
