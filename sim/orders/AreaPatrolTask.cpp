/*
 * Keeps a unit patrolling an area by alternating between choosing a point and running a patrol
 * child towards it. The units of an order share their points through a target group stored in the
 * order under cacheKey, and each task remembers the group's count in cacheVersion. When plan()
 * sees a different count it returns to Start, where start() adopts or lays out points and moves
 * the unit into place. Ground units then each take a share of the area and roam inside it, while
 * air and orbital units draw from the common group. A target engaged by a nearby unit of the order
 * takes precedence over the points.
 */
#include "sim/orders/AreaPatrolTask.h"

#include <algorithm>
#include <cmath>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "physics/WorldLayer.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/SurfaceLayouts.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/PatrolTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/units/SimUnitAreaTargets.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kOrbitLift = 400.0f;

float distanceSq(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    const ky::Vec3<float> d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

bool isEmptyTarget(const TargetMessage& t) { return t.planetId == SimUnit::kNoEntity; }

// Reduces any area shape to its bounding sphere, so that the rest of the task has only a centre
// and a radius to handle.
TargetMessage asSphere(const TargetMessage& area)
{
    TargetMessage s = area;
    s.data.setSphere(areaRadius(area));
    return s;
}

}  // namespace

// Gives 0 for a target that makes no area shape, and nothing counts as inside such an area because
// start() tests with a strict less-than.
float areaRadius(const TargetMessage& area)
{
    AreaShape shape;
    return makeAreaShape(area, shape) ? shape.radius : 0.0f;
}

// The parameter hides the member of the same name, hence this->area for subArea. Members are
// initialised in the order they are declared, so area has to be declared before subArea.
AreaPatrolTask::AreaPatrolTask(SimWorld* world, SimOrder* order, SimUnit* unit, const TargetMessage& area)
    : UnitTask(world, unit), order(order), area(asSphere(area)), subArea(this->area), spacing(areaRadius(area))
{
    nav::Agent* agent = unit->navAgent();
    if (!agent) {
        KY_LOG(Error) << "AreaPatrolTask::AreaPatrolTask" << " - unit [" << unit->spec()->id
                      << "] does not have a nav agent";
        setResult(1);
        state = Done;
        return;
    }
    // Ground units share points only with units of the same spec, since the layout depends on how
    // they move. Air and orbital units each use one fixed key, so different specs in one order
    // share a group.
    cacheKey = unit->spec()->id;
    moveType = agent->mMoveType;
    if (moveType == MoveType::Air) {
        cacheKey = "air";
        layerMask = WL_Air;
    } else if (moveType == MoveType::Orbital) {
        cacheKey = "orbital";
        layerMask = WL_Orbital;
    } else {
        layerMask = moveTypeLayerMask(uint32_t(moveType));
        isGround = true;
    }
}

float AreaPatrolTask::planetLimit(SimPlanet& planet) const
{
    // Orbital units fly above the surface, so the limit grows with them: a physics radius of 500
    // gives 900, and an area then counts as the whole planet from radius 1800.
    if ((layerMask & WL_Orbital) && planet.physics())
        return planet.physics()->planetRadius + kOrbitLift;
    return planet.getRadius();
}

void AreaPatrolTask::stop()
{
    // Every other unit of the order starts over and lays out fresh points.
    if (order)
        order->storeTargetGroup(cacheKey, {});
}

void AreaPatrolTask::fail()
{
    setResult(1);
    state = Done;
}

std::vector<TargetMessage> AreaPatrolTask::layoutGroundPoints(SimPlanet& planet, float radius)
{
    // One point is wanted for each unit of the order that shares this key, which for ground units
    // is the spec id.
    uint32_t n = 0;
    for (SimUnit* u : order->units)
        n += u->spec()->id == cacheKey;
    const float R = planet.getRadius();
    std::vector<TargetMessage> pts;
    float covered;
    if (wholePlanet) {
        if (!planet.navWorld() || !planet.physics())
            return pts;
        pts = qvent::layoutPatrolPointsOnPlanet(*planet.navWorld(), n, planet.physics()->planetRadius + kOrbitLift,
                                                planet.getMaxSurfaceRadius(), planet.getMinGroundHeight(),
                                                area.planetId, area.position, area.orientation, layerMask,
                                                uint32_t(moveType));
        covered = 4.0f * kPi * R * R;
    } else {
        pts = planet.scatterSurfacePoints(n, area.position, radius, area.orientation, layerMask, uint32_t(moveType),
                                          true);
        // The spherical cap of the planet that the area cuts out; an area
        // about the centre covers all of it or nothing.
        const float c = std::sqrt(distanceSq(area.position, ky::Vec3<float>{}));
        // The last factor is the cap's height. For R = 500, a centre on the surface (c = 500) and
        // radius 100 it is 100 * 100 / 1000 = 10, so the cap covers 2 * pi * 500 * 10, about
        // 31416.
        covered = c > 1e-3f ? 2.0f * kPi * R * ((radius - R + c) * (R + radius - c) / (2.0f * c))
                            : (radius >= R ? 4.0f * kPi * R * R : 0.0f);
        // The cap formula goes negative when the area doesn't reach the surface and exceeds the
        // whole sphere when the area swallows the planet; a negative value would break the square
        // root below.
        covered = std::clamp(covered, 0.0f, 4.0f * kPi * R * R);
    }
    if (pts.empty())
        return pts;
    // Each point gets an equal share of the ground. An area of 31416 split over 4 points gives a
    // radius of about 89; as pi is left out, the circles are larger than their shares and
    // neighbours overlap.
    const float pointRadius = std::sqrt(covered / float(std::max<uint32_t>(n, 1)));
    for (TargetMessage& p : pts)
        p.data.setSphere(pointRadius);
    // Must follow the loop above, because start() later uses a cached point's radius as its move
    // radius. The picks are random with repeats, so a point may be added twice and another not at
    // all.
    if (pts.size() >= kCacheFeedPoints && wholePlanet && unit->army()) {
        for (size_t i = 0; i < pts.size(); ++i) {
            const uint32_t r = world->random.next();
            unit->army()->addPatrolTarget(int32_t(area.planetId), moveType, pts[r % pts.size()]);
        }
    }
    return pts;
}

bool AreaPatrolTask::generatePatrolPoints()
{
    SimPlanet* planet = world->getPlanet(area.planetId);
    if (!planet || !order)
        return false;
    const float radius = areaRadius(area);
    if (radius >= 2.0f * planetLimit(*planet))
        wholePlanet = true;
    const int32_t count = order->targetGroupCount(cacheKey);
    // Another unit of the order has published a group this task hasn't used yet, so it is adopted.
    // Laying out points again here would change the count and send the other units back to Start
    // in turn.
    if (order->targetGroupSize(cacheKey) > 0 && count != cacheVersion) {
        cacheVersion = count;
        points.clear();
        return true;
    }
    std::vector<TargetMessage> pts;
    if (isGround)
        pts = layoutGroundPoints(*planet, radius);
    else if (wholePlanet)
        pts = planet->getPatrolPoints(uint32_t(moveType));
    else
        pts = planet->getPatrolPointsNear(area.position, radius, uint32_t(moveType));
    points.clear();
    if (pts.empty()) {
        cacheVersion = -1;
        return false;
    }
    cacheVersion = order->storeTargetGroup(cacheKey, std::move(pts));
    return true;
}

bool AreaPatrolTask::pickNextPatrolTarget()
{
    const ky::Vec3<float> here = unit->getCurrentPosition();
    if (order) {
        // Takes the first unit in the order's list that is close enough and has a target, not the
        // nearest one. The result is an Entity target, which plan() recognises by its kind.
        for (SimUnit* mate : order->units) {
            if (mate == unit || distanceSq(mate->getCurrentPosition(), here) > spacing * spacing)
                continue;
            if (SimUnit* target = mate->getPrimaryWeaponTargetUnit()) {
                nextPoint = target->getTarget();
                return true;
            }
        }
    }
    if (isGround) {
        // Filled on first use and kept between calls; start() clears it whenever the share
        // changes, so that points of an old share aren't patrolled.
        if (points.empty()) {
            SimPlanet* planet = world->getPlanet(subArea.planetId);
            if (!planet)
                return false;
            const float radius = areaRadius(subArea);
            points = radius >= 2.0f * planetLimit(*planet)
                         ? planet->getPatrolPoints(uint32_t(moveType))
                         : planet->getPatrolPointsNear(subArea.position, radius, uint32_t(moveType));
            if (points.empty())
                return false;
        }
        nextPoint = points[world->random.next() % points.size()];
        return true;
    }
    const int32_t size = order ? order->targetGroupSize(cacheKey) : 0;
    nextPoint = size > 0 ? order->targetGroupEntry(cacheKey, world->random.next() % uint32_t(size)) : TargetMessage{};
    return true;
}

int32_t AreaPatrolTask::start(int32_t now)
{
    if (!generatePatrolPoints()) {
        KY_LOG(Error) << "AreaPatrolTask::plan" << " - could not find any valid patrol targets for unit ["
                      << unit->spec()->id << "] on planet [" << area.planetId << "]";
        fail();
        return -1;
    }
    if (isGround) {
        TargetMessage share = order->takeClosestTarget(cacheKey, unit->getTarget());
        // More units than points: the ones left over patrol the whole area.
        subArea = isEmptyTarget(share) ? area : share;
        // Read again after the take: if taking a share alters the count, the older value would
        // make plan() restart this task.
        cacheVersion = order->targetGroupCount(cacheKey);
        points.clear();
        // Reaches one share beyond the unit's own: a share of radius 90 lets it help units up to
        // 180 away.
        spacing = 2.0f * areaRadius(subArea);
    }
    const float radius = areaRadius(subArea);
    const ky::Vec3<float> here = unit->getPosition(now);
    if (distanceSq(here, subArea.position) < radius * radius) {
        state = NextPoint;
        return 1;
    }
    if ((unit->spec()->command_caps & 1u) == 0) {
        fail();
        return -1;
    }
    std::unique_ptr<UnitTask> move = createMoveSubTask(this, subArea, radius, kPi, nav::GoalBehavior::Point, false,
                                                       nullptr);
    if (!move) {
        fail();
        return -1;
    }
    unit->addOrderStackTask(move.release());
    state = MoveToArea;
    SimPlanet* planet = world->getPlanet(subArea.planetId);
    // On a whole-planet patrol, a long trip goes by way of a cached point. The angle is compared
    // with an arc length: spacing 200 on a planet of radius 500 means more than 0.4 radians.
    if (isGround && wholePlanet && planet && unit->army() && planet->getRadius() > 0 &&
        ky::angleBetween(here, subArea.position) > spacing / planet->getRadius()) {
        TargetMessage cached =
            unit->army()->getClosestCachedPatrolTarget(int32_t(subArea.planetId), moveType, subArea);
        if (!isEmptyTarget(cached)) {
            std::unique_ptr<UnitTask> via = createMoveSubTask(this, cached, areaRadius(cached), kPi,
                                                              nav::GoalBehavior::Point, false, nullptr);
            if (!via) {
                fail();
                return -1;
            }
            // Pushed after the main move, so it lies on top of the stack and runs first.
            unit->addOrderStackTask(via.release());
        }
    }
    return 1;
}

int32_t AreaPatrolTask::plan(int32_t from, int32_t)
{
    if (!unit->navAgent())
        fail();
    // A finished task is left out, otherwise a new group would bring a failed one back to life.
    if (state != Done && order && order->targetGroupCount(cacheKey) != cacheVersion)
        state = Start;  // another unit of the order published new points
    switch (state) {
    case Start: return start(from);
    case MoveToArea:
        if (childResult == 1)
            setResult(1);
        state = NextPoint;
        return 1;
    case Patrolling: state = NextPoint; return 1;
    case NextPoint:
        if (!pickNextPatrolTarget()) {
            fail();
            return 1;
        }
        unit->addOrderStackTask(new PatrolTask(this, nextPoint));
        // Only a target borrowed from another unit has this kind. The attack covers a sphere
        // around it rather than that one unit, and goes on top of the patrol, so the patrol
        // towards the target resumes once the fighting is over.
        if (nextPoint.data.kind() == TargetType::Entity) {
            TargetMessage around = nextPoint;
            around.data.setSphere(spacing);
            if (std::unique_ptr<UnitTask> attack = createAttackSubTask(this, around))
                unit->addOrderStackTask(attack.release());
        }
        state = Patrolling;
        return 1;
    case Done: return -1;
    default: ky::fatal("Unknown state reached in Area Patrol Task - plan()");
    }
}
