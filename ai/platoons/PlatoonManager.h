// PlatoonManager: the platoons of one AI army on one planet and the pool of
// the planet's units no platoon has claimed. Its planet manager drives it:
// units arriving (added to the pool when unitUsableByPlatoons) and leaving
// (removeUnit), and on every planet tick, in order: removeEmptyPlatoons;
// respondToThreats on full updates with a base that is not lost;
// formNewPlatoons; tickPlatoons last.
//
// New platoons are formed from the pool by the brain's platoon build list
// and platoon templates; each template entry takes eligible pool units in
// pool order.
//
// Threads: the owning brain's tick only; nothing here is locked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ai/platoons/Platoon.h"
#include "ky/Ref.h"
#include "specs/UnitSpecSet.h"

class AIBrain;
class PlanetManager;
class SimUnit;

class PlatoonManager {
public:
    explicit PlatoonManager(PlanetManager* planetManager);
    ~PlatoonManager();
    PlatoonManager(const PlatoonManager&) = delete;
    PlatoonManager& operator=(const PlatoonManager&) = delete;

    // Clears the pool and every platoon (units released, tasks ended) and
    // lets go of them.
    void shutdown();

    // Whether the unit's spec is one some template could use, or a transport;
    // the set is rebuilt when the unit-type database changed generation.
    bool unitUsableByPlatoons(SimUnit* unit);
    void rebuildUsableSpecs();

    // A new empty platoon, listed last.
    ky::Ref<Platoon> createPlatoon();
    // The platoon's units go back to the pool; the empty platoon stays
    // listed until the next removeEmptyPlatoons.
    void disbandPlatoon(Platoon* platoon);
    // Moves a platoon of another manager to this one's list and makes this
    // its manager.
    void adoptPlatoon(Platoon* platoon);
    // Out of the pool, then out of every squad of every platoon.
    void removeUnit(SimUnit* unit);
    // The first platoon, in list order, that allows merging, is not
    // `exclude`, has the task type and lies within the radius.
    Platoon* findMergeablePlatoon(const ky::Vec3<float>& position, float radius, PlatoonTaskType taskType,
                                  const Platoon* exclude) const;

    // The planet manager's tick steps (see the file comment).
    void removeEmptyPlatoons();
    // Pool units and interruptible attack platoons go to the strategic
    // manager's threatened bases (ThreatResponseTask.cpp), as many as the
    // threat there needs.
    void respondToThreats();
    void formNewPlatoons();
    // The template's units from the pool by squad type; false, with the
    // pool untouched, when it is missing, empty or a minimum is not met.
    bool gatherTemplateUnits(const std::string& templateName, std::map<int32_t, std::vector<SimUnit*>>& out);
    void tickPlatoons();

    AIBrain* brain() const { return brain_; }
    PlanetManager* planetManager() const { return planetManager_; }
    const std::vector<ky::Ref<Platoon>>& platoons() const { return platoons_; }
    Platoon* unassignedPool() const { return unassignedPool_.get(); }
    const UnitSpecSet& usableSpecs() const { return usableSpecs_; }
    // Platoons sent to threatened bases so far, new and recruited ones.
    int64_t threatResponses() const { return threatResponses_; }

private:
    AIBrain* const brain_;
    PlanetManager* const planetManager_;
    std::vector<ky::Ref<Platoon>> platoons_;  // creation or adoption order
    ky::Ref<Platoon> unassignedPool_;
    UnitSpecSet usableSpecs_;
    int64_t usableSpecsGeneration_ = -1;
    int64_t threatResponses_ = 0;
};
