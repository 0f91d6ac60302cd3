// UseTask and UseTeleporterTask: the tasks of a Use order, which names a
// unit to be used.
//
// UseTeleporterTask (the used unit is a teleporter gate) walks the user onto
// the gate's ramp and into its portal, has the gate send it to the linked
// partner and rolls it off the far ramp. A gate whose link is not ready
// holds the user at the ramp, asking again every 5 ticks; a refused send
// rolls the user back off the source ramp. Each stage is recorded in the
// user's teleportable_parameters, so that a task rebuilt for a loaded game
// resumes where the user was. The portal and roll-off moves run as blocking
// tasks of the order handler: a new order does not cut a unit off half way
// through a gate.
//
// UseTask (any other useable unit, a transport for instance) brings the user
// near the useable unit and asks its Useable facet to take it.
//
// Results: 2 taken (or arrived through the gate), 1 refused or failed.
//
// Threads: order stacks only, planned on the sim thread (the gate's send
// draws from the world's random generator and may move the user between
// planets).
#pragma once

#include <cstdint>
#include <memory>

#include "ky/Ref.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimOrder;
class SimUnit;

// What the two tasks of a Use order share: the order, the state, the named
// target and the checks that the target names a unit this task can use.
class UseOrderTask : public UnitTask {
public:
    ~UseOrderTask() override;

    ky::Ref<SimOrder> order;
    int32_t state;
    TargetMessage target;

protected:
    UseOrderTask(SimWorld* world, SimUnit* unit, int32_t doneState) : UnitTask(world, unit), state(0), done_(doneState) {}
    int32_t execute(int32_t, int32_t) override { return 1; }
    // The live unit the target names, not the user itself, that `fits`; else
    // null with the task failed (result 1, done). `taskName` and `refusal`
    // make the log lines: an invalid target, and a unit that does not fit.
    SimUnit* usableTarget(const char* taskName, const char* refusal, bool (*fits)(SimUnit&));

private:
    int32_t done_;
};

class UseTask final : public UseOrderTask {
public:
    enum State : int32_t { Approach = 0, MoveToUseable = 1, Use = 2, Done = 3 };

    ~UseTask() override;

    ky::Ref<SimUnit> useable;

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;

private:
    friend std::unique_ptr<UnitTask> createUseTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                   const TargetMessage& target);
    UseTask(SimWorld* world, SimUnit* unit) : UseOrderTask(world, unit, Done) {}
    void initializeTask();
    bool inRange(float range);
};

class UseTeleporterTask final : public UseOrderTask {
public:
    enum State : int32_t {
        ApproachRamp = 0,
        MoveToPortal = 1,
        WaitForLink = 2,
        Teleport = 3,
        RollOffSource = 4,
        RollOffDestination = 5,
        Done = 6
    };

    ~UseTeleporterTask() override;

    ky::Ref<SimUnit> teleporter;

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;

private:
    friend std::unique_ptr<UnitTask> createUseTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                   const TargetMessage& target);
    UseTeleporterTask(SimWorld* world, SimUnit* unit) : UseOrderTask(world, unit, Done) {}
    void initializeTask();

    int32_t planApproachRamp();
    int32_t planMoveToPortal();
    int32_t planTeleport(int32_t now, SimUnit* destination);
    int32_t planRollOff(SimUnit* side);
    int32_t finish();
    // Result 1, Done and cleanUp.
    void fail();
    // Clears the gate marks of the unit's body and records it clear of the gate.
    void cleanUp();
    void recordStage(uint32_t gateId, int32_t stage);

    bool refused_ = false;  // the gate refused the send: the use fails after the roll-off
};

// The task of a Use order on `target` (an Entity target): a
// UseTeleporterTask when the named unit is a teleporter gate, else a UseTask.
// A bad target still makes a task, born finished with result 1.
std::unique_ptr<UnitTask> createUseTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& target);
