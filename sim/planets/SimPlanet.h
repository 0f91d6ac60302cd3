// SimPlanet: the sim entity of one planet of the solar system (history type
// 8). It owns what exists per planet: the generated terrain (its
// PlanetBuilder), the physics world of every body on and around it, the
// navigation geometry and navigation world, and it binds its celestial body
// (owned by the star system) to its history's orbit curves.
//
// Made new, from the system configuration's entry when a fresh sim starts,
// or from its history when a save or replay is loaded. Both build the planet
// and block until the builder is done; only a new planet writes its initial
// history values. A configuration the planet code refuses (it does not
// decode, PlanetBP::validate refuses it, no archetype loads, the build
// fails) makes no entity: create answers null and the reason, and the sim
// refuses to start.
//
// A planet whose navigation spec does not load has no navigation world;
// every caller that needs one asks navWorld() and skips the planet on null.
//
// Threads: the sim thread only. Construction runs on the thread that creates
// the sim, apart from the builds startBuilds starts in turns and the
// navigation their jobs make ahead; spec reloads arrive through the world's update queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/planets/PlanetWeaponControl.h"
#include "sim/world/SimEntity.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/geometry/OBB.h"
#include "vorl/geometry/SwizzleTree.h"

class CelestialBody;
class DamageVolume;
class DynamicObj;
class FireManager;
class OrbitalThrustResolver;
class SimAudioVisualEffect;
class UnitSpec;
class PhysicsWorld;
class SimArmy;
class PlanetBuilder;
class SimDynamicBrush;
class PlanetHistory;
struct PlanetBP;
struct PlanetConfig;
struct PlanetWeaponSpec;
namespace nav {
class NavGeom;
class NavWorld;
struct NavSpec;
}  // namespace nav
namespace vorl {
class AsyncParallelForDriver;
class ChangeWatcher;
}  // namespace vorl

// One planet-to-planet impact waiting for its time (copied by value).
struct ImpactData {
    static constexpr int32_t kImminent = 0;
    static constexpr int32_t kHappened = 1;
    static constexpr int32_t kHandled = 2;
    int32_t state = kImminent;
    CelestialBody* impactor = nullptr;  // the other body; not owned
    ky::Vec3<float> position{};         // planet-local
    int32_t time = 0;                   // sim ms
};

// One armed unit in a nearby-target bucket: the leaf of its weapon reach.
// The hostile units found near it at the bucket's last refresh are the
// unit's own nearby-target list.
struct NearbyTargetWatch {
    uint32_t id = 0;
    SimUnit* unit = nullptr;  // not counted; read only while the planet's unit set names it
    int32_t bucket = -1;
    ky::SwizzleTree<NearbyTargetWatch>::Node* leaf = nullptr;
    size_t slot = 0;  // its place in the bucket's units at the bucket's last refresh
    // The unit's army (null: none) and the army's index, read when its
    // bucket's refresh begins: the rule reads them at every pair.
    const SimArmy* army = nullptr;
    uint32_t armyIndex = 0;
};

// The unit of a body a watch's box meets, and the unit's id, once the rule
// has kept it: the id is the finds' sort key, read beside the rule's reads
// instead of from each unit again as the sort compares them.
struct NearbyTargetFind {
    SimUnit* unit = nullptr;
    uint32_t id = 0;
};

// A body as the nearby-target rule reads it: the unit that owns it (null:
// none), and the unit's id, army and recon codes.
struct NearbyTargetBody {
    const DynamicObj* body = nullptr;  // null: an empty slot
    SimUnit* unit = nullptr;
    uint32_t id = 0;
    uint32_t armyIndex = 0;
    uint32_t codes = 0;     // the record's codes of armies 0 to 7, as ObservabilityFlags::firstWord
    bool eligible = false;  // a unit alive, in an army and with a recon record
};

// One tenth of the planet's armed units: the bounds of their weapon reach,
// refreshed against the planet's bodies every tenth tick.
struct NearbyTargetBucket {
    ky::SwizzleTree<NearbyTargetWatch> tree;
    std::vector<NearbyTargetWatch*> units;  // arrival order; owned by the planet
};

// A patrol point laid out on the planet, with the world layers it serves.
struct PlanetPatrolPoint {
    TargetMessage target;
    uint32_t layers = 0;
};

struct SimResumeState;

class SimPlanet : public SimEntity {
public:
    static constexpr const char* kNavSpecPath = "/qv/specs/nav.json";
    static constexpr const char* kPlanetWeaponSpecPath = "/qv/specs/planet_weapon.json";
    static constexpr const char* kControlPointSpecPath = "/qv/effects/features/control_point_01.json";
    // The bits of allowsSurfaceRequirements.
    static constexpr uint32_t kRequiresGas = 1;
    static constexpr uint32_t kRequiresMetal = 2;
    static constexpr uint32_t kRequiresThrust = 4;

    // History field masks of the curves the planet writes.
    static constexpr uint64_t kPosMask = 2;
    static constexpr uint64_t kOrientMask = 4;
    static constexpr uint64_t kMinGroundHeightMask = 8;
    static constexpr uint64_t kMaxGroundHeightMask = 16;
    static constexpr uint64_t kOrbitalParametersMask = 32;
    static constexpr uint64_t kCelestialItineraryMask = 64;
    static constexpr uint64_t kCelestialStateMask = 128;
    static constexpr uint64_t kArmyThrustPowerMask = 256;
    static constexpr uint64_t kThrustControlArmyMask = 512;
    static constexpr uint64_t kWeaponInfoMask = 1024;
    static constexpr uint64_t kTargetPlanetMask = 2048;
    static constexpr uint64_t kCollisionImminentMask = 4096;
    static constexpr uint64_t kDeadMask = 8192;
    static constexpr uint64_t kSelfGuidedMask = 0x4000;
    static constexpr uint64_t kVelocityMask = 0x8000;
    static constexpr uint64_t kRespawnMask = 0x10000;

    // A new planet from the world's planet config at `configIndex`, with a
    // new history at the next id. Null with `error` set when it is refused.
    // A planet's navigation geometry, physics world and navigation world,
    // made from its finished build (SimPlanet.cpp).
    struct PreparedNavigation;
    // What a builder's job shares with the thread that runs it (SimPlanet.cpp).
    struct BuildJob;
    // A build prepared ahead of its planet: its decoded configuration, which
    // a builder accepts; once startBuilds gave it a turn, the job that starts
    // its builder in that turn and makes it navigable once it is built
    // (joined before the builder goes), or the builder the planet started
    // itself, and when it started.
    struct PendingBuild {
        std::shared_ptr<const PlanetBP> config;
        std::unique_ptr<PlanetBuilder> builder;
        std::chrono::steady_clock::time_point start;
        std::shared_ptr<PreparedNavigation> navigation;
        std::shared_ptr<BuildJob> job;
        std::jthread navigationJob;
    };
    // `started` is the entry's build from prepareBuild when the caller
    // prepared it early (the planets of one system build in turns); empty
    // prepares it here. A build without a turn starts here and is waited for.
    static ky::Ref<SimPlanet> create(SimWorld* world, uint32_t configIndex, std::string* error,
                                     PendingBuild started = {});
    // Decodes the entry's configuration and checks that a builder takes it
    // (PlanetBP::validate), starting nothing; no configuration and the
    // reason when it is refused.
    static PendingBuild prepareBuild(SimWorld* world, uint32_t configIndex, std::string* error);
    // One prepared build of a system: its config index and, for a loaded
    // planet, its history.
    struct BuildTurn {
        PendingBuild* build;
        uint32_t configIndex;
        const PlanetHistory* loaded = nullptr;
    };
    // Starts the prepared builds of one system in turns, the largest first
    // (by the surfels of the configurations' grids; ties in the given
    // order): each build runs on the pool with a thread of its own that
    // makes its planet navigable on the world's parallel-for driver, lets
    // the CSG go and gives the heap's free pages back, and the next build
    // starts once that is done; while a planet makes its navigation, the
    // smallest of two or more waiting builds runs beside it
    // (PlanetBuildTurns::SmallestBesideNavigation). A system's start-up so
    // holds one large build and navigation at a time beside what the made
    // planets keep, and the planets' peaks are not all added together. What is built does not depend on the turns:
    // each build and navigation world depends on its own configuration
    // only, and create takes them in whatever order the caller makes the
    // planets. A build whose navigation spec does not load passes its turn
    // on once built, and its planet makes its navigation itself. Nothing
    // for a single-threaded world: each planet then builds as it is made.
    // A new planet's ground radii are its build's; a loaded planet's are
    // its history's at the load, read here. A pending build dropped
    // unfinished (another planet refused) cancels its build, and no later
    // turn starts.
    static void startBuilds(SimWorld* world, const std::vector<BuildTurn>& builds);
    // A planet rebuilt from its history, whose config index names its entry;
    // the planet takes the history and writes nothing into it. Refused: null
    // with `error` set, and the history stays with the caller, untouched.
    static ky::Ref<SimPlanet> fromHistory(SimWorld* world, std::unique_ptr<PlanetHistory>& history,
                                          std::string* error);
    // The same with the build from prepareBuild that the caller prepared early.
    static ky::Ref<SimPlanet> fromHistory(SimWorld* world, std::unique_ptr<PlanetHistory>& history,
                                          std::string* error, PendingBuild started);

    ~SimPlanet() override;

    std::string getDebugName() const override { return "Unknown SimPlanet"; }
    void postRetireCleanup() override;
    void detachFromWorld() override;
    void postLoadFixup(int32_t time) override;
    // The planet's tick: impacts and death, damage volumes, fires, and one
    // bucket of nearby-target lists.
    void execute(int32_t from, int32_t to) override;

    // An impact from the celestial body's callback; a newer one from the
    // same impactor replaces the older.
    void queueImpact(const ImpactData& impact);
    void processImpact(int32_t from, int32_t to, ImpactData& impact);
    // Everything on the planet that dies with it leaves the game: at time,
    // or within `spread` seconds (commanders at once), in entity id order.
    void killEntitiesOnPlanet(int32_t time, int32_t killerArmyIndex, float spread);
    void destroyPlanet(int32_t time);
    void respawn(int32_t time);

    // A unit arrives on or leaves the planet: it joins or leaves the unit
    // set, and a unit whose automatic weapon has a reach joins one of the ten
    // nearby-target buckets at random. Retirement and tear-down leave through
    // removeEntity too; a bucket's refresh still drops, unread, any member
    // the unit set no longer names.
    void addEntity(SimUnit* unit);
    void removeEntity(SimUnit* unit);
    // The unit's weapon reach moved; nothing when it is in no bucket. A
    // bucket's refresh also brings its units' boxes up to date first.
    void updateNearbyTargetBounds(SimUnit& unit, const ky::AABB& box);
    // The bounds of the unit's weapon reach: its capsule's end points grown
    // by its radius.
    static ky::AABB weaponReachBounds(SimUnit& unit);
    // Hostile units the unit's army sees or has on radar near its reach, as
    // of its bucket's last refresh (at most ten ticks ago): the unit's list.
    const std::vector<ky::Ref<SimUnit>>& nearbyTargets(const SimUnit& unit) const;
    // The refresh of one bucket, `nextBucket`, then the next one's turn;
    // the last step of execute.
    void updateNearbyTargets();
    // The rolling refresh as a save carries it (SimResumeState): the next
    // bucket, each bucket's units in arrival order and every list. take
    // puts back what the state holds for this planet in a loaded game, after
    // every unit has arrived; false (nothing changed) when it holds nothing
    // for it. A recorded unit that is not on the planet is skipped, an armed
    // one the state misses joins bucket id % 10; both are logged.
    void writeNearbyTargetState(SimResumeState& state) const;
    bool takeNearbyTargetState(const SimResumeState& state);
    // The bucket a unit is in, -1 none; by id also for a unit that is gone
    // and not yet dropped by its bucket's refresh.
    int32_t bucketOf(const SimUnit& unit) const;
    int32_t bucketOf(uint32_t unitId) const;

    // Placement (results are qvent::StructurePlacementResult values, 0
    // allowed). A structure of `spec` that must stand on a feature of its
    // feature_requirements, for the army: 3 without such a feature under the
    // footprint; dead units answer 1 (their wrecks listed), units the army
    // does not know of and its own replaceable ones do not count, others
    // block (2).
    int32_t checkStructurePlacement(const ky::OBB& footprint, const UnitSpec& spec, int32_t armyIndex,
                                    std::vector<DynamicObj*>& blockers, bool testGround);
    // The sites of an area build of such a structure: one per feature of its
    // kind in the area, turned to the ground, that checkStructurePlacement
    // would accept (0 or 1).
    void getFeaturePlacementsOnTarget(const TargetMessage& target, const ky::Vec3<float>& halfExtents,
                                      const UnitSpec& spec, int32_t armyIndex, std::vector<TargetMessage>& out);
    // The ground and the structures under a footprint, then a titan still
    // being built inside it (2, its body listed).
    int32_t verifyBuildPlacement(const ky::OBB& footprint, int32_t layers, std::vector<DynamicObj*>& blockers,
                                 bool testGround);
    // The positions an area build covers, each checked for placement.
    void getStructurePlacementsOnTarget(const TargetMessage& target, const ky::Vec3<float>& halfExtents,
                                        int32_t layers, float spacing, std::vector<TargetMessage>& out,
                                        bool testGround);
    std::vector<TargetMessage> scatterSurfacePoints(uint32_t count, const ky::Vec3<float>& centre, float radius,
                                                    const ky::Quat<float>& orientation, int32_t layers,
                                                    uint32_t moveType, bool ground);
    // The even patrol targets a movement type may use (types above 9 as 9),
    // in list order; near a position: strictly within the radius.
    std::vector<TargetMessage> getPatrolPoints(uint32_t moveType);
    std::vector<TargetMessage> getPatrolPointsNear(const ky::Vec3<float>& position, float radius, uint32_t moveType);
    // Lays the patrol targets out: surface points (a water hit adds the sea
    // floor below it) and an orbital shell, `spacing` apart.
    void distributeEvenTargets(float spacing);
    void setPatrolPoints(std::vector<PlanetPatrolPoint> points);
    static uint32_t patrolLayerMask(uint32_t moveType);

    // Start locations for `count` armies (at least 1): the planet source's
    // landing zones that its rules allow for that many players, or, with
    // `forceRandom` or without listed zones, up to `zonesPerArmyMax` zones
    // per army spread at random over pathable ground `spacing` apart. The
    // random layout may shrink `zoneRadius` (read back by the caller) until
    // every army has its zones. Then the metal spots are placed, away from
    // the start locations, as features. Values no layout can meet (no army,
    // distances that are not finite) are refused: nothing happens, logged.
    std::vector<ky::Vec3<float>> generateMetalSpotsAndStartLocations(int32_t count, int32_t zonesPerArmyMax,
                                                                     float spacing, float& zoneRadius,
                                                                     bool forceRandom);
    // Only the metal spots.
    void generateMetalSpots();

    // Launch and the planet weapon (SimPlanetWeapon.cpp). A movable planet
    // launched at another flies a self-guided transfer at it, steered by the
    // thrusters of the army in control; a weapon planet aims at another,
    // charges, and when aligned destroys everything on it and then the
    // target itself. Against a planet without terrain both do nothing; a
    // planet already in flight is not launched again, and one being
    // launched does not start aiming.
    void launchAt(int32_t time, SimPlanet* target);
    // Begins aiming at the target (the fire order); nothing without a weapon
    // spec or while the planet is being launched.
    void fireWeaponAt(SimPlanet* target, int32_t time);
    // Stops an aiming weapon; a shot already fired runs its course.
    void cancelWeaponFire(int32_t time);
    // Calls a launch off before its collision is imminent: thrusters off,
    // no target, and the body back on an orbit.
    void cancelMove(int32_t time);
    void updatePlanetWeapon(int32_t from, int32_t to);
    void firePlanetWeapon(SimPlanet* target, int32_t from, int32_t to);
    void resetWeaponInfo(int32_t time);
    void updateWeaponEffects(SimPlanet* target, int32_t time);
    SimAudioVisualEffect* weaponImpactEffect() const { return weaponImpactEffect_.get(); }
    SimAudioVisualEffect* weaponExitEffect() const { return weaponExitEffect_.get(); }
    int32_t aimStartTime() const { return aimStartTime_; }

    // Reads the navigation spec again (the spec file's watcher runs this).
    void loadNavSpec();
    void loadPlanetWeaponSpec();

    PlanetHistory& planetHistory() const;
    const PlanetConfig& config() const;
    uint32_t configIndex() const;

    // Null when absent: a planet without navigation spec has no navigation world.
    nav::NavWorld* navWorld() const { return navWorld_.get(); }
    nav::NavGeom* navGeom() const { return navGeom_.get(); }
    nav::NavSpec* navSpec() const { return navSpec_; }  // null when it did not load
    PhysicsWorld* physics() const { return physics_.get(); }
    PlanetBuilder* builder() const { return builder_.get(); }
    CelestialBody* getCelestialBody() const { return celestialBody_; }
    const PlanetWeaponSpec* weaponSpec() const { return weaponSpec_; }

    float getMinGroundHeight() const;
    float getMaxSurfaceRadius() const;
    float getRadius() const;
    bool isStartingPlanet() const;
    bool hasTerrain() const;
    bool respawns() const;
    bool isDead() const;
    // True when every requested bit holds: 1 no terrain, 2 the archetype is
    // named exactly "metal", 4 the planet needs thrust to move. 0 is true.
    bool allowsSurfaceRequirements(uint32_t bits) const;
    // The archetype is named "metal" in any case and the radius is at least
    // 500: such a planet carries the planet weapon.
    bool isMetalPlanet() const;

    // The planet's unit set: the units on this planet by entity id (id order
    // keeps walks deterministic); not counted: a unit leaves before it goes.
    //
    // Spatial queries over the planet's units (area picking, damage volumes,
    // nearby targets, placement, orders, weapons) ask one tree: the physics
    // world's tree of bodies (physics()->tree(), queryBox). Every body's owner
    // is the SimEntity that made it; a unit is a body whose owner answers
    // asUnit(). Units without a body (carried, in space) are in no tree.
    std::map<uint32_t, SimUnit*> units;

    // Every feature's model box (featureTree) and placement box, each leaf
    // masked by the feature's types; the features keep their own leaves.
    ky::SwizzleTree<SimFeature> featureTree;
    ky::SwizzleTree<SimFeature> featurePlacementTree;
    // What else is on the planet (features, decals), by entity id; not
    // counted: each leaves before it goes. Units are in `units`.
    std::map<uint32_t, SimEntity*> entities;
    FireManager* fireManager() const { return fireManager_.get(); }
    // Null unless the planet needs thrust to move.
    OrbitalThrustResolver* thrustResolver() const { return thrustResolver_.get(); }
    // The army index of the army in thrust control, -1 for none.
    int32_t thrustControlArmyIndex() const;
    // The planet's control points and who holds them all.
    PlanetWeaponControl weaponControl;
    // Volumes step in the planet's execute; new ones wait in the pending
    // list until the next step takes them in.
    std::vector<ky::Ref<DamageVolume>> damageVolumes;
    std::vector<ky::Ref<DamageVolume>> pendingDamageVolumes;
    std::vector<ImpactData> impacts;
    static constexpr int kNearbyTargetBuckets = 10;
    NearbyTargetBucket nearbyTargetBuckets[kNearbyTargetBuckets];
    int32_t nextBucket = 0;
    std::vector<PlanetPatrolPoint> patrolPoints;  // replace through setPatrolPoints
    // The "dynamic brushes" phase: once the timeline reaches a brush, the
    // builder's ground radii are recorded and handed to the physics world;
    // the next brush time, rounded up to a whole tick, is prepared ahead on
    // the builder's update thread when the builder still holds its CSG (the
    // server's planets do not: there only the radii are recorded).
    void updateDynamicBrushes(int32_t time);

    // The dynamic brushes by activation time (the first filed at a time keeps
    // its slot), and how far the builder has prepared and applied them (-1:
    // not yet); emptied at teardown.
    std::map<int32_t, ky::Ref<SimDynamicBrush>> brushTimeline;
    int32_t preparedThrough = -1;
    int32_t appliedThrough = -1;
    float metalSpotCoverage = 0;
    int32_t metalSpotCount = 0;

private:
    SimPlanet(SimWorld* world, std::unique_ptr<PlanetHistory> history, std::unique_ptr<PlanetBuilder> builder);

    // Decodes the entry's configuration, builds the planet and waits for it;
    // null and the reason when the configuration or the build is refused.
    static std::unique_ptr<PlanetBuilder> buildPlanet(SimWorld* world, uint32_t configIndex, std::string* error);
    // Waits for a build from prepareBuild, starting it first when it had no
    // turn; null and the reason when it failed.
    static std::unique_ptr<PlanetBuilder> finishBuild(SimWorld* world, uint32_t configIndex, PendingBuild build,
                                                      std::string* error);
    // Copies what the planet asks of its archetype (SimPlanetArchetype.cpp:
    // the archetype's brush enumerations clash with the history's).
    void readArchetype();
    void init(bool newPlanet, PreparedNavigation* navigation = nullptr);
    void bindCelestialBody(int32_t time, bool startOrbit);
    // The five control points of a new weapon planet.
    void placeControlPoints();
    float maxGroundHeight() const;  // max_ground_height now; 0 before it is written
    void cancelWatchers();
    void removeBucketLeaf(SimUnit& unit);
    void leaveBucket(uint32_t unitId);
    // The pair rule of the refresh: other joins the watcher's targets.
    bool isNearbyTarget(NearbyTargetWatch& watch, SimUnit& other) const;
    // The same rule over the table's reads of the unit that owns the other
    // body, and the army the watch holds.
    static bool isNearbyTarget(const NearbyTargetWatch& watch, const NearbyTargetBody& other);
    // The refresh of one bucket gathers each watch's targets, by watch, in
    // target id order, with the body of its first kept pair, by pair walks
    // of the subtrees of the bucket's tree with the tree of bodies, over the
    // driver when there is one; the first targets, which take ticks, are
    // then taken in the order of their pairs.
    struct RefreshWalk {
        std::vector<std::pair<NearbyTargetWatch*, DynamicObj*>> pairs;  // in the walk's order
        std::vector<NearbyTargetWatch*> watches;                         // that kept a find
        std::vector<NearbyTargetFind> scratch;                           // the sort's room
    };
    // The planet's units by body, read once a refresh for all its pairs: a
    // refresh pairs each body with a dozen watches or more, and the rule's
    // reads of the body, its owner and the owner's record each lie on a line
    // of their own. A body the table misses is read as the rule reads it.
    void tabulateRefreshBodies(vorl::AsyncParallelForDriver* driver);
    size_t refreshBodySlot(const DynamicObj* body) const
    {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(body)) * 0x9E3779B97F4A7C15ull) >> refreshBodyShift_);
    }
    const NearbyTargetBody* refreshBody(const DynamicObj* body) const
    {
        const size_t mask = refreshBodies_.size() - 1;
        for (size_t s = refreshBodySlot(body);; s = (s + 1) & mask) {
            const NearbyTargetBody& e = refreshBodies_[s];
            if (!e.body)
                return nullptr;
            if (e.body == body)
                return &e;
        }
    }
    void gatherNearbyTargets(NearbyTargetBucket& b, vorl::AsyncParallelForDriver* driver);
    void gatherBelow(NearbyTargetBucket& b, const ky::SwizzleTreeCore::Node* top, RefreshWalk& walk);
    void takeFirstTargets(NearbyTargetBucket& b);
    // A watch's kept finds in target id order; the sort may use `scratch`.
    static void orderFound(std::vector<NearbyTargetFind>& found, std::vector<NearbyTargetFind>& scratch);
    // The finds of a watch whose unit already holds its tick join its list
    // at once, and leave `found` empty.
    static void takeFoundUnlessFirst(NearbyTargetWatch& watch, std::vector<NearbyTargetFind>& found);
    bool placementBlocks(SimEntity* owner, int32_t armyIndex, const UnitSpec& spec) const;
    std::vector<ky::Vec3<float>> sampleStartSurface(int32_t layers, uint32_t moveType) const;
    std::vector<ky::Vec3<float>> randomStartLocations(std::vector<ky::Vec3<float>> samples, int32_t count,
                                                      int32_t zonesPerArmyMax, float spacing, float& zoneRadius);
    void placePlanetMetalSpots(const std::vector<ky::Vec3<float>>& samples,
                               const std::vector<ky::Vec3<float>>& starts, float maxSurfaceRadius);
    // Indices into patrolPoints per movement type, made on first use.
    const std::vector<uint32_t>& patrolIndex(uint32_t moveType);
    // The launch's step of execute: a flight that lost its target or its
    // steering army is called off.
    void superviseLaunch(int32_t from, bool imminent);
    // Flight state cleared and a well chosen again.
    void cancelFlight();
    // Where a shot from this planet meets the target's surface at `time`, and
    // where it leaves on the far side; target-local.
    ky::Vec3<float> weaponDirection(SimPlanet& target, int32_t time) const;
    ky::Vec3<float> weaponSurfacePoint(SimPlanet& target, const ky::Vec3<float>& dir) const;
    // Empties the volumes, impacts and buckets (teardown).
    void dropPlanetLife();

    std::unique_ptr<PlanetBuilder> builder_;
    std::unique_ptr<FireManager> fireManager_;
    std::unique_ptr<OrbitalThrustResolver> thrustResolver_;
    ky::Ref<SimAudioVisualEffect> weaponImpactEffect_;
    ky::Ref<SimAudioVisualEffect> weaponExitEffect_;
    int32_t aimStartTime_ = 0;
    std::unique_ptr<PhysicsWorld> physics_;
    std::unique_ptr<nav::NavGeom> navGeom_;
    std::unique_ptr<nav::NavWorld> navWorld_;
    ky::Ref<vorl::ChangeWatcher> navSpecWatcher_;
    ky::Ref<vorl::ChangeWatcher> weaponSpecWatcher_;
    nav::NavSpec* navSpec_ = nullptr;               // the spec library's
    const PlanetWeaponSpec* weaponSpec_ = nullptr;  // the spec library's; null until loaded
    CelestialBody* celestialBody_ = nullptr;        // owned by the star system
    std::map<uint32_t, std::unique_ptr<NearbyTargetWatch>> watches_;  // by unit id
    // The tree of bodies as a busy refresh's walks read it, copied at its
    // start: the walks meet a body's neighbours on lines of their own.
    ky::SwizzleTreeCopy<DynamicObj> refreshBodyTree_;
    bool refreshCopied_ = false;  // this refresh walks the copy
    // The subtrees of one refresh and their walks, kept for their storage.
    std::vector<const ky::SwizzleTreeCore::Node*> refreshTops_;
    std::vector<RefreshWalk> refreshWalks_;
    // A refresh, by watch: its targets, the body of its first pair and that
    // pair's place in the both-descend walk; and the watches whose first
    // target takes a tick. Kept for their storage.
    std::vector<std::vector<NearbyTargetFind>> refreshFound_;
    std::vector<const DynamicObj*> refreshEarliest_;
    std::vector<std::vector<uint8_t>> refreshKeys_;
    std::vector<size_t> refreshFirst_;
    // Open addressing over a power of two slots, at most half full, so that
    // every probe ends at an empty slot; filled again at every refresh from
    // the planet's units, gathered in refreshUnits_ and read into
    // refreshReads_ in the same order.
    std::vector<NearbyTargetBody> refreshBodies_;
    std::vector<SimUnit*> refreshUnits_;
    std::vector<NearbyTargetBody> refreshReads_;
    bool refreshTabled_ = false;  // this refresh reads the table
    size_t refreshPairs_ = 0;     // the pairs of the last refresh
    int refreshBodyShift_ = 63;
    std::vector<uint32_t> patrolByType_[10];
    bool patrolIndexed_[10] = {};
    std::string archetypeName_;  // empty without archetype
    std::string metalSpotSpec_;  // the archetype's feature for metal spots
    bool enableTerrain_ = false;
    bool requestingExecute_ = false;
};
