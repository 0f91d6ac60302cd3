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
// Not built yet: the fabber and factory needs, expansion and priority
// levels, planet weapons and nukes.
//
// Threads: the owning brain's AI step, except addPresentArmy and
// addSeenEnemySpec, which the influence map's recon listener also calls
// from the recon phase on the sim thread (serially, while no brain ticks).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "ai/InfluenceType.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class AIBrain;
class BaseManager;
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

// A base under hostile anti-surface threat, for the platoons that answer it.
struct ThreatenedBase {
    BaseManager* base = nullptr;  // borrowed: the planet manager keeps its bases
    std::array<float, kInfluenceTypeCount> hostileThreat{}, friendlyThreat{};  // around the base, by type
    std::set<int32_t> responders;  // ids of the platoons sent to answer it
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
    static constexpr int32_t kBaseCheckMs = 5000;       // while a base is active
    static constexpr int32_t kIdleBaseCheckMs = 30000;  // while none is
    static constexpr int32_t kFocusCheckMs = 300000;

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
    // An army left the game: its presence and items go, and when it was the
    // focus target the choice runs again.
    void removeArmy(SimArmy* army);

    // Bases: each judged calm (0), threatened (1), heavily threatened (2) or
    // lost (3) from the anti-surface balance around it; threatened ones get
    // a record; a lost main base is replaced by the first active base.
    void evaluateBases();
    bool hasActiveBase() const;
    // Main base first, then by friendly Economy around the base; stable.
    const std::vector<ThreatenedBase>& threatenedBases() const { return threatenedBases_; }
    ThreatenedBase* findThreatenedBase(const BaseManager* base);
    void removeThreatenedBase(const BaseManager* base);
    // The base of the first record the platoon answers; zero when none.
    ky::Vec3<float> baseDefendedByPlatoon(int32_t platoonId) const;
    // The main base was lost twice within 180 s, or every base is lost.
    bool noWhereToRun() const { return noWhereToRun_; }
    // The opposing army whose economy here the planet concentrates on.
    void chooseFocusTarget();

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
    // An opposing nuke detonated or was intercepted here. Set by the nuke
    // event handling, which is not built yet (the brain drains the events).
    bool hadNukeEvent() const { return hadNukeEvent_; }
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
    bool isOccupied();
    void evaluateBase(BaseManager& base);
    void sortThreatenedBases();

    std::vector<ThreatenedBase> threatenedBases_;
    int32_t lastBaseEvaluationTime = 0, lastFocusTime = 0;
    int32_t lastMainBaseLossTime_ = -1;
    bool noWhereToRun_ = false;
    bool enemyIntelSeen_ = false;
    bool hadNukeEvent_ = false;
    bool started_ = false;
};
