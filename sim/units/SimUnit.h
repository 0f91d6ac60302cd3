// SimUnit: the simulated unit, every commander, fabricator, factory,
// structure, vehicle, aircraft and orbital craft of an army. It is the one
// entity that combines all sim components (targetable, damageable,
// reclaimable, buildable, positionable), owns its tools and economy nodes,
// and may carry the optional facets. Its visible state lives only in its
// UnitHistory; the members below are working state, re-derived from the
// history when a saved game or replay is loaded.
//
// Life: under construction -> fully built -> dead -> destroyed -> retired.
// A unit leaves through retirement (Sim::retireEntities) or detachFromWorld
// (teardown); both leave no physical pointer (body, agent, structure,
// celestial body) behind, which the destructor checks.
//
// Where units are found: a unit's physics body is its leaf in the one tree
// of units its planet is asked through, the planet's physics world's tree of
// bodies (see SimPlanet::units); the body's owner is the unit as SimEntity.
//
// Threads: built, set up, executed and destroyed on the sim thread. record
// runs on parallel-for workers beside other units' records and touches only
// this unit's history and tools. The mutex guards only the incoming
// projectiles, which other units' weapons change from parallel phases.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ky/AABB.h"
#include "ky/DListItem.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/components/Damageable.h"
#include "sim/components/Positionable.h"
#include "sim/components/Targetable.h"
#include "sim/units/Buildable.h"
#include "sim/world/Reclaimable.h"
#include "sim/world/SimEntity.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/records/UnitEvents.h"

class AutoRepairOrReclaimParallelTask;
class CelestialBody;
struct CelestialState;
class FactoryObjectBinding;
class ReconObserverSet;
class ReconRecord;
class SimArmy;
class SimBuildArm;
class OrderHandler;
struct OrbitalThrusterRecord;
class SimOrder;
class SimPlanet;
class SimProjectile;
class SimTask;
class SimTool;
class SimWeapon;
class Transportable;
class Transporter;
class Teleportable;
class Teleporter;
class UnitHistory;
class Useable;
class UnitSpec;
enum class DynamicObjState : uint8_t;
namespace nav {
class CostStampSet;
}
namespace vorl {
class VexaResource;
}

// A capsule: the segment from `a` to `b` widened by `radius`.
struct UnitCapsule {
    ky::Vec3<float> a{};
    ky::Vec3<float> b{};
    float radius = 0;
};

// One tool's claim on the aim curves of its record index in a record step.
struct ToolAimClaim {
    enum Kind { None, EngagedWeapon, IdleWeapon, ArmWithTarget, IdleArm };
    int32_t recordIndex = -1;  // 0 to 3; anything else claims nothing
    Kind kind = None;
    bool turned = false;  // a build arm's yaw or pitch is not 0
};

// For each record index 0 to 3, the position in `claims` of the tool that
// writes that index's yaw and pitch, or -1. In list order: an engaged weapon
// takes an index unless an engaged weapon holds it; an idle weapon only
// while nothing but an idle build arm holds it; a build arm with a valid
// target, or turned away from rest, unless an engaged weapon or an arm with
// a target holds it.
std::array<int32_t, 4> pickAimHolders(std::span<const ToolAimClaim> claims);

class SimUnit final : public SimEntity,
                      public Targetable,
                      public Damageable,
                      public Reclaimable,
                      public Buildable,
                      public Positionable,
                      public ky::DListItem<SimUnit> {
public:
    // Status word bits; the word starts at kIdle.
    static constexpr int32_t kBusyBuilding = 1;
    static constexpr int32_t kEngagementAnchorActive = 2;
    static constexpr int32_t kIdle = 4;
    static constexpr int32_t kHeldByFactory = 8;
    static constexpr int32_t kSelfDestructing = 16;
    static constexpr int32_t kReclaimedByOwnArmy = 32;
    static constexpr int32_t kArrivalFreeze = 64;

    // UnitHistory field-mask bits (bit 0 is the retire time).
    static constexpr uint64_t kPlanetMask = uint64_t(1) << 1;
    static constexpr uint64_t kOrbitalParametersMask = uint64_t(1) << 2;
    static constexpr uint64_t kCelestialItineraryMask = uint64_t(1) << 3;
    static constexpr uint64_t kAttachParentMask = uint64_t(1) << 4;
    static constexpr uint64_t kAttachBoneMask = uint64_t(1) << 5;
    static constexpr uint64_t kPosMask = uint64_t(1) << 6;
    static constexpr uint64_t kOrientMask = uint64_t(1) << 7;
    static constexpr uint64_t kCurrentReclaimValueMask = uint64_t(1) << 8;
    static constexpr uint64_t kTotalReclaimValueMask = uint64_t(1) << 9;
    static constexpr uint64_t kHealthMask = uint64_t(1) << 10;
    static constexpr uint64_t kMaxHealthMask = uint64_t(1) << 11;
    static constexpr uint64_t kBuiltFracMask = uint64_t(1) << 12;
    static constexpr uint64_t kMovementStanceMask = uint64_t(1) << 13;
    static constexpr uint64_t kBuildStanceMask = uint64_t(1) << 14;
    static constexpr uint64_t kEnableMask = uint64_t(1) << 15;
    static constexpr uint64_t kOrderQueueMask = uint64_t(1) << 16;
    static constexpr uint64_t kBuildQueueMask = uint64_t(1) << 17;
    static constexpr uint64_t kEventsMask = uint64_t(1) << 18;
    static constexpr uint64_t kBuildTargetMask = uint64_t(1) << 19;
    static constexpr uint64_t kObservabilityFlagsMask = uint64_t(1) << 20;
    static constexpr uint64_t kWeaponTargetMask = uint64_t(1) << 21;  // slot i: << i
    static constexpr uint64_t kWeaponStanceMask = uint64_t(1) << 25;
    static constexpr uint64_t kWeaponYawMask = uint64_t(1) << 26;     // slot i: << i
    static constexpr uint64_t kWeaponPitchMask = uint64_t(1) << 30;   // slot i: << i
    static constexpr uint64_t kWeaponCurrentAmmoMask = uint64_t(1) << 34;
    static constexpr uint64_t kEnergyStanceMask = uint64_t(1) << 35;
    static constexpr uint64_t kLinkedEntityMask = uint64_t(1) << 36;
    static constexpr uint64_t kTeleportableParametersMask = uint64_t(1) << 37;
    static constexpr uint64_t kSubgroupIndexMask = uint64_t(1) << 38;
    static constexpr uint64_t kMeshHiddenMask = uint64_t(1) << 39;

    static constexpr uint32_t kNoEntity = 0xFFFFFFFF;  // -1 in the id curves

    // The spawn form: a new unit and its history at `time` on `planet`
    // (required), at `position` and `orientation`; `layer` is the spawn
    // WorldLayer (bits). Use create; the world's live list keeps the unit.
    static ky::Ref<SimUnit> create(SimWorld* world, SimArmy* army, const UnitSpec* spec, int32_t time,
                                   SimPlanet* planet, const ky::Vec3<float>& position,
                                   const ky::Quat<float>& orientation, int32_t layer, bool fullyBuilt);
    // The history form: a unit rebuilt from its loaded history (already in
    // the HistoryWorld) at the world's current time. Throws
    // std::runtime_error for a history without its keys or spec; the
    // refused history is left with the caller.
    static ky::Ref<SimUnit> createFromHistory(SimWorld* world, std::unique_ptr<UnitHistory>&& history,
                                              const UnitSpec* spec);

    ~SimUnit() override;

    // SimEntity.
    std::string getDebugName() const override;
    SimAttachable* attachable() override { return attachable_.get(); }
    Buildable* buildable() override;
    Damageable* damageable() override { return this; }
    DynamicObj* dynamicObj() override { return dynamicObj_; }
    nav::Agent* navAgent() override { return navAgent_; }
    nav::NavStructure* navStructure() override { return navStructure_; }
    Positionable* positionable() override { return this; }
    Reclaimable* reclaimable() override { return this; }
    Targetable* targetable() override { return this; }
    Transportable* transportable() override { return transportable_.get(); }
    Transporter* transporter() override { return transporter_.get(); }
    Teleportable* teleportable() override { return teleportable_.get(); }
    Teleporter* teleporter() override { return teleporter_.get(); }
    Useable* useable() override { return useable_.get(); }
    SimUnit* asUnit() override { return this; }
    void execute(int32_t from, int32_t to) override;
    void record(int32_t from, int32_t to) override;
    void prefetchPass(TickPhase phase) const override;
    void prefetchPassLinked(TickPhase phase) const override;
    // Hints to the cache, which change nothing: the unit's lines that its
    // planet's table of bodies for the nearby-target refresh reads.
    void prefetchNearbyTable() const
    {
        __builtin_prefetch(static_cast<const SimEntity*>(this));
        __builtin_prefetch(&dead);
        __builtin_prefetch(&army_);
        __builtin_prefetch(&dynamicObj_);
        __builtin_prefetch(&reconRecord_);
    }
    // Hints to the cache, which change nothing, for the reads a weapon's
    // test of the unit as a target takes (and, for the last two, a reach
    // test from it): each step reads what the one before brought in. The
    // unit's lines the test reads first (dead, army, record, body,
    // history); the blocks those name (the record's codes, the body, the
    // history's position curves); the last keys of those curves.
    void prefetchTargetReads() const;
    void prefetchTargetReadsLinked() const;
    void prefetchPositionKeys() const;
    // Hints to the cache, which change nothing, for what an order task's
    // plan reads of its unit first: the lines with its agent, planet and
    // handler pointers and its status; then, once those have arrived, the
    // handler's line with its queue of orders; then the queue.
    void prefetchOrderReads() const;
    void prefetchOrderReadsLinked() const;
    void prefetchOrderQueue() const;
    void postRetireCleanup() override;
    void detachFromWorld() override;
    void removeFromGame(int32_t time, int32_t armyIndex) override;
    void postLoadFixup(int32_t time) override;

    // Targetable: an Entity target of this unit now.
    TargetMessage getTarget() override;

    // Damageable.
    void setDead(int32_t time) override;
    void setDestroyed(int32_t time) override;
    void onDamaged(float amount, int32_t time) override;

    // Positionable. While attached, the curves hold the offset from the
    // parent's bone and the world values come through the chain.
    ky::Vec3<float> getPosition(int32_t time) override;
    ky::Quat<float> getOrientation(int32_t time) override;
    ky::Vec3<float> getCurrentPosition() override;
    ky::Quat<float> getCurrentOrientation() override;
    ky::Mat4 evalTransform(int32_t time) override;
    bool hasBone(const std::string& name) override;
    bool getBoneObjectTransform(const std::string& name, ky::Mat4& out) override;
    bool getBoneWorldTransform(int32_t time, const std::string& name, ky::Mat4& out) override;
    bool getBoneObjectPosition(const std::string& name, ky::Vec3<float>& out) override;
    bool getBoneWorldPosition(int32_t time, const std::string& name, ky::Vec3<float>& out) override;
    // The body's box, else a box of the spec's extents around the unit.
    ky::AABB bounds();

    // Identity and ownership.
    UnitHistory& unitHistory() const;
    SimArmy* army() const { return army_; }
    const UnitSpec* spec() const { return spec_; }
    SimPlanet* planet() const { return planet_.get(); }
    const ky::Ref<vorl::VexaResource>& model() const { return model_; }
    CelestialBody* celestialBody() const { return celestialBody_; }
    // A loaded unit in space takes back its body's movement as the save kept
    // it (the history records no celestial state): false, with its orbit
    // planned again from where it stands, when the state does not fit.
    // `targetIsSun`: the state's target of 0xFFFFFFFF is the sun, not none;
    // `trueAnomaly`: the body's after the saved tick, NaN when not kept.
    bool takeCelestialResume(int32_t time, const CelestialState& state, float lineSide, bool targetIsSun = false,
                             float trueAnomaly = NAN);
    // The entity id of the attach parent at `time`; kNoEntity when free.
    uint32_t attachParentId(int32_t time) const;
    bool isCombatUnit() const { return combatUnit_; }
    bool isFullyBuilt() const { return fullyBuilt_; }
    bool isRetired() const { return retired_; }

    // The order queue and task stacks, made by set-up; shut down when the
    // unit retires or leaves the world.
    ky::Ref<OrderHandler> orderHandler;
    // The build arm's automatic repair-or-reclaim task, owned by the
    // handler's background stack; null without one.
    AutoRepairOrReclaimParallelTask* autoRepairTask = nullptr;

    // Status word (kIdle and friends), set and cleared by handlers and tasks.
    int32_t status = kIdle;
    // The engagement anchor, set by patrols together with kEngagementAnchorActive.
    ky::Vec3<float> engagementAnchor{};
    bool engagementAnchorActive = false;

    // Stances; record writes them into the history.
    MovementStance movementStance = MovementStance::Maneuver;
    WeaponStance weaponStance = WeaponStance::AtWill;
    BuildStance buildStance = BuildStance::Normal;
    EnergyStance energyStance() const { return energyStance_; }

    // Set-up (run once, by both constructors).
    void setup(int32_t time, int32_t layer, bool newUnit);
    void LoadTools();
    void registerEconomy();
    void registerObserverItems(int32_t time);
    void addDefaultFactoryItems(int32_t time);
    SimBuildArm* getBuildArm() const;
    int32_t getBuildArmMaxRange() const;
    void stop();
    void issueOrder(SimOrder* order, bool queue);
    void onAttachmentChanged(int32_t time);
    // After a mass teleport: health falls to `healthFrac` of itself at `time`
    // and is restored over `durationSec`.
    void setPhasing(int32_t time, float durationSec, float healthFrac);
    void updatePhasing(int32_t from, int32_t to);
    bool isPhasing() const { return phasingEndMs_ != -1; }
    float phasingRate() const { return phasingRate_; }  // health per second
    int32_t phasingEndMs() const { return phasingEndMs_; }
    // Takes ownership of the task.
    void addOrderStackTask(SimTask* task);

    // The tick and the way out.
    void executeBuilding(int32_t from, int32_t to);
    void executeFullyBuilt(int32_t from, int32_t to);
    void onDeath(int32_t time);
    void onDestroyed();
    void retire(int32_t time);
    void fireDeathWeapon(int32_t time);
    // The callback a unit registers to be destroyed at a later time.
    void destroyAt(int32_t time);
    bool deathProcessed() const { return deathProcessed_; }
    bool destructionProcessed() const { return destructionProcessed_; }

    // Tools, in the order of the spec's tool entries that loaded.
    const std::vector<std::unique_ptr<SimTool>>& tools() const { return tools_; }
    bool hasDefaultAutoWeaponTask() const { return defaultAutoWeaponTask_; }
    void setWeaponsTarget(const TargetMessage& target);
    void clearWeaponTargets();
    SimUnit* getPrimaryWeaponTargetUnit() const;
    void setBuildArmTarget(const TargetMessage& target);
    void clearBuildArmTarget();
    TargetMessage getBuildArmTarget() const;
    void enableAllWeapons();
    float getMaxWeaponRange() const;
    float getMaxWeaponRangeForLayers(int32_t layerMask) const;
    UnitCapsule getWeaponCapsule(const ky::Vec3<float>& direction);

    // Energy.
    void setEnergyStance(EnergyStance stance);
    bool isPowered() const;
    void setEnergyIdle(bool on);
    bool isEnergyIdle() const { return energyIdle_; }
    // Energy and metal per tick (100 ms) the unit's parts ask for together.
    const ResourcesMessage& nominalDemand() const { return nominalDemand_; }
    ArmyEconomy::Node* consumerNode() const { return consumer_.get(); }
    ArmyEconomy::Node* producerNode() const { return producer_.get(); }
    ArmyEconomy::StorageNode* storageNode() const { return storage_.get(); }

    // Projectiles in flight toward the unit; any thread, under the mutex.
    void addIncomingProjectile(SimProjectile* projectile);
    void removeIncomingProjectile(SimProjectile* projectile);
    // (max health - health + what the attacker's incoming projectiles carry)
    // over max health at `time`; 0 for a unit without max health.
    float getExpectedDamageFraction(SimUnit* attacker, int32_t time);

    // Recon: the unit's observable record (null for a loaded unit until its
    // fix-up) and the sensors it contributes to its army.
    ReconRecord* reconRecord() const { return reconRecord_.get(); }
    ReconObserverSet* observerSet() const { return observerSet_.get(); }

    // Factory-stored objects: one slot per spawn point of the factory spec,
    // each empty or holding the binding of one stored object.
    size_t factorySlotCount() const { return factorySlots_.size(); }
    FactoryObjectBinding* factorySlot(size_t index) const;  // null when empty or out of range
    int32_t findFreeFactorySlot() const;                      // -1 when every slot is taken
    // Binds `object` into the empty slot `slot`; a bad or taken slot is
    // logged and binds nothing (null).
    FactoryObjectBinding* createFactoryObjectBinding(SimEntity* object, int32_t slot);
    // Puts a loaded binding back into its slot (the binding's load fix-up).
    void storeFactoryObject(FactoryObjectBinding* binding);
    // Unbinds and retires at `time` the binding that names `object`.
    void removeFactoryObject(SimEntity* object, int32_t time);
    // Stored objects that are complete with every attached child complete,
    // in slot order, at the world's current time.
    SimEntity* getReadyStoredObject();
    std::vector<SimEntity*> getReadyStoredObjects();
    // Taken slots over all slots; 0 for a unit without slots.
    float getFactorySlotFillFraction() const;
    // The record step that counts ready stored objects into weapon_current_ammo.
    void recordStoredAmmo(int32_t time);

    // The orbital thruster facet; null without "orbital_thruster".
    OrbitalThrusterRecord* orbitalThruster() const { return thruster_.get(); }
    // The control-point feature the unit claims; null when none.
    SimFeature* controlPointFeature() const { return controlPointFeature_.get(); }

    // Upkeep.
    void bindControlPoint(int32_t time);
    // Tells the claimed control point, if any, that the unit lets it go.
    void releaseControlPoint(int32_t time);
    // The recon record's place and layer, and the sensors' shapes, for the
    // unit at `at`, where it is now (getCurrentPosition).
    void updateReconLayer(const ky::Vec3<float>& at);
    void updateReconEmitters(const ky::Vec3<float>& at);
    void setMeshHidden(int32_t time, bool hidden);

    // Hostile units near the unit's weapon reach that its army sees or has
    // on radar, as its planet's sweep last found them (at most ten ticks
    // ago). The sweep empties the list and adds them; each addition keeps
    // the unit executing while the list holds any. A dead unit takes none.
    const std::vector<ky::Ref<SimUnit>>& nearbyTargets() const { return nearbyTargets_; }
    void addNearbyTarget(SimUnit* target);
    // Whether a target added now would be the first to take the unit's
    // execute tick for its list (a wreck takes none).
    bool takesTickForFirstTarget() const { return !nearbyTargetsTick_ && !isDead(); }
    void clearNearbyTargets();

    // Planets. setPlanet moves the unit to `planet` at `time` (null: into
    // space): the body, agent and planet registrations of the old planet go,
    // the new planet's are made, carried units follow, the recon objects and
    // the `planet` curve take the new id. Nothing when the planet is the same.
    void setPlanet(int32_t time, SimPlanet* planet);
    // Into space: the unit leaves its planet as a body of the star system
    // that flies to `destination`, toward the point above it in `direction`
    // (the destination's frame). Structures are refused, logged.
    void handoffToCelestial(SimPlanet* destination, const ky::Vec3<float>& direction);
    // Out of space onto planet `planetId` at `arrival` in the planet's frame;
    // the zero vector lands below where the body is. A planet that is gone
    // takes the unit out of the game, logged.
    void handoffToPlanetary(uint32_t planetId, const ky::Vec3<float>& arrival);
    // The push rank every new body of the unit gets: 255 for a structure,
    // else by its movement type; 0 without one.
    uint8_t getBodySizeClass() const;
    // The body's state callback: at rest drops the body's execute
    // registration, any other state takes one.
    void onBodyStateChanged(DynamicObjState state);

private:
    // Hints to the cache, which change nothing: the block of the tools'
    // pointers, and each tool's block.
    void prefetchToolList() const;
    void prefetchTools() const;

    SimUnit(SimWorld* world, SimArmy* army, const UnitSpec* spec, int32_t time, SimPlanet* planet,
            const ky::Vec3<float>& position, const ky::Quat<float>& orientation, int32_t layer, bool fullyBuilt);
    SimUnit(SimWorld* world, std::unique_ptr<UnitHistory> history, const UnitSpec* spec);

    void finish(int32_t time, int32_t layer, bool newUnit);
    void appendEvent(int32_t time, UnitEvent event);
    void destroyTools();
    // The agent of the physics body in the planet's navigation world, active
    // when built and free; nothing without a navigation world or body.
    // The automatic maneuver task of a unit with a primary weapon and an
    // agent, on top of its background stack.
    void addManeuverTask();
    void createNavAgent(int32_t time);
    void destroyNavAgent();
    // A structure's footprint in its planet's navigation world, and the cost
    // stamp of a unit under construction; a footprint that cannot be placed
    // is logged and the unit goes on without one.
    void createNavStructure(int32_t layer);
    void destroyNavStructure();
    void stampBuildSite();
    void makeReconRecord(int32_t stateCode, const ky::Vec3<float>& at);
    // The celestial body's output curves into the unit's history.
    void bindCelestialBody();
    // The unit file's system multiplier when above 0, else its gravity-well one
    // when above 0, becomes the celestial body's speed multiplier.
    void applyCelestialSpeed();
    // A loaded body's orbit, toward the first order's target when there is one.
    void restoreCelestialBody(int32_t time);
    // The execute step of a unit in space: an arrived transfer lands, a body
    // without a well leaves the game.
    void executeInSpace(int32_t to);
    // The unit's body in its planet's physics world at `position` and
    // `orientation`, held out of the world's grids while attached, with its
    // push rank, extents, curves, execute registration and state callback.
    void createPhysicsBody(const ky::Vec3<float>& position, const ky::Quat<float>& orientation, bool attached);
    // Where the unit is now, through its attach chain.
    ky::Vec3<float> reconPosition(int32_t time);
    void tickTools(int32_t from, int32_t to);
    // The slot row at set-up; at death every stored object leaves the game
    // with its binding; at teardown the bindings are detached.
    void resizeFactorySlots(size_t count);
    void releaseFactoryObjects(int32_t time);
    void detachFactoryObjects();
    void recordTools(int32_t t, int32_t to);
    void wakeUp();
    // Drops and clears one tick registration.
    static void drop(ky::Ref<EntityTickHandle>& handle);

    // Identity and ownership.
    SimArmy* army_;        // shared; outlives its units
    const UnitSpec* spec_;  // the spec library's
    ky::Ref<vorl::VexaResource> model_;
    ky::Ref<SimPlanet> planet_;  // null in space
    bool combatUnit_ = false;

    // Physical presence: each null before the unit is freed.
    DynamicObj* dynamicObj_ = nullptr;        // owned by the planet's physics world
    nav::Agent* navAgent_ = nullptr;          // owned by the planet's navigation world
    nav::NavStructure* navStructure_ = nullptr;  // owned by the planet's navigation world
    CelestialBody* celestialBody_ = nullptr;  // owned by the star system

    // Economy.
    std::unique_ptr<ArmyEconomy::Node> producer_;
    std::unique_ptr<ArmyEconomy::Node> consumer_;
    std::unique_ptr<ArmyEconomy::StorageNode> storage_;
    std::unique_ptr<ArmyEconomy::Listener> efficiencyListener_;
    std::unique_ptr<ArmyEconomy::Listener> resumeListener_;
    ResourcesMessage nominalDemand_;  // per tick
    EnergyStance energyStance_ = EnergyStance::Consume;
    bool energyIdle_ = false;

    // Construction.
    std::unique_ptr<nav::CostStampSet> buildStamp_;
    bool fullyBuilt_ = false;

    // Tick registrations.
    ky::Ref<EntityTickHandle> physicsTick_;
    ky::Ref<EntityTickHandle> celestialTick_;
    ky::Ref<EntityTickHandle> nearbyTargetsTick_;
    ky::Ref<EntityTickHandle> reconUpdateTick_;
    ky::Ref<EntityTickHandle> constructionTick_;
    ky::Ref<EntityTickHandle> destroyedWaitTick_;
    ky::Ref<EntityTickHandle> teleporterTick_;
    ky::Ref<EntityTickHandle> phasingTick_;
    bool recordRequested_ = false;

    // Recon.
    ky::Ref<ReconRecord> reconRecord_;
    std::unique_ptr<ReconObserverSet> observerSet_;

    // Tools: weapons and at most one build arm.
    std::vector<std::unique_ptr<SimTool>> tools_;
    bool defaultAutoWeaponTask_ = false;

    // Facets.
    std::unique_ptr<SimAttachable> attachable_;
    std::unique_ptr<Transporter> transporter_;      // shut down and deleted at death
    std::unique_ptr<Transportable> transportable_;  // released from its carrier and deleted at death
    std::unique_ptr<Teleporter> teleporter_;
    std::unique_ptr<Teleportable> teleportable_;
    std::unique_ptr<Useable> useable_;
    // Makes the gate, traveller and useable facets for the sections the unit's spec file has.
    void createTeleportFacets(int32_t time);
    // Drops them (death); a linked gate leaves its partner first.
    void releaseTeleportFacets();
    std::unique_ptr<OrbitalThrusterRecord> thruster_;
    // Held, not its entry: a re-applied or removed feature replaces or drops
    // the entry, and the claim is let go through whatever entry it has then.
    ky::Ref<SimFeature> controlPointFeature_;

    // Factory-stored objects, by slot.
    std::vector<ky::Ref<FactoryObjectBinding>> factorySlots_;

    // Phasing.
    int32_t phasingEndMs_ = -1;
    float phasingRate_ = 0;

    std::mutex mutex_;
    std::vector<SimProjectile*> incomingProjectiles_;  // under mutex_; not owned

    // Counted: an entry may die and retire before the next sweep replaces it.
    std::vector<ky::Ref<SimUnit>> nearbyTargets_;

    bool deathProcessed_ = false;
    bool destructionProcessed_ = false;
    bool retired_ = false;
};
