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
#include <string>
#include <vector>

#include "ai/InfluenceType.h"
#include "ai/strategy/NeuralNetInputs.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class AIBrain;
class AirSupportRequest;
class AttackDestination;
class BaseManager;
class InfluenceMap;
class IntelManager;
class IntelPosition;
class NeuralNetwork;
class Platoon;
class PathRequest;
class PlanetManager;
class SimArmy;
class SimPlanet;
class SimProjectile;
class SimUnit;
class UnitSpec;
struct AmmoSpec;
struct TargetMessage;
struct UnitSpecSet;

// The unit is the army's own, or known to it: in sight, a ghost or on radar.
bool isKnownByRecon(SimUnit* unit, uint32_t armyIndex);

// A nuke this planet's army launched at a point here, until its event.
struct LaunchedNuke {
    ky::Ref<SimProjectile> nuke;
    ky::Vec3<float> target{};
};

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
    // The platoon answers the base's record (none: nothing happens); a
    // removed platoon answers none.
    void addResponder(const BaseManager* base, int32_t platoonId);
    void forgetResponder(int32_t platoonId);
    // The base of the first record the platoon answers; zero when none.
    ky::Vec3<float> baseDefendedByPlatoon(int32_t platoonId) const;
    // The main base was lost twice within 180 s, or every base is lost.
    bool noWhereToRun() const { return noWhereToRun_; }
    // The opposing army whose economy here the planet concentrates on.
    void chooseFocusTarget();

    // Production needs (ProductionNeeds.cpp). Kinds are unit types: 4 Tank,
    // 5 Bot, 37 Naval, 38 Air, 39 Orbital; kNoKind none.
    static constexpr uint8_t kNoKind = 68;
    // The opening factory kind the personality favours: Tank, Bot, Air or none.
    uint8_t preferredBaseLayer() const;
    UnitSpecSet preferredFactorySpecs() const;
    // Army units here in `numerator` over those in `denominator` (all, built
    // or not); the numerator's count when the denominator's is 0.
    float planetShareRatio(const UnitSpecSet& numerator, const UnitSpecSet& denominator) const;
    // Another fabber of the kind (Tank, Bot or Air) and tier is wanted.
    bool needFabber(uint8_t kind, bool basic);
    // Another factory of the kind and tier is wanted; ratioCheck weighs the
    // basic-to-advanced factory ratio too.
    bool needFactory(uint8_t kind, bool basic, bool ratioCheck);

    // Expansion and planet priorities (Expansion.cpp). expansionMode: 0 no
    // new base, 1 toward metal, 2 for room, 3 for both.
    int32_t expansionMode();
    // The best intel position at least a base radius from every base; zero
    // when none.
    ky::Vec3<float> findLocationForAIResourceExpansion(int32_t mode, const ky::Vec3<float>& mainBase);
    SimPlanet* findPlanetWithoutPresence(bool onlyWithoutPresence, bool skipLost, bool solidOnly, bool orbital,
                                         bool requireTeleporter);
    // Opposing armies held the planet, with no active base here, for longer
    // than its surface area over 5000 in seconds.
    bool isPlanetLost();
    // Where units from another planet land (the transfer tasks ask it).
    ky::Vec3<float> findTransferLandingPosition();
    bool wantCommanderOffPlanet(bool byTeleporter);
    bool canProvideLandUnitAssistance();
    bool isSecuredPlanet();
    // A live base, alone, terrain and a factory: the army builds here.
    bool isProductionPlanet();
    // The brain's two rankings of its planets, recomputed every tick; never
    // negative, saturated at the 32-bit maximum.
    void calcPlanetResourcePriorityLevel();
    void calcPlanetFocusPriorityLevel();
    int32_t resourcePriorityLevel() const { return resourcePriorityLevel_; }
    int32_t focusPriorityLevel() const { return focusPriorityLevel_; }

    // Planet weapons, kinetic planets and nukes (PlanetWeapons.cpp).
    bool planetCouldBeUsedAsKineticWeapon();
    bool controlsPlanetEngines() const;
    void updatePlanetWeaponStatus();
    void evaluatePlanetAsKineticWeapon();
    void evaluateUseOfPlanetWeapon();
    bool planetWeaponUsable() const { return planetWeaponUsable_; }
    // The planet chosen to be thrown at or shot, or null.
    PlanetManager* kineticTarget() const { return kineticTarget_; }
    // The brain lets go of a planet manager: nothing here may read it again.
    void releasePlanetManager(const PlanetManager* gone);
    // A target for `readyNukes` nukes of the ammunition: the spot and how
    // many to send; false when none is worth it. It and addLaunchedNuke wait
    // for their caller, the nuke launch task, not built yet.
    bool findNukeTarget(int32_t readyNukes, const AmmoSpec& ammo, float valueFactor, TargetMessage& out,
                        int32_t& count);
    int32_t antiNukeCoverageCount(const ky::Vec3<float>& position);
    void rememberInterception(const ky::Vec3<float>& position);
    // The nuke launch task records each nuke it sends at this planet.
    void addLaunchedNuke(SimProjectile* nuke, const ky::Vec3<float>& target);
    const std::vector<LaunchedNuke>& launchedNukes() const { return launchedNukes_; }
    void forgetLaunchedNuke(const SimProjectile* nuke);
    const std::vector<ky::Vec3<float>>& interceptionPoints() const { return interceptionPoints_; }
    // A nuke detonated here (detonation) or was intercepted.
    void onNukeEvent(SimProjectile* nuke, const ky::Vec3<float>& position, bool detonation);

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

    // Attack destinations and air support (AttackSearch.cpp). Both searches
    // walk the intel positions in attack order and return the first
    // acceptable spot, or the zero vector; `chosen` receives its position.
    // The plain search weighs the group's threat against the spot's
    // defence unless ignoreThreat; the network search lets the network
    // judge the group's statistics against the spot's (dataFilter 128 its
    // air statistics, else its surface ones) and skips spots other
    // platoons already cover. allowedLayers -1 restricts nothing.
    ky::Vec3<float> findPlaceToAttack(const std::vector<SimUnit*>& units, const ky::Vec3<float>& position,
                                      int32_t layerMask, IntelPosition*& chosen, bool ignoreThreat);
    ky::Vec3<float> findPlaceToAttackNeural(const std::vector<SimUnit*>& units, const ky::Vec3<float>& position,
                                            NeuralNetwork& network, float threshold, int32_t layerMask,
                                            int32_t dataFilter, IntelPosition*& chosen, int32_t allowedLayers);
    // A claim on `target`, linked first; the caller holds the one reference.
    ky::Ref<AttackDestination> addAttackDestination(Platoon* platoon, const ky::Vec3<float>& target,
                                                    IntelPosition* intel, int32_t layerMask, uint32_t moveType);
    // The first unserved request, from a live platoon, against whose seen
    // enemies (of `specs`, within `radius`) the network favours the group.
    AirSupportRequest* findAirSupportRequest(const std::vector<SimUnit*>& units, float radius, NeuralNetwork& network,
                                             float threshold, const UnitSpecSet& specs, int32_t ownFilter,
                                             int32_t enemyFilter);
    // Made and held by a land attack; linked last.
    ky::Ref<AirSupportRequest> addAirSupportRequest(Platoon* platoon);
    // A unit cannon's landing search here for its cargo (statistics, common
    // movement type, longest weapon range): down the ranked positions (mode
    // 1) while their adjusted attack score is above `bestScore`, the first
    // with enemies on a surface layer, unguarded within 200 by a seen hostile
    // interceptor of `deployProjectile`, with ground the cargo can stand on
    // within max(range, 4), that the network approves (its best output with
    // a target type at 0.5 or more). Found: that ground in `landing` and
    // its score in `bestScore`.
    bool findCannonLanding(const NeuralUnitStats& cargo, uint8_t moveType, float range,
                           const std::string& deployProjectile, NeuralNetwork& network, float& bestScore,
                           ky::Vec3<float>& landing);
    ky::DListItem<AttackDestination>& attackDestinations() { return attackDestinations_; }
    ky::DListItem<AirSupportRequest>& airSupportRequests() { return airSupportRequests_; }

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
    // An opposing nuke detonated or was intercepted here.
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
    // The later of the earliest present army's arrival and the last full-intel check.
    int32_t earliestPresence() const;
    // The best other planet to throw at or shoot (the shared target score).
    PlanetManager* bestPlanetTarget(bool respawnRule);
    void clearSpentKineticTarget();
    bool planetIsUnderWay() const;
    bool planetWeaponIsOurs() const;

    PlanetManager* kineticTarget_ = nullptr;  // borrowed; cleared when the brain releases it
    std::vector<LaunchedNuke> launchedNukes_;
    std::vector<ky::Vec3<float>> interceptionPoints_;
    int32_t resourcePriorityLevel_ = 0, focusPriorityLevel_ = 0;
    bool planetWeaponUsable_ = false;

    std::vector<ThreatenedBase> threatenedBases_;
    int32_t lastBaseEvaluationTime = 0, lastFocusTime = 0;
    int32_t lastMainBaseLossTime_ = -1;
    bool noWhereToRun_ = false;
    bool enemyIntelSeen_ = false;
    bool hadNukeEvent_ = false;
    bool started_ = false;
    // Neither list owns its records (see ai/strategy/AttackDestination.h).
    ky::DListItem<AttackDestination> attackDestinations_;  // newest first
    ky::DListItem<AirSupportRequest> airSupportRequests_;  // oldest first
};
