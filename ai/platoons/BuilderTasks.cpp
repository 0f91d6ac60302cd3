/*
 * Three small state machines that each work one fabber, with shared helpers for the stuck test and
 * for handing the fabber back. The build task plans a site, waits for a path if the site is far,
 * then orders the structure and watches until work starts. The area task queues a row of
 * structures at once and follows the shrinking order queue. The assist task alternates between
 * choosing a unit to help and handing the fabber back. A platoon without exactly one unit starts
 * out in the final state, so tick never touches the null fabber.
 */
#include "ai/platoons/BuilderTasks.h"

#include <algorithm>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/BuildItem.h"
#include "ai/EconomyManager.h"
#include "ai/FabberManager.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/PathThreat.h"
#include "ai/platoons/Platoon.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/PathRequest.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Fatal.h"
#include "ky/Mat3.h"
#include "nav/MoveType.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/geometry/OBB.h"

namespace buildertasks {

// A fabber still walking has a move order in front of its build order, so it does not count as
// building yet.
bool isBuilding(SimUnit* fabber)
{
    if (!(fabber->status & SimUnit::kBusyBuilding) || !fabber->orderHandler)
        return false;
    const auto& orders = fabber->orderHandler->orders;
    if (orders.empty() || !orders.front() || orders.front()->kind() != OrderKind::Build)
        return false;
    const SimBuildArm* arm = fabber->getBuildArm();
    return arm && arm->isTargetValid();
}

bool movedTooLittle(SimUnit* fabber, const ky::Vec3<float>& now, const ky::Vec3<float>& last)
{
    // An arm that keeps a valid target without a build order under way is
    // not building: counting only a bare target would wait for ever.
    if (isBuilding(fabber))
        return false;
    // An air fabber that moved 0.5 counts as standing still, while a ground fabber with the same
    // move does not. A missing spec falls under the ground threshold.
    const float threshold = fabber->spec() && fabber->spec()->unit_types.contains(UnitType::Air) ? 1.0f : 0.1f;
    // Without a planet no distance can be measured, and the fabber is then not reported as stuck.
    return fabber->planet() && surfaceDistance(now, last, *fabber->planet()) < threshold;
}

void giveFabberBack(AIBrain& brain, SimUnit* fabber)
{
    if (!fabber)
        return;
    AIUnitInfo* info = brain.findUnitInfo(fabber->id());
    // If the record, its planet manager or the fabber manager is missing, the call does nothing,
    // so callers need no checks of their own.
    if (info && info->planetManager && info->planetManager->fabberManager())
        info->planetManager->fabberManager()->takeUnit(fabber);
}

SimUnit* onlyUnit(Platoon& platoon, const char* message)
{
    const std::vector<SimUnit*> units = platoon.units();
    // An empty platoon fails here just like one with several units.
    if (units.size() == 1)
        return units.front();
    platoon.brain()->log(message);
    return nullptr;
}

}  // namespace buildertasks

namespace {

using buildertasks::giveFabberBack;
using buildertasks::onlyUnit;

TargetMessage spot(SimPlanet* planet, const ky::Vec3<float>& p, const ky::Quat<float>& q)
{
    TargetMessage t;
    t.planetId = planet->id();
    t.position = p;
    t.orientation = q;
    t.data.setSpot();
    return t;
}

// Each box axis becomes one column of the matrix: axes[1] = (0, 0, 1) sets m(2, 1) to 1. The axes
// must be perpendicular unit vectors for the result to be a rotation.
ky::Quat<float> orientationOf(const ky::OBB& box)
{
    ky::Mat3T<float> m;
    for (int c = 0; c < 3; ++c) {
        m(0, c) = box.axes[c].x;
        m(1, c) = box.axes[c].y;
        m(2, c) = box.axes[c].z;
    }
    return ky::Quat<float>::fromMatrix(m);
}

// Only a naval fabber gets the naval rally point; a missing spec leads to the land one.
const ky::Vec3<float>& rallyPointFor(SimUnit* fabber, PlanetManager& pm)
{
    return fabber->spec() && fabber->spec()->unit_types.contains(UnitType::Naval) ? pm.navalRallyPoint()
                                                                                 : pm.landRallyPoint();
}

}  // namespace

// ---------------------------------------------------------------------------
// Build

PlatoonBuildTask::PlatoonBuildTask(Platoon* platoon) : PlatoonTask(platoon)
{
    fabber = onlyUnit(*platoon, "PlatoonBuildTask: This task currently only supports 1 fabber per task.");
    if (!fabber)
        state = Done;
}

// Defined here because the header only forward declares PlacementReservation, and destroying the
// unique_ptr needs the complete type. The site's reservation ends with the task.
PlatoonBuildTask::~PlatoonBuildTask() = default;

void PlatoonBuildTask::giveBack()
{
    giveFabberBack(*platoon->brain(), fabber);
}

// An empty list is an answer too: pathReady is set either way, and awaitPath then gives up.
// Clearing nextTickTime keeps the long wait returned earlier from delaying the reaction.
void PlatoonBuildTask::onPathDone(std::vector<ky::Vec3<float>> points)
{
    nextTickTime = 0;
    pathReady = true;
    waypoints = std::move(points);
}

float PlatoonBuildTask::pathCost(InfluenceMap& map, const std::set<uint8_t>& moveTypes, const ky::Vec3<float>& point,
                                 float radius)
{
    // Each row ties a kind of threat to the movement types that have to fear it, so a fabber is
    // charged only for weapons that matter to the way it travels.
    static constexpr MoveTypeThreat kThreats[] = {
        {InfluenceType::AntiSurface, moveTypeBit(MoveType::LandSmall) | moveTypeBit(MoveType::Amphibious)},
        {InfluenceType::AntiAir, moveTypeBit(MoveType::Air)},
        {InfluenceType::AntiOrbital, moveTypeBit(MoveType::Orbital)},
        {InfluenceType::AntiSub, moveTypeBit(MoveType::Deepwater) | moveTypeBit(MoveType::Underwater)},
    };
    // A net threat of 7 adds 14 to the cost. A net of -3, where friendly strength prevails, adds
    // 0, so no stretch of path gets a negative extra cost.
    return 2.0f * std::max(0.0f, netThreatForMoveTypes(map, moveTypes, point, radius, kThreats));
}

int32_t PlatoonBuildTask::tick()
{
    AI_ZONE("PlatoonBuildTask::tick");
    switch (state) {
    case Plan:
        return plan();
    case AwaitPath:
        return awaitPath();
    case Building:
        return building();
    case Done:
        return -1;
    }
    ky::fatal("Unknown state reached in Platoon Build Task");
}

// Everything that can fail without a site is checked before the placement is reserved. A failure
// hands the fabber back and ends in Done.
int32_t PlatoonBuildTask::plan()
{
    AIBrain& brain = *platoon->brain();
    AIUnitInfo& info = brain.getUnitInfo(fabber);
    if (!info.base || !info.buildItem()) {
        giveBack();
        state = Done;
        return 0;
    }
    const std::vector<SimUnit*> units = platoon->units();
    const auto [found, moveType] = mostRestrictiveCommonMoveType(units);
    if (!found) {
        giveBack();
        state = Done;
        return 1;
    }
    ky::OBB box;
    if (!info.base->findPlaceToBuild(fabber, *info.buildItem(), box, buildPosition_, buildOrientation)) {
        giveBack();
        state = Done;
        return 0;
    }
    PlanetManager& pm = *platoon->planetManager();
    const ky::Vec3<float> at = fabber->getPosition(brain.world()->now());
    // Held in a member so that the spot stays reserved while the fabber walks and until the task
    // is destroyed.
    reservation = info.base->reservePlacement(box);
    // With a base radius of 100, a site 160 away goes through a path request, while one 140 away
    // gets its build order at once.
    if (ky::length(at - buildPosition_) > 1.5f * pm.baseRadius()) {
        StrategicManager* strategy = pm.strategicManager();
        if (!strategy) {
            giveBack();
            state = Done;
            return 0;
        }
        // Must be filled before the request, because the cost callback reads this member.
        moveTypes = validMoveTypesForGroup(units);
        // Cleared before the request is made, so an answer that came during the call would not be
        // overwritten.
        pathReady = false;
        state = AwaitPath;
        // Both callbacks capture this task, so the request must not go on calling them after the
        // task is gone; the task therefore holds the request itself.
        pathRequest_ = strategy->requestPath(
            at, buildPosition_, moveType,
            [this, strategy](const ky::Vec3<float>& point, float& edgeLength) {
                return pathCost(*strategy->influenceMap(), moveTypes, point, edgeLength);
            },
            [this](const std::vector<ky::Vec3<float>>& points) { onPathDone(points); });
        return 300;
    }
    orderBuild(false);
    state = Building;
    return 10;
}

int32_t PlatoonBuildTask::awaitPath()
{
    if (!pathReady)
        return 300;
    if (waypoints.empty()) {
        giveBack();
        state = Done;
        return 0;
    }
    bool moved = false;
    // The build order covers the last leg, so the final waypoint is dropped: five points leave
    // four to walk. A single point leaves none, and the build order is then given without a path
    // before it.
    if (waypoints.size() >= 2) {
        waypoints.pop_back();
        platoon->moveAlongPath(platoon->planet(), waypoints, false);
        moved = true;
    }
    waypoints.clear();
    pathRequest_ = nullptr;
    // The build order must be appended when a path was given, or it would take the place of the
    // moves just issued.
    orderBuild(moved);
    state = Building;
    return 10;
}

void PlatoonBuildTask::orderBuild(bool append)
{
    AIBrain& brain = *platoon->brain();
    const BuildItem* item = brain.getUnitInfo(fabber).buildItem().get();
    const UnitSpec* spec = item ? brain.specForFriendlyName(item->spec().to_build) : nullptr;
    // No order is given when the item or its spec is gone. The state still becomes Building, where
    // the stuck test ends the task once the fabber stands still long enough.
    if (!spec)
        return;
    platoon->build(spec->id, spot(platoon->planet(), buildPosition_, buildOrientation), append);
}

int32_t PlatoonBuildTask::building()
{
    // Once construction is under way there is nothing left to watch, and the result is the same -1
    // as in Done.
    if (buildertasks::isBuilding(fabber))
        return -1;
    const ky::Vec3<float> p = platoon->position();
    if (buildertasks::movedTooLittle(fabber, p, lastPosition)) {
        // The tests must fail 20 times in a row, since a single sufficient move sets the count
        // back to 0. The fabber is then sent to a rally point rather than left where it got stuck.
        if (++stuckCount >= kStuckTests) {
            giveBack();
            platoon->moveTo(platoon->planet(), rallyPointFor(fabber, *platoon->planetManager()), false, false);
            state = Done;
            return 0;
        }
    } else {
        stuckCount = 0;
    }
    lastPosition = p;
    return 10;
}

// ---------------------------------------------------------------------------
// Area build

PlatoonAreaBuildTask::PlatoonAreaBuildTask(Platoon* platoon) : PlatoonTask(platoon)
{
    fabber = onlyUnit(*platoon, "PlatoonAreaBuildTask: This task currently only supports 1 fabber per task.");
    if (!fabber)
        state = Done;
    else
        platoon->transferring = true;
}

// Destroys the reservations of all the spots together; as with the single build, this needs the
// complete PlacementReservation type.
PlatoonAreaBuildTask::~PlatoonAreaBuildTask() = default;

void PlatoonAreaBuildTask::finishBuild()
{
    // A dead fabber is not handed back, but the task still reaches Done.
    if (fabber && !fabber->isDead()) {
        giveFabberBack(*platoon->brain(), fabber);
        platoon->transferring = false;
    }
    state = Done;
}

// Multiplies the net flow of one structure by the number planned. With 3 planned, a production of
// 600 energy, an arm demand of 1000 and a consumption of 200, the projection is 3 * (600 - 1200) =
// -1800 energy.
void PlatoonAreaBuildTask::updateProjectedEconomy(AIUnitInfo& info)
{
    if (!buildSpec || !info.buildItem())
        return;
    const ResourcesMessage d = EconomyManager::getScaledBuildArmDemand(*buildSpec);
    const float n = float(planned);
    const float r = 1.0f;  // the sim keeps no economy rate multiplier
    const ResourcesMessage projected{
        n * (r * buildSpec->production.energy - (d.energy + buildSpec->consumption.energy)),
        n * (r * buildSpec->production.metal - (d.metal + buildSpec->consumption.metal))};
    // A new assignment of the same item and base carries the new projection.
    ky::Ref<BuildItem> item = info.buildItem();
    // The local reference holds the item while the record's assignment is replaced with a new one
    // for the same item.
    info.setBuildAssignment(info.base, item.get(), projected);
}

int32_t PlatoonAreaBuildTask::tick()
{
    AI_ZONE("PlatoonAreaBuildTask::tick");
    AIBrain& brain = *platoon->brain();
    switch (state) {
    case Plan: {
        AIUnitInfo& info = brain.getUnitInfo(fabber);
        if (!info.base || !info.buildItem()) {
            finishBuild();
            return 0;
        }
        buildSpec = brain.specForFriendlyName(info.buildItem()->spec().to_build);
        std::vector<ky::OBB> boxes;
        if (!buildSpec || !info.base->findPlaceToAreaBuild(fabber, *info.buildItem(), boxes)) {
            finishBuild();
            return 0;
        }
        // Set before the projection is computed, which multiplies by it.
        planned = boxes.size();
        updateProjectedEconomy(info);
        for (size_t i = 0; i < boxes.size(); ++i) {
            reservations.push_back(info.base->reservePlacement(boxes[i]));
            // Only the first order is given without append; the rest queue behind it. Three boxes
            // give false, true, true.
            platoon->build(buildSpec->id, spot(platoon->planet(), boxes[i].center, orientationOf(boxes[i])), i != 0);
        }
        state = Building;
        return 10;
    }
    case Building: {
        // A missing order handler is treated as an empty queue. The conditional yields a temporary
        // vector, which the const reference keeps alive for the rest of this block.
        const auto& orders = fabber->orderHandler ? fabber->orderHandler->orders : std::vector<ky::Ref<SimOrder>>{};
        // An empty queue means no structure is left to build, so the task ends.
        if (orders.empty() || !orders.front()) {
            finishBuild();
            return 0;
        }
        // The queue length serves as the number of structures still to come: when five orders
        // become four, the projection shrinks with them.
        if (orders.size() != planned) {
            planned = orders.size();
            updateProjectedEconomy(brain.getUnitInfo(fabber));
        }
        const ky::Vec3<float> p = platoon->position();
        // Time spent on actual construction does not count as being stuck, because the test first
        // asks whether the fabber is building.
        if (buildertasks::movedTooLittle(fabber, p, lastPosition)) {
            if (++stuckCount >= PlatoonBuildTask::kStuckTests) {
                finishBuild();
                return 0;
            }
        } else {
            stuckCount = 0;
        }
        lastPosition = p;
        return 10;
    }
    case Done:
        return -1;
    }
    ky::fatal("Unknown state reached in Platoon Build Task");
}

// ---------------------------------------------------------------------------
// Builder assist

PlatoonBuilderAssistTask::PlatoonBuilderAssistTask(Platoon* platoon) : PlatoonTask(platoon)
{
    fabber = onlyUnit(*platoon, "PlatoonBuilderAssistTask: This task currently only supports 1 fabber per task.");
    if (!fabber)
        state = Done;
}

int32_t PlatoonBuilderAssistTask::tick()
{
    AI_ZONE("PlatoonBuilderAssistTask::tick");
    AIBrain& brain = *platoon->brain();
    switch (state) {
    case Choose: {
        AIUnitInfo& info = brain.getUnitInfo(fabber);
        // Without a planet manager there is no one to ask for a target, so the task ends below.
        FabberManager* fm = info.planetManager ? info.planetManager->fabberManager() : nullptr;
        // The previous target is passed along, so the search knows whom the fabber was helping.
        SimUnit* target = fm ? fm->findUnitToAssist(fabber, assisted_.get()) : nullptr;
        if (target) {
            // The assist order is given only for a new target, so an ongoing assist is not
            // interrupted each round.
            if (target != assisted_.get()) {
                assisted_ = target;
                platoon->assist(target);
            }
            // Renewed even when the target is unchanged, since the fabber was handed back between
            // the two rounds.
            info.assist(&brain.getUnitInfo(target));
            state = Assisting;
            return 100;
        }
        // Only a fabber that was already assisting has an order from this task to stop.
        if (assisted_)
            platoon->stopUnits();
        giveFabberBack(brain, fabber);
        state = Done;
        return 0;
    }
    case Assisting:
        // Handing the fabber back and returning to Choose makes the target a fresh decision each
        // round instead of a lasting commitment.
        giveFabberBack(brain, fabber);
        state = Choose;
        return 0;
    case Done:
        return -1;
    }
    ky::fatal("Unknown state reached in Platoon Builder Assist Task");
}
