// SimWorld: the container of one simulation's entities and of the services
// every entity reaches through its world pointer: the entity map by id, the
// live list that keeps entities alive, the three tick lists of the entity
// passes, the star system, the unit-type databases, the world's random
// generator and its console variable. It lives inside the Sim, which builds
// it first and destroys it last; entities enter and leave it through the
// SimEntity base.
//
// Threads: the sim thread, except that lookups also run from the parallel
// sections of the tick, and the tick lists change under `lock` (requests may
// come from tasks the sim thread runs for other parallel work). The entity
// map and the live list change only on the sim thread outside parallel
// sections: both are plain containers that a parallel reader would see
// rehash.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/DListItem.h"
#include "ky/Random.h"
#include "ky/Ref.h"
#include "ky/TaskQueue.h"
#include "sim/world/SimEntity.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/PlanetConfig.h"
#include "trelproto/records/TargetMessage.h"

class ArmyEconomy;
class CelestialSystem;
class Damageable;
class HistoryWorld;
class ReconDatabase;
class SimArmy;
class SimOrder;
class SimPing;
class SimPlanet;
class SimPlayer;
class TaskScheduler;
class UnitTypeDB;
struct SimServices;
struct SystemConfig;
namespace vorl { template <class T> class ConsoleVar; }

class SimWorld {
public:
    // The unit list every army's unit-type database extends with its tag.
    static constexpr const char* kUnitListPath = "/qv/units/unit_list.json";
    static constexpr const char* kWeaponDamageLoggingVar = "world.EnableWeaponDamageLogging";

    // Built by the Sim only. `updateQueue` is the Sim's; the history world is
    // not owned. services.specLib is required.
    SimWorld(SimServices* services, ky::TaskQueue* updateQueue, const SystemConfig& config,
             HistoryWorld* historyWorld, bool multithreaded);
    // The Sim has detached every entity first.
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    // Non-owning lookups; null when the id names no entity (or one of another kind).
    SimEntity* getEntity(uint32_t id) const;
    SimArmy* getArmy(uint32_t id) const;
    SimUnit* getUnit(uint32_t id) const;
    // Also null once the unit's dead flag is set, while a wreck or a unit
    // dying in this tick is still in the map.
    SimUnit* getLiveUnit(uint32_t id) const;
    SimPlanet* getPlanet(uint32_t id) const;
    // Whether `id` names an entity retired before now that this world no
    // longer holds: a retired entity's history leaves the table, whose slot
    // stays empty. A world rebuilt from a save holds none of them, where the
    // world that saved it still held those somebody kept a reference to, so
    // a saved record naming one names an entity that is gone, not a broken id.
    bool isRetired(uint32_t id) const;

    // The unit-type database of the unit list followed by `tag`, made on first
    // use and cached by tag; its specs join the shared database. A tag that
    // would leave the list's file name ("/" or "\") is logged and the plain
    // list used instead.
    UnitTypeDB* getUnitTypeDB(const std::string& tag);
    UnitTypeDB& sharedUnitTypes() { return *sharedUnitTypeDB; }
    // Every tag's database in tag order, then the shared one (the server's
    // unit-spec reload after new mods).
    template <class F> void forEachUnitTypeDB(F&& f)
    {
        for (auto& [tag, db] : unitTypeDBs)
            f(*db);
        f(*sharedUnitTypeDB);
    }

    // The id the next new entity gets: its history's position in the HistoryWorld.
    uint32_t nextEntityId() const;
    int32_t now() const;  // sim milliseconds: the history world's end of time

    // A fresh seed drawn from the services' seed, for the trees, bodies and
    // generators the sim makes; never from the world generator, so handing one
    // out leaves `random`'s sequence alone.
    uint32_t nextSeed() { return seedSource.next(); }
    // The generator behind nextSeed, whole: a save carries its state.
    ky::Random& seedSourceGenerator() { return seedSource; }
    const ky::Random& seedSourceGenerator() const { return seedSource; }

    // The order API (sim/orders/OrderIssuing.cpp), on the sim thread between
    // ticks. Each call keeps the units whose spec allows the kind, makes one
    // SimOrder for all of them and hands it to every unit's handler; none
    // is made when no unit allows the kind. Targets with non-finite
    // positions, orientations or payload values, and kinds that have no
    // task, are refused with a log line. That the units belong to the
    // sender is the server's check.
    ky::Ref<SimOrder> issueMove(const std::vector<SimUnit*>& units, const TargetMessage& target, bool queue,
                                bool group);
    ky::Ref<SimOrder> issuePatrol(const std::vector<SimUnit*>& units, const TargetMessage& target, bool queue,
                                  bool group);
    ky::Ref<SimOrder> issueAttackMove(const std::vector<SimUnit*>& units, uint32_t planetId,
                                      const ky::Vec3<float>& position, bool queue);
    ky::Ref<SimOrder> issuePositionOrder(OrderKind kind, const std::vector<SimUnit*>& units, uint32_t planetId,
                                         const ky::Vec3<float>& position, bool queue);
    ky::Ref<SimOrder> issueTargetOrder(OrderKind kind, const std::vector<SimUnit*>& units,
                                       const TargetMessage& target, bool queue);
    ky::Ref<SimOrder> issueEntityOrder(OrderKind kind, const std::vector<SimUnit*>& units, uint32_t entityId,
                                       bool queue);
    ky::Ref<SimOrder> issueBuild(const std::vector<SimUnit*>& units, const std::string& specPath,
                                 const TargetMessage& target, bool queue);
    std::vector<SimUnit*> unitsAllowingOrder(const std::vector<SimUnit*>& units, OrderKind kind) const;
    // The units that may take a Build order for the spec: all that allow
    // Build as soon as one of them can build it, else none.
    std::vector<SimUnit*> validateOrderForUnits(const std::vector<SimUnit*>& units, const std::string& specPath);
    bool unitCanBuildSpec(const std::string& specPath, SimUnit* unit);
    static bool unitCanBuildAmmo(const std::string& specPath, const SimUnit* unit);
    // Changes the build queues of the factories among the units (no order is made).
    void issueFactoryBuild(const std::vector<SimUnit*>& units, const std::string& specPath, bool urgent,
                           int32_t count);
    // A ping of the army with index `armyIndex` (-1: a spectator, seen by
    // nobody else) at a spot of the planet, seen by the army and its allies
    // for 5 s. Null, logged, for an index beyond the armies, a planet id that
    // names no planet or a position that is not finite.
    ky::Ref<SimPing> issuePing(int32_t armyIndex, uint32_t planetId, const ky::Vec3<float>& position);
    // Pushes a self-destruct after `delaySeconds` (finite, >= 0) on the
    // unit's background stack; false (logged) when refused.
    bool issueSelfDestruct(SimUnit* unit, float delaySeconds);
    // The "link teleporters" command of army `armyIndex`: pairs the gates of
    // two units (Teleporter::link). Refused, logged and with both gates left
    // as they were, unless both ids name live units of that army that carry
    // a teleporter facet. True when the link was made or already stood.
    bool linkTeleporters(int32_t armyIndex, uint32_t unitId, uint32_t otherUnitId);

    // The planet commands (sim/planets/SimPlanetWeapon.cpp), for the army
    // with index `armyIndex` (the server passes the sender's, the AI its
    // own): launch a planet at another, fire its weapon at another, call a
    // launch off, stop aiming. Launch and cancel-move act only for the army
    // in thrust control of the planet, fire and cancel-fire only for the army
    // holding every control point; anything else (an unknown army or
    // planet) is refused, logged, and false.
    bool issuePlanetAttack(int32_t armyIndex, uint32_t planetId, uint32_t targetPlanetId);
    bool issuePlanetFireWeapon(int32_t armyIndex, uint32_t planetId, uint32_t targetPlanetId);
    bool issuePlanetCancelMove(int32_t armyIndex, uint32_t planetId);
    bool issuePlanetCancelFireWeapon(int32_t armyIndex, uint32_t planetId);

    // Fatal unless the caller may change the entity map and the tick lists in
    // the current section of the tick; `what` names the refused change.
    void checkMayChangeEntities(const char* what) const;

    SimServices* const services;
    ky::TaskQueue* const updateQueue;
    const std::string systemName;
    const std::vector<PlanetConfig> planetConfigs;
    HistoryWorld* const historyWorld;
    // The services' seed; a loaded game's own when its save recorded one.
    const uint32_t gameSeed;

    std::unordered_map<uint32_t, SimEntity*> entities;  // not counted
    // The entries of `entities` by id (ids are history positions, dense),
    // null where there is none: getEntity's lookup. Kept by the entities
    // as they enter and leave the map.
    std::vector<SimEntity*> entitiesById;
    std::vector<ky::Ref<SimEntity>> liveEntities;       // creation order; these keep the entities alive
    std::vector<ky::Ref<SimArmy>> armies;               // creation order
    std::vector<ky::Ref<SimPlanet>> planets;            // config order when fresh, id order when rebuilt
    std::vector<SimPlayer*> players;                    // creation order; not counted
    // The armies' economies in army creation order (each links itself).
    ky::DListItem<ArmyEconomy> economies;
    // The components with queued health changes; the newest link is at the front.
    ky::DListItem<Damageable> damageables;
    std::unique_ptr<CelestialSystem> starSystem;
    // Every task stack and the three task phases; its parallel plans use the
    // services' driver only when the world runs multithreaded.
    std::unique_ptr<TaskScheduler> taskScheduler;
    // What every army knows of every observable entity; made with the world.
    std::unique_ptr<ReconDatabase> reconDatabase;

    // Guards the tick lists only.
    ky::CriticalSection lock;
    // Indexed by TickPhase; not counted. Removed entries are null until the
    // pass after them compacts the list.
    std::vector<SimEntity*> tickLists[kTickPhaseCount];

    ky::Random random;  // every random choice of the sim, on the sim thread
    bool EnableWeaponDamageLogging = false;
    const bool multithreaded;
    // For tests that compare the two ticks in worlds of several planets:
    // false gives the serial tick's planets no carried navigation budget,
    // as the multithreaded tick's, so that both play the same game.
    bool serialNavigationCarry = true;

    // Set around the parallel sections (the record pass of the multithreaded
    // tick, the background plans of every tick, the recon re-evaluation),
    // where entity creation and tick requests are refused.
    std::atomic<bool> inParallelSection{false};

    // Between ticks, jobs beside each other (the AI brains) hold references
    // to entities and read the entity table. While a scope of this kind is
    // open, an entity whose last reference such a job lets go waits in a list
    // instead of leaving the table under the other jobs' feet; the scope's
    // end, back on the sim thread alone, destroys the waiting entities in id
    // order, whichever job let go first.
    class DeferDestruction {
    public:
        explicit DeferDestruction(SimWorld& world);
        ~DeferDestruction();
        DeferDestruction(const DeferDestruction&) = delete;
        DeferDestruction& operator=(const DeferDestruction&) = delete;

    private:
        SimWorld& world;
    };
    // SimEntity's release: false when no DeferDestruction scope is open.
    bool deferDestruction(SimEntity* entity);

private:
    void destroyDeferred();

    std::atomic<bool> deferringDestruction{false};
    std::mutex deferredMutex;
    std::vector<SimEntity*> deferredDestructions;

    // Hands the reloads of the per-tag databases to the update queue, so a
    // changed unit list reaches the sim only at the start of a tick.
    class SimWorldUnitTypeDBWatcher : public ky::TaskQueue {
    public:
        SimWorldUnitTypeDBWatcher(SimWorld* world, ky::TaskQueue* updateQueue) : world(world), updateQueue(updateQueue) {}
        void enqueue(ky::Task task) override;

    private:
        SimWorld* world;
        ky::TaskQueue* updateQueue;
    };

    // The shared database again holds every cached database's specs, in tag order.
    void rebuildSharedUnitTypes();
    // Frees the unit-type states every database replaced since the last call.
    void releaseRetiredUnitTypes();

    std::unique_ptr<SimWorldUnitTypeDBWatcher> unitTypeWatcher;
    // By tag; ordered so that the shared database numbers its specs the same way in every run.
    std::map<std::string, std::unique_ptr<UnitTypeDB>> unitTypeDBs;
    std::unique_ptr<UnitTypeDB> sharedUnitTypeDB;
    ky::Random seedSource;
    std::unique_ptr<vorl::ConsoleVar<bool>> weaponDamageLoggingVar;
};
