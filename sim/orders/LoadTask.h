// LoadTask and UnloadTask: a transport's Load and Unload orders. A load flies
// to one named unit, or to a Sphere area where it picks the nearest fitting
// unit of its own army, settles low in the air within load_range of it and
// hangs it on its bone; an area load ends after its first load. An unload
// flies to the drop point, settles and drops everything it carries at its
// own place.
//
// Both wait for the transport to hover low on the Air layer
// (UnitTask::isSettledForTransport) before loading or dropping, and bring it
// there with layer-move children. A cargo chosen by a load is marked
// reserved until it is loaded or given up, so two transports sent to one
// area never pick the same unit.
//
// Results: 2 loaded, 1 failed (logged where the order was bad); a
// successful unload ends with result 0.
//
// Threads: order stacks only, planned on the sim thread.
#pragma once

#include <memory>

#include "ky/Ref.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
class SimOrder;
class SimPlanet;
class SimUnit;

class LoadTask final : public UnitTask {
public:
    enum State : int32_t { FindCargo = 0, ChaseCargo = 1, MoveToArea = 2, Load = 3, Loaded = 4, Failed = 5, Stopped = 6 };

    // An Entity target (the unit to load) or a Sphere area.
    LoadTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& target);
    ~LoadTask() override;

    // Reads the transporter's ranges; a unit without a body or transporter
    // (logged) or without room fails at its first plan.
    void initializeTask();
    // Picks and reserves the cargo: the named unit, or the nearest fitting
    // unit of the area. False when there is none.
    bool findCargo();
    // Whether an area load may pick `entity`.
    bool acceptCargo(SimEntity* entity);

    ky::Ref<SimOrder> order;
    int32_t state = FindCargo;
    TargetMessage target;
    ky::Ref<SimUnit> cargo;  // chosen and reserved; null before and after
    float loadRange = 10.0f;   // world units
    float chaseRange = 20.0f;  // world units
    bool isArea = false;
    bool crossPlanet = false;  // the mover can travel between planets
    bool areaReached = false;  // hovering over the area, waiting for cargo
    ky::Ref<SimPlanet> targetPlanet;

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    int32_t fail();
    // Clears the cargo's reserved mark and lets it go.
    void releaseCargo();
};

class UnloadTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, MoveToSite = 1, Unload = 2, Unloaded = 3, Failed = 4, Stopped = 5 };

    // `target` is the drop point, never an entity.
    UnloadTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& target);
    ~UnloadTask() override;

    // Refuses (logged, failing at the first plan) an entity target, a planet
    // that is missing or has no terrain, and a unit without a body, a
    // transporter or cargo.
    void initializeTask();

    ky::Ref<SimOrder> order;
    int32_t state = Start;
    TargetMessage target;
    float unloadRange = 10.0f;  // world units
    bool crossPlanet = false;
    ky::Ref<SimPlanet> targetPlanet;

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }
};

std::unique_ptr<UnitTask> createLoadTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& target);
std::unique_ptr<UnitTask> createUnloadTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                           const TargetMessage& target);
