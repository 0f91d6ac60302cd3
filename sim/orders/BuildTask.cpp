/*
 * Puts up structures for builder units. A BuildTask handles one site as a state machine: it gets
 * the builder into range, checks the ground, aims the arm, creates or joins the building, then
 * watches it until it is complete or dead. An AreaBuildTask spreads an area into sites kept in the
 * order's target list and pushes one BuildTask child after another. The units of an order
 * cooperate through order->target, which createBuilding changes from a spot to the new building so
 * that the others find it and help. A task needs its order and target set before initializeTask,
 * and whatever it takes (arm target, busy flag, share in the economy) goes back through
 * releaseWork.
 */
#include "sim/orders/BuildTask.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentQueries.h"
#include "nav/NavWorld.h"
#include "nav/path/Voxel.h"
#include "physics/PhysicsSpec.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/StructurePlacement.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/Damageable.h"
#include "sim/components/Positionable.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/ReclaimTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/SimResumeState.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/geometry/Sphere.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kSqrt2 = 1.41421356237309504880f;
// How far the footprint grows for the reclaim area and the body sweep.
constexpr float kSiteMargin = 3.5f;
// How far beyond the footprint a builder standing on its site steps off.
constexpr float kStepOffMargin = 5.0f;

// Half the diagonal of the square over the larger horizontal mesh extent.
float halfDiagonal(const UnitSpec& spec)
{
    // The result covers the mesh whichever way the unit is turned. A mesh of 20 by 12 gives 20 *
    // 0.5 * 1.414, about 14.1.
    return std::max(spec.mesh_bounds.x, spec.mesh_bounds.y) * 0.5f * kSqrt2;
}

// Such builders skip the range test in Start and get a Circle goal from pushMoveToSite where
// others get a Point goal.
bool isAirOrOrbital(const UnitSpec& spec)
{
    return spec.unit_types.contains(UnitType::Air) || spec.unit_types.contains(UnitType::Orbital);
}

ky::OBB siteFootprint(const UnitSpec& spec, const TargetMessage& site)
{
    // The box is centred on the site, so it reaches as far below the position as above it. A
    // placement size of 30 by 20 with a mesh 12 high gives half extents 15, 10 and 6. The axes
    // have unit length only if the orientation is normalized, and distanceToBox relies on that.
    ky::OBB box;
    box.center = site.position;
    box.halfExtents = ky::Vec3<float>{spec.placement_size.x * 0.5f, spec.placement_size.y * 0.5f,
                                      spec.mesh_bounds.z * 0.5f};
    box.axes[0] = ky::Quat<float>::rotate(site.orientation, ky::Vec3<float>{1, 0, 0});
    box.axes[1] = ky::Quat<float>::rotate(site.orientation, ky::Vec3<float>{0, 1, 0});
    box.axes[2] = ky::Quat<float>::rotate(site.orientation, ky::Vec3<float>{0, 0, 1});
    return box;
}

// Distance from a point to the nearest point of an oriented box (0 inside).
float distanceToBox(const ky::Vec3<float>& p, const ky::OBB& box)
{
    // The offset is measured along each box axis and clamped to that axis's half extent, which
    // gives the nearest point q. With half extents 10, 10, 5 and an offset of 13, 4, 0 the clamped
    // offset is 10, 4, 0 and the distance 3.
    const ky::Vec3<float> d = p - box.center;
    const float half[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
    ky::Vec3<float> q = box.center;
    for (int i = 0; i < 3; ++i)
        q = q + box.axes[i] * std::clamp(ky::dot(d, box.axes[i]), -half[i], half[i]);
    return ky::length(p - q);
}

const UnitSpec* loadBuildSpec(SimWorld* world, SimOrder* order, ky::Ref<vorl::ChangeWatcher>& watcher,
                              std::function<void()> reload)
{
    // Each load makes a new watcher, so the one from the load before must be cancelled first; on
    // the first load there is none. The callback leads back here through the task's loadSpec.
    if (watcher)
        watcher->cancel();
    watcher = ky::Ref<vorl::ChangeWatcher>(new vorl::ChangeWatcher(std::move(reload), *world->updateQueue));
    const std::string& path = order->specPath();
    const UnitSpec* spec = ::loadSpec<UnitSpec>(*world->services->specLib, path, watcher.get());
    // An incomplete spec counts as no spec. After a reload this can turn a running task's spec to
    // null, which is why stillBuildable tests it again at each plan.
    if (!spec || !spec->isComplete()) {
        KY_LOG(Error) << "Skipping build of [" << path << "]  No spec or spec incomplete!";
        return nullptr;
    }
    return spec;
}

bool anyOrderUnitCanBuild(SimOrder* order, const UnitSpec* spec)
{
    // Lets a builder that cannot start this spec itself stay with the order as long as a companion
    // can.
    for (SimUnit* u : order->units)
        if (unitCanBuildSpec(u, spec))
            return true;
    return false;
}

bool anyOrderUnitMayReclaim(SimOrder* order)
{
    for (SimUnit* u : order->units)
        if (u->spec() && OrderHandler::maskAllows(*u->spec(), OrderKind::Reclaim))
            return true;
    return false;
}

}  // namespace

bool unitCanBuildSpec(SimUnit* unit, const UnitSpec* spec)
{
    // An empty type expression means the unit builds nothing. The type database comes from the
    // army, so a unit without an army cannot build either.
    if (!unit || !spec || !unit->spec() || unit->spec()->buildable_types.empty())
        return false;
    UnitTypeDB* db = unit->army() ? unit->army()->unitTypes() : nullptr;
    return db && db->evalExpressionCached(unit->spec()->buildable_types).contains(spec);
}

// Null gives false, and so does an AreaBuildTask, which derives from UnitTask directly.
bool isBuildTask(const SimTask* task) { return dynamic_cast<const BuildTask*>(task) != nullptr; }

std::unique_ptr<UnitTask> createBuildTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                          const TargetMessage& target)
{
    // A single spot or entity becomes a BuildTask only while the order has no further targets
    // queued. With a queue it is handled as an area task, which then leaves the existing list as
    // it is and works through it.
    switch (target.data.kind()) {
    case TargetType::Spot:
    case TargetType::Entity:
        if (order->targetList.empty()) {
            std::unique_ptr<BuildTask> t(new BuildTask(world, unit));
            // The order must be set before initializeTask, which reads the spec path from it. A
            // task that cannot start is still returned, already in state Done with a failure
            // result.
            t->order = order;
            t->target = target;
            t->initializeTask();
            return t;
        }
        [[fallthrough]];
    case TargetType::Sphere:
    case TargetType::Line:
    case TargetType::MultiPos: {
        std::unique_ptr<AreaBuildTask> t(new AreaBuildTask(world, unit));
        t->order = order;
        t->area = target;
        t->initializeTask();
        return t;
    }
    default:
        KY_LOG(Error) << "createBuildTask: Invalid target type while creating build task [" << unit->id() << "]";
        return nullptr;
    }
}

// --- BuildTask ----------------------------------------------------------------

BuildTask::BuildTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}

BuildTask::BuildTask(UnitTask* parent) : UnitTask(parent) {}

BuildTask::~BuildTask()
{
    // The watcher's callback holds a bare pointer to this task, so it must not outlive it.
    if (specWatcher)
        specWatcher->cancel();
    dropContribution();
}

void BuildTask::loadSpec()
{
    spec = loadBuildSpec(world, order.get(), specWatcher, [this] { loadSpec(); });
}

void BuildTask::initializeTask()
{
    loadSpec();
    if (!spec) {
        // Result 1 means failure and 2 success, the same values that MoveToSite tests in
        // childResult.
        setResult(1);
        state = Done;
        return;
    }
    SimBuildArm* arm = unit->getBuildArm();
    if (!arm) {
        KY_LOG(Error) << "Skipping build of [" << order->specPath() << "] No buildArm!";
        setResult(1);
        state = Done;
        return;
    }
    // A builder that cannot make this spec is still kept when its arm may assist freely: it waits
    // in StartBuilding until another unit has created the building.
    canBuild = unitCanBuildSpec(unit, spec);
    if (!canBuild && arm->spec()->can_only_assist_with_buildable_items) {
        setResult(1);
        state = Done;
    }
}

// Dereferences spec without a test. The states of plan that use it are reached only after
// stillBuildable has found a spec.
ky::OBB BuildTask::footprint() const { return siteFootprint(*spec, target); }

float BuildTask::buildRange() const
{
    // Measured from centre to centre: the site's half diagonal, the arm's reach and the builder's
    // own half diagonal. With 14.1, 60 and 7.1 the range is 81.2.
    return halfDiagonal(*spec) + float(unit->getBuildArmMaxRange()) + halfDiagonal(*unit->spec());
}

SimUnit* BuildTask::orderBuilding() const
{
    // The target is an entity when the order was given on a building or once a unit of the order
    // has created one. Null means there is nothing yet to join, or that the unit is no longer
    // found.
    const TargetMessage& t = order->target;
    if (t.data.kind() != TargetType::Entity || t.data.entityId() == SimUnit::kNoEntity)
        return nullptr;
    return world->getUnit(t.data.entityId());
}

void BuildTask::dropContribution()
{
    // Harmless to repeat. The building was given a reference to this object by addContribution, so
    // unlink has to come before the object is destroyed.
    if (!contribution)
        return;
    contribution->unlink();
    contribution.reset();  // the node leaves its economy
}

void BuildTask::releaseWork()
{
    // Can run several times for one task: fail calls it, and execute calls it again once the state
    // is Done.
    unit->clearBuildArmTarget();
    unit->status &= ~SimUnit::kBusyBuilding;
    dropContribution();
}

void BuildTask::fail()
{
    releaseWork();
    setResult(1);
    state = Done;
}

void BuildTask::stop()
{
    // Only a builder on its way to the site is halted here. Unlike fail, no result is set.
    if (state == MoveToSite)
        if (nav::Agent* a = unit->navAgent())
            a->stop(false);
    releaseWork();
    state = Done;
}

int32_t BuildTask::execute(int32_t, int32_t)
{
    // The successful ends in plan merely set Done, so the arm, the busy flag and the contribution
    // are given back here before -1 ends the task.
    if (state == Done) {
        releaseWork();
        return -1;
    }
    // The range test relies on the states being numbered from Start, the lowest, to Done, the
    // highest.
    if (state > Done || state < Start)
        ky::fatal("Unknown state reached in Build Task - execute()");
    return 1;
}

bool BuildTask::stillBuildable()
{
    if (!spec)
        return false;
    SimPlanet* planet = unit->planet();
    if (!planet || !planet->allowsSurfaceRequirements(uint32_t(spec->build_restrictions)))
        return false;
    SimBuildArm* arm = unit->getBuildArm();
    if (!arm)
        return false;
    // From here on the builder cannot make the spec itself. It may go on if its arm accepts the
    // building it already holds, if the order already names an entity, or if a companion could
    // still create one.
    if (canBuild)
        return true;
    if (building)
        return arm->canBuildTarget(building.get());
    const TargetMessage& t = order->target;
    if (t.data.kind() == TargetType::Entity && t.data.entityId() != SimUnit::kNoEntity)
        return true;
    return anyOrderUnitCanBuild(order.get(), spec);
}

bool BuildTask::verifyBuildPlacement(SimEntity*& blocker, int32_t time)
{
    // There are three outcomes: true when the site is free, false with a blocker that might be
    // cleared away, and false with a null blocker when nothing can be done about it. CheckSite in
    // plan treats the last as a failure.
    blocker = nullptr;
    SimPlanet* planet = unit->planet();
    if (!planet || !spec)
        return false;
    const ky::OBB box = footprint();
    std::vector<DynamicObj*> blockers;
    const int32_t armyIndex = unit->army() ? int32_t(unit->army()->index()) : -1;
    int32_t result;
    // A spec that needs features under it is checked against them; any other is checked by its
    // spawn layers, with walls flagged to the check.
    if (spec->feature_requirements != 0)
        result = planet->checkStructurePlacement(box, *spec, armyIndex, blockers,
                                                 !spec->feature_snap_ignores_pathability);
    else
        result = planet->verifyBuildPlacement(box, spec->spawn_layers, blockers,
                                              spec->unit_types.contains(UnitType::Wall));
    // The overlap is with something that may be removed, so the first blocker is handed to the
    // caller to reclaim.
    if (result == qvent::OverlapAccepted) {
        SimEntity* owner = blockers.empty() ? nullptr : static_cast<SimEntity*>(blockers.front()->owner());
        if (owner)
            blocker = owner;
        else
            KY_LOG(Error) << "BuildTask::verifyBuildPlacement unexpectedly found wreckage that is not reclaimable";
        return false;
    }
    if (result != qvent::Valid)
        return false;

    // With no physics world there are no bodies to look for, and the placement result above
    // stands.
    PhysicsWorld* physics = planet->physics();
    if (!physics)
        return true;

    // Wrecks of mobile units have no structure footprint: their bodies block.
    SimUnit* wreck = nullptr;
    // The tree query uses the box's bounds and is coarse, so the callback tests the oriented boxes
    // themselves. It returns true to keep the query going, and the wreck with the lowest id wins,
    // which makes the choice independent of the tree's order.
    physics->tree().queryBox(
        box.bounds(),
        [&](DynamicObj* obj) {
            SimEntity* owner = static_cast<SimEntity*>(obj->owner());
            SimUnit* u = owner ? owner->asUnit() : nullptr;
            if (!u || !u->isDead() || u->isDestroyed() || !obj->getObb().overlaps(box))
                return true;
            if (!wreck || u->id() < wreck->id())
                wreck = u;
            return true;
        },
        ~0u);
    if (wreck) {
        if (!wreck->reclaimable())
            KY_LOG(Error) << "BuildTask::verifyBuildPlacement unexpectedly found a dead unit that is not reclaimable";
        blocker = wreck;
        return false;
    }

    // Solid movable bodies standing on the site: mobile bodies that take
    // part in the physics, alive at `time`. The builder and the other units
    // of the order step off the site themselves before the building starts.
    ky::OBB grown = box;
    grown.halfExtents = box.halfExtents + ky::Vec3<float>{kSiteMargin, kSiteMargin, kSiteMargin};
    const ky::Vec3<float> here = unit->getCurrentPosition();
    SimEntity* nearest = nullptr;
    float nearestDist = std::numeric_limits<float>::infinity();
    uint32_t nearestId = 0;
    // The sphere encloses the grown box. Half extents 10, 10, 5 grow to 13.5, 13.5, 8.5, which
    // gives a radius of about 20.9.
    physics->tree().querySphere(
        ky::Sphere{box.center, ky::length(grown.halfExtents)},
        [&](DynamicObj* obj) {
            SimEntity* owner = static_cast<SimEntity*>(obj->owner());
            if (!owner || owner == unit || !obj->active || (obj->spec().type & PT_Mobile) == 0)
                return true;
            SimUnit* u = owner->asUnit();
            if (u && std::find(order->units.begin(), order->units.end(), u) != order->units.end())
                return true;
            Damageable* d = owner->damageable();
            // Health is a curve over time, so it is sampled at the time of the plan. The negated
            // comparison also turns away a value that is not a number.
            if (!d || !d->health.curve || !(d->health.curve->sample(time) > 0))
                return true;
            // The body's box is halved, so one that merely brushes the rim does not block. Along a
            // shared axis, a body of half width 4 counts as 2, and against a footprint of half
            // width 10 grown to 13.5 it blocks while its centre is less than about 15.5 away.
            ky::OBB inner = obj->getObb();
            inner.halfExtents = inner.halfExtents * 0.5f;
            if (!inner.overlaps(grown))
                return true;
            const float dist = ky::lengthSquared(obj->pos - here);
            // The blocker nearest to the builder is taken, and the lower id settles equal
            // distances, again so that the tree's order does not matter.
            if (dist < nearestDist || (dist == nearestDist && owner->id() < nearestId)) {
                nearest = owner;
                nearestDist = dist;
                nearestId = owner->id();
            }
            return true;
        },
        ~0u);
    if (nearest) {
        blocker = nearest;
        return false;
    }
    return true;
}

// Answers whether the builder is off its own footprint, and if not sets it moving. It can also
// fail the task, so the caller must look at the state afterwards.
bool BuildTask::standsClear()
{
    DynamicObj* body = unit->dynamicObj();
    SimPlanet* planet = unit->planet();
    if (!body || !planet)
        return true;
    const ky::OBB box = footprint();
    // Treats the builder's body as a sphere around its position and compares that with the
    // footprint not grown by any margin.
    if (distanceToBox(body->pos, box) > body->radius)
        return true;
    nav::Agent* agent = unit->navAgent();
    // A builder that cannot move would stand in the way for good, so waiting is pointless.
    if (!agent || !OrderHandler::maskAllows(*unit->spec(), OrderKind::Move)) {
        fail();
        return false;
    }
    // It is already under way. A new goal at each plan would keep restarting the move.
    if (agent->state() != nav::AgentState::Stopped)
        return false;
    // Step off the footprint to the nearest reachable spot outside it; when
    // the world finds none, straight away from the site, far enough that
    // the builder's own body is clear of it. The fallback distance also
    // bounds the search for ground near the footprint's rim.
    const float reach = std::sqrt(box.halfExtents.x * box.halfExtents.x + box.halfExtents.y * box.halfExtents.y) +
                        kStepOffMargin + halfDiagonal(*unit->spec());
    ky::Vec3<float> spot;
    if (!planet->navWorld() || !nav::goalFixupTowardAgentOutsideOBB(*planet->navWorld(), *agent, spot, box, reach)) {
        // A builder at the very centre has no direction to leave by, and normalizing a vector of
        // almost no length would give nonsense, so the footprint's first axis is used.
        ky::Vec3<float> away = body->pos - box.center;
        if (ky::lengthSquared(away) <= 0.001f * 0.001f)
            away = box.axes[0];
        spot = box.center + ky::normalize(away) * reach;
    }
    agent->moveTo(spot, nullptr, -1.0f, kPi, nav::GoalBehavior::Point, true, false, false, -1);
    return false;
}

bool BuildTask::createBuilding(int32_t time)
{
    SimPlanet* planet = unit->planet();
    if (!planet)
        return false;
    // The layer the new unit starts on.
    const int32_t layers = spec->spawn_layers;
    int32_t layer;
    // True when exactly one bit is set: 4 & 3 is 0, while 6 & 5 is 4. A single layer needs no look
    // at the ground.
    if (layers != 0 && (layers & (layers - 1)) == 0) {
        layer = layers;
    } else {
        // With several layers allowed, the voxel under the site helps to decide. If it is missing
        // or shares no layer with the spec, land is taken when allowed, else the lowest allowed
        // bit: layers & -layers turns 6 into 2.
        const nav::Voxel* voxel = planet->navWorld() ? planet->navWorld()->findVoxel(target.position) : nullptr;
        const int32_t voxelLayers = voxel ? int32_t(voxel->getWorldLayerMask()) : 0;
        if ((layers & 0x4F) == 0 || !voxel || (voxelLayers & layers) == 0)
            layer = (layers & WL_LandHorizontal) ? WL_LandHorizontal : (layers & -layers);
        else if (voxelLayers & WL_LandHorizontal)
            layer = WL_LandHorizontal;
        else
            layer = layers;
    }
    // Reached with a spec that names no spawn layer at all, where the lowest bit of 0 is 0 too.
    if (layer == 0)
        layer = WL_LandHorizontal;
    const UnitSpec* fresh = loadUnitSpec(*world->services->specLib, order->specPath(), "BuildTask::plan/StartBuilding");
    if (!fresh) {
        building = nullptr;
        return false;
    }
    building = SimUnit::create(world, unit->army(), fresh, time, planet, target.position, target.orientation, layer,
                               false);
    if (!building)
        return false;
    // From now on orderBuilding returns this building, so the other units of the order join it and
    // do not place a second one.
    order->target = building->getTarget();
    return true;
}

void BuildTask::startContribution(int32_t time)
{
    // An earlier share goes first, so one builder never has two at work.
    dropContribution();
    SimArmy* army = unit->army();
    SimBuildArm* arm = unit->getBuildArm();
    Buildable* b = building ? building->buildable() : nullptr;
    if (!army || !arm || !b)
        return;
    contribution = std::make_unique<BuildContribution>();
    // The economy and the building are both given references, so node and contribution live on the
    // heap, where their addresses stay the same until dropContribution.
    contribution->node = std::make_unique<ArmyEconomy::Node>();
    contribution->node->demand = arm->spec()->construction_demand;
    // Demand starts no earlier than 100 after the building's own start. For a building started at
    // 5000, a builder joining at 5000 counts from 5100 and one joining at 7000 counts from 7000.
    contribution->node->startTime = std::max(time, b->startTime + 100);
    army->economy().link(*contribution->node);
    b->addContribution(*contribution);
}

void BuildTask::pushMoveToSite()
{
    SimUnit* site = building ? building.get() : orderBuilding();
    // Heads for the building when there is one, else for the bare site. The goal distance is 7
    // less than the build range, so a range of 81.2 brings the builder to 74.2, with some slack
    // when it stops.
    const nav::GoalBehavior behavior =
        isAirOrOrbital(*unit->spec()) ? nav::GoalBehavior::Circle : nav::GoalBehavior::Point;
    const TargetMessage goal = site ? site->getTarget() : target;
    unit->addOrderStackTask(createMoveSubTask(this, goal, buildRange() - 7.0f, kPi, behavior, false, nullptr).release());
}

void BuildTask::writeResume(TaskResume& r) const
{
    UnitTask::writeResume(r);
    // takeResume reads these by position. The contribution's numbers follow the first four, so
    // adding one here means changing the offset 4 there as well. An id of -1 stands for no
    // building.
    r.ints = {state, canBuild ? 1 : 0, lastReclaimTime, building ? int32_t(building->id()) : -1};
    writeContributionResume(contribution.get(), r.ints, r.floats);
    r.targets = {target};
}

bool BuildTask::takeResume(const TaskResume& r)
{
    // All the checks come before the first change, so a refused record leaves the task as it was.
    if (r.ints.size() != 4 + kContributionInts || r.floats.size() != kContributionFloats || r.targets.size() != 1 ||
        r.ints[0] < Start || r.ints[0] > Done || !contributionResumeFits(r.ints, 4, r.floats, 0))
        return false;
    const TargetMessage& site = r.targets[0];
    if (!std::isfinite(site.position.x) || !std::isfinite(site.position.y) || !std::isfinite(site.position.z))
        return false;
    SimUnit* saved = nullptr;
    // A record that names a building the world does not have is refused as a whole.
    if (r.ints[3] != -1) {
        saved = world->getUnit(uint32_t(r.ints[3]));
        if (!saved)
            return false;
    }
    // A task that cannot build (no spec, no arm) made at the load keeps its
    // failure: what it would take back needs both.
    if (!spec || !unit->getBuildArm())
        return false;
    UnitTask::takeResume(r);
    state = r.ints[0];
    canBuild = r.ints[1] != 0;
    lastReclaimTime = r.ints[2];
    building = saved;
    target = site;
    // A share the task may already hold leaves the economy before the saved one takes its place.
    dropContribution();
    contribution = takeContributionResume(r.ints, 4, r.floats, 0, unit->army() ? &unit->army()->economy() : nullptr,
                                          building ? building->buildable() : nullptr);
    // The move to the site ran as a child task, so it is pushed again here; without it MoveToSite
    // would have no child whose result it could read.
    if (state == MoveToSite && OrderHandler::maskAllows(*unit->spec(), OrderKind::Move) && unit->planet())
        pushMoveToSite();
    return true;
}

int32_t BuildTask::plan(int32_t from, int32_t)
{
    // These tests come before the state is looked at, so a lost spec, arm or permission ends the
    // task from any state. A loss of power switches to Paused, and the Paused case then runs in
    // this same call.
    if (state != Done) {
        if (!stillBuildable()) {
            fail();
            return 1;
        }
        if (!unit->isPowered() && state != Paused)
            state = Paused;
    }
    switch (state) {
    case Start: {
        const float range = buildRange();
        nav::Agent* agent = unit->navAgent();
        // After a pause the task may still hold its building, which is preferred to the one the
        // order names.
        SimUnit* site = building ? building.get() : orderBuilding();
        if (!isAirOrOrbital(*unit->spec()) && agent) {
            bool inRange;
            // An existing building is measured by its body; a bare site has only its position.
            if (site && site->dynamicObj())
                inRange = agent->isTargetInRange(*site->dynamicObj(), range, kPi);
            else
                inRange = agent->body().isInRangeAndArc(target.position, range, kPi);
            if (inRange) {
                state = CheckSite;
                return 0;
            }
        }
        // Out of range, or a flying or orbital builder, which always goes through the move. A unit
        // that cannot move has no way to reach the site and fails.
        if (OrderHandler::maskAllows(*unit->spec(), OrderKind::Move) && unit->planet()) {
            pushMoveToSite();
            state = MoveToSite;
            return 0;
        }
        fail();
        return 0;
    }
    case MoveToSite:
        if (childResult == 2) {
            state = CheckSite;
        } else {
            fail();
        }
        return 0;
    case CheckSite: {
        unit->status |= SimUnit::kBusyBuilding;
        // An existing building skips the placement check, which its own body could otherwise fail.
        building = orderBuilding();
        if (building) {
            state = Aim;
            return 0;
        }
        SimEntity* blocker = nullptr;
        if (verifyBuildPlacement(blocker, from)) {
            state = Aim;
            return 0;
        }
        if (blocker) {
            if (OrderHandler::maskAllows(*unit->spec(), OrderKind::Reclaim) && blocker->targetable()) {
                // One child a tick at most: a blocker the child cannot take
                // (nothing in the area it may reclaim) would otherwise make
                // a new child at every walk of the stack.
                if (lastReclaimTime == from)
                    return 1;
                lastReclaimTime = from;
                const ky::OBB box = footprint();
                TargetMessage area;
                area.planetId = target.planetId;
                area.position = target.position;
                area.orientation = target.orientation;
                // Grown by the same margin as the body sweep in verifyBuildPlacement, so the area
                // takes in the rim where the sweep finds blockers.
                area.data.setRect(box.halfExtents + ky::Vec3<float>{kSiteMargin, kSiteMargin, kSiteMargin});
                std::unique_ptr<UnitTask> child = createReclaimSubTask(this, area, nullptr);
                if (!child)
                    return 1;
                // The state stays CheckSite, so the site is checked afresh when the child is done.
                unit->addOrderStackTask(child.release());
                return 0;
            }
            // This unit cannot clear the blocker but another of the order may, so it waits a tick
            // and looks again.
            if (anyOrderUnitMayReclaim(order.get()))
                return 1;
        }
        fail();
        return 0;
    }
    case Aim: {
        // Not null here, since stillBuildable has just made sure of an arm.
        SimBuildArm* arm = unit->getBuildArm();
        if (!arm->isTargetValid())
            unit->setBuildArmTarget(order->target);
        // Asked at each plan, aimed or not, so the builder can step off while its arm turns.
        const bool clear = standsClear();
        // standsClear fails the task when the builder cannot move away, and Aim must not go on to
        // overwrite that.
        if (state == Done)
            return 0;
        if (clear && arm->isAimedAtTarget()) {
            state = StartBuilding;
            return 0;
        }
        return 1;
    }
    case StartBuilding: {
        // Looked up again because a companion may have created the building while this arm was
        // turning.
        building = orderBuilding();
        if (!building) {
            // This builder can only assist, so it waits for another unit to create the building.
            if (!canBuild)
                return 1;
            SimEntity* blocker = nullptr;
            // The site was free in CheckSite but may have been taken since. If the check or the
            // creation fails, building stays null and the task fails just below.
            if (verifyBuildPlacement(blocker, from))
                createBuilding(from);
        }
        if (!building || building->isDead()) {
            fail();
            return 1;
        }
        if (building->isFullyBuilt()) {
            // Finished before this builder got to it: nothing to pay for.
            setResult(2);
            state = Done;
            return 1;
        }
        // The arm was aimed at whatever the order named before, possibly a spot, and now has to
        // follow the building itself.
        unit->setBuildArmTarget(building->getTarget());
        startContribution(from);
        state = Building;
        return 1;
    }
    case Building:
        if (building->isFullyBuilt()) {
            setResult(2);
            state = Done;
        } else if (building->isDead()) {
            fail();
        }
        return 1;
    case Paused:
        // Work resumes at Start and not where it left off, so range, site and aim are all gone
        // through again. Until then the first paused plan gives up the contribution, and with it
        // the arm's target and the busy flag.
        if (unit->isPowered()) {
            state = Start;
        } else if (contribution) {
            releaseWork();
        }
        return 1;
    case Done:
        return 1;
    default: ky::fatal("Unknown state reached in Build Task - plan()");
    }
}

// --- AreaBuildTask ------------------------------------------------------------

AreaBuildTask::AreaBuildTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}

AreaBuildTask::~AreaBuildTask()
{
    // As in BuildTask, the callback points at this task and must not outlive it.
    if (specWatcher)
        specWatcher->cancel();
}

void AreaBuildTask::loadSpec()
{
    spec = loadBuildSpec(world, order.get(), specWatcher, [this] { loadSpec(); });
}

void AreaBuildTask::initializeTask()
{
    loadSpec();
    if (!spec) {
        setResult(1);
        state = Done;
        return;
    }
    if (!unit->getBuildArm()) {
        KY_LOG(Error) << "Skipping build of [" << order->specPath() << "] No buildArm!";
        setResult(1);
        state = Done;
        return;
    }
    // The list belongs to the order and not to this unit. If it already holds sites, from another
    // unit or a queue, laying out again would replace them.
    if (order->targetList.empty())
        layoutSites();
}

std::vector<TargetMessage> AreaBuildTask::layoutMultiPos()
{
    std::vector<TargetMessage> sites;
    SimPlanet* planet = world->getPlanet(area.planetId);
    if (!planet || area.data.kind() != TargetType::MultiPos)
        return sites;
    // For a deep water spec the ray must also be able to hit the water's surface, so that layer is
    // added for the cast alone; the placement check below still uses the spec's own layers.
    int32_t castLayers = spec->spawn_layers;
    if (castLayers & WL_DeepWater)
        castLayers |= WL_WaterSurface;
    PhysicsWorld* physics = planet->physics();
    const CollisionGeometry* geometry = physics ? physics->collisionGeometry.get() : nullptr;
    const int32_t armyIndex = unit->army() ? int32_t(unit->army()->index()) : -1;
    for (const ky::Vec3<float>& p : area.data.positions()) {
        // Each position serves only as a direction from the planet's centre. One of zero or
        // non-finite length has no direction and is skipped.
        const float len = ky::length(p);
        if (!(len > 0) || !std::isfinite(len))
            continue;
        const ky::Vec3<float> dir = p * (1.0f / len);
        // Orbital sites are set at a fixed height with neither ray nor placement check: a planet
        // of radius 500 puts them 900 from its centre.
        if (spec->spawn_layers & WL_Orbital) {
            TargetMessage t;
            t.planetId = planet->id();
            t.position = dir * (planet->getRadius() + 400.0f);
            t.orientation = (ky::Quat<float>::fromTo(ky::Vec3<float>{0, 0, 1}, dir) * area.orientation).normalized();
            t.data.setSpot();
            sites.push_back(t);
            continue;
        }
        // Without collision geometry there is no ground to find, though orbital sites above are
        // still laid out.
        if (!geometry)
            continue;
        // The ray runs inward from just above the highest surface to just below the lowest ground,
        // so it crosses whatever lies between. With a maximum of 520 and a minimum of 480 it goes
        // from 525 to 475.
        const CollisionSegment segment{dir * (planet->getMaxSurfaceRadius() + 5.0f),
                                       dir * (planet->getMinGroundHeight() - 5.0f)};
        const SegmentHitResult hit = geometry->segmentHitTest(segment, castLayers, false, false);
        if (!hit.mesh)
            continue;
        // The site is tilted to the triangle that was hit, or stands straight up from the planet's
        // centre when the hit names none.
        const ky::Vec3<float> normal = hit.triangle ? hit.triangle->normal : dir;
        TargetMessage t;
        t.planetId = planet->id();
        t.position = hit.point;
        t.orientation = (ky::Quat<float>::fromTo(ky::Vec3<float>{0, 0, 1}, normal) * area.orientation).normalized();
        t.data.setSpot();
        // A structure that stands on a feature is checked as its build
        // will be: a site with no feature under it would only fail later.
        std::vector<DynamicObj*> blockers;
        const int32_t r =
            spec->feature_requirements != 0
                ? planet->checkStructurePlacement(siteFootprint(*spec, t), *spec, armyIndex, blockers,
                                                  !spec->feature_snap_ignores_pathability)
                : planet->verifyBuildPlacement(siteFootprint(*spec, t), spec->spawn_layers, blockers,
                                               spec->unit_types.contains(UnitType::Wall));
        // A site with a removable overlap is kept, because the BuildTask sent there can have the
        // blocker reclaimed first.
        if (r == qvent::Valid || r == qvent::OverlapAccepted)
            sites.push_back(t);
    }
    return sites;
}

std::vector<TargetMessage> AreaBuildTask::layoutFeatureSites()
{
    // Structures that stand on features (extractors on metal spots) go on
    // the features of their kind inside the area, each where its feature
    // stands and turned to the ground.
    std::vector<TargetMessage> sites;
    SimPlanet* planet = world->getPlanet(area.planetId);
    if (!planet)
        return sites;
    const int32_t armyIndex = unit->army() ? int32_t(unit->army()->index()) : -1;
    const ky::Vec3<float> half{spec->placement_size.x * 0.5f, spec->placement_size.y * 0.5f,
                               spec->mesh_bounds.z * 0.5f};
    planet->getFeaturePlacementsOnTarget(area, half, *spec, armyIndex, sites);
    return sites;
}

void AreaBuildTask::layoutSites()
{
    std::vector<TargetMessage> sites;
    // Leaving early keeps the target list empty, which the Start state of plan reports as a
    // failure.
    SimPlanet* planet = world->getPlanet(area.planetId);
    if (!planet || !spec)
        return;
    if (area.data.kind() == TargetType::MultiPos) {
        sites = layoutMultiPos();
    } else {
        if (spec->feature_requirements != 0) {
            sites = layoutFeatureSites();
        } else {
            const ky::Vec3<float> half{spec->placement_size.x * 0.5f, spec->placement_size.y * 0.5f,
                                       spec->mesh_bounds.z * 0.5f};
            planet->getStructurePlacementsOnTarget(area, half, spec->spawn_layers, spec->area_build_separation, sites,
                                                   true);
        }
        if (area.data.kind() == TargetType::Sphere && !sites.empty()) {
            // A chain of nearest neighbours from the builder.
            std::vector<TargetMessage> chain;
            chain.reserve(sites.size());
            ky::Vec3<float> at = unit->getCurrentPosition();
            // Each round scans all the remaining sites for the one nearest to the last taken.
            // Along a line, a builder at 0 with sites at 10, 4 and 7 gets 4, 7, 10.
            while (!sites.empty()) {
                size_t best = 0;
                float bestDist = std::numeric_limits<float>::infinity();
                for (size_t i = 0; i < sites.size(); ++i) {
                    const float d = ky::lengthSquared(sites[i].position - at);
                    if (d < bestDist) {
                        bestDist = d;
                        best = i;
                    }
                }
                chain.push_back(sites[best]);
                at = sites[best].position;
                // The last site fills the gap, which is cheap and does no harm, as the next round
                // scans them all anyway.
                sites[best] = sites.back();
                sites.pop_back();
            }
            sites = std::move(chain);
        }
    }
    // The list is stored back to front: the chain 4, 7, 10 becomes 10, 7, 4, with the first site
    // to build at the end.
    std::reverse(sites.begin(), sites.end());
    order->targetList = std::move(sites);
}

int32_t AreaBuildTask::plan(int32_t from, int32_t)
{
    switch (state) {
    case Start:
        // The kinds from Sphere on are areas, so the target is still the layout itself and the
        // first site has to be taken from the list. A spot or entity means a site has already been
        // chosen, and it is kept.
        if (int32_t(order->target.data.kind()) >= int32_t(TargetType::Sphere)) {
            if (order->targetList.empty()) {
                setResult(1);
                state = Done;
                return 0;
            }
            order->popNextTarget();
        }
        state = NextSite;
        return 0;
    case NextSite: {
        if (!spec || !anyOrderUnitCanBuild(order.get(), spec)) {
            setResult(1);
            state = Done;
            return 0;
        }
        // Skip sites whose building is gone or already finished.
        auto finished = [&]() {
            const TargetMessage& t = order->target;
            // A spot still has to be built, so it is not finished. An area kind is no site at all
            // and is passed over.
            if (t.data.kind() != TargetType::Entity)
                return int32_t(t.data.kind()) >= int32_t(TargetType::Sphere);
            SimEntity* e = world->getEntity(t.data.entityId());
            Buildable* b = e ? e->buildable() : nullptr;
            return !b || b->isCompleteAt(from);
        };
        // popNextTarget changes order->target, which finished reads afresh at each turn. The loop
        // stops at a site with work left or when there is no further target.
        while (finished() && order->popNextTarget()) {
        }
        if (finished()) {
            // Nothing is left to build: the layout is done.
            setResult(2);
            state = Done;
            return 0;
        }
        // Remembered so that AfterBuild can tell whether the order has moved on in the meantime.
        current = order->target;
        std::unique_ptr<BuildTask> child(new BuildTask(this));
        // As in createBuildTask, the order is set before initializeTask reads it.
        child->order = order;
        child->target = current;
        child->initializeTask();
        unit->addOrderStackTask(child.release());
        state = AfterBuild;
        return 0;
    }
    case AfterBuild:
        // The child's result is not read, so one failed site does not end the layout; with no
        // sites left the task counts as a success.
        if (order->targetList.empty()) {
            setResult(2);
            state = Done;
            return 0;
        }
        // The target is dropped only if it is still the one this unit worked on, as after a site
        // that failed as a bare spot. If it has changed, to a new building or to a site another
        // unit moved on to, popping would skip it; NextSite then passes over it if it is complete
        // and helps with it if not.
        if (order->target == current)
            order->popNextTarget();
        current = order->target;
        state = NextSite;
        return 0;
    case Done:
        return -1;
    default: ky::fatal("Unknown state reached in Area Build Task - plan()");
    }
}
