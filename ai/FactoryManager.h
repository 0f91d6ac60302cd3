// FactoryManager: the factories of one AI base. It gives each idle factory
// one unit to build from the factory build list, chosen among the eligible
// items of the highest priority with one step of the brain's own
// generator, and points new factories at the planet's rally points.
// Factories get no platoon: the factory-build, stop and rally orders are
// posted to the brain's list like every other change to the sim. The one
// direct write is the build stance of a new nuke or anti-nuke launcher
// (one of the brain's own units, set during its own tick).
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/UnitManager.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "specs/UnitSpecSet.h"

class AIBrain;
class BaseManager;
class SimUnit;

class FactoryManager : public UnitManager {
public:
    static constexpr int32_t kLauncherDelayMs = 100;

    explicit FactoryManager(BaseManager* base);
    ~FactoryManager() override;

    // Lets go of every unit, clearing their records' pointer to this
    // manager (the planet manager's shut-down).
    void releaseUnits();

    // UnitManager.
    void removeUnit(SimUnit* unit) override;
    void addUnit(SimUnit* unit) override;
    // Queued again after the personality's build delay.
    void onUnitIdle(SimUnit* unit) override;

    void rebuildSpecSets();
    bool isFactorySpec(SimUnit* unit);
    // A Move order for a naval factory to the naval point (when set), else
    // for any but launchers to the land point (when set).
    void setRallyPoint(SimUnit* unit, const ky::Vec3<float>& land, const ky::Vec3<float>& naval);
    void processIdleFactories();
    bool issueFactoryBuild(SimUnit* factory);
    // When a factory that went idle is next served: now + a delay from the
    // personality's minimum and maximum (ms), drawn with `draw` when they differ.
    static int32_t idleDelayEnd(int32_t now, float minimum, float maximum, uint32_t draw);

    struct IdleEntry {
        SimUnit* unit;  // held by `units`
        int32_t nextTime;
    };
    const std::vector<ky::Ref<SimUnit>>& units() const { return units_; }
    const std::vector<IdleEntry>& idleFactories() const { return idleFactories_; }
    BaseManager* base() const { return base_; }

private:
    AIBrain* const brain_;
    BaseManager* const base_;
    std::vector<ky::Ref<SimUnit>> units_;
    std::vector<IdleEntry> idleFactories_;
    UnitSpecSet builderSpecs_, buildableSpecs_;
    int64_t specGeneration_ = -1;
};
