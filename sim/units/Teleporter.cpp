/*
 * Joins gate units in pairs and sets a traveller down at the far gate. A link command checks both
 * units before joining them, and readiness is then worked out afresh from the live state of both
 * gates whenever it is asked for; it drives the energy demand, the recorded history and whether a
 * hop may start. A hop looks for an exit first, then moves the traveller to the other planet if
 * need be, places it and hands it the far gate's rally orders. The two gates point at each other,
 * so a gate must be released while both units still exist; after a load the pointers are rebuilt
 * from the recorded partner id.
 */
#include "sim/units/Teleporter.h"

#include <cstddef>
#include <vector>

#include "history/EventCurve.h"
#include "history/StepCurve.h"
#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "ky/Mat3.h"
#include "ky/Random.h"
#include "nav/Agent.h"
#include "nav/NavLanding.h"
#include "nav/NavWorld.h"
#include "nav/path/NavStructure.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/armies/SimArmy.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Useable.h"
#include "sim/world/SimWorld.h"
#include "specs/TeleporterSpec.h"
#include "specs/UnitSpec.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;
// Radians, as the angle for fromAxisAngle.
constexpr float kHalfTurn = 3.1415927f;
constexpr float kGroundProbeHeight = 20.0f;  // world units above the gate the fallback looks down from

// A null unit counts as not ready, so callers need no test of their own. The planet is required
// because a hop resolves its target planet through the gate.
bool gateUnitReady(const SimUnit* u)
{
    return u && !u->isDead() && u->isFullyBuilt() && u->isPowered() && u->planet() &&
           (u->status & SimUnit::kArrivalFreeze) == 0;
}

// A fresh start at the exit: no velocity, kick or pushes carried over.
void resetMotion(DynamicObj& body)
{
    // Both the current and the previous velocity are cleared, so nothing that compares the two
    // sees a jump left over from before the hop.
    body.velocity = body.prevVelocity = body.kickVelocity = V3{};
    body.kickPending = false;
    body.hasVelocity = false;
    body.clearPushes();
}

// The traveller leaves its planet for `planet`: its body and agent are made
// anew there (at its old local position, until the placement moves them).
bool moveToPlanet(SimUnit* traveller, SimPlanet* planet)
{
    traveller->setPlanet(traveller->world()->now(), planet);
    // Success is read back from the unit, since the call above reports nothing here.
    return traveller->planet() == planet;
}

}  // namespace

Teleporter::Teleporter(SimUnit* unit, const TeleporterSpec* spec, const Bindings& bindings)
    : unit_(unit), spec_(spec), bindings_(bindings)
{
}

// Unlinking changes the energy stance of both units, so neither this unit nor the partner's may be
// gone yet.
Teleporter::~Teleporter() { unlink(); }

void Teleporter::link(Teleporter* a, Teleporter* b)
{
    // A pair that is already joined is left alone, so linking it again neither drops the link nor
    // records a second Linked event.
    if (!a || !b || b == a || a->partner_ == b)
        return;
    // At least one end has to be a non-orbital gate.
    if (a->spec_->type == TeleporterType::Orbital && b->spec_->type == TeleporterType::Orbital)
        return;
    // Former partners are released first, so no third gate keeps pointing at this pair. This has
    // to come before the stances are set: unlink puts both of its units in Conserve, which would
    // undo the Consume given below.
    a->unlink();
    b->unlink();
    a->partner_ = b;
    a->unit_->setEnergyStance(EnergyStance::Consume);
    if (a->bindings_.events.bound())
        a->bindings_.events.curve->appendEvent(a->bindings_.events.history, a->bindings_.events.mask,
                                               a->unit_->world()->now(), UnitEvent::Linked);
    b->partner_ = a;
    b->unit_->setEnergyStance(EnergyStance::Consume);
}

void Teleporter::unlink()
{
    // Kept in a local because partner_ is cleared before the other side is dealt with. Without a
    // partner nothing happens, so a second call is harmless and stances stay as they are.
    Teleporter* p = partner_;
    if (!p)
        return;
    partner_ = nullptr;
    // The far side is cleared only if it points back here. After a load each gate restores its own
    // pointer, so a link can be one-sided for a while, and the other gate may name someone else.
    if (p->partner_ == this)
        p->partner_ = nullptr;
    p->unit_->setEnergyStance(EnergyStance::Conserve);
    unit_->setEnergyStance(EnergyStance::Conserve);
}

bool Teleporter::isLinkReady() const
{
    // Both ends must be ready: one gate that loses power or dies closes the pair in both
    // directions.
    return partner_ && gateUnitReady(unit_) && gateUnitReady(partner_->unit_);
}

// Matches the economy node to the present readiness. It can be called repeatedly: the node is made
// on the change to ready, kept while that lasts, and dropped when the link or the army goes.
void Teleporter::updateFlow()
{
    SimArmy* army = unit_->army();
    if (isLinkReady() && army) {
        if (!flowNode_) {
            flowNode_ = std::make_unique<ArmyEconomy::Node>();
            flowNode_->startTime = -1;
            // Each gate asks for half of its own spec's demand, so the pair together carries one
            // full share: two gates with a demand of 100 ask for 50 each.
            flowNode_->demand = ResourcesMessage{spec_->energy_demand * 0.5f, 0};
            army->economy().link(*flowNode_);
        }
    } else {
        flowNode_.reset();
    }
}

// Compares with the history at `t` and writes at `to`. The partner id is appended on every call,
// with kNoEntity for an unlinked gate, and it is what postLoadFixup later reads.
void Teleporter::record(int32_t t, int32_t to)
{
    if (bindings_.linkedEntity.bound())
        bindings_.linkedEntity.curve->appendStep(bindings_.linkedEntity.history, bindings_.linkedEntity.mask, to,
                                                 partner_ ? partner_->unit_->id() : SimUnit::kNoEntity);
    // An empty curve has no earlier value to compare with, so it gets neither a step nor an event.
    if (!bindings_.enable.bound() || bindings_.enable.curve->empty())
        return;
    const bool ready = isLinkReady();
    // Only a change is written. If the curve reads false at t = 100 and the link is ready, a call
    // with to = 101 adds a true step and an Enabled event at 101; the next call that samples true
    // adds neither.
    if (bindings_.enable.curve->sample(t) == ready)
        return;
    bindings_.enable.curve->appendStep(bindings_.enable.history, bindings_.enable.mask, to, ready);
    if (bindings_.events.bound())
        bindings_.events.curve->appendEvent(bindings_.events.history, bindings_.events.mask, to,
                                            ready ? UnitEvent::Enabled : UnitEvent::Disabled);
}

// Restores this gate's side only; the partner's pointer comes from its own call. The other entity
// must already have its teleporter facet, or the gate stays unlinked. Stances and events are not
// touched here.
void Teleporter::postLoadFixup(int32_t time)
{
    if (!bindings_.linkedEntity.bound() || bindings_.linkedEntity.curve->empty())
        return;
    const uint32_t id = bindings_.linkedEntity.curve->sample(time);
    if (id == SimUnit::kNoEntity)
        return;
    SimEntity* other = unit_->world()->getEntity(id);
    Teleporter* p = other ? other->teleporter() : nullptr;
    if (p && p != this)
        partner_ = p;
}

// Returns true once the traveller is placed. The checks and the exit search come before the first
// change to the traveller, so a refusal there leaves it where it was with its path intact.
bool Teleporter::teleport(Teleporter* destination, SimUnit* traveller)
{
    if (!destination || !traveller || !isLinkReady())
        return false;
    nav::Agent* agent = traveller->navAgent();
    DynamicObj* body = traveller->dynamicObj();
    SimUnit* gate = destination->unit_;
    if (!agent || !body || !gate->dynamicObj())
        return false;
    const TeleporterType type = destination->spec_->type;
    if (type != TeleporterType::Land && type != TeleporterType::Orbital) {
        KY_LOG(Error) << "Teleporter::teleport - Unknown destination teleporter type [" << int32_t(type) << "]";
        return false;
    }
    // findLandExit dereferences this mesh without a test of its own.
    if (type == TeleporterType::Land && !(gate->navStructure() && gate->navStructure()->mesh))
        return false;
    SimPlanet* planet = gate->planet() ? gate->world()->getPlanet(gate->planet()->id()) : nullptr;
    if (!planet)
        return false;

    const V3 p = gate->getCurrentPosition();
    const Q q = gate->getCurrentOrientation();
    V3 exit;
    Q exitOrient = q;
    if (type == TeleporterType::Orbital) {
        if (!destination->findOrbitalExit(traveller, planet, p, q, exit))
            return false;
    } else {
        if (!destination->findLandExit(traveller, this, p, q, exit))
            return false;
        // Multiplying on the right turns about the gate's own z axis. The traveller's local y then
        // points along the gate's -y, the side on which findLandExit puts the exit.
        exitOrient = q * Q::fromAxisAngle(V3{0, 0, 1}, kHalfTurn);
    }

    // The exit is known by now, so the old path can be dropped. From here on the traveller has
    // changed, even if a later step returns false.
    agent->stop(false);
    if (planet != traveller->planet()) {
        // Another planet's hop moves the unit's body and agent there first.
        if (!moveToPlanet(traveller, planet))
            return false;
        // The move makes a new agent and body, so the pointers taken at the top must be fetched
        // again before use.
        agent = traveller->navAgent();
        body = traveller->dynamicObj();
        if (!agent || !body)
            return false;
        resetMotion(*body);
    }
    const int32_t now = traveller->world()->now();
    if (type == TeleporterType::Orbital) {
        // An orbital arrival clears the motion on the same planet too; for a land exit this is
        // done only after a change of planet.
        resetMotion(*body);
        // The comparison relies on the order of AgentState: Aborting and the states before it are
        // stopped again before the placement.
        if (uint8_t(agent->state()) <= uint8_t(nav::AgentState::Aborting))
            agent->stop(false);
        agent->groundWarpPlacement(exit, exitOrient, 0, 20.0f);
        traveller->unitHistory().events.appendEvent(traveller->history(), SimUnit::kEventsMask, now,
                                                    UnitEvent::Teleported);
    } else {
        if (uint8_t(agent->state()) <= uint8_t(nav::AgentState::Aborting))
            agent->stop(false);
        agent->groundWarpPlacement(exit, exitOrient, WL_Structure, 0);
    }
    // Comes after the last stop, so the new orders are not issued to an agent that is about to be
    // stopped.
    destination->takeRallyOrders(traveller);
    return true;
}

// Tries up to three random points on the gate's disc, then up to three random open voxels near the
// ground below. `exit` is meaningful only when this returns true.
bool Teleporter::findOrbitalExit(SimUnit* traveller, SimPlanet* planet, const V3& p, const Q& q, V3& exit)
{
    nav::NavWorld* nav = planet->navWorld();
    const nav::Agent* agent = traveller->navAgent();
    if (!nav || !agent)
        return false;
    const uint32_t moveType = uint32_t(agent->mMoveType);
    // The matrix columns are the gate's axes in world space: x and y span the disc, and minus z is
    // the way down.
    const ky::Mat3 m = Q::toMat3(q);
    const V3 x{m(0, 0), m(1, 0), m(2, 0)};
    const V3 y{m(0, 1), m(1, 1), m(2, 1)};
    const V3 down = -V3{m(0, 2), m(1, 2), m(2, 2)};
    // The draws come from the world's shared generator, so changing the number of tries shifts the
    // values that later users get.
    ky::Random& random = unit_->world()->random;
    const float radius = spec_->radius;

    // Free ground on the disc around the gate first.
    for (int i = 0; i < 3; ++i) {
        const ky::Vec2<float> d = random.pointInDisc(radius);
        if (nav::rayTestForMoveType(*nav, exit, p + x * d.x + y * d.y, down, moveType))
            return true;
    }

    // Else any open voxel near the ground under the gate, within `radius` of
    // its axis.
    const CollisionGeometry* geometry = planet->physics() ? planet->physics()->collisionGeometry.get() : nullptr;
    if (!geometry)
        return false;
    // From above the gate, not from its origin: a gate stands on the ground,
    // and a ray that starts on the surface does not meet it. The gate's own
    // plate is not the ground.
    const RayHitResult ground =
        geometry->rayHitTest(ky::Ray{p - down * kGroundProbeHeight, down}, ~int32_t(WL_Structure), false, false);
    // Without ground below there is no centre for the voxel search.
    if (!ground.mesh)
        return false;
    std::vector<const nav::Voxel*> candidates;
    nav->visitVoxels(nav::SphereShape{ground.point, radius}, [&](nav::Voxel& v) {
        const V3 c = nav::voxelCentre(v.pos);
        // Measured from the gate's axis, not from the gate itself, so the height between gate and
        // ground does not count against the radius.
        if (vorl::distanceToLine(c, p, p - down) <= radius && !v.isBlocked() && v.isPathableFor(moveType))
            candidates.push_back(&v);
    });
    for (int i = 0; i < 3 && !candidates.empty(); ++i) {
        // The list is not empty here, so the remainder is defined. With 5 candidates a draw of 12
        // picks index 2; if that one fails it is erased, and the next draw picks among 4.
        const size_t k = random.next() % candidates.size();
        // Down onto the voxel from far above it along the planet's radius:
        // along the gate's axis instead, the probe would come down as far
        // again off the axis as the voxel lies.
        const V3 c = nav::voxelCentre(candidates[k]->pos);
        // Positions are relative to the planet's centre: a voxel 500 out is probed from 1000 out,
        // straight inward through its centre.
        if (nav::rayTestForMoveType(*nav, exit, c * 2.0f, -ky::normalize(c), moveType))
            return true;
        candidates.erase(candidates.begin() + std::ptrdiff_t(k));
    }
    return false;
}

// Casts a ray down onto the destination's mesh beside the gate. The caller must have made sure
// that the mesh and the traveller's body exist.
bool Teleporter::findLandExit(SimUnit* traveller, Teleporter* source, const V3& p, const Q& q, V3& exit)
{
    const ky::Mat3 m = Q::toMat3(q);
    const V3 x{m(0, 0), m(1, 0), m(2, 0)};
    const V3 y{m(0, 1), m(1, 1), m(2, 1)};
    const V3 z{m(0, 2), m(1, 2), m(2, 2)};
    const ky::Mat3 s = Q::toMat3(source->unit_->getCurrentOrientation());
    const V3 n{s(0, 0), s(1, 0), s(2, 0)};
    DynamicObj* body = traveller->dynamicObj();
    // The traveller keeps its sideways place across the gate.
    const float side = ky::dot(n, body->pos - source->unit_->getCurrentPosition());
    // The body's radius plus one unit of clearance, so the traveller does not stand in the gate's
    // plane.
    const float reach = body->spec().radius + 1;
    // For a traveller of radius 2 that is 3 along the source's x axis, side and reach are both 3,
    // so the ray starts at p + 3x - 3y + 20z. A hit at distance 18 puts the exit 2 above the
    // gate's origin along z.
    const ky::Ray ray{p + x * side - y * reach + z * 20.0f, -z};
    const MeshRayResult hit = rayTestMeshTriangles(*unit_->navStructure()->mesh, ray);
    if (!hit.triangle) {
        KY_LOG(Error) << "Teleporter::teleport - Could not resolve position for land teleporter target. "
                         "Teleportable: ["
                      << traveller->spec()->id << "]";
        return false;
    }
    exit = ray.origin + ray.direction * hit.distance;
    return true;
}

void Teleporter::takeRallyOrders(SimUnit* traveller)
{
    OrderHandler* own = traveller->orderHandler.get();
    OrderHandler* rally = unit_->orderHandler.get();
    // A traveller that already has two or more orders keeps its own plan.
    if (!own || !rally || own->orders.size() >= 2)
        return;
    // A copy: the traveller's handler may change the gate's list no more than
    // its own, but issuing touches the orders' unit lists.
    const std::vector<ky::Ref<SimOrder>> orders = rally->orders;
    for (const ky::Ref<SimOrder>& order : orders) {
        // The first order the traveller cannot take ends the list, since later ones may depend on
        // it: of A, B and C with B refused, only A is issued.
        if (!OrderHandler::maskAllows(*traveller->spec(), order->kind()))
            break;
        own->issueOrder(order, true);
    }
}

Teleportable::Teleportable(SimUnit* unit, const TeleportableSpec* spec,
                           const CurveBinding<StepCurve<TeleportableParameters>>& parameters)
    : unit_(unit), spec_(spec), parameters_(parameters)
{
}

// The state lives in the unit's history curve, not in this object; without a bound curve the call
// does nothing.
void Teleportable::setParameters(int32_t time, uint32_t gateId, TeleportableState state)
{
    if (parameters_.bound())
        parameters_.curve->appendStep(parameters_.history, parameters_.mask, time,
                                      TeleportableParameters{gateId, state});
}

bool Teleportable::hasParameters() const { return parameters_.bound() && !parameters_.curve->empty(); }

TeleportableParameters Teleportable::parameters(int32_t time) const
{
    // Sampling is skipped when nothing was recorded, and the default value is returned.
    return hasParameters() ? parameters_.curve->sample(time) : TeleportableParameters{};
}

// --- the unit's teleport facets

void SimUnit::createTeleportFacets(int32_t t)
{
    const UnitSpec& spec = *spec_;
    UnitHistory& h = unitHistory();
    if (spec.teleporter) {
        // The bindings point into this unit's history, which therefore has to outlive the facet.
        teleporter_ = std::make_unique<Teleporter>(
            this, spec.teleporter,
            Teleporter::Bindings{{&h.linkedEntity, history(), kLinkedEntityMask},
                                 {&h.enable, history(), kEnableMask},
                                 {&h.events, history(), kEventsMask}});
        // An unlinked gate draws nothing until a link puts it in Consume.
        if (h.linkedEntity.empty() || h.linkedEntity.sample(t) == kNoEntity) {
            // The stance is set in both the history and the live unit, so the two agree from the
            // start. A gate with a recorded partner skips this and keeps its recorded stance.
            h.energyStance.appendStep(history(), kEnergyStanceMask, t, EnergyStance::Conserve);
            setEnergyStance(EnergyStance::Conserve);
        }
        teleporterTick_ = EntityTickHandle::create(this);
    }
    if (spec.teleportable)
        teleportable_ = std::make_unique<Teleportable>(
            this, spec.teleportable,
            CurveBinding<StepCurve<TeleportableParameters>>{&h.teleportableParameters, history(),
                                                            kTeleportableParametersMask});
    if (spec.useable)
        useable_ = std::make_unique<Useable>(this, *spec.useable);
}

void SimUnit::releaseTeleportFacets()
{
    useable_.reset();
    // Runs the gate's destructor, which unlinks it and changes this unit's stance, so the unit
    // must still be whole here.
    teleporter_.reset();
    drop(teleporterTick_);
    teleportable_.reset();
}

// --- the link command

bool SimWorld::linkTeleporters(int32_t armyIndex, uint32_t unitId, uint32_t otherUnitId)
{
    // Both units pass their checks before anything is linked, so a bad second id leaves the first
    // gate's present link in place.
    Teleporter* gates[2] = {nullptr, nullptr};
    const uint32_t ids[2] = {unitId, otherUnitId};
    for (int i = 0; i < 2; ++i) {
        SimUnit* u = getUnit(ids[i]);
        if (!u || u->isDead() || u->isRetired() || !u->teleporter()) {
            KY_LOG(Error) << "SimWorld::linkTeleporters - [" << ids[i] << "] is not a live teleporter";
            return false;
        }
        // The sign is tested before the cast: -1 would otherwise become 4294967295 and be compared
        // as an index.
        if (armyIndex < 0 || !u->army() || u->army()->index() != uint32_t(armyIndex)) {
            KY_LOG(Error) << "SimWorld::linkTeleporters - army " << armyIndex << " may not link ["
                          << u->getDebugName() << "]";
            return false;
        }
        gates[i] = u->teleporter();
    }
    // Teleporter::link would refuse this pair and the orbital one below without a word; testing
    // them here gives the caller a message and a false.
    if (gates[0] == gates[1]) {
        KY_LOG(Error) << "SimWorld::linkTeleporters - [" << gates[0]->unit()->getDebugName()
                      << "] cannot be linked to itself";
        return false;
    }
    if (gates[0]->spec().type == TeleporterType::Orbital && gates[1]->spec().type == TeleporterType::Orbital) {
        KY_LOG(Error) << "SimWorld::linkTeleporters - [" << gates[0]->unit()->getDebugName() << "] and ["
                      << gates[1]->unit()->getDebugName() << "] are both orbital";
        return false;
    }
    // True also comes back for two gates that were already joined, where link changes nothing.
    Teleporter::link(gates[0], gates[1]);
    return true;
}
