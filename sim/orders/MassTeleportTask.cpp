/*
 * Runs a mass teleport as a small state machine driven from plan: Charging gathers energy over
 * successive ticks, Teleport calls jump once, and Done clears the shown charge and ends the task.
 * jump moves the teleporter first and then its followers, all through teleportUnit, with the
 * followers looked up around the place the teleporter has just left. Charge and enable live on the
 * unit's history curves, so a way out after charging has begun has to reset both.
 */
#include "sim/orders/MassTeleportTask.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "history/EntityHistory.h"
#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "ky/Quat.h"
#include "nav/Agent.h"
#include "nav/MoveType.h"
#include "nav/NavLanding.h"
#include "nav/NavWorld.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/TeleporterSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/UnitEvents.h"
#include "vorl/geometry/Sphere.h"

namespace {

using V3 = ky::Vec3<float>;

// Followers always have an agent (acceptFollower).
bool isLargeMover(SimUnit* u)
{
    const MoveType m = u->navAgent()->mMoveType;
    return m == MoveType::AmphibiousLarge || m == MoveType::HoverLarge;
}

}  // namespace

// A task that starts Done creates no flow node and leaves the enable curve alone; its plan just
// writes a zero charge and returns -1. spec can be null only in that state, which is why the other
// states read it unchecked.
MassTeleportTask::MassTeleportTask(SimWorld* world, SimUnit* unit, const TargetMessage& target)
    : UnitTask(world, unit), spec(unit->spec() ? unit->spec()->mass_teleporter : nullptr), target(target)
{
    if (!spec || target.data.kind() != TargetType::Spot)
        state = Done;
}

MassTeleportTask::~MassTeleportTask() = default;  // the node unlinks itself

void MassTeleportTask::setEnable(int32_t time, bool on)
{
    unit->unitHistory().enable.appendStep(unit->history(), SimUnit::kEnableMask, time, on);
}

// Writes zero, not the current charge: the rising value comes from the reshape in plan, and this
// is for the moments when the charge is spent or given up.
void MassTeleportTask::showCharge(int32_t time)
{
    unit->unitHistory().weaponCurrentAmmo.appendImpulse(unit->history(), SimUnit::kWeaponCurrentAmmoMask, time, 0.0f);
}

void MassTeleportTask::stop()
{
    const int32_t now = world->now();
    setEnable(now, false);
    showCharge(now);
    state = Done;
}

int32_t MassTeleportTask::plan(int32_t from, int32_t to)
{
    switch (state) {
    case Charging:
        if (!chargeNode) {
            // Counted in every tick from now on (start time -1); the economy
            // fills in what it got.
            chargeNode = std::make_unique<ArmyEconomy::Node>();
            chargeNode->startTime = -1;
            chargeNode->demand = {spec->energy_drain, 0};
            if (SimArmy* army = unit->army())
                army->economy().link(*chargeNode);
            // The first plan only opens the flow; energy is counted from the second plan on, once
            // the node has a rate to read.
            setEnable(from, true);
            return 1;
        }
        // effective.energy is a rate per second and the times are milliseconds, hence 0.001: a 100
        // ms tick at 5000 per second adds 500. With a cost of 10000 and 9800 held, the sum of
        // 10300 is cut to 10000, which still passes the test below.
        charge = std::min(charge + float(to - from) * 0.001f * chargeNode->effective.energy, spec->energy_cost);
        unit->unitHistory().weaponCurrentAmmo.reshape(unit->history(), SimUnit::kWeaponCurrentAmmoMask, from, to,
                                                      charge);
        if (charge >= spec->energy_cost)
            state = Teleport;
        return 1;
    case Teleport:
        return jump(from, to);
    case Done:
        showCharge(to);
        return -1;
    default:
        ky::fatal("Unknown state reached in MassTeleportTask::plan()");
    }
    return -1;
}

int32_t MassTeleportTask::jump(int32_t from, int32_t to)
{
    showCharge(to);
    // A jump that cannot be made ends the task like a completed one: the
    // unit is no longer enabled.
    auto fail = [&] {
        setEnable(to, false);
        state = Done;
        return 0;
    };
    SimPlanet* home = unit->planet();
    SimPlanet* destination = world->getPlanet(target.planetId);
    nav::Agent* agent = unit->navAgent();
    if (!home || !destination || destination->isDead() || !agent)
        return fail();
    nav::NavWorld* destinationNav = destination->navWorld();
    const float targetLength = ky::length(target.position);
    // A target at the planet's centre has no outward direction to divide by; the negated
    // comparison also turns away NaN.
    if (!destinationNav || !(targetLength > 0))
        return fail();

    // Taken before the jump, because teleportUnit moves the unit while the follower search and the
    // offsets both need the old place.
    const V3 P = unit->getCurrentPosition();
    std::optional<V3> landing = nav::findLandingPoint(*destinationNav, target.position,
                                                      target.position / targetLength, uint32_t(agent->mMoveType));
    if (!landing || !teleportUnit(from, unit, destination, *landing))
        return fail();

    // Followers: the candidates around where the teleporter stood, in id
    // order so that the choice does not hang on the tree's layout.
    std::vector<SimUnit*> followers;
    UnitTypeDB* types = unit->army() ? unit->army()->unitTypes() : nullptr;
    PhysicsWorld* physics = home->physics();
    if (types && physics && spec->target_types != "null" && !spec->target_types.empty()) {
        const UnitSpecSet& accepted = types->evalExpressionCached(spec->target_types);
        physics->tree().querySphere(
            ky::Sphere{P, spec->radius},
            [&](DynamicObj* body) {
                SimEntity* owner = static_cast<SimEntity*>(body->owner());
                SimUnit* u = owner ? owner->asUnit() : nullptr;
                if (u && acceptFollower(u) && accepted.contains(u->spec()))
                    followers.push_back(u);
                return true;
            },
            ~0u);
    }
    std::sort(followers.begin(), followers.end(), [](SimUnit* a, SimUnit* b) { return a->id() < b->id(); });
    // The sort has put repeats of one unit side by side, so they go here, before they could use up
    // places under the cap.
    followers.erase(std::unique(followers.begin(), followers.end()), followers.end());
    if (spec->unit_cap >= 1 && size_t(spec->unit_cap) < followers.size()) {
        // Stable, so id order holds within both groups: with a cap of 3 and ids 4, 7, 9, 12 of
        // which 9 and 12 are large, the order becomes 9, 12, 4, 7 and unit 7 stays behind.
        std::stable_partition(followers.begin(), followers.end(), isLargeMover);
        followers.resize(size_t(spec->unit_cap));
    }

    for (SimUnit* f : followers) {
        // The offset is carried over along the world axes: a teleporter at (0,0,500), a follower
        // at (10,0,500) and a landing at (0,600,0) give Q = (10,600,0). The ray then starts at
        // twice that distance from the centre, (20,1200,0), and runs inward to find ground.
        const V3 Q = f->getCurrentPosition() - P + *landing;
        const float length = ky::length(Q);
        if (!(length > 0))
            continue;
        V3 hit;
        if (nav::rayTestForMoveType(*destinationNav, hit, Q * 2.0f, Q * (-1.0f / length),
                                    uint32_t(f->navAgent()->mMoveType)))
            teleportUnit(from, f, destination, hit);
    }

    setEnable(to, false);
    state = Done;
    return 1;
}

bool MassTeleportTask::acceptFollower(SimUnit* candidate) const
{
    // The agent test here is what lets isLargeMover and the follower ray use navAgent() unchecked.
    if (candidate == unit || !candidate->isFullyBuilt() || candidate->isDead() || candidate->isPhasing() ||
        !candidate->navAgent())
        return false;
    SimArmy* own = unit->army();
    SimArmy* theirs = candidate->army();
    return own && theirs && (own == theirs || own->isAlliedWithOther(theirs->index()));
}

bool MassTeleportTask::teleportUnit(int32_t time, SimUnit* jumper, SimPlanet* destination, const V3& position)
{
    if (destination != jumper->planet()) {
        jumper->setPlanet(time, destination);
        // The planet is read back because the change may not have taken; warping then would use a
        // position meant for another planet.
        if (jumper->planet() != destination)
            return false;
    }
    nav::Agent* agent = jumper->navAgent();
    if (!agent)
        return false;
    const ky::Quat<float> orientation = ky::Quat<float>::fromTo(V3{0, 0, 1}, position);
    // Without a search radius the agent places the body on the layer it is
    // given: the landing voxel's own layer for the mover.
    int32_t layer = 0;
    if (!(spec->fixup_radius > 0)) {
        const nav::Voxel* v = destination->navWorld() ? destination->navWorld()->findVoxel(position) : nullptr;
        const int32_t mover = moveTypeLayerMask(uint32_t(agent->mMoveType));
        layer = v ? firstCommonWorldLayer(int32_t(v->getWorldLayerMask()), mover) : 0;
        // No voxel at the position, or none of its layers open to this mover: keep the layer the
        // body is already on.
        if (layer == 0)
            layer = agent->body().worldLayer;
    }
    if (!agent->warp(position, orientation, layer, spec->fixup_radius))
        return false;
    jumper->unitHistory().events.appendEvent(jumper->history(), SimUnit::kEventsMask, time, UnitEvent::Teleported);
    jumper->setPhasing(time, spec->phasing_duration, spec->phasing_health_frac);
    return true;
}
