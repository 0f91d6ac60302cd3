// The automatic tasks of builders and fighters on a unit's background stack,
// beside the weapon tasks:
//
// AutoRepairOrReclaimParallelTask: made for a build arm whose tool spec sets
// auto_repair or auto_reclaim. While the unit has no order (or only a Move)
// it repairs the nearest damaged friendly or neutral unit in reach of its
// arm, or else reclaims the nearest wreck, fed through its own economy node.
//
// AutoManeuverTask: made for a unit with a primary weapon and a nav agent.
// While the unit is idle and not on HoldPosition it chases the unit its
// primary weapon targets, within max weapon range + guard_radius of the
// point where the chase began (no leash on Roam), and walks back to that
// point when the leash is exceeded or the stance becomes HoldPosition.
//
// Threads: both plans run on the parallel-for driver's threads in the
// multithreaded tick, beside other units' plans. A plan only reads the world
// and writes its own fields; everything it decides (economy nodes, the arm's
// target, reclaimer counts, agent moves) is carried out by execute, which
// runs serially on the sim thread, so that results do not depend on the
// thread count.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/Stances.h"

class SimBuildArm;
class SimUnit;

// Stores `node` in `slot`; the node held before unlinks itself as it goes.
void replaceEconomyNode(std::unique_ptr<ArmyEconomy::Node>& slot, std::unique_ptr<ArmyEconomy::Node> node);

class AutoRepairOrReclaimParallelTask final : public UnitTask {
public:
    enum Mode : int32_t { Idle = 0, Repairing = 1, Reclaiming = 2 };

    // `ownRadius2`: the unit's squared half diagonal, 2 x (e / 2)^2 with e
    // the larger horizontal extent of its mesh bounds.
    AutoRepairOrReclaimParallelTask(SimWorld* world, SimUnit* unit, SimBuildArm* arm, float ownRadius2);
    ~AutoRepairOrReclaimParallelTask() override;

    // Lets go of the current work; also called by the unit when it is
    // attached to a carrier.
    void suspend(int32_t time) override;
    void releaseWork(int32_t time);

    // The unit the arm should work on now and how, as the plan sees it:
    // a damaged friendly unit first, then a wreck; Idle when none.
    Mode findWork(int32_t now, SimUnit*& target) const;

    // The unit reloads its tools: the work is released and the task leaves
    // at its next plan, without touching the old arm again.
    void forgetArm(int32_t time);

    SimBuildArm* buildArm;  // not owned: the unit's tool; null once forgotten
    const float ownRadius2;
    std::unique_ptr<ArmyEconomy::Node> node;  // linked while working
    ky::Ref<SimUnit> current;                 // what the arm works on; null when idle
    int32_t mode = Idle;

protected:
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t from, int32_t to) override;

private:
    bool armStillMounted() const;
    void startRepair(SimUnit* target, int32_t time);
    void startReclaim(SimUnit* target, int32_t time);
    void releaseLocked(int32_t time);
    void giveBackReclaim(int32_t time);
    void linkNode(const ResourcesMessage& demand, const ResourcesMessage& production);

    // What the last plan chose, carried out by the execute of the same tick.
    int32_t wantedMode = Idle;
    uint32_t wantedId = 0xFFFFFFFFu;
    std::mutex lock;  // releaseWork may come from outside the walk
};

class AutoManeuverTask final : public UnitTask {
public:
    enum State : int32_t { Idle = 0, Chasing = 1, Returning = 2 };

    AutoManeuverTask(SimWorld* world, SimUnit* unit, MovementStance stance);
    void writeResume(TaskResume& record) const override;
    bool takeResume(const TaskResume& record) override;

    int32_t state = Idle;
    ky::Ref<SimUnit> chased;     // changed only by execute
    // Chased's id, kept when a world rebuilt from a save no longer holds
    // the unit (retired before the save): the record stays the one saved.
    uint32_t chasedId = 0xFFFFFFFFu;
    ky::Vec3<float> anchor{};    // where the chase began; (0, 0, 0) none
    MovementStance lastMovementStance;
    bool startChase = false;     // plan asks execute to start a chase of chaseId
    uint32_t chaseId = 0xFFFFFFFFu;

    bool hasAnchor() const { return !(anchor.x == 0 && anchor.y == 0 && anchor.z == 0); }

protected:
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t from, int32_t to) override;

private:
    bool busy() const;
    // Max weapon range + guard_radius: how far from the anchor a chase may go.
    float leash() const;
};
