// StrategicManager: the strategic layer of one AI army on one planet. Each
// PlanetManager owns one. It owns the planet's InfluenceMap and
// IntelManager, queues the platoons' path requests and works through them
// with a shared budget, and keeps which opposing armies are present, what
// enemy specs were seen and per-army unit data, which the build conditions
// and platoon tasks read.
//
// Opposing army: not the own army and neither Allied nor AlliedEco toward
// it (Hostile, Neutral, or an index beyond the army's table).
//
// Not built yet: base evaluation and threatened bases, expansion and
// priority levels, planet weapons and nukes, and the focus target.
//
// Threads: the owning brain's AI step, except addPresentArmy and
// addSeenEnemySpec, which the influence map's recon listener also calls
// from the recon phase on the sim thread (serially, while no brain ticks).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "ai/InfluenceType.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class AIBrain;
class InfluenceMap;
class IntelManager;
class PathRequest;
class PlanetManager;
class SimArmy;
class SimPlanet;
class SimUnit;
class UnitSpec;
struct UnitSpecSet;

struct PresentArmy {
    SimArmy* army = nullptr;
    int32_t since = 0;  // sim ms
};

struct PlanetArmyData {
    int32_t unitCount = 0;
    float metalProduction = 0;
    float toolValue = 0;
};

class StrategicManager {
public:
    // Path requests share this much search budget per tick.
    static constexpr int32_t kPathBudget = 3500;
    static constexpr int32_t kPresenceCheckMs = 30000;

    // Makes the influence map and the intel manager, which lays its lattice.
    StrategicManager(AIBrain* brain, PlanetManager* planetManager);
    ~StrategicManager();
    StrategicManager(const StrategicManager&) = delete;
    StrategicManager& operator=(const StrategicManager&) = delete;

    // Every AI step; fullUpdate on one step in ten.
    void tick(bool fullUpdate);

    // Own and allied armies, and armies already listed, are skipped.
    void addPresentArmy(SimArmy* army, int32_t time);
    void addSeenEnemySpec(const UnitSpec* spec);
    bool isAloneOnPlanet();
    bool haveFullPlanetIntel();
    // Some listed type (All: the sum) has enemy threat on the planet.
    bool hasEnemyThreatOfTypes(std::span<const InfluenceType> types) const;
    float threatForUnitGroup(const std::vector<SimUnit*>& units, InfluenceType type);
    // Nearest EconomyProduction item of any opposing army; +infinity when none.
    float closestEnemyDistance(const ky::Vec3<float>& position) const;
    bool haveSeenEnemyUnits(const UnitSpecSet& specs) const;
    void updatePlanetArmyData();
    void checkArmiesStillPresent();
    bool isOpposing(const SimArmy* army) const;
    // An army left the game: its presence and items go, and it stops being
    // the focus target.
    void removeArmy(SimArmy* army);

    // Path requests. The request is queued at once; dropping its last
    // reference cancels it. costFunction may be empty.
    using PathCost = std::function<float(const ky::Vec3<float>& point, float& edgeLength)>;
    using PathDone = std::function<void(const std::vector<ky::Vec3<float>>& waypoints)>;
    ky::Ref<PathRequest> requestPath(const ky::Vec3<float>& from, const ky::Vec3<float>& to, uint8_t moveType,
                                     PathCost costFunction, PathDone onComplete);
    void processPathRequests();
    // True when the request is finished (with or without a route).
    bool pathToLocationWithIntel(PathRequest& request, std::vector<ky::Vec3<float>>& out, int32_t& budget);
    bool pathToLocationWithNav(PathRequest& request, std::vector<ky::Vec3<float>>& out, int32_t& budget);
    size_t queuedPathRequests() const;

    AIBrain* brain() const { return brain_; }
    PlanetManager* planetManager() const { return planetManager_; }
    SimPlanet* planet() const;
    InfluenceMap* influenceMap() const { return influenceMap_.get(); }
    IntelManager* intelManager() const { return intelManager_.get(); }
    const std::vector<PresentArmy>& presentArmies() const { return presentArmies_; }
    // By army entity id.
    const std::map<uint32_t, PlanetArmyData>& planetArmyData() const { return planetArmyData_; }
    const std::vector<const UnitSpec*>& seenEnemySpecs() const { return seenEnemySpecs_; }
    bool enemyIntelSeen() const { return enemyIntelSeen_; }
    bool started() const { return started_; }
    // The planet manager's base radius.
    float baseRadius() const;
    // What the strategy reads of the planet manager's bases and rally
    // points: whether a point lies in a base, the mean base position (zero
    // without bases), the positions of the bases not lost, whether it has
    // builders for orbital recon, and the rally point of a ground movement
    // type (zero: none).
    bool isInBase(const ky::Vec3<float>& point) const;
    ky::Vec3<float> baseCentre() const;
    std::vector<ky::Vec3<float>> liveBasePositions() const;
    bool hasBuildersForRecon() const;
    ky::Vec3<float> rallyPoint(uint32_t moveType) const;
    // The opposing army this planet concentrates on, or null.
    SimArmy* focusTarget() const { return focusTarget_; }

private:
    friend class PathRequest;

    AIBrain* const brain_;
    PlanetManager* const planetManager_;
    std::unique_ptr<InfluenceMap> influenceMap_;
    std::unique_ptr<IntelManager> intelManager_;
    int32_t lastPresenceCheckTime = 0;
    std::vector<PresentArmy> presentArmies_;
    std::vector<const UnitSpec*> seenEnemySpecs_;  // compared, never read: a reload may free them
    ky::DListItem<PathRequest> pathRequests;       // newest at the front
    std::map<uint32_t, PlanetArmyData> planetArmyData_;
    SimArmy* focusTarget_ = nullptr;
    bool enemyIntelSeen_ = false;
    bool started_ = false;
};
