/*
 * Loading asks canLoad, lets the cargo attach itself through Transportable::load, and only then
 * books its size and list entry. Unloading works out a pose and world layer that suit the cargo's
 * mover, takes the entry off the list and has unloadTo place it. The state of a ride is split: the
 * carrier holds the list and the capacity left, the cargo holds its carrier and an execute handle,
 * so load, unload and release change both sides. clearCargo and clearLinks each wipe one side
 * only, for teardown, and postLoadFixup books a ride again without attaching anything.
 */
#include "sim/units/Transporter.h"

#include <cmath>

#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/MoveType.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AttachableSpec.h"
#include "specs/TransporterSpec.h"

namespace {

constexpr float kGroundDropSearchRadius = 50.0f;  // world units around the drop point

// Null for an entity that is neither a unit nor a projectile, and for one that is on no planet;
// unload refuses in both cases.
SimPlanet* planetOf(SimEntity* e)
{
    if (SimUnit* u = e->asUnit())
        return u->planet();
    if (SimProjectile* p = e->asProjectile())
        return p->planet();
    return nullptr;
}

}  // namespace

Transporter::Transporter(SimEntity* owner, const TransporterSpec* spec)
    : owner_(owner), spec_(spec), capacityLeft_(spec->capacity)
{
    if (!owner->attachable())
        KY_LOG(Error) << "Transporter error for [" << owner->getDebugName() << "]. Entity must be a SimAttachable.";
    if (!owner->asUnit() && !owner->asProjectile())
        KY_LOG(Error) << "Transporter error for [" << owner->getDebugName()
                      << "]. Entity must be a SimUnit or SimProjectile.";
}

Transporter::~Transporter() = default;

SimArmy* Transporter::army() const
{
    if (SimUnit* u = owner_->asUnit())
        return u->army();
    if (SimProjectile* p = owner_->asProjectile())
        return p->army();
    return nullptr;
}

// Changes nothing, so it can be asked ahead of time, as Useable::useTransport does. load asks
// again, because the answer may have changed by then.
bool Transporter::canLoad(Transportable* cargo, bool force)
{
    // A carrier that has shut down takes nothing more: its cargo would outlive it.
    if (!cargo || shutDown_ || !owner_->dynamicObj() || !owner_->attachable())
        return false;
    // An exact fit is accepted: with 2 left, cargo of size 2 loads and cargo of size 3 is refused.
    if (cargo->isCarried() || capacityLeft_ < cargo->size())
        return false;
    SimEntity* e = cargo->owner();
    if (!e->attachable() || e == owner_)
        return false;
    if (!owner_->asUnit() && !owner_->asProjectile())
        return false;
    SimUnit* u = e->asUnit();
    // `force` waives only the fully-built test; a dead unit or one of another army is refused
    // either way.
    if (!u || u->army() != army() || u->isDead() || (!force && !u->isFullyBuilt()))
        return false;
    // One shared layer bit is enough. Cargo without a body has no layer to test and passes.
    if (DynamicObj* body = u->dynamicObj(); body && (body->worldLayer & spec_->transportable_layers) == 0)
        return false;
    return true;
}

bool Transporter::load(int32_t t, Transportable* cargo, bool force)
{
    // Cleared before the test, so a refused load also frees the cargo for another load task.
    if (cargo)
        cargo->reserved = false;
    if (!canLoad(cargo, force))
        return false;
    if (!cargo->load(t, this)) {
        KY_LOG(Error) << "Transporter::load - Transporter [" << owner_->getDebugName() << "] failed to load ["
                      << cargo->owner()->getDebugName() << "]";
        return false;
    }
    // Booked only after the attach succeeded, so a failed load leaves the list and the capacity as
    // they were.
    capacityLeft_ -= cargo->size();
    cargo_.emplace_back(cargo->owner());
    return true;
}

// Each false return comes before removeEntry, so refused cargo is still attached, listed and
// counted.
bool Transporter::unload(int32_t t, const TargetMessage& target, Transportable* cargo)
{
    SimEntity* k = cargo->owner();
    if (cargo->carrier() != owner_) {
        KY_LOG(Error) << "Transporter::unload - Transporter [" << owner_->getDebugName()
                      << "] tried to unload a unit it wasn't carrying [" << k->getDebugName() << "]";
        return false;
    }
    SimPlanet* planet = planetOf(owner_);
    if (!planet) {
        KY_LOG(Error) << "Transporter::unload - Owner unit has no planet. Transporter: [" << owner_->getDebugName()
                      << "]  Transportable: [" << k->getDebugName() << "]";
        return false;
    }

    TargetMessage drop;
    drop.planetId = planet->id();
    drop.position = target.position;
    drop.orientation = target.orientation;
    drop.data.setSpot();
    int32_t layer = 0;
    if (nav::Agent* agent = k->navAgent()) {
        if (agent->isAirOrOrbital()) {
            // Released at the carrier's height above the target point.
            const ky::Vec3<float> p = target.position;
            // Height is the distance from the planet's origin. With the carrier at 1050 and the
            // target point at 1000 the factor is 1.05, which keeps the direction and lifts the
            // drop to 1050. A carrier without a body leaves the point at its own height.
            const float radial = owner_->dynamicObj() ? ky::length(owner_->dynamicObj()->pos) : ky::length(p);
            drop.position = p * (radial / (ky::length(p) + 1.1754944e-38f));
            layer = agent->mMoveType == MoveType::Orbital ? WL_Orbital : WL_Air;
        } else {
            nav::NavWorld* navWorld = planet->navWorld();
            ky::Vec3<float> p = target.position;
            ky::Vec3<float> normal{0, 0, 1};
            const uint32_t moveType = uint32_t(agent->mMoveType);
            // The search works on `p` and `normal`; the drop below uses them as they stand
            // afterwards, not the raw target.
            nav::Voxel* voxel = navWorld ? nav::findNearestPathableVoxel(*navWorld, p, moveType, &normal,
                                                                          kGroundDropSearchRadius)
                                         : nullptr;
            if (!voxel)
                return false;  // over water or cliffs: the cargo stays on board
            drop.position = p;
            // Turns the target pose's own up axis onto the ground normal, after the target
            // orientation is applied, so the cargo stands on the slope and still follows the
            // requested heading. Where both already agree the turn changes nothing.
            const ky::Vec3<float> up = ky::Quat<float>::rotate(target.orientation, ky::Vec3<float>{0, 0, 1});
            drop.orientation = (ky::Quat<float>::fromTo(up, normal) * target.orientation).normalized();
            layer = firstCommonWorldLayer(voxel->getWorldLayerMask(), moveTypeLayerMask(moveType));
        }
    }
    // Zero means no layer was chosen above, as for cargo without a nav agent; it then stays on the
    // layer its body has now.
    if (layer == 0 && k->dynamicObj())
        layer = k->dynamicObj()->worldLayer;

    // unloadTo knows nothing of the list or the capacity, so the entry goes here. The carrier
    // check at the top already rules out the one case in which unloadTo returns false.
    removeEntry(k, cargo->size());
    if (!cargo->unloadTo(t, drop, layer))
        KY_LOG(Error) << "Unexpected failure in Transporter::unload. Transporter: [" << owner_->getDebugName()
                      << "]  Transportable: [" << k->getDebugName() << "]";
    return true;
}

void Transporter::unloadAll(int32_t t, const TargetMessage& target)
{
    // A copy: each unload takes its entry out of the list.
    const std::vector<ky::Ref<SimEntity>> entries = cargo_;
    for (const ky::Ref<SimEntity>& e : entries)
        if (Transportable* c = e->transportable())
            unload(t, target, c);
}

// `size` must be what load took for this cargo. Nothing is given back for an unlisted entity, so a
// repeated call cannot raise the capacity above its true value.
bool Transporter::removeEntry(SimEntity* entity, int32_t size)
{
    for (auto it = cargo_.begin(); it != cargo_.end(); ++it) {
        if (it->get() == entity) {
            cargo_.erase(it);
            capacityLeft_ += size;
            return true;
        }
    }
    return false;
}

void Transporter::release(Transportable* cargo)
{
    if (!cargo)
        return;
    // Cleared before the carrier test, so cargo that was picked by a load task but never came
    // aboard loses its mark too.
    cargo->reserved = false;
    if (cargo->carrier() != owner_)
        return;
    removeEntry(cargo->owner(), cargo->size());
    cargo->releaseCarrier();
}

void Transporter::shutdown(int32_t t, int32_t armyIndex)
{
    if (shutDown_)
        return;
    // Removing an entity from the game should take it out of cargo_ while this loop runs, hence
    // the copy; the search after each removal checks that it did.
    const std::vector<ky::Ref<SimEntity>> entries = cargo_;
    for (const ky::Ref<SimEntity>& e : entries) {
        Transportable* c = e->transportable();
        if (c && c->carrierDeathCallback)
            c->carrierDeathCallback(t);
        e->removeFromGame(t, armyIndex);
        bool listed = false;
        for (const ky::Ref<SimEntity>& left : cargo_)
            listed = listed || left.get() == e.get();
        if (listed) {
            KY_LOG(Error) << "Transporter::shutdown was unable to properly cleanup entity [" << e->getDebugName()
                          << "]";
            // Keep the list and the capacity in step even so.
            if (Transportable* still = e->transportable())
                release(still);
            else
                removeEntry(e.get(), 0);
        }
    }
    // From here a second shutdown returns at once and canLoad refuses all cargo.
    shutDown_ = true;
}

// The cargo's own carrier references are left alone; each cargo drops its side in clearLinks. The
// capacity goes back to full to match the empty list.
void Transporter::clearCargo()
{
    cargo_.clear();
    capacityLeft_ = spec_->capacity;
}

Transportable::Transportable(SimEntity* owner, const TransportableSpec* spec) : owner_(owner), spec_(spec) {}

Transportable::~Transportable() = default;

int32_t Transportable::size() const { return spec_->size; }

Transporter* Transportable::carrierTransporter() const
{
    return carrier_ ? carrier_->transporter() : nullptr;
}

bool Transportable::load(int32_t t, Transporter* carrier)
{
    reserved = false;
    SimAttachable* self = owner_->attachable();
    SimAttachable* parent = carrier->owner()->attachable();
    if (!self || !parent)
        return false;
    const std::string& name = carrier->spec()->transportable_attach_offset;
    ky::Vec3<float> offset{};
    const AttachableSpec* spec = self->spec();
    if (spec && spec->offsets.count(name) != 0)
        offset = spec->offsets.at(name);
    else
        KY_LOG(Error) << "Transportable::load - Entity [" << owner_->getDebugName() << "] could not find attach offset ["
                      << name << "]";
    // The cargo's origin sits at minus the named offset from the bone.
    const int32_t index = self->attachTo(t, parent, carrier->spec()->transporter_attach_bone, -offset);
    // A negative index is a failure only if the owner is not on this carrier; an owner that
    // already hangs there is accepted.
    if (index < 0 && self->parent() != carrier->owner())
        return false;
    // The handle is made only when nothing else asks for the owner's execute step, and unloadTo,
    // releaseCarrier and clearLinks drop it again.
    if (SimUnit* u = owner_->asUnit()) {
        u->stop();
        // A carried unit keeps executing (recon follows its carrier).
        if (!tick_ && owner_->tickRequests(TickPhase::Execute) == 0)
            tick_ = EntityTickHandle::create(owner_);
    }
    // Set last, so a refused attach leaves the cargo free.
    carrier_ = carrier->owner();
    return true;
}

bool Transportable::unloadTo(int32_t t, const TargetMessage& target, int32_t layer)
{
    if (!carrier_)
        return false;
    if (SimAttachable* a = owner_->attachable())
        a->placeDetached(t, target, layer, false);
    carrier_ = nullptr;
    // The drop point becomes the agent's goal, so it does not set off toward one from before the
    // ride.
    if (nav::Agent* agent = owner_->navAgent())
        agent->moveTo(target.position, nullptr, -1.0f, 3.14159265f, nav::GoalBehavior::Point, false, false, false,
                      -1.0f);
    tick_ = nullptr;
    if (SimUnit* u = owner_->asUnit())
        u->setMeshHidden(t, false);
    else if (SimProjectile* p = owner_->asProjectile())
        p->setMeshHidden(t, false);
    return true;
}

// Neither detaches nor places the owner, and leaves the carrier's list alone; Transporter::release
// takes the entry out first.
void Transportable::releaseCarrier()
{
    reserved = false;
    carrier_ = nullptr;
    tick_ = nullptr;
}

void Transportable::clearLinks()
{
    carrier_ = nullptr;
    tick_ = nullptr;
}

bool Transportable::postLoadFixup(int32_t, uint32_t carrierId)
{
    if (carrierId == SimUnit::kNoEntity)
        return true;
    SimEntity* e = owner_->world() ? owner_->world()->getEntity(carrierId) : nullptr;
    if (!e) {
        KY_LOG(Error) << "Transportable::postLoadFixup for [" << owner_->getDebugName()
                      << "] could not find transporter entity [" << carrierId << "]";
        return false;
    }
    Transporter* carrier = e->transporter();
    if (!carrier) {
        KY_LOG(Error) << "Transportable::postLoadFixup for [" << owner_->getDebugName()
                      << "] encountered unexpected non-transporter [" << e->getDebugName() << "]";
        return false;
    }
    carrier_ = e;
    if (!tick_ && owner_->tickRequests(TickPhase::Execute) == 0)
        tick_ = EntityTickHandle::create(owner_);
    // Books the ride without asking canLoad or looking for an existing entry, so it must run once
    // per cargo: a second call would count the size twice. The list order becomes the order of
    // these calls.
    carrier->capacityLeft_ -= size();
    carrier->cargo_.emplace_back(owner_);
    return true;
}
