// client::WatchList: what the player should be told while a game is watched
// live, gathered from the client units, pings and projectiles as they apply
// the server's history, and sent to the UI once per frame at most every
// kFlushInterval seconds of game time:
//   - alerts ("watch_list"): units completed, damaged, destroyed, gone idle,
//     arrived or departed, enemies and armies sighted, pings, enemy
//     projectiles, linking, energy and ammunition changes; the UI picks per
//     alert kind which unit types raise it (setAlertTypes);
//   - combats ("combat_list"): damage per planet in clusters of 200 units;
//   - built specs ("built_spec_list"), the selection's and the selection
//     groups' unit counts ("selection_instance_counts",
//     "selection_group_counts") and idle fabbers and factories per planet
//     ("idle_unit_counts").
//
// The watch list reads units through client::WatchUnit, a record its caller
// fills from the unit at the moment of the call; nothing keeps a pointer to
// a unit, so a unit destroyed after a call is never read again.
//
// Looking at the past (the displayed time behind the latest time seen, after
// the timeline was scrubbed back) suspends every alert until the display has
// caught up.
//
// Bounds: one pending alert per (id, watch type); at most kCombatsPerPlanet
// combats per planet; group numbers up to kMaxGroupNumber.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ky/Json.h"
#include "ky/Vec.h"
#include "specs/UnitType.h"

namespace client {

class UIBridge;

// What the watch list reads of one unit; filled by the caller from the
// client unit when it calls.
struct WatchUnit {
    int32_t id = -1;
    // False when the unit's spec has not arrived: every operation then
    // ignores the unit.
    bool hasSpec = false;
    UnitTypeSet types;
    std::string specId;
    float metalCost = 0;
    // The type set of the first entity attached to a unit whose spec carries
    // others; empty otherwise.
    UnitTypeSet payloadTypes;
    float health = 0;
    float maxHealth = 0;
    float builtFrac = 0;
    // Its own position, or its world transform's translation while attached.
    ky::Vec3<float> position{};
    int32_t planetId = -1;
    int32_t armyId = -1;     // the army entity's id
    int32_t armyIndex = -1;  // the army's index
    int32_t visionState = 0;  // kFullyVisible: fully visible
    bool energyRequirementMet = false;
    float ammo = 0;
    float maxAmmo = 0;
    // Hostile to the player's army; of another army allied with the player's.
    bool hostile = false;
    bool allied = false;

    static constexpr int32_t kFullyVisible = 4;
    float healthFraction() const { return maxHealth > 0 ? health / maxHealth : 0.0f; }
    float ammoFraction() const { return maxAmmo > 0 ? ammo / maxAmmo : 0.0f; }
};

// Unit counts of a set of units: per spec id and per the nine counted types.
class UnitCounts {
public:
    // Commander, Tank, Bot, Naval, Air, Orbital, Fabber, Factory, Advanced.
    static const UnitType kCountedTypes[9];

    UnitCounts();
    explicit UnitCounts(const std::vector<WatchUnit>& units);
    // Counts a unit once (by id).
    void add(const WatchUnit& unit);
    // Uncounts a counted unit; its spec's entry stays, at 0 when it was the last.
    void remove(const WatchUnit& unit);
    bool contains(int32_t id) const { return members.count(id) != 0; }
    // {"spec_counts": every spec entry, "type_counts": type number -> count,
    // those above 0}.
    ky::Json toJson() const;

    std::set<int32_t> members;
    std::map<std::string, int64_t> specCounts;
    std::vector<std::pair<uint8_t, int64_t>> typeCounts;  // kCountedTypes' order
    bool changed = true;
};

class WatchList {
public:
    // Alert kinds: the index of the include and exclude sets.
    enum AlertKind : int {
        Creation, Idle, Arrival, Departure, Damage, Death, Sight, TargetDestroyed, Ammo, kAlertKinds
    };
    // The "watch_type" numbers the UI receives.
    enum WatchType : int32_t {
        UnitCreated = 0, UnitDamaged = 1, OwnUnitDied = 2, Ping = 3, EnemySighted = 4, ProjectileSighted = 5,
        ArmySighted = 6, TargetKilled = 7, AlliedUnitDied = 8, UnitIdle = 9, UnitArrived = 10,
        UnitDeparted = 11, UnitLinked = 12, EnergyRequirementChanged = 13, AmmoChanged = 14,
    };

    static constexpr float kDamageThreshold = 0.01f;
    static constexpr float kAmmoThreshold = 0.01f;
    static constexpr float kSightingDistanceSquared = 40000.0f;  // 200 units
    static constexpr float kFlushInterval = 0.1f;                 // seconds of game time
    static constexpr uint64_t kCombatsPerPlanet = 6;
    static constexpr float kCombatLifespan = 6.0f;               // seconds of game time
    static constexpr float kCombatJoinDistanceSquared = 40000.0f;  // 200 units
    static constexpr float kMinCombatMetal = 0.25f;
    // A script could name any group number, and the "list" sent grows with
    // nulls up to it.
    static constexpr uint64_t kMaxGroupNumber = 1000;

    struct Alert {
        int32_t id = 0;
        int32_t watchType = 0;
        UnitTypeSet unitTypes;
        UnitTypeSet payloadTypes;
        ky::Vec3<float> location{};
        int32_t planetId = -1;
        int32_t armyId = -1;
        float magnitude = 0;
        std::string specId;
        bool hostile = false;
        bool allied = false;
        bool energyRequirementMet = false;
        float ammoCount = 0;
        float maxAmmoCount = 0;
    };

    struct Combat {
        int32_t planetId = -1;
        ky::Vec3<float> lastLocation{};
        ky::Vec3<float> averageLocation{};
        float lastEventTime = 0;
        float lifespan = 0;
        int32_t sampleCount = 0;
        int32_t combatId = 0;
        ky::Json damagedEntities = ky::Json::makeArray();
        int32_t unitsLost = 0;
        float metalLost = 0;
        bool changed = false;
    };

    // Where the messages go: the UI bridge's sendJsonMessage.
    using Send = std::function<void(const ky::Json& message)>;

    WatchList();

    // Kind k's sets from two JSON texts of unit-type arrays (include, then
    // exclude). Both are parsed first: a text that is not JSON, or a kind
    // outside 0 to 8, is logged and changes neither set (false). Names that
    // name no type are logged and skipped.
    bool setAlertTypes(int kind, const std::string& include, const std::string& exclude);

    // The unit operations; each does nothing for a unit without a spec or
    // while looking at the past (except the built spec of onUnitBuilt).
    void addEvent(int32_t unitId, int32_t watchType, const WatchUnit& unit, float magnitude);
    void onUnitBuilt(const WatchUnit& unit);
    void onUnitIdle(const WatchUnit& unit);
    void onUnitBusy(const WatchUnit& unit);
    void onUnitArrived(const WatchUnit& unit);
    void onUnitDeparted(const WatchUnit& unit);
    void onUnitHealthChanged(const WatchUnit& unit);
    void onUnitAmmoChanged(const WatchUnit& unit);
    // watchType OwnUnitDied or AlliedUnitDied.
    void onUnitDied(const WatchUnit& unit, int32_t watchType);
    void onTargetDestroyed(const WatchUnit& unit);
    void onUnitSighted(const WatchUnit& unit);
    void onPing(int32_t pingId, const ky::Vec3<float>& position, int32_t planetId);
    void onProjectileSighted(int32_t projectileId, const ky::Vec3<float>& position, int32_t planetId,
                             int32_t armyId, const std::string& ammoSpecId, float magnitude);
    void forgetUnit(int32_t unitId);
    // Combat bookkeeping for one health change (also called by onUnitHealthChanged).
    void trackDamage(const WatchUnit& unit);
    void removeFromIdleCounts(const WatchUnit& unit);

    // The per-frame step at the displayed time t (seconds of game time).
    // `playerHasArmy` false: a paused observer still gets the selection
    // counts. `worldView`: the client interface has a current view with a
    // world; its focus planet's id, or -1.
    void update(UIBridge* bridge, float t, bool playerHasArmy, bool worldView, int32_t focusPlanetId);
    void update(const Send& send, float t, bool playerHasArmy, bool worldView, int32_t focusPlanetId);

    void sendWatchList(const Send& send);
    void sendCombatList(const Send& send);
    void sendBuiltSpecList(const Send& send);
    void sendSelectionGroupCounts(const Send& send);
    void sendSelectionCounts(const Send& send, bool worldView, int32_t focusPlanetId);
    void sendIdleUnitCounts(const Send& send, bool worldView, int32_t focusPlanetId);

    // The outside owners of the counts: the UI bridge on a selection change,
    // "select.captureGroup" and "select.forgetGroup". A group number above
    // kMaxGroupNumber is refused (logged): false.
    void setSelectionCounts(UnitCounts counts);
    bool setSelectionGroup(uint64_t group, UnitCounts counts);

    // The idle fabbers (or factories) a selection type filter names, in
    // ascending id order: the filter is the planet id the "idle_unit_counts"
    // message keys them by. Empty for a filter without an entry.
    std::vector<int32_t> idleUnitsOf(bool fabbers, int32_t filter) const;

    bool lookingAtPast() const { return latestTime > currentTime; }
    static ky::Json alertToJson(const Alert& alert);
    // The set as [bits 96-127, 64-95, 32-63, 0-31], each a signed 32-bit number.
    static ky::Json unitTypesToJson(const UnitTypeSet& types);

    // --- State (read by tests and the UI bridge's feeds) ----------------
    UnitTypeSet includeSets[kAlertKinds];
    UnitTypeSet excludeSets[kAlertKinds];
    std::unordered_map<int32_t, float> lastHealth;
    std::unordered_map<int32_t, float> lastAmmo;
    struct Sighting {
        ky::Vec3<float> position{};
        int32_t planetId = -1;
    };
    std::unordered_map<int32_t, Sighting> lastSighting;
    std::set<int32_t> sightedArmies;
    std::map<int64_t, Alert> pendingAlerts;  // key: id × 16 + watch type
    float latestTime = 0;
    float currentTime = 0;
    float lastFlushTime = 0;

    int32_t combatCounter = 0;
    std::map<int32_t, std::vector<Combat>> combats;  // planet id -> oldest first
    std::map<uint64_t, UnitCounts> selectionGroups;
    UnitTypeSet idleTrackedTypes;
    UnitTypeSet idleExcludedTypes;
    std::map<int32_t, UnitCounts> idleFabbers;
    std::map<int32_t, UnitCounts> idleFactories;
    bool builtSpecsChanged = false;
    std::vector<UnitCounts> selectionCounts;
    std::set<std::string> builtSpecs;

private:
    bool passes(int kind, const WatchUnit& unit) const;
    bool idleTracked(const WatchUnit& unit) const;
    std::map<int32_t, UnitCounts>& idleMapOf(const WatchUnit& unit);
    void refresh(int64_t key, const ky::Vec3<float>& location, int32_t planetId);
    // A new pending alert of the kind for the id at the place, or null when
    // one is pending already (its place is refreshed instead).
    Alert* newPendingAlert(int32_t id, int32_t watchType, const ky::Vec3<float>& position, int32_t planetId,
                           int32_t armyId);
};

}  // namespace client
