// Platoon: a group of one AI army's units on one planet that works as one
// body under one task. Its planet's PlatoonManager owns it; its units sit in
// squads labelled by PlatoonSquadType; its task (PlatoonTask) is the whole
// behaviour, and it offers that task membership, geometry and reach, and
// orders.
//
// Orders never touch units here: each is packed into a task and posted to
// the brain's own list, which the AI step hands to the sim's update queue in
// army order, so the order runs at the start of the next sim tick. One call
// counts one command of the army however many orders it posts (counted on
// the sim's side, with the first order). The one direct write is
// setWeaponsTarget, which sets the weapons of the platoon's own units.
//
// The unit's AIUnitInfo borrows the platoon it is in (never the pool); the
// platoon clears that pointer whenever the unit leaves it, by removal,
// transfer, disbanding, clearing or the platoon's end, so no unit record
// points at a freed platoon.
//
// Threads: the owning brain's tick only. Unit references are counted, so a
// unit that dies stays valid in a squad until its planet manager removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ai/platoons/PlatoonTypes.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class AIBrain;
class BuildItem;
class PlanetManager;
class PlatoonManager;
class PlatoonTask;
class SimPlanet;
class SimUnit;
struct TargetMessage;
struct UnitSpecSet;

// Squad masks: every squad, and the squads that name a type.
inline constexpr int32_t kAllSquads = -1;

class Platoon : public ky::Counted {
public:
    struct Squad {
        std::vector<ky::Ref<SimUnit>> units;
        int32_t squadType = 0;  // one PlatoonSquadType bit
    };

    // Made by PlatoonManager::createPlatoon (or as its pool), with the
    // brain's next platoon id. The pool's units never borrow it.
    Platoon(PlatoonManager* manager, bool isPool = false);
    // Sets the task None (finishing it and giving up the build item) and
    // lets go of every unit.
    ~Platoon() override;
    Platoon(const Platoon&) = delete;
    Platoon& operator=(const Platoon&) = delete;

    // Membership. A squad type above 128 or of more than one bit is General.
    // The unit joins the first squad sharing a bit with the type, else a new
    // squad; no duplicate check.
    void addUnit(SimUnit* unit, int32_t squadType);
    void addUnits(const std::vector<SimUnit*>& units, int32_t squadType);
    // The first occurrence in every squad.
    void removeUnit(SimUnit* unit);
    // Every occurrence of every listed unit, in every squad.
    void removeUnits(const std::vector<SimUnit*>& units);
    // Each squad's units to `other` (with `squadType` when it has at most one
    // bit, else the squad's own), then the squads are emptied but kept.
    void transferUnitsTo(Platoon& other, int32_t squadType);
    // Empties every squad and, with a task, sets the task None.
    void clear();
    // The units of the squads sharing a bit with the mask, squad by squad.
    std::vector<SimUnit*> units(int32_t squads = kAllSquads) const;
    size_t numUnits(int32_t squads = kAllSquads) const;
    // Whether a squad of non-zero type holds a unit.
    bool hasTypedUnits() const;
    // Units of the typed squads whose spec is in the set and that no
    // factory holds; the count, with idleOnly only idle ones.
    std::vector<SimUnit*> unitsOfType(const UnitSpecSet& specs) const;
    size_t numUnitsOfType(const UnitSpecSet& specs, bool idleOnly) const;
    // The first pool unit of the set with an empty transporter joins this
    // platoon's Transport squad; true when one moved.
    bool takeTransportFromPool(const UnitSpecSet& specs);
    // Some typed unit is off any planet, or attached to a parent while the
    // platoon has no transport.
    bool isInTransit() const;
    // Some unit of the squads has a move under way.
    bool hasMovingUnits(int32_t squads = kAllSquads) const;
    // Binds the item (once, by the manager on a new platoon): counts it
    // active on the planet and sets its task type; an item whose task type
    // does not parse is logged and binds nothing (task None).
    void setBuildItem(BuildItem* item);
    // Moves the platoon, its units and its item's active count to the
    // brain's manager of `planet`; false (logged, nothing moved) when the
    // brain has none.
    bool changePlanet(SimPlanet* planet);

    // Geometry and reach, at the sim's current time.
    // The unit nearest the mean of a group that shares a movement type; the
    // first unit's position when it shares none; the origin when empty.
    ky::Vec3<float> position() const;
    // The position as above over the squads, and the group's spread: half
    // the horizontal body extent summed over the units, over ceil(sqrt(n)).
    std::pair<ky::Vec3<float>, float> positionAndDiameter(int32_t squads = kAllSquads) const;
    float maxWeaponRange(int32_t squads = kAllSquads) const;
    float maxWeaponRangeForLayers(int32_t layers) const;
    // The mean, over units armed against surface layers, of their longest
    // such range; NaN when no unit is (which fails every comparison).
    float avgMaxWeaponRangeForLayers(int32_t squads = kAllSquads) const;
    // The longest sight radius of the recon layer (1 surface and air, 2 orbital).
    float maxSightRange(int32_t reconLayer) const;
    // An unfinished factory-built unit is never a target; else some weapon
    // with ammunition of the squads' units accepts it.
    bool canAttackTarget(SimUnit* target, int32_t squads = kAllSquads) const;

    // The OR of the layers every weapon of the typed squads' units can
    // attack from.
    int32_t layersCanAttackFrom() const;

    // Target searches (PlatoonTargets.cpp), among the units around `at`
    // that this army sees, is hostile to and can attack. Null without a
    // common movement type or ground under `at`.
    // The nearest unit of the most wanted set (priorities[0] first); a
    // current target keeps out anything less wanted. checkReach keeps only
    // units the group's movement type can reach.
    SimUnit* findPrioritizedTarget(const ky::Vec3<float>& at, float radius, const std::vector<UnitSpecSet>& priorities,
                                   bool checkReach, SimUnit* currentTarget) const;
    // The best reachable unit of the set by criterion: 0 nearest, 1 highest
    // damage rate, 2 highest metal cost, 3 highest production, 4 highest
    // build power, 5 least health; ties go to the nearer. Any other
    // criterion finds nothing.
    SimUnit* findPlatoonTarget(const ky::Vec3<float>& at, float radius, const UnitSpecSet& specs,
                               int32_t criterion) const;

    // Orders, posted for the next sim tick (see the file comment).
    void moveTo(SimPlanet* planet, const ky::Vec3<float>& point, bool append, bool group, int32_t squads = kAllSquads);
    void moveToUnit(SimUnit* unit, int32_t squads = kAllSquads);
    // One move per point, the first replacing the units' orders, the rest
    // appended; an empty path posts nothing but still counts a command.
    void moveAlongPath(SimPlanet* planet, const std::vector<ky::Vec3<float>>& points, bool group);
    void patrol(SimPlanet* planet, const ky::Vec3<float>& point, float radius, bool append, int32_t squads = kAllSquads);
    void attackTarget(SimUnit* target, int32_t squads = kAllSquads);
    void use(SimUnit* target);
    void assist(SimUnit* target);
    void load(SimUnit* target);
    void unload(SimPlanet* planet, const ky::Vec3<float>& point);
    void fireSecondaryWeapon(SimPlanet* planet, const ky::Vec3<float>& point);
    void build(const std::string& specPath, const TargetMessage& target, bool append);
    // One stop (or self-destruct after 5 s) per unit of the typed squads.
    void stopUnits();
    void selfDestruct();
    // Stand-off moves (PlatoonTargets.cpp): hold the squads about `range`
    // from the target; too far, close in (unless units still move and
    // force is false); too close, back off, and the micro form also steps
    // sideways by a random amount from the brain's generator.
    void keepTargetAtRange(SimPlanet* planet, SimUnit* target, float range, bool force, int32_t squads);
    void microAroundTarget(SimPlanet* planet, SimUnit* target, float range, bool force, int32_t squads);
    // At once, on the calling thread: every weapon of every typed unit.
    void setWeaponsTarget(const TargetMessage& target);

    // The task (PlatoonTask.cpp): replaces the current one from scratch,
    // giving up the build item.
    void setTask(PlatoonTaskType type);
    // The same with a task already made (one that needs more than the
    // platoon to build, or a test's); null sets no task.
    void setTask(PlatoonTaskType type, std::unique_ptr<PlatoonTask> task);
    PlatoonTask* task() const { return task_.get(); }
    PlatoonTaskType taskType() const { return taskType_; }

    PlatoonManager* manager() const { return manager_; }
    AIBrain* brain() const;
    PlanetManager* planetManager() const;
    SimPlanet* planet() const;
    const std::vector<std::unique_ptr<Squad>>& squads() const { return squads_; }
    BuildItem* buildItem() const { return buildItem_.get(); }
    uint32_t id() const { return id_; }
    bool isPool() const { return isPool_; }

    bool mergeAllowed = true;
    // Set while the platoon heads for another planet, or an area build holds
    // its fabber: the fabber manager then leaves its task alone.
    bool transferring = false;

private:
    friend class PlatoonManager;
    // Clears the unit record's borrowed pointer when it names this platoon.
    void forgetUnit(SimUnit* unit);
    void releaseBuildItem();
    std::vector<ky::Ref<SimUnit>> refs(int32_t squads) const;
    // Counts one command and posts the orders in order.
    void postOrders(std::vector<std::function<void()>> orders);

    PlatoonManager* manager_;  // not counted: the manager owns the platoon
    std::vector<std::unique_ptr<Squad>> squads_;
    ky::Ref<BuildItem> buildItem_;
    PlatoonTaskType taskType_ = PlatoonTaskType::None;
    std::unique_ptr<PlatoonTask> task_;
    uint32_t id_;
    bool isPool_;
};
