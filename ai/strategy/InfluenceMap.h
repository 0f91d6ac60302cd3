// InfluenceMap: an AI army's memory of the units it knows about on one
// planet, with a threat per influence category for each. It hears of units
// from the recon database (a listener on the army's observability changes),
// keeps one InfluenceItem per unit in insertion order and in a spatial tree,
// refreshes positions, fades and forgets lost units on each full strategic
// update, and answers threat sums and lists per position, area, army and
// planet.
//
// Fading: an item lost from sight and radar keeps weight 1 for 240 s (the
// AI assumes it is still there); a Mobile one then fades linearly to 0 at
// 300 s and is dropped, a structure stays. Any sighting or radar contact
// resets it.
//
// Caches: the area lists are cached by (position, radius) until the next
// update and are not corrected when items leave between two updates; the
// counted references keep such items alive. The area sums are cached the
// same way, by (position, radius, state), from their own first query.
//
// Sums: every direction-grid cell keeps the weighted threat of its items by
// army, refreshed when one of them changes. A sum adds whole cells that lie
// inside its area and tests items one by one only in the cells across its
// edge; it adds in double precision, so the result does not hang on the
// order of the items, and rounds to float once.
//
// Diplomatic filters (the `state` arguments): 0 asks for enemy threat (a
// Hostile army or an index outside the own army's table, never the own
// army), 2 for friendly threat (the own army, Allied and AlliedEco).
//
// Threads: onReconChange runs in the sim tick's recon phase on the sim
// thread, in record order, and touches only this brain's maps and managers;
// everything else runs in the owning brain's AI step. No locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "ai/InfluenceType.h"
#include "ai/strategy/DirectionGrid.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/geometry/Capsule.h"
#include "vorl/geometry/SwizzleTree.h"

class AIBrain;
class PlanetManager;
class SimArmy;
class SimPlanet;
class SimUnit;
class StrategicManager;

using ThreatValues = std::array<float, kInfluenceTypeCount>;  // by InfluenceType

class InfluenceItem : public ky::Counted {
public:
    ky::Ref<SimUnit> unit;
    SimArmy* army = nullptr;  // the unit's army
    ky::Vec3<float> position{};
    uint8_t observability = 0;  // the own army's code as last stored: level bits 0-2, radar bit 3
    ThreatValues threat{};
    float radius = 0;        // influence radius, world units
    int32_t lostTime = 0;    // sim ms when first found out of sight and off radar; 0 while not lost
    float age = 0;           // [0, 1]; every sum weighs the item by 1 - age
    bool seen = false;       // was in sight once: threat and radius are its spec's
    bool factoryBuilt = false;  // the unit's spec is FactoryBuild: area queries wait for its completion
    bool buildDone = false;     // factory-built and found complete once: a completed build stays complete
    int32_t lastSeenTime = -1;
    ky::SwizzleTree<InfluenceItem>::Node* leaf = nullptr;
    int32_t gridCell = -1;  // the map's direction grid cell; -1 when in none
    ky::Vec3<float> direction{};  // the position's unit direction, kept with it for the area queries

    float weight() const { return 1.0f - age; }
    float value(InfluenceType type) const;  // All sums the sixteen
};

struct ThreatEntry {
    ky::Ref<SimUnit> unit;  // only when the item was seen
    ky::Vec3<float> position{};
    InfluenceType type = InfluenceType::Economy;
    float threat = 0;  // weight times the item's threat of the type
};

struct ThreatData {
    ThreatValues values{};
    float value(InfluenceType type) const { return values[static_cast<uint32_t>(type)]; }
};

struct InfluenceItemSnapshot {
    ky::Ref<SimUnit> unit;  // only when seen
    ky::Vec3<float> position{};
    ThreatValues threat{};
    float age = 0;
};

class InfluenceMap {
public:
    using ItemList = std::vector<ky::Ref<InfluenceItem>>;

    // Registers with the recon database's record of the brain's army.
    explicit InfluenceMap(StrategicManager* owner);
    // Unregisters the listener first.
    ~InfluenceMap();
    InfluenceMap(const InfluenceMap&) = delete;
    InfluenceMap& operator=(const InfluenceMap&) = delete;

    // Maintenance. addUnit does not look for an existing item; callers do.
    void addUnit(SimUnit* unit, int32_t time);
    void removeUnit(SimUnit* unit);
    void removeArmy(SimArmy* army);
    // Items of non-commanders within `radius` of `point` (a nuke's blast).
    void removeUnitsAround(const ky::Vec3<float>& point, float radius);
    void onReconChange(const std::vector<uint32_t>& ids);
    // The full refresh of every item, once per full strategic update.
    void update();
    // Empties the area caches (the start of every update).
    void clearCaches();
    void logTotals();

    // Items whose influence reaches the area / whose position lies in it,
    // cached until the next update.
    const ItemList& threatsForArea(const ky::Vec3<float>& position, float radius);
    const ItemList& threatsInArea(const ky::Vec3<float>& position, float radius);

    float getThreatForPosition(const ky::Vec3<float>& position, float radius, int32_t state, InfluenceType type);
    float getThreatAtPosition(const ky::Vec3<float>& position, float radius, int32_t state, InfluenceType type);
    ThreatData getThreatDataForPosition(const ky::Vec3<float>& position, float radius, int32_t state);
    ThreatData getThreatDataAtPosition(const ky::Vec3<float>& position, float radius);  // friendly
    // Append hostile entries, then sort the whole list, largest first (equal
    // values keep their order).
    void getThreatsForPosition(const ky::Vec3<float>& position, float radius, InfluenceType type,
                               std::vector<ThreatEntry>& out);
    void getThreatsAtPosition(const ky::Vec3<float>& position, float radius, InfluenceType type,
                              std::vector<ThreatEntry>& out);

    // Totals of the last update; All sums the sixteen (not for the last).
    float getTotalPlanetEnemyThreat(InfluenceType type) const;
    float getTotalPlanetAllyThreat(InfluenceType type) const;
    float getTotalPlanetEnemyThreatOnPlanet(InfluenceType type) const;
    float getTotalPlanetAllyThreatOnPlanet(InfluenceType type) const;
    // The threat on the planet itself, of the last update: the hostile
    // AntiPlanet threat standing on it (units whose weapons strike planets),
    // above 0 while something threatens the planet. Threat to the army's
    // units is another matter: the planet is not threatened by tanks.
    float getTotalPlanetThreatOnPlanet() const;

    float getTotalPlanetThreatForArmy(const SimArmy* army, InfluenceType type) const;
    bool armyHasPlanetThreat(const SimArmy* army, InfluenceType type) const;
    // Surface distance to the nearest such item; +infinity when none.
    float getClosestThreatDistForArmy(const SimArmy* army, const ky::Vec3<float>& position, InfluenceType type) const;
    // Economy threat of live hostile seen items whose unit passes the test.
    float sumThreat(const std::function<bool(SimUnit*)>& predicate) const;
    static InfluenceItemSnapshot snapshot(const InfluenceItem& item);

    const ItemList& items() const { return items_; }
    InfluenceItem* findItem(const SimUnit* unit) const;
    SimPlanet* planet() const;
    // Whether a unit of the army passes the filter of `state` (0 or 2).
    bool passesFilter(const SimArmy* army, int32_t state) const;
    // The capsule an area query walks the tree with: along the position's
    // direction from the lowest ground to the outer radius, of the query's
    // radius, so it covers every altitude above the position.
    ky::Capsule areaCapsule(const ky::Vec3<float>& position, float radius) const;
    // The cache key of an area: position and radius as bit patterns, -0 as 0.
    static uint64_t areaKey(const ky::Vec3<float>& position, float radius);

private:
    using AreaSums = std::array<double, kInfluenceTypeCount>;  // by InfluenceType
    struct AreaTest;
    // One direction-grid cell's items summed by army, for the area sums.
    struct CellSums {
        struct ArmySum {
            const SimArmy* army = nullptr;
            AreaSums values{};  // weight times threat, per type
        };
        // The cell's items in entry order, with what the area test reads
        // of them, side by side.
        struct Entry {
            InfluenceItem* item = nullptr;
            ky::Vec3<float> direction{}, position{};
            float radius = 0;
            bool factoryBuilt = false;
        };
        std::vector<Entry> entries;
        std::vector<ArmySum> armies;          // in the order their first items entered the cell
        std::vector<InfluenceItem*> pending;  // factory-built, not yet found complete: tested one by one
        // Over the summed items: the least influence radius, the least and
        // greatest distance from the planet's centre.
        float minRadius = 0, minDistance = 0, maxDistance = 0;
        float planetRadius = 0;  // the one the slack below was taken with
        // The cell's cone (fixed) and the cone less the least influence
        // radius as an angle, as cosine and sine.
        double cosCone = 1, sinCone = 0, slackCone = 0, cosSlack = 1, sinSlack = 0;
        bool summable = false;  // items summed, every one with a finite position and radius
        bool dirty = true;
    };
    struct SumKey {
        ky::Vec3<float> position{};
        float radius = 0;
        bool reach = false;
        int32_t state = 0;
        bool operator==(const SumKey& other) const;  // by bit patterns, -0 as 0
    };
    struct SumKeyHash {
        size_t operator()(const SumKey& key) const;
    };

    const AreaSums& areaSums(const ky::Vec3<float>& position, float radius, bool reach, int32_t state);
    void refreshCell(int32_t cell, float planetRadius, int32_t now);
    // Marks the item's cell for a refresh of its sums.
    void touchCell(const InfluenceItem& item);
    bool cellInside(int32_t cell, const CellSums& sums, const ky::Vec3<float>& direction, const AreaTest& test) const;
    InfluenceItem* addItem(SimUnit* unit, int32_t time);
    void removeAt(size_t index);
    void buildAllies();
    bool watchedByAllies(const ky::Vec3<float>& position, int mode) const;
    void accumulate(const InfluenceItem& item);
    static bool capsuleMeetsBox(const ky::Capsule& capsule, const ky::Vec3<float>& position, float radius);
    bool filterForArea(const InfluenceItem& item, const ky::Vec3<float>& position, float radius, bool reach,
                       int32_t now) const;
    const ItemList& areaList(const ky::Vec3<float>& position, float radius, bool reach);
    // A unit in space: the planet it is headed for, or null.
    SimPlanet* destinationPlanet(const SimUnit& unit) const;
    bool isAllied(const SimArmy* army) const;
    bool isHostile(const SimArmy* army) const;

    AIBrain* const brain;
    StrategicManager* const owner;
    PlanetManager* const planetManager;
    int32_t ownArmyIndex = -1;
    uint64_t listenerHandle = 0;
    ItemList items_;
    ky::SwizzleTree<InfluenceItem> tree;
    // Area queries walk the direction grid: on a planet every item is at
    // about the same radius, where a tree of boxes degenerates.
    DirectionGrid grid;
    float maxItemRadius = 0;  // of any item so far: how far past a query's cap an item may reach
    // The last area looked up, to answer a repeat without hashing.
    struct LastArea {
        ky::Vec3<float> position{};
        float radius = 0;
        const ItemList* list = nullptr;  // null: none
    };
    LastArea lastArea[2];  // [reach]
    ThreatValues planetEnemyTotals{}, planetAllyTotals{}, planetEnemyTotalsOnPlanet{}, planetAllyTotalsOnPlanet{};
    // Looked up only, never walked.
    std::unordered_map<uint64_t, ItemList> threatsForAreaCache, threatsInAreaCache;
    std::vector<CellSums> cellSums;  // by grid cell
    std::unordered_map<SumKey, AreaSums, SumKeyHash> sumsCache;  // looked up only
    struct LastSums {
        SumKey key;
        const AreaSums* sums = nullptr;  // null: none
    };
    LastSums lastSums;
    std::vector<int32_t> allies;  // army indices Allied or AlliedEco toward the own army
};
