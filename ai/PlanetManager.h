// PlanetManager: the AI brain's manager of one planet. It holds the
// brain's units on that planet, its threat state and whether it is the
// brain's main economic planet, and the shared counts of active build
// items. Its fabbers and factories are kept as plain lists here, for the
// economy figures; the fabber, factory, base and strategic managers that
// will act on them are not built yet.
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"

class AIBrain;
class SimPlanet;
class SimUnit;

class PlanetManager : public ky::Counted {
public:
    // Threat states: 0 none, 3 its planet is on its way to smash into
    // another, 4 its planet is threatened, 5 inactive (gone).
    static constexpr int32_t kStateNone = 0;
    static constexpr int32_t kStateSmashing = 3;
    static constexpr int32_t kStateThreatened = 4;
    static constexpr int32_t kStateGone = 5;

    PlanetManager(AIBrain* brain, SimPlanet* planet);
    ~PlanetManager() override;

    // One step after every sim tick; a full update once a second.
    void tick(bool fullUpdate);
    // Takes a completed unit: records itself in the unit's AIUnitInfo and
    // files a builder with the fabbers or factories.
    void addUnit(SimUnit* unit);
    void removeUnit(SimUnit* unit);
    // Lets go of every unit; the manager is gone afterwards.
    void shutdown();
    // State 5, or the planet dead now.
    bool isGone() const;
    // Not a gas giant.
    bool hasTerrain() const;

    AIBrain* brain() const { return brain_; }
    SimPlanet* planet() const { return planet_.get(); }
    int32_t id() const { return id_; }  // unique within the brain, from 0
    int32_t state = kStateNone;
    bool isMainEcoBase = false;
    // Unit ids in the order they came; fabbers are mobile builders, factories
    // built structures with a build arm.
    const std::vector<uint32_t>& units() const { return units_; }
    const std::vector<uint32_t>& fabbers() const { return fabbers_; }
    const std::vector<uint32_t>& factories() const { return factories_; }
    // Active instances per shared-count name of build items on this planet.
    std::map<std::string, int32_t> sharedCounts;
    // Full updates run so far, for tests of the brain's cadence.
    int64_t fullUpdates = 0;
    int64_t ticks = 0;

private:
    AIBrain* const brain_;
    ky::Ref<SimPlanet> planet_;
    const int32_t id_;
    std::vector<uint32_t> units_, fabbers_, factories_;
};
