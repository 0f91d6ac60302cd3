// SimArmy: the entity of one player or AI side (entity type 0). It owns the
// army's economy, its diplomatic state toward every other army, the running
// statistics its ArmyHistory records every tick, and a cache of patrol points
// its patrolling units share. Everything a client shows of an army comes from
// that history.
//
// Its units link themselves into `units`. Each record counts them by kind
// (mobile, fabber, factory) with their metal; once the army's "defeated"
// curve reads true, each execute gives every unit not yet on its way a
// self-destruct of 5 to 20 seconds.
//
// AI events: while the army's AI brain collects them (aiEvents), the sim
// appends to eight lists what the brain reacts to at its next tick: units
// completed, idle and lost, defeated armies (filled by the AI itself),
// impacts and removals of nuclear rounds, planets destroyed and respawned.
// The brain empties them after each pass; stopping collection empties them
// too. Every producer runs on the serial part of the tick, so the lists
// fill in the same order at any worker count; an append from a parallel
// section is refused as a broken contract.
//
// Threads: the sim thread. record may run beside other entities' records on
// the parallel-for workers; it touches only this army's history, counters and
// economy curves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nav/MoveType.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/world/SimEntity.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/records/TargetMessage.h"

class ArmyHistory;
class SimPlanet;
class SimProjectile;
class UnitSpec;
struct UnitSpecSet;
class UnitTypeDB;

// Patrol points are pooled per planet and ground movement type.
struct PatrolCacheKey {
    int32_t planetId = -1;
    uint8_t moveType = 0;
    friend bool operator==(const PatrolCacheKey&, const PatrolCacheKey&) = default;
};

struct PatrolCacheKeyHash {
    size_t operator()(const PatrolCacheKey& k) const;
};

struct PatrolCacheEntry {
    TargetMessage target;
    int32_t uses = 0;
};

// An AI notice of a projectile: where it came down or was taken out.
struct ProjectileEvent {
    ky::Ref<SimProjectile> projectile;
    ky::Ref<SimPlanet> planet;  // null in space
    ky::Vec3<float> position;   // planet-local, or system position in space
};

class SimArmy : public SimEntity {
public:
    // ArmyHistory field-mask bits of the curves the army and its economy write.
    static constexpr uint64_t kTotalProductionMask = 0x2;
    static constexpr uint64_t kTotalDemandMask = 0x4;
    static constexpr uint64_t kNetProductionMask = 0x8;
    static constexpr uint64_t kCumulativeDemandMask = 0x10;
    static constexpr uint64_t kCumulativeProductionMask = 0x20;
    static constexpr uint64_t kCumulativeBuildEfficencyMask = 0x40;
    static constexpr uint64_t kCurrentResourcesMask = 0x80;
    static constexpr uint64_t kTotalStorageMask = 0x100;
    static constexpr uint64_t kSharedResourcesMask = 0x200;
    static constexpr uint64_t kUnitCountMask = 0x400;
    static constexpr uint64_t kUnitsCreatedMask = 0x800;
    static constexpr uint64_t kUnitsLostMask = 0x1000;
    static constexpr uint64_t kMetalLostMask = 0x2000;
    static constexpr uint64_t kEnemyUnitsDestroyedMask = 0x4000;
    static constexpr uint64_t kEnemyCommandersDestroyedMask = 0x8000;
    static constexpr uint64_t kEnemyMetalDestroyedMask = 0x10000;
    static constexpr uint64_t kCommandsGivenMask = 0x20000;
    static constexpr uint64_t kTotalArmyMetalMask = 0x40000;
    static constexpr uint64_t kMobileArmyCountMask = 0x80000;
    static constexpr uint64_t kFabberArmyCountMask = 0x100000;
    static constexpr uint64_t kFactoryArmyCountMask = 0x200000;
    static constexpr uint64_t kTotalCombatUnitsInCombatMask = 0x400000;
    static constexpr uint64_t kDefeatedMask = 0x800000;
    static constexpr uint64_t kAlliesMask = 0x1000000;
    static constexpr uint64_t kEconHandicapMask = 0x2000000;
    static constexpr uint64_t kBountyArmyMask = 0x4000000;

    static constexpr size_t kPatrolCacheSize = 20;  // points per pool
    static constexpr int32_t kPatrolPointUses = 51;  // a point offered this often leaves the pool
    static constexpr int32_t kInCombatMs = 30000;    // a unit hit this long ago is still in combat
    // A defeated army's units self-destruct after 5 + 15 r seconds, r uniform in [0, 1).
    static constexpr float kDefeatMinDelaySeconds = 5.0f;
    static constexpr float kDefeatDelaySpreadSeconds = 15.0f;

    // A new army: its history with these header values, the unit-type
    // database of its tag, a fresh economy and the first key of every curve;
    // appended to the world's army list, with execute and record requested.
    static ky::Ref<SimArmy> create(SimWorld* world, const std::string& name, uint32_t index, uint32_t primaryColor,
                                   uint32_t secondaryColor, const std::string& tag);
    // An army rebuilt from its loaded history (already in the HistoryWorld):
    // diplomacy from its "allies" curve now; writes nothing.
    static ky::Ref<SimArmy> createFromHistory(SimWorld* world, std::unique_ptr<ArmyHistory> history);

    ~SimArmy() override;

    std::string getDebugName() const override;
    void execute(int32_t from, int32_t to) override;
    void record(int32_t from, int32_t to) override;
    void postRetireCleanup() override;
    void detachFromWorld() override;
    // A loaded army takes its counters back from its curves at `time`: the
    // statistics, the cumulative economy sums, the handicap and the bounty
    // army. Runs after every entity is rebuilt, so the recorded count of
    // units made overrides what rebuilt units reported. A curve the save
    // lacks leaves its counter at its start value.
    void postLoadFixup(int32_t time) override;

    ArmyHistory& armyHistory() const;
    uint32_t index() const;
    ArmyEconomy& economy() { return *economy_; }
    UnitTypeDB* unitTypes() const { return unitTypes_; }

    // Diplomacy by the other army's index. An index beyond `diplomacy` has no
    // entry: hostile, not allied.
    bool hasDiplomaticState(uint32_t other, DiplomaticState state) const;
    bool isAlliedWith(uint32_t other) const;       // itself, Allied or AlliedEco
    bool isAlliedWithOther(uint32_t other) const;  // another army, Allied or AlliedEco
    bool isHostileTo(uint32_t other) const;        // another army, Hostile or without entry

    // The patrol cache of ground movers: Air and Orbital have no pool and are
    // refused with a warning; Underwater shares the Deepwater pool.
    // Offering a point already pooled counts a use (its last use removes it);
    // a new point joins unless the pool is full.
    bool addPatrolTarget(int32_t planetId, MoveType moveType, const TargetMessage& target);
    // The pooled point nearest `position` (the first of equals), or an empty
    // target when there is no pool.
    TargetMessage getClosestCachedPatrolTarget(int32_t planetId, MoveType moveType, const TargetMessage& position);
    const std::vector<PatrolCacheEntry>* patrolPool(int32_t planetId, MoveType moveType) const;

    // The army's units whose spec is in `types` (a result of the army's
    // unit-type database), skipping units on another planet when `planet` is
    // given and units still under construction when `fullyBuiltOnly`.
    int32_t countUnitsOfTypes(const UnitSpecSet& types, bool fullyBuiltOnly, const SimPlanet* planet) const;
    bool hasUnitOfTypes(const UnitSpecSet& types, bool fullyBuiltOnly, const SimPlanet* planet) const;

    // One of this army's units took damage credited to `attackerArmy`. The
    // first attacker becomes the bounty army; later ones take it over only
    // through a Commander. Nothing once the army is defeated or for its own
    // damage.
    void noteAttacker(const SimUnit& unit, int32_t attackerArmy);

    // The record's census of the units: counts by kind and the metal of all.
    struct Census {
        int32_t mobile = 0;   // "Mobile - Fabber - Commander"
        int32_t fabber = 0;   // "Fabber - Commander", when not mobile
        int32_t factory = 0;  // "Structure & Factory & Construction", when neither
        int32_t metal = 0;    // build_metal_cost of every unit with a spec, each truncated; held at the int bounds
    };
    Census census() const;

    // AI events, each kept only while aiEvents is set and dropped otherwise.
    // A unit of this army became fully built (or was made complete).
    void addCompletedUnit(SimUnit* unit);
    // A unit of this army ran out of orders.
    void addIdleUnit(SimUnit* unit);
    // A unit of this army died (built or not).
    void addLostUnit(SimUnit* unit);
    // A nuclear round detonated (told to every army) or was removed from the
    // game (told to its own army and the armies allied with it).
    void addProjectileImpact(SimProjectile* projectile, SimPlanet* planet, const ky::Vec3<float>& position);
    void addProjectileEnded(SimProjectile* projectile, SimPlanet* planet, const ky::Vec3<float>& position);
    void addDestroyedPlanet(SimPlanet* planet);
    void addRespawnedPlanet(SimPlanet* planet);
    // The AI brain starts (true) or stops (false) collecting; stopping
    // empties the lists. Caller and reader of the lists: the AI brain, which
    // the server does not create yet.
    void setAIEvents(bool collect);
    // Empties all eight lists.
    void clearAIEvents();

    // Statistics raised by the code that reports to the army (units, order issuing).
    int32_t unitsCreated = 0;
    int32_t unitsLost = 0;
    int32_t enemyUnitsDestroyed = 0;
    int32_t enemyCommandersDestroyed = 0;
    int32_t metalLost = 0;
    int32_t enemyMetalDestroyed = 0;
    int32_t commandsGiven = 0;
    ResourcesMessage cumulativeProduction;  // sums of the per-second totals, one per tick
    ResourcesMessage cumulativeDemand;
    float cumulativeBuildEfficiency = 0;

    bool aiEvents = false;     // set by the army's AI brain while it runs
    // The AI event lists, oldest first, since the brain last emptied them.
    std::vector<ky::Ref<SimUnit>> completedUnits;
    std::vector<ky::Ref<SimUnit>> idleUnits;
    std::vector<ky::Ref<SimUnit>> lostUnits;
    std::vector<ky::Ref<SimArmy>> defeatedArmies;  // appended by the AI when another army falls
    std::vector<ProjectileEvent> projectileImpacts;
    std::vector<ProjectileEvent> projectilesEnded;
    std::vector<ky::Ref<SimPlanet>> destroyedPlanets;
    std::vector<ky::Ref<SimPlanet>> respawnedPlanets;
    float econHandicap = 1.0f;  // factor on all production
    // Unit id -> sim ms of the latest damage to one of this army's combat units.
    std::unordered_map<uint32_t, int32_t> inCombat;
    int32_t bountyArmy = -1;  // army index; -1 none
    // Entry i: this army's state toward the army whose index is i.
    std::vector<DiplomaticState> diplomacy;
    // The army's living units, oldest first; not counted. Units join and
    // leave through enlist and delist, which keep the census's counts.
    ky::DListItem<SimUnit> units;
    void enlist(SimUnit& unit);
    void delist(SimUnit& unit);

private:
    SimArmy(SimWorld* world, std::unique_ptr<ArmyHistory> history, bool fresh);
    // Binds a new economy to this army's curves (replacing any earlier one);
    // a fresh one writes every first key.
    void setupEconomy(bool fresh);
    // True when an AI event may be kept now; fatal inside a parallel section.
    bool keepsAIEvent() const;
    bool patrolKey(MoveType moveType, int32_t planetId, PatrolCacheKey& key) const;
    // A defeated army's execute: a self-destruct for each unit not yet marked.
    void selfDestructUnits();
    static bool unitIsOfTypes(const SimUnit& unit, const UnitSpecSet& types, bool fullyBuiltOnly,
                              const SimPlanet* planet);

    // How many of the listed units hold each spec, in the order the specs
    // first joined: the census reads these instead of walking every unit.
    std::vector<std::pair<const UnitSpec*, int32_t>> specCounts_;
    std::unique_ptr<ArmyEconomy> economy_;
    std::unordered_map<PatrolCacheKey, std::vector<PatrolCacheEntry>, PatrolCacheKeyHash> patrolCache;
    UnitTypeDB* unitTypes_ = nullptr;  // owned by the world
    bool ticking = false;               // holds its execute and record requests
};
