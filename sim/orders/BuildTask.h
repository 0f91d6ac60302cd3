// BuildTask and AreaBuildTask: the tasks of Build orders.
//
// A BuildTask builds one structure or unit at one site: it brings the builder
// within reach of the site, checks the placement (reclaiming or waiting for
// whatever stands on it), starts the new unit unbuilt, or assists the
// building another builder of the same order has started, and feeds it until
// it is complete. The first builder to start the unit rewrites the order's
// target to the new unit's Entity target; every other builder of the order
// then finds the building through that target and assists it.
//
// An AreaBuildTask builds a whole layout of sites (a circle, a line, a list of
// positions) one after another, running a BuildTask child for each. The
// builders of one order share the layout (the order's targetList) and the
// site being worked on (the order's target), so they spread over the sites
// and help each other.
//
// Results: 2 built (or, for the area, every site done), 1 failed (no spec, no
// build arm, a planet that forbids the spec, an unreachable site, a site
// nobody can clear, a building destroyed under construction). Shortages,
// energy-idle builders and the Conserve stance pause without failing.
//
// The unit's busy-building flag is set while a BuildTask checks or builds a
// site and cleared when it pauses, stops or ends.
//
// Threads: order stacks only, planned on the sim thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "sim/orders/UnitTask.h"
#include "sim/units/Buildable.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/geometry/OBB.h"

class SimEntity;
class SimOrder;
class UnitSpec;
namespace vorl {
class ChangeWatcher;
}

class BuildTask final : public UnitTask {
public:
    enum State : int32_t {
        Start = 0,
        MoveToSite = 1,
        CheckSite = 2,
        Aim = 3,
        StartBuilding = 4,
        Building = 5,
        Paused = 6,
        Done = 7,
    };

    ~BuildTask() override;

    // Whether the site is free for the spec now. False with `blocker` set
    // when something that may be cleared stands there: wreckage, a dead
    // unit, or a solid body (the one nearest the builder); false with no
    // blocker when the ground or a structure refuses the spec.
    bool verifyBuildPlacement(SimEntity*& blocker, int32_t time);

    // The oriented box the spec occupies at the site.
    ky::OBB footprint() const;
    // How near the builder must come: the half diagonals of the spec's and
    // the builder's mesh bounds and the build arm's reach.
    float buildRange() const;
    // The unit the order's target names when it is an Entity target, else null.
    SimUnit* orderBuilding() const;

    // A save keeps the state, the site, the building and the contribution;
    // a task saved while moving to its site gets its move child back.
    void writeResume(TaskResume& record) const override;
    bool takeResume(const TaskResume& record) override;

    ky::Ref<SimOrder> order;
    int32_t state = Start;
    TargetMessage target;             // the site; its payload is ignored
    ky::Ref<SimUnit> building;        // once known
    std::unique_ptr<BuildContribution> contribution;  // linked into the building and the economy
    ky::Ref<vorl::ChangeWatcher> specWatcher;
    const UnitSpec* spec = nullptr;   // the spec library's
    bool canBuild = false;            // false: the builder may only assist
    int32_t lastReclaimTime = -1;     // ms: the tick that last pushed a reclaim child

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t from, int32_t to) override;

private:
    friend std::unique_ptr<UnitTask> createBuildTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                     const TargetMessage& target);
    friend class AreaBuildTask;
    BuildTask(SimWorld* world, SimUnit* unit);
    explicit BuildTask(UnitTask* parent);

    void initializeTask();
    void loadSpec();
    void pushMoveToSite();
    bool stillBuildable();
    bool standsClear();
    bool createBuilding(int32_t time);
    void startContribution(int32_t time);
    void dropContribution();
    // Clears the arm target, the busy flag and the contribution.
    void releaseWork();
    void fail();
};

class AreaBuildTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, NextSite = 1, AfterBuild = 2, Done = 3 };

    ~AreaBuildTask() override;

    // Fills the order's targetList with the sites of the area, in the order
    // they are taken (the list is consumed from the back).
    void layoutSites();

    ky::Ref<SimOrder> order;
    int32_t state = Start;
    TargetMessage area;     // the order's target when the task was made
    TargetMessage current;  // the site handed to the running child
    ky::Ref<vorl::ChangeWatcher> specWatcher;
    const UnitSpec* spec = nullptr;

protected:
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    friend std::unique_ptr<UnitTask> createBuildTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                     const TargetMessage& target);
    AreaBuildTask(SimWorld* world, SimUnit* unit);

    void initializeTask();
    void loadSpec();
    std::vector<TargetMessage> layoutMultiPos();
    std::vector<TargetMessage> layoutFeatureSites();
};

// Spot and Entity targets make a BuildTask when the order has no pending
// sites, else an AreaBuildTask; Sphere, Line and MultiPos targets make an
// AreaBuildTask; any other kind is logged and makes no task.
std::unique_ptr<UnitTask> createBuildTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                          const TargetMessage& target);

// Whether the task is a BuildTask.
bool isBuildTask(const SimTask* task);

// Whether the unit's buildable_types select the spec, in its army's unit-type database.
bool unitCanBuildSpec(SimUnit* unit, const UnitSpec* spec);
