// BuildItem: one entry of an AI build list brought to life for one brain:
// its condition groups (shared BuildCondition objects) and how many
// instances of it are active on each of the brain's planets. getStatus says
// whether a unit may build it now on a planet and base; the fabber, factory
// and platoon managers ask before they act.
//
// An item keeps its own copy of the AI data it came from, so a reload that
// frees the list leaves the units that still work for it sound; its active
// counts are kept per planet manager id, so a planet that appears after the
// lists were loaded (a respawned one) counts like any other.
//
// Threads: the owning brain's tick only; reference counts are atomic.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ai/AIDataFiles.h"
#include "ky/Counted.h"
#include "ky/Ref.h"

class AIBrain;
class BaseManager;
class BuildCondition;
class PlanetManager;
class SimUnit;

class BuildItem : public ky::Counted {
public:
    // Keeps a copy of the entry; the conditions come with createConditions.
    BuildItem(AIBrain* brain, AIBuildSpec spec);
    ~BuildItem() override;

    // One group per group of the entry, each condition from the brain's
    // condition list, in the entry's order.
    void createConditions();

    // Whether the item may be built now by `unit` (null when a platoon is
    // being formed) on the planet and base (either may be null): the
    // instance limits first, then the first group whose every condition
    // holds; no group at all passes, groups without conditions are passed over.
    // Asked by the fabber, factory and platoon managers, which are not built yet.
    bool getStatus(PlanetManager* planetManager, SimUnit* unit, BaseManager* base);

    // One active instance more or less on the planet, and in its shared count
    // of the entry's shared_instance_count name when it has one.
    void addActive(PlanetManager* planetManager);
    void removeActive(PlanetManager* planetManager);
    int32_t activeCount(const PlanetManager* planetManager) const;

    const AIBuildSpec& spec() const { return spec_; }
    const std::vector<std::vector<ky::Ref<BuildCondition>>>& conditionGroups() const { return groups; }

private:
    void debugLine(const char* format, const char* condition = nullptr);

    AIBrain* brain;
    AIBuildSpec spec_;
    std::vector<std::vector<ky::Ref<BuildCondition>>> groups;
    std::map<int32_t, int32_t> activeCounts;  // planet manager id -> active instances
};

