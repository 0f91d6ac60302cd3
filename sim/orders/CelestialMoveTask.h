// CelestialMoveTask: carries a unit from one planet to another through space.
// It lifts the unit into the Orbital layer, hands its body to the star
// system for the transfer (SimUnit::handoffToCelestial), holds it frozen for
// its spec's planetary_arrival_cooldown_time once it has arrived (a
// FreezeTask above it), and, unless the unit is an orbital mover given a
// plain Move, ends with a layer move down to the target on the destination.
// The move factories make it for every target on another planet.
//
// Results: 2 arrived (after the transfer for an orbital mover, else when the
// closing move arrived), 1 failed (a destination that is invalid, has no
// celestial body or is itself under way, a mover that may not make the trip,
// a destination without terrain for the closing move, a failed closing
// move). A destination that goes away before the handoff ends the task
// without a result.
//
// While the unit is in transit the task is blocking: new orders queue behind
// it instead of cancelling it. The unit's order stack is disabled while the
// unit has no planet, so the task only waits for its next plan. A save
// keeps the task as it stands; a loaded trip goes on, not over again.
//
// Threads: order stacks only, planned on the sim thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimOrder;
class SimPlanet;

namespace ky {
class Random;
}

class CelestialMoveTask final : public UnitTask {
public:
    enum State : int32_t { LiftOff = 0, Handoff = 1, Arrived = 2, FinalMove = 3, AfterFinalMove = 4, Done = 5 };

    // Order task. When the order holds two or more units, the target is
    // scattered first over the destination's arrival disc.
    friend std::unique_ptr<UnitTask> createCelestialMoveTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                             const TargetMessage& target, int32_t finalLayer);
    // A child of `parent`, writing its result into the parent's childResult.
    friend std::unique_ptr<UnitTask> createCelestialMoveSubTask(UnitTask* parent, const TargetMessage& target,
                                                                int32_t finalLayer);

    int32_t state = LiftOff;
    TargetMessage target;  // the destination planet and the position on it
    // The layer of the closing move on the destination: 0 none (result 2
    // after the transfer), Air (128) or Orbital (256). Units whose agent is
    // not an orbital mover always close in Air.
    int32_t finalLayer = 0;

    // The state, the closing layer, whether it blocks, and the target. A trip
    // taken back in flight (the unit in space, waiting for the arrival)
    // turns its unit's stacks off, as leaving the planet had.
    void writeResume(TaskResume& record) const override;
    bool takeResume(const TaskResume& record) override;

protected:
    void stop() override { state = Done; }
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    CelestialMoveTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}
    explicit CelestialMoveTask(UnitTask* parent) : UnitTask(parent) {}

    void initializeTask();
    void fail();
    int32_t planLiftOff();
    int32_t planArrived();
    int32_t planFinalMove();
};

std::unique_ptr<UnitTask> createCelestialMoveTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                  const TargetMessage& target, int32_t finalLayer);
std::unique_ptr<UnitTask> createCelestialMoveSubTask(UnitTask* parent, const TargetMessage& target,
                                                     int32_t finalLayer);

// Where one of `unitCount` units of an interplanetary order arrives near
// `target` on `destination`: a point drawn from `random` in a disc of radius
// min(orbital_arrival_radius, sqrt(unitCount) x orbital_arrival_unit_radius)
// about the target's direction, lifted onto the sphere 400 above the
// planet's radius on the target's side (a planet without navigation spec
// uses the settings' defaults). Fewer than two units keep the target as it
// is and draw nothing.
TargetMessage scatterArrivalTarget(const TargetMessage& target, const SimPlanet& destination, size_t unitCount,
                                   ky::Random& random);
