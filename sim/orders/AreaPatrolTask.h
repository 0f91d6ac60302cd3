// AreaPatrolTask: a Patrol or AttackMove order on an area. The units of one
// order spread over the area through the order's named target groups:
// ground units of one spec split the area into one share each (the group
// named after their spec), air and orbital units draw from one shared list
// ("air", "orbital"). Each unit then runs one child PatrolTask after another
// toward random points of its share, and goes to help an order-mate near it
// whose primary weapon has a target.
//
// On a whole-planet patrol, ground units also feed their army's patrol cache
// from a fresh layout of 21 or more points, and a unit that must cross the
// planet to reach its share first passes the cached point nearest it.
//
// A Rect area is patrolled as its circumscribing sphere.
//
// Results: 1 when no patrol point can be found, a move into the area fails,
// or the unit cannot move; otherwise it runs until stopped with its order.
// Stopping one unit's patrol makes every unit of the order lay out anew.
//
// Threads: order stacks only, planned on the sim thread; the random draws
// come from the world's generator there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "nav/MoveType.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimOrder;
class SimPlanet;

class AreaPatrolTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, MoveToArea = 1, NextPoint = 2, Patrolling = 3, Done = 4 };

    // The least layout that feeds the army's patrol cache.
    static constexpr size_t kCacheFeedPoints = 21;

    // An order task on a Sphere area (a Rect is taken as its bounding sphere).
    AreaPatrolTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& area);

    // Lays out (or adopts another unit's) patrol points; false when none exist.
    bool generatePatrolPoints();
    // Sets nextPoint: an order-mate's target to help with, else a point of
    // the unit's share; false when none exists.
    bool pickNextPatrolTarget();

    ky::Ref<SimOrder> order;
    int32_t state = Start;
    MoveType moveType = MoveType::LandSmall;
    int32_t layerMask = 0;
    std::string cacheKey;
    TargetMessage area;
    TargetMessage subArea;
    std::vector<TargetMessage> points;
    TargetMessage nextPoint;
    bool isGround = false;
    bool wholePlanet = false;
    float spacing = 0;
    int32_t cacheVersion = -1;

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    // The radius below which an area covers only part of the planet (half
    // the whole-planet limit): the collision radius + 400 for orbital
    // movers, else the planet's radius.
    float planetLimit(SimPlanet& planet) const;
    std::vector<TargetMessage> layoutGroundPoints(SimPlanet& planet, float radius);
    int32_t start(int32_t now);
    void fail();
};

// The radius of a Sphere target, the bounding radius of a Rect, 0 otherwise.
float areaRadius(const TargetMessage& area);
